/*
 * Feeds tables of keyword lines to gvalueEncoding and grealEncoding and checks the result codes,
 * the validity verdict and the exact output. A case follows the order the encodings expect:
 * parseKeyword for its lines, then end(), which settles an unset width, then validate(), and
 * encode() only for an encoding found valid. The keyword tests work on the lines directly to see
 * the code of the last one, while the others go through readLines. Each case builds its own
 * encoding, so no keyword given in one counts as a duplicate in the next.
 */
#include "devices/family2/gvalueencoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

struct EncodingLine {
    int id;
    const char* value;
};

class ValueEncoding : public ::testing::Test {
protected:
    // Runs before each test body; the result is dropped, so the call is made only for its effect
    // on the keyword table.
    void SetUp() override { stationKeywordTable(); }
};

// An encoding read from its lines and ended; every line must be taken.
template <class Encoding>
void readLines(Encoding& e, const std::vector<EncodingLine>& lines, int allowSigned = 0) {
    // Lines are applied in table order and the first refused one ends the helper before end().
    // ASSERT_EQ returns from the enclosing function without a value, which is why this helper is
    // void and fills an encoding passed by reference.
    for (const EncodingLine& l : lines) {
        int result;
        // The choice must be made at compile time: grealEncoding declares a two-argument
        // parseKeyword that hides the inherited three-argument one, so neither call would compile
        // for both classes.
        if constexpr (std::is_same_v<Encoding, grealEncoding>) {
            (void)allowSigned;
            result = e.parseKeyword(l.id, gstr(l.value));
        } else {
            result = e.parseKeyword(l.id, gstr(l.value), allowSigned);
        }
        ASSERT_EQ(result, 0) << l.value;
    }
    e.end();
}

std::string bytes(const gstr& s) { return std::string(s.view()); }

TEST_F(ValueEncoding, KeywordResults) {
    struct Case {
        std::vector<EncodingLine> lines;  // all but the last must be taken
        // Goes to every line of the case. The same text can change its result with it: SIGNED BYTE
        // and FULL RIGHT give 3 with 0 and are taken with 1.
        int allowSigned;
        // Expected code of the last line alone. A second TYPE gives 4 even when it names a
        // different type, as BYTE followed by BCD does.
        int result;
    } cases[] = {
        {{{keywordType, "BYTE"}}, 0, 0},
        {{{keywordType, "BYTE"}, {keywordType, "BCD"}}, 0, 4},
        {{{keywordType, "WORD"}}, 0, 3},
        {{{keywordType, "BYTE, 2"}}, 0, 3},
        {{{keywordType, "SIGNED BYTE"}}, 0, 3},
        {{{keywordType, "SIGNED BYTE"}}, 1, 0},
        {{{keywordType, "SIGNED MULTIBYTE HI-LO"}}, 0, 3},
        {{{keywordType, "MULTIBYTE_HI-LO"}}, 0, 0},
        {{{keywordType, "HEX"}}, 0, 3},
        {{{keywordType, "HEX, a"}}, 0, 0},
        {{{keywordType, "HEX, b"}}, 0, 3},
        {{{keywordType, "HEX, A, 1"}}, 0, 3},
        {{{keywordType, "DECIMAL, a"}}, 0, 3},
        {{{keywordWidth, "5, FULL RIGHT, 0"}}, 0, 3},
        {{{keywordWidth, "5, FULL RIGHT, 0"}}, 1, 0},
        {{{keywordWidth, "5"}, {keywordWidth, "6"}}, 0, 4},
        {{{keywordWidth, "0, LEFT, x"}}, 0, 3},
        {{{keywordWidth, "65535, LEFT, x"}}, 0, 0},
        {{{keywordWidth, "65536, LEFT, x"}}, 0, 3},  // a field that size is no field of a command
        {{{keywordPrefix, "x"}}, 0, 2},
    };
    for (const Case& c : cases) {
        gvalueEncoding e;
        // Writing i + 1 < size() rather than i < size() - 1 keeps the unsigned arithmetic from
        // wrapping on an empty list.
        for (size_t i = 0; i + 1 < c.lines.size(); ++i)
            ASSERT_EQ(e.parseKeyword(c.lines[i].id, gstr(c.lines[i].value), c.allowSigned), 0);
        EXPECT_EQ(e.parseKeyword(c.lines.back().id, gstr(c.lines.back().value), c.allowSigned), c.result)
            << c.lines.back().value;
    }
}

