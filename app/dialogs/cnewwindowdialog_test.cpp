/*
 * Tests the New Window and New Screen dialogs against an open local station and two made-up remote
 * ones. The remote fixture hands out links and screen tables the tests can change directly, and
 * the shell records which windows were opened. Between them the tests cover list order, the
 * greying of OK, the keeping and release of connections, a station received anew, and a station
 * that closes under an open dialog.
 */
#include "app/dialogs/cnewwindowdialog.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/dialogs/cnewscreendialog.h"
#include "app/screenwindows/viewtestsupport.h"
#include "station/gstationloader.h"

namespace {

// Two remote stations; North's screens are up, South is not connected.
class RemoteStations : public gknownStations {
public:
    RemoteStations() {
        int32_t undefined = 0;
        // The screen is marked as listed in the menu, which is what makes Pumps appear in North's
        // list.
        static_cast<gscreen*>(north.screenTable.crossReference(gstr("Pumps"), undefined))->inMenu = 1;
        south.connected = false;
    }
    // Given in the order South, north, while the chooser must show north before South: the order
    // ignores letter case, as plain byte order would put the capital S first.
    std::vector<station> remoteStations() override { return {{"South", &southLink}, {"north", &northLink}}; }
    gstationConnection* activeStation() override { return active; }
    // Any connection other than the two links has no screens here and gives null.
    gscreenConnection* screensOf(gstationConnection& c) override {
        return &c == &northLink ? static_cast<gscreenConnection*>(&north) : &c == &southLink ? &south : nullptr;
    }

    gstationConnection northLink;
    gstationConnection southLink;
    screentest::TestStation north;
    screentest::TestStation south;
    gstationConnection* active = nullptr;
};

std::vector<std::string> texts(const QListWidget& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
    return out;
}

std::vector<std::string> choices(const QComboBox& chooser) {
    std::vector<std::string> out;
    for (int i = 0; i < chooser.count(); ++i) out.push_back(chooser.itemText(i).toStdString());
    return out;
}

// setCurrentIndex does not emit activated, so the signal is sent by hand to act as the user's
// pick.
void choose(CNewScreenDialog& d, int entry) {
    d.stationChooser->setCurrentIndex(entry);
    emit d.stationChooser->activated(entry);
}

using NewWindowTest = viewtest::OpenStationViewTest;

TEST_F(NewWindowTest, OpensTheChosenLocalScreen) {
    {
        CNewWindowDialog dialog;
        EXPECT_FALSE(dialog.ok->isEnabled());
        dialog.accept();  // nothing to open: the dialog stays
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // Made in the order Boilers, Alpha, so the expected list shows that the dialog sorts by name
    // and does not keep the order of creation.
    screen("Boilers", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    screen("Alpha", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    CNewWindowDialog dialog;
    EXPECT_EQ(texts(*dialog.list), (std::vector<std::string>{"Alpha", "Boilers"}));
    EXPECT_TRUE(dialog.ok->isEnabled());
    // Row 1 is Boilers after sorting, and the shell must record that screen rather than the first
    // one.
    dialog.list->setCurrentRow(1);
    emit dialog.list->itemDoubleClicked(dialog.list->item(1));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Boilers"}));
}

TEST_F(NewWindowTest, TheStationChooserListsTheLocalAndRemoteStations) {
    screen("Alpha", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    RemoteStations remote;
    remote.active = &remote.northLink;
    {
        CNewScreenDialog dialog(remote);
        EXPECT_EQ(choices(*dialog.stationChooser), (std::vector<std::string>{"<Local>", "north", "South"}));
        // The active window's station is chosen first.
        EXPECT_EQ(dialog.stationChooser->currentIndex(), 1);
        EXPECT_EQ(texts(*dialog.list), (std::vector<std::string>{"Pumps"}));
        EXPECT_TRUE(dialog.ok->isEnabled());
        // Every listed station stays alive while the dialog is open.
        EXPECT_EQ(int(remote.southLink.useCount), 1);

        choose(dialog, 2);
        // The message takes up a row of the list, so OK has to follow the result of the fill and
        // not the number of rows.
        EXPECT_EQ(texts(*dialog.list), (std::vector<std::string>{"The station is not connected"}));
        EXPECT_FALSE(dialog.ok->isEnabled());
        choose(dialog, 0);
        EXPECT_EQ(texts(*dialog.list), (std::vector<std::string>{"Alpha"}));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Alpha"}));
    }
    // The dialog is gone at the end of the block, and both links must be back at no uses.
    EXPECT_EQ(int(remote.northLink.useCount), 0);
    EXPECT_EQ(int(remote.southLink.useCount), 0);

    // Without a local station, the first remote one is chosen.
    gstationLoaded.store(0);
    // With no active window's station and no local one, nothing is preferred, so the chooser falls
    // back to its first entry.
    remote.active = nullptr;
    CNewScreenDialog dialog(remote);
    EXPECT_EQ(choices(*dialog.stationChooser), (std::vector<std::string>{"north", "South"}));
    EXPECT_EQ(dialog.stationChooser->currentIndex(), 0);
}

TEST_F(NewWindowTest, ARemoteStationReceivedAnewKeepsTheDialogOpen) {
    RemoteStations remote;
    remote.active = &remote.northLink;
    CNewScreenDialog dialog(remote);
    // A new generation means that the rows were listed from the station's earlier data; the first
    // accept must therefore open nothing and leave the dialog up.
    ++remote.northLink.generation;
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(shell.shown.empty());
    // Refreshing by hand stands in for the list's timer; Pumps is listed from the new generation
    // and can be opened.
    dialog.list->refresh();
    dialog.accept();
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Pumps"}));
}

TEST_F(NewWindowTest, AClosingStationClosesTheDialogFirst) {
    screen("Alpha", {"BOUNDS 0,0,9,9", "IN_MENU YES"});
    CNewWindowDialog dialog;
    dialog.show();
    // Closing all station dialogs must both hide this one and empty its list, which greys OK.
    CStationBoundDialog::closeAll();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.list->count(), 0);
    EXPECT_FALSE(dialog.ok->isEnabled());
}

}  // namespace
