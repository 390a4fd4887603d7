/*
 * Turns configuration lines into field settings, then uses these to read numbers from received
 * bytes or to fit outgoing texts. The lines go to parseKeyword, end then replaces "not given"
 * states by defaults, and validate tells whether a number field's settings go together. decode
 * picks the reading by type: byte and BCD encodings are combined from raw bytes, text types go on
 * to decodeText, which calls skipLeading before the digits and endAtWidth after them. The decode
 * methods keep no state between calls and move the cursor only on success, so a caller can try
 * again from the same place.
 */
#include "devices/family2/gnumberfield.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "devices/family2/gvalueencoding.h"
#include "station/gkeywordids.h"
#include "station/gstationobject.h"

namespace {

// The value of a hexadecimal digit, -1 for any other byte.
int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The test for d >= 0 drops the -1 of other bytes, and the radix then drops digits too large for
// it: 'a' counts in radix 16 but ends a decimal number.
bool isDigitOf(unsigned char c, int32_t radix) {
    const int d = digitValue(c);
    return d >= 0 && d < radix;
}

// An empty set contains no byte here. Its other meaning, to skip up to the first digit or to the
// width, is handled by skipLeading and endAtWidth before they ask.
bool inSet(const gstr& set, unsigned char c) {
    return set.length() > 0 && std::memchr(set.data(), c, static_cast<size_t>(set.length())) != nullptr;
}

// The state is tested first, so a symbol configured as NONE matches no byte, whatever its
// character member holds.
bool is(const gcharSpec& spec, unsigned char c) { return spec.state == gcharSpec::given && spec.character == c; }

// Reads "n" or "n, trailing". The width is stored last, so a refused trailing set leaves it at -1
// and a later WIDTH line is not taken for a second one.
int readWidth(const gstr& value, int32_t& width, gstr& trailing) {
    if (width != -1) return gstationObject::givenTwice;
    const char* rest = nullptr;
    int32_t n = 0;
    const int result = gparseInt32Prefix(value.c_str(), &rest, n);
    if (result == 0 || n < 0) return gstationObject::badValue;
    // Text after a width of 0 is ignored, since trailing characters only matter when there is a
    // width to fill: "0, anything, at all" is accepted.
    if (result == 2 && n > 0) {
        // The trailing characters: one value that ends the line.
        gstr set;
        if (set.readToken(rest, nullptr, 0) != 1) return gstationObject::badValue;
        // A null trailing set means "not given". An empty one must stay distinct from it, because
        // endAtWidth then accepts any bytes up to the width.
        if (set.isNull()) set.assign("", 0);
        trailing.take(set);
        if (trailing.isNull()) return gstationObject::badValue;
    }
    width = n;
    return gstationObject::accepted;
}

}  // namespace

// --- gnumberField

int gnumberField::parseKeyword(int id, const gstr& value, int allowSigned) {
    switch (id) {
    case keywordType:
        // Type 0 stands for "no TYPE line yet", so a second TYPE line is refused even when it
        // repeats the first.
        if (type != 0) return gstationObject::givenTwice;
        return gparseNumberType(value, allowSigned, type, nullptr);
    case keywordLeading: return gstationObject::readTextItem(leading, value);
    case keywordWidth: return readWidth(value, width, trailing);
    default: return gstationObject::unknownKeyword;
    }
}

void gnumberField::end() {
    // For the text types 0 means "no width": decodeText then reads up to the available bytes.
    if (width == -1) width = 0;
}

int gnumberField::validate() const {
    // The width is judged against the type first. Text types pass after that with or without
    // leading and trailing sets; for the others even an empty set counts as given and is refused.
    if (!gnumberWidthFits(type, width)) return 0;
    if (gnumberTypeRadix(type) != 0) return 1;
    // Binary and BCD numbers have no characters around them.
    return leading.isNull() && trailing.isNull() ? 1 : 0;
}

