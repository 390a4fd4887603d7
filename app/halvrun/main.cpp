// halvrun: the operating program. A second start hands its station file to the running
// instance and ends; the first starts the application object, runs the window's event loop
// until the main window has closed (its close may keep the window and the station), and
// ends through the application's exit. SIGTERM, SIGINT and SIGHUP, which stand for the end
// of the user's session, end it along the same exit without asking: the station closes
// and logs its close, the instance socket goes, and the exit code is 0. The loss of the
// display (its X server ends) ends it along the same exit too, with its own exit code.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/cstationapp.h"
#include "app/cmainframe.h"
#include "app/cstationstatuswindow.h"
#include "app/controls/gfilesystemaway.h"
#include "app/controls/gprintbox.h"
#include "app/controls/guitext.h"
#include "app/core/gsettingsstore.h"
#include "app/dialogs/cconnecthostdialog.h"
#include "app/dialogs/cremotecomputertree.h"
#include "app/gdisplayprobe.h"
#include "app/gdisplaywatch.h"
#include "app/gprogramend.h"
#include "app/geventsounds.h"
#include "app/ginstancechannel.h"
#include "app/gspeedtrace.h"
#include "app/gsclhost.h"
#include "devices/gnetworkdevice.h"
#include "foundation/plog.h"
#include "net/gnetinstall.h"
#include "net/gremoteclient.h"
#include "platform/awaycall.h"
#include "platform/endbounds.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/qt/sharedpool.h"
#include "resources/stringids.h"
#include "security/guserdatabase.h"
#include "station/gshellhooks.h"
#include "uplink/guplinkport.h"

namespace {

// The exit code of a later start that could not hand its command line to the running one.
constexpr int handOverFailedStatus = 3;

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe whose reader has gone is a write error its writer says, never the end.
    platform::ignoreBrokenPipes();
    // Without a display the toolkit would abort with advice to reinstall: say what is missing.
    gdisplayCheck display(argc, argv);
    if (!display.missing().isNull()) {
        std::fprintf(stderr, "halvrun: %s\n", display.missing().c_str());
        return EXIT_FAILURE;
    }
    // A display that goes while the toolkit starts on it ends the start in the program's words;
    // the check's connection tells whether it went.
    gtoolkitStartGuard toolkitStart("halvrun: " + std::string(display.lostAtStart().view()) + "\n",
                                    display.descriptor(), EXIT_FAILURE);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORVANT"));
    // The arguments as the system gave their bytes (the toolkit has taken its own options out
    // of argv): a file is named by them in any locale, which the toolkit's decoded text
    // cannot promise.
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    ginstanceChannel channel;
    gshellHooks hooks;
    bool handOverFailed = false;
    hooks.claimSingleInstance = [&channel, &arguments, &handOverFailed] {
        const ginstanceChannel::claimResult claimed = channel.claim();
        // Said at once: the start goes on, and its log is not open yet.
        if (channel.folderNotAnswered()) std::fprintf(stderr, "halvrun: %s\n", channel.error().c_str());
        if (claimed != ginstanceChannel::claimResult::running) return true;
        const CStationApp::commandLine line = CStationApp::parseCommandLine(arguments);
        const std::string folder = ginstanceChannel::defaultFolder();
        const auto result = ginstanceChannel::handOver(folder, ginstanceChannel::startTexts(std::string(line.file.view())));
        if (result != ginstanceChannel::handOverResult::handedOver) {
            handOverFailed = true;
            std::fprintf(stderr, "halvrun: %s\n", ginstanceChannel::handOverFailureText(result, folder).c_str());
        }
        return false;
    };
    hooks.stopNetworkPolling = [] { gnetworkDevice::pollingStop(); };
    // The station's programs, networking and the uplink ports fill their steps.
    gaddProgramHooks(hooks);
    hooks.startUplinkPorts = [] { uplinkStartAll(); };
    hooks.stopUplinkPorts = [] { uplinkStationClosed(); };
    hooks.stopUplinkReaders = [] { uplinkStopAll(); };
    gnetFillShellHooks(hooks);
    CStationApp* started = nullptr;
    hooks.refreshNetworkWindow = [] { CNetworkWindow::refreshList(); };
    hooks.restoreNetworkWindow = [&started] {
        if (started != nullptr && started->mainFrame() != nullptr)
            CNetworkWindow::readShowNetwork(*started->mainFrame());
    };
    hooks.saveNetworkWindow = [] { CNetworkWindow::writeShowNetwork(); };
    CStationApp app(std::move(hooks));
    started = &app;
    // Speed figures, when the run is being measured.
    std::unique_ptr<gspeedTrace> trace = gspeedTrace::fromEnvironment(app);

