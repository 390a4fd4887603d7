/*
 * Sends requests to a connected peer and matches the answers to the threads that wait for them. A
 * waited request enters the connection's pending list, is written to the stream and blocks on its
 * event; dispatchReply() finds it by id, reads the answer into it and wakes it. When the controls
 * stop first, a sink takes its place in the list and reads the late answer. The forward classes
 * take a request from a child, put it to the requester in the same way and write the result back
 * to the child. Where both locks are needed, the connection's write lock comes before the list's.
 */
#include "net/gnetrequest.h"

#include <algorithm>
#include <iterator>

#include "net/gnetservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteserver.h"
#include "scl/scldialog.h"

namespace {

gnetControlRunner* controlRunner() { return gnetServices::installed().controls; }

// With no runner installed, nothing holds requests back.
bool controlsMayRun() {
    gnetControlRunner* runner = controlRunner();
    return !runner || runner->canStart();
}

// The end of a dialog the peer shows: [51][id][handle][1], posted.
class dialogClose final : public gnetRequest {
public:
    dialogClose(int32_t id, int32_t handle) : gnetRequest(id, gpeer::codeDialogUpdate), m_handle(handle) {}

protected:
    void writeFields(gstream& stream) override {
        stream.writeInt32(m_handle);
        stream.writeByte(closes);
    }

private:
    static constexpr uint8_t closes = 1;
    int32_t m_handle;
};

// The answer to a dialog whose wait was given up: [handle][button] and, when the button is
// not 0, the dialog's values in their state form. A pressed button leaves the peer's dialog
// waiting for our word: it is closed.
class droppedDialogAnswer final : public gnetRequest {
public:
    // The number of values has to be known beforehand, since the answer does not state it.
    droppedDialogAnswer(int32_t id, uint8_t type, size_t values) : gnetRequest(id, type), m_values(values) {}
    void receive(gstream& stream) override {
        m_handle = gpeer::readInt32(stream);
        // Button 0 ends the answer here: no values follow it.
        if (gpeer::readUInt32(stream) == 0) return;
        for (size_t i = 0; i < m_values; ++i) {
            gvalue value;
            value.read(stream);
        }
        sclReadStateEnd(stream);
        m_pressed = true;
    }
    std::unique_ptr<gnetRequest> afterDrop() override {
        if (!m_pressed) return nullptr;
        // Reuses the id of the dropped request; being posted, it enters no list and expects no
        // answer.
        return std::make_unique<dialogClose>(id, m_handle);
    }

private:
    size_t m_values;
    int32_t m_handle = 0;
    bool m_pressed = false;
};

}  // namespace

void gnetRequest::transmit(gstream& stream) {
    stream.writeByte(type);
    stream.writeInt32(id);
    writeFields(stream);
}

bool gnetRequest::transmitIfConnected(gremoteServerConnection& connection, gnetPendingRequests* waitIn) {
    // Held for the whole message, so that messages from different threads cannot mix in the
    // stream.
    gmutexLock hold(connection.writeMutex, gtimeout::infinite);
    if (connection.state.load() != gregisterClientConnection::running) return false;
    if (waitIn) {
        // Reset before the request is listed: from then on another thread may set the event, and a
        // later reset would lose that wake-up.
        event.reset();
        gmutexLock holdList(waitIn->mutex, gtimeout::infinite);
        // Listed before the first byte goes out: the answer may arrive before flush() returns, and
        // an id missing from the list is a protocol error.
        waitIn->waiting.push_back(this);
    }
    try {
        transmit(*connection.stream);
        connection.stream->flush();
    } catch (const fsocketError&) {
        // A waiting request stays queued; the end of the connection releases it.
        connection.closeConnection();
    }
    // Also true after a failed write: true means that the connection was running, not that the
    // peer got the message.
    return true;
}

