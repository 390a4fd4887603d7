#include "app/ginstancechannel.h"

#include "app/gprogramend.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "app/core/gstationcommands.h"
#include "app/controls/guitext.h"
#include "app/gguithread.h"
#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "platform/awaycall.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "resources/stringids.h"
#include "scl/sclthreadtask.h"
#include "security/guserdatabase.h"

const char ginstanceChannel::lockFileName[] = "ORVANT.lock";
const char ginstanceChannel::socketName[] = "ORVANT.socket";
const char ginstanceChannel::raiseCommand[] = "[raise]";

namespace {

// Texts travel as their bytes, each ended by a NUL (a path never holds one).

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The local socket address of a path's bytes; false when the path does not fit in one.
bool instanceSocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Waits until the socket is ready for events (or has ended), but not past the deadline;
// false when the deadline came first.
bool handOverReadyBy(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, events, 0};
        const int got = ::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                               left.count(), std::numeric_limits<int>::max())));
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

// Sends every byte by the deadline. A send waits only while the socket's buffer is full, and
// the waits together never pass the deadline: a peer that takes the bytes a few at a time,
// each just in time for one wait, still ends the hand-over at its limit.
bool sendWhole(int fd, const char* bytes, size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!handOverReadyBy(fd, POLLOUT, deadline)) return false;
            continue;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Closes a descriptor when it goes.
struct channelDescriptor {
    int fd;
    ~channelDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string ginstanceChannel::defaultFolder() {
    std::string folder = absoluteEnv("ORVANT_HOME");
    if (folder.empty()) folder = absoluteEnv("XDG_RUNTIME_DIR");
    if (folder.empty()) folder = guserDatabase::dataFolder();
    return folder;
}

ginstanceChannel::ginstanceChannel(std::string folder, uid_t allowedUid)
    : ginstanceChannel(std::move(folder), allowedUid, ginstanceChannelServices{}) {}

ginstanceChannel::ginstanceChannel(std::string folder, uid_t allowedUid, ginstanceChannelServices services)
    : m_folder(std::move(folder)),
      m_services(std::move(services)),
      m_socketPath(m_folder + "/" + socketName),
      m_allowedUid(allowedUid) {}

ginstanceChannel::~ginstanceChannel() { close(); }

void ginstanceChannel::close() {
    beginEnd();
    const auto deadline = std::chrono::steady_clock::now() + closeLimit;
    // The socket's file goes first: no later start finds the socket from now on, so its
    // backlog only empties.
    if (m_listenFd >= 0) {
        leaveFolderCall("instance unlink", [path = m_socketPath] { ::unlink(path.c_str()); }, deadline);
    }
    refuseWaiting();
    stopListening();
    // The lock goes with its descriptor; the file stays for the next start. On a share the
    // lock's release asks the server, which may not answer.
    if (m_lockFd >= 0) leaveFolderCall("instance unlock", [fd = m_lockFd] { ::close(fd); }, deadline);
    m_lockFd = -1;
}

void ginstanceChannel::leaveSocketFile() {
    if (m_listenFd < 0) return;
    leaveFolderCall("instance unlink", [path = m_socketPath] { ::unlink(path.c_str()); },
                    std::chrono::steady_clock::now() + closeLimit);
}

bool ginstanceChannel::leaveFolderCall(const char* name, std::function<void()> call,
                                       std::chrono::steady_clock::time_point deadline) {
    const auto away = platform::AwayCall::start(name, [hook = m_services.beforeFolderCalls, call = std::move(call)] {
        if (hook) hook();
        call();
    });
    if (!away) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return away->waitFor(std::max(left, std::chrono::milliseconds(0)));
}

bool ginstanceChannel::listening() const noexcept { return m_listenFd >= 0; }

void ginstanceChannel::stopListening() {
    // The connections, the notifier and the timers go first; then the socket (its file went
    // before the backlog was refused).
    std::vector<int> open;
    for (const auto& entry : m_connections) open.push_back(entry.first);
    m_connections.clear();
    m_server.reset();
    for (const int fd : open) ::close(fd);
    m_notifier = nullptr;
    m_retry = nullptr;
    m_acceptPause = nullptr;
    if (m_listenFd < 0) return;
    ::close(m_listenFd);
    m_listenFd = -1;
}

int ginstanceChannel::bindSocket(const std::string& socketPath, std::string& error) {
    const auto failed = [&](int code) {
        error = "cannot listen on " + socketPath + ": " + std::strerror(code);
        return -1;
    };
    sockaddr_un address;
    if (!instanceSocketAddress(socketPath, address)) {
        error = "cannot listen on " + socketPath + ": the path is longer than the " +
                std::to_string(sizeof address.sun_path - 1) +
                " bytes a local socket's address holds, so a later start cannot hand its command line over";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return failed(errno);
    channelDescriptor socket{fd};
    // The socket file takes the socket's own mode when it is made: the owner's alone from
    // its first moment.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return failed(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed(errno);
    if (::listen(fd, SOMAXCONN) != 0) {
        const int code = errno;
        ::unlink(socketPath.c_str());
        return failed(code);
    }
    return std::exchange(socket.fd, -1);
}

void ginstanceChannel::serve(int listenFd) {
    m_listenFd = listenFd;
    m_server = std::make_unique<QObject>();
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, m_server.get());
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_server.get(), [this] { acceptConnections(); });
    m_retry = new QTimer(m_server.get());
    m_retry->setInterval(waitingRetry);
    QObject::connect(m_retry, &QTimer::timeout, m_server.get(), [this] { runQueued(); });
    m_acceptPause = new QTimer(m_server.get());
    m_acceptPause->setSingleShot(true);
    m_acceptPause->setInterval(acceptRetry);
    QObject::connect(m_acceptPause, &QTimer::timeout, m_server.get(), [this] { m_notifier->setEnabled(true); });
}

