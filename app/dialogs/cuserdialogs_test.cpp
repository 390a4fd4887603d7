#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <gtest/gtest.h>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/controls/guitext.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/csignoffdialog.h"
#include "app/dialogs/csignondialog.h"
#include "app/dialogs/cstationcombobox.h"
#include "app/dialogs/cuserprivilegesdialog.h"
#include "app/dialogs/cusersdialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gstringtable.h"
#include "net/gremoteclient.h"
#include "platform/awaycall.h"
#include "net/gsignonmessages.h"
#include "resources/stringids.h"
#include "security/gclearancelevels.h"
#include "security/guserdatabase.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/securitytestsupport.h"

namespace {

class UserDialogs : public securitytest::securityFixture {
protected:
    // Whether the boxes shown since the last call were exactly the string table's text of
    // that id; clears the record.
    bool showedOnly(uint32_t id) {
        const gstr* text = gfindString(id);
        const bool shown = text && gui.boxes.size() == 1 && gui.boxes[0].text == text->c_str();
        gui.boxes.clear();
        return shown;
    }
    bool showedOnly(const char* text) {
        const bool shown = gui.boxes.size() == 1 && gui.boxes[0].text == text;
        gui.boxes.clear();
        return shown;
    }
    static void signOnHere(guserEntry& user) {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().signedOnUser = &user;
        gsecuritySession().signedOnConnection = nullptr;
        gsecuritySession().current.setFromEntry(user, false);
    }
    // Enter as the user presses it: to the field, and on to the dialog when the field
    // leaves it alone.
    // The built-in administrator, which every saved table holds.
    static guserEntry& addBuiltIn() {
        auto* user = new guserEntry(true);
        user->name.assign("System administrator");
        EXPECT_EQ(gsecuritySession().users.insert(user), 1);
        return *user;
    }
    static void pressEnter(QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    static bool digestIs(const guserEntry& user, const char* password) {
        uint8_t digest[guserDigestSize];
        passwordDigest(gsecuritySession().salt, user.userId, gstr(password), digest);
        return gdigestsEqual(digest, user.digest);
    }
    static std::vector<std::string> listed(CUsersDialog& d) {
        std::vector<std::string> names;
        for (int i = 0; i < d.list->count(); ++i) names.push_back(d.list->item(i)->text().toStdString());
        return names;
    }
    static guserEntry* shown(CUsersDialog& d) { return d.currentUser(); }
    static void select(CUsersDialog& d, const char* name) {
        const auto items = d.list->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        d.list->setCurrentItem(items[0]);
    }
    static void rename(CUsersDialog& d, const char* name) {
        d.name->setText(QString::fromLatin1(name));
        d.name->setModified(true);  // as typing leaves it
    }
};

// --- Sign On

TEST_F(UserDialogs, SignOnIsOfferedOnlyWithANameAndAPassword) {
    CSignOnDialog d;
    struct row {
        const char* name;
        const char* password;
        bool enabled;
    };
    const row rows[] = {{"", "", false}, {"ann", "", false}, {"", "x", false}, {"ann", "x", true}, {"", "x", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "/" + r.password);
        d.name->setText(QString::fromLatin1(r.name));
        d.password->setText(QString::fromLatin1(r.password));
        EXPECT_EQ(d.signOnButton->isEnabled(), r.enabled);
    }
}

// OK looks as Cancel beside it does: where the style gives a dialog's buttons icons (as
// the desktops' themes do), OK has the style's OK icon too, in Sign On and Authentication.
TEST_F(UserDialogs, SignOnsOkHasAnIconWhereCancelHasOne) {
    const apptest::buttonIconsStyle icons;
    {
        CSignOnDialog d;
        EXPECT_FALSE(d.cancelButton->icon().isNull());
        EXPECT_FALSE(d.signOnButton->icon().isNull());
        CAuthenticationDialog authentication(QStringLiteral("north"), QStringLiteral("host"));
        EXPECT_FALSE(authentication.okButton->icon().isNull());
    }
}

TEST_F(UserDialogs, EnterMovesFromTheNameAndSignsOnFromThePassword) {
    addUser("ann", guserLevelOperator, "right1");
    CSignOnDialog d;
    d.show();
    d.name->setFocus();
    d.name->setText("ann");
    pressEnter(d.name);
    EXPECT_EQ(d.focusWidget(), d.password);
    EXPECT_FALSE(d.isHidden());
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);

    // A wrong password: the sign-on's own message, and both texts stay.
    d.password->setText("wrong");
    pressEnter(d.password);
    EXPECT_TRUE(showedOnly(stringSignOnIncorrect));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isHidden());
    EXPECT_EQ(d.name->text(), "ann");
    EXPECT_EQ(d.password->text(), "wrong");

    d.password->setText("right1");
    pressEnter(d.password);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(gsecuritySession().signedOnUser, gsecuritySession().users.find(gstr("ann")));
}

// The emergency logon, at this computer, through the real Emergency Logon form.
class EmergencySignOn : public UserDialogs {
protected:
    void SetUp() override {
        UserDialogs::SetUp();
        guserDatabase::load(gsecuritySession());
        flag = std::string(emergencyLogonFlagPath().view());
        ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);
    }
    void createFlag(mode_t mode) const {
        ASSERT_EQ(close(::open(flag.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600)), 0);
        ASSERT_EQ(chmod(flag.c_str(), mode), 0);
    }
    // Whether the dialog offers the emergency logon once its look at the flag file has answered.
    static bool offeredBy(const CSignOnDialog& d) {
        EXPECT_TRUE(apptest::spinUntil([&d] { return !d.flagStepOut(); })) << "the look at the flag file never answered";
        return !d.emergencyButton->isHidden();
    }
    // Clicks the button; the form that it opens is filled with the password and confirmed,
    // or cancelled when the password is null; returns once the logon has ended.
    void clickEmergency(CSignOnDialog& d, const char* password) {
        bool answered = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* form = dynamic_cast<CNewPasswordDialog*>(QApplication::activeModalWidget());
            if (form == nullptr) return;
            answer.stop();
            answered = true;
            EXPECT_EQ(form->windowTitle(), "Emergency Logon");
            if (password == nullptr) {
                form->reject();
                return;
            }
            form->newPassword->setText(password);
            form->confirmation->setText(password);
            form->okButton->click();
        });
        answer.start(1);
        ASSERT_TRUE(offeredBy(d));
        d.emergencyButton->click();
        EXPECT_TRUE(apptest::spinUntil([&] { return answered && !d.flagStepOut(); }));
        EXPECT_TRUE(answered);
    }
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    gservicesScope<gsecurityServices> withForm{[this] {
        gsecurityServices s = securityServices();
        s.askEmergencyPassword = gaskEmergencyPassword;
        return s;
    }()};
    std::string flag;
};

