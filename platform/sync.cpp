#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>

namespace platform {
namespace {
// Set when the calling thread's list of owned mutexes has been destroyed. At exit the
// main thread's thread-local objects go before the static ones, and a static object may
// still take a mutex in its destructor: from then on ownership is kept without the list
// (nothing is left to abandon). A plain flag stays readable to the end of the thread.
thread_local bool ownedListGone = false;

// The wake-up the calling thread owes, if any, and since when.
struct OwedWake {
    WakeFunction wake = nullptr;
    void* context = nullptr;
    std::chrono::steady_clock::time_point since;
};
thread_local OwedWake owedWake;
}  // namespace

void oweWake(WakeFunction wake, void* context) {
    if (owedWake.wake == wake && owedWake.context == context) return;  // the oldest debt sets the time
    if (owedWake.wake != nullptr) payOwedWake();
    owedWake = {wake, context, std::chrono::steady_clock::now()};
}

void payOwedWake() {
    const OwedWake owed = owedWake;
    if (owed.wake == nullptr) return;
    owedWake = {};
    owed.wake(owed.context);
}

std::optional<std::chrono::nanoseconds> owedWakeDueIn(std::chrono::nanoseconds grace) {
    if (owedWake.wake == nullptr) return std::nullopt;
    return owedWake.since + grace - std::chrono::steady_clock::now();
}

void payOwedWakeIfDue(std::chrono::nanoseconds grace) {
    const auto left = owedWakeDueIn(grace);
    if (left && left->count() <= 0) payOwedWake();
}

namespace detail {

// One sleeping thread's wake-up block. While a multiple wait is in progress it is
// registered with every object of the wait; state changes of those objects wake it, and a
// pulse also records which object pulsed, because the pulse itself leaves no state behind.
struct Waiter {
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false;
    std::vector<const Waitable*> pulsedBy;

    bool wasPulsedBy(const Waitable* object) const {
        return std::find(pulsedBy.begin(), pulsedBy.end(), object) != pulsedBy.end();
    }
};

// The mutexes that one thread owns. When the thread ends they are abandoned, so that a
// thread that dies holding a lock does not block the others for ever.
struct OwnedMutexes {
    std::vector<RecursiveMutex*> held;

    ~OwnedMutexes() {
        ownedListGone = true;
        while (!held.empty()) {
            RecursiveMutex* mutex = held.back();
            held.pop_back();
            std::lock_guard<std::mutex> guard(mutex->guard_);
            mutex->abandonLocked();
        }
    }

