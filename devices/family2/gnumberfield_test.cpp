/*
 * Checks the number and text fields through their public methods, from configuration line to
 * decoded value. The tests are mostly tables: a case lists keyword lines, which are parsed and
 * closed with end, and then the bytes with the expected result. Two helpers build fields whose
 * lines must be accepted, while tests of refused lines call parseKeyword themselves. Decoding
 * cases compare the consumed bytes as well as the value, since the cursor has to stay in place on
 * failure.
 */
#include "devices/family2/gnumberfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

// One configuration line: the keyword's id and the text after the keyword, as parseKeyword takes
// them.
struct FieldLine {
    int id;
    const char* value;
};

class NumberFields : public ::testing::Test {
protected:
    // Runs ahead of each test body, so the station's keyword table is requested before the first
    // parseKeyword call.
    void SetUp() override { stationKeywordTable(); }
};

// Parses with signed types disallowed. A refused line is reported by EXPECT and the remaining ones
// still run, because ASSERT cannot be used in a function that returns a value.
gnumberField plainField(const std::vector<FieldLine>& lines) {
    gnumberField f;
    for (const FieldLine& l : lines) EXPECT_EQ(f.parseKeyword(l.id, gstr(l.value), 0), 0) << l.value;
    f.end();
    return f;
}

// Fills the caller's field with the extended keywords allowed, so GREATER_LESS and SEPARATOR lines
// can be used. It leaves validate to the test, which may want an invalid combination.
void formattedField(gformattedNumberField& f, const std::vector<FieldLine>& lines) {
    for (const FieldLine& l : lines) EXPECT_EQ(f.parseKeyword(l.id, gstr(l.value), 1), 0) << l.value;
    f.end();
}

// Pins the result codes: 0 taken, 2 another keyword, 3 a bad value, 4 given twice. A width of 0
// accepts any text after it, while "3, a, b" fails because only one trailing set may follow.
TEST_F(NumberFields, KeywordResults) {
    struct Case {
        FieldLine first;  // {0, null}: none
        FieldLine line;
        int allowSigned;
        int result;
    } cases[] = {
        {{0, nullptr}, {keywordType, "SIGNED BYTE"}, 0, 3},
        {{0, nullptr}, {keywordType, "SIGNED BYTE"}, 1, 0},
        {{0, nullptr}, {keywordType, "HEX"}, 0, 0},
        {{0, nullptr}, {keywordType, "HEX, a"}, 0, 3},
        {{keywordType, "BCD"}, {keywordType, "BCD"}, 0, 4},
        {{0, nullptr}, {keywordLeading, "\" \", x"}, 0, 3},
        {{keywordLeading, "x"}, {keywordLeading, "y"}, 0, 4},
        {{0, nullptr}, {keywordWidth, "-1"}, 0, 3},
        {{0, nullptr}, {keywordWidth, "3, a, b"}, 0, 3},
        {{0, nullptr}, {keywordWidth, "0, anything, at all"}, 0, 0},
        {{keywordWidth, "2"}, {keywordWidth, "2"}, 0, 4},
        {{0, nullptr}, {keywordDecimals, "2"}, 0, 2},
    };
    for (const Case& c : cases) {
        gnumberField f;
        // The first line only prepares the field for the "given twice" cases. It must be accepted,
        // or the second result would prove nothing.
        if (c.first.value != nullptr) {
            ASSERT_EQ(f.parseKeyword(c.first.id, gstr(c.first.value), c.allowSigned), 0);
        }
        EXPECT_EQ(f.parseKeyword(c.line.id, gstr(c.line.value), c.allowSigned), c.result) << c.line.value;
    }
    gformattedNumberField plain, extended;
    // With extended 0 these two keywords are unknown to the field, although their values are well
    // formed.
    EXPECT_EQ(plain.parseKeyword(keywordGreaterLess, gstr(">, <"), 0), 2);
    EXPECT_EQ(plain.parseKeyword(keywordSeparator, gstr(","), 0), 2);
    // The order matters: the broken pattern must leave no trace, so that ";" is still taken as the
    // first separator and only its repetition gives 4.
    EXPECT_EQ(extended.parseKeyword(keywordSeparator, gstr("\"(\""), 1), 3);
    EXPECT_EQ(extended.parseKeyword(keywordSeparator, gstr(";"), 1), 0);
    EXPECT_EQ(extended.parseKeyword(keywordSeparator, gstr(";"), 1), 4);
    // Three symbols where four are needed, one exponent marker where two are needed, and a
    // negative scale: each is a bad value.
    EXPECT_EQ(extended.parseKeyword(keywordSymbols, gstr("+, -, \",\""), 1), 3);
    EXPECT_EQ(extended.parseKeyword(keywordExponent, gstr("E"), 1), 3);
    EXPECT_EQ(extended.parseKeyword(keywordDecimals, gstr("-1"), 1), 3);
}

