/*
 * Runs the operator's main window: it builds the menu, the bars and the panes, holds the screen
 * windows as tabs, and carries commands and station events between them and the application.
 * create() has to come first, since it makes the widgets and timers the rest works with and ends
 * by making the window known to the core. A command travels from the active view outward until
 * something handles it, and its enabled state is asked for along the same path. The post functions
 * queue their work to the GUI thread. shutDown() takes the window away from the core before it
 * saves the layout.
 */
#include "app/cmainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QGuiApplication>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/cchildframe.h"
#include "app/gwindowarrangement.h"
#include "app/controls/clogbar.h"
#include "app/controls/guitext.h"
#include "app/cstationstatuswindow.h"
#include "app/cstatustextpane.h"
#include "app/controls/clogwindow.h"
#include "app/controls/cownerdrawnlists.h"
#include "app/controls/csplashwindow.h"
#include "app/controls/gbarstate.h"
#include "app/controls/gclockpanes.h"
#include "app/controls/gwatchedstart.h"
#include "app/dialogs/ccalibrationdialog.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "app/dialogs/cconnectremotestation.h"
#include "app/screenwindows/cpopupscreendialog.h"
#include "app/screenwindows/cscreendoc.h"
#include "app/screenwindows/cscreenview.h"
#include "app/screenwindows/gscreenviewhost.h"
#include "net/gremoteclient.h"
#include "net/gsocket.h"
#include "app/dialogs/climitsdialog.h"
#include "app/dialogs/cpassworddialogs.h"
#include "app/dialogs/cresponsetimesdialog.h"
#include "app/dialogs/csignondialog.h"
#include "app/cscreenbar.h"
#include "app/cstationapp.h"
#include "app/geventsounds.h"
#include "app/dialogs/gremotestationlist.h"
#include "resources/stringids.h"
#include "app/core/gpreferences.h"
#include "app/core/grecentstations.h"
#include "app/glongtimer.h"
#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/gregistrykey.h"
#include "foundation/gthread.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "platform/filesystem.h"
#include "platform/muldiv.h"
#include "platform/process.h"
#include "platform/qt/menuresource.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregisterhooks.h"
#include "screens/gblink.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "security/gsecurityservices.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gimagelibrary.h"
#include "station/gstationloader.h"

namespace {

// The accelerators, in their table's order.
struct accelerator {
    uint32_t id;
    QKeySequence keys;
};
// action() goes through the whole table for each new command, so if an id stood here twice the
// later keys would replace the earlier ones.
const accelerator accelerators[] = {
    {commandCapture, QKeySequence(Qt::CTRL | Qt::Key_C)},       {commandNewWindow, QKeySequence(Qt::CTRL | Qt::Key_N)},
    {commandOpenStation, QKeySequence(Qt::CTRL | Qt::Key_O)},   {commandPrint, QKeySequence(Qt::CTRL | Qt::Key_P)},
    {commandHelp, QKeySequence(Qt::Key_F1)},                     {commandNextAlarm, QKeySequence(Qt::Key_F2)},
    {commandAcknowledgeAlarms, QKeySequence(Qt::Key_F4)},        {commandNextScreen, QKeySequence(Qt::Key_PageDown)},
    {commandPreviousScreen, QKeySequence(Qt::Key_PageUp)},
};

// Where the window keeps its placement and its bars' layout (per user).
const char generalSection[] = "General";
// The doubled backslash is one in the string, which separates a key from its subkey. With a single
// one, the digits after it would be read as an octal escape and put a null character into the
// name.
const char barsSection[] = "Control Bars\\0000";
const char barsSummarySection[] = "Control Bars\\0000-Summary";

// Closes a screen window's child frame; the view goes with it.
QMdiSubWindow* frameOf(QWidget* view) {
    // The view itself is tried first, then its parents outward; null comes back when no sub-window
    // holds it.
    for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) return sub;
    }
    return nullptr;
}

}  // namespace

// The starting values are those of the response times dialog, and each branch replaces the
// clearance and the flag together. Both must then pass: the flag is not 0 and the session has the
// clearance locally. A new dialog without a branch of its own would be judged as if it were the
// response times dialog.
bool registerDialogOffered(gregisterDialog dialog) {
    int clearance = gclearanceLevels::setResponseTime;
    const std::atomic<int>* offered = &ganyResponseTimeSettable;
    if (dialog == gregisterDialog::calibration) {
        clearance = gclearanceLevels::calibrate;
        offered = &ganyRegisterCalibratable;
    } else if (dialog == gregisterDialog::limits) {
        clearance = gclearanceLevels::setLimits;
        offered = &ganyRegisterLimitsSettable;
    } else if (dialog == gregisterDialog::configureData) {
        clearance = gclearanceLevels::setName;
        offered = &ganyRegisterPersistent;
    }
    return offered->load() != 0 && gmayLocally(gsecuritySession(), clearance) != 0;
}

// Each dialog lives on the stack and exec() holds the call until it is closed. The event loop runs
// meanwhile, so reg must stay valid for all of that time.
void grunRegisterDialog(gregisterDialog dialog, gregister* reg, QWidget* parent) {
    switch (dialog) {
    case gregisterDialog::calibration: {
        CCalibrationDialog d(reg, parent);
        d.exec();
        break;
    }
    case gregisterDialog::limits: {
        CLimitsDialog d(reg, parent);
        d.exec();
        break;
    }
    case gregisterDialog::responseTimes: {
        CResponseTimesDialog d(reg, parent);
        d.exec();
        break;
    }
    case gregisterDialog::configureData: {
        CConfigureDataDialog d(reg, parent);
        d.exec();
        break;
    }
    }
}

