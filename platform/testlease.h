// A regular file whose opens for writing wait, for tests of a file system that stops
// answering: the test holds a read lease on it, and an open that would write waits for the
// lease's break (the system's lease-break-time, 45 s as set up) or its release. Tests only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

namespace platform {

class ScopedReadLease {
public:
    explicit ScopedReadLease(const std::string& path) : m_savedHandler(std::signal(SIGIO, SIG_IGN)) {
        std::ofstream(path, std::ios::binary).flush();
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_RDLCK) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ScopedReadLease() {
        release();
        if (m_fd >= 0) ::close(m_fd);
        std::signal(SIGIO, m_savedHandler);
    }
    ScopedReadLease(const ScopedReadLease&) = delete;
    ScopedReadLease& operator=(const ScopedReadLease&) = delete;

    // Whether the lease is held (a file system that gives none, or no right to take one: no).
    bool ready() const { return m_fd >= 0; }
    // Lets the waiting open go on.
    void release() {
        if (m_fd >= 0) ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    }

private:
    void (*m_savedHandler)(int);
    int m_fd = -1;
};

}  // namespace platform
