// The main window with remote stations: New Screen offers a mirrored station and opens its
// screens, and Sign On signs on at a chosen station and waits for its answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "app/cmainframe.h"
#include "app/cscreenbar.h"
#include "app/controls/cextentlistbox.h"
#include "app/cstationstatuswindow.h"
#include "app/core/gcoreservicesscope.h"
#include "app/cstationapp.h"
#include "app/dialogs/apptestsupport.h"
#include "app/dialogs/cauthenticationdialog.h"
#include "app/dialogs/cconnecthostdialog.h"
#include "app/dialogs/cconnectremotestation.h"
#include "app/dialogs/cnewscreendialog.h"
#include "app/dialogs/cremotecomputertree.h"
#include "app/dialogs/cremotestationdetailsdialog.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/csignoffdialog.h"
#include "app/dialogs/csignondialog.h"
#include "app/dialogs/cuplinkportdialogs.h"
#include "app/gremoteshell.h"
#include "app/mainframetestsupport.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/portwindows/cportdiagnosticsframe.h"
#include "app/portwindows/cterminaldialog.h"
#include "app/remotestationtestsupport.h"
#include "app/screenwindows/cpopupscreendialog.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenlist.h"
#include "app/screenwindows/cscreenview.h"
#include "devices/gdrivergrab.h"
#include "devices/jserialport.h"
#include "foundation/gregistrykey.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "net/gremoteclient.h"
#include "platform/testfolders.h"
#include "resources/stringids.h"
#include "screens/gimagecodec.h"
#include "screens/gscreen.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "tools/supervisor/supervisor.h"
#include "uplink/guplinkport.h"

namespace {

using answer = apptest::remoteStationServer::answer;

// Message boxes from any thread (a remote station's refusal comes from its connection's).
class recordingUser : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        record(text);
        return gidOk;
    }
    void postMessageBox(const gstr& text, uint32_t) override { record(text); }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_boxes, {});
    }

private:
    void record(const gstr& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_boxes.emplace_back(text.c_str());
    }
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
};

std::string textOf(uint32_t id, const char* argument = "") {
    gstr format, text;
    format.loadString(id);
    text.substitute(format, gstr(argument));
    return text.c_str();
}

// The main window and the remote client as the program wires them, without the rest of the
// start-up.
class remoteStationFrame : public ::testing::Test {
public:
    remoteStationFrame() {
        gstartCore({.foundation = {.gui = &user}, .station = {.pictureCodec = &codec}, .screens = {.shell = &frame},
                    .net = {.client = &shell}});
        EXPECT_TRUE(frame.create());
        frame.show();
        savedPort = gremoteClient::instance().port.load();
    }
    ~remoteStationFrame() override {
        frame.closeAllScreenWindows();
        for (const auto& station : gremoteClient::instance().stations())
            gremoteClient::instance().removeStation(station->stationName);
        // Once the windows have gone, nothing holds the connections.
        EXPECT_TRUE(apptest::spinUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            gremoteClient::instance().purgeStations();
            return gremoteClient::instance().closedStationCount() == 0;
        }));
        gremoteClient::instance().port = savedPort;
        apptest::endMainFrameTest(frame);
    }

    void load(const std::string& text) { apptest::loadStationText(home, text); }

    // The remote station's screen of that name, or null.
    static gscreen* screenOf(gremoteConnection& station, const char* name) {
        std::lock_guard<std::recursive_mutex> hold(station.mutex);
        return station.screen(gstr(name));
    }

    // A station connection to the server, once it is up.
    std::shared_ptr<gremoteConnection> connect(const char* name, apptest::remoteStationServer& server) {
        gremoteClient::instance().port = server.port();
        std::vector<gstr> computers;
        computers.emplace_back("computer");
        auto c = gremoteClient::instance().addStation(gstr(name), {server.address()}, computers,
                                                      {.useLocalImages = 1}, false);
        EXPECT_TRUE(apptest::spinUntil([&] { return c->state() == gremoteConnection::connected; }));
        return c;
    }

    // Runs the command; the script acts in the modal dialog it opens.
    template <class Dialog>
    void inDialogOf(uint32_t command, std::function<void(Dialog&)> script) {
        bool ran = false;
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            script(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        apptest::dialogWatchdog watchdog;
        frame.routeCommand(command);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(watchdog.fired());
    }

    platform::TestHome home{"orvant-frame-remote"};
    recordingUser user;
    gimageCodec codec;
    gappRemoteShell shell;
    gcoreServicesScope services;
    CStationApp app;
    CMainFrame frame{app};
    uint16_t savedPort = 0;
};

