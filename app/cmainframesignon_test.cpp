// Sign-ons from another computer or through an uplink port as the main window meets them:
// they run in the connection's or the port's own thread, and the shift timer, which only
// the GUI thread may run, follows each of them; the capture windows they close belong to
// the GUI thread, which takes the user lock for its menus while they hold it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "app/cmainframe.h"
#include "app/core/gcoreservicesscope.h"
#include "app/cstationapp.h"
#include "app/dialogs/apptestsupport.h"
#include "app/glongtimer.h"
#include "app/mainframetestsupport.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "devices/jserialport.h"
#include "foundation/guiservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteserver.h"
#include "net/serverporttestsupport.h"
#include "platform/testfolders.h"
#include "screens/gimagecodec.h"
#include "station/gobjectkind.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"
#include "tools/peer/gpeerclient.h"
#include "tools/supervisor/supervisor.h"
#include "uplink/guplinkport.h"
#include "uplink/uplinktestsupport.h"

namespace {

class quietUser : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidOk; }
    void postMessageBox(const gstr&, uint32_t) override {}
};

// The main window, a station served to other computers on a free port, and users.
class shiftFrame : public ::testing::Test {
public:
    shiftFrame() {
        gstartCore({.foundation = {.gui = &user}, .station = {.pictureCodec = &codec}});
        gremoteServer::settings anyPort;
        anyPort.port = 0;
        gremoteServer::instance().configure(anyPort);
        EXPECT_TRUE(frame.create());
    }
    void SetUp() override { apptest::loadStationText(home, station()); }
    virtual std::string station() { return "SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\n"; }
    ~shiftFrame() override {
        gremoteServer::instance().stop();
        gremoteServer::instance().configure(testServerSettings());
        // Port threads end while the GUI thread serves the windows they close.
        auto closing = std::async(std::launch::async, [] { return closeAllPorts(gtimeout(20000)); });
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        apptest::endMainFrameTest(frame);
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().signedOnUser = nullptr;
        gsecuritySession().signedOnConnection = nullptr;
        for (guserEntry* u : users) delete gsecuritySession().users.remove(u);
    }

    guserEntry& addUser(const char* name, int level, const char* password, uint32_t shiftMs) {
        auto* u = new guserEntry(false);
        u->name.assign(name);
        u->level = level;
        u->shiftLength = shiftMs;
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        passwordDigest(gsecuritySession().salt, u->userId, gstr(password), u->digest);
        EXPECT_EQ(gsecuritySession().users.insert(u), 1);
        users.push_back(u);
        return *u;
    }
    static const guserEntry* signedOn() {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        return gsecuritySession().signedOnUser;
    }
    // A computer connected to the station, past its transfer.
    void connectPeer(gpeerClient& peer) {
        peer.setReceiveTimeout(apptest::patienceMs);
        ASSERT_EQ(peer.connectLoopback(gremoteServer::instance().listeningPort()), 1);
        peer.openStation();
        peer.receiveStation();
        peer.sendLogOnlyAlarms(false);
    }
    // Reads in another thread while the GUI thread runs its events: the code of the first
    // message of those codes, or 0 when the connection ended first.
    static uint8_t awaitCode(gpeerClient& peer, std::initializer_list<uint8_t> codes) {
        auto reading = std::async(std::launch::async, [&] {
            for (;;) {
                const gpeerClient::message m = peer.readMessage();
                if (m.code == 0 || std::find(codes.begin(), codes.end(), m.code) != codes.end()) return m.code;
            }
        });
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reading.get();
    }

    platform::TestHome home{"orvant-frame-shift"};
    quietUser user;
    gimageCodec codec;
    gcoreServicesScope services;
    CStationApp app;
    CMainFrame frame{app};
    std::vector<guserEntry*> users;
};

// A user of another computer with a short shift: the shift ends here, the computer hears so
// and the user is signed off.
TEST_F(shiftFrame, TheShiftOfAUserOfAnotherComputerEnds) {
    addUser("Bob", guserLevelOperator, "bobs1", 300);
    gpeerClient peer;
    ASSERT_NO_FATAL_FAILURE(connectPeer(peer));
    peer.signOn("Bob", "bobs1");
    ASSERT_EQ(awaitCode(peer, {gpeer::codeAccepted}), gpeer::codeAccepted);
    EXPECT_EQ(awaitCode(peer, {gpeer::codeShiftEnded}), gpeer::codeShiftEnded);
    EXPECT_TRUE(apptest::spinUntil([] { return signedOn() == nullptr; }));
    EXPECT_FALSE(frame.shiftTimer().isActive());
    peer.close();
}

