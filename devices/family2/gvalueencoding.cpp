/*
 * Turns numbers into the bytes of a field: raw bytes, packed decimal digits or text in a radix.
 * Setting lines are read first, with -1 or a none type marking what was not given; end() then
 * fills in defaults and works out the rounding or scaling factor, validate() judges the
 * combination, and encode() relies on that order. The integer encoder works on 32 bits. The real
 * encoder scales and rounds first, then either uses the integer one or builds its digits in
 * floating point, where larger values keep their digits. Output is appended to the caller's text.
 */
#include "devices/family2/gvalueencoding.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "station/gkeywordids.h"

namespace {

constexpr double twoTo32 = 4294967296.0;

// The low 32 bits of an integral real (two's complement for a negative one); a value
// that is no number writes as 0.
uint32_t lowBits(double integral) {
    if (!std::isfinite(integral)) return 0;
    // fmod keeps the sign of its first argument, so -1 stays -1 and becomes 4294967295, the bits
    // FFFFFFFF; 4294967301 becomes 5.
    double m = std::fmod(integral, twoTo32);
    if (m < 0) m += twoTo32;
    return static_cast<uint32_t>(m);
}

double roundHalfUp(double v) {
    // The sign is dropped before rounding, so -2.5 gives 3, and the forms that use this write the
    // magnitude of a negative value.
    const double r = std::floor(std::fabs(v) + 0.5);
    return std::isfinite(r) ? r : 0.0;
}

// The digits of a non-negative integral real in the radix, least significant first.
std::string digitsOf(double integral, uint32_t radix, char letter) {
    std::string digits;
    // The body runs once even for 0, which yields the single digit 0. 26 in radix 16 with letter A
    // gives A and then 1. The value must be finite, since an infinite one never drops below 1.
    do {
        const auto d = static_cast<int>(std::fmod(integral, radix));
        digits.push_back(static_cast<char>(d < 10 ? '0' + d : letter + (d - 10)));
        integral = std::floor(integral / radix);
    } while (integral >= 1.0);
    return digits;
}

}  // namespace

int32_t gnumberTypeRadix(int32_t type) {
    switch (type) {
    case gnumberTypeDecimal: return 10;
    case gnumberTypeHex: return 16;
    case gnumberTypeBinary: return 2;
    case gnumberTypeOctal: return 8;
    default: return 0;
    }
}

int gparseNumberType(const gstr& value, int allowSigned, int32_t& type, char* hexLetter) {
    const char* rest = nullptr;
    int word = -1;
    const int result = gparseKeywordIdPrefix(value.c_str(), &rest, word);
    if (result == 0) return 3;
    int32_t found = gnumberTypeNone;
    bool isSigned = false;
    switch (word) {
    case keywordByte: found = gnumberTypeByte; break;
    case keywordSignedByte: found = gnumberTypeSignedByte; isSigned = true; break;
    case keywordMultibyteLoHi: found = gnumberTypeLoHi; break;
    case keywordSignedMultibyteLoHi: found = gnumberTypeSignedLoHi; isSigned = true; break;
    case keywordMultibyteHiLo: found = gnumberTypeHiLo; break;
    case keywordSignedMultibyteHiLo: found = gnumberTypeSignedHiLo; isSigned = true; break;
    case keywordBcd: found = gnumberTypeBcd; break;
    case keywordDecimal: found = gnumberTypeDecimal; break;
    case keywordHex: found = gnumberTypeHex; break;
    case keywordBinary: found = gnumberTypeBinary; break;
    case keywordOctal: found = gnumberTypeOctal; break;
    default: return 3;
    }
    if (isSigned && !allowSigned) return 3;
    if (found == gnumberTypeHex && hexLetter != nullptr) {
        // The letter that follows chooses the case of the letter digits.
        gcharSpec letter;
        if (result != 2 || letter.parse(rest, nullptr, 0) != 1) return 3;
        if (letter.character != 'A' && letter.character != 'a') return 3;
        *hexLetter = static_cast<char>(letter.character);
    } else if (result != 1) {
        // Other words must stand alone, and so must HEX when the caller passes no hexLetter.
        return 3;
    }
    type = found;
    return 0;
}

