/*
 * Cuts an executable's path down to a bare name and keeps the program's own for the run.
 */
#include "app/controls/gsoundname.h"

#include "platform/process.h"
#include "platform/registry.h"

std::string soundApplicationName(const std::string& executablePath) {
    std::string name(platform::keyNameOfPath(executablePath));
    // A path without a folder may still name a drive.
    if (name.size() == executablePath.size()) {
        if (const size_t colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
    }
    // Cuts only a three-character extension: "a.exe" gives "a", "a.html" stays whole, and ".exe"
    // becomes empty.
    if (name.size() >= 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    return name;
}

std::string programSoundName() {
    static const std::string name = soundApplicationName(platform::programFile());
    return name;
}
