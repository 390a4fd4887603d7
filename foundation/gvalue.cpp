#include "foundation/gvalue.h"

#include <cmath>
#include <cstring>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"

namespace {

// floor(x + 0.5) as an integer of [lo, hi]. The range bits already promise that the value
// fits; the clamp only guards against bits that came from a peer with a value that
// does not match them.
double roundedWithin(double x, double lo, double hi) {
    double r = std::floor(x + 0.5);
    if (!(r >= lo)) return lo;
    if (r > hi) return hi;
    return r;
}

bool isRealFlags(int32_t flags) {
    return flags == 2 || flags == 10 || flags == 74 || flags == 90 || flags == 122 || flags == 58 || flags == 50;
}

}  // namespace

double gvalue::roundRareTo33Bits(double x) {
    if (x == 0 || !std::isfinite(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);
    double r = std::floor(std::ldexp(m, 33) + 0.5);
    return std::ldexp(r, e - 33);
}

int32_t gvalue::classify(double x) {
    if (x >= -2147483648.0 && x <= 4294967295.0) {
        // A whole number here has fewer than 33 significant bits: rounding keeps it.
        int64_t i = static_cast<int64_t>(x);
        if (static_cast<double>(i) == x) return classifyWhole(i);
    } else if (!(std::fabs(x) < 8589934592.0)) {
        // NaN, an infinity, or a magnitude that rounding cannot bring into the ranges.
        return kindReal;
    }
    double d = roundTo33Bits(x);
    if (d < -2147483648.0 || d > 4294967295.0 || d != std::ceil(d)) return kindReal;
    return classifyWhole(static_cast<int64_t>(d));
}

void gvalue::setReal(double x) {
    if (kind() == kindString) {
        gstr none;
        text.take(none);
    }
    number.real = x;
    flags = classify(x);
}

int gvalue::getString(gstr& out) const {
    if (kind() != kindString) return 0;
    out.assignFrom(text);
    return 1;
}

int gvalue::takeString(gstr& out) {
    if (kind() != kindString) return 0;
    out.take(text);
    return 1;
}

int gvalue::getInt(int32_t& out) const {
    if (!(flags & fitsInt32)) return 0;
    out = static_cast<int32_t>(roundedWithin(number.real, -2147483648.0, 2147483647.0));
    return 1;
}

int gvalue::getUnsigned(uint32_t& out) const {
    if (!(flags & fitsUInt32)) return 0;
    out = static_cast<uint32_t>(roundedWithin(number.real, 0.0, 4294967295.0));
    return 1;
}

int gvalue::getPositive(uint32_t& out) const {
    if (!(flags & fitsPositive)) return 0;
    out = static_cast<uint32_t>(roundedWithin(number.real, 0.0, 4294967295.0));
    return 1;
}

int gvalue::getByte(uint8_t& out) const {
    if (!(flags & fitsByte)) return 0;
    // A signed byte (-128 to -1) gives the same eight bits as its unsigned form.
    out = static_cast<uint8_t>(static_cast<int32_t>(roundedWithin(number.real, -128.0, 255.0)) & 0xFF);
    return 1;
}

void gvalue::moveFrom(gvalue& other) noexcept {
    if (&other == this) return;
    if (other.flags == kindString) {
        text.take(other.text);
    } else {
        number = other.number;
    }
    flags = other.flags;
    other.flags = 0;
}

void gvalue::write(gstream& stream) const {
    // A text too long to travel is refused before the flags go out, so that nothing of
    // this value is left half written.
    if (kind() == kindString && text.length() > gstreamMaxStringLength)
        throw fsocketError(fsocketError::protocolError);
    stream.writeInt32(flags);
    switch (kind()) {
    case kindString:
        text.writeTo(stream);
        break;
    case kindReal:
        stream.writeDouble(number.real);
        break;
    case kindBoolean:
        stream.writeByte(number.boolean != 0 ? 1 : 0);
        break;
    default:
        break;
    }
}

void gvalue::read(gstream& stream) {
    int32_t received;
    stream.readInt32(received);
    // Only the flag values a writer can produce are taken: anything else would let a peer
    // claim range bits for a kind that has no number.
    if (received == kindString) {
        gstr value;
        value.readFrom(stream, 1);
        text.take(value);
        flags = received;
        return;
    }
    if (received != 0 && received != kindBoolean && !isRealFlags(received))
        throw fsocketError(fsocketError::protocolError);
    if (isRealFlags(received)) {
        double x;
        stream.readDouble(x);
        number.real = x;
    } else if (received == kindBoolean) {
        uint8_t byte;
        stream.readByte(byte);
        number.boolean = byte != 0 ? 1 : 0;
    }
    gstr none;
    text.take(none);
    flags = received;
}
