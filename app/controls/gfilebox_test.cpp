// The file box and the print dialog's file field: listing, filters, typed paths, the modes'
// questions, Cancel, and a window that stays live while the file system does not answer
// (a file system of the test's own that holds its answers, as a mount that stopped
// answering does).
#include "app/controls/gfilebox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "app/controls/gprintbox.h"
#include "app/controls/guitext.h"
#include "foundation/gnamedtext.h"
#include "platform/testfolders.h"
#include "platform/testgrowth.h"
#include "resources/stringids.h"

namespace {

// Only a fault waits this long.
constexpr int boxPatienceMs = 30000;
// A held answer waits at most this long: a test that fails leaves no thread for ever.
constexpr std::chrono::seconds heldAnswerLimit{60};
// Short, so that the tests need not wait long for the box to say a file system does not answer.
constexpr std::chrono::milliseconds testAnswerBound{100};
// The bound of a test whose answers all come: a crowded machine may answer later than the
// short bound above, and a box that said "does not answer" first would take another way.
constexpr std::chrono::milliseconds answeringBound{boxPatienceMs / 2};

template <class Condition>
bool boxSpinUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boxPatienceMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Waits for events until done(), at most the patience, without spinning: a test that measures
// the window thread's processor time counts no waiting of its own.
template <class Condition>
bool boxWaitUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (clock.elapsed() > boxPatienceMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The system's file system, whose answers for paths under a held prefix wait until that
// prefix is released (several may be held, each released on its own). A folder is listed in
// its names' order, so that a test knows which of its links is looked at first. A question
// asked in the window's thread is never held, only noted: the test then fails by name
// instead of hanging.
class heldFileSystem final : public gboxFileSystem {
public:
    void hold(std::string prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[std::move(prefix)] = false;
    }
    void release(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[prefix] = true;
        m_changed.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [prefix, released] : m_held) released = true;
        m_changed.notify_all();
    }
    int waiting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    // How many looks have answered, held or not.
    int looked() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_looked;
    }
    bool askedInWindowThread() const { return m_inWindowThread.load(); }

    gfolderListing list(const std::string& folder) const override {
        wait(folder);
        gfolderListing listing = gsystemBoxFileSystem()->list(folder);
        std::sort(listing.entries.begin(), listing.entries.end(),
                  [](const gfolderEntry& a, const gfolderEntry& b) { return a.name < b.name; });
        return listing;
    }
    gpathLook look(const std::string& path) const override {
        wait(path);
        const gpathLook seen = gsystemBoxFileSystem()->look(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_looked;
        m_changed.notify_all();
        return seen;
    }
    bool canWrite(const std::string& path, bool exists) const override {
        wait(path);
        return gsystemBoxFileSystem()->canWrite(path, exists);
    }
    // Waits, at most the patience, until looks answered; the caller's events wait meanwhile.
    bool waitLooked(int looks) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(boxPatienceMs), [&] { return m_looked >= looks; });
    }

private:
    void wait(const std::string& path) const {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            m_inWindowThread = true;
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto held = std::find_if(m_held.begin(), m_held.end(), [&path](const auto& h) {
            return !h.second && path.rfind(h.first, 0) == 0;
        });
        if (held == m_held.end()) return;
        const std::string prefix = held->first;
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, heldAnswerLimit, [this, &prefix] { return m_held.at(prefix); });
        --m_waiting;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, bool> m_held;  // prefix: released
    mutable int m_waiting = 0;
    mutable int m_looked = 0;
    mutable std::atomic<bool> m_inWindowThread{false};
};

QMessageBox* shownQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    }
    return nullptr;
}

void answerQuestion(QMessageBox::StandardButton button) {
    QMessageBox* box = shownQuestion();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(button), nullptr);
    box->button(button)->click();
}

QString namingText(uint32_t id, const std::string& path, int error = 0) {
    const gstr name(path.data(), static_cast<int32_t>(path.size()));
    const gstr reason(error != 0 ? std::strerror(error) : "");
    return gui::withFileNames(gnamedText::format(id, {gsystemName(name), gsystemName(reason)}).marked());
}

// The kind the list gives its last row (folders come first: a folder there means all are).
gentryKind lastRowKind(const gfileBox& b) {
    const QAbstractItemModel* model = b.findChild<QListView*>(QStringLiteral("fileList"))->model();
    const int rows = model->rowCount();
    return rows == 0 ? gentryKind::unknown
                     : static_cast<gentryKind>(model->data(model->index(rows - 1, 0), Qt::UserRole + 1).toInt());
}

