#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTabBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QAction>
#include <QDate>
#include <QFile>
#include <QUrl>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QGroupBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/controls/cextentlistbox.h"
#include "app/controls/gdialogunits.h"
#include "app/controls/fakeopener.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/gfilesystemaway.h"
#include "app/controls/gprintbox.h"
#include "app/controls/printservertestsupport.h"
#include "platform/testunreadpipe.h"
#include "app/controls/guitext.h"
#include "app/controls/windowlookstestsupport.h"
#include "app/portwindows/capturetoolimages.h"
#include "app/dialogs/dialogtestsupport.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/portwindows/cportdiagnosticsframe.h"
#include "app/portwindows/cportdiagnosticsview.h"
#include "app/portwindows/cportstatuslist.h"
#include "app/portwindows/cterminaldialog.h"
#include "app/portwindows/cterminalwnd.h"
#include "devices/family1_station_test.h"
#include "devices/gcommandlist.h"
#include "devices/gdrivergrab.h"
#include "devices/ports_test_support.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/testdatetime.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "resources/stringids.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using platform::eventually;

// The printing library of this program asks the tests' own print server, or none.
const testprint::testPrintServerPlace printServerPlace;

// Waits for a condition while the GUI thread serves its events.
bool guiEventually(const std::function<bool()>& done) {
    return eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    });
}

std::string lineOf(jportBase& port, int32_t n) {
    gstr text;
    port.captureRing().line(n).appendTo(text);
    return std::string(text.view());
}

void key(QWidget* w, int code, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}
void keyClicks(QWidget* w, const char* text) {
    for (const char* c = text; *c; ++c) key(w, QChar::fromLatin1(*c).toUpper().unicode(), QString(QChar::fromLatin1(*c)));
}
void leftClick(QWidget* w, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

template <class W>
W* topLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<W*>(w); found != nullptr && found->isVisible()) return found;
    return nullptr;
}

// A station of one polled port on a simulated device that answers T? and HI.
class PortWindows : public family1StationTest {
protected:
    void SetUp() override {
        family1StationTest::SetUp();
        sim.setObserver([this](const simdevice::Event& e) {
            if (e.request == "T?\r") ++polls;
            std::lock_guard<std::mutex> lock(m);
            requests.push_back(e.request);
        });
        std::string error;
        ASSERT_TRUE(sim.start("EXPECT \"T?\\r\" REPLY \"T=21\\r\"\nEXPECT \"HI\\r\" REPLY \"HELLO\\r\"\n", &error))
            << error;
        std::string text =
            "MASK m\nPATTERN \"T=#+\"\nSUFFIX \"\\r\"\nTIMEOUT 1\nBUFFER_SIZE 16\nEND\n"
            "DRIVER THERMO\nCOMMAND t, \"T?\\r\", temp\nRESPONSE temp, m\nEND\n"
            "PORT P1\nDEVICE_PATH \"@PATH@\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n"
            "POLLING_SEQUENCE\nPOLL THERMO, t\nEND\nDEVICE THERMO\nEND\nEND\n"
            "ANALOG_REG t\nLEVEL NONE\nSOURCE ANALOG\nRESPONSE P1, THERMO, temp\nOFFSET 2\nTYPE DECIMAL\nEND\nEND\n";
        text.replace(text.find("@PATH@"), 6, sim.path());
        ASSERT_EQ(load(text), 0);
        port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->parentWidget() == nullptr) windows.emplace_back(w);
        for (QPointer<QWidget>& w : windows) delete w.data();
        // Port threads end while the GUI serves the windows they close.
        auto closing = std::async(std::launch::async, [] { return closeAllPorts(gtimeout(20000)); });
        EXPECT_TRUE(guiEventually([&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        family1StationTest::TearDown();
        // The device's thread tells the fixture what it got: it ends before the fixture goes.
        sim.stop();
    }
    bool pollsGoOn() {
        const int before = polls.load();
        return guiEventually([&] { return polls.load() >= before + 2; });
    }
    bool deviceGot(const std::string& request) {
        return guiEventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return std::find(requests.begin(), requests.end(), request) != requests.end();
        });
    }
    void forgetRequests() {
        std::lock_guard<std::mutex> lock(m);
        requests.clear();
    }

    simdevice::PtyDevice sim;
    std::atomic<int> polls{0};
    std::mutex m;
    std::vector<std::string> requests;
    jserialPort* port = nullptr;
    porttest::LogCatcher log;
    gportNoticeRelay relay;
    gservicesScope<gdeviceServices> services{[this] {
        gdeviceServices s = gdeviceServices::installed();
        s.diagnostics = &relay;
        return s;
    }()};
};

TEST_F(PortWindows, DiagnosticsDialogShowsThePortAndDrivesIt) {
    CPortDiagnosticsDialog dialog;
    relay.setDialog(&dialog);
    ASSERT_EQ(dialog.ports->count(), 1);
    EXPECT_EQ(dialog.ports->item(0)->text(), "P1");
    EXPECT_EQ(dialog.devicePath->text().toStdString(), sim.path());
    EXPECT_EQ(dialog.baudRate->text(), "9600");
    EXPECT_EQ(dialog.parity->text(), "none");
    EXPECT_EQ(dialog.flowControl->text(), "none");
    for (QPushButton* b : {dialog.closePort, dialog.suspend, dialog.capture}) EXPECT_TRUE(b->isEnabled());
    // The polled step's result reaches the list through the notices.
    ASSERT_EQ(dialog.commands->count(), 1);
    EXPECT_EQ(dialog.commands->item(0)->text(), "THERMO: t");
    EXPECT_TRUE(guiEventually([&] {
        return dialog.commands->item(0)->data(CPortStatusList::resultRole).toInt() ==
               gportTransactionStep::resultValid;
    }));
    EXPECT_TRUE(guiEventually([&] { return dialog.terminal->isEnabled(); }));

    dialog.suspend->click();
    EXPECT_TRUE(port->isSuspended());
    EXPECT_EQ(dialog.suspend->text(), "Res&ume");
    port->resumePolling(0);  // as a program would: the button follows at the next tick
    dialog.poll();
    EXPECT_EQ(dialog.suspend->text(), "S&uspend");

    dialog.closePort->click();
    EXPECT_EQ(dialog.closePort->text(), "&Open Port");
    EXPECT_FALSE(dialog.terminal->isEnabled());
    EXPECT_TRUE(guiEventually([&] { dialog.poll(); return dialog.status->text() == "Closed"; }));
    relay.setDialog(nullptr);
}

TEST_F(PortWindows, LeavingTheDialogResumesThePortUnlessItsCaptureWindowIsOpen) {
    {
        CPortDiagnosticsDialog dialog;
        dialog.suspend->click();
        dialog.closePort->click();
    }
    EXPECT_FALSE(port->isSuspended());
    EXPECT_EQ(port->closeRequested(), 0);
    EXPECT_TRUE(pollsGoOn());

    gopenCaptureWindow(*port);
    {
        CPortDiagnosticsDialog dialog;
        dialog.suspend->click();
    }
    EXPECT_TRUE(port->isSuspended());
}

TEST(PortDiagnosticsDialog, AStationWithoutPortsOffersNoAction) {
    CPortDiagnosticsDialog dialog;
    EXPECT_EQ(dialog.ports->count(), 0);
    for (QPushButton* b : {dialog.closePort, dialog.suspend, dialog.capture, dialog.terminal})
        EXPECT_FALSE(b->isEnabled());
}

