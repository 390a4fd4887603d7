// CMainFrame: the program's one top-level window. It holds the screen windows as tabs of
// an MDI area, the screen bar at the top and a five-pane status bar (message, ALARM, the
// signed-on user, date, time), carries the menu and accelerators and routes their commands
// (active view, child frame, this window, the application), drives the application's idle
// pass every second, keeps its placement in the user's profile, and runs the final
// shut-down of the user interface when it closes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gmainframelink.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "foundation/gnamedtext.h"
#include "platform/qt/commandtarget.h"
#include "screens/gscreenwindow.h"
#include "security/gmainframe.h"

class CLogBar;
class CScreenBar;
class CScreenView;
class CSignOnStationDialog;
class gremoteStationList;
class gscreenViewHost;
class CStationApp;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class glongTimer;
class gscreen;
class guserRecord;
class gstr;

class CMainFrame : public QMainWindow,
                   public platform::CommandTarget,
                   public gscreenShell,
                   public gmainFrame,
                   public gmainFrameReceiver {
public:
    // The menu bar's menu resource.
    static constexpr uint32_t menuId = 128;
    // The status panes, left to right after the message pane.
    enum class pane { alarm, user, date, time };

    explicit CMainFrame(CStationApp& app);
    ~CMainFrame() override;

    // The window's building (bars, panes, timer); false when a part could not be made.
    bool create();
    // Shows the window at its saved place.
    void restoreWindowPlacement();
    void saveWindowPlacement();
    // Whether the windows' display is still there to show a change on.
    enum class display { present, lost };
    // The final shut-down of the user interface, once per exit: what the window keeps is
    // saved, and it hides, unless its display has gone (no call may reach a display that is
    // gone: the window system's library would fail inside it).
    void shutDown(display shownOn = display::present);
    bool hasShutDown() const { return m_shutDown; }

    // The title: the open station's file, the program's name, the active window's.
    void updateTitle();
    // Numbers the windows of each document again and updates the title.
    void numberWindows();
    // The size a maximised window gains beyond the screen (the profile's VirtualScreenX
    // and VirtualScreenY less the screen's size), as the placement was restored.
    QSize extraMaximisedSize() const { return m_extraMaximisedSize; }
    // A maximised window's rectangle grown by the extra size.
    static QRect maximisedGeometry(const QRect& maximised, const QSize& extra);

    // Recomputes the status panes (the idle pass calls it every second).
    void updatePanes();
    QString paneText(pane p) const;
    // Updates every command's enabled and checked state.
    void updateCommands();

    // Routes a command to the active view, its document, its child frame, this window and
    // the application; false when nobody handles it. The menu, the tool bar and the
    // accelerators run a command only while its state is enabled.
    bool routeCommand(uint32_t id);
    // The command's state as the routing gives it (disabled when nobody handles it).
    platform::CommandState commandState(uint32_t id);
    // The action of a command (menu item, button, accelerator), made on first use.
    QAction* action(uint32_t id);

    // Screen windows.
    QMdiArea* mdiArea() const { return m_mdi; }
    // What the screen windows ask of the main window.
    gscreenViewHost& viewHost();
    CScreenBar* screenBar() const { return m_screenBar; }
    CLogBar* logBar() const { return m_logBar; }
    // The receiver of the ports' step notices, for the device services.
    gportNoticeRelay& portNotices() { return m_portNotices; }
    int& documentsMaximised() { return m_documentsMaximised; }
    // Closes the window that shows the screen (nothing when none does).
    void closeScreenWindow(gscreenWindow* window);
    // Closes every screen window.
    void closeAllScreenWindows();
    // The window arrangements of the Window menu. The tabs show one window at a time, so an
    // arrangement first shows the windows as sub-windows.
    enum class arrangement { cascade, tileHorizontally, tileVertically, icons };
    void arrangeWindows(arrangement how);
    // Runs the Connect Remote Station dialog the user's preference asks for.
    void connectRemoteStation();
    // The active screen window's view, or null.
    CScreenView* activeScreenView() const;
    // The remote stations as this window's choosers offer them.
    gremoteStationList remoteStations();

    // gscreenShell
    void openInMdi(gscreen& screen) override;
    gscreen* runModal(gscreen& screen) override;
    void playAlarmSound() override;

    // gmainFrameReceiver: what other threads post to the window.
    QWidget* window() override { return this; }
    void addLogLine(const gstr& line, int kind) override;
    void addLogLines(const std::vector<glogLine>& lines) override;
    void showStatusText(const QString& text) override;
    void whenNoOpenOrCloseWaits(std::function<void()> step) override;

    // gmainFrame. The shift timer is armed and stopped from any thread (a sign-on from
    // another computer or an uplink port runs in its connection's or port's thread); it runs
    // in the GUI thread.
    void postSignOnResult(int result) override;
    void setShiftTimer(uint32_t milliseconds) override;
    void killShiftTimer() override;
    // The shift timer, read in the GUI thread.
    const glongTimer& shiftTimer() const { return *m_shiftTimer; }

    // platform::CommandTarget: the commands this window handles itself.
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

    // Brings the window forward (restored when minimised, then raised and activated).
    void bringForward();
    // Any thread: asks the registered main window to come forward (a new alarm while the
    // ActivateOnAlarm setting is on); nothing when no window is registered.
    static void postBringForward();
    // A dropped file of another computer: its path's bytes and the computer's name.
    struct gdroppedElsewhere {
        std::string path;
        std::string computer;
    };
    // Opens the one dropped station file (its name's bytes). Several files, a file of
    // another computer and a file that does not open are refused with a message, before
    // the open station's close is asked for.
    void openDroppedFiles(const std::vector<std::string>& paths, const std::vector<gdroppedElsewhere>& elsewhere = {});

    // The log file browser's command line: the program's command line as typed, a blank,
    // the log file as one argument (quoted so that it splits back to the path as it is).
    static gstr logBrowserCommandLine(const gstr& browser, const gstr& logFile);
    // The box that tells of the browser's end with a failure status for the log file: the
    // status, and what it means when the browser is the desktop's opener.
    static gnamedText logBrowserFailedText(const gstr& browser, const gstr& logFile, int status);
    // The user pane's text for a record (empty when its lock is not free at once).
    static QString userPaneText(guserRecord& record, double nowSeconds);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenu();
    // Puts the recent-station entries in place of their menu item.
    void updateRecentMenu();
    // One command of this window: its id, its enable rule, its check rule (null: the item
    // is not a check item) and its handler.
    struct frameCommand {
        uint32_t id;
        bool (*enabled)(CMainFrame&);
        bool (*checked)(CMainFrame&);
        void (*run)(CMainFrame&);
    };
    static const std::vector<frameCommand>& frameCommands();
    // The entry of a command, or null when this window does not handle it.
    static const frameCommand* frameCommandOf(uint32_t id);
    // Has the active window switch to the screen chosen in the screen bar, once the
    // command that chose it has ended.
    void postSwitchScreen();
    void onSubWindowActivated(QMdiSubWindow* sub);
    // The answer of a remote station to a sign-on, in the GUI thread.
    void signOnResult(int result);

    CStationApp& m_app;
    QMdiArea* m_mdi = nullptr;
    CScreenBar* m_screenBar = nullptr;
    CLogBar* m_logBar = nullptr;
    gportNoticeRelay m_portNotices;
    QLabel* m_statusTextPane = nullptr;  // hidden while it has nothing to say
    QLabel* m_alarmPane = nullptr;
    QLabel* m_userPane = nullptr;
    QLabel* m_datePane = nullptr;
    QLabel* m_timePane = nullptr;
    QTimer* m_idleTimer = nullptr;
    glongTimer* m_shiftTimer = nullptr;
    std::map<uint32_t, QAction*> m_actions;
    QAction* m_recentPlace = nullptr;  // the recent-station list's place in the File menu
    QList<QAction*> m_recentEntries;
    std::unique_ptr<class CMainFrameViewHost> m_viewHost;
    QPointer<CScreenView> m_activeView;
    int m_documentsMaximised = 0;
    QSize m_extraMaximisedSize;
    bool m_shutDown = false;
    bool m_signOffChoice = false;
    // The Sign On dialog open at a chosen station, which may wait for that station's answer.
    QPointer<CSignOnStationDialog> m_signOnDialog;
};

// Whether the main menu offers the register dialog: some register of the station allows
// its setting and the signed-on user has the clearance for it.
bool registerDialogOffered(gregisterDialog dialog);
// Runs the register dialog modally, with the register shown first (null: the first listed).
void grunRegisterDialog(gregisterDialog dialog, gregister* reg, QWidget* parent);
