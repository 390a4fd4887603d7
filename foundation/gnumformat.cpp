#include "foundation/gnumformat.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/locale.h"

namespace {

const char digitChars[] = "0123456789ABCDEF";

// A positive finite double as decimal digits: the shortest digits that read back to the
// same double (so 0.15 is "15", not the 0.1499999999999999944... that it holds), the
// first digit's place being 10^exponent.
struct decimalDigits {
    std::string digits;   // no leading or trailing zeros
    int exponent = 0;
};

// Reads the digits and the exponent out of to_chars' scientific text.
decimalDigits digitsOfScientific(const char* p, const char* end) {
    decimalDigits out;
    for (; p < end && *p != 'e'; ++p)
        if (gisDigit(static_cast<unsigned char>(*p))) out.digits += *p;
    if (p < end) {   // "e+XX" or "e-XX"
        ++p;
        bool negative = *p == '-';
        ++p;
        int e = 0;
        for (; p < end; ++p) e = e * 10 + (*p - '0');
        out.exponent = negative ? -e : e;
    }
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

decimalDigits toDecimalDigits(double v) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    return digitsOfScientific(buffer, result.ptr);
}

// Every decimal digit of a positive finite double, exactly as it holds it (0.1 is
// "1000000000000000055511151231257827..."): a double is an integer times a power of two, so
// its decimal expansion ends, after at most 767 significant digits.
constexpr int exactSignificantDigits = 767;

decimalDigits toExactDecimalDigits(double v) {
    char buffer[exactSignificantDigits + 16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific,
                                exactSignificantDigits - 1);
    return digitsOfScientific(buffer, result.ptr);
}

// Adds one to a string of decimal digits; a carry out of the first digit prepends a "1".
void incrementDigits(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The digits (no leading zeros, "0" for zero) of v times 10^decimals rounded half up,
// that is half a unit of the last decimal added and the rest cut off, worked on the
// decimal digits of v so that neither the sum nor the cut suffers a binary rounding.
// A cut inside the shortest digits rounds those (0.15 to one decimal is 0.2, the text's
// tie going up). A cut past them and past the 15th significant digit keeps digits that the
// shortest form does not have: they are the double's own (2^60 is 1152921504606846976, not
// 1152921504606847000), and the rounding works on the exact expansion, where a tie is a
// true one and goes up as well. Up to 15 digits the shortest digits and zeros are that
// expansion rounded, since they lie within 2^-53 of it.
std::string roundedDigits(double v, int decimals) {
    if (!(v > 0)) return "0";
    decimalDigits d = toDecimalDigits(v);
    // Digits kept: from the place 10^exponent down to the place 10^-decimals.
    long long kept = static_cast<long long>(d.exponent) + decimals + 1;
    if (kept > static_cast<long long>(d.digits.size()) && kept > DBL_DIG) {
        d = toExactDecimalDigits(v);
        kept = static_cast<long long>(d.exponent) + decimals + 1;
    }
    if (kept < 0) return "0";
    if (kept == 0) return d.digits[0] >= '5' ? "1" : "0";
    std::string out;
    if (kept >= static_cast<long long>(d.digits.size())) {
        out = d.digits;
        out.append(static_cast<size_t>(kept) - d.digits.size(), '0');
        return out;
    }
    out = d.digits.substr(0, static_cast<size_t>(kept));
    if (d.digits[static_cast<size_t>(kept)] >= '5') incrementDigits(out);
    return out;
}

// The count of integer digits of a number given as its digits times 10^decimals; 0 when
// its integer part is 0.
int integerDigitCount(const std::string& digits, int decimals) {
    if (digits == "0") return 0;
    long long count = static_cast<long long>(digits.size()) - decimals;
    return count > 0 ? static_cast<int>(count) : 0;
}

// Appends a number given as its digits times 10^decimals with exactly `decimals` decimals
// and at least minIntegerDigits integer digits (zeros in front).
// The text is put together first and appended once, since every append makes a new buffer.
void appendFixed(gstr& out, const std::string& digits, int decimals, int minIntegerDigits,
                 char decimalPoint) {
    const int integerCount = integerDigitCount(digits, decimals);
    std::string text;
    if (minIntegerDigits > integerCount) text.append(static_cast<size_t>(minIntegerDigits - integerCount), '0');
    text.append(digits, 0, static_cast<size_t>(integerCount));
    if (decimals > 0) {
        text.push_back(decimalPoint);
        const int available = digits == "0" ? 0 : static_cast<int>(digits.size()) - integerCount;
        if (decimals > available) text.append(static_cast<size_t>(decimals - available), '0');
        text.append(digits, static_cast<size_t>(integerCount), static_cast<size_t>(available));
    }
    out.append(text.data(), static_cast<int32_t>(text.size()));
}

// A run of one character, in one append.
void appendRepeated(gstr& out, char c, int count) {
    if (count > 0) out.append(std::string(static_cast<size_t>(count), c).data(), count);
}

bool isExponentLetter(unsigned char c) {
    return c == 'E' || c == 'e';
}

}  // namespace

gnumFormat::gnumFormat(int32_t base, char decimalPoint, const char* terminators)
    : m_base(base), m_decimalPoint(decimalPoint), m_terminators(terminators) {
    if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16)
        throw std::logic_error("invalid base in gnumFormat::gnumFormat()");
    if (m_decimalPoint == 0) {
        std::string separator = platform::localeFormats().decimalSeparator;
        m_decimalPoint = separator.empty() ? '\0' : separator[0];
        // A locale without a separator would make the end of the text a decimal point.
        if (m_decimalPoint == 0) m_decimalPoint = '.';
    }
}

