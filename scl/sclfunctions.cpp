// Texts, conversions, formatting and numbers: the evaluators of the value functions.
#include "scl/sclfunctions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/gchecksum.h"
#include "foundation/gdatetime.h"
#include "foundation/gnumformat.h"
#include "foundation/gregex.h"
#include "scl/sclarguments.h"
#include "scl/sclerror.h"

// Evaluates the value functions on texts, checksums, numbers and times. An evaluator gets
// arguments that have already been read and writes one number or text into result; helpers in the
// unnamed namespaces do the work where functions differ in a base, a byte order or a default. A
// bad argument throws an sclError placed at that argument, while failures such as a division by
// zero use the position passed in, and result is not written then. Several tests and cuts round to
// 33 bits first, which hides the last-bit noise of double arithmetic. Between calls nothing is
// kept but constant number formats; the time functions also read a global UTC flag.
void sclFunctions::compilePattern(gregex& expression, const gstr& pattern, const char* position) {
    const char* stop = expression.compile(pattern.data(), 1, 1, 0);
    // compile returns the place where it stopped. A null or a stop before the end of the pattern
    // means that part of it was not understood, so a half-read pattern is never used for a search.
    if (!stop || stop != pattern.data() + pattern.length()) throw sclError(position, sclErrorBadRegularExpression);
}

namespace {

// The reference points into the argument list and is valid as long as that list is.
const gstr& textArgument(const sclArgumentList& arguments, size_t i) { return arguments.values[i].text; }
double realArgument(const sclArgumentList& arguments, size_t i) { return arguments.values[i].number.real; }
// An integer argument whose range bits the argument reader has checked: floor(x + 0.5).
double roundedArgument(const sclArgumentList& arguments, size_t i) {
    // Halves go up: 2.5 becomes 3 and -2.5 becomes -2.
    return std::floor(arguments.values[i].number.real + 0.5);
}
const char* argumentStart(const sclArgumentList& arguments, size_t i) { return arguments.starts[i]; }

void setText(gvalue& result, const char* bytes, int32_t n) { result.setString(gstr(bytes, n)); }

// Texts whose length reaches the limit of the program's strings are refused.
void checkLength(double length, const char* position) {
    // The length is still a double here, so callers can test it before they narrow it to int32_t;
    // converting a double that does not fit has no defined result.
    if (length > sclMaxStringLength) throw sclError(position, sclErrorOverflow);
}

// --- regular expressions

using sclFunctions::compilePattern;

// --- number reading

// Reads a number after leading blanks in the format; what cannot continue the number ends
// it, and a text without a number is 0.
double readNumber(const gstr& text, const gnumFormat& format) {
    const char* p = text.data();
    while (*p == ' ') ++p;
    // Stays 0 when parse finds no number; its return value is not needed for that.
    double value = 0;
    format.parse(p, nullptr, value, 1);
    return value;
}

// The largest double divided by 256 and by 100: past them one more byte would overflow.
constexpr double byteShiftLimit = 7.022238808055921e305;
// A BCD byte holds two decimal digits, so a step multiplies by 100 instead of 256.
constexpr double bcdShiftLimit = 1.7976931348623156e306;

// The bytes as one integer, the first or the last byte most significant; with isSigned
// that byte counts from -128 to 127, which gives the two's-complement value.
double integerOfBytes(const gstr& text, int lastIsHigh, int isSigned, const char* position) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    int32_t n = text.length();
    // Needed before byteAt(0), which has no byte to read in an empty text.
    if (n == 0) return 0;
    // Counts from the most significant byte, whichever end of the text that is, so the loop below
    // is the same for both orders.
    auto byteAt = [&](int32_t k) { return lastIsHigh ? b[n - 1 - k] : b[k]; };
    // The sign comes from the top byte alone and the others are added unsigned: FF FE gives -1 *
    // 256 + 254 = -2 when signed and 65534 when not.
    double v = isSigned ? static_cast<double>(static_cast<signed char>(byteAt(0))) : byteAt(0);
    for (int32_t k = 1; k < n; ++k) {
        // Tested before the multiplication, so a growing positive value ends in an error and not
        // in infinity. Up to 53 bits the sum is exact; beyond that a double rounds the low bytes
        // away.
        if (v >= byteShiftLimit) throw sclError(position, sclErrorOverflow);
        v = v * 256 + byteAt(k);
    }
    return v;
}