TEST_F(PortWindows, CaptureWindowShowsSelectsCopiesSavesAndPrints) {
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    gopenCaptureWindow(*port);  // the open window comes forward; no second one
    int frames = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) frames += dynamic_cast<CPortDiagnosticsFrame*>(w) ? 1 : 0;
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(frame->windowTitle().toStdString(), "P1 (" + sim.path() + ") - ORVANT Data Capture");
    CPortDiagnosticsView& view = *frame->view;

    auto hasLine = [&](const std::string& text) {
        for (int32_t n = 0; n < port->captureRing().lineCount(); ++n)
            if (lineOf(*port, n).find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(guiEventually([&] { return hasLine("T?\\r"); }));
    EXPECT_FALSE(view.action(CPortDiagnosticsView::commandSaveAs)->isEnabled());  // while capturing
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandShowHex));
    EXPECT_TRUE(guiEventually([&] { return hasLine("54 3F 0D"); }));
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandStopCapture));
    EXPECT_TRUE(guiEventually([&] { return port->captureChannel().pending() == 0; }));
    QCoreApplication::processEvents();

    // A click on the second row selects that line; Copy takes it with CR LF.
    frame->resize(600, 400);
    frame->show();
    ASSERT_GE(port->captureRing().lineCount(), 2);
    view.verticalScrollBar()->setValue(0);
    leftClick(view.viewport(), QPoint(5, view.lineHeight() + view.lineHeight() / 2));
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandCopy));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), lineOf(*port, 1) + "\r\n");

    recordingGui gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    platform::TempFolder folder;
    gui.answer = folder.path() + "/capture.txt";
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandSaveAs));
    gstr all;
    port->captureRing().allText(gstr("\r\n"), all);
    // Written away from the window's thread.
    EXPECT_TRUE(guiEventually([&] {
        std::stringstream saved;
        saved << std::ifstream(gui.answer, std::ios::binary).rdbuf();
        return saved.str() == std::string(all.view());
    }));
    gui.answer.clear();  // the user cancels
    EXPECT_FALSE(view.saveLines(true));

    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(folder.path() + "/capture.pdf"));
    view.printTo(printer, false);
    std::ifstream pdf(folder.path() + "/capture.pdf", std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(pdf.tellg()), 0);

    QPointer<CPortDiagnosticsFrame> gone(frame);
    frame->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(port->captureChannel().hasWindow());
}

// Records the boxes said, from any thread.
class sayingGui : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_said.emplace_back(gnamedText::withoutMarks(text).c_str());
        return gidOk;
    }
    void postMessageBox(const gstr& text, uint32_t type) override { messageBox(text, type); }
    // How many times the string's text (up to its first mark) was said.
    int said(uint32_t id) {
        const std::string whole = gfindString(id)->c_str();
        const std::string start = whole.substr(0, whole.find('^'));
        std::lock_guard<std::mutex> hold(m_mutex);
        return static_cast<int>(std::count_if(m_said.begin(), m_said.end(), [&](const std::string& one) {
            return one.find(start) != std::string::npos;
        }));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_said;
};

// Print in the capture window with a print queue of the test's own: the box lists the queue
// and its job reaches it, painted and handed over away from the window's thread; with the
// server stopped (as one that no longer answers) the window's thread goes on (a timer of it
// ticks), says so and shows no box, and OK in a box opened while it answered prints nothing
// until it answers again.
TEST_F(PortWindows, PrintNeverHoldsTheWindowsThreadOnThePrintingSystem) {
    testprint::testPrintServer server;
    if (!server.whyNot().empty()) GTEST_SKIP() << server.whyNot();
    sayingGui gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    CPortDiagnosticsView& view = *frame->view;
    ASSERT_TRUE(guiEventually([&] { return port->captureRing().lineCount() > 0; }));
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandStopCapture));
    ASSERT_TRUE(guiEventually([&] { return port->captureChannel().pending() == 0; }));
    testprint::windowThreadWatch watch(server);

    // The user: takes each box's printers and presses OK. Told to stop the server first, it
    // does so once the box shows, and presses OK again only once the box said that nothing is
    // printed, the server let go on; it presses on while the box stays (as the printing
    // system's answer may come late on a busy machine, and OK asks one question at a time).
    enum class userStep { pressOk, stopThenPressOk };
    userStep step = userStep::pressOk;
    QPointer<gprintBox> seen;
    QStringList listed;
    int boxesShown = 0;
    int notStartedBefore = 0;
    bool resumed = false;
    size_t documentsWhileStopped = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = topLevel<gprintBox>();
        if (box == nullptr) return;
        const auto pressOk = [box] {
            box->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly)->button(QDialogButtonBox::Ok)->click();
        };
        if (box != seen) {
            seen = box;
            ++boxesShown;
            listed.clear();
            if (auto* printers = box->findChild<QComboBox*>(QStringLiteral("printers")))
                for (int i = 0; i < printers->count(); ++i) listed << printers->itemText(i);
            if (step == userStep::stopThenPressOk) {
                notStartedBefore = gui.said(stringPrintNotStarted);
                server.stop();
                watch.stopped();
                pressOk();
                return;
            }
        }
        if (step == userStep::stopThenPressOk && !resumed) {
            if (gui.said(stringPrintNotStarted) == notStartedBefore) return;
            documentsWhileStopped = server.documents().size();
            resumed = true;
            server.resume();
        }
        pressOk();
    });
    user.start(10);

    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandPrint));
    ASSERT_TRUE(guiEventually([&] { return server.documents().size() == 1; }));
    EXPECT_TRUE(listed.contains(QLatin1String(testprint::testPrintServer::queue))) << listed.join(u',').toStdString();
    EXPECT_EQ(server.documents().front().rfind("%PDF", 0), 0u);

    // Ctrl+P with the server stopped: no box, the printing system said not to answer. Its
    // bound is shortened here, where nothing answers anyway.
    view.printAsker().limit = std::chrono::milliseconds(300);
    server.stop();
    watch.stopped();
    const int shownBefore = boxesShown;
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandPrint));
    EXPECT_TRUE(guiEventually([&] { return gui.said(stringPrintSystemNotAnswering) > 0; }));
    EXPECT_FALSE(watch.held()) << "the window's thread was held by Print while the print server was stopped";
    EXPECT_EQ(boxesShown, shownBefore);
    // Its answer, once the server goes on, shows no box.
    server.resume();
    EXPECT_TRUE(guiEventually([] { return gawayAsker::running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxesShown, shownBefore);
    view.printAsker().limit = gprintAsker::answerLimit;

    // A box opened while the server answered, OK pressed once it stopped: the printer is asked
    // away, the box stays, and it says that nothing is printed; once the server answers again,
    // OK prints.
    step = userStep::stopThenPressOk;
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandPrint));
    EXPECT_TRUE(guiEventually([&] { return server.documents().size() == 2; }));
    EXPECT_FALSE(watch.held()) << "the window's thread was held by the box's OK while the print server was stopped";
    EXPECT_TRUE(resumed) << "the box never said that nothing is printed";
    EXPECT_EQ(documentsWhileStopped, 1u);
    EXPECT_EQ(boxesShown, shownBefore + 1);
    user.stop();
    EXPECT_EQ(gui.said(stringPrintJobFailed), 0);
}

// Saving the capture on a file that does not answer (a pipe whose reader takes nothing) while the
// Port Diagnostics dialog follows the port: the window's thread serves on, says the file
// does not answer, and the port goes on polling; the lines are written once the file answers.
TEST_F(PortWindows, ASaveOnAFileThatDoesNotAnswerHoldsNeitherTheWindowNorThePort) {
    CPortDiagnosticsDialog dialog;
    relay.setDialog(&dialog);
    setDiagnosticsPort(port);
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    CPortDiagnosticsView& view = *frame->view;
    ASSERT_TRUE(guiEventually([&] { return port->captureRing().lineCount() > 2; }));
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandStopCapture));
    // More lines than the pipe holds: their write waits for a reader.
    auto many = std::make_unique<gcaptureBlock>();
    const std::string filler(60, 'x');
    for (int i = 0; i < 4000; ++i) many->emplace_back().append(filler.c_str(), gcaptureKind::data);
    port->captureRing().append(std::move(many));

    recordingGui gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    platform::TempFolder folder;
    unreadPipe pipe(folder.path() + "/capture.txt", static_cast<int>(platform::conditionWait.count()));
    gui.answer = pipe.path;
    view.fileAway().limit = std::chrono::milliseconds(50);
    gstr all;
    port->captureRing().allText(gstr("\r\n"), all);
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandSaveAs));
    pipe.windowGoesOn();
    EXPECT_FALSE(pipe.heldTheWindow()) << "the window's thread waited in the file's open";
    EXPECT_TRUE(guiEventually([&] {
        return !gui.boxes.empty() &&
               std::string(gnamedText::withoutMarks(gstr(gui.boxes[0].c_str())).c_str()).rfind("The file " + pipe.path + " does not answer", 0) == 0;
    }));
    EXPECT_TRUE(pollsGoOn());
    EXPECT_EQ(pipe.readAll(), std::string(all.view()));
    setDiagnosticsPort(nullptr);
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
}

