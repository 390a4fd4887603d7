// CPortDiagnosticsFrame: the data capture window of one port, a top-level window around
// the port's capture view with its menu, tool bar and a status bar with the date and time.
// It deletes itself when closed; the view detaches from the port as it goes.
#pragma once

#include <QBasicTimer>
#include <QMainWindow>

class QLabel;
class CPortDiagnosticsView;
class jserialPort;

class CPortDiagnosticsFrame : public QMainWindow {
public:
    static constexpr int clockPeriodMs = 1000;

    explicit CPortDiagnosticsFrame(jserialPort& port);

    CPortDiagnosticsView* view = nullptr;
    QLabel* datePane = nullptr;
    QLabel* timePane = nullptr;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void showClock();
    QBasicTimer m_clock;
};