// --- formatting

// Exactly `digits` digits of the rounded number in the base, a "-" before a negative one.
void appendDigits(gvalue& result, const sclArgumentList& arguments, int base, const char* digitSet) {
    double n = roundedArgument(arguments, 0);
    double digits = roundedArgument(arguments, 1);
    // One more than the digits asked for leaves room for the sign, whether or not it is used.
    checkLength(digits + 1, argumentStart(arguments, 1));
    auto k = static_cast<int32_t>(digits);
    int negative = gvalue::roundTo33Bits(n) < 0;
    if (negative) n = -n;
    gstr out;
    // The sign comes on top of the k digits, so a negative number gives a text one byte longer.
    out.setLength(k + negative);
    char* p = out.buffer();
    if (negative) *p++ = '-';
    // Fills from the right, lowest digit first. 255 in base 16 with four digits gives F, F, 0, 0
    // and so 00FF; with one digit it gives F, because the digits that find no room are dropped.
    for (int32_t i = k - 1; i >= 0; --i) {
        double digit = std::floor(std::fmod(n, base));
        // fmod of an infinite number is NaN, which must not be used as an index, so a 0 is written
        // instead.
        p[i] = std::isfinite(digit) ? digitSet[static_cast<int>(digit)] : '0';
        n = std::floor(n / base);
    }
    result.setString(std::move(out));
}

// The low k bytes of the rounded number's two's-complement form.
void appendTwosComplement(gvalue& result, const sclArgumentList& arguments, int mostSignificantFirst) {
    double n = roundedArgument(arguments, 0);
    double bytes = roundedArgument(arguments, 1);
    checkLength(bytes, argumentStart(arguments, 1));
    auto k = static_cast<int32_t>(bytes);
    // Adding 256^k maps a negative number to its two's-complement form: -2 in two bytes becomes
    // 65534, whose bytes are FF and FE.
    if (n < 0) n += std::pow(256.0, k);
    gstr out;
    out.setLength(k);
    auto* p = reinterpret_cast<unsigned char*>(out.buffer());
    for (int32_t i = 0; i < k; ++i) {
        double low = std::fmod(n, 256.0);
        if (low < 0) low += 256;   // a value below -256^k still gives its low bytes
        // Converting NaN to a byte is undefined, so a value that is not finite gives a zero byte.
        unsigned char byte = std::isfinite(low) ? static_cast<unsigned char>(std::floor(low)) : 0;
        // The loop produces the lowest byte first; for the other order it is stored from the end
        // of the buffer backwards.
        p[mostSignificantFirst ? k - 1 - i : i] = byte;
        n = std::floor(n / 256);
    }
    result.setString(std::move(out));
}

// Indexed by the digit's value, so bases 2 and 8 use the front of the same table.
constexpr char upperDigits[] = "0123456789ABCDEF";
constexpr char lowerDigits[] = "0123456789abcdef";

// --- numbers

// The maths library's value for a result too large (positive infinity with IEEE arithmetic).
const double overflowValue = HUGE_VAL;
// Single-precision constants used with exactly these values.
constexpr double singleLn2 = 0.6931471824645996;
// About 8.7e-8 larger than pi. tangent reduces its argument by this value, so another constant
// would change its results.
constexpr double singlePi = 3.1415927410125732;
// Exactly half of singlePi, the value at which tangent refuses its argument.
constexpr double singleHalfPi = 1.5707963705062866;

// A value of a logarithm's or root's domain test: rounded to 33 bits.
double rounded33(double x) { return gvalue::roundTo33Bits(x); }

}  // namespace

