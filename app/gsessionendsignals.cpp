#include "app/gsessionendsignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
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
        const auto number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

gsessionEndSignals::gsessionEndSignals(std::function<void(int signal)> received, QObject* parent)
    : QObject(parent), m_received(std::move(received)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = ends[0];
    m_writeFd = ends[1];
    sessionEndPipe.store(m_writeFd);
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
    struct sigaction action {};
    action.sa_handler = sessionEndHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < sessionEndSignalCount; ++i) sigaction(sessionEndSignalList[i], &action, &sessionEndFormer[i]);
}

gsessionEndSignals::~gsessionEndSignals() {
    if (m_readFd < 0) return;
    for (int i = 0; i < sessionEndSignalCount; ++i) sigaction(sessionEndSignalList[i], &sessionEndFormer[i], nullptr);
    sessionEndPipe.store(-1);
    m_notifier.reset();
    ::close(m_readFd);
    ::close(m_writeFd);
}

void gsessionEndSignals::readSignals() {
    unsigned char number = 0;
    while (::read(m_readFd, &number, 1) == 1) {
        if (m_received) m_received(number);
    }
}
