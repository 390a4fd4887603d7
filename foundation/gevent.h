// gevent: an event that threads wait for; manual-reset and signalled unless told otherwise.
#pragma once

#include <memory>

#include "foundation/gtimeout.h"
#include "platform/sync.h"

class gevent {
public:
    // Manual-reset unless autoReset is non-zero; signalled unless initiallyReset is non-zero.
    explicit gevent(int initiallyReset = 0, int autoReset = 0);
    ~gevent();

    gevent(const gevent&) = delete;
    gevent& operator=(const gevent&) = delete;

    // Replaces the event with a new one of the given kind (no thread may be waiting on it).
    void init(int initiallyReset, int autoReset);

    void set();
    void reset();
    // Wakes the threads waiting now (all of them, or one for an auto-reset event) and
    // leaves the event reset.
    void pulse();
    // 1 when the event became (or was) signalled, 0 on time-out. A zero time-out only tests,
    // and consumes the signal of an auto-reset event.
    int wait(gtimeout timeout);

    platform::Event& handle() noexcept { return *m_handle; }

private:
    std::unique_ptr<platform::Event> m_handle;
};