// Returns false only when a sink has taken over the answer. True covers an answer, an abort and
// the end of the connection alike, so the request's own fields must tell which it was.
bool gnetWaitedRequest::sendAndWait(gremoteServerConnection& connection) {
    if (!controlsMayRun()) {
        abort();
        return true;
    }
    // Held until the wait is over, so that one request object is not sent a second time while its
    // event and answer fields are in use.
    gmutexLock holdRequest(mutex, gtimeout::infinite);
    if (!transmitIfConnected(connection, &connection.pending)) {
        // The request was not listed, so nothing would ever set its event: waiting here would not
        // end.
        abort();
        return true;
    }
    platform::Waitable* stop = controlRunner() ? controlRunner()->stopSignal() : nullptr;
    // With no stop signal the event is the only way out; dispatchReply() sets it after the answer,
    // abortAll() at the connection's end.
    if (!stop) {
        event.wait(gtimeout::infinite);
        return true;
    }
    platform::Waitable* ends[] = {&event.handle(), stop};
    constexpr int answeredIndex = 0;
    const platform::WaitResult woken = platform::waitForAny(ends, std::size(ends), platform::infiniteWait);
    // Any other result goes on to the giving up below. If both are signalled and the stop is the
    // one reported, the search of the list still finds out whether the answer is being read.
    if (woken.status == platform::WaitStatus::signalled && woken.index == answeredIndex) return true;
    using point = gnetPendingRequests::givenUpPoint;
    bool replaced = false;
    {
        // The controls stop: a sink takes this request's place in the list, so that the
        // peer's answer, when it still comes, is read in order and dropped.
        gmutexLock holdList(connection.pending.mutex, gtimeout::infinite);
        auto& waiting = connection.pending.waiting;
        auto it = std::find(waiting.begin(), waiting.end(), this);
        // Still listed means that no thread is reading into this request, and the list's lock
        // keeps it so during the exchange.
        if (it != waiting.end()) {
            std::unique_ptr<gnetRequest> sink = answerSink();
            // From here the list owns the sink: dispatchReply() deletes it after the answer, or
            // abortAll() without one.
            giveToList(*sink);
            *it = sink.release();
            replaced = true;
        }
    }
    // Called with the list's lock already released, so the callback may take it.
    if (connection.pending.givenUpProbe)
        connection.pending.givenUpProbe(replaced ? point::replacedBySink : point::answerUnderWay);
    if (replaced) {
        abort();
        return false;
    }
    // The reading thread took the request out of the list to read its answer into it, or
    // the connection's end released it: the request lives until either is done, which is
    // soon (an answer must arrive whole within the message time).
    event.wait(gtimeout::infinite);
    return true;
}

// Passes no list: nobody waits, and no answer will be matched to the request.
void gnetRequest::post(gremoteServerConnection& connection) {
    if (!transmitIfConnected(connection, nullptr)) abort();
}

// Expects the stream to stand at the id. The request found by that id then reads the rest, as it
// alone knows which fields its answer has.
void gnetRequest::dispatchReply(gremoteServerConnection& connection, gstream& stream) {
    gnetPendingRequests& pending = connection.pending;
    int32_t id = gpeer::readInt32(stream);
    gnetRequest* request = nullptr;
    {
        // Taken out of the list before its answer is read: a wait that the stop of the
        // controls ends no longer finds it, and waits until it is answered instead of
        // leaving it to be written into after its control has gone.
        gmutexLock hold(pending.mutex, gtimeout::infinite);
        auto it = std::find_if(pending.waiting.begin(), pending.waiting.end(), [id](gnetRequest* r) { return r->id == id; });
        // Without its request the answer's fields cannot be read, so the stream could not be
        // followed any further.
        if (it == pending.waiting.end()) gpeer::protocolError();
        request = *it;
        pending.waiting.erase(it);
    }
    // The answer is read outside the list's lock: a peer slow to send the rest of it holds
    // neither the stop of the controls nor another control's request.
    if (!request->m_ownedByList) {
        try {
            request->receive(stream);
        } catch (...) {
            // A malformed answer ends the connection. The request waits for that end, which
            // releases it once nothing more can be written: woken here, its program could
            // still report its own end to the peer that broke the protocol. This thread
            // ends the connection, so nothing releases the list before it is back.
            gmutexLock hold(pending.mutex, gtimeout::infinite);
            pending.waiting.push_back(request);
            throw;
        }
        // The last use of the request here: once woken, its waiter may destroy it.
        request->event.set();
        return;
    }
    // Taken over before reading, so that the sink is freed also when receive() throws.
    const std::unique_ptr<gnetRequest> sink(request);
    sink->receive(stream);
    // Writers take the connection's lock first: the list's is not held here.
    if (std::unique_ptr<gnetRequest> followUp = sink->afterDrop()) followUp->post(connection);
}