// The main window as the screen windows see it.
class CMainFrameViewHost : public gscreenViewHost {
public:
    // Keeps two references, so the window and the application must outlive this object; the window
    // owns it through m_viewHost.
    CMainFrameViewHost(CMainFrame& frame, CStationApp& app) : m_frame(frame), m_app(app) {}

    bool onCommand(uint32_t id) override { return m_frame.routeCommand(id); }
    // True in every case: commandState() has an answer for any command, grey and unchecked when
    // nobody handles it.
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override {
        state = m_frame.commandState(id);
        return true;
    }
    void showScreen(gscreen& screen) override { m_frame.screenBar()->fillChooser(screen); }
    void clearScreenBar() override { m_frame.screenBar()->clearChooser(); }
    gscreen* selectedScreen() override { return m_frame.screenBar()->selectedScreen(); }
    void closeAllDocuments() override {
        // The loop walks a copy of the list, since closing a document may take it out of the open
        // ones.
        const std::vector<CScreenDoc*> open = CScreenDoc::openDocuments();
        for (CScreenDoc* doc : open) doc->closeDocument();
    }
    bool resizeWindowOnSwitch() override { return gresizeWindow.load() != 0; }
    gpageSetup pageSetup() override { return m_app.pageSetup(); }
    // This host can run every register dialog; whether one is on offer at the moment is what
    // registerDialogOffered() answers.
    bool hasRegisterDialog(gregisterDialog) override { return true; }
    void runRegisterDialog(gregisterDialog dialog, gregister& reg) override {
        grunRegisterDialog(dialog, &reg, nullptr);
    }
    QWidget* menuOwner() override { return &m_frame; }
    gstr remoteStationName(gscreenConnection& screens) override { return gremoteStationList::stationName(screens); }
    gstationConnection* stationConnection(gscreenConnection& screens) override {
        return gremoteStationList::connectionOf(screens);
    }

private:
    CMainFrame& m_frame;
    CStationApp& m_app;
};

// The list is given a callable and no screen: whenever that runs, it looks up the view active at
// that moment. It captures this window, so it must not run after the window is gone.
gremoteStationList CMainFrame::remoteStations() {
    return gremoteStationList([this]() -> gscreen* {
        CScreenView* view = activeScreenView();
        return view ? view->document().getScreen() : nullptr;
    });
}

// The view host gets the window before create() has run, which is allowed because its constructor
// stores the reference and calls nothing.
CMainFrame::CMainFrame(CStationApp& app) : m_app(app), m_viewHost(std::make_unique<CMainFrameViewHost>(*this, app)) {}

gscreenViewHost& CMainFrame::viewHost() { return *m_viewHost; }

// Null when the MDI area is not made yet, when no sub-window is active, or when the active one
// holds something other than a screen view. Callers have to test for it.
CScreenView* CMainFrame::activeScreenView() const {
    QMdiSubWindow* sub = m_mdi ? m_mdi->activeSubWindow() : nullptr;
    return sub ? dynamic_cast<CScreenView*>(sub->widget()) : nullptr;
}

// The view left is deactivated before the new one is activated, so two views are not active at
// once. When the same view comes again neither is told, but the title and the commands are still
// refreshed.
void CMainFrame::onSubWindowActivated(QMdiSubWindow* sub) {
    CScreenView* now = sub ? dynamic_cast<CScreenView*>(sub->widget()) : nullptr;
    if (m_activeView != now) {
        if (m_activeView) m_activeView->activateView(false);
        m_activeView = now;
        if (now) now->activateView(true);
    }
    // No screen window is active: the bar lists nothing, also when the window that was
    // active went before it could be deactivated (its station's screens may be going).
    if (!now && m_screenBar) m_screenBar->clearChooser();
    updateTitle();
    updateCommands();
}

CMainFrame::~CMainFrame() {
    // The receiver is cleared just when it is this window, so that one set by another window stays
    // in place.
    if (getMainFrameReceiver() == this) setMainFrameReceiver(nullptr);
    // After shutDown() the services are already given back; this serves a window that is destroyed
    // without it.
    if (!m_shutDown) {
        gsecurityServices services = gsecurityServices::installed();
        if (services.mainFrame == this) {
            services.mainFrame = nullptr;
            services.askEmergencyPassword = nullptr;
            gsecurityServices::install(services);
        }
    }
}