// A save whose file did not open (the user not retrying) asks for another name, and the
// lines go there; so does a write that fell short.
TEST_F(PortWindows, AFailedSaveAsksForAnotherName) {
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    CPortDiagnosticsView& view = *frame->view;
    ASSERT_TRUE(guiEventually([&] { return port->captureRing().lineCount() > 2; }));
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandStopCapture));
    // A line the port's thread was capturing as the stop came is in the ring before its next
    // polls: from then on the ring holds what the save is to write.
    EXPECT_TRUE(pollsGoOn());
    EXPECT_TRUE(guiEventually([&] { return port->captureChannel().pending() == 0; }));

    // Answers the questions for a name in turn; the window's thread asks them.
    class scriptedNames : public recordingGui {
    public:
        int askFileName(int mode, int kind, const gstr& title, gfileName& file) override {
            asked.push_back({mode, kind, std::string(title.c_str()), std::string(file.path.view())});
            if (names.empty()) return 0;
            file.path = gstr(names.front().c_str());
            names.erase(names.begin());
            return 1;
        }
        std::vector<std::string> names;
    } gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    platform::TempFolder folder;
    const std::string kept = folder.path() + "/capture.txt";
    gui.names = {folder.path() + "/no such folder/capture.txt", kept};
    gui.replies = {gidCancel};  // no retry of the open that failed
    gstr all;
    port->captureRing().allText(gstr("\r\n"), all);
    ASSERT_TRUE(view.runCommand(CPortDiagnosticsView::commandSaveAs));
    EXPECT_TRUE(guiEventually([&] { return gui.asked.size() >= 2; })) << "a failed save asked nothing again";
    EXPECT_TRUE(guiEventually([&] {
        std::stringstream saved;
        saved << std::ifstream(kept, std::ios::binary).rdbuf();
        return saved.str() == std::string(all.view());
    }));
    EXPECT_EQ(gui.boxes.size(), 1u);  // why the first name did not open
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
}

// The window's thread takes no notice of the steps for a while (it serves no events at all):
// the Port Diagnostics dialog's port polls on all the same.
TEST_F(PortWindows, ThePortPollsOnWhileTheWindowsThreadTakesNoNotice) {
    CPortDiagnosticsDialog dialog;
    relay.setDialog(&dialog);
    setDiagnosticsPort(port);
    const int before = polls.load();
    EXPECT_TRUE(eventually([&] { return polls.load() >= before + 4; })) << "the port waited for the window's thread";
    setDiagnosticsPort(nullptr);
    QCoreApplication::processEvents();
}

// The port's thread closes the capture window while windows open and close around it.
TEST_F(PortWindows, CaptureWindowsOpenAndCloseAgainstThePortThread) {
    for (int round = 0; round < 30; ++round) {
        gopenCaptureWindow(*port);
        QPointer<CPortDiagnosticsFrame> frame(topLevel<CPortDiagnosticsFrame>());
        ASSERT_FALSE(frame.isNull());
        if (round % 2) QCoreApplication::processEvents();
        auto closing = std::async(std::launch::async, [this] { port->captureChannel().closeWindow(gtimeout::infinite); });
        ASSERT_TRUE(guiEventually([&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            << round;
        EXPECT_TRUE(frame.isNull());
        EXPECT_FALSE(port->captureChannel().hasWindow());
    }
    EXPECT_TRUE(pollsGoOn());
}

// The frame keeps its bars' layout per user, opens the help file from its menu, F1 and
// Ctrl+F1 (saying when none is installed), and shows its clock in UTC under UseGMT.
TEST_F(PortWindows, CaptureFrameKeepsItsBarsHelpsAndFollowsUseGmt) {
    recordingGui gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    {
        CPortDiagnosticsFrame frame(*port);
        frame.setAttribute(Qt::WA_DeleteOnClose, false);
        frame.show();
        EXPECT_FALSE(frame.tools->isHidden());
        frame.tools->hide();
        frame.close();
    }
    EXPECT_GT(gregistryKey(CPortDiagnosticsFrame::barsKey, gregistryKey::currentUser).binarySize("State"), 0);
    CPortDiagnosticsFrame frame(*port);
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.show();
    EXPECT_TRUE(frame.tools->isHidden());

    EXPECT_EQ(frame.help->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_F1)}));
    frame.help->trigger();
    ASSERT_TRUE(guiEventually([&] { return !gui.boxes.empty(); }));
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(gui.boxes[0].rfind("No help file is installed at ", 0), 0u) << gui.boxes[0];

    testDateTimeScope zone("EST5");
    platform::setUtcClock([] { return testUtcTicks(2026, 3, 4, 12, 8, 9); });
    frame.showClock();
    EXPECT_EQ(frame.timePane->text(), "07:08:09");
    gUseGMT = 1;
    frame.showClock();
    EXPECT_EQ(frame.timePane->text(), "12:08:09");
    EXPECT_EQ(frame.datePane->text(), QLocale().toString(QDate(2026, 3, 4), QLocale::ShortFormat));
    frame.close();
}

// F1 in a data folder of its own, its messages recorded.
class HelpFile : public ::testing::Test {
protected:
    // Names the folder as the help folder (as the registry tool would store it).
    void nameHelpFolder(const std::string& folder) {
        platform::RegistryStore::instance().setValue(platform::RegistryRoot::localMachine,
                                                     "SOFTWARE\\Orvant Communications Inc.", "Help File Path",
                                                     platform::RegistryType::string, folder.c_str(), folder.size() + 1);
    }
    // A help file in a folder of that name, named as the help folder.
    std::string installHelp(const char* name) {
        const std::string folder = home.at(name);
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/halvrun.html") << "<html></html>";
        nameHelpFolder(folder);
        return folder + "/halvrun.html";
    }
    // Runs the GUI thread's events until a box is recorded (the opener's end is told there).
    bool boxShown() {
        return platform::eventually([&] {
            QCoreApplication::processEvents();
            return !gui.boxes.empty();
        });
    }

    platform::TestHome home{"orvant-help"};
    recordingGui gui;
    gservicesScope<gfoundationServices> uiScope{[this] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
};

// Without a help file the message gives the whole path it looked at, never a name that
// depends on the folder the program was started from, and the command that names another
// folder in the settings this program reads (its data folder's, as the demo's is).
TEST_F(HelpFile, TheMissingFilesMessageNamesItsWholePathAndTheSettingThatMovesIt) {
    // The store compares key names without case: a value written under the spelling of an
    // older key name is read all the same.
    const char key[] = "SOFTWARE\\Orvant Communications inc.";
    struct row {
        const char* setting;  // null: none
        QString looked;
    };
    const row rows[] = {
        {nullptr, QString::fromStdString(platform::programFolder() + "/halvrun.html")},
        {"/nowhere/help", "/nowhere/help/halvrun.html"},
        {"relative/help", QDir::currentPath() + "/relative/help/halvrun.html"},
        {"/nowhere/hj\xc3\xa4lp", QString::fromUtf8("/nowhere/hjälp/halvrun.html")},
    };
    const std::string command = "\n  ORVANT_HOME=" + std::string(std::getenv("ORVANT_HOME")) + " \\\n  ";
    const std::string arguments = "set 'SOFTWARE\\Orvant Communications Inc.' 'Help File Path' string /usr/share/doc/halvrun\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting ? r.setting : "none");
        if (r.setting)
            platform::RegistryStore::instance().setValue(platform::RegistryRoot::localMachine, key, "Help File Path",
                                                         platform::RegistryType::string, r.setting,
                                                         std::strlen(r.setting) + 1);
        apptest::openHelpPatiently(greadHelpFolder());
        ASSERT_TRUE(boxShown());
        ASSERT_EQ(gui.boxes.size(), 1u);
        const std::string marked = gui.boxes[0];
        const std::string text = gnamedText::withoutMarks(gstr(marked)).c_str();
        gui.boxes.clear();
        ASSERT_TRUE(r.looked.startsWith(u'/'));
        EXPECT_TRUE(gui::withFileNames(gstr(marked)).startsWith("No help file is installed at " + r.looked + ".")) << text;
        EXPECT_NE(text.find("the company key SOFTWARE\\Orvant Communications Inc. names"), std::string::npos) << text;
        EXPECT_NE(text.find(command + gregistryTool(platform::programFolder())), std::string::npos) << text;
        EXPECT_NE(text.find(arguments), std::string::npos) << text;
    }
}

