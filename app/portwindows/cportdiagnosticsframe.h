// CPortDiagnosticsFrame: the data capture window of one port, a top-level window around
// the port's capture view with its menu, tool bar and a status bar with the date and time.
// It deletes itself when closed; the view detaches from the port as it goes. The layout of
// its bars is kept per user from one window to the next.
#pragma once

#include <QBasicTimer>
#include <QMainWindow>

#include <cstdint>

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

    explicit CPortDiagnosticsFrame(jserialPort& port);

    CPortDiagnosticsView* view = nullptr;
    QLabel* datePane = nullptr;
    QLabel* timePane = nullptr;
    QToolBar* tools = nullptr;
    QAction* help = nullptr;

    // The date and time panes, now (the timer does it every second).
    void showClock();

protected:
    void timerEvent(QTimerEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QBasicTimer m_clock;
};
