// g2serialCommand: the transaction step of the second driver family: one command of a
// G2DEVICE with its own parameter values, in a polling sequence, an initialisation list or
// sent once by a control. It answers the port engine's step operations, and judges each
// reply: counters reset on a valid reply, time-outs resent up to the retry count and then
// the device re-initialised, error replies classified by the driver's error policy
// (ignore, retry after a delay, re-initialise), and the outcome handed to the readers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/family2/g2serialtransaction.h"
#include "devices/family2/gparametervalues.h"
#include "devices/gporttransaction.h"

class g2serialDevice;

// A device's instance of one of its driver's commands: what a step of that command
// reads and tells. The command records of the devices implement it.
class g2commandRecord {
public:
    virtual ~g2commandRecord() = default;
    virtual g2serialDevice* device() const = 0;
    virtual const g2commandShape& definition() const = 0;
    // Whether a reader asked for the command with these values (the leaf of the record's
    // value tree is marked active), under the record's lock.
    virtual bool isActive(const jhashParameterValues& values) = 0;
    // On the executor thread: the readers attached for these values learn of a valid reply
    // (the transaction) or of none (null). Nothing when no reader ever attached.
    virtual void deliver(const jhashParameterValues& values, const g2serialTransaction* reply) = 0;
};

class g2serialCommand : public gportTransactionStep, public g2parameterSource {
public:
    g2serialCommand(jserialPort* port, g2commandRecord& record, int32_t pollingRow, greceiveState* receiveState);
    // A delivery still queued would reach a freed step.
    ~g2serialCommand() override;

    int isForDevice(const gdriver* device) override;
    int isDeviceEnabled() override;
    int deviceNeedsInit() override;
    void prepare() override;
    void deviceName(gstr& out) override;
    void commandName(gstr& out) override;
    int isActive() override;
    int sendKind() override { return sendCommand; }
    int expectsReply() override { return transaction && transaction->expectsReply() ? 1 : 0; }
    void captureLabel(gstr& out) override;
    void abandon(int flag) override;
    const gsendSequence& sendSequence() override;
    void onReceive() override;
    void delayAfter(gtimeout& milliseconds) override;
    void deliver() override;
    int32_t replyBuffers() const override { return replyBufferCount; }
    bool addReplyBuffer() override;
    int32_t replyBufferLimit() const override;
    void deliverFrom(int32_t buffer, int32_t result) override;

    // Judges the outcome of one reception (timedOut, valid or errorReply): the step's
    // result, its counters, the port's next-send time, re-initialisation and the report.
    void judge(int32_t received);

    // Runs the command once for a control that holds the port; returns after delivery.
    static void runForControl(jserialPort& port, g2commandRecord& record, jhashParameterValues& values,
                              greceiveState* receiveState);

    // Two: while one reply waits for the executor, the step may already take the next.
    static constexpr int32_t replyBufferCount = 2;
    // While the executor runs late, the step adds buffers rather than hold the port, up
    // to this many and, past the first two, while their windows take no more than
    // replyWindowBudget bytes in all; they stay until the step goes.
    static constexpr int32_t mostReplyBuffers = 16;
    static constexpr int64_t replyWindowBudget = 256 * 1024;

    g2commandRecord& record;
    jhashParameterValues parameterValues;
    // The exchange of reply buffer 0, which also stands for the command's bytes; null
    // until prepared.
    std::unique_ptr<g2serialTransaction> transaction;
    gstr displayName;
    int32_t errorCount = 0;
    int32_t timeoutCount = 0;

    // The value a parameter of the driver, the template or the command has in this step.
    const gregisterValue* parameterValue(int32_t scope, const gstr& name) const override;

private:
    g2serialDevice* device() const { return record.device(); }
    // The exchange of that reply buffer.
    g2serialTransaction* exchange(int32_t buffer) const {
        return buffer > 0 && buffer < mostReplyBuffers && m_moreExchanges[buffer - 1] ? m_moreExchanges[buffer - 1].get()
                                                                                     : transaction.get();
    }
    // The exchange that receives the step's next reply.
    g2serialTransaction* current() const { return exchange(replyBuffer()); }
    // Records the exchange's end for the capture window: the bytes received so far, or a
    // valid or error reply element by element.
    enum class captured { bytesReceived, validReply, errorReply };
    void capture(uint32_t titleId, captured what);

    // The exchanges of buffers 1 and up, built alike, each set before its first exchange.
    // The executor reads only those of queued deliveries, so adding one never moves them.
    std::array<std::unique_ptr<g2serialTransaction>, mostReplyBuffers - 1> m_moreExchanges;
    int32_t m_exchangeCount = 0;
};
