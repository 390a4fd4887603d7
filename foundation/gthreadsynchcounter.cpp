#include "foundation/gthreadsynchcounter.h"

#include <stdexcept>

gthreadSynchCounter::gthreadSynchCounter(int n) { setCount(n); }

// A thread that lowered the count to 0 may still be leaving the lock: the end waits for it.
gthreadSynchCounter::~gthreadSynchCounter() { gmutexLock leaving(mutex, gtimeout::infinite); }

void gthreadSynchCounter::setCount(int n) {
    count.store(n, std::memory_order_relaxed);
    if (n != 0) {
        zero.reset();
    } else {
        zero.set();
    }
}

gthreadSynchCounter::operator int() {
    gmutexLock lock(mutex, gtimeout::infinite);
    return count.load(std::memory_order_relaxed);
}

int gthreadSynchCounter::operator=(int n) {
    gmutexLock lock(mutex, gtimeout::infinite);
    setCount(n);
    return n;
}

gthreadSynchCounter& gthreadSynchCounter::operator=(const gthreadSynchCounter& other) {
    if (this == &other) return *this;
    const int n = other.count.load(std::memory_order_relaxed);
    gmutexLock lock(mutex, gtimeout::infinite);
    setCount(n);
    return *this;
}

int gthreadSynchCounter::step(int delta, bool returnOld, const char* zeroText) {
    gmutexLock lock(mutex, gtimeout::infinite);
    const int old = count.load(std::memory_order_relaxed);
    // The lock's scope ends before the exception leaves, so the counter stays usable.
    if (delta < 0 && old == 0) throw std::logic_error(zeroText);
    setCount(old + delta);
    return returnOld ? old : old + delta;
}

int gthreadSynchCounter::operator++() { return step(1, false, nullptr); }

int gthreadSynchCounter::operator++(int) { return step(1, true, nullptr); }

int gthreadSynchCounter::operator--() {
    return step(-1, false, "counter is zero in gthreadSynchCounter::operator --()");
}

int gthreadSynchCounter::operator--(int) {
    return step(-1, true, "counter is zero in gthreadSynchCounter::operator --(int)");
}

int gthreadSynchCounter::waitForZero(gtimeout timeout) {
    if (!zero.wait(timeout)) return 0;
    // The zero event is set inside the lock: once the thread that set it has left the lock,
    // an owner may free the counter.
    gmutexLock leaving(mutex, gtimeout::infinite);
    return 1;
}