int gparseFieldWidth(gfieldWidth& width, int id, const gstr& value, int fullRightAllowed, int widthAloneAllowed) {
    if (width.width != -1) return width.parseKeyword(id, value, fullRightAllowed, widthAloneAllowed);
    // A separate object is filled first, so a refused line, also one with a width over the limit,
    // leaves the setting unset and a corrected line can follow.
    gfieldWidth read;
    const int result = read.parseKeyword(id, value, fullRightAllowed, widthAloneAllowed);
    if (result != 0) return result;
    if (read.width > gfieldWidthLimit) return 3;
    width = read;
    return 0;
}

// --- gvalueEncoding

int gvalueEncoding::parseKeyword(int id, const gstr& value, int allowSigned) {
    if (id == keywordType) {
        if (type != gnumberTypeNone) return 4;
        return gparseNumberType(value, allowSigned, type, &hexLetter);
    }
    // The permission for signed types also serves as the one for full right justification;
    // grealEncoding passes 1 and so gets both.
    return gparseFieldWidth(width, id, value, allowSigned, 1);
}

void gvalueEncoding::end() {
    // Width 0 stands for a field as long as its digits. The -1 that marks a missing line is gone
    // afterwards, so setting lines must be parsed before this.
    if (width.width == -1) width.width = 0;
}

bool gnumberWidthFits(int32_t type, int32_t width) {
    // Text types accept 0, the free width; the others need a stated one, so a BYTE without a width
    // fails because 0 is not 1.
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeSignedByte: return width == 1;
    case gnumberTypeLoHi:
    case gnumberTypeSignedLoHi:
    case gnumberTypeHiLo:
    case gnumberTypeSignedHiLo: return width >= 2 && width <= 4;
    case gnumberTypeBcd: return width >= 1;
    case gnumberTypeDecimal:
    case gnumberTypeHex:
    case gnumberTypeBinary:
    case gnumberTypeOctal: return width >= 0;
    default: return false;
    }
}

int gvalueEncoding::validate() const {
    const int32_t w = width.width;
    if (!gnumberWidthFits(type, w)) return 0;
    // A justification goes exactly with a text in a field of fixed width.
    const bool justified = width.alignment != 0;
    const bool fixedText = gnumberTypeRadix(type) != 0 && w != 0;
    return justified == fixedText ? 1 : 0;
}

gstr& gvalueEncoding::encode(gstr& out, uint32_t value) const {
    const int32_t w = width.width;
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeSignedByte: out.appendChar(static_cast<char>(value & 0xFF)); break;
    case gnumberTypeLoHi:
    case gnumberTypeSignedLoHi:
        // Width 2 writes 1234 hex as 34, 12. Shifting a 32-bit value by 32 or more is undefined,
        // so bytes past the fourth are written as 0.
        for (int32_t i = 0; i < w; ++i) out.appendChar(static_cast<char>(i < 4 ? (value >> (8 * i)) & 0xFF : 0));
        break;
    case gnumberTypeHiLo:
    case gnumberTypeSignedHiLo:
        for (int32_t i = w - 1; i >= 0; --i) out.appendChar(static_cast<char>(i < 4 ? (value >> (8 * i)) & 0xFF : 0));
        break;
    case gnumberTypeBcd: {
        std::string bytes(static_cast<size_t>(w > 0 ? w : 0), '\0');
        // Filled from the last byte, two digits to a byte: 12345 in two bytes gives 23 45 hex, and
        // the leading 1 is lost.
        for (int32_t i = w - 1; i >= 0; --i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>((value % 10) | (((value / 10) % 10) << 4));
            value /= 100;
        }
        out.append(bytes.data(), static_cast<int32_t>(bytes.size()));
        break;
    }
    case gnumberTypeDecimal:
    case gnumberTypeHex:
    case gnumberTypeBinary:
    case gnumberTypeOctal: formatRadix(out, value, static_cast<uint32_t>(gnumberTypeRadix(type))); break;
    default: break;
    }
    return out;
}

