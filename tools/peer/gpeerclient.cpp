/*
 * Plays the client side of the station protocol over one stream, with each method writing or
 * reading one step of the exchange. connect or adopt must come first, since the other protocol
 * methods use the stream without testing it; then one opener announces the kind of connection, and
 * the matching read methods follow. The announced version decides which fields are on the wire, so
 * both ends must agree on it byte for byte. A transfer fills a remote station that later messages
 * update, while a data link relies on its stored subscription list. Stops, refusals and unexpected
 * bytes surface as exceptions.
 */
#include "tools/peer/gpeerclient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/gdatetime.h"
#include "foundation/gqueue.h"
#include "screens/gscreen.h"
#include "screens/gscreenwindow.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "station/gbitmaphashtable.h"
#include "station/gobjectkind.h"
#include "net/gremotestation.h"
#include "registers/gregisterdata.h"

using namespace gpeer;

namespace {

std::string text(const gstr& s) { return std::string(s.view()); }

std::string readText(gstream& stream) {
    gstr s;
    s.readFrom(stream, 1);
    return text(s);
}

}  // namespace

uint32_t gloopbackAddress() { return htonl(INADDR_LOOPBACK); }

gpeerClient::gpeerClient(uint32_t version) : m_version(version), m_remote(std::make_unique<gremoteStationMirror>()) {}

// Defined here because the header only forward-declares gremoteStationMirror, and unique_ptr needs
// the complete type to delete it.
gpeerClient::~gpeerClient() = default;

int gpeerClient::connect(uint32_t address, uint16_t port) {
    m_stream = std::make_unique<gsocketStream>();
    m_stream->socket().bind(0, 1);
    // Buffer and timeout are stored by their setters and take effect at the next connect; 0 keeps
    // the socket's default. The buffer has to be set before connecting because TCP settles its
    // window scaling in the handshake.
    if (m_receiveBuffer > 0) m_stream->socket().setReceiveBuffer(m_receiveBuffer);
    if (m_receiveTimeout > 0) m_stream->socket().setReceiveTimeout(m_receiveTimeout);
    m_stream->setPeerVersion(m_version);
    // The peer reads a station field by field: one receive per field would cost more than
    // the server's whole sending.
    m_stream->bufferReads(true);
    return m_stream->socket().connect(address, port);
}

// Takes ownership and replaces any earlier stream. The stored buffer size and timeout are not
// applied, and read buffering stays as the caller set it.
void gpeerClient::adopt(std::unique_ptr<gsocketStream> stream) {
    m_stream = std::move(stream);
    m_stream->setPeerVersion(m_version);
}

int gpeerClient::connectLoopback(uint16_t port) { return connect(gloopbackAddress(), port); }

// The stream object outlives the close, so stream() still refers to it until the next connect or
// adopt.
void gpeerClient::close() {
    if (m_stream) m_stream->socket().close();
}

void gpeerClient::openStation() {
    // The old kind implies its version, so just the kind byte goes out; newer peers follow it with
    // their version number.
    if (m_version <= oldStationVersion) {
        m_stream->writeByte(static_cast<uint8_t>(kind::oldStation));
    } else {
        m_stream->writeByte(static_cast<uint8_t>(kind::station));
        m_stream->writeUInt32(m_version);
    }
    m_stream->flush();
}

