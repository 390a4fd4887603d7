#include "app/cmainframe.h"
#include "app/controls/gfilesystemaway.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <cmath>
#include <QMdiSubWindow>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <arpa/inet.h>
#include <unistd.h>
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/controls/guitext.h"
#include "app/controls/printservertestsupport.h"
#include "app/dialogs/cpagesetupdialogex.h"
#include "app/core/gcorestartup.h"
#include "app/dialogs/apptestsupport.h"
#include "app/mainframetestsupport.h"
#include "app/cchildframe.h"
#include "app/controls/gfilebox.h"
#include "app/gfiledialog.h"
#include "app/gmainframelink.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/gprogramicon.h"
#include "app/dialogs/cnewwindowdialog.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenlist.h"
#include "app/screenwindows/cscreenview.h"
#include "foundation/gnamedtext.h"
#include "foundation/gservices.h"
#include "foundation/gstringtable.h"
#include "platform/qt/menuresource.h"
#include "app/cstationstatuswindow.h"
#include "app/cscreenbar.h"
#include "app/cstationapp.h"
#include "app/dialogs/csignondialog.h"
#include "resources/resources.h"
#include "resources/stringids.h"
#include "app/glongtimer.h"
#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "app/core/gcoreservicesscope.h"
#include "platform/process.h"
#include "platform/testfolders.h"
#include "platform/testlease.h"
#include "platform/testwait.h"
#include "screens/gimagecodec.h"
#include "screens/gscreen.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "net/gremoteclient.h"
#include "devices/gdriverpolled.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregisterhooks.h"
#include "security/gclearancelevels.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationservices.h"
#include "station/gstationstartup.h"

namespace {

// The printing library of this program asks the tests' own print server, or none.
const testprint::testPrintServerPlace mainFramePrintServerPlace;

class silentUser : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        std::string said = gnamedText::withoutMarks(text).c_str();
        // Work that waits on a file past its bound says so on its own, as soon or as late as
        // a busy machine makes it: kept apart from the boxes in the order of the command.
        if (said.find(" does not answer: its file system may have stopped answering.") != std::string::npos) {
            notAnswered.push_back(std::move(said));
            return gidOk;
        }
        boxes.push_back(std::move(said));
        shown.emplace_back("box");
        return gidOk;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
    // A file dialog chooses fileChoice (at most choicesLeft times), or is cancelled while it
    // is empty.
    int askFileName(int, int, const gstr&, gfileName& file) override {
        ++fileDialogs;
        shown.emplace_back("file dialog");
        if (fileChoice.empty() || choicesLeft == 0) return 0;
        --choicesLeft;
        file.path.assign(fileChoice.c_str());
        return 1;
    }
    std::string fileChoice;
    int choicesLeft = -1;  // no limit
    int fileDialogs = 0;
    std::vector<std::string> boxes;
    std::vector<std::string> notAnswered;
    // The boxes and file dialogs in the order they showed.
    std::vector<std::string> shown;
};

// A main window without the rest of the start-up, and a station loaded straight through
// the loader when a test needs one.
class mainFrame : public ::testing::Test {
public:
    mainFrame() {
        gstartCore({.foundation = {.gui = &user}, .station = {.pictureCodec = &codec}});
        EXPECT_TRUE(frame.create());
        frame.show();
    }
    ~mainFrame() override {
        apptest::endMainFrameTest(frame);
        gsecuritySession().signedOnUser = nullptr;
    }
    void load(const std::string& text) { apptest::loadStationText(home, text); }
    gscreen* screenNamed(const char* name) {
        return static_cast<gscreen*>(gobjectKind::screen().table.find(gstr(name)));
    }

    platform::TestHome home{"orvant-frame"};
    silentUser user;
    gimageCodec codec;
    gcoreServicesScope services;
    CStationApp app;
    CMainFrame frame{app};
};

// A user of that level signed on here from this computer.
void signOnHere(int level) {
    static guserEntry user(false);
    user.name.assign("Ann");
    user.level = level;
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    gsecuritySession().signedOnUser = &user;
    gsecuritySession().signedOnConnection = nullptr;
    gsecuritySession().current.setFromEntry(user, false);
}

const char twoScreens[] = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\nSCREEN Other\nBOUNDS 0,0,5,5\nEND\n"
                          "SCREEN Hidden\nBOUNDS 0,0,5,5\nIN_MENU NO\nEND\n";

TEST_F(mainFrame, CommandsAreEnabledByTheirRules) {
    struct row {
        const char* name;
        uint32_t id;
        std::function<void(mainFrame&)> given;
        bool enabled;
        bool checked;
    };
    auto nothing = [](mainFrame&) {};
    auto station = [](mainFrame& t) { t.load(twoScreens); };
    auto window = [](mainFrame& t) { t.frame.mdiArea()->addSubWindow(new QWidget)->show(); };
    auto chooserOf = [](int screensListed) {
        return [screensListed](mainFrame& t) {
            t.load(screensListed == 1 ? "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n" : twoScreens);
            t.frame.screenBar()->fillChooser(*t.screenNamed("Main"));
        };
    };
    auto signedOn = [](mainFrame&) { signOnHere(2); };
    auto screenWindow = [](mainFrame& t) {
        t.load(twoScreens);
        t.frame.openInMdi(*t.screenNamed("Main"));
    };
    auto atLevel = [](int level) {
        return [level](mainFrame&) {
            gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
            gsecuritySession().current.name.assign("Bo");
            gsecuritySession().current.level = level;
        };
    };
    const row rows[] = {
        {"open station, always", commandOpenStation, nothing, true, false},
        {"close station without a station", commandCloseStation, nothing, false, false},
        {"close station with one", commandCloseStation, station, true, false},
        {"close all without windows", commandCloseAll, nothing, false, false},
        {"close all with a window", commandCloseAll, window, true, false},
        {"close window without windows", commandCloseWindow, nothing, false, false},
        {"cascade with a window", commandCascade, window, true, false},
        {"next screen, nothing chosen", commandNextScreen, nothing, false, false},
        {"next screen, one screen", commandNextScreen, chooserOf(1), false, false},
        {"previous screen, two screens", commandPreviousScreen, chooserOf(2), true, false},
        {"next alarm without alarms", commandNextAlarm, nothing, false, false},
        {"sign off, nobody signed on", commandSignOff, nothing, false, false},
        {"sign off, signed on here", commandSignOff, signedOn, true, false},
        {"sign on, always", commandSignOn, nothing, true, false},
        {"users, an operator", commandUsers, signedOn, false, false},
        {"users, an administrator", commandUsers, atLevel(guserLevelAdministrator), true, false},
        {"privileges, an operator", commandPrivileges, signedOn, false, false},
        {"privileges, an administrator", commandPrivileges, atLevel(guserLevelAdministrator), true, false},
        {"change password, nobody signed on", commandChangePassword, nothing, false, false},
        {"tool bar, shown", commandToggleToolBar, nothing, true, true},
        {"status bar, shown", commandToggleStatusBar, nothing, true, true},
        {"log browser, always", commandLogBrowser, nothing, true, false},
        {"connect to a remote station, always", commandConnectTo, nothing, true, false},
        {"remote station status, closed", commandRemoteStationStatus, nothing, true, false},
        {"remote stations without any", commandRemoteStations, nothing, false, false},
        {"log window, shown", commandToggleLog, nothing, true, true},
        {"preferences, always", commandPreferences, nothing, true, false},
        {"serial ports without a station", commandSerialPorts, nothing, false, false},
        {"page setup, always", commandPageSetup, nothing, true, false},
        {"print setup, always", commandPrintSetup, nothing, true, false},
        {"performance without a station", commandPerformance, nothing, false, false},
        {"performance with a station", commandPerformance, station, true, false},
        {"image library, always", commandImageLibrary, nothing, true, false},
        {"network security, supervisor", commandNetworkSecurity, atLevel(3), false, false},
        {"network security, administrator", commandNetworkSecurity, atLevel(4), true, false},
        {"new window without a station", commandNewWindow, nothing, false, false},
        {"new window with screens", commandNewWindow, station, true, false},
        {"print: no handler in this window", commandPrint, nothing, false, false},
        {"print with a screen window", commandPrint, screenWindow, true, false},
        {"capture with a screen window", commandCapture, screenWindow, true, false},
        {"capture without a screen window", commandCapture, nothing, false, false},
        {"close others with the only screen window", commandCloseOthers, screenWindow, false, false},
        {"auto size of a tab", commandAutoSize, screenWindow, false, false},
        {"tile without windows", commandTileVertically, nothing, false, false},
        {"arrange icons without windows", commandArrangeIcons, nothing, false, false},
        {"uplink ports without any", commandUplinkPorts, atLevel(guserLevelAdministrator), false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.given(*this);
        const platform::CommandState state = frame.commandState(r.id);
        EXPECT_EQ(state.enabled, r.enabled);
        EXPECT_EQ(state.checked, r.checked);
        // Undo: no windows, no station, nobody signed on.
        frame.closeAllScreenWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.screenBar()->clearChooser();
        if (gstationLoaded.load() != 0) closeStation();
        unloadStation();
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().current.reset();
        gsecuritySession().signedOnUser = nullptr;
    }
}

TEST_F(mainFrame, SignOffAsksWhereOnlyWhileRemoteStationsAreKnown) {
    signOnHere(2);
    QAction* signOffAction = frame.action(commandSignOff);
    ASSERT_TRUE(frame.commandState(commandSignOff).enabled);
    EXPECT_EQ(signOffAction->text(), QStringLiteral("Sign O&ff"));
    // No dialog: the local user is signed off at once.
    EXPECT_TRUE(frame.routeCommand(commandSignOff));
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
    EXPECT_FALSE(frame.commandState(commandSignOff).enabled);

    const uint16_t savedPort = gremoteClient::instance().port.load();
    gremoteClient::instance().port = 1;  // nothing listens there
    std::vector<gstr> computers;
    computers.emplace_back("computer");
    gremoteClient::instance().addStation(gstr("East"), {inet_addr("127.0.0.2")}, computers, {}, true);
    signOnHere(2);
    EXPECT_TRUE(frame.commandState(commandSignOff).enabled);
    EXPECT_EQ(signOffAction->text(), QStringLiteral("Sign O&ff..."));
    QString shown;
    QTimer::singleShot(0, &frame, [&shown] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->windowTitle();
            dialog->reject();
        }
    });
    EXPECT_TRUE(frame.routeCommand(commandSignOff));
    EXPECT_EQ(shown, QStringLiteral("Sign Off"));
    EXPECT_NE(gsecuritySession().signedOnUser, nullptr);
    gremoteClient::instance().removeStation(gstr("East"));
    gremoteClient::instance().port = savedPort;
}