namespace sclFunctions {

// ---------------------------------------------------------------- texts

void left(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    // The limit is applied while the count is still a double, so a huge count gives the whole text
    // instead of a failed conversion.
    double count = std::min<double>(roundedArgument(arguments, 1), text.length());
    setText(result, text.data(), static_cast<int32_t>(count));
}

// Starts count bytes before the end: 2 from "abcde" starts at offset 3 and gives "de". A count
// beyond the length gives the whole text.
void right(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    auto count = static_cast<int32_t>(std::min<double>(roundedArgument(arguments, 1), text.length()));
    setText(result, text.data() + text.length() - count, count);
}

// Takes a 1-based start and a count: "abcdef", 2, 3 gives "bcd". A start behind the text gives an
// empty text, not an error.
void mid(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    double index = roundedArgument(arguments, 1) - 1;
    double count = roundedArgument(arguments, 2);
    if (count == 0 || index >= text.length()) {
        setText(result, "", 0);
        return;
    }
    auto from = static_cast<int32_t>(index);
    // Cuts the count to what is left behind the start: "abc", 2, 9 has two bytes left and gives
    // "bc".
    auto n = static_cast<int32_t>(std::min<double>(count, text.length() - from));
    setText(result, text.data() + from, n);
}

// Counts bytes, including zero bytes within the text.
void length(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, textArgument(arguments, 0).length());
}

// Gives the 1-based place of the first occurrence or -1. An empty search text is found at once, so
// the result is 1.
void find(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    size_t at = textArgument(arguments, 0).view().find(textArgument(arguments, 1).view());
    sclSetReal(result, at == std::string_view::npos ? -1.0 : static_cast<double>(at) + 1);
}

namespace {
// The first match of the pattern anywhere in the text: its start and end offsets, or none.
bool searchPattern(const sclArgumentList& arguments, int32_t& start, int32_t& end) {
    const gstr& text = textArgument(arguments, 0);
    // The 1 lets the pattern match nothing, as for the middle pattern in decodeRegex.
    gregex expression(1);
    compilePattern(expression, textArgument(arguments, 1), argumentStart(arguments, 1));
    const gregex* list[1] = {&expression};
    gpatternSearch search;
    // start and end are left untouched when nothing matches, so callers look at them only after a
    // true result.
    if (!search.search(list, 1, text.data(), text.length(), 0, 0)) return false;
    start = static_cast<int32_t>(search.position(0) - text.data());
    end = static_cast<int32_t>(search.position(1) - text.data());
    return true;
}
}  // namespace

// An empty pattern gives 1 without being compiled, the same answer find gives for an empty search
// text.
void regexStart(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    if (textArgument(arguments, 1).length() == 0) return sclSetReal(result, 1);
    int32_t start = 0, end = 0;
    sclSetReal(result, searchPattern(arguments, start, end) ? start + 1 : -1);
}

// The end offset lies one past the match, which equals the 1-based number of its last byte, so
// nothing is added. A match at offsets 1 to 3 gives 2 from regexStart and 3 from here. An empty
// match at the start of the text gives 1 and 0.
void regexEnd(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    if (textArgument(arguments, 1).length() == 0) return sclSetReal(result, 1);
    int32_t start = 0, end = 0;
    sclSetReal(result, searchPattern(arguments, start, end) ? end : -1);
}

// ---------------------------------------------------------------- checksums

