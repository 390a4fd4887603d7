#include "app/gfiledialog.h"

#include <QMessageBox>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "foundation/gfile.h"
#include "foundation/gguiowner.h"
#include "foundation/guiservices.h"
#include "platform/file.h"
#include "resources/stringids.h"

namespace {

constexpr uint32_t filterStrings[fileKindCount] = {
    stringStationFileFilter, stringLogFileFilter, stringImageLibraryFilter, stringProgramFileFilter,
    stringTextFileFilter,
};

// Programs here carry no extension (their filter lists every file): a program's name is
// taken as typed.
constexpr const char* extensions[fileKindCount] = {"orvant-station", "log", "orvant-images", "", "txt"};

struct choice {
    std::string path;
};

}  // namespace

QStringList qtNameFilters(const gstr& filter) {
    QStringList filters;
    const QStringList parts = gui::latin1(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty()) break;  // the pair of bars that closes the list
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

const char* defaultExtensionOf(gfileKind kind) { return extensions[static_cast<int>(kind)]; }

std::unique_ptr<gfileBox> makeFileDialog(gfileDialogMode mode, gfileKind kind, const QString& title,
                                         const std::string& initialPath, QWidget* parent,
                                         gfileBoxSetup setup) {
    gstr filter;
    filter.loadString(filterStrings[static_cast<int>(kind)]);
    setup.mode = mode;
    setup.title = title;
    setup.nameFilters = qtNameFilters(filter);
    setup.defaultSuffix = defaultExtensionOf(kind);
    setup.startPath = initialPath;
    setup.askBeforeReplacing = true;
    // The program's own boxes, for the box's questions.
    setup.makeBox = [](QWidget* owner, const QString& text, const QString& caption, bool yesNo) {
        return makeMessageBox(owner, text, caption, yesNo ? gmbYesNo : gmbOk);
    };
    return std::make_unique<gfileBox>(std::move(setup), parent);
}

int askFileNameFor(int mode, int kind, const gstr& title, gfileName& file, const std::shared_ptr<gguiOwner>& owner) {
    if (mode < 0 || mode >= fileDialogModeCount || kind < 0 || kind >= fileKindCount) return 0;
    const QString qtitle = title.isNull() ? QString() : gui::latin1(title);
    const std::string initial = file.path.isNull() ? std::string() : std::string(file.path.view());
    // The GUI thread fills a copy; the caller's record changes only after the answer, in
    // the caller's thread, so a cancelled wait leaves it untouched.
    auto chosen = std::make_shared<choice>();
    const int answer = gguiThread::call(
        [=](gguiCall& call) {
            std::unique_ptr<gfileBox> dialog = makeFileDialog(static_cast<gfileDialogMode>(mode),
                                                              static_cast<gfileKind>(kind), qtitle, initial,
                                                              mainWindowWidget());
            if (call.exec(*dialog) != QDialog::Accepted) return 0;
            chosen->path = dialog->chosenPath();
            return 1;
        },
        owner, 0);
    if (!answer) return 0;
    // The box chose a whole path by its bytes; the record keeps them.
    const std::string_view name = platform::lastPart(chosen->path);
    file.name = chosen->path.empty() ? gstr() : gstr(name.data(), static_cast<int32_t>(name.size()));
    file.path = chosen->path.empty() ? gstr() : gstr(chosen->path.data(), static_cast<int32_t>(chosen->path.size()));
    return 1;
}