QStringList choices(const QComboBox& chooser) {
    QStringList out;
    for (int i = 0; i < chooser.count(); ++i) out << chooser.itemText(i);
    return out;
}

void choose(QComboBox& chooser, const QString& text) {
    const int entry = chooser.findText(text);
    ASSERT_GE(entry, 0) << text.toStdString();
    chooser.setCurrentIndex(entry);
    emit chooser.activated(entry);
}

TEST_F(remoteStationFrame, NewScreenOffersAMirroredStationAndOpensOneOfItsScreens) {
    // The remote station's body carries the screens of this station file...
    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\n");
    apptest::remoteStationServer server;
    // ...and this computer goes on with another.
    load("SCREEN Boilers\nBOUNDS 0,0,10,10\nEND\n");
    const auto north = connect("North", server);
    ASSERT_EQ(north->screenCount(), 1);

    QStringList offered, listed;
    inDialogOf<CNewScreenDialog>(commandNewWindow, [&](CNewScreenDialog& d) {
        offered = choices(*d.stationChooser);
        choose(*d.stationChooser, QStringLiteral("North"));
        for (int i = 0; i < d.list->count(); ++i) listed << d.list->item(i)->text();
        d.accept();
    });
    EXPECT_EQ(offered, (QStringList{QStringLiteral("<Local>"), QStringLiteral("North")}));
    EXPECT_EQ(listed, QStringList{QStringLiteral("Pumps")});

    // The window shows North's screen, names the station, and keeps the connection alive
    // (so does the screen bar, which lists the active window's station).
    CScreenView* shown = nullptr;
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
        if (auto* view = dynamic_cast<CScreenView*>(sub->widget())) shown = view;
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->document().getScreen(), nullptr);
    EXPECT_EQ(shown->document().getScreen()->connection(), static_cast<gscreenConnection*>(north.get()));
    EXPECT_EQ(shown->document().title(), QStringLiteral("North - Pumps"));
    EXPECT_EQ(static_cast<int>(north->useCount), 2);

    // With the window active, New Screen starts at its station.
    frame.mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(shown->parentWidget()));
    QString preselected;
    inDialogOf<CNewScreenDialog>(commandNewWindow,
                                 [&](CNewScreenDialog& d) { preselected = d.stationChooser->currentText(); });
    EXPECT_EQ(preselected, QStringLiteral("North"));
}

// The station's end takes its screens out of the windows and the screen bar before they go:
// nothing is asked of them afterwards, by the idle update or a repaint.
TEST_F(remoteStationFrame, TheLossOfAStationTakesItsScreensOutOfTheWindowsAndTheChooser) {
    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\nSCREEN Valves\nBOUNDS 0,0,10,10\nEND\n");
    apptest::remoteStationServer server;
    load("SCREEN Boilers\nBOUNDS 0,0,10,10\nEND\n");
    const auto north = connect("North", server);
    gscreen* pumps = screenOf(*north, "Pumps");
    ASSERT_NE(pumps, nullptr);
    frame.openInMdi(*pumps);
    QCoreApplication::processEvents();
    CScreenChooser& chooser = *frame.screenBar()->chooser();
    ASSERT_EQ(chooser.station(), static_cast<gscreenConnection*>(north.get()));
    ASSERT_EQ(chooser.count(), 2);
    chooser.grab();
    ASSERT_EQ(chooser.lastAlarmState(), 0);

    const int32_t generation = north->connectionGeneration.load();
    server.stop();
    ASSERT_TRUE(apptest::spinUntil([&] { return north->connectionGeneration.load() != generation; }));
    EXPECT_EQ(north->screenCount(), 0);
    EXPECT_FALSE(chooser.hasStation());
    EXPECT_EQ(chooser.count(), 0);
    chooser.refreshAlarmColour();
    chooser.grab();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList()) {
        if (auto* view = dynamic_cast<CScreenView*>(sub->widget())) {
            EXPECT_EQ(view->screen(), nullptr);
        }
    }
}

