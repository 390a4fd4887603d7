// A repeating timer of the GUI thread whose period may be longer than a Qt timer can hold
// (a signed 32-bit count of milliseconds, about 24.8 days): a long period is waited in
// pieces, and the timer fires once the whole period has passed. Any thread may start or
// stop it: a Qt timer only runs in its own thread, so a request from another thread is
// handed to the timer's thread, and the latest request wins there whatever order the
// hand-overs arrive in.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <mutex>

class glongTimer : public QObject {
public:
    // The longest piece a Qt timer is armed with.
    static constexpr int64_t longestPieceMs = INT32_MAX;
    // The shortest period: a shorter one (0 included) is taken as this, so that no period
    // turns the timer into a loop that keeps the thread busy.
    static constexpr int64_t shortestPeriodMs = 10;

    // piece: the longest piece armed at once (shorter in tests).
    explicit glongTimer(std::function<void()> fired, QObject* parent = nullptr, int64_t piece = longestPieceMs);

    // Starts (or restarts) the timer with that period (at least shortestPeriodMs); it fires
    // after every period until stopped. From any thread; from another thread than the
    // timer's, the request takes effect once the timer's thread runs its events.
    void start(int64_t periodMs);
    void stop();
    // The reads below are the timer's own thread's.
    bool isActive() const { return m_timer.isActive(); }
    int64_t period() const { return m_periodMs; }
    // What is left of the current period before the piece now armed, in milliseconds.
    int64_t pendingAfterPiece() const { return m_leftMs; }

private:
    // A period, or stopped for a stop.
    static constexpr int64_t stopped = 0;
    void request(int64_t periodMs);
    void handOver(uint64_t ticket);
    void apply(int64_t periodMs);
    void armPiece();
    void pieceEnded();

    std::function<void()> m_fired;
    QTimer m_timer;
    int64_t m_periodMs = 0;
    int64_t m_leftMs = 0;
    int64_t m_piece;
    // The requests made so far, and the latest one's period: a handed-over request runs
    // only when none came after it.
    std::mutex m_requestMutex;
    uint64_t m_requests = 0;
    int64_t m_requestedPeriod = stopped;
};