// A key of a command that the sign-on enables (F4 once an operator signs on) works as soon
// as the Sign On dialog closes, not only after the window's next periodic refresh.
TEST_F(mainFrame, CommandsThatASignOnEnablesAreEnabledWhenItsDialogCloses) {
    auto* ann = new guserEntry(false);
    ann->name.assign("Ann");
    ann->level = guserLevelOperator;
    passwordDigest(gsecuritySession().salt, ann->userId, gstr("right1"), ann->digest);
    ASSERT_EQ(gsecuritySession().users.insert(ann), 1);
    QAction* changePassword = frame.action(commandChangePassword);
    frame.updateCommands();
    ASSERT_FALSE(changePassword->isEnabled());

    bool signedOnInDialog = false;
    QTimer::singleShot(0, &frame, [&] {
        auto* dialog = dynamic_cast<CSignOnDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->name->setText(QStringLiteral("Ann"));
        dialog->password->setText(QStringLiteral("right1"));
        dialog->signOn();
        signedOnInDialog = dialog->result() == QDialog::Accepted;
        if (dialog->isVisible()) dialog->reject();
    });
    EXPECT_TRUE(frame.routeCommand(commandSignOn));
    EXPECT_TRUE(signedOnInDialog);
    EXPECT_EQ(gsecuritySession().signedOnUser, ann);
    EXPECT_TRUE(changePassword->isEnabled());

    EXPECT_TRUE(frame.routeCommand(commandSignOff));
    EXPECT_EQ(gsecuritySession().signedOnUser, nullptr);
    EXPECT_FALSE(changePassword->isEnabled());
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    delete gsecuritySession().users.remove(ann);
}

// Dialogs opened and cancelled again and again (Sign On, File > Open's box, Connect To) leave
// nothing behind: the live widgets and the objects under the main window come back to what
// they were after the first round (which may make what lives for the run: caches, a style).
TEST_F(mainFrame, DialogsOpenedAndCancelledLeaveNoWidgetsOrObjectsBehind) {
    // Cancels each modal dialog as soon as it shows.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    cancel.start(1);
    const struct {
        const char* name;
        std::function<void()> openAndCancel;
    } dialogs[] = {
        {"Sign On", [this] { frame.routeCommand(commandSignOn); }},
        {"File > Open's box",
         [] {
             std::unique_ptr<gfileBox> box = makeFileDialog(gfileDialogMode::openExisting, gfileKind::station,
                                                            QStringLiteral("Open Station"), {}, mainWindowWidget());
             box->exec();
         }},
        {"Connect To", [this] { frame.routeCommand(commandConnectTo); }},
    };
    const auto live = [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return std::pair{QApplication::allWidgets().size(), frame.findChildren<QObject*>().size()};
    };
    constexpr int rounds = 20;
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        d.openAndCancel();
        const auto before = live();
        for (int round = 0; round < rounds; ++round) d.openAndCancel();
        const auto after = live();
        EXPECT_EQ(after.first, before.first) << "widgets kept after " << rounds << " rounds";
        EXPECT_EQ(after.second, before.second) << "objects kept under the main window after " << rounds << " rounds";
    }
}

// An alarm brings the window forward while a dialog is open (a password half typed): the
// keyboard stays with the dialog, which comes forward with the window.
TEST_F(mainFrame, BringingTheWindowForwardLeavesTheKeyboardWithAnOpenDialog) {
    QDialog dialog;   // without a parent, as the Emergency Logon form
    dialog.setWindowTitle(QStringLiteral("Emergency Logon"));
    bool stayed = false;
    QTimer::singleShot(0, &frame, [&] {
        EXPECT_TRUE(apptest::spinUntil([&] { return QApplication::activeWindow() == &dialog; }));
        frame.bringForward();
        // Whatever the window system does with the request arrives as events.
        for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
        stayed = QApplication::activeWindow() == &dialog;
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(stayed);
}

TEST_F(mainFrame, TheNetworkWindowOpensAtItsContentsSizeAndAutoSizeBringsItBack) {
    frame.mdiArea()->setViewMode(QMdiArea::SubWindowView);  // tabs show every window maximised
    CNetworkWindow::toggle(frame);
    CNetworkWindow* window = CNetworkWindow::openWindow();
    ASSERT_NE(window, nullptr);
    CNetworkList& list = *window->list();
    const QSize wanted(list.horizontalExtent(), list.totalHeight());
    const auto autoSizeOffered = [this] { return frame.commandState(commandAutoSize).enabled; };
    ASSERT_TRUE(apptest::spinUntil([&] { return list.size() == wanted; })) << list.size().width() << "x" << list.size().height();
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    frame.mdiArea()->setActiveSubWindow(window);
    EXPECT_FALSE(autoSizeOffered());

    window->move(20, 10);
    window->resize(window->size() + QSize(40, 30));
    ASSERT_TRUE(apptest::spinUntil([&] { return list.size() != wanted; }));
    EXPECT_TRUE(autoSizeOffered());
    EXPECT_TRUE(frame.routeCommand(commandAutoSize));
    ASSERT_TRUE(apptest::spinUntil([&] { return list.size() == wanted; }));
    EXPECT_EQ(window->pos(), QPoint(20, 10));
    EXPECT_FALSE(autoSizeOffered());

    window->showMinimized();
    EXPECT_TRUE(autoSizeOffered());
    window->showMaximized();
    EXPECT_FALSE(autoSizeOffered());
    CNetworkWindow::toggle(frame);
}

TEST_F(mainFrame, TheChooserListsTheStationsMenuScreensAndWrapsAround) {
    load(twoScreens);
    CScreenBar& bar = *frame.screenBar();
    EXPECT_FALSE(bar.chooser()->isEnabled());
    bar.fillChooser(*screenNamed("Other"));
    EXPECT_TRUE(bar.chooser()->isEnabled());
    ASSERT_EQ(bar.screenCount(), 2);  // IN_MENU NO is left out
    EXPECT_EQ(bar.selectedScreen(), screenNamed("Other"));
    EXPECT_TRUE(bar.nextScreen());
    EXPECT_EQ(bar.selectedScreen(), screenNamed("Main"));
    EXPECT_TRUE(bar.previousScreen());
    EXPECT_EQ(bar.selectedScreen(), screenNamed("Other"));
    EXPECT_TRUE(bar.previousScreen());
    EXPECT_EQ(bar.selectedScreen(), screenNamed("Main"));
    bar.clearChooser();
    EXPECT_EQ(bar.screenCount(), 0);
    EXPECT_FALSE(bar.nextScreen());
    EXPECT_EQ(bar.selectedScreen(), nullptr);
}

// Pixels of a tool bar button as it is drawn now: those in colour, and those that differ from
// the button's face (its corner pixel).
struct toolButtonPixels {
    int coloured = 0;
    int drawn = 0;
};
toolButtonPixels toolButtonPixelsOf(QWidget* button) {
    constexpr int colourDifference = 40;
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb face = image.pixel(0, 0);
    toolButtonPixels out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p != face) ++out.drawn;
            if (std::abs(qRed(p) - qGreen(p)) > colourDifference || std::abs(qGreen(p) - qBlue(p)) > colourDifference)
                ++out.coloured;
        }
    }
    return out;
}

