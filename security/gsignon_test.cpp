#include "security/gsignon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "platform/testwait.h"
#include "security/guserdatabase.h"
#include "security/securitytestsupport.h"

namespace {

// A disk that stops answering: the first sync after arm() waits at the gate until the test
// releases it. Every other sync of this test program goes to the system as usual.
struct signOnDiskHold {
    void arm() { armed.store(true); }
    void pass() {
        if (armed.exchange(false)) gate.pass();
    }
    std::atomic<bool> armed{false};
    platform::heldGate gate;
};

signOnDiskHold& signOnDisk() {
    static signOnDiskHold disk;
    return disk;
}


}  // namespace

extern "C" int fsync(int fd) {
    signOnDisk().pass();
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

using securitytest::securityFixture;

class EmergencyLogon : public securityFixture {
protected:
    void SetUp() override {
        securityFixture::SetUp();
        guserDatabase::load(session);
        gsecurityServices withDialog = securityServices();
        withDialog.askEmergencyPassword = [](const gstr& name, gstr& password) {
            askedFor = std::string(name.view());
            if (cancel) return 0;
            password.assign("NewSecret1");
            return 1;
        };
        dialog.emplace(withDialog);
        askedFor.clear();
        cancel = false;
        flag = std::string(emergencyLogonFlagPath().view());
    }
    void createFlag(mode_t mode) const {
        int fd = ::open(flag.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(chmod(flag.c_str(), mode), 0);
    }

    // The steps in the order the Sign On dialog runs them (the file's on a thread of its own,
    // here on the test's), the save waited for.
    int logon() {
        if (!emergencyLogonOffered()) {
            refuseEmergencyLogon();
            return 0;
        }
        gstr password;
        if (askEmergencyLogonPassword(session, password) != 1) return 0;
        const int signedOn = completeEmergencyLogon(session, takeEmergencyLogonFlag([] { return true; }), password);
        EXPECT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));
        return signedOn;
    }

    std::optional<gservicesScope<gsecurityServices>> dialog;
    static inline std::string askedFor;
    static inline bool cancel = false;
    std::string flag;
};

TEST_F(EmergencyLogon, NeedsTheOwnersFlagFileAndUsesItUp) {
    // No flag: refused before any dialog, logged and told.
    EXPECT_EQ(logon(), 0);
    EXPECT_TRUE(askedFor.empty());
    EXPECT_EQ(gui.logCount("Emergency logon refused"), 1);
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_NE(gui.boxes[0].text.find("The emergency logon is not allowed"), std::string::npos);
    ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);

    // A flag that others may write, or that is not a plain file, does not count.
    createFlag(0666);
    EXPECT_EQ(logon(), 0);
    ASSERT_EQ(unlink(flag.c_str()), 0);
    ASSERT_EQ(symlink("/etc/hostname", flag.c_str()), 0);
    EXPECT_EQ(logon(), 0);
    ASSERT_EQ(unlink(flag.c_str()), 0);
    EXPECT_TRUE(askedFor.empty());

    // Cancelled in the dialog: nothing changes and the flag stays.
    createFlag(0600);
    cancel = true;
    EXPECT_EQ(logon(), 0);
    EXPECT_EQ(askedFor, "System administrator");
    EXPECT_EQ(session.signedOnUser, nullptr);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0);

    cancel = false;
    EXPECT_EQ(logon(), 1);
    ASSERT_NE(session.signedOnUser, nullptr);
    EXPECT_EQ(session.signedOnUser->builtIn, 1);
    EXPECT_EQ(session.signedOnConnection, nullptr);
    EXPECT_NE(access(flag.c_str(), F_OK), 0);   // used up
    EXPECT_EQ(gui.logCount("Emergency logon: a new password was set for System administrator"), 1);
    EXPECT_EQ(gui.logCount("NewSecret1"), 0);

    // The new password was saved with the database.
    resetSignOnState();
    guserDatabase::load(session);
    EXPECT_EQ(signOnLocal(gstr("System administrator"), gstr("NewSecret1")), 1);
    EXPECT_EQ(logon(), 0);   // and no second time without a new flag
}

// The take is what makes the logon happen once: it removes only a flag that counts, never
// one whose caller gave up while the check waited, and only one of two takes gets it. What
// it found decides the logon, which sets no password and logs a refusal unless taken.
TEST_F(EmergencyLogon, TheTakeRemovesTheFlagOnceAndOnlyWhileWanted) {
    ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);
    const auto wanted = [] { return true; };
    EXPECT_EQ(takeEmergencyLogonFlag(wanted), gemergencyFlag::refused) << "no flag";
    createFlag(0622);
    EXPECT_EQ(takeEmergencyLogonFlag(wanted), gemergencyFlag::refused) << "others may write it";
    EXPECT_EQ(access(flag.c_str(), F_OK), 0);
    ASSERT_EQ(chmod(flag.c_str(), 0600), 0);
    EXPECT_EQ(takeEmergencyLogonFlag([] { return false; }), gemergencyFlag::notWanted);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0) << "a take given up keeps the flag";
    EXPECT_EQ(takeEmergencyLogonFlag(wanted), gemergencyFlag::taken);
    EXPECT_NE(access(flag.c_str(), F_OK), 0);
    EXPECT_EQ(takeEmergencyLogonFlag(wanted), gemergencyFlag::refused) << "used up";

    struct completeCase {
        gemergencyFlag taken;
        int refusals;
    };
    for (const completeCase c : {completeCase{gemergencyFlag::refused, 1}, {gemergencyFlag::notWanted, 0}}) {
        gui.logLines.clear();
        gstr password("NewSecret1");
        EXPECT_EQ(completeEmergencyLogon(session, c.taken, password), 0);
        EXPECT_NE(password, gstr("NewSecret1")) << "wiped";
        EXPECT_EQ(gui.logCount("Emergency logon refused"), c.refusals);
        EXPECT_EQ(gui.logCount("new password"), 0);
        EXPECT_EQ(session.signedOnUser, nullptr);
    }
    gui.logLines.clear();
    logEmergencyFlagTakenLate();
    EXPECT_EQ(gui.logCount("Emergency logon refused: "), 1);
    EXPECT_EQ(gui.logCount("Create the file again"), 1);
}

