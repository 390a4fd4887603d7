#include "app/cstationapp.h"

#include <algorithm>
#include <atomic>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QApplication>
#include <QKeyEvent>
#include <QSessionManager>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <ctime>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/cmainframe.h"
#include "app/controls/gfileaway.h"
#include "app/controls/gfilesystemaway.h"
#include "app/controls/gprogramicon.h"
#include "app/controls/gsharedicons.h"
#include "app/controls/guitext.h"
#include "app/controls/gwindowplacement.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/csplashwindow.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/clogfileselection.h"
#include "app/dialogs/cpagesetupdialogex.h"
#include "app/dialogs/cstationbounddialog.h"
#include "app/core/gpreferences.h"
#include "app/core/gsettingsstore.h"
#include "app/cscreenbar.h"
#include "app/geventsounds.h"
#include "app/gguithread.h"
#include "app/gqtguiservices.h"
#include "app/cstationdialogs.h"
#include "app/screenwindows/gshowncontrols.h"
#include "resources/stringids.h"
#include "scl/sclthreadtask.h"
#include "app/glongtimer.h"
#include "app/gprogramend.h"
#include "app/gsessionendsignals.h"
#include "app/gtoolkithomereads.h"
#include "platform/endbounds.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/gtimerservice.h"
#include "foundation/guiservices.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "foundation/plog.h"
#include "net/gremoteserver.h"
#include "net/gremoteclient.h"
#include "platform/awaycall.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "registers/gregisterhooks.h"
#include "app/gsclhost.h"
#include "screens/gblink.h"
#include "screens/gindfont.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "security/guserdatabase.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "scl/scldialogunits.h"

#ifndef ORVANT_VERSION
#define ORVANT_VERSION ""
#endif

namespace {

CStationApp* theApp = nullptr;

// How often the start looks whether a settings store that did not answer has answered since.
constexpr std::chrono::milliseconds storeAnswerLook{500};

// Typing silences the alarm until the next new alarm: a key that gives a character clears
// the alarm's sound flag; Shift, Ctrl or a function key alone does not.
class alarmSilencer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        CSplashWindow::preTranslateAppMessage(event);
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->text().isEmpty() && key->text().at(0).isPrint()) galarmSoundFlag = 0;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The file types of the program's documents, each with the alias it also opens as.
const char stationExtension[] = ".stn";
const char stationAlias[] = ".orvant-station";
const char imagesExtension[] = ".uil";
const char imagesAlias[] = ".orvant-images";
// The machine's file classes, of which the desktop's own registration is no part.
const char fileClassesKey[] = "SOFTWARE\\Classes\\";

// The string-table text of that id with its one placeholder (such as "%s" or "%1")
// replaced by a file's name, in the system's spelling.
gnamedText formatText(uint32_t id, const char* placeholder, const gstr& fileName) {
    gstr format;
    format.loadString(id);
    const std::string_view text = format.view();
    const size_t at = text.find(placeholder);
    if (at == std::string_view::npos) return gnamedText(format);
    gnamedText out(gstr(text.substr(0, at)));
    out.append(gsystemName(fileName));
    out.append(gstr(text.substr(at + std::strlen(placeholder))));
    return out;
}

// True for the switch that starts without the splash window, in either form and any
// letter case.
bool sameNoLogoSwitch(std::string_view argument) {
    constexpr std::string_view word = "nologo";
    if (argument.size() != word.size() + 1 || (argument.front() != '-' && argument.front() != '/')) return false;
    return std::equal(word.begin(), word.end(), argument.begin() + 1,
                      [](char w, char a) { return w == std::tolower(static_cast<unsigned char>(a)); });
}

}  // namespace

void gappSettings::read() {
    security = gnetworkSecurity::read();

    const gregistryKey settings("Settings");
    logFileSize = settings.readInt("LogFileSize", 2048);
    logSizeWarning = settings.readInt("LogSizeWarning", 0);
    slowPolling = settings.readInt("SlowPolling", 0);
    useGmt = settings.readInt("UseGMT", 0);

    // The user's own section of the same name.
    const gregistryKey profile("Settings", gregistryKey::currentUser);
    useSpeaker = profile.readInt("UseSpeaker", 0);
    blinkInterval = profile.readInt("BlinkInterval", 1000);
    activateOnAlarm = profile.readInt("ActivateOnAlarm", 0);
    resizeWindow = profile.readInt("ResizeWindow", 1);
    redundantConnect = profile.readInt("RedundantConnect", 0);
    showLocalOnly = profile.readInt("ShowLocalOnly", 0);
}

CStationApp::commandLine CStationApp::parseCommandLine(const std::vector<std::string>& arguments) {
    commandLine line;
    for (const std::string& a : arguments) {
        if (sameNoLogoSwitch(a)) {
            line.showSplash = false;
        } else if (line.file.length() == 0 && !a.empty() && a.front() != '-') {
            line.file.assign(a.data(), static_cast<int32_t>(a.size()));
        }
    }
    return line;
}

CStationApp::CStationApp(gshellHooks hooks, gguiServices* gui)
    : m_hooks(std::move(hooks)),
      m_gui(gui),
      m_loadingProgress(std::make_unique<CLoadingProgressLink>()),
      m_afterOpensReceiver(std::make_unique<QObject>()) {
    if (gguiThread::instance() == nullptr && QCoreApplication::instance() != nullptr)
        m_guiThread = std::make_unique<gguiThread>();
    if (m_gui == nullptr) {
        m_ownGui = std::make_unique<gqtGuiServices>();
        m_gui = m_ownGui.get();
    }
    // A new application has no end begun (tests make several in one process).
    gprogramEnd::reset();
    m_version = QString::fromLatin1(ORVANT_VERSION);
    if (m_version.isEmpty()) m_version = QString::fromLatin1(unknownVersion);
    theApp = this;
}

CStationApp::~CStationApp() {
    // A keeper that waits for the window's end goes: this is that end.
    gprogramEnd::stopWaiting();
    m_sessionEndSignals.reset();
    // The application's life is over: an end it was asked for goes with it (tests make several).
    gprogramEnd::reset();
    m_frame.reset();
    m_sounds.reset();
    // The application's own user interface, which the start-up installed, goes with it:
    // nothing later reaches it through the services.
    gfoundationServices foundation = gfoundationServices::installed();
    if (m_ownGui && foundation.gui == m_ownGui.get()) {
        foundation.gui = nullptr;
        gfoundationServices::install(foundation);
    }
    if (theApp == this) theApp = nullptr;
}

CStationApp* CStationApp::instance() { return theApp; }

bool CStationApp::stationIsOpen() const { return gstationLoaded.load() != 0; }

