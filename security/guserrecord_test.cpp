#include "security/guserrecord.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/testwait.h"
#include "security/securitytestsupport.h"

namespace {


using securitytest::securityFixture;

class UserRecord : public securityFixture {};

TEST_F(UserRecord, NewAndResetRecords) {
    guserRecord global(true), other;
    EXPECT_EQ(global.level, 1);
    EXPECT_EQ(other.level, 0);
    EXPECT_TRUE(global.name.isNull());
    EXPECT_TRUE(global.shiftEndDate.isUnset());
    EXPECT_TRUE(std::isinf(global.shiftEndTime) && global.shiftEndTime < 0);

    guserEntry& op = addUser("op", 3, "opPass1", 60000);
    global.setFromEntry(op, false);
    EXPECT_EQ(global.level, 3);
    EXPECT_EQ(global.name, gstr("op"));
    gdateTime now;
    now.setNowUtc();
    EXPECT_NEAR(global.shiftEndTime, now.toSeconds() + 60, 2);
    global.setFromEntry(op, true);
    EXPECT_EQ(global.level, 0);
    EXPECT_TRUE(global.shiftEndDate.isUnset());

    securitytest::testPort port("Uplink 1");
    other.setFromEntry(port.user, true);
    EXPECT_EQ(other.secondName, gstr("Uplink 1"));
    global.clearances[0] = 3;
    global.reset();
    other.reset();
    EXPECT_EQ(global.level, 1);
    EXPECT_EQ(other.level, 0);
    EXPECT_TRUE(other.secondName.isNull());
    EXPECT_EQ(global.clearances[0], 3);   // the clearances stay
}

TEST_F(UserRecord, StreamFormFollowsThePeerVersion) {
    securitytest::testPort port("Uplink 7");
    port.user.level = 3;
    ASSERT_EQ(signOnUplink(gstr("scada"), port.user), 1);
    session.current.clearances[gclearanceLevels::acknowledge] = 3;

    for (uint32_t version : {516u, 517u}) {
        securitytest::duplexStream out;
        out.setPeerVersion(version);
        session.current.write(out, session.signedOnUser->level, session.shiftEnd);
        out.flush();

        std::vector<uint8_t> expected = {0x55, 0x50, 0x00, 0x05, 's', 'c', 'a', 'd', 'a'};
        if (version >= gpeerSince::secondName) {
            const std::vector<uint8_t> second = {0x55, 0x5D, 0x00, 0x08, 'U', 'p', 'l', 'i', 'n', 'k', ' ', '7'};
            expected.insert(expected.end(), second.begin(), second.end());
        }
        // The entry's level (the local level is 0 for an uplink user), the two clearances.
        expected.insert(expected.end(), {3, 3, 2});
        ASSERT_EQ(out.output.size(), expected.size() + 24) << version;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.output.begin())) << version;

        guserRecord remote;
        securitytest::duplexStream in;
        in.setPeerVersion(version);
        in.input = out.output;
        remote.read(in);
        EXPECT_EQ(remote.name, gstr("scada"));
        EXPECT_EQ(remote.secondName.isNull(), version < 517);
        EXPECT_EQ(remote.level, 3);
        EXPECT_EQ(remote.clearances[gclearanceLevels::acknowledge], 3);
        EXPECT_EQ(remote.clearances[gclearanceLevels::control], 2);
        EXPECT_EQ(remote.shiftEndDate, session.shiftEnd);

        guserRecord otherUser;
        securitytest::duplexStream in2;
        in2.setPeerVersion(version);
        in2.input.assign(out.output.begin(), out.output.begin() + static_cast<long>(expected.size()) - 3);
        otherUser.readOther(in2);
        EXPECT_EQ(otherUser.name, gstr("scada"));
        EXPECT_EQ(otherUser.secondName.isNull(), version < 517);
        EXPECT_EQ(otherUser.level, 0);
    }

    // A bad string tag is the stream's protocol error.
    securitytest::duplexStream bad;
    bad.input = {0x00, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'};
    guserRecord target;
    try {
        target.read(bad);
        FAIL();
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }
}

