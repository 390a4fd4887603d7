#include "devices/family2/g2serialcommand.h"

#include <algorithm>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "resources/stringids.h"

namespace {

// The readers of a command that was not sent learn that they have no value, on the
// executor. The record lives with its device; the values are the step's own, copied, as
// a control's step may be gone by the time this runs.
class g2commandNotReadRequest : public grequest {
public:
    g2commandNotReadRequest(jserialPort* port, g2commandRecord& record, const jhashParameterValues& values)
        : m_port(port), m_record(record), m_values(values) {}
    void execute() override { m_record.deliver(m_values, nullptr); }
    const gexecutorTally* tally() const override { return gexecutorTallyOf(m_port); }

private:
    jserialPort* m_port;
    g2commandRecord& m_record;
    jhashParameterValues m_values;
};

}  // namespace

g2serialCommand::g2serialCommand(jserialPort* port, g2commandRecord& record, int32_t pollingRow,
                                 greceiveState* receiveState)
    : gportTransactionStep(port, pollingRow, receiveState), record(record) {}

g2serialCommand::~g2serialCommand() { nothingQueued.wait(gtimeout::infinite); }

const gregisterValue* g2serialCommand::parameterValue(int32_t scope, const gstr& name) const {
    switch (scope) {
    case g2scopeDriver: return device() != nullptr ? device()->parameterValues.find(name) : nullptr;
    case g2scopeTemplate: return record.definition().templateValue(name);
    case g2scopeCommand: return parameterValues.find(name);
    default: return nullptr;
    }
}

int g2serialCommand::isForDevice(const gdriver* d) { return d != nullptr && d == device() ? 1 : 0; }

int g2serialCommand::isDeviceEnabled() { return device() != nullptr && device()->enabled.load() ? 1 : 0; }

int g2serialCommand::deviceNeedsInit() { return device() != nullptr && device()->initState.load() != 0 ? 1 : 0; }

void g2serialCommand::prepare() {
    transaction = std::make_unique<g2serialTransaction>(record.definition(), *this, device());
    m_exchangeCount = 1;
    while (m_exchangeCount < replyBufferCount) addReplyBuffer();
    displayName.assignFrom(record.definition().commandName());
    parameterValues.appendText(displayName, record.definition().parameters());
}

bool g2serialCommand::addReplyBuffer() {
    if (!transaction || m_exchangeCount >= replyBufferLimit()) return false;
    m_moreExchanges[static_cast<size_t>(m_exchangeCount - 1)] =
        std::make_unique<g2serialTransaction>(record.definition(), *this, device());
    ++m_exchangeCount;
    return true;
}

int32_t g2serialCommand::replyBufferLimit() const {
    // The first two whatever their windows, then while all windows fit the budget.
    const int64_t window = record.definition().windowSize();
    const int64_t fitting = window > 0 ? replyWindowBudget / window : mostReplyBuffers;
    return static_cast<int32_t>(std::max<int64_t>(replyBufferCount, std::min<int64_t>(mostReplyBuffers, fitting)));
}

void g2serialCommand::deviceName(gstr& out) {
    if (device() != nullptr) {
        device()->title(out);
    } else {
        out.assign("");
    }
}

void g2serialCommand::commandName(gstr& out) { out.assignFrom(displayName); }

int g2serialCommand::isActive() {
    if (device() == nullptr || !device()->enabled.load()) return 0;
    return record.isActive(parameterValues) ? 1 : 0;
}

void g2serialCommand::captureLabel(gstr& out) {
    gstr format, title;
    if (device() != nullptr) device()->displayName(title);
    if (receiveState == nullptr) {
        format.loadString(stringSendingCommand);
        out.substitute(format, displayName, title);
    } else {
        format.loadString(stringControlSendingCommand);
        out.substitute(format, receiveState->controlName, displayName, title);
    }
}

void g2serialCommand::abandon(int flag) {
    result.store(resultAbandoned);
    errorCount = 0;
    timeoutCount = 0;
    // Skipped (its device waits to be initialised, or an earlier step of its group
    // failed), the command is not read this time: what it read before is not current.
    // Blocked by a disabled device, its readers are masked instead.
    if (flag == 1 && transaction)
        gworkQueue::instance().post(new g2commandNotReadRequest(port, record, parameterValues), gportHandOver());
}

const gsendSequence& g2serialCommand::sendSequence() {
    static const gsendSequence nothing;
    return transaction ? transaction->sendSequence() : nothing;
}

void g2serialCommand::delayAfter(gtimeout& milliseconds) { milliseconds = record.definition().templateDelay(); }