void CStationApp::setFontFaces() {
    if (QGuiApplication::instance() == nullptr) return;
    // The families that follow the system's fonts; the others name fixed faces. A face's
    // name is a text of the core (Latin-1), as the drawing device reads it back.
    const gstr general = gui::toLatin1(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    const gstr fixed = gui::toLatin1(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    gfontFamily::defaultFamily().setFaceName(general.c_str());
    gfontFamily::alternateFamily().setFaceName(general.c_str());
    gfontFamily::monospaceFamily().setFaceName(fixed.c_str());
}

std::string CStationApp::fileClassKey(const char* extension) { return std::string(fileClassesKey) + extension; }

void CStationApp::registerFileAlias(const char* extension, const char* alias) {
    platform::RegistryStore& store = platform::RegistryStore::instance();
    const auto root = platform::RegistryRoot::localMachine;
    // An alias that exists is never changed.
    if (store.keyExists(root, fileClassKey(alias))) return;
    if (!store.keyExists(root, fileClassKey(extension))) return;
    const auto type = store.getValue(root, fileClassKey(extension), "");
    if (!type || type->data.empty()) return;
    store.setValue(root, fileClassKey(alias), "", type->type, type->data.data(), type->data.size());
}

void CStationApp::measureGuiFont() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QFontMetrics metrics(QApplication::font());
    guiCharWidth = metrics.averageCharWidth() + 1;
    guiCharHeight = metrics.height();
}

void CStationApp::readHelpPath() { m_helpFilePath = greadHelpFolder(); }

bool CStationApp::initInstance(const std::vector<std::string>& arguments) {
    // The only instance, or none.
    if (m_hooks.claimSingleInstance && !m_hooks.claimSingleInstance()) return false;
    registerFileAlias(stationExtension, stationAlias);
    registerFileAlias(imagesExtension, imagesAlias);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const commandLine line = parseCommandLine(arguments);
    CSplashWindow::enableSplashScreen(line.showSplash ? 1 : 0);
    // Sockets need no start on this system; the discovery responder may answer now.
    grunHook(m_hooks.releaseDiscovery);
    m_discoveryReleased = true;
    readHelpPath();

    // The sound events, registered in the user's sound settings the first time.
    if (QCoreApplication::instance() != nullptr) {
        // By its own file's bytes, which the toolkit's decoded path may not hold.
        const std::string name = programSoundName();
        registerSoundEvents(name);
        m_sounds = std::make_unique<geventSounds>(name);
    }
    setFontFaces();
    measureGuiFont();

    // The settings read once at start-up.
    m_settings.read();
    plog::setMaximumSize(static_cast<uint32_t>(m_settings.logFileSize) << 10);
    plog::setSizeWarning(m_settings.logSizeWarning);
    jserialPort::setSlowPolling(m_settings.slowPolling);
    gUseGMT = m_settings.useGmt;
    gblink::setInterval(static_cast<uint32_t>(m_settings.blinkInterval));
    gactivateOnAlarm = m_settings.activateOnAlarm;
    gresizeWindow = m_settings.resizeWindow;
    gpreferences::useSpeaker = m_settings.useSpeaker;
    gpreferences::redundantConnect = m_settings.redundantConnect;
    gpreferences::showLocalOnly = m_settings.showLocalOnly;
    gsecuritySession().allowSignOn = m_settings.security.allowSignOn;
    grunHook(m_hooks.readDiscoveryHosts);

    // Every window's standard icons are the same icons, so that opening a dialog again
    // finds their pixmaps drawn (a new icon each time grows the toolkit's cache for good).
    gshareStandardIcons();
    // What the toolkit would read from the home folder when a window first needs it is read
    // now, while the home answers: a home on a share that goes silent later holds no key
    // typed and no window opened.
    gtakeToolkitHomeReads();

    // The main window.
    m_frame = std::make_unique<CMainFrame>(*this);
    if (!m_frame->create()) {
        m_frame.reset();
        return false;
    }
    if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setWindowIcon(gprogramIcon());
        m_placer = std::make_unique<gwindowPlacer>(m_frame.get());
        gui->installEventFilter(m_placer.get());
    }
    m_frame->restoreWindowPlacement();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        m_silencer = std::make_unique<alarmSilencer>();
        app->installEventFilter(m_silencer.get());
    }
    // The desktop session ends: the station closes after asking, and a refusal keeps the
    // session; the window then shuts down with the session.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, m_silencer.get(), [this](QSessionManager& manager) {
            if (stationIsOpen() && closeStation(1) == 0) manager.cancel();
        });
        QObject::connect(gui, &QGuiApplication::aboutToQuit, m_silencer.get(), [this] {
            if (m_frame) m_frame->shutDown();
        });
    }

    // Message boxes and file dialogs reach the user from here on; the rest of the core's
    // services are installed once the event log is open.
    m_core.foundation.gui = m_gui;
    gfoundationServices foundation = gfoundationServices::installed();
    foundation.gui = m_gui;
    gfoundationServices::install(foundation);

    const bool settingsUnreadable = gwarnUnreadableSettingsStore();
    if (!openLogFile()) return false;
    m_logOpened = true;
    if (settingsUnreadable) glogUnreadableSettingsStore();
    // Found at the start, said now that the log file and its window take it.
    if (m_sounds) m_sounds->logMissingOutput();
    openImageLibrary();
    openLogPort();

    m_core.station.pictureCodec = &m_pictureCodec;
    m_core.station.loadingProgress = m_loadingProgress.get();
    m_core.screens.shell = m_frame.get();
    m_core.registers.activateMainWindow = &CMainFrame::postBringForward;
    m_core.devices.playSound = &playEventSoundNamed;
    m_core.devices.diagnostics = &m_frame->portNotices();
    m_core.security.mainFrame = m_frame.get();
    // A sign-on or sign-off shows and hides the buttons of the open screens' controls.
    if (!m_core.security.refreshControls) m_core.security.refreshControls = &grefreshShownControls;
    // The core's start-up installs these services whole: the window's form goes with them.
    m_core.security.askEmergencyPassword = gaskEmergencyPassword;
    if (!m_core.scl.ui) {
        m_sclInterface = std::make_unique<gqtSclInterface>();
        m_core.scl.ui = m_sclInterface.get();
    }
    // NETWORK controls find the remote stations among the client's.
    m_core.screens.stations = &gremoteClient::instance();
    if (!m_core.net.client) m_core.net.client = &m_remoteShell;
    gstartCore(m_core);
    gblink::startThread();

    // The users and the clearances they need; a data folder that does not answer holds the start only a bound.
    guserDatabase::loadWithin(gsecuritySession(), guserDatabase::fileAnswerLimit);
    {
        gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
        gclearanceLevels::read(gsecuritySession().current);
    }

    grunHook(m_hooks.startUplinkPorts);
    if (line.file.length() > 0) {
        gfileName file;
        file.path.assignFrom(line.file);
        openStation(file);
    }
    grunHook(m_hooks.reconnectRemoteStations);
    grunHook(m_hooks.restoreNetworkWindow);
    m_startedUp = true;
    return true;
}

namespace {

// Holds the window's thread at its next event once the keeper has the end: nothing of the
// station is touched from it again (a paint of a screen, a timer of a window).
class windowThreadHold : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (gprogramEnd::takenBy() == gprogramEnd::owner::keeper) gprogramEnd::hold();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void CStationApp::endSessionOnSignals(endFinish finish, int displayDescriptor) {
    // The watcher's thread is joined: a wait of its keeper ends first, so the join waits only for
    // work that has bounds of its own.
    gprogramEnd::stopWaiting();
    m_sessionEndSignals.reset();
    m_endFinish = std::move(finish);
    if (m_endFinish) {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            // Made once, for the process: the filter may be asked while the application ends.
            static windowThreadHold* const hold = new windowThreadHold;
            application->installEventFilter(hold);
        }
    }
    m_sessionEndSignals = std::make_unique<gsessionEndSignals>(
        [this](gsessionEndSignals::cause why, int) { keepEnd(why == gsessionEndSignals::cause::displayGone); },
        displayDescriptor);
}

void CStationApp::keepEnd(bool displayGone) {
    // From now on a later start's file is refused, whichever thread takes the end.
    gprogramEnd::ask();
    // A signal is handed to the window's thread, which ends every loop then running; the
    // display's loss the window's thread finds by itself, as its toolkit meets the broken
    // connection.
    if (!displayGone && gprogramEnd::takenBy() == gprogramEnd::owner::none)
        QMetaObject::invokeMethod(m_afterOpensReceiver.get(), [this] { endSession(); }, Qt::QueuedConnection);
    // Without a finish (tests) the window's thread alone ends.
    if (!m_endFinish) return;
    if (!gprogramEnd::waitTaken(platform::endBounds::windowTakesEnd) && gprogramEnd::takeOnKeeper()) {
        m_endFinish(endWithoutWindow(displayGone));
        return;
    }
    if (gprogramEnd::takenBy() != gprogramEnd::owner::window) return;
    // The window's end has the whole end's bound; past it the process ends all the same.
    if (gprogramEnd::waitWindowEnded(platform::endBounds::wholeEnd)) return;
    if (gprogramEnd::takenBy() != gprogramEnd::owner::window) return;
    const gstr seconds(
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(platform::endBounds::wholeEnd).count()).c_str());
    std::fprintf(stderr, "halvrun: %s\n",
                 std::string(gnamedText::withoutMarks(gnamedText::format(stringEndOverdue, {seconds}).marked()).view())
                     .c_str());
    m_endFinish(displayGone ? displayLostStatus : 0);
}

