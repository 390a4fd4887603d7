#include "app/ginstancechannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <QApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/core/gstationcommands.h"
#include "app/gguithread.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "scl/sclthreadtask.h"
#include "security/guserdatabase.h"

const char ginstanceChannel::lockFileName[] = "ORVANT.lock";
const char ginstanceChannel::socketName[] = "ORVANT.socket";
const char ginstanceChannel::raiseCommand[] = "[raise]";
const char ginstanceChannel::answerRequest[] = "[answer]";
const char ginstanceChannel::textsEnd[] = "[end]";
const char ginstanceChannel::confirmation[] = "[confirm]";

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

// Sends every byte, each send waiting no longer than the socket's send time-out.
bool sendWhole(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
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
    : m_folder(std::move(folder)), m_socketPath(m_folder + "/" + socketName), m_allowedUid(allowedUid) {}

ginstanceChannel::~ginstanceChannel() { close(); }

void ginstanceChannel::close() {
    stopListening();
    // The lock goes with its descriptor; the file stays for the next start.
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

bool ginstanceChannel::listening() const noexcept { return m_listenFd >= 0; }

void ginstanceChannel::stopListening() {
    // The connections, the notifier and the timer go first; then the socket and its file.
    m_server.reset();
    m_notifier = nullptr;
    m_retry = nullptr;
    if (m_listenFd < 0) return;
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_socketPath.c_str());
}

bool ginstanceChannel::listen() {
    const auto failed = [this](int error) {
        m_error = "cannot listen on " + m_socketPath + ": " + std::strerror(error);
        return false;
    };
    sockaddr_un address;
    if (!instanceSocketAddress(m_socketPath, address)) {
        m_error = "cannot listen on " + m_socketPath + ": the path is longer than the " +
                  std::to_string(sizeof address.sun_path - 1) +
                  " bytes a local socket's address holds, so a later start cannot hand its command line over";
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return failed(errno);
    channelDescriptor socket{fd};
    // The socket file takes the socket's own mode when it is made: the owner's alone from
    // its first moment.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return failed(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failed(errno);
    if (::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(m_socketPath.c_str());
        return failed(error);
    }
    m_listenFd = std::exchange(socket.fd, -1);
    m_server = std::make_unique<QObject>();
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, m_server.get());
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_server.get(), [this] { acceptConnections(); });
    m_retry = new QTimer(m_server.get());
    m_retry->setInterval(waitingRetry);
    QObject::connect(m_retry, &QTimer::timeout, m_server.get(), [this] { runQueued(); });
    return true;
}

ginstanceChannel::claimResult ginstanceChannel::claim() {
    if (m_lockFd >= 0) return claimResult::first;
    if (!platform::makeFolders(m_folder)) {
        m_error = "cannot make the folder " + m_folder;
        return claimResult::unavailable;
    }
    const std::string lockPath = m_folder + "/" + lockFileName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        m_error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return claimResult::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return claimResult::running;
        m_error = "cannot lock " + lockPath + ": " + std::strerror(error);
        return claimResult::unavailable;
    }
    m_lockFd = fd;

    // Holding the lock, a socket file still there was left by an instance that ended
    // without removing it.
    ::unlink(m_socketPath.c_str());
    // Without the socket this is still the one instance; only later starts cannot reach it.
    listen();
    return claimResult::first;
}

bool ginstanceChannel::peerIsUser(int socketDescriptor, uid_t allowedUid) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == allowedUid;
}

void ginstanceChannel::acceptConnections() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            // A socket that fails to accept would wake this at once again, for ever: it
            // closes, and later starts can no longer reach this instance. (The notifier
            // that called goes with the rest, later.)
            m_error = "cannot accept on " + m_socketPath + ": " + std::strerror(error);
            m_notifier->setEnabled(false);
            ::close(std::exchange(m_listenFd, -1));
            ::unlink(m_socketPath.c_str());
            return;
        }
        if (!peerIsUser(fd, m_allowedUid)) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(m_server.get());
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        auto conversation = std::make_shared<handOverConversation>();
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, conversation] {
            const QByteArray bytes = socket->readAll();
            conversation->received.append(bytes.constData(), size_t(bytes.size()));
            std::vector<std::string> texts;
            const bool fits = gtakeStationCommandTexts(conversation->received, texts);
            bool goesOn = fits;
            for (std::string& text : texts) {
                if (!goesOn) break;
                goesOn = takeText(*conversation, static_cast<int>(socket->socketDescriptor()), std::move(text));
            }
            if (!goesOn) socket->abort();
        });
    }
}

