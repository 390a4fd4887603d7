// The commands the main window handles itself, as one table: each command's id, the rule
// that enables (and checks) it, and its handler. Commands of the active window (Auto Size,
// Capture, Print, Acknowledge, Close Others) are the screen view's and reach this table
// only when no view takes them.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/cmainframe.h"
#include "app/controls/clogbar.h"
#include "app/controls/clogwindow.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/guitext.h"
#include "app/controls/gwatchedstart.h"
#include "app/cscreenbar.h"
#include "app/cstationapp.h"
#include "app/cstationstatuswindow.h"
#include "app/dialogs/cenabledevicesdialog.h"
#include "app/dialogs/cimagelibrarydialog.h"
#include "app/dialogs/cmaskdatadialog.h"
#include "app/dialogs/cnetworksecuritydialog.h"
#include "app/dialogs/cnewscreendialog.h"
#include "app/dialogs/cnewwindowdialog.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/cperformancedialog.h"
#include "app/dialogs/cpreferencessheet.h"
#include "app/dialogs/cremotestationsdialog.h"
#include "app/dialogs/csignoffdialog.h"
#include "app/dialogs/csignondialog.h"
#include "app/dialogs/cuplinkportdialogs.h"
#include "app/dialogs/cuserprivilegesdialog.h"
#include "app/dialogs/cusersdialog.h"
#include "app/dialogs/gremotestationlist.h"
#include "app/screenwindows/cscreenview.h"
#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "net/gremoteclient.h"
#include "platform/process.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregisterhooks.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gstationloader.h"
#include "uplink/guplinkport.h"

namespace {

bool alwaysOffered(CMainFrame&) { return true; }

bool isAdministratorHere() {
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().current.level == guserLevelAdministrator;
}

bool hasRemoteStations() { return !gremoteClient::instance().stations().empty(); }

// A modal dialog of this window, built, run and gone within the command.
template <typename Dialog>
void runDialogOf(CMainFrame& frame) {
    Dialog dialog(&frame);
    dialog.exec();
}

// The register dialogs read the rule again when run: the user may have signed off since
// the menu was shown.
template <gregisterDialog dialog>
bool registerDialogRule(CMainFrame&) {
    return registerDialogOffered(dialog);
}
template <gregisterDialog dialog>
void runRegisterDialogOf(CMainFrame& frame) {
    if (registerDialogOffered(dialog)) grunRegisterDialog(dialog, nullptr, &frame);
}

// The log browser's command line that names the one program the user picked: its path as
// one word, whatever it holds (a blank, a quote); written as it is when the command line
// reads it back so, as a typed command line would be.
gstr logBrowserOfPick(const gstr& program) {
    const std::string path(program.view());
    const std::string word =
        platform::splitCommandLine(path) == std::vector<std::string>{path} ? path : platform::quoteArgument(path);
    return gstr(word.data(), static_cast<int32_t>(word.size()));
}

// Asks for another log file browser; false when the user cancels.
bool askLogBrowser(gstr& browser) {
    gfileName choice;
    if (guiAskFileName(0, 3, gui::tableText(stringFindLogBrowser), choice) == 0) return false;
    browser = logBrowserOfPick(choice.path);
    return true;
}

// The box for a log browser that did not start, with the error number that says why. A
// name without a folder is looked for in PATH, which the C library's "no such file" would
// not say; the desktop's opener, the browser until the user picks one, is a package to install.
gnamedText logBrowserNotStartedText(const gstr& browser, const gstr& logFile, int error) {
    const std::vector<std::string> command = platform::splitCommandLine(browser.view());
    const std::string program = command.empty() ? std::string() : command.front();
    const bool notOnPath = error == ENOENT && !program.empty() && program.find('/') == std::string::npos;
    const gstr opener(gdesktopOpener);
    if (notOnPath && program == gdesktopOpener)
        return gnamedText::format(stringLogBrowserOpenerMissing, {gsystemName(logFile), gsystemName(opener)});
    // The browser's command line and the C library's reason are the system's texts.
    if (notOnPath)
        return gnamedText::format(stringLogBrowserNotStarted,
                                  {gsystemName(browser), gui::tableText(stringProgramNotOnPath)});
    const gstr reason(std::error_code(error, std::generic_category()).message().c_str());
    return gnamedText::format(stringLogBrowserNotStarted, {gsystemName(browser), gsystemName(reason)});
}

// Starts the log file browser on the log file. One that does not start is told, with why,
// and leads to the choice of another until one starts (which is kept as the log browser) or
// the user cancels; one that starts and later ends with a failure status (the desktop's
// opener, when the file is gone or the desktop has no program for it) is told, and leads
// to that choice again. The start runs away from the window's thread, which waits on no
// program file: one that does not answer within the bound is said in a box that holds
// nothing, and whatever the start answers later is told then.
void startLogBrowser(CMainFrame& frame, const gstr& browser) {
    gstr logFile;
    plog::getFileName(logFile);
    const gstr line = CMainFrame::logBrowserCommandLine(browser, logFile);
    const std::vector<std::string> arguments = platform::splitCommandLine(line.view());
    const std::string program(browser.view());
    const std::string file(logFile.view());
    const std::string programFile = arguments.empty() ? program : arguments.front();
    gwatchedStart told;
    told.started = [program] { gregistryKey().writeString("LogBrowser", program.c_str()); };
    told.failed = [&frame, program, file](int status) {
        guiMessageBox(CMainFrame::logBrowserFailedText(gstr(program.c_str()), gstr(file.c_str()), status),
                      gmbOk | gmbIconExclamation);
        gstr other;
        if (askLogBrowser(other)) startLogBrowser(frame, other);
    };
    told.notStarted = [&frame, program, file](int error) {
        guiMessageBox(logBrowserNotStartedText(gstr(program.c_str()), gstr(file.c_str()), error),
                      gmbOk | gmbIconExclamation);
        gstr other;
        if (askLogBrowser(other)) startLogBrowser(frame, other);
    };
    // The program's file is a name of the system's.
    told.notAnswered = [programFile] {
        gstr tail;
        tail.loadString(stringLogBrowserStartsIfAnswers);
        guiMessageBox(gnamedText::format(stringFileWorkNotAnswering,
                                         {gsystemName(gstr(std::string_view(programFile))), tail}),
                      gmbOk | gmbIconExclamation);
    };
    if (gstartWatched(arguments, &frame, std::move(told))) return;
    guiMessageBox(
        gnamedText::format(stringFileWorkTooManyWaiting, {gsystemName(gstr(std::string_view(programFile)))}),
        gmbOk | gmbIconExclamation);
}

}  // namespace

