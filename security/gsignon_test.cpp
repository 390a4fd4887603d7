#include "security/gsignon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "security/guserdatabase.h"
#include "security/securitytestsupport.h"

namespace {

using securitytest::securityFixture;
using securitytest::testPeer;
using securitytest::testPort;

std::vector<uint8_t> stringBytes(const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    const uint32_t tag = ((n ^ 0x5555u) << 16) | n;
    std::vector<uint8_t> out = {static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
                                static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::vector<uint8_t> int32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

class SignOn : public securityFixture {
protected:
    // Signs the user of that place on: 'l' this computer, 'a' or 'b' a peer, '1' or '2' an
    // uplink port. The user's name is made from the place and the level.
    int signOnAt(char where, int level, int confirmed = 0) {
        const std::string name = std::string(1, where) + std::to_string(level);
        if (where == '1' || where == '2') {
            testPort& port = where == '1' ? port1 : port2;
            port.user.level = level;
            return signOnUplink(gstr(name), port.user);
        }
        guserEntry* user = gusers.find(gstr(name));
        if (!user) user = &addUser(name.c_str(), level, "password");
        if (where == 'l') return signOnLocal(gstr(name), gstr("password"));
        return signOnCheck(gstr(name), user->digest, where == 'a' ? &a : &b, confirmed);
    }
    void clearOutputs() {
        a.stream.output.clear();
        b.stream.output.clear();
        gui.boxes.clear();
        gui.logLines.clear();
    }
    std::string signedOnName() const { return gsignedOnUser ? std::string(gsignedOnUser->name.view()) : ""; }

    testPeer a, b;
    testPort port1{"Port 1"}, port2{"Port 2"};
};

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
    constexpr uint8_t other = gcodeOtherUser, record = gcodeYourRecord, accepted = gcodeAccepted,
                      offHigher = gcodeSignedOffHigher, offLocal = gcodeSignedOffLocal, lowerOn = gcodeLowerSignedOn,
                      higherOn = gcodeHigherSignedOn;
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
        resetSignOnState();
        a.stream.setPeerVersion(c.versionA);
        b.stream.setPeerVersion(c.versionB);
        peers.peers = {&a, &b};
        gui.answer = gidOk;
        if (c.current != 'n') {
            ASSERT_EQ(signOnAt(c.current, c.currentLevel, 1), 1);
        }
        const std::string before = signedOnName();
        clearOutputs();
        gui.answer = c.answer;

        EXPECT_EQ(signOnAt(c.arriving, c.arrivingLevel, c.confirmed), c.result);
        const std::string arrivingName = std::string(1, c.arriving) + std::to_string(c.arrivingLevel);
        EXPECT_EQ(signedOnName(), c.result ? arrivingName : before);

        const auto question = std::find_if(gui.boxes.begin(), gui.boxes.end(), [](const auto& box) {
            return !box.posted && (box.type & gmbOkCancel);
        });
        if (c.question) {
            ASSERT_NE(question, gui.boxes.end());
            EXPECT_EQ(question->text.rfind(c.question, 0), 0u);
        } else {
            EXPECT_EQ(question, gui.boxes.end());
        }
        const bool posted = std::any_of(gui.boxes.begin(), gui.boxes.end(), [](const auto& box) {
            return box.posted && box.text.rfind("Someone with a higher clearance just signed on", 0) == 0;
        });
        EXPECT_EQ(posted, c.postedSignedOff);

        EXPECT_TRUE(startsWith(a.stream.output, c.toA)) << "A got " << a.stream.output.size() << " bytes";
        if (c.toA.empty() && !c.result) {
            EXPECT_TRUE(a.stream.output.empty());
        }
        EXPECT_TRUE(startsWith(b.stream.output, c.toB)) << "B got " << b.stream.output.size() << " bytes";
        if (c.exactB) {
            EXPECT_EQ(b.stream.output, c.toB);
        }
    }
}

TEST_F(SignOn, BumpIsLoggedAndToldToEveryone) {
    peers.peers = {&a, &b};
    guserEntry& remote = addUser("Remo", 4, "remote1");
    ASSERT_EQ(signOnAt('l', 2), 1);
    EXPECT_EQ(gui.logCount("l2 signed on"), 1);
    clearOutputs();

    // Unconfirmed: the peer is asked to confirm, with the name and its digest.
    ASSERT_EQ(signOnCheck(gstr("Remo"), remote.digest, &b, 0), 0);
    std::vector<uint8_t> expected = {28};
    const std::vector<uint8_t> name = stringBytes("Remo");
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), remote.digest, remote.digest + guserDigestSize);
    EXPECT_EQ(b.stream.output, expected);
    b.stream.output.clear();

    ASSERT_EQ(signOnCheck(gstr("Remo"), remote.digest, &b, 1), 1);
    EXPECT_EQ(gui.logLines.size(), 2u) << gui.allLog();
    EXPECT_NE(gui.logLines[0].find("l2 signed off"), std::string::npos);
    EXPECT_NE(gui.logLines[1].find("Remo signed on from remote computer"), std::string::npos);
    EXPECT_EQ(gcurrentUser.level, 0);
    EXPECT_EQ(gcurrentUser.name, gstr("Remo"));
    // B gets 54, then 25 and its record; A gets 24 and the name.
    EXPECT_TRUE(startsWith(b.stream.output, std::vector<uint8_t>{54, 25}));
    expected = {24};
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});   // no second name
    EXPECT_EQ(a.stream.output, expected);

    // Its connection ends: signed off, and everyone hears that nobody is signed on.
    clearOutputs();
    EXPECT_EQ(signOff(&a), 0);
    ASSERT_EQ(signOff(&b), 1);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{26});
    EXPECT_EQ(gui.logCount("Remo signed off"), 1);
    EXPECT_EQ(gcurrentUser.level, 1);
}