class FileBoxTest : public ::testing::Test {
protected:
    void TearDown() override {
        fs->release();
        // Every question has ended before the next test: none is left holding the test's folders.
        EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(boxPatienceMs)));
        EXPECT_FALSE(fs->askedInWindowThread()) << "the window's thread asked the file system";
        while (QMessageBox* box = shownQuestion()) box->close();
    }

    void make(const std::string& name) { std::ofstream(at(name)) << "x"; }
    std::string at(const std::string& name) const { return folder.path() + "/" + name; }

    std::unique_ptr<gfileBox> box(gfileDialogMode mode, const std::string& start, QStringList filters = {},
                                  std::string suffix = {}, std::chrono::milliseconds bound = answeringBound) {
        gfileBoxSetup setup;
        setup.mode = mode;
        setup.title = QStringLiteral("Choose");
        setup.nameFilters = std::move(filters);
        setup.defaultSuffix = std::move(suffix);
        setup.startPath = start;
        setup.fileSystem = fs;
        setup.answerBound = bound;
        setup.lookBound = lookBound;
        auto made = std::make_unique<gfileBox>(std::move(setup), nullptr);
        made->show();
        return made;
    }
    // Types the name and presses Open or Save.
    static void type(gfileBox& b, const QString& name) {
        b.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
        b.accept();
    }
    static bool listed(const gfileBox& b) { return !b.shownNames().isEmpty(); }

    // Asks the listed folder again, as Return in "Look in" does.
    static void lookIn(gfileBox& b, const std::string& path) {
        auto* edit = b.findChild<QLineEdit*>(QStringLiteral("lookInEdit"));
        edit->setFocus();
        edit->setText(QString::fromStdString(path));
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Lets every question end and the window's thread take what they posted.
    static void answersTaken() {
        ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(boxPatienceMs)));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<heldFileSystem> fs = std::make_shared<heldFileSystem>();
    platform::TempFolder folder{"orvant-filebox"};
    std::chrono::milliseconds lookBound = fileBoxLookBound;
};

// The kind the list shows for a name; none when it is not shown.
std::optional<gentryKind> kindShown(const gfileBox& b, const std::string& name) {
    const QAbstractItemModel* model = b.findChild<QListView*>(QStringLiteral("fileList"))->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex at = model->index(row, 0);
        if (model->data(at, Qt::UserRole).toByteArray().toStdString() == name)
            return static_cast<gentryKind>(model->data(at, Qt::UserRole + 1).toInt());
    }
    return std::nullopt;
}

const QStringList stationFilters = {QStringLiteral("Station Files (*.stn *.orvant-station)"), QStringLiteral("All Files (*)")};

TEST_F(FileBoxTest, ListsFoldersFirstThenTheFilesOfTheFilterEveryNameByItsBytes) {
    // A name that is no UTF-8 is listed too, and chosen by its bytes.
    const std::string latin1Name = "\xe9t\xe9.stn";
    // In the order of a locale whose letters with accents go with their own (code points put
    // them after every letter without).
    struct localeKept {
        QLocale kept;
        ~localeKept() { QLocale::setDefault(kept); }
    } const keptLocale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const char* name : {"b.stn", "A.STN", "c.orvant-station", "f.stn", "\xc3\xa9mile.stn", "notes.txt", ".hidden.stn"})
        make(name);
    make(latin1Name);
    std::filesystem::create_directory(at("sub"));
    std::filesystem::create_directory_symlink(at("sub"), at("link"));
    auto b = box(gfileDialogMode::openExisting, at("none.stn"), stationFilters);
    const QString latin1Shown = gui::fromFileName(gstr(latin1Name.c_str()));
    QStringList expected = {"A.STN", "b.stn", "c.orvant-station", QString::fromUtf8("\xc3\xa9mile.stn"), "f.stn", latin1Shown};
    const QCollator collator{QLocale()};
    std::sort(expected.begin(), expected.end(), [&](const QString& x, const QString& y) { return collator.compare(x, y) < 0; });
    expected.prepend("sub");
    expected.prepend("link");  // a link to a folder is a folder once looked at
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == expected; })) << b->shownNames().join(", ").toStdString();
    EXPECT_EQ(b->folder(), folder.path());
    EXPECT_EQ(b->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "none.stn");

    b->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->setCurrentIndex(1);
    EXPECT_TRUE(b->shownNames().contains("notes.txt"));
    EXPECT_FALSE(b->shownNames().contains(".hidden.stn"));

    ASSERT_TRUE(b->selectEntry(latin1Name));
    EXPECT_EQ(b->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), latin1Shown);
    b->accept();
    ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
    EXPECT_EQ(b->result(), QDialog::Accepted);
    EXPECT_EQ(b->chosenPath(), at(latin1Name));
}