void CStationApp::endSession() {
    // An end the keeper took is not the window's to run: this thread waits for the process's end.
    if (!gprogramEnd::takeOnWindow()) gprogramEnd::hold();
    // A signal that comes during the start-up ends only the loops then running (a box's);
    // the flag keeps the window's loop, which nothing would end any more, from starting.
    m_sessionEnded = true;
    QCoreApplication::exit(0);
}

int CStationApp::endWithoutWindow(bool displayGone) {
    m_windowless.store(true);
    m_ending = true;
    // Nothing waits for the window any more: what other threads ask of it is answered as
    // cancelled.
    gguiThread::refuseFromNow();
    const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          platform::endBounds::windowTakesEnd)
                                          .count())
                           .c_str());
    const gnamedText said = gnamedText::format(stringEndWithoutWindow, {seconds});
    std::fprintf(stderr, "halvrun: %s\n", std::string(gnamedText::withoutMarks(said.marked()).view()).c_str());
    if (displayGone) {
        gstr lost;
        lost.loadString(stringDisplayLost);
        std::fprintf(stderr, "halvrun: %s\n", lost.c_str());
    }
    if (m_logOpened) {
        if (displayGone) {
            gstr lost;
            lost.loadString(stringDisplayLost);
            plog::write(lost, plog::kindFailure, plog::window::shown, plog::reach::local);
        }
        plog::write(said, plog::kindFailure, plog::window::shown, plog::reach::local);
    }
    closeStationAtEnd();
    if (m_logOpened) {
        plog::closePort();
        plog::close();
    }
    if (m_discoveryReleased) grunHook(m_hooks.stopDiscovery);
    return displayGone ? displayLostStatus : 0;
}

int CStationApp::run() {
    if (m_sessionEnded) return 0;
    return QCoreApplication::exec();
}

void CStationApp::loseDisplay() {
    if (m_displayLost) return;
    m_displayLost = true;
    // What other threads wait for from the window is answered now, and no more is asked:
    // the work that an interrupted wait started (the helper of a close, of an open, of the
    // controls' stop) can end, and the program waits for it before the end frees what it
    // uses; work that does not end within the limit is named in the log, and the end goes on.
    gguiThread::refuseFromNow();
    const std::vector<const char*> notEnded = waitForWorkAway(workAwayAfterLossLimit);
    // The wait that was interrupted never returns: no open or close is under way any more.
    m_busy = false;
    // A loss during the start, once the window shows and before the log file opens, is
    // still said in the log file that the settings name: it opens now, with no question
    // (none can be asked any more). With no file named, or one that does not open, the
    // loss is said on the error output alone.
    if (!m_logOpened) {
        gstr open;
        plog::getFileName(open);
        const gregistryKey settings("Settings");
        if (open.length() > 0) {
            m_logOpened = true;
        } else if (settings.hasValue("LogFile") != 0) {
            gfileName file;
            file.path = settings.readString("LogFile", "");
            m_logOpened = plog::open(file, plog::question::none) == 1;
        }
    }
    if (!m_logOpened) return;
    gstr text;
    text.loadString(stringDisplayLost);
    plog::write(text, plog::kindFailure, plog::window::shown, plog::reach::local);
    // A station file whose bytes were awaited is not opened: that wait never returns to say so,
    // as a wait given up by the user or the program's end does.
    if (m_stationFileWait != nullptr)
        plog::write(gnamedText::format(stringStationFileGivenUp, {gsystemName(m_stationFileWaitPath)}),
                    plog::kindFailure, plog::window::shown, plog::reach::local);
    if (notEnded.empty()) return;
    // Work that still runs goes on beside the end: its threads are named for whoever reads
    // the log (as ps and a debugger show them).
    std::string threads;
    for (const char* name : notEnded) {
        if (!threads.empty()) threads += ", ";
        threads += name;
    }
    const gstr seconds(std::to_string(workAwayAfterLossLimit.count()).c_str());
    plog::write(gnamedText::format(stringDisplayLostWorkNotEnded, {seconds, gstr(threads.c_str())}),
                plog::kindFailure, plog::window::shown, plog::reach::local);
}

struct CStationApp::awayWork {
    const char* name = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    // Told under the mutex once the work's call has ended.
    bool ended = false;
    // The loop that waits for it, while one does.
    QEventLoop* waiter = nullptr;

    // Puts the loop in as the waiter, unless the work has ended: whether it was.
    bool waitWith(QEventLoop& loop) {
        std::lock_guard<std::mutex> hold(mutex);
        if (!ended) waiter = &loop;
        return waiter != nullptr;
    }
    // Takes the waiter out (its loop goes): whether the work has ended.
    bool stopWaiting() {
        std::lock_guard<std::mutex> hold(mutex);
        waiter = nullptr;
        return ended;
    }
    bool hasEnded() {
        std::lock_guard<std::mutex> hold(mutex);
        return ended;
    }
};

std::shared_ptr<CStationApp::awayWork> CStationApp::startAwayWork(const char* name, std::function<void()> work) {
    auto away = std::make_shared<awayWork>();
    away->name = name;
    const std::shared_ptr<platform::AwayCall> call = platform::AwayCall::start(name, std::move(work));
    if (!call) return nullptr;
    // On the work's thread once its call has ended, or here when it has ended already: the
    // waiter's loop is woken by a post, as the thread may not touch it.
    const auto told = [away] {
        std::lock_guard<std::mutex> hold(away->mutex);
        away->ended = true;
        if (away->waiter != nullptr) QMetaObject::invokeMethod(away->waiter, "quit", Qt::QueuedConnection);
        away->changed.notify_all();
    };
    if (!call->whenEnded(told)) told();
    return away;
}

void CStationApp::countWorkAway(const std::shared_ptr<awayWork>& work) {
    m_workAway.erase(std::remove_if(m_workAway.begin(), m_workAway.end(),
                                    [](const std::shared_ptr<awayWork>& one) { return one->hasEnded(); }),
                     m_workAway.end());
    m_workAway.push_back(work);
}

