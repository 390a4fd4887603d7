/*
 * Opens the preferences dialog and checks what its three pages do to the live settings, the
 * running log and the registry. A test sets the starting state, opens a sheet, works the controls
 * directly and then compares both the variable in memory and the stored value. Pages fill their
 * controls when they first come to the front, so the state must be in place before that, and a
 * page must be activated before OK will apply it. A recording GUI answers boxes and file choosers
 * from values the test sets beforehand. The live settings are globals, so the fixture resets them
 * after each test.
 */
#include "app/dialogs/cpreferencessheet.h"
#include "app/dialogs/apptestsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/controls/cblinkpreview.h"
#include "app/controls/clogwindow.h"
#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/guitext.h"
#include "app/core/gpreferences.h"
#include "app/dialogs/dialogtestsupport.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/plog.h"
#include "platform/file.h"
#include "platform/testfilesize.h"
#include "platform/testfolders.h"
#include "registers/gregisterhooks.h"
#include "resources/stringids.h"
#include "screens/gblink.h"
#include "screens/gscreenwindow.h"
#include "security/guserrecord.h"
#include "platform/testlease.h"
#include "platform/teststoregate.h"
#include "platform/testwait.h"

namespace {

// Settings kept for the current user, such as the blink rate and the log window's size; the tests
// also check which of the two keys a value lands in.
gregistryKey profile() { return gregistryKey("Settings", gregistryKey::currentUser); }
// Settings kept for the whole machine, such as the log file and its size limit.
gregistryKey machine() { return gregistryKey("Settings"); }

class PreferencesTest : public ::testing::Test {
protected:
    // These settings outlive the sheet and the test. Left as they were, they would change what the
    // next sheet shows: the General test, for one, expects the speaker box clear and the resize
    // box checked on opening.
    void TearDown() override {
        gblink::setInterval(gblink::defaultInterval);
        gactivateOnAlarm = 0;
        gresizeWindow = 1;
        gUseGMT = 0;
        jserialPort::setSlowPolling(0);
        gpreferences::useSpeaker = 0;
        gpreferences::redundantConnect = 0;
        gpreferences::showLocalOnly = 0;
        plog::setMaximumSize(plog::defaultMaximumSize);
        plog::setSizeWarning(0);
    }

    platform::TestHome home{"orvant-preferences"};
    recordingGui gui;
    // The services hold a pointer to gui, so gui is declared first and destroyed after them.
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
};

// The slider runs backwards: position p stands for (20 - p) * 100 ms, so 0 is 2000 ms, 10 is 1000
// ms and 19 is 100 ms.
TEST_F(PreferencesTest, BlinkSliderStepsByATenthOfASecond) {
    // A stored 1050 lies between two steps and shows as 10, so OK writes 1000 although the slider
    // did not move. 5000 and 0 lie outside the range and go to its ends, 2000 and 100.
    const struct {
        uint32_t stored;
        int position;
        int setTo;
        uint32_t applied;
    } cases[] = {{1050, 10, 10, 1000}, {1000, 10, 0, 2000}, {100, 19, 19, 100}, {5000, 0, 0, 2000}, {0, 19, 19, 100}};
    for (const auto& c : cases) {
        // Set before the sheet is shown, because the page reads the interval when it fills its
        // controls.
        gblink::setInterval(c.stored);
        CPreferencesSheet sheet(nullptr);
        sheet.show();
        EXPECT_EQ(sheet.general->blinkRate->value(), c.position) << c.stored;
        sheet.general->blinkRate->setValue(c.setTo);
        sheet.pressOk();
        EXPECT_EQ(gblink::interval(), c.applied) << c.stored;
        EXPECT_EQ(profile().readInt("BlinkInterval", 0), static_cast<int>(c.applied)) << c.stored;
    }
}

TEST_F(PreferencesTest, GeneralSwitchesApplyToTheirVariablesAndSettings) {
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    CGeneralPreferencesPage& page = *sheet.general;
    EXPECT_FALSE(page.useSpeaker->isChecked());
    EXPECT_TRUE(page.resizeWindow->isChecked());
    // Filling the controls must not count as a change, or Apply would be enabled on a sheet nobody
    // has touched.
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    page.useSpeaker->setChecked(true);
    page.activateOnAlarm->setChecked(true);
    page.resizeWindow->setChecked(false);
    EXPECT_TRUE(sheet.applyButton()->isEnabled());
    sheet.pressApply();
    // Applying clears the pages' modified marks, and the sheet stays open for the next step.
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    EXPECT_EQ(gpreferences::useSpeaker.load(), 1);
    EXPECT_EQ(gactivateOnAlarm.load(), 1);
    EXPECT_EQ(gresizeWindow.load(), 0);
    // The default of -1 tells a missing value from a stored 0 or 1.
    EXPECT_EQ(profile().readInt("UseSpeaker", -1), 1);
    EXPECT_EQ(profile().readInt("ActivateOnAlarm", -1), 1);
    EXPECT_EQ(profile().readInt("ResizeWindow", -1), 0);

    page.pressSounds();
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0], gsoundsMessage().marked().c_str());
}

