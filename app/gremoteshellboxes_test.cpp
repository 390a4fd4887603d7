// What a remote station's connection shows in its own name: the authentication dialog,
// whose attempts run in the waiting thread, and the boxes that go away with their owner.
#include "app/gremoteshell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <future>
#include <mutex>

#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/gguithread.h"
#include "app/gqtguiservices.h"
#include "app/gsclprompts.h"
#include "foundation/fsocketerror.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gguiowner.h"
#include "foundation/guiservices.h"

namespace {

using apptest::spinUntil;

template <class T>
bool answerReady(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

CAuthenticationDialog* authenticationDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = dynamic_cast<CAuthenticationDialog*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

std::vector<QMessageBox*> visibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
}

class RemoteShellTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(watchdog.fired()) << "a dialog stayed open"; }

    // The attempts the waiting thread made, and a script of its answers.
    struct attempts {
        std::mutex mutex;
        std::vector<std::string> made;
        std::vector<int> answers;  // 1 accepted, 0 refused, -1 a socket error
        int attempt(const gstr& name, const gstr& password) {
            std::lock_guard<std::mutex> hold(mutex);
            made.push_back(std::string(name.c_str()) + "/" + password.c_str());
            const int answer = answers.at(made.size() - 1);
            if (answer < 0) throw fsocketError(fsocketError::closedOrReset);
            return answer;
        }
        size_t count() {
            std::lock_guard<std::mutex> hold(mutex);
            return made.size();
        }
    };

    std::future<int> ask(attempts& script, std::shared_ptr<gguiOwner> owner = nullptr) {
        return std::async(std::launch::async, [&script, owner] {
            return gaskCredentials(QStringLiteral("North"), QStringLiteral("two"),
                                   [&script](const gstr& n, const gstr& p) { return script.attempt(n, p); }, owner);
        });
    }
    // Enters the texts in the dialog that shows and makes an attempt.
    static void enter(const char* name, const char* password) {
        ASSERT_TRUE(spinUntil([] {
            CAuthenticationDialog* d = authenticationDialog();
            return d != nullptr && d->password->text().isEmpty() && !d->okButton->isEnabled();
        }));
        CAuthenticationDialog* d = authenticationDialog();
        d->name->setText(QString::fromLatin1(name));
        d->password->setText(QString::fromLatin1(password));
        d->okButton->click();
    }

    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
};

TEST_F(RemoteShellTest, RefusedAttemptsKeepTheDialogAndTheAcceptedOneEndsIt) {
    attempts script;
    script.answers = {0, 0, 1};
    auto answer = ask(script);
    enter("ann", "one");
    ASSERT_TRUE(spinUntil([&] { return script.count() == 1; }));
    enter("ann", "two");  // waits for the refusal to empty the password
    ASSERT_TRUE(spinUntil([&] { return script.count() == 2; }));
    enter("ann", "three");
    ASSERT_TRUE(spinUntil([&] { return answerReady(answer); }));
    EXPECT_EQ(answer.get(), 1);
    EXPECT_EQ(script.made, (std::vector<std::string>{"ann/one", "ann/two", "ann/three"}));
    EXPECT_TRUE(spinUntil([] { return authenticationDialog() == nullptr; }));
}

TEST_F(RemoteShellTest, CancelASocketErrorOrTheOwnersEndCloseTheDialog) {
    {
        attempts script;
        auto answer = ask(script);
        ASSERT_TRUE(spinUntil([] { return authenticationDialog() != nullptr; }));
        authenticationDialog()->reject();
        ASSERT_TRUE(spinUntil([&] { return answerReady(answer); }));
        EXPECT_EQ(answer.get(), 0);
    }
    {
        attempts script;
        script.answers = {-1};
        auto answer = ask(script);
        enter("ann", "pw");
        ASSERT_TRUE(spinUntil([&] { return answerReady(answer); }));
        EXPECT_THROW(answer.get(), fsocketError);
        EXPECT_TRUE(spinUntil([] { return authenticationDialog() == nullptr; }));
    }
    // The connection closes while the dialog shows.
    attempts script;
    auto owner = gguiOwner::make();
    auto answer = ask(script, owner);
    ASSERT_TRUE(spinUntil([] { return authenticationDialog() != nullptr; }));
    owner->cancel();
    ASSERT_TRUE(spinUntil([&] { return answerReady(answer); }));
    EXPECT_EQ(answer.get(), 0);
    EXPECT_TRUE(spinUntil([] { return authenticationDialog() == nullptr; }));
    EXPECT_EQ(script.count(), 0u);
}

TEST_F(RemoteShellTest, AnOwnerThatStopsTakesAwayItsOwnBoxAloneWhateverTheCaptions) {
    std::atomic<bool> firstRunning{true};
    auto first = gguiOwner::make([&] { return firstRunning.load(); });
    auto second = gguiOwner::make();
    // Same captions, and none at all: the box goes by what it is, not by its title.
    for (const char* caption : {"Pump", ""}) {
        SCOPED_TRACE(caption);
        firstRunning = true;
        std::future<int> two;
        QString left;
        // The steps run from a timer: the boxes' modal loops run it too.
        enum class stage { firstShown, bothShown, firstGone, done } at = stage::firstShown;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const std::vector<QMessageBox*> boxes = visibleBoxes();
            if (at == stage::firstShown && boxes.size() == 1) {
                two = std::async(std::launch::async, [&] { return gsclConfirmBox(gstr(caption), true, gstr("Stop?"), second); });
                at = stage::bothShown;
            } else if (at == stage::bothShown && boxes.size() == 2) {
                firstRunning = false;
                at = stage::firstGone;
            } else if (at == stage::firstGone && boxes.size() == 1) {
                left = boxes[0]->text();
                boxes[0]->button(QMessageBox::Yes)->click();
                at = stage::done;
            }
        });
        driver.start(5);
        auto one = std::async(std::launch::async, [&] { return gsclConfirmBox(gstr(caption), true, gstr("Start?"), first); });
        // The second box's loop runs inside the first's: both answers come once it ends.
        ASSERT_TRUE(spinUntil([&] { return at == stage::done && answerReady(one) && answerReady(two); }));
        EXPECT_EQ(left, QStringLiteral("Stop?"));
        EXPECT_EQ(one.get(), 0);  // not confirmed
        EXPECT_EQ(two.get(), 1);
    }
}

TEST_F(RemoteShellTest, AnOwnerNotRunningWhenItsBoxComesUpShowsNone) {
    auto owner = gguiOwner::make([] { return false; });
    bool boxSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { boxSeen = boxSeen || !visibleBoxes().empty(); });
    watch.start(1);
    // From the GUI thread itself: a box that showed would run its modal loop, and the timer in it.
    EXPECT_EQ(gsclConfirmBox(gstr("Pump"), true, gstr("Start?"), owner), 0);
    EXPECT_FALSE(boxSeen);
}

}  // namespace
