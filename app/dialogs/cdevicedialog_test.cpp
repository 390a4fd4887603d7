/*
 * Drives the enable/disable dialog against a loaded station with three ports and checks its lists,
 * what its buttons make of changed marks, and what is left when the station closes. SetUp loads
 * the station; each test then builds a dialog, changes marks through the list's items and calls
 * the press methods directly. Applying only posts work items, so the queue is drained before
 * device states, kept states or log lines are checked. Questions to the user are answered from the
 * replies put into the recording gui beforehand.
 */
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/controls/cextentlistbox.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "app/dialogs/cenabledevicesdialog.h"
#include "app/dialogs/cmaskdatadialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "devices/family2/family2_station_test.h"
#include "foundation/gregistrykey.h"
#include "registers/registertestsupport.h"

namespace {

// Three ports: one with devices of both families, one with a device of the same name as
// the first port's, one without devices. Their lines are never opened.
class DeviceDialogTest : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        plog::addRecordSink(log);
        const std::string lines = g2stationTestPortLines;
        // On the first port the places are 0 PUMP, 1 HOUSE and 2 VALVE. HOUSE, of the other
        // family, stands between the two, so a list grouped by family would fail the order test.
        loadStarted("DRIVER PUMP\nTITLE \"Pump controller\"\nEND\nDRIVER VALVE\nEND\nG2DRIVER MODBUS\nEND\n"
                    "PORT LINE1\nTITLE \"First line\"\n" + lines +
                    "DEVICE PUMP\nEND\nG2DEVICE HOUSE\nTITLE \"Pump house\"\nDRIVER MODBUS\nEND\nDEVICE VALVE\nEND\nEND\n"
                    "PORT LINE2\n" + lines + "DEVICE PUMP\nEND\nEND\n"
                    "PORT LINE3\n" + lines + "END\n"
                    "BISTATE_REG ALARM\nSET_TITLE YES\nEND\n");
        line1 = portNamed("LINE1");
        ASSERT_TRUE(line1 && line1->firstDevice());
        // Lines logged by the load are dropped, so that logged() returns only what the test
        // caused.
        log->take();
    }
    void TearDown() override {
        // Work still queued runs while the devices exist, before the base class takes the station
        // down.
        if (!unloaded) drainWorkQueue();
        plog::removeRecordSink(log.get());
        g2stationTest::TearDown();
    }

    static jserialPort* portNamed(const char* name) {
        return dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr(name)));
    }
    gdriver* deviceOf(jserialPort* port, int place) {
        // Place 2 on LINE1 follows nextDevice twice, from PUMP over HOUSE to VALVE; a place past
        // the end gives null.
        gdriver* d = port->firstDevice();
        while (d && place-- > 0) d = d->nextDevice;
        return d;
    }
    std::vector<std::string> logged() {
        // The requests log when they run, so the queue is drained first. Taking the lines also
        // empties the recorder, and the next call returns only newer ones.
        drainWorkQueue();
        std::vector<std::string> out;
        for (const regtest::LogLine& line : log->take()) out.push_back(line.text);
        return out;
    }
    // The user clicks a device's mark.
    static void toggle(CEnableDevicesDialog& dialog, int row) {
        QListWidgetItem* item = dialog.devices->item(row);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    // The state kept for the next start (1 when nothing is kept).
    static int kept(const char* family, const char* port, const char* device) {
        // HOUSE, for example, is a value under Devices\site.stn\LINE1. The port is part of the
        // key, which keeps the PUMP of LINE1 apart from the one of LINE2.
        const std::string key = std::string(family) + "\\site.stn\\" + port;
        return gregistryKey(key.c_str()).readInt(device, 1);
    }

    jserialPort* line1 = nullptr;
    bool unloaded = false;  // no executor runs after the unload
    std::shared_ptr<regtest::LogRecorder> log = std::make_shared<regtest::LogRecorder>();
    // Declared before guiServices, which holds its address: members are destroyed in reverse
    // order, so the scope ends first.
    recordingGui gui;
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
};

TEST_F(DeviceDialogTest, ListsThePortsAndTheSelectedPortsDevicesInOrder) {
    CEnableDevicesDialog dialog;
    // LINE2 and LINE3 have no title and are listed by name.
    EXPECT_EQ(listTexts(dialog.ports), (QStringList{"First line", "LINE2", "LINE3"}));
    EXPECT_EQ(dialog.selectedPort(), line1);
    ASSERT_EQ(dialog.devices->count(), 3);
    EXPECT_EQ(dialog.devices->item(1)->text(), "Pump house");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(dialog.devices->isChecked(i)) << i;
        EXPECT_EQ(dialog.deviceAt(i), deviceOf(line1, i)) << i;
    }
    EXPECT_FALSE(dialog.applyButton->isEnabled());
    dialog.ports->setCurrentRow(2);
    EXPECT_EQ(dialog.devices->count(), 0);
    EXPECT_FALSE(dialog.applyButton->isEnabled());
}

