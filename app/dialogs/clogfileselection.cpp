#include "app/dialogs/clogfileselection.h"

#include <string>

#include "app/core/gsettingsstore.h"
#include "foundation/gnamedtext.h"

#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/file.h"
#include "resources/stringids.h"

namespace {

// The file dialog's kind for log files, and its mode that opens a file or creates it.
constexpr int logFileKind = 1;
constexpr int openOrCreate = 1;

}  // namespace

bool selectLogFile(gfileName& record) {
    const gstr* title = gfindString(stringSelectLogFileTitle);
    const gstr untitled("");
    gstr current;
    plog::getFileName(current);
    // The box starts in the folder of the file the log writes now, where its files are kept;
    // with none open, where the last box chose.
    if (current.length() != 0) {
        std::string folder = platform::folderOf(current.view());
        if (folder.back() != '/') folder += '/';
        record.path = gstr(std::string_view(folder));
    }
    if (!guiAskFileName(openOrCreate, logFileKind, title ? *title : untitled, record)) return false;
    // Names are the system's bytes: another letter case, or a twin that reads alike, is
    // another file.
    return record.path.view() != current.view();
}

void keepLogFileChoice(const gfileName& record) {
    const gregistryWriteCheck check;
    gregistryKey("Settings").writeString("LogFile", record.path.c_str());
    const std::string reason = gunkeptSettingsReason(check);
    if (reason.empty()) {
        // The store's thread writes the file: a failure it meets later is said then.
        gsayUnkeptSettingsLater(check, stringLogFileNotKept, stringLogFileNotKeptLine,
                                gnamedText::format(gstr("^1"), {gsystemName(record.path)}));
        return;
    }
    // Told where it was chosen: a computer that starts unattended would otherwise wait at
    // the next start's question, with no station open.
    const gnamedText what = gnamedText::format(gstr("^1"), {gsystemName(record.path)});
    glogUnkeptSettings(stringLogFileNotKeptLine, what, reason);
    gshowUnkeptSettings(stringLogFileNotKept, what, reason);
}
