/*
 * Works the dialogs for limits, response times and calibration on a small station and checks what
 * reaches the registers, the registry and the log. Input stays in the dialog until Apply, OK or a
 * Yes sends it to the register; Default only fills in the station file's values, and Revert goes
 * back to the register's. Choosing another register with input pending asks first, and the
 * recording GUI answers from replies queued beforehand. The last tests cover waiting for the work
 * queue and closing the dialogs before their station goes.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <cfloat>
#include <gtest/gtest.h>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cnumberedit.h"
#include "app/dialogs/ccalibrationdialog.h"
#include "app/dialogs/climitsdialog.h"
#include "app/dialogs/cresponsetimesdialog.h"
#include "app/dialogs/dialogtestsupport.h"
#include "app/dialogs/gwaitedpost.h"
#include "app/screenwindows/cplotwnd.h"
#include "registers/ganalogsupplement.h"
#include "registers/registertestsupport.h"
#include "resources/stringids.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryStore;

// A small station: analog registers that allow limits and calibration (and one that does
// not), and bistate registers with and without an operator's response time.
class RegisterDialogTest : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        flow = analog("FLOW", {"TITLE Flow", "LEVEL ALARM", "SET_LIMITS YES", "MINIMUM 1", "MAXIMUM 20",
                               "CALIBRATE YES", "CALIBRATION", "POINT 0,0", "POINT 10,100", "END",
                               "VALUE_LOG_INFO", "VALUES ALL", "PREFIX \"flow \"", "END"});
        level = analog("LEVEL", {"SET_LIMITS YES", "CALIBRATE YES"});
        // Allows neither limits nor calibration, so the dialogs' lists must leave it out; DOOR
        // plays the same part for response times.
        analog("FIXED", {"MINIMUM 0"});
        pump = define("BISTATE_REG", "PUMP", {"TITLE Pump", "DELAY 2", "SET_DELAY YES"});
        valve = define("BISTATE_REG", "VALVE", {"SET_DELAY YES"});
        define("BISTATE_REG", "DOOR", {"DELAY 1"});
        ASSERT_TRUE(flow && level && pump && valve);
        // Raw 5 on the line from 0,0 to 10,100 gives a value of 50, the starting point of the
        // calibration tests.
        flow->setAllValues(5, 0, 1);
        // Drops the lines logged during the setup, so that logged() finds only what a test causes.
        log->take();
    }

    // Returns null when the definition fails, which SetUp then catches for the registers it keeps.
    ganalogSupplement* analog(const char* name, std::vector<std::string> lines) {
        gregister* reg = define("ANALOG_REG", name, std::move(lines));
        return reg ? static_cast<ganalogSupplement*>(reg->getSupplement()) : nullptr;
    }
    gbistateSupplement* bistateOf(gregister* reg) { return reg->getBistateSupplement(); }

    // Asks the registry store itself whether the operator's value is there, whatever the register
    // holds in memory.
    bool stored(const char* reg, const char* value) {
        return RegistryStore::instance()
            .getValue(RegistryRoot::localMachine, std::string(registerDataKey(reg).view()), value)
            .has_value();
    }
    // Takes the lines out of the log as it searches, so a second call sees only what was logged
    // since.
    bool logged(const std::string& part) {
        for (const regtest::LogLine& line : log->take()) {
            if (line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Types into a field as the user does (the field's modify flag set).
    static void edit(QLineEdit* field, const char* text) {
        // insert() replaces the selection and sets the modify flag, which setText() would clear.
        // With an empty text it just deletes what was there.
        field->selectAll();
        field->insert(QString::fromLatin1(text));
    }

    ganalogSupplement* flow = nullptr;
    ganalogSupplement* level = nullptr;
    gregister* pump = nullptr;
    gregister* valve = nullptr;
    recordingGui gui;
    gservicesScope<gfoundationServices> guiServices{{.gui = &gui}};
};

TEST_F(RegisterDialogTest, LimitsShowApplyAndRefuse) {
    CLimitsDialog dialog(&flow->reg, nullptr);
    // A register is listed by its title, or by its name when it has none.
    EXPECT_EQ(listTexts(dialog.list), (QStringList{"Flow", "LEVEL"}));
    EXPECT_EQ(dialog.selectedText(), "Flow");
    EXPECT_EQ(dialog.high->text(), "20");
    EXPECT_EQ(dialog.low->text(), "1");
    EXPECT_FALSE(dialog.applyButton->isEnabled());

    // The user's edit: a high limit below the value raises the alarm.
    edit(dialog.high, "4.5");
    EXPECT_TRUE(dialog.applyButton->isEnabled());
    dialog.pressApply();
    EXPECT_EQ(flow->getHighLimit(), 4.5);
    EXPECT_EQ(flow->reg.condition(), 1);
    EXPECT_TRUE(stored("FLOW", "HighLimit"));
    EXPECT_FALSE(dialog.applyButton->isEnabled());

    // Refused input posts nothing; the high field is judged first.
    edit(dialog.high, "1e");
    edit(dialog.low, "x");
    dialog.pressOk();
    EXPECT_TRUE(gui.showedOnly(stringHighLimitInvalid));
    // Rejected is also the result of a dialog that has not been closed, so this shows that OK did
    // not accept.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // An empty field is valid and means no limit, so the high field passes now and the "x" in the
    // low field is reported.
    edit(dialog.high, "");
    dialog.pressOk();
    EXPECT_TRUE(gui.showedOnly(stringLowLimitInvalid));
    EXPECT_EQ(flow->getHighLimit(), 4.5);

    // Empty fields remove both limits; Revert shows them empty.
    edit(dialog.low, "");
    dialog.pressApply();
    // DBL_MAX and -DBL_MAX stand for no limit; the fields show them as empty.
    EXPECT_EQ(flow->getHighLimit(), DBL_MAX);
    EXPECT_EQ(flow->getLowLimit(), -DBL_MAX);
    dialog.pressRevert();
    EXPECT_EQ(dialog.high->text(), "");
    EXPECT_EQ(dialog.low->text(), "");

    // Defaults shows the station file's limits and marks them; only Apply stores them.
    dialog.pressDefault();
    EXPECT_EQ(dialog.high->text(), "20");
    EXPECT_TRUE(dialog.applyButton->isEnabled());
    // The field already shows 20 while the register still has no limit, since Default does not
    // touch the register.
    EXPECT_EQ(flow->getHighLimit(), DBL_MAX);
    dialog.pressOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(flow->getHighLimit(), 20);
    // A limit equal to the station file's is not kept as the operator's, so the entry stored by
    // the first Apply is gone.
    EXPECT_FALSE(stored("FLOW", "HighLimit"));
}

TEST_F(RegisterDialogTest, ChangingRegisterAsksAboutUnappliedInput) {
    CLimitsDialog dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.selectedText(), "Flow");  // the first in the sorted list
    edit(dialog.high, "bad");
    // Yes with invalid input: the error, and the register stays.
    gui.replies = {gidYes};
    // The question comes up inside this call, so the reply has to be queued before it.
    dialog.list->setCurrentRow(1);
    ASSERT_EQ(gui.boxes.size(), 2u);
    EXPECT_EQ(gui.boxes[0], "Apply changes to Flow?");
    // Removes the question, so that showedOnly sees just the error that followed it.
    gui.boxes.erase(gui.boxes.begin());
    EXPECT_TRUE(gui.showedOnly(stringHighLimitInvalid));
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_EQ(dialog.selectedText(), "Flow");
    // Cancel keeps the input; No drops it and shows the other register.
    gui.replies = {gidCancel};
    dialog.list->setCurrentRow(1);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_EQ(dialog.high->text(), "bad");
    gui.replies = {gidNo};
    dialog.list->setCurrentRow(1);
    EXPECT_EQ(dialog.selectedText(), "LEVEL");
    EXPECT_EQ(dialog.high->text(), "");
    // Neither the refused Yes nor the No reached the register, which keeps the file's limit.
    EXPECT_EQ(flow->getHighLimit(), 20);
}

// Seconds become whole milliseconds: 0.0015 s is 1.5 ms and gives 2, and 0.0001 s is 0.1 ms but
// gives 1, not 0. The bound is on the seconds: 2147483 s gives 2147483000 ms, within a signed
// 32-bit number, and 2147483.001 s is refused.
TEST_F(RegisterDialogTest, ResponseTimesInSecondsWithinTheirRange) {
    const struct {
        const char* text;
        bool accepted;
        uint32_t milliseconds;
    } cases[] = {
        {"0", true, 0},           {"0.0015", true, 2},    {"0.0001", true, 1},       {"1.1", true, 1100},
        {"2147483", true, 2147483000u}, {"2147483.001", false, 0}, {"-1", false, 0}, {"1x", false, 0},
    };
    gbistateSupplement* s = bistateOf(pump);
    for (const auto& c : cases) {
        // Set afresh for each case, so the field starts at "2" and a refused entry can be seen to
        // leave 2000 ms in place.
        s->setResponseTime(2000);
        CResponseTimesDialog dialog(pump, nullptr);
        EXPECT_EQ(dialog.time->text(), "2") << c.text;
        edit(dialog.time, c.text);
        EXPECT_TRUE(dialog.applyButton->isEnabled());
        dialog.pressOk();
        if (c.accepted) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(s->getDelay(), c.milliseconds) << c.text;
            EXPECT_TRUE(gui.boxes.empty()) << c.text;
            int32_t kept = 0;
            // A return of 1 means that the operator's own time is stored. No accepted case equals
            // the file's 2 seconds, so each of them must be kept.
            EXPECT_EQ(readResponseTime(kept, "PUMP"), 1) << c.text;  // not the file's time
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.text;
            EXPECT_EQ(s->getDelay(), 2000u) << c.text;
            EXPECT_TRUE(gui.showedOnly(stringResponseTimeRange)) << c.text;
        }
    }
}

TEST_F(RegisterDialogTest, ResponseTimeFieldButtonsAndDefault) {
    CResponseTimesDialog dialog(valve, nullptr);
    EXPECT_EQ(listTexts(dialog.list), (QStringList{"Pump", "VALVE"}));
    EXPECT_EQ(dialog.time->text(), "0");  // no DELAY in the file
    // An empty time is no value, unlike an empty limit, so OK and Apply are off and only Revert
    // leads back.
    edit(dialog.time, "");
    EXPECT_FALSE(dialog.ok->isEnabled());
    EXPECT_FALSE(dialog.applyButton->isEnabled());
    EXPECT_TRUE(dialog.revert->isEnabled());
    dialog.pressRevert();
    EXPECT_TRUE(dialog.ok->isEnabled());
    EXPECT_FALSE(dialog.revert->isEnabled());

    // Default on the pump, then Yes on a change of register applies it.
    bistateOf(pump)->setResponseTime(7000);
    dialog.list->setCurrentRow(0);
    EXPECT_EQ(dialog.time->text(), "7");
    dialog.pressDefault();
    EXPECT_EQ(dialog.time->text(), "2");
    gui.replies = {gidYes};
    dialog.list->setCurrentRow(1);
    EXPECT_EQ(bistateOf(pump)->getDelay(), 2000u);
    int32_t kept = 0;
    // The return of 0 means that nothing is stored: the applied 2000 ms is the DELAY 2 of the
    // station file.
    EXPECT_EQ(readResponseTime(kept, "PUMP"), 0);  // the file's time is not stored
}

TEST_F(RegisterDialogTest, DialogsWithNothingToListStillClose) {
    localRegisterTable().clear();
    CResponseTimesDialog times(nullptr, nullptr);
    EXPECT_FALSE(times.time->isEnabled());
    EXPECT_FALSE(times.defaults->isEnabled());
    // The empty field is not a valid time, so this dialog refuses OK, while the two below have
    // nothing to judge and accept.
    times.pressOk();
    EXPECT_TRUE(gui.showedOnly(stringResponseTimeRange));
    EXPECT_EQ(times.result(), QDialog::Rejected);

    CLimitsDialog limits(nullptr, nullptr);
    EXPECT_FALSE(limits.high->isEnabled());
    limits.pressOk();
    EXPECT_EQ(limits.result(), QDialog::Accepted);

    CCalibrationDialog calibration(nullptr, nullptr);
    EXPECT_FALSE(calibration.points->isEnabled());
    // With no register there is no value to follow, so the timer must not run.
    EXPECT_FALSE(calibration.refreshTimer.isActive());
    calibration.pressOk();
    EXPECT_EQ(calibration.result(), QDialog::Accepted);
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(RegisterDialogTest, CalibrationPointsFollowTheRawValue) {
    CCalibrationDialog dialog(&flow->reg, nullptr);
    EXPECT_EQ(dialog.selectedText(), "Flow");
    EXPECT_EQ(dialog.raw->text(), "5");
    EXPECT_EQ(dialog.current->text(), "50");
    EXPECT_EQ(listTexts(dialog.points), (QStringList{"0\t0", "10\t100"}));

    // The steps build on each other: each pairs the raw value of the moment with the typed value,
    // and its expected list includes the points set before it.
    const struct {
        double raw;
        const char* value;
        QStringList lines;
    } steps[] = {
        {5, "40", {"0\t0", "5\t40", "10\t100"}},              // between
        {5, "45", {"0\t0", "5\t45", "10\t100"}},              // the same raw value: replaced
        {-2, "-3", {"-2\t-3", "0\t0", "5\t45", "10\t100"}},   // below all
        {12.5, "130", {"-2\t-3", "0\t0", "5\t45", "10\t100", "12.5\t130"}},  // above all
    };
    for (const auto& step : steps) {
        flow->setAllValues(step.raw, 0, 1);
        // Called by hand, so the test does not depend on when the refresh timer fires.
        dialog.refreshValues();
        edit(dialog.newValue, step.value);
        EXPECT_TRUE(dialog.set->isEnabled());
        dialog.pressSet();
        EXPECT_EQ(listTexts(dialog.points), step.lines) << step.value;
        EXPECT_EQ(dialog.newValue->text(), "");
        // The new point must be the one selected, and its text after the tab must be the value
        // typed.
        ASSERT_EQ(dialog.points->selectedItems().size(), 1);
        EXPECT_EQ(dialog.points->selectedItems()[0]->text().section('\t', 1), step.value);
    }
    flow->setAllValues(5, 0, 1);
    dialog.refreshValues();
    // Raw 5 is now a point of its own, so the result is its 45 and no longer the 50 of the old
    // line.
    EXPECT_EQ(dialog.current->text(), "45");
    EXPECT_TRUE(dialog.modified());

    edit(dialog.newValue, "x");
    dialog.pressSet();
    EXPECT_TRUE(gui.showedOnly(stringCalibrationNeedsNumber));

    // Apply: the register's calibration, its stored points and its recomputed value.
    dialog.pressApply();
    std::vector<double> values;
    std::vector<int8_t> flags;
    flow->getValues(values, flags);
    EXPECT_DOUBLE_EQ(values[0], 45);
    // The new calibration changes the value without a new raw reading, and that change is logged
    // with the register's "flow " prefix.
    EXPECT_TRUE(logged("flow 45"));
    EXPECT_TRUE(stored("FLOW", "nCalPoints"));
    EXPECT_FALSE(dialog.modified());

    // Deleting every point leaves the raw value as it is.
    dialog.points->selectAll();
    dialog.pressDelete();
    EXPECT_EQ(dialog.points->count(), 0);
    EXPECT_EQ(dialog.current->text(), "5");
    // Default brings back the file's points; OK stores them, which deletes the operator's.
    dialog.pressDefault();
    EXPECT_EQ(listTexts(dialog.points), (QStringList{"0\t0", "10\t100"}));
    dialog.pressOk();
    // Points equal to the file's are not kept, so the operator's entry disappears and raw 5 gives
    // 50 again.
    EXPECT_FALSE(stored("FLOW", "nCalPoints"));
    flow->getValues(values, flags);
    EXPECT_DOUBLE_EQ(values[0], 50);
}

TEST_F(RegisterDialogTest, CalibrationRefusalsAndRegisterChange) {
    {
        // The calibration is changed under the register's mutex, and before the dialog opens and
        // takes its copy.
        gmutexLock hold(flow->mutex, gtimeout::infinite);
        flow->calibration.exponential = 1;
    }
    CCalibrationDialog dialog(nullptr, nullptr);
    // An exponential calibration accepts only values above zero, so both 0 and a negative number
    // are refused.
    for (const char* value : {"0", "-1"}) {
        edit(dialog.newValue, value);
        dialog.pressSet();
        EXPECT_TRUE(gui.showedOnly(stringCalibrationNeedsPositive)) << value;
    }
    edit(dialog.newValue, "60");
    dialog.pressSet();
    // The 60 joins at raw 5, between the file's points at 0 and 10.
    EXPECT_EQ(dialog.points->count(), 3);
    // Cancel keeps the edits; No drops them.
    gui.replies = {gidCancel};
    dialog.list->setCurrentRow(1);
    EXPECT_EQ(dialog.selectedText(), "Flow");
    EXPECT_EQ(dialog.points->count(), 3);
    gui.replies = {gidNo};
    dialog.list->setCurrentRow(1);
    EXPECT_EQ(gui.boxes.back(), "Apply changes to Flow?");
    EXPECT_EQ(dialog.selectedText(), "LEVEL");
    EXPECT_EQ(dialog.points->count(), 0);
    gcalibration now;
    flow->copyCalibration(now);
    // The three points existed only in the dialog; the register still has the two from the station
    // file.
    EXPECT_EQ(now.pointCount(), 2);

    // The plot shows the working calibration.
    CCalibrationPlotDialog plot(dialog.working(), nullptr);
    plot.show();
    EXPECT_EQ(plot.plot->ranges().x.minimum, 0.0);
}

// A work item that needs the GUI thread, as a program's message box does.
class asksGui : public grequest {
public:
    // Stops the executor until the GUI thread's event loop has run the lambda. Called on the GUI
    // thread itself, it would wait for itself forever.
    void execute() override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { answered = true; }, Qt::BlockingQueuedConnection);
    }
    bool answered = false;
};

// Two threads wait for each other here: the executor needs the GUI thread, which waits in Apply
// for the executor. This ends only if Apply's wait keeps handling events.
TEST_F(RegisterDialogTest, AWaitedPostLetsTheExecutorReachTheGuiThread) {
    CLimitsDialog dialog(&flow->reg, nullptr);
    auto* blocking = new asksGui;
    bool answered = false;
    gworkQueue::instance().post(new regtest::RunOnExecutor([blocking, &answered] {
        blocking->execute();
        // Copied out before the item is deleted. Reading the copy after Apply is in order, because
        // Apply's own item runs behind this one.
        answered = blocking->answered;
        delete blocking;
    }));
    edit(dialog.high, "30");
    dialog.pressApply();  // waits behind the item that waits for this thread
    EXPECT_TRUE(answered);
    EXPECT_EQ(flow->getHighLimit(), 30);
}

TEST_F(RegisterDialogTest, AWaitedPostOnAStoppedQueueReturnsAtOnce) {
    // With the queue stopped nothing would ever run the item, so a real wait would not end; the
    // post has to return 0 instead.
    gworkQueue::instance().stop();
    bool ran = false;
    EXPECT_EQ(gpostAndWait(new regtest::RunOnExecutor([&ran] { ran = true; })), 0);
    // Gives an item left in the queue the chance to run, so the check below also rules out a late
    // run.
    gworkQueue::instance().drain();
    EXPECT_FALSE(ran);
    // The queue is a single shared instance, so it has to run again for the tests that follow.
    gworkQueue::instance().start();
}

TEST_F(RegisterDialogTest, AStationCloseClosesTheDialogsFirst) {
    CCalibrationDialog dialog(&flow->reg, nullptr);
    dialog.show();
    // Comes before the table is cleared, because the dialog points at a register that goes with
    // it. Closing counts as a rejection and drops that pointer.
    CStationBoundDialog::closeAll();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.selectedRegister(), nullptr);
    localRegisterTable().clear();
    dialog.refreshValues();  // a late tick touches nothing of the station
}

}  // namespace
