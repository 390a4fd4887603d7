/*
 * Checks and sends under one lock, so a second caller waits until the first frame is written and
 * then gets false.
 */
#include "uplink/guplinkanswer.h"

#include "uplink/guplinkrequest.h"

bool guplinkAnswer::send(bool positive, const gstr& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_answered) return false;
    m_port.sendResponse(positive, m_letter, text);
    m_answered = true;
    return true;
}

bool guplinkAnswer::answered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}
