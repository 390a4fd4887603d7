// gvalueEncoding: how an outgoing element of the second driver family writes an unsigned
// number into a command: as one of eleven byte or text encodings (TYPE) in a field of a
// given width, justification and fill (WIDTH). grealEncoding extends it to real values,
// with decimals, an exponent and sign and group symbols for the decimal text.
#pragma once

#include <cstdint>

#include "foundation/gfieldwidth.h"
#include "foundation/gstr.h"

// The TYPE words shared by outgoing encodings and the number fields of replies.
enum : int32_t {
    gnumberTypeNone = 0,
    gnumberTypeByte = 1,
    gnumberTypeSignedByte = 2,
    gnumberTypeLoHi = 3,
    gnumberTypeSignedLoHi = 4,
    gnumberTypeHiLo = 5,
    gnumberTypeSignedHiLo = 6,
    gnumberTypeBcd = 7,
    gnumberTypeDecimal = 8,
    gnumberTypeHex = 9,
    gnumberTypeBinary = 10,
    gnumberTypeOctal = 11,
};

// The most characters a width, a count of decimals or of exponent digits may ask an
// outgoing field for: each sizes the text written, so a larger one is a bad value.
constexpr int32_t gfieldWidthLimit = 65535;

// WIDTH of an outgoing field (gfieldWidth::parseKeyword), refusing a width above the
// limit with 3; a refused line changes nothing.
int gparseFieldWidth(gfieldWidth& width, int id, const gstr& value, int fullRightAllowed, int widthAloneAllowed);

// Reads the TYPE value: one of the eleven words (HEX followed by its letter only where
// hexLetter is given). 0 and the type, or 3 (a word outside the table, a signed word when
// allowSigned is 0, or text after the word).
int gparseNumberType(const gstr& value, int allowSigned, int32_t& type, char* hexLetter);

// Whether a type (1 to 11) may have that width: one byte, two to four bytes, BCD one or
// more, text any width; false for no type.
bool gnumberWidthFits(int32_t type, int32_t width);

// The radix of a text type (8 to 11), 0 for the others.
int32_t gnumberTypeRadix(int32_t type);

class gvalueEncoding {
public:
    // TYPE and WIDTH: 0 taken, 2 another keyword, 3 a bad value, 4 given twice.
    // allowSigned admits the signed types and FULL RIGHT.
    int parseKeyword(int id, const gstr& value, int allowSigned);
    // An unset width becomes 0 (the owner's END).
    void end();
    // 1 when type, width and justification make a usable encoding.
    int validate() const;
    // Appends the encoding of value; bytes or digits beyond the field are dropped.
    gstr& encode(gstr& out, uint32_t value) const;

    // Text of the digits (least significant first) laid out in the field: padded with the
    // fill on the side the justification leaves free, or cut to its least significant
    // digits when the field is too narrow.
    void padField(gstr& out, const char* digitsLowFirst, int32_t digitCount) const;
    void formatRadix(gstr& out, uint32_t value, uint32_t radix) const;

    gfieldWidth width;
    int32_t type = gnumberTypeNone;
    char hexLetter = 'A';  // 'A' or 'a': the case of the letter digits
};

// The encoding of a real value (the ANALOG command element): the integer encodings of the
// value scaled by 10 to the decimals, or, for DECIMAL, a text with sign, digit groups,
// decimal point and an optional exponent.
class grealEncoding : public gvalueEncoding {
public:
    // DECIMALS, EXPONENT and SYMBOLS, then the integer encoding's keywords with the signed
    // types and FULL RIGHT allowed.
    int parseKeyword(int id, const gstr& value);
    void end();
    int validate() const;
    gstr& encode(gstr& out, double value) const;

    gcharSpec plusSign, minusSign, groupSeparator;
    bool symbolsGiven = false;
    int32_t decimals = -1;       // -1 until given
    gcharSpec decimalPoint;
    int32_t exponentDigits = -1;  // -1 until given; 0 no exponent
    int32_t mantissaDigits = 0;
    gstr positiveExponent, negativeExponent;
    double factor = 1.0;        // set at END
    double mantissaLimit = 1.0;  // set at END

private:
    void encodeDecimal(gstr& out, double value) const;
    // The width the validity rule asks of a DECIMAL text at least.
    int32_t minimumDecimalWidth() const;
};
