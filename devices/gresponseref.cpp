/*
 * Finds one field in each received frame and turns its bytes into a number. During setup,
 * parseKeyword takes each keyword at most once, RESPONSE hooks the object into the response's list
 * of readers, and end fills in the default offset. After that, onResponse works out the field's
 * position from the key match, offset and length, and passes the bytes to decode. gresponseField's
 * decode converts them with decodeInteger and finishes in either setValue or invalidate.
 * decodeReal is a separate static entry for callers that want a double, and falls back on
 * decodeInteger for the types without a real form of their own.
 */
#include "devices/gresponseref.h"

#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gnumformat.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/gstationobject.h"

namespace {

// One non-empty token that must be followed by a comma (wantComma) or end the value.
bool readName(const char* text, const char** after, gstr& out, bool wantComma) {
    const int result = out.readToken(text, after, 0);
    // An empty name fails even with the right separator after it, so "P, , R" is refused at its
    // second name.
    return out.length() > 0 && result == (wantComma ? 2 : 1);
}

// Needs n of at least 1, which decodeInteger has checked. The signed forms widen the most
// significant byte to 32 bits first, and the shifts then carry the sign upwards: FF 80 as
// typeSignedBigEndian starts as 0xFFFFFF80 and becomes 0xFFFF80FF, which is -32513. With four
// bytes the extension is shifted out entirely.
int binaryValue(int32_t type, const unsigned char* p, int32_t n, uint32_t& value) {
    switch (type) {
    case gresponseField::typeByte: value = p[0]; return 1;
    case gresponseField::typeSignedByte: value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[0]))); return 1;
    case gresponseField::typeBigEndian:
    case gresponseField::typeSignedBigEndian: {
        // The last byte is the most significant one.
        value = type == gresponseField::typeSignedBigEndian
                    ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[n - 1])))
                    : p[n - 1];
        for (int32_t i = n - 2; i >= 0; --i) value = (value << 8) | p[i];
        return 1;
    }
    case gresponseField::typeLittleEndian:
    case gresponseField::typeSignedLittleEndian: {
        // The first byte is the most significant one.
        value = type == gresponseField::typeSignedLittleEndian
                    ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[0])))
                    : p[0];
        for (int32_t i = 1; i < n; ++i) value = (value << 8) | p[i];
        return 1;
    }
    default: return 0;
    }
}

// A result of -1 ends the number rather than failing it, so "1012" read as typeBinary stops at the
// 2 and gives 5.
int digitOf(int32_t type, unsigned char c) {
    switch (type) {
    case gresponseField::typeDecimal: return gisDigit(c) ? c - '0' : -1;
    case gresponseField::typeHex:
        if (gisDigit(c)) return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    case gresponseField::typeBinary: return c == '0' || c == '1' ? c - '0' : -1;
    case gresponseField::typeOctal: return c >= '0' && c <= '7' ? c - '0' : -1;
    default: return -1;
    }
}

}  // namespace

// --- gresponseRef

