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

bool gcaptureChannel::requestClose(uint64_t& attached) {
    gcaptureWindow* own = nullptr;
    {
        gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
        gcaptureWindow* window = m_window.load();
        if (window == nullptr) return false;
        attached = m_attached;
        if (window->onWindowThread())
            own = window;
        else
            window->postClose();
    }
    // Not under the window mutex: the window takes it to detach.
    if (own == nullptr) return true;
    own->closeNow();
    return false;
}

void gcaptureChannel::closeWindow() {
    uint64_t attached = 0;
    if (!requestClose(attached)) return;
    std::unique_lock<std::mutex> lock(m_goneMutex);
    m_gone.wait(lock, [&] { return m_detached >= attached; });
}

void gcaptureChannel::askClose() {
    uint64_t attached = 0;
    requestClose(attached);
}

void gcaptureChannel::attach(gcaptureWindow* window) {
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    m_window.store(window);
    ++m_attached;
}

void gcaptureChannel::messageTaken() {
    gmutexLock countLock(m_countMutex, gtimeout::infinite);
    if (m_pending > 0) --m_pending;
}

void gcaptureChannel::detach(const std::function<void()>& dropQueued) {
    uint64_t attached = 0;
    {
        gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
        m_window.store(nullptr);
        attached = m_attached;
        gmutexLock countLock(m_countMutex, gtimeout::infinite);
        m_pending = 0;
    }
    if (dropQueued) dropQueued();
    // Notified under the lock: a released closer may free the channel as soon as it runs.
    std::lock_guard<std::mutex> lock(m_goneMutex);
    m_detached = attached;
    m_gone.notify_all();
}

bool gcaptureChannel::hasWindow() {
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    return m_window.load() != nullptr;
}

int32_t gcaptureChannel::pending() {
    gmutexLock countLock(m_countMutex, gtimeout::infinite);
    return m_pending;
}