void gvalueEncoding::formatRadix(gstr& out, uint32_t value, uint32_t radix) const {
    const std::string digits = digitsOf(static_cast<double>(value), radix, hexLetter);
    padField(out, digits.data(), static_cast<int32_t>(digits.size()));
}

void gvalueEncoding::padField(gstr& out, const char* digitsLowFirst, int32_t digitCount) const {
    const int32_t field = width.width > 0 ? width.width : digitCount;
    const int32_t pad = field > digitCount ? field - digitCount : 0;
    const char fill = width.fill.state == gcharSpec::given ? static_cast<char>(width.fill.character) : ' ';
    const bool left = width.alignment == gfieldWidth::alignLeft;
    if (!left)
        for (int32_t i = 0; i < pad; ++i) out.appendChar(fill);
    // Digits are stored lowest first, so counting down from field - pad - 1 keeps the low ones
    // when the field is too narrow: 12345 in width 3 gives 345. With room to spare, 42 in width 5
    // with fill 0 on the left gives 00042.
    for (int32_t i = field - pad - 1; i >= 0; --i) out.appendChar(digitsLowFirst[i]);
    if (left)
        for (int32_t i = 0; i < pad; ++i) out.appendChar(fill);
}

// --- grealEncoding

int grealEncoding::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDecimals: {
        if (decimals != -1) return 4;
        const char* rest = nullptr;
        int32_t n = 0;
        const int result = gparseInt32Prefix(value.c_str(), &rest, n);
        if (result == 0 || n < 0 || n > gfieldWidthLimit) return 3;
        gcharSpec point;
        if (n > 0) {
            // Decimals need their point (or NONE) to follow.
            if (result != 2 || point.parse(rest, nullptr, 1) != 1) return 3;
        } else if (result != 1) {
            return 3;
        }
        // The members change only once the whole line is accepted, so a bad line does not count as
        // given. The two cases below keep the same rule.
        decimals = n;
        decimalPoint = point;
        return 0;
    }
    case keywordExponent: {
        if (exponentDigits != -1) return 4;
        const char* rest = nullptr;
        int32_t digits = 0, mantissa = 0;
        const int result = gparseInt32Prefix(value.c_str(), &rest, digits);
        if (result == 0 || digits < 0 || digits > gfieldWidthLimit) return 3;
        // EXPONENT 0 turns the exponent form off yet counts as given, since the member is no
        // longer -1.
        if (digits == 0) {
            if (result != 1) return 3;
            exponentDigits = 0;
            return 0;
        }
        // A nonzero digit count must be followed by the mantissa digits and two markers; 2 is
        // demanded while another item has to follow and 1 at the end.
        if (result != 2 || gparseInt32Prefix(rest, &rest, mantissa) != 2 || mantissa < 0 ||
            mantissa > gfieldWidthLimit)
            return 3;
        gstr positive, negative;
        if (positive.readToken(rest, &rest, 0) != 2 || positive.length() == 0) return 3;
        if (negative.readToken(rest, &rest, 0) != 1 || negative.length() == 0) return 3;
        exponentDigits = digits;
        mantissaDigits = mantissa;
        positiveExponent.take(positive);
        negativeExponent.take(negative);
        return 0;
    }
    case keywordSymbols: {
        if (symbolsGiven) return 4;
        const char* rest = value.c_str();
        gcharSpec plus, minus, group;
        if (plus.parse(rest, &rest, 1) != 2 || minus.parse(rest, &rest, 1) != 2 || group.parse(rest, &rest, 1) != 1)
            return 3;
        plusSign = plus;
        minusSign = minus;
        groupSeparator = group;
        symbolsGiven = true;
        return 0;
    }
    default: return gvalueEncoding::parseKeyword(id, value, 1);
    }
}