TEST_F(SignOn, UplinkUsersAndSignOff) {
    peers.peers = {&a};
    a.stream.setPeerVersion(517);
    port1.user.level = 3;
    ASSERT_EQ(signOnUplink(gstr("scada"), port1.user), 1);
    EXPECT_EQ(gui.logCount("scada signed on from uplink port Port 1"), 1);
    EXPECT_EQ(gcurrentUser.secondName, gstr("Port 1"));
    std::vector<uint8_t> expected = {24};
    for (const auto& s : {"scada", "Port 1"}) {
        const auto bytes = stringBytes(s);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(a.stream.output, expected);

    EXPECT_EQ(signOff(guplinkConnection, &port2), 0);   // another port's request
    EXPECT_EQ(signOff(nullptr), 0);
    EXPECT_EQ(signOff(guplinkConnection, &port1), 1);
    EXPECT_EQ(gsignedOnUser, nullptr);
}

TEST_F(SignOn, WrongPasswordsAndAllowSignOn) {
    guserEntry& user = addUser("op", 2, "right1");
    uint8_t wrong[guserDigestSize] = {};
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong1")), 0);
    EXPECT_EQ(signOnLocal(gstr("nobody"), gstr("right1")), 0);
    ASSERT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(gui.boxes[0].text, "The name and password are incorrect.");

    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{27});
    a.stream.output.clear();
    gallowSignOn = 0;
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 0);
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_EQ(a.stream.output, (std::vector<uint8_t>{30, 27}));
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("right1")), 1);   // this computer is not affected
    EXPECT_EQ(gsignedOnUser, &user);
}