const std::vector<CMainFrame::frameCommand>& CMainFrame::frameCommands() {
    using arrangement = CMainFrame::arrangement;
    static const std::vector<frameCommand> table = {
        // The window arrangement and the windows themselves.
        {commandCloseWindow, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) {
             if (QMdiSubWindow* sub = f.m_mdi->activeSubWindow()) sub->close();
         }},
        {commandCloseAll, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) { f.closeAllScreenWindows(); }},
        {commandCascade, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) { f.arrangeWindows(arrangement::cascade); }},
        {commandTileHorizontally, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) { f.arrangeWindows(arrangement::tileHorizontally); }},
        {commandTileVertically, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) { f.arrangeWindows(arrangement::tileVertically); }},
        {commandArrangeIcons, [](CMainFrame& f) { return f.m_mdi->activeSubWindow() != nullptr; }, nullptr,
         [](CMainFrame& f) { f.arrangeWindows(arrangement::icons); }},
        {commandNewWindow,
         [](CMainFrame& f) {
             return (gstationLoaded.load() != 0 && localScreenTable().count() > 0) ||
                    !f.remoteStations().remoteStations().empty();
         },
         nullptr,
         [](CMainFrame& f) {
             gremoteStationList stations = f.remoteStations();
             if (stations.remoteStations().empty()) {
                 CNewWindowDialog dialog(&f);
                 dialog.exec();
             } else {
                 CNewScreenDialog dialog(stations, &f);
                 dialog.exec();
             }
         }},
        {commandExit, alwaysOffered, nullptr, [](CMainFrame& f) { f.close(); }},
        {commandHelp, alwaysOffered, nullptr, [](CMainFrame& f) { gopenHelpFile(f.m_app.helpFilePath()); }},

        // The bars.
        {commandToggleToolBar, alwaysOffered,
         [](CMainFrame& f) { return f.m_screenBar != nullptr && f.m_screenBar->isVisible(); },
         [](CMainFrame& f) { f.m_screenBar->setVisible(!f.m_screenBar->isVisible()); }},
        {commandToggleStatusBar, alwaysOffered, [](CMainFrame& f) { return f.statusBar()->isVisible(); },
         [](CMainFrame& f) { f.statusBar()->setVisible(!f.statusBar()->isVisible()); }},
        {commandToggleLog, [](CMainFrame& f) { return f.m_logBar != nullptr; },
         [](CMainFrame& f) { return f.m_logBar != nullptr && f.m_logBar->isVisible(); },
         [](CMainFrame& f) { f.m_logBar->setVisible(!f.m_logBar->isVisible()); }},
        {commandRemoteStationStatus, alwaysOffered, [](CMainFrame&) { return CNetworkWindow::isOpen(); },
         [](CMainFrame& f) { CNetworkWindow::toggle(f); }},

        // Screens and alarms.
        {commandPreviousScreen, [](CMainFrame& f) { return f.m_screenBar != nullptr && f.m_screenBar->screenCount() > 1; },
         nullptr,
         [](CMainFrame& f) {
             if (f.m_screenBar->previousScreen()) f.postSwitchScreen();
         }},
        {commandNextScreen, [](CMainFrame& f) { return f.m_screenBar != nullptr && f.m_screenBar->screenCount() > 1; },
         nullptr,
         [](CMainFrame& f) {
             if (f.m_screenBar->nextScreen()) f.postSwitchScreen();
         }},
        {commandNextAlarm, [](CMainFrame&) { return gscreen::hasNextAlarm() != 0; }, nullptr,
         [](CMainFrame&) {
             if (gscreen* screen = gscreen::nextAlarmScreen()) screen->show();
         }},
        {commandPerformance, [](CMainFrame&) { return gstationLoaded.load() != 0; }, nullptr,
         runDialogOf<CPerformanceDialog>},
        {commandLogBrowser, alwaysOffered, nullptr,
         [](CMainFrame& f) {
             const gstr fallback = gui::tableText(stringDefaultLogBrowser);
             startLogBrowser(f, gregistryKey().readString("LogBrowser", fallback.c_str()));
         }},

        // Remote stations.
        {commandConnectTo, alwaysOffered, nullptr, [](CMainFrame& f) { f.connectRemoteStation(); }},
        {commandRemoteStations, [](CMainFrame&) { return hasRemoteStations(); }, nullptr,
         [](CMainFrame& f) {
             CRemoteStationsDialog dialog(&f);
             dialog.refreshNetworkWindow = [] { CNetworkWindow::refreshList(); };
             dialog.exec();
         }},

        // Signing on and the users.
        {commandSignOn, alwaysOffered, nullptr,
         [](CMainFrame& f) {
             if (!hasRemoteStations()) {
                 CSignOnDialog dialog(&f);
                 dialog.exec();
             } else {
                 gremoteStationList stations = f.remoteStations();
                 CSignOnStationDialog dialog(stations, &f);
                 f.m_signOnDialog = &dialog;
                 dialog.exec();
                 f.m_signOnDialog = nullptr;
             }
             // F4 right after signing on acknowledges: a disabled action would ignore the key.
             f.updateCommands();
         }},
        {commandSignOff,
         [](CMainFrame& f) {
             // With remote stations the command asks where; its text says so.
             const bool choice = signOffAsksWhere();
             if (choice != f.m_signOffChoice) {
                 f.m_signOffChoice = choice;
                 f.action(commandSignOff)->setText(gui::stringText(choice ? stringSignOffChoose : stringSignOffPlain));
             }
             return signOffOffered();
         },
         nullptr,
         [](CMainFrame& f) {
             if (!signOffAsksWhere()) {
                 signOff(gsecuritySession(), nullptr);
             } else {
                 CScreenView* view = f.activeScreenView();
                 gscreen* screen = view ? view->screen() : nullptr;
                 CSignOffDialog dialog(screen ? screen->connection() : nullptr, &f);
                 dialog.exec();
             }
             // A disabled action ignores its key: the states follow the sign-off at once, not
             // at the next periodic refresh.
             f.updateCommands();
         }},
        {commandChangePassword,
         [](CMainFrame&) {
             gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
             return gsecuritySession().signedOnUser != nullptr;
         },
         nullptr, [](CMainFrame&) { grunChangePassword(nullptr); }},
        // Only an administrator signed on at this computer itself; the state is read again
        // when run, as the administrator may have been signed off meanwhile.
        {commandUsers, [](CMainFrame&) { return isAdministratorHere(); }, nullptr,
         [](CMainFrame& f) {
             if (isAdministratorHere()) runDialogOf<CUsersDialog>(f);
         }},
        {commandPrivileges, [](CMainFrame&) { return isAdministratorHere(); }, nullptr,
         [](CMainFrame& f) {
             if (isAdministratorHere()) runDialogOf<CUserPrivilegesDialog>(f);
         }},
        {commandNetworkSecurity, [](CMainFrame&) { return isAdministratorHere(); }, nullptr,
         runDialogOf<CNetworkSecurityDialog>},

        // The settings.
        {commandPreferences, alwaysOffered, nullptr,
         [](CMainFrame& f) {
             CPreferencesSheet sheet(&f.m_logBar->logWindow(), &f);
             sheet.exec();
         }},
        {commandUplinkPorts,
         [](CMainFrame&) {
             return !uplinkPorts().empty() && gmayLocally(gsecuritySession(), gclearanceLevels::uplinkPort);
         },
         nullptr, runDialogOf<CUplinkPortsDialog>},
        {commandImageLibrary, alwaysOffered, nullptr, runDialogOf<CImageLibraryDialog>},
        {commandSerialPorts,
         [](CMainFrame&) {
             return gstationLoaded.load() != 0 && gstationHasSerialPorts.load() != 0 &&
                    gmayLocally(gsecuritySession(), gclearanceLevels::diagnostics) != 0;
         },
         nullptr,
         [](CMainFrame& f) {
             CPortDiagnosticsDialog dialog(&f);
             dialog.applicationCommands = &f.viewHost();
             f.m_portNotices.setDialog(&dialog);
             dialog.exec();
             f.m_portNotices.setDialog(nullptr);
         }},
        {commandDevices,
         [](CMainFrame&) {
             return gstationHasDevices.load() != 0 && gmayLocally(gsecuritySession(), gclearanceLevels::disableDriver);
         },
         nullptr,
         [](CMainFrame& f) {
             if (f.commandState(commandDevices).enabled) runDialogOf<CEnableDevicesDialog>(f);
         }},
        {commandMaskData,
         [](CMainFrame&) {
             return ganyRegisterMaskable.load() != 0 && gmayLocally(gsecuritySession(), gclearanceLevels::mask);
         },
         nullptr,
         [](CMainFrame& f) {
             if (f.commandState(commandMaskData).enabled) runDialogOf<CMaskDataDialog>(f);
         }},
        {commandCalibrate, registerDialogRule<gregisterDialog::calibration>, nullptr,
         runRegisterDialogOf<gregisterDialog::calibration>},
        {commandSetLimits, registerDialogRule<gregisterDialog::limits>, nullptr, runRegisterDialogOf<gregisterDialog::limits>},
        {commandSetResponseTimes, registerDialogRule<gregisterDialog::responseTimes>, nullptr,
         runRegisterDialogOf<gregisterDialog::responseTimes>},
        {commandConfigureData, registerDialogRule<gregisterDialog::configureData>, nullptr,
         runRegisterDialogOf<gregisterDialog::configureData>},
    };
    return table;
}

const CMainFrame::frameCommand* CMainFrame::frameCommandOf(uint32_t id) {
    const std::vector<frameCommand>& table = frameCommands();
    const auto found = std::find_if(table.begin(), table.end(), [id](const frameCommand& c) { return c.id == id; });
    return found == table.end() ? nullptr : &*found;
}

bool CMainFrame::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    const frameCommand* command = frameCommandOf(id);
    if (command == nullptr) return false;
    state.enabled = command->enabled(*this);
    state.checked = command->checked != nullptr && command->checked(*this);
    return true;
}

bool CMainFrame::onCommand(uint32_t id) {
    const frameCommand* command = frameCommandOf(id);
    if (command == nullptr) return false;
    command->run(*this);
    return true;
}
