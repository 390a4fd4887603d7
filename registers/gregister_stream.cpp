// The register over a peer stream: the settings record of the station body, the register
// messages that keep a mirror's state equal to ours, and the data-link updates; and the
// mirroring side that applies them.
#include <optional>
#include <stdexcept>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gdatetime.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "registers/gregister.h"
#include "registers/gregisterrequests.h"
#include "registers/gregistersupplement.h"
#include "station/gobjectkind.h"

namespace {

uint8_t flagByte(int32_t value) { return value != 0 ? 1 : 0; }

// A setting the station file left out goes out as 1: a mask not forbidden is allowed.
uint8_t flagByte(gregister::setting value) { return value != gregister::setting::no ? 1 : 0; }

uint8_t readFlag(gstream& stream) {
    uint8_t b = 0;
    stream.readByte(b);
    return b != 0 ? 1 : 0;
}

gregister::setting readSetting(gstream& stream) {
    return readFlag(stream) ? gregister::setting::yes : gregister::setting::no;
}

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

}  // namespace

// --- writers

void gregister::writeAlarmStateRecord(gstream& stream) {
    stream.writeByte(flagByte(m_invalid));
    stream.writeByte(flagByte(m_condition));
    stream.writeByte(static_cast<uint8_t>(latch()));
    stream.writeByte(flagByte(m_acknowledged));
}

void gregister::writeMessage(gstream& stream, int code) {
    if (isKeptLocal()) return;
    if (code == messageValue) {
        writeValueMessage(stream);
        return;
    }
    if (code == messageFlags) {
        writeFlagsMessage(stream);
        return;
    }
    stream.writeByte(static_cast<uint8_t>(code));
    name.writeTo(stream);
    switch (code) {
    case messageAlarmState: writeAlarmStateRecord(stream); break;
    case messageInvalid: stream.writeByte(flagByte(m_invalid)); break;
    case messageMaskedByUser: stream.writeByte(flagByte(m_maskedByUser)); break;
    case messageAutoMask:
        stream.writeByte(flagByte(m_autoMasked != 0 || m_internallyMasked != 0));
        if (stream.peerVersion() >= gpeerSince::validityWithAutoMask) {
            stream.writeByte(flagByte(m_invalid));
        } else if (m_autoMasked == 0 && m_internallyMasked == 0 && m_invalid == 0) {
            // Older peers take every code 10 as invalid; this tells them it is valid.
            stream.writeByte(messageInvalid);
            name.writeTo(stream);
            stream.writeByte(0);
        }
        break;
    case messageTitle:
        // The name people see here, so that the remote computer shows the new name. The
        // sender holds the register mutex (sendToClients takes it before the client list).
        shownName().writeTo(stream);
        break;
    case messageHidden: stream.writeByte(flagByte(isHidden())); break;
    default: {
        gregisterSupplement* s = getSupplement();
        if (!s) throw std::logic_error("illegal opcode in gregisterSupplement::transmitState()");
        s->transmitState(code, stream);
        break;
    }
    }
}

void gregister::sendToClients(int code, uint32_t minimumVersion) {
    if (!isLocal() || isKeptLocal()) return;
    gregisterClientList* list = gregisterClients();
    if (!list || !list->anyListedBesideDataLinks()) return;
    // One lock order everywhere: a register mutex, then the client list, then a connection
    // (an operator's edit sends while it holds the register mutex). Nothing written under
    // the list or a connection waits for a register mutex: the one message made of the
    // register's own texts takes it here, before the list; the supplements keep what they
    // send under locks of their own.
    std::optional<gmutexLock> holdRegister;
    if (code == messageTitle) holdRegister.emplace(m_mutex, gtimeout::infinite);
    gmutexLock holdList(list->listMutex(), gtimeout::infinite);
    int32_t count = list->connectionCount();
    for (int32_t i = 0; i < count; ++i) {
        gregisterClientConnection* connection = list->connectionAt(i);
        // The state is seen first without the connection's mutex, so that the links and the
        // connections that are not running cost no lock; it is read again under it.
        if (!connection || connection->connectionState() != gregisterClientConnection::running) continue;
        try {
            gmutexLock hold(connection->connectionMutex(), gtimeout::infinite);
            if (connection->connectionState() != gregisterClientConnection::running) continue;
            gstream& stream = connection->connectionStream();
            if (stream.peerVersion() < minimumVersion) continue;
            writeMessage(stream, code);
            stream.flush();
        } catch (const fsocketError&) {
            connection->closeConnection();
        }
    }
}

void gregister::writeValueMessage(gstream& stream) {
    if (isKeptLocal()) return;
    gregisterSupplement* s = getSupplement();
    if (!s) return;
    stream.writeByte(6);
    name.writeTo(stream);
    s->writeFullState(stream);
    writeAlarmStateRecord(stream);
}

