#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/sync.h"

namespace platform {

namespace {

struct StartBlock {
    std::function<void()> body;
    ThreadPriority priority;
    char name[Thread::nameLimit + 1];
};

// 0 while unknown; set at the start of threads we start, computed on first use for others.
thread_local uint64_t creationTicks = 0;

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void applyPriority(ThreadPriority priority) {
    const int wanted = processNice() + (priority == ThreadPriority::belowNormal ? belowNormalNiceStep : 0);
    // Raising the nice value needs no privilege; lowering it (a normal thread started from a
    // below-normal one) may be refused, and then the thread keeps the inherited value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()), wanted);
}

void* trampoline(void* argument) {
    creationTicks = utcTicks();
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    pthread_setname_np(pthread_self(), block->name);
    applyPriority(block->priority);
    block->body();
    payOwedWake();
    return nullptr;
}

// The boot time in seconds since 1970, from /proc/stat.
bool readBootTime(uint64_t& seconds) {
    FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "btime %llu", &value) == 1) {
            seconds = value;
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// Start time of a task in clock ticks since boot: field 22 of its stat line. The command
// name (field 2) may hold blanks and parentheses, so fields are counted after the last ')'.
bool readTaskStartTime(const std::string& path, uint64_t& jiffies) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char buffer[1024];
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr) return false;
    ++p;
    // After ')' come fields 3, 4, ...; field 22 is the 20th of them.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p != '\0' && *p != ' ') ++p;
        if (*p == '\0') return false;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 10);
    if (end == p) return false;
    jiffies = value;
    return true;
}

uint64_t systemCreationTicks() {
    uint64_t boot = 0;
    uint64_t jiffies = 0;
    const long hertz = sysconf(_SC_CLK_TCK);
    if (hertz > 0 && readBootTime(boot) &&
        (readTaskStartTime("/proc/self/task/" + std::to_string(currentTid()) + "/stat", jiffies) ||
         readTaskStartTime("/proc/self/stat", jiffies))) {
        return unixEpochTicks + boot * 10000000ull +
               jiffies * 10000000ull / static_cast<uint64_t>(hertz);
    }
    return 0;
}

}  // namespace

Thread::~Thread() {
    if (isCurrent()) {
        pthread_detach(m_thread);
        return;
    }
    join();
}

Thread::Thread(Thread&& other) noexcept : m_thread(other.m_thread), m_started(other.m_started) {
    other.m_started = false;
}

Thread& Thread::operator=(Thread&& other) {
    if (this != &other) {
        join();
        m_thread = other.m_thread;
        m_started = other.m_started;
        other.m_started = false;
    }
    return *this;
}

namespace {

// Starts body on a new thread, joinable or detached.
bool createThread(pthread_t& thread, bool detached, const char* name, ThreadPriority priority,
                  std::function<void()> body) {
    auto block = std::make_unique<StartBlock>();
    block->body = std::move(body);
    block->priority = priority;
    std::snprintf(block->name, sizeof block->name, "%s", name);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int failure = pthread_create(&thread, &attributes, trampoline, block.get());
    pthread_attr_destroy(&attributes);
    if (failure != 0) return false;
    block.release();
    return true;
}

}  // namespace

bool Thread::start(const char* name, ThreadPriority priority, std::function<void()> body) {
    if (m_started) return false;
    m_started = createThread(m_thread, false, name, priority, std::move(body));
    return m_started;
}

bool startThread(const char* name, ThreadPriority priority, std::function<void()> body) {
    pthread_t thread;
    return createThread(thread, true, name, priority, std::move(body));
}

bool startThread(const char* name, ThreadPriority priority, void (*function)(void*), void* data) {
    return startThread(name, priority, [function, data] { function(data); });
}

void Thread::join() {
    if (!m_started) return;
    // Waiting for oneself never ends: an owner that is its own thread is a fault of the caller.
    if (isCurrent()) throw std::logic_error("a thread cannot wait for its own end");
    pthread_join(m_thread, nullptr);
    m_started = false;
}

bool Thread::isCurrent() const { return m_started && pthread_equal(m_thread, pthread_self()) != 0; }

const char* currentThreadName(char (&buffer)[Thread::nameLimit + 1]) {
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) buffer[0] = '\0';
    return buffer;
}

int currentThreadNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(currentTid()));
}

int processNice() {
    // The main thread's id is the process id, so this reads the main thread's value.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
}

uint64_t currentThreadCpuTicks() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint64_t currentThreadCreationTicks() {
    if (creationTicks == 0) {
        // The system's figure has the resolution of a clock tick and a boot time in whole
        // seconds, so it may land a little after now; never report a creation in the future.
        const uint64_t now = utcTicks();
        uint64_t created = systemCreationTicks();
        if (created == 0 || created > now) created = now;
        creationTicks = created;
    }
    return creationTicks;
}

}  // namespace platform
