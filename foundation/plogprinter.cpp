#include "foundation/plogprinter.h"

#include <termios.h>

#include <condition_variable>
#include <deque>
#include <utility>

#include "platform/awaycall.h"
#include "platform/serial.h"
#include "platform/thread.h"

namespace {

using printerClock = std::chrono::steady_clock;

// How long the line's thread waits between two opens of a line that hung up: a serial
// port's pace.
constexpr std::chrono::milliseconds printerReopenPace{platform::SerialLine::reopenIntervalMs};

}  // namespace

// One open line and the lines queued for it. Its thread keeps it: a thread given up at a
// close ends with it once its writes are cut off, and only then is the line closed.
struct plogPrinter::line {
    // How the line opens again after it hung up.
    std::string device;
    int baud = 0, dataBits = 0, parity = 0, stopBits = 0, flowControl = 0;
    gstr deviceName;  // as it was named, for what is said about it
    std::string terminator;
    plogPrinterEvents events;
    plogLineOpener opener;
    std::shared_ptr<std::atomic<uint32_t>> failed;
    // The first open failed: the printer is disabled.
    std::atomic<bool> failedToOpen{false};

    // The thread writes it; it is opened again (adopt) and let go (detach) under mutex
    // only, so that a close may cut its writes off at any time.
    platform::SerialLine serial;
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex:
    std::deque<std::string> queue;  // oldest first, the line under way at the front
    size_t queuedBytes = 0;
    size_t frontPrinted = 0;  // the bytes of the front line the printer has taken
    uint64_t lostLines = 0;   // refused past the bound; the count is printed once the queue is out
    bool writing = false;     // the thread is in a write
    bool stopping = false;    // the thread ends once the queue is out
    bool abandoned = false;   // the close gave up: nothing more is printed
    bool told = false;        // said not to answer, not yet said to answer again
    bool ended = false;       // the thread has let its line go
    bool firstOpenEnded = false;                 // the first open returned: its result is in firstOpened
    platform::SerialLine::Descriptors firstOpened;

    void run(const std::shared_ptr<line>& self);
    // The first open, away from the line's thread; false when the line did not open (the
    // close gave it up, or the open failed, which is then told).
    bool openFirst(const std::shared_ptr<line>& self, std::unique_lock<std::mutex>& hold);
    // Tells an event with the mutex released.
    template <typename call>
    void tell(std::unique_lock<std::mutex>& hold, call&& c) {
        hold.unlock();
        c();
        hold.lock();
    }
    // Says once that the printer does not answer, when it has taken nothing since then.
    void checkAnswer(std::unique_lock<std::mutex>& hold, printerClock::time_point lastTaken) {
        if (told || printerClock::now() - lastTaken < notAnsweringAfter) return;
        told = true;
        if (events.notAnswering) tell(hold, [this] { events.notAnswering(deviceName); });
        changed.notify_all();
    }
};

bool plogPrinter::line::openFirst(const std::shared_ptr<line>& self, std::unique_lock<std::mutex>& hold) {
    const printerClock::time_point since = printerClock::now();
    hold.unlock();
    // The open keeps the line: one the close gave up closes what it opened, on its own thread.
    const auto call = platform::AwayCall::start("printer open", [self] {
        platform::SerialLine::Descriptors opened =
            self->opener(self->device, self->baud, self->dataBits, self->parity, self->stopBits, self->flowControl);
        std::unique_lock<std::mutex> ending(self->mutex);
        if (!self->abandoned) {
            self->firstOpened = std::move(opened);
            self->firstOpenEnded = true;
            self->changed.notify_all();
            return;
        }
        ending.unlock();
        opened.close(platform::SerialLine::Unsent::discard);
    });
    hold.lock();
    if (call) {
        const auto answered = [this] { return abandoned || firstOpenEnded; };
        if (!changed.wait_until(hold, since + notAnsweringAfter, answered)) {
            told = true;
            if (events.notAnswering) tell(hold, [this] { events.notAnswering(deviceName); });
            changed.wait(hold, answered);
        }
    }
    if (firstOpenEnded && firstOpened.valid()) serial.adopt(std::move(firstOpened));
    if (abandoned) return false;
    if (!serial.isOpen()) {
        failedToOpen = true;
        *failed += static_cast<uint32_t>(queue.size() + lostLines);
        queue.clear();
        queuedBytes = 0;
        lostLines = 0;
        if (events.openFailed) tell(hold, [this] { events.openFailed(deviceName); });
        return false;
    }
    if (told) {
        told = false;
        if (events.answersAgain) tell(hold, [this] { events.answersAgain(deviceName); });
    }
    return !abandoned;
}