// Position 17 means (20 - 17) * 100 = 300 ms, or three ticks. Two ticks leave image 0, the third
// brings image 1, and three more bring image 0 back. The test calls the ticks itself, so their
// number is exact.
TEST_F(PreferencesTest, ThePreviewBlinksAtTheChosenRate) {
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    CGeneralPreferencesPage& page = *sheet.general;
    page.blinkRate->setValue(17);  // a switch every third tick of 100 ms
    for (int tick = 0; tick < 2; ++tick) page.previewTick();
    EXPECT_EQ(page.preview->imageIndex(), 0);
    page.previewTick();
    EXPECT_EQ(page.preview->imageIndex(), 1);
    for (int tick = 0; tick < 3; ++tick) page.previewTick();
    EXPECT_EQ(page.preview->imageIndex(), 0);
}

// One set of entries for the Logging page. The file size in kilobytes and the window's line count
// are kept as text, so that empty and non-numeric entries can be typed too.
struct loggingCase {
    bool limit;
    const char* size;
    const char* lines;
    uint32_t refusal;  // 0: accepted
};

// The largest size is 4194303 kB: times 1024 that is 4294966272, which fits in 32 bits, while
// 4194304 * 1024 would wrap to 0, the value for no limit. With the box cleared the size is not
// judged, so "junk" passes. The line count runs from 1 to 400.
TEST_F(PreferencesTest, LoggingRefusesSizesOutOfRangeWithTheirMessages) {
    const localLevel administrator(4);
    const loggingCase cases[] = {
        {true, "4194303", "400", 0},
        {true, "1", "1", 0},
        {true, "4194304", "100", stringLogFileSizeRange},
        {true, "0", "100", stringLogFileSizeRange},
        {true, "", "100", stringLogFileSizeRange},
        {true, "12kb", "100", stringLogFileSizeRange},
        {false, "junk", "100", 0},
        {true, "2048", "401", stringLogWindowSizeRange},
        {true, "2048", "0", stringLogWindowSizeRange},
        {true, "2048", "", stringLogWindowSizeRange},
    };
    for (const auto& c : cases) {
        // Declared before the sheet so that it outlives it: OK sets the line limit through the
        // pointer handed over here.
        CLogWindow window;
        CPreferencesSheet sheet(&window);
        sheet.show();
        // OK judges the page in front and applies only pages that have been shown, so Logging has
        // to come forward first.
        ASSERT_TRUE(sheet.setActivePage(1));
        CLogFilePage& page = *sheet.logging;
        page.limitSize->setChecked(c.limit);
        page.fileSize->setText(QString::fromLatin1(c.size));
        page.windowSize->setText(QString::fromLatin1(c.lines));
        sheet.pressOk();
        if (c.refusal) {
            EXPECT_TRUE(gui.showedOnly(c.refusal)) << c.size << " " << c.lines;
            // Leaving asks the page again, and the bad entry is still there, so the sheet refuses
            // to move on to page 2.
            EXPECT_FALSE(sheet.setActivePage(2)) << "the page must stay";
            // The attempt to leave brought up the message a second time; the next case must start
            // without it.
            gui.boxes.clear();
            // This can only hold if earlier accepted cases removed their value, which the end of
            // the loop does.
            EXPECT_EQ(machine().hasValue("LogFileSize"), 0) << "nothing is applied";
            continue;
        }
        EXPECT_TRUE(gui.boxes.empty()) << c.size << " " << c.lines;
        // A cleared box is stored as 0. The condition also keeps "junk" away from std::stoul,
        // which would throw on it.
        const uint32_t kb = c.limit ? static_cast<uint32_t>(std::stoul(c.size)) : 0;
        EXPECT_EQ(plog::getMaximumSize(), kb * 1024) << c.size;
        EXPECT_EQ(machine().readInt("LogFileSize", -1), static_cast<int>(kb)) << c.size;
        EXPECT_EQ(window.getLineLimit(), std::stoi(c.lines));
        EXPECT_EQ(profile().readInt("LogWindowSize", 0), std::stoi(c.lines));
        // Removed so that a later refused case can show that it wrote nothing.
        machine().deleteValue("LogFileSize");
    }
}

