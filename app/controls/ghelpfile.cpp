#include "app/controls/ghelpfile.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/controls/guitext.h"
#include "app/controls/gwatchedstart.h"
#include "foundation/guiservices.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The company key holds the help path. The store compares key names without case, so the
// key is spelled here as everywhere else the program and its README name it.
const char helpKey[] = "SOFTWARE\\Orvant Communications Inc.";
const char helpValue[] = "Help File Path";
constexpr size_t longestFolder = 260;

// The registry tool as installed, beside the program; and where a build folder keeps it,
// seen from the program's own folder there (app/halvrun/ beside tools/registry/).
constexpr char registryToolName[] = "orvant-registry";
constexpr char registryToolInBuild[] = "../../tools/registry/orvant-registry";
// Where an example command goes on in its next line: a shell's continuation.
constexpr char continuedLine[] = " \\\n  ";

constexpr unsigned char firstNonAscii = 0x80;

// A word the shell takes as it stands, whatever it holds: as it is when it holds only
// letters, digits and signs no shell reads, else in single quotes, each quote in it closed,
// escaped and opened again.
std::string shellWord(const std::string& word) {
    const auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return word;
    // Bytes that are no UTF-8 text cannot be copied from a box and pasted: printf makes them
    // from their octal numbers.
    const QByteArray bytes(word.data(), static_cast<qsizetype>(word.size()));
    if (QString::fromUtf8(bytes).toUtf8() != bytes) {
        std::string format;
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= firstNonAscii) {
                char octal[sizeof "\\377"];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                format += octal;
            } else if (c == '\\' || c == '%') {
                format += c == '%' ? "%%" : "\\\\";
            } else if (c == '\'') {
                format += "'\\''";
            } else {
                format += c;
            }
        }
        return "\"$(printf '" + format + "')\"";
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

gstr greadHelpFolder() {
    platform::RegistryStore& store = platform::RegistryStore::instance();
    auto value = store.getValue(platform::RegistryRoot::localMachine, helpKey, helpValue);
    if (!value) return gstr();
    std::string folder;
    if (value->type == platform::RegistryType::string) {
        folder.assign(reinterpret_cast<const char*>(value->data.data()), value->data.size());
        if (const size_t nul = folder.find('\0'); nul != std::string::npos) folder.resize(nul);
        if (folder.size() > longestFolder) folder.resize(longestFolder);
    }
    folder += '/';
    return gstr(folder.c_str());
}

gstr ghelpFilePath(const gstr& folder) {
    // With no folder named, the help file is looked for beside the program, never in
    // whatever folder the program was started from. The folder is a file name as the file
    // system spells it, as the registry tool stores what the shell gives it: its bytes are
    // the path, whatever the locale reads them as.
    std::string path = folder.isNull() ? platform::programFolder() : std::string(folder.view());
    if (path.empty() || path.back() != '/') path += '/';
    path += gui::tableText(stringHelpFileName).view();
    path = platform::absolutePath(path);
    return gstr(path.data(), static_cast<int32_t>(path.size()));
}

void gopenHelpFile(const gstr& folder) {
    const gstr path = ghelpFilePath(folder);
    struct stat found {};
    const bool installed = ::stat(path.c_str(), &found) == 0;
    // The opener tells by its exit status what kept it from opening the file (the desktop
    // may learn that it has no program for the file only after a while).
    if (installed && gstartWatched({gdesktopOpener, std::string(path.view())}, QCoreApplication::instance(),
                                   [named = std::string(path.view())](int status) {
                                       const gstr file(named.data(), static_cast<int32_t>(named.size()));
                                       guiMessageBox(ghelpOpenerFailedText(file, status), gmbOk | gmbIconInformation);
                                   }))
        return;
    // The file, the opener and the registry tool's command are the system's names.
    gnamedText text = gnamedText::format(installed ? stringHelpFileNotOpened : stringHelpFileNotInstalled,
                                         {gsystemName(path), gsystemName(gstr(gdesktopOpener))});
    // Where the file is looked for helps only when there is none: a file that is there
    // waits for the opener, wherever it is.
    if (!installed)
        text.append(gnamedText::format(stringHelpFileWhere,
                                       {gstr(helpValue), gstr(helpKey), gsystemName(gregistryCommand())}));
    guiMessageBox(text, gmbOk | gmbIconInformation);
}

gnamedText ghelpOpenerFailedText(const gstr& path, int status) {
    gstr number;
    number.appendInt(status);
    return gnamedText::format(stringHelpFileOpenerFailed, {number, gsystemName(path), gsystemName(gstr(gdesktopOpener)),
                                                           gopenerStatusMeaning(status)});
}

std::string gregistryTool(const std::string& programFolder) {
    namespace fs = std::filesystem;
    const std::string onPath = platform::findProgram(registryToolName);
    for (const char* place : {registryToolName, registryToolInBuild}) {
        const fs::path tool = fs::path(programFolder) / place;
        std::error_code failed;
        if (!fs::is_regular_file(tool, failed)) continue;
        if (!onPath.empty() && fs::equivalent(tool, onPath, failed)) return registryToolName;
        return shellWord(fs::weakly_canonical(fs::absolute(tool), failed).string());
    }
    return registryToolName;
}

gstr gregistryCommand() {
    std::string command;
    if (const char* home = std::getenv("ORVANT_HOME"); home != nullptr && *home != '\0')
        command = "ORVANT_HOME=" + shellWord(home) + continuedLine;
    const std::string tool = gregistryTool(platform::programFolder());
    command += tool;
    command += tool == registryToolName ? " " : continuedLine;
    return gstr(command.c_str());
}

gnamedText gsoundsMessage(const std::string& applicationName) {
    const gstr name(applicationName.data(), static_cast<int32_t>(applicationName.size()));
    const std::string key = "AppEvents\\Schemes\\Apps\\" + applicationName + "\\ORVANT_Alarm\\.current";
    const std::string keyWord = shellWord(key);
    return gnamedText::format(stringSoundsPanelMissing,
                              {gsystemName(gregistryCommand()), gsystemName(name),
                               gsystemName(gstr(keyWord.data(), static_cast<int32_t>(keyWord.size())))});
}