TEST_F(EmergencySignOn, TheButtonIsOfferedOnlyWhileTheOwnersFlagFileIsThere) {
    EXPECT_FALSE(offeredBy(CSignOnDialog())) << "no flag";
    createFlag(0602);
    EXPECT_FALSE(offeredBy(CSignOnDialog())) << "a flag that anybody may write";
    ASSERT_EQ(unlink(flag.c_str()), 0);
    const std::string own = guserDatabase::systemFolder() + "/own";
    ASSERT_EQ(close(::open(own.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(symlink(own.c_str(), flag.c_str()), 0);
    EXPECT_FALSE(offeredBy(CSignOnDialog())) << "a link to the owner's own file";
    ASSERT_EQ(unlink(flag.c_str()), 0);
    if (geteuid() == 0) {
        constexpr uid_t otherAccount = 65534;
        createFlag(0600);
        ASSERT_EQ(chown(flag.c_str(), otherAccount, otherAccount), 0);
        EXPECT_FALSE(offeredBy(CSignOnDialog())) << "another account's file";
        ASSERT_EQ(unlink(flag.c_str()), 0);
    }
    createFlag(0600);
    EXPECT_TRUE(offeredBy(CSignOnDialog()));
    struct noStations : gknownStations {
        std::vector<station> remoteStations() override { return {}; }
        gstationConnection* activeStation() override { return nullptr; }
        gscreenConnection* screensOf(gstationConnection&) override { return nullptr; }
    } stations;
    EXPECT_TRUE(offeredBy(CSignOnStationDialog(stations))) << "the dialog with a station chooser";
}

TEST_F(EmergencySignOn, CancelChangesNothingAndANewPasswordSignsTheAdministratorOn) {
    createFlag(0600);
    ASSERT_EQ(guserDatabase::save(gsecuritySession()), 1);
    const std::string database = guserDatabase::filePath();
    const std::string before = fileBytes(database);
    ASSERT_FALSE(before.empty());
    CSignOnDialog d;
    d.show();
    clickEmergency(d, nullptr);
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0) << "a cancelled logon keeps the flag";
    EXPECT_EQ(fileBytes(database), before);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(offeredBy(d));

    clickEmergency(d, "NewSecret1");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    ASSERT_NE(gsecuritySession().signedOnUser, nullptr);
    EXPECT_EQ(gsecuritySession().signedOnUser->builtIn, 1);
    EXPECT_NE(access(flag.c_str(), F_OK), 0) << "the flag is used up";
    EXPECT_TRUE(gui.boxes.empty());

    // Saved: the new password signs on after a reload, and the button is gone.
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));
    resetSignOnState();
    guserDatabase::load(gsecuritySession());
    EXPECT_EQ(signOnLocal(gstr("System administrator"), gstr("NewSecret1")), 1);
    EXPECT_FALSE(offeredBy(CSignOnDialog()));
}

// The data folder stops answering: each file call of the flag file waits at the gate the
// test holds, which stands in for a share whose server went. The Sign On dialog opens and
// its window's thread goes on (its timers tick) while the look at the file waits; a click
// on Emergency Logon, and the form's OK, return while the file's check and take wait. A
// step that has not answered within the bound is told in a box that holds nothing, and the
// logon does not happen, whatever the step then does: a take given up before the removal
// keeps the file, one whose removal answers late uses it up and is logged. A take that
// answers within the bound signs the administrator on.
class EmergencySignOnHeld : public EmergencySignOn {
protected:
    // Holds the file call numbered at (1 the first from now) at the gate; nothing is held
    // without a gate.
    static void holdCall(platform::heldGate* gate, int at) {
        heldAt.store(at);
        heldGate.store(gate);
    }
    static void passFlagCall() {
        platform::heldGate* gate = heldGate.load();
        if (gate != nullptr && heldAt.fetch_sub(1) == 1) gate->pass();
    }
    void TearDown() override {
        holdCall(nullptr, 0);
        EXPECT_TRUE(platform::waitUntilNoAwayCallRuns(platform::conditionWait));
        EmergencySignOn::TearDown();
    }
    // Whether a posted box said that the flag file does not answer; clears the record.
    bool toldNotAnswering() {
        const bool told = gui.boxes.size() == 1 && gui.boxes[0].posted &&
                          gui.boxes[0].text.find("does not answer") != std::string::npos &&
                          gui.boxes[0].text.find("emergency logon does not happen") != std::string::npos;
        gui.boxes.clear();
        return told;
    }
    // The window's thread runs on while the step waits: a timer of it ticks.
    static bool windowTicks() {
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(1);
        constexpr int ticksSeen = 3;
        return apptest::spinUntil([&ticks] { return ticks >= ticksSeen; });
    }
    static int askedForms() { return asked.load(); }

    static inline std::atomic<platform::heldGate*> heldGate{nullptr};
    static inline std::atomic<int> heldAt{0};
    static inline std::atomic<int> asked{0};
    // The bound a test gives a step once it waits at the gate: the steps before answer within
    // the long bound however crowded the machine.
    static constexpr std::chrono::milliseconds shortBound{1};
    gservicesScope<gsecurityServices> held{[this] {
        asked.store(0);
        gsecurityServices s = securityServices();
        s.askEmergencyPassword = [](const gstr&, gstr& password) {
            ++asked;
            password.assign("NewSecret2");
            return 1;
        };
        s.beforeFlagLook = passFlagCall;
        return s;
    }()};
};

TEST_F(EmergencySignOnHeld, TheDialogAnswersWhileTheFlagFileDoesNotAndTheLogonWaitsForIt) {
    createFlag(0600);
    // Clicks the button and runs the window's thread until the forms asked come to formsAsked
    // (the take starts in the same turn as the form's OK), watched: a step that waits on
    // the window's thread is let go and fails by name.
    const auto clickHeld = [](CSignOnDialog& d, int formsAsked, const char* what) {
        platform::boundWatch watch(platform::conditionWait, [] {
            if (platform::heldGate* gate = heldGate.load()) gate->release();
        });
        d.emergencyButton->click();
        EXPECT_TRUE(apptest::spinUntil([formsAsked] { return askedForms() == formsAsked; }));
        EXPECT_FALSE(watch.standDown()) << what;
    };

    // The opening's look waits: the dialog shows all the same, without the button until then.
    platform::heldGate opening;
    holdCall(&opening, 1);
    std::optional<CSignOnDialog> d;
    {
        platform::boundWatch watch(platform::conditionWait, [&opening] { opening.release(); });
        d.emplace();
        d->show();
        EXPECT_FALSE(watch.standDown()) << "the dialog's opening waited for the flag file";
    }
    ASSERT_TRUE(opening.waitArrived());
    EXPECT_TRUE(windowTicks());
    EXPECT_TRUE(d->emergencyButton->isHidden());
    opening.release();
    EXPECT_TRUE(offeredBy(*d));

    // The click's check waits past the bound: told, no form; the button comes back once it answers.
    platform::heldGate check;
    holdCall(&check, 1);
    d->setFlagAnswerLimit(shortBound);
    clickHeld(*d, 0, "the click waited for the flag file's check");
    ASSERT_TRUE(check.waitArrived());
    EXPECT_TRUE(apptest::spinUntil([&] { return !gui.boxes.empty(); }));
    EXPECT_TRUE(toldNotAnswering());
    EXPECT_TRUE(windowTicks());
    EXPECT_FALSE(d->emergencyButton->isEnabled()) << "one step at a time";
    check.release();
    EXPECT_TRUE(offeredBy(*d));
    EXPECT_TRUE(d->emergencyButton->isEnabled());
    EXPECT_EQ(askedForms(), 0) << "a check that answered late asked for a password";

    // The take's check waits past the bound: given up before the removal, the file stays.
    d->setFlagAnswerLimit(platform::conditionWait);
    platform::heldGate takeCheck;
    holdCall(&takeCheck, 2);
    clickHeld(*d, 1, "the form's OK waited for the flag file's take");
    ASSERT_TRUE(takeCheck.waitArrived());
    d->setFlagAnswerLimit(shortBound);
    EXPECT_TRUE(apptest::spinUntil([&] { return !gui.boxes.empty(); }));
    EXPECT_TRUE(toldNotAnswering());
    takeCheck.release();
    EXPECT_TRUE(offeredBy(*d));
    EXPECT_EQ(access(flag.c_str(), F_OK), 0) << "a take given up removed the file";
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
    EXPECT_EQ(gui.logCount("Emergency logon"), 0) << gui.allLog();

    // The removal waits past the bound: it uses the file up when it answers, which is logged,
    // and nobody is signed on.
    platform::heldGate removal;
    holdCall(&removal, 3);
    d->setFlagAnswerLimit(platform::conditionWait);
    clickHeld(*d, 2, "the form's OK waited for the flag file's removal");
    ASSERT_TRUE(removal.waitArrived());
    d->setFlagAnswerLimit(shortBound);
    EXPECT_TRUE(apptest::spinUntil([&] { return !gui.boxes.empty(); }));
    EXPECT_TRUE(toldNotAnswering());
    removal.release();
    EXPECT_FALSE(offeredBy(*d));
    EXPECT_NE(access(flag.c_str(), F_OK), 0);
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
    EXPECT_EQ(gui.logCount("was removed only after the wait for it had been given up"), 1) << gui.allLog();
    EXPECT_EQ(gui.logCount("a new password was set"), 0);
    EXPECT_TRUE(d->isVisible());

    // A removal that answers within the bound: the dialog answers meanwhile, and the logon goes on.
    createFlag(0600);
    d.reset();
    d.emplace();
    d->show();
    ASSERT_TRUE(offeredBy(*d));
    d->setFlagAnswerLimit(platform::conditionWait);
    platform::heldGate inTime;
    holdCall(&inTime, 3);
    clickHeld(*d, 3, "the form's OK waited for the flag file's removal");
    ASSERT_TRUE(inTime.waitArrived());
    EXPECT_TRUE(windowTicks());
    EXPECT_TRUE(d->isVisible());
    inTime.release();
    EXPECT_TRUE(apptest::spinUntil([&] { return !d->flagStepOut(); }));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_NE(gsecuritySession().signedOnUser, nullptr);
    EXPECT_EQ(gsecuritySession().signedOnUser->builtIn, 1);
    EXPECT_EQ(gui.logCount("Emergency logon: a new password was set for System administrator"), 1);
    EXPECT_TRUE(gui.boxes.empty());
}