// Expects the codeAuthenticate byte to be consumed already. The peer answers the name with a salt
// and an id, and the password goes back only as a digest computed over both.
void gpeerClient::authenticate(const std::string& user, const std::string& password) {
    gstream& s = *m_stream;
    for (;;) {
        s.writeByte(codeAuthenticationName);
        gstr(user).writeTo(s);
        // The name must be out before the reads below, because the peer needs it to answer with
        // the salt.
        s.flush();
        const uint32_t salt = readUInt32(s);
        const uint32_t id = readUInt32(s);
        uint8_t digest[digestSize];
        passwordDigest(salt, id, gstr(password), digest);
        s.write(digest, digestSize);
        s.flush();
        const uint8_t answer = readByte(s);
        if (answer == codeAccepted) return;
        if (answer == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
        if (answer != codeIncorrect) protocolError();
        // The peer gives up after one refusal; a caller that wants to retry opens anew.
        throw fsocketError(fsocketError::other);
    }
}

gpeerClient::station gpeerClient::receiveStation(const std::string& user, const std::string& password,
                                                  bool wantStation, bool wantImages) {
    gstream& s = *m_stream;
    station result;
    // This byte may ask for authentication, announce a stop, name a header or already start the
    // body, so it is read once and passed along.
    uint8_t first = readByte(s);
    if (first == codeAuthenticate) {
        authenticate(user, password);
        result.authenticated = true;
        // After a sign-in the transfer starts afresh, so the byte that selects the header is read
        // again.
        first = readByte(s);
    }
    // A server that stops while the peer connects says so in place of its header.
    if (first == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (first == codeHeader56) {
        result.header = codeHeader56;
        result.serverVersion = readUInt32(s);
        // The reserved byte: this client reads by the version it announced.
        if (m_version >= since::header56) readByte(s);
        s.readRaw(result.digest, digestSize);
        // Declining sends the single byte 0; accepting sends 1 and then the image choice, so the
        // default arguments send 1, 0.
        s.writeByte(wantStation ? 1 : 0);
        if (wantStation) s.writeByte(wantImages ? 1 : 0);
        s.flush();
        // When declined, neither count nor body follows: bodyReceived stays false, the previous
        // remote station is kept, and reading goes on at the user code.
        if (wantStation) {
            result.itemCount = readUInt32(s);
            readBody(result, readByte(s));
        }
    } else if (first == codeHeader37) {
        // This header offers no way to decline, so wantStation has no effect here; the image
        // choice is sent before the reserved byte is read.
        result.header = codeHeader37;
        result.serverVersion = readUInt32(s);
        s.writeByte(wantImages ? 1 : 0);
        s.flush();
        if (m_version >= since::reservedAfter37) readByte(s);
        readBody(result, readByte(s));
    } else {
        // Without a header the byte already belongs to the body and must be handed on. The server
        // never stated its version, so a fixed one is reported.
        result.serverVersion = assumedServerVersion;
        readBody(result, first);
    }
    const uint8_t userCode = readByte(s);
    if (userCode == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (userCode == codeOtherUser) {
        result.userSignedOn = true;
        result.user = readText(s);
        if (m_version >= since::secondName) {
            // Read as gstr rather than through readText, because a std::string cannot tell a null
            // name from an empty one.
            gstr second;
            second.readFrom(s, 1);
            result.secondNameNull = second.isNull();
            result.secondName = text(second);
        }
    } else if (userCode != codeNobody) {
        protocolError();
    }
    return result;
}

// The caller has already taken the first byte, which tells whether images lead the body. If
// reading throws midway, the new, partly filled station stays in place; mirror() and screen() look
// there from then on, so pointers fetched earlier belong to the replaced one.
void gpeerClient::readBody(station& result, uint8_t first) {
    // Each transfer fills a remote station of its own.
    m_remote = std::make_unique<gremoteStationMirror>();
    const bool images = first == codeImagesBegin;
    m_remote->readBody(*m_stream, images, first);
    result.bodyReceived = true;
    // The default entry is added separately: a count of 4 plus a default entry gives 5.
    if (images) result.pictures = m_remote->pictures.count() + (m_remote->pictures.defaultEntry() ? 1 : 0);
    result.screens = m_remote->screenCount();
    result.registers = m_remote->registerCount();
}

// The version is not checked here, so the caller has to respect the 515 limit.
void gpeerClient::sendLogOnlyAlarms(bool onlyAlarms) {
    m_stream->writeByte(onlyAlarms ? 1 : 0);
    m_stream->flush();
}

gregister* gpeerClient::mirror(const std::string& name) { return m_remote->mirror(gstr(name)); }

gscreen* gpeerClient::screen(const std::string& name) { return m_remote->screen(gstr(name)); }

// Messages carry no overall length, so each case must consume exactly its own fields; one byte too
// many or too few and the next call would take payload for a code.
gpeerClient::message gpeerClient::readMessage() {
    gstream& s = *m_stream;
    message m;
    m.code = readByte(s);
    switch (m.code) {
    case codeFullState:
    case codeAcknowledged:
    case codeValidity:
    case codeUserMask:
    case codeAutoMask:
    case codeRegisterFlags:
    case codeOperatorSettings:
    case codeUnits:
    case codeDecimals:
    case codeHidden:
    case codeSetting86:
    case codeSetting87: {
        m.name = readText(s);
        gregister* reg = mirror(m.name);
        // The register itself parses the payload, so an unknown name leaves no way to find where
        // the message ends.
        if (!reg) protocolError();
        if (m.code == codeRegisterFlags) reg->readFlagsMessage(s);
        else if (m.code == codeFullState) reg->readValueMessage(s);
        else reg->receiveMessage(s, m.code);
        break;
    }
    case codeLogEvent: {
        m.logKind = readByte(s);
        m.logNoWindow = readByte(s);
        // The time is not reported, but must be read to reach the text behind it.
        gdateTime when;
        when.readFrom(s);
        m.text = readText(s);
        break;
    }
    case codeMessage:
    case codePrint:
    case codePrint + 1:
    case codePrint + 2:
    case codeConfirm:
    case codeConfirmOther:
        m.id = readInt32(s);
        m.program = readText(s);
        m.text = readText(s);
        break;
    case codeInput:
        m.id = readInt32(s);
        m.program = readText(s);
        m.text = readText(s);
        m.extra = readText(s);
        break;
    case codeOtherUser:
        m.name = readText(s);
        if (m_version >= since::secondName) m.extra = readText(s);
        break;
    case codeLowerSignedOn: {
        m.name = readText(s);
        // Either form is consumed and dropped: a digest of fixed size from the authentication
        // version on, a string before it.
        if (m_version >= since::authentication) {
            uint8_t digest[digestSize];
            s.readRaw(digest, digestSize);
        } else {
            readText(s);
        }
        break;
    }
    case codeSalt:
        m.salt = readInt32(s);
        m.userId = readInt32(s);
        break;
    case codeControlEnded:
    case codeControlRefused:
    case codeControlStopped: m.id = readInt32(s); break;
    case codeControlError:
        m.id = readInt32(s);
        m.line = readUInt32(s);
        m.program = readText(s);
        m.errorNumber = readByte(s);
        break;
    case codeYourRecord: {
        guserRecord record;
        record.read(s);
        m.name = std::string(record.name.view());
        if (!record.secondName.isNull()) m.extra = std::string(record.secondName.view());
        break;
    }
    // These codes stand alone, with no fields behind them.
    case codeSignedOffHigher:
    case codeShiftEnded:
    case codeNobody:
    case codeIncorrect:
    case codeHigherSignedOn:
    case codeSignOnNotAllowed:
    case codeStationClosing:
    case codeSignedOffLocal:
    case codeAccepted: break;
    case codeServerStops: throw fsocketError(fsocketError::closedByPeer);
    default: protocolError();
    }
    return m;
}

// Earlier messages still update the mirrored registers, but their returned contents are dropped; a
// caller interested in log events should loop over readMessage itself. Waiting for codeServerStops
// throws instead of returning.
gpeerClient::message gpeerClient::readUntil(uint8_t code) {
    for (;;) {
        message m = readMessage();
        if (m.code == code) return m;
    }
}

std::pair<uint32_t, uint32_t> gpeerClient::askSalt(const std::string& name) {
    gstream& s = *m_stream;
    s.writeByte(codeSalt);
    gstr(name).writeTo(s);
    s.flush();
    message m = readUntil(codeSalt);
    // The message holds both as signed; the cast keeps the bits, so -1 becomes 4294967295 again
    // for the digest.
    return {static_cast<uint32_t>(m.salt), static_cast<uint32_t>(m.userId)};
}

// Sends the request without reading the verdict, which the caller collects with readMessage. In
// the newer form the name travels with askSalt, and codeSignOn carries just the digest.
void gpeerClient::signOn(const std::string& name, const std::string& password) {
    gstream& s = *m_stream;
    if (m_version >= since::authentication) {
        auto [salt, id] = askSalt(name);
        uint8_t digest[digestSize];
        passwordDigest(salt, id, gstr(password), digest);
        s.writeByte(codeSignOn);
        s.write(digest, digestSize);
    } else {
        s.writeByte(codeSignOn);
        gstr(name).writeTo(s);
        gstr(password).writeTo(s);
    }
    s.flush();
}

uint32_t gpeerClient::openDataLink(const std::vector<subscription>& subscriptions) {
    gstream& s = *m_stream;
    s.writeByte(static_cast<uint8_t>(kind::dataLink));
    s.writeUInt32(m_version);
    s.flush();
    const uint32_t serverVersion = readUInt32(s);
    for (const subscription& sub : subscriptions) sub.write(s);
    // No count precedes the subscriptions, so this byte ends the list, even an empty one.
    s.writeByte(codeListEnd);
    s.flush();
    // Updates name a register without its class or element count; readDataLinkUpdate looks both up
    // here.
    m_subscriptions = subscriptions;
    return serverVersion;
}

namespace {

// A data-link value of the register's class, as text.
std::string readDataLinkValue(gstream& s, const subscription& sub) {
    switch (sub.cls) {
    case registerClass::bistate: return readByte(s) != 0 ? "1" : "0";
    case registerClass::digital: return std::to_string(readUInt32(s));
    case registerClass::string: return readText(s);
    case registerClass::analog: {
        std::string out;
        for (uint32_t i = 0; i < sub.elementCount; ++i) {
            double value = 0;
            s.readDouble(value);
            const uint8_t flag = readByte(s);
            if (i) out += ' ';
            gappendRegistryNumber(out, value);
            if (flag) out += "(flag " + std::to_string(flag) + ")";
        }
        return out;
    }
    }
    protocolError();
}

}  // namespace

gpeerClient::dataLinkUpdate gpeerClient::readDataLinkUpdate() {
    gstream& s = *m_stream;
    dataLinkUpdate u;
    u.code = readByte(s);
    if (u.code == codeServerStops) throw fsocketError(fsocketError::closedByPeer);
    if (u.code != gregister::messageValue && u.code != gregister::messageInvalid &&
        u.code != gregister::messageMaskedByUser)
        protocolError();
    gstr name;
    name.readFrom(s, 1);
    // Names match regardless of case, and the first match wins if a name was subscribed twice; the
    // result keeps the server's spelling.
    auto sub = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                            [&](const subscription& x) { return x.name.compareNoCase(name) == 0; });
    if (sub == m_subscriptions.end()) protocolError();
    u.name = text(name);
    // The invalid and masked codes end after the name, so value stays empty for them.
    if (u.code == gregister::messageValue) u.value = readDataLinkValue(s, *sub);
    return u;
}

void gpeerClient::openLegacy(bool series) {
    m_stream->writeByte(static_cast<uint8_t>(series ? kind::legacySeries : kind::legacyOne));
    m_stream->flush();
}

void gpeerClient::sendLegacyRequest(const legacyRequest& request, bool first) {
    // A 0 byte goes before each request but the first, so three requests are sent as request, 0,
    // request, 0, request.
    if (!first) m_stream->writeByte(0);
    request.write(*m_stream);
    m_stream->flush();
}

gpeerClient::legacyReply gpeerClient::readLegacyReply() {
    gstream& s = *m_stream;
    legacyReply r;
    r.code = readByte(s);
    r.id = readInt32(s);
    // A done message ends after the id; reading further would wait for bytes that belong to no
    // reply.
    if (r.code == codeLegacyDone) return r;
    if (r.code != codeLegacyReply) protocolError();
    r.reply = readByte(s);
    r.text = readText(s);
    // A reply closes with a 0 byte, taken here so that the next call starts on a code.
    if (readByte(s) != 0) protocolError();
    return r;
}

int gpeerClient::openRemoteControl(int32_t id, const std::string& program, const std::string& parent,
                                   bool allowDialogs, const std::vector<gprogramArgument>& arguments) {
    gstream& s = *m_stream;
    s.writeByte(static_cast<uint8_t>(kind::remoteControl));
    s.writeUInt32(m_version);
    s.flush();
    // The server's version has to be taken off the stream, or its first byte would be read as the
    // program answer below.
    readUInt32(s);
    s.writeInt32(id);
    gstr(program).writeTo(s);
    s.flush();
    // With 0 the server does not have the program, and neither arguments nor options are sent.
    if (readByte(s) == 0) return 0;
    // Each argument is announced by a 1 and the list closed by a 0: two arguments go out as 1,
    // argument, 1, argument, 0.
    for (const gprogramArgument& argument : arguments) {
        s.writeByte(1);
        argument.write(s);
    }
    s.writeByte(0);
    // An empty parent is sent as the null string, so a caller cannot send an empty, non-null one.
    if (parent.empty()) gstr::nullString.writeTo(s);
    else gstr(parent).writeTo(s);
    s.writeByte(allowDialogs ? 1 : 0);
    s.flush();
    return 1;
}