TEST_F(DeviceDialogTest, ApplyKeepsTheStatesForTheNextStartOfBothFamilies) {
    gdriver* pump = deviceOf(line1, 0);
    gdriver* house = deviceOf(line1, 1);
    gdriver* otherPump = portNamed("LINE2")->firstDevice();
    CEnableDevicesDialog dialog;
    toggle(dialog, 0);
    toggle(dialog, 1);
    EXPECT_TRUE(dialog.applyButton->isEnabled());
    EXPECT_TRUE(dialog.revert->isEnabled());
    dialog.pressApply();
    EXPECT_FALSE(dialog.applyButton->isEnabled());
    // The last listed first; the unchanged valve logs nothing.
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Pump house disabled");
    EXPECT_NE(lines[1].find("disabled"), std::string::npos);
    EXPECT_EQ(pump->enabled.load(), 0);
    EXPECT_EQ(house->enabled.load(), 0);
    EXPECT_EQ(otherPump->enabled.load(), 1);  // the same name on another port
    EXPECT_EQ(kept("Devices", "LINE1", "HOUSE"), 0);
    EXPECT_EQ(kept("Drivers", "LINE1", "PUMP"), 0);
    EXPECT_EQ(kept("Drivers", "LINE2", "PUMP"), 1);

    // Enabling again deletes the kept state; OK applies.
    toggle(dialog, 1);
    // OK posts all three rows again, but PUMP is still unmarked and already disabled, so only
    // HOUSE has a change to log.
    dialog.pressOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(logged(), (std::vector<std::string>{"Pump house enabled"}));
    EXPECT_EQ(house->enabled.load(), 1);
    EXPECT_EQ(kept("Devices", "LINE1", "HOUSE"), 1);
    // kept() gives 1 both for a stored 1 and for no value. Reading with the default 7 tells them
    // apart: 7 comes back only when the value is gone.
    EXPECT_EQ(gregistryKey("Devices\\site.stn\\LINE1").readInt("HOUSE", 7), 7);
}

TEST_F(DeviceDialogTest, AnotherPortAsksAboutTheMarksNotApplied) {
    gdriver* valve = deviceOf(line1, 2);
    CEnableDevicesDialog dialog;
    toggle(dialog, 2);
    // The question is asked inside setCurrentRow, so the reply has to be ready before the row
    // changes.
    gui.replies = {gidCancel};
    dialog.ports->setCurrentRow(1);
    EXPECT_EQ(gui.boxes, (std::vector<std::string>{"Apply changes to First line?"}));
    EXPECT_EQ(dialog.ports->currentRow(), 0);
    EXPECT_FALSE(dialog.devices->isChecked(2));
    // No drops the marks.
    gui.replies = {gidNo};
    dialog.ports->setCurrentRow(1);
    EXPECT_EQ(dialog.selectedPort(), portNamed("LINE2"));
    EXPECT_FALSE(dialog.applyButton->isEnabled());
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(valve->enabled.load(), 1);
    // Yes applies them.
    dialog.ports->setCurrentRow(0);
    // Coming back fills the list from the devices again, so the dropped mark is not seen.
    EXPECT_TRUE(dialog.devices->isChecked(2));
    toggle(dialog, 2);
    gui.replies = {gidYes};
    dialog.ports->setCurrentRow(2);
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_EQ(valve->enabled.load(), 0);
    EXPECT_FALSE(dialog.revert->isEnabled());
}

TEST_F(DeviceDialogTest, RevertShowsTheDevicesStatesAndOkWithoutChangesChangesNothing) {
    gdriver* pump = deviceOf(line1, 0);
    CEnableDevicesDialog dialog;
    toggle(dialog, 0);
    // Changed by another path meanwhile: Revert shows the device as it is now.
    gworkQueue::instance().post(new grequestSetDeviceEnabled(*pump, 0, 0));
    // The request has to run before Revert, which reads the device's state at that moment.
    drainWorkQueue();
    log->take();
    dialog.pressRevert();
    EXPECT_FALSE(dialog.devices->isChecked(0));
    EXPECT_FALSE(dialog.modified());
    // OK posts every row even without changes. The pump's item asks for the state it already has,
    // so nothing is logged or kept.
    dialog.pressOk();
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(kept("Drivers", "LINE1", "PUMP"), 1);  // that path did not keep it
}

TEST_F(DeviceDialogTest, AStationCloseClosesTheDialogsFirst) {
    CEnableDevicesDialog devices;
    CMaskDataDialog mask;
    CConfigureDataDialog configure(nullptr, nullptr);
    for (QDialog* d : {static_cast<QDialog*>(&devices), static_cast<QDialog*>(&mask), static_cast<QDialog*>(&configure)})
        d->show();
    // A line stands here before the close, so the count of 0 below shows that the close emptied
    // the list.
    ASSERT_EQ(mask.list->count(), 1);
    CStationBoundDialog::closeAll();
    for (QDialog* d : {static_cast<QDialog*>(&devices), static_cast<QDialog*>(&mask), static_cast<QDialog*>(&configure)}) {
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Rejected);
    }
    // Nothing of the station is reached from them any more.
    EXPECT_EQ(devices.selectedPort(), nullptr);
    EXPECT_EQ(mask.list->count(), 0);
    EXPECT_EQ(configure.selectedRegister(), nullptr);
    unload();
    unloaded = true;
    // With the lists emptied, the loops behind Revert and Apply have no rows, so no device is
    // looked up and nothing is posted.
    devices.pressRevert();
    devices.pressApply();
    mask.pressOk();
    configure.pressRevert();
    // The log is taken directly because logged() would drain the queue, which has no executor now.
    EXPECT_TRUE(log->take().empty());
}

}  // namespace
