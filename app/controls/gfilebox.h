// The program's file box: a folder's files to choose from, a name to type, filters, and the
// questions of its three modes (open an existing file; open one that may be created, after
// asking; save, asking before a file is replaced). Everything it asks the file system (a
// folder's listing, what a typed path leads to) is asked away from the window's thread
// (gfilesystemaway.h), and nothing it does waits for an answer: a folder or file whose file
// system does not answer within a short bound is said to be so, and the box stays usable
// (its entries may come late; a late answer to what the user still waits for is taken).
// Names are the system's bytes throughout: every name a folder holds is listed and chosen by
// its bytes, shown as the locale spells it and in the locale's order. A folder's links (and
// the names of a file system that does not say their kind) are looked at one by one away (a
// look that does not answer holds back only its own name, which shows whatever the filter
// until it is known), and their answers are taken in batches, the list redrawn once per
// batch: a folder's cost in the window's thread grows in line with the folder.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controls/gfilesystemaway.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QModelIndex;
class QPushButton;
class gfileBoxListModel;

enum class gfileDialogMode : int { openExisting = 0, openOrCreate = 1, save = 2 };

// How long a question to the file system may take before the box says that it does not answer.
inline constexpr std::chrono::milliseconds fileBoxAnswerBound{2000};
// How long a look at one of a folder's links may take before the names after it are looked
// at on another thread: the look left holds back only its own name.
inline constexpr std::chrono::milliseconds fileBoxLookBound{250};

// Makes the box of a question or a message (owner, text, caption, whether it asks Yes or No).
using gmakeQuestionBox = std::function<QMessageBox*(QWidget*, const QString&, const QString&, bool)>;

// Shows a question or a message over the owner without waiting for it (a box's loop of its
// own would hold the owner's close): onYes, when given, runs once Yes is clicked. The box is
// in `shown` while it shows; closing it from there answers nothing. Without make, the
// toolkit's plain box, its text as it stands; with defaultNo, No is its default button.
void gshowAside(QWidget* owner, QPointer<QMessageBox>& shown, const gmakeQuestionBox& make, const QString& text,
                bool yesNo, bool defaultNo, std::function<void()> onYes);
// Takes the box shown aside away, unanswered.
void gtakeAsideAway(QWidget* owner, QPointer<QMessageBox>& shown);

struct gfileBoxSetup {
    gfileDialogMode mode = gfileDialogMode::openExisting;
    // The title; empty for the box's own ("Open", "Save As").
    QString title;
    // Filters as "Description (pattern pattern...)"; the first is chosen. None: every file.
    QStringList nameFilters;
    // Added (after a dot) to a name typed without one that leads to nothing; empty: none.
    std::string defaultSuffix;
    // Where the box starts: a file's path (its folder listed, its name filled in), a folder's
    // path ending in "/", or nothing: the folder of the last file a box chose, else the
    // working folder. The system's bytes.
    std::string startPath;
    // In the save mode: whether a file that is there is replaced only after asking.
    bool askBeforeReplacing = true;
    // The questions' and messages' boxes; the toolkit's plain box without it.
    gmakeQuestionBox makeBox;
    // The file system asked, and the bound of its answers (tests put in their own).
    std::shared_ptr<const gboxFileSystem> fileSystem;
    std::chrono::milliseconds answerBound = fileBoxAnswerBound;
    std::chrono::milliseconds lookBound = fileBoxLookBound;
};

class gfileBox : public QDialog {
public:
    gfileBox(gfileBoxSetup setup, QWidget* parent);
    ~gfileBox() override;

    gfileDialogMode mode() const { return m_setup.mode; }
    const QStringList& nameFilters() const { return m_filters; }
    const std::string& defaultSuffix() const { return m_setup.defaultSuffix; }
    // The folder listed (or being listed), absolute, in the system's bytes.
    const std::string& folder() const { return m_folder; }
    // The whole path chosen, once the box was accepted; empty before.
    const std::string& chosenPath() const { return m_chosen; }
    // What the box says under its fields (a folder that does not answer...); empty for nothing.
    QString statusText() const;
    // The names of the folder shown, as the list shows them.
    QStringList shownNames() const;
    // Makes the entry of that name (the system's bytes) the list's current one, as a click
    // on it does; false when it is not listed.
    bool selectEntry(const std::string& name);
    // Whether answers of the folder's looks came that the list does not show yet.
    bool answersPending() const;

    // The Open or Save button (Return): the name typed, or the folder chosen in the list, is
    // looked at away from the window's thread, and acted on once the answer comes.
    void accept() override;
    void done(int result) override;

private:
    struct lookAnswers;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void listFolder(std::string folder);
    void listed(uint64_t id, std::string folder, gfolderListing listing);
    void answersCame(uint64_t id);
    void takeAnswers();
    void showEntries();
    void lookAt(std::string path);
    void looked(uint64_t id, std::string path, gpathLook look);
    void choose(std::string path);
    // Says text under the fields; ofListing: it is about the folder's listing, which its
    // answer takes away.
    void tell(const QString& text, bool ofListing = false);
    void enterTypedFolder();
    void goUp();
    void entryChosen(const QModelIndex& index);
    void entrySelected(const QModelIndex& index);
    // The bytes of the name typed: the selected entry's own when the field shows its name.
    std::string typedName() const;
    // A typed name or folder as a path: "~" and "~/..." lead home, an absolute path is
    // itself, any other is taken in the folder listed.
    std::string typedPath(const std::string& typed) const;
    std::string pathOf(const std::string& name) const;

    gfileBoxSetup m_setup;
    QStringList m_filters;
    std::vector<std::string> m_patterns;  // the current filter's, the system's bytes
    std::string m_folder;
    std::string m_chosen;
    std::string m_selectedName;   // the bytes of the entry whose name the field shows
    QString m_selectedShown;
    // The listing and the look the box waits for; 0 for none.
    uint64_t m_listWaited = 0;
    uint64_t m_lookWaited = 0;
    uint64_t m_nextId = 0;
    std::string m_lookPath;
    bool m_statusOfListing = false;
    // The listing whose threads may go on (a folder left is not looked into further).
    std::shared_ptr<std::atomic<uint64_t>> m_listWanted = std::make_shared<std::atomic<uint64_t>>(0);
    // Where the answers of the listing's looks wait for the window's thread; the listing's own.
    std::shared_ptr<lookAnswers> m_answers;
    QTimer m_listBound;
    QTimer m_lookBound;
    // Takes the looks' answers that came since the last batch; the span between batches
    // grows with what a batch costs, so that taking them never fills the window's thread.
    QTimer m_batchTimer;
    std::chrono::milliseconds m_batchSpan;
    QLineEdit* m_folderEdit = nullptr;
    QListView* m_list = nullptr;
    gfileBoxListModel* m_model = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_filterBox = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QPointer<QMessageBox> m_question;
    // Last: it goes first, and no answer reaches the box once its members start going.
    gawayAsker m_asker;
};