// Lines that are accepted one by one can still be wrong together. A multibyte number of 5 bytes
// would not fit 32 bits, and a BCD number may have neither leading nor trailing characters,
// whereas a decimal one may have them without any width.
TEST_F(NumberFields, Validity) {
    struct Case {
        std::vector<FieldLine> lines;
        int valid;
    } cases[] = {
        {{}, 0},
        {{{keywordType, "BYTE"}, {keywordWidth, "1"}}, 1},
        {{{keywordType, "BYTE"}}, 0},
        {{{keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "5"}}, 0},
        {{{keywordType, "BCD"}, {keywordWidth, "1"}, {keywordLeading, "x"}}, 0},
        {{{keywordType, "BCD"}, {keywordWidth, "2, x"}}, 0},
        {{{keywordType, "DECIMAL"}, {keywordLeading, "x"}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(plainField(c.lines).validate(), c.valid);

    gformattedNumberField noSymbols, symbols, hexWithSymbols;
    formattedField(noSymbols, {{keywordType, "DECIMAL"}});
    formattedField(symbols, {{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE, ."}});
    formattedField(hexWithSymbols, {{keywordType, "HEX"}, {keywordSymbols, "+, -, NONE, ."}});
    // SYMBOLS is required for decimal text and refused for hexadecimal text, so the same line
    // makes one field valid and the other invalid.
    EXPECT_EQ(noSymbols.validate(), 0);
    EXPECT_EQ(symbols.validate(), 1);
    EXPECT_EQ(hexWithSymbols.validate(), 0);
    EXPECT_EQ(symbols.greaterMark.state, gcharSpec::none);  // text types without marks have none
}

// The BCD cases sit on the 32-bit border: 4294967295 is read, one more fails, and so does a sixth
// byte after it. The open column separates "4294967295", where another digit could follow, from
// "4294967296", which has already overflowed and stays refused whatever comes next.
TEST_F(NumberFields, PlainDecoding) {
    struct Case {
        std::vector<FieldLine> lines;
        // Bytes that include a zero need the constructor with a length, as in the six-byte BCD
        // case; a plain literal would end at the zero.
        std::string bytes;
        int ok;
        uint32_t value;
        int consumed;
        bool open;  // a longer reply may answer otherwise
    } cases[] = {
        {{{keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}, std::string("\x34\x12", 2), 1, 0x1234, 2, false},
        {{{keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "3"}}, "\x01\x02\x03", 1, 0x010203, 3, false},
        {{{keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "3"}}, "\x01\x02", 0, 0, 0, true},
        {{{keywordType, "BYTE"}, {keywordWidth, "1"}}, "\xFF", 1, 255, 1, false},
        {{{keywordType, "BCD"}, {keywordWidth, "2"}}, "\x12\x34", 1, 1234, 2, false},
        {{{keywordType, "BCD"}, {keywordWidth, "2"}}, "\x12\x3A", 0, 0, 0, false},
        {{{keywordType, "BCD"}, {keywordWidth, "5"}}, "\x42\x94\x96\x72\x95", 1, 4294967295u, 5, false},
        {{{keywordType, "BCD"}, {keywordWidth, "5"}}, "\x42\x94\x96\x72\x96", 0, 0, 0, false},
        {{{keywordType, "BCD"}, {keywordWidth, "6"}}, std::string("\x42\x94\x96\x72\x95\x00", 6), 0, 0, 0, false},
        {{{keywordType, "DECIMAL"}, {keywordLeading, "\"\""}}, "T=123;", 1, 123, 5, false},
        {{{keywordType, "DECIMAL"}}, "T=123;", 0, 0, 0, false},
        {{{keywordType, "DECIMAL"}, {keywordLeading, "T="}}, "T=123;", 1, 123, 5, false},
        {{{keywordType, "DECIMAL"}}, "4294967295", 1, 4294967295u, 10, true},
        {{{keywordType, "DECIMAL"}}, "4294967296", 0, 0, 0, false},
        {{{keywordType, "HEX"}}, "fFz", 1, 255, 2, false},
        {{{keywordType, "BINARY"}}, "1012", 1, 5, 3, false},
        {{{keywordType, "OCTAL"}}, "778", 1, 63, 2, false},
        {{{keywordType, "DECIMAL"}, {keywordWidth, "5"}}, "12   ", 0, 0, 0, false},
        {{{keywordType, "DECIMAL"}, {keywordWidth, "5, \" \""}}, "12   x", 1, 12, 5, false},
        {{{keywordType, "DECIMAL"}, {keywordWidth, "5, \"\""}}, "12abc", 1, 12, 5, false},
        {{{keywordType, "DECIMAL"}, {keywordWidth, "3"}}, "12345", 1, 123, 3, false},
        {{{keywordType, "DECIMAL"}, {keywordWidth, "6"}}, "12345", 0, 0, 0, true},
        {{{keywordType, "DECIMAL"}, {keywordLeading, "\"\""}}, "T=", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        gnumberField f = plainField(c.lines);
        const char* cursor = c.bytes.data();
        uint32_t value = 0;
        // Starts as the opposite of the expected answer, so the check fails if decode leaves it
        // unwritten.
        bool open = !c.open;
        EXPECT_EQ(f.decode(cursor, static_cast<int32_t>(c.bytes.size()), value, &open), c.ok) << c.bytes;
        // Refused cases expect 0, the starting value, which shows that a failed decode leaves the
        // output alone.
        EXPECT_EQ(value, c.value) << c.bytes;
        EXPECT_EQ(cursor - c.bytes.data(), c.consumed) << c.bytes;
        EXPECT_EQ(open, c.open) << c.bytes;
    }
}

TEST_F(NumberFields, FormattedDecoding) {
    // The two lines that most decimal cases share: a comma groups digits and a dot is the decimal
    // point.
    const FieldLine decimalSymbols[] = {{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, \",\", ."}};
    struct Case {
        std::vector<FieldLine> lines;
        std::string bytes;
        int ok;
        double value;
        uint8_t mark;
        int consumed;
    } cases[] = {
        {{{keywordType, "SIGNED BYTE"}, {keywordWidth, "1"}, {keywordDecimals, "1"}}, "\xFF", 1, -0.1, 0, 1},
        {{{keywordType, "SIGNED MULTIBYTE LO-HI"}, {keywordWidth, "2"}}, std::string("\x00\x80", 2), 1, -32768, 0, 2},
        {{{keywordType, "SIGNED MULTIBYTE HI-LO"}, {keywordWidth, "3"}}, "\xFF\xFF\xFE", 1, -2, 0, 3},
        {{{keywordType, "SIGNED MULTIBYTE HI-LO"}, {keywordWidth, "4"}}, "\xFF\xFF\xFF\xFF", 1, -1, 0, 4},
        {{{keywordType, "MULTIBYTE HI-LO"}, {keywordWidth, "2"}}, "\xFF\xFF", 0, 0, 0, 0},  // no such word
        {{{keywordType, "BCD"}, {keywordWidth, "5"}}, "\x99\x99\x99\x99\x99", 1, 9999999999.0, 0, 5},
        {{decimalSymbols[0], decimalSymbols[1]}, "-1,234.5", 1, -1234.5, 0, 8},
        {{decimalSymbols[0], decimalSymbols[1]}, "1,,2", 0, 0, 0, 0},
        {{decimalSymbols[0], decimalSymbols[1]}, "1.", 0, 0, 0, 0},
        {{decimalSymbols[0], decimalSymbols[1]}, ".5", 1, 0.5, 0, 2},
        {{decimalSymbols[0], decimalSymbols[1]}, "+7;", 1, 7, 0, 2},
        {{decimalSymbols[0], decimalSymbols[1], {keywordDecimals, "2"}}, "1234", 1, 12.34, 0, 4},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "1.5E-3", 1, 0.0015, 0, 6},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "2E+2x", 1, 200, 0, 4},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "1E+", 0, 0, 0, 0},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}, {keywordWidth, "2"}}, "1E", 0, 0, 0, 0},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "1E", 0, 0, 0, 0},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "1;", 1, 1, 0, 1},
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "1E+999", 0, 0, 0, 0},
        // Zero under an exponent past the range is zero, not 0 x infinity.
        {{decimalSymbols[0], decimalSymbols[1], {keywordExponent, "E+, E-"}}, "000E+2000", 1, 0, 0, 9},
        {{decimalSymbols[0], decimalSymbols[1], {keywordGreaterLess, ">, <"}}, ">999", 1, 999, 1, 4},
        {{decimalSymbols[0], decimalSymbols[1], {keywordGreaterLess, ">, <"}}, "<1", 1, 1, 255, 2},
        {{decimalSymbols[0], decimalSymbols[1], {keywordLeading, "\"\""}}, "v=-3", 1, -3, 0, 4},
        {{decimalSymbols[0], decimalSymbols[1], {keywordLeading, "\" \""}}, "  -  3", 1, -3, 0, 6},
        {{decimalSymbols[0], decimalSymbols[1], {keywordWidth, "6, \" \""}}, "-1.5  ", 1, -1.5, 0, 6},
        {{{keywordType, "HEX"}}, "1,f", 1, 1, 0, 1},  // symbols belong to decimal text only
    };
    for (const Case& c : cases) {
        gformattedNumberField f;
        bool taken = true;
        // Once a line is refused, && keeps the later ones from being parsed. The case with the
        // unsigned type spelled "MULTIBYTE HI-LO" ends this way.
        for (const FieldLine& l : c.lines) taken = taken && f.parseKeyword(l.id, gstr(l.value), 1) == 0;
        f.end();
        // A refused line counts as the expected failure, but only where the case expects one;
        // there is then nothing to decode.
        if (!taken) {
            EXPECT_EQ(c.ok, 0) << c.bytes;
            continue;
        }
        const char* cursor = c.bytes.data();
        double value = 0;
        // 77 is none of the three marks, so a successful decode has to write the mark itself,
        // including markNone.
        uint8_t mark = 77;
        EXPECT_EQ(f.decode(cursor, static_cast<int32_t>(c.bytes.size()), value, mark), c.ok) << c.bytes;
        EXPECT_EQ(cursor - c.bytes.data(), c.consumed) << c.bytes;
        if (c.ok) {
            // Scaling by powers of ten rounds, as in 1.5E-3, so the comparison allows a few units
            // in the last place.
            EXPECT_DOUBLE_EQ(value, c.value) << c.bytes;
            EXPECT_EQ(mark, c.mark) << c.bytes;
        }
    }
}

