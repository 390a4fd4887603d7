#include "devices/gporttransaction.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "devices/gsendsequence.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "platform/sync.h"
#include "resources/stringids.h"

// --- gportThreadMark

namespace {
thread_local bool portThreadMarked = false;
}  // namespace

gportThreadMark::gportThreadMark() { portThreadMarked = true; }

gportThreadMark::~gportThreadMark() {
    portThreadMarked = false;
    platform::payOwedWake();
}

gworkQueue::posting gportHandOver() {
    return portThreadMarked ? gworkQueue::posting::handOverWakeLater : gworkQueue::posting::handOver;
}

// --- greceiveState

greceiveState::~greceiveState() = default;

void greceiveState::addError(greceiveEntry* entry, int owned) {
    errors.push_back(entry);
    if (owned) m_owned.emplace_back(entry);
}

void greceiveState::addReply(greceiveEntry* entry, int owned) {
    replies.push_back(entry);
    if (owned) m_owned.emplace_back(entry);
}

void greceiveState::reset() {
    errors.clear();
    replies.clear();
    m_owned.clear();
    errorEntry = nullptr;
    replyEntry = nullptr;
    state.store(idle);
}

// --- gportTransactionStep

gportTransactionStep::gportTransactionStep(jserialPort* port, int32_t pollingRow, greceiveState* receiveState)
    : port(port), receiveState(receiveState) {
    rows[0] = pollingRow;
}

gportTransactionStep::gportTransactionStep(jserialPort* port, const gportTransactionStep& templateStep)
    : port(port), groupSize(templateStep.groupSize) {
    for (int i = 0; i < 3; ++i) rows[i] = templateStep.rows[i];
}

gportTransactionStep::~gportTransactionStep() {
    // The delivery that set nothingQueued may still be leaving the lock it set it under.
    std::lock_guard<std::mutex> hold(m_queuedLock);
}

void gportTransactionStep::purgeInput() {
    if (!port->isCapturing()) {
        port->handle().clearReceive();
        return;
    }
    constexpr int32_t chunk = 20;
    gstr stale;
    stale.setLength(0);
    for (;;) {
        const int32_t had = stale.length();
        stale.setLength(had + chunk);
        const int got = port->handle().readAvailable(stale.buffer() + had, chunk);
        stale.setLength(had + (got > 0 ? got : 0));
        if (got < chunk) break;
    }
    // What came in while the stale bytes were read goes too, and so does a wake-up that no
    // read took, as in the purge without capture.
    port->handle().clearReceive();
    if (stale.length() > 0) {
        gstr title;
        title.loadString(stringUnusedInputData);
        port->captureData(stale, title);
    }
}

void gportTransactionStep::captureSend(const gsendSequence& sequence, const gstr& time, bool noReply,
                                       bool written) {
    auto block = std::make_unique<gcaptureBlock>(2);
    gstr head;
    head.assignFrom(time);
    head.append(" - ");
    gstr label;
    captureLabel(label);
    head.append(label);
    (*block)[0].append(std::move(head), 0);
    gstr sent, text;
    for (int i = 0; i < sequence.count(); ++i) sent.append(sequence.segment(i));
    port->captureText(sent, text);
    (*block)[1].append(std::move(text), 3);
    if (!written) {
        gstr note = gtimeOfDayBlank();
        note.append(" - ");
        gstr message;
        message.loadString(stringCommandNotWritten);
        note.append(message);
        block->emplace_back().append(std::move(note), 0);
    }
    if (noReply) {
        gstr note = gtimeOfDayBlank();
        note.append(" - ");
        gstr message;
        message.loadString(stringNoResponseExpected);
        note.append(message);
        block->emplace_back().append(std::move(note), 0);
    }
    port->postCapture(std::move(block));
}

