// A station's name reads one way wherever it shows: in the log window and the log file, and in
// every window that lists or titles stations, a name that an older version stored in UTF-8
// ("Åsa Syd") included.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

#include "app/controls/guitext.h"
#include "app/cstationstatuswindow.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/csignoffdialog.h"
#include "app/dialogs/gremotestationlist.h"
#include "app/gguithread.h"
#include "app/gqtguiservices.h"
#include "app/gremoteshell.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gmemorystream.h"
#include "foundation/gmutex.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "net/gremoteclient.h"
#include "platform/testfolders.h"
#include "resources/stringids.h"
#include "security/guserentry.h"

namespace {

// "Åsa Syd" in UTF-8, as a version before the ISO 8859-1 rule stored it, and as the log reads
// it: "Ã", the line break past ASCII (NEL, 0x85) as "?", the rest.
const char utf8StoredName[] = "\xC3\x85sa Syd";
const char utf8StoredNameShown[] = "\xC3\x83?sa Syd";
// "Nord" with a combining acute, then RLM and RLO, in UTF-8.
const char c1StoredName[] = "Nord\xCC\x81 \xE2\x80\x8F\xE2\x80\xAE";

// The log window's lines, read as the window reads them.
class logWindowLines : public gguiServices {
public:
    int messageBox(const gstr&, uint32_t) override { return gidOk; }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(gui::withFileNames(line));
    }
    std::mutex mutex;
    std::vector<QString> lines;
};

