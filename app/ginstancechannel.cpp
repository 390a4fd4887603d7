#include "app/ginstancechannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "app/controls/guitext.h"
#include "app/core/gstationcommands.h"
#include "app/gguithread.h"
#include "platform/filesystem.h"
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

}  // namespace

std::string ginstanceChannel::defaultFolder() {
    std::string folder = absoluteEnv("ORVANT_HOME");
    if (folder.empty()) folder = absoluteEnv("XDG_RUNTIME_DIR");
    if (folder.empty()) folder = guserDatabase::dataFolder();
    return folder;
}

ginstanceChannel::ginstanceChannel(std::string folder, uid_t allowedUid)
    : m_folder(std::move(folder)), m_socketPath(m_folder + "/" + socketName), m_allowedUid(allowedUid) {}

ginstanceChannel::~ginstanceChannel() {
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    // The lock goes with its descriptor; the file stays for the next start.
    if (m_lockFd >= 0) ::close(m_lockFd);
}

bool ginstanceChannel::listening() const noexcept { return m_server && m_server->isListening(); }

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
    const QString path = gui::fromFileName(gstr(m_socketPath));
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { acceptConnections(); });
    m_retry = new QTimer(m_server.get());
    m_retry->setInterval(waitingRetry);
    QObject::connect(m_retry, &QTimer::timeout, m_server.get(), [this] { runQueued(); });
    if (!m_server->listen(path)) {
        // Still the one instance; only later starts cannot reach it.
        m_error = "cannot listen on " + m_socketPath + ": " + m_server->errorString().toStdString();
        m_server.reset();
        m_retry = nullptr;
    }
    return claimResult::first;
}

bool ginstanceChannel::peerIsUser(int socketDescriptor, uid_t allowedUid) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == allowedUid;
}

void ginstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsUser(int(socket->socketDescriptor()), m_allowedUid)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto received = std::make_shared<std::string>();
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
            const QByteArray bytes = socket->readAll();
            received->append(bytes.constData(), size_t(bytes.size()));
            std::vector<std::string> texts;
            const bool fits = gtakeStationCommandTexts(*received, texts);
            for (std::string& text : texts) queueText(std::move(text));
            if (!fits) socket->abort();
        });
    }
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
        std::error_code ignored;
        std::filesystem::path path = std::filesystem::absolute(stationFile, ignored);
        texts.push_back(stationOpenCommand(path.empty() ? stationFile : path.string()));
    }
    return texts;
}

bool ginstanceChannel::handOver(const std::string& folder, const std::vector<std::string>& texts, uid_t allowedUid,
                                std::chrono::milliseconds limit) {
    QLocalSocket socket;
    socket.connectToServer(gui::fromFileName(gstr(folder + "/" + socketName)));
    if (!socket.waitForConnected(int(limit.count()))) return false;
    // A socket of another user in our place would receive what we meant for ourselves.
    if (!peerIsUser(int(socket.socketDescriptor()), allowedUid)) {
        socket.abort();
        return false;
    }
    for (const std::string& text : texts) {
        socket.write(text.data(), qint64(text.size()));
        socket.write(&gstationCommandEnd, 1);
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(limit.count()))) return false;
    }
    socket.disconnectFromServer();
    return true;
}
