/*
 * Checks the sign-on messages at two depths. The first two tests run the reader and the reply
 * writer alone on memory streams, with tables of peer versions and expected bytes. The others use
 * the SignOn fixture, which routes peer sign-ons through serveSignOn and connects the session's
 * notices to the real writers, so the bytes collected by the test peers show replies and
 * broadcasts in their order. Sign-ons at this computer and from uplink ports go through the base
 * fixture. The tests also follow the log, the message boxes, the throttle and the service hooks.
 */
#include "net/gsignonmessages.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/gfile.h"
#include "foundation/gmemorystream.h"
#include "foundation/plog.h"

#include "security/guserdatabase.h"
#include "security/securitytestsupport.h"

namespace {

using namespace gpeer;
using securitytest::securityFixture;
using securitytest::testPeer;
using securitytest::testPort;

// Builds a string as the stream carries it: a four-byte tag, high byte first, then the characters.
// The low half of the tag is the length and the high half is the length XOR 0x5555, so "ann" gives
// 0x5556 and 0x0003, that is 55 56 00 03 followed by the three letters. This holds for lengths
// that fit in 16 bits.
std::vector<uint8_t> signOnStringBytes(const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    const uint32_t tag = ((n ^ 0x5555u) << 16) | n;
    std::vector<uint8_t> out = {static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
                                static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// High byte first, whatever the byte order of the machine: 0x01020304 becomes 01 02 03 04.
std::vector<uint8_t> signOnInt32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The size is compared first so that std::equal cannot run past the shorter vector. An empty
// prefix matches any output, so callers that expect silence must check for emptiness themselves.
bool signOnStartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Each form of a request reads into the same plain fields, whatever the peer's version.
TEST(SignOnMessages, RequestsReadByVersion) {
    // A fill other than zero, because the request's own digest starts out zeroed and a digest that
    // was never read would otherwise look right.
    const std::vector<uint8_t> digest(guserDigestSize, 0xD1);
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct requestCase {
        const char* what;
        uint8_t code;
        uint32_t version;
        std::vector<uint8_t> fields;
        bool hasName, hasDigest;
        const char* password;
    };
    // Versions 511 and 510 stand on either side of the change in form. The old confirmed row
    // expects an empty password although its digest arrives in that field, since the reader moves
    // it to digest and clears the string.
    const requestCase cases[] = {
        {"salt", codeSalt, 600, signOnStringBytes("ann"), true, false, ""},
        {"salted sign-on", codeSignOn, 511, digest, false, true, ""},
        {"confirmed", codeSignOnConfirmed, 600, join({signOnStringBytes("ann"), digest}), true, true, ""},
        {"old sign-on", codeSignOn, 510, join({signOnStringBytes("ann"), signOnStringBytes("pw")}), true, false, "pw"},
        {"old confirmed", codeSignOnConfirmed, 501,
         join({signOnStringBytes("ann"), signOnStringBytes(std::string(digest.begin(), digest.end()))}), true, true, ""},
        {"sign-off", codeSignOff, 600, {}, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh stream and request for each row, so no field can be left over from the row
        // before.
        gmemoryStream stream(c.fields);
        stream.setPeerVersion(c.version);
        signOnRequest request;
        readSignOnRequest(stream, c.code, request);
        EXPECT_TRUE(isSignOnRequestCode(c.code));
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.hasName, c.hasName);
        if (c.hasName) {
            EXPECT_EQ(request.name, gstr("ann"));
        }
        EXPECT_EQ(request.hasDigest, c.hasDigest);
        if (c.hasDigest) {
            EXPECT_TRUE(std::equal(digest.begin(), digest.end(), request.digest));
        }
        EXPECT_EQ(std::string(request.password.view()), c.password);
        EXPECT_EQ(stream.remaining(), 0u) << "every field was read";
    }
    EXPECT_FALSE(isSignOnRequestCode(codeRunControl));
}

// Each outcome's reply, by the peer's version; the outcomes a peer never hears write nothing.
TEST(SignOnMessages, RepliesWrittenByVersion) {
    uint8_t digest[guserDigestSize];
    std::fill(std::begin(digest), std::end(digest), 0xD2);
    const std::vector<uint8_t> name = signOnStringBytes("ann");
    // Both forms begin with the code and the name and differ in the digest: 20 raw bytes for a new
    // peer, the same 20 behind a four-byte tag for an old one. With "ann" that makes 1 + 7 + 20 =
    // 28 bytes against 1 + 7 + 24 = 32.
    std::vector<uint8_t> lowerNew = {codeLowerSignedOn}, lowerOld = {codeLowerSignedOn};
    lowerNew.insert(lowerNew.end(), name.begin(), name.end());
    lowerNew.insert(lowerNew.end(), digest, digest + guserDigestSize);
    lowerOld.insert(lowerOld.end(), name.begin(), name.end());
    const std::vector<uint8_t> digestText = signOnStringBytes(std::string(guserDigestSize, '\xD2'));
    lowerOld.insert(lowerOld.end(), digestText.begin(), digestText.end());
    struct replyCase {
        gsignOnOutcome outcome;
        uint32_t version;
        std::vector<uint8_t> bytes;
    };
    const replyCase cases[] = {
        {gsignOnOutcome::signedOn, 511, {codeAccepted}},
        {gsignOnOutcome::signedOn, 510, {}},
        {gsignOnOutcome::incorrect, 600, {codeIncorrect}},
        {gsignOnOutcome::notAllowed, 600, {codeSignOnNotAllowed}},
        {gsignOnOutcome::higherSignedOn, 501, {codeHigherSignedOn}},
        {gsignOnOutcome::lowerSignedOn, 511, lowerNew},
        {gsignOnOutcome::lowerSignedOn, 510, lowerOld},
        {gsignOnOutcome::refused, 600, {}},
        {gsignOnOutcome::closed, 600, {}},
    };
    for (const auto& c : cases) {
        // Packs both values into one number for the failure message: an outcome with the value 2
        // at version 511 shows as 2511.
        SCOPED_TRACE(static_cast<int>(c.outcome) * 1000 + static_cast<int>(c.version));
        gmemoryStream stream;
        stream.setPeerVersion(c.version);
        // The return value must be true exactly when bytes are expected, because writeToPeer
        // decides on it whether to flush.
        EXPECT_EQ(writeSignOnReply(stream, c.outcome, gstr("ann"), digest), !c.bytes.empty());
        stream.flush();
        EXPECT_EQ(stream.bytes(), c.bytes);
    }
}

// Joins the shared security fixture to the message code under test. Peers a and b record what they
// are sent, while the two ports stand for uplink origins. Tests drive it either with a ready
// digest through signOnCheck or with wire bytes through serveSignOnCode.
class SignOn : public securityFixture {
protected:
    // The connections are told what the server would tell them, in its bytes.
    void SetUp() override {
        securityFixture::SetUp();
        peers.signedOff = gpeer::tellSignedOff;
        peers.currentUser = gpeer::tellCurrentUser;
    }
    // A sign-on from a server connection as the server serves it, reply and all; this
    // computer's and an uplink port's as the fixture does them.
    int signOnCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer* connection, int confirmed) {
        // Sorted out first because the code below dereferences the pointer: null means this
        // computer and guplinkConnection marks an uplink port.
        if (!connection || connection == guplinkConnection)
            return securityFixture::signOnCheck(name, digest, connection, confirmed);
        signOnRequest request;
        request.code = confirmed ? codeSignOnConfirmed : codeSignOn;
        // The name is given even with code 19, so a test can sign on without first asking for the
        // salt.
        request.hasName = true;
        request.name.assignFrom(name);
        request.hasDigest = true;
        std::memcpy(request.digest, digest, guserDigestSize);
        // Every other outcome becomes 0, be it a wrong password, a request to confirm or a
        // connection that closed while waiting. Tests tell these apart by the bytes the peer
        // received.
        return serveSignOn(session, *connection, request) == gsignOnOutcome::signedOn ? 1 : 0;
    }
    // Reads a sign-on request that follows its code on the connection and serves it; 0 for
    // a code that starts no sign-on request.
    int serveSignOnCode(gsignOnPeer& connection, uint8_t code) {
        if (!isSignOnRequestCode(code)) return 0;
        signOnRequest request;
        // A stream error thrown here is not caught, which lets the tests of malformed fields see
        // it.
        readSignOnRequest(connection.peerStream(), code, request);
        serveSignOnRequest(session, connection, request);
        // Means that the code was served, not that the user is signed on: a wrong password also
        // returns 1, with 27 in the peer's output.
        return 1;
    }
    void signOnChallenge(gstr& name, uint8_t digest[guserDigestSize], gstream& stream) {
        // The qualification is needed: inside the class the plain name finds this member, which
        // hides the function of the namespace.
        gpeer::signOnChallenge(session, name, digest, stream);
    }

    // Signs the user of that place on: 'l' this computer, 'a' or 'b' a peer, '1' or '2' an
    // uplink port. The user's name is made from the place and the level.
    int signOnAt(char where, int level, int confirmed = 0) {
        // Place 'b' and level 4 give the name "b4".
        const std::string name = std::string(1, where) + std::to_string(level);
        if (where == '1' || where == '2') {
            testPort& port = where == '1' ? port1 : port2;
            port.user.level = level;
            return signOnUplink(gstr(name), port.user);
        }
        // A user left from an earlier call can be used again, since the name includes the level
        // and so the entry found has the level asked for.
        guserEntry* user = session.users.find(gstr(name));
        if (!user) user = &addUser(name.c_str(), level, "password");
        if (where == 'l') return signOnLocal(gstr(name), gstr("password"));
        // Sends the stored digest itself, so the password is right in every case and the result
        // depends on the conflict rules alone.
        return signOnCheck(gstr(name), user->digest, where == 'a' ? &a : &b, confirmed);
    }
    // Drops what the setup caused, so that later checks see just the step under test. Peer
    // versions and the session stay as they are.
    void clearOutputs() {
        a.stream.output.clear();
        b.stream.output.clear();
        gui.boxes.clear();
        gui.logLines.clear();
    }
    std::string signedOnName() const { return session.signedOnUser ? std::string(session.signedOnUser->name.view()) : ""; }

    testPeer a, b;
    testPort port1{"Port 1"}, port2{"Port 2"};
};

// Runs one sign-on against another for each pairing of origins and levels. A row first puts the
// current user in place, then lets the second one arrive, and compares the result, the question
// asked here, the box posted and the bytes both peers receive.
TEST_F(SignOn, ConflictMatrix) {
    struct conflictCase {
        const char* what;
        char current;          // 'n' nobody, else as signOnAt
        int currentLevel;
        char arriving;
        int arrivingLevel;
        int confirmed;
        uint32_t versionA;     // the peer versions
        uint32_t versionB;
        int answer;            // to the local question
        int result;
        const char* question;  // the start of the question asked, or null
        std::vector<uint8_t> toA, toB;   // the first bytes each peer receives
        bool exactB;           // B receives exactly toB
        bool postedSignedOff;  // the "signed off by a higher clearance" box was posted
    };
    // The sign-on codes the peers receive, under short names for the table.
    constexpr uint8_t other = codeOtherUser, record = codeYourRecord, accepted = codeAccepted,
                      offHigher = codeSignedOffHigher, offLocal = codeSignedOffLocal, lowerOn = codeLowerSignedOn,
                      higherOn = codeHigherSignedOn;
    // Two rows show how confirmation works. With l2 signed on here, b4 arriving unconfirmed gets
    // 28 and the result is 0, so l2 stays. The same arrival with confirmed set gets 54 and then
    // 25, the result is 1, and the box about a higher clearance is posted. An equal level is not
    // enough for a remote user: b2 against l2 gets 29.
    const conflictCase cases[] = {
        {"remote onto nobody", 'n', 0, 'b', 2, 0, 600, 600, gidOk, 1, nullptr, {other},
         {accepted, record}, false, false},
        {"remote onto nobody, old peer", 'n', 0, 'b', 2, 0, 600, 510, gidOk, 1, nullptr, {other},
         {record}, false, false},
        {"remote lower than local", 'l', 3, 'b', 2, 0, 600, 600, gidOk, 0, nullptr, {}, {higherOn}, true, false},
        {"remote equal to local", 'l', 2, 'b', 2, 0, 600, 600, gidOk, 0, nullptr, {}, {higherOn}, true, false},
        {"remote higher, unconfirmed", 'l', 2, 'b', 4, 0, 600, 600, gidOk, 0, nullptr, {}, {lowerOn}, false, false},
        {"remote higher, confirmed", 'l', 2, 'b', 4, 1, 600, 600, gidOk, 1, nullptr, {},
         {accepted, record}, false, true},
        {"local onto higher remote, OK", 'a', 4, 'l', 1, 0, 600, 600, gidOk, 1, "Someone with the same or higher",
         {offLocal, other}, {other}, false, false},
        {"local onto remote of old peer", 'a', 4, 'l', 1, 0, 501, 600, gidOk, 1, "Someone with the same or higher",
         {offHigher, other}, {other}, false, false},
        {"local onto remote of the first peer that knows 36", 'a', 4, 'l', 1, 0, 502, 600, gidOk, 1,
         "Someone with the same or higher", {offLocal, other}, {other}, false, false},
        {"local onto higher remote, Cancel", 'a', 4, 'l', 1, 0, 600, 600, gidCancel, 0,
         "Someone with the same or higher", {}, {}, true, false},
        {"local onto lower remote, OK", 'a', 1, 'l', 3, 0, 600, 600, gidOk, 1, "Someone with a lower",
         {offLocal, other}, {other}, false, false},
        {"local onto lower remote, Cancel", 'a', 1, 'l', 3, 0, 600, 600, gidCancel, 0, "Someone with a lower", {},
         {}, true, false},
        {"local onto uplink", '1', 4, 'l', 2, 0, 600, 600, gidOk, 1, "Someone with the same or higher", {other},
         {other}, false, false},
        {"same peer, lower user", 'a', 3, 'a', 1, 0, 600, 600, gidOk, 1, nullptr, {accepted, record},
         {other}, false, false},
        {"other peer, higher, confirmed", 'a', 2, 'b', 4, 1, 600, 600, gidOk, 1, nullptr, {offHigher, other},
         {accepted, record}, false, false},
        {"other peer, higher, confirmed, old", 'a', 2, 'b', 4, 1, 600, 505, gidOk, 1, nullptr, {offHigher, other},
         {record}, false, false},
        {"uplink lower than remote", 'a', 3, '1', 2, 0, 600, 600, gidOk, 0, nullptr, {}, {}, true, false},
        {"uplink higher than remote", 'a', 2, '1', 3, 0, 600, 600, gidOk, 1, nullptr, {offHigher, other},
         {other}, false, false},
        {"uplink higher than local", 'l', 2, '1', 3, 0, 600, 600, gidOk, 1, nullptr, {other}, {other}, false, true},
        {"uplink onto equal uplink", '1', 3, '2', 3, 0, 600, 600, gidOk, 0, nullptr, {}, {}, true, false},
        {"uplink onto lower uplink", '1', 2, '2', 3, 0, 600, 600, gidOk, 1, nullptr, {other}, {other}, false, false},
        {"same uplink again", '1', 3, '1', 3, 0, 600, 600, gidOk, 1, nullptr, {other}, {other}, false, false},
        {"remote onto uplink, unconfirmed", '1', 2, 'b', 4, 0, 600, 600, gidOk, 0, nullptr, {},
         {lowerOn}, false, false},
        {"remote onto uplink, confirmed", '1', 2, 'b', 4, 1, 600, 600, gidOk, 1, nullptr, {},
         {accepted, record}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one fixture, so the state of the previous row has to go before the
        // versions and peers are set.
        resetSignOnState();
        a.stream.setPeerVersion(c.versionA);
        b.stream.setPeerVersion(c.versionB);
        peers.peers = {&a, &b};
        gui.answer = gidOk;
        if (c.current != 'n') {
            // Confirmed and with OK as the standing answer, so that no question can stop the setup
            // itself.
            ASSERT_EQ(signOnAt(c.current, c.currentLevel, 1), 1);
        }
        const std::string before = signedOnName();
        clearOutputs();
        // Set after the setup, because a Cancel meant for the arriving user must not affect the
        // current one.
        gui.answer = c.answer;

        EXPECT_EQ(signOnAt(c.arriving, c.arrivingLevel, c.confirmed), c.result);
        const std::string arrivingName = std::string(1, c.arriving) + std::to_string(c.arrivingLevel);
        // A sign-on that fails must leave the earlier user in place, not merely keep the new one
        // out.
        EXPECT_EQ(signedOnName(), c.result ? arrivingName : before);

        // A question is a box that waits for OK or Cancel. Posted boxes are notices and are looked
        // for separately below.
        const auto question = std::find_if(gui.boxes.begin(), gui.boxes.end(), [](const auto& box) {
            return !box.posted && (box.type & gmbOkCancel);
        });
        if (c.question) {
            ASSERT_NE(question, gui.boxes.end());
            // rfind with position 0 can match at the very start alone, so this tests how the text
            // begins.
            EXPECT_EQ(question->text.rfind(c.question, 0), 0u);
        } else {
            EXPECT_EQ(question, gui.boxes.end());
        }
        const bool posted = std::any_of(gui.boxes.begin(), gui.boxes.end(), [](const auto& box) {
            return box.posted && box.text.rfind("Someone with a higher clearance just signed on", 0) == 0;
        });
        EXPECT_EQ(posted, c.postedSignedOff);

        // A prefix is enough here, because a record or a name follows the codes and the table does
        // not list those bytes.
        EXPECT_TRUE(signOnStartsWith(a.stream.output, c.toA)) << "A got " << a.stream.output.size() << " bytes";
        // An empty prefix would match anything, so a failed sign-on is checked for real silence
        // towards A. On a successful row with an empty toA the bytes are left unchecked.
        if (c.toA.empty() && !c.result) {
            EXPECT_TRUE(a.stream.output.empty());
        }
        EXPECT_TRUE(signOnStartsWith(b.stream.output, c.toB)) << "B got " << b.stream.output.size() << " bytes";
        // Set on rows where B must get nothing beyond the list, such as the single 29 of a refused
        // sign-on, or no bytes at all after a Cancel.
        if (c.exactB) {
            EXPECT_EQ(b.stream.output, c.toB);
        }
    }
}

// Follows one replacement from start to end: a level 4 user at a peer displaces the level 2 user
// here, first asked to confirm and then accepted, and later signs off.
TEST_F(SignOn, BumpIsLoggedAndToldToEveryone) {
    peers.peers = {&a, &b};
    guserEntry& remote = addUser("Remo", 4, "remote1");
    ASSERT_EQ(signOnAt('l', 2), 1);
    EXPECT_EQ(gui.logCount("l2 signed on"), 1);
    clearOutputs();

    // Unconfirmed: the peer is asked to confirm, with the name and its digest.
    ASSERT_EQ(signOnCheck(gstr("Remo"), remote.digest, &b, 0), 0);
    std::vector<uint8_t> expected = {28};
    const std::vector<uint8_t> name = signOnStringBytes("Remo");
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), remote.digest, remote.digest + guserDigestSize);
    EXPECT_EQ(b.stream.output, expected);
    b.stream.output.clear();

    ASSERT_EQ(signOnCheck(gstr("Remo"), remote.digest, &b, 1), 1);
    // The log was cleared before the unconfirmed try, so a count of two also shows that the try
    // logged nothing. The sign-off of the old user must come before the sign-on of the new one.
    EXPECT_EQ(gui.logLines.size(), 2u) << gui.allLog();
    EXPECT_NE(gui.logLines[0].find("l2 signed off"), std::string::npos);
    EXPECT_NE(gui.logLines[1].find("Remo signed on from remote computer"), std::string::npos);
    // While a remote user is signed on, the level at this computer is 0 although that user has
    // level 4. After the sign-off below it is 1 again.
    EXPECT_EQ(session.current.level, 0);
    EXPECT_EQ(session.current.name, gstr("Remo"));
    // B gets 54, then 25 and its record; A gets 24 and the name.
    EXPECT_TRUE(signOnStartsWith(b.stream.output, std::vector<uint8_t>{54, 25}));
    expected = {24};
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});   // no second name
    EXPECT_EQ(a.stream.output, expected);

    // Its connection ends: signed off, and everyone hears that nobody is signed on.
    clearOutputs();
    // A peer that does not own the signed-on user cannot sign it off: the answer is 0 and b
    // remains the owner for the next line.
    EXPECT_EQ(signOff(session, &a), 0);
    ASSERT_EQ(signOff(session, &b), 1);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{26});
    EXPECT_EQ(gui.logCount("Remo signed off"), 1);
    EXPECT_EQ(session.current.level, 1);
}

