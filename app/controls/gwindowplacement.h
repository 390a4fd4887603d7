// Keeps the program's windows on the screen: every top-level window and dialog, as it is
// shown, opens centred on the window it was opened from (unless it was placed), is moved
// and if need be shrunk so that its frame (title bar included) lies within the available
// area of the main window's screen, and is grown to its contents' size hint and to its
// whole title where the area has room. One event filter on the application does it for
// all of them.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <optional>

class QFont;
class QString;
class QWidget;

// The frame that the window manager reports for a shown window (none before it is shown or
// framed), as thick as a frame can be: the window's own corner fixes the frame's left and top
// sides, while its right and bottom sides, measured from the frame's size, may be read while
// the window manager resizes the frame and the window in two steps, around the window's former
// size (sides hundreds of pixels thick, or less than none). Those two sides are taken no
// thicker than the left side and the title bar, and never less than none.
QMargins greportedFrame(const QWidget& window);

// The geometry (inside the frame) of a window whose frame adds the margins: at least the
// wanted size where the area allows, never larger than the area, and moved the least
// distance that brings the whole frame inside the area.
QRect gfitWithin(const QRect& geometry, const QMargins& frame, const QSize& wanted, const QRect& available);

// The least width of a title bar of that height that shows the whole title (in the bold of
// the font) beside the bar's icon and buttons, each as wide as the bar is high, with margins
// between them.
int gtitleBarWidth(const QString& title, const QFont& font, int barHeight);

// The least width that shows the window's whole title in a title bar beside the bar's icon
// and buttons, with margins between them, in the title bar of the frame that the window
// manager reports for the shown window, else in the style's (0 for a window without a
// title).
int gtitleWidth(const QWidget& window);

// The size a window opens at when the screen has room: its contents' size hints and its
// title's width, within its own maximum.
QSize gwantedSize(const QWidget& window);

// Where a window that nobody placed opens: the centre of the window it is opened from, or of
// the screen while that window is not shown; none for a placed window or without a
// reference window.
std::optional<QPoint> gopeningCentre(const QWidget& window, const QWidget* reference);

// Fits one window to the available area of the reference window's screen (its own screen,
// then the primary one, when there is no reference); with a reference, a window not yet
// placed is first centred on the window it is opened from.
void gkeepOnScreen(QWidget& window, const QWidget* reference);

class gwindowPlacer : public QObject {
public:
    // reference: the main window, whose screen holds the others; may be null.
    explicit gwindowPlacer(QWidget* reference, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepCentre(QWidget& window, const QSize& oldSize);

    QPointer<QWidget> m_reference;
    QPointer<QWidget> m_opening;  // the window last centred, until the user first touches it
    std::optional<QPoint> m_openingCentre;  // where it was centred
};
