// Helpers of the application's tests: running the GUI thread's events until a condition
// holds, and a watchdog that closes every dialog left open, so that a fault makes a test
// fail instead of hanging in a modal loop. Tests only.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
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

// After the patience, rejects every dialog still showing (the modal loops then return).
class dialogWatchdog {
public:
    dialogWatchdog() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_fired = true;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
            }
        });
        m_timer.start(patienceMs);
    }
    bool fired() const { return m_fired; }

private:
    QTimer m_timer;
    bool m_fired = false;
};

}  // namespace apptest