// Returns the new position and reports no failure: if the skip runs up to limit, the caller finds
// no digit there and fails.
int32_t gnumberField::skipLeading(const char* text, int32_t position, int32_t limit, int32_t radix,
                                  const gformattedNumberField* stopAtSymbols) const {
    if (leading.isNull()) return position;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // The characters form a set, not a prefix: with leading "T=" the text "T=123;" is entered at
    // position 2, and so would "=T123;" be.
    if (leading.length() > 0) {
        while (position < limit && inSet(leading, bytes[position])) ++position;
        return position;
    }
    // An empty set skips everything up to the first digit (or, for a formatted decimal
    // number, the first of its symbols).
    while (position < limit && !isDigitOf(bytes[position], radix) &&
           !(stopAtSymbols != nullptr && radix == 10 && stopAtSymbols->isSymbol(bytes[position])))
        ++position;
    return position;
}

// Without a trailing set the digits themselves must reach the width. With the set " " and width 5,
// "12   " moves from position 2 to 5 and is accepted. The caller must have checked that width
// bytes are available.
int gnumberField::endAtWidth(const char* text, int32_t& position) const {
    if (!trailing.isNull()) {
        if (trailing.length() > 0) {
            while (position < width && inSet(trailing, static_cast<unsigned char>(text[position]))) ++position;
        } else if (position < width) {
            // An empty set accepts any remaining bytes, so "12abc" with width 5 reads 12 and the
            // cursor still passes five bytes.
            position = width;
        }
    }
    return position == width ? 1 : 0;
}

int gnumberField::decode(const char*& cursor, int32_t available, uint32_t& out, bool* open) const {
    // Set before the first return, so that a failure also tells whether more bytes could help.
    // Without a width this gives true, which decodeText corrects once its reading has stopped.
    if (open != nullptr) *open = !decidedWithin(available);
    // This check bounds the byte loops below, which index up to width - 1 without looking at
    // available again.
    if (width > available) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(cursor);
    uint32_t value = 0;
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeSignedByte:
        // A width of 0 passes the check above even with no bytes available, so it has to be
        // refused before b[0] is read.
        if (width < 1) return 0;
        value = b[0];
        break;
    case gnumberTypeLoHi:
    case gnumberTypeSignedLoHi:
        if (width < 1 || width > 4) return 0;
        // Starts at the last byte, which is the most significant: 34 12 gives 0x12 first, then
        // 0x1234. Signed types come out as the raw unsigned bits; the formatted decode applies the
        // sign.
        for (int32_t i = width - 1; i >= 0; --i) value = (value << 8) | b[i];
        break;
    case gnumberTypeHiLo:
    case gnumberTypeSignedHiLo:
        // Four bytes are the most that value can hold; a fifth would shift the first one out
        // unnoticed.
        if (width < 1 || width > 4) return 0;
        for (int32_t i = 0; i < width; ++i) value = (value << 8) | b[i];
        break;
    case gnumberTypeBcd:
        if (width < 1) return 0;
        for (int32_t i = 0; i < width; ++i) {
            // From 42949673 on, another two digits cannot fit, since 42949673 * 100 is 4294967300
            // and the largest value is 4294967295.
            if (value >= 42949673u) return 0;
            const uint32_t low = b[i] & 0x0F, high = b[i] >> 4;
            // Each half of the byte is one decimal digit, so 0x3A fails the whole number instead
            // of being read as 40.
            if (low > 9 || high > 9) return 0;
            const uint32_t d = high * 10 + low;
            // Decides the remaining border case in 64 bits: after 42949672, the byte 0x95 gives
            // 4294967295 and is taken, while 0x96 fails.
            if (static_cast<uint64_t>(value) * 100 + d > 0xFFFFFFFFull) return 0;
            value = value * 100 + d;
        }
        break;
    case gnumberTypeDecimal:
    case gnumberTypeHex:
    case gnumberTypeBinary:
    case gnumberTypeOctal: return decodeText(cursor, available, gnumberTypeRadix(type), out, open);
    default: return 0;
    }
    out = value;
    cursor += width;
    return 1;
}