// A help file that is there is given to the desktop's opener, xdg-open. Without the opener,
// the message says so, and only that (the file is where it is looked for); with an opener
// that ends with a failure status (the desktop has no program for the file, "no method
// available"), the message says that, once it has ended; an opener that succeeds leaves no
// message.
TEST_F(HelpFile, TheOpenersFailureIsToldInTheBox) {
    const std::string file = installHelp("help");
    struct row {
        int status;  // below 0: no opener
        const char* told;  // null: nothing; else the box's text after the file's name
    };
    // Each row's opening has ended (its opener's end heard) before the next row's F1.
    const row rows[] = {
        {0, nullptr},
        {3, "could not be opened: the desktop's opener, xdg-open, ended with status 3 (the desktop has no program that "
            "opens such a file)."},
        {-1, "could not be opened: ORVANT opens it with the desktop's opener, xdg-open (in the package xdg-utils), which "
             "is not installed."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        apptest::fakeOpener opener(home, r.status);
        apptest::openHelpPatiently(greadHelpFolder());
        if (r.status >= 0) {
            EXPECT_EQ(opener.opened(), file);
        }
        if (r.told == nullptr) continue;
        ASSERT_TRUE(boxShown());
        ASSERT_EQ(gui.boxes.size(), 1u) << gui.boxes[0];
        EXPECT_EQ(std::string(gnamedText::withoutMarks(gstr(gui.boxes[0].c_str())).c_str()), "The help file " + file + " " + r.told);
        gui.boxes.clear();
    }
}

// A help folder whose name has letters outside ASCII (as the registry tool stores what the
// shell gives it) is found and its file opened, whether or not ISO 8859-1 holds the letters.
TEST_F(HelpFile, AFolderNamedWithLettersOutsideAsciiIsOpened) {
    apptest::fakeOpener opener(home, 0);
    for (const char* name : {"hj\xc3\xa4lp", "\xd1\x81\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0"}) {
        SCOPED_TRACE(name);
        opener.forget();
        const std::string file = installHelp(name);
        apptest::openHelpPatiently(greadHelpFolder());
        EXPECT_EQ(opener.opened(), file);
        EXPECT_TRUE(apptest::helpOpeningsEnded());
        EXPECT_TRUE(gui.boxes.empty()) << (gui.boxes.empty() ? std::string() : gui.boxes[0]);
        gui.boxes.clear();
    }
}

// A file system whose looks wait until the test lets them answer, as a share that stopped
// answering does; a look still waiting past the patience answers (the window's thread was
// held by it, if it asked there), so that a failing test ends.
class heldHelpFolder final : public gboxFileSystem {
public:
    static constexpr std::chrono::seconds patience{30};
    gfolderListing list(const std::string& folder) const override { return gsystemBoxFileSystem()->list(folder); }
    gpathLook look(const std::string& path) const override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (std::this_thread::get_id() == m_window) m_heldWindow = true;
        ++m_asked;
        m_answer.wait_for(hold, patience, [this] { return m_released; });
        return gsystemBoxFileSystem()->look(path);
    }
    bool canWrite(const std::string& path, bool exists) const override {
        return gsystemBoxFileSystem()->canWrite(path, exists);
    }
    void release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_answer.notify_all();
    }
    bool heldWindow() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heldWindow;
    }
    int asked() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }

private:
    const std::thread::id m_window = std::this_thread::get_id();
    mutable std::mutex m_lock;
    mutable std::condition_variable m_answer;
    mutable bool m_heldWindow = false;
    mutable int m_asked = 0;
    bool m_released = false;
};

// F1 with the help folder on a file system that does not answer: the window's thread never
// waits for the look, says after the bound that the file does not answer, and the file opens
// once the look answers, box or no box.
TEST_F(HelpFile, AHelpFolderThatDoesNotAnswerHoldsNeitherTheWindowNorTheOpen) {
    const std::string file = installHelp("help");
    apptest::fakeOpener opener(home, 0);
    const auto folder = std::make_shared<heldHelpFolder>();
    gopenHelpFile(greadHelpFolder(), folder, std::chrono::milliseconds(50));
    EXPECT_FALSE(folder->heldWindow()) << "the window's thread waited for the look";
    // The window's thread serves its events meanwhile, and tells.
    bool served = false;
    QTimer::singleShot(0, [&served] { served = true; });
    EXPECT_TRUE(guiEventually([&] { return served; }));
    ASSERT_TRUE(boxShown());
    ASSERT_EQ(gui.boxes.size(), 1u);
    EXPECT_EQ(std::string(gnamedText::withoutMarks(gstr(gui.boxes[0].c_str())).c_str()),
              "The file " + file + " does not answer: its file system may have stopped answering. ORVANT goes on "
              "without it; the help file opens if it answers.");
    EXPECT_EQ(folder->asked(), 1);
    folder->release();
    EXPECT_EQ(opener.opened(), file);
    QCoreApplication::processEvents();
    EXPECT_EQ(gui.boxes.size(), 1u);
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::seconds(30)));
}

// A user who leaves the first box up until a time has passed, the window's thread serving its
// events meanwhile (a bound's timer that is due runs then).
class boxLeftUp : public recordingGui {
public:
    int messageBox(const gstr& text, uint32_t type) override {
        const int reply = recordingGui::messageBox(text, type);
        if (boxes.size() == 1) {
            platform::eventually([this] {
                QCoreApplication::processEvents();
                return std::chrono::steady_clock::now() >= upTo;
            });
            QCoreApplication::processEvents();
        }
        return reply;
    }
    std::chrono::steady_clock::time_point upTo;
};

// The "no help file" box, left up past the look's bound, is the only box: a look that has
// answered is never said not to answer, whenever the window's thread serves the bound.
TEST_F(HelpFile, ABoxLeftUpPastTheBoundBringsNoSayingThatTheFolderDoesNotAnswer) {
    nameHelpFolder(home.at("no help here"));
    boxLeftUp user;
    gservicesScope<gfoundationServices> scope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &user;
        return s;
    }()};
    constexpr std::chrono::milliseconds bound{1};
    const auto start = std::chrono::steady_clock::now();
    user.upTo = start + 2 * bound;
    gopenHelpFile(greadHelpFolder(), gsystemBoxFileSystem(), bound);
    // The look has answered before the window's thread serves anything, the bound's timer included.
    ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
    ASSERT_TRUE(platform::eventually([&] { return std::chrono::steady_clock::now() >= user.upTo; }));
    ASSERT_TRUE(apptest::helpOpeningsEnded());
    ASSERT_EQ(user.boxes.size(), 1u) << user.boxes.back();
    EXPECT_EQ(user.boxes[0].rfind("No help file is installed at ", 0), 0u) << user.boxes[0];
}

// F1 pressed again while the help file's opening is under way adds nothing to it: while the
// look waits, while the opener runs and fails. One look, one opener, one box for its failure.
TEST_F(HelpFile, F1AgainWhileTheOpeningIsUnderWayAddsNoOpenerAndNoBox) {
    const std::string file = installHelp("help");
    apptest::fakeOpener opener(home, 3, true);
    const auto folder = std::make_shared<heldHelpFolder>();
    gopenHelpFile(greadHelpFolder(), folder, std::chrono::milliseconds(50));
    ASSERT_TRUE(boxShown());
    gopenHelpFile(greadHelpFolder(), folder, std::chrono::milliseconds(50));
    folder->release();
    ASSERT_EQ(opener.opened(), file);
    for (int again = 0; again < 2; ++again) {
        apptest::openHelpPatiently(greadHelpFolder());
        QCoreApplication::processEvents();
    }
    opener.release();
    ASSERT_TRUE(apptest::helpOpeningsEnded());
    EXPECT_EQ(folder->asked(), 1);
    EXPECT_EQ(opener.runs(), 1u);
    ASSERT_EQ(gui.boxes.size(), 2u);
    EXPECT_NE(gui.boxes[0].find("does not answer"), std::string::npos) << gui.boxes[0];
    EXPECT_NE(gui.boxes[1].find("ended with status 3"), std::string::npos) << gui.boxes[1];
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
}

// F1 for another help folder while a look at the first still waits past its bound: the other
// file opens, and the first, once its look answers, does not (the user no longer asks for it).
TEST_F(HelpFile, ALookLeftPastItsBoundOpensNothingOnceF1HasAskedForAnotherFile) {
    const std::string first = installHelp("first");
    const auto folder = std::make_shared<heldHelpFolder>();
    apptest::fakeOpener opener(home, 0);
    gopenHelpFile(greadHelpFolder(), folder, std::chrono::milliseconds(50));
    ASSERT_TRUE(boxShown());
    const std::string other = installHelp("other");
    apptest::openHelpPatiently(greadHelpFolder());
    ASSERT_EQ(opener.opened(), other);
    ASSERT_TRUE(apptest::helpOpeningsEnded());
    folder->release();
    // The first look's thread has ended: an opener it started has been executed by then, and
    // has recorded its file once it has ended.
    ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(platform::conditionWait));
    ASSERT_TRUE(opener.runsEnded());
    ASSERT_TRUE(apptest::helpOpeningsEnded());
    EXPECT_EQ(opener.opened(), other);
    EXPECT_EQ(folder->asked(), 1);
    EXPECT_EQ(gui.boxes.size(), 1u);
}

