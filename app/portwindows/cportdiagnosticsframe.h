// CPortDiagnosticsFrame: the data capture window of one port, a top-level window around
// the port's capture view with its menu, tool bar and a status bar with the date and time.
// It deletes itself when closed; the view detaches from the port as it goes. The layout of
// its bars is kept per user from one window to the next, and also when the desktop session
// ends with the window open. Print Setup and About are the application's commands: the
// window hands them to the command route it was given (the main window's), and greys them
// without one.
#pragma once

#include <QBasicTimer>
#include <QMainWindow>

#include <cstdint>

#include "platform/qt/commandtarget.h"

class QAction;
class QLabel;
class QToolBar;
class CPortDiagnosticsView;
class jserialPort;

class CPortDiagnosticsFrame : public QMainWindow {
public:
    static constexpr int clockPeriodMs = 1000;
    static constexpr uint32_t commandHelp = 32907;
    // Where the layout of the bars is kept.
    static const char barsKey[];

    explicit CPortDiagnosticsFrame(jserialPort& port, platform::CommandTarget* applicationCommands = nullptr);

    CPortDiagnosticsView* view = nullptr;
    QLabel* datePane = nullptr;
    QLabel* timePane = nullptr;
    QToolBar* tools = nullptr;
    QAction* help = nullptr;
    QAction* printSetup = nullptr;
    QAction* about = nullptr;

    // The date and time panes, now (the timer does it every second).
    void showClock();

protected:
    void timerEvent(QTimerEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Offers the application's commands to the route, as enabled as the route says.
    void updateApplicationCommands();

    QBasicTimer m_clock;
    platform::CommandTarget* m_applicationCommands;
};
