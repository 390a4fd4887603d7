#include "devices/gcapturechannel.h"

void gcaptureLine::append(gstr&& text, int32_t kind) {
    length += text.length();
    segments.push_back(std::move(text));
    kinds.push_back(kind);
}

void gcaptureLine::appendTo(gstr& out) const {
    for (const gstr& segment : segments)
        if (!segment.isNull()) out.append(segment);
}

gcaptureChannel::gcaptureChannel() = default;

void gcaptureChannel::post(std::unique_ptr<gcaptureBlock> lines, int32_t count) {
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    gcaptureWindow* window = m_window.load();
    if (window == nullptr) return;  // the block is destroyed on the way out
    gmutexLock countLock(m_countMutex, gtimeout::infinite);
    if (m_pending >= maxPending) return;
    ++m_pending;
    window->postCapture(std::move(lines), count);
}

void gcaptureChannel::closeWindow() {
    {
        gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
        if (gcaptureWindow* window = m_window.load()) window->postClose();
    }
    // Not under the window mutex: the window takes it to detach.
    m_detached.wait(gtimeout::infinite);
}

void gcaptureChannel::attach(gcaptureWindow* window) {
    m_detached.reset();
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    m_window.store(window);
}

void gcaptureChannel::messageTaken() {
    gmutexLock countLock(m_countMutex, gtimeout::infinite);
    if (m_pending > 0) --m_pending;
}

void gcaptureChannel::detach(const std::function<void()>& dropQueued) {
    {
        gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
        m_window.store(nullptr);
        gmutexLock countLock(m_countMutex, gtimeout::infinite);
        m_pending = 0;
    }
    if (dropQueued) dropQueued();
    m_detached.set();
}

bool gcaptureChannel::hasWindow() {
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    return m_window.load() != nullptr;
}

int32_t gcaptureChannel::pending() {
    gmutexLock countLock(m_countMutex, gtimeout::infinite);
    return m_pending;
}
