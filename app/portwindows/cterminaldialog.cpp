#include "app/portwindows/cterminaldialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTimerEvent>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>

#include "app/controls/gdialogunits.h"
#include "app/controls/guitext.h"
#include "app/portwindows/cterminalwnd.h"
#include "devices/gdrivergrab.h"
#include "devices/jserialport.h"
#include "platform/thread.h"
#include "platform/awaycall.h"

CTerminalDialog::CTerminalDialog(jserialPort& port, QWidget* parent, std::shared_ptr<gterminalTyping> typing)
    : QDialog(parent), m_port(port) {
    gstr name;
    port.displayName(name);
    setWindowTitle(QStringLiteral("Terminal - %1 (%2)").arg(gui::latin1(name), gui::fromFileName(port.devicePath())));
    terminal = new CTerminalWnd(port, this, std::move(typing));
    settings = new QGroupBox(QStringLiteral("Settings"), this);
    localEcho = new QCheckBox(QStringLiteral("Local &echo"), this);
    lineMode = new QCheckBox(QStringLiteral("&Line mode"), this);
    entryLabel = new QLabel(QStringLiteral("Enter &text:"), this);
    entry = new QLineEdit(this);
    entryLabel->setBuddy(entry);
    entryLabel->setEnabled(false);
    entry->setEnabled(false);

    // The controls where the description puts them; the terminal window then takes the size
    // it needs, and what lies below it moves down (and the group and the entry widen) by
    // as much as it grew.
    const gdialogUnits units(font());
    const QRect placed = units.rect(terminalUnits.x(), terminalUnits.y(), terminalUnits.width(), terminalUnits.height());
    const QSize needed = terminal->requiredSize();
    const int wider = std::max(0, needed.width() - placed.width());
    const int taller = std::max(0, needed.height() - placed.height());
    terminal->setGeometry(QRect(placed.topLeft(), needed));
    auto place = [&](QWidget* w, int x, int y, int width, int height, bool widens) {
        QRect r = units.rect(x, y, width, height).translated(0, taller);
        if (widens) r.setWidth(r.width() + wider);
        // A control whose style needs more height than its row gives keeps its row's middle.
        const int lacking = w->minimumSizeHint().height() - r.height();
        if (lacking > 0) r.adjust(0, -lacking / 2, 0, lacking - lacking / 2);
        w->setGeometry(r);
    };
    place(settings, settingsUnits.x(), settingsUnits.y(), settingsUnits.width(), settingsUnits.height(), true);
    place(localEcho, 13, 81, 55, 10, false);
    place(lineMode, 75, 81, 55, 10, false);
    place(entryLabel, 13, 93, 38, 8, false);
    place(entry, 52, 91, 84, 12, true);
    setFixedSize(units.size(widthUnits, heightUnits) + QSize(wider, taller));
    localEcho->setChecked(true);
    connect(localEcho, &QCheckBox::toggled, this, [this](bool on) { terminal->setLocalEcho(on); });
    connect(lineMode, &QCheckBox::toggled, this, [this](bool on) { lineModeClicked(on); });
    connect(entry, &QLineEdit::returnPressed, this, [this] { sendEntry(); });
    terminal->setFocus();
    startTimer(stopCheckMs);
}

void CTerminalDialog::lineModeClicked(bool on) {
    terminal->setLineMode(on);
    entryLabel->setEnabled(on);
    entry->setEnabled(on);
    if (on)
        entry->setFocus();
    else
        terminal->setFocus();
}

void CTerminalDialog::sendEntry() {
    if (!terminal->lineMode()) return;
    if (gui::refusedOutsideLatin1({entry})) return;
    terminal->sendLine(entry->text());
    entry->selectAll();
}

void CTerminalDialog::keyPressEvent(QKeyEvent* e) {
    // Enter never closes the terminal; Escape does, outside the text window.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e);
}

void CTerminalDialog::timerEvent(QTimerEvent*) {
    if (m_port.quitRequested()) reject();
}

namespace {

// Counts the terminal dialogs handed to the GUI thread. Qt's queue orders what the port thread
// makes for a dialog (its promise) before the GUI thread uses it, but the thread checker cannot
// see Qt's locks: the port thread's release and the GUI thread's acquire show it that order.
std::atomic<uint64_t> terminalHandOvers{0};

// How often the terminal's thread looks whether its port was told to quit, and how long it
// then waits for its dialog to go (the dialog closes itself at its next tick).
constexpr std::chrono::milliseconds terminalLookPeriod{100};
constexpr std::chrono::milliseconds terminalGoneBound{2000};

// What a terminal's thread shares with its dialog: the station's close waits for the port
// threads' count, and the terminal counts in it until both its thread and its dialog are gone
// (a thread that gave up waiting leaves the count to the dialog's end).
struct terminalShare {
    std::mutex lock;
    bool threadIn = true;
    bool dialogIn = false;

    // One side goes; the last counts the terminal out.
    void leave(bool thread) {
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            (thread ? threadIn : dialogIn) = false;
            last = !threadIn && !dialogIn;
        }
        if (last) --gportThreadCount();
    }
};

void runTerminal(void* data) {
    auto* port = static_cast<jserialPort*>(data);
    const auto share = std::make_shared<terminalShare>();
    {
        gdriverGrab grab;
        grab.add(*port);
        if (grab.grab() == gdriverGrab::outcome::grabbed && QCoreApplication::instance() != nullptr) {
            // The dialog lives in the GUI thread; this thread holds the grab until it is gone.
            // It waits for the GUI thread's turn without a bound only while the port runs: once
            // the port is told to quit, a bound, after which it gives the port back and no
            // dialog is made any more.
            auto gone = std::make_shared<std::promise<void>>();
            std::future<void> closed = gone->get_future();
            // What is typed is written by a thread of its own, never the window's; the line
            // goes back to the port only once its last write has ended.
            auto typing = std::make_shared<gterminalTyping>(*port);
            terminalHandOvers.fetch_add(1, std::memory_order_release);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [port, gone, share, typing] {
                    (void)terminalHandOvers.load(std::memory_order_acquire);
                    {
                        std::lock_guard<std::mutex> hold(share->lock);
                        if (!share->threadIn) return;
                        share->dialogIn = true;
                    }
                    auto* dialog = new CTerminalDialog(*port, QApplication::activeWindow(), typing);
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->setWindowModality(Qt::ApplicationModal);
                    QObject::connect(dialog, &QObject::destroyed, [gone, share] {
                        gone->set_value();
                        share->leave(false);
                    });
                    dialog->show();
                },
                Qt::QueuedConnection);
            std::chrono::steady_clock::time_point giveUpAt{};
            while (closed.wait_for(terminalLookPeriod) != std::future_status::ready) {
                if (!port->quitRequested()) continue;
                const auto now = std::chrono::steady_clock::now();
                if (giveUpAt == std::chrono::steady_clock::time_point{})
                    giveUpAt = now + terminalGoneBound;
                else if (now >= giveUpAt)
                    break;
            }
            // A write under way ends within its own bound (a byte or a line terminator).
            typing->close();
            typing->waitEnded(terminalGoneBound);
        }
    }  // the grab ends: polling resumes
    share->leave(true);
}

}  // namespace

bool gstartTerminal(jserialPort& port) {
    // The station's close waits for the port threads' count, this one's among them.
    ++gportThreadCount();
    // An away call: one left in a write the line never takes is named by the end.
    if (platform::AwayCall::start("terminal", [&port] { runTerminal(&port); })) return true;
    --gportThreadCount();
    return false;
}
