/*
 * Checks the dialog's displayed text, bar positions, sorting, closing and column widths against
 * ports whose figures are set by hand. The fixture freezes the clock and moves the executor's
 * start time back from it, so a processing share comes out as an exact number. Clock, start time
 * and port table are shared by the whole process, so SetUp() and TearDown() must put them in place
 * and undo them around each test. Ports have to be entered before the dialog is constructed,
 * because it lists them only then.
 */
#include "app/dialogs/cperformancedialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/controls/cprogresswindow.h"
#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "platform/clock.h"
#include "platform/testfolders.h"
#include "station/gobjectkind.h"

namespace {

// A fixed clock: the executor started `elapsed` ticks ago.
std::atomic<uint64_t> fixedNow{0};
// A plain function, since the clock is installed as a function pointer; the time it returns
// therefore has to live outside the fixture.
uint64_t fixedClock() { return fixedNow.load(); }

// Ports entered in the station's table by hand, with their figures set as their threads and
// the executor would set them; the clock stands still.
class PerformanceTest : public ::testing::Test {
protected:
    // The present time is stored before the fixed clock is installed, so the clock does not answer
    // 0 in between. The executor's start time is saved because the tests overwrite it in a shared
    // instance.
    void SetUp() override {
        gdevicesInstallKinds();
        fixedNow = platform::realUtcTicks();
        platform::setUtcClock(&fixedClock);
        savedStart = gworkQueue::instance().startTime.load();
    }
    void TearDown() override {
        gworkQueue::instance().startTime.store(savedStart);
        platform::setUtcClock(nullptr);
        // Ports left in the table would show up as extra rows in the next test's dialog.
        gobjectKind::port().table.clear();
    }

    // A null title leaves the port to be shown under its name. The counter can only be added to,
    // so the difference to the wanted value is added: with 300 ticks already there and 1000
    // wanted, 700 go in.
    jserialPort* port(const char* name, const char* title, double servicing, uint64_t executorTicks) {
        int32_t undefined = 0;
        auto* p = static_cast<jserialPort*>(gobjectKind::port().table.crossReference(gstr(name), undefined));
        p->defined = 1;
        if (title) p->title.assign(title);
        p->setThreadCpuPercent(servicing);
        p->addExecutorTime(executorTicks - p->executorTime());
        return p;
    }
    // With the clock standing still, the time since the start is exactly the given number of
    // ticks, however long the test takes.
    void executorStartedTicksAgo(uint64_t elapsed) { gworkQueue::instance().startTime.store(fixedNow.load() - elapsed); }

    // Each row: the name and the three figures as shown.
    static std::vector<std::vector<std::string>> rows(const CPerformanceDialog& d) {
        // Reads the cells' text, so the rounding and the per cent sign are checked along with the
        // numbers.
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < d.ports->topLevelItemCount(); ++i) {
            std::vector<std::string> row;
            for (int c = 0; c < CPerformanceDialog::columnCount; ++c) row.push_back(d.ports->topLevelItem(i)->text(c).toStdString());
            out.push_back(row);
        }
        return out;
    }
    static std::vector<std::string> names(const CPerformanceDialog& d) {
        std::vector<std::string> out;
        // Index 0 is the name column.
        for (const auto& row : rows(d)) out.push_back(row[0]);
        return out;
    }

    // As a member it exists before SetUp() runs and is destroyed after TearDown().
    platform::TestHome home{"orvant-performance"};
    uint64_t savedStart = 0;
};

TEST_F(PerformanceTest, AStationWithoutPortsShowsNothingSpent) {
    CPerformanceDialog dialog;
    EXPECT_EQ(dialog.ports->topLevelItemCount(), 0);
    EXPECT_EQ(dialog.servicingText->text(), "0.00 %");
    EXPECT_EQ(dialog.servicingBar->position(), 0u);
    EXPECT_EQ(dialog.servicingBar->range(), CPerformanceDialog::barRange);
}