TEST_F(SignOn, UplinkUsersAndSignOff) {
    peers.peers = {&a};
    // Version 517 is the first to receive the second name, here the name of the port.
    a.stream.setPeerVersion(517);
    port1.user.level = 3;
    ASSERT_EQ(signOnUplink(gstr("scada"), port1.user), 1);
    EXPECT_EQ(gui.logCount("scada signed on from uplink port Port 1"), 1);
    EXPECT_EQ(session.current.secondName, gstr("Port 1"));
    std::vector<uint8_t> expected = {24};
    // Both names follow the code as tagged strings, the user first and the port second.
    for (const auto& s : {"scada", "Port 1"}) {
        const auto bytes = signOnStringBytes(s);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(a.stream.output, expected);

    // The marker alone is not enough to sign an uplink user off; the port has to be the one that
    // signed it on. The null on the next line stands for this computer, which does not own the
    // user either.
    EXPECT_EQ(signOff(session, guplinkConnection, &port2), 0);   // another port's request
    EXPECT_EQ(signOff(session, nullptr), 0);
    EXPECT_EQ(signOff(session, guplinkConnection, &port1), 1);
    EXPECT_EQ(session.signedOnUser, nullptr);
}

TEST_F(SignOn, WrongPasswordsAndAllowSignOn) {
    guserEntry& user = addUser("op", 2, "right1");
    uint8_t wrong[guserDigestSize] = {};
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong1")), 0);
    EXPECT_EQ(signOnLocal(gstr("nobody"), gstr("right1")), 0);
    // One box for each failure at this computer, whether the password or the name was wrong.
    ASSERT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(gui.boxes[0].text, "The name and password are incorrect.");

    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{27});
    a.stream.output.clear();
    session.allowSignOn = 0;
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 0);
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    // With remote sign-on switched off, the right digest hears 30 but the wrong one still hears
    // 27. The password is therefore judged before the permission.
    EXPECT_EQ(a.stream.output, (std::vector<uint8_t>{30, 27}));
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("right1")), 1);   // this computer is not affected
    EXPECT_EQ(session.signedOnUser, &user);
}