// Cancel while the take waits ends the logon: whether the removal then answers, or had
// answered and its answer had not yet reached the window, the file is used up, nobody is
// signed on and the log says so once.
TEST_F(EmergencySignOnHeld, ACancelWhileTheTakeWaitsEndsTheLogon) {
    for (const bool answeredFirst : {false, true}) {
        SCOPED_TRACE(answeredFirst ? "answered before the cancel" : "cancelled before the answer");
        createFlag(0600);
        gui.logLines.clear();
        CSignOnDialog d;
        d.show();
        ASSERT_TRUE(offeredBy(d));
        d.setFlagAnswerLimit(platform::conditionWait);
        platform::heldGate removal;
        holdCall(&removal, 3);
        const int formsBefore = askedForms();
        d.emergencyButton->click();
        ASSERT_TRUE(apptest::spinUntil([formsBefore] { return askedForms() == formsBefore + 1; }));
        ASSERT_TRUE(removal.waitArrived());
        if (answeredFirst) {
            removal.release();
            ASSERT_TRUE(platform::waitUntilNoAwayCallRuns(platform::conditionWait));
        }
        d.cancelButton->click();
        removal.release();
        ASSERT_TRUE(platform::waitUntilNoAwayCallRuns(platform::conditionWait));
        QCoreApplication::processEvents();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
        EXPECT_NE(access(flag.c_str(), F_OK), 0);
        EXPECT_EQ(gui.logCount("was removed only after the wait for it had been given up"), 1) << gui.allLog();
        EXPECT_EQ(gui.logCount("a new password was set"), 0);
    }
}

// --- the password dialogs

TEST_F(UserDialogs, NewUserChecksTheNameThenTheMatchThenTheLength) {
    addUser("ann", guserLevelOperator, "right1");
    guserTable& table = gsecuritySession().users;
    struct row {
        const char* name;
        const char* password;
        const char* confirmation;
        uint32_t message;
    };
    const row rows[] = {
        {"ann", "ab", "cd", stringUserExists},          // the name comes first
        {"bob", "abcd", "abce", stringPasswordMismatch},  // then the match
        {"bob", "abcd", "abcd", stringPasswordTooShort},
        {"bob", "Abcde", "abcde", stringPasswordMismatch},  // case counts
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + std::string("/") + r.password);
        CNewUserDialog d(table);
        d.name->setText(r.name);
        d.password->setText(r.password);
        d.confirmation->setText(r.confirmation);
        EXPECT_TRUE(d.okButton->isEnabled());
        d.accept();
        EXPECT_TRUE(showedOnly(r.message));
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(d.password->text(), r.password);  // the texts stay
        EXPECT_EQ(d.newEntry, nullptr);
        EXPECT_EQ(table.count(), 1);
    }
    CNewUserDialog d(table);
    d.name->setText("bob");
    d.password->setText("abcde");
    d.confirmation->setText("abcde");
    d.accept();
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    guserEntry* bob = table.find(gstr("bob"));
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(d.newEntry, bob);
    EXPECT_EQ(bob->level, guserLevelNone);
    EXPECT_EQ(bob->shiftLength, 0u);
    EXPECT_EQ(bob->builtIn, 0);
    EXPECT_NE(bob->userId, table.find(gstr("ann"))->userId);
    EXPECT_TRUE(digestIs(*bob, "abcde"));
}

TEST_F(UserDialogs, ChangePasswordEmptiesOnlyTheRefusedBoxesAndDisablesOk) {
    guserEntry& ann = addUser("ann", guserLevelOperator, "right1");
    struct row {
        const char* old;
        const char* fresh;
        const char* confirmation;
        uint32_t message;
        bool oldKept;
    };
    const row rows[] = {
        {"wrong", "abc", "xyz", stringOldPasswordIncorrect, false},  // before the others
        {"right1", "abcde", "abcdf", stringPasswordMismatch, true},
        {"right1", "abcd", "abcd", stringPasswordTooShort, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        CChangePasswordDialog d(ann);
        d.oldPassword->setText(r.old);
        d.newPassword->setText(r.fresh);
        d.confirmation->setText(r.confirmation);
        d.accept();
        EXPECT_TRUE(showedOnly(r.message));
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(d.oldPassword->text().isEmpty(), !r.oldKept);
        EXPECT_EQ(d.newPassword->text().isEmpty(), r.oldKept);
        EXPECT_EQ(d.confirmation->text().isEmpty(), r.oldKept);
        EXPECT_EQ(d.focusWidget(), r.oldKept ? d.newPassword : d.oldPassword);
        EXPECT_FALSE(d.okButton->isEnabled());
        EXPECT_TRUE(digestIs(ann, "right1"));
        // Filling the emptied boxes again offers OK again.
        for (QLineEdit* e : {d.oldPassword, d.newPassword, d.confirmation})
            if (e->text().isEmpty()) e->setText("again");
        EXPECT_TRUE(d.okButton->isEnabled());
    }
    CChangePasswordDialog d(ann);
    d.oldPassword->setText("right1");
    d.newPassword->setText("fresh");
    d.confirmation->setText("fresh");
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(digestIs(ann, "fresh"));
}

// Each form opens with the keyboard in its first field, so that typing at once fills it (the
// buttons, which the forms make first, come after the fields).
TEST_F(UserDialogs, ThePasswordFormsOpenWithTheirFirstFieldFocused) {
    guserEntry& ann = addUser("ann", guserLevelOperator, "right1");
    CNewUserDialog newUser(gsecuritySession().users);
    CChangePasswordDialog change(ann);
    CNewPasswordDialog emergency(gstr("System administrator"));
    const std::pair<QDialog*, QLineEdit*> forms[] = {
        {&newUser, newUser.name}, {&change, change.oldPassword}, {&emergency, emergency.newPassword}};
    for (const auto& [form, first] : forms) {
        SCOPED_TRACE(form->windowTitle().toStdString());
        form->show();
        QApplication::setActiveWindow(form);
        EXPECT_EQ(form->focusWidget(), first);
        form->hide();
    }
}

TEST_F(UserDialogs, TheEmergencyFormNamesTheBuiltInUserAndReturnsTheNewPassword) {
    CNewPasswordDialog plain;
    EXPECT_EQ(plain.notice, nullptr);
    EXPECT_EQ(plain.windowTitle(), "Change Password");

    CNewPasswordDialog d(gstr("System administrator"));
    EXPECT_EQ(d.windowTitle(), "Emergency Logon");
    ASSERT_NE(d.notice, nullptr);
    EXPECT_EQ(d.notice->text(), "You will be signed on as \"System administrator,\" the built-in user. Please enter a "
                                "new password for that user to proceed.");
    EXPECT_FALSE(d.okButton->isEnabled());
    d.newPassword->setText("abcd");
    d.confirmation->setText("abcd");
    d.accept();
    EXPECT_TRUE(showedOnly(stringPasswordTooShort));
    EXPECT_TRUE(d.newPassword->text().isEmpty());
    EXPECT_TRUE(d.confirmation->text().isEmpty());
    d.newPassword->setText("abcde");
    d.confirmation->setText("abcde");
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.password.view(), "abcde");
}