namespace {

constexpr int bitsPerLane = 8;
constexpr int maxLanes = 4;

// A sum or exclusive-or in lanes of the width (in bits) the second argument gives.
void setLaneValue(gvalue& result, const sclArgumentList& arguments, gchecksumType type, bool firstHigh) {
    double width = roundedArgument(arguments, 1);
    int32_t variant = -1;
    // Widths that are not a multiple of 8 or exceed 32 keep the -1. The test runs on the double,
    // so the conversion to int below it stays in range.
    if (std::fmod(width, bitsPerLane) == 0 && width <= bitsPerLane * maxLanes)
        variant = gchecksumLaneVariant(static_cast<int>(width) / bitsPerLane, firstHigh);
    // Catches both a width refused above and one for which gchecksumLaneVariant gives a negative
    // variant.
    if (variant < 0) throw sclError(argumentStart(arguments, 1), sclErrorIllegalValue);
    sclSetReal(result, computeChecksum(textArgument(arguments, 0), type, variant, 0, 0));
}

// Keeps the low 8 bits, so the result is a text of exactly one byte, not a number.
void setByte(gvalue& result, uint32_t value) {
    const auto byte = static_cast<char>(value & 0xFFu);
    setText(result, &byte, 1);
}

// A CRC over the text; a start value and a final exclusive-or may follow it, both or neither.
void setCrc(gvalue& result, const sclArgumentList& arguments, gchecksumType type, uint32_t init, uint32_t xorout) {
    constexpr size_t withParameters = 3;
    // With the text alone the caller's defaults for init and xorout stay in force.
    const size_t count = arguments.values.size();
    if (count > 1) {
        // A start value without a final exclusive-or is reported behind the second argument, where
        // the third would have to follow.
        if (count < withParameters) throw sclError(arguments.ends[1], sclErrorTooFewParameters);
        if (count > withParameters) throw sclError(arguments.ends[2], sclErrorTooManyParameters);
        // getUnsigned writes into the by-value parameters, replacing the defaults for this call
        // only.
        if (!arguments.values[1].getUnsigned(init))
            throw sclError(argumentStart(arguments, 1), sclErrorUnsignedIntegerExpected);
        if (!arguments.values[2].getUnsigned(xorout))
            throw sclError(argumentStart(arguments, 2), sclErrorUnsignedIntegerExpected);
    }
    sclSetReal(result, computeChecksum(textArgument(arguments, 0), type, 0, init, xorout));
}

constexpr uint32_t crc16Init = 0;
constexpr uint32_t crc16Xorout = 0;
constexpr uint32_t crcCcittInit = 0xFFFF;
constexpr uint32_t crcCcittXorout = 0;
// The widely used CRC-32 starts from all ones and inverts its final value, hence the two equal
// constants.
constexpr uint32_t crc32Init = 0xFFFFFFFF;
constexpr uint32_t crc32Xorout = 0xFFFFFFFF;

}  // namespace

// The sum comes back as a number; byteSumCharacter and exclusiveOrCharacter give a one-byte text
// instead, which a program can append to a message directly.
void byteSum(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, computeChecksum(textArgument(arguments, 0), gchecksumType::sum, 0, 0, 0));
}

// Differs from laneSumFirstLow only in which byte of a lane counts as the high one.
void laneSumFirstHigh(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLaneValue(result, arguments, gchecksumType::sum, true);
}

void laneSumFirstLow(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLaneValue(result, arguments, gchecksumType::sum, false);
}

void byteSumCharacter(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setByte(result, computeChecksum(textArgument(arguments, 0), gchecksumType::byteSum8, 0, 0, 0));
}

void exclusiveOrCharacter(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setByte(result, computeChecksum(textArgument(arguments, 0), gchecksumType::exclusiveOr, 0, 0, 0));
}

void laneExclusiveOrFirstHigh(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLaneValue(result, arguments, gchecksumType::exclusiveOr, true);
}

void laneExclusiveOrFirstLow(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLaneValue(result, arguments, gchecksumType::exclusiveOr, false);
}

void printableCheckCharacter(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setByte(result, computeChecksum(textArgument(arguments, 0), gchecksumType::printable, 0, 0, 0));
}

// The three CRC functions differ in the algorithm and the default parameters they pass; setCrc
// handles the optional arguments for them.
void crc16Reflected(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setCrc(result, arguments, gchecksumType::crc16Reflected, crc16Init, crc16Xorout);
}

void crcCcitt(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setCrc(result, arguments, gchecksumType::crc16, crcCcittInit, crcCcittXorout);
}

void crc32(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setCrc(result, arguments, gchecksumType::crc32, crc32Init, crc32Xorout);
}

// ---------------------------------------------------------------- conversions

void ascii(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    // The cast keeps bytes from 0x80 up positive, from 128 to 255. An empty text gives 0, just
    // like a text that starts with a zero byte.
    sclSetReal(result, text.length() ? static_cast<unsigned char>(text[0]) : 0);
}

// The same byte read as -128 to 127: 0xE9 gives -23 here and 233 in ascii.
void signedAscii(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    sclSetReal(result, text.length() ? static_cast<signed char>(text[0]) : 0);
}

void bcdValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    double v = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (v >= bcdShiftLimit) throw sclError(argumentStart(arguments, 0), sclErrorOverflow);
        auto byte = static_cast<unsigned char>(text[i]);
        // The high half of a byte is the tens digit: 12 34 (hex) gives 12 * 100 + 34 = 1234.
        // Halves above 9 are not refused and count with their value, so 1F gives 10 + 15 = 25.
        v = v * 100 + 10 * (byte >> 4) + (byte & 0x0F);
    }
    sclSetReal(result, v);
}

void binaryValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    // The format depends on no setting, so one instance is built on first use and serves later
    // calls.
    static const gnumFormat format(2, '.');
    sclSetReal(result, readNumber(textArgument(arguments, 0), format));
}

void octalValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    static const gnumFormat format(8, '.');
    sclSetReal(result, readNumber(textArgument(arguments, 0), format));
}

void hexValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    static const gnumFormat format(16, '.');
    sclSetReal(result, readNumber(textArgument(arguments, 0), format));
}

// Unlike its neighbours, this builds the format on every call, because a static one would keep the
// separator of the first call.
void localeValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gnumFormat format(10);   // the user's decimal separator, as it is now
    sclSetReal(result, readNumber(textArgument(arguments, 0), format));
}

void programValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    static const gnumFormat format(0, '.');
    sclSetReal(result, readNumber(textArgument(arguments, 0), format));
}

void firstHighValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, integerOfBytes(textArgument(arguments, 0), 0, 0, argumentStart(arguments, 0)));
}

void lastHighValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, integerOfBytes(textArgument(arguments, 0), 1, 0, argumentStart(arguments, 0)));
}

void signedFirstHighValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, integerOfBytes(textArgument(arguments, 0), 0, 1, argumentStart(arguments, 0)));
}

void signedLastHighValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, integerOfBytes(textArgument(arguments, 0), 1, 1, argumentStart(arguments, 0)));
}

void escapedText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr value;
    // Throws when the escapes cannot be read, so no partly converted text reaches the program.
    if (!value.parseSingleValue(textArgument(arguments, 0).data()))
        throw sclError(argumentStart(arguments, 0), sclErrorBadCStyleString);
    // A null string becomes an empty one, so that the result is a text of length 0.
    if (value.isNull()) value.assign("", 0);
    result.setString(std::move(value));
}

void hexText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr bytes;
    // The position is that of the whole argument, not of the digit that failed.
    if (!bytes.fromHexBytes(textArgument(arguments, 0))) throw sclError(argumentStart(arguments, 0), sclErrorBadHexValueString);
    if (bytes.isNull()) bytes.assign("", 0);
    result.setString(std::move(bytes));
}

void decodeRegex(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& text = textArgument(arguments, 0);
    // A prefix and a suffix must match something; the pattern may match nothing.
    gregex prefix(0), pattern(1), suffix(0);
    // The slots stand for prefix, pattern and suffix in this order; a null slot means that the
    // part is absent. The list points to the locals above, which must live through the search.
    const gregex* list[3] = {nullptr, &pattern, nullptr};
    // An empty prefix is left out instead of being compiled, since a prefix has to match
    // something; the suffix is treated the same way.
    if (textArgument(arguments, 1).length()) {
        compilePattern(prefix, textArgument(arguments, 1), argumentStart(arguments, 1));
        list[0] = &prefix;
    }
    compilePattern(pattern, textArgument(arguments, 2), argumentStart(arguments, 2));
    if (textArgument(arguments, 3).length()) {
        compilePattern(suffix, textArgument(arguments, 3), argumentStart(arguments, 3));
        list[2] = &suffix;
    }
    gpatternSearch search;
    // Without a suffix the pattern takes as much as it can.
    int mode = list[2] ? 0 : 2;
    // No match gives an empty text, which a program cannot tell from a pattern that matched
    // nothing.
    if (!search.search(list, 3, text.data(), text.length(), 1, mode)) {
        setText(result, "", 0);
        return;
    }
    // The pattern's slot holds where it begins whether or not a prefix was matched.
    const char* from = search.position(1);
    // Slot 2 begins where the pattern ends, so prefix and suffix are not part of the result: with
    // prefix "a=" and suffix ";" the text "a=12;" yields "12" for a pattern that matches the
    // digits.
    const char* to = search.position(2);
    setText(result, from, static_cast<int32_t>(to - from));
}

