// gportTransactionStep: one exchange with a device on a serial port (a command or reply
// is sent and, when one is expected, the answer is received and judged), and
// gportTransaction, which runs consecutive steps as one all-or-nothing group. The driver
// families derive their commands from the step; this is what all of them share: the
// fixed order of waits, statuses, purges, sends and captures of one execution, and the
// hand-over of a finished step to the work queue, where its reply is delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "foundation/gworkqueue.h"

class gdriver;
class gsendSequence;
class jserialPort;

// Marks the calling thread, while it lives, as one that runs a port's exchanges as the
// port's own thread does: it hands each finished step to the work queue with a late
// wake-up of the executor, which it pays once the oldest delivery it owes it for has waited
// the grace of platform::owedWakeGrace: after its next request is on the line, or while it
// waits for the answer; before any other wait that blocks; and at the latest when the mark
// goes. A step whose reply buffers run low pays it with its next request, grace or not.
// Any other thread that runs a step wakes the executor at once.
class gportThreadMark {
public:
    gportThreadMark();
    ~gportThreadMark();
    gportThreadMark(const gportThreadMark&) = delete;
    gportThreadMark& operator=(const gportThreadMark&) = delete;
};

// One error or reply entry of a control's receive state.
struct greceiveEntry {
    gstr name;
    int32_t present = 0;
    int32_t kind = 0;  // 1 number, 2 text
    uint32_t number = 0;
    gstr text;
};

// What a control that sends commands itself learns of its last command. The engine
// only resets it; the receiving step fills it. Entries are either owned here (added with
// owned 1) or belong to a transaction and are only referred to.
class greceiveState {
public:
    enum : int32_t { idle = 7, timedOut = 4, errorReply = 8 };

    greceiveState() = default;
    ~greceiveState();
    greceiveState(const greceiveState&) = delete;
    greceiveState& operator=(const greceiveState&) = delete;

    void addError(greceiveEntry* entry, int owned);
    void addReply(greceiveEntry* entry, int owned);
    // Forgets every entry (deleting those it owns) and returns to idle.
    void reset();

    gstr controlName;
    std::atomic<int32_t> state{idle};
    std::vector<greceiveEntry*> errors;
    greceiveEntry* errorEntry = nullptr;
    std::vector<greceiveEntry*> replies;
    greceiveEntry* replyEntry = nullptr;

private:
    std::vector<std::unique_ptr<greceiveEntry>> m_owned;
};

class gportTransactionStep {
public:
    // Results of an execution.
    enum : int32_t {
        resultDisabled = 0,
        resultPortClosed = 1,
        resultAbandoned = 2,
        resultSent = 3,
        resultTimedOut = 4,
        resultTolerated = 5,
        resultSendAgain = 6,
        resultValid = 7,
        resultError = 8,
    };
    // sendKind of a command, which waits while polling is suspended.
    static constexpr int sendCommand = 2;

    // A step of a list (pollingRow its place in the polling sequence, or -1), or a
    // control's own command (with the control's receive state).
    gportTransactionStep(jserialPort* port, int32_t pollingRow, greceiveState* receiveState);
    // A device's copy of its driver's step: rows and group size as the template's.
    gportTransactionStep(jserialPort* port, const gportTransactionStep& templateStep);
    // A step must outlive its queued deliveries: lists are destroyed only after the work
    // queue has been drained (nothingQueued is set again once nothing is queued).
    virtual ~gportTransactionStep();
    gportTransactionStep(const gportTransactionStep&) = delete;
    gportTransactionStep& operator=(const gportTransactionStep&) = delete;

    // 1 when the step belongs to the device (a device running its own list passes itself).
    virtual int isForDevice(const gdriver* device) = 0;
    virtual int isDeviceEnabled() = 0;
    // 1 while the step's device waits for its (re)initialisation.
    virtual int deviceNeedsInit() = 0;
    // Allocates the reply buffer and the like; once, after the station has loaded.
    virtual void prepare() = 0;
    virtual void deviceName(gstr& out) = 0;
    virtual void commandName(gstr& out) = 0;
    // 1 when the command may be sent now (its command and device are enabled).
    virtual int isActive() = 0;
    // sendCommand for a command; anything else for a reply or a control's own command.
    virtual int sendKind() = 0;
    virtual int expectsReply() = 0;
    virtual void captureLabel(gstr& out) = 0;
    // Sets the result to 2; with flag 1 the readers of the expected answer are told that
    // they have no value.
    virtual void abandon(int flag) = 0;
    virtual const gsendSequence& sendSequence() = 0;
    // Receives and judges the answer: result 4 to 8; may move the port's next-send time.
    virtual void onReceive() = 0;
    // The pause owed after a send that expects no reply.
    virtual void delayAfter(gtimeout& milliseconds) = 0;
    // On the executor thread: hands the reply (result 7), or its absence, to its readers.
    virtual void deliver() = 0;
    // How many reply buffers the step starts with. With one, deliver() reads the step's
    // own buffer and result, and the step waits for its delivery before it runs again.
    // With more, each exchange receives into a buffer that no queued delivery holds and is
    // delivered from it (deliverFrom), so that the port need not wait for the executor
    // between two runs of the same step; it waits only when every buffer is still queued
    // and the step can add none.
    virtual int32_t replyBuffers() const { return 1; }
    // On the thread that runs the step, when its next exchange finds every buffer still
    // queued: adds a buffer, numbered after the others, and answers true; false when the
    // step has as many as it may have (the exchange then waits for the oldest delivery).
    virtual bool addReplyBuffer() { return false; }
    // The most buffers the step may come to have (addReplyBuffer adds none past them).
    virtual int32_t replyBufferLimit() const { return replyBuffers(); }
    // A step at that limit is low on buffers once lowOnBuffersQueued parts in
    // lowOnBuffersParts of them are queued.
    static constexpr int32_t lowOnBuffersQueued = 3, lowOnBuffersParts = 4;
    // On the executor thread: delivers the exchange that used that buffer and ended with
    // that result.
    virtual void deliverFrom(int32_t buffer, int32_t result) {
        (void)buffer, (void)result;
        deliver();
    }