class SignOnQuestion : public securityFixture {};

// Someone of a higher level is signed on through an uplink port, and this computer's operator
// is asked whether to sign on over them: the question waits for the operator, but whoever
// asks who is signed on meanwhile (a control, the uplink, a peer) does not; an OK then signs on.
TEST_F(SignOnQuestion, TheTakeOverQuestionWaitsForTheOperatorWithoutTheUserRecordLock) {
    guserEntry& portUser = addUser("port", 4, "port1");
    addUser("op", 2, "op1");
    ASSERT_EQ(signOnUplink(gstr("Supervisor"), portUser), 1);
    securitytest::awayOperator away;
    gservicesScope<gfoundationServices> boxes({.gui = &away});
    int result = -1;
    EXPECT_EQ(securitytest::lockWhileHeldAt(away.box, session.mutex(),
                                            [&] { result = signOnLocal(gstr("op"), gstr("op1")); }),
              1)
        << "-1: the operator was not asked; 0: the user-record lock was held while the question waited";
    EXPECT_EQ(result, 1);
    ASSERT_NE(session.signedOnUser, nullptr);
    EXPECT_EQ(session.signedOnUser->name, gstr("op"));
}

// The Sign On dialog asks this before it shows its emergency button: only a plain file of
// the data folder's owner that nobody else may write counts.
TEST_F(EmergencyLogon, IsOfferedOnlyForTheOwnersOwnFlagFile) {
    EXPECT_FALSE(emergencyLogonOffered()) << "no system folder";
    ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);
    EXPECT_FALSE(emergencyLogonOffered()) << "no flag";

    struct modeCase {
        mode_t mode;
        bool offered;
    };
    for (const modeCase c : {modeCase{0600, true}, {0400, true}, {0644, true}, {0620, false}, {0602, false}}) {
        createFlag(c.mode);
        EXPECT_EQ(emergencyLogonOffered(), c.offered) << std::oct << c.mode;
        ASSERT_EQ(unlink(flag.c_str()), 0);
    }

    const std::string target = guserDatabase::systemFolder() + "/target";
    ASSERT_EQ(close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(symlink(target.c_str(), flag.c_str()), 0);
    EXPECT_FALSE(emergencyLogonOffered()) << "a link to the owner's file";
    ASSERT_EQ(unlink(flag.c_str()), 0);
    ASSERT_EQ(mkdir(flag.c_str(), 0700), 0);
    EXPECT_FALSE(emergencyLogonOffered()) << "a folder";
    ASSERT_EQ(rmdir(flag.c_str()), 0);

    // Another account's file; only an administrator can give a file away.
    if (geteuid() == 0) {
        constexpr uid_t otherAccount = 65534;
        createFlag(0600);
        ASSERT_EQ(chown(flag.c_str(), otherAccount, otherAccount), 0);
        EXPECT_FALSE(emergencyLogonOffered()) << "another account's file";
        EXPECT_EQ(takeEmergencyLogonFlag([] { return true; }), gemergencyFlag::refused);
        EXPECT_EQ(access(flag.c_str(), F_OK), 0) << "another account's file is not removed";
    }
}

// The new password is written while the disk does not answer (its sync held): the logon
// hands the write to the users file's writer thread and signs on without waiting for the
// disk (it runs on the window's thread), whoever asks who is signed on meanwhile (a control,
// the uplink, a peer's connection) does not wait either, and the password is on disk once the
// disk answers.
TEST_F(EmergencyLogon, TheNewPasswordIsWrittenWithoutHoldingTheLogonOrTheUserRecordLock) {
    ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);
    createFlag(0600);
    signOnDiskHold& disk = signOnDisk();
    disk.arm();
    gstr password("NewSecret1");
    {
        platform::boundWatch watch(platform::conditionWait, [&disk] { disk.gate.release(); });
        EXPECT_EQ(completeEmergencyLogon(session, takeEmergencyLogonFlag([] { return true; }), password), 1);
        EXPECT_FALSE(watch.standDown()) << "the logon waited for the disk";
    }
    ASSERT_TRUE(disk.gate.waitArrived()) << "the new password was never written";
    {
        gmutexLock lock(session.mutex(), gtimeout(static_cast<uint32_t>(platform::conditionWait.count())));
        EXPECT_TRUE(lock.held()) << "the user-record lock was held while the disk did not answer";
    }
    ASSERT_NE(session.signedOnUser, nullptr);
    EXPECT_EQ(session.signedOnUser->builtIn, 1);
    disk.gate.release();
    ASSERT_TRUE(guserDatabase::waitForSaves(platform::conditionWait));

    resetSignOnState();
    guserDatabase::load(session);
    EXPECT_EQ(signOnLocal(gstr("System administrator"), gstr("NewSecret1")), 1);
}

}  // namespace
