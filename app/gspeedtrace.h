// gspeedTrace: the program's speed figures, taken while it runs on a station and written to
// a file, for a run that is measured from outside (the program is started with the
// ORVANT_SPEED_TRACE environment variable naming the file). It notes, in milliseconds
// since the process started: the first paint of a screen window, the first paint of a
// screen window after a list of changed areas reached it (a polled value shown), the start
// and the end of the station's close, or the loss of the display; and the event loop's
// longest gap between its ticks from the first screen paint until the close. A set number
// of seconds after the first screen paint it closes the station without asking and ends
// the program.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CStationApp;
class QTimer;

class gspeedTrace : public QObject {
public:
    // The variables that ask for a trace: the file, and the seconds the station runs after
    // its first screen is painted (60 unless given).
    static constexpr const char* fileVariable = "ORVANT_SPEED_TRACE";
    static constexpr const char* secondsVariable = "ORVANT_SPEED_TRACE_SECONDS";
    static constexpr int defaultSeconds = 60;
    // The period of the ticks whose gaps are measured.
    static constexpr int tickMs = 10;

    // A trace when the environment asks for one, else null.
    static std::unique_ptr<gspeedTrace> fromEnvironment(CStationApp& app);

    // The file is named by its bytes, as the environment gives them.
    gspeedTrace(CStationApp& app, std::string file, int seconds);
    ~gspeedTrace() override;

    // Milliseconds from the process's start to now.
    static double sinceProcessStart();
    // The figures as "name value" lines, in the order they were taken.
    std::string report() const;
    // The display has gone: the program ends from here without another event loop and
    // without destroying the trace, so the time of the loss is noted and the figures taken so
    // far are written now.
    void displayLost();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void note(const char* name);
    void onFirstScreen();
    void tick();
    void finish();
    void write() const;

    CStationApp& m_app;
    std::string m_file;
    int m_seconds;
    std::map<std::string, double> m_figures;
    std::string m_order;  // the names in the order they were noted, one a line
    QTimer* m_ticker = nullptr;
    QElapsedTimer m_sinceTick;
    qint64 m_longestGapNs = 0;
    bool m_screenPainted = false;
    bool m_changesArrived = false;
    bool m_valueShown = false;
    bool m_finishing = false;
};