TEST_F(UserDialogs, TheChangePasswordCommandSavesTheSignedOnUsersNewPassword) {
    addBuiltIn();
    guserEntry& ann = addUser("ann", guserLevelOperator, "right1");
    signOnHere(ann);
    // The command runs its dialog modally: answer it once it is up.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* d = dynamic_cast<CChangePasswordDialog*>(QApplication::activeModalWidget());
        if (d == nullptr) return;
        answer.stop();
        d->oldPassword->setText("right1");
        d->newPassword->setText("fresh");
        d->confirmation->setText("fresh");
        d->accept();
    });
    answer.start(1);
    grunChangePassword(nullptr);
    EXPECT_TRUE(digestIs(ann, "fresh"));
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
    guserDatabase::load(gsecuritySession());
    const guserEntry* saved = gsecuritySession().users.find(gstr("ann"));
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(digestIs(*saved, "fresh"));
}

// A password change confirmed after its user lost the sign-on is stored for that user all
// the same: the old password was checked. The remote sign-on that pushes the user out runs
// on a thread of its own, as a connection's does, while the dialog waits for OK. Only an
// entry whose password changed meanwhile keeps it, and the user is told.
TEST_F(UserDialogs, AConfirmedPasswordChangeIsStoredForItsUserWhoeverIsSignedOnNow) {
    struct row {
        const char* what;
        void (*meanwhile)(gsignOnSession& session, guserEntry& ann, guserEntry& boss);
        const char* signedOnAfter;  // who is signed on when OK is pressed; null: nobody
        bool stored;
    };
    const row rows[] = {
        {"pushed out by a user of another computer",
         [](gsignOnSession& session, guserEntry&, guserEntry& boss) {
             securitytest::testPeer peer;
             gpeer::signOnRequest request;
             request.code = gpeer::codeSignOnConfirmed;
             request.hasName = true;
             request.name.assignFrom(boss.name);
             request.hasDigest = true;
             std::memcpy(request.digest, boss.digest, guserDigestSize);
             EXPECT_EQ(gpeer::serveSignOn(session, peer, request), gsignOnOutcome::signedOn);
         },
         "boss", true},
        {"the shift ended",
         [](gsignOnSession& session, guserEntry&, guserEntry&) {
             bool tell = false;
             {
                 gmutexLock lock(session.mutex(), gtimeout::infinite);
                 tell = endShift(session);
             }
             if (tell) tellShiftRunOut();
         },
         nullptr, true},
        {"given another password meanwhile",
         [](gsignOnSession& session, guserEntry& ann, guserEntry&) {
             gmutexLock lock(session.mutex(), gtimeout::infinite);
             passwordDigest(session.salt, ann.userId, gstr("other1"), ann.digest);
         },
         "ann", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        resetSignOnState();
        addBuiltIn();
        guserEntry& ann = addUser("ann", guserLevelOperator, "right1");
        guserEntry& boss = addUser("boss", guserLevelAdministrator, "boss1");
        signOnHere(ann);
        gui.boxes.clear();
        // Once the dialog is up, the change of sign-on happens on another thread while the
        // dialog's event loop runs on; then the user confirms.
        std::thread elsewhere;
        std::atomic<bool> done{false};
        bool answered = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = dynamic_cast<CChangePasswordDialog*>(QApplication::activeModalWidget());
            if (d == nullptr) return;
            if (!elsewhere.joinable()) {
                elsewhere = std::thread([&] {
                    r.meanwhile(session, ann, boss);
                    done = true;
                });
                return;
            }
            if (!done) return;
            answer.stop();
            elsewhere.join();
            answered = true;
            d->oldPassword->setText("right1");
            d->newPassword->setText("fresh");
            d->confirmation->setText("fresh");
            d->okButton->click();
        });
        answer.start(1);
        grunChangePassword(nullptr);
        ASSERT_TRUE(answered);
        const guserEntry* now = gsecuritySession().signedOnUser;
        EXPECT_EQ(now ? std::string(now->name.view()) : "", r.signedOnAfter ? r.signedOnAfter : "");
        const std::string notStored = gfindString(stringPasswordNotStored)->c_str();
        const bool told = std::any_of(gui.boxes.begin(), gui.boxes.end(),
                                      [&](const securitytest::shownBox& b) { return b.text == notStored; });
        EXPECT_EQ(told, !r.stored);
        EXPECT_TRUE(digestIs(ann, r.stored ? "fresh" : "other1"));
        if (r.stored) {
            // Saved too: the new password holds after a reload.
            resetSignOnState();
            ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
            guserDatabase::load(gsecuritySession());
            const guserEntry* saved = gsecuritySession().users.find(gstr("ann"));
            ASSERT_NE(saved, nullptr);
            EXPECT_TRUE(digestIs(*saved, "fresh"));
        }
    }
}

// --- Users

class UsersDialog : public UserDialogs {
protected:
    void SetUp() override {
        UserDialogs::SetUp();
        builtIn = &addBuiltIn();
        ann = &addUser("ann", guserLevelAdministrator, "right1");
        addUser("carl", guserLevelSupervisor, "right1", 90'061'000);
        addUser("bob", guserLevelOperator, "right1");
        signOnHere(*ann);
    }
    bool savedFile() const { return std::filesystem::exists(guserDatabase::filePath()); }

    guserEntry* builtIn = nullptr;
    guserEntry* ann = nullptr;
};

TEST_F(UsersDialog, ListsSortedAndShowsEachUsersClearanceAndShift) {
    CUsersDialog d;
    EXPECT_EQ(listed(d), (std::vector<std::string>{"System administrator", "ann", "bob", "carl"}));
    EXPECT_EQ(shown(d)->name.view(), "System administrator");
    struct row {
        const char* name;
        bool clearanceEnabled;
        const char* clearance;
        const char* hours;
        const char* minutes;
        const char* seconds;  // null: none shown
    };
    const row rows[] = {
        {"System administrator", false, "Administrator", "", "", nullptr},
        {"ann", false, "Administrator", "", "", nullptr},  // the operator's own entry
        {"bob", true, "Operator", "", "", nullptr},
        {"carl", true, "Supervisor", "25", "1", "1 s"},  // 90 061 000 ms
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        select(d, r.name);
        EXPECT_EQ(d.name->text(), r.name);
        EXPECT_EQ(d.clearance->isEnabled(), r.clearanceEnabled);
        EXPECT_EQ(d.clearanceLabel->isEnabled(), r.clearanceEnabled);
        EXPECT_EQ(d.clearance->currentText(), r.clearance);
        EXPECT_EQ(d.hours->text(), r.hours);
        EXPECT_EQ(d.minutes->text(), r.minutes);
        EXPECT_EQ(d.seconds->isVisibleTo(&d), r.seconds != nullptr);
        if (r.seconds) {
            EXPECT_EQ(d.seconds->text(), r.seconds);
        }
    }
}