bool CMainFrame::create() {
    setObjectName(QStringLiteral("mainFrame"));
    setAcceptDrops(true);
    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::TabbedView);
    m_mdi->setTabsClosable(true);
    m_mdi->setTabsMovable(true);
    m_mdi->setDocumentMode(true);
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    // The signal also comes with a null window, when no sub-window is active any more.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) { onSubWindowActivated(sub); });

    // The status bar: the message pane, then ALARM, the user, the date and the time.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    // Permanent widgets stand at the right end of the status bar in the order they are added, so
    // the order of the calls to this lambda is the order of the panes on the screen.
    auto makePane = [&](const char* name) {
        auto* label = new QLabel(bar);
        label->setObjectName(QString::fromLatin1(name));
        // A user's name, signed on here or at a remote station, is shown as it stands.
        label->setTextFormat(Qt::PlainText);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(label);
        return label;
    };
    // A lasting text (the log file that cannot be written) stands in the message pane's
    // place; a menu's prompt covers it only while the menu is open. A long text is wrapped
    // there, never cut, and never widens the window.
    m_statusTextPane = new CStatusTextPane(bar);
    m_statusTextPane->setObjectName(QStringLiteral("statusTextPane"));
    m_statusTextPane->hide();
    // The stretch of 1 gives this pane the width that the permanent panes leave over.
    bar->addWidget(m_statusTextPane, 1);
    m_alarmPane = makePane("alarmPane");
    // The width is fixed once for the alarm text plus 8 pixels, so the neighbouring panes do not
    // move when the text comes and goes.
    m_alarmPane->setMinimumWidth(m_alarmPane->fontMetrics().horizontalAdvance(gui::stringText(stringPaneAlarm)) + 8);
    m_userPane = makePane("userPane");
    m_datePane = makePane("datePane");
    m_timePane = makePane("timePane");

    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(CStationApp::idlePeriodMs);
    // The bar is tested for null because this timer is started before the bar is made.
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        m_app.onIdle();
        if (m_screenBar) m_screenBar->chooser()->refreshAlarmColour();
    });
    m_idleTimer->start();

    // Made here but not started: setShiftTimer() starts it with its time, and when that is over
    // the sign-on procedure runs for the session.
    m_shiftTimer = new glongTimer([] { gsignOnTimerProc(gsecuritySession()); }, this);

    // The menu is built before the screen bar. Both get their commands from action(), so a command
    // that stands in both is one QAction, with the text the menu gave it.
    buildMenu();
    m_screenBar = new CScreenBar(gui::stringText(stringToolBarTitle), [this](uint32_t id) { return action(id); }, this);
    addToolBar(Qt::TopToolBarArea, m_screenBar);
    // QComboBox sends activated when the operator picks an entry and not when code changes the
    // selection, so filling the chooser switches no screen.
    connect(m_screenBar->chooser(), qOverload<int>(&QComboBox::activated), this,
            [this](int) { routeCommand(commandSwitchScreen); });

    // The log bar at the bottom.
    m_logBar = new CLogBar(this);
    m_logBar->setObjectName(QStringLiteral("logBar"));
    m_logBar->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    // The sizes are loaded before dockedHeight() is asked for the height that resizeDocks()
    // applies.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) m_logBar->loadSizes(screen->size());
    addDockWidget(Qt::BottomDockWidgetArea, m_logBar);
    resizeDocks({m_logBar}, {m_logBar->dockedHeight()}, Qt::Vertical);

    // The saved layout of the bars.
    grestoreBarState(*this, barsSection);

    updatePanes();
    updateTitle();

    CSplashWindow::showSplashScreen(this);

    // From here on the core reaches this window.
    gsecurityServices services = gsecurityServices::installed();
    services.mainFrame = this;
    services.askEmergencyPassword = gaskEmergencyPassword;
    gsecurityServices::install(services);
    // Set at the very end, because the calls that arrive through it use the log bar, the panes and
    // the shift timer made above.
    setMainFrameReceiver(this);
    return true;
}

// Makes the action of a command at its first use and returns the same one from then on, so that
// the menu, the bar and the shortcut share one enabled and one checked state. The window is its
// parent and deletes it.
QAction* CMainFrame::action(uint32_t id) {
    auto found = m_actions.find(id);
    if (found != m_actions.end()) return found->second;
    auto* a = new QAction(this);
    a->setData(id);
    // The text has up to two parts: "Opens a station file\nOpen" gives the status tip "Opens a
    // station file" and the tool tip and text "Open". Without a line break the whole text serves
    // for all three.
    const QString prompt = gui::stringText(id);
    const qsizetype newline = prompt.indexOf(QLatin1Char('\n'));
    a->setStatusTip(newline < 0 ? prompt : prompt.left(newline));
    const QString tip = newline < 0 ? prompt : prompt.mid(newline + 1);
    a->setToolTip(tip);
    a->setText(tip);
    for (const accelerator& acc : accelerators) {
        if (acc.id == id) a->setShortcut(acc.keys);
    }
    a->setShortcutContext(Qt::WindowShortcut);
    // A disabled command is never run, whatever the action's state shown last.
    connect(a, &QAction::triggered, this, [this, id] {
        if (commandState(id).enabled) routeCommand(id);
    });
    // Just the commands with a checked entry become checkable; updateCommands() sets no check on
    // the others.
    if (const frameCommand* command = frameCommandOf(id); command != nullptr && command->checked != nullptr)
        a->setCheckable(true);
    // Adding the action to the window itself makes its shortcut work even when no menu or bar
    // shows the command.
    addAction(a);
    m_actions[id] = a;
    return a;
}

void CMainFrame::buildMenu() {
    const platform::MenuResource* menu = platform::menuResource(menuId);
    // Without the resource the menu bar stays empty and create() goes on.
    if (menu == nullptr) return;
    // A std::function, because the lambda has to call itself for submenus. It captures locals by
    // reference and so must not be used after this call; the slots connected inside it run later
    // and therefore capture this alone.
    std::function<void(QMenu*, const std::vector<platform::MenuItem>&)> fill =
        [&](QMenu* into, const std::vector<platform::MenuItem>& items) {
            for (const platform::MenuItem& item : items) {
                if (item.kind == platform::MenuItem::Kind::separator) {
                    into->addSeparator();
                } else if (item.kind == platform::MenuItem::Kind::popup) {
                    // A submenu is filled by the same function, to whatever depth the resource
                    // goes.
                    fill(into->addMenu(platform::menuText(item.text)), item.items);
                } else if (item.id == grecentStationList::firstCommand) {
                    // This greyed line marks the place of the recent stations. It stays in the
                    // menu for good: updateRecentMenu() puts the entries before it and hides it
                    // while there are some.
                    m_recentPlace = into->addAction(platform::menuText(item.text));
                    m_recentPlace->setEnabled(false);
                    connect(into, &QMenu::aboutToShow, this, [this] { updateRecentMenu(); });
                } else {
                    QAction* a = action(item.id);
                    QString text = platform::menuText(item.text);
                    // "Open\tCtrl+O" becomes "Open": the action has its own shortcut, which the
                    // menu shows, and the keys would otherwise stand there twice.
                    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
                    a->setText(tab < 0 ? text : text.left(tab));
                    into->addAction(a);
                }
            }
            // Connected after the slot for the recent stations. Qt runs slots in the order they
            // were connected, so the entries just put in get their state here too.
            connect(into, &QMenu::aboutToShow, this, [this] { updateCommands(); });
        };
    for (const platform::MenuItem& popup : menu->items) {
        // An item that stands directly on the menu bar without being a popup is passed over.
        if (popup.kind != platform::MenuItem::Kind::popup) continue;
        QMenu* m = menuBar()->addMenu(platform::menuText(popup.text));
        fill(m, popup.items);
    }
}