// The three ports are chosen so that each heading gives its own order or a tie. Processing is 0,
// half and a tenth of the elapsed time, hence 0.00, 50.00 and 10.00 %; servicing adds up to 60 + 5
// + 50 = 115 %.
TEST_F(PerformanceTest, PortsShowTheirSharesAndSortByHeading) {
    constexpr uint64_t elapsed = 10'000'000;  // one second of executor time
    executorStartedTicksAgo(elapsed);
    port("P2", "Alpha", 60.0, 0);
    port("P1", nullptr, 5.0, elapsed / 2);
    port("b3", nullptr, 50.0, elapsed / 10);

    CPerformanceDialog dialog;
    // By name, ignoring case; a TITLE stands for the name.
    EXPECT_EQ(rows(dialog), (std::vector<std::vector<std::string>>{{"Alpha", "60.00 %", "0.00 %", "60.00 %"},
                                                                    {"b3", "50.00 %", "10.00 %", "60.00 %"},
                                                                    {"P1", "5.00 %", "50.00 %", "55.00 %"}}));
    // The ports' threads together may use more than one processor: the bar is full.
    EXPECT_EQ(dialog.servicingText->text(), "115.00 %");
    EXPECT_EQ(dialog.servicingBar->position(), CPerformanceDialog::barRange);

    // Largest first: 50, 10, 0.
    dialog.sortBy(CPerformanceDialog::processingColumn);
    EXPECT_EQ(names(dialog), (std::vector<std::string>{"P1", "b3", "Alpha"}));
    // Largest first: 60, 50, 5.
    dialog.sortBy(CPerformanceDialog::servicingColumn);
    EXPECT_EQ(names(dialog), (std::vector<std::string>{"Alpha", "b3", "P1"}));
    // A refresh keeps the order of the last sort, though the figures change.
    static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")))->setThreadCpuPercent(99.0);
    // P1 now has the highest servicing figure, 99, and would lead if refresh() sorted again.
    dialog.refresh();
    EXPECT_EQ(names(dialog), (std::vector<std::string>{"Alpha", "b3", "P1"}));
    // P1 comes to 99 + 50 = 149. Alpha and b3 both show 60.00 and keep the order they had, Alpha
    // first.
    dialog.sortBy(CPerformanceDialog::totalColumn);
    EXPECT_EQ(names(dialog), (std::vector<std::string>{"P1", "Alpha", "b3"}));
    dialog.sortBy(CPerformanceDialog::nameColumn);
    EXPECT_EQ(names(dialog), (std::vector<std::string>{"Alpha", "b3", "P1"}));
}

// The port has 1234 ticks but no time has passed, so the share must come from the early return and
// not from a division by zero. The total is then the servicing figure alone.
TEST_F(PerformanceTest, AnExecutorJustStartedSharesNothing) {
    executorStartedTicksAgo(0);
    port("P1", nullptr, 1.5, 1234);
    CPerformanceDialog dialog;
    EXPECT_EQ(rows(dialog), (std::vector<std::vector<std::string>>{{"P1", "1.50 %", "0.00 %", "1.50 %"}}));
}

// The table is emptied before the last refresh() on purpose: a row still in the list would point
// to a port that is no longer there. The dialog object itself outlives its closing, so the call is
// a real case.
TEST_F(PerformanceTest, AClosingStationClosesTheDialogFirst) {
    port("P1", nullptr, 1.0, 0);
    CPerformanceDialog dialog;
    dialog.show();
    CStationBoundDialog::closeAll();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    gobjectKind::port().table.clear();
    dialog.refresh();  // a late tick reaches no port
    EXPECT_EQ(dialog.ports->topLevelItemCount(), 0);
}

}  // namespace

namespace {

// The dialog must be shown first, as the columns get their widths in showEvent().
TEST_F(PerformanceTest, EveryColumnShowsItsWholeHeading) {
    port("COM1", nullptr, 1.0, 0);
    CPerformanceDialog dialog;
    dialog.show();
    QHeaderView& header = *dialog.ports->header();
    for (int c = 0; c < CPerformanceDialog::columnCount; ++c)
        EXPECT_GE(dialog.ports->columnWidth(c), header.sectionSizeHint(c)) << header.model()->headerData(c, Qt::Horizontal).toString().toStdString();
}

}  // namespace
