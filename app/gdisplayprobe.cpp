#include "app/gdisplayprobe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/guitext.h"
#include "resources/stringids.h"

namespace {

// The toolkit's platforms that show windows on a display, as QT_QPA_PLATFORM names them.
constexpr std::string_view xPlatform = "xcb";
constexpr std::string_view waylandPlatform = "wayland";
// What the Wayland client library connects to when WAYLAND_DISPLAY names nothing.
constexpr char defaultWaylandDisplay[] = "wayland-0";
// The X protocol library that the toolkit's X platform connects through, loaded only to ask:
// the program does not link it.
constexpr char xLibrary[] = "libxcb.so.1";

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The value of a toolkit option (-name value, or --name value) on the command line; the
// last one counts, as for the toolkit.
std::string optionValue(int argc, char** argv, std::string_view name) {
    std::string value;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--")) argument.remove_prefix(1);
        if (argument.starts_with('-') && argument.substr(1) == name) value = argv[++i];
    }
    return value;
}

// The platforms the toolkit tries, in order, each by its name without its options.
std::vector<std::string> platformsTried(int argc, char** argv) {
    std::string chosen = optionValue(argc, argv, "platform");
    if (chosen.empty()) chosen = environmentText("QT_QPA_PLATFORM");
    std::vector<std::string> names;
    if (chosen.empty()) {
        // The toolkit's own choice: Wayland in a Wayland session, then X.
        if (!environmentText("WAYLAND_DISPLAY").empty() || environmentText("XDG_SESSION_TYPE") == waylandPlatform)
            names.emplace_back(waylandPlatform);
        names.emplace_back(xPlatform);
        return names;
    }
    size_t start = 0;
    while (start <= chosen.size()) {
        size_t end = chosen.find(';', start);
        if (end == std::string::npos) end = chosen.size();
        const std::string entry = chosen.substr(start, end - start);
        names.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    return names;
}

// What connecting to the Wayland display's socket found: a socket connected to it, or none
// (-1) with whether it was reached all the same (nothing learnt: the toolkit tries for itself).
struct waylandReach {
    int socket = -1;
    bool reached = false;
};

// Connects to the Wayland display's socket: the name as a path when it is one, else in
// XDG_RUNTIME_DIR, as the Wayland client library finds it.
waylandReach connectWaylandDisplay(const std::string& display) {
    std::string path = display;
    if (!display.starts_with('/')) {
        const std::string runtime = environmentText("XDG_RUNTIME_DIR");
        if (runtime.empty()) return {};
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return {-1, true};
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {socket, true};
    ::close(socket);
    return {};
}

// What the start guard says and does, kept where a signal handler may read it: a fixed
// buffer filled before the handlers are installed.
constexpr size_t startEndTextLimit = 1024;
constexpr std::array<int, 3> startFaults = {SIGSEGV, SIGBUS, SIGABRT};
struct toolkitStartState {
    std::array<char, startEndTextLimit> said{};
    size_t saidLength = 0;
    int status = EXIT_FAILURE;
    // How long an end of the toolkit's own waits for the display to show that it went.
    std::chrono::milliseconds goingWait{0};
    // The connection to the display that tells whether it went; -1 for none.
    std::atomic<int> display{-1};
    // The address the display's server listens on, as the connection's far end names it;
    // a length of 0 when it names none (a connection of a pair, say).
    sockaddr_storage listening{};
    socklen_t listeningLength = 0;
    QtMessageHandler formerMessages = nullptr;
    std::array<struct sigaction, startFaults.size()> formerFaults{};
    // While the guard stands; the exit hook, once registered, stays for the process.
    std::atomic<bool> standing{false};
    bool exitHooked = false;
};
toolkitStartState s_toolkitStart;

// Whether the display's server no longer takes connections: it is ending, and may not yet
// have closed every connection it had. A server that takes them, or an address that cannot be
// asked at once (a remote one), is no loss. Async-signal-safe.
bool startDisplayRefuses() {
    if (s_toolkitStart.listeningLength == 0) return false;
    const int probe = ::socket(s_toolkitStart.listening.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&s_toolkitStart.listening),
                                   s_toolkitStart.listeningLength) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    ::close(probe);
    return refused;
}

// Whether the display has gone: the connection to it has ended (its server closed it or
// broke it), or its server no longer takes connections. Async-signal-safe; errno is kept.
bool startDisplayGone() {
    const int descriptor = s_toolkitStart.display.load();
    if (!s_toolkitStart.standing.load() || descriptor < 0) return false;
    const int savedErrno = errno;
    pollfd watched{descriptor, POLLIN | POLLRDHUP, 0};
    bool gone = false;
    if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLNVAL) == 0) {
        if ((watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
            gone = true;
        } else if ((watched.revents & POLLIN) != 0) {
            // Something to read: the end of the stream, or an error of a peer that went.
            char next = 0;
            const ssize_t peeked = ::recv(descriptor, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT);
            gone = peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    if (!gone) gone = startDisplayRefuses();
    errno = savedErrno;
    return gone;
}

// Whether the display has gone, or goes within the guard's wait: an ending server may fail
// the toolkit's connection a moment before it closes the check's. Async-signal-safe (poll
// and clock_gettime); errno is kept.
bool startDisplayGoesSoon() {
    if (startDisplayGone()) return true;
    if (!s_toolkitStart.standing.load() || s_toolkitStart.display.load() < 0) return false;
    constexpr std::chrono::milliseconds step{20};
    const int savedErrno = errno;
    const auto now = [] {
        timespec at{};
        ::clock_gettime(CLOCK_MONOTONIC, &at);
        return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
    };
    const auto deadline = now() + s_toolkitStart.goingWait;
    bool gone = false;
    for (auto left = deadline - now(); !gone && left.count() > 0; left = deadline - now()) {
        const auto pause =
            std::min<std::chrono::milliseconds>(step, std::chrono::ceil<std::chrono::milliseconds>(left));
        ::poll(nullptr, 0, static_cast<int>(pause.count()));
        gone = startDisplayGone();
    }
    errno = savedErrno;
    return gone;
}

// Async-signal-safe: the line, then the end, with nothing of the process run on the way.
[[noreturn]] void endToolkitStart() {
    size_t written = 0;
    while (written < s_toolkitStart.saidLength) {
        const ssize_t put = ::write(STDERR_FILENO, s_toolkitStart.said.data() + written,
                                    s_toolkitStart.saidLength - written);
        if (put <= 0) break;
        written += static_cast<size_t>(put);
    }
    ::_exit(s_toolkitStart.status);
}

// A fault while the display is there is the process's own: the action that was there before
// the guard takes it. A fault of the processor comes again when the handler returns; a signal
// that was sent (kill, abort) is sent again, and arrives once the handler has returned.
void toolkitStartFault(int signal, siginfo_t* info, void*) {
    const bool sent = info == nullptr || info->si_code <= 0;
    if (sent ? startDisplayGone() : startDisplayGoesSoon()) endToolkitStart();
    const int savedErrno = errno;
    for (size_t i = 0; i < startFaults.size(); ++i) {
        if (startFaults[i] == signal) ::sigaction(signal, &s_toolkitStart.formerFaults[i], nullptr);
    }
    if (sent) ::raise(signal);
    errno = savedErrno;
}

// The X client library ends the process with exit(1) on a broken connection: the program's
// own line and end, before the static objects of a half-made toolkit are destroyed.
void toolkitStartExit() {
    if (startDisplayGoesSoon()) endToolkitStart();
}

void toolkitStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The fatal message of a display that went is the toolkit's advice to reinstall: the
    // program's own line replaces it.
    if (type == QtFatalMsg && startDisplayGoesSoon()) endToolkitStart();
    if (s_toolkitStart.formerMessages != nullptr) {
        s_toolkitStart.formerMessages(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace

// A connection to the display, made as the toolkit's platform makes its own (an X display's
// authorisation included); a failed one is no client of the server.
struct gdisplayCheck::heldConnection {
    enum class kind { x, wayland };
    heldConnection(kind of, const std::string& display);
    ~heldConnection();
    heldConnection(const heldConnection&) = delete;
    heldConnection& operator=(const heldConnection&) = delete;

    // True also when there was nothing to ask with (the X library is not there, no socket
    // could be made): the toolkit then fails in its own way.
    bool reached = true;
    // The connection's descriptor; -1 when none is held.
    int descriptor = -1;
    // An X display's: through the X protocol library.
    void* library = nullptr;
    void* connection = nullptr;
    void (*disconnect)(void*) = nullptr;
    // A Wayland display's: its socket, connected.
    int socket = -1;
};

gdisplayCheck::heldConnection::heldConnection(kind of, const std::string& display) {
    if (of == kind::wayland) {
        const waylandReach reach = connectWaylandDisplay(display);
        reached = reach.reached;
        socket = reach.socket;
        descriptor = socket;
        return;
    }
    library = dlopen(xLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    using connectFunction = void* (*)(const char*, int*);
    using intFunction = int (*)(void*);
    const auto connect = reinterpret_cast<connectFunction>(dlsym(library, "xcb_connect"));
    const auto failed = reinterpret_cast<intFunction>(dlsym(library, "xcb_connection_has_error"));
    const auto descriptorOf = reinterpret_cast<intFunction>(dlsym(library, "xcb_get_file_descriptor"));
    disconnect = reinterpret_cast<void (*)(void*)>(dlsym(library, "xcb_disconnect"));
    if (connect == nullptr || failed == nullptr || disconnect == nullptr) return;
    connection = connect(display.c_str(), nullptr);
    reached = failed(connection) == 0;
    if (reached && descriptorOf != nullptr) descriptor = descriptorOf(connection);
}

gdisplayCheck::heldConnection::~heldConnection() {
    if (connection != nullptr) disconnect(connection);
    if (library != nullptr) dlclose(library);
    if (socket >= 0) ::close(socket);
}

gdisplayCheck::gdisplayCheck(int argc, char** argv) {
    std::string unreached;
    for (const std::string& platform : platformsTried(argc, argv)) {
        std::string display;
        std::unique_ptr<heldConnection> held;
        if (platform == xPlatform) {
            display = optionValue(argc, argv, "display");
            if (display.empty()) display = environmentText("DISPLAY");
            if (!display.empty()) held = std::make_unique<heldConnection>(heldConnection::kind::x, display);
        } else if (std::string_view(platform).starts_with(waylandPlatform)) {
            // A socket handed over by the compositor is not to be tried here.
            if (!environmentText("WAYLAND_SOCKET").empty()) return;
            display = environmentText("WAYLAND_DISPLAY");
            if (display.empty()) display = defaultWaylandDisplay;
            held = std::make_unique<heldConnection>(heldConnection::kind::wayland, display);
        } else {
            return;
        }
        if (held != nullptr && held->reached) {
            m_reached = display;
            m_held = std::move(held);
            return;
        }
        if (display.empty()) continue;
        if (!unreached.empty()) unreached += ", ";
        unreached += display;
    }
    if (unreached.empty()) m_missing.assignFrom(gui::tableText(stringNoDisplaySet));
    else m_missing.substitute(gui::tableText(stringDisplayNotReached), gstr(std::string_view(unreached)));
}

gdisplayCheck::~gdisplayCheck() = default;

int gdisplayCheck::descriptor() const { return m_held != nullptr ? m_held->descriptor : -1; }

gstr gdisplayCheck::lostAtStart() const {
    gstr said;
    if (m_reached.empty()) said.assignFrom(gui::tableText(stringDisplayLostAtStartUnnamed));
    else said.substitute(gui::tableText(stringDisplayLostAtStart), gstr(std::string_view(m_reached)));
    return said;
}

void gdisplayCheck::release() { m_held.reset(); }

gtoolkitStartGuard::gtoolkitStartGuard(const std::string& said, int display, int status,
                                       std::chrono::milliseconds goingWait) {
    s_toolkitStart.saidLength = std::min(said.size(), s_toolkitStart.said.size());
    std::memcpy(s_toolkitStart.said.data(), said.data(), s_toolkitStart.saidLength);
    s_toolkitStart.status = status;
    s_toolkitStart.goingWait = goingWait;
    // A copy of its own, which it closes as it is released: while the guard stands, a fault
    // is never taken for the display's loss because the connection was let go beneath it.
    const int copy = display >= 0 ? ::fcntl(display, F_DUPFD_CLOEXEC, 0) : -1;
    s_toolkitStart.listeningLength = sizeof s_toolkitStart.listening;
    if (copy < 0 || ::getpeername(copy, reinterpret_cast<sockaddr*>(&s_toolkitStart.listening),
                                  &s_toolkitStart.listeningLength) != 0 ||
        s_toolkitStart.listeningLength <= sizeof(sa_family_t))
        s_toolkitStart.listeningLength = 0;
    s_toolkitStart.display.store(copy);
    struct sigaction fault {};
    fault.sa_sigaction = toolkitStartFault;
    // On the thread's alternate stack where it has one (a sanitizer's, say): a fault of a stack
    // that overflowed is still told.
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    for (size_t i = 0; i < startFaults.size(); ++i) sigaction(startFaults[i], &fault, &s_toolkitStart.formerFaults[i]);
    s_toolkitStart.formerMessages = qInstallMessageHandler(toolkitStartMessages);
    if (!s_toolkitStart.exitHooked) s_toolkitStart.exitHooked = std::atexit(toolkitStartExit) == 0;
    s_toolkitStart.standing.store(true);
    m_standing = true;
}

gtoolkitStartGuard::~gtoolkitStartGuard() { release(); }

void gtoolkitStartGuard::release() {
    if (!m_standing) return;
    m_standing = false;
    s_toolkitStart.standing.store(false);
    if (const int display = s_toolkitStart.display.exchange(-1); display >= 0) ::close(display);
    qInstallMessageHandler(s_toolkitStart.formerMessages);
    for (size_t i = 0; i < startFaults.size(); ++i) sigaction(startFaults[i], &s_toolkitStart.formerFaults[i], nullptr);
}