TEST_F(FileBoxTest, EachModeTakesOrAsksAboutWhatItFinds) {
    make("plant.orvant-station");
    make("plant.stn");
    make("capture.txt");
    std::filesystem::create_directory(at("sub"));
    make("sub/inner.stn");
    struct caseRow {
        const char* what;
        gfileDialogMode mode;
        const char* typed;
        const char* suffix;
        // The question the box asks (none: nullptr) and its answer.
        QMessageBox::StandardButton answer;
        // What the box chose; nullptr when it stays open.
        const char* chosen;
    };
    constexpr auto none = QMessageBox::NoButton;
    const caseRow cases[] = {
        {"a name without extension takes the default one", gfileDialogMode::openExisting, "plant", "orvant-station", none,
         "plant.orvant-station"},
        {"a path in another folder", gfileDialogMode::openExisting, "sub/inner.stn", "orvant-station", none, "sub/inner.stn"},
        {"a missing file is not found", gfileDialogMode::openExisting, "gone.stn", "", QMessageBox::Ok, nullptr},
        {"a missing file is created after Yes", gfileDialogMode::openOrCreate, "new.log", "log", QMessageBox::Yes,
         "new.log"},
        {"and not after No", gfileDialogMode::openOrCreate, "new.log", "log", QMessageBox::No, nullptr},
        {"a file that is there opens at once", gfileDialogMode::openOrCreate, "capture.txt", "log", none, "capture.txt"},
        {"a file that is there is replaced after Yes", gfileDialogMode::save, "capture", "txt", QMessageBox::Yes,
         "capture.txt"},
        {"and not after No", gfileDialogMode::save, "capture", "txt", QMessageBox::No, nullptr},
        {"a new file is saved at once", gfileDialogMode::save, "fresh", "txt", none, "fresh.txt"},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = box(c.mode, at("x"), {}, c.suffix);
        type(*b, QString::fromUtf8(c.typed));
        if (c.answer != none) {
            ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() != nullptr; }));
            answerQuestion(c.answer);
        }
        if (c.chosen != nullptr) {
            ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
            EXPECT_EQ(b->result(), QDialog::Accepted);
            EXPECT_EQ(b->chosenPath(), at(c.chosen));
        } else {
            // The box stays, and takes another name.
            ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() == nullptr; }));
            EXPECT_TRUE(b->isVisible());
            EXPECT_TRUE(b->chosenPath().empty());
        }
    }
}

TEST_F(FileBoxTest, AFolderTypedIsListedAndUpGoesBack) {
    std::filesystem::create_directory(at("sub"));
    make("sub/inner.stn");
    auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters);
    type(*b, "sub");
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == QStringList{"inner.stn"}; }));
    EXPECT_EQ(b->folder(), at("sub"));
    EXPECT_TRUE(b->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text().isEmpty());
    b->findChild<QAbstractButton*>(QStringLiteral("upButton"))->click();
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == QStringList{"sub"}; }));
    EXPECT_EQ(b->folder(), folder.path());
    EXPECT_TRUE(b->isVisible());
}

// The box starts in a folder whose file system does not answer: it says so, its window's
// thread goes on, a file elsewhere can be chosen, and the late answer finds nobody.
TEST_F(FileBoxTest, AFolderThatDoesNotAnswerIsSaidAndTheBoxStaysUsable) {
    std::filesystem::create_directory(at("hung"));
    make("good.stn");
    fs->hold(at("hung"));
    auto b = box(gfileDialogMode::openExisting, at("hung/site.stn"), stationFilters, {}, testAnswerBound);
    const QString saying = namingText(stringFileBoxFolderNotAnswering, at("hung"));
    ASSERT_TRUE(boxSpinUntil([&] { return b->statusText() == saying; })) << b->statusText().toStdString();
    EXPECT_EQ(fs->waiting(), 1);
    type(*b, QString::fromStdString(at("good.stn")));
    ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
    EXPECT_EQ(b->chosenPath(), at("good.stn"));
    b.reset();
    fs->release();
}

TEST_F(FileBoxTest, AFolderThatAnswersLateIsShownThen) {
    std::filesystem::create_directory(at("slow"));
    make("slow/late.stn");
    fs->hold(at("slow"));
    auto b = box(gfileDialogMode::openExisting, at("slow/x"), stationFilters, {}, testAnswerBound);
    ASSERT_TRUE(boxSpinUntil([&] { return !b->statusText().isEmpty(); }));
    EXPECT_TRUE(b->shownNames().isEmpty());
    fs->release();
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == QStringList{"late.stn"}; }));
    EXPECT_TRUE(b->statusText().isEmpty());
}