// ---------------------------------------------------------------- formatting

void localeString(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    const gnumFormat format(10);   // the user's decimal separator, as it is now
    gstr out;
    format.appendToStringExp(out, realArgument(arguments, 0));
    result.setString(std::move(out));
}

// The point is fixed here, so the text does not change with the user's settings as the one from
// localeString does.
void programString(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    static const gnumFormat format(10, '.');
    gstr out;
    format.appendToStringExp(out, realArgument(arguments, 0));
    result.setString(std::move(out));
}

// Writes w digits, a point and d decimals, padded with zeros, and a "-" in front of a negative
// number. With w = 3 and d = 2, -3.14159 gives -003.14. With d = 0 the point is left out as well,
// so 7.6 in three digits gives 008.
void fixedPoint(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    constexpr double maxDigits = 100;
    double x = realArgument(arguments, 0);
    double w = roundedArgument(arguments, 1);
    double d = roundedArgument(arguments, 2);
    if (w == 0 && d == 0) {
        setText(result, "", 0);
        return;
    }
    // Together with the fmod below, these limits keep the printed number within the buffer.
    if (w > maxDigits) throw sclError(argumentStart(arguments, 1), sclErrorIllegalValue);
    if (d > maxDigits) throw sclError(argumentStart(arguments, 2), sclErrorIllegalValue);
    // Cuts off digits that could never be shown, since at most 100 digits stand before the point.
    x = std::fmod(x, 1e101);
    // The 1 is for the decimal point.
    auto width = static_cast<int>(d == 0 ? w : w + d + 1);
    // The format is fixed; width and decimals go in as arguments. 1e101 needs 102 digits,
    // plus the point and 100 decimals.
    char buffer[204];
    // The absolute value is printed, so neither the zero padding nor the cut below can touch the
    // sign.
    int written = std::snprintf(buffer, sizeof buffer, "%0*.*f", width, static_cast<int>(d), std::fabs(x));
    if (written < 0) written = 0;
    // snprintf returns the length it wanted to write, which has to be held to what the buffer can
    // contain.
    int n = std::min<int>(written, sizeof buffer - 1);
    int keep = std::min(n, width);
    gstr out;
    if (x < 0) out.appendChar('-');
    // Keeps the last width characters, so a number that is too large loses its leading digits:
    // 12345.678 with w = 3 and d = 2 prints as 12345.68 and leaves 345.68.
    out.append(buffer + n - keep, keep);
    if (out.isNull()) out.assign("", 0);
    result.setString(std::move(out));
}

// The four digit functions share appendDigits and pass only a base and a digit set.
void binaryDigits(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendDigits(result, arguments, 2, upperDigits);
}

void octalDigits(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendDigits(result, arguments, 8, upperDigits);
}

void hexDigits(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendDigits(result, arguments, 16, upperDigits);
}

void lowerHexDigits(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendDigits(result, arguments, 16, lowerDigits);
}

void bcdBytes(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    double n = roundedArgument(arguments, 0);
    // The packed digits have no place for a sign, so a negative number is refused.
    if (gvalue::roundTo33Bits(n) < 0) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    double bytes = roundedArgument(arguments, 1);
    checkLength(bytes, argumentStart(arguments, 1));
    auto k = static_cast<int32_t>(bytes);
    gstr out;
    out.setLength(k);
    auto* p = reinterpret_cast<unsigned char*>(out.buffer());
    // Takes two decimal digits at a time from the low end: 1234 in three bytes gives 00 12 34
    // (hex), and in one byte just 34.
    for (int32_t i = k - 1; i >= 0; --i) {
        double pair = std::floor(std::fmod(n, 100.0));
        int d = std::isfinite(pair) ? static_cast<int>(pair) : 0;
        p[i] = static_cast<unsigned char>((d / 10) << 4 | d % 10);
        n = std::floor(n / 100);
    }
    result.setString(std::move(out));
}

// Differs from lastHighBytes only in the byte order passed on.
void firstHighBytes(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendTwosComplement(result, arguments, 1);
}

