#include "app/controls/gwindowplacement.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace {

// The places of a title bar besides its title: the window's icon and its buttons, each as
// wide as the bar is high.
constexpr int titleBarPlaces = 4;
// The margin beside each place and the title: the bar's height divided by this (a quarter).
constexpr int titleBarMarginDivisor = 4;

// Only real windows are placed: menus, tool tips and the like place themselves.
bool placedWindow(const QWidget& w) {
    if (!w.isWindow()) return false;
    const Qt::WindowType type = w.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// A window not yet mapped has no frame from the window manager yet: a title bar is
// assumed, so that the title is not put out of reach. The frame is the platform window's, as
// the window manager last reported it: the widget's frame geometry keeps the frame it read at
// its last move or resize by the window system, which may have been read mid-way through a
// resize of the frame.
QMargins frameOf(const QWidget& w) {
    const QMargins frame = greportedFrame(w);
    if (!frame.isNull()) return frame;
    return QMargins(0, w.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &w), 0, 0);
}

// The window a window is opened from: its parent's window, else the active window, else
// the reference.
const QWidget* placementOwner(const QWidget& window, const QWidget* reference) {
    if (const QWidget* parent = window.parentWidget()) return parent->window();
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active != &window && active->isVisible()) return active;
    return reference;
}

}  // namespace

QMargins greportedFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (!window.isVisible() || handle == nullptr) return {};
    const QMargins reported = handle->frameMargins();
    const int left = std::max(0, reported.left());
    const int top = std::max(0, reported.top());
    return QMargins(left, top, std::clamp(reported.right(), 0, left), std::clamp(reported.bottom(), 0, top));
}

std::optional<QPoint> gopeningCentre(const QWidget& window, const QWidget* reference) {
    if (reference == nullptr || window.testAttribute(Qt::WA_Moved)) return std::nullopt;
    const QWidget* owner = placementOwner(window, reference);
    if (owner == nullptr) return std::nullopt;
    // An owner not shown yet (the main window while a station loads) has no place.
    if (owner->isVisible()) return owner->geometry().center();
    const QScreen* screen = reference->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->availableGeometry().center();
}

QRect gfitWithin(const QRect& geometry, const QMargins& frame, const QSize& wanted, const QRect& available) {
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    const QSize size = geometry.size().expandedTo(wanted).boundedTo(room);
    // The frame's top left corner, kept where it is when the window fits there.
    const int left = std::clamp(geometry.left() - frame.left(), available.left(),
                                available.right() + 1 - (size.width() + frame.left() + frame.right()));
    const int top = std::clamp(geometry.top() - frame.top(), available.top(),
                               available.bottom() + 1 - (size.height() + frame.top() + frame.bottom()));
    return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

int gtitleBarWidth(const QString& title, const QFont& font, int barHeight) {
    QFont bold = font;
    bold.setBold(true);
    // Each place and the title keep a margin apart in the bar.
    const int margins = (titleBarPlaces + 1) * (barHeight / titleBarMarginDivisor);
    return QFontMetrics(bold).horizontalAdvance(title) + titleBarPlaces * barHeight + margins;
}

int gtitleWidth(const QWidget& window) {
    if (window.windowTitle().isEmpty()) return 0;
    // The style's title bar, or the taller one of the frame that the window manager reports
    // once the window is mapped (its top); the bar is as wide as the window and the frame's
    // side borders. The frame is the platform window's: the widget's frame geometry keeps
    // the frame it learnt at the window's last move or resize by the window system, and a
    // frame put around the window where it stands neither moves nor resizes it.
    const QMargins frame = greportedFrame(window);
    const bool framed = frame.top() > 0;
    const int bar = std::max(frame.top(), window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    const int needed = gtitleBarWidth(window.windowTitle(), QApplication::font(&window), bar);
    return framed ? std::max(0, needed - frame.left() - frame.right()) : needed;
}

QSize gwantedSize(const QWidget& window) {
    QSize wanted = window.sizeHint().expandedTo(window.minimumSizeHint());
    if (window.layout() != nullptr) wanted = wanted.expandedTo(window.layout()->totalMinimumSize());
    return wanted.expandedTo(QSize(gtitleWidth(window), 0)).boundedTo(window.maximumSize());
}

void gkeepOnScreen(QWidget& window, const QWidget* reference) {
    const QScreen* screen = reference != nullptr ? reference->screen() : window.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || window.isMaximized() || window.isFullScreen()) return;
    // Its controls are shown by now, and some (a combo box sized to its items) have just
    // asked for more room: the layout takes it before the size is chosen.
    if (QLayout* layout = window.layout()) layout->activate();
    const QSize wanted = gwantedSize(window);
    QRect now = window.geometry();
    // A window that nobody placed opens over the window it was opened from, a dialog as
    // well as a window of no owner: left to the window manager (or to the toolkit, which
    // skips a dialog once anything has moved it) it would open wherever they like.
    const std::optional<QPoint> centre = gopeningCentre(window, reference);
    const bool unplaced = centre.has_value();
    if (unplaced) {
        now = QRect(QPoint(), now.size().expandedTo(wanted).boundedTo(window.maximumSize()));
        now.moveCenter(*centre);
    }
    const QRect fitted = gfitWithin(now, frameOf(window), wanted, screen->availableGeometry());
    // Set even when nothing changed, so that the toolkit's own placement of a dialog, which
    // follows this, keeps it.
    if (unplaced || fitted != window.geometry()) window.setGeometry(fitted);
}

gwindowPlacer::gwindowPlacer(QWidget* reference, QObject* parent) : QObject(parent), m_reference(reference) {}

bool gwindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Show:
        if (placedWindow(*w)) {
            const bool unplaced = !w->testAttribute(Qt::WA_Moved);
            const QWidget* reference = m_reference.data() == w ? nullptr : m_reference.data();
            m_openingCentre = gopeningCentre(*w, reference);
            gkeepOnScreen(*w, reference);
            m_opening = unplaced && w != m_reference ? w : nullptr;
        }
        break;
    case QEvent::Resize:
        // A window that sizes itself once more as it opens (a message box fits its text,
        // a layout settles in the next round of events) keeps the centre it was given.
        if (w == m_opening && !event->spontaneous()) keepCentre(*w, static_cast<QResizeEvent*>(event)->oldSize());
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        // From the user's first touch on, the window stays where it is.
        if (m_opening != nullptr && w->window() == m_opening) m_opening = nullptr;
        break;
    case QEvent::Hide:
        if (w == m_opening) m_opening = nullptr;
        break;
    default: break;
    }
    return false;
}

void gwindowPlacer::keepCentre(QWidget& w, const QSize& oldSize) {
    const QScreen* screen = m_reference != nullptr ? m_reference->screen() : w.screen();
    const QRect before(w.geometry().topLeft(), oldSize);
    if (screen == nullptr || !before.isValid()) return;
    QRect now(QPoint(), w.size());
    // The centre it was opened at, not the one it had: a window first wider than the screen
    // (a message box before it wraps its text) was pushed aside to fit.
    now.moveCenter(m_openingCentre.value_or(before.center()));
    const QRect fitted = gfitWithin(now, frameOf(w), QSize(), screen->availableGeometry());
    if (fitted != w.geometry()) w.setGeometry(fitted);
}