// A path typed on a file system that does not answer: said so, and Cancel closes the box at
// once while the question is still held.
TEST_F(FileBoxTest, ATypedPathThatDoesNotAnswerIsSaidAndCancelCloses) {
    std::filesystem::create_directory(at("hung"));
    fs->hold(at("hung/"));
    auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters, "orvant-station", testAnswerBound);
    ASSERT_TRUE(boxSpinUntil([&] { return listed(*b); }));
    type(*b, "hung/site.stn");
    const QString saying = namingText(stringFileBoxFileNotAnswering, at("hung/site.stn"));
    ASSERT_TRUE(boxSpinUntil([&] { return b->statusText() == saying; })) << b->statusText().toStdString();
    EXPECT_EQ(fs->waiting(), 1);
    EXPECT_TRUE(b->isVisible());
    b->reject();
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(b->result(), QDialog::Rejected);
    EXPECT_TRUE(b->chosenPath().empty());
    b.reset();
    EXPECT_EQ(fs->waiting(), 1);
    fs->release();
}

// A late answer to the name the user still waits for is taken.
TEST_F(FileBoxTest, ATypedPathThatAnswersLateIsTakenThen) {
    std::filesystem::create_directory(at("slow"));
    make("slow/site.stn");
    fs->hold(at("slow/"));
    auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters, "orvant-station", testAnswerBound);
    type(*b, "slow/site.stn");
    ASSERT_TRUE(boxSpinUntil([&] { return !b->statusText().isEmpty(); }));
    fs->release();
    ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
    EXPECT_EQ(b->chosenPath(), at("slow/site.stn"));
}

// A link whose target does not answer holds back none of the folder's other names.
TEST_F(FileBoxTest, ALinkIntoAFileSystemThatDoesNotAnswerHoldsBackNothingElse) {
    std::filesystem::create_directory(at("hung"));
    std::filesystem::create_directory_symlink(at("hung"), at("share"));
    make("good.stn");
    fs->hold(at("share"));
    auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters);
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames().contains("hung") && b->shownNames().contains("good.stn"); }));
    ASSERT_TRUE(boxSpinUntil([&] { return fs->waiting() == 1; }));
    type(*b, "good.stn");
    ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
    EXPECT_EQ(b->chosenPath(), at("good.stn"));
}

// Each question that never ends holds a thread: past the limit of its folder the box
// refuses in words, and a name elsewhere is still taken.
TEST_F(FileBoxTest, QuestionsPastTheLimitOfTheirFolderAreRefusedInWordsAndOthersTaken) {
    std::filesystem::create_directory(at("hung"));
    make("good.stn");
    fs->hold(at("hung/"));
    auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters);
    ASSERT_TRUE(boxSpinUntil([&] { return gawayAsker::running() == 0; }));
    for (int i = 0; i < gawayAsker::questionsPerFolder; ++i) {
        type(*b, QStringLiteral("hung/%1.stn").arg(i));
        ASSERT_TRUE(boxSpinUntil([&] { return fs->waiting() == i + 1; }));
    }
    type(*b, "hung/last.stn");
    EXPECT_EQ(b->statusText(), namingText(stringFileBoxTooManyWaiting, at("hung/last.stn")));
    EXPECT_EQ(gawayAsker::running(), gawayAsker::questionsPerFolder);
    type(*b, "good.stn");
    ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); })) << b->statusText().toStdString();
    EXPECT_EQ(b->chosenPath(), at("good.stn"));
    fs->release();
    ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(boxPatienceMs)));
}