// The layout of the bars is kept when the desktop session ends with the window open (the
// application quits then), not only when the window closes.
TEST_F(PortWindows, CaptureFrameKeepsItsBarsWhenTheSessionEnds) {
    {
        // A layout with the tool bar shown, kept by a close.
        CPortDiagnosticsFrame frame(*port);
        frame.setAttribute(Qt::WA_DeleteOnClose, false);
        frame.show();
        frame.close();
    }
    {
        CPortDiagnosticsFrame frame(*port);
        frame.show();
        frame.tools->hide();
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    }
    CPortDiagnosticsFrame frame(*port);
    frame.show();
    EXPECT_TRUE(frame.tools->isHidden());
}

// Print Setup and About go to the application's commands through the route the window was
// given, greyed as the route says and without one; every tool-bar button has a picture of
// its own.
TEST_F(PortWindows, CaptureFrameOffersTheApplicationsCommandsAndPicturesItsButtons) {
    struct recordingCommands : platform::CommandTarget {
        bool onCommand(uint32_t id) override {
            run.push_back(id);
            return true;
        }
        bool onUpdateCommand(uint32_t id, platform::CommandState& state) override {
            state.enabled = id != greyed;
            return true;
        }
        std::vector<uint32_t> run;
        uint32_t greyed = 0;
    } application;
    auto texts = [](QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* a : menu->actions()) out.push_back(a->text().toStdString());
        return out;
    };
    {
        CPortDiagnosticsFrame alone(*port);
        EXPECT_FALSE(alone.printSetup->isEnabled());
        EXPECT_FALSE(alone.about->isEnabled());
    }
    application.greyed = commandPrintSetup;
    CPortDiagnosticsFrame frame(*port, &application);
    const QList<QAction*> menus = frame.menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(texts(menus[0]->menu()), (std::vector<std::string>{"&Save As...", "Save Se&lection...", "", "P&rint Setup...",
                                                                  "&Print...", "", "&Close"}));
    EXPECT_EQ(texts(menus[3]->menu()), (std::vector<std::string>{"&ORVANT Help...", "&Data Capture Utility Help...", "",
                                                                  "&About ORVANT.."}));
    EXPECT_FALSE(frame.printSetup->isEnabled());
    EXPECT_TRUE(frame.about->isEnabled());
    frame.printSetup->setEnabled(true);
    frame.printSetup->trigger();
    frame.about->trigger();
    EXPECT_EQ(application.run, (std::vector<uint32_t>{commandPrintSetup, commandAbout}));

    std::vector<QImage> pictures;
    for (QAction* a : frame.tools->actions()) {
        if (a->isSeparator()) continue;
        SCOPED_TRACE(a->text().toStdString());
        ASSERT_FALSE(a->icon().isNull());
        const QImage picture = a->icon().pixmap(gcaptureToolImageSize).toImage();
        EXPECT_EQ(picture.size(), gcaptureToolImageSize);
        for (const QImage& other : pictures) EXPECT_NE(picture, other);
        pictures.push_back(picture);
    }
    EXPECT_EQ(pictures.size(), 10u);
}

// Every command of the capture window shows its prompt in the window's status bar and has
// its tool tip; the pop-up offers the same commands under its own captions.
TEST_F(PortWindows, CaptureCommandsPromptAndThePopupHasItsOwnCaptions) {
    CPortDiagnosticsFrame frame(*port);
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.show();
    CPortDiagnosticsView& view = *frame.view;
    using V = CPortDiagnosticsView;
    const struct {
        uint32_t id;
        const char* prompt;
        const char* tip;
    } prompts[] = {
        {V::commandClearData, "Remove all captured data from the window", "Clear Data"},
        {V::commandCopy, "Copy the selection and put it on the Clipboard", "Copy"},
        {V::commandSelectAll, "Select the entire content of the window", "Select All"},
        {V::commandShowHex, "Show the data as a series of hex numbers", "Show As Hex"},
        {V::commandShowText, "Show the data as ASCII text", "Show As Text"},
        {V::commandStartCapture, "Start capturing data from the port", "Start Capture"},
        {V::commandStopCapture, "Stop capturing data from the port", "Stop Capture"},
        {V::commandSuspend, "Suspend polling on the port", "Suspend Polling"},
        {V::commandResume, "Resume polling on the port", "Resume Polling"},
        {V::commandSendOne, "Send the next command only", "Send One Command"},
        {V::commandSaveAs, "Save the content of the window as a text file", "Save As"},
        {V::commandSaveSelection, "Save the current selection as a text file", "Save Selection"},
        {V::commandPrint, "Print the content of the window", "Print"},
    };
    for (const auto& p : prompts) {
        SCOPED_TRACE(p.id);
        QAction* a = view.action(p.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->statusTip().toStdString(), p.prompt);
        EXPECT_EQ(a->toolTip().toStdString(), p.tip);
        frame.statusBar()->clearMessage();
        a->showStatusText(frame.menuBar());  // as the frame's menu does for the item under the mouse
        EXPECT_EQ(frame.statusBar()->currentMessage().toStdString(), p.prompt);
    }

    const std::unique_ptr<QMenu> popup = view.contextMenu();
    std::vector<std::string> captions;
    for (QAction* a : popup->actions()) captions.push_back(a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"C&lear Data", "", "&Copy", "Select &All", "", "&Start Capture",
                                                  "Sto&p Capture", "", "S&uspend", "&Resume", "Send &One Command"}));
    for (uint32_t id : {V::commandClearData, V::commandCopy, V::commandSelectAll, V::commandStartCapture,
                        V::commandStopCapture, V::commandSuspend, V::commandResume, V::commandSendOne}) {
        SCOPED_TRACE(id);
        QAction* item = view.popupAction(id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), view.action(id)->isEnabled());
        // The open pop-up is a window of its own: its prompts still reach the frame's bar.
        frame.statusBar()->clearMessage();
        item->showStatusText();
        EXPECT_EQ(frame.statusBar()->currentMessage(), view.action(id)->statusTip());
    }
    // The frame's menu keeps its own captions of the two commands.
    const QList<QAction*> portMenu = frame.menuBar()->actions()[2]->menu()->actions();
    EXPECT_EQ(portMenu.first()->text().toStdString(), "&Clear Data");
    EXPECT_EQ(portMenu.last()->text().toStdString(), "S&end One Command");
    // An item of the pop-up runs its command, and the pop-up follows the state it leaves.
    ASSERT_TRUE(view.popupAction(V::commandStopCapture)->isEnabled());
    view.popupAction(V::commandStopCapture)->trigger();
    EXPECT_FALSE(port->isCapturing());
    EXPECT_FALSE(view.popupAction(V::commandStopCapture)->isEnabled());
    EXPECT_TRUE(view.popupAction(V::commandStartCapture)->isEnabled());
}

// The capture window on a port whose polling is parked and whose capture is stopped and
// emptied: only the lines a test hands to the view arrive.
class CaptureView : public PortWindows {
protected:
    void SetUp() override {
        PortWindows::SetUp();
        ASSERT_TRUE(pollsGoOn());
        gopenCaptureWindow(*port);
        frame = topLevel<CPortDiagnosticsFrame>();
        ASSERT_NE(frame, nullptr);
        frame->resize(640, 400);
        view = frame->view;
        ASSERT_TRUE(view->runCommand(CPortDiagnosticsView::commandSuspend));
        ASSERT_TRUE(guiEventually([&] { return port->commandsWaitingToSend() != 0; }));
        ASSERT_TRUE(view->runCommand(CPortDiagnosticsView::commandStopCapture));
        ASSERT_TRUE(guiEventually([&] { return port->captureChannel().pending() == 0; }));
        QCoreApplication::processEvents();
        if (port->captureRing().lineCount() > 0) {
            ASSERT_TRUE(view->runCommand(CPortDiagnosticsView::commandClearData));
        }
        QCoreApplication::processEvents();
        rows = view->visibleLines();
        ASSERT_GE(rows, 5);
    }

    // Hands the view lines "line N" for N from next on, as the port's capture channel does,
    // and lets the view take them; the widest is padded to that many characters.
    void feed(int32_t count, int32_t width = 0) {
        auto block = std::make_unique<gcaptureBlock>(static_cast<size_t>(count));
        for (gcaptureLine& line : *block) {
            std::string text = "line " + std::to_string(next++);
            if (static_cast<int32_t>(text.size()) < width) text.resize(static_cast<size_t>(width), '.');
            line.append(text.c_str(), 3);
        }
        view->postCapture(std::move(block), count);
        QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);
        // The bars come and go once their ranges are known: the layout settles first.
        QCoreApplication::processEvents();
    }
    std::string firstShown() { return lineOf(*port, view->firstVisibleLine()); }
    int bottom() { return port->captureRing().lineCount() - view->visibleLines(); }
    void press(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(view, &e);
    }

    CPortDiagnosticsFrame* frame = nullptr;
    CPortDiagnosticsView* view = nullptr;
    int rows = 0;
    int32_t next = 0;
};