int gnumberField::decodeText(const char*& cursor, int32_t available, int32_t radix, uint32_t& out,
                             bool* open) const {
    // A width is known to lie within the available bytes here, because decode refused a longer one
    // before the call.
    const int32_t limit = width != 0 ? width : available;
    const auto* b = reinterpret_cast<const unsigned char*>(cursor);
    int32_t position = skipLeading(cursor, 0, limit, radix, nullptr);
    const auto r = static_cast<uint32_t>(radix);
    uint32_t value = 0;
    int32_t digits = 0;
    // Without a width the reading ends at the first byte that is not a digit: once that
    // byte was received (or the number overflowed before it), no later byte changes the
    // answer; while the digits run to the end, the next byte may lengthen the number.
    const auto stoppedAt = [&](int32_t at) {
        if (open != nullptr && width == 0) *open = at >= limit;
    };
    while (position < limit && isDigitOf(b[position], radix)) {
        const auto d = static_cast<uint32_t>(digitValue(b[position]));
        // The division comes first so that value * r cannot wrap in the second test. In radix 10,
        // 429496729 passes it; a following 5 gives exactly 4294967295, while a 6 is refused
        // because 4294967290 exceeds 4294967289.
        if (value > 0xFFFFFFFFu / r || value * r > 0xFFFFFFFFu - d) {
            stoppedAt(position);
            return 0;
        }
        value = value * r + d;
        ++position;
        ++digits;
    }
    stoppedAt(position);
    if (digits == 0) return 0;
    // Within a width the digits may stop early only if the trailing set covers the rest: "12   "
    // with width 5 and no trailing set is no number.
    if (width != 0 && !endAtWidth(cursor, position)) return 0;
    out = value;
    cursor += position;
    return 1;
}

// --- gformattedNumberField

int gformattedNumberField::parseKeyword(int id, const gstr& value, int extended) {
    switch (id) {
    case keywordDecimals: {
        if (factor != 0.0) return gstationObject::givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 0) return gstationObject::badValue;
        // DECIMALS 2 gives the factor 0.01, so a received 1234 is reported as 12.34.
        factor = std::pow(10.0, -n);
        return gstationObject::accepted;
    }
    case keywordExponent: {
        if (!positiveExponent.isNull()) return gstationObject::givenTwice;
        const char* rest = nullptr;
        gstr positive, negative;
        // Both markers are read into locals, so a bad second one leaves the field without an
        // exponent. Empty markers are refused because a comparison of length 0 would match at any
        // position in decodeText.
        if (positive.readToken(value.c_str(), &rest, 0) != 2 || positive.length() == 0) return gstationObject::badValue;
        if (negative.readToken(rest, nullptr, 0) != 1 || negative.length() == 0) return gstationObject::badValue;
        positiveExponent.take(positive);
        negativeExponent.take(negative);
        return gstationObject::accepted;
    }
    case keywordSymbols: {
        if (symbolsGiven) return gstationObject::givenTwice;
        const char* rest = value.c_str();
        gcharSpec plus, minus, group, point;
        // The order is plus, minus, group, point. Each parse moves rest to the next item, and ||
        // keeps them in sequence and stops at the first failure.
        if (plus.parse(rest, &rest, 1) != 2 || minus.parse(rest, &rest, 1) != 2 || group.parse(rest, &rest, 1) != 2 ||
            point.parse(rest, &rest, 1) != 1)
            return gstationObject::badValue;
        plusSign = plus;
        minusSign = minus;
        groupSeparator = group;
        decimalPoint = point;
        symbolsGiven = true;
        return gstationObject::accepted;
    }
    case keywordGreaterLess: {
        // Without extended this keyword is reported as unknown, not as a bad value, before its
        // value is looked at.
        if (!extended) return gstationObject::unknownKeyword;
        if (marksGiven) return gstationObject::givenTwice;
        const char* rest = value.c_str();
        gcharSpec greater, less;
        if (greater.parse(rest, &rest, 1) != 2 || less.parse(rest, &rest, 1) != 1) return gstationObject::badValue;
        greaterMark = greater;
        lessMark = less;
        marksGiven = true;
        return gstationObject::accepted;
    }
    case keywordSeparator: {
        if (!extended) return gstationObject::unknownKeyword;
        if (separator.isCompiled()) return gstationObject::givenTwice;
        const char* after = nullptr;
        if (separator.parseArgument(value.c_str(), &after, 0) != 1) {
            // The pattern is parsed straight into the member, so a failed parse is cleared;
            // otherwise a correct line after it could be refused as given twice.
            separator.clear();
            return gstationObject::badValue;
        }
        return gstationObject::accepted;
    }
    default: return gnumberField::parseKeyword(id, value, 1);
    }
}