TEST_F(UsersDialog, StoresShiftAndClearanceAndRefusesAShiftBeyond32Bits) {
    CUsersDialog d;
    select(d, "bob");
    d.hours->setText("8");
    d.minutes->setText("30");
    d.clearance->setCurrentIndex(2);
    select(d, "carl");
    guserEntry* bob = d.copy().find(gstr("bob"));
    EXPECT_EQ(bob->shiftLength, 30'600'000u);
    EXPECT_EQ(bob->level, guserLevelSupervisor);
    select(d, "bob");
    EXPECT_EQ(d.hours->text(), "8");
    EXPECT_EQ(d.minutes->text(), "30");

    // 1193:02 is the most that 32 bits of milliseconds hold; one minute more is refused.
    d.hours->setText("1193");
    d.minutes->setText("3");
    select(d, "carl");
    EXPECT_TRUE(showedOnly(CUsersDialog::shiftTooLongMessage));
    EXPECT_EQ(shown(d), bob);
    EXPECT_EQ(d.list->currentItem()->text(), "bob");
    EXPECT_EQ(bob->shiftLength, 30'600'000u);
    d.minutes->setText("2");
    select(d, "carl");
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(bob->shiftLength, 1193u * 3'600'000 + 2 * 60'000);

    // Emptying both boxes clears the limit.
    select(d, "carl");
    d.hours->clear();
    d.minutes->clear();
    select(d, "bob");
    EXPECT_EQ(d.copy().find(gstr("carl"))->shiftLength, 0u);
}

// The tools set a shift to the second; the boxes show whole minutes and the seconds beside
// them, so that a shift under a minute never reads "0 h 0 min" like a limit of none. A shift
// nobody typed is stored as it was (a 3 s shift read back from "0:00" would lose its limit),
// while a shift typed here is what was typed, its seconds dropped, and no longer shown.
TEST_F(UsersDialog, AShiftLeftAsShownKeepsItsSecondsAndATypedOneIsStoredAsTyped) {
    struct row {
        const char* name;
        uint32_t shift;
        const char* shownHours;
        const char* shownMinutes;
        const char* shownSeconds;  // null: none shown
        const char* typedHours;    // null: left as shown
        const char* typedMinutes;  // null: left as shown
        uint32_t stored;
    };
    const row rows[] = {
        {"ninety", 90'000, "0", "1", "30 s", nullptr, nullptr, 90'000},
        {"three", 3'000, "0", "0", "3 s", nullptr, nullptr, 3'000},
        {"retyped", 90'000, "0", "1", "30 s", "0", "1", 90'000},  // typed back as it was: unchanged
        {"longer", 90'000, "0", "1", "30 s", nullptr, "5", 300'000},
        {"hour", 3'000, "0", "0", "3 s", "1", nullptr, 3'600'000},
        {"cleared", 3'000, "0", "0", "3 s", "", "", 0},           // emptied: no limit, as asked
        {"whole", 120'000, "0", "2", nullptr, nullptr, nullptr, 120'000},
    };
    for (const row& r : rows) addUser(r.name, guserLevelOperator, "right1", r.shift);
    CUsersDialog d;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        select(d, r.name);
        EXPECT_EQ(d.hours->text(), r.shownHours);
        EXPECT_EQ(d.minutes->text(), r.shownMinutes);
        EXPECT_EQ(d.seconds->isVisibleTo(&d), r.shownSeconds != nullptr);
        if (r.shownSeconds) {
            EXPECT_EQ(d.seconds->text(), r.shownSeconds);
        }
        if (r.typedHours) d.hours->setText(QString::fromLatin1(r.typedHours));
        if (r.typedMinutes) d.minutes->setText(QString::fromLatin1(r.typedMinutes));
        const bool typedOther = (r.typedHours && r.shownHours != std::string(r.typedHours)) ||
                                (r.typedMinutes && r.shownMinutes != std::string(r.typedMinutes));
        EXPECT_EQ(d.seconds->isVisibleTo(&d), r.shownSeconds != nullptr && !typedOther) << "after typing";
    }
    d.accept();  // stores the last one shown and saves the table
    ASSERT_EQ(d.result(), QDialog::Accepted);
    resetSignOnState();
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
    guserDatabase::load(gsecuritySession());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const guserEntry* saved = gsecuritySession().users.find(gstr(r.name));
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->shiftLength, r.stored);
    }
}

