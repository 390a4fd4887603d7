// Helpers of the application's tests: running the GUI thread's events until a condition
// holds, a watchdog that closes the dialogs of a modal loop left open, so that a fault makes a
// test fail instead of hanging in that loop, and a style that gives dialogs' buttons icons.
// Tests only.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include "scl/scldialogunits.h"

namespace apptest {

// Only a fault waits this long; a loaded machine can take seconds to show a first file dialog.
constexpr int patienceMs = 30000;

// The dialog units of the application's font, as the application measures them at its
// start: a window of a program's dialog laid out without them has no size.
inline void measureDialogUnits() {
    const QFontMetrics metrics(QApplication::font());
    guiCharWidth = metrics.averageCharWidth() + 1;
    guiCharHeight = metrics.height();
}

// Runs the GUI thread's events until the condition holds; false when the patience ran out.
template <class Condition>
bool spinUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > patienceMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Ends a modal loop that holds the test: once the GUI thread has run inside a modal loop (a
// dialog's exec, which the test cannot leave on its own) with a dialog showing for the whole
// patience, it rejects every dialog still showing, and the loops return. The patience counts
// from when it first found the thread held so, not from the test's start: a test that a busy
// machine stretches past the patience, with boxes of its own showing, is neither failed nor
// robbed of its boxes.
class dialogWatchdog {
public:
    dialogWatchdog() : m_ownLevel(QThread::currentThread()->loopLevel()) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(lookPeriodMs);
    }
    // Whether it had to reject a dialog.
    bool fired() const { return m_fired; }

private:
    static constexpr int lookPeriodMs = 100;

    void look() {
        QList<QPointer<QDialog>> showing;
        if (QThread::currentThread()->loopLevel() > m_ownLevel) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) showing << d;
            }
        }
        if (showing.isEmpty()) {
            m_held.invalidate();
            return;
        }
        if (!m_held.isValid()) m_held.start();
        if (m_held.elapsed() < patienceMs) return;
        m_held.invalidate();
        m_fired = true;
        // A rejected dialog may take others with it.
        for (const QPointer<QDialog>& d : showing) {
            if (d) d->reject();
        }
    }

    QTimer m_timer;
    QElapsedTimer m_held;  // since the thread was first found held by a modal loop
    const int m_ownLevel;   // the thread's loops when the watchdog began
    bool m_fired = false;
};

// While it lives, the application's style gives the buttons of dialogs' button boxes icons,
// as the desktops' themes do (the test platform's style gives none).
class buttonIconsStyle {
public:
    buttonIconsStyle() : m_name(QApplication::style()->name()) {
        QApplication::setStyle(new iconsOnButtons(QStyleFactory::create(m_name)));
    }
    ~buttonIconsStyle() { QApplication::setStyle(QStyleFactory::create(m_name)); }
    buttonIconsStyle(const buttonIconsStyle&) = delete;
    buttonIconsStyle& operator=(const buttonIconsStyle&) = delete;

private:
    class iconsOnButtons : public QProxyStyle {
    public:
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* answer) const override {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
            return QProxyStyle::styleHint(hint, option, widget, answer);
        }
    };
    QString m_name;
};

}  // namespace apptest
