#include "net/gnetrequest.h"

#include <algorithm>

#include "net/gnetservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteserver.h"
#include "scl/scldialog.h"

namespace {

bool controlsMayRun() {
    gnetControlRunner* runner = gnetServices::installed().controls;
    return !runner || runner->canStart();
}

}  // namespace

void gnetRequest::transmit(gstream& stream) {
    stream.writeByte(type);
    stream.writeInt32(id);
    writeFields(stream);
}

void gnetRequest::sendAndWait(gremoteServerConnection& connection) {
    if (!controlsMayRun()) {
        abort();
        return;
    }
    gmutexLock holdRequest(mutex, gtimeout::infinite);
    {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        if (connection.state.load() != gregisterClientConnection::running) {
            abort();
            return;
        }
        event.reset();
        {
            gmutexLock holdList(connection.pending.mutex, gtimeout::infinite);
            connection.pending.waiting.push_back(this);
        }
        try {
            transmit(*connection.stream);
            connection.stream->flush();
        } catch (const fsocketError&) {
            // The request stays queued; the end of the connection releases it.
            connection.closeConnection();
        }
    }
    event.wait(gtimeout::infinite);
}

void gnetRequest::post(gremoteServerConnection& connection) {
    if (!controlsMayRun()) {
        abort();
        return;
    }
    gmutexLock hold(connection.writeMutex, gtimeout::infinite);
    if (connection.state.load() != gregisterClientConnection::running) {
        abort();
        return;
    }
    try {
        transmit(*connection.stream);
        connection.stream->flush();
    } catch (const fsocketError&) {
        connection.closeConnection();
    }
}

void gnetRequest::dispatchReply(gnetPendingRequests& pending, gstream& stream) {
    int32_t id = gpeer::readInt32(stream);
    gmutexLock hold(pending.mutex, gtimeout::infinite);
    auto it = std::find_if(pending.waiting.begin(), pending.waiting.end(), [id](gnetRequest* r) { return r->id == id; });
    if (it == pending.waiting.end()) gpeer::protocolError();
    gnetRequest* request = *it;
    pending.waiting.erase(it);
    try {
        request->receive(stream);
    } catch (...) {
        // A malformed answer ends the connection. The request waits for that end, which
        // releases it once nothing more can be written: woken here, its program could
        // still report its own end to the peer that broke the protocol.
        pending.waiting.push_back(request);
        throw;
    }
    request->event.set();
}

void gnetRequest::abortAll(gnetPendingRequests& pending) {
    gmutexLock hold(pending.mutex, gtimeout::infinite);
    for (gnetRequest* request : pending.waiting) {
        request->abort();
        request->event.set();
    }
    pending.waiting.clear();
}

// --- the family

gnetMessageRequest::gnetMessageRequest(int32_t id, uint8_t type, const gstr& program, const gstr& text)
    : gnetRequest(id, type) {
    this->program.assignFrom(program);
    this->text.assignFrom(text);
}

void gnetMessageRequest::transmit(gstream& stream) {
    stream.writeByte(gpeer::printCodeForPeer(type, stream.peerVersion()));
    stream.writeInt32(id);
    writeFields(stream);
}

void gnetMessageRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    text.writeTo(stream);
}

gnetFlagRequest::gnetFlagRequest(int32_t id, uint8_t type, const gstr& program, const gstr& question)
    : gnetRequest(id, type) {
    this->program.assignFrom(program);
    this->question.assignFrom(question);
}

void gnetFlagRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    question.writeTo(stream);
}

void gnetFlagRequest::receive(gstream& stream) { confirmed = gpeer::readByte(stream) == 0; }

gnetInputRequest::gnetInputRequest(int32_t id, const gstr& program, const gstr& prompt, const gstr& defaultText)
    : gnetRequest(id, gpeer::codeInput) {
    this->program.assignFrom(program);
    this->prompt.assignFrom(prompt);
    this->defaultText.assignFrom(defaultText);
}

void gnetInputRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    prompt.writeTo(stream);
    defaultText.writeTo(stream);
}

void gnetInputRequest::receive(gstream& stream) {
    if (gpeer::readByte(stream) != 0) return;
    gstr answer;
    answer.readFrom(stream, 1);
    text.take(answer);
    entered = true;
}

gvariableKind gvariableKindOf(const gstr& name) {
    if (name.length() == 0) return gvariableKind::unknown;
    char last = name[name.length() - 1];
    if (last == '$') return gvariableKind::text;
    if (last == '%') return gvariableKind::integer;
    return gvariableKind::number;
}

gnetVariableReadRequest::gnetVariableReadRequest(int32_t id, const gstr& name)
    : gnetRequest(id, gpeer::codeReadVariable), kind(gvariableKindOf(name)) {
    this->name.assignFrom(name);
}

void gnetVariableReadRequest::writeFields(gstream& stream) { name.writeTo(stream); }

void gnetVariableReadRequest::receive(gstream& stream) {
    if (gpeer::readByte(stream) != 1) return;
    switch (kind) {
    case gvariableKind::text: {
        gstr value;
        value.readFrom(stream, 1);
        text.take(value);
        break;
    }
    case gvariableKind::integer: flag = gpeer::readByte(stream) != 0; break;
    case gvariableKind::number: stream.readDouble(number); break;
    case gvariableKind::unknown: gpeer::protocolError();
    }
    found = true;
}

