#include "devices/gcapturechannel.h"

#include <chrono>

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

namespace {

// Holds a gmutex taken within a bound, or nothing when the bound passed.
class gcaptureLockWithin {
public:
    gcaptureLockWithin(gmutexHandle& mutex, gtimeout bound) : m_mutex(mutex), m_held(mutex.lock(bound) == 1) {}
    ~gcaptureLockWithin() {
        if (m_held) m_mutex.release();
    }
    gcaptureLockWithin(const gcaptureLockWithin&) = delete;
    gcaptureLockWithin& operator=(const gcaptureLockWithin&) = delete;
    bool held() const { return m_held; }

private:
    gmutexHandle& m_mutex;
    const bool m_held;
};

}  // namespace

void gcaptureChannel::post(std::unique_ptr<gcaptureBlock> lines, int32_t count) {
    // The window's side holds the mutex only across calls that return at once; a post
    // that does not get it in its bound drops its block all the same.
    const gcaptureLockWithin windowLock(m_windowMutex, gtimeout(postLockMs));
    if (!windowLock.held()) return;  // the block is destroyed on the way out
    gcaptureWindow* window = m_window.load();
    if (window == nullptr) return;
    int32_t pending = m_pending.load();
    do {
        if (pending >= maxPending) return;
    } while (!m_pending.compare_exchange_weak(pending, pending + 1));
    window->postCapture(std::move(lines), count);
}

bool gcaptureChannel::requestClose(uint64_t& attached, gtimeout bound) {
    gcaptureWindow* own = nullptr;
    {
        const gcaptureLockWithin windowLock(m_windowMutex, bound);
        if (!windowLock.held()) {
            attached = attachedUnknown;
            return true;
        }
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

bool gcaptureChannel::closeWindow(gtimeout bound) {
    uint64_t attached = 0;
    if (!requestClose(attached, bound)) return true;
    if (attached == attachedUnknown) return false;
    std::unique_lock<std::mutex> lock(m_goneMutex);
    const auto gone = [&] { return m_detached >= attached; };
    if (bound == gtimeout::infinite) {
        m_gone.wait(lock, gone);
        return true;
    }
    return m_gone.wait_for(lock, std::chrono::milliseconds(bound.milliseconds()), gone);
}

void gcaptureChannel::askClose() {
    uint64_t attached = 0;
    requestClose(attached, gtimeout::infinite);
}

void gcaptureChannel::attach(gcaptureWindow* window) {
    gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
    m_window.store(window);
    ++m_attached;
}

void gcaptureChannel::messageTaken() {
    int32_t pending = m_pending.load();
    while (pending > 0 && !m_pending.compare_exchange_weak(pending, pending - 1)) {
    }
}

void gcaptureChannel::detach(const std::function<void()>& dropQueued) {
    uint64_t attached = 0;
    {
        gmutexLock windowLock(m_windowMutex, gtimeout::infinite);
        m_window.store(nullptr);
        attached = m_attached;
        m_pending.store(0);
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

int32_t gcaptureChannel::pending() { return m_pending.load(); }
