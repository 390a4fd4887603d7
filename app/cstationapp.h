// CStationApp: the application object, one for the life of the process. It starts the
// program in a fixed order (settings, the main window, the event log, the core, the user
// database, the station named on the command line), opens and closes the one local station
// the program monitors, runs the idle clean-up, and at exit closes what is still open.
// Everything here runs in the GUI thread; the long waits of a close run on a helper thread
// while the GUI thread goes on handling events.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controls/gprintsystem.h"
#include "app/core/gcorestartup.h"
#include "app/core/gnetworksecurity.h"
#include "app/core/gpagesetup.h"
#include "app/core/grecentstations.h"
#include "app/gremoteshell.h"
#include "app/core/gstationcommands.h"
#include "foundation/gfile.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "platform/endbounds.h"
#include "platform/qt/commandtarget.h"
#include "screens/gimagecodec.h"
#include "station/gshellhooks.h"

class CMainFrame;
namespace platform {
class Thread;
}
class glongTimer;
class QWidget;
class gguiServices;

// The values start-up reads once; the preferences change them later.
struct gappSettings {
    // Security (machine-wide).
    gnetworkSecurity security;
    // Settings (machine-wide).
    int logFileSize = 2048;  // kilobytes
    int logSizeWarning = 0;
    int slowPolling = 0;
    int useGmt = 0;
    // The user's own settings.
    int useSpeaker = 0;
    int blinkInterval = 1000;
    int activateOnAlarm = 0;
    int resizeWindow = 1;
    int redundantConnect = 0;
    int showLocalOnly = 0;

    // Reads every value, a missing one taking its default.
    void read();
};

class CStationApp : public platform::CommandTarget, public gstationCommandTarget {
public:
    // What the program's command line asks for. The arguments are the command line's bytes
    // as the system gave them: the file is named by them, whatever the locale.
    struct commandLine {
        gstr file;               // the station file to open, empty for none
        bool showSplash = true;  // -nologo or /nologo clears it
    };
    static commandLine parseCommandLine(const std::vector<std::string>& arguments);

    // The version text when the build gives none.
    static constexpr const char* unknownVersion = "5.5.??";
    // How long a close waits for the port threads.
    static constexpr std::chrono::milliseconds portCloseTimeout{300000};
    // The bounds of the program's end. Each step of the station's close that runs on a helper
    // thread ends within its bound, or is named in the log and left: the end goes on to the
    // station's close. The controls' stop and kill have bounds of their own, which these
    // exceed by the margin; the ports' threads get the ports' bound, the other steps the last.
    static constexpr std::chrono::milliseconds endStepMargin = platform::endBounds::stepMargin;
    static constexpr std::chrono::milliseconds endPortCloseLimit = platform::endBounds::portsClose;
    static constexpr std::chrono::milliseconds endStepLimit = platform::endBounds::step;
    // How long the end waits for the blink thread: three of its periods and the margin.
    static constexpr std::chrono::milliseconds blinkEndMargin = platform::endBounds::blinkMargin;
    // The main window's idle period.
    static constexpr int idlePeriodMs = 1000;
    // The shortest interval between the log printer's time stamps.
    static constexpr int64_t shortestKeepAliveMs = 1000;

    // Made in the GUI thread. gui: the user interface's services for the core (message
    // boxes, log lines, file dialogs), which must outlive the application object; without
    // one the application uses the Qt services of the program.
    explicit CStationApp(gshellHooks hooks = {}, gguiServices* gui = nullptr);
    ~CStationApp() override;
    CStationApp(const CStationApp&) = delete;
    CStationApp& operator=(const CStationApp&) = delete;

    // The application object, or null.
    static CStationApp* instance();

    // The start-up; false when the program is to end at once (another instance runs, the
    // main window could not be made, or the user gave no log file). arguments: the
    // program's arguments without the program's name, as their bytes.
    bool initInstance(const std::vector<std::string>& arguments);
    // The exit: shuts down a main window that is still up after a whole start-up (its
    // place, the bars' state and the remote stations are saved, as a close of the window
    // saves them), closes a station still open without asking, then the event log.
    // Answers the process's exit code.
    int exitInstance();