    // Every end comes here, after the window's loop or in place of it: the station closes
    // (exitInstance), the shared pool's image workers end now, not at some moment of the
    // process's exit (a pool of Qt's own whose idle threads outlive the wait would hold the
    // exit no longer than its limit), and the instance socket goes.
    bool settingsWritten = true;
    const auto endProgram = [&app, &channel, &settingsWritten](int code) {
        // The end is the window's thread's own, unless the keeper has taken it (this thread was
        // held meanwhile): then the keeper ends the process, and this thread waits for that.
        if (!gprogramEnd::takeOnWindow()) gprogramEnd::hold();
        // From here a later start is refused and told so: nothing it hands over would run.
        channel.beginEnd();
        const int exitCode = app.exitInstance();
        // The settings handed to the store's thread (the window's, the station's) are waited
        // for a bound; what was not kept is said.
        settingsWritten = gendSettingsWrites();
        platform::endSharedThreadPool(platform::endBounds::sharedPool);
        channel.close();
        return code != 0 ? code : exitCode;
    };
    // What every end does last, whichever thread ends: the users' saves still under way are
    // waited for a bound (a password changed just before the end), so are the away calls (the
    // file boxes' questions among them). Every thread left then is named on the error output by
    // the name ps and a debugger show (an away call by its own; the other threads that may not
    // come back by theirs). Whether any was left: nothing it uses may be freed under it, so the
    // process then ends at once.
    // (The end without the window's thread leaves the sounds to the process's end: their objects
    // are the window's thread's, and their reader is then not named.)
    const auto finishEnd = [&app, &settingsWritten](bool soundsStopped) {
        guserDatabase::waitForSaves(platform::endBounds::usersSaves);
        gawayAsker::waitUntilNoneRuns(platform::endBounds::awayCalls);
        std::vector<std::string> left = platform::awayCallsRunningNames();
        const auto leftIf = [&left](bool running, const char* thread) {
            if (running && std::find(left.begin(), left.end(), thread) == left.end()) left.emplace_back(thread);
        };
        leftIf(!settingsWritten || platform::RegistryStore::writersLeft() > 0, "registry");
        leftIf(soundsStopped && geventSounds::threadsRunning() > 0, "sound files");
        leftIf(gprintBox::listingsKept() > 0, "QFileInfoGatherer");
        leftIf(CComputerResolution::threadsRunning() > 0, "resolve computer");
        leftIf(CComputerDiscovery::threadsRunning() > 0, "discover computers");
        leftIf(uplinkThreadsLeft() > 0, "uplink reader");
        leftIf(gremoteClient::instance().threadsLeft() > 0, "remote control");
        if (!left.empty()) std::fprintf(stderr, "halvrun: %s\n", CStationApp::threadsLeftText(left).c_str());
        // A step of the station's close left past its bound is an away call named above; the
        // station's objects it may use stay too.
        return !left.empty() || app.endLeftThreads();
    };
    // The display's loss: the toolkit would end the process from its event loop, under the
    // station's threads. The program ends here instead, along the same end, and the exit
    // code says why; nothing is destroyed after it, as nothing returns to the toolkit.
    // The toolkit stands: from here on the watch takes its messages.
    toolkitStart.release();
    // The toolkit holds its own connection: the check's goes without leaving the server alone.
    display.release();
    const gdisplayLossWatch displayWatch([&app, &endProgram, &finishEnd, &trace, &handOverFailed] {
        // The keeper may have ended the station already, without this thread.
        if (!gprogramEnd::takeOnWindow()) gprogramEnd::hold();
        std::fprintf(stderr, "halvrun: %s\n", gui::tableText(stringDisplayLost).c_str());
        // A measured run keeps its figures: the trace is not destroyed at this end.
        if (trace) trace->displayLost();
        app.loseDisplay();
        endProgram(0);
        finishEnd(true);
        std::fflush(nullptr);
        std::_Exit(handOverFailed ? handOverFailedStatus : CStationApp::displayLostStatus);
    });

    // The session's signals end the program from the start-up on, and so does the display's
    // close, whatever the window's thread waits on: the keeper closes the station without that
    // thread when it does not take the end within its bound, and the process ends here.
    app.endSessionOnSignals(
        [&channel, &settingsWritten, &finishEnd, &handOverFailed](int status) {
            settingsWritten = gendSettingsWrites();
            channel.leaveSocketFile();
            finishEnd(false);
            std::fflush(nullptr);
            std::_Exit(handOverFailed ? handOverFailedStatus : status);
        },
        displayWatch.connectionDescriptor());

    int code = 0;
    // Texts handed over during the start-up wait for its end; a station file among them that
    // waits behind the start-up's own file is said as waiting meanwhile.
    channel.setTarget(&app);
    if (app.initInstance(arguments)) {
        // The first start runs on without its socket (its folder cannot be used, or the
        // socket's path is too long for an address): it says why a later start cannot reach it.
        // A folder that did not answer was said on standard error at once; the log has it too.
        if (channel.folderNotAnswered())
            plog::write(gstr(std::string_view(channel.error())), plog::kindFailure, plog::window::shown,
                        plog::reach::local);
        else if (!channel.listening() && !channel.error().empty())
            std::fprintf(stderr, "halvrun: %s\n", channel.error().c_str());
        // The texts that waited run now.
        channel.setTarget(&app);
        code = app.run();
    }
    const int exitCode = endProgram(code);
    const int status = handOverFailed ? handOverFailedStatus : exitCode;
    const bool callsLeft = finishEnd(true);
    // The window's end is done: the keeper no longer watches it.
    gprogramEnd::windowEnded();
    // A thread the end left still runs (named above): nothing it uses may be freed under it, as
    // the end of the program's static objects would.
    if (callsLeft) {
        // A measured run keeps its figures on this end too.
        trace.reset();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
