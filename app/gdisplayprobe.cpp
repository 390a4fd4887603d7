#include "app/gdisplayprobe.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <atomic>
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

// Connects to the Wayland display's socket: the name as a path when it is one, else in
// XDG_RUNTIME_DIR, as the Wayland client library finds it.
bool waylandDisplayReached(const std::string& display) {
    std::string path = display;
    if (!display.starts_with('/')) {
        const std::string runtime = environmentText("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return true;  // nothing learnt: the toolkit tries for itself
    const bool reached = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return reached;
}

// What the start guard says and does, kept where a signal handler may read it: a fixed
// buffer filled before the handlers are installed.
constexpr size_t startEndTextLimit = 1024;
constexpr std::array<int, 3> startFaults = {SIGSEGV, SIGBUS, SIGABRT};
struct toolkitStartState {
    std::array<char, startEndTextLimit> said{};
    size_t saidLength = 0;
    int status = EXIT_FAILURE;
    QtMessageHandler formerMessages = nullptr;
    std::array<struct sigaction, startFaults.size()> formerFaults{};
    // While the guard stands; the exit hook, once registered, stays for the process.
    std::atomic<bool> standing{false};
    bool exitHooked = false;
};
toolkitStartState s_toolkitStart;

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

void toolkitStartFault(int) { endToolkitStart(); }

// The X client library ends the process with exit(1) on a broken connection: the program's
// own line and end, before the static objects of a half-made toolkit are destroyed.
void toolkitStartExit() {
    if (s_toolkitStart.standing.load()) endToolkitStart();
}

void toolkitStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The fatal message is the toolkit's advice to reinstall: the program's own line replaces it.
    if (type == QtFatalMsg) endToolkitStart();
    if (s_toolkitStart.formerMessages != nullptr) {
        s_toolkitStart.formerMessages(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace

// A connection to the X display, made as the toolkit's X platform makes its own (its
// authorisation included); a failed one is no client of the server.
struct gdisplayCheck::heldConnection {
    explicit heldConnection(const std::string& display);
    ~heldConnection();
    heldConnection(const heldConnection&) = delete;
    heldConnection& operator=(const heldConnection&) = delete;

    // True also when the library is not there to ask: the toolkit then fails in its own way.
    bool reached = true;
    void* library = nullptr;
    void* connection = nullptr;
    void (*disconnect)(void*) = nullptr;
};

gdisplayCheck::heldConnection::heldConnection(const std::string& display) {
    library = dlopen(xLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    using connectFunction = void* (*)(const char*, int*);
    using errorFunction = int (*)(void*);
    const auto connect = reinterpret_cast<connectFunction>(dlsym(library, "xcb_connect"));
    const auto failed = reinterpret_cast<errorFunction>(dlsym(library, "xcb_connection_has_error"));
    disconnect = reinterpret_cast<void (*)(void*)>(dlsym(library, "xcb_disconnect"));
    if (connect == nullptr || failed == nullptr || disconnect == nullptr) return;
    connection = connect(display.c_str(), nullptr);
    reached = failed(connection) == 0;
}

gdisplayCheck::heldConnection::~heldConnection() {
    if (connection != nullptr) disconnect(connection);
    if (library != nullptr) dlclose(library);
}

gdisplayCheck::gdisplayCheck(int argc, char** argv) {
    std::string unreached;
    for (const std::string& platform : platformsTried(argc, argv)) {
        std::string display;
        bool reached = false;
        if (platform == xPlatform) {
            display = optionValue(argc, argv, "display");
            if (display.empty()) display = environmentText("DISPLAY");
            if (!display.empty()) {
                auto held = std::make_unique<heldConnection>(display);
                reached = held->reached;
                if (reached) m_held = std::move(held);
            }
        } else if (std::string_view(platform).starts_with(waylandPlatform)) {
            // A socket handed over by the compositor is not to be tried here.
            if (!environmentText("WAYLAND_SOCKET").empty()) return;
            display = environmentText("WAYLAND_DISPLAY");
            if (display.empty()) display = defaultWaylandDisplay;
            reached = waylandDisplayReached(display);
        } else {
            return;
        }
        if (reached) {
            m_reached = display;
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

void gdisplayCheck::release() { m_held.reset(); }

gtoolkitStartGuard::gtoolkitStartGuard(const std::string& said, int status) {
    s_toolkitStart.saidLength = std::min(said.size(), s_toolkitStart.said.size());
    std::memcpy(s_toolkitStart.said.data(), said.data(), s_toolkitStart.saidLength);
    s_toolkitStart.status = status;
    struct sigaction fault {};
    fault.sa_handler = toolkitStartFault;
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
    qInstallMessageHandler(s_toolkitStart.formerMessages);
    for (size_t i = 0; i < startFaults.size(); ++i) sigaction(startFaults[i], &s_toolkitStart.formerFaults[i], nullptr);
}
