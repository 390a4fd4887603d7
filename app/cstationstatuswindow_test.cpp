/*
 * Checks the list of stations against a client whose port is set to one where nothing answers, so
 * the rows depend only on what each test adds. Every test fills the list and then reads it back,
 * as texts and pictures or as pixels of a grabbed image. The local row takes its state from the
 * stationOpen flag and from alarm counts that outlive a single test, which is why the fixture puts
 * both counts and port back.
 */
#include "app/cstationstatuswindow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "app/dialogs/apptestsupport.h"
#include "net/gremoteclient.h"
#include "platform/testfolders.h"
#include "registers/galarmtotals.h"

namespace {

using picture = CNetworkList::picture;

class NetworkListTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPort = gremoteClient::instance().port.load();
        // Nothing listens there; the stations made wait idle anyway.
        gremoteClient::instance().port = 1;
    }
    // The stations are removed while the port is still the idle one, so none made here is left
    // when the real port returns.
    void TearDown() override {
        for (const auto& station : gremoteClient::instance().stations())
            gremoteClient::instance().removeStation(station->stationName);
        gremoteClient::instance().port = savedPort;
        resetLocalAlarmCounts();
    }
    static std::shared_ptr<gremoteConnection> addIdle(const char* name) {
        std::vector<gstr> names;
        names.emplace_back("computer");
        return gremoteClient::instance().addStation(gstr(name), {inet_addr("127.0.0.2")}, names, {}, true);
    }
    std::vector<QString> lines() const {
        std::vector<QString> texts;
        for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text());
        return texts;
    }

    platform::TestHome home{"orvant-network-window"};
    uint16_t savedPort = 0;
    bool stationOpen = false;
    // The list asks through the lambda, so a test changes the answer by setting stationOpen before
    // it fills the list.
    CNetworkList list{[this] { return stationOpen; }};
};

TEST_F(NetworkListTest, TheLocalStationComesFirstAndTheRemoteOnesFollowSorted) {
    list.fill();
    ASSERT_EQ(lines(), std::vector<QString>{QStringLiteral("<Local>")});
    EXPECT_EQ(list.shownPicture(0), picture::unreachable);
    EXPECT_EQ(list.stationAt(0), nullptr);

    // Added as Beta, then alpha, and expected the other way round. Order of adding would fail, and
    // so would a plain byte comparison, where a capital B sorts before a small a.
    const auto beta = addIdle("Beta");
    ASSERT_NE(addIdle("alpha"), nullptr);
    list.fill();
    const std::vector<QString> sorted{QStringLiteral("<Local>"), QStringLiteral("alpha"), QStringLiteral("Beta")};
    EXPECT_EQ(lines(), sorted);
    EXPECT_EQ(list.stationAt(2), beta.get());
    // Not connected: the network line alone.
    EXPECT_EQ(list.shownPicture(2), picture::unreachable);
}

TEST_F(NetworkListTest, TheLocalPictureFollowsItsAlarmsWithoutARebuild) {
    stationOpen = true;
    list.fill();
    EXPECT_EQ(list.shownPicture(0), picture::quiet);
    // The first pair is the count before the change and the second the count after, each as
    // present and active: from none to one active alarm. fill is not called again, so the picture
    // must change while spinUntil runs the events.
    countLocalAlarmChange(0, 0, 1, 1);
    ASSERT_TRUE(apptest::spinUntil([&] { return list.shownPicture(0) == picture::alarm; }));
    // Acknowledged: the alarm is present but no longer active.
    countLocalAlarmChange(1, 1, 1, 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return list.shownPicture(0) == picture::quiet; }));
}

// The darkest pixel of the line's name.
QColor darkestText(const QImage& image, int line, int lineHeight) {
    // White is the lightest start, so a line without any text gives white.
    QColor darkest = Qt::white;
    for (int y = line * lineHeight; y < (line + 1) * lineHeight; ++y) {
        for (int x = CNetworkList::textOffset; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() < darkest.lightness()) darkest = image.pixelColor(x, y);
        }
    }
    return darkest;
}

TEST_F(NetworkListTest, LinesShowTheirStationsStateAndNotTheSelection) {
    stationOpen = true;
    addIdle("Far");
    list.fill();
    const int height = list.lineHeight();
    EXPECT_GE(height, CNetworkList::leastLineHeight);
    EXPECT_EQ(list.horizontalExtent(), CNetworkList::textOffset + CNetworkList::leastNameWidth + 2);
    list.resize(list.horizontalExtent(), list.totalHeight());
    list.show();
    // Row 0 is made current so that the check of its background would notice a painted selection.
    list.setCurrentRow(0);
    const QImage image = list.grab().toImage();
    // Centres a height of 18 pixels in the line: a line of 22 starts it at 2.
    const int pictureTop = (height - 18) / 2;
    // The selected line keeps the window's colour.
    EXPECT_EQ(image.pixelColor(list.horizontalExtent() - 3, height / 2), list.palette().color(QPalette::Base));
    // "<Local>": a loaded station without alarms is a green station on the line ...
    EXPECT_EQ(image.pixelColor(CNetworkList::pictureOffset + 11, pictureTop + 7), QColor(Qt::green));
    // ... and the unreachable one the line alone, its name grey.
    EXPECT_NE(image.pixelColor(CNetworkList::pictureOffset + 11, height + pictureTop + 7), QColor(Qt::green));
    EXPECT_LT(darkestText(image, 0, height).lightness(), darkestText(image, 1, height).lightness());
    // Nothing of the name before its offset.
    for (int x = CNetworkList::pictureOffset + 23; x < CNetworkList::textOffset; ++x)
        EXPECT_EQ(image.pixelColor(x, height / 2), list.palette().color(QPalette::Base)) << x;
}

}  // namespace