TEST_F(mainFrame, TheToolBarShowsImagesThatGreyWhenDisabled) {
    constexpr int smallScreenWidth = 1280;
    constexpr int someImagePixels = 20;
    CScreenBar& bar = *frame.screenBar();
    EXPECT_LE(bar.sizeHint().width(), smallScreenWidth);

    frame.updateCommands();
    QAction* logWindow = frame.action(commandToggleLog);                // offered at any time
    QAction* acknowledge = frame.action(commandAcknowledgeAlarms);      // nothing to acknowledge
    ASSERT_TRUE(logWindow->isEnabled());
    ASSERT_FALSE(acknowledge->isEnabled());
    QWidget* shown = bar.widgetForAction(logWindow);
    QWidget* greyed = bar.widgetForAction(acknowledge);
    ASSERT_TRUE(shown && greyed);
    EXPECT_EQ(shown->toolTip(), "Toggle Log");
    EXPECT_EQ(greyed->toolTip(), "Acknowledge Alarms");

    const toolButtonPixels enabled = toolButtonPixelsOf(shown);
    EXPECT_GT(enabled.coloured, someImagePixels);
    const toolButtonPixels disabled = toolButtonPixelsOf(greyed);
    EXPECT_GT(disabled.drawn, someImagePixels);
    EXPECT_EQ(disabled.coloured, 0);
    // The same button, once offered, shows its image in colour.
    acknowledge->setEnabled(true);
    EXPECT_GT(toolButtonPixelsOf(greyed).coloured, someImagePixels);
    // The menus keep their words without pictures.
    EXPECT_FALSE(logWindow->isIconVisibleInMenu());
}

TEST_F(mainFrame, TheUserPaneShowsWhoIsSignedOnAndTheShiftLeft) {
    const double now = 400000000.0;
    struct row {
        const char* name;
        const char* user;
        const char* second;
        bool shift;
        double left;
        const char* text;
    };
    const row rows[] = {
        {"nobody", nullptr, nullptr, false, 0, "No User"},
        {"shift of 3725 s", "Ann", nullptr, true, 3725, "Ann (1:02:05)"},
        {"a name outside ASCII, its shift just begun", "\xC5sa", nullptr, true, 8 * 3600 - 2, "\xC3\x85sa (7:59:58)"},
        {"a fifth of a second", "Ann", nullptr, true, 0.2, "Ann (0:00:01)"},
        {"a name that looks like the pane's fields", "Ann%2%1", nullptr, true, 3725, "Ann%2%1 (1:02:05)"},
        {"after the shift", "Ann", nullptr, true, -3, "Ann"},
        {"remote, no shift", "Ann", nullptr, false, 0, "Ann (remote)"},
        {"uplink, no shift", "Ann", "COM2", false, 0, "Ann (COM2)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        guserRecord record;
        record.name.assign(r.user);
        record.secondName.assign(r.second);
        if (r.shift) {
            record.shiftEndDate = gdateTime(1, 1, 2030, 0, 0, 0);
            record.shiftEndTime = now + r.left;
        }
        EXPECT_EQ(CMainFrame::userPaneText(record, now).toStdString(), r.text);
    }
}

// A lasting notice longer than the status bar is wide (a device's path and what it means)
// is wrapped there and read whole; it goes with its trouble.
TEST_F(mainFrame, ALongNoticeInTheStatusBarIsReadWhole) {
    auto* pane = frame.findChild<QLabel*>(QStringLiteral("statusTextPane"));
    ASSERT_NE(pane, nullptr);
    const QString notice = QStringLiteral(
        "The log printer on /dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0 does "
        "not answer; its lines are kept and printed when it answers again");
    frame.showStatusText(notice);
    for (const int width : {1024, 640}) {
        SCOPED_TRACE(width);
        frame.resize(width, 480);
        ASSERT_TRUE(apptest::spinUntil([&] { return pane->isVisible() && frame.width() == width; }));
        QCoreApplication::processEvents();
        const QRect room = pane->contentsRect();
        const QRect needed = pane->fontMetrics().boundingRect(QRect(0, 0, room.width(), QWIDGETSIZE_MAX),
                                                              Qt::AlignLeft | Qt::TextWordWrap, notice);
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        // As tall as the text, and the window as tall as it was.
        EXPECT_LT(room.height(), needed.height() + pane->fontMetrics().height());
        EXPECT_EQ(frame.height(), 480);
        // Within the window, above nothing that covers it.
        EXPECT_TRUE(frame.rect().contains(QRect(pane->mapTo(&frame, QPoint(0, 0)), pane->size())));
    }
    frame.showStatusText(QString());
    EXPECT_TRUE(apptest::spinUntil([&] { return !pane->isVisible(); }));
}

TEST_F(mainFrame, ClosingAStationsScreenWindowsLeavesOthers) {
    frame.mdiArea()->addSubWindow(new QWidget)->show();
    frame.mdiArea()->addSubWindow(new QWidget)->show();
    EXPECT_EQ(frame.mdiArea()->subWindowList().size(), 2);
    EXPECT_TRUE(frame.routeCommand(commandCloseAll));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.mdiArea()->subWindowList().isEmpty());
    // With nothing to close the command is disabled, and its action does nothing.
    EXPECT_FALSE(frame.commandState(commandCloseAll).enabled);
    frame.action(commandCloseAll)->trigger();
}

TEST_F(mainFrame, ThePlacementIsScaledToAScreenOfAnotherSize) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const gregistryKey general("General", gregistryKey::currentUser);
    general.writeInt("PosX", 100);
    general.writeInt("PosY", 50);
    general.writeInt("SizeX", 400);
    general.writeInt("SizeY", 300);
    // Saved on a screen half as wide and a third as tall again as this one.
    const gregistryKey summary("Control Bars\\0000-Summary", gregistryKey::currentUser);
    summary.writeInt("ScreenCX", screen.width() * 2 / 3);
    summary.writeInt("ScreenCY", screen.height() * 3 / 4);
    frame.restoreWindowPlacement();
    auto scaled = [](int v, int now, int then) { return static_cast<int>(std::lround(double(v) * now / then)); };
    EXPECT_EQ(frame.pos(), QPoint(scaled(100, screen.width(), screen.width() * 2 / 3),
                                  scaled(50, screen.height(), screen.height() * 3 / 4)));
    EXPECT_EQ(frame.size(), QSize(scaled(400, screen.width(), screen.width() * 2 / 3),
                                  scaled(300, screen.height(), screen.height() * 3 / 4)));

    // Saved here and read back on the same screen, the window comes back where it was.
    frame.move(30, 40);
    frame.resize(500, 350);
    frame.saveWindowPlacement();
    summary.writeInt("ScreenCX", screen.width());
    summary.writeInt("ScreenCY", screen.height());
    frame.move(0, 0);
    frame.resize(200, 200);
    frame.restoreWindowPlacement();
    EXPECT_EQ(frame.pos(), QPoint(30, 40));
    EXPECT_EQ(frame.size(), QSize(500, 350));
}

