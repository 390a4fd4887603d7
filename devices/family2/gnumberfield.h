// Fields of second-family messages that read numbers from received bytes or fit texts to
// a width. gnumberField reads an unsigned 32-bit number in one of eleven encodings;
// gformattedNumberField reads a real with a decimal scale, signs, groups, a decimal point,
// an exponent, over- and under-range marks and a separator between the numbers of a list;
// gfixedTextField pads or cuts an outgoing text to a width.
#pragma once

#include <cstdint>

#include "foundation/gfieldwidth.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"

class gnumberField {
public:
    // TYPE, LEADING and WIDTH: 0 taken, 2 another keyword, 3 a bad value, 4 given twice.
    int parseKeyword(int id, const gstr& value, int allowSigned);
    // An unset width becomes 0 (the owner's END).
    void end();
    int validate() const;
    // Reads one number at cursor from the available bytes: 1 with the cursor moved past
    // it, or 0 with the cursor unchanged. open (when given) tells whether the answer may
    // change with bytes after the available ones (see decidedWithin); a text number without
    // a width is decided once its reading stopped before them.
    int decode(const char*& cursor, int32_t available, uint32_t& out, bool* open = nullptr) const;
    // Whether decode's answer over these available bytes holds for any bytes after them,
    // whatever they are: the field has a fixed width that they cover.
    bool decidedWithin(int32_t available) const { return width > 0 && width <= available; }
    // The fewest bytes a decode that succeeds takes: a fixed width is taken whole.
    int32_t leastBytes() const { return width > 0 ? width : 0; }

    int32_t type = 0;
    gstr leading;   // null: not given; empty: skip up to the first digit
    int32_t width = -1;
    gstr trailing;  // null: not given

protected:
    // The leading characters before the digits of a text number, from position to limit.
    // stopAtSymbols (the formatted reading) also ends an empty set's skip at a symbol.
    int32_t skipLeading(const char* text, int32_t position, int32_t limit, int32_t radix,
                        const class gformattedNumberField* stopAtSymbols) const;
    // Step over the trailing characters to the width; 1 when the field ends at the width.
    int endAtWidth(const char* text, int32_t& position) const;

private:
    int decodeText(const char*& cursor, int32_t available, int32_t radix, uint32_t& out, bool* open) const;
};

class gformattedNumberField : public gnumberField {
public:
    enum : uint8_t { markNone = 0, markGreater = 1, markLess = 255 };

    // DECIMALS, EXPONENT, SYMBOLS, and where extended GREATER_LESS and SEPARATOR; then the
    // number field's keywords with the signed types allowed.
    int parseKeyword(int id, const gstr& value, int extended);
    void end();
    int validate() const;
    // Reads one real: 1 with the cursor moved and mark set, or 0.
    int decode(const char*& cursor, int32_t available, double& out, uint8_t& mark) const;
    // Steps over the separator that must begin at the cursor: 1 (also without a
    // separator), or 0 when it does not match there.
    int search(const char*& cursor, int32_t available) const;

    gcharSpec plusSign, minusSign, groupSeparator, decimalPoint;
    bool symbolsGiven = false;
    gstr positiveExponent, negativeExponent;  // null: EXPONENT not given
    double factor = 0.0;  // 0 until DECIMALS or END
    gcharSpec greaterMark, lessMark;
    bool marksGiven = false;
    gregex separator;

    bool isSymbol(unsigned char c) const;

private:
    int decodeText(const char*& cursor, int32_t available, int32_t radix, double& out, uint8_t& mark) const;
};

class gfixedTextField {
public:
    // REPLACEMENT, then WIDTH (a width above 0 with its justification and fill).
    int parseKeyword(int id, const gstr& value);
    void end();
    // The text fitted to the width, with unprintable bytes replaced when asked.
    void format(const gstr& text, gstr& out) const;

    gfieldWidth width;
    gcharSpec replacement;
};