// Must follow the TYPE line, since the treatment of the marks depends on the type.
void gformattedNumberField::end() {
    gnumberField::end();
    if (factor == 0.0) factor = 1.0;
    if (gnumberTypeRadix(type) != 0 && !marksGiven) {
        greaterMark.state = gcharSpec::none;
        lessMark.state = gcharSpec::none;
    }
}

int gformattedNumberField::validate() const {
    if (!gnumberField::validate()) return 0;
    // Decimal text cannot do without SYMBOLS, while the other types refuse both SYMBOLS and
    // EXPONENT, which decodeText consults for radix 10 only.
    if (type == gnumberTypeDecimal) return symbolsGiven ? 1 : 0;
    return !symbolsGiven && positiveExponent.isNull() ? 1 : 0;
}

// Lets skipLeading stop in front of a sign or point: with an empty leading set, "v=-3" is entered
// at the minus and not at the 3, which would lose the sign.
bool gformattedNumberField::isSymbol(unsigned char c) const {
    return is(plusSign, c) || is(minusSign, c) || is(groupSeparator, c) || is(decimalPoint, c);
}

// Called between two decodes of a list. On a match the cursor goes to the position the search
// reports; without one it stays where it was.
int gformattedNumberField::search(const char*& cursor, int32_t available) const {
    if (!separator.isCompiled()) return 1;
    const gregex* list[1] = {&separator};
    gpatternSearch found;
    if (!found.search(list, 1, cursor, available, 1, 0)) return 0;
    cursor = found.position(1);
    return 1;
}

int gformattedNumberField::decode(const char*& cursor, int32_t available, double& out, uint8_t& mark) const {
    // Also guards the BCD loop below, which reads its bytes without going through the base decode.
    if (width > available) return 0;
    const double f = factor != 0.0 ? factor : 1.0;
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeLoHi:
    case gnumberTypeHiLo: {
        uint32_t value = 0;
        if (!gnumberField::decode(cursor, available, value)) return 0;
        out = value * f;
        mark = markNone;
        return 1;
    }
    case gnumberTypeSignedByte:
    case gnumberTypeSignedLoHi:
    case gnumberTypeSignedHiLo: {
        uint32_t value = 0;
        if (!gnumberField::decode(cursor, available, value)) return 0;
        int64_t signedValue = value;
        // Subtracts 2^(8 * width) when the top bit is set: one byte 0xFF is 255 - 256 = -1, and FF
        // FF FE is -2. The 64-bit type holds the difference without wrapping.
        if (width >= 1 && width <= 3) {
            const uint32_t top = 1u << (8 * width - 1);
            if (value & top) signedValue = static_cast<int64_t>(value) - (int64_t{1} << (8 * width));
        } else if (width == 4) {
            signedValue = static_cast<int32_t>(value);
        }
        out = static_cast<double>(signedValue) * f;
        mark = markNone;
        return 1;
    }
    case gnumberTypeBcd: {
        // Accumulated in a real: a BCD number may be longer than 32 bits.
        if (width < 1) return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(cursor);
        double sum = 0.0;
        for (int32_t i = 0; i < width; ++i) {
            const int low = b[i] & 0x0F, high = b[i] >> 4;
            if (low > 9 || high > 9) return 0;
            const double d = high * 10 + low;
            // Tested before the multiplication, so sum stays finite however many bytes the field
            // has.
            if ((DBL_MAX - d) / 100.0 < sum) return 0;
            sum = sum * 100.0 + d;
        }
        out = sum * f;
        mark = markNone;
        cursor += width;
        return 1;
    }
    case gnumberTypeDecimal:
    case gnumberTypeHex:
    case gnumberTypeBinary:
    case gnumberTypeOctal: return decodeText(cursor, available, gnumberTypeRadix(type), out, mark);
    default: return 0;
    }
}