// What a name typed or chosen leads to: a name without a dot that is there is itself (the
// default suffix goes only onto a name that is not there), a look that failed says why,
// and "~" is the home folder.
TEST_F(FileBoxTest, ANameIsTakenAsItIsWhenThereAndHomeIsATilde) {
    make("pumphouse");
    make("events");
    std::filesystem::create_directory(at("home"));
    std::filesystem::create_directory(at("home/sub"));
    std::filesystem::create_symlink(at("loop"), at("loop"));
    const char* const oldHome = std::getenv("HOME");
    const std::string keptHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", at("home").c_str(), 1);
    struct caseRow {
        const char* what;
        gfileDialogMode mode;
        const char* typed;
        const char* suffix;
        const char* chosen;  // nullptr: the box stays open
        const char* folder;  // the folder listed then; nullptr: the test's
    };
    const caseRow cases[] = {
        {"a file without a dot that is there opens", gfileDialogMode::openExisting, "pumphouse", "orvant-station",
         "pumphouse", nullptr},
        {"and is not asked to be made with the suffix", gfileDialogMode::openOrCreate, "events", "log", "events", nullptr},
        {"a link that loops says why", gfileDialogMode::openExisting, "loop", "orvant-station", nullptr, nullptr},
        {"~ is the home folder", gfileDialogMode::openExisting, "~", "orvant-station", nullptr, "home"},
        {"~/ leads from there", gfileDialogMode::openExisting, "~/sub", "orvant-station", nullptr, "home/sub"},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = box(c.mode, at("x"), {}, c.suffix);
        type(*b, QString::fromUtf8(c.typed));
        if (c.chosen != nullptr) {
            ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible() || shownQuestion() != nullptr; }));
            EXPECT_EQ(shownQuestion(), nullptr);
            EXPECT_EQ(b->chosenPath(), at(c.chosen));
        } else if (c.folder != nullptr) {
            ASSERT_TRUE(boxSpinUntil([&] { return b->folder() == at(c.folder); })) << b->folder();
            EXPECT_TRUE(b->isVisible());
        } else {
            const QString saying = namingText(stringFileBoxFileUnreadable, at(c.typed), ELOOP);
            ASSERT_TRUE(boxSpinUntil([&] { return b->statusText() == saying || shownQuestion() != nullptr; }))
                << b->statusText().toStdString();
            EXPECT_EQ(b->statusText(), saying);
            EXPECT_EQ(shownQuestion(), nullptr);
        }
        while (QMessageBox* question = shownQuestion()) question->close();
    }
    if (oldHome != nullptr) ::setenv("HOME", keptHome.c_str(), 1);
    else ::unsetenv("HOME");
}

// Backspace and Alt+Up go up from the list; from the name field, where the box opens, Alt+Up
// does and Backspace edits the name; Up alone never goes up.
TEST_F(FileBoxTest, WhichKeysGoUpFromTheListAndTheNameField) {
    std::filesystem::create_directories(at("a/b"));
    make("a/b/inner.stn");
    struct caseRow {
        const char* what;
        const char* field;  // the object's name
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool goesUp;
    };
    const caseRow cases[] = {
        {"Backspace in the list", "fileList", Qt::Key_Backspace, Qt::NoModifier, true},
        {"Alt+Up in the list", "fileList", Qt::Key_Up, Qt::AltModifier, true},
        {"Up in the list", "fileList", Qt::Key_Up, Qt::NoModifier, false},
        {"Alt+Up in the name field", "fileNameEdit", Qt::Key_Up, Qt::AltModifier, true},
        {"Backspace in the name field", "fileNameEdit", Qt::Key_Backspace, Qt::NoModifier, false},
        {"Up in the name field", "fileNameEdit", Qt::Key_Up, Qt::NoModifier, false},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = box(gfileDialogMode::openExisting, at("a/b/x.stn"), stationFilters);
        ASSERT_TRUE(boxSpinUntil([&] { return listed(*b); }));
        auto* field = b->findChild<QWidget*>(QString::fromUtf8(c.field));
        field->setFocus();
        // The cursor after the name, nothing selected.
        if (auto* name = qobject_cast<QLineEdit*>(field)) name->end(false);
        QTest::keyClick(field, c.key, c.mods);
        // Going up lists the folder above at once; what stays, stays.
        EXPECT_EQ(b->folder(), at(c.goesUp ? "a" : "a/b"));
        if (c.goesUp) {
            ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == QStringList{"b"}; }));
        }
        if (auto* name = qobject_cast<QLineEdit*>(field)) {
            EXPECT_EQ(name->text(), c.key == Qt::Key_Backspace ? QStringLiteral("x.st") : QStringLiteral("x.stn"));
        }
    }
}

// A link into a file system that stopped answering holds back only its own look: the links
// listed after it are known, it shows whatever the filter until its look answers, and
// listing the folder again, more often than a folder may hold questions, asks it no more.
TEST_F(FileBoxTest, ALinkThatDoesNotAnswerHoldsOnlyItselfAndIsAskedOnce) {
    std::filesystem::create_directory(at("hung"));
    std::filesystem::create_directory(at("target"));
    std::filesystem::create_directory(at("site"));
    std::filesystem::create_directory_symlink(at("hung"), at("site/a-share"));
    std::filesystem::create_directory_symlink(at("target"), at("site/b-folder"));
    make("site/c.stn");
    fs->hold(at("site/a-share"));
    lookBound = testAnswerBound;
    auto b = box(gfileDialogMode::openExisting, at("site/x"), stationFilters);
    ASSERT_TRUE(boxSpinUntil([&] { return kindShown(*b, "b-folder") == gentryKind::folder; }));
    EXPECT_EQ(kindShown(*b, "a-share"), gentryKind::unknown);
    EXPECT_EQ(kindShown(*b, "c.stn"), gentryKind::file);
    EXPECT_EQ(fs->waiting(), 1);
    for (int i = 0; i <= gawayAsker::questionsPerFolder; ++i) {
        lookIn(*b, at("site"));
        ASSERT_TRUE(boxSpinUntil([&] { return kindShown(*b, "b-folder") == gentryKind::folder; }))
            << "listing " << i << ": " << b->statusText().toStdString();
    }
    EXPECT_EQ(fs->waiting(), 1);
    EXPECT_TRUE(b->statusText().isEmpty()) << b->statusText().toStdString();
    // The look answers the listing shown now.
    fs->release();
    ASSERT_TRUE(boxSpinUntil([&] { return kindShown(*b, "a-share") == gentryKind::folder; }));
}

