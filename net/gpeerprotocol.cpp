/*
 * Turns the fields of peer messages into bytes and back, choosing the older or newer form by the
 * peer's version. Most of these functions work straight on the stream, so writer and reader must
 * agree on both version and field order. A list is preceded by its count, and a malformed handle
 * or count ends in protocolError.
 */
#include "net/gpeerprotocol.h"

namespace gpeer {

void writeControlHandle(gstream& stream, int32_t handle) {
    if (stream.peerVersion() >= since::header56) {
        stream.writeInt32(handle);
        return;
    }
    // Unsigned, so a negative handle splits cleanly: -2 becomes FE FF FF FF, and 0x12345678
    // becomes 78 56 34 12.
    auto u = static_cast<uint32_t>(handle);
    char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
                     static_cast<char>((u >> 24) & 0xFF)};
    gstr(bytes, 4).writeTo(stream);
}

int32_t readControlHandle(gstream& stream) {
    if (stream.peerVersion() >= since::header56) return readInt32(stream);
    gstr text;
    text.readFrom(stream, 1);
    // Checked before the four bytes are indexed below.
    if (text.length() != 4) protocolError();
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    // The bytes are read as unsigned so that values from 0x80 up do not extend their sign. The
    // last is widened first because shifting it by 24 could overflow an int.
    return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void legacyRequest::write(gstream& stream) const {
    stream.writeInt32(id);
    name.writeTo(stream);
    stream.writeInt32(static_cast<int32_t>(arguments.size()));
    for (const gstr& a : arguments) a.writeTo(stream);
}

void writeLegacyReply(gstream& stream, int32_t id, legacyReply reply, const gstr& text) {
    stream.writeByte(codeLegacyReply);
    stream.writeInt32(id);
    stream.writeByte(static_cast<uint8_t>(reply));
    text.writeTo(stream);
    stream.writeByte(0);
}

void writeLegacyDone(gstream& stream, int32_t id) {
    stream.writeByte(codeLegacyDone);
    stream.writeInt32(id);
}

// To an older peer 103 goes unchanged, while 104 and above become 73.
uint8_t errorNumberForPeer(uint8_t errorNumber, uint32_t peerVersion) {
    if (peerVersion < since::modernErrorNumbers && errorNumber >= firstNewErrorNumber) return genericSyntaxError;
    return errorNumber;
}

void writeControlError(gstream& stream, int32_t id, uint32_t line, const gstr& program, uint8_t errorNumber) {
    stream.writeByte(codeControlError);
    stream.writeInt32(id);
    stream.writeUInt32(line);
    program.writeTo(stream);
    stream.writeByte(errorNumberForPeer(errorNumber, stream.peerVersion()));
}

uint8_t printCodeForPeer(uint8_t printCode, uint32_t peerVersion) {
    // Requests 41 to 49 are messages (13) to peers that do not know them; others keep their code.
    constexpr uint8_t lastMessageRequest = codePrint + 8;
    // The range is 41 to 49, so a dialog's 50 is left alone even for an old peer.
    const bool message = printCode >= codePrint && printCode <= lastMessageRequest;
    return message && peerVersion < since::authentication ? static_cast<uint8_t>(codeMessage) : printCode;
}

void subscription::write(gstream& stream) const {
    stream.writeByte(static_cast<uint8_t>(cls));
    name.writeTo(stream);
    if (cls == registerClass::analog) stream.writeUInt32(elementCount);
}

void argumentEntry::transmit(gstream& stream) const {
    stream.writeByte(kind);
    if (!hasValues) {
        // -1 means no values were given, which differs from a list given empty, sent as 0.
        stream.writeInt32(-1);
        return;
    }
    stream.writeInt32(static_cast<int32_t>(values.size()));
    for (const gstr& v : values) v.writeTo(stream);
}

void argumentEntry::receive(gstream& stream) {
    int32_t count = readInt32(stream);
    // Refused before the entry is changed or a value is read: 4096 passes, 4097 does not.
    if (count < -1 || count > maxArgumentValues) protocolError();
    values.clear();
    hasValues = count != -1;
    for (int32_t i = 0; i < count; ++i) {
        gstr v;
        v.readFrom(stream, 1);
        values.push_back(std::move(v));
    }
}

// A null name means nobody is signed on and sends the single code, without names.
void writeCurrentUser(gstream& stream, const gstr* name, const gstr& secondName) {
    if (!name) {
        stream.writeByte(codeNobody);
        return;
    }
    stream.writeByte(codeOtherUser);
    name->writeTo(stream);
    if (stream.peerVersion() >= since::secondName) secondName.writeTo(stream);
}

}  // namespace gpeer