// Reads in a fixed order: leading characters, mark, sign, digits with groups and point, exponent,
// trailing characters. A part that is absent is stepped over, except that a digit is required.
int gformattedNumberField::decodeText(const char*& cursor, int32_t available, int32_t radix, double& out,
                                      uint8_t& mark) const {
    const int32_t limit = width != 0 ? width : available;
    const auto* b = reinterpret_cast<const unsigned char*>(cursor);
    const bool decimal = radix == 10;
    // Blanks after the mark and the sign are allowed only if the leading set names the blank, as
    // for "  -  3". An empty set does not count.
    const bool skipBlanks = inSet(leading, ' ');
    int32_t position = skipLeading(cursor, 0, limit, radix, this);

    uint8_t seenMark = markNone;
    if (position < limit) {
        if (is(greaterMark, b[position])) {
            seenMark = markGreater;
            ++position;
        } else if (is(lessMark, b[position])) {
            seenMark = markLess;
            ++position;
        }
    }
    if (skipBlanks)
        while (position < limit && b[position] == ' ') ++position;

    bool negative = false, inFraction = false;
    double scale = 0.1;
    if (decimal) {
        if (position < limit && is(plusSign, b[position])) {
            ++position;
        } else if (position < limit && is(minusSign, b[position])) {
            negative = true;
            ++position;
        }
        if (skipBlanks)
            while (position < limit && b[position] == ' ') ++position;
        // A point ahead of any digit is taken here, because the loop below accepts one only after
        // a digit. This is how ".5" is read.
        if (position < limit && is(decimalPoint, b[position])) {
            inFraction = true;
            ++position;
        }
    }

    double value = 0.0;
    bool lastWasDigit = false;
    while (position < limit) {
        const unsigned char c = b[position];
        if (decimal && is(groupSeparator, c)) {
            // A separator needs a digit before it. In "1,,2" the second comma stops the loop with
            // lastWasDigit false, and the number fails.
            if (!lastWasDigit) break;
            lastWasDigit = false;
            ++position;
            continue;
        }
        if (decimal && is(decimalPoint, c)) {
            // A second point ends the number instead of spoiling it when a digit precedes it:
            // "1.2.3" reads 1.2 and leaves the cursor at the second point.
            if (!lastWasDigit || inFraction) break;
            inFraction = true;
            scale = 0.1;
            lastWasDigit = false;
            ++position;
            continue;
        }
        if (!isDigitOf(c, radix)) break;
        const double d = digitValue(c);
        if (inFraction) {
            value += d * scale;
            scale /= 10.0;
        } else {
            if ((DBL_MAX - d) / radix < value) return 0;
            value = value * radix + d;
        }
        lastWasDigit = true;
        ++position;
    }
    // Covers text without digits as well as a dangling group separator or point, so "1." is
    // refused.
    if (!lastWasDigit) return 0;
    if (negative) value = -value;
    value *= factor != 0.0 ? factor : 1.0;

    double exponent = 0.0;
    int exponentSign = 0;
    if (decimal && !positiveExponent.isNull()) {
        auto markerAt = [&](const gstr& marker) {
            return position + marker.length() <= limit &&
                   std::memcmp(b + position, marker.data(), static_cast<size_t>(marker.length())) == 0;
        };
        // The text up to the limit agrees with a marker but is too short for it: the
        // exponent is cut off, and "1E" is no number (reading 1 would drop the exponent).
        auto markerCutOff = [&](const gstr& marker) {
            const int32_t rest = limit - position;
            return rest > 0 && rest < marker.length() &&
                   std::memcmp(b + position, marker.data(), static_cast<size_t>(rest)) == 0;
        };
        if (markerAt(positiveExponent)) {
            position += positiveExponent.length();
            exponentSign = 1;
        } else if (markerAt(negativeExponent)) {
            position += negativeExponent.length();
            exponentSign = -1;
        } else if (markerCutOff(positiveExponent) || markerCutOff(negativeExponent)) {
            return 0;
        }
        if (exponentSign != 0) {
            int32_t digits = 0;
            while (position < limit && b[position] >= '0' && b[position] <= '9') {
                const double d = b[position] - '0';
                if ((DBL_MAX - d) / 10.0 < exponent) return 0;
                exponent = exponent * 10.0 + d;
                ++position;
                ++digits;
            }
            // A marker without digits fails the number: "1E+" must not be read as 1.
            if (digits == 0) return 0;
        }
    }
    if (width != 0 && !endAtWidth(cursor, position)) return 0;
    // Zero stays zero under any exponent (0 x infinity would be no number at all); any other
    // value that leaves the range of a double is no number this field reads.
    if (exponentSign != 0 && exponent != 0.0 && value != 0.0) {
        // For "1E+999" the power is infinite and the check below refuses the result. For
        // "000E+2000" this step is skipped and the value stays 0.
        value *= std::pow(10.0, exponentSign * exponent);
        if (!std::isfinite(value)) return 0;
    }
    out = value;
    mark = seenMark;
    cursor += position;
    return 1;
}