// The browser's command line, as the user typed it, splits into the browser's arguments and
// then the log file's path exactly as it is, whatever bytes the path holds: quotes, the
// backslashes that the splitting reads before a quote, blanks, a trailing backslash.
TEST_F(mainFrame, TheLogBrowserGetsTheLogFilesPathAsItIs) {
    std::string everyByte = "/var/log/";
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    const char* const browsers[] = {"xdg-open", "\"/opt/log tools/lb\" --follow \"a \\\"b\\\"\"", "lb\\"};
    const std::string paths[] = {
        "/var/log/site.log",
        "",
        "/home/ann/it's \"odd\" dir/halvrun.log",
        "/var/log/dir\\",
        "/var/log/dir\\\\",
        "\\",
        "a\\\"b",
        "a\\\\\"b\\",
        "\"",
        "\"\"",
        " \t lead and trail \t ",
        "C:\\Orvant\\Logs\\",
        everyByte,
        everyByte + "\\",
    };
    for (const char* browser : browsers) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(std::string(browser) + " | " + path);
            std::vector<std::string> expected = platform::splitCommandLine(browser);
            expected.push_back(path);
            const gstr line = CMainFrame::logBrowserCommandLine(gstr(browser), gstr(std::string_view(path)));
            EXPECT_EQ(platform::splitCommandLine(line.view()), expected) << line.c_str();
        }
    }
}