TEST_F(SignOn, SaltExchangeBothHalves) {
    guserEntry& user = addUser("op", 2, "right1");
    // The client half writes the name, then answers the salt and id with the digest.
    securitytest::duplexStream client;
    // The server's answer is queued in advance, since both halves run in one thread and
    // signOnAnswer reads it straight after writing the name.
    client.feed(signOnInt32Bytes(session.salt));
    client.feed(signOnInt32Bytes(user.userId));
    signOnAnswer(gstr("op"), gstr("right1"), client);
    // signOnAnswer leaves the digest unflushed for its caller, so the test does it before looking
    // at the output.
    client.flush();
    std::vector<uint8_t> expected = signOnStringBytes("op");
    expected.insert(expected.end(), user.digest, user.digest + guserDigestSize);
    EXPECT_EQ(client.output, expected);

    // The server half reads that, answers salt and id, and reads the digest.
    securitytest::duplexStream server;
    // The bytes the client half wrote become the input of the server half, which shows that the
    // two agree on the format.
    server.input = client.output;
    gstr name;
    uint8_t digest[guserDigestSize];
    signOnChallenge(name, digest, server);
    EXPECT_EQ(name, gstr("op"));
    std::vector<uint8_t> answer = signOnInt32Bytes(session.salt);
    const auto id = signOnInt32Bytes(user.userId);
    answer.insert(answer.end(), id.begin(), id.end());
    EXPECT_EQ(server.output, answer);
    EXPECT_EQ(userDigestMatches(session, name, digest), 1);
    // The same digest under "Op" does not match, so upper and lower case count in a name.
    EXPECT_EQ(userDigestMatches(session, gstr("Op"), digest), 0);

    // A malformed name is the stream's protocol error.
    securitytest::duplexStream bad;
    // The low half of the tag says two characters, but the high half is 0 where 2 XOR 0x5555 would
    // give 0x5557, so the tag is rejected.
    bad.input = {0x00, 0x00, 0x00, 0x02, 'o', 'p'};
    try {
        signOnChallenge(name, digest, bad);
        // Reached when nothing was thrown, which would mean that the malformed tag was accepted.
        FAIL();
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }
}

