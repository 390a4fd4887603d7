#include "app/gdisplaywatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QtGlobal>
#include <QtGui/qguiapplication_platform.h>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace {

// The X libraries that the toolkit's X platform has loaded: the program asks the protocol
// library whether the toolkit's connection broke, and takes the I/O errors of the client
// library over the connection, without linking either.
constexpr char watchedProtocolLibrary[] = "libxcb.so.1";
constexpr char watchedClientLibrary[] = "libX11.so.6";

using connectionErrorFunction = int (*)(xcb_connection_t*);
using connectionDescriptorFunction = int (*)(xcb_connection_t*);
using ioErrorHandler = int (*)(Display*);
using ioErrorExitHandler = void (*)(Display*, void*);
using setIoErrorHandlerFunction = ioErrorHandler (*)(ioErrorHandler);
using setIoErrorExitHandlerFunction = void (*)(Display*, ioErrorExitHandler, void*);

struct watchState {
    std::function<void()> ended;
    QtMessageHandler formerMessages = nullptr;
    void* protocolLibrary = nullptr;
    xcb_connection_t* connection = nullptr;
    connectionErrorFunction connectionError = nullptr;
    int descriptor = -1;
    void* clientLibrary = nullptr;
    setIoErrorHandlerFunction setIoErrorHandler = nullptr;
    ioErrorHandler formerIoErrors = nullptr;
    std::atomic<bool> active{true};
    std::atomic<bool> endStarted{false};
};

// Made by the first watch and kept for the process: another thread's message may still be
// on its way through a handler when the watch ends.
std::atomic<watchState*> s_watch{nullptr};

bool onGuiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// Runs the end when the display has gone and this is the GUI thread, once; the end never
// returns. Nothing on another thread, once the watch has ended, or once the end has begun
// further up this thread. Whether the display has gone is asked only after those checks: the
// toolkit's connection may be gone with the watch, and is the GUI thread's to ask.
template <class Lost>
void endOnLoss(watchState& watch, Lost lost) {
    if (!watch.active.load() || !onGuiThread() || watch.endStarted.load()) return;
    if (lost() && !watch.endStarted.exchange(true)) watch.ended();
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    watchState* watch = s_watch.load();
    if (watch == nullptr) return;
    // The toolkit's own words go where they went before: they say why the program ends.
    if (watch->formerMessages != nullptr) {
        watch->formerMessages(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    endOnLoss(*watch,
              [watch] { return watch->connection != nullptr && watch->connectionError(watch->connection) != 0; });
}

// The client library's I/O error: the connection has broken. The library ends the process
// once its handlers return, unless its exit handler (below) returns instead.
int watchIoErrors(Display* display) {
    watchState* watch = s_watch.load();
    if (watch == nullptr) return 0;
    if (!watch->active.load()) return watch->formerIoErrors != nullptr ? watch->formerIoErrors(display) : 0;
    // Another thread's call returns with nothing: the GUI thread meets the loss next.
    endOnLoss(*watch, [] { return true; });
    return 0;
}

// After the I/O error the call that met it returns with nothing, while the program's own end
// runs: the calls of that end may still meet the broken connection.
void leaveIoErrorToTheEnd(Display*, void*) {}

}  // namespace

gdisplayLossWatch::gdisplayLossWatch(std::function<void()> ended) {
    auto* x = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x == nullptr || x->connection() == nullptr || s_watch.load() != nullptr) return;
    void* protocol = dlopen(watchedProtocolLibrary, RTLD_NOW | RTLD_LOCAL);
    if (protocol == nullptr) return;
    const auto connectionError = reinterpret_cast<connectionErrorFunction>(dlsym(protocol, "xcb_connection_has_error"));
    if (connectionError == nullptr) {
        dlclose(protocol);
        return;
    }
    auto* watch = new watchState;
    watch->ended = std::move(ended);
    watch->protocolLibrary = protocol;
    watch->connectionError = connectionError;
    watch->connection = x->connection();
    if (const auto descriptorOf =
            reinterpret_cast<connectionDescriptorFunction>(dlsym(protocol, "xcb_get_file_descriptor")))
        watch->descriptor = descriptorOf(watch->connection);
    // The client library only where the toolkit connected through it.
    if (Display* display = x->display(); display != nullptr) {
        watch->clientLibrary = dlopen(watchedClientLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (watch->clientLibrary != nullptr) {
            watch->setIoErrorHandler =
                reinterpret_cast<setIoErrorHandlerFunction>(dlsym(watch->clientLibrary, "XSetIOErrorHandler"));
            const auto setExit =
                reinterpret_cast<setIoErrorExitHandlerFunction>(dlsym(watch->clientLibrary, "XSetIOErrorExitHandler"));
            if (watch->setIoErrorHandler != nullptr && setExit != nullptr) {
                setExit(display, leaveIoErrorToTheEnd, nullptr);
                watch->formerIoErrors = watch->setIoErrorHandler(watchIoErrors);
            } else {
                watch->setIoErrorHandler = nullptr;
            }
        }
    }
    s_watch.store(watch);
    watch->formerMessages = qInstallMessageHandler(watchMessages);
}

gdisplayLossWatch::~gdisplayLossWatch() {
    watchState* watch = s_watch.load();
    if (watch == nullptr || !watch->active.load()) return;
    qInstallMessageHandler(watch->formerMessages);
    if (watch->setIoErrorHandler != nullptr) watch->setIoErrorHandler(watch->formerIoErrors);
    watch->active.store(false);
}

bool gdisplayLossWatch::watching() const {
    const watchState* watch = s_watch.load();
    return watch != nullptr && watch->active.load();
}

int gdisplayLossWatch::connectionDescriptor() const {
    const watchState* watch = s_watch.load();
    return watch != nullptr && watch->active.load() ? watch->descriptor : -1;
}