TEST(stationNames, ReadAsTheLogWindowAndTheLogFileReadThem) {
    platform::TestHome home{"orvant-station-names-log"};
    logWindowLines window;
    gservicesScope<gfoundationServices> services{{.gui = &window}};
    gfileName file;
    file.path.assign(home.at("station names.log").c_str());
    ASSERT_EQ(plog::open(file), 1);

    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    // The ways a station's name reaches the log: inside a message of this program (as a
    // connection logs its station), and as the station a received event came from.
    const struct {
        const char* way;
        std::function<void(const gstr& name)> log;
        QString after;
    } ways[] = {
        {"a message of this program",
         [](const gstr& name) {
             plog::write(gnamedText::format(stringRemoteConnecting, {name, gsystemName(gstr("two"))}), plog::kindPlain,
                         plog::window::shown, plog::reach::local);
         },
         QStringLiteral(": Connecting to remote computer two")},
        {"an event the remote station sent",
         [](const gstr& name) {
             gmemoryStream wire;
             plog::sendRecord(wire, gdateTime(1, 2, 2024, 3, 4, 5), gstr("pump stopped"), plog::kindPlain, 0);
             wire.flush();
             gmemoryStream in(wire.bytes());
             uint8_t code = 0;
             in.readByte(code);
             plog::writeRemoteRecord(in, name);
         },
         QStringLiteral(": pump stopped")},
    };
    // A name stored with control characters; the byte 0x85 is NEL in ISO 8859-1. A name
    // stored in UTF-8 with a combining accent, RLM and RLO holds the C1 controls 81, 80, 8F.
    for (const std::string& name : {std::string(utf8StoredName), everyByte, std::string("North"),
                                    std::string("Ctl\x01x\x85y\x7Fz"), std::string(c1StoredName)}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(way.way + (": " + name));
            way.log(gstr(name.c_str()));
            const QString shown = gui::stationName(gstr(name.c_str())) + way.after;
            {
                std::lock_guard<std::mutex> hold(window.mutex);
                ASSERT_FALSE(window.lines.empty());
                EXPECT_TRUE(window.lines.back().endsWith(shown)) << window.lines.back().toStdString();
            }
            // The log's writer has the line in the file within the bound.
            ASSERT_TRUE(plog::flush(std::chrono::seconds(30)));
            std::ifstream in(file.path.c_str(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            EXPECT_NE(bytes.str().find(shown.toStdString() + "\n"), std::string::npos) << bytes.str();
        }
    }
    EXPECT_EQ(gui::stationName(gstr("Ctl\x01x\x85y\x7Fz")), QStringLiteral("Ctl?x?y?z"));
    // Every C1 control (0x80 to 0x9F) is "?", the letters beside them stay.
    EXPECT_EQ(gui::stationName(gstr(c1StoredName)), QString::fromUtf8("Nord\xC3\x8C? \xC3\xA2??\xC3\xA2?\xC2\xAE"));
    QString everyByteShown;
    for (int c = 1; c < 256; ++c) everyByteShown += c < 0x20 || (c >= 0x7F && c <= 0x9F) ? QChar('?') : QChar(c);
    EXPECT_EQ(gui::stationName(gstr(everyByte.c_str())), everyByteShown);
    plog::close();
    EXPECT_EQ(gui::stationName(gstr(utf8StoredName)), QString::fromUtf8(utf8StoredNameShown));
}

// Every window that shows a remote station's name: the lists (Sign Off's among them, once this
// computer holds a sign-on there), and the title of the prompt for the name and password its
// computer asks for.
class stationNameWindows : public ::testing::Test {
protected:
    void SetUp() override {
        savedPort = gremoteClient::instance().port.load();
        // Nothing listens there; the station waits idle.
        gremoteClient::instance().port = 1;
        std::vector<gstr> computers;
        computers.emplace_back("two");
        station = gremoteClient::instance().addStation(gstr(utf8StoredName), {inet_addr("127.0.0.2")}, computers, {}, true);
        ASSERT_NE(station, nullptr);
    }
    void TearDown() override {
        gremoteClient::instance().removeStation(gstr(utf8StoredName));
        gremoteClient::instance().port = savedPort;
    }

    static QString authenticationTitle(gremoteConnection& station) {
        gappRemoteShell shell;
        auto answer = std::async(std::launch::async, [&] { return shell.askCredentials(station, 0); });
        CAuthenticationDialog* dialog = nullptr;
        const bool shown = apptest::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = dynamic_cast<CAuthenticationDialog*>(w); d && d->isVisible()) dialog = d;
            }
            return dialog != nullptr;
        });
        const QString title = shown ? dialog->windowTitle() : QString();
        if (shown) dialog->reject();
        EXPECT_TRUE(apptest::spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return title;
    }

    platform::TestHome home{"orvant-station-names"};
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
    uint16_t savedPort = 0;
    std::shared_ptr<gremoteConnection> station;
};

TEST_F(stationNameWindows, EveryWindowShowsTheNameAsTheLogDoes) {
    const QString shown = QString::fromUtf8(utf8StoredNameShown);
    const struct {
        const char* where;
        std::function<QString()> text;
        QString expected;
    } places[] = {
        {"Remote Stations",
         [] {
             CRemoteStationsDialog dialog;
             return dialog.list->count() == 1 ? dialog.list->item(0)->text() : QString();
         },
         shown},
        {"the network window",
         [] {
             CNetworkList list([] { return false; });
             list.fill();
             return list.count() == 2 ? list.item(1)->text() : QString();
         },
         shown},
        {"the station lists of New Window and Sign On",
         [] {
             const auto stations = gremoteStationList(nullptr).remoteStations();
             return stations.size() == 1 ? stations.front().name : QString();
         },
         shown},
        {"Sign Off's station list",
         [this] {
             {
                 gmutexLock lock(station->record.mutex, gtimeout::infinite);
                 station->record.level = guserLevelOperator;
             }
             CSignOffDialog dialog;
             return dialog.station->count() == 1 ? dialog.station->itemText(0) : QString();
         },
         shown},
        {"the password prompt's title", [this] { return authenticationTitle(*station); },
         shown + QStringLiteral(" - Authentication")},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        EXPECT_EQ(place.text(), place.expected);
    }
}

}  // namespace
