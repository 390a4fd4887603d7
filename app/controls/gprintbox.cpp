#include "app/controls/gprintbox.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <cstdio>
#include <utility>

#include "app/controls/guitext.h"
#include "foundation/gnamedtext.h"
#include "platform/file.h"
#include "resources/stringids.h"

namespace {

// The toolkit's names of its print dialog's file field, its "..." button and printer list.
constexpr char toolkitFileField[] = "filename";
constexpr char toolkitBrowseButton[] = "fileBrowser";
constexpr char toolkitPrinterList[] = "printers";

int printListingsKept = 0;  // the window's thread only

}  // namespace

int gprintBox::listingsKept() { return printListingsKept; }

gprintBox::gprintBox(QPrinter* printer, QWidget* parent, std::shared_ptr<const gboxFileSystem> fileSystem,
                     std::chrono::milliseconds answerBound)
    : QPrintDialog(printer, parent), m_fileSystem(std::move(fileSystem)), m_answerBound(answerBound) {
    m_fileField = findChild<QLineEdit*>(QLatin1String(toolkitFileField));
    m_printers = findChild<QComboBox*>(QLatin1String(toolkitPrinterList));
    auto* browseButton = findChild<QAbstractButton*>(QLatin1String(toolkitBrowseButton));
    auto* buttons = findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
    // The completion goes first: it looks at every path typed, in the window's thread.
    if (m_fileField) {
        // The field deletes a completion of its own as it lets it go.
        const QPointer<QCompleter> completer = m_fileField->completer();
        m_fileField->setCompleter(nullptr);
        delete completer.data();
    }
    // Its model lists the home folder on the toolkit's thread, whose end the model's
    // destruction waits for: the model is kept apart from the dialog until it has listed.
    for (QFileSystemModel* model : findChildren<QFileSystemModel*>()) keepUntilListed(model);
    if (browseButton) {
        QObject::disconnect(browseButton, &QAbstractButton::clicked, nullptr, nullptr);
        connect(browseButton, &QAbstractButton::clicked, this, &gprintBox::browse);
    }
    if (buttons) {
        QObject::disconnect(buttons, &QDialogButtonBox::accepted, this, nullptr);
        connect(buttons, &QDialogButtonBox::accepted, this, &gprintBox::checkThenAccept);
    }
    // The toolkit names these parts of its dialog only by the names of its own making: a
    // toolkit that names them otherwise leaves its file field as it is, and that is said.
    const std::pair<bool, const char*> parts[] = {{m_fileField != nullptr, toolkitFileField},
                                                  {m_printers != nullptr, toolkitPrinterList},
                                                  {browseButton != nullptr, toolkitBrowseButton},
                                                  {buttons != nullptr, "buttons"},
                                                  {findChildren<QFileSystemModel*>().isEmpty(), "file listing"}};
    for (const auto& [found, part] : parts) {
        if (found) continue;
        if (!m_unguarded.empty()) m_unguarded += ", ";
        m_unguarded += part;
    }
    m_guarded = m_unguarded.empty();
    static bool told = false;
    if (!m_guarded && !std::exchange(told, true))
        std::fprintf(stderr,
                     "halvrun: the print dialog's file field is the toolkit's own (not found: %s): printing to a "
                     "file may wait on the file system in the window's thread\n",
                     m_unguarded.c_str());
    m_checkBound.setSingleShot(true);
    connect(&m_checkBound, &QTimer::timeout, this, [this] {
        if (m_checkWaited == 0) return;
        // Said, and given up: OK asks again.
        m_checkWaited = 0;
        const gstr name(m_checkPath.data(), static_cast<int32_t>(m_checkPath.size()));
        tellAside(gui::withFileNames(gnamedText::format(stringFileBoxFileNotAnswering, {gsystemName(name)}).marked()),
                  false, nullptr);
    });
}

gprintBox::~gprintBox() = default;

void gprintBox::keepUntilListed(QFileSystemModel* model) {
    // Nothing more is watched (a change would list the folder again), and the dialog's
    // end no longer takes the model with it.
    model->setOption(QFileSystemModel::DontWatchForChanges);
    model->setParent(nullptr);
    // A home folder that is not there was never listed: nothing to wait for.
    if (model->rootPath() == QLatin1String(".")) {
        model->deleteLater();
        return;
    }
    ++printListingsKept;
    // Its first listing is the home folder's, asked for as it was made: once that has come,
    // the toolkit's thread waits for nothing, and the model goes without waiting.
    connect(model, &QFileSystemModel::directoryLoaded, model, [model] {
        QObject::disconnect(model, &QFileSystemModel::directoryLoaded, nullptr, nullptr);
        --printListingsKept;
        model->deleteLater();
    });
}

