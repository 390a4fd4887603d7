// The desktop's opener in the application's tests: a script named xdg-open, first on the
// PATH, that records the file it is given (its bytes) and ends with the status asked; or, for
// a status below 0, no opener on the PATH at all. And F1 as the tests ask it where the bound of
// the look is not what they check. Tests only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/controls/ghelpfile.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

namespace apptest {

// Opens the help file in the folder with the look's bound as long as a test waits: a busy
// machine may take seconds to start the opener, and a box saying that the file does not
// answer would come in the middle of the test, or of the next one.
inline void openHelpPatiently(const gstr& folder) {
    gopenHelpFile(folder, gsystemBoxFileSystem(), platform::conditionWait);
}

class fakeOpener {
public:
    fakeOpener(platform::TestHome& home, int status) : m_record(home.at("opened")) {
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "";
        const std::string folder = home.at(status < 0 ? "empty-bin" : "bin");
        std::filesystem::create_directories(folder);
        if (status >= 0) {
            const std::string script = folder + "/xdg-open";
            std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << m_record << ".new'\nmv '" << m_record
                                  << ".new' '" << m_record << "'\nexit " << status << "\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        ::setenv("PATH", (status < 0 ? folder : folder + ":" + m_path).c_str(), 1);
    }
    ~fakeOpener() { ::setenv("PATH", m_path.c_str(), 1); }
    fakeOpener(const fakeOpener&) = delete;
    fakeOpener& operator=(const fakeOpener&) = delete;

    // The file the opener was given (waits for it), as the bytes it got.
    std::string opened() const {
        if (!platform::eventually([&] { return std::filesystem::exists(m_record); })) return {};
        std::ifstream in(m_record);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_record;
    std::string m_path;
};

}  // namespace apptest