TEST_F(SignOn, ServerCodesFromNewAndOldPeers) {
    guserEntry& user = addUser("op", 2, "right1");
    peers.peers = {&a};

    // 55 for a known name answers its id; for an unknown name some other id.
    a.stream.feed({});
    a.stream.feed(signOnStringBytes("op"));
    ASSERT_EQ(serveSignOnCode(a, codeSalt), 1);
    std::vector<uint8_t> expected = {55};
    // The salt goes first and the id second, matching the order in which signOnAnswer reads them.
    for (uint32_t v : {session.salt, user.userId}) {
        const auto bytes = signOnInt32Bytes(v);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(a.stream.output, expected);
    EXPECT_EQ(a.name, gstr("op"));

    // 19 with the digest signs on the name of the last 55.
    a.stream.output.clear();
    // No name is fed here. The sign-on works because the 55 above left "op" on the connection, so
    // these two steps cannot change places.
    a.stream.feed(std::vector<uint8_t>(user.digest, user.digest + guserDigestSize));
    ASSERT_EQ(serveSignOnCode(a, codeSignOn), 1);
    EXPECT_TRUE(signOnStartsWith(a.stream.output, std::vector<uint8_t>{54, 25}));
    EXPECT_EQ(session.signedOnConnection, &a);

    // 21 signs it off.
    a.stream.output.clear();
    // Nothing is fed first, since a sign-off has no fields after its code.
    ASSERT_EQ(serveSignOnCode(a, codeSignOff), 1);
    EXPECT_EQ(session.signedOnUser, nullptr);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{26});

    // An unknown name still gets a salt and an id, then 27.
    testPeer c;
    c.stream.feed(signOnStringBytes("ghost"));
    ASSERT_EQ(serveSignOnCode(c, codeSalt), 1);
    // One byte of code, four of salt and four of id: the same size as the answer for a known name.
    EXPECT_EQ(c.stream.output.size(), 9u);
    c.stream.output.clear();
    c.stream.feed(std::vector<uint8_t>(guserDigestSize, 0));
    ASSERT_EQ(serveSignOnCode(c, codeSignOn), 1);
    // The check is for the whole output: an unknown name hears the same single code as a wrong
    // password.
    EXPECT_EQ(c.stream.output, std::vector<uint8_t>{27});

    // Old peers: 19 carries the name and the password, 20 the digest as a string.
    testPeer old(510);
    peers.peers = {&a, &old};
    // A peer below 511 sends no 55 first, so the name and the plain password travel together in
    // the 19.
    old.stream.feed(signOnStringBytes("ghost"));
    old.stream.feed(signOnStringBytes("right1"));
    ASSERT_EQ(serveSignOnCode(old, codeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    old.stream.output.clear();
    old.stream.feed(signOnStringBytes("op"));
    old.stream.feed(signOnStringBytes("right1"));
    ASSERT_EQ(serveSignOnCode(old, codeSignOn), 1);
    EXPECT_TRUE(signOnStartsWith(old.stream.output, std::vector<uint8_t>{25}));   // no 54 below 511
    ASSERT_EQ(signOff(session, &old), 1);

    // The length is passed explicitly because a digest may contain zero bytes, at which a plain C
    // string would end.
    const std::string digestText(reinterpret_cast<const char*>(user.digest), guserDigestSize);
    old.stream.output.clear();
    old.stream.feed(signOnStringBytes("op"));
    old.stream.feed(signOnStringBytes(digestText));
    ASSERT_EQ(serveSignOnCode(old, codeSignOnConfirmed), 1);
    EXPECT_EQ(session.signedOnConnection, &old);

    // A digest string of any other length is a protocol error, before anything is checked.
    for (const std::string& wrongLength : {digestText.substr(0, 19), digestText + "x", std::string()}) {
        testPeer peer(510);
        peer.stream.feed(signOnStringBytes("op"));
        peer.stream.feed(signOnStringBytes(wrongLength));
        try {
            serveSignOnCode(peer, codeSignOnConfirmed);
            FAIL() << wrongLength.size();
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError);
        }
        // The error is thrown while the request is being read, before any reply could be written.
        EXPECT_TRUE(peer.stream.output.empty());
    }
    // 22 is not one of the four sign-on codes, so the helper returns 0 without reading from the
    // stream.
    EXPECT_EQ(serveSignOnCode(a, 22), 0);
}

TEST_F(SignOn, AFailingPeerIsClosedAndTheOthersGoOn) {
    peers.peers = {&a, &b};
    a.stream.failWrites = true;
    // A sign-on at this computer is announced to both peers. Writing to the first one fails, which
    // marks it closed inside writeToPeer, and the announcement must still reach the second.
    ASSERT_EQ(signOnAt('l', 2), 1);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(b.open, 1);
    EXPECT_TRUE(signOnStartsWith(b.stream.output, std::vector<uint8_t>{24}));
    // A closed connection gets nothing more.
    a.stream.failWrites = false;
    // Writing would succeed again by now, so the empty output below is due to the closed state
    // alone.
    sendCodeToPeer(a, codeNobody);
    EXPECT_TRUE(a.stream.output.empty());
}

TEST_F(SignOn, PortDiagnosticsCloseWhenTheLocalLevelFallsBelowTheirClearance) {
    // A static can be counted from a lambda that captures nothing. It outlives the test, so it is
    // reset before use in case the test runs more than once in a process.
    static int closes;
    closes = 0;
    // Starts from a copy of the current services and replaces a single hook, so the others keep
    // working as before.
    gsecurityServices withCloser = securityServices();
    withCloser.closePortDiagnostics = [] { ++closes; };
    gservicesScope<gsecurityServices> closer(withCloser);
    ASSERT_EQ(signOnAt('l', 2), 1);   // DiagnosticsLevel 2: the windows may stay
    EXPECT_EQ(closes, 0);
    // The level here drops from 2 to 1, below the required 2, so the windows are closed for the
    // first time.
    ASSERT_EQ(signOnAt('l', 1), 1);
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(signOnAt('a', 4, 1), 1);   // every sign-on from elsewhere closes them
    EXPECT_EQ(closes, 2);
    // Signing the remote user off closes them as well, since the level here without a user is 1
    // and still below 2.
    ASSERT_EQ(signOff(session, &a), 1);
    EXPECT_EQ(closes, 3);
}

// Anyone may know the initial password of a rebuilt database: it opens the station only to
// someone at this computer.
TEST_F(SignOn, TheInitialPasswordServesOnlyThisComputer) {
    guserDatabase::load(session);   // no file: the built-in administrator with the initial password
    guserEntry* admin = session.users.find(gstr("System administrator"));
    ASSERT_NE(admin, nullptr);
    const gstr initial = guserDatabase::initialPassword();
    uint8_t digest[guserDigestSize];
    // This is the correct digest for the initial password, so the refusals below come from the
    // rule about origin and not from a mismatch.
    passwordDigest(session.salt, admin->userId, initial, digest);
    peers.peers = {&a};

    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 0), 0);
    // Confirming does not help: the second try gets the same 27 as the first.
    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 1), 0);
    EXPECT_EQ(a.stream.output, (std::vector<uint8_t>{27, 27}));   // what a wrong password hears
    EXPECT_EQ(signOnCheck(admin->name, digest, guplinkConnection, 1), 0);
    testPeer old(510);
    old.stream.feed(signOnStringBytes("System administrator"));
    old.stream.feed(signOnStringBytes(std::string(initial.view())));
    // The older form sends the password itself, which becomes a digest on this side. The rule must
    // hold for that path too.
    ASSERT_EQ(serveSignOnCode(old, codeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    EXPECT_EQ(session.signedOnUser, nullptr);
    // Three lines: the two tries of peer a and the one of the old peer. The uplink try is logged
    // with a text of its own and counted separately.
    EXPECT_EQ(gui.logCount("Sign-on as System administrator from 192.0.2.7 refused: the initial password is "
                           "accepted only at this computer"),
              3);
    EXPECT_EQ(gui.logCount("Sign-on as System administrator from an uplink port refused"), 1);

    EXPECT_EQ(signOnLocal(admin->name, initial), 1);
    ASSERT_EQ(signOff(session, nullptr), 1);
    // With a password of its own the administrator may sign on from anywhere.
    passwordDigest(session.salt, admin->userId, gstr("Own1pass"), admin->digest);
    passwordDigest(session.salt, admin->userId, gstr("Own1pass"), digest);
    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 0), 1);
}