// The seconds of a shift show beside its fields without moving anything: the list and the
// fields keep their places whichever user is selected. Under a window manager the dialog it
// has just mapped may still be framed, placed and resized by it, whenever that comes: the
// parts are compared only as laid out for one size of the dialog, the same before and after
// the user changed (a pair that straddles such a resize is taken again, a few times at most).
TEST_F(UsersDialog, TheListAndTheFieldsStayWhereTheyAreWhenAShiftShowsItsSeconds) {
    addUser("most", guserLevelOperator, "right1", 59'000);
    CUsersDialog d;
    d.show();
    const bool managed = QGuiApplication::platformName() == QLatin1String("xcb");
    ASSERT_TRUE(apptest::spinUntil([&d, managed] {
        return d.isVisible() && d.windowHandle() != nullptr && d.windowHandle()->isExposed() &&
               (!managed || d.windowHandle()->frameMargins().top() > 0);
    })) << "the dialog was not shown" << (managed ? " and framed" : "");
    struct layout {
        QSize size;  // the dialog's, which the parts were laid out for
        std::vector<std::string> places;
    };
    const auto places = [&d] {
        QCoreApplication::processEvents();
        d.layout()->activate();
        layout at{d.size(), {}};
        for (QWidget* w : std::initializer_list<QWidget*>{d.list, d.name, d.clearance, d.hours, d.hoursSpin, d.minutes,
                                                          d.minutesSpin, d.passwordButton}) {
            const QPoint corner = w->mapTo(&d, QPoint(0, 0));
            at.places.push_back(std::to_string(corner.x()) + "," + std::to_string(corner.y()) + " " +
                                std::to_string(w->width()) + "x" + std::to_string(w->height()));
        }
        return at;
    };
    constexpr int pairTries = 5;
    for (const char* name : {"carl", "most"}) {
        SCOPED_TRACE(name);
        layout without;
        layout with;
        for (int pair = 0; pair < pairTries && (pair == 0 || with.size != without.size); ++pair) {
            select(d, "bob");
            ASSERT_FALSE(d.seconds->isVisibleTo(&d));
            without = places();
            select(d, name);
            ASSERT_TRUE(d.seconds->isVisibleTo(&d));
            with = places();
        }
        ASSERT_EQ(with.size, without.size) << "the dialog changed its size between the two users " << pairTries
                                           << " times running";
        EXPECT_EQ(with.places, without.places);
        EXPECT_GE(d.seconds->width(), d.seconds->fontMetrics().horizontalAdvance(d.seconds->text()));
    }
}

TEST_F(UsersDialog, TheShiftArrowsStepWithTheKeysWrapTheMinutesAndStandRightOfTheirFieldsBeforeTheUnits) {
    CUsersDialog d;
    select(d, "carl");  // 25:01
    const auto press = [](QWidget* field, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(field, &event);
    };
    struct keyStep {
        CUnsignedEdit* field;
        const char* before;
        Qt::Key key;
        const char* after;
    };
    const keyStep steps[] = {
        {d.minutes, "1", Qt::Key_Up, "2"},    {d.minutes, "1", Qt::Key_Down, "0"},
        {d.minutes, "59", Qt::Key_Up, "0"},   {d.minutes, "0", Qt::Key_Down, "59"},
        {d.hours, "25", Qt::Key_Up, "26"},    {d.hours, "25", Qt::Key_Down, "24"},
        {d.hours, "0", Qt::Key_Down, "0"},    {d.hours, "9999", Qt::Key_Up, "9999"},
    };
    for (const keyStep& s : steps) {
        SCOPED_TRACE(std::string(s.field == d.minutes ? "minutes " : "hours ") + s.before);
        s.field->setText(QString::fromLatin1(s.before));
        press(s.field, s.key);
        EXPECT_EQ(s.field->text().toStdString(), s.after);
    }
    // The arrows' clicks wrap the minutes as well.
    d.minutes->setText("59");
    d.minutesSpin->upButton()->click();
    EXPECT_EQ(d.minutes->text(), "0");

    // Each pair of arrows is as tall as its field, on the field's line, touching its right
    // side; the field's unit follows the arrows on the same line.
    d.show();
    QApplication::processEvents();
    const auto unitAfter = [&](QWidget* spin) -> QString {
        for (auto* label : d.findChildren<QLabel*>()) {
            const QRect l = label->geometry();
            if (label->isVisible() && l.left() > spin->geometry().right() &&
                l.left() - spin->geometry().right() < 2 * spin->width() && l.intersects(QRect(l.left(), spin->y(), 1, spin->height())))
                return label->text();
        }
        return QString();
    };
    const auto placed = [&](QWidget* spin, QWidget* field) {
        const QRect s = spin->geometry();
        const QRect f = field->geometry();
        const int gap = s.left() - f.right() - 1;
        return s.top() >= f.top() && s.bottom() <= f.bottom() && gap >= 0 && gap <= 1;
    };
    EXPECT_TRUE(placed(d.hoursSpin, d.hours)) << "arrows at " << d.hoursSpin->geometry().left();
    EXPECT_TRUE(placed(d.minutesSpin, d.minutes)) << "arrows at " << d.minutesSpin->geometry().left();
    EXPECT_EQ(unitAfter(d.hoursSpin), "h");
    EXPECT_EQ(unitAfter(d.minutesSpin), "min");
}

// A refused store keeps the dialog on its user: the list's highlight too goes back to that
// user, whether the operator clicked another user or pressed Down in the list.
TEST_F(UsersDialog, ARefusedStoreTakesTheListsSelectionBackToTheRefusedUser) {
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "click" : "Down");
        CUsersDialog d;
        d.show();
        ASSERT_TRUE(apptest::spinUntil([&] { return d.isVisible(); }));
        select(d, "ann");
        guserEntry* refused = shown(d);
        d.hours->setText("2000");
        QListWidgetItem* next = d.list->item(d.list->row(d.list->currentItem()) + 1);
        ASSERT_NE(next, nullptr);
        if (click) {
            const QPoint at = d.list->visualItemRect(next).center();
            QMouseEvent press(QEvent::MouseButtonPress, at, d.list->viewport()->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(d.list->viewport(), &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, d.list->viewport()->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(d.list->viewport(), &release);
        } else {
            d.list->setFocus();
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(d.list, &down);
        }
        EXPECT_TRUE(showedOnly(CUsersDialog::shiftTooLongMessage));
        QApplication::processEvents();
        EXPECT_EQ(shown(d), refused);
        EXPECT_EQ(d.name->text(), "ann");
        EXPECT_EQ(d.list->currentItem()->text().toStdString(), "ann");
        const auto selected = d.list->selectedItems();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected[0]->text().toStdString(), "ann");
    }
}