// A view scrolled up stays at the lines it shows when data arrive, even when the full ring
// drops its oldest lines; a view at the bottom follows the newest line; new data always
// bring the view back to its first column.
TEST_F(CaptureView, NewDataLeaveAScrolledUpViewAtItsLinesAndABottomViewFollows) {
    QScrollBar* vertical = view->verticalScrollBar();
    QScrollBar* horizontal = view->horizontalScrollBar();
    feed(3 * rows);
    EXPECT_EQ(view->firstVisibleLine(), bottom());

    vertical->setValue(5);
    const std::string shown = firstShown();
    feed(10);
    EXPECT_EQ(view->firstVisibleLine(), 5);
    EXPECT_EQ(firstShown(), shown);

    vertical->setValue(vertical->maximum());
    feed(4);
    EXPECT_EQ(view->firstVisibleLine(), bottom());
    EXPECT_EQ(lineOf(*port, port->captureRing().lineCount() - 1), "line " + std::to_string(next - 1));

    // A line wider than the window brings the horizontal bar; the view at the bottom
    // still follows, and new lines return it to column 0 wherever it stands.
    feed(1, 400);
    ASSERT_GT(horizontal->maximum(), 0);
    EXPECT_EQ(view->firstVisibleLine(), bottom());
    feed(2);
    EXPECT_EQ(view->firstVisibleLine(), bottom());
    horizontal->setValue(30);
    feed(1);
    EXPECT_EQ(horizontal->value(), 0);
    EXPECT_EQ(view->firstVisibleLine(), bottom());
    vertical->setValue(2);
    horizontal->setValue(30);
    feed(1);
    EXPECT_EQ(horizontal->value(), 0);
    EXPECT_EQ(view->firstVisibleLine(), 2);

    // The ring is full: every new line drops the oldest, and a view scrolled up moves up by
    // as many lines, keeping the same lines in sight.
    feed(CPortDiagnosticsView::ringLines - port->captureRing().lineCount());
    ASSERT_EQ(port->captureRing().lineCount(), CPortDiagnosticsView::ringLines);
    vertical->setValue(100);
    const std::string kept = firstShown();
    feed(7);
    EXPECT_EQ(port->captureRing().lineCount(), CPortDiagnosticsView::ringLines);
    EXPECT_EQ(view->firstVisibleLine(), 93);
    EXPECT_EQ(firstShown(), kept);
    vertical->setValue(vertical->maximum());
    feed(3);
    EXPECT_EQ(view->firstVisibleLine(), bottom());
    EXPECT_EQ(lineOf(*port, port->captureRing().lineCount() - 1), "line " + std::to_string(next - 1));
}

// Ctrl+End moves the focus to the newest line and brings it into view; End alone does
// nothing. Ctrl with the other keys scrolls without moving the focus.
// A line shows its last character whole: each character's place is at least as wide as
// the font draws a character (its advance may have a fraction of a pixel), so that the
// places of a long line add up to the width of its text.
TEST_F(CaptureView, ALineShowsItsLastCharacterWhole) {
    const QFontMetricsF metrics(view->font());
    const QString text(CPortDiagnosticsView::shownColumns, u'W');
    EXPECT_GE(view->charWidth(), metrics.horizontalAdvance(QLatin1Char('W')));
    EXPECT_GE(view->charWidth() * text.size(), metrics.horizontalAdvance(text));
}

// A line of several segments reads as one text: each segment starts where the text before
// it ended, whatever fraction of a pixel a character's advance has.
TEST_F(CaptureView, SegmentsOfALineFollowEachOtherAsOneText) {
    const char* const whole = "0123456789ABCDEFGHIJ0123456789";
    auto block = std::make_unique<gcaptureBlock>(2);
    (*block)[0].append(whole, 3);
    for (int part = 0; part < 3; ++part) (*block)[1].append(std::string(whole + 10 * part, 10).c_str(), 3);
    view->postCapture(std::move(block), 2);
    QCoreApplication::sendPostedEvents(view, QEvent::MetaCall);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->firstVisibleLine(), 0);
    view->clearFocus();  // no focus frame round either line

    const QImage shown = view->viewport()->grab().toImage();
    const int height = view->fontMetrics().height();
    ASSERT_GE(shown.height(), 2 * height);
    int inked = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb one = shown.pixel(x, y);
            ASSERT_EQ(one, shown.pixel(x, y + height)) << "at " << x << "," << y;
            if (one != shown.pixel(shown.width() - 1, y)) ++inked;
        }
    }
    EXPECT_GT(inked, 0);
}

TEST_F(CaptureView, CtrlEndGoesToTheNewestLineAndEndAloneDoesNothing) {
    feed(4 * rows);
    QScrollBar* vertical = view->verticalScrollBar();
    vertical->setValue(0);
    leftClick(view->viewport(), QPoint(5, view->lineHeight() / 2));
    ASSERT_EQ(port->captureRing().focus(), 0);

    press(Qt::Key_End);
    EXPECT_EQ(port->captureRing().focus(), 0);
    EXPECT_EQ(view->firstVisibleLine(), 0);

    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(port->captureRing().focus(), port->captureRing().lineCount() - 1);
    EXPECT_EQ(port->captureRing().line(port->captureRing().lineCount() - 1).selected, 1);
    EXPECT_EQ(port->captureRing().line(0).selected, 0);
    EXPECT_EQ(view->firstVisibleLine(), bottom());

    press(Qt::Key_Home);
    EXPECT_EQ(port->captureRing().focus(), port->captureRing().lineCount() - 1);
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(port->captureRing().focus(), 0);
    EXPECT_EQ(view->firstVisibleLine(), 0);

    // A page keeps the last line of the one before in sight, as the bar's page does.
    press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(view->firstVisibleLine(), view->visibleLines() - 1);
    press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(view->firstVisibleLine(), view->visibleLines());
    press(Qt::Key_Up, Qt::ControlModifier);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(view->firstVisibleLine(), 0);
    EXPECT_EQ(port->captureRing().focus(), 0);
}