TEST_F(SignOn, EveryFailedSignOnIsLoggedWithNameAndOrigin) {
    platform::TempFolder logFolder("orvant-signon-log");
    gfileName logName;
    logName.path.assign(logFolder.at("events.log").c_str());
    // The log goes to a file in a temporary folder, so the test can read back the lines as they
    // were really written.
    ASSERT_EQ(plog::open(logName), 1);
    addUser("op", 2, "right1");
    uint8_t wrong[guserDigestSize] = {};
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong1")), 0);
    EXPECT_EQ(signOnLocal(gstr("nobody"), gstr("wrong2")), 0);
    EXPECT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    testPeer old(510);
    old.address = "198.51.100.1";
    old.stream.feed(signOnStringBytes("ghost"));
    old.stream.feed(signOnStringBytes("wrong3"));
    ASSERT_EQ(serveSignOnCode(old, codeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    // A name that carries a line feed cannot start a line of its own.
    b.address = "2001:db8::5";
    // The name contains a line feed and then text shaped like a log entry. In the expected line
    // the line feed has become a question mark, which keeps the whole name on one line.
    EXPECT_EQ(signOnCheck(gstr("x\nN 2024/01/01 00:00:00 - boss signed on"), wrong, &b, 0), 0);
    // Closed before the file is read, so that no line is still waiting to be written.
    plog::close();

    const char* expected[] = {
        "Sign-on as op failed at this computer",
        "Sign-on as nobody failed at this computer",
        "Sign-on as op from 192.0.2.7 failed",
        "Sign-on as ghost from 198.51.100.1 failed",
        "Sign-on as x?N 2024/01/01 00:00:00 - boss signed on from 2001:db8::5 failed",
    };
    std::ifstream file(logFolder.at("events.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Five failures must give exactly five lines. A line feed that got through from the last name
    // would make six.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        // The start and the end of a line are compared and the time between them is left out,
        // because it differs from run to run.
        EXPECT_EQ(lines[i].substr(0, 2), "N ");
        EXPECT_TRUE(lines[i].ends_with(std::string(" - ") + expected[i])) << lines[i];
    }
    // Never the password.
    EXPECT_EQ(gui.logCount("wrong"), 0);
    EXPECT_EQ(gui.logLines.size(), std::size(expected));
}

TEST_F(SignOn, AGuesserFromOneComputerIsSlowedDown) {
    using clock = securitytest::fakeThrottleClock;
    guserEntry& user = addUser("op", 2, "right1");
    uint8_t wrong[guserDigestSize] = {};
    // The first three failures cost no wait. The fourth, fifth and sixth tries wait 500, 1000 and
    // 2000, doubling each time, which is why six tries leave three entries.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>(6, 27));
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000, 2000}));
    // Nobody waits at this computer (its window would freeze), nor at another computer.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong")), 0);
    b.address = "192.0.2.99";
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &b, 0), 0);
    // Still three: neither the six failures at this computer nor the one from another address
    // added a wait.
    EXPECT_EQ(clock::waits.size(), 3u);

    // The right password waits its turn as well; then the failures are forgotten.
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 1);
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000, 2000, 4000}));
    ASSERT_EQ(signOff(session, &a), 1);
    clock::waits.clear();
    // Three failures without a wait show that the successful sign-on reset the count. They also
    // prepare the next step, where the fourth try has to wait.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_TRUE(clock::waits.empty());

    // A connection that closes while it waits is answered nothing and changes nothing.
    clock::closeWhileWaiting = true;
    a.stream.output.clear();
    // The digest is right, so it is the closed connection that prevents the sign-on: serveSignOn
    // returns before it writes a reply or asks for a decision.
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 0);
    EXPECT_EQ(clock::waits.size(), 1u);
    EXPECT_TRUE(a.stream.output.empty());
    EXPECT_EQ(session.signedOnUser, nullptr);
}