bool CStationApp::waitForAwayWork(awayWork& work, std::chrono::milliseconds limit) {
    const bool bounded = limit != noLimit;
    if (m_displayLost) {
        // No event loop may run: the GUI thread waits; what the work asks of it is
        // answered as cancelled.
        std::unique_lock<std::mutex> hold(work.mutex);
        const auto done = [&work] { return work.ended; };
        if (bounded)
            work.changed.wait_for(hold, limit, done);
        else
            work.changed.wait(hold, done);
        return work.ended;
    }
    // The window serves meanwhile: the work may need it. The loop sleeps until the work's
    // end wakes it, or the bound's timer.
    QEventLoop loop;
    bool pastBound = false;
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
        pastBound = true;
        loop.quit();
    });
    if (bounded) bound.start(limit);
    work.waitWith(loop);
    // A session's end that comes meanwhile ends every loop then running, and none runs
    // again until the window's own has returned: the wait goes on, taking the events as
    // they come.
    while (!pastBound && !work.hasEnded()) {
        if (loop.exec() < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return work.stopWaiting();
}

std::vector<const char*> CStationApp::waitForWorkAway(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<const char*> running;
    for (const std::shared_ptr<awayWork>& work : m_workAway) {
        std::unique_lock<std::mutex> hold(work->mutex);
        if (!work->changed.wait_until(hold, until, [&work] { return work->ended; })) running.push_back(work->name);
    }
    if (running.empty()) m_workAway.clear();
    return running;
}

bool CStationApp::endLeftThreads() const { return m_workLeft || m_unloadPending; }

void CStationApp::closeStationAtEnd() {
    if (stationIsOpen()) {
        // The controls end before the station's objects go; those that do not end in
        // time are killed. The kill interrupts the calls a control waits in; a control it
        // cannot end is named in the log and left, and keeps the station's objects.
        // A step left past its bound holds its own hook: the application may go before it ends.
        const auto ended = std::make_shared<std::atomic<bool>>(true);
        const bool stopWaited = waitAway(
            "stop controls", [stop = m_hooks.stopControls, ended] { ended->store(!stop || stop()); },
            std::chrono::milliseconds(sclThreadTask::stopWaitMs) + endStepMargin);
        if (!stopWaited || !ended->load())
            waitAway("kill controls", [kill = m_hooks.killControls] { grunHook(kill); },
                     sclThreadTask::killLimit + endStepMargin);
        closeStationNow();
    }
    // The blink thread ends at its next tick; the program's objects stay until it has.
    gblink::stopThread();
    gblink::waitForThreadEnd(3 * std::chrono::milliseconds(gblink::interval()) + blinkEndMargin);
}

int CStationApp::exitInstance() {
    // Every way out comes here, a start-up that ended early as well (no log file, the
    // session's end during its boxes): what the start-up started stops in the reverse
    // order, and each thread ends before the objects it uses go. Every wait has a bound: a
    // thread still running past it is named in the log and left, with what it may use.
    m_ending = true;
    // What waited for the opens to be said is not said any more: the program ends.
    m_afterOpens.clear();
    //
    // Whether the window's loop ended through its window or the session's end, the window
    // has shut down (and saved what it keeps) before the station goes.
    if (m_startedUp && m_frame && !m_frame->hasShutDown())
        m_frame->shutDown(m_displayLost ? CMainFrame::display::lost : CMainFrame::display::present);
    closeStationAtEnd();
    // The sounds end, waiting for their threads a short bound only.
    m_sounds.reset();
    if (m_logOpened) {
        // A file remembered until the last station's objects were freed never opened: the
        // end came first, and the log says so as it says every station file not opened.
        if (m_openWhenFreed.path.length() > 0)
            plog::write(gnamedText::format(stringStationOpenNotBeforeEnd, {gsystemName(m_openWhenFreed.path)}),
                        plog::kindStation, plog::window::shown, plog::reach::local);
        for (const openBehind& waiting : m_opensBehind)
            plog::write(gnamedText::format(stringStationFileNotOpenedBehindRead,
                                           {gsystemName(waiting.file.path), gsystemName(waiting.behind.path)}),
                        plog::kindStation, plog::window::shown, plog::reach::local);
        m_opensBehind.clear();
        plog::closePort();
        plog::close();
        m_logOpened = false;
    }
    // The responder started first and goes last: its thread ends and its socket is freed
    // here, before the process ends.
    if (m_discoveryReleased) {
        grunHook(m_hooks.stopDiscovery);
        m_discoveryReleased = false;
    }
    return 0;
}

bool CStationApp::openLogFile() {
    const gregistryKey settings("Settings");
    gfileName file;
    bool attemptDue = false;
    // A settings store that has not answered yet does not know the log file: the log holds its
    // lines and the start goes on; nothing is asked before the store could say.
    if (platform::RegistryStore::instance().state() == platform::RegistryState::opening) {
        plog::holdForUnknownFile();
        openLogFileOnceStoreAnswers();
        return true;
    }
    // The session's end during the start-up's boxes asks nothing more: without a log file
    // the start-up ends, and the program with it.
    if (settings.hasValue("LogFile") == 0) {
        if (m_sessionEnded) return false;
        // A store that cannot be read keeps no choice: the message does not promise it.
        guiInformation(gregistryKey::storeUnreadable() ? stringNoLogFileThisRun : stringNoLogFile, 0);
    } else {
        file.path = settings.readString("LogFile", "");
        attemptDue = true;
    }
    // A choice is stored only once the log has opened it: a file given up is never the one
    // the next start waits on. One that could not be stored is said in a box and in the log.
    // A file that does not answer holds nothing: the start goes on with the log holding its
    // lines for it, and the box that asks about it comes once the station runs.
    for (;;) {
        const bool chosen = !attemptDue;
        if (chosen && (m_sessionEnded || !::selectLogFile(file))) return false;
        attemptDue = false;
        switch (plog::openOrHold(file)) {
        case plog::startOpen::opened:
            if (chosen) keepLogFileChoice(file);
            return true;
        case plog::startOpen::held:
            askAboutHeldLogFile(file, chosen);
            return true;
        case plog::startOpen::failed:
            break;
        }
    }
}

void CStationApp::openLogFileOnceStoreAnswers() {
    if (QCoreApplication::instance() == nullptr) return;
    auto* watch = new QTimer(m_afterOpensReceiver.get());
    watch->setInterval(storeAnswerLook);
    QObject::connect(watch, &QTimer::timeout, watch, [this, watch] {
        if (m_ending || m_sessionEnded) {
            watch->deleteLater();
            return;
        }
        if (platform::RegistryStore::instance().state() == platform::RegistryState::opening) return;
        watch->deleteLater();
        afterOpensAndCloses([this] {
            // A file opened meanwhile (Preferences) has the lines: nothing is left to ask.
            if (!plog::holdsLines()) return;
            const gregistryKey settings("Settings");
            gfileName file;
            const bool named = settings.hasValue("LogFile") != 0;
            if (named) {
                file.path = settings.readString("LogFile", "");
                if (plog::openHeld(file) == 1 || !plog::holdsLines()) return;
                askAboutHeldLogFile(file, false);
                return;
            }
            guiInformation(gregistryKey::storeUnreadable() ? stringNoLogFileThisRun : stringNoLogFile, 0);
            while (!m_sessionEnded && !m_ending && plog::holdsLines() && ::selectLogFile(file)) {
                if (plog::openHeld(file) == 1) {
                    keepLogFileChoice(file);
                    return;
                }
            }
        });
    });
    watch->start();
}

void CStationApp::askAboutHeldLogFile(const gfileName& silent, bool chosen) {
    afterOpensAndCloses([this, silent, chosen] {
        // A file opened meanwhile (Preferences) has the lines: nothing is left to ask.
        if (!plog::holdsLines()) return;
        const gstr seconds(
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(plog::answerLimit).count()).c_str());
        const int answer = guiMessageBox(gnamedText::format(stringLogFileOpenNotAnswered, {gsystemName(silent.path), seconds}),
                                         gmbRetryCancel | gmbIconExclamation);
        // As at the start: Retry opens the file again, Cancel chooses another; a choice given
        // up leaves the lines held for whatever file opens next.
        gfileName file = silent;
        bool choose = answer != gidRetry;
        bool choice = chosen;
        for (;;) {
            if (choose) {
                if (m_sessionEnded || m_ending || !::selectLogFile(file)) return;
                choice = true;
            }
            choose = true;
            if (!plog::holdsLines()) return;
            if (plog::openHeld(file) == 1) {
                if (choice) keepLogFileChoice(file);
                return;
            }
        }
    });
}

void CStationApp::openImageLibrary() {
    const gregistryKey settings("Settings");
    if (settings.hasValue("ImageLib") == 0) return;
    gfileName file;
    file.path = settings.readString("ImageLib", "");
    gimageLibrary::setFileName(file);
}

glongTimer* CStationApp::logPortTimer() const { return m_logPortTimer.data(); }

