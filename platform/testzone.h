// A time zone fixed for a test: the TZ variable is set to POSIX rules (no zone files are
// needed) for the object's life, then put back as it was. Tests only.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace platform {

class testTimeZone {
public:
    explicit testTimeZone(const char* rules) {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) m_oldZone = old;
        setenv("TZ", rules, 1);
        tzset();
    }
    ~testTimeZone() {
        if (m_hadZone) setenv("TZ", m_oldZone.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    testTimeZone(const testTimeZone&) = delete;
    testTimeZone& operator=(const testTimeZone&) = delete;

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

}  // namespace platform
