// Keeps the program's windows on the screen: every top-level window and dialog, as it is
// shown, is moved and if need be shrunk so that its frame (title bar included) lies within
// the available area of the main window's screen, and grown to its contents' size hint
// where the area has room. One event filter on the application does it for all of them.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// The geometry (inside the frame) of a window whose frame adds the margins: at least the
// wanted size where the area allows, never larger than the area, and moved the least
// distance that brings the whole frame inside the area.
QRect gfitWithin(const QRect& geometry, const QMargins& frame, const QSize& wanted, const QRect& available);

// Fits one window to the available area of the reference window's screen (its own screen,
// then the primary one, when there is no reference).
void gkeepOnScreen(QWidget& window, const QWidget* reference);

class gwindowPlacer : public QObject {
public:
    // reference: the main window, whose screen holds the others; may be null.
    explicit gwindowPlacer(QWidget* reference, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_reference;
};