TEST_F(UsersDialog, RenamingRefusesATakenNameAndKeepsAnEmptyOne) {
    CUsersDialog d;
    select(d, "bob");
    guserEntry* bob = shown(d);
    rename(d, "carl");
    select(d, "ann");
    EXPECT_TRUE(showedOnly(stringUserExists));
    EXPECT_EQ(shown(d), bob);
    EXPECT_EQ(d.list->currentItem()->text(), "bob");
    d.accept();  // OK is refused as well
    EXPECT_TRUE(showedOnly(stringUserExists));
    EXPECT_EQ(d.result(), QDialog::Rejected);

    rename(d, "zed");
    select(d, "ann");
    EXPECT_EQ(bob->name.view(), "zed");
    EXPECT_EQ(d.copy().find(gstr("zed")), bob);
    EXPECT_EQ(d.copy().find(gstr("bob")), nullptr);
    EXPECT_EQ(listed(d), (std::vector<std::string>{"System administrator", "ann", "carl", "zed"}));

    select(d, "zed");
    d.name->clear();
    d.name->setModified(true);
    select(d, "ann");
    EXPECT_EQ(bob->name.view(), "zed");
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(UsersDialog, DeleteRefusesTheBuiltInUserAndOneselfAndSelectsTheNeighbour) {
    CUsersDialog d;
    d.list->setCurrentItem(nullptr);
    d.onDelete();  // nothing selected: nothing deleted
    EXPECT_EQ(d.copy().count(), 4);
    select(d, "System administrator");
    d.onDelete();
    EXPECT_TRUE(showedOnly(stringCannotDeleteBuiltIn));
    select(d, "ann");
    d.onDelete();
    EXPECT_TRUE(showedOnly(stringCannotDeleteSelf));
    EXPECT_EQ(d.copy().count(), 4);

    select(d, "bob");
    d.onDelete();  // not the last: the one that moved into its place
    EXPECT_EQ(listed(d), (std::vector<std::string>{"System administrator", "ann", "carl"}));
    EXPECT_EQ(shown(d)->name.view(), "carl");
    d.onDelete();  // the last: the new last
    EXPECT_EQ(shown(d)->name.view(), "ann");
    EXPECT_EQ(d.list->currentItem()->text(), "ann");
    EXPECT_EQ(d.copy().count(), 2);
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(UsersDialog, ACancelledNewUserAfterARenameLeavesTheRenamedUserSelected) {
    CUsersDialog d;
    d.runDialog = [](QDialog&) { return int(QDialog::Rejected); };
    select(d, "bob");
    guserEntry* bob = shown(d);
    rename(d, "abe");
    d.onNew();
    EXPECT_EQ(d.list->currentItem()->text(), "abe");
    EXPECT_EQ(shown(d), bob);
    d.onDelete();
    EXPECT_EQ(d.copy().find(gstr("abe")), nullptr);
    EXPECT_EQ(listed(d), (std::vector<std::string>{"System administrator", "ann", "carl"}));
}

TEST_F(UsersDialog, NewUserAndPasswordsGoToTheCopyUntilOk) {
    CUsersDialog d;
    d.runDialog = [](QDialog& dialog) {
        if (auto* n = dynamic_cast<CNewUserDialog*>(&dialog)) {
            n->name->setText("dora");
            n->password->setText("dora1");
            n->confirmation->setText("dora1");
        } else if (auto* p = dynamic_cast<CNewPasswordDialog*>(&dialog)) {
            p->newPassword->setText("carl2");
            p->confirmation->setText("carl2");
        } else if (auto* c = dynamic_cast<CChangePasswordDialog*>(&dialog)) {
            c->oldPassword->setText("right1");
            c->newPassword->setText("ann22");
            c->confirmation->setText("ann22");
        }
        dialog.accept();
        return dialog.result();
    };
    d.onNew();
    EXPECT_EQ(shown(d)->name.view(), "dora");
    EXPECT_EQ(d.list->currentItem()->text(), "dora");
    EXPECT_EQ(d.clearance->currentText(), "None");
    select(d, "carl");
    d.onChangePassword();
    select(d, "ann");
    d.onChangePassword();  // the own entry: with the old password
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_EQ(gsecuritySession().users.find(gstr("dora")), nullptr);
    EXPECT_TRUE(digestIs(*gsecuritySession().users.find(gstr("carl")), "right1"));
    EXPECT_FALSE(savedFile());

    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
    guserDatabase::load(gsecuritySession());
    ASSERT_NE(gsecuritySession().users.find(gstr("dora")), nullptr);
    EXPECT_TRUE(digestIs(*gsecuritySession().users.find(gstr("dora")), "dora1"));
    EXPECT_TRUE(digestIs(*gsecuritySession().users.find(gstr("carl")), "carl2"));
    EXPECT_TRUE(digestIs(*gsecuritySession().users.find(gstr("ann")), "ann22"));
    EXPECT_EQ(gsecuritySession().users.find(gstr("ann"))->level, guserLevelAdministrator);
}

// A name or a password that holds a character outside Latin-1 is refused where it is typed,
// in every dialog that takes one, with the message and the keyboard in that field: as "?"
// it would sign on with any five such characters, or with "?????".
TEST_F(UsersDialog, NamesAndPasswordsOutsideLatin1AreRefusedWhereTyped) {
    const QString euros(5, QChar(0x20AC));
    const QString cyrillic = QString::fromUtf8("\u0416\u0416\u0416\u0416\u0416");
    // Presses OK in the dialog; the field with the foreign text must be the one refused.
    auto refused = [&](QDialog& d, QLineEdit* foreign, const std::function<void()>& ok) {
        ok();
        EXPECT_TRUE(showedOnly(stringOutsideLatin1));
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.focusWidget(), foreign);
        EXPECT_EQ(foreign->selectionLength(), foreign->text().size());
    };
    {
        SCOPED_TRACE("the edge of Latin-1");
        // U+00FF is Latin-1's last character and is kept as its byte; U+0100 is the first
        // one past it.
        struct edge {
            char16_t character;
            bool refused;
        };
        for (const edge e : {edge{u'\u00FF', false}, edge{u'\u0100', true}}) {
            SCOPED_TRACE(static_cast<int>(e.character));
            QLineEdit field;
            field.setText(QStringLiteral("ann") + QChar(e.character));
            EXPECT_EQ(gui::refusedOutsideLatin1({&field}), e.refused);
            if (e.refused) {
                EXPECT_TRUE(showedOnly(stringOutsideLatin1));
            } else {
                EXPECT_TRUE(gui.boxes.empty());
                EXPECT_EQ(gui::toLatin1(field.text()).view(), "ann\xFF");
            }
        }
    }
    {
        SCOPED_TRACE("Sign On");
        CSignOnDialog d;
        d.name->setText("bob");
        d.password->setText(euros);
        refused(d, d.password, [&] { d.signOn(); });
        d.name->setText(cyrillic);
        d.password->setText("right1");
        refused(d, d.name, [&] { d.signOn(); });
        struct noStations : gknownStations {
            std::vector<station> remoteStations() override { return {}; }
            gstationConnection* activeStation() override { return nullptr; }
            gscreenConnection* screensOf(gstationConnection&) override { return nullptr; }
        } stations;
        CSignOnStationDialog atStation(stations);
        atStation.name->setText("bob");
        atStation.password->setText(euros);
        refused(atStation, atStation.password, [&] { atStation.signOn(); });
        EXPECT_EQ(gsecuritySession().signedOnUser, ann);
    }
    {
        SCOPED_TRACE("New User");
        CNewUserDialog d(gsecuritySession().users);
        d.name->setText(cyrillic);
        d.password->setText("abcde");
        d.confirmation->setText("abcde");
        refused(d, d.name, [&] { d.accept(); });
        d.name->setText("dora");
        d.password->setText(euros);
        d.confirmation->setText(euros);
        refused(d, d.password, [&] { d.accept(); });
        EXPECT_EQ(gsecuritySession().users.count(), 4);
    }
    {
        SCOPED_TRACE("Change Password");
        CChangePasswordDialog d(*ann);
        d.oldPassword->setText("right1");
        d.newPassword->setText("abcde");
        d.confirmation->setText(euros);
        refused(d, d.confirmation, [&] { d.accept(); });
        EXPECT_TRUE(digestIs(*ann, "right1"));
    }
    {
        SCOPED_TRACE("Authentication");
        CAuthenticationDialog d(QStringLiteral("north"), QStringLiteral("host"));
        int attempts = 0;
        d.onAttempt = [&](const QString&, const QString&) { ++attempts; };
        d.name->setText("bob");
        d.password->setText(euros);
        refused(d, d.password, [&] { d.okButton->click(); });
        EXPECT_EQ(attempts, 0);
    }
    {
        SCOPED_TRACE("Users");
        CUsersDialog d;
        // The Users dialog's password form for bob, and a new name for him.
        d.runDialog = [&](QDialog& dialog) {
            auto& form = dynamic_cast<CNewPasswordDialog&>(dialog);
            form.newPassword->setText(euros);
            form.confirmation->setText(euros);
            refused(form, form.newPassword, [&] { form.accept(); });
            return form.result();
        };
        select(d, "bob");
        d.onChangePassword();
        d.name->setText(cyrillic);
        d.name->setModified(true);  // as typing leaves it
        refused(d, d.name, [&] { d.accept(); });
        EXPECT_EQ(d.list->currentItem()->text(), "bob");
        d.name->setText("bob");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    // bob keeps his password, and "?????" signs nobody on.
    resetSignOnState();
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
    guserDatabase::load(gsecuritySession());
    EXPECT_EQ(signOnLocal(gstr("bob"), gstr("?????")), 0);
    EXPECT_TRUE(showedOnly(stringSignOnIncorrect));
    EXPECT_EQ(signOnLocal(gstr("bob"), gstr("right1")), 1);
}

TEST_F(UsersDialog, CancelLeavesTheTableAndTheFileAlone) {
    {
        CUsersDialog d;
        select(d, "bob");
        d.clearance->setCurrentIndex(3);
        d.onDelete();
        d.reject();
    }
    EXPECT_EQ(gsecuritySession().users.count(), 4);
    EXPECT_EQ(gsecuritySession().users.find(gstr("bob"))->level, guserLevelOperator);
    EXPECT_EQ(gsecuritySession().signedOnUser, ann);
    EXPECT_FALSE(savedFile());
}

TEST_F(UsersDialog, OkFindsWhoeverIsSignedOnNowInTheNewTable) {
    struct row {
        const char* name;
        const char* signedOnLater;  // null: the administrator stays
        bool deleteIt;
        const char* expected;       // null: nobody
    };
    const row rows[] = {
        {"the administrator stays", nullptr, false, "ann"},
        {"bumped by bob", "bob", false, "bob"},
        {"bumped by bob, who is deleted here", "bob", true, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetSignOnState();
        SetUp();
        {
            CUsersDialog d;
            if (r.signedOnLater) signOnHere(*gsecuritySession().users.find(gstr(r.signedOnLater)));
            if (r.deleteIt) {
                select(d, r.signedOnLater);
                d.onDelete();
            }
            d.accept();
            EXPECT_EQ(d.result(), QDialog::Accepted);
        }
        // The dialog and the old entries are gone: the signed-on user is in the table.
        if (r.expected == nullptr) {
            EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
        } else {
            EXPECT_EQ(gsecuritySession().signedOnUser, gsecuritySession().users.find(gstr(r.expected)));
            ASSERT_NE(gsecuritySession().signedOnUser, nullptr);
        }
        EXPECT_EQ(gsecuritySession().users.find(gstr("ann"))->level, guserLevelAdministrator);
        ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));   // written away from OK
        EXPECT_TRUE(savedFile());
    }
}

// Installs call as what runs before each call to the users file (null: nothing).
void holdUsersFileWrites(void (*call)()) {
    gsecurityServices services = gsecurityServices::installed();
    services.beforeUsersFileCall = call;
    gsecurityServices::install(services);
}

// The users file's write held where a file system that stopped answering would hold it: the
// Users dialog's OK and Change Password's OK return all the same, and what they took is
// written once the file answers.
TEST_F(UsersDialog, OkOfUsersAndOfChangePasswordReturnsWhileTheFileDoesNotAnswer) {
    static platform::heldGate* heldWrite = nullptr;
    platform::heldGate gate;
    heldWrite = &gate;
    struct heldFile {
        platform::heldGate& gate;
        explicit heldFile(platform::heldGate& g) : gate(g) { holdUsersFileWrites([] { heldWrite->pass(); }); }
        ~heldFile() {
            gate.release();
            EXPECT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));
            EXPECT_TRUE(platform::waitUntilNoAwayCallRuns(platform::conditionWait));
            holdUsersFileWrites(nullptr);
        }
    } file(gate);
    {
        platform::boundWatch watch(platform::conditionWait, [&gate] { gate.release(); });
        CUsersDialog d;
        select(d, "bob");
        d.onDelete();
        d.accept();
        EXPECT_FALSE(watch.standDown()) << "the Users dialog's OK waited for the file";
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    ASSERT_TRUE(gate.waitArrived());

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* d = dynamic_cast<CChangePasswordDialog*>(QApplication::activeModalWidget());
        if (d == nullptr) return;
        answer.stop();
        d->oldPassword->setText("right1");
        d->newPassword->setText("fresh");
        d->confirmation->setText("fresh");
        d->accept();
    });
    answer.start(1);
    {
        platform::boundWatch watch(platform::conditionWait, [&gate] { gate.release(); });
        grunChangePassword(nullptr);
        EXPECT_FALSE(watch.standDown()) << "Change Password's OK waited for the file";
    }
    EXPECT_TRUE(gui.boxes.empty());

    gate.release();
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));
    holdUsersFileWrites(nullptr);
    resetSignOnState();
    guserDatabase::load(gsecuritySession());
    EXPECT_EQ(gsecuritySession().users.find(gstr("bob")), nullptr);
    const guserEntry* saved = gsecuritySession().users.find(gstr("ann"));
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(digestIs(*saved, "fresh"));
}

