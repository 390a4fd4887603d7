// The report of a failed program: its text preparation, and both ways of showing it.
#include "app/gscripterrordialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <future>
#include <thread>

#include "app/dialogs/apptestsupport.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gsclhost.h"
#include "foundation/gservices.h"
#include "scl/gcodetable.h"
#include "scl/sclthreadtask.h"

namespace {

TEST(ScriptErrorReport, TabsExpandAndTheMarkFollowsItsCharacter) {
    struct caseRow {
        const char* text;
        int32_t position;
        const char* prepared;
        int32_t mark;
    };
    const caseRow cases[] = {
        {"\tX = 1", 1, "    X = 1", 4},
        {"A\tB", 2, "A   B", 4},           // to the next stop, not four more
        {"ABCD\tE", 5, "ABCD    E", 8},     // a full stop's width at a stop
        {"L1\n\tY", 4, "L1\n    Y", 7},     // columns start again after a line break
        {"X\tY", 0, "X   Y", 0},            // tabs after the error leave the mark
        {"AB", 9, "AB", 2},                 // a position past the text is held at its end
    };
    for (const caseRow& c : cases) {
        gstr prepared;
        EXPECT_EQ(expandTabsForReport(gstr(c.text), c.position, prepared), c.mark) << c.text;
        EXPECT_EQ(prepared, c.prepared) << c.text;
    }
}

class dialogCloser {
public:
    dialogCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = dynamic_cast<gscriptErrorDialog*>(w);
                if (!d || !d->isVisible()) continue;
                report = d->reportText();
                caret = d->programView()->textCursor().position();
                ++closed;
                d->accept();
            }
        });
        m_timer.start(5);
    }
    int closed = 0;
    QString report;
    int caret = -1;

private:
    QTimer m_timer;
};

class nullFrame : public gmainFrameReceiver {
public:
    QWidget* window() override { return nullptr; }
    void addLogLine(const gstr&, int) override {}
};

TEST(ScriptErrorReport, ShownAtOnceTheCallerWaitsForIt) {
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    dialogCloser closer;
    auto shown = std::async(std::launch::async, [] { gsclErrorDialog(gstr("Error in Pump"), gstr("\tGOTO x"), 6, false, nullptr); });
    ASSERT_TRUE(apptest::spinUntil([&] { return shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(closer.closed, 1);
    EXPECT_EQ(closer.report, "Error in Pump");
    EXPECT_EQ(closer.caret, 9);
    EXPECT_FALSE(watchdog.fired());
}

TEST(ScriptErrorReport, PostedItNeedsTheMainWindow) {
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    dialogCloser closer;
    gsclErrorDialog(gstr("lost"), gstr("x"), 0, true, nullptr);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(closer.closed, 0);

    nullFrame frame;
    setMainFrameReceiver(&frame);
    std::thread([] { gsclErrorDialog(gstr("posted"), gstr("x"), 0, true, nullptr); }).join();  // returns at once
    EXPECT_TRUE(apptest::spinUntil([&] { return closer.closed == 1; }));
    EXPECT_EQ(closer.report, "posted");
    setMainFrameReceiver(nullptr);
    EXPECT_FALSE(watchdog.fired());
}

TEST(ScriptErrorReport, AFailingControlShowsItsReportWithTheCaretOnTheFailingLine) {
    apptest::dialogWatchdog watchdog;
    gguiThread gui;
    dialogCloser closer;
    gqtSclInterface user;
    gservicesScope<gsclServices> scl({.ui = &user});
    sclThreadTask::resetRunState();
    gcodeTable program("PUMP");
    program.setTitle(gstr("Pump cycle"));
    program.setText("X = 1\n\tY = 2\n\tZ = )");
    gprogramReference reference(&program);
    ASSERT_TRUE(sclThreadTask::start(new sclEventTask(reference, 0)));
    ASSERT_TRUE(apptest::spinUntil([&] { return closer.closed == 1; }));
    // The control ends only once the operator has closed its report.
    EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));
    EXPECT_TRUE(closer.report.startsWith("The following error occurred in the SCL program \"Pump cycle:\"\n\n\t"))
        << closer.report.toStdString();
    // Tabs are expanded before the caret: it stands at the ")" of the third line.
    EXPECT_EQ(closer.caret, static_cast<int>(std::string("X = 1\n    Y = 2\n    Z = ").size()));
    sclThreadTask::stopAll(0);
    EXPECT_FALSE(watchdog.fired());
}

}  // namespace