// The program's end while windows show a remote station's screens, a tab and a popup (whose
// own loop runs while the program ends): the main window shuts down first, then the
// connections close (as the exit path runs them). Each window lets go of its screen before
// the screen can go, whether or not the station is lost at that moment (its connection's
// thread then asks the GUI thread to close the windows while that thread ends the program),
// and the popup closes; a window that kept a freed screen would read it as it goes.
void endTheProgramWhileARemoteScreenShows(remoteStationFrame& test, CMainFrame& frame, bool stationLostMeanwhile) {
    test.load("SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\nSCREEN Valves\nBOUNDS 0,0,10,10\nEND\n");
    apptest::remoteStationServer server;
    test.load("SCREEN Boilers\nBOUNDS 0,0,10,10\nEND\n");
    const auto north = test.connect("North", server);
    gscreen* pumps = remoteStationFrame::screenOf(*north, "Pumps");
    gscreen* valves = remoteStationFrame::screenOf(*north, "Valves");
    ASSERT_NE(pumps, nullptr);
    ASSERT_NE(valves, nullptr);
    frame.openInMdi(*pumps);
    QCoreApplication::processEvents();
    ASSERT_NE(frame.activeScreenView(), nullptr);
    ASSERT_EQ(frame.activeScreenView()->screen(), pumps);

    bool ended = false;
    QTimer::singleShot(0, &frame, [&] {
        ASSERT_EQ(CPopupScreenDialog::openPopups().size(), 1u);
        CPopupScreenDialog* popup = CPopupScreenDialog::openPopups().front();
        ASSERT_TRUE(popup->isVisible());
        if (stationLostMeanwhile) server.stop();
        frame.shutDown();
        gremoteClient::instance().closeAll();
        ended = true;
        EXPECT_TRUE(popup->screenGone()) << "the popup still shows the screen";
        EXPECT_FALSE(popup->isVisible()) << "the popup stayed open";
        // A popup left open would wait for the watchdog.
        if (popup->isVisible()) popup->done(QDialog::Rejected);
    });
    apptest::dialogWatchdog watchdog;
    frame.runModal(*valves);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(watchdog.fired());
    for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList()) {
        if (auto* view = dynamic_cast<CScreenView*>(sub->widget())) {
            EXPECT_EQ(view->screen(), nullptr);
        }
    }
    // The windows go now: the sanitizer build finds a screen freed before its window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(remoteStationFrame, TheProgramsEndTakesTheScreensOutOfTheirWindowsBeforeTheyGo) {
    endTheProgramWhileARemoteScreenShows(*this, frame, false);
}

TEST_F(remoteStationFrame, TheProgramsEndAsTheStationIsLostTakesTheScreensOutOfTheirWindowsBeforeTheyGo) {
    endTheProgramWhileARemoteScreenShows(*this, frame, true);
}