    // The end of the user's session on Linux (SIGTERM, SIGINT, SIGHUP): from this call on,
    // such a signal ends the program as a close of its window does, without a question. The
    // signals are taken on a thread of their own, which also watches the display's connection
    // (its descriptor, -1 for none). With finish given, that thread keeps the end: when the
    // window's thread has not taken an end within platform::endBounds::windowTakesEnd (held in
    // a call that does not come back), it closes the station without that thread
    // (endWithoutWindow) and calls finish with the exit status, which must end the process;
    // when the window's end has not been done within the whole end's bound it says so and calls
    // finish too. The window's thread, once the keeper has the end, is held at its next event.
    using endFinish = std::function<void(int status)>;
    void endSessionOnSignals(endFinish finish = {}, int displayDescriptor = -1);
    // The station's close without the window's thread, on the calling thread (the keeper's):
    // the calls to the window are refused from now on, the controls stop, the ports, the uplink
    // and the server let go, the log's last lines are written; the window's sizes and places are
    // not kept, and no object of the station is freed (the window's thread may still read them
    // if its call returns). Answers the exit status: 2 when the display has gone, else 0.
    int endWithoutWindow(bool displayGone);
    // The station's close at any end (the window's or without it): the controls get their bound
    // and are then killed, the station closes, and the blink thread ends.
    void closeStationAtEnd();
    // Ends the session: every event loop that runs (a dialog's as well) ends, and the
    // window's loop does not start after a start-up that the end came during.
    void endSession();
    bool sessionEnded() const { return m_sessionEnded; }
    // Runs the window's event loop until the main window has closed or the session ends;
    // not at all once the session has ended. Answers the loop's exit code.
    int run();

    // The display has gone (its connection broke): the toolkit ends the process from the
    // next event loop that finds it gone, so from this call on none runs. Work that the
    // program waits for on a helper thread is waited for with the GUI thread blocked,
    // calls to the GUI thread are answered as cancelled, and the work that an interrupted
    // wait had started (a close's, an open's) ends first, waited for up to
    // workAwayAfterLossLimit; the log is told of the loss, and names the threads of work
    // that did not end in that time. GUI thread; exitInstance then ends the program as at
    // any other end.
    void loseDisplay();
    static constexpr std::chrono::seconds workAwayAfterLossLimit{5};
    // The exit code of a run whose display went away while it ran (0 is an end the user or the
    // session asked for, 1 a start that could not show its windows).
    static constexpr int displayLostStatus = 2;
    bool displayLost() const { return m_displayLost; }

    // Opens a station file (every way of opening ends here): reads its bytes first, away
    // from the window's thread (what cannot be read is refused before any question), then
    // closes the open station, after asking, and loads the bytes; a gopenResult. A read
    // that the user or the program's end gives up opens nothing (gopenNothing).
    int openStation(const gfileName& file) override;
    // The same, closing the open station without a question (another program asks).
    int openStationClosingWithoutAsking(const gfileName& file) override;
    // How a station file's bytes are read, on a thread of its own that may never end:
    // gfile::readWhole unless a test installs another. The reader owns what it uses, and
    // names in out.path the whole path it read (the window's thread takes it from there and
    // never asks the file system itself).
    using stationFileReader = std::function<gwholeRead(const std::string& path, gfileBytes& out)>;
    void setStationFileReader(stationFileReader reader) { m_stationFileReader = std::move(reader); }
    // While a station file's bytes are awaited: gives the wait up, and closes the main
    // window once the open has returned (the window's close during the wait); true then.
    bool giveUpStationFileWaitThenClose();
    // The name of the away call (platform/awaycall.h) that reads a station file: a reader
    // given up on a file system that does not answer runs on under it, and the program's end
    // names it among the calls it leaves.
    static constexpr const char* stationFileReadName = "station file";
    // What the program's end says of the away calls still running in the whole program (a
    // station file's read, a file box's question, the log's open...), naming each by its
    // thread; empty when none runs.
    static std::string awayCallsLeftText();
    // The same for the threads named (any of the program's that the end leaves).
    static std::string threadsLeftText(const std::vector<std::string>& threads);
    // A read that ends within this time shows no waiting window.
    static constexpr std::chrono::milliseconds stationFileQuietWait{300};
    // How a station's image library is read, on a thread of its own that may never end:
    // gfile::readWhole unless a test installs another. The reader owns what it uses.
    void setImageLibraryReader(stationFileReader reader) { m_imageLibraryReader = std::move(reader); }
    // How long a station's open waits for its image library before it loads with the built-in
    // pictures: as long as any file work waits before it is said not to answer (tests shorten it).
    static const std::chrono::milliseconds imageLibraryWait;
    void setImageLibraryWait(std::chrono::milliseconds wait) { m_imageLibraryWait = wait; }
    // Closes the open station after asking (exiting: the question says the program
    // ends); 1 when closed, 0 when it stays open.
    int closeStation(int exiting) override;
    // The close without a question, in its fixed order.
    void closeStationNow();
    // The close that another program asks for: no question and no way to keep the
    // station; controls that do not end are killed. Nothing while no station is open.
    void closeStationWithoutAsking() override;
    void raiseMainWindow() override;
    void updateMainFrameTitle() override;
    bool openOrCloseUnderWay() const override { return m_busy || m_openOrCloseDepth > 0; }
    // Runs the step once no open or close is under way (at once from the window's loop when
    // none is), in the order asked; dropped at the end. A box shown from here never stands
    // inside an open's or a close's wait, where nobody's answer would hold the station.
    void afterOpensAndCloses(std::function<void()> step);
    // While a station file's bytes are awaited, the file of a command that waits behind that
    // open is said in the log and in the Loading Station window; it is remembered until its
    // open begins, and an end before that says in the log that it was not opened. Without
    // such a wait nothing is said yet (false).
    bool stationCommandWaits(const gfileName& file) override;
    // Until the start-up has ended, texts from other starts wait (see ginstanceChannel).
    bool commandsHeld() const override { return !m_startedUp; }
    // Asks the user for a station file; 1 with the choice in file.
    int askStationFile(gfileName& file);
    void onOpenStation();
    void onCloseStation();
    void onAbout();
    // Page Setup: the printers asked away from the window's thread, then the dialog.
    void onPageSetup();
    gprintAsker& printAsker() { return m_printAsker; }
    // One idle pass: frees what other threads left to free, refreshes the status panes.
    void onIdle();