void CStationApp::openLogPort() {
    const plogPortSettings port = plog::readPortSettings();
    // The time stamps follow the settings read now.
    if (m_logPortTimer) m_logPortTimer->stop();
    if (port.enable == 0) return;
    plog::openPort(port.devicePath, port.baudRate, port.dataBits, port.parity, port.stopBits, port.flowControl,
                   port.lineTerm, port.loadDelay);
    if (port.dummyInterval == -1 || !m_frame) return;
    if (!m_logPortTimer) m_logPortTimer = new glongTimer([] { plog::sendPortKeepAlive(); }, m_frame.get());
    // A time stamp names the second at most: a shorter interval (0 included) would only
    // repeat the same stamp and keep this thread writing to the printer, so it is raised
    // to one second.
    const int64_t interval = static_cast<uint32_t>(port.dummyInterval);
    m_logPortTimer->start(std::max<int64_t>(interval, shortestKeepAliveMs));
}

bool CStationApp::waitAway(const char* name, std::function<void()> work, std::chrono::milliseconds limit) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        // The end without the window: its steps are bounded as the window's end's are.
        if (m_windowless.load()) return waitAwayWithoutWindow(name, std::move(work), limit);
        work();
        return true;
    }
    // The away call holds what it shares with this wait: one left past the bound runs on
    // after the wait has gone.
    const auto job = std::make_shared<std::function<void()>>(std::move(work));
    const std::shared_ptr<awayWork> away = startAwayWork(name, [job] { (*job)(); });
    if (!away) {
        (*job)();
        return true;
    }
    countWorkAway(away);
    // Outside the end the wait is the user's: the window stays live however long it takes.
    if (waitForAwayWork(*away, m_ending ? limit : noLimit)) return true;
    // Left: the thread of that name goes on; nothing it may use is freed from here on.
    m_workLeft = true;
    const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()).c_str());
    plog::write(gnamedText::format(stringEndStepNotEnded, {gstr(name), seconds}), plog::kindFailure,
                plog::window::shown, plog::reach::local);
    return false;
}

bool CStationApp::waitAwayWithoutWindow(const char* name, std::function<void()> work, std::chrono::milliseconds limit) {
    const auto job = std::make_shared<std::function<void()>>(std::move(work));
    const std::shared_ptr<platform::AwayCall> call = platform::AwayCall::start(name, [job] { (*job)(); });
    if (!call) {
        (*job)();
        return true;
    }
    if (call->waitFor(limit)) return true;
    m_workLeft = true;
    const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()).c_str());
    plog::write(gnamedText::format(stringEndStepNotEnded, {gstr(name), seconds}), plog::kindFailure,
                plog::window::shown, plog::reach::local);
    return false;
}

int CStationApp::askStationFile(gfileName& file) {
    gstr title;
    title.loadString(stringOpenStationTitle);
    return guiAskFileName(0, 0, title, file);
}

void CStationApp::onOpenStation() {
    gfileName file;
    if (askStationFile(file) == 1) openStation(file);
}

void CStationApp::onCloseStation() {
    if (closeStation(0) == 1 && m_frame) m_frame->updateTitle();
}

namespace {

// Counts an open or a close for as long as it runs; the end of the outermost one is told.
class openOrCloseScope {
public:
    openOrCloseScope(int& depth, std::function<void()> ended) : m_depth(depth), m_ended(std::move(ended)) { ++m_depth; }
    ~openOrCloseScope() {
        if (--m_depth == 0 && m_ended) m_ended();
    }
    openOrCloseScope(const openOrCloseScope&) = delete;
    openOrCloseScope& operator=(const openOrCloseScope&) = delete;

private:
    int& m_depth;
    std::function<void()> m_ended;
};

}  // namespace

namespace {

// What a station file's read shares with the window's thread: the read owns it as much as
// the window does, so a read that never ends frees nothing under either. The window reads
// what the read wrote once the read's end has been told.
struct stationFileReading {
    std::string path;
    CStationApp::stationFileReader reader;
    gwholeRead why;
    gfileBytes bytes;
};

// The loop's exit code when the user gives up the wait.
constexpr int waitGivenUp = 1;

}  // namespace

const std::chrono::milliseconds CStationApp::imageLibraryWait = gfileAway::answerLimit;

namespace {

// What memory holds is the only limit of a library's read: readWhole caps it.
constexpr uint64_t anyLibraryLength = UINT64_MAX;

}  // namespace

struct CStationApp::libraryRead {
    gfileName file;
    std::chrono::steady_clock::time_point started;
    // Told in the window's thread: everything here is the window's; the reading thread holds
    // the read only weakly, and frees nothing of it.
    bool ended = false;
    gwholeRead why;
    std::shared_ptr<gfileBytes> bytes;
    // The loop of the open that waits for it, while one does.
    QEventLoop* waiter = nullptr;
    // No open waits for it any more: what it reads goes to the running station.
    bool late = false;
    bool toldNotAnswering = false;
};

std::shared_ptr<CStationApp::libraryRead> CStationApp::startLibraryRead(const gfileName& file) {
    // A file that has not answered yet is asked once: every open and Retry meanwhile waits for
    // the same read, and a file system that stopped answering keeps one thread, not one an open.
    if (m_libraryRead && !m_libraryRead->ended && m_libraryRead->file.path.view() == file.path.view())
        return m_libraryRead;
    if (!m_libraryAsker) m_libraryAsker = std::make_unique<gawayAsker>();
    auto read = std::make_shared<libraryRead>();
    read->file = file;
    read->started = std::chrono::steady_clock::now();
    stationFileReader reader = m_imageLibraryReader ? m_imageLibraryReader : [](const std::string& path, gfileBytes& out) {
        return gfile::readWhole(path, anyLibraryLength, out);
    };
    const std::string path(file.path.view());
    const bool asked = m_libraryAsker->ask(
        platform::folderOf(path),
        [this, weak = std::weak_ptr<libraryRead>(read), reader = std::move(reader), path](const gawayAsker::poster& post) {
            auto bytes = std::make_shared<gfileBytes>();
            const gwholeRead why = reader(path, *bytes);
            // Delivered only while the asker, and so this object, lives.
            post([this, weak, why, bytes] {
                if (const std::shared_ptr<libraryRead> ended = weak.lock()) libraryReadEnded(ended, why, bytes);
            });
        });
    if (!asked) {
        afterOpensAndCloses([file] {
            guiMessageBox(gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(file.path)}),
                          gmbOk | gmbIconExclamation);
        });
        return nullptr;
    }
    m_libraryRead = read;
    return read;
}

void CStationApp::libraryReadEnded(const std::shared_ptr<libraryRead>& read, const gwholeRead& why,
                                   const std::shared_ptr<gfileBytes>& bytes) {
    read->ended = true;
    read->why = why;
    read->bytes = bytes;
    if (m_libraryRead == read) m_libraryRead.reset();
    // The open that waits takes it.
    if (read->waiter != nullptr) {
        read->waiter->quit();
        return;
    }
    if (read->late) takeLateLibrary(read);
}

void CStationApp::takeLateLibrary(const std::shared_ptr<libraryRead>& read) {
    // The station's tables are not touched while an open or a close builds or empties them.
    afterOpensAndCloses([this, read] {
        gfileName now;
        if (gimageLibrary::getFileName(now) == 0 || now.path.view() != read->file.path.view()) return;
        if (read->why.result != gwholeRead::outcome::read) {
            tellLibraryNotRead(read->file, read->why);
            return;
        }
        // A station closed meanwhile has nothing to show them: the next open reads the file anew.
        if (!stationIsOpen()) return;
        gstr badLibrary;
        {
            // Short work in memory only: the bytes were read before.
            gmutexLock lock(gstationMutex, gtimeout::infinite);
            glocalImageLibrary().reloadAllFrom(read->bytes.get());
            badLibrary = glocalImageLibrary().takeBadLibrary();
        }
        if (!badLibrary.isNull()) gbitmapHashtable::askAboutBadLibrary(badLibrary);
    });
}