int gresponseRef::parseKeyword(int id, const gstr& value) {
    // A keyword counts as given once its member has left its initial state, so a refused value
    // must leave that state as it was.
    switch (id) {
    case keywordKey: {
        if (key.isCompiled()) return gstationObject::givenTwice;
        const char* after = nullptr;
        if (key.parseArgument(value.c_str(), &after, 0) != 1) {
            key.clear();
            return gstationObject::badValue;
        }
        return gstationObject::accepted;
    }
    case keywordLength: {
        if (length != 0) return gstationObject::givenTwice;
        int32_t n = 0;
        // Zero is refused because a length of 0 stands for "not given, take the rest of the
        // frame".
        if (gparseInt32(value.c_str(), n) != 1 || n <= 0) return gstationObject::badValue;
        length = n;
        return gstationObject::accepted;
    }
    case keywordOffset: {
        if (offset != offsetUnset) return gstationObject::givenTwice;
        int32_t n = 0;
        // 2147483647 is the mark for an offset not given, so it cannot be accepted as a value.
        if (gparseInt32(value.c_str(), n) != 1 || n == offsetUnset) return gstationObject::badValue;
        offset = n;
        return gstationObject::accepted;
    }
    case keywordResponse: {
        if (response != nullptr) return gstationObject::givenTwice;
        gstr portName, deviceName, responseName;
        const char* p = nullptr;
        const char* q = nullptr;
        const char* r = nullptr;
        // Each name starts where the previous one stopped, and the short circuit keeps p and q
        // from being used before they are set.
        if (!readName(value.c_str(), &p, portName, true) || !readName(p, &q, deviceName, true) ||
            !readName(q, &r, responseName, false))
            return gstationObject::badValue;
        if (!gobjectKind::port().isAvailable()) return gstationObject::badValue;
        auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.crossReference(portName, gundefinedObjects));
        if (port == nullptr) return gstationObject::badValue;
        auto* device = dynamic_cast<gdriverPolled*>(port->findDevice(deviceName));
        if (device == nullptr) return gstationObject::badValue;
        gdriverResponse* found = device->findResponse(responseName);
        if (found == nullptr) return gstationObject::badValue;
        response = found;
        // Links this object at the head of the response's readers. It comes after every lookup has
        // succeeded, so a refused RESPONSE leaves nothing linked. The list holds the object's own
        // address, so the object must stay alive while the list can be walked.
        next = found->readers;
        found->readers = this;
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

// Belongs after the last keyword: from here on an OFFSET would be reported as given twice.
void gresponseRef::end() {
    if (offset == offsetUnset) offset = 0;
}

void gresponseRef::onResponse(const char* frame, int32_t frameLength) {
    if (frame == nullptr || frameLength < 0) frameLength = 0;
    // Positions are kept in 64 bits because the start plus a large offset, or the position plus a
    // large length, can exceed 32 bits.
    int64_t start = 0;
    if (key.isCompiled()) {
        const gregex* list[] = {&key};
        gpatternSearch search;
        if (!search.search(list, 1, frame, frameLength, 0, 0)) {
            invalidate();
            return;
        }
        // Position 1 is the first byte after the key: for key T= in "AT=17" start is 3, so offset
        // 0 finds "17" and offset -2 finds the T.
        start = search.position(1) - frame;
    }
    // A negative offset may reach back into the key, never before the frame.
    const int64_t position = start + (offset == offsetUnset ? 0 : offset);
    if (position < 0) {
        invalidate();
        return;
    }
    int64_t size;
    if (length > 0) {
        // A field cut short by the frame's end is not decoded in part: in "AB123", offset 2 with
        // length 4 needs 6 bytes and is invalid.
        if (position + length > frameLength) {
            invalidate();
            return;
        }
        size = length;
    } else {
        // The offset may point past the frame's end, which makes size negative; the test below
        // catches that as well as an empty rest.
        size = frameLength - position;
        if (size < 1) {
            invalidate();
            return;
        }
    }
    decode(frame + position, static_cast<int32_t>(size));
}

// --- gresponseField

int gresponseField::parseKeyword(int id, const gstr& value) {
    // Hides the base method, which is not virtual, so TYPE is only understood when the call is
    // made on a gresponseField.
    if (id != keywordType) return gresponseRef::parseKeyword(id, value);
    if (type != typeNone) return gstationObject::givenTwice;
    int word = -1;
    if (gparseKeywordId(value.c_str(), word) != 1) return gstationObject::badValue;
    switch (word) {
    case keywordByte: type = typeByte; break;
    case keywordBigEndian: type = typeBigEndian; break;
    case keywordLittleEndian: type = typeLittleEndian; break;
    case keywordDecimal: type = typeDecimal; break;
    case keywordHex: type = typeHex; break;
    case keywordBinary: type = typeBinary; break;
    case keywordOctal: type = typeOctal; break;
    case keywordBcd: type = typeBcd; break;
    case keywordSignedByte: type = typeSignedByte; break;
    case keywordSignedBigEndian: type = typeSignedBigEndian; break;
    case keywordSignedLittleEndian: type = typeSignedLittleEndian; break;
    default: return gstationObject::badValue;
    }
    return gstationObject::accepted;
}

int gresponseField::validate() const {
    if (response == nullptr) return 0;
    // The text forms end at the first character that is no digit and so need no length. The
    // multi-byte binary forms must state how many bytes to combine, while a byte form without a
    // length just uses the first byte of the rest.
    switch (type) {
    case typeByte:
    case typeSignedByte: return length == 0 || length == 1 ? 1 : 0;
    case typeBigEndian:
    case typeLittleEndian:
    case typeSignedBigEndian:
    case typeSignedLittleEndian: return length >= 2 && length <= 4 ? 1 : 0;
    case typeBcd: return length >= 1 ? 1 : 0;
    case typeDecimal:
    case typeHex:
    case typeBinary:
    case typeOctal: return 1;
    default: return 0;
    }
}

int gresponseField::decodeInteger(int32_t type, const char* field, int32_t n, uint32_t& value) {
    value = 0;
    if (field == nullptr || n < 1) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(field);
    switch (type) {
    case typeDecimal:
    case typeHex:
    case typeBinary:
    case typeOctal: {
        while (n > 0 && *p == ' ') {
            ++p;
            --n;
        }
        if (n == 0) return 0;
        uint32_t v = 0;
        int32_t i = 0;
        for (; i < n; ++i) {
            const int d = digitOf(type, p[i]);
            // Text after the digits is ignored, so "123;" gives 123. A minus sign is no digit
            // either, so "-5" fails with no digit read.
            if (d < 0) break;
            switch (type) {
            case typeDecimal:
                // Tests before multiplying: with v at 429496729 a digit 5 still fits and gives
                // 4294967295, while a 6 is refused.
                if (static_cast<double>(v) > (4294967295.0 - d) * 0.1) return 0;
                v = v * 10 + static_cast<uint32_t>(d);
                break;
            case typeHex:
                // Here and in the two forms below the limit is 2^32 divided by the base, so
                // leading zeros do not count towards overflow.
                if (v >= 0x10000000u) return 0;
                v = v * 16 + static_cast<uint32_t>(d);
                break;
            case typeBinary:
                if (v >= 0x80000000u) return 0;
                v = v * 2 + static_cast<uint32_t>(d);
                break;
            default:
                if (v >= 0x20000000u) return 0;
                v = v * 8 + static_cast<uint32_t>(d);
                break;
            }
        }
        if (i == 0) return 0;
        value = v;
        return 1;
    }
    case typeBcd: {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            // A pair can add up to 165 (both nibbles 15), so from 42949672 on the next pair could
            // pass 32 bits and is refused whatever it holds. From 42949671 the largest result is
            // 4294967265, which fits.
            if (v >= 42949672u) return 0;
            // Nibbles above 9 are taken as they are.
            v = v * 100 + (p[i] >> 4) * 10u + (p[i] & 0x0Fu);
        }
        value = v;
        return 1;
    }
    default: {
        // Binary forms read at most four bytes; longer fields are refused by validate.
        if (type != typeByte && type != typeSignedByte && n > 4) n = 4;
        // typeNone also arrives here and gets 0, since binaryValue has no case for it.
        return binaryValue(type, p, n, value);
    }
    }
}

int gresponseField::decodeReal(int32_t type, const char* field, int32_t n, double& value) {
    value = 0.0;
    if (field == nullptr || n < 1) return 0;
    if (type == typeDecimal) {
        while (n > 0 && *field == ' ') {
            ++field;
            --n;
        }
        if (n == 0) return 0;
        // The reader needs a terminated text; the field lies inside a frame.
        gstr text(field, n);
        static const gnumFormat decimal(10, '.', nullptr);
        const char* end = nullptr;
        double x = 0.0;
        // The end pointer is not looked at, so trailing text is allowed: "-12.5xyz" gives -12.5.
        // Unlike decodeInteger, this path accepts a sign.
        if (decimal.parse(text.c_str(), &end, x, 1) != gnumFormat::ok) return 0;
        value = x;
        return 1;
    }
    if (type == typeBcd) {
        const auto* p = reinterpret_cast<const unsigned char*>(field);
        double x = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            // Stops before another multiplication by 100 could run past the largest double.
            if (x >= 1.7976931348623156e306) return 0;
            x = x * 100.0 + (p[i] >> 4) * 10.0 + (p[i] & 0x0F);
        }
        value = x;
        return 1;
    }
    uint32_t v = 0;
    if (!decodeInteger(type, field, n, v)) return 0;
    const bool isSigned = type == typeSignedByte || type == typeSignedBigEndian || type == typeSignedLittleEndian;
    // decodeInteger returns raw bits; only the signed types read them as negative, so FF FF FF FF
    // as typeBigEndian stays 4294967295.
    value = isSigned ? static_cast<double>(static_cast<int32_t>(v)) : static_cast<double>(v);
    return 1;
}

void gresponseField::decode(const char* field, int32_t n) {
    uint32_t v = 0;
    if (!decodeInteger(type, field, n, v)) {
        invalidate();
        return;
    }
    // Unsigned values above 2147483647 arrive in setValue as negative numbers with the same bits;
    // the receiver has to cast them back.
    setValue(static_cast<int32_t>(v));
}