// Send One Command lets exactly the command that waits for the suspended port go on; with
// nothing waiting it is greyed and does nothing.
// The dialog holds its owner only: a data capture window opened from it answers the mouse
// while the dialog runs, so that an operator can suspend the port there and send its
// commands one at a time.
TEST_F(PortWindows, CaptureWindowAnswersWhileTheDiagnosticsDialogRuns) {
    QWidget owner;
    owner.show();
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    QWidget* suspendButton = frame->tools->widgetForAction(frame->view->action(CPortDiagnosticsView::commandSuspend));
    ASSERT_NE(suspendButton, nullptr);
    CPortDiagnosticsDialog dialog(&owner);
    bool suspendedFromTheWindow = false;
    QTimer::singleShot(0, &dialog, [&] {
        // A click as the window system delivers it: a window the dialog blocks never sees it.
        QTest::mouseClick(frame->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          suspendButton->mapTo(frame, suspendButton->rect().center()));
        suspendedFromTheWindow = port->isSuspended();
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(suspendedFromTheWindow);
}

TEST_F(PortWindows, SendOneCommandLetsTheWaitingCommandGo) {
    ASSERT_TRUE(pollsGoOn());
    gopenCaptureWindow(*port);
    auto* frame = topLevel<CPortDiagnosticsFrame>();
    ASSERT_NE(frame, nullptr);
    CPortDiagnosticsView& view = *frame->view;
    using V = CPortDiagnosticsView;
    ASSERT_TRUE(view.runCommand(V::commandSuspend));
    ASSERT_TRUE(guiEventually([&] { return port->commandsWaitingToSend() != 0; }));
    view.updateCommands();
    EXPECT_TRUE(view.action(V::commandSendOne)->isEnabled());
    EXPECT_TRUE(view.popupAction(V::commandSendOne)->isEnabled());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        forgetRequests();
        const int before = polls.load();
        ASSERT_TRUE(view.runCommand(V::commandSendOne));
        // The command goes, and the next one waits again.
        ASSERT_TRUE(guiEventually(
            [&] { return polls.load() == before + 1 && port->commandsWaitingToSend() != 0; }));
        EXPECT_EQ(polls.load(), before + 1);
        EXPECT_TRUE(port->isSuspended());
    }

    // A closed line sends nothing, so no command waits for the suspended port.
    ASSERT_TRUE(view.runCommand(V::commandResume));
    port->setCloseRequest(1);
    ASSERT_TRUE(guiEventually([&] { return port->status() == jserialPort::statusClosed; }));
    ASSERT_TRUE(view.runCommand(V::commandSuspend));
    const int before = polls.load();
    EXPECT_EQ(port->commandsWaitingToSend(), 0);
    view.updateCommands();
    EXPECT_FALSE(view.action(V::commandSendOne)->isEnabled());
    EXPECT_FALSE(view.popupAction(V::commandSendOne)->isEnabled());
    EXPECT_FALSE(view.runCommand(V::commandSendOne));
    EXPECT_EQ(polls.load(), before);
}

// The dialogs take the sizes their descriptions give in dialog units; the terminal's dialog
// grows by as much as its text window needs beyond its place.
TEST_F(PortWindows, DialogsTakeTheirSizesInDialogUnits) {
    CPortDiagnosticsDialog diagnostics;
    const gdialogUnits units(diagnostics.font());
    EXPECT_EQ(diagnostics.size(), units.size(CPortDiagnosticsDialog::widthUnits, CPortDiagnosticsDialog::heightUnits));

    CTerminalDialog dialog(*port);
    const gdialogUnits u(dialog.font());
    const QRect place = u.rect(CTerminalDialog::terminalUnits.x(), CTerminalDialog::terminalUnits.y(),
                               CTerminalDialog::terminalUnits.width(), CTerminalDialog::terminalUnits.height());
    const QSize needed = dialog.terminal->requiredSize();
    EXPECT_EQ(dialog.terminal->geometry(), QRect(place.topLeft(), needed));
    const QSize growth(std::max(0, needed.width() - place.width()), std::max(0, needed.height() - place.height()));
    EXPECT_EQ(dialog.size(), u.size(CTerminalDialog::widthUnits, CTerminalDialog::heightUnits) + growth);
    const QRect group = u.rect(CTerminalDialog::settingsUnits.x(), CTerminalDialog::settingsUnits.y(),
                               CTerminalDialog::settingsUnits.width(), CTerminalDialog::settingsUnits.height());
    EXPECT_EQ(dialog.settings->geometry(), group.translated(0, growth.height()).adjusted(0, 0, growth.width(), 0));
    EXPECT_GE(dialog.settings->geometry().top(), dialog.terminal->geometry().bottom());
    EXPECT_LE(dialog.settings->geometry().bottom(), dialog.height());
    EXPECT_EQ(dialog.entry->width(), u.x(84) + growth.width());
}

// The port windows, opened from a main window away from the screen's centre: each opens
// centred on the window it was opened from (the capture window on the Port Diagnostics
// dialog), large enough for its title and captions, without a stray "&" or an Alt letter
// given twice, and the capture window shows a whole line of its columns.
TEST_F(PortWindows, PortWindowsOpenCentredAndWhole) {
    looktest::placingMainWindow placing;
    QMainWindow& main = placing.main;
    auto looksRight = [&](const QWidget& window, const QWidget& owner) {
        SCOPED_TRACE(window.windowTitle().toStdString());
        EXPECT_EQ(looktest::strayAmpersands(window).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::sharedMnemonics(window).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::cutShort(window).join(u"; ").toStdString(), "");
        EXPECT_EQ(looktest::misplaced(window, owner).toStdString(), "");
    };

    CPortDiagnosticsDialog diagnostics(&main);
    diagnostics.show();
    QCoreApplication::processEvents();
    looksRight(diagnostics, main);
    // A line reached through a link in a data folder, and the longest status: the tabs
    // still show their titles whole.
    diagnostics.devicePath->setText(QStringLiteral("/home/operator/.local/share/orvant-demo/devices/demo"));
    diagnostics.status->setText(gui::stringText(stringPortWaitingCommandDelay));
    QCoreApplication::processEvents();
    looksRight(diagnostics, main);
    CTerminalDialog terminal(*port, &main);
    terminal.show();
    QCoreApplication::processEvents();
    looksRight(terminal, main);
    terminal.hide();

    diagnostics.activateWindow();
    ASSERT_TRUE(guiEventually([&] { return QApplication::activeWindow() == &diagnostics; }));
    gopenCaptureWindow(*port);
    QPointer<CPortDiagnosticsFrame> frame(topLevel<CPortDiagnosticsFrame>());
    ASSERT_FALSE(frame.isNull());
    QCoreApplication::processEvents();
    looksRight(*frame, diagnostics);
    const int columns = frame->view->viewport()->width() / frame->view->charWidth();
    EXPECT_GE(columns, CPortDiagnosticsView::shownColumns);
    EXPECT_GE(frame->view->viewport()->height() / QFontMetrics(frame->view->font()).height(),
              CPortDiagnosticsView::shownLines);
    delete frame.data();
}

// The terminal window paints a sunken edge of two pixels round itself with the scroll bar
// inside it, and Shift+F10 opens its menu just inside the text's top-left corner.
TEST_F(PortWindows, TerminalWindowEdgeScrollBarAndKeyboardMenu) {
    // The window reads the port's line: polling keeps away while it is open.
    gdriverGrab grab;
    grab.add(*port);
    ASSERT_EQ(grab.grab(), gdriverGrab::outcome::grabbed);
    CTerminalWnd terminal(*port);
    const QSize need = terminal.requiredSize();
    terminal.resize(need);
    terminal.show();
    constexpr int edge = 2;
    EXPECT_EQ(terminal.frameWidth(), edge);
    const int bar = terminal.verticalScrollBar()->sizeHint().width();
    EXPECT_EQ(need, QSize(CTerminalWnd::columns * terminal.characterWidth() + 2 * CTerminalWnd::leftMargin + 2 * edge + bar,
                          CTerminalWnd::rows * terminal.lineHeight() + 2 * edge));
    EXPECT_EQ(terminal.viewport()->geometry(), QRect(edge, edge, need.width() - 2 * edge - bar, need.height() - 2 * edge));
    const QScrollBar* scroll = terminal.verticalScrollBar();
    EXPECT_EQ(QRect(scroll->mapTo(&terminal, QPoint(0, 0)), scroll->size()),
              QRect(need.width() - edge - bar, edge, bar, need.height() - 2 * edge));

    const QImage image = terminal.grab().toImage();
    const QPalette& pal = terminal.palette();
    const int right = need.width() - 1, bottom = need.height() - 1;
    EXPECT_EQ(image.pixel(0, 0), pal.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(1, 1), pal.color(QPalette::Shadow).rgb());
    EXPECT_EQ(image.pixel(right, bottom), pal.color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixel(right - 1, bottom - 1), pal.color(QPalette::Midlight).rgb());

    QPoint shownAt;
    std::vector<bool> enabled;
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shownAt = popup->pos();
            for (QAction* a : popup->actions())
                if (!a->isSeparator()) enabled.push_back(a->isEnabled());
            popup->close();
        }
    });
    QApplication::clipboard()->clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QApplication::sendEvent(&terminal, &press);
    EXPECT_EQ(shownAt, terminal.viewport()->mapToGlobal(QPoint(5, 5)));
    // Nothing selected, nothing to paste, nothing to select.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false}));
}

