/*
 * Checks how clearance levels are loaded and stored, and how they decide who may act. The first
 * two tests go through the Security key: defaults, limits on stored values, and writing back. The
 * last one moves a single session from nobody signed on, to a remote peer, to an uplink port, and
 * each step relies on the state the one before it left.
 */
#include "security/gclearancelevels.h"

#include "foundation/gregistrykey.h"
#include "security/securitytestsupport.h"

namespace {

using securitytest::securityFixture;

class ClearanceLevels : public securityFixture {};

TEST_F(ClearanceLevels, DefaultsWithAnEmptyRegistry) {
    // Written out instead of taken from defaultLevel, so that a changed default fails here.
    const int32_t expected[gclearanceLevels::count] = {2, 2, 2, 3, 2, 3, 3, 3, 4, 4, 4};
    guserRecord fresh;
    gclearanceLevels::read(fresh);
    for (int i = 0; i < gclearanceLevels::count; ++i) {
        EXPECT_EQ(fresh.clearances[i], expected[i]) << gclearanceLevels::registryName(i);
        EXPECT_EQ(gclearanceLevels().operator[](i), expected[i]);
    }
}

TEST_F(ClearanceLevels, StoredValuesAreReadAndKeptWithinOneToFour) {
    gregistryKey key("Security");
    struct storedCase {
        const char* name;
        int index;
        int stored;
        int expected;
    } cases[] = {
        {"AcknowledgeLevel", gclearanceLevels::acknowledge, 4, 4},
        {"ControlLevel", gclearanceLevels::control, 0, 1},          // would allow it even to nobody here
        {"MaskLevel", gclearanceLevels::mask, -7, 1},
        {"SetNameLevel", gclearanceLevels::setName, 9, 4},          // would lock everyone out
        {"LogFileLevel", gclearanceLevels::logFile, 1, 1},
        {"UplinkPortLevel", gclearanceLevels::uplinkPort, 3, 3},
    };
    for (const auto& c : cases) key.writeInt(c.name, c.stored);
    key.writeString("CalibrateLevel", "4");   // not a number: the default
    guserRecord record;
    gclearanceLevels::read(record);
    for (const auto& c : cases) EXPECT_EQ(record.clearances[c.index], c.expected) << c.name;
    EXPECT_EQ(record.clearances[gclearanceLevels::calibrate], 3);
    // No case stores this one, so it shows a missing value next to stored ones.
    EXPECT_EQ(record.clearances[gclearanceLevels::diagnostics], 2);

    // Written back and read again they stay.
    record.clearances[gclearanceLevels::diagnostics] = 4;
    gclearanceLevels::write(record);
    EXPECT_EQ(key.readInt("DiagnosticsLevel", 0), 4);
    // The key held 0, the read raised it to 1 in the record, and the write put that 1 back. The
    // fallback of 0 would expose a missing value.
    EXPECT_EQ(key.readInt("ControlLevel", 0), 1);
}

TEST_F(ClearanceLevels, WhoMayActDependsOnWhereTheUserSignedOn) {
    securitytest::testPeer a, b;
    // Lowered to the level that counts when nobody is signed on, while acknowledge stays above it.
    session.current.clearances[gclearanceLevels::mask] = 1;
    // Nobody signed on: clearance 1 is allowed here, 2 is not.
    EXPECT_EQ(gmayLocally(session, gclearanceLevels::mask), 1);
    EXPECT_EQ(gmayLocally(session, gclearanceLevels::acknowledge), 0);

    addUser("remote", 3, "remote1");
    uint8_t digest[guserDigestSize];
    std::memcpy(digest, session.users.find(gstr("remote"))->digest, guserDigestSize);
    ASSERT_EQ(signOnCheck(gstr("remote"), digest, &a, 0), 1);
    // A remote user: nothing guarded here, not even clearance 1.
    EXPECT_EQ(gmayLocally(session, gclearanceLevels::mask), 0);
    // Judged by the signed-on user's own level 3, which reaches acknowledge but not setName at 4;
    // the local level plays no part.
    EXPECT_EQ(gmayFromPeer(session, &a, gclearanceLevels::acknowledge), 1);
    EXPECT_EQ(gmayFromPeer(session, &b, gclearanceLevels::acknowledge), 0);   // only its own connection
    EXPECT_EQ(gmayFromPeer(session, &a, gclearanceLevels::setName), 0);

    securitytest::testPort port("P1");
    port.user.level = 2;
    // Level 2 would be enough, but the port's user is not the one signed on.
    EXPECT_EQ(gmayFromUplink(session, port.user, gclearanceLevels::acknowledge), 0);
    // Needed first: an uplink port cannot push out a user of equal or higher level, and 3 is above
    // the port's 2.
    ASSERT_EQ(signOff(session, &a), 1);
    ASSERT_EQ(signOnUplink(gstr("sup"), port.user), 1);
    EXPECT_EQ(gmayFromUplink(session, port.user, gclearanceLevels::acknowledge), 1);
    EXPECT_EQ(gmayFromUplink(session, port.user, gclearanceLevels::calibrate), 0);
    // The peer's right ended with its sign-off, though its connection object is still there.
    EXPECT_EQ(gmayFromPeer(session, &a, gclearanceLevels::acknowledge), 0);
}

}  // namespace
