// Helpers of the application's tests: running the GUI thread's events until a condition
// holds, a watchdog that closes every dialog left open, so that a fault makes a test fail
// instead of hanging in a modal loop, and a style that gives dialogs' buttons icons. Tests
// only.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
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
