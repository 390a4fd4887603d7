// The buffered stream and its encodings: integers, reals and tagged strings.
#include "foundation/gstream.h"

#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "foundation/fsocketerror.h"
#include "foundation/gstr.h"

namespace {

// The infinity texts: the words padded with blanks to 22 characters, then a NUL.
constexpr char positiveInfinityText[23] = "positive infinity     ";
constexpr char negativeInfinityText[23] = "negative infinity     ";
static_assert(sizeof(positiveInfinityText) == 23 && sizeof(negativeInfinityText) == 23);

constexpr int32_t realTextLength = 23;

// The largest finite values as older peers get them in place of the infinities: rounded
// toward zero, since the correctly rounded "1.797693134862316e+308" is above the largest
// double and reads back as infinity.
constexpr char positiveClampedText[24] = "+1.797693134862315e+308";
constexpr char negativeClampedText[24] = "-1.797693134862315e+308";

// The C locale for reading numbers, so that a user's decimal comma never changes the
// wire format. Made once; locale objects are safe to share between threads.
locale_t cNumericLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

gstream::gstream() : m_buffer(new unsigned char[bufferSize]) {}

gstream::~gstream() = default;

void gstream::write(const void* bytes, int32_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        int32_t room = bufferSize - m_used;
        int32_t take = n < room ? n : room;
        std::memcpy(m_buffer.get() + m_used, p, static_cast<size_t>(take));
        m_used += take;
        p += take;
        n -= take;
        if (m_used == bufferSize) {
            // Emptied before the pass so that a throwing writeRaw cannot leave a full
            // buffer behind for the next write to overrun.
            m_used = 0;
            writeRaw(m_buffer.get(), bufferSize);
        }
    }
}

void gstream::flush() {
    if (m_used == 0) return;
    int32_t n = m_used;
    m_used = 0;
    writeRaw(m_buffer.get(), n);
}

void gstream::writeUInt32(uint32_t value) {
    unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    write(bytes, 4);
}

void gstream::writeInt32(int32_t value) { writeUInt32(static_cast<uint32_t>(value)); }

uint32_t gstream::readUInt32(uint32_t& value) {
    unsigned char bytes[4];
    readRaw(bytes, 4);
    value = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
            (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return value;
}

int32_t gstream::readInt32(int32_t& value) {
    uint32_t raw;
    readUInt32(raw);
    value = static_cast<int32_t>(raw);
    return value;
}

uint8_t gstream::readByte(uint8_t& value) {
    readRaw(&value, 1);
    return value;
}

void gstream::formatDouble(double value, uint32_t peerVersion, char out[23]) {
    // Not-a-number travels as plus infinity.
    if (std::isnan(value)) value = HUGE_VAL;
    if (peerVersion < gpeerSince::infinities) {
        // Older peers cannot read the infinity words: give them the largest numbers (their
        // text is rounded toward zero below).
        if (value == HUGE_VAL) value = DBL_MAX;
        else if (value == -HUGE_VAL) value = -DBL_MAX;
    }
    if (value == HUGE_VAL) {
        std::memcpy(out, positiveInfinityText, realTextLength);
        return;
    }
    if (value == -HUGE_VAL) {
        std::memcpy(out, negativeInfinityText, realTextLength);
        return;
    }
    // "%-+23.15e" with a three-digit exponent: sign, digit, point, 15 digits, "e", the
    // exponent's sign and three digits. The digits come from to_chars (correctly rounded
    // and free of any locale); the sign and exponent width are laid out here.
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 15);
    const char* e = static_cast<const char*>(std::memchr(digits, 'e', static_cast<size_t>(result.ptr - digits)));
    // The mantissa is always "d." and 15 digits: 17 characters.
    out[0] = std::signbit(value) ? '-' : '+';
    std::memcpy(out + 1, digits, 17);
    out[18] = 'e';
    out[19] = e[1];
    int exponent = 0;
    for (const char* p = e + 2; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    out[20] = static_cast<char>('0' + exponent / 100);
    out[21] = static_cast<char>('0' + exponent / 10 % 10);
    out[22] = static_cast<char>('0' + exponent % 10);
    // For an older peer the largest values must read back finite: where the correctly
    // rounded text is above the largest double, the text rounded toward zero goes instead.
    if (peerVersion < gpeerSince::infinities && std::isinf(parseDouble(out)))
        std::memcpy(out, std::signbit(value) ? negativeClampedText : positiveClampedText, realTextLength);
}

double gstream::parseDouble(const char text[23]) {
    if (std::memcmp(text, positiveInfinityText, realTextLength) == 0) return HUGE_VAL;
    if (std::memcmp(text, negativeInfinityText, realTextLength) == 0) return -HUGE_VAL;
    char terminated[realTextLength + 1];
    std::memcpy(terminated, text, realTextLength);
    terminated[realTextLength] = 0;
    return strtod_l(terminated, nullptr, cNumericLocale());
}

void gstream::writeDouble(double value) {
    char text[realTextLength];
    formatDouble(value, m_peerVersion, text);
    write(text, realTextLength);
}

double gstream::readDouble(double& value) {
    char text[realTextLength];
    readRaw(text, realTextLength);
    value = parseDouble(text);
    return value;
}

// --- strings: a tag of the length's XOR pattern and the length, then the bytes

void gstr::writeTo(gstream& stream) const {
    if (isNull()) {
        stream.writeUInt32(0xFFFFFFFFu);
        return;
    }
    // A length of 32768 or more would give a tag that every reader refuses (and one of
    // 65536 or more would be cut): refuse it here, before any of it is written.
    if (length() > gstreamMaxStringLength) throw fsocketError(fsocketError::protocolError);
    uint32_t n = static_cast<uint32_t>(length());
    stream.writeUInt32(((n ^ 0x5555u) << 16) | n);
    stream.write(data(), length());
}

int gstr::readFrom(gstream& stream, int throwOnError) {
    uint32_t tag;
    stream.readUInt32(tag);
    if (tag == 0xFFFFFFFFu) {
        gstr none;
        take(none);
        return 1;
    }
    // The high half, sign-extended, must be the low half XOR 0x5555; a tag with its top
    // bit set can never pass, so no length above 32767 is accepted.
    int32_t high = static_cast<int32_t>(tag) >> 16;
    int32_t n = static_cast<int32_t>(tag & 0xFFFFu);
    if ((high ^ 0x5555) != n) {
        if (throwOnError) throw fsocketError(fsocketError::protocolError);
        gstr none;
        take(none);
        return 0;
    }
    gstr received;
    received.setLength(n);
    if (n > 0) stream.readRaw(received.buffer(), n);
    take(received);
    return 1;
}