    void forget(RecursiveMutex* mutex) {
        if (ownedListGone) return;
        // Locks are mostly released in the reverse order of taking, so look from the end.
        for (size_t i = held.size(); i-- > 0;) {
            if (held[i] == mutex) {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
};

}  // namespace detail

namespace {

thread_local detail::OwnedMutexes currentThreadMutexes;

detail::OwnedMutexes* currentOwner() { return &currentThreadMutexes; }

}  // namespace

// ---- Waitable ----

WaitStatus Waitable::wait(uint32_t timeoutMs) {
    Waitable* self = this;
    return waitObjects(&self, 1, false, timeoutMs).status;
}

size_t Waitable::waiterCount() const {
    std::lock_guard<std::mutex> guard(guard_);
    return waiters_.size();
}

void Waitable::wakeAllLocked() {
    for (detail::Waiter* waiter : waiters_) {
        std::lock_guard<std::mutex> lock(waiter->lock);
        waiter->woken = true;
        waiter->wake.notify_one();
    }
}

void Waitable::pulseWaitersLocked(bool all) {
    for (detail::Waiter* waiter : waiters_) {
        std::lock_guard<std::mutex> lock(waiter->lock);
        if (waiter->wasPulsedBy(this)) continue;
        waiter->pulsedBy.push_back(this);
        waiter->woken = true;
        waiter->wake.notify_one();
        if (!all) return;
    }
}

// ---- multiple waits ----

WaitResult waitForAny(Waitable* const* objects, size_t count, uint32_t timeoutMs) {
    return waitObjects(objects, count, false, timeoutMs);
}

WaitResult waitForAll(Waitable* const* objects, size_t count, uint32_t timeoutMs) {
    return waitObjects(objects, count, true, timeoutMs);
}

WaitResult waitObjects(Waitable* const* objects, size_t count, bool all, uint32_t timeoutMs) {
    if (objects == nullptr || count == 0 || count > maxWaitObjects) return {};
    for (size_t i = 0; i < count; ++i) {
        if (objects[i] == nullptr) return {};
    }

    // The objects' own locks are always taken in address order, so that two multiple waits
    // over overlapping sets cannot deadlock.
    Waitable* lockOrder[maxWaitObjects];
    std::copy(objects, objects + count, lockOrder);
    std::sort(lockOrder, lockOrder + count, std::less<Waitable*>());
    const size_t distinct =
        static_cast<size_t>(std::unique(lockOrder, lockOrder + count) - lockOrder);
    if (all && distinct != count) return {};

    using clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == infiniteWait;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeoutMs);

    detail::Waiter waiter;
    bool registered = false;
    std::vector<const Waitable*> pulsed;

    for (;;) {
        for (size_t i = 0; i < distinct; ++i) lockOrder[i]->guard_.lock();

        // No object can change or pulse while all their locks are held, so this snapshot
        // and the test below see one moment.
        {
            std::lock_guard<std::mutex> lock(waiter.lock);
            pulsed = waiter.pulsedBy;
            waiter.woken = false;
        }
        auto wasPulsed = [&](const Waitable* object) {
            return std::find(pulsed.begin(), pulsed.end(), object) != pulsed.end();
        };

        WaitResult result{WaitStatus::timedOut, -1};
        bool done = false;
        if (all) {
            done = true;
            for (size_t i = 0; i < count && done; ++i) {
                done = wasPulsed(objects[i]) || objects[i]->readyLocked();
            }
            if (done) {
                bool abandoned = false;
                for (size_t i = 0; i < count; ++i) {
                    if (!wasPulsed(objects[i]) && objects[i]->acquireLocked()) abandoned = true;
                }
                result = {abandoned ? WaitStatus::abandoned : WaitStatus::signalled, 0};
            }
        } else {
            for (size_t i = 0; i < count && !done; ++i) {
                if (wasPulsed(objects[i])) {
                    result = {WaitStatus::signalled, static_cast<int>(i)};
                    done = true;
                } else if (objects[i]->readyLocked()) {
                    const bool abandoned = objects[i]->acquireLocked();
                    result = {abandoned ? WaitStatus::abandoned : WaitStatus::signalled,
                              static_cast<int>(i)};
                    done = true;
                }
            }
        }

        if (!done && (timeoutMs == 0 || (!infinite && clock::now() >= deadline))) done = true;

        if (done) {
            if (registered) {
                for (size_t i = 0; i < distinct; ++i) {
                    auto& list = lockOrder[i]->waiters_;
                    list.erase(std::find(list.begin(), list.end(), &waiter));
                }
            }
            for (size_t i = distinct; i-- > 0;) lockOrder[i]->guard_.unlock();
            return result;
        }

        // Stay registered until the wait ends, so that a pulse between two looks is not
        // missed.
        if (!registered) {
            if (owedWake.wake != nullptr) {
                // The thread is about to sleep: a wake-up it owes is paid first, without
                // the objects' locks (the woken thread may need them), and the objects are
                // looked at again.
                for (size_t i = distinct; i-- > 0;) lockOrder[i]->guard_.unlock();
                payOwedWake();
                continue;
            }
            for (size_t i = 0; i < distinct; ++i) lockOrder[i]->waiters_.push_back(&waiter);
            registered = true;
        }
        for (size_t i = distinct; i-- > 0;) lockOrder[i]->guard_.unlock();

        std::unique_lock<std::mutex> lock(waiter.lock);
        if (infinite) {
            waiter.wake.wait(lock, [&] { return waiter.woken; });
        } else {
            waiter.wake.wait_until(lock, deadline, [&] { return waiter.woken; });
        }
    }
}

// ---- RecursiveMutex ----

RecursiveMutex::RecursiveMutex(bool initiallyOwned) {
    if (initiallyOwned) {
        std::lock_guard<std::mutex> guard(guard_);
        acquireLocked();
    }
}

RecursiveMutex::~RecursiveMutex() {
    // A mutex destroyed while its own thread still holds it must not be abandoned later
    // through a dangling entry.
    std::lock_guard<std::mutex> guard(guard_);
    if (owner_ == currentOwner()) currentOwner()->forget(this);
}

WaitStatus RecursiveMutex::lock(uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> guard(guard_);
        if (readyLocked()) return acquireLocked() ? WaitStatus::abandoned : WaitStatus::signalled;
        if (timeoutMs == 0) return WaitStatus::timedOut;
    }
    return wait(timeoutMs);
}

bool RecursiveMutex::tryLock() { return lock(0) != WaitStatus::timedOut; }

bool RecursiveMutex::unlock() {
    std::lock_guard<std::mutex> guard(guard_);
    detail::OwnedMutexes* self = currentOwner();
    if (owner_ != self || count_ == 0) return false;
    if (--count_ == 0) {
        owner_ = nullptr;
        self->forget(this);
        wakeAllLocked();
    }
    return true;
}

bool RecursiveMutex::ownedByCurrentThread() const {
    std::lock_guard<std::mutex> guard(guard_);
    return owner_ == currentOwner();
}

int RecursiveMutex::recursionCount() const {
    std::lock_guard<std::mutex> guard(guard_);
    return count_;
}

bool RecursiveMutex::readyLocked() const { return owner_ == nullptr || owner_ == currentOwner(); }

bool RecursiveMutex::acquireLocked() {
    detail::OwnedMutexes* self = currentOwner();
    if (owner_ == self) {
        ++count_;
        return false;
    }
    owner_ = self;
    count_ = 1;
    if (!ownedListGone) self->held.push_back(this);
    const bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
}

void RecursiveMutex::abandonLocked() {
    owner_ = nullptr;
    count_ = 0;
    abandoned_ = true;
    wakeAllLocked();
}

// ---- Event ----

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

Event::~Event() = default;

void Event::set() {
    std::lock_guard<std::mutex> guard(guard_);
    signalled_.store(true, std::memory_order_release);
    wakeAllLocked();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(guard_);
    signalled_.store(false, std::memory_order_release);
}

void Event::pulse() {
    std::lock_guard<std::mutex> guard(guard_);
    pulseWaitersLocked(manualReset_);
    signalled_.store(false, std::memory_order_release);
}

bool Event::isSignalled() const { return signalled_.load(std::memory_order_acquire); }

bool Event::readyLocked() const { return signalled_.load(std::memory_order_relaxed); }

bool Event::acquireLocked() {
    if (!manualReset_) signalled_.store(false, std::memory_order_release);
    return false;
}

}  // namespace platform