namespace {

// What the claim's folder calls found, shared by the window's thread and the calls' thread:
// a claim that was left finds out, once its calls return, that nobody takes what it made.
struct instanceClaim {
    std::mutex mutex;
    bool done = false;
    bool left = false;
    ginstanceChannel::claimResult result = ginstanceChannel::claimResult::unavailable;
    int lockFd = -1;
    int listenFd = -1;
    std::string error;
};

}  // namespace

ginstanceChannel::claimResult ginstanceChannel::claim() {
    if (m_lockFd >= 0) return claimResult::first;
    const auto found = std::make_shared<instanceClaim>();
    const auto calls = [found, folder = m_folder, socketPath = m_socketPath, hook = m_services.beforeFolderCalls] {
        if (hook) hook();
        std::string error;
        int lockFd = -1;
        int listenFd = -1;
        claimResult result = claimResult::unavailable;
        const std::string lockPath = folder + "/" + lockFileName;
        if (!platform::makeFolders(folder)) {
            error = "cannot make the folder " + folder;
        } else if (const int fd =
                       ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
                   fd < 0) {
            error = "cannot open " + lockPath + ": " + std::strerror(errno);
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK) result = claimResult::running;
            else error = "cannot lock " + lockPath + ": " + std::strerror(code);
        } else {
            lockFd = fd;
            result = claimResult::first;
            // Holding the lock, a socket file still there was left by an instance that ended
            // without removing it.
            ::unlink(socketPath.c_str());
            // Without the socket this is still the one instance; only later starts cannot reach it.
            listenFd = bindSocket(socketPath, error);
        }
        std::lock_guard<std::mutex> hold(found->mutex);
        if (found->left) {
            // Nobody answers on a socket made this late: a later start is told at once that it
            // reaches no instance. The lock stays taken for the run (its descriptor is kept):
            // this start runs as the first instance.
            if (listenFd >= 0) {
                ::close(listenFd);
                ::unlink(socketPath.c_str());
            }
            return;
        }
        found->done = true;
        found->result = result;
        found->lockFd = lockFd;
        found->listenFd = listenFd;
        found->error = std::move(error);
    };
    const auto away = platform::AwayCall::start("instance claim", calls);
    if (!away) {
        m_error = "cannot start a thread to take the lock in " + m_folder;
        return claimResult::unavailable;
    }
    const bool answered = away->waitFor(fileLimit);
    std::lock_guard<std::mutex> hold(found->mutex);
    // The calls may have returned since the wait gave up: what they found is taken then.
    if (!answered && !found->done) {
        found->left = true;
        m_folderNotAnswered = true;
        m_error = folderNotAnsweredText();
        return claimResult::first;
    }
    m_error = found->error;
    m_lockFd = found->lockFd;
    if (found->listenFd >= 0) serve(found->listenFd);
    return found->result;
}