// Releases everything still listed. A sink has no waiter and is deleted; another request belongs
// to its waiter and is only aborted and woken.
void gnetRequest::abortAll(gnetPendingRequests& pending) {
    gmutexLock hold(pending.mutex, gtimeout::infinite);
    for (gnetRequest* request : pending.waiting) {
        if (request->m_ownedByList) {
            delete request;
            continue;
        }
        // Aborted before the event is set, so that the waiter wakes to the final state.
        request->abort();
        request->event.set();
    }
    // Emptied under the same lock, so a wait being given up finds neither its own request nor a
    // deleted sink.
    pending.waiting.clear();
}

// --- the family

gnetMessageRequest::gnetMessageRequest(int32_t id, uint8_t type, const gstr& program, const gstr& text)
    : gnetWaitedRequest(id, type) {
    this->program.assignFrom(program);
    this->text.assignFrom(text);
}

void gnetMessageRequest::transmit(gstream& stream) {
    // Only the code sent depends on the peer's version; type itself stays as it was, and the sink
    // is made from it.
    stream.writeByte(gpeer::printCodeForPeer(type, stream.peerVersion()));
    stream.writeInt32(id);
    writeFields(stream);
}

void gnetMessageRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    text.writeTo(stream);
}

std::unique_ptr<gnetRequest> gnetMessageRequest::answerSink() const {
    // The texts can be empty because a sink is not sent; it just takes in the answer.
    return std::make_unique<gnetMessageRequest>(id, type, gstr(), gstr());
}

gnetFlagRequest::gnetFlagRequest(int32_t id, uint8_t type, const gstr& program, const gstr& question)
    : gnetWaitedRequest(id, type) {
    this->program.assignFrom(program);
    this->question.assignFrom(question);
}

void gnetFlagRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    question.writeTo(stream);
}

// Zero means yes here, the reverse of the byte that answers a variable write.
void gnetFlagRequest::receive(gstream& stream) { confirmed = gpeer::readByte(stream) == 0; }

std::unique_ptr<gnetRequest> gnetFlagRequest::answerSink() const {
    return std::make_unique<gnetFlagRequest>(id, type, gstr(), gstr());
}

gnetInputRequest::gnetInputRequest(int32_t id, const gstr& program, const gstr& prompt, const gstr& defaultText)
    : gnetWaitedRequest(id, gpeer::codeInput) {
    this->program.assignFrom(program);
    this->prompt.assignFrom(prompt);
    this->defaultText.assignFrom(defaultText);
}

void gnetInputRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    prompt.writeTo(stream);
    defaultText.writeTo(stream);
}

std::unique_ptr<gnetRequest> gnetInputRequest::answerSink() const {
    return std::make_unique<gnetInputRequest>(id, gstr(), gstr(), gstr());
}

void gnetInputRequest::receive(gstream& stream) {
    // A byte other than 0 means that nothing was entered, and no text follows it.
    if (gpeer::readByte(stream) != 0) return;
    gstr answer;
    answer.readFrom(stream, 1);
    text.take(answer);
    // Set last, so that a text cut short does not count as entered.
    entered = true;
}