TEST_F(SignOn, RemoteShiftEndTellsThePeerAndRefreshesControls) {
    static int refreshes;
    refreshes = 0;
    gsecurityServices withRefresher = securityServices();
    // Counts the calls instead of redrawing anything. A refresh is expected whenever the level at
    // this computer changes.
    withRefresher.refreshControls = [] { ++refreshes; };
    gservicesScope<gsecurityServices> refresher(withRefresher);
    securitytest::testPeer peer(600);
    peers.peers = {&peer};
    guserEntry& op = addUser("op", 2, "op1", 30);
    ASSERT_EQ(signOnCheck(gstr("op"), op.digest, &peer, 0), 1);
    EXPECT_EQ(refreshes, 1);   // the local level went from 1 to 0
    peer.stream.output.clear();
    // Taken just before the timer runs, so that boxes from the sign-on do not count.
    const size_t boxes = gui.boxes.size();

    // Called directly, so the test does not have to wait for a real timer to end the shift.
    gsignOnTimerProc(session);
    EXPECT_EQ(session.signedOnUser, nullptr);
    EXPECT_EQ(session.signedOnConnection, nullptr);
    // The broadcast (nobody) and then the shift notice.
    EXPECT_EQ(peer.stream.output, (std::vector<uint8_t>{26, 18}));
    EXPECT_EQ(gui.boxes.size(), boxes);   // no box here for a remote user
    EXPECT_EQ(session.current.level, 1);
    EXPECT_EQ(refreshes, 2);   // and back from 0 to 1
}

}  // namespace