void CMainFrame::connectRemoteStation() {
    // The preference is read at each call, so a change takes effect the next time. Both dialogs
    // are then run through their common base.
    std::unique_ptr<CConnectStationDialog> dialog;
    if (gpreferences::redundantConnect != 0)
        dialog = std::make_unique<CRedundantConnectDialog>(this);
    else
        dialog = std::make_unique<CConnectRemoteStationDialog>(this);
    dialog->refreshNetworkWindow = [] { CNetworkWindow::refreshList(); };
    dialog->exec();
}

// Rebuilds the entries whenever the menu is about to open. Removing an action from the menu does
// not delete it: it stays in m_actions, and action() returns it again for the same position.
void CMainFrame::updateRecentMenu() {
    if (m_recentPlace == nullptr) return;
    // QMenu::addAction() with a text makes the action a child of that menu, so the parent of the
    // place is the menu to fill.
    QMenu* menu = qobject_cast<QMenu*>(m_recentPlace->parent());
    for (QAction* a : m_recentEntries) menu->removeAction(a);
    m_recentEntries.clear();
    const grecentStationList& list = m_app.recentStations();
    for (size_t i = 0; i < list.count(); ++i) {
        // The ids from firstCommand upwards belong to the list: the third entry has i = 2, the id
        // firstCommand + 2 and a text that begins with "&3 ". The file name is filled in last, so
        // a "%1" in it stays as it is.
        QAction* a = action(grecentStationList::firstCommand + static_cast<uint32_t>(i));
        a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(gui::fromFileName(gstr(list.entry(i)))));
        menu->insertAction(m_recentPlace, a);
        m_recentEntries.append(a);
    }
    m_recentPlace->setVisible(list.count() == 0);
}

// Offers the command to the active view, its document, the sub-window if it is a command target,
// this window and finally the application; the first that returns true ends the search.
// commandState() must keep the same order, or a command could show the state of one handler and be
// run by another.
bool CMainFrame::routeCommand(uint32_t id) {
    QMdiSubWindow* sub = m_mdi ? m_mdi->activeSubWindow() : nullptr;
    if (CScreenView* view = activeScreenView()) {
        if (view->onCommand(id) || view->document().onCommand(id)) return true;
    }
    if (auto* child = dynamic_cast<platform::CommandTarget*>(sub); child && child->onCommand(id)) return true;
    if (onCommand(id)) return true;
    return m_app.onCommand(id);
}

platform::CommandState CMainFrame::commandState(uint32_t id) {
    platform::CommandState state;
    QMdiSubWindow* sub = m_mdi ? m_mdi->activeSubWindow() : nullptr;
    if (CScreenView* view = activeScreenView()) {
        if (view->onUpdateCommand(id, state) || view->document().onUpdateCommand(id, state)) return state;
    }
    // The cast also gives null when no sub-window is active, so that case needs no test of its
    // own.
    if (auto* child = dynamic_cast<platform::CommandTarget*>(sub); child && child->onUpdateCommand(id, state))
        return state;
    if (onUpdateCommand(id, state)) return state;
    if (m_app.onUpdateCommand(id, state)) return state;
    // Nobody handles it: grey.
    return {.enabled = false, .checked = false};
}

// Reaches the actions made so far. The states shown are those of the last call, which is why the
// slot in action() asks again before it runs a command.
void CMainFrame::updateCommands() {
    for (auto& [id, a] : m_actions) {
        const platform::CommandState state = commandState(id);
        a->setEnabled(state.enabled);
        if (a->isCheckable()) a->setChecked(state.checked);
    }
}

// Queued, so that the switch begins after the caller has returned to the event loop; with this
// form the call may also come from another thread.
void CMainFrame::postSwitchScreen() {
    QMetaObject::invokeMethod(this, [this] { routeCommand(commandSwitchScreen); }, Qt::QueuedConnection);
}

