/*
 * Wraps a platform recursive mutex for single, scoped and whole-list locking. A result of 1
 * obliges the caller to release; gmutexLock does so in its destructor, while a successful
 * gmutexLockAll needs gmutexReleaseAll on the same list.
 */
#include "foundation/gmutex.h"

gmutexHandle::gmutexHandle(int initialOwner) : m_handle(initialOwner != 0) {}

gmutexHandle::~gmutexHandle() = default;

int gmutexHandle::lock(gtimeout timeout) {
    // Only a time-out gives 0; an abandoned mutex counts as held.
    return m_handle.lock(timeout.milliseconds()) == platform::WaitStatus::timedOut ? 0 : 1;
}

void gmutexHandle::release() { m_handle.unlock(); }

gmutex::~gmutex() = default;

gmutexLock::gmutexLock(gmutexHandle& mutex, gtimeout timeout) : m_mutex(mutex), m_held(mutex.lock(timeout) != 0) {}

gmutexLock::~gmutexLock() {
    if (m_held) m_mutex.release();
}

int gmutexLockAll(garray<gmutexHandle*>& mutexes, gtimeout timeout) {
    const int32_t count = mutexes.count();
    // Keeps the fixed handles array below from overflowing.
    if (count <= 0 || static_cast<size_t>(count) > platform::maxWaitObjects) return 0;
    platform::Waitable* handles[platform::maxWaitObjects];
    for (int32_t i = 0; i < count; ++i) {
        // Returns before the wait, so no mutex is held yet.
        if (mutexes[i] == nullptr) return 0;
        handles[i] = &mutexes[i]->handle();
    }
    const platform::WaitResult result =
        platform::waitForAll(handles, static_cast<size_t>(count), timeout.milliseconds());
    return result.status == platform::WaitStatus::signalled ||
                   result.status == platform::WaitStatus::abandoned
               ? 1
               : 0;
}

// Call only after gmutexLockAll returned 1, since each entry gives up one level of holding.
void gmutexReleaseAll(garray<gmutexHandle*>& mutexes) {
    for (int32_t i = 0; i < mutexes.count(); ++i) {
        if (mutexes[i] != nullptr) mutexes[i]->release();
    }
}
