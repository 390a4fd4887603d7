// A pipe for the tests of file work that must not hold the window's thread. Written to, it has
// a reader that takes nothing until the test reads it: a write of more than the pipe holds
// waits, as on a file system that stopped answering. Read from, it has no writer: an open for
// reading waits until one comes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// If the window's thread is still in such a call past the patience, the guard becomes the
// other end (it reads all that is written; or a writer comes and goes, so the reader finds the
// end), so the test fails by name instead of hanging.
class unreadPipe {
public:
    enum class windowOpens { forWriting, forReading };

    unreadPipe(std::string path, int patienceMs, windowOpens window = windowOpens::forWriting) : path(std::move(path)) {
        // As in the program: a write to a pipe whose reader has gone is an error, not the end.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::mkfifo(this->path.c_str(), 0600), 0);
        if (window == windowOpens::forWriting) m_reader = ::open(this->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_guard = std::thread([this, patienceMs, window] {
            std::unique_lock<std::mutex> hold(m_lock);
            if (m_passed.wait_for(hold, std::chrono::milliseconds(patienceMs), [this] { return m_windowOn; })) return;
            m_heldWindow = true;
            hold.unlock();
            if (window == windowOpens::forWriting) {
                m_drained = readToEnd();
            } else {
                const int writer = ::open(this->path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
        });
    }
    ~unreadPipe() {
        windowGoesOn();
        if (m_guard.joinable()) m_guard.join();
        if (m_reader >= 0) ::close(m_reader);
    }
    unreadPipe(const unreadPipe&) = delete;
    unreadPipe& operator=(const unreadPipe&) = delete;

    // The window's thread came back from what it was asked.
    void windowGoesOn() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_windowOn = true;
        m_passed.notify_all();
    }
    bool heldTheWindow() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heldWindow;
    }
    // Reads what the writer writes, to its end (what the guard read, when it had to).
    std::string readAll() {
        if (heldTheWindow()) {
            m_guard.join();
            return m_drained;
        }
        return readToEnd();
    }

    const std::string path;

private:
    std::string readToEnd() {
        std::string bytes;
        if (m_reader < 0) return bytes;
        ::fcntl(m_reader, F_SETFL, ::fcntl(m_reader, F_GETFL) & ~O_NONBLOCK);
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_reader, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

    int m_reader = -1;
    std::mutex m_lock;
    std::condition_variable m_passed;
    bool m_windowOn = false;
    bool m_heldWindow = false;
    std::string m_drained;
    std::thread m_guard;
};
