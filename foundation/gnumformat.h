// gnumFormat: reads numbers out of text and writes numbers into text in base 2, 8, 10 or
// 16; a reader may also let a one-character prefix choose the base ("$" hexadecimal,
// "%" binary, "&" octal, none decimal). A format is fixed once built and keeps no other
// state, so one format (a static one, say) serves any number of threads at once.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

class gnumFormat {
public:
    // Reading statuses of parse().
    enum {
        ok = 0,                    // a number followed by the end of the text or a terminator
        noDigit = 1,               // no digit at all (or a decimal number opening with "E")
        noFractionDigit = 2,       // a decimal point not followed by a digit
        noExponentDigit = 3,       // an exponent letter (and sign) not followed by a digit
        badTerminator = 4,         // followed by a character outside the terminator set
        secondDecimalPoint = 5,
        secondExponent = 6,
        pointInExponent = 7,
        pointInNonDecimal = 8,     // a decimal point in a binary, octal or hexadecimal number
        exponentInNonDecimal = 9,  // an exponent letter in a binary or octal number
        illegalDigit = 10,         // 2-9 in binary, 8 and 9 in octal
        overflow = 11              // value reading only
    };

    // base: 0 (chosen by prefix when reading), 2, 8, 10 or 16; any other throws.
    // decimalPoint: the byte that separates the fraction; 0 takes the locale's separator.
    // terminators: the bytes allowed right after a number (NUL-terminated, not copied, must
    // outlive the format); null lets any byte end a number, "" demands the end of the text.
    explicit gnumFormat(int32_t base, char decimalPoint = 0, const char* terminators = nullptr);

    int32_t base() const noexcept { return m_base; }
    char decimalPoint() const noexcept { return m_decimalPoint; }
    const char* terminators() const noexcept { return m_terminators; }

    // Reads a number at the start of text. end (may be null) receives where reading
    // stopped, also on failure; value holds what was read up to there. With allowSign one
    // leading "+" or "-" is taken, and "-" negates the value whatever the status.
    int parse(const char* text, const char** end, double& value, int allowSign = 0) const;
    // The same grammar and statuses without a value (never overflow): steps over a number.
    int parse(const char* text, const char** end, int allowSign = 0) const;

    // The value in the format's base, upper-case hexadecimal digits. Width 0 writes the
    // digits only; width w writes exactly w digits with leading zeros, or w copies of the
    // base's largest digit when the value has more digits than w.
    void appendToString(gstr& out, uint32_t value, int32_t width = 0) const;
    // "-" and the magnitude for a negative value; otherwise a "+" as signMode asks:
    // 0 never, -1 before every value that is not negative, any other before values above 0.
    void appendToString(gstr& out, int32_t value, int signMode) const;
    // A decimal fraction with exactly `decimals` decimals (rounded half up by adding half a
    // unit of the last decimal) and at least minIntegerDigits integer digits; base 10 only.
    void appendToString(gstr& out, double value, int decimals, int signMode,
                        int minIntegerDigits = 1) const;
    // A decimal fraction in a fixed width (integer digits, point and decimals; the sign is
    // outside it): a value too wide is written as 9s in every digit place. isSigned writes
    // "+" or "-" first; without it a negative value is written as 0. Width 0 writes as many
    // integer digits as needed. Base 10 only.
    void appendToStringWidth(gstr& out, double value, int decimals, int width, int isSigned) const;
    // The shortest form of at most eleven significant digits: plain from 1e-5 up to below
    // 1e9, otherwise a mantissa and "e%+d". Base 10 only.
    void appendToStringExp(gstr& out, double value) const;

    // The unsigned value without width as a new string.
    gstr toString(uint32_t value) const;

private:
    int scan(const char* text, const char** end, double* value, int allowSign) const;

    int32_t m_base;
    char m_decimalPoint;
    const char* m_terminators;
};