// A folder typed into "Look in" is listed; a look of the folder left that answers late
// changes nothing of the folder listed now, though a name of both is the same.
TEST_F(FileBoxTest, ALateAnswerOfAFolderLeftChangesNothingOfTheNewOne) {
    std::filesystem::create_directory(at("old"));
    std::filesystem::create_directory(at("new"));
    std::filesystem::create_directory(at("target"));
    std::filesystem::create_directory_symlink(at("target"), at("old/same"));
    make("new/same");
    fs->hold(at("old/same"));
    auto b = box(gfileDialogMode::openExisting, at("old/x"));
    ASSERT_TRUE(boxSpinUntil([&] { return listed(*b) && fs->waiting() == 1; }));
    auto* lookIn = b->findChild<QLineEdit*>(QStringLiteral("lookInEdit"));
    lookIn->setFocus();
    lookIn->setText(QString::fromStdString(at("new")));
    QTest::keyClick(lookIn, Qt::Key_Return);
    ASSERT_TRUE(boxSpinUntil([&] { return b->folder() == at("new") && b->shownNames() == QStringList{"same"}; }));
    ASSERT_EQ(lastRowKind(*b), gentryKind::file);
    fs->release();
    // The late look has ended and what it posted was delivered: nothing is left to take.
    ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(boxPatienceMs)));
    QCoreApplication::processEvents();
    ASSERT_TRUE(boxSpinUntil([&] { return !b->answersPending(); }));
    EXPECT_EQ(lastRowKind(*b), gentryKind::file) << "the folder left's answer changed the new listing";
}

// The listing of a folder left answers late: the folder shown now stays.
TEST_F(FileBoxTest, ALateListingOfAFolderLeftReplacesNothing) {
    std::filesystem::create_directory(at("old"));
    std::filesystem::create_directory(at("new"));
    make("old/left.stn");
    make("new/now.stn");
    fs->hold(at("old"));
    auto b = box(gfileDialogMode::openExisting, at("old/x"), stationFilters, {}, testAnswerBound);
    ASSERT_TRUE(boxSpinUntil([&] { return fs->waiting() == 1; }));
    lookIn(*b, at("new"));
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames() == QStringList{"now.stn"}; }));
    fs->release();
    answersTaken();
    EXPECT_EQ(b->folder(), at("new"));
    EXPECT_EQ(b->shownNames(), QStringList{"now.stn"});
}