TEST_F(SignOn, SaltExchangeBothHalves) {
    guserEntry& user = addUser("op", 2, "right1");
    // The client half writes the name, then answers the salt and id with the digest.
    securitytest::duplexStream client;
    client.feed(int32Bytes(guserSalt));
    client.feed(int32Bytes(user.userId));
    signOnAnswer(gstr("op"), gstr("right1"), client);
    client.flush();
    std::vector<uint8_t> expected = stringBytes("op");
    expected.insert(expected.end(), user.digest, user.digest + guserDigestSize);
    EXPECT_EQ(client.output, expected);

    // The server half reads that, answers salt and id, and reads the digest.
    securitytest::duplexStream server;
    server.input = client.output;
    gstr name;
    uint8_t digest[guserDigestSize];
    signOnChallenge(name, digest, server);
    EXPECT_EQ(name, gstr("op"));
    std::vector<uint8_t> answer = int32Bytes(guserSalt);
    const auto id = int32Bytes(user.userId);
    answer.insert(answer.end(), id.begin(), id.end());
    EXPECT_EQ(server.output, answer);
    EXPECT_EQ(userDigestMatches(name, digest), 1);
    EXPECT_EQ(userDigestMatches(gstr("Op"), digest), 0);

    // A malformed name is the stream's protocol error.
    securitytest::duplexStream bad;
    bad.input = {0x00, 0x00, 0x00, 0x02, 'o', 'p'};
    try {
        signOnChallenge(name, digest, bad);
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
    a.stream.feed(stringBytes("op"));
    ASSERT_EQ(serveSignOnCode(a, gcodeSaltRequest), 1);
    std::vector<uint8_t> expected = {55};
    for (uint32_t v : {guserSalt, user.userId}) {
        const auto bytes = int32Bytes(v);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(a.stream.output, expected);
    EXPECT_EQ(a.name, gstr("op"));

    // 19 with the digest signs on the name of the last 55.
    a.stream.output.clear();
    a.stream.feed(std::vector<uint8_t>(user.digest, user.digest + guserDigestSize));
    ASSERT_EQ(serveSignOnCode(a, gcodeSignOn), 1);
    EXPECT_TRUE(startsWith(a.stream.output, std::vector<uint8_t>{54, 25}));
    EXPECT_EQ(gsignedOnConnection, &a);

    // 21 signs it off.
    a.stream.output.clear();
    ASSERT_EQ(serveSignOnCode(a, gcodeSignOff), 1);
    EXPECT_EQ(gsignedOnUser, nullptr);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>{26});

    // An unknown name still gets a salt and an id, then 27.
    testPeer c;
    c.stream.feed(stringBytes("ghost"));
    ASSERT_EQ(serveSignOnCode(c, gcodeSaltRequest), 1);
    EXPECT_EQ(c.stream.output.size(), 9u);
    c.stream.output.clear();
    c.stream.feed(std::vector<uint8_t>(guserDigestSize, 0));
    ASSERT_EQ(serveSignOnCode(c, gcodeSignOn), 1);
    EXPECT_EQ(c.stream.output, std::vector<uint8_t>{27});

    // Old peers: 19 carries the name and the password, 20 the digest as a string.
    testPeer old(510);
    peers.peers = {&a, &old};
    old.stream.feed(stringBytes("ghost"));
    old.stream.feed(stringBytes("right1"));
    ASSERT_EQ(serveSignOnCode(old, gcodeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    old.stream.output.clear();
    old.stream.feed(stringBytes("op"));
    old.stream.feed(stringBytes("right1"));
    ASSERT_EQ(serveSignOnCode(old, gcodeSignOn), 1);
    EXPECT_TRUE(startsWith(old.stream.output, std::vector<uint8_t>{25}));   // no 54 below 511
    ASSERT_EQ(signOff(&old), 1);

    const std::string digestText(reinterpret_cast<const char*>(user.digest), guserDigestSize);
    old.stream.output.clear();
    old.stream.feed(stringBytes("op"));
    old.stream.feed(stringBytes(digestText));
    ASSERT_EQ(serveSignOnCode(old, gcodeSignOnConfirmed), 1);
    EXPECT_EQ(gsignedOnConnection, &old);

    // A digest string of any other length is a protocol error, before anything is checked.
    for (const std::string& wrongLength : {digestText.substr(0, 19), digestText + "x", std::string()}) {
        testPeer peer(510);
        peer.stream.feed(stringBytes("op"));
        peer.stream.feed(stringBytes(wrongLength));
        try {
            serveSignOnCode(peer, gcodeSignOnConfirmed);
            FAIL() << wrongLength.size();
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError);
        }
        EXPECT_TRUE(peer.stream.output.empty());
    }
    EXPECT_EQ(serveSignOnCode(a, 22), 0);
}

TEST_F(SignOn, AFailingPeerIsClosedAndTheOthersGoOn) {
    peers.peers = {&a, &b};
    a.stream.failWrites = true;
    ASSERT_EQ(signOnAt('l', 2), 1);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(b.open, 1);
    EXPECT_TRUE(startsWith(b.stream.output, std::vector<uint8_t>{24}));
    // A closed connection gets nothing more.
    a.stream.failWrites = false;
    sendCodeToPeer(a, gcodeNobody);
    EXPECT_TRUE(a.stream.output.empty());
}

TEST_F(SignOn, PortDiagnosticsCloseWhenTheLocalLevelFallsBelowTheirClearance) {
    static int closes;
    closes = 0;
    gsecurityServices withCloser = securityServices();
    withCloser.closePortDiagnostics = [] { ++closes; };
    gservicesScope<gsecurityServices> closer(withCloser);
    ASSERT_EQ(signOnAt('l', 2), 1);   // DiagnosticsLevel 2: the windows may stay
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(signOnAt('l', 1), 1);
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(signOnAt('a', 4, 1), 1);   // every sign-on from elsewhere closes them
    EXPECT_EQ(closes, 2);
    ASSERT_EQ(signOff(&a), 1);
    EXPECT_EQ(closes, 3);
}

// Anyone may know the initial password of a rebuilt database: it opens the station only to
// someone at this computer.
TEST_F(SignOn, TheInitialPasswordServesOnlyThisComputer) {
    guserDatabase::load();   // no file: the built-in administrator with the initial password
    guserEntry* admin = gusers.find(gstr("System administrator"));
    ASSERT_NE(admin, nullptr);
    const gstr initial = guserDatabase::initialPassword();
    uint8_t digest[guserDigestSize];
    passwordDigest(guserSalt, admin->userId, initial, digest);
    peers.peers = {&a};

    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 0), 0);
    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 1), 0);
    EXPECT_EQ(a.stream.output, (std::vector<uint8_t>{27, 27}));   // what a wrong password hears
    EXPECT_EQ(signOnCheck(admin->name, digest, guplinkConnection, 1), 0);
    testPeer old(510);
    old.stream.feed(stringBytes("System administrator"));
    old.stream.feed(stringBytes(std::string(initial.view())));
    ASSERT_EQ(serveSignOnCode(old, gcodeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    EXPECT_EQ(gsignedOnUser, nullptr);
    EXPECT_EQ(gui.logCount("Sign-on as System administrator from 192.0.2.7 refused: the initial password is "
                           "accepted only at this computer"),
              3);
    EXPECT_EQ(gui.logCount("Sign-on as System administrator from an uplink port refused"), 1);

    EXPECT_EQ(signOnLocal(admin->name, initial), 1);
    ASSERT_EQ(signOff(nullptr), 1);
    // With a password of its own the administrator may sign on from anywhere.
    passwordDigest(guserSalt, admin->userId, gstr("Own1pass"), admin->digest);
    passwordDigest(guserSalt, admin->userId, gstr("Own1pass"), digest);
    EXPECT_EQ(signOnCheck(admin->name, digest, &a, 0), 1);
}

TEST_F(SignOn, EveryFailedSignOnIsLoggedWithNameAndOrigin) {
    platform::TempFolder logFolder("orvant-signon-log");
    gfileName logName;
    logName.path.assign(logFolder.at("events.log").c_str());
    ASSERT_EQ(plog::open(logName), 1);
    addUser("op", 2, "right1");
    uint8_t wrong[guserDigestSize] = {};
    EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong1")), 0);
    EXPECT_EQ(signOnLocal(gstr("nobody"), gstr("wrong2")), 0);
    EXPECT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    testPeer old(510);
    old.address = "198.51.100.1";
    old.stream.feed(stringBytes("ghost"));
    old.stream.feed(stringBytes("wrong3"));
    ASSERT_EQ(serveSignOnCode(old, gcodeSignOn), 1);
    EXPECT_EQ(old.stream.output, std::vector<uint8_t>{27});
    // A name that carries a line feed cannot start a line of its own.
    b.address = "2001:db8::5";
    EXPECT_EQ(signOnCheck(gstr("x\nN 2024/01/01 00:00:00 - boss signed on"), wrong, &b, 0), 0);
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
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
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
    for (int i = 0; i < 6; ++i) EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_EQ(a.stream.output, std::vector<uint8_t>(6, 27));
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000, 2000}));
    // Nobody waits at this computer (its window would freeze), nor at another computer.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(signOnLocal(gstr("op"), gstr("wrong")), 0);
    b.address = "192.0.2.99";
    EXPECT_EQ(signOnCheck(gstr("op"), wrong, &b, 0), 0);
    EXPECT_EQ(clock::waits.size(), 3u);

    // The right password waits its turn as well; then the failures are forgotten.
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 1);
    EXPECT_EQ(clock::waits, (std::vector<uint32_t>{500, 1000, 2000, 4000}));
    ASSERT_EQ(signOff(&a), 1);
    clock::waits.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(signOnCheck(gstr("op"), wrong, &a, 0), 0);
    EXPECT_TRUE(clock::waits.empty());

    // A connection that closes while it waits is answered nothing and changes nothing.
    clock::closeWhileWaiting = true;
    a.stream.output.clear();
    EXPECT_EQ(signOnCheck(gstr("op"), user.digest, &a, 0), 0);
    EXPECT_EQ(clock::waits.size(), 1u);
    EXPECT_TRUE(a.stream.output.empty());
    EXPECT_EQ(gsignedOnUser, nullptr);
}

