#include "app/controls/ghelpfile.h"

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

void gopenHelpFile(const gstr& folder) {
    gstr name;
    name.loadString(stringHelpFileName);
    const QString path = QString::fromLatin1(folder.data(), folder.length()) + QString::fromLatin1(name.data(), name.length());
    if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    gstr text;
    text.assign(("No help file is installed at " + path.toStdString() + ".").c_str());
    guiMessageBox(text, gmbOk | gmbIconInformation);
}