void gregister::writeFlagsMessage(gstream& stream) {
    if (isKeptLocal()) return;
    gregisterSupplement* s = getSupplement();
    if (!s) return;
    stream.writeByte(messageFlags);
    name.writeTo(stream);
    stream.writeByte(flagByte(m_maskedByUser));
    if (stream.peerVersion() >= gpeerSince::hiddenCode) stream.writeByte(flagByte(isHidden()));
    stream.writeByte(flagByte(m_autoMasked != 0 || m_internallyMasked != 0));
    s->writeStateRecord(stream);
    writeAlarmStateRecord(stream);
}

void gregister::writeDataLinkUpdate(gregisterClientConnection& connection) {
    gmutexLock hold(connection.connectionMutex(), gtimeout::infinite);
    writeDataLinkMessage(connection.connectionStream());
}

void gregister::writeDataLinkMessage(gstream& stream) {
    gregisterSupplement* s = getSupplement();
    if (isMasked()) {
        stream.writeByte(messageMaskedByUser);
        name.writeTo(stream);
    } else if (m_invalid != 0 || !s) {
        stream.writeByte(messageInvalid);
        name.writeTo(stream);
    } else {
        stream.writeByte(messageValue);
        name.writeTo(stream);
        s->writeValue(stream);
    }
}

void gregister::writeToStream(gstream& stream) {
    if (isKeptLocal()) return;
    gregisterSupplement* s = getSupplement();
    if (!s) return;
    uint8_t format = stream.peerVersion() >= gpeerSince::summaryFlag ? 3 : 1;
    stream.writeByte(format);
    name.writeTo(stream);
    // A local register's title is fixed at loading (only a mirror's changes), so it is
    // read without the register mutex, which must not be taken under a connection's.
    title.writeTo(stream);
    stream.writeByte(static_cast<uint8_t>(m_level));
    stream.writeByte(latch() != glatch::none ? 1 : 0);
    stream.writeByte(flagByte(m_autoMaskAllowed));
    if (stream.peerVersion() >= gpeerSince::maskAllowed) stream.writeByte(flagByte(m_maskAllowed));
    if (format == 3) stream.writeByte(flagByte(m_summary));
    s->writeSettings(stream);
}

void gregister::sendAllStates(gregisterClientConnection& connection, int withLogRecords, int onlyAlarms) {
    struct record {
        gstr text;
        int kind;
    };
    jhashIterator it(&localRegisterTable());
    gregister* reg = nullptr;
    while (it.get(reg)) {
        // The log texts are composed before the connection is locked: composing takes the
        // register mutex (and a supplement's own), which an operator's edit holds while it
        // sends to this same connection; composing under the connection would deadlock. The
        // flags message written under it takes no register mutex (see sendToClients).
        std::vector<record> records;
        if (withLogRecords && !(onlyAlarms && !(reg->isPresent() && reg->m_level == levelAlarm))) {
            if (reg->isMasked()) {
                record r{gstr(), 0};
                reg->formatMaskLogText(r.text, 1);
                records.push_back(std::move(r));
            } else if (reg->m_invalid == 0) {
                if (gregisterSupplement* s = reg->getSupplement()) {
                    record r{gstr(), 0};
                    s->getValueLogText(r.text, r.kind);
                    records.push_back(std::move(r));
                }
                record r{gstr(), 0};
                reg->formatStateLogText(r.text, r.kind, -1);
                records.push_back(std::move(r));
            }
        }
        gmutexLock hold(connection.connectionMutex(), gtimeout::infinite);
        if (connection.connectionState() != gregisterClientConnection::running) return;
        gstream& stream = connection.connectionStream();
        reg->writeFlagsMessage(stream);
        gdateTime now;
        now.setNowUtc();
        const bool noWindow = reg->logWindow() == plog::window::hidden;
        for (const record& r : records) {
            if (!r.text.isNull() && r.text.length() > 0) plog::sendRecord(stream, now, r.text, r.kind, noWindow);
        }
        stream.flush();
    }
}

// --- the mirroring side