// The first half opens the page at a level too low for the log file's controls, the second at one
// that may change them. Each level lasts for its own block.
TEST_F(PreferencesTest, LoggingShowsTheLogsStateAndGuardsTheFile) {
    // No limit, the warning on and 37 lines: each differs from what the page would show if it
    // ignored the log and the window.
    plog::setMaximumSize(0);
    plog::setSizeWarning(1);
    CLogWindow window;
    window.setLineLimit(37);
    {
        const localLevel operatorLevel(2);  // below LogFileLevel
        CPreferencesSheet sheet(&window);
        sheet.show();
        sheet.setActivePage(1);
        CLogFilePage& page = *sheet.logging;
        EXPECT_FALSE(page.limitSize->isChecked());
        EXPECT_TRUE(page.sizeWarning->isChecked());
        EXPECT_EQ(page.windowSize->text(), "37");
        for (QWidget* guarded : std::initializer_list<QWidget*>{page.path, page.browse, page.limitSize, page.fileSize,
                                                                page.sizeWarning})
            EXPECT_FALSE(guarded->isEnabled());
        EXPECT_TRUE(page.windowSize->isEnabled());  // open to every user
        // Only the open field changes, yet OK writes back the guarded values too; the checks below
        // show that they come through unchanged.
        page.windowSize->setText("50");
        sheet.pressOk();
        EXPECT_EQ(window.getLineLimit(), 50);
        EXPECT_EQ(plog::getMaximumSize(), 0u);  // the cleared box stores no limit
        EXPECT_EQ(plog::getSizeWarning(), 1);   // taken from the box though it is disabled
    }
    {
        const localLevel administrator(4);
        // The log counts bytes and the page kilobytes, so 2048 * 1024 shows as "2048".
        plog::setMaximumSize(2048 * 1024);
        CPreferencesSheet sheet(&window);
        sheet.show();
        sheet.setActivePage(1);
        CLogFilePage& page = *sheet.logging;
        EXPECT_TRUE(page.limitSize->isChecked());
        EXPECT_EQ(page.fileSize->text(), "2048");
        EXPECT_TRUE(page.browse->isEnabled());
        // The size and the warning depend on the limit, so clearing the box disables both even for
        // a user with clearance.
        page.limitSize->setChecked(false);
        EXPECT_FALSE(page.fileSize->isEnabled());
        EXPECT_FALSE(page.sizeWarning->isEnabled());
        EXPECT_TRUE(sheet.applyButton()->isEnabled());
        // The spin stops at 32767; typing goes further.
        page.limitSize->setChecked(true);
        page.fileSize->setText("32767");
        page.fileSizeSpin->step(1);
        EXPECT_EQ(page.fileSize->text(), "32767");
    }
}

