// The program's print dialog: the toolkit's, whose file field (printing to a PDF file) no
// longer works on the file system in the window's thread. The toolkit lists the home folder
// for the field's completion on a thread whose end the dialog's close waits for, completes
// typed paths by looking at them in the window's thread, offers its own file box, and looks
// at and opens the file named when OK is pressed. Here the completion is gone, its listing
// model is kept (not waited for) until its listing has ended, the "..." button opens the
// program's file box, and OK's checks (a folder, a file that cannot be written, one that
// would be overwritten) are asked away from the window's thread, within a bound; so is the
// printer chosen, whose description the toolkit's OK reads again from the printing system.
#pragma once

#include <QPointer>
#include <QPrintDialog>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/controls/gfilebox.h"
#include "app/controls/gfilesystemaway.h"
#include "app/controls/gprintsystem.h"

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QMessageBox;
class QPrinter;

class gprintBox : public QPrintDialog {
public:
    // fileSystem and answerBound: tests put in their own.
    explicit gprintBox(QPrinter* printer, QWidget* parent = nullptr,
                       std::shared_ptr<const gboxFileSystem> fileSystem = gsystemBoxFileSystem(),
                       std::chrono::milliseconds answerBound = fileBoxAnswerBound);
    ~gprintBox() override;

    // Whether the toolkit's file field was found and taken over (every part of it: the
    // completion, the "..." button, OK's checks).
    bool fileFieldGuarded() const { return m_guarded; }
    // The parts of it not found, by name; empty when guarded.
    const std::string& unguardedParts() const { return m_unguarded; }
    // The toolkit's listing models of closed dialogs that are still kept because their
    // listing had not ended: each may hold a thread in a file system that does not answer.
    static int listingsKept();

    void done(int result) override;

private:
    void keepUntilListed(QFileSystemModel* model);
    void checkThenAccept();
    void checked(uint64_t id, const std::string& path, gpathLook look, bool writable);
    void browse();
    void tellAside(const QString& text, bool yesNo, std::function<void()> onYes);

    std::shared_ptr<const gboxFileSystem> m_fileSystem;
    std::chrono::milliseconds m_answerBound;
    bool m_guarded = false;
    std::string m_unguarded;
    QPointer<QLineEdit> m_fileField;
    QPointer<QComboBox> m_printers;
    QPointer<QMessageBox> m_question;
    QTimer m_checkBound;
    uint64_t m_checkWaited = 0;
    uint64_t m_nextId = 0;
    std::string m_checkPath;
    // The printer chosen, asked of the printing system before the toolkit's OK makes it again.
    gprintAsker m_printerCheck;
    // Last: it goes first, and no answer reaches the dialog once its members start going.
    gawayAsker m_asker;
};
