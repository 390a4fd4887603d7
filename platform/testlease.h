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

// Which lease the test holds: a read lease holds opens for writing; a write lease holds every
// open by another process (an exec of the file included).
enum class LeaseKind { read, write };

class ScopedLease {
public:
    ScopedLease(const std::string& path, LeaseKind kind) : m_savedHandler(std::signal(SIGIO, SIG_IGN)) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, kind == LeaseKind::read ? F_RDLCK : F_WRLCK) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ScopedLease() {
        release();
        if (m_fd >= 0) ::close(m_fd);
        std::signal(SIGIO, m_savedHandler);
    }
    ScopedLease(const ScopedLease&) = delete;
    ScopedLease& operator=(const ScopedLease&) = delete;

    // Whether the lease is held (a file system that gives none, or no right to take one: no).
    bool ready() const { return m_fd >= 0; }
    // Lets the waiting opens go on.
    void release() {
        if (m_fd >= 0) ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    }

private:
    void (*m_savedHandler)(int);
    int m_fd = -1;
};

// A read lease on a file made empty first.
class ScopedReadLease : public ScopedLease {
public:
    explicit ScopedReadLease(const std::string& path) : ScopedLease(madeEmpty(path), LeaseKind::read) {}

private:
    static const std::string& madeEmpty(const std::string& path) {
        std::ofstream(path, std::ios::binary).flush();
        return path;
    }
};

}  // namespace platform