TEST_F(UserRecord, ShiftTimerSignsOffAfterAShortShift) {
    addUser("short", 2, "short1", 40);
    addUser("endless", 3, "endless1", 0);
    ASSERT_EQ(signOnLocal(gstr("endless"), gstr("endless1")), 1);
    EXPECT_EQ(frame.period, 0u);   // an unlimited shift runs no timer

    gdateTime start, signedOn;
    start.setNowUtc();
    ASSERT_EQ(signOnLocal(gstr("short"), gstr("short1")), 1);
    signedOn.setNowUtc();
    ASSERT_EQ(frame.period, 40u);
    // The shift ends a moment after the sign-on, however long a busy machine made it take
    // (the margin is the stored time's rounding).
    EXPECT_GE(session.shiftEnd.toSeconds(), start.toSeconds() - 2.0);
    EXPECT_LE(session.shiftEnd.toSeconds(), signedOn.toSeconds() + 2.0);

    // The main window's timer fires in the GUI thread once the period has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(frame.period + 10));
    gsignOnTimerProc(session);
    EXPECT_EQ(session.signedOnUser, nullptr);
    EXPECT_EQ(session.current.level, 1);
    EXPECT_EQ(frame.period, 0u);
    ASSERT_FALSE(gui.boxes.empty());
    EXPECT_EQ(gui.boxes.back().text, "Your shift has run out. You have been signed off.");
    EXPECT_EQ(gui.logCount("short signed off"), 1);

    // An event left over from an earlier sign-on ends nobody's shift.
    ASSERT_EQ(signOnLocal(gstr("short"), gstr("short1")), 1);
    ASSERT_EQ(signOnLocal(gstr("endless"), gstr("endless1")), 1);
    EXPECT_EQ(frame.period, 0u);
    gsignOnTimerProc(session);
    ASSERT_NE(session.signedOnUser, nullptr);
    EXPECT_EQ(session.signedOnUser->name, gstr("endless"));

    // Signing off stops the timer.
    ASSERT_EQ(signOnLocal(gstr("short"), gstr("short1")), 1);
    EXPECT_EQ(frame.period, 40u);
    ASSERT_EQ(signOff(session, nullptr), 1);
    EXPECT_EQ(frame.period, 0u);
    EXPECT_TRUE(session.shiftEnd.isUnset());
}

// An operator who is away from the box that says the shift has run out: the box waits for
// them, but whoever asks who is signed on meanwhile (a control, the uplink, a peer) does not.
TEST_F(UserRecord, TheShiftsEndBoxWaitsForTheOperatorWithoutTheUserRecordLock) {
    addUser("short", 2, "short1", 40);
    ASSERT_EQ(signOnLocal(gstr("short"), gstr("short1")), 1);
    securitytest::awayOperator away;
    gservicesScope<gfoundationServices> boxes({.gui = &away});
    EXPECT_EQ(securitytest::lockWhileHeldAt(away.box, session.mutex(), [this] { gsignOnTimerProc(session); }), 1)
        << "-1: the shift's end showed no box; 0: the user-record lock was held while the box waited";
    EXPECT_EQ(session.signedOnUser, nullptr);
}

TEST_F(UserRecord, SignOnResultsReachTheMainWindowWhileItExists) {
    gpostToMainFrame(1);
    gpostToMainFrame(0);
    EXPECT_EQ(frame.results, (std::vector<int>{1, 0}));
    gsecurityServices withoutWindow = securityServices();
    withoutWindow.mainFrame = nullptr;
    gservicesScope<gsecurityServices> windowGone(withoutWindow);
    gpostToMainFrame(1);
    EXPECT_EQ(frame.results.size(), 2u);
}

}  // namespace
