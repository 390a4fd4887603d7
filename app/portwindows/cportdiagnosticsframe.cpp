#include "app/portwindows/cportdiagnosticsframe.h"

#include <QCloseEvent>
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
#include "app/portwindows/cportdiagnosticsdialog.h"
#include "app/portwindows/cportdiagnosticsview.h"
#include "devices/jserialport.h"

const char CPortDiagnosticsFrame::barsKey[] = "Control Bars\\P0000";

CPortDiagnosticsFrame::CPortDiagnosticsFrame(jserialPort& port) {
    setAttribute(Qt::WA_DeleteOnClose);
    gstr name;
    port.displayName(name);
    setWindowTitle(QStringLiteral("%1 (%2) - ORVANT Data Capture").arg(gui::latin1(name), gui::latin1(port.devicePath)));
    view = new CPortDiagnosticsView(port, this);
    setCentralWidget(view);
    using V = CPortDiagnosticsView;
    auto a = [this](uint32_t id) { return view->action(id); };

    tools = new QToolBar(QStringLiteral("Data Capture Tools"), this);
    tools->setObjectName(QStringLiteral("dataCaptureTools"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(a(V::commandSaveAs));
    file->addAction(a(V::commandSaveSelection));
    file->addSeparator();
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
    for (QMenu* menu : {file, edit, portMenu}) connect(menu, &QMenu::aboutToShow, view, [this] { view->updateCommands(); });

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
    }
    addToolBar(Qt::TopToolBarArea, tools);

    datePane = new QLabel(this);
    timePane = new QLabel(this);
    statusBar()->addPermanentWidget(datePane);
    statusBar()->addPermanentWidget(timePane);
    showClock();
    m_clock.start(clockPeriodMs, this);
    grestoreBarState(*this, barsKey);
    view->setFocus();
}

void CPortDiagnosticsFrame::showClock() { gshowClock(*datePane, *timePane); }

void CPortDiagnosticsFrame::closeEvent(QCloseEvent* e) {
    gsaveBarState(*this, barsKey);
    QMainWindow::closeEvent(e);
}

void CPortDiagnosticsFrame::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_clock.timerId()) return QMainWindow::timerEvent(e);
    showClock();
    view->updateCommands();
}

void gopenCaptureWindow(jserialPort& port) {
    if (auto* open = dynamic_cast<CPortDiagnosticsView*>(port.captureChannel.window())) {
        QWidget* frame = open->window();
        if (frame->isMinimized()) frame->showNormal();
        frame->raise();
        frame->activateWindow();
        return;
    }
    auto* frame = new CPortDiagnosticsFrame(port);
    frame->show();
}