int gnumFormat::parse(const char* text, const char** end, double& value, int allowSign) const {
    return scan(text, end, &value, allowSign);
}

int gnumFormat::parse(const char* text, const char** end, int allowSign) const {
    return scan(text, end, nullptr, allowSign);
}

int gnumFormat::scan(const char* text, const char** end, double* valueOut, int allowSign) const {
    const bool computing = valueOut != nullptr;
    const char* p = text;
    bool negative = false;
    double value = 0;
    int status = ok;

    // A byte that ends a number: refused when a terminator set is given and lacks it.
    auto endRule = [this](unsigned char c, bool anyDigit, int emptyStatus) {
        if (c != 0 && m_terminators) {
            const char* t = m_terminators;
            while (*t && *t != static_cast<char>(c)) ++t;
            if (!*t) return static_cast<int>(badTerminator);
        }
        return anyDigit ? static_cast<int>(ok) : emptyStatus;
    };
    auto isPoint = [this](unsigned char c) {
        return c != 0 && static_cast<char>(c) == m_decimalPoint;
    };

    if (allowSign && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }

    int base = m_base;
    if (base == 0) {
        switch (*p) {
        case '$': base = 16; ++p; break;
        case '%': base = 2; ++p; break;
        case '&': base = 8; ++p; break;
        default: base = 10; break;
        }
    } else if (base != 2 && base != 8 && base != 10 && base != 16) {
        throw std::logic_error("illegal base in gnumFormat::parse()");
    }

    if (base != 10) {
        const double limit = DBL_MAX / base;
        bool anyDigit = false;
        for (;; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            int digit = -1;
            if (base == 16) {
                if (isPoint(c)) { status = pointInNonDecimal; break; }
                if (gisXDigit(c)) digit = gisDigit(c) ? c - '0' : gtoUpper(c) - 'A' + 10;
            } else if (gisDigit(c) && c - '0' < base) {
                digit = c - '0';
            } else if (isExponentLetter(c)) {
                status = exponentInNonDecimal;
                break;
            } else if (isPoint(c)) {
                status = pointInNonDecimal;
                break;
            } else if (gisDigit(c)) {
                status = illegalDigit;
                break;
            }
            if (digit < 0) {
                status = endRule(c, anyDigit, noDigit);
                break;
            }
            if (computing) {
                if (value >= limit) { status = overflow; break; }
                value = value * base + digit;
            }
            anyDigit = true;
        }
    } else {
        const char* numberStart = p;
        bool complete = false;   // the number ended where a number may end (status 0 or 4)
        bool anyDigit = false;
        bool exponentPhase = false;
        for (;;) {   // integer phase
            unsigned char c = static_cast<unsigned char>(*p);
            if (isExponentLetter(c)) {
                if (!anyDigit) { status = noDigit; break; }
                exponentPhase = true;
                ++p;
                break;
            }
            if (isPoint(c)) {
                ++p;
                break;
            }
            if (gisDigit(c)) {
                if (computing && value >= DBL_MAX / 10) { status = overflow; break; }
                value = value * 10 + (c - '0');
                anyDigit = true;
                ++p;
                continue;
            }
            status = endRule(c, anyDigit, noDigit);
            complete = true;
            break;
        }
        bool inNumber = status == ok && !complete;   // went on past the phase's end
        if (inNumber && !exponentPhase) {   // fraction phase
            double place = 0.1;
            bool anyFraction = false;
            for (;;) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (gisDigit(c)) {
                    value += (c - '0') * place;
                    place *= 0.1;
                    anyFraction = true;
                    ++p;
                    continue;
                }
                if (isExponentLetter(c)) {
                    if (!anyFraction) { status = noFractionDigit; break; }
                    exponentPhase = true;
                    ++p;
                    break;
                }
                if (isPoint(c)) { status = secondDecimalPoint; break; }
                status = endRule(c, anyFraction, noFractionDigit);
                complete = true;
                break;
            }
        }
        if (inNumber && exponentPhase && status == ok) {   // exponent phase
            bool negativeExponent = false;
            if (*p == '+' || *p == '-') {
                negativeExponent = *p == '-';
                ++p;
            }
            int32_t exponent = 0;
            bool anyExponentDigit = false;
            bool exponentOverflow = false;
            for (;;) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (gisDigit(c)) {
                    int digit = c - '0';
                    if (computing && exponent >= (INT32_MAX - digit) / 10) {
                        status = overflow;
                        exponentOverflow = true;
                        break;
                    }
                    if (computing) exponent = exponent * 10 + digit;
                    anyExponentDigit = true;
                    ++p;
                    continue;
                }
                if (isExponentLetter(c)) { status = secondExponent; break; }
                if (isPoint(c)) { status = pointInExponent; break; }
                status = endRule(c, anyExponentDigit, noExponentDigit);
                complete = true;
                break;
            }
            // Scale what was read; a zero stays zero (0 times an infinite power is no number).
            if (computing && !exponentOverflow && value != 0 && exponent != 0) {
                double power = std::pow(10.0, static_cast<double>(exponent));
                value = negativeExponent ? value / power : value * power;
            }
        }
        if (computing && complete && (status == ok || status == badTerminator)) {
            // Summing digit times a rounded place value drifts by an ulp or more ("0.3"
            // gave 0.30000000000000004); the number's text converted exactly gives the
            // double nearest to what was written. The sum still tells an overflow from
            // an underflow when the text is out of the double's range.
            std::string copy;
            const char* first = numberStart;
            const char* last = p;
            if (m_decimalPoint != '.') {
                copy.assign(numberStart, p);
                for (char& ch : copy) {
                    if (ch == m_decimalPoint) ch = '.';
                    else if (ch == '.') ch = '#';   // never read as a point
                }
                first = copy.data();
                last = copy.data() + copy.size();
            }
            double exact = 0;
            auto result = std::from_chars(first, last, exact, std::chars_format::general);
            if (result.ec == std::errc() && result.ptr == last && std::isfinite(exact)) {
                value = exact;
            } else if (result.ec == std::errc::result_out_of_range && value >= 1) {
                value = HUGE_VAL;
                status = overflow;
            }
        }
    }

    if (end) *end = p;
    if (computing) *valueOut = negative ? -value : value;
    return status;
}