// --- gfixedTextField

int gfixedTextField::parseKeyword(int id, const gstr& value) {
    if (id == keywordReplacement) {
        if (replacement.state != gcharSpec::notGiven) return gstationObject::givenTwice;
        gcharSpec c;
        // NONE is refused here, and so is an unprintable character, which would defeat the
        // replacement in format.
        if (c.parse(value.c_str(), nullptr, 0) != 1 || !gisPrint(c.character)) return gstationObject::badValue;
        replacement = c;
        return gstationObject::accepted;
    }
    return gparseFieldWidth(width, id, value, 0, 0);
}

void gfixedTextField::end() {
    if (width.width == -1) width.width = 0;
    if (replacement.state == gcharSpec::notGiven) replacement.state = gcharSpec::none;
}

// text must not be the same object as out, because out is emptied before text is appended.
void gfixedTextField::format(const gstr& text, gstr& out) const {
    const int32_t w = width.width;
    if (w <= 0) {
        out.assignFrom(text);
    } else {
        const bool left = width.alignment == gfieldWidth::alignLeft;
        const char fill = width.fill.state == gcharSpec::given ? static_cast<char>(width.fill.character) : ' ';
        const int32_t n = text.length();
        out.assign("", 0);
        if (n < w) {
            if (left) out.append(text);
            for (int32_t i = n; i < w; ++i) out.appendChar(fill);
            if (!left) out.append(text);
        } else {
            // Cuts the side away from the alignment: at width 4, "abcdef" becomes "abcd" when
            // left-aligned and "cdef" otherwise, starting at n - w = 2.
            out.append(text.data() + (left ? 0 : n - w), w);
        }
    }
    // Runs after the fitting, so fill characters are covered too. One byte replaces one byte,
    // which keeps the width.
    if (replacement.state == gcharSpec::given && !out.isNull())
        for (int32_t i = 0; i < out.length(); ++i)
            if (!gisPrint(static_cast<unsigned char>(out[i]))) out[i] = static_cast<char>(replacement.character);
}