// A name looked at is acted on only while the user still waits for it: once another name is
// typed or looked at, or another folder opened, its late answer is dropped.
TEST_F(FileBoxTest, ALateAnswerForANameTheUserLeftIsDropped) {
    std::filesystem::create_directory(at("one"));
    std::filesystem::create_directory(at("two"));
    make("one/a.stn");
    make("two/b.stn");
    enum class then { typesAnother, opensAnotherFolder, looksAtAnother };
    struct caseRow {
        const char* what;
        then next;
    };
    const caseRow cases[] = {
        {"another name typed", then::typesAnother},
        {"another folder opened", then::opensAnotherFolder},
        {"another name looked at", then::looksAtAnother},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        fs->hold(at("one/"));
        fs->hold(at("two/b"));
        auto b = box(gfileDialogMode::openExisting, at("x"), stationFilters, {}, testAnswerBound);
        ASSERT_TRUE(boxSpinUntil([&] { return listed(*b); }));
        type(*b, "one/a.stn");
        ASSERT_TRUE(boxSpinUntil([&] { return fs->waiting() == 1; }));
        auto* name = b->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        switch (c.next) {
        case then::typesAnother:
            name->setFocus();
            QTest::keyClicks(name, "z");
            break;
        case then::opensAnotherFolder: lookIn(*b, at("two")); break;
        case then::looksAtAnother:
            type(*b, "two/b.stn");
            ASSERT_TRUE(boxSpinUntil([&] { return fs->waiting() == 2; }));
            break;
        }
        fs->release(at("one/"));
        // Its question has ended, and what it posted has been delivered.
        const int stillAsked = c.next == then::looksAtAnother ? 1 : 0;
        ASSERT_TRUE(boxSpinUntil([&] { return gawayAsker::running() == stillAsked; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(b->chosenPath().empty()) << b->chosenPath();
        fs->release();
        if (c.next == then::looksAtAnother) {
            // The name still awaited is taken.
            ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
            EXPECT_EQ(b->chosenPath(), at("two/b.stn"));
        }
        answersTaken();
    }
}

// Each answer of a folder's links' looks redraws nothing: the answers that came while the
// window's thread was busy are taken in one batch, one redrawing of the list.
TEST_F(FileBoxTest, TheAnswersOfAFoldersLinksAreTakenInOneRedrawing) {
    constexpr int links = 512;
    // The listing's own redrawing, and the batch's change of layout and of kinds.
    constexpr int fewRedrawings = 8;
    std::filesystem::create_directory(at("target"));
    std::filesystem::create_directory(at("links"));
    for (int i = 0; i < links; ++i)
        std::filesystem::create_directory_symlink(at("target"), at("links/l" + std::to_string(100000 + i)));
    auto b = box(gfileDialogMode::openExisting, at("links/"));
    const QAbstractItemModel* model = b->findChild<QListView*>(QStringLiteral("fileList"))->model();
    int redrawings = 0;
    const auto redrawn = [&redrawings] { ++redrawings; };
    QObject::connect(model, &QAbstractItemModel::modelReset, redrawn);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, redrawn);
    QObject::connect(model, &QAbstractItemModel::dataChanged, redrawn);
    // Every look answers while the window's thread waits here, its events with it.
    ASSERT_TRUE(fs->waitLooked(links));
    ASSERT_TRUE(boxSpinUntil([&] { return b->shownNames().size() == links && lastRowKind(*b) == gentryKind::folder; }));
    EXPECT_LE(redrawings, fewRedrawings);
}

// Return on the question whether to replace a file answers No.
TEST_F(FileBoxTest, ReturnOnReplaceKeepsTheFile) {
    make("capture.txt");
    auto b = box(gfileDialogMode::save, at("x"), {}, "txt");
    type(*b, "capture.txt");
    ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() != nullptr; }));
    QTest::keyClick(shownQuestion(), Qt::Key_Return);
    ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() == nullptr; }));
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(b->chosenPath().empty());
}

// A folder of links costs the window's thread in line with its size: the answers of the
// links' looks are taken in batches, never one redrawing of the list each.
TEST_F(FileBoxTest, AFolderOfLinksCostsTheWindowsThreadInLineWithItsSize) {
    constexpr int fewLinks = 1024;
    constexpr int linksRatio = 4;
    // Twice the sizes' ratio: one redrawing per answer is the ratio's square.
    constexpr uint64_t linksAllowance = 2;
    std::filesystem::create_directory(at("target"));
    const auto linksFolder = [this](int links) { return at("links" + std::to_string(links)); };
    for (const int links : {fewLinks, fewLinks * linksRatio}) {
        std::filesystem::create_directory(linksFolder(links));
        for (int i = 0; i < links; ++i)
            std::filesystem::create_directory_symlink(at("target"), linksFolder(links) + "/l" + std::to_string(100000 + i));
    }
    const auto listAll = [&](int links) {
        auto b = box(gfileDialogMode::openExisting, linksFolder(links) + "/");
        ASSERT_TRUE(boxWaitUntil([&] { return b->shownNames().size() == links && lastRowKind(*b) == gentryKind::folder; }));
    };
    const platform::growthFigures figures = platform::measureGrowthBy(
        platform::threadCpuClock{}, [](int) {}, listAll, fewLinks, fewLinks * linksRatio,
        platform::growthFigures::rule::anyComparison, linksAllowance);
    EXPECT_TRUE(figures.linear()) << figures;
}

// The print dialog: its file field's completion and listing model are gone from the dialog,
// the listing model goes once it has listed, "..." opens the program's file box, and OK
// looks at the file away from the window's thread.
class PrintBoxTest : public FileBoxTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(boxSpinUntil([] { return gprintBox::listingsKept() == 0; }));
        FileBoxTest::TearDown();
    }

    std::unique_ptr<gprintBox> printBox(const std::string& file, std::chrono::milliseconds bound = answeringBound) {
        auto made = std::make_unique<gprintBox>(&printer, nullptr, fs, bound);
        made->show();
        auto* printers = made->findChild<QComboBox*>(QStringLiteral("printers"));
        printers->setCurrentIndex(printers->count() - 1);  // the PDF file
        made->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(QString::fromStdString(file));
        return made;
    }
    static void pressOk(gprintBox& b) {
        auto* buttons = b.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(buttons, nullptr);
        buttons->button(QDialogButtonBox::Ok)->click();
    }

    QPrinter printer;
};