void CStationApp::tellLibraryNotRead(const gfileName& file, const gwholeRead& why) {
    afterOpensAndCloses([this, file, why] {
        // Another library chosen meanwhile is no longer this one's business.
        gfileName now;
        if (gimageLibrary::getFileName(now) == 0 || now.path.view() != file.path.view()) return;
        if (gfile::tellFailedRead(file, why)) retryImageLibrary(file);
    });
}

void CStationApp::tellLibraryNotAnswering(const gfileName& file) {
    afterOpensAndCloses([file] {
        gstr tail;
        tail.loadString(stringFileWorkImageLibraryLate);
        guiMessageBox(gnamedText::format(stringFileWorkNotAnswering, {gsystemName(file.path), tail}),
                      gmbOk | gmbIconExclamation);
    });
}

void CStationApp::retryImageLibrary(const gfileName& file) {
    const std::shared_ptr<libraryRead> read = startLibraryRead(file);
    if (!read) return;
    read->late = true;
    QTimer::singleShot(m_imageLibraryWait, m_afterOpensReceiver.get(), [this, weak = std::weak_ptr<libraryRead>(read)] {
        const std::shared_ptr<libraryRead> out = weak.lock();
        if (!out || out->ended || out->toldNotAnswering) return;
        out->toldNotAnswering = true;
        tellLibraryNotAnswering(out->file);
    });
}

CStationApp::libraryForOpen CStationApp::readImageLibraryForOpen() {
    libraryForOpen found;
    gfileName library;
    if (gimageLibrary::getFileName(library) == 0) return found;
    found.named = true;
    // Off the window's thread the bytes are read here, before the mutex; a window whose
    // display was lost waits on no file, and its screens show the built-in picture.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread() || m_displayLost) {
        if (!m_displayLost) found.bytes = gbitmapHashtable::readFileHere();
        return found;
    }
    const std::shared_ptr<libraryRead> read = startLibraryRead(library);
    if (!read) return found;
    // The wait asks nothing: a box opened inside it would hold it, and the station with it,
    // until someone answers. What is to be said waits for the open's end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(read->started + m_imageLibraryWait -
                                                                   std::chrono::steady_clock::now());
    if (!read->ended && left.count() > 0) {
        QEventLoop loop;
        bool pastBound = false;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
            pastBound = true;
            loop.quit();
        });
        bound.start(left);
        read->waiter = &loop;
        // A session's end that comes meanwhile ends the wait: nothing opens then.
        while (!read->ended && !pastBound && !m_sessionEnded) {
            if (loop.exec() < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        read->waiter = nullptr;
    }
    if (read->ended) {
        if (read->why.result == gwholeRead::outcome::read) {
            found.bytes = std::make_unique<gfileBytes>(std::move(*read->bytes));
        } else {
            tellLibraryNotRead(library, read->why);
        }
        return found;
    }
    // The station opens with the built-in pictures; the library's follow once it answers.
    read->late = true;
    if (!read->toldNotAnswering) {
        read->toldNotAnswering = true;
        tellLibraryNotAnswering(library);
    }
    return found;
}

void CStationApp::offerImageLibrary(libraryForOpen library) {
    if (!library.named) return;
    // A lookup never opens the library's file: what is offered here is all it finds.
    gmutexLock lock(gstationMutex, gtimeout::infinite);
    glocalImageLibrary().offerFileBytes(std::move(library.bytes));
}

void CStationApp::afterOpensAndCloses(std::function<void()> step) {
    if (m_ending) return;
    m_afterOpens.push_back(std::move(step));
    runAfterOpensAndClosesSoon();
}

void CStationApp::runAfterOpensAndClosesSoon() {
    if (m_afterOpens.empty() || QCoreApplication::instance() == nullptr) return;
    QTimer::singleShot(0, m_afterOpensReceiver.get(), [this] { runAfterOpensAndCloses(); });
}

void CStationApp::runAfterOpensAndCloses() {
    // A step's box that stands lets the loop run: the steps asked meanwhile follow it, in order.
    if (m_runningAfterOpens) return;
    m_runningAfterOpens = true;
    while (!m_afterOpens.empty() && !m_busy && m_openOrCloseDepth == 0 && !m_ending && !m_sessionEnded &&
           !m_displayLost) {
        const std::function<void()> step = std::move(m_afterOpens.front());
        m_afterOpens.erase(m_afterOpens.begin());
        step();
    }
    m_runningAfterOpens = false;
}

std::string CStationApp::awayCallsLeftText() { return threadsLeftText(platform::awayCallsRunningNames()); }

std::string CStationApp::threadsLeftText(const std::vector<std::string>& threads) {
    if (threads.empty()) return {};
    std::string names;
    for (const std::string& name : threads) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    const gnamedText text = gnamedText::format(stringAwayCallsLeftAtEnd, {gstr(std::string_view(names))});
    return std::string(gnamedText::withoutMarks(text.marked()).view());
}

int CStationApp::readStationFileAway(const gfileName& file, gfileBytes& out) {
    for (;;) {
        auto reading = std::make_shared<stationFileReading>();
        reading->path = std::string(file.path.view());
        // The path is made whole where it is read: on a share that stops answering a look at
        // its "." or ".." parts waits as the read does.
        reading->reader = m_stationFileReader ? m_stationFileReader : [](const std::string& path, gfileBytes& bytes) {
            return gfile::readWhole(platform::absolutePath(path), gstationFileSizeLimit, bytes);
        };
        const auto read = [reading] { reading->why = reading->reader(reading->path, reading->bytes); };
        QCoreApplication* app = QCoreApplication::instance();
        const bool away = app != nullptr && QThread::currentThread() == app->thread() && !m_displayLost;
        // Without a window's loop to run (or a thread to run it on) the read runs here.
        const std::shared_ptr<awayWork> reader = away ? startAwayWork(stationFileReadName, read) : nullptr;
        if (!reader) read();

        bool givenUp = false;
        {
            QEventLoop loop;
            if (reader && reader->waitWith(loop)) {
                CLoadingStationDialog dialog(m_frame.get());
                QTimer later;
                later.setSingleShot(true);
                QObject::connect(&later, &QTimer::timeout, &dialog, [&dialog, &loop, &file] {
                    dialog.showWaiting(
                        gui::withFileNames(gnamedText::format(stringStationFileWaiting, {gsystemName(file.path)}).marked()),
                        [&loop] { loop.exit(waitGivenUp); });
                });
                later.start(stationFileQuietWait);
                m_stationFileWait = &loop;
                m_stationFileWaitPath.assignFrom(file.path);
                m_stationFileWaitDialog = &dialog;
                loop.exec();
                m_stationFileWaitDialog = nullptr;
                m_stationFileWait = nullptr;
                givenUp = !reader->stopWaiting();
            }
        }
        // The session's end (or the window's close) came during the wait: nothing more is
        // asked, and nothing opens.
        if (givenUp || m_sessionEnded || m_closeAfterFileWait) {
            if (givenUp && m_logOpened)
                plog::write(gnamedText::format(stringStationFileGivenUp, {gsystemName(file.path)}),
                            plog::kindFailure, plog::window::shown, plog::reach::local);
            return gopenNothing;
        }
        // The reader has ended: what it read is the window's alone from here on.
        if (reading->why.result == gwholeRead::outcome::read) {
            out = std::move(reading->bytes);
            return gopenOk;
        }
        if (reading->why.result == gwholeRead::outcome::tooLarge) {
            guiMessageBox(formatText(stringFileNotStation, "%1", file.path), gmbOk);
            return gopenUnusable;
        }
        if (!gfile::tellFailedRead(file, reading->why)) return gopenUnusable;
    }
}

bool CStationApp::giveUpStationFileWaitThenClose() {
    if (m_stationFileWait == nullptr) return false;
    m_closeAfterFileWait = true;
    m_stationFileWait->exit(waitGivenUp);
    return true;
}

