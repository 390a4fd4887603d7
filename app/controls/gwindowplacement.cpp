#include "app/controls/gwindowplacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace {

// Only real windows are placed: menus, tool tips and the like place themselves.
bool placedWindow(const QWidget& w) {
    if (!w.isWindow()) return false;
    const Qt::WindowType type = w.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// A window not yet mapped has no frame from the window manager yet: a title bar is
// assumed, so that the title is not put out of reach.
QMargins frameOf(const QWidget& w) {
    const QRect outer = w.frameGeometry();
    const QRect inner = w.geometry();
    if (outer != inner)
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    return QMargins(0, w.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &w), 0, 0);
}

}  // namespace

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

void gkeepOnScreen(QWidget& window, const QWidget* reference) {
    const QScreen* screen = reference != nullptr ? reference->screen() : window.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || window.isMaximized() || window.isFullScreen()) return;
    QRect now = window.geometry();
    // A window of no owner that nobody placed would be placed by the window manager, at
    // its whim: it opens over the main window instead, as a dialog does over its owner.
    if (reference != nullptr && window.parentWidget() == nullptr && !window.testAttribute(Qt::WA_Moved)) {
        const QSize size = now.size().expandedTo(window.sizeHint());
        now = QRect(QPoint(), size);
        now.moveCenter(reference->geometry().center());
    }
    const QRect fitted = gfitWithin(now, frameOf(window), window.sizeHint(), screen->availableGeometry());
    if (fitted != window.geometry()) window.setGeometry(fitted);
}

gwindowPlacer::gwindowPlacer(QWidget* reference, QObject* parent) : QObject(parent), m_reference(reference) {}

bool gwindowPlacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (placedWindow(*w)) gkeepOnScreen(*w, m_reference.data() == w ? nullptr : m_reference.data());
    }
    return false;
}