// Every line here is accepted on its own; what is judged is the combination. BYTE needs a width
// and takes no justification, while DECIMAL may go without a width but needs a justification and
// fill once it has one, so "4" fails and "4, RIGHT, 0" passes.
TEST_F(ValueEncoding, Validity) {
    struct Case {
        const char* type;
        const char* width;  // null: not given
        int valid;
    } cases[] = {
        {"BYTE", nullptr, 0},        {"BYTE", "1", 1},
        {"BYTE", "1, LEFT, 0", 0},   {"MULTIBYTE LO-HI", "1", 0},
        {"MULTIBYTE LO-HI", "4", 1}, {"MULTIBYTE_HI-LO", "5", 0},
        {"BCD", nullptr, 0},         {"BCD", "7", 1},
        {"DECIMAL", nullptr, 1},     {"DECIMAL", "4", 0},
        {"DECIMAL", "4, RIGHT, 0", 1}, {"OCTAL", "0", 1},
    };
    for (const Case& c : cases) {
        gvalueEncoding e;
        std::vector<EncodingLine> lines{{keywordType, c.type}};
        // Without a WIDTH line end() sets the width to 0, which is valid for DECIMAL but not for
        // BYTE or BCD.
        if (c.width != nullptr) lines.push_back({keywordWidth, c.width});
        readLines(e, lines);
        EXPECT_EQ(e.validate(), c.valid) << c.type << " " << (c.width ? c.width : "-");
    }
    // With no TYPE line the type stays gnumberTypeNone, and end() does not supply one.
    gvalueEncoding untyped;
    untyped.end();
    EXPECT_EQ(untyped.validate(), 0);
}

// Values too large for the field lose their high part. BCD in 3 bytes holds six digits, so
// 4294967295 leaves 967295, written 96 72 95. A text field cuts the same way on either
// justification: 12345 in width 3 gives 345 for both LEFT and RIGHT.
TEST_F(ValueEncoding, Encodings) {
    struct Case {
        const char* type;
        const char* width;
        uint32_t value;
        // A std::string, so that an expected value may hold a zero byte: 4660 is 0x1234, and in
        // three bytes high first it becomes 00 12 34, built with an explicit length.
        std::string expected;
    } cases[] = {
        {"BYTE", "1", 0x1234, "\x34"},
        {"MULTIBYTE LO-HI", "2", 4660, "\x34\x12"},
        {"MULTIBYTE LO-HI", "4", 0x01020304, "\x04\x03\x02\x01"},
        {"MULTIBYTE_HI-LO", "3", 4660, std::string("\x00\x12\x34", 3)},
        {"BCD", "2", 1234, "\x12\x34"},
        {"BCD", "1", 1234, "\x34"},
        {"BCD", "3", 4294967295u, "\x96\x72\x95"},
        {"DECIMAL", "0", 0, "0"},
        {"DECIMAL", "0", 4294967295u, "4294967295"},
        {"DECIMAL", "5, RIGHT, 0", 42, "00042"},
        {"DECIMAL", "5, LEFT, \" \"", 42, "42   "},
        {"DECIMAL", "3, RIGHT, 0", 12345, "345"},
        {"DECIMAL", "3, LEFT, 0", 12345, "345"},
        {"HEX, a", "0", 255, "ff"},
        {"HEX, A", "0", 255, "FF"},
        {"HEX, A", "4, RIGHT, 0", 0xABC, "0ABC"},
        {"BINARY", "0", 5, "101"},
        {"BINARY", "6, RIGHT, 0", 5, "000101"},
        {"OCTAL", "0", 8, "10"},
    };
    for (const Case& c : cases) {
        gvalueEncoding e;
        readLines(e, {{keywordType, c.type}, {keywordWidth, c.width}});
        ASSERT_EQ(e.validate(), 1) << c.type;
        // encode() appends, so each case needs a fresh string for an exact comparison.
        gstr out;
        EXPECT_EQ(bytes(e.encode(out, c.value)), c.expected) << c.type << " " << c.width << " " << c.value;
    }
}

