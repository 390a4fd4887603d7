// The desktop's opener in the application's tests: a script named xdg-open, first on the
// PATH, that records the file it is given (its bytes) and ends with the status asked, at once
// or once the test lets it; or, for a status below 0, no opener on the PATH at all. And F1 as
// the tests ask it where the bound of the look is not what they check. Tests only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QCoreApplication>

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

// Serves the GUI thread's events until no opening of the help file is under way (its
// opener's end heard and told): what one case started tells nothing in the next. Whether
// none is.
inline bool helpOpeningsEnded() {
    return platform::eventually([] {
        QCoreApplication::processEvents();
        return !ghelpOpeningUnderWay();
    });
}

class fakeOpener {
public:
    // held: the opener, once it has recorded its file, waits to end until release().
    fakeOpener(platform::TestHome& home, int status, bool held = false)
        : m_home(home.path()), m_gate(home.at("opener-gate")) {
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "";
        const std::string folder = home.at(status < 0 ? "empty-bin" : "bin");
        m_script = folder + "/xdg-open";
        std::filesystem::create_directories(folder);
        std::filesystem::remove(m_gate);
        forget();
        if (status >= 0) {
            // Each run records its file in a file of its own (named by its process), whole
            // once it has its name: a second run for one F1 is seen.
            const std::string record = "'" + home.at(recordStart) + "'$$";
            std::ofstream script(m_script);
            script << "#!/bin/sh\nprintf '%s' \"$1\" > " << record << "'.new'\nmv " << record << "'.new' " << record
                   << "\n";
            // A held opener that nobody releases gives up after the test's own patience.
            if (held)
                script << "n=0\nwhile [ ! -e '" << m_gate << "' ] && [ $n -lt " << heldChecks
                       << " ]; do sleep 0.05; n=$((n + 1)); done\n";
            script << "exit " << status << "\n";
            script.close();
            std::filesystem::permissions(m_script, std::filesystem::perms::owner_all);
        }
        ::setenv("PATH", (status < 0 ? folder : folder + ":" + m_path).c_str(), 1);
    }
    // The opening that the case started has ended before the opener goes from the PATH.
    ~fakeOpener() {
        release();
        helpOpeningsEnded();
        ::setenv("PATH", m_path.c_str(), 1);
    }
    fakeOpener(const fakeOpener&) = delete;
    fakeOpener& operator=(const fakeOpener&) = delete;

    // The file the opener was given (waits for it), as the bytes it got; the files of every
    // run, joined by " | ", when it ran more than once.
    std::string opened() const {
        if (!platform::eventually([&] { return !records().empty(); })) return {};
        std::string files;
        for (const std::string& record : records()) {
            std::ifstream in(record);
            if (!files.empty()) files += " | ";
            files += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    }
    // Forgets the runs so far.
    void forget() const {
        for (const std::string& record : records()) std::filesystem::remove(record);
    }
    // How many runs have recorded their file by now.
    size_t runs() const { return records().size(); }
    // Waits until no run of this opener is left: a run that was executed has recorded its
    // file by then. Whether none is.
    bool runsEnded() const {
        return platform::eventually([&] {
            for (const auto& process : std::filesystem::directory_iterator("/proc")) {
                std::ifstream in(process.path() / "cmdline", std::ios::binary);
                const std::string command(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
                if (command.find(m_script) != std::string::npos) return false;
            }
            return true;
        });
    }
    // Lets a held opener end.
    void release() const { std::ofstream{m_gate}; }

private:
    static constexpr char recordStart[] = "opened.";
    // A held opener's checks of its gate, 50 ms apart: a minute.
    static constexpr int heldChecks = 1200;

    std::vector<std::string> records() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_home)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(recordStart, 0) == 0 && name.find(".new") == std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }

    std::string m_home;
    std::string m_gate;
    std::string m_script;
    std::string m_path;
};

}  // namespace apptest