    // Runs the step once on the calling thread: 1 when it ended with result 3 or 7.
    int execute(int listIndex);
    // Hands the finished step to the work queue for delivery.
    void complete();
    // The buffer the step's next exchange receives into (0 with a single buffer).
    int32_t replyBuffer() const { return m_nextBuffer; }
    // On the executor thread, once a delivery has run or was cancelled: its buffer is free.
    void deliveryEnded();

    // The step's row in list 0, 1 or 2; -1 for another index.
    int32_t row(int listIndex) const { return listIndex >= 0 && listIndex < 3 ? rows[listIndex] : -1; }

    gportTransactionStep* next = nullptr;
    // Reset while the work queue holds a result of the step in every reply buffer, so
    // that no buffer is reused before the executor has read it.
    gevent bufferFree{0, 0};
    // Reset while the work queue holds any delivery of the step; the step may be freed
    // only while it is set.
    gevent nothingQueued{0, 0};
    // How often, and how long in all, executions of the step waited for the executor to
    // free a reply buffer (the port's benchmarks read them).
    std::atomic<int64_t> bufferWaits{0};
    std::atomic<int64_t> bufferWaitNanoseconds{0};
    jserialPort* port;
    int32_t groupSize = -1;
    std::atomic<int32_t> result{resultPortClosed};
    int32_t rows[3] = {-1, -1, -1};  // polling, first initialisation, re-initialisation
    greceiveState* receiveState = nullptr;

private:
    void captureSend(const gsendSequence& sequence, const gstr& time, bool noReply, bool written);
    void purgeInput();
    // Waits until a buffer is free or the port is told to stop, and counts the wait.
    void waitForBuffer();
    // A command waits while polling is suspended: true when the wait ended because the
    // line is to be closed.
    bool waitWhileSuspended();
    // The buffers the step starts with, in their order, once.
    void orderBuffers();
    // When every buffer is queued and the step can add one: the next exchange takes it.
    void takeAddedBuffer();

    // The deliveries queued, and the events that follow their count, under m_queuedLock.
    std::mutex m_queuedLock;
    int32_t m_queued = 0;
    // The order in which the buffers take the exchanges, and the place in it of the next
    // exchange's buffer (m_nextBuffer). The queue delivers in the order of the exchanges,
    // so the buffer that follows the newest queued one is always the first to come free;
    // an added buffer goes in just before it. Only the thread that runs the step moves on.
    std::vector<int32_t> m_bufferOrder;
    size_t m_orderPlace = 0;
    int32_t m_nextBuffer = 0;
    // Set by complete() when the step's buffers are at their limit and at least
    // lowOnBuffersQueued parts in lowOnBuffersParts of them are queued: the step's next
    // send wakes the executor at once, not when the oldest delivery's grace ends.
    // Waiting for the grace would otherwise let the step take its last buffer first and
    // then hold the port until the executor has woken and freed one.
    bool m_buffersLow = false;
};

class gportTransaction {
public:
    // Runs the group that begins at first: first and the groupSize steps after it. On
    // return cursor is the step after the group (null at the end of the list). 1 when
    // every step of the group succeeded. A step of a disabled device blocks the group; a
    // step of a device waiting for initialisation makes it skip (a device that runs its
    // own list passes itself, so that its own steps run).
    static int run(gportTransactionStep& first, int listIndex, gportTransactionStep*& cursor, const gdriver* device);
};

// How a step's thread hands its results to the work queue: with a late wake-up on a
// marked port thread, otherwise at once.
gworkQueue::posting gportHandOver();

// The work item that delivers a finished step on the executor thread.
class gstepDelivery : public grequest {
public:
    gstepDelivery(gportTransactionStep& step, int32_t buffer, int32_t result)
        : step(step), buffer(buffer), result(result) {}
    void execute() override;
    void cancel() override;
    const gexecutorTally* tally() const override;

    gportTransactionStep& step;
    const int32_t buffer;
    const int32_t result;
};