void gnumFormat::appendToString(gstr& out, uint32_t value, int32_t width) const {
    int largestCount;
    char largestDigit;
    switch (m_base) {
    case 2: largestCount = 32; largestDigit = '1'; break;
    case 8: largestCount = 11; largestDigit = '7'; break;
    case 10: largestCount = 10; largestDigit = '9'; break;
    case 16: largestCount = 8; largestDigit = 'F'; break;
    default: throw std::logic_error("illegal base in gnumFormat::appendToString(gstr &,unsigned int)");
    }
    if (width < 0) width = 0;
    if (value == 0) {
        appendRepeated(out, '0', width > 0 ? width : 1);
        return;
    }
    if (width > largestCount) {
        appendRepeated(out, '0', width - largestCount);
        width = largestCount;
    }
    char reversed[32];
    int count = 0;
    const uint32_t base = static_cast<uint32_t>(m_base);
    while (value) {
        reversed[count++] = digitChars[value % base];
        value /= base;
    }
    if (width > 0 && count > width) {
        // Too wide for its field: the fill shows at once that the value did not fit.
        appendRepeated(out, largestDigit, width);
        return;
    }
    if (width > 0) appendRepeated(out, '0', width - count);
    while (count > 0) out.appendChar(reversed[--count]);
}

void gnumFormat::appendToString(gstr& out, int32_t value, int signMode) const {
    if (m_base == 0)
        throw std::logic_error("illegal base in gnumFormat::appendToString(gstr &,unsigned int)");
    uint32_t magnitude;
    if (value < 0) {
        out.appendChar('-');
        magnitude = 0u - static_cast<uint32_t>(value);
    } else {
        if (signMode == -1 || (signMode != 0 && value > 0)) out.appendChar('+');
        magnitude = static_cast<uint32_t>(value);
    }
    appendToString(out, magnitude, 0);
}

