#include "app/gsessionendsignals.h"

#include "app/gprogramend.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int sessionEndSignalList[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int sessionEndSignalCount = static_cast<int>(std::size(sessionEndSignalList));

// The pipe's writing end for the handler; -1 while no watcher exists.
std::atomic<int> sessionEndPipe{-1};
struct sigaction sessionEndFormer[sessionEndSignalCount];

// Runs in whichever thread the signal interrupts: only calls that are safe there.
extern "C" void sessionEndHandler(int signal) {
    const int saved = errno;
    const int fd = sessionEndPipe.load();
    if (fd >= 0) {
        // The interrupted thread (the window's, when the signal is sent to it) refuses from its
        // next step, before the watcher's thread has read the pipe.
        gprogramEnd::askFromSignal();
        const auto number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

void closeBoth(int& a, int& b) {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    a = b = -1;
}

}  // namespace

gsessionEndSignals::gsessionEndSignals(std::function<void(cause, int signal)> received, int displayDescriptor)
    : m_received(std::move(received)), m_displayFd(displayDescriptor) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = ends[0];
    m_writeFd = ends[1];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeBoth(m_readFd, m_writeFd);
        return;
    }
    m_stopReadFd = ends[0];
    m_stopWriteFd = ends[1];
    if (!m_thread.start("session end", platform::ThreadPriority::normal, [this] { watch(); })) {
        closeBoth(m_readFd, m_writeFd);
        closeBoth(m_stopReadFd, m_stopWriteFd);
        return;
    }
    sessionEndPipe.store(m_writeFd);
    struct sigaction action {};
    action.sa_handler = sessionEndHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < sessionEndSignalCount; ++i) sigaction(sessionEndSignalList[i], &action, &sessionEndFormer[i]);
}

gsessionEndSignals::~gsessionEndSignals() {
    if (!m_thread.joinable()) return;
    for (int i = 0; i < sessionEndSignalCount; ++i) sigaction(sessionEndSignalList[i], &sessionEndFormer[i], nullptr);
    sessionEndPipe.store(-1);
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(m_stopWriteFd, &stop, 1);
    m_thread.join();
    closeBoth(m_readFd, m_writeFd);
    closeBoth(m_stopReadFd, m_stopWriteFd);
}

void gsessionEndSignals::watch() {
    enum : size_t { signalPipe, stop, display, watched };
    pollfd fds[watched] = {};
    fds[signalPipe] = {m_readFd, POLLIN, 0};
    fds[stop] = {m_stopReadFd, POLLIN, 0};
    // Only the server's close of the connection is asked for: the toolkit reads it.
    fds[display] = {m_displayFd, POLLRDHUP, 0};
    for (;;) {
        const nfds_t count = fds[display].fd >= 0 ? watched : display;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[stop].revents != 0) return;
        if (fds[signalPipe].revents != 0) {
            unsigned char number = 0;
            while (::read(m_readFd, &number, 1) == 1) {
                if (m_received) m_received(cause::signal, number);
            }
        }
        if (count == watched && fds[display].revents != 0) {
            // Told once: the closed connection stays readable.
            fds[display].fd = -1;
            if (m_received) m_received(cause::displayGone, 0);
        }
    }
}
