#include "platform/callinterrupt.h"

#include <csignal>
#include <mutex>

namespace platform {

namespace {

// Past the real-time signals the C library keeps for itself, clear of the first ones that
// other libraries are known to take.
constexpr int callInterruptSignalOffset = 6;

thread_local std::atomic<bool> callInterruptAsked{false};

extern "C" void callInterruptHandler(int) {}

void installCallInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = callInterruptHandler;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the call the signal comes in returns EINTR, which is its purpose.
        action.sa_flags = 0;
        sigaction(callInterruptSignal(), &action, nullptr);
    });
}

}  // namespace

int callInterruptSignal() { return SIGRTMIN + callInterruptSignalOffset; }

CallInterrupt CallInterrupt::forCurrentThread() {
    installCallInterruptHandler();
    CallInterrupt target;
    target.m_thread = pthread_self();
    target.m_asked = &callInterruptAsked;
    return target;
}

void CallInterrupt::interrupt() const {
    if (m_asked == nullptr) return;
    m_asked->store(true, std::memory_order_release);
    pthread_kill(m_thread, callInterruptSignal());
}

bool callsInterrupted() { return callInterruptAsked.load(std::memory_order_acquire); }

void clearCallInterrupt() { callInterruptAsked.store(false, std::memory_order_release); }

}  // namespace platform
