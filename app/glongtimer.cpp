#include "app/glongtimer.h"

#include <QThread>
#include <algorithm>

glongTimer::glongTimer(std::function<void()> fired, QObject* parent, int64_t piece)
    : QObject(parent), m_fired(std::move(fired)), m_piece(std::clamp<int64_t>(piece, 1, longestPieceMs)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { pieceEnded(); });
}

void glongTimer::start(int64_t periodMs) { request(std::max(periodMs, shortestPeriodMs)); }

void glongTimer::stop() { request(stopped); }

void glongTimer::request(int64_t periodMs) {
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> hold(m_requestMutex);
        ticket = ++m_requests;
        m_requestedPeriod = periodMs;
    }
    if (QThread::currentThread() == thread()) {
        // Requests handed over before this one are outdated by it.
        apply(periodMs);
        return;
    }
    // The hand-over dies with the timer.
    QMetaObject::invokeMethod(this, [this, ticket] { handOver(ticket); }, Qt::QueuedConnection);
}

void glongTimer::handOver(uint64_t ticket) {
    int64_t periodMs = stopped;
    {
        std::lock_guard<std::mutex> hold(m_requestMutex);
        if (ticket != m_requests) return;
        periodMs = m_requestedPeriod;
    }
    apply(periodMs);
}

void glongTimer::apply(int64_t periodMs) {
    if (periodMs == stopped) {
        m_timer.stop();
        m_leftMs = 0;
        return;
    }
    m_periodMs = periodMs;
    m_leftMs = m_periodMs;
    armPiece();
}

void glongTimer::armPiece() {
    const int64_t piece = std::min(m_leftMs, m_piece);
    m_leftMs -= piece;
    m_timer.start(static_cast<int>(piece));
}

void glongTimer::pieceEnded() {
    if (m_leftMs > 0) {
        armPiece();
        return;
    }
    // The whole period has passed: arm the next one before the callback, which may stop
    // or restart the timer.
    m_leftMs = m_periodMs;
    armPiece();
    if (m_fired) m_fired();
}