TEST_F(PrintBoxTest, TheFileFieldNoLongerWorksOnTheFileSystemInTheWindowsThread) {
    auto b = printBox(at("out.pdf"));
    ASSERT_TRUE(b->fileFieldGuarded()) << "not found in the toolkit's dialog: " << b->unguardedParts();
    EXPECT_TRUE(b->findChildren<QFileSystemModel*>().isEmpty());
    EXPECT_EQ(b->findChild<QLineEdit*>(QStringLiteral("filename"))->completer(), nullptr);
    // "..." opens the program's file box, in the field's folder; its loop is the box's own,
    // which a timer of the window's thread reaches.
    // A box that never lists is closed past the patience, and the test fails by name.
    std::string browsed;
    bool gaveUp = false;
    QElapsedTimer patience;
    patience.start();
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* fileBox = dynamic_cast<gfileBox*>(w);
            if (fileBox == nullptr || !fileBox->isVisible()) continue;
            if (!fileBox->shownNames().isEmpty()) {
                browsed = fileBox->folder();
            } else if (patience.elapsed() > boxPatienceMs) {
                gaveUp = true;
            } else {
                continue;
            }
            fileBox->reject();
        }
    });
    user.start(5);
    make("listed.pdf");
    b->findChild<QAbstractButton*>(QStringLiteral("fileBrowser"))->click();
    EXPECT_FALSE(gaveUp) << "the file box never listed its folder";
    EXPECT_EQ(browsed, folder.path());
}

TEST_F(PrintBoxTest, OkChecksTheFileAwayFromTheWindowsThread) {
    make("there.pdf");
    std::filesystem::create_directory(at("sub"));
    struct caseRow {
        const char* what;
        const char* file;
        QMessageBox::StandardButton answer;
        bool accepted;
        const char* saying;  // a part of what the question says; nullptr: none
    };
    const caseRow cases[] = {
        {"a new file", "new.pdf", QMessageBox::NoButton, true, nullptr},
        {"a file there, overwritten after Yes", "there.pdf", QMessageBox::Yes, true, "already exists"},
        {"and not after No", "there.pdf", QMessageBox::No, false, "already exists"},
        {"a folder", "sub", QMessageBox::Ok, false, "is a directory"},
        {"a file it cannot write", "nowhere/out.pdf", QMessageBox::Ok, false, "is not writable"},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = printBox(at(c.file));
        pressOk(*b);
        if (c.answer != QMessageBox::NoButton) {
            ASSERT_TRUE(boxSpinUntil([&] { return shownQuestion() != nullptr || !b->isVisible(); }));
            ASSERT_NE(shownQuestion(), nullptr);
            EXPECT_TRUE(shownQuestion()->text().contains(QString::fromUtf8(c.saying))) << shownQuestion()->text().toStdString();
            answerQuestion(c.answer);
        }
        if (c.accepted) {
            ASSERT_TRUE(boxSpinUntil([&] { return !b->isVisible(); }));
            EXPECT_EQ(b->result(), QDialog::Accepted);
            EXPECT_EQ(printer.outputFileName(), QString::fromStdString(at(c.file)));
        } else {
            ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() == nullptr; }));
            EXPECT_TRUE(b->isVisible());
        }
    }
    EXPECT_FALSE(std::filesystem::exists(at("new.pdf"))) << "the check left the file it made";
}

// Return on the question whether to overwrite a file answers No.
TEST_F(PrintBoxTest, ReturnOnOverwriteKeepsTheFile) {
    make("there.pdf");
    auto b = printBox(at("there.pdf"));
    pressOk(*b);
    ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() != nullptr; }));
    QTest::keyClick(shownQuestion(), Qt::Key_Return);
    ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() == nullptr; }));
    EXPECT_TRUE(b->isVisible());
}

TEST_F(PrintBoxTest, AFileThatDoesNotAnswerIsSaidAndCancelCloses) {
    std::filesystem::create_directory(at("hung"));
    fs->hold(at("hung/"));
    auto b = printBox(at("hung/out.pdf"), testAnswerBound);
    pressOk(*b);
    ASSERT_TRUE(boxSpinUntil([] { return shownQuestion() != nullptr; }));
    EXPECT_EQ(shownQuestion()->text(), namingText(stringFileBoxFileNotAnswering, at("hung/out.pdf")));
    EXPECT_EQ(fs->waiting(), 1);
    b->reject();
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(shownQuestion(), nullptr);
    b.reset();
    fs->release();
}

}  // namespace
