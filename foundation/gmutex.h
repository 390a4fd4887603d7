// gmutexHandle and gmutex: the recursive mutex that shared objects embed; gmutexLock holds
// one for a scope; gmutexLockAll takes a whole list of them at once.
#pragma once

#include "foundation/garray.h"
#include "foundation/gtimeout.h"
#include "platform/sync.h"

class gmutexHandle {
public:
    // Every user creates it unowned (0).
    explicit gmutexHandle(int initialOwner = 0);
    ~gmutexHandle();

    gmutexHandle(const gmutexHandle&) = delete;
    gmutexHandle& operator=(const gmutexHandle&) = delete;

    // 0 when the wait timed out; 1 when the mutex is now held, also when a thread that
    // ended while holding it left it abandoned. A caller that gets 1 releases it.
    int lock(gtimeout timeout);
    // Gives up one level of holding.
    void release();

    platform::RecursiveMutex& handle() noexcept { return m_handle; }

private:
    platform::RecursiveMutex m_handle;
};

class gmutex : public gmutexHandle {
public:
    gmutex() = default;
    ~gmutex();
};

// Holds the mutex from construction to destruction; with a bounded wait that timed out it
// holds nothing (held() says which) and releases nothing.
class gmutexLock {
public:
    gmutexLock(gmutexHandle& mutex, gtimeout timeout);
    ~gmutexLock();

    gmutexLock(const gmutexLock&) = delete;
    gmutexLock& operator=(const gmutexLock&) = delete;

    bool held() const noexcept { return m_held; }

private:
    gmutexHandle& m_mutex;
    bool m_held;
};

// Takes every mutex of the list at once: 1 when all are held, 0 on time-out. 0 without
// waiting for an empty list and for a list that cannot be taken in one wait (more than 64
// mutexes, or one listed twice), since the release frees every member.
int gmutexLockAll(garray<gmutexHandle*>& mutexes, gtimeout timeout);
// Releases every mutex of the list, first to last.
void gmutexReleaseAll(garray<gmutexHandle*>& mutexes);
