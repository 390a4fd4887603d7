#include "platform/qt/sharedpool.h"

#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace platform {

namespace {

// The name Qt gives its pool's threads, as the kernel keeps it (at most 15 characters).
constexpr const char* poolThreadName = "Thread (pooled)";
// How often the list of threads is read again while a pool thread is still ending.
constexpr std::chrono::milliseconds listAgainAfter{1};

}  // namespace

bool sharedPoolThreadListed() {
    // A thread may end while the list is read: its entry then reads as nothing.
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream comm(task->path() / "comm");
        std::string name;
        if (comm && std::getline(comm, name) && name == poolThreadName) return true;
    }
    return false;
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