    bool stationIsOpen() const override;
    grecentStationList& recentStations() { return m_recent; }
    // Full path of the station file opened last; empty before the first.
    const gstr& stationPath() const { return m_stationPath; }
    // Whether a close or an open is under way (a second one is refused meanwhile).
    bool isBusy() const { return m_busy; }
    // Objects of the last station are still held: a control that its kill left, or a port
    // thread, has not ended.
    bool unloadPending() const { return m_unloadPending; }
    // The station file asked for while they were held (the latest), which opens once they
    // have gone; empty when none waits.
    const gstr& openWhenFreed() const { return m_openWhenFreed.path; }

    CMainFrame* mainFrame() const { return m_frame.get(); }
    gshellHooks& hooks() { return m_hooks; }
    const gappSettings& settings() const { return m_settings; }
    gappSettings& settings() { return m_settings; }
    gpageSetup& pageSetup() { return m_pageSetup; }
    const QString& version() const { return m_version; }
    const gstr& helpFilePath() const { return m_helpFilePath; }
    // The core's services as start-up installs them; the gui layer's parts fill what they
    // offer before initInstance.
    gcoreServices& coreServices() { return m_core; }
    // The longest wait for the port threads when a station closes.
    void setPortCloseTimeout(std::chrono::milliseconds limit) { m_portCloseTimeout = limit; }
    // Whether the end left a thread running: a step past its bound, or a control that its
    // kill did not end. What such a thread may still use was not freed; the process must
    // end without freeing it either (std::_Exit).
    bool endLeftThreads() const;
    // Waits up to the limit for the work still away (a step the end left) to end; true once
    // none is left. The application may go only then.
    bool workAwayEndsWithin(std::chrono::milliseconds limit) { return waitForWorkAway(limit).empty(); }

    // The file types, as the first start-up step keeps them in the store's classes: the
    // alias extension gets the document type of the first, unless it has one already or
    // the first has none.
    static void registerFileAlias(const char* extension, const char* alias);
    // Where the class of a file extension is kept in the store (machine-wide).
    static std::string fileClassKey(const char* extension);
    // Measures the application's font for the script dialogs' layout unit.
    static void measureGuiFont();

