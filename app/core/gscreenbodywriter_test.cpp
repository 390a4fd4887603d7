#include "app/core/gscreenbodywriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/gcoreservicesscope.h"
#include "foundation/fsocketerror.h"
#include "foundation/gfile.h"
#include "foundation/gmemorystream.h"
#include "foundation/gworkqueue.h"
#include "net/gremoteclient.h"
#include "net/gremotelibrary.h"
#include "net/gremoteconnection.h"
#include "net/gremoteserver.h"
#include "net/nettestsupport.h"
#include "net/serverporttestsupport.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregisterservices.h"
#include "screens/screentestsupport.h"
#include "platform/testfolders.h"
#include "platform/testunreadpipe.h"
#include "platform/testwait.h"
#include "screens/gindbitmap.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "registers/gregister.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "tools/peer/gpeerclient.h"

namespace {

// Main holds objects of several kinds and indicators of three register classes; Digits
// holds one indicator of the digital register; Hidden is LOCAL and never leaves.
const char* const stationText = R"(BISTATE_REG B
LEVEL NONE
END
DIGITAL_REG D
LEVEL NONE
END
ANALOG_REG A
LEVEL NONE
END
SCREEN Hidden
BOUNDS 0, 0, 9, 9
LOCAL YES
END
SCREEN Digits
BOUNDS 0, 0, 99, 99
DIGITAL_IND
REGISTER D
BOUNDS 10, 10, 60, 30
OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF
END
END
SCREEN Main
TITLE "Main view"
BOUNDS 0, 0, 399, 299
LINE
POINTS 50, 10, 10, 10
LINE_STYLE SOLID, 1, 00-00-00
END
TEXT
BOUNDS 20, 30, 120, 50
TEXT "Hi"
STYLE SANS SERIF, BOLD, 12, CENTER, 00-00-FF
END
RECTANGLE
BOUNDS 100, 80, 20, 10
LINE_STYLE SOLID, 1, 00-00-00
FILL_STYLE COLOR, 00-FF-00
END
BISTATE_IND RECTANGLE
REGISTER B
BOUNDS 1, 1, 5, 5
OFF_STATE
LINE_STYLE SOLID, 1, 00-00-00
FILL_STYLE EMPTY
END
ON_STATE
LINE_STYLE SOLID, 1, FF-00-00
FILL_STYLE COLOR, FF-00-00
END
END
DIGITAL_IND
REGISTER D
BOUNDS 200, 40, 260, 60
OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF
END
ANALOG_IND
REGISTER A
BOUNDS 200, 70, 260, 90
OFF_STYLE TIMES, NORMAL, 12, LEFT, 00-00-FF
END
BITMAP
IMAGE "Pic"
POSITION 300, 200
END
END
)";

int32_t objectCount(gscreen& screen) {
    int32_t n = 0;
    for (gindObject* o = screen.firstObject; o; o = o->nextObject) ++n;
    return n;
}

gscreen& localScreen(const char* name) {
    auto* screen = static_cast<gscreen*>(localScreenTable().find(gstr(name)));
    EXPECT_NE(screen, nullptr) << name;
    return *screen;
}

gregister& localRegister(const char* name) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr(name)));
    EXPECT_NE(reg, nullptr) << name;
    return *reg;
}

// The started core with the station above loaded and the server on a free loopback port.
class screensInTheBody : public ::testing::Test {
protected:
    void SetUp() override {
        gstartCore({});
        const std::string path = home.at("screens.stn");
        std::ofstream(path) << stationText;
        gfileName file;
        file.path.assign(path.c_str());
        int32_t line = -1;
        ASSERT_EQ(loadStationFile(file, &line), gloadOk) << "line " << line;
        gremoteServer::settings s;
        s.port = 0;
        gremoteServer::instance().configure(s);
        gremoteServer::instance().start();
        ASSERT_TRUE(gremoteServer::instance().isRunning());
    }
    void TearDown() override {
        gremoteServer::instance().shutdown();
        gremoteServer::instance().configure(testServerSettings());
        closeStation();
        unloadStation();
    }

    platform::TestHome home{"orvant-screen-body"};
    gcoreServicesScope services;
};

