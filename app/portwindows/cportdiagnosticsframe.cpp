/*
 * Builds the top-level window around a port's capture view, and opens it or brings it back on
 * request. The capture commands belong to the view: the frame places the view's actions in its
 * menus and tool bar and has their state refreshed when a menu opens and on each clock tick. Two
 * further commands go to a command target that may be null. gopenCaptureWindow() is the way in,
 * and it looks for a view attached to the port before it makes a frame.
 */
#include "app/portwindows/cportdiagnosticsframe.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimerEvent>
#include <QToolBar>

#include "app/controls/gbarstate.h"
#include "app/controls/gclockpanes.h"
#include "app/controls/ghelpfile.h"
#include "app/controls/guitext.h"
#include "app/portwindows/capturetoolimages.h"
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/portwindows/cportdiagnosticsview.h"
#include "devices/jserialport.h"
#include "resources/stringids.h"

const char CPortDiagnosticsFrame::barsKey[] = "Control Bars\\P0000";

CPortDiagnosticsFrame::CPortDiagnosticsFrame(jserialPort& port, platform::CommandTarget* applicationCommands)
    : m_applicationCommands(applicationCommands) {
    // gopenCaptureWindow() creates the frame with new and keeps no pointer to it, so this
    // attribute is what frees it after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    gstr name;
    port.displayName(name);
    setWindowTitle(QStringLiteral("%1 (%2) - ORVANT Data Capture").arg(gui::latin1(name), gui::fromFileName(port.devicePath())));
    // The view has to exist before the menus are filled: the lambda below looks up actions which
    // the view's constructor registers.
    view = new CPortDiagnosticsView(port, this);
    setCentralWidget(view);
    using V = CPortDiagnosticsView;
    auto a = [this](uint32_t id) { return view->action(id); };
    auto application = [this](QMenu* menu, const char* text, uint32_t id) {
        QAction* action = menu->addAction(QString::fromLatin1(text), this, [this, id] {
            if (m_applicationCommands) m_applicationCommands->onCommand(id);
        });
        // updateApplicationCommands() reads the id back from the action's data to ask the target
        // about it.
        action->setData(id);
        return action;
    };

    // Made before the menus because the Edit menu takes its toggle action; the buttons follow once
    // the menus are done.
    tools = new QToolBar(QStringLiteral("Data Capture Tools"), this);
    tools->setObjectName(QStringLiteral("dataCaptureTools"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(a(V::commandSaveAs));
    file->addAction(a(V::commandSaveSelection));
    file->addSeparator();
    printSetup = application(file, "P&rint Setup...", commandPrintSetup);
    file->addAction(a(V::commandPrint));
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* showTools = tools->toggleViewAction();
    showTools->setText(QStringLiteral("&Show Tool Bar"));
    edit->addAction(showTools);
    edit->addSeparator();
    edit->addAction(a(V::commandCopy));
    edit->addAction(a(V::commandSelectAll));
    QMenu* portMenu = menuBar()->addMenu(QStringLiteral("&Port"));
    portMenu->addAction(a(V::commandClearData));
    portMenu->addSeparator();
    portMenu->addAction(a(V::commandShowHex));
    portMenu->addAction(a(V::commandShowText));
    portMenu->addSeparator();
    portMenu->addAction(a(V::commandStartCapture));
    portMenu->addAction(a(V::commandStopCapture));
    portMenu->addSeparator();
    portMenu->addAction(a(V::commandSuspend));
    portMenu->addAction(a(V::commandResume));
    portMenu->addAction(a(V::commandSendOne));
    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    // The program's help and the capture window's are one file here: the opener cannot go
    // to a topic.
    helpMenu->addAction(QStringLiteral("&ORVANT Help..."), this, [] { gopenHelpFile(greadHelpFolder()); });
    help = helpMenu->addAction(QStringLiteral("&Data Capture Utility Help..."), this, [] { gopenHelpFile(greadHelpFolder()); });
    // The menu names F1; the accelerators add Ctrl+F1.
    help->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_F1)});
    help->setShortcutContext(Qt::WindowShortcut);
    help->setData(commandHelp);
    helpMenu->addSeparator();
    about = application(helpMenu, "&About ORVANT..", commandAbout);
    // The File menu is in both loops because it mixes the two kinds of command: saving and
    // printing are the view's, Print Setup is the application's.
    for (QMenu* menu : {file, edit, portMenu}) connect(menu, &QMenu::aboutToShow, view, [this] { view->updateCommands(); });
    for (QMenu* menu : {file, helpMenu}) connect(menu, &QMenu::aboutToShow, this, [this] { updateApplicationCommands(); });
    updateApplicationCommands();

    // Zero marks a separator in the table, so no command placed there may have the id 0.
    constexpr uint32_t gap = 0;
    const uint32_t buttons[] = {V::commandSaveAs,      V::commandPrint,      gap,          V::commandCopy,
                                gap,                   V::commandStartCapture, V::commandStopCapture, gap,
                                V::commandShowText,    V::commandShowHex,    gap,          V::commandSuspend,
                                V::commandResume,      V::commandSendOne};
    for (uint32_t id : buttons) {
        if (id == gap)
            tools->addSeparator();
        else
            tools->addAction(a(id));
        // The icon is set on the action that the menus share, so it is not private to the tool
        // bar.
        if (id != gap) a(id)->setIcon(gcaptureToolImage(id));
    }
    tools->setIconSize(gcaptureToolImageSize);
    addToolBar(Qt::TopToolBarArea, tools);

    datePane = new QLabel(this);
    timePane = new QLabel(this);
    statusBar()->addPermanentWidget(datePane);
    statusBar()->addPermanentWidget(timePane);
    // Fills the panes at once; the timer's first tick comes a full clockPeriodMs later.
    showClock();
    m_clock.start(clockPeriodMs, this);
    // Comes after addToolBar(), so the tool bar is already in the window when the kept layout is
    // applied.
    grestoreBarState(*this, barsKey);
    // The desktop session ends by making the application quit: the layout is kept then too,
    // for the window is not closed on its way out.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { gsaveBarState(*this, barsKey); });
    view->setFocus();
}