std::string ginstanceChannel::folderNotAnsweredText() const {
    const std::chrono::duration<double> seconds = fileLimit;
    gstr text;
    text.substitute(gui::tableText(stringInstanceFolderNotAnswered), gstr(std::string_view(m_folder)),
                    gstr(std::string_view(std::to_string(std::lround(seconds.count())))));
    return std::string(text.view());
}

bool ginstanceChannel::peerIsUser(int socketDescriptor, uid_t allowedUid) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == allowedUid;
}

void ginstanceChannel::acceptConnections() {
    for (int taken = 0; taken < acceptBatch; ++taken) {
        if (m_connections.size() >= connectionsLimit) {
            // Taken up again when one of them ends.
            m_notifier->setEnabled(false);
            return;
        }
        if (!descriptorsToSpare()) {
            pauseAccepting(EMFILE);
            return;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            // Every waiting connection taken: the socket serves as it should.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                m_acceptFailureSaid = false;
                return;
            }
            pauseAccepting(error);
            return;
        }
        if (!peerIsUser(fd, m_allowedUid)) {
            ::close(fd);
            continue;
        }
        auto open = std::make_unique<connection>();
        open->fd = fd;
        if (ending()) {
            // Nothing is read from it: whatever it says, it is refused.
            act(fd, open->conversation.refuse());
            ::close(fd);
            continue;
        }
        open->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_server.get());
        QObject::connect(open->notifier, &QSocketNotifier::activated, m_server.get(), [this, fd] { readConnection(fd); });
        // The connection's own timer, stopped when it ends and freed with its notifier: a
        // timer left due after its connection would fire on the window's thread for nothing,
        // and a program that opens and drops connections by the thousand would leave as many.
        // Until the notifier goes, the descriptor's number may be another connection's.
        open->limit = new QTimer(open->notifier);
        open->limit->setSingleShot(true);
        QObject::connect(open->limit, &QTimer::timeout, open->notifier, [this, fd, notifier = open->notifier] {
            const auto found = m_connections.find(fd);
            if (found != m_connections.end() && found->second->notifier == notifier) endConnection(fd);
        });
        open->limit->start(connectionLimit);
        m_connections[fd] = std::move(open);
    }
    // More may wait: they are taken on the loop's next pass, after the window's other work.
}

bool ginstanceChannel::descriptorsToSpare() const {
    // A descriptor takes the lowest free number: the one a copy would take shows how many
    // are free above it at most.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
    const int probe = ::fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    ::close(probe);
    return limit.rlim_cur == RLIM_INFINITY || rlim_t(probe) + descriptorsReserve < limit.rlim_cur;
}

void ginstanceChannel::pauseAccepting(int error) {
    // A socket that cannot accept would wake this at once again: it rests, and the connections
    // wait in its backlog (later starts wait within their limit) until it can take them.
    m_notifier->setEnabled(false);
    // Each end of a connection of its own gives descriptors back and takes the socket up
    // again; holding none, it tries again after a rest.
    if (m_connections.empty()) m_acceptPause->start();
    if (m_acceptFailureSaid) return;
    m_acceptFailureSaid = true;
    const std::string reason = std::strerror(error);
    plog::write(gnamedText::format(stringHandOverAcceptPaused, {gsystemName(gstr(std::string_view(m_socketPath))),
                                                                gsystemName(gstr(std::string_view(reason)))}),
                plog::kindFailure, plog::window::shown, plog::reach::local);
}