// The last character decides: "A$" is text, "A%" an integer and "A" a number. An empty name has no
// kind.
gvariableKind gvariableKindOf(const gstr& name) {
    if (name.length() == 0) return gvariableKind::unknown;
    char last = name[name.length() - 1];
    if (last == '$') return gvariableKind::text;
    if (last == '%') return gvariableKind::integer;
    return gvariableKind::number;
}

gnetVariableReadRequest::gnetVariableReadRequest(int32_t id, const gstr& name)
    : gnetWaitedRequest(id, gpeer::codeReadVariable), kind(gvariableKindOf(name)) {
    this->name.assignFrom(name);
}

void gnetVariableReadRequest::writeFields(gstream& stream) { name.writeTo(stream); }

std::unique_ptr<gnetRequest> gnetVariableReadRequest::answerSink() const {
    // This sink needs the real name: the kind comes from it, and receive() uses the kind to tell
    // how the value is laid out.
    return std::make_unique<gnetVariableReadRequest>(id, name);
}

void gnetVariableReadRequest::receive(gstream& stream) {
    // Any byte but 1 comes without a value, and found is left as it was.
    if (gpeer::readByte(stream) != 1) return;
    switch (kind) {
    case gvariableKind::text: {
        gstr value;
        value.readFrom(stream, 1);
        text.take(value);
        break;
    }
    // An integer variable travels as one byte and is kept as a flag, so any value but 0 becomes
    // true.
    case gvariableKind::integer: flag = gpeer::readByte(stream) != 0; break;
    case gvariableKind::number: stream.readDouble(number); break;
    // The layout of the value is not known without a kind, so reading cannot go on.
    case gvariableKind::unknown: gpeer::protocolError();
    }
    found = true;
}

gnetVariableWriteRequest::gnetVariableWriteRequest(int32_t id, const gstr& name, const gstr& text, double number,
                                                   bool flag)
    : gnetWaitedRequest(id, gpeer::codeWriteVariable), kind(gvariableKindOf(name)), number(number), flag(flag) {
    this->name.assignFrom(name);
    this->text.assignFrom(text);
}

// Sends the one value that fits the name's kind; the other two are ignored.
void gnetVariableWriteRequest::writeFields(gstream& stream) {
    name.writeTo(stream);
    switch (kind) {
    case gvariableKind::text: text.writeTo(stream); break;
    case gvariableKind::integer: stream.writeByte(flag ? 1 : 0); break;
    // Also reached by the unknown kind, so an empty name goes out with a double.
    default: stream.writeDouble(number); break;
    }
}

void gnetVariableWriteRequest::receive(gstream& stream) { done = gpeer::readByte(stream) != 0; }

std::unique_ptr<gnetRequest> gnetVariableWriteRequest::answerSink() const {
    return std::make_unique<gnetVariableWriteRequest>(id, name, gstr(), 0, false);
}

void gnetDialogAnswer::receive(gstream& stream) {
    handle = gpeer::readInt32(stream);
    button = gpeer::readUInt32(stream);
    // A cancel has no values behind it; reading some would eat into the next message.
    if (button != 0) content.readValues(stream);
    answered = true;
}

std::unique_ptr<gnetRequest> gnetDialogAnswer::answerSink() const {
    // Hands over the number of values and not the content, which may be gone when the late answer
    // comes.
    return std::make_unique<droppedDialogAnswer>(id, type, content.valueCount());
}

// The definition goes first, then the current values; a later gnetDialogUpdate sends values
// without the definition.
void gnetDialogRequest::writeFields(gstream& stream) {
    content.writeDefinition(stream);
    content.writeValues(stream);
}

gnetDialogUpdate::gnetDialogUpdate(int32_t id, int32_t handle, bool close, gnetDialogContent& content)
    : gnetDialogAnswer(id, gpeer::codeDialogUpdate, content), dialogHandle(handle), close(close) {}

