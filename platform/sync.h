// Waitable objects of our own: a recursive mutex that reports abandonment, manual- and
// auto-reset events with pulse, and waits for any or all of up to 64 of them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Time-outs are milliseconds; this value waits forever.
inline constexpr uint32_t infiniteWait = 0xFFFFFFFFu;
// The most objects that one multiple wait takes.
inline constexpr size_t maxWaitObjects = 64;

enum class WaitStatus {
    signalled,  // the object (or every object, for wait-all) was acquired
    abandoned,  // as signalled, but a mutex taken was left by a thread that ended holding it
    timedOut,
    failed,     // bad arguments: no objects, more than 64, or a repeated object in wait-all
};

struct WaitResult {
    WaitStatus status = WaitStatus::failed;
    int index = -1;  // wait-any: the lowest index of an object acquired; wait-all: 0
};

namespace detail {
struct Waiter;
struct OwnedMutexes;
}

// Something a thread can wait for. Each object guards its state with a small lock of its
// own and keeps the waiters that sleep on it, so unrelated objects never contend.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Waits for this object alone; the same as a multiple wait over one object.
    WaitStatus wait(uint32_t timeoutMs = infiniteWait);

    // How many threads are inside a wait on this object now (for tests and diagnostics).
    size_t waiterCount() const;

protected:
    Waitable() = default;
    ~Waitable() = default;

    // Called with guard_ held. Whether the calling thread could take the object now.
    virtual bool readyLocked() const = 0;
    // Called with guard_ held, after readyLocked: takes the object for the calling thread
    // (owns a mutex, consumes an auto-reset event). Answers whether a mutex was abandoned.
    virtual bool acquireLocked() = 0;

    // Called with guard_ held: wakes every thread sleeping on the object so that it looks
    // again.
    void wakeAllLocked();
    // Called with guard_ held: a pulse. Marks the waiters sleeping now as served by this
    // object, all of them or only the first one not yet marked.
    void pulseWaitersLocked(bool all);

    mutable std::mutex guard_;

private:
    friend WaitResult waitObjects(Waitable* const*, size_t, bool, uint32_t);
    std::vector<detail::Waiter*> waiters_;
};

// A mutex that the holding thread may take again; it must release it as often. When a
// thread ends while holding it, the mutex is freed and the next thread to take it is told
// that it was abandoned.
class RecursiveMutex final : public Waitable {
public:
    explicit RecursiveMutex(bool initiallyOwned = false);
    ~RecursiveMutex();

    // Waits for the mutex: signalled, abandoned (also owned now) or timedOut.
    WaitStatus lock(uint32_t timeoutMs = infiniteWait);
    bool tryLock();
    // Releases one level of ownership; false when the calling thread does not own it.
    bool unlock();

    bool ownedByCurrentThread() const;
    // How many times the owner holds it (0 when free).
    int recursionCount() const;

private:
    friend struct detail::OwnedMutexes;
    bool readyLocked() const override;
    bool acquireLocked() override;
    void abandonLocked();

    detail::OwnedMutexes* owner_ = nullptr;
    int count_ = 0;
    bool abandoned_ = false;
};

// An event, manual-reset (stays signalled until reset) or auto-reset (a successful wait
// resets it).
class Event final : public Waitable {
public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();

    void set();
    void reset();
    // Wakes the threads waiting at this moment (manual reset) or one of them (auto reset),
    // and leaves the event reset either way.
    void pulse();
    bool isSignalled() const;
    bool isManualReset() const { return manualReset_; }

private:
    bool readyLocked() const override;
    bool acquireLocked() override;

    const bool manualReset_;
    // Changed only under the guard; read without it by isSignalled, a look that a thread
    // running an exchange takes several times an exchange while another thread sets and
    // resets the event, and that need not wait for that thread.
    std::atomic<bool> signalled_;
};

// Waits until any one of the objects can be taken and takes it (the lowest index wins
// when several can), or until the time-out passes. At most 64 objects.
WaitResult waitForAny(Waitable* const* objects, size_t count, uint32_t timeoutMs);
inline WaitResult waitForAny(const std::vector<Waitable*>& objects, uint32_t timeoutMs) {
    return waitForAny(objects.data(), objects.size(), timeoutMs);
}

// Waits until all of the objects can be taken at the same moment and takes them all
// together, or until the time-out passes. At most 64 objects, each at most once.
WaitResult waitForAll(Waitable* const* objects, size_t count, uint32_t timeoutMs);
inline WaitResult waitForAll(const std::vector<Waitable*>& objects, uint32_t timeoutMs) {
    return waitForAll(objects.data(), objects.size(), timeoutMs);
}

// The common worker behind the waits above.
WaitResult waitObjects(Waitable* const* objects, size_t count, bool all, uint32_t timeoutMs);

// A wake-up that the calling thread owes another thread and has put off to a better moment:
// a port's thread hands its replies to the work queue's executor without waking it, and
// wakes it once the oldest of them has waited owedWakeGrace, at its next send or while it
// waits for the device's answer. On a fast line one wake-up then serves the replies of
// several exchanges (each wake-up costs both threads a trip through the kernel); on a slow
// line the executor is still woken within the grace of each reply. The thread pays with
// payOwedWake, or with payOwedWakeIfDue once the grace has passed. The waits of this layer
// that are about to block (the waits above, a serial line's wait for room) pay it first, a
// serial line's wait for input pays it once its grace has passed, and a thread started here
// pays it when its function returns: no thread sleeps or ends on such a debt past its grace.
// A thread owes one wake-up at a time: owing another pays the first, and owing the same one
// again keeps the time it was first owed. A few milliseconds: a wake-up and the executor's
// sleep after it cost the two threads about as much processor time as the deliveries of a
// millisecond of fast polling, while a value that reaches its register a few milliseconds
// later changes nothing anyone sees.
inline constexpr std::chrono::nanoseconds owedWakeGrace = std::chrono::milliseconds(4);
using WakeFunction = void (*)(void* context);
void oweWake(WakeFunction wake, void* context);
void payOwedWake();
// Pays the owed wake-up if it has been owed for grace or longer.
void payOwedWakeIfDue(std::chrono::nanoseconds grace = owedWakeGrace);
// How long the owed wake-up may still be put off (zero or less: it is due); nothing when the
// thread owes none.
std::optional<std::chrono::nanoseconds> owedWakeDueIn(std::chrono::nanoseconds grace = owedWakeGrace);

}  // namespace platform
