#include "app/controls/ghelpfile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <cstdlib>
#include <string>

#include "app/controls/guitext.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The company key holds the help path. The store compares key names without case, so the
// key is spelled here as everywhere else the program and its README name it.
const char helpKey[] = "SOFTWARE\\Orvant Communications Inc.";
const char helpValue[] = "Help File Path";
constexpr size_t longestFolder = 260;

gstr tableText(uint32_t id) {
    gstr text;
    text.loadString(id);
    return text;
}

// A word the shell takes as it stands, whatever it holds: in single quotes, each quote in it
// closed, escaped and opened again.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// What the example command must say before the tool's name so that it writes the store this
// program reads: the data folder, when one is named (the demo names its own), for a shell
// that may not name it.
std::string storeSetting() {
    const char* home = std::getenv("ORVANT_HOME");
    if (home == nullptr || *home == '\0') return {};
    return "ORVANT_HOME=" + shellQuoted(home) + " ";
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

QString ghelpFilePath(const gstr& folder) {
    // With no folder named, the help file is looked for beside the program, never in
    // whatever folder the program was started from. The folder is a file name as the file
    // system spells it, as the registry tool stores what the shell gives it.
    const QString base = folder.isNull() ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                         : gui::fromFileName(folder);
    return QFileInfo(base + gui::stringText(stringHelpFileName)).absoluteFilePath();
}

void gopenHelpFile(const gstr& folder) {
    const QString path = ghelpFilePath(folder);
    const bool installed = QFileInfo::exists(path);
    if (installed && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    gstr text;
    text.substitute(tableText(installed ? stringHelpFileNotOpened : stringHelpFileNotInstalled),
                    gui::toFileName(path));
    text.substitute(tableText(stringHelpFileWhere), gstr(helpValue), gstr(helpKey), gstr(storeSetting()));
    guiMessageBox(text, gmbOk | gmbIconInformation);
}