    // Start-up steps, also used by the preferences.
    bool openLogFile();
    void openImageLibrary();
    void openLogPort();
    // Asks, once the station runs, about the log file that did not answer at the start, the
    // log holding its lines meanwhile: Retry opens it, Cancel chooses another (stored once it
    // opens, as every choice is).
    void askAboutHeldLogFile(const gfileName& silent, bool chosen);
    // The settings store did not answer at the start, so the log file it names is not known:
    // once the store answers (and no open or close is under way), that file takes the lines
    // held meanwhile, or the user is asked for one as at a first start.
    void openLogFileOnceStoreAnswers();
    // The timer of the log printer's time stamps: null until the printer is enabled with
    // an interval.
    glongTimer* logPortTimer() const;

    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

private:
    void pageSetup(const gprinterList& printers);
    // Runs work on a helper thread of that name while the GUI thread handles its events,
    // and returns when the work has ended: true. Outside the GUI thread (or without an
    // application) it runs the work at once; once the display is lost, the GUI thread only
    // waits. During the program's end it waits up to the limit: work that has not ended then
    // is named in the log and left to run (false); it must hold nothing of the caller's.
    static constexpr std::chrono::milliseconds noLimit = std::chrono::milliseconds::max();
    bool waitAway(const char* name, std::function<void()> work, std::chrono::milliseconds limit = endStepLimit);
    // waitAway's wait on a thread other than the window's, once the end runs without it.
    bool waitAwayWithoutWindow(const char* name, std::function<void()> work, std::chrono::milliseconds limit);
    // Work for the window's thread on an away call of its own (platform::AwayCall): whoever
    // waits for it is woken by its end. Each one holds what it shares with its waiter: one
    // left past its bound touches nothing of the application.
    struct awayWork;
    // Starts work as an away call of that name; null when no thread could be had (the work
    // has not run then).
    static std::shared_ptr<awayWork> startAwayWork(const char* name, std::function<void()> work);
    // Counts work among those the display's loss and the end wait for (waitForWorkAway).
    void countWorkAway(const std::shared_ptr<awayWork>& work);
    // Waits for the work's end at most limit (noLimit: as long as it takes), the window's loop
    // serving meanwhile (once the display is lost, the thread only waits); whether it ended.
    bool waitForAwayWork(awayWork& work, std::chrono::milliseconds limit);
    // Waits up to the limit for every work away to end; answers the names of the threads
    // whose work has not.
    std::vector<const char*> waitForWorkAway(std::chrono::milliseconds limit);
    // Frees the last station's objects; false while a thread still uses them.
    bool unloadStation();
    // Whether a thread that uses the last station's objects still runs (asked without waiting).
    static bool lastStationHeld();
    // An open asked for while the last station's objects are held: the file is remembered (the
    // latest one asked for wins), and the box and the log name what holds them and say when the
    // file opens.
    void openOnceFreed(const gfileName& file);
    // From the idle pass: once nothing holds the last station's objects any more, frees them and
    // opens the file remembered meanwhile, when no window of the user's (a dialog, a menu) is
    // open and no open, close or end is under way.
    void finishLeftClose();
    // Reads the station file's bytes on a thread of its own while the window's loop runs;
    // a read that has not ended after stationFileQuietWait shows the Loading Station window
    // naming the file, with Cancel. What cannot be read is told (Retry reads again).
    // gopenOk with the bytes in out; gopenUnusable when the file cannot be read;
    // gopenNothing when the wait was given up (Cancel, the window's close, the session's end).
    int readStationFileAway(const gfileName& file, gfileBytes& out);
    // The image library's file as an open found it: whether one is named, and its bytes (null
    // when it was not read).
    struct libraryForOpen {
        bool named = false;
        std::unique_ptr<gfileBytes> bytes;
    };
    // Reads the image library's file away from the window's thread for a station's open, before
    // the running station closes, waiting for it at most imageLibraryWait and asking nothing
    // meanwhile. What the user is told (a file that does not answer, or cannot be read, with
    // Retry) waits until no open or close is under way; a read that ends later gives its
    // pictures to the running station.
    libraryForOpen readImageLibraryForOpen();
    // Offers what the read found to the library of the station about to load.
    void offerImageLibrary(libraryForOpen library);
    // One read of the library's file, on a thread of the library asker.
    struct libraryRead;
    // Starts a read of the file, or answers the one still out for the same file; null when
    // none could be started (said).
    std::shared_ptr<libraryRead> startLibraryRead(const gfileName& file);
    // The window's thread, once a read has ended.
    void libraryReadEnded(const std::shared_ptr<libraryRead>& read, const gwholeRead& why,
                          const std::shared_ptr<gfileBytes>& bytes);
    // A read that ended past its open's wait, or after a Retry: its pictures go to the running
    // station, or its failure is said, unless another library has been chosen meanwhile.
    void takeLateLibrary(const std::shared_ptr<libraryRead>& read);
    void tellLibraryNotRead(const gfileName& file, const gwholeRead& why);
    void tellLibraryNotAnswering(const gfileName& file);
    // What the user's Retry of a library that could not be read starts.
    void retryImageLibrary(const gfileName& file);
    void runAfterOpensAndClosesSoon();
    void runAfterOpensAndCloses();
    enum class closing { ask, withoutAsking };
    int openStationClosing(const gfileName& file, closing how);
    // Runs the controls' stop with the Closing Station window up; true when none runs.
    bool stopControlsShowingProgress();
    void readHelpPath();
    // The faces of the font families that follow the system's fonts.
    void setFontFaces();