// Covers two stages in one table: lines refused while parsing, and sets of accepted lines that
// validate() turns down. A binary type may have decimals, which scale the value, but only with
// NONE as the point, and it may not have SYMBOLS.
TEST_F(ValueEncoding, RealKeywordsAndValidity) {
    struct Case {
        std::vector<EncodingLine> lines;
        int valid;  // -1: the last line is refused
    } cases[] = {
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE"}, {keywordDecimals, "2, ."}}, 1},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}}, 0},  // SYMBOLS missing
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2"}}, -1},    // no point
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "0, ."}}, -1},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, NONE"}, {keywordSymbols, "+, -, NONE"}}, 1},
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "+, -"}}, -1},
        {{{keywordType, "DECIMAL"}, {keywordExponent, "0, 1, E+, E-"}}, -1},
        {{{keywordType, "DECIMAL"}, {keywordExponent, "2, 1, E+, \"\""}}, -1},
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE"}, {keywordExponent, "2, 0, E+, E-"}}, 0},
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE"}, {keywordExponent, "2, 1, E+, E-"}}, 1},
        // exponent form: 2 digits + 1 mantissa digit + 2 decimals + 2 for the marker
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE"}, {keywordDecimals, "2, ."},
          {keywordExponent, "2, 1, E+, E-"}, {keywordWidth, "7, RIGHT, 0"}}, 1},
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE"}, {keywordDecimals, "2, ."},
          {keywordExponent, "2, 1, E+, E-"}, {keywordWidth, "6, RIGHT, 0"}}, 0},
        {{{keywordType, "SIGNED MULTIBYTE LO-HI"}, {keywordWidth, "2"}, {keywordDecimals, "1, NONE"}}, 1},
        {{{keywordType, "SIGNED MULTIBYTE LO-HI"}, {keywordWidth, "2"}, {keywordDecimals, "1, ."}}, 0},
        {{{keywordType, "SIGNED MULTIBYTE LO-HI"}, {keywordWidth, "2"}, {keywordDecimals, "0"}}, 1},
        {{{keywordType, "BYTE"}, {keywordWidth, "1"}, {keywordSymbols, "+, -, NONE"}}, 0},
        {{{keywordDecimals, "1, ."}, {keywordDecimals, "1, ."}}, -1},
        {{{keywordDecimals, "70000, ."}}, -1},
        {{{keywordExponent, "70000, 1, E, e"}}, -1},
        {{{keywordExponent, "2, 70000, E, e"}}, -1},
    };
    for (const Case& c : cases) {
        grealEncoding e;
        for (size_t i = 0; i + 1 < c.lines.size(); ++i)
            ASSERT_EQ(e.parseKeyword(c.lines[i].id, gstr(c.lines[i].value)), 0) << c.lines[i].value;
        const int last = e.parseKeyword(c.lines.back().id, gstr(c.lines.back().value));
        // Any nonzero code passes, so a bad value and a repeated keyword are not told apart here.
        // The case stops before end() and validate(), since a refused line leaves no complete
        // encoding to judge.
        if (c.valid == -1) {
            EXPECT_NE(last, 0) << c.lines.back().value;
            continue;
        }
        ASSERT_EQ(last, 0) << c.lines.back().value;
        e.end();
        EXPECT_EQ(e.validate(), c.valid) << c.lines.back().value;
    }
}