// A user of another computer bumps the user of this computer: the timer runs for the new
// user's shift, not on for the old one's.
TEST_F(shiftFrame, AUserOfAnotherComputerWhoBumpsALocalUserGetsTheirOwnShift) {
    constexpr uint32_t annsShift = 300;
    addUser("Ann", guserLevelOperator, "anns1", annsShift);
    const guserEntry& bob = addUser("Bob", guserLevelOperator + 1, "bobs1", 3600 * 1000);
    ASSERT_EQ(signOnLocal(gsecuritySession(), gstr("Ann"), gstr("anns1")), gsignOnOutcome::signedOn);

    gpeerClient peer;
    ASSERT_NO_FATAL_FAILURE(connectPeer(peer));
    // A confirmed sign-on: that computer's operator agreed to push the lower user out.
    const auto [salt, id] = peer.askSalt("Bob");
    uint8_t digest[gpeer::digestSize];
    passwordDigest(salt, id, gstr("bobs1"), digest);
    peer.stream().writeByte(gpeer::codeSignOnConfirmed);
    gstr("Bob").writeTo(peer.stream());
    peer.stream().write(digest, sizeof digest);
    peer.stream().flush();
    ASSERT_EQ(awaitCode(peer, {gpeer::codeAccepted}), gpeer::codeAccepted);
    EXPECT_EQ(signedOn(), &bob);
    // Well past Ann's shift, Bob is still signed on.
    QElapsedTimer clock;
    clock.start();
    apptest::spinUntil([&] { return signedOn() != &bob || clock.elapsed() > 8 * annsShift; });
    EXPECT_EQ(signedOn(), &bob);
    EXPECT_EQ(frame.shiftTimer().period(), 3600 * 1000);
    peer.close();
}

// A supervisor signs on through an uplink port, whose user has no shift, over a local user
// who had one, and signs off again: the port's reader thread stops the local user's timer.
TEST_F(shiftFrame, AnUplinkSignOnStopsTheShiftTimerOfTheUserItBumps) {
    addUser("Ann", guserLevelOperator, "anns1", 3600 * 1000);
    ASSERT_EQ(signOnLocal(gsecuritySession(), gstr("Ann"), gstr("anns1")), gsignOnOutcome::signedOn);
    ASSERT_TRUE(frame.shiftTimer().isActive());

    supervisor::PtySupervisor sup;
    ASSERT_FALSE(sup.path().empty());
    guplinkPort port(gstr(sup.path().c_str()));
    guplinkSettings settings;
    settings.userLevel = guserLevelAdministrator;
    ASSERT_EQ(uplinktest::openAndWait(port, settings, 0), 1);
    const uint8_t address = settings.address;
    auto request = [&](const char* text) {
        EXPECT_TRUE(sup.sendFrame(address, text));
        auto reply = std::async(std::launch::async, [&] { return sup.readReply(); });
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const std::optional<supervisor::Reply> r = reply.get();
        return r && r->positive;
    };
    EXPECT_TRUE(request("URscada"));
    EXPECT_NE(signedOn(), nullptr);
    EXPECT_NE(signedOn()->name, gstr("Ann"));
    EXPECT_TRUE(apptest::spinUntil([&] { return !frame.shiftTimer().isActive(); }));
    EXPECT_TRUE(request("U-"));
    EXPECT_EQ(signedOn(), nullptr);
    EXPECT_TRUE(apptest::spinUntil([&] { return !frame.shiftTimer().isActive(); }));
    port.close();
}

// A station with a serial port on a line nobody answers.
class diagnosticsFrame : public shiftFrame {
public:
    std::string station() override {
        return "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 1\nBUFFER_SIZE 16\nEND\n"
               "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
               "PORT P1\nDEVICE_PATH \"" + line.path() + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n"
               "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nEND\nEND\n";
    }
    supervisor::PtySupervisor line;
};

// Sign-ons from another computer, one after another, each with the port's capture window
// open: the sign-on closes the window and holds the user lock, which the GUI thread takes
// every second for its menus. The GUI thread takes it here while the sign-on holds it.
TEST_F(diagnosticsFrame, RepeatedSignOnsFromAnotherComputerCloseTheCaptureWindowWithoutAHang) {
    auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(gsecurityServices::installed().closePortDiagnostics, &closeAllPortDiagnostics);
    addUser("Bob", guserLevelOperator, "bobs1", 0);
    gpeerClient peer;
    ASSERT_NO_FATAL_FAILURE(connectPeer(peer));
    gmutexHandle& userLock = gsecuritySession().mutex();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        gopenCaptureWindow(*port);
        QPointer<QWidget> window(dynamic_cast<QWidget*>(port->captureChannel().window()));
        ASSERT_FALSE(window.isNull());
        std::atomic<bool> answered{false};
        auto signingOn = std::async(std::launch::async, [&] {
            try {
                peer.signOn("Bob", "bobs1");
                for (gpeerClient::message m = peer.readMessage(); m.code != 0; m = peer.readMessage())
                    if (m.code == gpeer::codeAccepted) break;
            } catch (...) {
                answered = true;
                throw;
            }
            answered = true;
        });
        // Without running events (the close is one of them): once the sign-on holds the
        // lock, or has been answered, the GUI thread asks for the lock as a menu does.
        while (!answered.load() && userLock.lock(gtimeout(0)) == 1) {
            userLock.release();
            std::this_thread::yield();
        }
        const int taken = userLock.lock(gtimeout(20000));
        if (taken == 1) userLock.release();
        EXPECT_EQ(taken, 1) << "the sign-on held the user lock while it waited for the GUI thread";
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return signingOn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        signingOn.get();
        EXPECT_TRUE(apptest::spinUntil([&] { return window.isNull(); }));
        EXPECT_EQ(signedOn() ? std::string(signedOn()->name.view()) : "", "Bob");
        if (HasFailure()) break;
    }
    peer.close();
}

}  // namespace