void CMainFrame::arrangeWindows(arrangement how) {
    // Tabs neither overlap nor share the area: the windows become sub-windows, and stay so.
    if (m_mdi->viewMode() == QMdiArea::TabbedView) m_mdi->setViewMode(QMdiArea::SubWindowView);
    const QRect area = m_mdi->viewport()->rect();
    // The active window last, so that it ends on top of a cascade.
    QList<QMdiSubWindow*> open;
    QList<QMdiSubWindow*> minimised;
    // Hidden windows go into neither list, so they take up no place in the arrangement.
    for (QMdiSubWindow* sub : m_mdi->subWindowList(QMdiArea::ActivationHistoryOrder)) {
        if (sub->isHidden()) continue;
        (sub->isMinimized() ? minimised : open).append(sub);
    }
    QList<QSize> iconSizes;
    for (QMdiSubWindow* sub : minimised) iconSizes.append(sub->size());
    const QList<QRect> icons = giconGeometries(iconSizes, area);
    for (qsizetype i = 0; i < minimised.size(); ++i) minimised[i]->setGeometry(icons[i]);
    // The minimised windows have been lined up by now, which is done for every arrangement;
    // without open windows there is nothing more to place.
    if (how == arrangement::icons || open.isEmpty()) return;

    QList<QRect> places;
    const int count = static_cast<int>(open.size());
    if (how == arrangement::cascade) {
        // front() is valid here, because an empty list has returned above.
        const int step = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, open.front());
        places = gcascadeGeometries(count, area, step, area.size() / 2);
    } else {
        places = gtileGeometries(count, area, how == arrangement::tileHorizontally ? Qt::Horizontal : Qt::Vertical);
    }
    for (qsizetype i = 0; i < open.size(); ++i) {
        // A maximised window is restored before it gets its rectangle, as it would otherwise keep
        // the maximised state. Raising the windows in list order then leaves the last one on top.
        if (open[i]->isMaximized()) open[i]->showNormal();
        open[i]->setGeometry(places[i]);
        open[i]->raise();
    }
}

// With the browser "less -R" and the file "/logs/my day.log" the line is "less -R", a space and
// the file as one quoted argument. Quoting the browser here would make "-R" part of the program's
// name.
gstr CMainFrame::logBrowserCommandLine(const gstr& browser, const gstr& logFile) {
    // The browser is a command line (a program the user picked is one word of it, quoted
    // where its path needs it); the log file is one argument after it, whatever its path holds.
    gstr line;
    line.assignFrom(browser);
    line.appendChar(' ');
    const std::string file = platform::quoteArgument(logFile.view());
    line.append(file.data(), static_cast<int32_t>(file.size()));
    return line;
}

// The message has four parts in a fixed order: the status, the log file, the browser's command
// line and the meaning of the status, which is empty for a program other than the desktop's
// opener.
gnamedText CMainFrame::logBrowserFailedText(const gstr& browser, const gstr& logFile, int status) {
    // Another program's statuses are its own: only the opener's are known.
    const std::vector<std::string> command = platform::splitCommandLine(browser.view());
    // Just the last part of the program's path is compared, so the opener is recognised with or
    // without a directory. An empty command line gives no words, and front() must not be called on
    // it.
    const bool opener = !command.empty() && std::filesystem::path(command.front()).filename() == gdesktopOpener;
    gstr number;
    number.appendInt(status);
    // The log file and the browser's command line are the system's names.
    return gnamedText::format(stringLogBrowserFailed, {number, gsystemName(logFile), gsystemName(browser),
                                                       opener ? gopenerStatusMeaning(status) : gstr()});
}

// With the station plant.stn open and window 2 of the document Boiler active, the title is
// "plant.stn", the application's name and "Boiler:2", joined by " - ". A maximised sub-window adds
// nothing here, and the number 0 adds no suffix.
void CMainFrame::updateTitle() {
    QString title;
    if (m_app.stationIsOpen()) {
        const QString file = QFileInfo(gui::fromFileName(m_app.stationPath())).fileName();
        if (!file.isEmpty()) title = file + QStringLiteral(" - ");
    }
    title += gui::stringText(stringApplicationName);
    QMdiSubWindow* sub = m_mdi ? m_mdi->activeSubWindow() : nullptr;
    if (sub != nullptr && !sub->isMaximized() && !sub->windowTitle().isEmpty()) {
        title += QStringLiteral(" - ") + sub->windowTitle();
        const auto* child = dynamic_cast<const CChildFrame*>(sub);
        if (child != nullptr && child->windowNumber() > 0) title += QStringLiteral(":%1").arg(child->windowNumber());
    }
    setWindowTitle(title);
}

// Called when a screen window has opened and after one has been destroyed, because either can
// change the numbers of the others. The title is made anew at the end, since it shows the active
// window's number.
void CMainFrame::numberWindows() {
    if (m_mdi == nullptr) return;
    // The windows of each document, in the order they were opened.
    std::vector<std::pair<const void*, std::vector<CChildFrame*>>> documents;
    for (QMdiSubWindow* sub : m_mdi->subWindowList(QMdiArea::CreationOrder)) {
        auto* child = dynamic_cast<CChildFrame*>(sub);
        if (child == nullptr) continue;
        const auto* view = dynamic_cast<const CScreenView*>(child->widget());
        // A frame without a screen view is its own key, so it forms a group of one and gets no
        // number.
        const void* document = view != nullptr ? static_cast<const void*>(&view->document()) : child;
        auto at = std::find_if(documents.begin(), documents.end(), [&](const auto& d) { return d.first == document; });
        if (at == documents.end()) documents.push_back({document, {child}});
        else at->second.push_back(child);
    }
    for (const auto& d : documents) CChildFrame::numberWindows(d.second);
    updateTitle();
}

// The corner stays and the size grows: 1920 x 1040 at 0, 0 with an extra 1920 x 0 gives 3840 x
// 1040 at 0, 0.
QRect CMainFrame::maximisedGeometry(const QRect& maximised, const QSize& extra) {
    return QRect(maximised.topLeft(), maximised.size() + extra);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // An extra size of 0 x 0, as it is when no virtual screen size is set, leaves the window
    // manager's size alone.
    if (event->type() != QEvent::WindowStateChange || !isMaximized() || m_extraMaximisedSize.isNull()) return;
    // The window manager sizes the maximised window first; it then grows by the extra size.
    QTimer::singleShot(0, this, [this] {
        // The state is tested again, because the window may have been restored before the timer
        // fires.
        if (isMaximized()) setGeometry(maximisedGeometry(geometry(), m_extraMaximisedSize));
    });
}