// The boxes that tell of the desktop's opener's end say what its status means, and only
// that: F1's for the help file, the log browser's for the log file when the browser is the
// opener (another program's statuses are its own, and only the status is told).
TEST(openerBoxes, EachSaysWhatTheStatusMeans) {
    const gstr help("/usr/share/doc/halvrun/halvrun.html");
    const gstr log("/var/log/halvrun.log");
    const struct {
        int status;
        const char* meaning;  // what the opener's box says after the status
    } rows[] = {
        {1, " (its command line was not one it understands)"},
        {2, " (the file does not exist)"},
        {3, " (the desktop has no program that opens such a file)"},
        {4, " (the program that opens such a file failed)"},
        {5, ""},
        {255, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        const std::string status = std::to_string(r.status);
        EXPECT_EQ(gui::withFileNames(ghelpOpenerFailedText(help, r.status).marked()).toStdString(),
                  "The help file /usr/share/doc/halvrun/halvrun.html could not be opened: the desktop's opener, "
                  "xdg-open, ended with status " + status + r.meaning + ".");
        const struct {
            const char* command;
            bool opener;
        } browsers[] = {{"xdg-open", true}, {"\"/usr/bin/xdg-open\" --manual", true}, {"/opt/lb", false},
                        {"/opt/xdg-open-like", false}};
        for (const auto& browser : browsers) {
            SCOPED_TRACE(browser.command);
            EXPECT_EQ(gui::withFileNames(CMainFrame::logBrowserFailedText(gstr(browser.command), log, r.status).marked())
                          .toStdString(),
                      "The log file /var/log/halvrun.log could not be opened: the log file browser " +
                          std::string(browser.command) + " ended with status " + status +
                          (browser.opener ? r.meaning : "") + ". Choose another program to browse the log file.");
        }
    }
}

// Waits for the events of the GUI thread until the condition holds or the limit passes.
bool processUntil(const std::function<bool()>& condition, int limitMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A program that makes the file marked once it runs.
std::string startMarkingProgram(const std::string& path, const std::string& marked) {
    std::ofstream(path) << "#!/bin/sh\n: > '" << marked << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST_F(mainFrame, ABrowserFoundByTheUserIsStoredAsTheLogBrowserAndStartedNextTimeWithoutAsking) {
    const gregistryKey product;
    product.writeString("LogBrowser", home.at("gone-browser").c_str());
    const std::string started = home.at("started");
    user.fileChoice = startMarkingProgram(home.at("browser"), started);
    EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
    ASSERT_TRUE(processUntil([&] { return product.readString("LogBrowser", "").view() == user.fileChoice; }, 60'000));
    ASSERT_TRUE(processUntil([&] { return std::filesystem::exists(started); }, 60'000));
    EXPECT_EQ(user.fileDialogs, 1);
    std::filesystem::remove(started);
    EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
    ASSERT_TRUE(processUntil([&] { return std::filesystem::exists(started); }, 60'000));
    EXPECT_EQ(user.fileDialogs, 1);
}

// Every text of the string table tells a user what serves here: any program as the log
// browser (no extension looked for), a help file the desktop can open, sounds without a
// control panel to open, sockets that are the system's own.
TEST(LinuxTexts, NoTextSendsTheUserToWindows) {
    std::unordered_map<uint32_t, gstr> table;
    gparseStringTable(std::string_view(reinterpret_cast<const char*>(orvant::resources::stringTable),
                                       orvant::resources::stringTableSize),
                      table);
    for (uint32_t id : {stringSoundsPanelMissing, stringDefaultLogBrowser, stringProgramFileFilter,
                        stringFindLogBrowser, stringHelpFileName, stringSocketsFailed})
        EXPECT_TRUE(table.count(id)) << id;
    for (const auto& [id, text] : table) {
        const std::string_view t = text.view();
        for (const char* windowsOnly : {".exe", ".hlp", "Start menu", "Control Panel", "OrvantLB"})
            EXPECT_EQ(t.find(windowsOnly), std::string_view::npos) << id << ": " << text.c_str();
        // "Windows" is the plural of window only where it ends a command's title ("Close All
        // Windows"); anywhere else it names the other system.
        constexpr std::string_view windows = "Windows";
        for (size_t at = t.find(windows); at != std::string_view::npos; at = t.find(windows, at + 1))
            EXPECT_EQ(at + windows.size(), t.size()) << id << ": " << text.c_str();
    }
    gstr title;
    title.loadString(stringFindLogBrowser);
    EXPECT_NE(title.view().find("any executable"), std::string_view::npos);
}

// A log browser that starts and then ends with a failure status (the desktop's opener, with
// no program for the file on the desktop) is told in a box, and the choice of another one
// follows, as for a browser that does not start; the one chosen starts and is kept.
TEST_F(mainFrame, ALogBrowserThatFailsIsToldAndAnotherOneIsChosen) {
    const gregistryKey product;
    const std::string failing = home.at("failing browser");
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    product.writeString("LogBrowser", ("\"" + failing + "\"").c_str());
    user.fileChoice = "/bin/true";
    EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
    EXPECT_EQ(user.fileDialogs, 0) << "it started";
    ASSERT_TRUE(processUntil([&] { return user.fileDialogs == 1; }, 60'000));
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_NE(user.boxes[0].find("could not be opened: the log file browser \"" + failing + "\" ended with status 3"),
              std::string::npos)
        << user.boxes[0];
    EXPECT_TRUE(processUntil([&] { return product.readString("LogBrowser", "").view() == "/bin/true"; }, 60'000));
}

// The whole text of a file, empty while there is none.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The main window, its stored log browser and the log file the browser is given.
class logBrowserCommand : public mainFrame {
protected:
    logBrowserCommand() { plog::getFileName(logFile); }
    const gregistryKey product;
    gstr logFile;
};

// A program picked as the log browser is one word of the browser's command line, whatever its
// path holds (a blank, a quote, a trailing backslash): it starts with the log file as its one
// argument, is kept so, and starts so the next time without a question.
TEST_F(logBrowserCommand, APickedProgramStartsWithTheLogFileWhateverItsPathHolds) {
    namespace fs = std::filesystem;
    const std::string arguments = home.at("arguments");
    for (const char* picked : {"Log Viewer/bin/view", "it's \"a\" viewer/view\\"}) {
        SCOPED_TRACE(picked);
        const fs::path program = fs::path(home.at("programs")) / picked;
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << arguments
                               << ".part'\nmv '" << arguments << ".part' '" << arguments << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        // A stored command line that names no program leads to the choice.
        product.writeString("LogBrowser", home.at("gone browser").c_str());
        user.fileChoice = program.string();
        user.choicesLeft = 1;
        user.fileDialogs = 0;
        fs::remove(arguments);
        EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
        ASSERT_TRUE(processUntil([&] { return fs::exists(arguments); }, 60'000)) << "the picked program never ran";
        EXPECT_EQ(user.fileDialogs, 1);
        EXPECT_EQ(fileText(arguments), std::string(logFile.view()) + "\n");
        EXPECT_TRUE(processUntil(
            [&] {
                return platform::splitCommandLine(product.readString("LogBrowser", "").view()) ==
                       std::vector<std::string>{program.string()};
            },
            60'000))
            << product.readString("LogBrowser", "").c_str();

        fs::remove(arguments);
        EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
        ASSERT_TRUE(processUntil([&] { return fs::exists(arguments); }, 60'000));
        EXPECT_EQ(user.fileDialogs, 1);
    }
}

// A log browser that does not start is told, with why, before the choice of another: the
// desktop's opener that is not installed, a name that no folder of PATH holds, a path that
// names nothing, a file that is no program.
TEST_F(logBrowserCommand, OneThatDoesNotStartIsToldWhyBeforeAnotherIsAsked) {
    namespace fs = std::filesystem;
    const std::string notAProgram = home.at("not a program");
    std::ofstream(notAProgram) << "#!/bin/sh\n";
    fs::permissions(notAProgram, fs::perms::owner_read | fs::perms::owner_write);
    const std::string emptyFolder = home.at("no programs");
    fs::create_directories(emptyFolder);
    const std::string notAProgramBrowser = platform::quoteArgument(notAProgram);
    const std::string startedBecause = " could not be started (";
    const std::string chooseAnother = "). Choose another program to browse the log file.";
    const struct {
        std::string stored;  // the stored browser; empty for none (the desktop's opener)
        const char* path;    // PATH while it starts; null for the test's own
        std::string box;
    } rows[] = {
        {"", emptyFolder.c_str(),
         "The log file " + std::string(logFile.view()) +
             " could not be opened: ORVANT opens it with the desktop's opener, xdg-open (in the package xdg-utils), "
             "which is not installed. Choose a program to browse the log file."},
        {"no-such-viewer --follow", nullptr,
         "The log file browser no-such-viewer --follow" + startedBecause +
             "there is no program of that name in the folders that PATH names" + chooseAnother},
        {"\"/no such folder/view\"", nullptr,
         "The log file browser \"/no such folder/view\"" + startedBecause + "No such file or directory" +
             chooseAnother},
        {notAProgramBrowser, nullptr,
         "The log file browser " + notAProgramBrowser + startedBecause + "Permission denied" + chooseAnother},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        if (r.stored.empty())
            product.deleteValue("LogBrowser");
        else
            product.writeString("LogBrowser", r.stored.c_str());
        const char* const ownPath = std::getenv("PATH");
        const std::string savedPath = ownPath ? ownPath : "";
        if (r.path) setenv("PATH", r.path, 1);
        user.shown.clear();
        user.boxes.clear();
        user.fileChoice.clear();
        EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
        // The start looks in PATH away from the window's thread: it stays set until it has answered.
        EXPECT_TRUE(processUntil([&] { return user.shown.size() >= 2; }, 60'000));
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(user.shown, (std::vector<std::string>{"box", "file dialog"}));
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(user.boxes[0], r.box);
    }
}

// A program file whose opens wait, as one on a share that stopped answering does: the test
// holds a write lease on it, and an open by another process (an exec of it included) waits for
// the lease's release, or its break at the system's lease-break-time.
class heldProgramFile : public platform::ScopedLease {
public:
    explicit heldProgramFile(const std::string& path) : ScopedLease(path, platform::LeaseKind::write) {}
};

// The browser's program file may be on a share that stopped answering: its start waits away
// from the window's thread, which goes on, says after the bound that the file does not answer,
// and tells what the start answers once it does: a browser that runs, or one that could not be
// executed, with why, before another is asked for.
TEST_F(logBrowserCommand, AProgramFileThatDoesNotAnswerHoldsNeitherTheWindowNorWhatItsStartAnswers) {
    namespace fs = std::filesystem;
    const std::string arguments = home.at("arguments");
    const fs::path folder = fs::path(home.at("held programs"));
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::string text;                 // the program file's
        std::vector<std::string> shown;   // once it answers
        std::string box;                  // the box it answers with, if any
    } rows[] = {
        {"viewer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments + ".part'\nmv '" + arguments + ".part' '" +
                       arguments + "'\n",
         {}, ""},
        {"no program", "no program\n", {"box", "file dialog"}, "could not be started (Exec format error)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string program = (folder / r.name).string();
        std::ofstream(program) << r.text;
        fs::permissions(program, fs::perms::owner_all);
        const std::string browser = platform::quoteArgument(program);
        product.writeString("LogBrowser", browser.c_str());
        user.shown.clear();
        user.boxes.clear();
        user.notAnswered.clear();
        user.fileChoice.clear();
        fs::remove(arguments);
        heldProgramFile held(program);
        ASSERT_TRUE(held.ready());
        {
            // Let go well before the system would break the lease by itself.
            constexpr std::chrono::seconds patience{20};
            platform::boundWatch watch(patience, [&held] { held.release(); });
            EXPECT_TRUE(frame.routeCommand(commandLogBrowser));
            ASSERT_FALSE(watch.standDown()) << "the window waited for the program file";
        }
        ASSERT_TRUE(processUntil([&] { return !user.notAnswered.empty(); }, 60'000));
        EXPECT_EQ(user.notAnswered, std::vector<std::string>{"The file " + program +
                                                             " does not answer: its file system may have stopped "
                                                             "answering. ORVANT goes on without it; the log file "
                                                             "browser starts if it answers."});
        EXPECT_TRUE(user.shown.empty());
        held.release();
        if (r.box.empty()) {
            ASSERT_TRUE(processUntil([&] { return fs::exists(arguments); }, 60'000)) << "the browser never ran";
            EXPECT_EQ(fileText(arguments), std::string(logFile.view()) + "\n");
        } else {
            ASSERT_TRUE(processUntil([&] { return user.shown.size() >= r.shown.size(); }, 60'000));
            ASSERT_EQ(user.boxes.size(), 1u);
            EXPECT_EQ(user.boxes[0], "The log file browser " + browser + " " + r.box +
                                         ". Choose another program to browse the log file.");
        }
        EXPECT_EQ(user.shown, r.shown);
        // The start's answer (which keeps the browser that ran) is in once its question has
        // ended and what it posted has been taken: the next row's choice is not overwritten.
        ASSERT_TRUE(processUntil([] { return gawayAsker::running() == 0; }, 60'000));
        QCoreApplication::processEvents();
        EXPECT_EQ(product.readString("LogBrowser", "").view(), browser);
    }
}

TEST(longTimer, APeriodLongerThanOnePieceFiresOnlyOnceAllItsPiecesHavePassed) {
    int fired = 0;
    glongTimer timer([&] { ++fired; }, nullptr, 10);
    QElapsedTimer clock;
    clock.start();
    timer.start(45);
    EXPECT_EQ(timer.pendingAfterPiece(), 35);
    ASSERT_TRUE(processUntil([&] { return fired >= 1; }));
    EXPECT_GE(clock.elapsed(), 45);
    // It repeats with the same period.
    ASSERT_TRUE(processUntil([&] { return fired >= 2; }));
    EXPECT_GE(clock.elapsed(), 90);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    // The real piece is what a Qt timer holds.
    glongTimer longOne([] {});
    longOne.start(int64_t{49} * 24 * 3600 * 1000);
    EXPECT_EQ(longOne.pendingAfterPiece(), int64_t{49} * 24 * 3600 * 1000 - INT32_MAX);
}

// Another thread's requests reach the timer in its own thread, and the latest request wins:
// one made there after them outdates those still on their way. The timer repeats, and a wait
// may pass more than one period on a busy machine: the waits count firings from a point on,
// never an exact number.
TEST(longTimer, RequestsFromAnotherThreadTakeEffectInTheTimersThreadLatestFirst) {
    int fired = 0;
    glongTimer timer([&] { ++fired; });
    std::thread([&] { timer.start(20); }).join();
    EXPECT_FALSE(timer.isActive());   // not before the timer's thread runs its events
    ASSERT_TRUE(processUntil([&] { return fired >= 1; }));

    std::thread([&] { timer.stop(); }).join();
    ASSERT_TRUE(processUntil([&] { return !timer.isActive(); }));
    const int firedBeforeStart = fired;

    // A stop on its way, then a start here: the start holds.
    std::thread([&] { timer.stop(); }).join();
    timer.start(20);
    ASSERT_TRUE(processUntil([&] { return fired > firedBeforeStart; }));
    EXPECT_TRUE(timer.isActive());
    timer.stop();
}

}  // namespace

TEST_F(mainFrame, TheWindowsOfADocumentAreNumberedOnlyWhenThereAreSeveral) {
    std::vector<CChildFrame*> windows;
    for (int i = 0; i < 3; ++i) {
        auto* child = new CChildFrame(frame.documentsMaximised());
        child->setWidget(new QWidget);
        frame.mdiArea()->addSubWindow(child);
        child->show();
        windows.push_back(child);
    }
    CChildFrame::numberWindows(windows);
    EXPECT_EQ(windows[0]->windowNumber(), 1);
    EXPECT_EQ(windows[1]->windowNumber(), 2);
    EXPECT_EQ(windows[2]->windowNumber(), 3);
    // A hidden window is not counted; the one window left visible of two goes unnumbered.
    windows[1]->hide();
    CChildFrame::numberWindows(windows);
    EXPECT_EQ(windows[0]->windowNumber(), 1);
    EXPECT_EQ(windows[1]->windowNumber(), 0);
    EXPECT_EQ(windows[2]->windowNumber(), 2);
    windows[2]->hide();
    CChildFrame::numberWindows(windows);
    EXPECT_EQ(windows[0]->windowNumber(), 0);

    // Windows without a screen view count as documents of their own.
    windows[1]->show();
    windows[2]->show();
    frame.numberWindows();
    for (CChildFrame* w : windows) EXPECT_EQ(w->windowNumber(), 0);
}

TEST_F(mainFrame, TheTitleNamesTheActiveWindowsNumber) {
    // Tabs show their windows maximised; only free windows can be restored.
    frame.mdiArea()->setViewMode(QMdiArea::SubWindowView);
    auto* child = new CChildFrame(frame.documentsMaximised());
    child->setWidget(new QWidget);
    child->setWindowTitle(QStringLiteral("Main"));
    frame.mdiArea()->addSubWindow(child);
    child->showNormal();
    // A child window is active only while the main window is.
    frame.activateWindow();
    QElapsedTimer clock;
    clock.start();
    while (!frame.isActiveWindow() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    frame.mdiArea()->setActiveSubWindow(child);
    ASSERT_EQ(frame.mdiArea()->activeSubWindow(), child);
    struct {
        int number;
        const char* title;
    } cases[] = {{0, "ORVANT - Main"}, {2, "ORVANT - Main:2"}, {1, "ORVANT - Main:1"}};
    for (const auto& c : cases) {
        child->setWindowNumber(c.number);
        frame.updateTitle();
        EXPECT_EQ(frame.windowTitle().toStdString(), c.title);
    }
}

TEST_F(mainFrame, AMaximisedWindowGrowsByTheProfilesVirtualScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Nothing set: no extra size.
    frame.restoreWindowPlacement();
    EXPECT_EQ(frame.extraMaximisedSize(), QSize(0, 0));

    const gregistryKey top(gregistryKey::currentUser);
    top.writeInt("VirtualScreenX", screen.width() * 2);
    frame.restoreWindowPlacement();
    EXPECT_EQ(frame.extraMaximisedSize(), QSize(screen.width(), 0));
    top.writeInt("VirtualScreenY", screen.height() + 100);
    frame.restoreWindowPlacement();
    EXPECT_EQ(frame.extraMaximisedSize(), QSize(screen.width(), 100));
    // Read, never written.
    frame.saveWindowPlacement();
    EXPECT_EQ(top.readInt("VirtualScreenX", -1), screen.width() * 2);

    EXPECT_EQ(CMainFrame::maximisedGeometry(QRect(0, 0, 1280, 1000), QSize(1280, 0)), QRect(0, 0, 2560, 1000));
    EXPECT_EQ(CMainFrame::maximisedGeometry(QRect(5, 7, 1280, 1000), QSize(0, 24)), QRect(5, 7, 1280, 1024));

    // Maximised, the window spans the larger area.
    frame.showMaximized();
    const QSize wanted = QSize(screen.width() * 2, screen.height() + 100);
    QElapsedTimer clock;
    clock.start();
    while (frame.size().width() < screen.width() + 1 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(frame.size().width(), screen.width());
    EXPECT_LE(frame.size().width(), wanted.width());
}

namespace {

TEST_F(mainFrame, TheSettingsAndWindowCommandsRunTheirDialogs) {
    load(twoScreens);
    const struct {
        uint32_t command;
        const char* title;
    } cases[] = {
        {commandPerformance, "Performance"},
        {commandImageLibrary, "Image library"},
        {commandNetworkSecurity, "Network Security Settings"},
        {commandNewWindow, "New Window"},
    };
    for (const auto& c : cases) {
        QString shown;
        QTimer::singleShot(0, &frame, [&shown] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = dialog->windowTitle();
                dialog->reject();
            }
        });
        EXPECT_TRUE(frame.routeCommand(c.command));
        EXPECT_EQ(shown, c.title);
    }
}

TEST_F(mainFrame, AScreenNotInTheMenuRunsInAPopupAndClosesWithItsStation) {
    load(twoScreens);
    gscreen* hidden = screenNamed("Hidden");
    ASSERT_NE(hidden, nullptr);
    bool seen = false;
    // Once the popup runs, the station's close takes it away.
    QTimer::singleShot(0, &frame, [&] {
        auto* popup = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        seen = popup != nullptr && hidden->windowRef().window() != nullptr;
        frame.closeScreenWindow(hidden->windowRef().window());
    });
    EXPECT_EQ(frame.runModal(*hidden), nullptr);
    EXPECT_TRUE(seen);
    EXPECT_EQ(hidden->windowRef().window(), nullptr);
}

}  // namespace

namespace {

void setLocalLevel(int level) {
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    gsecuritySession().current.level = level;
}

// The Settings commands of the register dialogs need a register that allows the setting
// and the user's clearance for it.
TEST(RegisterDialogCommands, OfferedByStationFlagAndClearance) {
    const struct {
        gregisterDialog dialog;
        std::atomic<int>* flag;
        int clearance;
    } cases[] = {
        {gregisterDialog::calibration, &ganyRegisterCalibratable, gclearanceLevels::calibrate},
        {gregisterDialog::limits, &ganyRegisterLimitsSettable, gclearanceLevels::setLimits},
        {gregisterDialog::responseTimes, &ganyResponseTimeSettable, gclearanceLevels::setResponseTime},
    };
    const int savedLevel = gsecuritySession().current.level;
    for (const auto& c : cases) {
        const int saved = c.flag->exchange(1);
        const int needed = gsecuritySession().current.clearances[c.clearance];
        setLocalLevel(needed - 1);
        EXPECT_FALSE(registerDialogOffered(c.dialog));
        setLocalLevel(needed);
        EXPECT_TRUE(registerDialogOffered(c.dialog));
        c.flag->store(0);
        EXPECT_FALSE(registerDialogOffered(c.dialog));
        c.flag->store(saved);
    }
    setLocalLevel(savedLevel);
}

// The data and device commands of the Settings menu: a station that defines what they
// serve and the user's clearance for them.
TEST_F(mainFrame, DataAndDeviceCommandsNeedTheirStationFlagAndClearance) {
    const struct {
        uint32_t id;
        std::atomic<int>* flag;
        int clearance;
    } cases[] = {
        {commandConfigureData, &ganyRegisterPersistent, gclearanceLevels::setName},
        {commandMaskData, &ganyRegisterMaskable, gclearanceLevels::mask},
        {commandDevices, &gstationHasDevices, gclearanceLevels::disableDriver},
    };
    const int savedLevel = gsecuritySession().current.level;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        bool inMenu = false;
        for (QAction* top : frame.menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* a : menu->actions()) inMenu |= a->data().toUInt() == c.id;
        EXPECT_TRUE(inMenu);
        const int saved = c.flag->exchange(1);
        const int needed = gsecuritySession().current.clearances[c.clearance];
        setLocalLevel(needed - 1);
        EXPECT_FALSE(frame.commandState(c.id).enabled);
        setLocalLevel(needed);
        EXPECT_TRUE(frame.commandState(c.id).enabled);
        c.flag->store(0);
        EXPECT_FALSE(frame.commandState(c.id).enabled);
        c.flag->store(saved);
    }
    setLocalLevel(savedLevel);
}

}  // namespace

namespace {

// The menu items of a popup as "text" (with the shown key after a tab), "-" for a
// separator and "[text]" opening a sub-menu, "]" closing it.
void listItems(const std::vector<platform::MenuItem>& items, std::vector<std::string>& out) {
    for (const platform::MenuItem& item : items) {
        if (item.kind == platform::MenuItem::Kind::separator) {
            out.push_back("-");
        } else if (item.kind == platform::MenuItem::Kind::popup) {
            out.push_back("[" + item.text);
            listItems(item.items, out);
            out.push_back("]");
        } else {
            out.push_back(item.text + " " + std::to_string(item.id));
        }
    }
}

std::vector<std::string> popupItems(uint32_t menu, size_t popup) {
    std::vector<std::string> out;
    const platform::MenuResource* resource = platform::menuResource(menu);
    if (resource == nullptr || popup >= resource->items.size()) return out;
    out.push_back("[" + resource->items[popup].text);
    listItems(resource->items[popup].items, out);
    return out;
}

TEST_F(mainFrame, TheMenuBarHoldsEveryCommandInItsPlaceAndOrder) {
    using items = std::vector<std::string>;
    EXPECT_EQ(popupItems(CMainFrame::menuId, 0),
              (items{"[&File", "&Close Window 57602", "-", "&Open Station...\tCtrl+O 32790", "Close &Station 32791", "-",
                     "Sign O&n... 32795", "Sign O&ff 32796", "-", "Page Set&up... 57605", "&Print...\tCtrl+P 57607", "-",
                     "Connect &To... 32792", "&Remote Stations... 32793", "-", "Recent Station 57616", "-", "E&xit 57665"}));
    EXPECT_EQ(popupItems(CMainFrame::menuId, 1),
              (items{"[&View", "Per&formance... 32908", "-", "&Tool Bar 59392", "&Status Bar 59393", "&Log Window 32773",
                     "&Remote Station Status 32887", "-", "&Previous Screen\tPage Up 57683", "Ne&xt Screen\tPage Down 57682",
                     "-", "Next &Alarm\tF2 32885", "-", "Log File &Browser 32884"}));
    EXPECT_EQ(popupItems(CMainFrame::menuId, 2),
              (items{"[&Settings", "[&Security", "Change &Password... 32809", "-", "&Users... 32810", "Pri&vileges... 32811",
                     "&Network... 32814", "]", "&Preferences... 32802", "&Uplink ports... 32909", "&Image Library... 32889",
                     "-", "Serial P&orts... 32816", "&Devices... 32817", "-", "&Mask Data... 32821", "&Calibrate... 32803",
                     "Set &Limits... 32807", "Set &Response Times... 32805", "Co&nfigure Data... 32823"}));
    EXPECT_EQ(popupItems(CMainFrame::menuId, 3),
              (items{"[&Window", "&New Window...\tCtrl+N 57648", "Auto &Size 32776", "Ca&pture\tCtrl+C 32818", "-",
                     "Ac&knowledge Alarms\tF4 32771", "-", "&Cascade 57650", "Tile &Horizontally 57651",
                     "&Tile Vertically 57652", "&Arrange Icons 57649", "-", "Close Al&l 32788", "Close &Others 32772"}));
    EXPECT_EQ(popupItems(CMainFrame::menuId, 4),
              (items{"[&Help", "&ORVANT Help...\tF1 57667", "-", "&About ORVANT.. 57664"}));
    EXPECT_EQ(platform::menuResource(CMainFrame::menuId)->items.size(), 5u);
    // The screen windows' context menu repeats ten of them with texts of its own.
    EXPECT_EQ(popupItems(158, 0),
              (items{"[_VIEW_", "&Acknowledge Alarms 32771", "&View Next Alarm 32885", "-", "&Previous Screen 57683",
                     "&Next Screen 57682", "-", "&Sign On... 32795", "Sign &Off 32796", "-", "New &Window... 57648",
                     "A&uto Size 32776", "Cap&ture Screen 32818", "Close All Ot&her Windows 32772"}));

    // The menu bar shows them with their keys, each an action of this window.
    const struct {
        uint32_t id;
        QKeySequence keys;
    } accelerators[] = {
        {commandCapture, QKeySequence(Qt::CTRL | Qt::Key_C)},       {commandNewWindow, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {commandOpenStation, QKeySequence(Qt::CTRL | Qt::Key_O)},   {commandPrint, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {commandHelp, QKeySequence(Qt::Key_F1)},                     {commandNextAlarm, QKeySequence(Qt::Key_F2)},
        {commandAcknowledgeAlarms, QKeySequence(Qt::Key_F4)},        {commandNextScreen, QKeySequence(Qt::Key_PageDown)},
        {commandPreviousScreen, QKeySequence(Qt::Key_PageUp)},
    };
    for (const auto& a : accelerators) EXPECT_EQ(frame.action(a.id)->shortcut(), a.keys) << a.id;
    QStringList shown;
    for (QAction* top : frame.menuBar()->actions()) {
        shown << top->text();
        if (QMenu* menu = top->menu()) {
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) shown << QStringLiteral("-");
                else if (a->menu() != nullptr) shown << QStringLiteral("[") + a->text();
                else shown << a->text();
            }
        }
    }
    EXPECT_EQ(shown.join(QLatin1Char('|')).toStdString(),
              "&File|&Close Window|-|&Open Station...|Close &Station|-|Sign O&n...|Sign O&ff|-|Page Set&up...|&Print...|-|"
              "Connect &To...|&Remote Stations...|-|Recent Station|-|E&xit|"
              "&View|Per&formance...|-|&Tool Bar|&Status Bar|&Log Window|&Remote Station Status|-|&Previous Screen|"
              "Ne&xt Screen|-|Next &Alarm|-|Log File &Browser|"
              "&Settings|[&Security|&Preferences...|&Uplink ports...|&Image Library...|-|Serial P&orts...|&Devices...|-|"
              "&Mask Data...|&Calibrate...|Set &Limits...|Set &Response Times...|Co&nfigure Data...|"
              "&Window|&New Window...|Auto &Size|Ca&pture|-|Ac&knowledge Alarms|-|&Cascade|Tile &Horizontally|"
              "&Tile Vertically|&Arrange Icons|-|Close Al&l|Close &Others|"
              "&Help|&ORVANT Help...|-|&About ORVANT..");
    // Prompt and tool tip come from the command's string.
    EXPECT_EQ(frame.action(commandPrint)->statusTip(), QStringLiteral("Print the screen in the active window"));
    EXPECT_EQ(frame.action(commandPrint)->toolTip(), QStringLiteral("Print"));
}

const char bigScreens[] = "SCREEN Main\nBOUNDS 0,0,400,300\nEND\nSCREEN Other\nBOUNDS 0,0,300,200\nEND\n";

QList<QMdiSubWindow*> openWindows(QMdiArea& area) {
    QList<QMdiSubWindow*> out;
    for (QMdiSubWindow* sub : area.subWindowList(QMdiArea::CreationOrder))
        if (sub->isVisible()) out.append(sub);
    return out;
}

// The screen windows go before the station does, whatever the test's outcome.
struct screenWindowsClosed {
    CMainFrame& frame;
    ~screenWindowsClosed() {
        frame.closeAllScreenWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(mainFrame, TheWindowCommandsArrangeAndCloseTheScreenWindows) {
    gscreenServices screens = gscreenServices::installed();
    screens.shell = &frame;
    gservicesScope<gscreenServices> shown(screens);
    screenWindowsClosed closed{frame};
    frame.resize(1000, 800);
    load(bigScreens);
    QMdiArea& area = *frame.mdiArea();
    frame.openInMdi(*screenNamed("Main"));
    // New Window opens the chosen screen in one more window.
    QTimer::singleShot(0, &frame, [] {
        auto* dialog = dynamic_cast<CNewWindowDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        const QList<QListWidgetItem*> found = dialog->list->findItems(QStringLiteral("Other"), Qt::MatchExactly);
        if (!found.isEmpty()) dialog->list->setCurrentItem(found.front());
        dialog->accept();
    });
    ASSERT_TRUE(frame.commandState(commandNewWindow).enabled);
    EXPECT_TRUE(frame.routeCommand(commandNewWindow));
    ASSERT_EQ(openWindows(area).size(), 2);
    for (QMdiSubWindow* sub : openWindows(area))
        EXPECT_EQ(sub->windowIcon().cacheKey(), gprogramIcon().cacheKey()) << sub->windowTitle().toStdString();
    EXPECT_EQ(area.viewMode(), QMdiArea::TabbedView);
    // A tab shows its window maximised: there is nothing to fit.
    EXPECT_FALSE(frame.commandState(commandAutoSize).enabled);

    ASSERT_TRUE(frame.commandState(commandTileVertically).enabled);
    EXPECT_TRUE(frame.routeCommand(commandTileVertically));
    EXPECT_EQ(area.viewMode(), QMdiArea::SubWindowView);
    // Without the tab bar the area is taller.
    const QRect inside = area.viewport()->rect();
    QList<QMdiSubWindow*> windows = openWindows(area);
    ASSERT_EQ(windows.size(), 2);
    EXPECT_FALSE(windows[0]->geometry().intersects(windows[1]->geometry()));
    EXPECT_EQ(windows[0]->geometry().united(windows[1]->geometry()), inside);
    EXPECT_EQ(windows[0]->height(), inside.height());

    EXPECT_TRUE(frame.routeCommand(commandTileHorizontally));
    EXPECT_FALSE(windows[0]->geometry().intersects(windows[1]->geometry()));
    EXPECT_EQ(windows[0]->width(), inside.width());

    EXPECT_TRUE(frame.routeCommand(commandCascade));
    const QRect first = windows[0]->geometry(), second = windows[1]->geometry();
    EXPECT_NE(first.topLeft(), second.topLeft());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_GE(first.width(), inside.width() / 2);
    EXPECT_TRUE(inside.contains(first.united(second)));

    // Auto Size fits the active window to its screen.
    CScreenView* view = frame.activeScreenView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(frame.commandState(commandAutoSize).enabled);
    EXPECT_TRUE(frame.routeCommand(commandAutoSize));
    const QSize screenSize = view->document().getScreen() == screenNamed("Main") ? QSize(401, 301) : QSize(301, 201);  // bounds include both edges
    ASSERT_TRUE(apptest::spinUntil([&] { return view->viewport()->size() == screenSize; }))
        << view->viewport()->width() << "x" << view->viewport()->height();
    EXPECT_FALSE(frame.commandState(commandAutoSize).enabled);

    // Arrange Icons lines the minimised windows up along the bottom.
    windows[0]->showMinimized();
    EXPECT_TRUE(frame.routeCommand(commandArrangeIcons));
    EXPECT_EQ(windows[0]->geometry().bottom(), inside.bottom());
    EXPECT_EQ(windows[0]->geometry().left(), inside.left());

    // Close Others keeps the active window, Close All none.
    area.setActiveSubWindow(windows[1]);
    ASSERT_TRUE(frame.commandState(commandCloseOthers).enabled);
    EXPECT_TRUE(frame.routeCommand(commandCloseOthers));
    ASSERT_TRUE(apptest::spinUntil([&] { return openWindows(area).size() == 1; }));
    EXPECT_FALSE(frame.commandState(commandCloseOthers).enabled);
    ASSERT_TRUE(frame.commandState(commandCloseAll).enabled);
    EXPECT_TRUE(frame.routeCommand(commandCloseAll));
    ASSERT_TRUE(apptest::spinUntil([&] { return openWindows(area).isEmpty(); }));
    // The closed windows go as the event loop would take them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(frame.commandState(commandCloseAll).enabled);
}

TEST_F(mainFrame, PrintShowsThePrintDialogAndPrintsTheScreen) {
    screenWindowsClosed closed{frame};
    load(bigScreens);
    frame.openInMdi(*screenNamed("Main"));
    ASSERT_TRUE(frame.commandState(commandPrint).enabled);
    const std::string pdf = home.at("printed.pdf");
    QString title;
    // The dialog shows once the printing system has answered, away from the window's thread.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        title = dialog->windowTitle();
        // To a file: the dialog's own field names it.
        if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"))) file->setText(QString::fromStdString(pdf));
        dialog->printer()->setOutputFileName(QString::fromStdString(pdf));
        dialog->accept();
    });
    user.start(10);
    EXPECT_TRUE(frame.routeCommand(commandPrint));
    EXPECT_TRUE(apptest::spinUntil([&] { return !title.isEmpty(); }));
    // The PDF's bytes are written away from the window's thread: they come once that is done.
    std::string head;
    EXPECT_TRUE(apptest::spinUntil([&] {
        std::ifstream printed(pdf, std::ios::binary);
        head.assign(4, '\0');
        printed.read(head.data(), 4);
        return head == "%PDF";
    })) << "the PDF did not come; its head: " << head;
}

// File > Page Setup with a print server of the test's own: the dialog lists its queue; with
// the server stopped (as one that no longer answers), the window's thread goes on (a timer
// of it ticks), says that the printing system does not answer, and shows no dialog, nor
// later once the server answers.
TEST_F(mainFrame, PageSetupNeverHoldsTheWindowsThreadOnThePrintingSystem) {
    testprint::testPrintServer server;
    if (!server.whyNot().empty()) GTEST_SKIP() << server.whyNot();
    testprint::windowThreadWatch watch(server);
    int dialogsShown = 0;
    QStringList listed;
    QTimer cancelling;
    QObject::connect(&cancelling, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CPageSetupDialogEx*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        ++dialogsShown;
        for (int i = 0; i < dialog->printer->count(); ++i) listed << dialog->printer->itemText(i);
        dialog->reject();
    });
    cancelling.start(10);
    EXPECT_TRUE(frame.routeCommand(commandPageSetup));
    ASSERT_TRUE(apptest::spinUntil([&] { return dialogsShown == 1; }));
    EXPECT_TRUE(listed.contains(QLatin1String(testprint::testPrintServer::queue))) << listed.join(u',').toStdString();

    // Its bound is shortened here, where nothing answers anyway.
    app.printAsker().limit = std::chrono::milliseconds(300);
    server.stop();
    watch.stopped();
    EXPECT_TRUE(frame.routeCommand(commandPageSetup));
    const auto saidNotAnswering = [&] {
        const std::string notShown = gfindString(stringPageSetupNotShown)->c_str();
        return std::any_of(user.boxes.begin(), user.boxes.end(), [&](const std::string& box) {
            return box.rfind("The printing system does not answer", 0) == 0 && box.find(notShown) != std::string::npos;
        });
    };
    EXPECT_TRUE(apptest::spinUntil(saidNotAnswering)) << ::testing::PrintToString(user.boxes);
    EXPECT_FALSE(watch.held()) << "the window's thread was held by Page Setup while the print server was stopped";
    // Its answer, once the server goes on, shows no dialog.
    server.resume();
    EXPECT_TRUE(apptest::spinUntil([] { return gawayAsker::running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogsShown, 1);
}

}  // namespace