// The user pane names the user of the active window's station: the one signed on at a
// remote station while one of its screens is active, the local one otherwise.
TEST_F(remoteStationFrame, TheUserPaneFollowsTheActiveWindowsStation) {
    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nIN_MENU YES\nEND\n");
    apptest::remoteStationServer server;
    load("SCREEN Boilers\nBOUNDS 0,0,10,10\nIN_MENU YES\nEND\n");
    const auto north = connect("North", server);
    gscreen* pumps = screenOf(*north, "Pumps");
    ASSERT_NE(pumps, nullptr);
    gscreen* boilers = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Boilers")));
    ASSERT_NE(boilers, nullptr);
    {
        gmutexLock hold(north->userRecord().mutex, gtimeout::infinite);
        north->userRecord().name.assign("Rita");
    }

    struct row {
        const char* name;
        gscreen* active;
        const char* localUser;
        const char* pane;
    };
    const row rows[] = {
        {"a remote screen, nobody here", pumps, nullptr, "Rita (remote)"},
        {"a remote screen, someone here", pumps, "Ann", "Rita (remote)"},
        {"a local screen, someone here", boilers, "Ann", "Ann (remote)"},
        {"a local screen, nobody here", boilers, nullptr, ""},
    };
    guserRecord& local = gsecuritySession().current;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            gmutexLock hold(local.mutex, gtimeout::infinite);
            local.name.assign(r.localUser);
        }
        frame.openInMdi(*r.active);
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame.activeScreenView() != nullptr);
        ASSERT_EQ(frame.activeScreenView()->screen(), r.active);
        frame.updatePanes();
        EXPECT_EQ(frame.paneText(CMainFrame::pane::user).toStdString(), r.pane);
    }
    {
        gmutexLock hold(local.mutex, gtimeout::infinite);
        local.name.assign(nullptr);
    }
}