void gregister::readFromStream(gstream& stream, int format) {
    if (format != 1 && format != 3) protocolError();
    m_local = setting::no;
    gstr newTitle;
    newTitle.readFrom(stream);
    uint8_t levelByte = 0;
    stream.readByte(levelByte);
    if (levelByte < levelNone || levelByte > levelAlarm) protocolError();
    const glatch latching = readFlag(stream) ? glatch::armed : glatch::none;
    const setting autoAllowed = readSetting(stream);
    const bool userGiven = stream.peerVersion() >= gpeerSince::maskAllowed;
    const setting userAllowed = userGiven ? readSetting(stream) : setting::notGiven;
    const bool summary = format == 3 && readFlag(stream) != 0;
    uint8_t classByte = 0;
    stream.readByte(classByte);
    if (classByte > 3) protocolError();
    // A mirror keeps the class it was made with; a record of another class, or of a class
    // this program cannot hold, breaks the protocol and leaves the mirror as it was.
    static const char* const accessors[4] = {"getBistateSupplement", "getDigitalSupplement", "getAnalogSupplement",
                                             "getStringSupplement"};
    gobjectKind* kind = gregisterSupplement::kindOf(classByte);
    if (getClass() != nullptr && getClass() != kind) protocolError();
    gregisterSupplement* s = supplementOfClass(classByte, accessors[classByte]);
    if (!s) protocolError();
    {
        gmutexLock hold(m_mutex, gtimeout::infinite);
        title.take(newTitle);
    }
    m_level = levelByte;
    m_latch = latching;
    m_autoMaskAllowed = autoAllowed;
    if (userAllowed != setting::notGiven) m_maskAllowed = userAllowed;
    if (format == 3) m_summary.store(summary);
    s->readSettings(stream);
}

void gregister::applyReceivedChange(int presentBefore, int activeBefore, int afterAlarmState) {
    gregisterRemoteStation* remote = m_station.load();
    if (m_level == levelAlarm && remote) remote->countAlarmChange(presentBefore, activeBefore, isPresent(), isActive());
    const int raise = afterAlarmState ? !activeBefore : !presentBefore;
    if (remote) remote->statusChanged(*this, raise);
    else if (m_statusNodes) gworkQueue::instance().post(new gregisterStateRequest(*this, raise));
    tellListeners(isActive() ? 1 : 0, pendingFollow);
    if (afterAlarmState && isActive() && !activeBefore) newAlarm();
}

void gregister::readAlarmState(gstream& stream) {
    int32_t newInvalid = readFlag(stream);
    int32_t newCondition = readFlag(stream);
    uint8_t newLatch = 0;
    stream.readByte(newLatch);
    if (newLatch > static_cast<uint8_t>(glatch::latched)) protocolError();
    int32_t newAcknowledged = readFlag(stream);
    galarmState state = alarmState();
    state.invalid = newInvalid != 0;
    state.condition = newCondition != 0;
    state.conditionSide = newCondition;
    state.latch = static_cast<glatch>(newLatch);
    state.acknowledged = newAcknowledged != 0;
    apply(galarmEvent::received(state, galarmReceived::alarmState));
}

void gregister::readValueMessage(gstream& stream) {
    gregisterSupplement* s = getSupplement();
    if (!s) protocolError();
    s->readFullState(stream);
    readAlarmState(stream);
}

void gregister::readFlagsMessage(gstream& stream) {
    gregisterSupplement* s = getSupplement();
    if (!s) protocolError();
    galarmState state = alarmState();
    state.maskedByUser = readFlag(stream) != 0;
    m_hidden = stream.peerVersion() >= gpeerSince::hiddenCode ? readSetting(stream) : setting::no;
    state.autoMasked = readFlag(stream) != 0;
    apply(galarmEvent::received(state, galarmReceived::silently));
    s->readStateRecord(stream);
    readAlarmState(stream);
}

void gregister::receiveMessage(gstream& stream, int code) {
    galarmState state = alarmState();
    switch (code) {
    case messageAlarmState: readAlarmState(stream); return;
    case messageInvalid: state.invalid = readFlag(stream) != 0; break;
    case messageMaskedByUser: state.maskedByUser = readFlag(stream) != 0; break;
    case messageAutoMask:
        state.autoMasked = readFlag(stream) != 0;
        state.invalid = stream.peerVersion() >= gpeerSince::validityWithAutoMask ? readFlag(stream) != 0 : true;
        break;
    case messageTitle: {
        gstr text;
        text.readFrom(stream);
        {
            gmutexLock hold(m_mutex, gtimeout::infinite);
            title.take(text);
        }
        refreshNames();
        return;
    }
    case messageHidden:
        m_hidden = readSetting(stream);
        if (m_textIndicator) m_textIndicator->refreshText();
        tellListeners(isActive() ? 1 : 0, pendingFollow);
        return;
    default: {
        gregisterSupplement* s = getSupplement();
        if (!s) protocolError();
        try {
            s->receiveState(code, stream);
        } catch (const std::logic_error&) {
            // A code this class does not know came from the peer: the peer broke the protocol.
            protocolError();
        }
        return;
    }
    }
    apply(galarmEvent::received(state, galarmReceived::change));
}