void ginstanceChannel::refuseWaiting() {
    if (m_listenFd < 0) return;
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (peerIsUser(fd, m_allowedUid)) sendAnswer(fd, ghandOverConversation::reply::refused);
        ::close(fd);
    }
}

void ginstanceChannel::readConnection(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) return;
    // One read a pass: a connection that sends without end waits its turn like the others.
    constexpr size_t readSize = 4096;
    char bytes[readSize];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
        endConnection(fd);
        return;
    }
    act(fd, found->second->conversation.take(std::string_view(bytes, size_t(got))));
}

void ginstanceChannel::act(int fd, ghandOverConversation::step step) {
    for (std::string& text : step.run) queueText(std::move(text));
    if (step.answer == ghandOverConversation::reply::taken && step.goesOn && !ending()) {
        // Not from inside this pass: a signal to end may have been read in it too, and the
        // end then refuses what it would have taken.
        if (const auto found = m_connections.find(fd); found != m_connections.end()) {
            found->second->answerDue = true;
            QTimer::singleShot(0, m_server.get(), [this, fd] { sendDueAnswer(fd); });
            return;
        }
    }
    if (step.answer != ghandOverConversation::reply::none && !sendAnswer(fd, step.answer)) step.goesOn = false;
    if (!step.goesOn) endConnection(fd);
}

void ginstanceChannel::sendDueAnswer(int fd) {
    const auto found = m_connections.find(fd);
    // Gone, another connection on the same descriptor, or refused by the end meanwhile.
    if (ending() || found == m_connections.end() || !found->second->answerDue) return;
    found->second->answerDue = false;
    if (!sendAnswer(fd, ghandOverConversation::reply::taken)) endConnection(fd);
}

void ginstanceChannel::endConnection(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) return;
    // The notifier or the timer may be the one calling: they go once its signal has returned.
    found->second->limit->stop();
    found->second->notifier->setEnabled(false);
    found->second->notifier->deleteLater();
    ::close(fd);
    m_connections.erase(found);
    // A place is free: the socket takes connections again, unless it rests.
    if (m_notifier && !m_acceptPause->isActive()) m_notifier->setEnabled(true);
}

bool ginstanceChannel::sendAnswer(int fd, ghandOverConversation::reply answer) {
    // The connection's first and only byte from here: it fits the empty socket buffer at once.
    const char byte = answer == ghandOverConversation::reply::taken ? ghandOverConversation::textsTaken
                                                                    : ghandOverConversation::textsRefused;
    return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

bool ginstanceChannel::ending() const { return m_ending || gprogramEnd::asked(); }

void ginstanceChannel::beginEnd() {
    m_ending = true;
    m_target = nullptr;
    m_queued.clear();
    m_toldWaiting = 0;
    if (m_retry) m_retry->stop();
    std::vector<int> open;
    for (const auto& entry : m_connections) open.push_back(entry.first);
    for (const int fd : open) {
        connection& c = *m_connections[fd];
        ghandOverConversation::step refused = c.conversation.refuse();
        // Read, but not yet answered: the sender still waits for its answer.
        if (c.answerDue) refused.answer = ghandOverConversation::reply::refused;
        c.answerDue = false;
        act(fd, std::move(refused));
    }
}

void ginstanceChannel::queueText(std::string text) {
    if (ending()) return;
    m_queued.push_back(std::move(text));
    // Run from the event loop, not inside the socket's signal: an open can show dialogs that
    // run their own loops while this connection ends.
    QTimer::singleShot(0, m_server.get(), [this] { runQueued(); });
}

void ginstanceChannel::setTarget(gstationCommandTarget* target) {
    if (m_ending) return;
    m_target = target;
    if (m_target && !m_queued.empty() && m_server) QTimer::singleShot(0, m_server.get(), [this] { runQueued(); });
}

bool ginstanceChannel::mustWait() const {
    if (m_target->openOrCloseUnderWay()) return true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    if (QApplication::activePopupWidget() != nullptr) return true;
    // A prompt of this station's controls holds nothing: the close that the command brings
    // takes it away, answered as cancelled, as the program's end does. Every other modal
    // window holds the commands, also one open beneath such a prompt.
    const gguiOwner* prompts = sclThreadTask::promptOwner().get();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isModal() && gwindowOwner(*window) != prompts) return true;
    }
    return false;
}