// The Sign On dialog at a chosen station: its answer, its silence, the operator's Cancel
// and the loss of the connection while it waits.
TEST_F(remoteStationFrame, SignOnAtARemoteStationWaitsForItsAnswer) {
    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\n");
    struct row {
        const char* name;
        answer stationAnswers;
        // What happens while the dialog waits: nothing, Cancel, or the station goes.
        enum class meanwhile { nothing, cancel, lose } then;
        int expectedResult;
        std::vector<std::string> expectedBoxes;
    };
    const row rows[] = {
        {"accepted", answer::accept, row::meanwhile::nothing, QDialog::Accepted, {}},
        {"refused", answer::refuse, row::meanwhile::nothing, QDialog::Rejected,
         {textOf(stringRemoteSignOnIncorrect, "North")}},
        {"cancelled", answer::none, row::meanwhile::cancel, QDialog::Rejected, {}},
        {"timed out", answer::none, row::meanwhile::nothing, QDialog::Rejected,
         {textOf(stringRemoteSignOnNoAnswer, "North")}},
        {"lost", answer::none, row::meanwhile::lose, QDialog::Rejected, {textOf(stringStationNotConnectedRetry)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        apptest::remoteStationServer server;
        server.signOnAnswer = r.stationAnswers;
        const auto north = connect("North", server);
        int result = -1;
        bool cancelWhileWaiting = false;
        bool passwordEmptied = false;
        inDialogOf<CSignOnStationDialog>(commandSignOn, [&](CSignOnStationDialog& d) {
            d.pollMs = 5;
            d.timeoutMs = r.stationAnswers == answer::none && r.then == row::meanwhile::nothing ? 50 : 60000;
            QObject::connect(&d, &QDialog::finished, [&](int code) { result = code; });
            EXPECT_EQ(choices(*d.stationChooser), (QStringList{QStringLiteral("<Local>"), QStringLiteral("North")}));
            choose(*d.stationChooser, QStringLiteral("North"));
            d.name->setText(QStringLiteral("Ann"));
            d.password->setText(QStringLiteral("secret"));
            d.signOnButton->click();
            ASSERT_TRUE(d.isWaiting());
            EXPECT_FALSE(d.name->isEnabled());
            cancelWhileWaiting = d.cancelButton->isEnabled();
            ASSERT_TRUE(apptest::spinUntil([&] { return server.signOns.load() == 1; }));
            if (r.then == row::meanwhile::cancel) d.cancelButton->click();
            if (r.then == row::meanwhile::lose) server.stop();
            ASSERT_TRUE(apptest::spinUntil([&] { return !d.isVisible() || !d.isWaiting(); }));
            if (d.isVisible()) {
                // Back to editing for another try.
                EXPECT_TRUE(d.name->isEnabled());
                passwordEmptied = d.password->text().isEmpty();
            }
        });
        EXPECT_EQ(result, r.expectedResult);
        EXPECT_TRUE(cancelWhileWaiting);
        EXPECT_EQ(passwordEmptied, r.expectedResult != QDialog::Accepted && r.then != row::meanwhile::cancel);
        EXPECT_EQ(user.taken(), r.expectedBoxes);
        gremoteClient::instance().removeStation(gstr("North"));
    }
}

// Without an answer to wait for, the dialog does not wait: a station that is not connected
// is refused at once, and an older station is handed the sign-on and left to tell.
TEST_F(remoteStationFrame, SignOnAtAStationThatCannotAnswerDoesNotWait) {
    {
        std::vector<gstr> computers;
        computers.emplace_back("computer");
        gremoteClient::instance().port = 1;
        gremoteClient::instance().addStation(gstr("South"), {apptest::remoteStationServer::address()}, computers, {},
                                             true);
        bool stillEditing = false;
        inDialogOf<CSignOnStationDialog>(commandSignOn, [&](CSignOnStationDialog& d) {
            choose(*d.stationChooser, QStringLiteral("South"));
            d.name->setText(QStringLiteral("Ann"));
            d.password->setText(QStringLiteral("secret"));
            d.signOnButton->click();
            stillEditing = d.isVisible() && !d.isWaiting() && d.password->text().isEmpty();
        });
        EXPECT_TRUE(stillEditing);
        EXPECT_EQ(user.taken(), std::vector<std::string>{textOf(stringStationNotConnectedRetry)});
        gremoteClient::instance().removeStation(gstr("South"));
    }
    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nEND\n");
    apptest::remoteStationServer server(gpeer::since::authentication - 1);
    server.signOnAnswer = answer::none;
    connect("Old", server);
    int result = -1;
    inDialogOf<CSignOnStationDialog>(commandSignOn, [&](CSignOnStationDialog& d) {
        QObject::connect(&d, &QDialog::finished, [&](int code) { result = code; });
        choose(*d.stationChooser, QStringLiteral("Old"));
        d.name->setText(QStringLiteral("Ann"));
        d.password->setText(QStringLiteral("secret"));
        d.signOnButton->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(apptest::spinUntil([&] { return server.signOns.load() == 1; }));
}

// The authentication dialog on the screen, or null.
CAuthenticationDialog* visibleAuthenticationDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = dynamic_cast<CAuthenticationDialog*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
}

// The text of the list's line, or a note that it has none.
QString lineOf(const QListWidget& list, int line) {
    const QListWidgetItem* item = list.item(line);
    return item != nullptr ? item->text() : QStringLiteral("(no line %1)").arg(line);
}

// A served port on a link named in Cyrillic, an uplink port on the same link, and a user
// named with a letter outside ASCII.
class namedFrame : public remoteStationFrame {
public:
    ~namedFrame() override {
        uplinkDeleteAll();
        // Port threads end while the GUI thread serves the windows they close.
        auto closing = std::async(std::launch::async, [] { return closeAllPorts(gtimeout(20000)); });
        EXPECT_TRUE(apptest::spinUntil(
            [&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gsecuritySession().signedOnUser = nullptr;
        gsecuritySession().signedOnConnection = nullptr;
        if (user != nullptr) delete gsecuritySession().users.remove(user);
    }

    void addUser(const char* name, const char* password) {
        user = new guserEntry(false);
        user->name.assign(name);
        user->level = guserLevelOperator;
        user->shiftLength = 0;  // no shift: the pane shows the name alone
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        passwordDigest(gsecuritySession().salt, user->userId, gstr(password), user->digest);
        ASSERT_EQ(gsecuritySession().users.insert(user), 1);
    }

    // Signs on at the station of that entry of the Sign On dialog, typed as the operator does.
    void signOnAt(const QString& station, const QString& name, const char* password) {
        int result = -1;
        inDialogOf<CSignOnStationDialog>(commandSignOn, [&](CSignOnStationDialog& d) {
            QObject::connect(&d, &QDialog::finished, [&](int code) { result = code; });
            choose(*d.stationChooser, station);
            d.name->setText(name);
            d.password->setText(QString::fromLatin1(password));
            d.signOnButton->click();
            apptest::spinUntil([&] { return !d.isVisible(); });
        });
        EXPECT_EQ(result, QDialog::Accepted) << station.toStdString();
    }

    QString paneWithActive(gscreen& screen) {
        frame.openInMdi(screen);
        QCoreApplication::processEvents();
        frame.updatePanes();
        return frame.paneText(CMainFrame::pane::user);
    }

    supervisor::PtySupervisor line;
    guserEntry* user = nullptr;
};

// The core keeps a user's and a station's name in ISO 8859-1 and a device's path and a
// computer's name as the system spells them; every window that shows one shows it as it
// is meant, whether it came typed, from a peer, the resolver or the store.
TEST_F(namedFrame, ANameOutsideAsciiReadsTheSameInEveryWindow) {
    const QString asa = QString::fromUtf8("Åsa");
    const QString station = QString::fromUtf8("Åsa Nord");
    const QString computer = QString::fromUtf8("Åsa-ПК");
    ASSERT_FALSE(line.path().empty());
    const std::string link = home.at("порт");
    std::filesystem::create_symlink(line.path(), link);
    const QString device = QString::fromUtf8(link.c_str());

    load("SCREEN Pumps\nBOUNDS 0,0,10,10\nIN_MENU YES\nEND\n");
    apptest::remoteStationServer server;
    load("SCREEN Boilers\nBOUNDS 0,0,10,10\nIN_MENU YES\nEND\n"
         "PORT P1\nDEVICE_PATH \"" + link + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nEND\n");
    gremoteClient::instance().port = server.port();
    std::vector<gstr> computers;
    computers.emplace_back("\xC3\x85sa-\xD0\x9F\xD0\x9A");
    const auto north = gremoteClient::instance().addStation(gstr("\xC5sa Nord"), {server.address()}, computers,
                                                            {.useLocalImages = 1}, false);
    ASSERT_TRUE(apptest::spinUntil([&] { return north->state() == gremoteConnection::connected; }));
    gscreen* pumps = screenOf(*north, "Pumps");
    auto* boilers = static_cast<gscreen*>(gobjectKind::screen().table.find(gstr("Boilers")));
    auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr("P1")));
    ASSERT_TRUE(pumps != nullptr && boilers != nullptr && port != nullptr);
    std::vector<gstr> uplinks;
    uplinks.emplace_back(link);
    uplinkStartAll(uplinks);

    // Signed on here and at the remote station, each as typed into Sign On.
    ASSERT_NO_FATAL_FAILURE(addUser("\xC5sa", "secret"));
    signOnAt(QStringLiteral("<Local>"), asa, "secret");
    signOnAt(station, asa, "secret");
    ASSERT_TRUE(apptest::spinUntil([&] {
        gmutexLock hold(north->userRecord().mutex, gtimeout::infinite);
        return north->userRecord().name == gstr("\xC5sa");  // as it travelled, and back
    }));
    // A line of the recent computers, stored as the program writes it.
    const gregistryKey recent(CRemoteComputerComboBox::profileKey, gregistryKey::currentUser);
    recent.writeInt(CRemoteComputerComboBox::countValue, 1);
    recent.writeString("000", "\xC3\x85sa-\xD0\x9F\xD0\x9A\n\xC5sa Nord");

    const auto inConnectDialog = [](const std::function<QString(CConnectRemoteStationDialog&)>& read) {
        CConnectRemoteStationDialog dialog(nullptr, 9);
        if (!dialog.ready()) return QStringLiteral("(the dialog did not start)");
        dialog.discovery->addEntry(
            std::make_unique<gremoteEntry>(gstr("\xC3\x85sa-\xD0\x9F\xD0\x9A.\xC3\x85sa"), htonl(0xC0000207u), false),
            false);
        return read(dialog);
    };
    const struct {
        const char* window;
        std::function<QString()> shown;
        QString expected;
    } windows[] = {
        {"the user pane, a screen of this station", [&] { return paneWithActive(*boilers); }, asa},
        {"the user pane, a screen of the remote station", [&] { return paneWithActive(*pumps); },
         asa + QStringLiteral(" (remote)")},
        {"the remote screen's title",
         [&] {
             frame.openInMdi(*pumps);
             return frame.activeScreenView()->document().title();
         },
         station + QStringLiteral(" - Pumps")},
        {"Sign Off", [] { return CSignOffDialog().station->itemText(1); }, station},
        {"Remote Stations", [] { return lineOf(*CRemoteStationsDialog().list, 0); }, station},
        {"Remote Station Details", [&] { return lineOf(*CRemoteStationDetailsDialog(north).computers, 0); }, computer},
        {"the password prompt of the station's computer",
         [&] {
             auto asking = std::async(std::launch::async, [&] { return shell.askCredentials(*north, 0); });
             QString shown = QStringLiteral("(no prompt)");
             if (apptest::spinUntil([] { return visibleAuthenticationDialog() != nullptr; })) {
                 shown = visibleAuthenticationDialog()->windowTitle() + QStringLiteral(": ") +
                         visibleAuthenticationDialog()->text->text();
                 visibleAuthenticationDialog()->reject();
             }
             EXPECT_TRUE(apptest::spinUntil(
                 [&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
             return shown;
         },
         station + QStringLiteral(" - Authentication: You must enter your user name and password to connect to the "
                                  "remote computer %1.")
                       .arg(computer)},
        {"the station status list",
         [] {
             CNetworkList list([] { return true; });
             list.fill();
             return lineOf(list, 1);
         },
         station},
        {"Connect Remote Station, a recent computer",
         [&] { return inConnectDialog([](auto& d) { return d.combo->itemText(0); }); }, computer},
        {"Connect Remote Station, the station of a recent computer",
         [&] { return inConnectDialog([](auto& d) { return d.combo->descriptionAt(0); }); }, station},
        {"the remote computer tree, a domain",
         [&] { return inConnectDialog([](auto& d) { return d.tree->topLevelItem(0)->child(0)->text(0); }); }, asa},
        {"the remote computer tree, a computer",
         [&] {
             return inConnectDialog([](auto& d) { return d.tree->topLevelItem(0)->child(0)->child(0)->text(0); });
         },
         computer},
        {"Connect Remote Station, the station named after the computer picked",
         [&] {
             return inConnectDialog([](auto& d) {
                 d.tree->setCurrentItem(d.tree->topLevelItem(0)->child(0)->child(0));
                 return d.name->text();
             });
         },
         computer},
        {"Uplink Ports",
         [] {
             CUplinkPortList list;
             list.fill();
             return lineOf(list, 0);
         },
         device},
        {"Port Diagnostics' serial port",
         [] {
             CPortDiagnosticsDialog dialog;
             dialog.ports->setCurrentRow(0);
             return dialog.devicePath->text();
         },
         device},
        {"the Terminal's title",
         [&] {
             gdriverGrab grab;
             grab.add(*port);
             if (grab.grab() != gdriverGrab::outcome::grabbed) return QStringLiteral("(the port was not grabbed)");
             return CTerminalDialog(*port).windowTitle();
         },
         QStringLiteral("Terminal - P1 (%1)").arg(device)},
        {"the Data Capture window's title", [&] { return CPortDiagnosticsFrame(*port).windowTitle(); },
         QStringLiteral("P1 (%1) - ORVANT Data Capture").arg(device)},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window);
        EXPECT_EQ(w.shown().toStdString(), w.expected.toStdString());
    }
}

}  // namespace