    gshellHooks m_hooks;
    // The GUI thread's hand-over, made here unless the program has one already.
    std::unique_ptr<class gguiThread> m_guiThread;
    std::unique_ptr<gguiServices> m_ownGui;
    gguiServices* m_gui;
    std::unique_ptr<class geventSounds> m_sounds;
    std::unique_ptr<class gqtSclInterface> m_sclInterface;
    gcoreServices m_core;
    gappRemoteShell m_remoteShell;
    gimageCodec m_pictureCodec;
    gappSettings m_settings;
    gpageSetup m_pageSetup;
    QString m_version;
    QString m_printerName;  // the printer Page Setup chose; empty for the default
    gprintAsker m_printAsker;
    gstr m_helpFilePath;
    gstr m_stationPath;
    grecentStationList m_recent;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<class CLoadingProgressLink> m_loadingProgress;
    std::unique_ptr<class QObject> m_silencer;
    // Keeps every window the program opens on the main window's screen.
    std::unique_ptr<QObject> m_placer;
    QPointer<glongTimer> m_logPortTimer;  // a child of the main window
    std::chrono::milliseconds m_portCloseTimeout = portCloseTimeout;
    bool m_busy = false;
    stationFileReader m_stationFileReader;
    stationFileReader m_imageLibraryReader;
    std::chrono::milliseconds m_imageLibraryWait = imageLibraryWait;
    // The library's read still out, which the next open takes instead of starting another.
    std::shared_ptr<libraryRead> m_libraryRead;
    // Its threads: what they read reaches this object only while it lives.
    std::unique_ptr<class gawayAsker> m_libraryAsker;
    // The steps that wait for no open or close to be under way, and whether they run now.
    std::vector<std::function<void()>> m_afterOpens;
    bool m_runningAfterOpens = false;
    // Their timers' and posts' receiver: what is still queued goes with it.
    std::unique_ptr<QObject> m_afterOpensReceiver;
    // The loop that waits for a station file's bytes, while it runs.
    class QEventLoop* m_stationFileWait = nullptr;
    // The file whose bytes it waits for (the display's loss says it was not opened).
    gstr m_stationFileWaitPath;
    // The window that shows that wait, once made.
    class CLoadingStationDialog* m_stationFileWaitDialog = nullptr;
    // Files whose open waits behind another file's open (stationCommandWaits), each with the
    // path of the file it waits for.
    struct openBehind {
        gfileName file;
        gfileName behind;
    };
    std::vector<openBehind> m_opensBehind;
    // The station file to open once the last station's objects have gone; its path is empty
    // when none.
    gfileName m_openWhenFreed;
    bool m_closeAfterFileWait = false;
    // Opens and closes under way, nested ones included, from their first question on.
    int m_openOrCloseDepth = 0;
    bool m_unloadPending = false;
    bool m_logOpened = false;
    bool m_discoveryReleased = false;
    // The session's end: its signals, taken while the application lives, and whether it came.
    std::unique_ptr<class gsessionEndSignals> m_sessionEndSignals;
    endFinish m_endFinish;
    // The end's keeper, on the signals' thread: for each signal or the display's close.
    void keepEnd(bool displayGone);
    // The end runs without the window's thread: no window may be touched.
    std::atomic<bool> m_windowless{false};
    bool windowsGone() const { return m_displayLost || m_windowless.load(); }
    bool m_sessionEnded = false;
    bool m_startedUp = false;  // initInstance ended with the program running
    bool m_displayLost = false;
    // exitInstance runs: the close's steps are bounded.
    bool m_ending = false;
    // A step of the end was left running past its bound.
    bool m_workLeft = false;
    // Work running on helper threads for the GUI thread (waitAway and the controls' stop),
    // until the display's loss or the end has seen it end.
    std::vector<std::shared_ptr<awayWork>> m_workAway;
};