// A file chosen that is not the log's file, by its bytes, switches the log at once; the file
// the log writes changes nothing.
TEST_F(PreferencesTest, BrowseSwitchesTheLogAtOnceAndCancelBecomesClose) {
    // Browse is disabled at lower levels, so the test needs this one.
    const localLevel administrator(4);
    // Each row opens the log on one file, picks another in the chooser and says whether the log
    // should move to it.
    const struct {
        const char* current;
        const char* chosen;
        bool switches;
    } rows[] = {
        {"first.log", "first.log", false},
        {"first.log", "second.log", true},
        // Other letters or other bytes name another file, however alike they read: another
        // letter case, and an older system's ISO 8859-1 name and its UTF-8 twin both ways.
        {"events.log", "Events.log", true},
        {"\xC5sa.log", "\xC3\x85sa.log", true},
        {"\xC3\x85sa.log", "\xC5sa.log", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.current) + " to " + r.chosen);
        // Clears what the previous row stored, so that a row without a switch can show that it
        // stores nothing.
        machine().deleteValue("LogFile");
        gui.asked.clear();
        gfileName current;
        current.path = gstr(home.at(r.current).c_str());
        // Opening the log does not store its name; only the page's switch does.
        ASSERT_EQ(plog::open(current), 1);
        {
            CPreferencesSheet sheet(nullptr);
            sheet.show();
            sheet.setActivePage(1);
            CLogFilePage& page = *sheet.logging;
            // Read before Browse, because a row without a switch must leave the button's text as
            // it was.
            const QString cancel = sheet.cancelButton()->text();
            // The recording chooser returns this path, so it has to be set before Browse is
            // pressed.
            gui.answer = home.at(r.chosen);
            page.pressBrowse();
            // The switch ends after pressBrowse has returned, so the event loop has to run until
            // the page reports it done.
            ASSERT_TRUE(apptest::spinUntil([&] { return !page.switching(); })) << "the switch did not end";
            EXPECT_TRUE(page.browse->isEnabled());
            ASSERT_EQ(gui.asked.size(), 1u);
            EXPECT_EQ(gui.asked[0].title, "Select Log File");
            // In the folder of the log's file, not the program's working folder.
            EXPECT_EQ(gui.asked[0].start, platform::folderOf(home.at(r.current)) + "/");
            EXPECT_EQ(sheet.cancelButton()->text(), r.switches ? QStringLiteral("Close") : cancel);
            // Stored without OK being pressed, which is why the button can no longer promise to
            // cancel.
            EXPECT_EQ(machine().readString("LogFile", "").view(), r.switches ? home.at(r.chosen) : std::string());
            if (r.switches) {
                // One of the names is not valid UTF-8, so the expected text is made with the file
                // name conversion and not read as UTF-8.
                EXPECT_EQ(page.path->text(), gui::fromFileName(gstr(home.at(r.chosen).c_str())));
            }
            sheet.reject();
        }
        gstr now;
        plog::getFileName(now);
        EXPECT_EQ(now.view(), home.at(r.switches ? r.chosen : r.current));  // Cancel does not undo the switch
        // The log is shared by the whole process; closing it lets the next row open its own file.
        plog::close();
    }
}

// A chosen log file whose open waits (a share that stopped answering) holds no window:
// Browse returns at once and waits itself, and the switch happens once the file answers.
TEST_F(PreferencesTest, ASwitchToALogFileThatDoesNotAnswerHoldsNotTheWindow) {
    const localLevel administrator(4);
    machine().deleteValue("LogFile");
    gfileName current;
    current.path = gstr(home.at("current.log").c_str());
    ASSERT_EQ(plog::open(current), 1);
    const std::string held = home.at("held.log");
    // While the lease is held, an open of this file waits; release() lets it go on. It plays the
    // part of the share that does not answer.
    platform::ScopedReadLease lease(held);
    if (!lease.ready()) GTEST_SKIP() << "no lease can be taken here";
    {
        CPreferencesSheet sheet(nullptr);
        sheet.show();
        sheet.setActivePage(1);
        CLogFilePage& page = *sheet.logging;
        gui.answer = held;
        page.pressBrowse();
        // Must be checked before the release: afterwards the switch could end at any moment and
        // the check would prove nothing.
        EXPECT_TRUE(page.switching()) << "Browse waited for the file in the window's thread";
        // With the button off, a second switch cannot be started from it while the first is under
        // way.
        EXPECT_FALSE(page.browse->isEnabled());
        // The wait below could not succeed while the lease is held.
        lease.release();
        ASSERT_TRUE(apptest::spinUntil([&] { return !page.switching(); })) << "the switch did not end";
        EXPECT_TRUE(page.browse->isEnabled());
        EXPECT_EQ(page.path->text(), gui::fromFileName(gstr(held.c_str())));
        sheet.reject();
    }
    gstr now;
    plog::getFileName(now);
    EXPECT_EQ(now.view(), held);
    plog::close();
}

