#include "platform/qt/sharedpool.h"

#include <QThreadPool>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

namespace {

// The name Qt gives its pool's threads, as the kernel keeps it (at most 15 characters).
constexpr const char* poolThreadName = "Thread (pooled)";
// How often the list of threads is read again while a pool thread is still ending.
constexpr std::chrono::milliseconds listAgainAfter{1};
// How many walks of the thread list may meet threads ending or starting before the answer is
// "perhaps listed": threads that keep starting and ending for so long are no program's end.
constexpr int walksUntilUnsure = 1000;

// How many threads the process has, as the kernel counts them; -1 when that cannot be read.
long processThreadCount() {
    std::ifstream status("/proc/self/status");
    constexpr std::string_view label = "Threads:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, label.size(), label) == 0) return std::strtol(line.c_str() + label.size(), nullptr, 10);
    }
    return -1;
}

// One walk of the kernel's list of the process's threads: how many it met, and whether one
// of them bore the pool's name.
struct threadWalk {
    long met = 0;
    bool poolThread = false;
};

threadWalk walkThreads() {
    threadWalk walk;
    // A thread may end while the list is read: its entry then reads as nothing.
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        ++walk.met;
        std::ifstream comm(task->path() / "comm");
        std::string name;
        if (comm && std::getline(comm, name) && name == poolThreadName) walk.poolThread = true;
    }
    return walk;
}

}  // namespace

bool sharedPoolThreadListed() {
    // The kernel's walk of the list stops at a thread that ends under it and leaves out every
    // thread after it, a pool thread still ending among them. A walk that meets no pool thread
    // counts only when it met as many threads as the process had both before and after it: no
    // thread ended or started during it.
    for (int walks = 0; walks < walksUntilUnsure; ++walks) {
        const long before = processThreadCount();
        const threadWalk walk = walkThreads();
        if (walk.poolThread) return true;
        if (before >= 0 && walk.met == before && processThreadCount() == before) return false;
    }
    return true;
}

bool endSharedThreadPool(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!QThreadPool::globalInstance()->waitForDone(static_cast<int>(limit.count())))
        return false;
    while (sharedPoolThreadListed()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(listAgainAfter);
    }
    return true;
}

}  // namespace platform
