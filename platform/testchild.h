// Running a piece of a test in a child process whose memory is watched: for a read that,
// broken, would take all the memory there is (a source that never ends), so that the test
// fails by name instead of ending the test program. Tests only; fork before the test starts
// threads of its own.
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

// Runs body in a child process and answers what it returned. A child whose resident memory
// grows by more than memoryBound ends at once as ranAway; one that neither answers nor ends
// within the wait bound is killed.
inline boundedChildOutcome runWithBoundedMemory(const std::function<std::string()>& body, size_t memoryBound) {
    static constexpr char ranAwayMark = '\x01';
    boundedChildOutcome outcome;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return outcome;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const size_t base = residentBytes();
        const int answer = channel[1];
        std::thread([base, memoryBound, answer] {
            for (;;) {
                if (residentBytes() > base + memoryBound) {
                    [[maybe_unused]] const ssize_t n = ::write(answer, &ranAwayMark, 1);
                    ::_exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }).detach();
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
    const auto giveUp = std::chrono::steady_clock::now() + conditionWait;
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
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!outcome.said.empty() && outcome.said.front() == ranAwayMark) {
        outcome.ranAway = true;
        outcome.said.clear();
    } else {
        outcome.answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return outcome;
}

}  // namespace platform