void gprintBox::done(int result) {
    gtakeAsideAway(this, m_question);
    m_checkWaited = 0;
    m_checkBound.stop();
    QPrintDialog::done(result);
}

void gprintBox::tellAside(const QString& text, bool yesNo, std::function<void()> onYes) {
    gshowAside(this, m_question, gmakeQuestionBox(), text, yesNo, yesNo, std::move(onYes));
}

void gprintBox::checkThenAccept() {
    if (m_question || m_checkWaited != 0) return;
    // Printing to a printer, not to a file: the toolkit's OK makes the printer's description
    // again in this thread, which the printing system answers away from it first.
    if (!m_fileField || !m_fileField->isEnabled()) {
        const QString name = m_printers ? m_printers->currentText() : QString();
        m_printerCheck.askPrinter(name, stringPrintNotStarted,
                                  [this](const std::shared_ptr<QPrinter>&, const gprinterList&) {
                                      if (isVisible()) accept();
                                  });
        return;
    }
    // The toolkit opens the file by its own spelling of the name, a relative one in the home folder.
    QString text = m_fileField->text();
    if (QDir::isRelativePath(text)) text = QDir::homePath() + QDir::separator() + text;
    const gstr bytes = gui::fromQtPath(text);
    m_checkPath = std::string(bytes.view());
    const uint64_t id = ++m_nextId;
    m_checkWaited = id;
    m_checkBound.start(m_answerBound);
    const auto question = [fs = m_fileSystem, path = m_checkPath, id, this](const gawayAsker::poster& post) {
        const gpathLook look = fs->look(path);
        const bool writable = look.what != gpathLook::kind::folder && fs->canWrite(path, look.what == gpathLook::kind::file);
        post([this, id, path, look, writable] { checked(id, path, look, writable); });
    };
    const bool asked = m_asker.ask(platform::folderOf(m_checkPath), question);
    if (!asked) {
        m_checkWaited = 0;
        m_checkBound.stop();
        const gstr name(m_checkPath.data(), static_cast<int32_t>(m_checkPath.size()));
        tellAside(gui::withFileNames(gnamedText::format(stringFileBoxTooManyWaiting, {gsystemName(name)}).marked()), false,
                  nullptr);
    }
}

void gprintBox::checked(uint64_t id, const std::string& path, gpathLook look, bool writable) {
    if (id != m_checkWaited) return;
    m_checkWaited = 0;
    m_checkBound.stop();
    const QString shown = m_fileField ? m_fileField->text() : gui::toQtPath(gstr(path.data(), static_cast<int32_t>(path.size())));
    // The toolkit's own words for what its check found.
    if (look.what == gpathLook::kind::folder) {
        tellAside(QPrintDialog::tr("%1 is a directory.\nPlease choose a different file name.").arg(shown), false, nullptr);
    } else if (!writable) {
        tellAside(QPrintDialog::tr("File %1 is not writable.\nPlease choose a different file name.").arg(shown), false,
                  nullptr);
    } else if (look.what == gpathLook::kind::file) {
        tellAside(QPrintDialog::tr("%1 already exists.\nDo you want to overwrite it?").arg(shown), true, [this] { accept(); });
    } else {
        accept();
    }
}

void gprintBox::browse() {
    if (!m_fileField || m_question) return;
    gfileBoxSetup setup;
    setup.mode = gfileDialogMode::save;
    setup.title = QPrintDialog::tr("Print To File ...");
    // What it writes is a PDF file: those are listed first, every file on asking.
    setup.nameFilters = {QPrintDialog::tr("PDF files (*.pdf)"), QPrintDialog::tr("All Files (*)")};
    setup.defaultSuffix = "pdf";
    setup.startPath = std::string(gui::fromQtPath(m_fileField->text()).view());
    // OK asks before a file is overwritten.
    setup.askBeforeReplacing = false;
    setup.fileSystem = m_fileSystem;
    setup.answerBound = m_answerBound;
    gfileBox box(std::move(setup), this);
    if (box.exec() != QDialog::Accepted || !m_fileField) return;
    const std::string& chosen = box.chosenPath();
    m_fileField->setText(gui::toQtPath(gstr(chosen.data(), static_cast<int32_t>(chosen.size()))));
    // The file's printer, as the toolkit's own button chose it: the last.
    if (m_printers) m_printers->setCurrentIndex(m_printers->count() - 1);
}
