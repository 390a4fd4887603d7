#include "app/glongtimer.h"

#include <algorithm>

glongTimer::glongTimer(std::function<void()> fired, QObject* parent, int64_t piece)
    : QObject(parent), m_fired(std::move(fired)), m_piece(std::clamp<int64_t>(piece, 1, longestPieceMs)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { pieceEnded(); });
}

void glongTimer::start(int64_t periodMs) {
    m_periodMs = std::max(periodMs, shortestPeriodMs);
    m_leftMs = m_periodMs;
    armPiece();
}

void glongTimer::stop() {
    m_timer.stop();
    m_leftMs = 0;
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