void CPortDiagnosticsFrame::updateApplicationCommands() {
    for (QAction* action : {printSetup, about}) {
        platform::CommandState state;
        // A target that returns false for the id counts as not offering the command; when it
        // returns true, the state it filled in decides.
        if (m_applicationCommands && !m_applicationCommands->onUpdateCommand(action->data().toUInt(), state)) state.enabled = false;
        action->setEnabled(m_applicationCommands != nullptr && state.enabled);
    }
}

void CPortDiagnosticsFrame::showClock() { gshowClock(*datePane, *timePane); }

void CPortDiagnosticsFrame::closeEvent(QCloseEvent* e) {
    gsaveBarState(*this, barsKey);
    QMainWindow::closeEvent(e);
}

void CPortDiagnosticsFrame::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_clock.timerId()) return QMainWindow::timerEvent(e);
    showClock();
    // Much of the command state is read from the port, which can change without an event reaching
    // the view; the tick brings the actions up to date within about a second.
    view->updateCommands();
}

void gopenCaptureWindow(jserialPort& port, platform::CommandTarget* applicationCommands) {
    // The cast gives null both when no window is attached and when the attached one is of another
    // type; in either case a new frame is made.
    if (auto* open = dynamic_cast<CPortDiagnosticsView*>(port.captureChannel().window())) {
        QWidget* frame = open->window();
        // Raising a minimized window does not restore it, so that is done first.
        if (frame->isMinimized()) frame->showNormal();
        frame->raise();
        frame->activateWindow();
        return;
    }
    auto* frame = new CPortDiagnosticsFrame(port, applicationCommands);
    frame->show();
}