void gnumFormat::appendToString(gstr& out, double value, int decimals, int signMode,
                                int minIntegerDigits) const {
    if (m_base != 10)
        throw std::logic_error("illegal base in gnumFormat::appendToString(gstr &,double,int)");
    if (decimals < 0) decimals = 0;
    if (minIntegerDigits < 1) minIntegerDigits = 1;
    if (std::isnan(value)) {
        out.append("nan");
        return;
    }
    if (value < 0) {
        out.appendChar('-');
        value = -value;
    } else if (signMode == -1 || (signMode != 0 && value > 0)) {
        out.appendChar('+');
    }
    if (std::isinf(value)) {
        out.append("inf");
        return;
    }
    std::string digits = roundedDigits(value, decimals);
    appendFixed(out, digits, decimals, minIntegerDigits, m_decimalPoint);
}

void gnumFormat::appendToStringWidth(gstr& out, double value, int decimals, int width,
                                     int isSigned) const {
    if (m_base != 10)
        throw std::logic_error("illegal base in gnumFormat::appendToString(gstr &,double,int)");
    if (decimals < 0) decimals = 0;
    if (width < 0) width = 0;
    if (isSigned) {
        if (value < 0) {
            out.appendChar('-');
            value = -value;
        } else {
            out.appendChar('+');
        }
    } else if (value < 0) {
        value = 0;
    }

    if (width == 0) {
        if (std::isnan(value)) out.append("nan");
        else if (std::isinf(value)) out.append("inf");
        else appendFixed(out, roundedDigits(value, decimals), decimals, 1, m_decimalPoint);
        return;
    }

    int integerDigits = decimals ? width - decimals - 1 : width;
    if (integerDigits < 0) {
        // The field cannot even hold its decimals: it is all fill, never wider than itself.
        appendRepeated(out, '9', width);
        return;
    }
    std::string digits;
    bool fits = std::isfinite(value);
    if (fits) {
        digits = roundedDigits(value, decimals);
        fits = integerDigitCount(digits, decimals) <= integerDigits;
    }
    if (!fits) {
        appendRepeated(out, '9', integerDigits);
        if (decimals) {
            out.appendChar(m_decimalPoint);
            appendRepeated(out, '9', decimals);
        }
        return;
    }
    appendFixed(out, digits, decimals, integerDigits, m_decimalPoint);
}

void gnumFormat::appendToStringExp(gstr& out, double value) const {
    if (m_base != 10)
        throw std::logic_error("illegal base in gnumFormat::appendToStringExp(gstr &,double)");
    if (value == 0) {
        out.appendChar('0');
        return;
    }
    if (std::isnan(value)) {
        out.append("nan");
        return;
    }
    if (value < 0) {
        out.appendChar('-');
        value = -value;
    }
    if (std::isinf(value)) {
        out.append("inf");
        return;
    }

    // Eleven significant digits, rounded half up at the eleventh. The exponent is that of
    // the rounded value, so that 9.999999999999 becomes 10 and never a digit past 9.
    decimalDigits d = toDecimalDigits(value);
    std::string digits = d.digits;
    int e = d.exponent;
    if (digits.size() > 11) {
        bool up = digits[11] >= '5';
        digits.resize(11);
        if (up) incrementDigits(digits);
        if (digits.size() > 11) {   // carried into a new leading digit
            digits.resize(11);
            ++e;
        }
    }
    digits.resize(11, '0');

    auto appendFraction = [&](std::string fraction) {
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (fraction.empty()) return;
        out.appendChar(m_decimalPoint);
        out.append(fraction.data(), static_cast<int32_t>(fraction.size()));
    };

    if (e >= 9 || e <= -6) {
        out.appendChar(digits[0]);
        appendFraction(digits.substr(1));
        // "e%+d"
        out.appendChar('e');
        out.appendChar(e < 0 ? '-' : '+');
        std::string exponentText = std::to_string(e < 0 ? -e : e);
        out.append(exponentText.data(), static_cast<int32_t>(exponentText.size()));
    } else if (e >= 0) {
        out.append(digits.data(), e + 1);
        appendFraction(digits.substr(static_cast<size_t>(e + 1)));
    } else {
        out.appendChar('0');
        appendFraction(std::string(static_cast<size_t>(-e - 1), '0') + digits);
    }
}

gstr gnumFormat::toString(uint32_t value) const {
    gstr text;
    appendToString(text, value, 0);
    return text;
}