void lastHighBytes(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    appendTwosComplement(result, arguments, 0);
}

void character(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    uint8_t byte = 0;
    arguments.values[0].getByte(byte);
    setText(result, reinterpret_cast<const char*>(&byte), 1);
}

// ---------------------------------------------------------------- numbers

void absolute(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::fabs(realArgument(arguments, 0)));
}

// Rounds halves upward also below zero, so -2.5 gives -2.
void roundHalfUp(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::floor(realArgument(arguments, 0) + 0.5));
}

// The rounding to 33 bits comes first, so a value a hair below 3, such as 2.9999999999999, gives 3
// and not 2.
void roundDown(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::floor(rounded33(realArgument(arguments, 0))));
}

void roundUp(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::ceil(rounded33(realArgument(arguments, 0))));
}

void modulo(sclTask&, gvalue& result, sclArgumentList& arguments, const char* position) {
    // Factors that move a quotient a hair away from an integer onto it before it is cut.
    constexpr double above = 1.000000000001;
    constexpr double below = 0.999999999999;
    double a = realArgument(arguments, 0);
    double b = realArgument(arguments, 1);
    // Placed at the position passed in and not at the divisor.
    if (b == 0) throw sclError(position, sclErrorDivisionByZero);
    double q = a / b;
    // Floor for a positive and ceiling for a negative divisor make the remainder non-negative in
    // both cases: 7 and 3 give 7 - 6 = 1, -7 and 3 give -7 + 9 = 2, and -7 and -3 also give -7 + 9
    // = 2. The factor matters for 0.3 and 0.1, whose quotient is 2.9999999999999996: it is lifted
    // past 3, so the cut gives 3 and not 2.
    double whole = b > 0 ? std::floor(q * (q > 0 ? above : below)) : std::ceil(q * (q < 0 ? above : below));
    // Both sides are rounded before the subtraction, so 0.3 less 0.1 * 3 gives 0 and not a tiny
    // negative number.
    sclSetReal(result, rounded33(a) - rounded33(b * whole));
}

void exponential(sclTask&, gvalue& result, sclArgumentList& arguments, const char* position) {
    double r = std::exp(realArgument(arguments, 0));
    // An exponent above roughly 709.78 exceeds the range of a double. A very negative one gives 0
    // and is no error.
    if (r == overflowValue) throw sclError(position, sclErrorOverflow);
    sclSetReal(result, r);
}

namespace {
double positiveArgument(const sclArgumentList& arguments) {
    double x = realArgument(arguments, 0);
    // The test uses the rounded value, but the unrounded x is returned, so the logarithm loses no
    // precision.
    if (rounded33(x) <= 0) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    return x;
}
}  // namespace

void naturalLog(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::log(positiveArgument(arguments)));
}

// singleLn2 is slightly larger than the natural logarithm of 2, so the result for 8 lies about
// 8e-9 below 3. A caller that needs a whole number has to round it.
void binaryLog(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::log(positiveArgument(arguments)) / singleLn2);
}

void decimalLog(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::log10(positiveArgument(arguments)));
}

void squareRoot(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    double x = realArgument(arguments, 0);
    if (rounded33(x) < 0) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    // A negative value that passes the rounded test counts as 0, since sqrt would give NaN for it.
    sclSetReal(result, x <= 0 ? 0.0 : std::sqrt(x));
}

void sine(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::sin(realArgument(arguments, 0)));
}

void cosine(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, std::cos(realArgument(arguments, 0)));
}

void tangent(sclTask&, gvalue& result, sclArgumentList& arguments, const char* position) {
    // Brings the angle into one period first; the remainder keeps the sign of the argument, which
    // is why fabs follows.
    double v = std::fmod(realArgument(arguments, 0), singlePi);
    // The equality holds only for angles that round to exactly singleHalfPi in 33 bits.
    if (std::fabs(rounded33(v)) == singleHalfPi) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    double r = std::tan(v);
    if (r == overflowValue) throw sclError(position, sclErrorOverflow);
    sclSetReal(result, r);
}

}  // namespace sclFunctions

// ---------------------------------------------------------------- dates and times