void ginstanceChannel::runQueued() {
    // A text that runs a modal dialog lets later texts arrive; they wait for it here.
    if (m_running) {
        if (m_target) tellWaiting();
        return;
    }
    m_running = true;
    // A command run inside a dialog's loop would close the station under the dialog (and
    // under the question the user is answering), and one run inside an open or a close
    // would be refused: each waits, none is dropped, and they keep their order. Bringing
    // the window forward touches no station and shows the user what the commands wait for.
    // An end asked for on another thread runs none of them: they go, as the end's own refusal
    // drops them.
    if (ending()) {
        m_queued.clear();
        m_toldWaiting = 0;
    }
    while (m_target && !m_queued.empty() && !m_target->commandsHeld()) {
        if (m_queued.front() != raiseCommand && mustWait()) break;
        const std::string text = std::move(m_queued.front());
        m_queued.pop_front();
        if (m_toldWaiting > 0) --m_toldWaiting;
        if (text == raiseCommand) m_target->raiseMainWindow();
        else runStationCommand(*m_target, text);
    }
    if (m_target && !m_queued.empty()) tellWaiting();
    m_running = false;
    if (!m_retry) return;
    if (m_target && !m_queued.empty()) m_retry->start();
    else m_retry->stop();
}

void ginstanceChannel::tellWaiting() {
    // A file handed over while another's open waits is said as waiting, once, in its own words;
    // one the target did not take yet (nothing to say of the wait so far) is offered again on
    // the next pass, and the texts behind it with it.
    for (; m_toldWaiting < m_queued.size(); ++m_toldWaiting) {
        const std::optional<gstationCommand> command = parseStationCommand(m_queued[m_toldWaiting]);
        if (!command) continue;
        gfileName file;
        file.path.assign(command->path.data(), static_cast<int32_t>(command->path.size()));
        if (!m_target->stationCommandWaits(file)) return;
    }
}

std::vector<std::string> ginstanceChannel::startTexts(const std::string& stationFile,
                                                      std::chrono::milliseconds resolveLimit,
                                                      std::function<std::string(const std::string&)> resolve) {
    std::vector<std::string> texts = {raiseCommand};
    if (stationFile.empty()) return texts;
    // Resolving "." and ".." looks at each part of the path, and a part on a share that
    // stopped answering would hold this start for ever. Past the bound the path goes
    // absolute but unresolved: the running instance's open resolves it as the system would
    // have here, so the same file opens.
    struct resolving {
        std::mutex mutex;
        std::optional<std::string> path;
    };
    const auto into = std::make_shared<resolving>();
    if (!resolve) resolve = platform::absolutePath;
    const auto away = platform::AwayCall::start("path resolve", [into, stationFile, resolve = std::move(resolve)] {
        std::string path = resolve(stationFile);
        std::lock_guard<std::mutex> hold(into->mutex);
        into->path = std::move(path);
    });
    std::string path;
    if (away && away->waitFor(resolveLimit)) {
        std::lock_guard<std::mutex> hold(into->mutex);
        if (into->path) path = *into->path;
    }
    if (path.empty()) path = platform::namedAbsolutePath(stationFile);
    texts.push_back(stationOpenCommand(path));
    return texts;
}