int gportTransactionStep::execute(int listIndex) {
    if (receiveState != nullptr) receiveState->reset();
    port->setStatus(jserialPort::statusWaitingForBuffer);
    port->notifyCommand(*this, listIndex);
    {
        // The previous replies of this step may still be on their way through the work
        // queue: the step adds a buffer when it can, and otherwise waits for the executor.
        // A port that is told to stop does neither: a stopped executor would otherwise hold
        // the port thread until the queue is drained.
        // (The buffer-free event is a manual-reset one: a look at it takes nothing.)
        if (!bufferFree.handle().isSignalled()) {
            if (port->stopEvent().wait(gtimeout(0)) == 0) takeAddedBuffer();
            waitForBuffer();
        }
        if (!bufferFree.handle().isSignalled()) {
            result.store(resultPortClosed);
            port->setStatus(jserialPort::statusClosed);
            return 0;
        }
    }

    if (!isActive()) {
        result.store(resultDisabled);
        port->setStatus(jserialPort::statusSentDisabled);
        port->notifyDiagnostics(*this, listIndex);
        return 0;
    }
    if (port->isClosed()) {
        result.store(resultPortClosed);
        port->setStatus(jserialPort::statusClosed);
        port->notifyDiagnostics(*this, listIndex);
        return 0;
    }

    const int kind = sendKind();
    const bool reply = expectsReply() != 0;
    const gsendSequence& sequence = sendSequence();
    for (;;) {
        port->setStatus(jserialPort::statusWaitingDelay);
        port->waitDeadline();
        // While polling is enabled a command goes at once: counting it as waiting and
        // waiting for nothing would cost locks and an event per exchange. A command that
        // waits is counted before the status says so, so that whoever sees the status sees
        // it counted.
        const bool waits = kind == sendCommand && !port->pollingAllowed();
        if (waits) port->beginWaitToSend();
        if (kind == sendCommand) port->setStatus(jserialPort::statusWaitingToSend);
        if (waits) {
            const bool closing = waitWhileSuspended();
            port->endWaitToSend();
            if (closing) {
                result.store(resultPortClosed);
                port->setStatus(jserialPort::statusClosed);
                port->notifyDiagnostics(*this, listIndex);
                return 0;
            }
        }
        port->setStatus(kind == sendCommand ? jserialPort::statusSendingCommand : jserialPort::statusSendingReply);
        purgeInput();
        const bool capture = port->isCapturing();
        gstr time;
        if (capture) time = gtimeOfDayText();
        const gsendSequence::WriteResult sent = sequence.send(port->handle());
        const bool written = sent == gsendSequence::WriteResult::written;
        // The deliveries handed over before wake the executor now, while the device answers,
        // once the oldest has waited its grace; until then the next ones join them.
        // A step that is low on buffers wakes it now, whatever the grace.
        if (m_buffersLow) {
            m_buffersLow = false;
            platform::payOwedWake();
        } else {
            platform::payOwedWakeIfDue();
        }
        port->noteWrite(sent);
        if (capture) captureSend(sequence, time, kind == sendCommand && !reply, written);
        if (port->isClosed()) {
            // The line hung up while the stale input was read or the bytes went out: a
            // closed line, not a silent device.
            result.store(resultPortClosed);
            port->setStatus(jserialPort::statusClosed);
            port->notifyDiagnostics(*this, listIndex);
            return 0;
        }

        if (!reply) {
            gtimeout pause = gtimeout::infinite;
            delayAfter(pause);
            port->setDeadline(pause);
            result.store(resultSent);
            port->notifyDiagnostics(*this, listIndex);
            return 1;
        }

        port->setStatus(jserialPort::statusWaitingResponse);
        onReceive();
        const int32_t outcome = result.load();
        if (outcome != resultTolerated && outcome != resultSendAgain) {
            complete();
            port->postTimeoutState(outcome == resultTimedOut ? 1 : 0);
        }
        if (outcome != resultSendAgain) break;
    }
    port->notifyDiagnostics(*this, listIndex);
    return result.load() == resultValid ? 1 : 0;
}

bool gportTransactionStep::waitWhileSuspended() {
    // The wait ends when polling resumes, or when the port is stopped (its owner resumes
    // polling then, but a stop must never hang on a suspension), or when the line is to be
    // closed: a request to close comes with a wake-up of the port, and a suspended port
    // closes as any other does.
    constexpr int woken = 2;  // the index of the port's wake-up below
    platform::Waitable* objects[] = {&port->pollingAllowedSignal(), &port->stopEvent().handle(),
                                     &port->wakeEvent().handle()};
    for (;;) {
        if (port->closeRequested() && !port->pollingAllowed()) return true;
        if (platform::waitForAny(objects, std::size(objects), platform::infiniteWait).index != woken) return false;
    }
}

void gportTransactionStep::waitForBuffer() {
    if (bufferFree.wait(gtimeout(0)) != 0) return;
    const auto begin = std::chrono::steady_clock::now();
    platform::Waitable* objects[] = {&bufferFree.handle(), &port->stopEvent().handle()};
    platform::waitForAny(objects, 2, platform::infiniteWait);
    bufferWaits.fetch_add(1);
    bufferWaitNanoseconds.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
}