int CStationApp::openStation(const gfileName& file) { return openStationClosing(file, closing::ask); }

int CStationApp::openStationClosingWithoutAsking(const gfileName& file) {
    return openStationClosing(file, closing::withoutAsking);
}

bool CStationApp::stationCommandWaits(const gfileName& file) {
    if (m_stationFileWait == nullptr) return false;
    openBehind waiting;
    waiting.file = file;
    waiting.behind.path.assignFrom(m_stationFileWaitPath);
    m_opensBehind.push_back(waiting);
    const gnamedText text =
        gnamedText::format(stringStationFileWaitsForRead, {gsystemName(file.path), gsystemName(m_stationFileWaitPath)});
    if (m_logOpened) plog::write(text, plog::kindStation, plog::window::shown, plog::reach::local);
    if (m_stationFileWaitDialog != nullptr) m_stationFileWaitDialog->addWaiting(gui::withFileNames(text.marked()));
    return true;
}

int CStationApp::openStationClosing(const gfileName& file, closing how) {
    if (m_busy) return gopenNothing;
    // Once the session's end has come nothing opens: a file that waited behind another's open
    // is said as not opened by the end.
    if (m_sessionEnded) return gopenNothing;
    const auto behind = std::find_if(m_opensBehind.begin(), m_opensBehind.end(),
                                     [&file](const openBehind& waiting) { return waiting.file.path.view() == file.path.view(); });
    if (behind != m_opensBehind.end()) m_opensBehind.erase(behind);
    const openOrCloseScope underWay(m_openOrCloseDepth, [this] { runAfterOpensAndClosesSoon(); });
    // The file's bytes come first, away from the window's thread: a file that cannot be
    // read is refused before the open station's close is asked for, and a read that does
    // not end holds nothing but its own thread.
    gfileBytes contents;
    m_busy = true;
    const int read = readStationFileAway(file, contents);
    m_busy = false;
    if (m_closeAfterFileWait) {
        m_closeAfterFileWait = false;
        // The window's close that gave the wait up goes on once this open has returned.
        if (m_frame) QMetaObject::invokeMethod(m_frame.get(), [frame = m_frame.get()] { frame->close(); }, Qt::QueuedConnection);
    }
    if (read != gopenOk) return read;
    // The image library's file next, still before the running station's close: that station
    // watches while the file is awaited, and whatever is said of the file waits for this
    // open's end. The wait is short and asks nothing.
    m_busy = true;
    if (QGuiApplication::instance() != nullptr) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    libraryForOpen library = readImageLibraryForOpen();
    if (QGuiApplication::instance() != nullptr) QGuiApplication::restoreOverrideCursor();
    m_busy = false;
    if (m_sessionEnded) return gopenNothing;
    if (stationIsOpen()) {
        if (how == closing::withoutAsking) closeStationWithoutAsking();
        else if (closeStation(0) == 0) return gopenNothing;
        if (stationIsOpen()) return gopenNothing;
        if (m_frame) m_frame->updateTitle();
    }
    // Objects of the last station that a thread still held are freed first. While it runs they
    // stay, and nothing may be loaded beside them: the file opens once that thread has ended.
    if (m_unloadPending && !unloadStation()) {
        openOnceFreed(file);
        return gopenNothing;
    }
    // This open is the one asked for last: a file remembered before it no longer waits.
    m_openWhenFreed = gfileName();

    m_busy = true;
    CLoadingStationDialog dialog(m_frame.get());
    m_loadingProgress->attach(&dialog);
    if (QGuiApplication::instance() != nullptr) {
        dialog.show();
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }

    // The path made whole in its own bytes (its text would not give every name back), as
    // the read made it: a look at it here could wait on a share that stopped answering since.
    const std::string absolute = contents.path.empty() ? std::string(file.path.view()) : contents.path;
    m_stationPath.assign(absolute.data(), static_cast<int32_t>(absolute.size()));
    gfileName full;
    full.name.assignFrom(file.name);
    full.path.assignFrom(m_stationPath);

    offerImageLibrary(std::move(library));
    const int r = loadStationFile(full, std::move(contents));
    int result = gopenOk;
    if (r == gloadOk) {
        m_recent.add(std::string(m_stationPath.view()));
        if (m_frame) m_frame->updateTitle();
        grunHook(m_hooks.refreshNetworkWindow);
    } else if (r == gloadCancelled) {
        result = gopenUnusable;
    } else {
        unloadStation();
        guiMessageBox(formatText(stringFileNotStation, "%1", file.path), gmbOk);
        result = gopenUnusable;
    }

    if (QGuiApplication::instance() != nullptr) QGuiApplication::restoreOverrideCursor();
    m_loadingProgress->attach(nullptr);
    m_busy = false;
    return result;
}

bool CStationApp::stopControlsShowingProgress() {
    if (!m_hooks.stopControls) return true;
    if (QCoreApplication::instance() == nullptr) return m_hooks.stopControls();
    CClosingStationDialog dialog;
    QPointer<CClosingStationDialog> target(&dialog);
    // The stop tells its result to the dialog through the window's loop; it holds nothing of
    // this frame, so a wait that gives up on it frees nothing under it.
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<awayWork> away =
        startAwayWork("stop controls", [stop = m_hooks.stopControls, ended, target] {
            ended->store(stop());
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [target, ended] { if (target) target->finishWith(ended->load()); }, Qt::QueuedConnection);
        });
    if (!away) return m_hooks.stopControls();
    countWorkAway(away);
    dialog.exec();
    // The dialog goes once the stop has told it; a session's end that ended its loop sooner
    // waits here for the stop, the window serving meanwhile.
    if (!waitForAwayWork(*away, m_ending ? endStepLimit : noLimit)) return false;
    return ended->load();
}

int CStationApp::closeStation(int exiting) {
    if (m_busy) return 0;
    const openOrCloseScope underWay(m_openOrCloseDepth, [this] { runAfterOpensAndClosesSoon(); });
    // The file's own name, its bytes as the path holds them.
    const std::string_view path = m_stationPath.view();
    std::string_view title = platform::lastPart(path);
    if (title.empty()) title = path;
    const gnamedText text =
        formatText(exiting != 0 ? stringAskStopMonitoringAndExit : stringAskStopMonitoring, "%s", gstr(title));
    if (guiMessageBox(text, gmbOkCancel | gmbIconExclamation) != gidOk) return 0;

    m_busy = true;
    if (m_frame) m_frame->repaint();
    grunHook(m_hooks.tellRemotesClosing);
    if (!stopControlsShowingProgress()) {
        // Some controls did not end: the user decides whether to kill them. The window goes
        // on serving while they end: a control may need it on its way out.
        if (m_hooks.askKillControls && !m_hooks.askKillControls()) {
            m_busy = false;
            return 0;
        }
        waitAway("kill controls", [kill = m_hooks.killControls] { grunHook(kill); });
    }
    m_busy = false;
    closeStationNow();
    grunHook(m_hooks.refreshNetworkWindow);
    return 1;
}

void CStationApp::closeStationWithoutAsking() {
    if (m_busy || !stationIsOpen()) return;
    const openOrCloseScope underWay(m_openOrCloseDepth, [this] { runAfterOpensAndClosesSoon(); });
    m_busy = true;
    grunHook(m_hooks.tellRemotesClosing);
    if (!stopControlsShowingProgress()) waitAway("kill controls", [kill = m_hooks.killControls] { grunHook(kill); });
    m_busy = false;
    closeStationNow();
    grunHook(m_hooks.refreshNetworkWindow);
    if (m_frame) m_frame->updateTitle();
}

void CStationApp::raiseMainWindow() {
    if (m_frame) m_frame->bringForward();
}

