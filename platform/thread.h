// Threads of the program: detached threads at normal or below-normal priority, and the
// calling thread's CPU time and creation time.
#pragma once

#include <cstdint>
#include <functional>

#include <pthread.h>

namespace platform {

enum class ThreadPriority { normal, belowNormal };

// A thread with an owner: it runs a body under a name (what ps, top and a debugger show) at
// a priority, and its owner waits for its end, in join or at the latest in the destructor.
// Waiting for itself is a programming error (join throws); an owner that its own thread
// destroys lets the thread run to its end instead.
class Thread {
public:
    // The longest name the system keeps; a longer one is cut.
    static constexpr int nameLimit = 15;

    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // The thread changes owner; an owner that is given another thread waits for its own first.
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other);

    // Starts body on a new thread. False when it could not be created (or this object still
    // owns a thread that has not been joined).
    bool start(const char* name, ThreadPriority priority, std::function<void()> body);
    // Whether a started thread is still to be waited for.
    bool joinable() const { return m_started; }
    // Waits for the thread's end; nothing when none was started or it was joined already.
    void join();
    // Whether the calling thread is this object's thread.
    bool isCurrent() const;

private:
    pthread_t m_thread{};
    bool m_started = false;
};

// The calling thread's name, as the system keeps it.
const char* currentThreadName(char (&buffer)[Thread::nameLimit + 1]);

// Starts a detached thread named `name` that calls function(data); its owner waits for its
// end through the thread's own signal (an event or a count it leaves). A below-normal thread
// runs with a nice value a little above the process's; a normal one with the process's own.
// Answers false when the thread could not be created.
bool startThread(const char* name, ThreadPriority priority, void (*function)(void*), void* data);
// The same for a body that holds what it needs.
bool startThread(const char* name, ThreadPriority priority, std::function<void()> body);

// The nice value of the calling thread (higher is lower priority).
int currentThreadNice();
// The nice value that normal-priority threads get, and the step below-normal adds to it.
int processNice();
inline constexpr int belowNormalNiceStep = 2;

// Kernel plus user time of the calling thread, in 100 ns ticks.
uint64_t currentThreadCpuTicks();
// The UTC time (100 ns ticks since 1601) at which the calling thread was created. Exact for
// threads started by startThread; for others it is read from the system once per thread.
uint64_t currentThreadCreationTicks();

}  // namespace platform