// Walks a list the way a reader of several numbers does: decode, step over the separator, decode
// again. The group separator is NONE here, so the comma ends the 2 and is left for search to
// refuse.
TEST_F(NumberFields, SeparatorSearch) {
    gformattedNumberField f;
    formattedField(f, {{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE, ."}, {keywordSeparator, "\";;\""}});
    const std::string text = "1;;2,3";
    const char* cursor = text.data();
    double value = 0;
    uint8_t mark = 0;
    ASSERT_EQ(f.decode(cursor, 6, value, mark), 1);
    // The count shrinks as the cursor moves: of the 6 bytes, 5 remain after the "1" and 3 after
    // the ";;".
    ASSERT_EQ(f.search(cursor, static_cast<int32_t>(text.data() + 6 - cursor)), 1);
    ASSERT_EQ(f.decode(cursor, static_cast<int32_t>(text.data() + 6 - cursor), value, mark), 1);
    EXPECT_EQ(value, 2);
    const char* before = cursor;
    EXPECT_EQ(f.search(cursor, static_cast<int32_t>(text.data() + 6 - cursor)), 0);  // ',' is no separator
    EXPECT_EQ(cursor, before);

    gformattedNumberField none;
    formattedField(none, {{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE, ."}});
    // A field without a separator reports success and does not move, so its numbers may follow
    // each other directly.
    EXPECT_EQ(none.search(cursor, 2), 1);
    EXPECT_EQ(cursor, before);
}

// Padding goes on the side away from the alignment and cutting removes from that same side, so
// "abcdef" keeps "cdef" on the right and "abcd" on the left. Width 0 passes the text through.
TEST_F(NumberFields, FixedTextFields) {
    struct Case {
        const char* width;
        const char* text;
        const char* expected;
    } cases[] = {
        {"4, RIGHT, 0", "ab", "00ab"},   {"4, RIGHT, 0", "abcdef", "cdef"},
        {"4, LEFT, 0", "ab", "ab00"},    {"4, LEFT, 0", "abcdef", "abcd"},
        {"0", "abc", "abc"},
    };
    for (const Case& c : cases) {
        gfixedTextField f;
        ASSERT_EQ(f.parseKeyword(keywordWidth, gstr(c.width)), 0);
        f.end();
        gstr out;
        f.format(gstr(c.text), out);
        EXPECT_EQ(std::string(out.view()), c.expected) << c.width << " " << c.text;
    }
    // The refused lines share one object on purpose: none of them may count as given, so the "?"
    // after them is still accepted and only its repetition gives 4.
    gfixedTextField replaced;
    EXPECT_EQ(replaced.parseKeyword(keywordWidth, gstr("4")), 3);  // a width needs its justification
    EXPECT_EQ(replaced.parseKeyword(keywordWidth, gstr("4, FULL RIGHT, 0")), 3);
    EXPECT_EQ(replaced.parseKeyword(keywordWidth, gstr("2000000000, LEFT, 0")), 3);
    EXPECT_EQ(replaced.parseKeyword(keywordReplacement, gstr("NONE")), 3);
    EXPECT_EQ(replaced.parseKeyword(keywordReplacement, gstr("\"\\x01\"")), 3);
    ASSERT_EQ(replaced.parseKeyword(keywordReplacement, gstr("?")), 0);
    EXPECT_EQ(replaced.parseKeyword(keywordReplacement, gstr("?")), 4);
    replaced.end();
    gstr out;
    // No width was accepted above, so the text keeps its length and just the unprintable middle
    // byte changes.
    replaced.format(gstr("a\x01z", 3), out);
    EXPECT_EQ(std::string(out.view()), "a?z");
    gfixedTextField unset;
    unset.end();
    // Starts with a text so that the test can tell a null result from an output that was not
    // touched.
    gstr nullOut("x");
    unset.format(gstr(), nullOut);
    EXPECT_TRUE(nullOut.isNull());
}

}  // namespace
