// gthreadSynchCounter: a use counter whose zero event is signalled exactly while the count
// is 0, so that an owner can wait until nobody uses an object any more.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gtimeout.h"

class gthreadSynchCounter {
public:
    explicit gthreadSynchCounter(int count = 0);
    ~gthreadSynchCounter();

    gthreadSynchCounter(const gthreadSynchCounter&) = delete;

    // Sets the count and the zero event without taking the mutex.
    void setCount(int n);

    operator int();
    int operator=(int n);
    // Copies the other counter's count, read without the other counter's lock.
    gthreadSynchCounter& operator=(const gthreadSynchCounter& other);
    int operator++();
    int operator++(int);
    // Lowering a count of 0 is a programming error and throws.
    int operator--();
    int operator--(int);

    // 1 when the count is 0 (now or within the time-out), 0 on time-out. After 1 the thread
    // that lowered the count has left the counter, so the owner may free it.
    int waitForZero(gtimeout timeout);

    gevent zero{0, 0};
    gmutex mutex;
    // Read without the lock by the copy assignment, hence atomic.
    std::atomic<int32_t> count{0};

private:
    int step(int delta, bool returnOld, const char* zeroText);
};