TEST_F(PortWindows, TerminalGrabsThePortEchoesAndGivesItBack) {
    ASSERT_TRUE(guiEventually([&] { return port->handle().isOpen(); })) << "status " << port->status();
    ASSERT_TRUE(gstartTerminal(*port));
    CTerminalDialog* dialog = nullptr;
    ASSERT_TRUE(guiEventually([&] { return (dialog = topLevel<CTerminalDialog>()) != nullptr; }));
    EXPECT_EQ(port->status(), jserialPort::statusWaitingForControl);
    CTerminalWnd& terminal = *dialog->terminal;
    auto lines = [&] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < terminal.text().count(); ++i) out.emplace_back(terminal.text().line(i).view());
        return out;
    };

    // Local echo: the typed line, then the device's answer.
    forgetRequests();
    keyClicks(&terminal, "HI");
    key(&terminal, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(deviceGot("HI\r"));
    EXPECT_TRUE(guiEventually([&] { return lines() == std::vector<std::string>{"HI", "HELLO", ""}; }));

    // Without it only the answer shows.
    dialog->localEcho->setChecked(false);
    keyClicks(&terminal, "HI");
    key(&terminal, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(guiEventually([&] { return lines() == std::vector<std::string>{"HI", "HELLO", "HELLO", ""}; }));

    // Line mode: the entry field sends its text and keeps it selected; typed keys are not sent.
    dialog->lineMode->setChecked(true);
    EXPECT_TRUE(dialog->entry->isEnabled());
    forgetRequests();
    keyClicks(&terminal, "X");
    keyClicks(dialog->entry, "HI");
    key(dialog->entry, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(deviceGot("HI\r"));
    EXPECT_EQ(dialog->entry->selectedText(), "HI");
    EXPECT_TRUE(dialog->isVisible());  // Enter never closes the terminal
    {
        std::lock_guard<std::mutex> lock(m);
        for (const std::string& r : requests) EXPECT_EQ(r.find('X'), std::string::npos);
    }
    EXPECT_EQ(port->status(), jserialPort::statusWaitingForControl);

    dialog->close();
    EXPECT_TRUE(pollsGoOn());
}

// Typing key by key into a terminal whose line takes nothing (its device stopped reading): the
// window's thread writes nothing itself, so the keys never wait out a write's time-out each (40
// keys: 12 s); the line is tried once, what was typed meanwhile is dropped and not shown, and
// typing goes again once the device reads.
TEST(TerminalTyping, KeysTypedOnALineThatTakesNothingNeverWaitForIt) {
    int master = -1;
    int slave = -1;
    std::string path;
    porttest::openRawPty(master, slave, path);
    jserialPort port;
    ASSERT_EQ(port.handle().open(path.c_str(), 9600, 8, 0, 1, 0), 1);
    ASSERT_TRUE(porttest::fillPortSide(master, slave)) << "the line did not fill";
    const auto drain = [master] {
        std::string got;
        char buffer[4096];
        pollfd readable{master, POLLIN, 0};
        while (::poll(&readable, 1, 0) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    };
    {
        CTerminalWnd terminal(port);
        constexpr int keys = 40;
        for (int i = 0; i < keys; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
            QApplication::sendEvent(&terminal, &press);
        }
        // The line refuses the first byte once, after its time-out, and everything typed with it
        // goes: far fewer refused writes than keys (each key's own write without the typing's
        // thread).
        ASSERT_TRUE(guiEventually([&] { return port.handle().failedWrites() >= 1; }));
        QApplication::processEvents();
        EXPECT_LT(port.handle().failedWrites(), static_cast<uint32_t>(keys / 4))
            << "each key waited for the line in turn";
        for (int32_t i = 0; i < terminal.text().count(); ++i)
            EXPECT_EQ(terminal.text().line(i).view().find('k'), std::string_view::npos) << "a key the line refused was shown";
        // The device reads again: what is typed goes and is shown.
        std::string got;
        ASSERT_TRUE(guiEventually([&] {
            got += drain();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, QStringLiteral("o"));
            QApplication::sendEvent(&terminal, &press);
            return terminal.text().count() > 0 && terminal.text().line(terminal.text().count() - 1).view().find('o') !=
                                                       std::string_view::npos;
        }));
        got += drain();
        EXPECT_NE(got.find('o'), std::string::npos);
    }
    port.handle().close();
    ::close(master);
    ::close(slave);
}

// The line carries bytes of ISO 8859-1: a character past it reaches the device as nothing,
// never as "?". A key sends nothing; a pasted text or a line with one is refused whole,
// with the box every window gives, and the entry keeps it selected to be mended.
TEST_F(PortWindows, TerminalSendsNothingOfATextTheLineCannotCarry) {
    recordingGui gui;
    gservicesScope<gfoundationServices> uiScope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &gui;
        return s;
    }()};
    ASSERT_TRUE(guiEventually([&] { return port->handle().isOpen(); })) << "status " << port->status();
    ASSERT_TRUE(gstartTerminal(*port));
    CTerminalDialog* dialog = nullptr;
    ASSERT_TRUE(guiEventually([&] { return (dialog = topLevel<CTerminalDialog>()) != nullptr; }));
    CTerminalWnd& terminal = *dialog->terminal;
    const gstr* refusal = gfindString(stringOutsideLatin1);
    ASSERT_NE(refusal, nullptr);
    forgetRequests();

    // Typed: "H", "€", "I", Return reaches the device as HI.
    keyClicks(&terminal, "H");
    key(&terminal, 0, QStringLiteral("\u20AC"));
    keyClicks(&terminal, "I");
    key(&terminal, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(deviceGot("HI\r"));
    EXPECT_TRUE(gui.boxes.empty());

    // Pasted: refused whole. Nothing of it reaches the device, not the part before the "€"
    // nor the rest: the device's next bytes are those of the next line typed.
    const size_t beforePaste = sim.device().received().size();
    QApplication::clipboard()->setText(QStringLiteral("AB\u20ACCD"));
    terminal.paste();
    ASSERT_EQ(gui.boxes, std::vector<std::string>{refusal->c_str()});
    gui.boxes.clear();
    forgetRequests();
    keyClicks(&terminal, "HI");
    key(&terminal, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(deviceGot("HI\r"));
    EXPECT_EQ(sim.device().received().substr(beforePaste), "HI\r");

    // A line: refused with the entry selected, then sent once mended.
    dialog->lineMode->setChecked(true);
    dialog->entry->setText(QStringLiteral("HI \u20AC"));
    key(dialog->entry, Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_EQ(gui.boxes, std::vector<std::string>{refusal->c_str()});
    EXPECT_EQ(dialog->entry->selectedText(), QStringLiteral("HI \u20AC"));
    forgetRequests();
    dialog->entry->setText(QStringLiteral("HI"));
    key(dialog->entry, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(deviceGot("HI\r"));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(requests, std::vector<std::string>{"HI\r"});
    }
    dialog->close();
}

// A port whose steps head groups of two: members are indented; results colour the lines.
TEST(PortStatusList, GroupsResultsAndNotices) {
    using namespace porttest;
    stationKeywordTable();
    ginstallDeviceFactory(gdriverFamily::first, [] { return static_cast<gdriver*>(new TestDevice); });
    ginstallPollStepFactory([](jserialPort& p, gdriver& d, const gstr& c, int32_t row) {
        return static_cast<gportTransactionStep*>(new TestStep(&p, static_cast<TestDevice*>(&d), std::string(c.view()), row));
    });
    {
        jserialPort port;
        port.name.assign("P");
        const std::pair<int, const char*> lines[] = {
            {keywordSettings, "9600, 8, NONE, 1"}, {keywordDevicePath, "/dev/null"}, {keywordLineTerm, "CR"},
            {keywordPollingSequence, ""}, {keywordPoll, "D1, A"}, {keywordPoll, "D1, B"}, {keywordPoll, "D1, C"},
            {keywordPoll, "D1, D"}, {keywordEnd, ""}, {keywordDevice, "D1"}, {keywordEnd, ""}};
        for (auto& [id, value] : lines) ASSERT_EQ(port.dispatchKeyword(id, gstr(value)), 0) << id;
        ASSERT_EQ(port.dispatchKeyword(keywordEnd, gstr("")), 1);
        ASSERT_EQ(port.checkAfterLoad(), 1);
        gportTransactionStep* first = port.pollingSequence()->first;
        first->groupSize = 2;
        first->next->result.store(gportTransactionStep::resultTimedOut);
        first->next->next->result.store(gportTransactionStep::resultValid);

        CPortStatusList list;
        EXPECT_GE(list.itemHeight(), CPortStatusList::minimumItemHeight);
        list.refill(&port, 0, true);
        EXPECT_EQ(getDiagnosticsPort(), &port);
        std::vector<std::string> texts;
        for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
        EXPECT_EQ(texts, (std::vector<std::string>{"D1: A", "- D1: B", "- D1: C", "D1: D"}));
        const QPalette pal = list.palette();
        auto colour = [&](int i) { return CPortStatusList::resultColour(list.item(i)->data(CPortStatusList::resultRole).toInt(), pal); };
        EXPECT_EQ(colour(0), pal.color(QPalette::Disabled, QPalette::Text));  // not run yet
        EXPECT_EQ(colour(1), QColor(255, 0, 0));
        EXPECT_EQ(colour(2), pal.color(QPalette::Text));

        list.markCurrent(3, 0);
        EXPECT_EQ(list.markedItem(), 3);
        list.setResult(3, 1, gportTransactionStep::resultError);  // another sequence
        EXPECT_EQ(list.markedItem(), CPortStatusList::noItem);
        EXPECT_EQ(list.item(3)->data(CPortStatusList::resultRole).toInt(), gportTransactionStep::resultPortClosed);
        list.setResult(3, 0, gportTransactionStep::resultError);
        EXPECT_EQ(colour(3), QColor(255, 0, 0));
        setDiagnosticsPort(nullptr);
    }
    ginstallDeviceFactory(gdriverFamily::first, nullptr);
    ginstallPollStepFactory(nullptr);
}

}  // namespace
