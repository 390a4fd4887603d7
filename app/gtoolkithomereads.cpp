#include "app/gtoolkithomereads.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <array>
#include <cstdint>
#include <dlfcn.h>

#include "app/controls/gsharedicons.h"

namespace {

// The X libraries the toolkit's X platform has loaded, asked without linking either.
constexpr char homeReadsProtocolLibrary[] = "libxcb.so.1";
constexpr char homeReadsClientLibrary[] = "libX11.so.6";

// A key press as the X protocol carries it (32 bytes), for the program's own window.
struct wireKeyPress {
    std::uint8_t responseType;
    std::uint8_t keycode;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::int16_t rootX;
    std::int16_t rootY;
    std::int16_t eventX;
    std::int16_t eventY;
    std::uint16_t state;
    std::uint8_t sameScreen;
    std::uint8_t pad;
};
static_assert(sizeof(wireKeyPress) == 32, "an X event is 32 bytes");
constexpr std::uint8_t xKeyPress = 2;
constexpr std::uint32_t xKeyPressMask = 1;
constexpr std::uint32_t xCurrentTime = 0;
constexpr std::uint8_t xNoPropagation = 0;
// The space bar's symbol: it starts no compose sequence, so its key reaches the field.
constexpr unsigned long xSpaceSymbol = 0x20;

struct xcbVoidCookie {
    unsigned int sequence;
};
using sendEventFunction = xcbVoidCookie (*)(xcb_connection_t*, std::uint8_t, std::uint32_t, std::uint32_t,
                                            const char*);
using flushFunction = int (*)(xcb_connection_t*);
using keysymToKeycodeFunction = unsigned char (*)(Display*, unsigned long);

// The probe's place: outside every screen, one pixel, never seen.
constexpr int probeOutside = -100;
constexpr int probeSide = 1;

// Runs the window's events until done() holds or the bound has passed; done() is asked again
// whenever one of the watched objects had an event.
template <class Done>
bool eventsUntil(std::chrono::milliseconds bound, QObject* watched, Done done) {
    if (done()) return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    struct watcher : QObject {
        QEventLoop* loop;
        Done* done;
        bool eventFilter(QObject*, QEvent*) override {
            if ((*done)()) QTimer::singleShot(0, loop, &QEventLoop::quit);
            return false;
        }
    } watch;
    watch.loop = &loop;
    watch.done = &done;
    watched->installEventFilter(&watch);
    QObject::connect(qGuiApp, &QGuiApplication::focusObjectChanged, &loop, [&loop, &done] {
        if (done()) loop.quit();
    });
    limit.start(bound);
    loop.exec();
    watched->removeEventFilter(&watch);
    return done();
}

// The toolkit's input context reads the compose table at the first key pressed while a text
// field has the focus, never before: a field of a window of the program's own, outside every
// screen, takes the focus and is handed one key by the display, then goes. The key goes
// through the display (a synthetic event to the window) because only a key that comes from
// the display passes the input context.
bool takeComposeTable(std::chrono::milliseconds keyWait) {
    auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x == nullptr || x->connection() == nullptr || x->display() == nullptr) return false;
    void* protocol = dlopen(homeReadsProtocolLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    void* client = dlopen(homeReadsClientLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const auto closeLibraries = [protocol, client] {
        if (protocol != nullptr) dlclose(protocol);
        if (client != nullptr) dlclose(client);
    };
    const auto sendEvent =
        protocol != nullptr ? reinterpret_cast<sendEventFunction>(dlsym(protocol, "xcb_send_event")) : nullptr;
    const auto flush = protocol != nullptr ? reinterpret_cast<flushFunction>(dlsym(protocol, "xcb_flush")) : nullptr;
    const auto keycodeOf =
        client != nullptr ? reinterpret_cast<keysymToKeycodeFunction>(dlsym(client, "XKeysymToKeycode")) : nullptr;
    const unsigned char keycode = keycodeOf != nullptr ? keycodeOf(x->display(), xSpaceSymbol) : 0;
    if (sendEvent == nullptr || flush == nullptr || keycode == 0) {
        closeLibraries();
        return false;
    }

    // Kept from the window manager, which would place it on a screen and ask about its focus.
    QWidget probe(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    auto* field = new QLineEdit(&probe);
    probe.setGeometry(probeOutside, probeOutside, probeSide, probeSide);
    field->setGeometry(0, 0, probeSide, probeSide);
    probe.show();
    probe.activateWindow();
    field->setFocus();
    bool keyArrived = false;
    const bool focused = eventsUntil(keyWait, &probe, [field] { return QGuiApplication::focusObject() == field; });
    if (focused) {
        struct keySeen : QObject {
            bool* seen;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::KeyPress) *seen = true;
                return false;
            }
        } seen;
        seen.seen = &keyArrived;
        field->installEventFilter(&seen);
        wireKeyPress press{};
        press.responseType = xKeyPress;
        press.keycode = keycode;
        press.time = xCurrentTime;
        press.event = static_cast<std::uint32_t>(probe.winId());
        press.sameScreen = 1;
        sendEvent(x->connection(), xNoPropagation, press.event, xKeyPressMask, reinterpret_cast<const char*>(&press));
        flush(x->connection());
        eventsUntil(keyWait, field, [&keyArrived] { return keyArrived; });
        field->removeEventFilter(&seen);
    }
    probe.hide();
    closeLibraries();
    return keyArrived;
}

// The toolkit looks a cursor shape up in the cursor theme the first time a window shows it,
// and keeps it: every shape is set once on a window of the program's own that is never shown.
int takeCursorShapes() {
    QWindow probe;
    probe.create();
    int shapes = 0;
    for (int shape = Qt::ArrowCursor; shape <= Qt::LastCursor; ++shape) {
        probe.setCursor(QCursor(static_cast<Qt::CursorShape>(shape)));
        ++shapes;
    }
    probe.destroy();
    return shapes;
}

// The sizes the program's windows draw the style's icons at.
constexpr std::array iconMetrics = {QStyle::PM_SmallIconSize,   QStyle::PM_ButtonIconSize, QStyle::PM_ListViewIconSize,
                                    QStyle::PM_ToolBarIconSize, QStyle::PM_LargeIconSize,  QStyle::PM_MessageBoxIconSize,
                                    QStyle::PM_TabBarIconSize,  QStyle::PM_IconViewIconSize};

// The style's standard icons come from the icon theme, looked up in the home's icon folders
// the first time each is drawn: each is drawn once at every size, and the shared icons keep
// them for every later window.
int takeStandardIcons() {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) return 0;
    gshareStandardIcons();
    const QStyle* style = QApplication::style();
    QSet<int> sizes;
    for (const QStyle::PixelMetric metric : iconMetrics) sizes.insert(style->pixelMetric(metric));
    int icons = 0;
    for (int standard = QStyle::SP_TitleBarMenuButton; standard <= static_cast<int>(QStyle::SP_RestoreDefaultsButton);
         ++standard) {
        const QIcon icon = style->standardIcon(static_cast<QStyle::StandardPixmap>(standard));
        if (icon.isNull()) continue;
        for (const int size : sizes) icon.pixmap(QSize(size, size));
        for (const QSize& size : icon.availableSizes()) icon.pixmap(size);
        ++icons;
    }
    return icons;
}

}  // namespace

gtoolkitHomeReads gtakeToolkitHomeReads(std::chrono::milliseconds keyWait) {
    gtoolkitHomeReads taken;
    if (qGuiApp == nullptr) return taken;
    taken.standardIcons = takeStandardIcons();
    taken.cursorShapes = takeCursorShapes();
    taken.composeTable = takeComposeTable(keyWait);
    return taken;
}