void CStationApp::updateMainFrameTitle() {
    if (m_frame) m_frame->updateTitle();
}

void CStationApp::closeStationNow() {
    const bool wasBusy = m_busy;
    m_busy = true;
    // Once the display has gone no window changes: a change would reach the window system,
    // whose library fails inside the call. Nothing shows them any more, and no event comes
    // to them again: the windows stay as they are until the process ends.
    CMainFrame* const frame = windowsGone() ? nullptr : m_frame.get();
    if (frame) frame->setEnabled(false);

    // The producers of work stop first.
    // Each step away holds its own hooks: one left past its bound runs on after the
    // application object may have gone.
    waitAway("stop producers", [hooks = m_hooks] {
        grunHook(hooks.stopUplinkPorts);
        grunHook(hooks.stopServer);
        grunHook(hooks.stopNetworkPolling);
        gtimerService::instance().stop();
        grunHook(hooks.stopScheduler);
    });

    // The dialogs that show the station's registers, ports or screens close before anything
    // of it goes.
    if (!windowsGone()) CStationBoundDialog::closeAll();

    // The local station's screen windows close before the ports stop.
    if (frame) {
        jhashIterator it(&gobjectKind::screen().table);
        gscreen* screen = nullptr;
        while (it.get(screen)) {
            if (gscreenWindow* window = screen->windowRef().window()) frame->closeScreenWindow(window);
        }
        frame->screenBar()->clearChooser();
        // The windows are gone before their screens are: a closed window frees itself
        // later, and that must not be after the unload.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // At the end the ports' threads have a shorter bound: one that stays is left, with the
    // station's objects.
    const std::chrono::milliseconds portLimit = m_ending ? std::min(m_portCloseTimeout, endPortCloseLimit)
                                                         : m_portCloseTimeout;
    waitAway("close ports", [detach = m_hooks.detachRemoteReferences, endConnections = m_hooks.endServerConnections,
                             portLimit] {
        closeAllPorts(gtimeout(static_cast<uint32_t>(portLimit.count())));
        grunHook(detach);
        gworkQueue::instance().stop();
        grunHook(endConnections);
    }, portLimit + endStepMargin);

    // The station is no longer open: its flag and counters, then its objects.
    ::closeStation();
    grunHook(m_hooks.resetStationCounts);
    // Without the window the objects stay: the window's thread may still read them (a paint)
    // once its call returns, and the process ends next.
    if (m_windowless.load()) {
        m_unloadPending = true;
    } else if (!unloadStation()) {
        // The objects stay for the thread that still uses them, but the station is closed:
        // none of its alarms is shown, sounded or offered any more.
        jhashIterator it(&gobjectKind::screen().table);
        gscreen* screen = nullptr;
        while (it.get(screen)) screen->leaveAlarmsOfClosedStation();
    }

    gstr text;
    text.loadString(stringStoppingStation);
    plog::write(text, plog::kindStation, plog::window::shown, plog::reach::local);

    if (frame) {
        frame->setEnabled(true);
        frame->updateTitle();
    }
    m_busy = wasBusy;
}

bool CStationApp::lastStationHeld() {
    const auto busy = gstationHooks::installed().threadsStillRunning;
    return busy != nullptr && busy() != 0;
}

void CStationApp::openOnceFreed(const gfileName& file) {
    m_openWhenFreed = file;
    // What holds the objects: the controls that their kill left (they cannot start anew while
    // no station is open), else the ports' threads.
    const std::vector<gstr> controls = sclThreadTask::runningNames();
    const gsystemName named(file.path);
    gnamedText text;
    if (controls.empty()) {
        text = gnamedText::format(stringStationOpenWaitsForPorts, {named});
    } else if (controls.size() == 1) {
        text = gnamedText::format(stringStationOpenWaitsForControl, {named, controls.front()});
    } else {
        gstr names;
        for (const gstr& name : controls) {
            if (names.length() > 0) names.append(", ");
            names.append(name);
        }
        text = gnamedText::format(stringStationOpenWaitsForControls, {named, names});
    }
    plog::write(text, plog::kindStation, plog::window::shown, plog::reach::local);
    guiMessageBox(text, gmbOk | gmbIconExclamation);
}

void CStationApp::finishLeftClose() {
    if (!m_unloadPending || m_busy || m_openOrCloseDepth > 0 || m_ending || m_sessionEnded || m_displayLost) return;
    if (!m_frame || m_frame->hasShutDown() || lastStationHeld()) return;
    // The open waits for the user's own windows, as a command from another start does: it would
    // otherwise come under a dialog, or under a question the user is answering.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
        (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr))
        return;
    const openOrCloseScope underWay(m_openOrCloseDepth, [this] { runAfterOpensAndClosesSoon(); });
    if (!unloadStation() || m_openWhenFreed.path.length() == 0) return;
    const gfileName file = std::exchange(m_openWhenFreed, gfileName());
    openStation(file);
}

bool CStationApp::unloadStation() {
    // A step of the end left running may still use the station's objects: they stay.
    if (m_workLeft) {
        m_unloadPending = true;
        return false;
    }
    const auto freed = std::make_shared<std::atomic<bool>>(false);
    waitAway("unload station", [stopDataLinks = m_hooks.stopDataLinks, freed] {
        grunHook(stopDataLinks);
        freed->store(::unloadStation() == 1);
    });
    m_unloadPending = !freed->load();
    return !m_unloadPending;
}

void CStationApp::onIdle() {
    grunHook(m_hooks.purgeDeletedConnections);
    finishLeftClose();
    // While a station opens or closes its objects come and go: the panes wait.
    if (m_frame && !m_frame->hasShutDown() && !m_busy) m_frame->updatePanes();
}

void CStationApp::onPageSetup() {
    // The printers are asked away from this thread; the dialog then shows.
    m_printAsker.askPrinters(stringPageSetupNotShown, [this](const gprinterList& printers) {
        // Out of the answer's delivery: the dialog's loop is a command's own.
        if (m_frame)
            QTimer::singleShot(0, m_frame.get(), [this, printers] { pageSetup(printers); });
        else
            pageSetup(printers);
    });
}

void CStationApp::pageSetup(const gprinterList& printers) {
    CPageSetupDialogEx dialog(gpageSetup::flagMargins, m_frame.get());
    dialog.setPrinters(printers.names, printers.defaultName);
    dialog.loadFrom(m_pageSetup);
    if (!m_printerName.isEmpty()) dialog.setPrinterName(m_printerName);
    if (dialog.exec() != QDialog::Accepted) return;
    dialog.saveTo(m_pageSetup);
    m_printerName = dialog.printerName();
}

void CStationApp::onAbout() {
    QMessageBox::about(m_frame.get(), QStringLiteral("About ORVANT"),
                       QStringLiteral("ORVANT version %1").arg(m_version));
}

bool CStationApp::onCommand(uint32_t id) {
    switch (id) {
    case commandOpenStation:
        onOpenStation();
        return true;
    case commandCloseStation:
        onCloseStation();
        return true;
    case commandAbout:
        onAbout();
        return true;
    case commandPageSetup:
    case commandPrintSetup:
        onPageSetup();
        return true;
    default:
        if (id >= grecentStationList::firstCommand && id <= grecentStationList::lastCommand) {
            if (!m_busy) runRecentStationCommand(*this, m_recent, id);
            return true;
        }
        return false;
    }
}

bool CStationApp::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    switch (id) {
    case commandOpenStation:
    case commandAbout:
    case commandPageSetup:
    case commandPrintSetup:
        state.enabled = !m_busy;
        return true;
    case commandCloseStation:
        state.enabled = !m_busy && stationIsOpen();
        return true;
    default:
        if (id >= grecentStationList::firstCommand && id <= grecentStationList::lastCommand) {
            state.enabled = !m_busy && id - grecentStationList::firstCommand < m_recent.count();
            return true;
        }
        return false;
    }
}
