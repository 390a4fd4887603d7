#include "app/controls/ghelpfile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <string>

#include "foundation/guiservices.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

// The help path is kept under the company key as it is spelled there.
const char helpKey[] = "SOFTWARE\\Orvant Communications inc.";
const char helpValue[] = "Help File Path";
constexpr size_t longestFolder = 260;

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
    gstr name;
    name.loadString(stringHelpFileName);
    // With no folder named, the help file is looked for beside the program, never in
    // whatever folder the program was started from.
    const QString base = folder.isNull() ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                         : QString::fromLatin1(folder.data(), folder.length());
    return QFileInfo(base + QString::fromLatin1(name.data(), name.length())).absoluteFilePath();
}

void gopenHelpFile(const gstr& folder) {
    const QString path = ghelpFilePath(folder);
    const bool installed = QFileInfo::exists(path);
    if (installed && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    // The line that starts with spaces is the example command, shown whole on its own line.
    const std::string first = installed ? "The help file " + path.toStdString() +
                                              " could not be opened: the desktop has no program that opens it."
                                        : "No help file is installed at " + path.toStdString() + ".";
    const std::string text = first + "\n\nThe help file is looked for in the folder that the value \"" + helpValue +
                             "\" of the settings key " + helpKey +
                             " names (the program's own folder when the value is not set), as ORVANT reads it "
                             "when it starts. To use a help file, put it there, or name its folder, for example:\n\n"
                             "  orvant-registry set '" + helpKey + "' '" + helpValue +
                             "' string /usr/share/doc/halvrun\n\nand start ORVANT again.";
    guiMessageBox(gstr(text.c_str()), gmbOk | gmbIconInformation);
}
