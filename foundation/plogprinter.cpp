#include "foundation/plogprinter.h"

#include <condition_variable>
#include <deque>

#include "platform/serial.h"
#include "platform/thread.h"

// One open line and the lines queued for it. Its thread keeps it: a thread given up at a
// close (a write that waits on the printer's flow control) ends with it when its write
// returns, and only then is the line closed.
struct plogPrinter::line {
    platform::SerialLine serial;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;  // oldest first; under mutex
    size_t queuedBytes = 0;
    bool writing = false;           // the thread is in a write
    bool stopping = false;          // the thread ends once the queue is empty
    bool ended = false;
    std::shared_ptr<std::atomic<uint32_t>> failed;

    void run() {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            changed.wait(hold, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) break;
            const std::string text = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= text.size();
            writing = true;
            hold.unlock();
            // The line's own time-out bounds each write; nobody waits for it meanwhile.
            const bool written = serial.write(text.data(), text.size());
            hold.lock();
            writing = false;
            if (!written) ++*failed;
            changed.notify_all();
        }
        ended = true;
        changed.notify_all();
        hold.unlock();
        serial.close();
    }
};

plogPrinter::plogPrinter() = default;

// The log's printer is never destroyed; one that is (a test's) closes its line first.
plogPrinter::~plogPrinter() { close(std::chrono::milliseconds(0)); }

int plogPrinter::open(const gstr& device, int baud, int dataBits, int parity, int stopBits, int flowControl,
                      int lineTerm, uint32_t loadDelay) {
    // A printer still open is closed first, waiting this long at most for its thread.
    constexpr std::chrono::milliseconds closeLimit{1000};
    close(closeLimit);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        switch (lineTerm) {
        case 1: m_terminator.assign("\r"); break;
        case 2: m_terminator.assign("\n"); break;
        case 3: m_terminator.assign("\r\n"); break;
        default: break;  // keeps the terminator it had (none at first)
        }
    }
    // Opened without the printer's mutex: the lines' writers never wait for an open.
    auto opened = std::make_shared<line>();
    opened->failed = m_failed;
    if (!opened->serial.open(device.view(), baud, dataBits, parity, stopBits, flowControl)) return 0;
    if (!platform::startThread("log printer", platform::ThreadPriority::normal, [opened] { opened->run(); }))
        return 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_line = std::move(opened);
    m_device.assignFrom(device);
    *m_failed = 0;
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
    std::unique_lock<std::mutex> hold(closing->mutex);
    closing->stopping = true;
    closing->changed.notify_all();
    if (closing->changed.wait_for(hold, limit, [&closing] { return closing->ended; })) return 0;
    // Given up: the thread ends with the line once its write returns, and prints nothing more.
    const uint64_t notPrinted = closing->queue.size() + (closing->writing ? 1 : 0);
    closing->queue.clear();
    closing->queuedBytes = 0;
    return notPrinted;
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
    if (!m_enabled.load()) return false;
    const gdateTime& f = m_printFrom;
    return utc.isAtOrAfter(f.month, f.day, f.year, f.hour, f.minute, f.second) != 0;
}

void plogPrinter::printLine(const char* text, int32_t length) {
    std::shared_ptr<line> open;
    std::string buffer;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_enabled.load() || !m_line) return;
        open = m_line;
        buffer.assign(text, static_cast<size_t>(length < 0 ? 0 : length));
        buffer.append(m_terminator.data(), static_cast<size_t>(m_terminator.length()));
    }
    std::lock_guard<std::mutex> hold(open->mutex);
    // A printer that is off line or out of paper is not waited for: past the queue's
    // bound its lines are counted, and the count lets the failure be seen.
    if (open->queuedBytes + buffer.size() > queuedBytesLimit) {
        ++*m_failed;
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
    return open->changed.wait_for(hold, limit, [&open] { return open->queue.empty() && !open->writing; });
}