void gportTransactionStep::orderBuffers() {
    if (!m_bufferOrder.empty()) return;
    const int32_t buffers = std::max<int32_t>(replyBuffers(), 1);
    for (int32_t buffer = 0; buffer < buffers; ++buffer) m_bufferOrder.push_back(buffer);
}

void gportTransactionStep::takeAddedBuffer() {
    orderBuffers();
    const auto added = static_cast<int32_t>(m_bufferOrder.size());
    if (!addReplyBuffer()) return;
    // The oldest queued buffer, where the exchange would have waited, comes next after it.
    m_bufferOrder.insert(m_bufferOrder.begin() + static_cast<std::ptrdiff_t>(m_orderPlace), added);
    m_nextBuffer = added;
    std::lock_guard<std::mutex> hold(m_queuedLock);
    bufferFree.set();
}

void gportTransactionStep::complete() {
    orderBuffers();
    const auto buffers = static_cast<int32_t>(m_bufferOrder.size());
    {
        std::lock_guard<std::mutex> hold(m_queuedLock);
        if (++m_queued >= buffers) bufferFree.reset();
        m_buffersLow = buffers >= replyBufferLimit() && m_queued * lowOnBuffersParts >= buffers * lowOnBuffersQueued;
        // Both events change only under this lock, so a look tells whether a change is
        // due: the executor, which sets them for each delivery, then rarely takes their
        // own locks while this thread wants them.
        if (nothingQueued.handle().isSignalled()) nothingQueued.reset();
    }
    // A queue that is stopping deletes the item unrun: the step must not stay locked
    // for ever then, or its next execution would never end. Its buffer was not handed
    // over and serves the next exchange again. On a port's thread the executor is woken
    // late: once the next request is on the line, or before the thread waits.
    if (gworkQueue::instance().post(new gstepDelivery(*this, m_nextBuffer, result.load()), gportHandOver()) == 0) {
        deliveryEnded();
        return;
    }
    // The queue runs a step's deliveries in the order of their exchanges, so the buffer
    // that comes free first is always the next one in turn.
    m_orderPlace = (m_orderPlace + 1) % m_bufferOrder.size();
    m_nextBuffer = m_bufferOrder[m_orderPlace];
}

void gportTransactionStep::deliveryEnded() {
    // Under the lock, as complete() resets it: set after the lock, it could be set for a
    // delivery that the port queued meanwhile, and the step freed under that delivery.
    // The owner may free the step once it is set; the step's destructor takes the lock
    // first, so this is the last touch of the step.
    std::lock_guard<std::mutex> hold(m_queuedLock);
    if (!bufferFree.handle().isSignalled()) bufferFree.set();
    if (--m_queued == 0) nothingQueued.set();
}

const gexecutorTally* gstepDelivery::tally() const { return gexecutorTallyOf(step.port); }

void gstepDelivery::execute() {
    step.deliverFrom(buffer, result);
    step.deliveryEnded();
}

void gstepDelivery::cancel() { step.deliveryEnded(); }

// --- gportTransaction

int gportTransaction::run(gportTransactionStep& first, int listIndex, gportTransactionStep*& cursor,
                          const gdriver* device) {
    bool blocked = false, skipped = false;
    cursor = &first;
    const int32_t size = first.groupSize > 0 ? first.groupSize : 0;
    for (int32_t i = 0; i <= size && cursor != nullptr; ++i) {
        gportTransactionStep* step = cursor;
        cursor = step->next;
        if (step->isForDevice(device)) continue;
        if (!step->isDeviceEnabled()) {
            blocked = true;
        } else if (step->deviceNeedsInit()) {
            skipped = true;
        }
    }
    if (blocked || skipped) {
        for (gportTransactionStep* step = &first; step != cursor; step = step->next) step->abandon(blocked ? 0 : 1);
        return 0;
    }
    jserialPort* port = first.port;
    const int firstOk = first.execute(listIndex);
    port->setStatus(jserialPort::statusIdle);
    if (!firstOk) {
        for (gportTransactionStep* step = first.next; step != cursor; step = step->next) step->abandon(1);
        return 0;
    }
    int ok = 1;
    for (gportTransactionStep* step = first.next; step != cursor; step = step->next) {
        if (!step->execute(listIndex)) ok = 0;
        port->setStatus(jserialPort::statusIdle);
    }
    return ok;
}