// Gives an empty text when the record cannot be locked, the no-user text when it has no name, the
// remote form when it has no shift end, and otherwise the name, with the time left in brackets
// while the shift lasts.
QString CMainFrame::userPaneText(guserRecord& record, double nowSeconds) {
    // The timeout of 0 keeps the GUI thread from waiting for a thread that holds the record.
    if (record.mutex.lock(gtimeout(0)) == 0) return QString();
    QString text;
    if (record.name.isNull()) {
        text = gui::stringText(stringNoUser);
    } else if (record.shiftEndDate.isUnset()) {
        text = record.secondName.isNull()
                   ? gui::stringText(stringUserRemoteFormat).replace(QStringLiteral("%s"), gui::latin1(record.name))
                   : QStringLiteral("%1 (%2)").arg(gui::latin1(record.name), gui::latin1(record.secondName));
    } else {
        const double left = record.shiftEndTime - nowSeconds;
        if (left > 0) {
            // Rounded up, so that a last part of a second still counts as 1: 3660.4 seconds left
            // become 3661 and show as 1:01:01.
            const long s = static_cast<long>(std::ceil(left));
            // The separator follows the operator's locale: a full stop if its short time format
            // contains one, else a colon.
            const QString sep = QLocale().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('.'))
                                    ? QStringLiteral(".")
                                    : QStringLiteral(":");
            // The time is made first and the name put in last, in one step: a name may hold
            // "%2" and the like, which a later arg() would fill.
            const QString time = QStringLiteral("%1%2%3%4%5")
                                     .arg(s / 3600)
                                     .arg(sep)
                                     .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                                     .arg(sep)
                                     .arg(s % 60, 2, 10, QLatin1Char('0'));
            text = QStringLiteral("%1 (%2)").arg(gui::latin1(record.name), time);
        } else {
            text = gui::latin1(record.name);
        }
    }
    // Every branch after the lock comes through here; a return added above would leave the record
    // locked.
    record.mutex.release();
    return text;
}

void CMainFrame::updatePanes() {
    m_alarmPane->setText(gblink::isAnyBlinking() ? gui::stringText(stringPaneAlarm) : QString());

    // The user of the active window's station: a remote station's screens carry the record
    // of the user signed on there.
    const CScreenView* view = activeScreenView();
    gscreen* shown = view ? view->screen() : nullptr;
    // Without a screen to show, the pane follows the user signed on at this station.
    guserRecord& record = shown ? shown->userRecord() : gsecuritySession().current;
    const QString user = userPaneText(record, gnowSeconds(1));
    bool signedOn = false;
    // userPaneText() has released the record, so it is locked once more to read the name. If that
    // fails, nobody counts as signed on this time and the pane is blank until the next update.
    if (record.mutex.lock(gtimeout(0)) != 0) {
        signedOn = !record.name.isNull();
        record.mutex.release();
    }
    m_userPane->setText(signedOn ? user : QString());
    // When nobody is signed on the pane is empty but as wide as the no-user text, so it does not
    // shrink to nothing.
    const QString measured = signedOn ? user : gui::stringText(stringNoUser);
    m_userPane->setMinimumWidth(m_userPane->fontMetrics().horizontalAdvance(measured) + 8);

    gshowClock(*m_datePane, *m_timePane);
    updateCommands();
}

QString CMainFrame::paneText(pane p) const {
    switch (p) {
    case pane::alarm: return m_alarmPane->text();
    case pane::user: return m_userPane->text();
    case pane::date: return m_datePane->text();
    case pane::time: return m_timePane->text();
    }
    return {};
}

// Has to run before the first screen window opens, since showAsSet() reads the documents-maximised
// setting that is loaded here.
void CMainFrame::restoreWindowPlacement() {
    const gregistryKey general(generalSection, gregistryKey::currentUser);
    const int maximizeApp = general.readInt("MaximizeApp", 0);
    m_documentsMaximised = general.readInt("MaximizeDoc", 0);
    // The default of -1 marks a value that was not saved. One negative value among the four is
    // enough to drop the whole placement, as a part of a rectangle is of no use.
    int x = general.readInt("PosX", -1), y = general.readInt("PosY", -1);
    int cx = general.readInt("SizeX", -1), cy = general.readInt("SizeY", -1);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize(1024, 768);
    const gregistryKey summary(barsSummarySection, gregistryKey::currentUser);
    // Where no screen size was saved, the present one stands in for it, so the scaling below does
    // nothing.
    const int savedCx = summary.readInt("ScreenCX", size.width());
    const int savedCy = summary.readInt("ScreenCY", size.height());
    // Read only: set by hand where the maximised window is to span several monitors.
    const gregistryKey top(gregistryKey::currentUser);
    // VirtualScreenX = 3840 on a screen 1920 wide gives 1920 extra. A value that is not set falls
    // back to the screen's own size and gives 0, and changeEvent() does nothing when both are 0.
    m_extraMaximisedSize = QSize(top.readInt("VirtualScreenX", size.width()) - size.width(),
                                 top.readInt("VirtualScreenY", size.height()) - size.height());
    if (x < 0 || y < 0 || cx < 0 || cy < 0) {
        if (maximizeApp != 0) showMaximized();
        else show();
        return;
    }
    // Saved on a screen 1280 wide and restored on one 1920 wide, x = 100 becomes 150 and a width
    // of 800 becomes 1200. The test for a positive saved width keeps 0 out of the division.
    if (savedCx > 0 && size.width() != savedCx) {
        x = platform::mulDiv(x, size.width(), savedCx);
        cx = platform::mulDiv(cx, size.width(), savedCx);
    }
    if (savedCy > 0 && size.height() != savedCy) {
        y = platform::mulDiv(y, size.height(), savedCy);
        cy = platform::mulDiv(cy, size.height(), savedCy);
    }
    move(x, y);
    resize(cx, cy);
    show();
}