gnetVariableWriteRequest::gnetVariableWriteRequest(int32_t id, const gstr& name, const gstr& text, double number,
                                                   bool flag)
    : gnetRequest(id, gpeer::codeWriteVariable), kind(gvariableKindOf(name)), number(number), flag(flag) {
    this->name.assignFrom(name);
    this->text.assignFrom(text);
}

void gnetVariableWriteRequest::writeFields(gstream& stream) {
    name.writeTo(stream);
    switch (kind) {
    case gvariableKind::text: text.writeTo(stream); break;
    case gvariableKind::integer: stream.writeByte(flag ? 1 : 0); break;
    default: stream.writeDouble(number); break;
    }
}

void gnetVariableWriteRequest::receive(gstream& stream) { done = gpeer::readByte(stream) != 0; }

void gnetDialogAnswer::receive(gstream& stream) {
    handle = gpeer::readInt32(stream);
    button = gpeer::readUInt32(stream);
    if (button != 0) content.readValues(stream);
    answered = true;
}

void gnetDialogRequest::writeFields(gstream& stream) {
    content.writeDefinition(stream);
    content.writeValues(stream);
}

gnetDialogUpdate::gnetDialogUpdate(int32_t id, int32_t handle, bool close, gnetDialogContent& content)
    : gnetDialogAnswer(id, gpeer::codeDialogUpdate, content), dialogHandle(handle), close(close) {}

void gnetDialogUpdate::writeFields(gstream& stream) {
    stream.writeInt32(dialogHandle);
    stream.writeByte(close ? 1 : 0);
    if (close) return;
    content.writeValues(stream);
    stream.writeInt32(content.focus());
    if (stream.peerVersion() < gpeer::since::infinities) return;
    content.writeItemStates(stream);
    stream.writeByte(0);
}

// --- forwards

std::unique_ptr<gforwardRequest> gforwardRequest::read(uint8_t code, gstream& childStream, int32_t requesterId,
                                                       gforwardedDialogs& dialogs) {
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

void gforwardRequest::forward(gremoteServerConnection& requester, gnetReplyChannel& child) {
    if (isPosted()) {
        post(requester);
        return;
    }
    if (canReach(requester)) sendAndWait(requester);
    else abort();
    answered();
    child.writeReply([this](gstream& stream) { writeReply(stream); });
}

void gforwardRequest::writeReply(gstream& stream) {
    stream.writeByte(type);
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
    if (isConfirmation()) answer = gpeer::readByte(stream);
}

void gforwardMessageRequest::writeReply(gstream& stream) {
    gforwardRequest::writeReply(stream);
    if (isConfirmation()) stream.writeByte(answer);
}

void gforwardInputRequest::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    program.readFrom(stream, 1);
    prompt.readFrom(stream, 1);
    text.readFrom(stream, 1);
}

void gforwardInputRequest::writeFields(gstream& stream) {
    program.writeTo(stream);
    prompt.writeTo(stream);
    text.writeTo(stream);
}

void gforwardInputRequest::receive(gstream& stream) {
    cancelled = gpeer::readByte(stream) != 0;
    if (!cancelled) text.readFrom(stream, 1);
}

void gforwardInputRequest::writeReply(gstream& stream) {
    gforwardRequest::writeReply(stream);
    stream.writeByte(cancelled ? 1 : 0);
    if (!cancelled) text.writeTo(stream);
}

namespace {

constexpr uint32_t cancelButton = 0;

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

bool gforwardDialogAnswer::canReach(gremoteServerConnection& requester) {
    return requester.stream->peerVersion() >= gpeer::since::authentication;
}

void gforwardDialogAnswer::answered() {
    std::lock_guard<std::mutex> hold(m_dialogs.lock);
    if (m_button == cancelButton) m_dialogs.open.erase(m_handle);
    else m_dialogs.open[m_handle] = m_copy;
}

void gforwardDialogAnswer::writeReply(gstream& stream) {
    stream.writeByte(gpeer::codeDialogUpdate);
    stream.writeInt32(childId);
    stream.writeInt32(m_handle);
    stream.writeUInt32(m_button);
    if (m_button != cancelButton) writeDialogValues(*m_copy, stream);
}

void gforwardDialogRequest::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    m_copy = std::make_shared<sclDialogMirror>();
    m_copy->receiveDialog(stream);
}

void gforwardDialogRequest::writeFields(gstream& stream) { m_copy->transmitDialog(stream); }

void gforwardDialogUpdate::receiveRequest(gstream& stream) {
    gforwardRequest::receiveRequest(stream);
    m_handle = gpeer::readInt32(stream);
    m_close = gpeer::readByte(stream) != 0;
    std::lock_guard<std::mutex> hold(m_dialogs.lock);
    auto it = m_dialogs.open.find(m_handle);
    if (m_close) {
        if (it != m_dialogs.open.end()) m_dialogs.open.erase(it);
        return;
    }
    if (it == m_dialogs.open.end()) gpeer::protocolError();
    m_copy = it->second;
    m_copy->receiveUpdate(stream);
}

void gforwardDialogUpdate::writeFields(gstream& stream) {
    stream.writeInt32(m_handle);
    stream.writeByte(m_close ? 1 : 0);
    if (!m_close) m_copy->transmitUpdate(stream);
}