namespace {

// The flag is read anew on each call, so a change takes effect at the next one. Relaxed order is
// enough because no other data is read on the strength of it.
int useUtc() { return gUseGMT.load(std::memory_order_relaxed) != 0; }

// The calendar fields of a time argument, taken without zone conversion; a time before
// 1901 or one that does not convert is refused at the argument.
gdateTime dateOfArgument(const sclArgumentList& arguments) {
    gdateTime date;
    date.fromSeconds(realArgument(arguments, 0));
    // validate returns the index of a bad field and a negative number when the date is good; a
    // converted time has no argument per field, so the index is not used here.
    if (date.validate() >= 0) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    return date;
}

void setLocaleName(gvalue& result, int32_t type) {
    gstr name;
    getLocaleString(name, type);
    // A name the locale does not supply becomes an empty text.
    if (name.isNull()) name.assign("", 0);
    result.setString(std::move(name));
}

void setInterval(gvalue& result, const sclArgumentList& arguments, int hours) {
    // The rounded value is both tested and formatted, so noise in the last bits does not reach the
    // text.
    double s = rounded33(realArgument(arguments, 0));
    if (s < 0) throw sclError(argumentStart(arguments, 0), sclErrorIllegalValue);
    gstr text;
    formatInterval(text, s, hours);
    result.setString(std::move(text));
}

}  // namespace

namespace sclFunctions {

void now(sclTask&, gvalue& result, sclArgumentList&, const char*) { sclSetReal(result, gnowSeconds(useUtc())); }

// When the program's clock is UTC, local time and UTC are the same, and the time passes through
// unchanged; otherwise toUtc and toLocal convert in opposite directions.
void toUtc(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    double t = realArgument(arguments, 0);
    sclSetReal(result, useUtc() ? t : localToUtcSeconds(t));
}

void toLocal(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    double t = realArgument(arguments, 0);
    sclSetReal(result, useUtc() ? t : utcToLocalSeconds(t));
}

// This and the field functions after it share dateOfArgument, so they refuse the same times, and
// none of them shifts the value into another zone.
void year(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).year);
}

void month(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).month);
}

void day(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).day);
}

void hours(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).hour);
}

void minutes(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).minute);
}

void seconds(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).second);
}

// Counts from 1, which weekdayName relies on when it subtracts 1.
void weekday(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, dateOfArgument(arguments).dayOfWeek());
}

void monthName(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    // Relies on the twelve name constants following one another: month 3 becomes glocaleMonthName1
    // + 2.
    setLocaleName(result, glocaleMonthName1 + dateOfArgument(arguments).month - 1);
}

void monthAbbreviation(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLocaleName(result, glocaleShortMonthName1 + dateOfArgument(arguments).month - 1);
}

void weekdayName(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    // The same offset scheme as for months, starting from day number 1.
    setLocaleName(result, glocaleDayName1 + dateOfArgument(arguments).dayOfWeek() - 1);
}

void weekdayAbbreviation(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setLocaleName(result, glocaleShortDayName1 + dateOfArgument(arguments).dayOfWeek() - 1);
}

void dateTimeText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    constexpr int localeForm = 0;
    result.setString(dateOfArgument(arguments).toText(localeForm));
}

// Builds a time from year, month, day, hour, minute and second, given in this order and each
// rounded to a whole number.
void makeTime(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    int32_t field[6];
    for (size_t i = 0; i < 6; ++i) field[i] = static_cast<int32_t>(roundedArgument(arguments, i));
    gdateTime date(field[0], field[1], field[2], field[3], field[4], field[5]);
    int bad = date.validate();
    // The fields are in the same order as the arguments, so the index from validate also names the
    // argument at which the error is placed.
    if (bad >= 0) throw sclError(argumentStart(arguments, static_cast<size_t>(bad)), sclErrorIllegalValue);
    sclSetReal(result, date.toSeconds());
}

// Shares setInterval with intervalHours; the last argument alone selects the form, and both refuse
// negative intervals.
void intervalMinutes(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setInterval(result, arguments, 0);
}

void intervalHours(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setInterval(result, arguments, 1);
}

}  // namespace sclFunctions