void grealEncoding::end() {
    gvalueEncoding::end();
    if (decimals == -1) decimals = 0;
    if (type == gnumberTypeDecimal) {
        // Only DECIMAL gets this default; for other types -1 stays, so that validate() can refuse
        // a given EXPONENT line.
        if (exponentDigits == -1) exponentDigits = 0;
        // Half a unit of the last digit written: adding it rounds the text.
        factor = 0.5 * std::pow(10.0, -decimals);
        // One mantissa digit gives 10, the value at which rounding has carried into an extra
        // digit.
        if (exponentDigits > 0) mantissaLimit = std::pow(10.0, mantissaDigits);
    } else {
        // Here factor is a scale, not a rounding term: 2 decimals give 100, so 12.34 is written as
        // the integer 1234.
        factor = std::pow(10.0, decimals);
    }
}

int32_t grealEncoding::minimumDecimalWidth() const {
    const bool grouped = groupSeparator.state == gcharSpec::given;
    if (exponentDigits > 0) {
        // The sign of the exponent is not known yet, so room is counted for the longer marker.
        const int32_t longer = positiveExponent.length() > negativeExponent.length() ? positiveExponent.length()
                                                                                     : negativeExponent.length();
        return exponentDigits + mantissaDigits + decimals + (grouped && mantissaDigits > 1 ? (mantissaDigits - 1) / 3 : 0) +
               longer;
    }
    return (decimals > 0 ? 1 : 0) + 1 + (grouped && decimals > 1 ? (decimals - 1) / 3 : 0);
}

int grealEncoding::validate() const {
    if (!gvalueEncoding::validate()) return 0;
    if (type != gnumberTypeDecimal)
        // Scaled integers take DECIMALS only with NONE for the point.
        return !symbolsGiven && decimalPoint.state != gcharSpec::given && exponentDigits == -1 ? 1 : 0;
    if (!symbolsGiven) return 0;
    if (decimals > 0 && decimalPoint.state == gcharSpec::notGiven) return 0;
    if (exponentDigits > 0 && decimals <= 0 && mantissaDigits <= 0) return 0;
    if (width.width > 0 && width.width < minimumDecimalWidth()) return 0;
    return 1;
}

gstr& grealEncoding::encode(gstr& out, double value) const {
    // DECIMAL is left out because its factor is the rounding term that encodeDecimal adds.
    if (type != gnumberTypeDecimal && decimals > 0) value *= factor;
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeLoHi:
    // A value too large for the field loses its high bits: 300 as BYTE is written as 44.
    case gnumberTypeHiLo: gvalueEncoding::encode(out, lowBits(roundHalfUp(value))); break;
    case gnumberTypeSignedByte:
    case gnumberTypeSignedLoHi:
    case gnumberTypeSignedHiLo: {
        // Half away from zero, written as its two's complement.
        const double r = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
        gvalueEncoding::encode(out, lowBits(r));
        break;
    }
    case gnumberTypeBcd: {
        // Digits are taken from the double, not from 32 bits, so a wide field can hold more than
        // 4294967295.
        double r = roundHalfUp(value);
        const int32_t w = width.width;
        std::string bytes(static_cast<size_t>(w > 0 ? w : 0), '\0');
        for (int32_t i = w - 1; i >= 0; --i) {
            const auto low = static_cast<int>(std::fmod(r, 10.0));
            const auto high = static_cast<int>(std::fmod(std::floor(r / 10.0), 10.0));
            bytes[static_cast<size_t>(i)] = static_cast<char>(low | (high << 4));
            r = std::floor(r / 100.0);
        }
        out.append(bytes.data(), static_cast<int32_t>(bytes.size()));
        break;
    }
    case gnumberTypeHex:
    case gnumberTypeBinary:
    case gnumberTypeOctal: {
        const std::string digits =
            digitsOf(roundHalfUp(value), static_cast<uint32_t>(gnumberTypeRadix(type)), hexLetter);
        padField(out, digits.data(), static_cast<int32_t>(digits.size()));
        break;
    }
    case gnumberTypeDecimal: encodeDecimal(out, value); break;
    default: break;
    }
    return out;
}

