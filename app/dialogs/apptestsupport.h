// Helpers of the application's tests: running the GUI thread's events until a condition
// holds, a watchdog that closes the dialogs of a modal loop left open, so that a fault makes a
// test fail instead of hanging in that loop, workers and calls to the GUI thread whose waits
// end in a bound for the same reason, and a style that gives dialogs' buttons icons.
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
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/gguiowner.h"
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

// A worker thread whose end a test waits for with a bound. Its result and its end live in a
// state of its own: a worker that does not end in time fails the test where the test waits
// for it and is left to end by itself, never holding the test in a destructor as an
// unfinished std::async does. Its body touches nothing of the test once it waits on the
// program (a wait that the program ends when its objects go).
template <class T>
class boundedWorker {
public:
    explicit boundedWorker(std::function<T()> body) : m_state(std::make_shared<state>()) {
        std::thread([s = m_state, body = std::move(body)]() mutable {
            T value = body();
            {
                std::lock_guard<std::mutex> hold(s->mutex);
                s->value = std::move(value);
            }
            s->endedCondition.notify_all();
        }).detach();
    }
    boundedWorker(const boundedWorker&) = delete;
    boundedWorker& operator=(const boundedWorker&) = delete;

    bool ended() const {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_state->value.has_value();
    }
    // Waits without running the GUI thread's events; whether it ended within the limit.
    bool waitFor(std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> hold(m_state->mutex);
        return m_state->endedCondition.wait_for(hold, limit, [this] { return m_state->value.has_value(); });
    }
    // Its answer, once it has ended.
    T value() const {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return *m_state->value;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable endedCondition;
        std::optional<T> value;
    };
    std::shared_ptr<state> m_state;
};

// The owner of a call to the GUI thread that the program is to answer by itself: when it has
// not within the bound, the owner cancels the call, so that the thread waiting for its answer
// goes on and the test fails where it asks fired(), instead of hanging in a wait for that
// thread (a join of the program's).
class ownerCancellingAfter {
public:
    explicit ownerCancellingAfter(std::chrono::milliseconds bound)
        : m_owner(gguiOwner::make()), m_state(std::make_shared<state>()) {
        m_watch = std::thread([s = m_state, owner = m_owner, bound] {
            std::unique_lock<std::mutex> hold(s->mutex);
            if (s->dismissed.wait_for(hold, bound, [&] { return s->over; })) return;
            s->fired = true;
            hold.unlock();
            owner->cancel();
        });
    }
    ~ownerCancellingAfter() {
        {
            std::lock_guard<std::mutex> hold(m_state->mutex);
            m_state->over = true;
        }
        m_state->dismissed.notify_all();
        m_watch.join();
    }
    ownerCancellingAfter(const ownerCancellingAfter&) = delete;
    ownerCancellingAfter& operator=(const ownerCancellingAfter&) = delete;

    const std::shared_ptr<gguiOwner>& owner() const { return m_owner; }
    bool fired() const {
        std::lock_guard<std::mutex> hold(m_state->mutex);
        return m_state->fired;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable dismissed;
        bool over = false;
        bool fired = false;
    };
    std::shared_ptr<gguiOwner> m_owner;
    std::shared_ptr<state> m_state;
    std::thread m_watch;
};

// While it lives, the application's style gives the buttons of dialogs' button boxes icons,
// as the desktops' themes do (the test platform's style gives none).
class buttonIconsStyle {
public:
    buttonIconsStyle() : m_name(styleName()) {
        QApplication::setStyle(new iconsOnButtons(QStyleFactory::create(m_name)));
    }
    ~buttonIconsStyle() { QApplication::setStyle(QStyleFactory::create(m_name)); }
    buttonIconsStyle(const buttonIconsStyle&) = delete;
    buttonIconsStyle& operator=(const buttonIconsStyle&) = delete;

private:
    // The name of the style the application's stands for (a proxy has none of its own).
    static QString styleName() {
        const QStyle* style = QApplication::style();
        if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
        return style->name();
    }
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