void CMainFrame::saveWindowPlacement() {
    const gregistryKey general(generalSection, gregistryKey::currentUser);
    general.writeInt("MaximizeApp", isMaximized() ? 1 : 0);
    // The child frames write into this member at each change of their state, so it holds the
    // operator's last choice.
    general.writeInt("MaximizeDoc", m_documentsMaximised);
    // The position of the whole window and the size of its inside, as they are restored.
    general.writeInt("PosX", pos().x());
    general.writeInt("PosY", pos().y());
    general.writeInt("SizeX", width());
    general.writeInt("SizeY", height());
}

void CMainFrame::shutDown(display shownOn) {
    // A second call does nothing. The flag also tells the destructor that the services have been
    // given back.
    if (m_shutDown) return;
    m_shutDown = true;
    // The uplink readers are stopped while the receiver is still set; it is cleared just after.
    grunHook(m_app.hooks().stopUplinkReaders);
    // From here on no thread reaches this window.
    setMainFrameReceiver(nullptr);
    {
        gsecurityServices services = gsecurityServices::installed();
        if (services.mainFrame == this) services.mainFrame = nullptr;
        services.askEmergencyPassword = nullptr;
        gsecurityServices::install(services);
    }
    // Both timers call into the application or the session, so they are stopped before the rest is
    // taken down.
    m_idleTimer->stop();
    m_shiftTimer->stop();

    const gregistryKey settings("Settings");
    gfileName library;
    // Without an image library the value is deleted, so that an earlier name does not come back at
    // the next start.
    if (gimageLibrary::getFileName(library) != 0) settings.writeString("ImageLib", library.path.c_str());
    else settings.deleteValue("ImageLib");

    // The placement and the bars are saved before hide() below, while they still stand as the
    // operator left them.
    saveWindowPlacement();
    gsaveBarState(*this, barsSection);
    // The screen's size is saved along with the placement, because restoreWindowPlacement() scales
    // by it when the next start finds another size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const gregistryKey summary(barsSummarySection, gregistryKey::currentUser);
        summary.writeInt("ScreenCX", screen->size().width());
        summary.writeInt("ScreenCY", screen->size().height());
    }
    m_logBar->saveSizes();
    grunHook(m_app.hooks().saveNetworkWindow);
    // The splash screen and the window are hidden just when the caller says that the display is
    // present; the other steps run in either case.
    if (shownOn == display::present) {
        CSplashWindow::hideSplashScreen();
        hide();
    }
    gblink::stopThread();
    grunHook(m_app.hooks().closeRemoteStations);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A station file whose bytes are awaited holds no close: the wait is given up, and the
    // close comes again once the open has returned.
    if (m_app.giveUpStationFileWaitThenClose()) {
        event->ignore();
        return;
    }
    // The order of the tests matters: while the application is busy the close is refused before
    // closeStation() is called at all. A result of 0 from closeStation() means that the station
    // was not closed, and the window then stays too.
    if (m_app.isBusy() || (m_app.stationIsOpen() && m_app.closeStation(1) == 0)) {
        event->ignore();
        return;
    }
    shutDown();
    event->accept();
}

// A drag is accepted as soon as it carries a URL; whether that names one usable file is settled
// after the drop.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

namespace {

// True when a file URL's host is this machine: "localhost" or the machine's own host name,
// as a file manager may name it.
bool isThisMachine(const QString& host) {
    const gstr named = gui::fromQtPath(host);
    return gsameComputerName(named, gstr("localhost")) || gsameComputerName(named, gstr(platform::hostName().c_str()));
}

// The bytes of a dropped file's name: its URL's path percent-decoded, as the file manager
// encoded the bytes. The URL's text (toLocalFile) would not give a name that is not UTF-8
// back.
std::string droppedFilePath(const QUrl& url) {
    // The fully encoded path is plain ASCII, so toLatin1() loses nothing, and decoding then gives
    // the bytes back: "%E9" becomes the single byte E9, which is not valid UTF-8 by itself.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

// Sorts the file URLs into those of this machine and those of another, and passes over URLs that
// are no files. The lists are copied into the queued call, as the event and its data are gone when
// that runs.
void CMainFrame::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    std::vector<gdroppedElsewhere> elsewhere;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        // A file of another computer is no file here, whatever this computer has at its path.
        if (const QString host = url.host(); !host.isEmpty() && !isThisMachine(host))
            elsewhere.push_back({droppedFilePath(url), std::string(gui::toComputerName(host).view())});
        else
            paths.push_back(droppedFilePath(url));
    }
    event->acceptProposedAction();
    // The open may ask and wait: it runs after the drop has ended.
    QMetaObject::invokeMethod(this, [this, paths, elsewhere] { openDroppedFiles(paths, elsewhere); }, Qt::QueuedConnection);
}

void CMainFrame::openDroppedFiles(const std::vector<std::string>& paths, const std::vector<gdroppedElsewhere>& elsewhere) {
    // Everything that refuses the drop is said before the open station's close is asked
    // for: a refused drop leaves the station shown running.
    if (paths.size() + elsewhere.size() > 1) {
        // Both lists count together, so one file from here and one from another computer are
        // refused as well.
        guiInformation(stringOnlyOneStationFile, 0);
        return;
    }
    if (!elsewhere.empty()) {
        const gdroppedElsewhere& file = elsewhere.front();
        guiMessageBox(gnamedText::format(stringDroppedFileElsewhere,
                                         {gsystemName(gstr(std::string_view(file.path))),
                                          gsystemName(gstr(std::string_view(file.computer)))}),
                      gmbOk | gmbIconExclamation);
        return;
    }
    // Both lists are empty when the drop had URLs but no file among them; nothing is said then.
    if (paths.empty()) return;
    gfileName file;
    file.path.assign(paths.front().data(), static_cast<int32_t>(paths.front().size()));
    // The open reads the file before it asks anything: a file that cannot be read is
    // refused first, as the loader says it (Retry tries again).
    if (m_app.openStation(file) == gopenOk) bringForward();
}