// The server sends every screen but the LOCAL one, in each version's screen stream, and
// counts their objects with the registers; the peer reads them into its own station.
TEST_F(screensInTheBody, PeerReceivesTheScreensAtEachVersion) {
    EXPECT_EQ(gnetServices::installed().screens, &gscreenBodyWriter::instance());
    for (uint32_t version : {600u, 510u}) {
        SCOPED_TRACE(version);
        gpeerClient peer(version);
        peer.setReceiveTimeout(20000);
        ASSERT_EQ(peer.connectLoopback(gremoteServer::instance().listeningPort()), 1);
        peer.openStation();
        const gpeerClient::station s = peer.receiveStation();
        EXPECT_EQ(s.screens, 2);
        EXPECT_EQ(s.registers, 3);
        // From 514 the header carries the count: every object of the sent screens and
        // every register.
        if (version == 600u) {
            EXPECT_EQ(s.itemCount, static_cast<uint32_t>(objectCount(localScreen("Main")) + 1 + 3));
        }
        EXPECT_EQ(peer.screen("Hidden"), nullptr);
        for (const char* name : {"Main", "Digits"}) {
            gscreen* received = peer.screen(name);
            ASSERT_NE(received, nullptr) << name;
            EXPECT_EQ(objectCount(*received), objectCount(localScreen(name))) << name;
        }
        EXPECT_EQ(std::string(peer.screen("Main")->title.view()), "Main view");
        ASSERT_NE(peer.mirror("D"), nullptr);
        EXPECT_EQ(peer.mirror("D")->getClass(), &gobjectKind::digitalRegister());
    }
}

// A station connection mirrors the screens: a change of the station reaches the window of
// the mirrored screen that shows it, once the change has been read.
TEST_F(screensInTheBody, MirroredScreensRepaintWhatTheStationChanges) {
    gregisterServices withClients = gregisterServices::installed();
    withClients.clients = &gremoteServer::instance();
    gservicesScope<gregisterServices> changesGoOut{withClients};
    gremoteClient& client = gremoteClient::instance();
    client.port = gremoteServer::instance().listeningPort();
    std::vector<gstr> computers;
    computers.emplace_back("here");
    auto plant = client.addStation(gstr("PLANT"), {htonl(INADDR_LOOPBACK)}, computers, {}, false);
    ASSERT_TRUE(nettest::waitFor([&] { return plant->state() == gremoteConnection::connected; }));
    gscreen* mirrored = plant->screen(gstr("Digits"));
    ASSERT_NE(mirrored, nullptr);
    screentest::RecordingWindow window;
    mirrored->windowRef().set(&window, 0, 0);
    auto* digital = static_cast<gdigitalSupplement*>(localRegister("D").getSupplement());
    gworkQueue::instance().post(new grequestSetDigital(digital, 7));
    EXPECT_TRUE(nettest::waitFor([&] { return !window.takePosts().empty(); }));
    mirrored->windowRef().clear();
    client.closeAll();
    client.port = gpeer::serverPort;
}

namespace {

// Runs what is handed to the window's thread at once, in the handing thread.
class requestsRunAtOnce : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidCancel; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postRequest(std::unique_ptr<gguiRequest> request) override { request->runInGuiThread(); }
};

// A library whose Pic is 3 by 2 (the built-in picture is 24 by 25): its default picture,
// then Pic, each a 12-byte header (anchor, size, length) and its bytes.
std::string libraryWithPic() {
    const auto be16 = [](int v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; };
    const auto picture = [&](int width, int height, const std::string& bytes) {
        return be16(0) + be16(0) + be16(width) + be16(height) + be16(0) + be16(static_cast<int>(bytes.size())) + bytes;
    };
    const std::string white3x2("\x05\x02\x05\x02", 4);
    return picture(3, 2, white3x2) + "Pic" + std::string(1, '\0') + picture(3, 2, white3x2);
}

}  // namespace

