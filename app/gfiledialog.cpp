#include "app/gfiledialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gmessagebox.h"
#include "foundation/gfile.h"
#include "foundation/gguiowner.h"
#include "resources/stringids.h"

namespace {

constexpr uint32_t filterStrings[fileKindCount] = {
    stringStationFileFilter, stringLogFileFilter, stringImageLibraryFilter, stringProgramFileFilter,
    stringTextFileFilter,
};

// Programs here carry no extension (their filter lists every file): a program's name is
// taken as typed.
constexpr const char* extensions[fileKindCount] = {"orvant-station", "log", "orvant-images", "", "txt"};

// Paths are the file system's bytes; no path is a null one. The dialog listed its files in
// the toolkit's spelling, so its choice goes back to bytes by that spelling. A name that is
// not UTF-8 has none: the toolkit does not list it, so it cannot be chosen here (it can be
// named on the command line, dropped, or kept in the recent list).
gstr toPath(const QString& path) { return path.isEmpty() ? gstr() : gui::fromQtPath(path); }

// A file chosen in an open-or-create dialog that does not exist yet: 1 to create it.
int confirmCreate(gguiCall& call, QWidget* parent, const QString& path, const QString& caption) {
    const QString text = QFileDialog::tr("%1\nThis file does not exist.\nDo you want to create it?").arg(path);
    QMessageBox box(QMessageBox::Warning, caption, QString(), QMessageBox::Yes | QMessageBox::No, parent);
    // A file's name may hold anything, "<b>" too: it is shown as it stands.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    return call.exec(box) == QMessageBox::Yes ? 1 : 0;
}

struct choice {
    QString path;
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

std::unique_ptr<QFileDialog> makeFileDialog(gfileDialogMode mode, gfileKind kind, const QString& title,
                                            const QString& initialPath, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog everywhere: its owner can take it away, and it behaves the same on
    // every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    gstr filter;
    filter.loadString(filterStrings[static_cast<int>(kind)]);
    dialog->setNameFilters(qtNameFilters(filter));
    dialog->setDefaultSuffix(QString::fromLatin1(defaultExtensionOf(kind)));
    dialog->setOption(QFileDialog::ReadOnly, false);
    switch (mode) {
    case gfileDialogMode::openExisting:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case gfileDialogMode::openOrCreate:
        // A missing file is accepted here and confirmed after the dialog has closed.
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    case gfileDialogMode::save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
        break;
    }
    if (!initialPath.isEmpty()) {
        const QFileInfo info(initialPath);
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    if (!title.isEmpty()) dialog->setWindowTitle(title);
    return dialog;
}

int askFileNameFor(int mode, int kind, const gstr& title, gfileName& file, const std::shared_ptr<gguiOwner>& owner) {
    if (mode < 0 || mode >= fileDialogModeCount || kind < 0 || kind >= fileKindCount) return 0;
    const QString qtitle = title.isNull() ? QString() : gui::latin1(title);
    const QString initial = file.path.isNull() ? QString() : gui::toQtPath(file.path);
    // The GUI thread fills a copy; the caller's record changes only after the answer, in
    // the caller's thread, so a cancelled wait leaves it untouched.
    auto chosen = std::make_shared<choice>();
    const int answer = gguiThread::call(
        [=](gguiCall& call) {
            const auto dialogMode = static_cast<gfileDialogMode>(mode);
            QString start = initial;
            for (;;) {
                std::unique_ptr<QFileDialog> dialog =
                    makeFileDialog(dialogMode, static_cast<gfileKind>(kind), qtitle, start, mainWindowWidget());
                if (call.exec(*dialog) != QDialog::Accepted) return 0;
                const QStringList files = dialog->selectedFiles();
                const QString path = files.isEmpty() ? QString() : files.first();
                if (dialogMode == gfileDialogMode::openOrCreate && !path.isEmpty() && !QFileInfo::exists(path) &&
                    !confirmCreate(call, mainWindowWidget(), path, dialog->windowTitle())) {
                    if (call.currentState() == gguiCall::state::cancelled) return 0;
                    start = path;  // back to the dialog, where the user left it
                    continue;
                }
                chosen->path = path;
                return 1;
            }
        },
        owner, 0);
    if (!answer) return 0;
    file.name = toPath(QFileInfo(chosen->path).fileName());
    file.path = toPath(chosen->path.isEmpty() ? QString() : QFileInfo(chosen->path).absoluteFilePath());
    return 1;
}
