#include "scl/sclsocketchannel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "resources/stringids.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {

using clock = std::chrono::steady_clock;

// Whether the task must end its wait: the station stops its controls, or kills them.
bool taskStopping(sclTask& task) { return task.wait(0) == 0 || task.checkAbort(0) != 0; }

// Polls the descriptor for the events in slices, until it is ready (1), the time is over
// (0), the stop test answers true or the poll fails (-1). A time-out of 0 waits unbounded.
template <class StopTest>
int pollInSlices(int fd, short events, uint32_t timeoutMs, StopTest stopping) {
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int slice = static_cast<int>(sclSocketChannel::stopSliceMs);
        if (timeoutMs != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) return 0;
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
        if (stopping()) return -1;
    }
}

}  // namespace

int sclSocketChannel::connect(sclTask& task, uint32_t address, uint16_t port, uint32_t receiveTimeoutMs) {
    close();
    m_receiveTimeoutMs = receiveTimeoutMs;
    m_ended = false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    const uint8_t bytes[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
    std::memcpy(&to.sin_addr, bytes, sizeof bytes);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 1;
    if (errno == EINPROGRESS &&
        pollInSlices(m_fd, POLLOUT, connectTimeoutMs, [&] { return taskStopping(task); }) == 1) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return 1;
    }
    close();
    return 0;
}

void sclSocketChannel::close() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    m_ended = true;
}

int32_t sclSocketChannel::write(const gstr& bytes) {
    const char* next = bytes.data();
    size_t left = static_cast<size_t>(bytes.length());
    while (left > 0 && !m_ended) {
        const ssize_t sent = ::send(m_fd, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            next += sent;
            left -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // A peer that reads nothing holds the sender only so long, and not past a stop.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            pollInSlices(m_fd, POLLOUT, sendTimeoutMs, [] { return gsclStopRequested.load(); }) == 1)
            continue;
        break;
    }
    return sclChannelDone;
}

int32_t sclSocketChannel::read(sclTask& task, gstr& out, uint32_t length, uint32_t count) {
    if (length == 0) return sclErrorInputNeedsLengthForNetwork;
    // The text grows with what arrives, up to the length: INPUT# refuses a length past the
    // limit of the program's strings before anything is read.
    // The string grows with what arrives: a program may ask for more than will ever come.
    constexpr size_t chunk = 16384;
    std::string received;
    uint32_t attempts = 0;
    bool stopped = false;
    while (received.size() < length && !m_ended && !stopped) {
        const int ready = pollInSlices(m_fd, POLLIN, m_receiveTimeoutMs, [&] {
            stopped = taskStopping(task);
            return stopped;
        });
        if (ready < 0) break;
        if (ready == 1) {
            char buffer[chunk];
            const size_t want = std::min<size_t>(chunk, length - received.size());
            const ssize_t got = ::recv(m_fd, buffer, want, MSG_DONTWAIT);
            if (got > 0) received.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_ended = true;
        }
        if (!stopped) stopped = taskStopping(task);
        if (count != 0 && ++attempts >= count) break;
    }
    out.assign(received.data(), static_cast<int32_t>(received.size()));
    return sclChannelDone;
}