void plogPrinter::line::run(const std::shared_ptr<line>& self) {
    std::unique_lock<std::mutex> hold(mutex);
    if (!openFirst(self, hold)) abandoned = true;
    // When the printer last took a byte, or a line came to an idle printer.
    printerClock::time_point lastTaken = printerClock::now();
    bool idle = true;
    for (;;) {
        if (abandoned) break;
        if (queue.empty() && lostLines != 0) {
            // The kept lines are out: the count of the refused ones goes in their place.
            // Lines refused meanwhile are counted on, and their count follows.
            const uint64_t lost = lostLines;
            std::string text;
            if (events.linesLost) tell(hold, [&] { text = events.linesLost(deviceName, lost); });
            lostLines -= lost;
            if (abandoned) break;
            text += terminator;
            queuedBytes += text.size();
            queue.push_back(std::move(text));
            continue;
        }
        if (queue.empty()) {
            if (stopping) break;
            idle = true;
            changed.wait(hold, [this] { return abandoned || stopping || !queue.empty() || lostLines != 0; });
            continue;
        }
        if (idle) {
            lastTaken = printerClock::now();
            idle = false;
        }
        if (!serial.isOpen()) {
            // The line hung up: opened again at a serial port's pace until its device returns.
            hold.unlock();
            platform::SerialLine::Descriptors opened = opener(device, baud, dataBits, parity, stopBits, flowControl);
            hold.lock();
            if (abandoned) break;
            if (opened.valid()) {
                serial.adopt(std::move(opened));
                // What the printer had of the line under way went with it: the line is
                // printed whole.
                frontPrinted = 0;
                continue;
            }
            checkAnswer(hold, lastTaken);
            changed.wait_for(hold, printerReopenPace, [this] { return abandoned; });
            continue;
        }
        // A byte at a time: the printer may stop after any of them (its flow control, a
        // hang-up), and the line goes on from the first byte it did not take. Each write
        // returns within the line's time-out for one byte, so that the thread sees a
        // printer that has stopped answering while it waits.
        const std::string rest = queue.front().substr(frontPrinted);
        writing = true;
        hold.unlock();
        size_t put = 0;
        while (put < rest.size() && serial.write(rest.data() + put, 1)) ++put;
        hold.lock();
        writing = false;
        if (abandoned) break;
        if (put != 0) {
            lastTaken = printerClock::now();
            if (told) {
                told = false;
                if (events.answersAgain) tell(hold, [this] { events.answersAgain(deviceName); });
                if (abandoned) break;
            }
        }
        frontPrinted += put;
        if (frontPrinted == queue.front().size()) {
            queuedBytes -= queue.front().size();
            queue.pop_front();
            frontPrinted = 0;
            changed.notify_all();
            continue;
        }
        if (serial.hungUp()) {
            platform::SerialLine::Descriptors gone = serial.detach();
            tell(hold, [&gone] { gone.close(platform::SerialLine::Unsent::discard); });
            if (abandoned) break;
        }
        checkAnswer(hold, lastTaken);
    }
    // What the driver still holds goes out unless the close gave the line up: then it is
    // dropped, so that the close of a held line does not wait for its driver.
    const bool cut = abandoned;
    if (cut && serial.isOpen()) tcflush(serial.fd(), TCOFLUSH);
    platform::SerialLine::Descriptors closing = serial.detach();
    hold.unlock();
    closing.close(cut ? platform::SerialLine::Unsent::discard : platform::SerialLine::Unsent::keep);
    hold.lock();
    ended = true;
    changed.notify_all();
}

plogPrinter::plogPrinter(plogPrinterEvents events, plogLineOpener opener)
    : m_events(std::move(events)), m_opener(opener ? std::move(opener) : plogLineOpener(platform::SerialLine::openDescriptors)) {}

// The log's printer is never destroyed; one that is (a test's) gives its line up at once.
plogPrinter::~plogPrinter() { close(std::chrono::milliseconds(0)); }