void g2serialCommand::capture(uint32_t titleId, captured what) {
    g2serialTransaction* exchange = current();
    if (!port->isCapturing() || exchange == nullptr) return;
    gstr title;
    title.loadString(titleId);
    if (what == captured::errorReply) exchange->appendParameterText(title);
    const gstr bytes(exchange->window(), exchange->received());
    const g2matchState* matched = exchange->completed();
    const g2elementList* elements = exchange->completedElements();
    if (what == captured::bytesReceived || matched == nullptr || elements == nullptr) {
        port->captureData(bytes, title);
        return;
    }
    // A reply shows element by element, so that the operator sees which bytes matched,
    // which were data and which an error code. An element passed over (or ending at the
    // window's start) has no bytes to show.
    const g2replyPositions& at = matched->positions;
    std::vector<jportBase::capturedElement> shown;
    for (int32_t i = 0; i < at.elementCount && static_cast<size_t>(i) < elements->size(); ++i) {
        const int32_t end = at.positions[static_cast<size_t>(i) + 1];
        if (end <= 0) continue;
        const g2serialElement& e = *(*elements)[static_cast<size_t>(i)];
        const int32_t kind = !e.getDataName().isNull()  ? gcaptureKind::data
                             : e.getErrorCode() != nullptr ? gcaptureKind::errorBytes
                                                           : gcaptureKind::matched;
        shown.push_back({at.position(i), end, kind});
    }
    // A valid reply's title stands in the header's segment, an error reply's (with its
    // codes) in a segment of its own.
    port->captureResponse(bytes, at.position(0), shown, title, what == captured::errorReply);
}

void g2serialCommand::onReceive() {
    g2serialTransaction* exchange = current();
    if (exchange == nullptr || !exchange->expectsReply()) {
        // A step that was never prepared has nothing to wait for.
        result.store(resultTimedOut);
        port->setDeadline(gtimeout(0));
        return;
    }
    exchange->reset();
    const int32_t received = exchange->receive(*port);
    if (received == g2serialTransaction::timedOut && (port->quitRequested() || port->isClosed())) {
        // The port is stopping or its line hung up: the device did not fail, and nothing is
        // handed over; the port's thread makes the readers invalid when it closes the line.
        result.store(resultTolerated);
        return;
    }
    judge(received);
}

void g2serialCommand::judge(int32_t received) {
    g2serialDevice* d = device();
    int32_t outcome = received;
    if (received == g2serialTransaction::timedOut) {
        ++timeoutCount;
        const int32_t given = record.definition().retries();
        const int32_t limit = given > 0 ? given : (d != nullptr ? d->retries : 0);
        if (timeoutCount < limit) {
            outcome = resultSendAgain;
        } else {
            if (d != nullptr) d->requestReinit();
            timeoutCount = 0;
        }
        port->setDeadline(gtimeout(0));
        capture(stringCommandTimedOut, captured::bytesReceived);
    } else if (received == g2serialTransaction::valid) {
        errorCount = 0;
        timeoutCount = 0;
        port->setDeadline(gtimeout(0));
        capture(stringValidResponse, captured::validReply);
    } else {
        timeoutCount = 0;
        ++errorCount;
        const gportPolicy* policy = d != nullptr && d->driver != nullptr ? &d->driver->policy : nullptr;
        const g2errorAction action =
            policy != nullptr ? policy->classify(errorCount, current()->errorCodes()) : g2errorAction::ignore;
        if (action == g2errorAction::retry) {
            port->setDeadline(policy->retryDelay == gtimeout::infinite ? gtimeout(0) : policy->retryDelay);
            outcome = resultSendAgain;
        } else {
            if (action == g2errorAction::reinitialise && d != nullptr) d->requestReinit();
            port->setDeadline(gtimeout(0));
            errorCount = 0;
        }
        capture(stringErrorResponse, captured::errorReply);
    }
    result.store(outcome);
    if (outcome == resultSendAgain || d == nullptr) return;
    const bool failed = outcome == resultTimedOut;
    const bool was = d->timedOut.exchange(failed);
    d->reportState(failed ? 1 : 0, was != failed ? 1 : 0);
    if (receiveState != nullptr) {
        gstr tested;
        if (d->driver != nullptr && d->driver->policy.errorCode != nullptr) tested.assignFrom(d->driver->policy.errorCode->name);
        current()->deliverTo(*receiveState, outcome, tested);
    }
}

void g2serialCommand::deliver() { deliverFrom(0, result.load()); }

void g2serialCommand::deliverFrom(int32_t buffer, int32_t outcome) {
    const g2serialTransaction* reply = exchange(buffer);
    record.deliver(parameterValues, outcome == resultValid ? reply : nullptr);
}

void g2serialCommand::runForControl(jserialPort& port, g2commandRecord& record, jhashParameterValues& values,
                                    greceiveState* receiveState) {
    g2serialCommand step(&port, record, -1, receiveState);
    step.parameterValues.swap(values);
    step.prepare();
    step.execute(-1);
    port.setStatus(jserialPort::statusWaitingForControl);
    step.nothingQueued.wait(gtimeout::infinite);
}