// --- Privileges

TEST_F(UserDialogs, PrivilegesDefaultsAreStoredOnlyByOk) {
    for (int i = 0; i < gclearanceLevels::count; ++i) gsecuritySession().current.clearances[i] = guserLevelNone;
    {
        CUserPrivilegesDialog d;
        for (QComboBox* box : d.boxes) EXPECT_EQ(box->currentText(), "None");
        d.onDefaults();
        d.reject();
    }
    for (int i = 0; i < gclearanceLevels::count; ++i) EXPECT_EQ(gsecuritySession().current.clearances[i], guserLevelNone);
    {
        CUserPrivilegesDialog d;
        d.onDefaults();
        EXPECT_EQ(d.boxes[gclearanceLevels::logFile]->currentText(), "Administrator");
        d.accept();
    }
    guserRecord stored;
    gclearanceLevels::read(stored);
    for (int i = 0; i < gclearanceLevels::count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gsecuritySession().current.clearances[i], gclearanceLevels::defaultLevel(i));
        EXPECT_EQ(stored.clearances[i], gclearanceLevels::defaultLevel(i));
    }
}

TEST_F(UserDialogs, PrivilegesShowAndKeepAClearanceOutsideTheFour) {
    gsecuritySession().current.clearances[gclearanceLevels::mask] = 7;
    gsecuritySession().current.clearances[gclearanceLevels::control] = 0;
    CUserPrivilegesDialog d;
    EXPECT_EQ(d.boxes[gclearanceLevels::mask]->currentText(), "7");
    EXPECT_EQ(d.boxes[gclearanceLevels::control]->currentText(), "0");
    d.boxes[gclearanceLevels::acknowledge]->setCurrentIndex(2);
    const int32_t limits = gsecuritySession().current.clearances[gclearanceLevels::setLimits];
    d.boxes[gclearanceLevels::setLimits]->setCurrentIndex(-1);  // nothing chosen
    d.accept();
    EXPECT_EQ(gsecuritySession().current.clearances[gclearanceLevels::setLimits], limits);
    EXPECT_EQ(gsecuritySession().current.clearances[gclearanceLevels::mask], 7);
    EXPECT_EQ(gsecuritySession().current.clearances[gclearanceLevels::control], 0);
    EXPECT_EQ(gsecuritySession().current.clearances[gclearanceLevels::acknowledge], guserLevelSupervisor);
}

class SignOffDialog : public UserDialogs {
protected:
    // A station at which this computer holds a sign-on of that level (0: none).
    static std::shared_ptr<gremoteConnection> addStation(const char* name, int level) {
        std::vector<gstr> computers;
        computers.emplace_back("computer");
        auto station = gremoteClient::instance().addStation(gstr(name), {inet_addr("127.0.0.2")}, computers, {}, true);
        gmutexLock lock(station->record.mutex, gtimeout::infinite);
        station->record.level = level;
        return station;
    }
    static std::vector<std::string> choices(CSignOffDialog& d) {
        std::vector<std::string> names;
        for (int i = 0; i < d.station->count(); ++i) names.push_back(d.station->itemText(i).toStdString());
        return names;
    }
    idleRemoteStations stations;
};

TEST_F(SignOffDialog, OffersHereOnlyForThisComputersUserAndRemoteStationsOnlyWhereItHoldsASignOn) {
    guserEntry& ann = addUser("Ann", guserLevelOperator, "pw");
    EXPECT_FALSE(signOffAsksWhere());
    signOnHere(ann);
    EXPECT_TRUE(signOffOffered());

    addStation("west", 0);
    const auto east = addStation("East", guserLevelSupervisor);
    addStation("Gone", guserLevelSupervisor)->disconnect();
    EXPECT_TRUE(signOffAsksWhere());
    {
        CSignOffDialog d;
        EXPECT_EQ(choices(d), (std::vector<std::string>{"<Local>", "East"}));
        EXPECT_EQ(d.station->currentIndex(), 0);
    }
    {
        // The active window's station is chosen first.
        CSignOffDialog d(east.get());
        EXPECT_EQ(d.station->currentText(), "East");
    }

    // Signed on here from another place: only the remote sign-on can be ended here.
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().signedOnConnection = guplinkConnection;
    }
    CSignOffDialog d;
    EXPECT_EQ(choices(d), std::vector<std::string>{"East"});
    EXPECT_TRUE(d.okButton->isEnabled());
    {
        gmutexLock lock(east->record.mutex, gtimeout::infinite);
        east->record.level = 0;
    }
    EXPECT_FALSE(signOffOffered());
    CSignOffDialog empty;
    EXPECT_EQ(empty.station->count(), 0);
    EXPECT_FALSE(empty.okButton->isEnabled());
}

TEST_F(SignOffDialog, OkSignsOffAtTheChosenStationAndClosesEvenWhenItIsNotConnected) {
    guserEntry& ann = addUser("Ann", guserLevelOperator, "pw");
    signOnHere(ann);
    addStation("East", guserLevelSupervisor);
    {
        CSignOffDialog d;
        d.station->setCurrentIndex(1);
        d.show();
        d.okButton->click();
        // Nothing to send while the station is not connected; the local user stays.
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(gsecuritySession().signedOnUser, &ann);
    }
    CSignOffDialog d;
    d.show();
    d.okButton->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
}

}  // namespace