class EmergencyLogon : public SignOn {
protected:
    void SetUp() override {
        SignOn::SetUp();
        guserDatabase::load();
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

    std::optional<gservicesScope<gsecurityServices>> dialog;
    static inline std::string askedFor;
    static inline bool cancel = false;
    std::string flag;
};

TEST_F(EmergencyLogon, NeedsTheOwnersFlagFileAndUsesItUp) {
    // No flag: refused before any dialog, logged.
    EXPECT_EQ(emergencyLogon(), 0);
    EXPECT_TRUE(askedFor.empty());
    EXPECT_EQ(gui.logCount("Emergency logon refused"), 1);
    ASSERT_EQ(mkdir(guserDatabase::systemFolder().c_str(), 0700), 0);

    // A flag that others may write, or that is not a plain file, does not count.
    createFlag(0666);
    EXPECT_EQ(emergencyLogon(), 0);
    ASSERT_EQ(unlink(flag.c_str()), 0);
    ASSERT_EQ(symlink("/etc/hostname", flag.c_str()), 0);
    EXPECT_EQ(emergencyLogon(), 0);
    ASSERT_EQ(unlink(flag.c_str()), 0);
    EXPECT_TRUE(askedFor.empty());

    // Cancelled in the dialog: nothing changes and the flag stays.
    createFlag(0600);
    cancel = true;
    EXPECT_EQ(emergencyLogon(), 0);
    EXPECT_EQ(askedFor, "System administrator");
    EXPECT_EQ(gsignedOnUser, nullptr);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0);

    cancel = false;
    EXPECT_EQ(emergencyLogon(), 1);
    ASSERT_NE(gsignedOnUser, nullptr);
    EXPECT_EQ(gsignedOnUser->builtIn, 1);
    EXPECT_EQ(gsignedOnConnection, nullptr);
    EXPECT_NE(access(flag.c_str(), F_OK), 0);   // used up
    EXPECT_EQ(gui.logCount("Emergency logon: a new password was set for System administrator"), 1);
    EXPECT_EQ(gui.logCount("NewSecret1"), 0);

    // The new password was saved with the database.
    resetSignOnState();
    guserDatabase::load();
    EXPECT_EQ(signOnLocal(gstr("System administrator"), gstr("NewSecret1")), 1);
    EXPECT_EQ(emergencyLogon(), 0);   // and no second time without a new flag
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
        EXPECT_EQ(emergencyLogon(), 0);
        EXPECT_TRUE(askedFor.empty());
        EXPECT_EQ(access(flag.c_str(), F_OK), 0) << "another account's file is not removed";
    }
}

}  // namespace