// A station connection that is sent no pictures shows the local library's, and its thread
// never reads that library's file: the station is up with the built-in picture while the read
// has not answered (here it waits until the test lets it; the library is named by a pipe
// that nobody writes, in which an open for reading waits), and the library's pictures go in
// once the read brings them. A connection that read the file would not come up, and fails
// here by name until the pipe's guard lets it go.
TEST_F(screensInTheBody, AStationSentNoPicturesIsUpBeforeTheLibrarysReadAnswers) {
    requestsRunAtOnce gui;
    gfoundationServices foundation = gfoundationServices::installed();
    foundation.gui = &gui;
    gservicesScope<gfoundationServices> requests{foundation};
    // Its guard lets a held open go only after the test's wait for the station.
    unreadPipe pipe(home.at("pictures.uil"), 2 * static_cast<int>(platform::conditionWait.count()),
                    unreadPipe::windowOpens::forReading);
    gfileName library;
    library.path.assign(pipe.path.c_str());
    gimageLibrary::setFileName(library);
    platform::heldGate read;
    gremoteLibraryRead::instance().setReader([&read](const std::string&) {
        read.pass();
        auto bytes = std::make_unique<gfileBytes>();
        bytes->bytes = libraryWithPic();
        return bytes;
    });
    struct putBack {
        ~putBack() {
            gremoteLibraryRead::instance().setReader(nullptr);
            gimageLibrary::clearFileName();
        }
    } puttingBack;

    gremoteClient& client = gremoteClient::instance();
    client.port = gremoteServer::instance().listeningPort();
    std::vector<gstr> computers;
    computers.emplace_back("here");
    gremoteConnection::settings localImages;
    localImages.useLocalImages = 1;
    auto plant = client.addStation(gstr("PLANT"), {htonl(INADDR_LOOPBACK)}, computers, localImages, false);
    const bool up = nettest::waitFor([&] { return plant->state() == gremoteConnection::connected; });
    if (up) pipe.windowGoesOn();
    EXPECT_TRUE(up) << "the station waits for its library's file";
    EXPECT_TRUE(read.waitArrived()) << "nobody reads the library";
    const auto picOf = [&plant]() -> const gbitmapEntry* {
        std::lock_guard<std::recursive_mutex> hold(plant->mutex);
        gscreen* main = plant->screen(gstr("Main"));
        if (main == nullptr) return nullptr;
        for (gindObject* o = main->firstObject; o; o = o->nextObject)
            if (auto* bitmap = dynamic_cast<gindBitmap*>(o)) return bitmap->picture.entry;
        return nullptr;
    };
    if (up) {
        const gbitmapEntry* before = picOf();
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->state, gbitmapEntry::builtIn) << "the library's pictures before its read answered";
    }
    read.release();
    EXPECT_TRUE(nettest::waitFor([&] {
        const gbitmapEntry* now = picOf();
        return now != nullptr && std::string(now->name.view()) == "Pic" && now->bounds == grect(0, 0, 3, 2);
    })) << "the library's pictures never reached the station";
    client.closeAll();
    client.port = gpeer::serverPort;
}

// A body whose screen names its register before the register arrives: the register must be
// of the class the indicator reads, and every name the screens use must arrive.
TEST_F(screensInTheBody, AnIndicatorsRegisterOfTheWrongClassRefusesTheStation) {
    constexpr uint32_t version = 510;
    // The register item of A under the name D: an analog register where the screen's
    // indicator reads a digital one.
    gmemoryStream analogAsD;
    analogAsD.setPeerVersion(version);
    localRegister("A").writeToStream(analogAsD);
    analogAsD.flush();
    std::vector<uint8_t> wrong = analogAsD.bytes();
    // [format][length word]["A"]
    ASSERT_EQ(wrong.at(5), 'A');
    wrong[5] = 'D';

    gmemoryStream right;
    right.setPeerVersion(version);
    localRegister("D").writeToStream(right);
    right.flush();

    struct {
        const char* what;
        std::vector<uint8_t> registers;
        bool accepted;
    } cases[] = {
        {"its own register", right.bytes(), true},
        {"a register of another class", wrong, false},
        {"no register at all", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gmemoryStream body;
        body.setPeerVersion(version);
        body.writeByte(gpeer::bodyScreen);
        localScreen("Digits").transmit(body);
        body.write(c.registers.data(), static_cast<int32_t>(c.registers.size()));
        body.writeByte(gpeer::bodyEnd);
        body.writeByte(gpeer::codeNobody);
        body.flush();

        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::vector<uint8_t>& bytes = body.bytes();
        ASSERT_EQ(write(pair[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        shutdown(pair[0], SHUT_WR);
        gpeerClient peer(version);
        peer.adopt(std::make_unique<gsocketStream>(pair[1]));
        if (c.accepted) {
            const gpeerClient::station s = peer.receiveStation();
            EXPECT_EQ(s.screens, 1);
            EXPECT_EQ(s.registers, 1);
            ASSERT_NE(peer.screen("Digits"), nullptr);
        } else {
            EXPECT_THROW(peer.receiveStation(), fsocketError);
        }
        close(pair[0]);
    }
}

}  // namespace