int plogPrinter::open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                      int lineTerm, uint32_t loadDelay) {
    // A printer still open is closed first, waiting this long at most for its thread.
    constexpr std::chrono::milliseconds closeLimit{1000};
    close(closeLimit);
    auto opened = std::make_shared<line>();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        switch (lineTerm) {
        case 1: m_terminator.assign("\r"); break;
        case 2: m_terminator.assign("\n"); break;
        case 3: m_terminator.assign("\r\n"); break;
        default: break;  // keeps the terminator it had (none at first)
        }
        opened->terminator.assign(m_terminator.data(), static_cast<size_t>(m_terminator.length()));
    }
    opened->device.assign(device.data(), static_cast<size_t>(device.length()));
    opened->baud = baud;
    opened->dataBits = dataBits;
    opened->parity = parity;
    opened->stopBits = stopBits;
    opened->flowControl = flowControl;
    opened->deviceName.assignFrom(device);
    opened->events = m_events;
    opened->opener = m_opener;
    opened->failed = m_failed;
    // Counted from this open on, a failure of the open itself included.
    *m_failed = 0;
    // The line opens on its thread: the caller (the window) never waits on the device.
    // An away call: one left in its device's open or write is named by the end.
    if (!platform::AwayCall::start("log printer", [opened] { opened->run(opened); }))
        return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_line = std::move(opened);
    m_device.assignFrom(device);
    m_loadDelay = loadDelay;
    // Until a station has been loaded through this port's life, lines print at once.
    m_printFrom = gdateTime::unset;
    m_enabled = 1;
    return 1;
}

uint64_t plogPrinter::close(std::chrono::milliseconds limit) {
    std::shared_ptr<line> closing;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_enabled = 0;
        closing = std::move(m_line);
    }
    if (!closing) return 0;
    const printerClock::time_point until = printerClock::now() + limit;
    const printerClock::time_point cutAt = limit > abortShare ? until - abortShare : printerClock::now();
    std::unique_lock<std::mutex> hold(closing->mutex);
    closing->stopping = true;
    closing->changed.notify_all();
    if (closing->changed.wait_until(hold, cutAt, [&closing] { return closing->ended; })) return 0;
    // Given up: the line's writes are cut off, and the thread closes it and ends.
    const uint64_t notPrinted = closing->queue.size() + closing->lostLines;
    *closing->failed += static_cast<uint32_t>(notPrinted);
    closing->abandoned = true;
    closing->queue.clear();
    closing->queuedBytes = 0;
    closing->lostLines = 0;
    closing->serial.abortWrites();
    closing->changed.notify_all();
    closing->changed.wait_until(hold, until, [&closing] { return closing->ended; });
    return notPrinted;
}

int plogPrinter::isEnabled() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_enabled.load() != 0 && m_line && !m_line->failedToOpen.load() ? 1 : 0;
}

gstr plogPrinter::deviceName() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    gstr name;
    name.assignFrom(m_device);
    return name;
}

void plogPrinter::startDelay() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_enabled.load()) return;
    gdateTime now;
    now.setNowUtc();
    m_printFrom = now.plusMilliseconds(m_loadDelay);
}

bool plogPrinter::isPrinting(const gdateTime& utc) const {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_enabled.load() || !m_line || m_line->failedToOpen.load()) return false;
    const gdateTime& f = m_printFrom;
    return utc.isAtOrAfter(f.month, f.day, f.year, f.hour, f.minute, f.second) != 0;
}

void plogPrinter::printLine(const char* text, int32_t length) {
    std::shared_ptr<line> open;
    std::string buffer;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_enabled.load() || !m_line || m_line->failedToOpen.load()) return;
        open = m_line;
        buffer.assign(text, static_cast<size_t>(length < 0 ? 0 : length));
        buffer.append(m_terminator.data(), static_cast<size_t>(m_terminator.length()));
    }
    std::lock_guard<std::mutex> hold(open->mutex);
    // A printer that is off line or out of paper is not waited for: past the queue's
    // bound its lines are counted, and so are those after them until the count has its
    // place in the queue, so that the lines kept stay in order.
    if (open->lostLines != 0 || open->queuedBytes + buffer.size() > queuedBytesLimit) {
        ++open->lostLines;
        ++*m_failed;
        open->changed.notify_all();
        return;
    }
    open->queuedBytes += buffer.size();
    open->queue.push_back(std::move(buffer));
    open->changed.notify_all();
}

bool plogPrinter::flush(std::chrono::milliseconds limit) {
    std::shared_ptr<line> open;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        open = m_line;
    }
    if (!open) return true;
    std::unique_lock<std::mutex> hold(open->mutex);
    return open->changed.wait_for(hold, limit, [&open] {
        return (open->queue.empty() && open->lostLines == 0 && !open->writing) || open->ended;
    });
}