void CMainFrame::bringForward() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    // An open dialog keeps the keyboard and comes forward too: activating the window that
    // the dialog blocks would swallow what the operator types into it (a password).
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    activateWindow();
}

// May be called from any thread. The lock is held from the look-up until the call is queued, and
// the cast gives null when there is no main window or it is of another kind. Qt drops the queued
// call if the window is destroyed before it runs.
void CMainFrame::postBringForward() {
    gmutexLock lock(gmainFrameLock(), gtimeout::infinite);
    auto* frame = dynamic_cast<CMainFrame*>(getMainFrame());
    if (frame == nullptr) return;
    QMetaObject::invokeMethod(frame, [frame] { frame->bringForward(); }, Qt::QueuedConnection);
}

void CMainFrame::openInMdi(gscreen& screen) {
    // A window that shows the screen already comes to the front.
    if (gscreenWindow* shown = screen.windowRef().window()) {
        shown->activate();
        return;
    }
    gopenScreenWindow(*m_viewHost, screen, [this](CScreenView& view) {
        // The frame keeps a reference to this window's setting and deletes itself when it is
        // closed, so no pointer to it may be kept past that.
        auto* frame = new CChildFrame(m_documentsMaximised);
        frame->setWidget(&view);
        frame->setWindowTitle(view.document().title());
        m_mdi->addSubWindow(frame);
        frame->showAsSet();
        m_mdi->setActiveSubWindow(frame);
        // Numbering is queued because the frame is only half there while destroyed is sent, and
        // the MDI area may still list it. When the queued call runs the frame is gone, and a
        // single window left over loses its number.
        connect(frame, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, [this] { numberWindows(); }, Qt::QueuedConnection);
        });
        // Comes after showAsSet(), because a frame that is not visible yet would get the number 0.
        numberWindows();
    });
}

gscreen* CMainFrame::runModal(gscreen& screen) { return grunPopupScreen(screen, viewHost()); }

void CMainFrame::playAlarmSound() { playEventSound(static_cast<int>(gsoundEvent::alarm), true); }

void CMainFrame::addLogLine(const gstr& line, int kind) { m_logBar->logWindow().addLine(line, kind); }

void CMainFrame::addLogLines(const std::vector<glogLine>& lines) { m_logBar->logWindow().addLines(lines); }

void CMainFrame::whenNoOpenOrCloseWaits(std::function<void()> step) { m_app.afterOpensAndCloses(std::move(step)); }

void CMainFrame::showStatusText(const QString& text) {
    m_statusTextPane->setText(text);
    // A tip takes a text that looks like markup as markup: such a text is given as the
    // markup that shows it as it stands.
    m_statusTextPane->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
    // An empty text hides the pane, which gives its place back to the status bar.
    m_statusTextPane->setVisible(!text.isEmpty());
}

// Tries the kinds of window in turn. A screen view and a popup are told that the station is
// closing and do the rest themselves; any other window is closed through the sub-window around it.
// One that is found nowhere is left as it is.
void CMainFrame::closeScreenWindow(gscreenWindow* window) {
    if (window == nullptr) return;
    if (auto* view = dynamic_cast<CScreenView*>(window)) {
        view->stationClosing();
        return;
    }
    if (auto* popup = dynamic_cast<CPopupScreenDialog*>(window)) {
        popup->stationClosing();
        return;
    }
    for (QMdiSubWindow* sub : m_mdi->subWindowList()) {
        // The widget is cast before the comparison, because its QWidget part and its gscreenWindow
        // part can lie at different addresses within one object.
        if (dynamic_cast<gscreenWindow*>(sub->widget()) == window) {
            sub->close();
            return;
        }
    }
    // Reached when the window is no sub-window's direct content: it may still lie deeper inside
    // one, which frameOf() finds by going up the parents.
    if (auto* widget = dynamic_cast<QWidget*>(window)) {
        if (QMdiSubWindow* sub = frameOf(widget)) sub->close();
    }
}

// The documents are closed first and take their views along; closeAllSubWindows() then closes
// whatever is left in the area.
void CMainFrame::closeAllScreenWindows() {
    m_viewHost->closeAllDocuments();
    m_mdi->closeAllSubWindows();
}

void CMainFrame::postSignOnResult(int result) {
    // Any thread, under the main-frame lock: the answer is handled in the GUI thread.
    QMetaObject::invokeMethod(this, [this, result] { signOnResult(result); }, Qt::QueuedConnection);
}

void CMainFrame::signOnResult(int result) {
    // A result that comes when no dialog is waiting for one is not passed on, but the panes below
    // are updated all the same.
    if (m_signOnDialog && m_signOnDialog->isWaiting()) m_signOnDialog->signOnResult(result);
    // The user's level may have changed here or there: the panes and commands follow it.
    updatePanes();
}

// Needs create() to have run, as the timer is made there.
void CMainFrame::setShiftTimer(uint32_t milliseconds) {
    m_shiftTimer->start(milliseconds);
}

void CMainFrame::killShiftTimer() { m_shiftTimer->stop(); }