// A switch that the user gives up (Cancel at the box that says the chosen file does not answer,
// or that it cannot be opened) keeps the log's file, on the page and in the store: the next
// start opens the file the log writes now, never the one given up.
TEST_F(PreferencesTest, ASwitchGivenUpKeepsTheStoredLogFile) {
    const localLevel administrator(4);
    const std::string current = home.at("current.log");
    // Written by hand, since opening the log leaves the store alone; this is the value that must
    // survive both rows.
    machine().writeString("LogFile", current.c_str());
    gfileName currentFile;
    currentFile.path = gstr(current.c_str());
    ASSERT_EQ(plog::open(currentFile), 1);
    const std::string held = home.at("held.log");
    // Held through both rows, so the first switch has to end by the user's Cancel and not because
    // the file answered.
    platform::ScopedReadLease lease(held);
    // The second path lies in a folder that was not created, so opening it fails at once instead
    // of waiting.
    const struct {
        const char* name;
        std::string chosen;
        bool held;
    } rows[] = {
        {"does not answer", held, true},
        {"cannot be opened", home.at("missing/chosen.log"), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the row that needs the lease is passed over; the other still runs.
        if (r.held && !lease.ready()) continue;  // no lease can be taken here
        CPreferencesSheet sheet(nullptr);
        sheet.show();
        sheet.setActivePage(1);
        CLogFilePage& page = *sheet.logging;
        const QString shown = page.path->text();
        gui.answer = r.chosen;
        gui.boxes.clear();
        // One reply for one box: the count below shows that Cancel ends the matter without a
        // further question.
        gui.replies = {gidCancel};
        page.pressBrowse();
        ASSERT_TRUE(apptest::spinUntil([&] { return !page.switching(); })) << "the switch did not end";
        EXPECT_EQ(gui.boxes.size(), 1u);
        EXPECT_EQ(page.path->text(), shown);
        EXPECT_EQ(machine().readString("LogFile", "").view(), current);
        sheet.reject();
    }
    gstr now;
    plog::getFileName(now);
    EXPECT_EQ(now.view(), current);
    // Released only after the log's name is read, so the check above is made with the chosen file
    // still silent.
    lease.release();
    plog::close();
}

TEST_F(PreferencesTest, AdvancedSwitchesAndTheirClearances) {
    {
        // A disabled box still shows the live value, so the GMT box is checked here though this
        // level may not change it.
        const localLevel operatorLevel(1);
        gUseGMT = 1;
        CPreferencesSheet sheet(nullptr);
        sheet.show();
        sheet.setActivePage(2);
        CAdvancedPreferencesPage& page = *sheet.advanced;
        EXPECT_TRUE(page.useGmt->isChecked());
        EXPECT_FALSE(page.useGmt->isEnabled());
        EXPECT_FALSE(page.slowPolling->isEnabled());  // below DiagnosticsLevel
        EXPECT_TRUE(page.redundantConnect->isEnabled());
    }
    const localLevel administrator(4);
    // Back to 0 before the second sheet opens, so that checking the box is a real change.
    gUseGMT = 0;
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    sheet.setActivePage(2);
    CAdvancedPreferencesPage& page = *sheet.advanced;
    EXPECT_TRUE(page.useGmt->isEnabled());
    EXPECT_TRUE(page.slowPolling->isEnabled());
    for (QCheckBox* box : {page.useGmt, page.slowPolling, page.redundantConnect, page.showLocalOnly})
        box->setChecked(true);
    sheet.pressOk();
    EXPECT_EQ(gUseGMT.load(), 1);
    EXPECT_EQ(jserialPort::slowPolling(), 1);
    EXPECT_EQ(gpreferences::redundantConnect.load(), 1);
    EXPECT_EQ(gpreferences::showLocalOnly.load(), 1);
    // The first two switches belong to the machine and the other two to the user, so they are read
    // from different keys.
    EXPECT_EQ(machine().readInt("UseGMT", 0), 1);
    EXPECT_EQ(machine().readInt("SlowPolling", 0), 1);
    EXPECT_EQ(profile().readInt("RedundantConnect", 0), 1);
    EXPECT_EQ(profile().readInt("ShowLocalOnly", 0), 1);
}

// A page whose settings could not be kept (here every write fails for a file size limit, as
// on a full disk) says so once, with the system's reason: one box and one log line for the
// page, however many of its values were lost. Its settings still apply for the run.
TEST_F(PreferencesTest, APageWhoseSettingsCouldNotBeKeptSaysSoOnceWithTheReason) {
    // Adds the log lines to what the recording GUI keeps. The marks are taken out so that the
    // lines compare as plain text.
    class loggingGui : public recordingGui {
    public:
        void postLogLine(const gstr& line, int) override { lines.emplace_back(gnamedText::withoutMarks(line).view()); }
        std::vector<std::string> lines;
    } logging;
    // Replaces the fixture's services for this test, so the boxes arrive in logging and not in
    // gui.
    gservicesScope<gfoundationServices> withLines{{.gui = &logging}};
    const localLevel administrator(4);
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    // OK passes over pages that were never shown, and all three are expected to report, including
    // Logging, where nothing is changed.
    for (int page = 0; page < 3; ++page) sheet.setActivePage(page);
    sheet.general->useSpeaker->setChecked(true);
    sheet.advanced->useGmt->setChecked(true);
    {
        // The limit holds for the whole process, so it is kept to this block.
        platform::ScopedFileSizeLimit full(0);
        // OK only hands the writes over, so the limit has to last until the store has tried them;
        // lifted sooner, a late write could succeed and no page would report.
        sheet.pressOk();
        // The store's thread meets the failures, and the pages say them then.
        ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    }
    EXPECT_EQ(gpreferences::useSpeaker.load(), 1);
    EXPECT_EQ(gUseGMT.load(), 1);
    // A value that could not be written does not read back, although the setting itself is in
    // force.
    EXPECT_EQ(profile().hasValue("UseSpeaker"), 0);
    // EFBIG is the error for a write beyond the file size limit. Its text comes from the system,
    // so the test asks for it too.
    const std::string reason = std::strerror(EFBIG);
    std::vector<std::string> boxes, lines;
    for (const char* page : {"General", "Logging", "Advanced"}) {
        boxes.push_back(gnamedText::withoutMarks(gnamedText::format(stringSettingsNotKept, {gstr(page), gstr(reason.c_str())}).marked()).c_str());
        lines.push_back(gnamedText::withoutMarks(gnamedText::format(stringSettingsNotKeptLine, {gstr(page), gstr(reason.c_str())}).marked()).c_str());
    }
    std::vector<std::string> shown;
    for (const std::string& box : logging.boxes) shown.emplace_back(gnamedText::withoutMarks(gstr(box.c_str())).view());
    EXPECT_EQ(shown, boxes);
    // Stops the test on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(logging.lines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(logging.lines[i].find(lines[i]), std::string::npos) << logging.lines[i];
}

// OK hands the settings to the settings store and goes on: a store whose file stops
// answering (a share whose server went silent) holds no OK. The settings apply and read back
// at once, and reach the file once it answers.
TEST_F(PreferencesTest, OkReturnsWhileTheSettingsStoreDoesNotAnswer) {
    platform::StoreGate& gate = platform::StoreGate::installed();
    // The store starts again after the gate is installed, so the new instance works with the gate
    // from its beginning.
    platform::RegistryStore::resetInstance();
    platform::RegistryStore& store = platform::RegistryStore::instance();
    ASSERT_EQ(store.state(), platform::RegistryState::ready);
    // Opens the gate on every way out, including a failed ASSERT, which returns at once; otherwise
    // the store would be left held for whatever runs next.
    struct released {
        platform::StoreGate& gate;
        ~released() { gate.release(); }
    } atTheEnd{gate};
    const localLevel administrator(4);
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    for (int page = 0; page < 3; ++page) sheet.setActivePage(page);
    sheet.general->useSpeaker->setChecked(true);
    sheet.advanced->useGmt->setChecked(true);
    // Closed only now, when the store is ready and the pages are filled, so that what meets the
    // gate is OK's own writes.
    gate.hold(store.path());
    {
        // If OK does get stuck, the watch opens the gate after the time limit, so the test fails
        // with a message instead of hanging. standDown() then tells whether that happened.
        platform::boundWatch watch(platform::conditionWait, [&gate] { gate.release(); });
        sheet.pressOk();
        EXPECT_FALSE(watch.standDown()) << "OK waited on the settings store";
    }
    EXPECT_EQ(gpreferences::useSpeaker.load(), 1);
    // The gate is still closed, so these values cannot have come back from the file.
    EXPECT_EQ(profile().readInt("UseSpeaker", 0), 1);
    EXPECT_EQ(machine().readInt("UseGMT", 0), 1);
    gate.release();
    ASSERT_TRUE(store.waitForWrites(platform::conditionWait));
    // A fresh instance has to read the file, which proves that the values arrived there and not
    // just in memory.
    platform::RegistryStore::resetInstance();
    EXPECT_EQ(profile().readInt("UseSpeaker", 0), 1);
    EXPECT_EQ(machine().readInt("UseGMT", 0), 1);
    EXPECT_TRUE(gui.boxes.empty());
}

TEST_F(PreferencesTest, CancelChangesNothing) {
    const localLevel administrator(4);
    CPreferencesSheet sheet(nullptr);
    sheet.show();
    sheet.general->useSpeaker->setChecked(true);
    // Leaving the General page asks whether it may be left but applies nothing, so its change is
    // still pending when the sheet is cancelled.
    sheet.setActivePage(2);
    sheet.advanced->useGmt->setChecked(true);
    sheet.reject();
    EXPECT_EQ(gpreferences::useSpeaker.load(), 0);
    EXPECT_EQ(gUseGMT.load(), 0);
    // Checks that the value is missing altogether, not merely stored as 0.
    EXPECT_EQ(profile().hasValue("UseSpeaker"), 0);
}

}  // namespace