void gnetDialogUpdate::writeFields(gstream& stream) {
    stream.writeInt32(dialogHandle);
    stream.writeByte(close ? 1 : 0);
    // A closing update ends with the byte 1: the peer needs nothing more than the handle.
    if (close) return;
    content.writeValues(stream);
    stream.writeInt32(content.focus());
    // An older peer does not expect the item states and would take them for the start of the next
    // message.
    if (stream.peerVersion() < gpeer::since::infinities) return;
    content.writeItemStates(stream);
    stream.writeByte(0);
}

// --- forwards

std::unique_ptr<gforwardRequest> gforwardRequest::read(uint8_t code, gstream& childStream, int32_t requesterId,
                                                       gforwardedDialogs& dialogs) {
    // The code chooses the class, which then reads its own fields. A code that is not forwarded
    // gives null, with nothing read from the child's stream.
    std::unique_ptr<gforwardRequest> request;
    switch (code) {
    case gpeer::codeMessage:
    case gpeer::codePrint:
    case gpeer::codePrint + 1:
    case gpeer::codePrint + 2:
    case gpeer::codeConfirm:
    case gpeer::codeConfirmOther: request = std::make_unique<gforwardMessageRequest>(requesterId, code); break;
    case gpeer::codeInput: request = std::make_unique<gforwardInputRequest>(requesterId); break;
    case gpeer::codeDialog: request = std::make_unique<gforwardDialogRequest>(requesterId, dialogs); break;
    case gpeer::codeDialogUpdate: request = std::make_unique<gforwardDialogUpdate>(requesterId, dialogs); break;
    default: return nullptr;
    }
    request->receiveRequest(childStream);
    return request;
}

// A posted request goes out and the child gets no reply. For the others the child is answered in
// every case, also after an abort or a wait given up, so that it is not left waiting.
void gforwardRequest::forward(gremoteServerConnection& requester, gnetReplyChannel& child) {
    if (isPosted()) {
        post(requester);
        return;
    }
    if (canReach(requester)) sendAndWait(requester);
    else abort();
    // Before the reply: an answered dialog must be in the open table by the time the child, having
    // learnt its handle, sends an update for it.
    answered();
    child.writeReply([this](gstream& stream) { writeReply(stream); });
}

void gforwardRequest::writeReply(gstream& stream) {
    stream.writeByte(type);
    // The child knows the request by its own number; id is the one used towards the requester.
    stream.writeInt32(childId);
}

void gforwardMessageRequest::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    program.readFrom(stream, 1);
    text.readFrom(stream, 1);
}

void gforwardMessageRequest::transmit(gstream& stream) {
    stream.writeByte(gpeer::printCodeForPeer(type, stream.peerVersion()));
    stream.writeInt32(id);
    program.writeTo(stream);
    text.writeTo(stream);
}

void gforwardMessageRequest::receive(gstream& stream) {
    // Only a confirmation's answer has a byte to read; for a plain message the arrival of the
    // reply is the whole answer.
    if (isConfirmation()) answer = gpeer::readByte(stream);
}

std::unique_ptr<gnetRequest> gforwardMessageRequest::answerSink() const {
    return std::make_unique<gforwardMessageRequest>(id, type);
}

void gforwardMessageRequest::writeReply(gstream& stream) {
    gforwardRequest::writeReply(stream);
    if (isConfirmation()) stream.writeByte(answer);
}

void gforwardInputRequest::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    program.readFrom(stream, 1);
    prompt.readFrom(stream, 1);
    // One field serves both ways: it holds the default text on the way to the requester and the
    // entered text on the way back.
    text.readFrom(stream, 1);
}

void gforwardInputRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    prompt.writeTo(stream);
    text.writeTo(stream);
}

void gforwardInputRequest::receive(gstream& stream) {
    cancelled = gpeer::readByte(stream) != 0;
    // After a cancel no text follows, and writeReply() sends none either.
    if (!cancelled) text.readFrom(stream, 1);
}