// For the integer types the value is scaled by 10 to the decimals and then rounded: 2.04 with one
// decimal becomes 20.4, then 20, written as 14 hex. Halves round away from zero, so 2.5 gives 3
// and -2.5 gives -3, which is FF FD in two signed bytes.
TEST_F(ValueEncoding, RealEncodings) {
    struct Case {
        std::vector<EncodingLine> lines;
        // A negative value in an unsigned type is encoded by its magnitude: -300.2 becomes 300, or
        // 0x012C, sent low byte first as 2C 01.
        double value;
        // In decimal text RIGHT puts the fill between sign and digits, giving -0002.5, while FULL
        // RIGHT puts it before the sign. Rounding can carry into the exponent: 9.999 with two
        // decimals would be 10.00, so it is written 1.00E+01. Groups are counted outward from the
        // decimal point, hence 0.123 46.
        std::string expected;
    } cases[] = {
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "NONE, -, NONE"}}, 3.14159, "3.14"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "NONE, -, NONE"}}, 2.996, "3.00"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "NONE, -, NONE"}}, -2.996, "-3.00"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "+, -, NONE"}}, 0.0, "+0.00"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "+, -, NONE"},
          {keywordExponent, "2, 1, E+, E-"}}, 12345, "+1.23E+04"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "NONE, -, NONE"},
          {keywordExponent, "2, 1, E+, E-"}}, 0.00123, "1.23E-03"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "2, ."}, {keywordSymbols, "NONE, -, NONE"},
          {keywordExponent, "2, 1, E+, E-"}}, 9.999, "1.00E+01"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "1, ."}, {keywordSymbols, "NONE, -, NONE"},
          {keywordExponent, "1, 1, E, E-"}}, 1e123, "1.0E3"},  // the exponent keeps its last digit
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, \",\""}}, 1234567, "1,234,567"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "5, ."}, {keywordSymbols, "NONE, -, \" \""}}, 0.123456,
         "0.123 46"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "1, ."}, {keywordSymbols, "+, -, NONE"},
          {keywordWidth, "7, LEFT, *"}}, -2.5, "-2.5***"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "1, ."}, {keywordSymbols, "+, -, NONE"},
          {keywordWidth, "7, RIGHT, 0"}}, -2.5, "-0002.5"},
        {{{keywordType, "DECIMAL"}, {keywordDecimals, "1, ."}, {keywordSymbols, "+, -, NONE"},
          {keywordWidth, "7, FULL RIGHT, \" \""}}, -2.5, "   -2.5"},
        {{{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE"}, {keywordWidth, "3, RIGHT, 0"}}, 12345,
         "345"},  // too long for its field: the field keeps the last characters
        {{{keywordType, "BCD"}, {keywordWidth, "2"}}, 12345, "\x23\x45"},
        {{{keywordType, "HEX, A"}}, 255.4, "FF"},
        {{{keywordType, "HEX, a"}}, -255.6, "100"},
        {{{keywordType, "BYTE"}, {keywordWidth, "1"}, {keywordDecimals, "1, NONE"}}, 2.04, "\x14"},
        {{{keywordType, "SIGNED MULTIBYTE HI-LO"}, {keywordWidth, "2"}}, -2.5, "\xFF\xFD"},
        {{{keywordType, "SIGNED BYTE"}, {keywordWidth, "1"}}, 2.5, "\x03"},
        {{{keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}, -300.2, "\x2C\x01"},
    };
    for (const Case& c : cases) {
        grealEncoding e;
        // allowSigned is left out because grealEncoding admits the signed types and FULL RIGHT by
        // itself.
        readLines(e, c.lines);
        ASSERT_EQ(e.validate(), 1) << c.expected;
        gstr out;
        EXPECT_EQ(bytes(e.encode(out, c.value)), c.expected) << c.value;
    }
}

}  // namespace