bool ginstanceChannel::takeText(handOverConversation& conversation, int socket, std::string text) {
    using stage = handOverConversation::stage;
    switch (conversation.at) {
    case stage::first:
        if (text == answerRequest) {
            conversation.at = stage::holding;
            return true;
        }
        conversation.at = stage::plain;
        [[fallthrough]];
    case stage::plain:
        queueText(std::move(text));
        return true;
    case stage::holding:
        if (text != textsEnd) {
            if (conversation.held.size() >= heldTextsLimit) return false;
            conversation.held.push_back(std::move(text));
            return true;
        }
        // Read: the sender learns it, and confirms unless it has given up meanwhile (then
        // the answer finds nobody, or the connection ends unconfirmed).
        conversation.at = stage::confirming;
        return ::send(socket, &textsTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    case stage::confirming:
        if (text != confirmation) return false;
        conversation.at = stage::finished;
        for (std::string& held : conversation.held) queueText(std::move(held));
        conversation.held.clear();
        return true;
    case stage::finished: break;
    }
    return false;
}

void ginstanceChannel::queueText(std::string text) {
    m_queued.push_back(std::move(text));
    // Run from the event loop, not inside the socket's signal: an open can show dialogs that
    // run their own loops while this connection ends.
    QTimer::singleShot(0, m_server.get(), [this] { runQueued(); });
}

void ginstanceChannel::setTarget(gstationCommandTarget* target) {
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
    if (m_running) return;
    m_running = true;
    // A command run inside a dialog's loop would close the station under the dialog (and
    // under the question the user is answering), and one run inside an open or a close
    // would be refused: each waits, none is dropped, and they keep their order. Bringing
    // the window forward touches no station and shows the user what the commands wait for.
    while (m_target && !m_queued.empty()) {
        if (m_queued.front() != raiseCommand && mustWait()) break;
        const std::string text = std::move(m_queued.front());
        m_queued.pop_front();
        if (text == raiseCommand) m_target->raiseMainWindow();
        else runStationCommand(*m_target, text);
    }
    m_running = false;
    if (!m_retry) return;
    if (m_target && !m_queued.empty()) m_retry->start();
    else m_retry->stop();
}

std::vector<std::string> ginstanceChannel::startTexts(const std::string& stationFile) {
    std::vector<std::string> texts = {raiseCommand};
    if (!stationFile.empty()) {
        texts.push_back(stationOpenCommand(platform::absolutePath(stationFile)));
    }
    return texts;
}

bool ginstanceChannel::handOver(const std::string& folder, const std::vector<std::string>& texts, uid_t allowedUid,
                                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_un address;
    if (!instanceSocketAddress(folder + "/" + socketName, address)) return false;
    channelDescriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return false;
    // The connect (while the instance's backlog is full) and every send wait no longer than
    // the limit; a time-out of 0 would wait for ever.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max<std::chrono::milliseconds>(limit, std::chrono::milliseconds(1)));
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait.count() / std::micro::den);
    timeout.tv_usec = static_cast<suseconds_t>(wait.count() % std::micro::den);
    if (::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return false;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // A socket of another user in our place would receive what we meant for ourselves.
    if (!peerIsUser(socket.fd, allowedUid)) return false;
    const auto sendText = [&socket](std::string_view text) {
        return sendWhole(socket.fd, text.data(), text.size()) && sendWhole(socket.fd, &gstationCommandEnd, 1);
    };
    if (!sendText(answerRequest)) return false;
    for (const std::string& text : texts) {
        if (!sendText(text)) return false;
    }
    if (!sendText(textsEnd)) return false;
    // The answer, within the limit: an instance that hangs never gets the confirmation, and
    // what was sent goes with the connection.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd answer{socket.fd, POLLIN, 0};
        const int ready = ::poll(&answer, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char byte = 0;
        const ssize_t got = ::recv(socket.fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte != textsTaken) return false;
        return sendText(confirmation);
    }
}
