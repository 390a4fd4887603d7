// Ending a thread's waiting system calls from another thread. A thread that may wait in a
// call nothing else ends (an open, a read or a write of a pipe whose other end does nothing)
// takes its target; another thread interrupts it: the target is marked, and sent a signal of
// the program's own whose handler does nothing and restarts nothing, so the call it waits in
// returns EINTR. This layer's own loops make such a call again only while the thread is not
// marked. A call that no signal ends (a file system whose server never answers) still waits:
// its owner gives up on the thread after a bound of its own.
#pragma once

#include <atomic>

#include <pthread.h>

namespace platform {

class CallInterrupt {
public:
    CallInterrupt() = default;
    // The calling thread as a target; the first use installs the signal's handler.
    static CallInterrupt forCurrentThread();

    bool valid() const { return m_asked != nullptr; }
    // Marks the thread and sends it the signal. Its owner knows that the thread still runs;
    // a signal that comes between two calls is lost, so a caller repeats it until the
    // thread has given up what it waited for.
    void interrupt() const;

private:
    pthread_t m_thread{};
    std::atomic<bool>* m_asked = nullptr;
};

// Whether the calling thread was asked to give up its waiting calls.
bool callsInterrupted();
// The calling thread takes up new work: its calls wait again as usual.
void clearCallInterrupt();
// The signal, a real-time one nothing else of the program uses.
int callInterruptSignal();

}  // namespace platform
