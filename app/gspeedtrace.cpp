/*
 * Times a run from inside an application-wide event filter: paints and user events passing through
 * it set flags that are never cleared, and the first paint of each awaited kind notes a figure.
 * The first screen paint also starts the ticker and the single shot that ends the run through
 * finish(). Once finish() or displayLost() sets m_finishing, the filter takes no more figures.
 * Each write replaces the whole file, so the destructor's write after finish() repeats the same
 * figures.
 */
#include "app/gspeedtrace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/cstationapp.h"
#include "app/screenwindows/cscreenview.h"
#include "platform/processclock.h"

namespace {

// Matches a direct child of the screen view, since paints are looked for there; the user events in
// eventFilter() are matched on the view itself.
bool isScreenViewport(QObject* watched) {
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && dynamic_cast<CScreenView*>(widget->parentWidget()) != nullptr;
}

}  // namespace

std::unique_ptr<gspeedTrace> gspeedTrace::fromEnvironment(CStationApp& app) {
    const char* file = std::getenv(fileVariable);
    if (file == nullptr || *file == '\0') return nullptr;
    int seconds = defaultSeconds;
    // Text that is not a number reads as 0, so the close then follows the first screen paint at
    // the next turn of the event loop.
    if (const char* s = std::getenv(secondsVariable); s != nullptr && *s != '\0') seconds = std::atoi(s);
    return std::make_unique<gspeedTrace>(app, file, seconds < 0 ? 0 : seconds);
}

gspeedTrace::gspeedTrace(CStationApp& app, std::string file, int seconds)
    : m_app(app), m_file(std::move(file)), m_seconds(seconds) {
    note("trace-start");
    if (QCoreApplication* qt = QCoreApplication::instance()) qt->installEventFilter(this);
}

gspeedTrace::~gspeedTrace() {
    if (QCoreApplication* qt = QCoreApplication::instance()) qt->removeEventFilter(this);
    write();
}

double gspeedTrace::sinceProcessStart() { return platform::msSinceProcessStart(); }

void gspeedTrace::note(const char* name) {
    // The first time stands. This also keeps each name once in m_order, with an entry that
    // report() can rely on.
    if (m_figures.count(name) != 0) return;
    m_figures[name] = sinceProcessStart();
    m_order += name;
    m_order += '\n';
}

std::string gspeedTrace::report() const {
    std::ostringstream out;
    std::istringstream names(m_order);
    for (std::string name; std::getline(names, name);) out << name << ' ' << m_figures.at(name) << '\n';
    // Kept apart from the noted figures because it grows with the ticks; 12500000 ns is written as
    // 12.5.
    if (m_ticker != nullptr || m_longestGapNs > 0) out << "longest-loop-gap " << m_longestGapNs / 1e6 << '\n';
    return out.str();
}

bool gspeedTrace::eventFilter(QObject* watched, QEvent* event) {
    // The close's own repaints are no polled values.
    if (m_finishing) return QObject::eventFilter(watched, event);
    // The first paint takes the first branch, so it can never count as a shown value as well.
    if (event->type() == QEvent::Paint && isScreenViewport(watched)) {
        if (!m_screenPainted) {
            m_screenPainted = true;
            note("first-screen-paint");
            onFirstScreen();
        } else if (m_changesArrived && !m_valueShown) {
            m_valueShown = true;
            note("first-value-shown");
        }
    } else if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser && m_screenPainted &&
               dynamic_cast<CScreenView*>(watched) != nullptr) {
        // A screen window's own events carry the lists of changed areas that the station's
        // values bring.
        m_changesArrived = true;
    }
    return QObject::eventFilter(watched, event);
}

void gspeedTrace::onFirstScreen() {
    m_ticker = new QTimer(this);
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker, &QTimer::timeout, this, [this] { tick(); });
    m_ticker->start(tickMs);
    m_sinceTick.start();
    QTimer::singleShot(m_seconds * 1000, this, [this] { finish(); });
}

void gspeedTrace::tick() {
    // The gap includes the tick period: an idle loop gives about 10 ms, a handler that blocks for
    // 200 ms at least about that.
    m_longestGapNs = std::max(m_longestGapNs, m_sinceTick.nsecsElapsed());
    m_sinceTick.restart();
}

void gspeedTrace::finish() {
    if (m_finishing) return;
    m_finishing = true;
    // Stopped before the close, so that the time the close holds the loop is not measured as a
    // gap.
    m_ticker->stop();
    note("close-start");
    m_app.closeStationWithoutAsking();
    note("close-end");
    write();
    QCoreApplication::quit();
}

void gspeedTrace::displayLost() {
    m_finishing = true;
    // There is no ticker yet when the display goes before the first screen paint.
    if (m_ticker != nullptr) m_ticker->stop();
    note("display-lost");
    write();
}

void gspeedTrace::write() const {
    std::ofstream out(m_file, std::ios::trunc);
    out << report();
}