ginstanceChannel::handOverResult ginstanceChannel::handOver(const std::string& folder,
                                                            const std::vector<std::string>& texts, uid_t allowedUid,
                                                            std::chrono::milliseconds limit) {
    using reply = ghandOverConversation::reply;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_un address;
    if (!instanceSocketAddress(folder + "/" + socketName, address)) return handOverResult::notReached;
    channelDescriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return handOverResult::notReached;
    // The connect waits (while the instance's backlog is full) no longer than the limit; a
    // time-out of 0 would wait for ever. The sends and the answer then wait no longer than
    // what is left of it: the limit is the whole conversation's.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max<std::chrono::milliseconds>(limit, std::chrono::milliseconds(1)));
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / std::micro::den);
    timeout.tv_usec = static_cast<suseconds_t>(wait.count() % std::micro::den);
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        return handOverResult::notReached;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return handOverResult::notReached;
    // A socket of another user in our place would receive what we meant for ourselves.
    if (!peerIsUser(socket.fd, allowedUid)) return handOverResult::notReached;
    // What the instance answered already, when a send fails: an instance that refuses ends
    // the connection, maybe before all was sent.
    const auto answeredAlready = [&socket] {
        char byte = 0;
        const bool refused = ::recv(socket.fd, &byte, 1, MSG_DONTWAIT) == 1 &&
                             ghandOverConversation::readAnswer(byte) == reply::refused;
        return refused ? handOverResult::refusedEnding : handOverResult::notAnswered;
    };
    const auto sendText = [&socket, deadline](std::string_view text) {
        return sendWhole(socket.fd, text.data(), text.size(), deadline) &&
               sendWhole(socket.fd, &gstationCommandEnd, 1, deadline);
    };
    if (!sendText(ghandOverConversation::answerRequest)) return answeredAlready();
    for (const std::string& text : texts) {
        if (!sendText(text)) return answeredAlready();
    }
    if (!sendText(ghandOverConversation::textsEnd)) return answeredAlready();
    // The answer, within the limit: an instance that hangs never gets the confirmation, and
    // what was sent goes with the connection.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd answer{socket.fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&answer, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // No answer in time. An instance that read all that was sent and said nothing is
            // an older program, which runs texts as they come (or one that hung just then);
            // one that left it unread hangs, or is stopped.
            int unread = 0;
            const bool allRead = ::ioctl(socket.fd, SIOCOUTQ, &unread) == 0 && unread == 0;
            return allRead ? handOverResult::readNotAnswered : handOverResult::notAnswered;
        }
        if (ready < 0) return handOverResult::notAnswered;
        char byte = 0;
        const ssize_t got = ::recv(socket.fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return handOverResult::notAnswered;
        switch (ghandOverConversation::readAnswer(byte)) {
        case reply::taken:
            return sendText(ghandOverConversation::confirmation) ? handOverResult::handedOver
                                                                 : handOverResult::notAnswered;
        case reply::refused: return handOverResult::refusedEnding;
        case reply::none: return handOverResult::notAnswered;
        }
        return handOverResult::notAnswered;
    }
}

std::string ginstanceChannel::handOverFailureText(handOverResult result, const std::string& folder,
                                                  std::chrono::milliseconds limit) {
    uint32_t id = stringHandOverNotAnswered;
    switch (result) {
    case handOverResult::handedOver: return {};
    case handOverResult::notReached: id = stringHandOverNotReached; break;
    case handOverResult::notAnswered: id = stringHandOverNotAnswered; break;
    case handOverResult::readNotAnswered: id = stringHandOverReadNotAnswered; break;
    case handOverResult::refusedEnding: id = stringHandOverRefusedEnding; break;
    }
    const std::chrono::duration<double> seconds = limit;
    gstr text;
    text.substitute(gui::tableText(id), gstr(std::string_view(folder + "/" + socketName)),
                    gstr(std::string_view(std::to_string(std::lround(seconds.count())))));
    return std::string(text.view());
}
