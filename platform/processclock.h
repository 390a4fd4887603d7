// The time since the process started, in milliseconds, from the kernel's record of the
// start (so the dynamic loading before main counts too). Linux only; header only, so that
// a bare program can use it without the platform library.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace platform {

// 0 when /proc cannot be read.
inline double processStartBootMs() {
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis, the state (field 3) first; the
    // start time in clock ticks after boot is field 22.
    constexpr int firstFieldAfterName = 3;
    constexpr int startTimeField = 22;
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = firstFieldAfterName; i <= startTimeField && fields >> field; ++i) {
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return ticksPerSecond > 0 ? std::strtod(field.c_str(), nullptr) * 1000.0 / static_cast<double>(ticksPerSecond) : 0;
}

inline double bootClockMs() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double msSinceProcessStart() { return bootClockMs() - processStartBootMs(); }

}  // namespace platform