std::unique_ptr<gnetRequest> gforwardInputRequest::answerSink() const {
    return std::make_unique<gforwardInputRequest>(id);
}

void gforwardInputRequest::writeReply(gstream& stream) {
    gforwardRequest::writeReply(stream);
    stream.writeByte(cancelled ? 1 : 0);
    if (!cancelled) text.writeTo(stream);
}

namespace {

constexpr uint32_t cancelButton = 0;

// The same layout that droppedDialogAnswer reads: the values in order, without a count, then the
// end of the state.
void writeDialogValues(const sclDialogMirror& copy, gstream& stream) {
    for (const sclDialogMirror::valueNode& node : copy.values) node.value.write(stream);
    sclWriteStateEnd(stream);
}

}  // namespace

void gforwardDialogAnswer::receive(gstream& stream) {
    const int32_t handle = gpeer::readInt32(stream);
    const uint32_t button = gpeer::readUInt32(stream);
    // Only a button carries values: a cancel reads none, as the child then reads none. A
    // malformed answer leaves the forward cancelled.
    if (button != cancelButton) m_copy->receiveValues(stream);
    m_handle = handle;
    m_button = button;
}

// A requester with an older protocol version is not sent the dialog: forward() aborts the request
// and still replies to the child.
bool gforwardDialogAnswer::canReach(gremoteServerConnection& requester) {
    return requester.stream->peerVersion() >= gpeer::since::authentication;
}

// Keeps the open table in step with the requester: a cancel removes the dialog, while a button
// leaves it open with its copy, which the next update looks up by handle.
void gforwardDialogAnswer::answered() {
    std::lock_guard<std::mutex> hold(m_dialogs.lock);
    if (m_button == cancelButton) m_dialogs.open.erase(m_handle);
    else m_dialogs.open[m_handle] = m_copy;
}

std::unique_ptr<gnetRequest> gforwardDialogAnswer::answerSink() const {
    // A closing update returns from receiveRequest() before it sets a copy, hence the test for
    // null.
    return std::make_unique<droppedDialogAnswer>(id, type, m_copy ? m_copy->values.size() : 0);
}

void gforwardDialogAnswer::writeReply(gstream& stream) {
    // Sent in answer to the first dialog request as well as to an update, so the base's
    // writeReply(), which would send type, is not called.
    stream.writeByte(gpeer::codeDialogUpdate);
    stream.writeInt32(childId);
    stream.writeInt32(m_handle);
    stream.writeUInt32(m_button);
    if (m_button != cancelButton) writeDialogValues(*m_copy, stream);
}

void gforwardDialogRequest::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    // Shared, because the open table keeps the copy after this request has gone.
    m_copy = std::make_shared<sclDialogMirror>();
    m_copy->receiveDialog(stream);
}

void gforwardDialogRequest::writeFields(gstream& stream) { m_copy->transmitDialog(stream); }

void gforwardDialogUpdate::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    m_handle = gpeer::readInt32(stream);
    m_close = gpeer::readByte(stream) != 0;
    // Held to the end, so that the copy found in the table is brought up to date before another
    // thread can look it up there.
    std::lock_guard<std::mutex> hold(m_dialogs.lock);
    auto it = m_dialogs.open.find(m_handle);
    if (m_close) {
        if (it != m_dialogs.open.end()) m_dialogs.open.erase(it);
        return;
    }
    // Without the stored copy there is nothing to apply the update to, nor to tell how its values
    // are to be read.
    if (it == m_dialogs.open.end()) gpeer::protocolError();
    // The same object as in the table, not a duplicate: the changes read here are the starting
    // point of the next update.
    m_copy = it->second;
    m_copy->receiveUpdate(stream);
}

void gforwardDialogUpdate::writeFields(gstream& stream) {
    stream.writeInt32(m_handle);
    stream.writeByte(m_close ? 1 : 0);
    // On a close m_copy was not set, and the requester gets just the handle and the byte 1.
    if (!m_close) m_copy->transmitUpdate(stream);
}
