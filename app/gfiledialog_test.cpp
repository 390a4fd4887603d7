// The file dialogs: filters, default extensions and modes, driven as a user would.
#include "app/gfiledialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "app/dialogs/apptestsupport.h"
#include "app/gguithread.h"
#include "foundation/gfile.h"
#include "foundation/gguiowner.h"
#include "platform/testfolders.h"

namespace {

TEST(FileDialogFilters, EveryKindHasItsFiltersAndExtension) {
    struct caseRow {
        gfileKind kind;
        QStringList filters;
        const char* extension;
    };
    const caseRow cases[] = {
        {gfileKind::station, {"Station Files (*.stn *.orvant-station)", "All Files (*)"}, "orvant-station"},
        {gfileKind::log, {"Log Files (*.log)", "All Files (*)"}, "log"},
        {gfileKind::imageLibrary, {"Image Libraries (*.uil *.orvant-images)", "All Files (*)"}, "orvant-images"},
        {gfileKind::program, {"Programs (*)"}, ""},  // any executable, whatever its name
        {gfileKind::text, {"Text Files (*.txt)", "All Files (*)"}, "txt"},
    };
    for (const caseRow& c : cases) {
        auto dialog = makeFileDialog(gfileDialogMode::openExisting, c.kind, QString(), std::string(), nullptr);
        EXPECT_EQ(dialog->nameFilters(), c.filters) << int(c.kind);
        EXPECT_EQ(dialog->defaultSuffix(), c.extension);
    }
    // Text after the closing pair of bars, and a lone description, are not filters.
    EXPECT_EQ(qtNameFilters(gstr("A|*.a||B|*.b")), QStringList{"A (*.a)"});
    EXPECT_EQ(qtNameFilters(gstr("A")), QStringList{});
}

TEST(FileDialogModes, EachModeStartsInTheFoldersOfItsPath) {
    platform::TempFolder folder("orvant-filedialog");
    const std::string start = folder.path() + "/plant.log";
    for (const gfileDialogMode mode : {gfileDialogMode::openExisting, gfileDialogMode::openOrCreate, gfileDialogMode::save}) {
        auto dialog = makeFileDialog(mode, gfileKind::log, "Select Log File", start, nullptr);
        EXPECT_EQ(dialog->mode(), mode);
        EXPECT_EQ(dialog->windowTitle(), "Select Log File");
        EXPECT_EQ(dialog->folder(), folder.path());
        EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), "plant.log");
    }
    // Without a title, the box's own.
    EXPECT_EQ(makeFileDialog(gfileDialogMode::openExisting, gfileKind::log, QString(), start, nullptr)->windowTitle(), "Open");
    EXPECT_EQ(makeFileDialog(gfileDialogMode::save, gfileKind::text, QString(), start, nullptr)->windowTitle(), "Save As");
    // Its listings end with the test, in its folder.
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(apptest::patienceMs)));
}

template <class T>
bool waitFor(std::future<T>& f) {
    return apptest::spinUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

// Plays the user from the GUI thread's timers: types a name in the file box and accepts it
// (or cancels), answers the question boxes that follow, and cancels a file box that stays
// after its question.
class fileDialogUser {
public:
    fileDialogUser(QString typed, QMessageBox::StandardButton answer) : m_typed(std::move(typed)), m_answer(answer) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(5);
    }
    int dialogsSeen = 0;
    int questionsSeen = 0;
    QString title;

private:
    void step() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                ++questionsSeen;
                m_answered = true;
                // A box that only tells (a file not found) is closed.
                if (QAbstractButton* button = box->button(m_answer)) {
                    button->click();
                } else {
                    box->close();
                }
                return;
            }
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<gfileBox*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            if (dialog == m_last) {
                if (m_answered) dialog->reject();  // it stayed after the question: the user gives up
                continue;
            }
            m_last = dialog;
            ++dialogsSeen;
            title = dialog->windowTitle();
            if (m_typed.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(m_typed);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
    }

    QString m_typed;
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QPointer<gfileBox> m_last;
    bool m_answered = false;
};

class FileDialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(watchdog.fired()) << "a dialog stayed open";
        EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(apptest::patienceMs)));
    }

    void make(const std::string& name) { std::ofstream(folder.path() + "/" + name) << "x"; }
    std::string at(const std::string& name) const { return folder.path() + "/" + name; }

    // Asks from another thread, as the program's threads do; the record is the caller's.
    int ask(int mode, int kind, const char* title, gfileName& file) {
        auto answer = std::async(std::launch::async, [&] { return askFileNameFor(mode, kind, gstr(title), file, nullptr); });
        EXPECT_TRUE(waitFor(answer));
        return answer.get();
    }

    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    platform::TempFolder folder{"orvant-filedialog"};
};

TEST_F(FileDialogTest, ANameWithoutExtensionTakesTheKindsExtension) {
    make("plant.orvant-station");
    make("plant.stn");
    gfileName file;
    file.path.assign(at("old.orvant-station").c_str());  // the dialog starts in its folder
    fileDialogUser user("plant", QMessageBox::Yes);
    EXPECT_EQ(ask(0, 0, "Open Station", file), 1);
    EXPECT_EQ(file.name, "plant.orvant-station");
    EXPECT_EQ(file.path, at("plant.orvant-station"));
    EXPECT_EQ(user.title, "Open Station");
}

// A program here has no extension: a name typed without one is the program's whole name
// (it used to become "viewer.exe", not found, so that no program could be chosen).
TEST_F(FileDialogTest, AProgramIsTakenAsNamed) {
    make("viewer");
    std::filesystem::permissions(at("viewer"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    gfileName file;
    file.path.assign(at("OrvantLB.exe").c_str());  // the dialog starts in its folder
    fileDialogUser user("viewer", QMessageBox::Yes);
    EXPECT_EQ(ask(0, 3, "Find Log File Browser (OrvantLB)", file), 1);
    EXPECT_EQ(file.path, at("viewer"));
    EXPECT_EQ(user.questionsSeen, 0);
}

TEST_F(FileDialogTest, CancelLeavesTheRecordAsItWas) {
    gfileName file;
    file.path.assign(at("station.log").c_str());
    fileDialogUser user("", QMessageBox::Yes);
    EXPECT_EQ(ask(1, 1, "Select Log File", file), 0);
    EXPECT_TRUE(file.name.isNull());
    EXPECT_EQ(file.path, at("station.log"));
}

TEST_F(FileDialogTest, AMissingLogFileIsCreatedOnlyAfterAsking) {
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        gfileName file;
        file.path.assign(at("any.log").c_str());
        fileDialogUser user("new.log", answer);
        const int chosen = ask(1, 1, nullptr, file);
        EXPECT_EQ(user.questionsSeen, 1);
        if (answer == QMessageBox::Yes) {
            EXPECT_EQ(chosen, 1);
            EXPECT_EQ(file.path, at("new.log"));
        } else {  // the box stays, and the user then cancels it
            EXPECT_EQ(chosen, 0);
            EXPECT_EQ(user.dialogsSeen, 1);
            EXPECT_EQ(file.path, at("any.log"));
        }
    }
}

TEST_F(FileDialogTest, SavingOverAnExistingFileAsksFirst) {
    make("capture.txt");
    gfileName file;
    file.path.assign(at("x.txt").c_str());
    fileDialogUser user("capture", QMessageBox::Yes);
    EXPECT_EQ(ask(2, 4, nullptr, file), 1);
    EXPECT_EQ(user.questionsSeen, 1);
    EXPECT_EQ(file.path, at("capture.txt"));
}

TEST_F(FileDialogTest, TheOwnerTakesTheDialogAway) {
    auto owner = gguiOwner::make();
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (dynamic_cast<gfileBox*>(w) != nullptr && w->isVisible()) owner->cancel();
        }
    });
    canceller.start(5);
    gfileName file;
    auto answer = std::async(std::launch::async, [&] { return askFileNameFor(0, 0, gstr(), file, owner); });
    ASSERT_TRUE(waitFor(answer));
    EXPECT_EQ(answer.get(), 0);
    EXPECT_TRUE(file.path.isNull());
}

TEST(FileDialogArguments, AModeOrKindOutOfRangeAsksNothing) {
    gfileName file;
    EXPECT_EQ(askFileNameFor(3, 0, gstr(), file, nullptr), 0);
    EXPECT_EQ(askFileNameFor(0, 5, gstr(), file, nullptr), 0);
    EXPECT_EQ(askFileNameFor(-1, 0, gstr(), file, nullptr), 0);
}

}  // namespace
