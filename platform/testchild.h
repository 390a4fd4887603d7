// Running a piece of a test in a child process: for what must not touch the test's process (a
// limit on the size of files, a filter of system calls), and for a read that, broken, would
// take all the memory there is (a source that never ends), whose child's memory is watched so
// that the test fails by name instead of ending the test program. Tests only; fork before the
// test starts threads of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/testwait.h"

namespace platform {

// What a child process did: its wait status (-1 when it could not be started, or did not end
// once its answer had ended and had to be killed) and what it wrote.
struct childOutcome {
    int status = -1;
    std::string said;
};

// What the child said, or why it said nothing.
struct boundedChildOutcome {
    std::string said;          // body's answer
    bool ranAway = false;      // its memory passed the bound
    bool answered = false;     // it wrote its answer and ended
};

// The resident memory of the calling process in bytes; 0 when it cannot be read.
inline size_t residentBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long total = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &total, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// How many threads the calling process runs; 0 when that cannot be read.
inline int threadsInProcess() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    int threads = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    }
    std::fclose(status);
    return threads;
}

// True once the calling thread is the process's only one; false when others still run at the
// limit. A thread that an earlier test let go (a work queue's executor once its queue has
// ended) goes on for a while after it has said it ended: it frees its start's block, hands
// its allocator cache back to the sanitizer, leaves the C library. A child forked meanwhile
// inherits the locks that thread held at that moment, with no thread to release them, and
// its first allocation of that size or its first new thread then waits for ever. Fork only
// once this holds.
inline bool aloneInProcess(std::chrono::milliseconds limit = conditionWait) {
    return eventually([] { return threadsInProcess() == 1; }, limit);
}

// The byte a child whose memory passed its bound writes in place of its answer.
inline constexpr char childRanAwayMark = '\x01';
// A child whose memory is not watched.
inline constexpr size_t unwatchedMemory = 0;

// Runs body in a child process and answers what it wrote and how it ended. With a memory
// bound, a child whose resident memory grows by more than it writes childRanAwayMark and ends
// at once. A child that neither answers nor ends within the bound is killed.
inline childOutcome runInChildWatched(const std::function<std::string()>& body, std::chrono::milliseconds bound,
                                      size_t memoryBound) {
    childOutcome outcome;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return outcome;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const int answer = channel[1];
        if (memoryBound != unwatchedMemory) {
            const size_t base = residentBytes();
            std::thread([base, memoryBound, answer] {
                for (;;) {
                    if (residentBytes() > base + memoryBound) {
                        [[maybe_unused]] const ssize_t n = ::write(answer, &childRanAwayMark, 1);
                        ::_exit(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }).detach();
        }
        const std::string said = body();
        for (size_t sent = 0; sent < said.size();) {
            const ssize_t n = ::write(answer, said.data() + sent, said.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return outcome;
    }
    // The answer ends when the child does; a child that hangs is ended at the bound.
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    for (char buffer[4096];;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd wait{channel[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0) outcome.said.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(channel[0]);
    int status = 0;
    if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return outcome;
    }
    outcome.status = status;
    return outcome;
}

// Runs body in a child process, for what must not touch the test's process: the child writes
// body's answer and ends; one that neither answers nor ends within the bound is killed.
inline childOutcome runInChild(const std::function<std::string()>& body,
                               std::chrono::milliseconds bound = conditionWait) {
    return runInChildWatched(body, bound, unwatchedMemory);
}

// Runs body in a child process and answers what it returned. A child whose resident memory
// grows by more than memoryBound ends at once as ranAway; one that neither answers nor ends
// within the wait bound is killed.
inline boundedChildOutcome runWithBoundedMemory(const std::function<std::string()>& body, size_t memoryBound) {
    const childOutcome child = runInChildWatched(body, conditionWait, memoryBound);
    boundedChildOutcome outcome;
    if (!child.said.empty() && child.said.front() == childRanAwayMark) {
        outcome.ranAway = true;
    } else {
        outcome.said = child.said;
        outcome.answered = child.status != -1 && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
    }
    return outcome;
}

}  // namespace platform