void grealEncoding::encodeDecimal(gstr& out, double value) const {
    if (!std::isfinite(value)) value = 0.0;
    const gcharSpec& sign = value >= 0 ? plusSign : minusSign;
    double a = std::fabs(value);
    int32_t exponent = 0;
    if (exponentDigits > 0) {
        if (a != 0.0) {
            // The scaling puts mantissaDigits digits before the point: 12345 with 3 gives exponent
            // 2 and 123.45. Zero has no logarithm and keeps exponent 0.
            exponent = static_cast<int32_t>(std::floor(std::log10(a))) - mantissaDigits + 1;
            a = a / std::pow(10.0, exponent);
        }
        a += factor;
        // Rounding can carry: 9.996 with one mantissa digit and two decimals becomes 10.001, so it
        // is brought back to 1.0001 and the exponent raised.
        if (a >= mantissaLimit) {
            ++exponent;
            a /= 10.0;
        }
    } else {
        a += factor;
    }
    // A tiny value can meet a power of ten that underflows to 0, and the quotient is then
    // infinite; digitsOf needs a finite value to come to an end.
    if (!std::isfinite(a)) a = 0.0;

    const double integral = std::floor(a);
    double fraction = a - integral;
    const bool grouped = groupSeparator.state == gcharSpec::given;
    const char separator = static_cast<char>(groupSeparator.character);

    std::string body;
    const std::string digits = digitsOf(integral, 10, 'A');  // least significant first
    for (size_t i = digits.size(); i-- > 0;) {
        body.push_back(digits[i]);
        // i is the number of digits still to come, so 1234567 is grouped as 1, 234 and 567.
        if (grouped && i > 0 && i % 3 == 0) body.push_back(separator);
    }
    if (decimals > 0) {
        if (decimalPoint.state == gcharSpec::given) body.push_back(static_cast<char>(decimalPoint.character));
        for (int32_t i = 0; i < decimals; ++i) {
            fraction *= 10.0;
            double d = std::floor(fraction);
            if (d < 0) d = 0;
            if (d > 9) d = 9;
            fraction -= d;
            body.push_back(static_cast<char>('0' + static_cast<int>(d)));
            // Decimals are grouped from the point outwards, without a separator after the last
            // one: five are split 3 and 2.
            if (grouped && (i + 1) % 3 == 0 && i + 1 < decimals) body.push_back(separator);
        }
    }
    if (exponentDigits > 0) {
        // The marker carries the exponent's sign, as only its magnitude is written after it;
        // exponent 0 takes the positive marker.
        const gstr& marker = exponent >= 0 ? positiveExponent : negativeExponent;
        body.append(marker.data(), static_cast<size_t>(marker.length()));
        uint32_t magnitude = static_cast<uint32_t>(exponent >= 0 ? exponent : -exponent);
        std::string exponentText(static_cast<size_t>(exponentDigits), '0');
        // Filled from the right over zeros, so 5 in two digits gives 05, and high digits that do
        // not fit are left out.
        for (int32_t i = exponentDigits - 1; i >= 0 && magnitude != 0; --i) {
            exponentText[static_cast<size_t>(i)] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        }
        body += exponentText;
    }

    const std::string signText = sign.state == gcharSpec::given ? std::string(1, static_cast<char>(sign.character)) : "";
    const int32_t w = width.width;
    const auto natural = static_cast<int32_t>(signText.size() + body.size());
    std::string text;
    if (w <= 0) {
        text = signText + body;
    } else if (natural > w) {
        // Too long for its field: the field keeps the text's last characters, as the integer
        // encodings keep their least significant digits.
        text = (signText + body).substr(static_cast<size_t>(natural - w));
    } else {
        const std::string pad(static_cast<size_t>(w - natural),
                              width.fill.state == gcharSpec::given ? static_cast<char>(width.fill.character) : ' ');
        // For sign -, body 42, width 6 and fill *, left gives -42***, full right gives ***-42 and
        // the default gives -***42.
        switch (width.alignment) {
        case gfieldWidth::alignLeft: text = signText + body + pad; break;
        case gfieldWidth::alignFullRight: text = pad + signText + body; break;
        default: text = signText + pad + body; break;
        }
    }
    out.append(text.data(), static_cast<int32_t>(text.size()));
}
