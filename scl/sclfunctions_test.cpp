// The value functions as small programs: their results over good arguments and
// boundaries, and each error with its number and place ("@" marks the place).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/gdatetime.h"
#include "foundation/testdatetime.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "scl/scl_test_support.h"
#include "scl/sclerror.h"

using namespace std::string_literals;

namespace {

// A program expression and the number it must give. expectNumber puts the expression behind "R =
// ", so it must be numeric; expectText does the same for a text with "R$ = ".
struct functionNumberCase {
    const char* expression;
    double expected;
};

// Zero bytes need care on both sides here. The expression is a plain C string, so it writes them
// as CHR$(0), not as a raw zero.
struct textCase {
    const char* expression;
    // A std::string holds zero bytes, but building it from a bare literal stops at the first one.
    // Expected texts with a zero byte therefore carry the s suffix: "\0\x12\x34"s has three bytes,
    // while without the suffix it would be empty.
    std::string expected;
};

// Unlike the other two case types, this holds a whole program, so a case can first build its
// argument with statements of its own, as the overflow cases do with a loop.
struct functionErrorCase {
    const char* program;
    int error;
};

// The checks are EXPECT and not ASSERT, so one wrong case is reported with its expression and the
// rest of the table still runs. A run that succeeds returns 1 and leaves the error number at -1.
void expectNumber(const functionNumberCase& c) {
    testRun r(std::string("R = ") + c.expression);
    EXPECT_EQ(r.run(), 1) << c.expression;
    EXPECT_EQ(r.errorNumber(), -1) << c.expression << " at " << r.errorOffset();
    // The comparison allows 4 units in the last place. That absorbs the rounding of a logarithm,
    // but around zero it is practically exact: a case that expects 0, such as TAN(PI), fails on a
    // leftover like 1E-16.
    EXPECT_DOUBLE_EQ(r.number("R"), c.expected) << c.expression;
}

void expectText(const textCase& c) {
    testRun r(std::string("R$ = ") + c.expression);
    EXPECT_EQ(r.run(), 1) << c.expression;
    EXPECT_EQ(r.errorNumber(), -1) << c.expression << " at " << r.errorOffset();
    EXPECT_EQ(r.text("R$"), c.expected) << c.expression;
}

// A failing program returns 0 from run. Number and place are both compared, so an evaluator that
// throws the right error at the wrong argument still fails the case.
void expectError(const functionErrorCase& c) {
    testRun r(c.program);
    EXPECT_EQ(r.run(), 0) << c.program;
    EXPECT_EQ(r.errorNumber(), c.error) << c.program;
    EXPECT_EQ(r.errorOffset(), r.marker) << c.program;
}

// A decimal comma, named months and days, a US Eastern zone with summer time and a fixed
// clock at 2006-06-05 09:05:07.250 UTC (05:05:07.250 local, summer time).
class sclFunctionsTest : public testing::Test {
protected:
    // Static because it is handed to setUtcClock as a plain function, which has no fixture object
    // to read from; the time it reports therefore sits in a static member too.
    static uint64_t fixedClock() { return clockTicks; }
    static inline uint64_t clockTicks = 0;

    // The time zone is already in place when this runs, since the scope member is built with the
    // fixture. initDateTimeFormats comes after setLocaleFormats here and in useTimeSeparator; keep
    // that order, so that the formats are set up from the new locale.
    void SetUp() override {
        platform::LocaleFormats locale;
        locale.decimalSeparator = ",";
        locale.timeSeparator = ":";
        // Only the names that the cases ask for are filled in. Months count from 0 for January, so
        // December is 11. Days count from 0 for Monday, so Sunday is 6, one less than the 7 that
        // WKDAY gives for it.
        locale.monthNames[11] = "December";
        locale.shortMonthNames[11] = "Dec";
        locale.dayNames[6] = "Sunday";
        locale.shortDayNames[0] = "Mon";
        platform::setLocaleFormats(&locale);
        initDateTimeFormats();
        // The clock counts ticks of 100 ns, so 2500000 of them are the quarter second that TIME
        // must show. The seconds go into a 64-bit integer before the multiplication: about 1.3E17
        // ticks are beyond 2^53, where a double no longer holds every whole number.
        clockTicks = static_cast<uint64_t>(secondsOf(2006, 6, 5, 9, 5, 7)) * 10000000ull + 2500000ull;
        platform::setUtcClock(fixedClock);
    }
    // Starts from a copy of the locale now in force, so the decimal comma and the names set by
    // SetUp stay and only the separator changes. Call it before the program runs.
    void useTimeSeparator(const char* separator) {
        platform::LocaleFormats locale = platform::localeFormats();
        locale.timeSeparator = separator;
        platform::setLocaleFormats(&locale);
        initDateTimeFormats();
    }

    // Seconds since 1601 of a UTC date.
    static double secondsOf(int year, int month, int day, int hour, int minute, int second) {
        // The division is done on integers and the result is a whole count of seconds, small
        // enough for a double to hold exactly. It has the unit and the starting point of the
        // program's own time numbers, so the two compare directly.
        return static_cast<double>(testUtcTicks(year, month, day, hour, minute, second) / 10000000ull);
    }

    // Five hours behind UTC in winter and four in summer, which lasts from the first Sunday of
    // April to the last Sunday of October. The fixed clock in June 2006 thus falls into summer
    // time.
    testDateTimeScope scope{"EST5EDT,M4.1.0,M10.5.0"};
};

// ---------------------------------------------------------------- texts

TEST_F(sclFunctionsTest, textFunctions) {
    // Positions count from 1, and -1 means not found. An empty search text or pattern is found at
    // 1, even in an empty text. REGEXEND gives the last matched character, not the one after it:
    // "23" in "xx123" covers 4 and 5, so the answer is 5. Zero bytes count as ordinary characters.
    // In a pattern "#" matches a digit.
    const functionNumberCase numbers[] = {
        {"LEN(\"\")", 0},
        {"LEN(CHR$(0) + \"a\" + CHR$(0))", 3},
        {"POS(\"\", \"\")", 1},
        {"POS(\"abc\", \"\")", 1},
        {"POS(\"abc\", \"abc\")", 1},
        {"POS(\"aab\", \"ab\")", 2},
        {"POS(\"abc\", \"d\")", -1},
        {"POS(\"ab\", \"abc\")", -1},
        {"POS(\"a\" + CHR$(0) + \"b\", CHR$(0) + \"b\")", 2},
        {"POS(\"a\" + CHR$(255), CHR$(-1))", 2},
        {"REGEXPOS(\"abc\", \"\")", 1},
        {"REGEXEND(\"abc\", \"\")", 1},
        {"REGEXPOS(\"xx123\", \"#\")", 3},
        {"REGEXEND(\"xx123\", \"23\")", 5},
        {"REGEXPOS(\"xx1,2\", \"1,2\")", 3},
        {"REGEXPOS(\"abc\", \"z\")", -1},
        {"REGEXEND(\"abc\", \"z\")", -1},
    };
    for (const auto& c : numbers) expectNumber(c);
    // Lengths beyond the text are cut to what is there, and a start behind the end gives an empty
    // text. The cases with 4294967295 guard the bounds check: start plus length would wrap in 32
    // bits and could seem to lie inside the text.
    const textCase texts[] = {
        {"LEFT$(\"abc\", 5)", "abc"},
        {"LEFT$(\"abc\", 2)", "ab"},
        {"LEFT$(\"abc\", 0)", ""},
        {"LEFT$(\"\", 4294967295)", ""},
        {"RIGHT$(\"abcdef\", 2)", "ef"},
        {"RIGHT$(\"ab\", 9)", "ab"},
        {"RIGHT$(\"ab\", 0)", ""},
        {"MID$(\"abcdef\", 2, 3)", "bcd"},
        {"MID$(\"abcdef\", 5, 10)", "ef"},
        {"MID$(\"abc\", 4, 1)", ""},
        {"MID$(\"abc\", 2, 0)", ""},
        {"MID$(\"abc\", 4294967295, 4294967295)", ""},
        {"MID$(CHR$(0) + CHR$(255), 1, 2)", "\0\xff"s},
    };
    for (const auto& c : texts) expectText(c);
    // The pattern "a)" is refused although "a" alone would compile, because the whole pattern must
    // be read. The numbers show the argument ranges: a start of 0 is not positive, and 4294967296
    // is one more than the largest unsigned 32-bit value.
    const functionErrorCase errors[] = {
        {"X = REGEXPOS(\"a\", @\")\")", sclErrorBadRegularExpression},
        {"X = REGEXEND(\"a\", @\"a)\")", sclErrorBadRegularExpression},
        {"X$ = MID$(\"a\", @0, 1)", sclErrorPositiveIntegerExpected},
        {"X$ = MID$(\"a\", 1, @-1)", sclErrorUnsignedIntegerExpected},
        {"X$ = RIGHT$(\"a\", @4294967296)", sclErrorUnsignedIntegerExpected},
        {"X = POS(\"a\", @1)", sclErrorStringExpected},
    };
    for (const auto& c : errors) expectError(c);
}

// ---------------------------------------------------------------- checksums

TEST_F(sclFunctionsTest, checksumFunctions) {
    // Bytes go to the lanes in turn. For "abc" at 16 bits, a and c share one lane, 97 + 99 = 196,
    // and b has the other, 98. HILO gives 196 * 256 + 98 = 50274, LOHI gives 98 * 256 + 196 =
    // 25284. LRC combines by exclusive or, 97 ^ 99 = 2, so LRCHILO is 2 * 256 + 98 = 610. The
    // 16-bit CRC uses only the low half of its start value and final XOR.
    const functionNumberCase numbers[] = {
        {"CHKSUM(\"\")", 0},
        {"CHKSUM(\"abc\")", 294},
        {"CHKSUMHILO(\"abc\", 8)", 294},
        {"CHKSUMHILO(\"abc\", 16)", 50274},
        {"CHKSUMLOHI(\"abc\", 16)", 25284},
        {"CHKSUMHILO(\"abcd\", 24)", 12935779},
        {"CHKSUMLOHI(\"abcd\", 24)", 6513349},
        // lanes are not masked: a lane's carry runs into the next place, the total wraps
        {"CHKSUMHILO(CHR$(255) + CHR$(0) + CHR$(255), 16)", 510 * 256},
        {"CHKSUMHILO(CHR$(255) + CHR$(0) + CHR$(0) + CHR$(0) + CHR$(255), 32)", 4261412864.0},
        {"LRCHILO(\"abc\", 16)", 610},
        {"LRCLOHI(\"abc\", 16)", 25090},
        {"LRCLOHI(\"abc\", 8)", 96},
        // published check values, then other catalogue members through start value and final XOR
        {"CRC16(\"123456789\")", 0xBB3D},
        {"CRCCCITT(\"123456789\")", 0x29B1},
        {"CRC32(\"123456789\")", 0xCBF43926u},
        {"CRC16(\"123456789\", 65535, 0)", 0x4B37},
        {"CRC16(\"123456789\", 4294967295, 4294901760)", 0x4B37},
        {"CRCCCITT(\"123456789\", 0, 0)", 0x31C3},
        {"CRC32(\"123456789\", 4294967295, 0)", 0x340BC6D9},
        {"CRC32(\"\")", 0},
        {"CRCCCITT(\"\")", 0xFFFF},
    };
    for (const auto& c : numbers) expectNumber(c);
    // CHKSUM$ keeps the low byte of the sum: 200 + 100 = 300 gives 300 - 256 = 44, or 2C in hex.
    // The MITEQ$ values follow from adding each byte less 32, taking the total modulo 95 and
    // adding 32: the nine digits total 189, which leaves 94 and gives 126, the "~". An empty text
    // gives the blank.
    const textCase texts[] = {
        {"CHKSUM$(\"abc\")", "\x26"},
        {"CHKSUM$(CHR$(200) + CHR$(100))", "\x2C"},
        {"LRC$(\"abc\")", "\x60"},
        {"LRC$(\"\")", "\0"s},
        {"MITEQ$(\"123456789\")", "~"},
        {"PRNCHKSUM$(\"123456789\")", "~"},
        {"MITEQ$(\"\")", " "},
        {"MITEQ$(CHR$(0))", "e"},   // a byte below the blank wraps the total through 2^32
    };
    for (const auto& c : texts) expectText(c);
    // Lane widths that are not whole bytes, or exceed 32 bits, are refused. The CRC start value
    // and final XOR come as a pair: one without the other is too few, reported behind the last
    // argument. The case with "x" shows that the count is checked before the type.
    const functionErrorCase errors[] = {
        {"X = CHKSUMHILO(\"abc\", @12)", sclErrorIllegalValue},
        {"X = CHKSUMLOHI(\"abc\", @40)", sclErrorIllegalValue},
        {"X = LRCHILO(\"abc\", @7)", sclErrorIllegalValue},
        {"X = LRCLOHI(\"abc\", @4294967295)", sclErrorIllegalValue},
        {"X = CRC16(\"a\", 1@)", sclErrorTooFewParameters},
        {"X = CRC16(\"a\", \"x\"@)", sclErrorTooFewParameters},
        {"X = CRC16(\"a\", 1, 2@, 3)", sclErrorTooManyParameters},
        {"X = CRC32(\"a\", @-1, 0)", sclErrorUnsignedIntegerExpected},
        {"X = CRC32(\"a\", 0, @4294967296)", sclErrorUnsignedIntegerExpected},
        {"X = CRCCCITT(\"a\", 0, @\"x\")", sclErrorUnsignedIntegerExpected},
    };
    for (const auto& c : errors) expectError(c);
}

// ---------------------------------------------------------------- conversions

TEST_F(sclFunctionsTest, conversionFunctions) {
    // LEVAL answers like HILOVAL, with the first byte highest: 18 * 256 + 52 = 4660. BEVAL answers
    // like LOHIVAL: 52 * 256 + 18 = 13330. The signed forms take the sign from the highest byte of
    // the text, whatever its length. BCDVAL does not refuse a half byte above 9: 31 is 1F in hex,
    // so 1 * 10 + 15 = 25.
    const functionNumberCase numbers[] = {
        {"ASCII(CHR$(200))", 200},
        {"SASCII(CHR$(200))", -56},
        {"ASCII(\"\")", 0},
        {"SASCII(\"\")", 0},
        {"ASCII(CHR$(0) + \"a\")", 0},
        {"ASCII(CHR$(255))", 255},
        {"SASCII(CHR$(-128))", -128},
        {"SASCII(CHR$(127))", 127},
        // byte orders, unsigned and signed
        {"HILOVAL(CHR$(18) + CHR$(52))", 4660},
        {"LEVAL(CHR$(18) + CHR$(52))", 4660},
        {"LOHIVAL(CHR$(18) + CHR$(52))", 13330},
        {"BEVAL(CHR$(18) + CHR$(52))", 13330},
        {"SHILOVAL(CHR$(255) + CHR$(254))", -2},
        {"SLEVAL(CHR$(255) + CHR$(254))", -2},
        {"SLOHIVAL(CHR$(255) + CHR$(254))", -257},
        {"SBEVAL(CHR$(255) + CHR$(254))", -257},
        {"SHILOVAL(CHR$(127) + CHR$(255))", 32767},
        {"HILOVAL(\"\")", 0},
        {"SLOHIVAL(\"\")", 0},
        {"HILOVAL(CHR$(255) + CHR$(255) + CHR$(255) + CHR$(255))", 4294967295.0},
        {"SHILOVAL(CHR$(255) + CHR$(255) + CHR$(255) + CHR$(255))", -1},
        {"SHILOVAL(CHR$(128) + CHR$(0) + CHR$(0) + CHR$(0))", -2147483648.0},
        {"HILOVAL(CHR$(1) + CHR$(0) + CHR$(0) + CHR$(0) + CHR$(0))", 4294967296.0},
        {"LOHIVAL(CHR$(1) + CHR$(0) + CHR$(0) + CHR$(0) + CHR$(0))", 1},
        // packed BCD
        {"BCDVAL(CHR$(18) + CHR$(52) + CHR$(86))", 123456},
        {"BCDVAL(CHR$(31))", 25},
        {"BCDVAL(\"\")", 0},
        {"BCDVAL(CHR$(0) + CHR$(153))", 99},
        // numbers in a base
        {"HEXVAL(\"  ff\")", 255},
        {"HEXVAL(\"FFz\")", 255},
        {"HEXVAL(\"+1f\")", 31},
        {"HEXVAL(\"ffffffff\")", 4294967295.0},
        {"BINVAL(\"-101\")", -5},
        {"BINVAL(\"1012\")", 5},
        {"OCTVAL(\"17\")", 15},
        {"OCTVAL(\"19\")", 1},
        {"IVAL(\"$10\")", 16},
        {"IVAL(\"%101\")", 5},
        {"IVAL(\"&17\")", 15},
        {"IVAL(\"1.5\")", 1.5},
        {"IVAL(\"1,5\")", 1},
        {"IVAL(\"-1e3\")", -1000},
        {"VAL(\"12ab\")", 12},
        {"VAL(\"abc\")", 0},
        {"VAL(\"\")", 0},
        {"VAL(\" 1,5\")", 1.5},
        {"VAL(\"1.5\")", 1},
        {"VAL(\"-2,5E-1\")", -0.25},
        {"VAL(\"4294967296\")", 4294967296.0},
    };
    // Reading a number from text stops at the first character that does not fit and keeps what
    // came before, with 0 if there was nothing. The decimal sign is such a character when it is
    // the wrong one: VAL takes the locale's comma and reads "1.5" as 1, while IVAL takes the point
    // and reads "1,5" as 1.
    for (const auto& c : numbers) expectNumber(c);
    // DECODEREGEX$ takes a pattern for what comes before, one for the wanted part and one for what
    // comes after, and returns only the middle. The match must begin at the start of the text, so
    // "xab12" fails, but with an empty last pattern text may remain behind it, as the x in
    // "ab123x". No match gives an empty text, not an error.
    const textCase texts[] = {
        {"CCNV$(\"abc\")", "abc"},
        {"CCNV$(QUT$ + \"a\\tb\\x41\" + QUT$)", "a\tbA"},
        {"CCNV$(QUT$ + \"\\0\" + QUT$)", "\0"s},
        {"CCNV$(\"\")", ""},
        {"HCNV$(\"41 42\")", "AB"},
        {"HCNV$(\"00 ff FF\")", "\0\xff\xff"s},
        {"HCNV$(\"\")", ""},
        {"DECODEREGEX$(\"ab12cd\", \"ab\", \"#+\", \"cd\")", "12"},
        {"DECODEREGEX$(\"ab123x\", \"ab\", \"#+\", \"\")", "123"},
        {"DECODEREGEX$(\"123\", \"\", \"#+\", \"\")", "123"},
        {"DECODEREGEX$(\"xab12\", \"ab\", \"#+\", \"\")", ""},
        {"DECODEREGEX$(\"ab12\", \"ab\", \"#+\", \"cd\")", ""},
    };
    for (const auto& c : texts) expectText(c);
    // HCNV$ wants two-digit pairs with exactly one blank between them and none at the end. The
    // loops build numbers too large for a double, whose limit is about 1.8E308: 200 bytes reach
    // about 2^1600, and 160 BCD bytes give 320 digits. SBEVAL is fed 127 instead of 255 because
    // bytes of 255 read as signed are just -1.
    const functionErrorCase errors[] = {
        {"X$ = CCNV$(@\"a,b\")", sclErrorBadCStyleString},
        {"X$ = CCNV$(@QUT$ + \"a\")", sclErrorBadCStyleString},
        {"X$ = HCNV$(@\"41 \")", sclErrorBadHexValueString},
        {"X$ = HCNV$(@\"4142\")", sclErrorBadHexValueString},
        {"X$ = HCNV$(@\"41  42\")", sclErrorBadHexValueString},
        {"X$ = HCNV$(@\"4g\")", sclErrorBadHexValueString},
        {"X$ = DECODEREGEX$(\"a\", @\")\", \"a\", \"\")", sclErrorBadRegularExpression},
        {"X$ = DECODEREGEX$(\"a\", \"\", @\"(\", \"\")", sclErrorBadRegularExpression},
        {"X$ = DECODEREGEX$(\"a\", \"\", \"a\", @\"a)\")", sclErrorBadRegularExpression},
        {"X = ASCII(@65)", sclErrorStringExpected},
        {"S$ = \"\"\nFOR I = 1 TO 200: S$ = S$ + CHR$(255): NEXT I\nX = HILOVAL(@S$)", sclErrorOverflow},
        {"S$ = \"\"\nFOR I = 1 TO 200: S$ = S$ + CHR$(127): NEXT I\nX = SBEVAL(@S$)", sclErrorOverflow},
        {"S$ = \"\"\nFOR I = 1 TO 160: S$ = S$ + CHR$(153): NEXT I\nX = BCDVAL(@S$)", sclErrorOverflow},
    };
    for (const auto& c : errors) expectError(c);
}

// ---------------------------------------------------------------- formatting

TEST_F(sclFunctionsTest, formattingFunctions) {
    // The width counts digits only: a minus sign comes on top, and digits that do not fit are lost
    // on the left, so 4095 in two hex digits is FF. Byte formats keep the low bytes in two's
    // complement: -70000 + 2 * 65536 = 61072, EE90 in hex, low byte first. Halves differ: BINFMT$
    // rounds 2.5 up to 3, FMT$ gives 2.
    const textCase texts[] = {
        {"HEXFMT$(255, 4)", "00FF"},
        {"HEXFMT2$(255, 4)", "00ff"},
        {"HEXFMT$(-255, 2)", "-FF"},
        {"HEXFMT$(4095, 2)", "FF"},
        {"HEXFMT$(4294967296, 9)", "100000000"},
        {"HEXFMT$(0, 1)", "0"},
        {"BINFMT$(5, 8)", "00000101"},
        {"BINFMT$(2.5, 2)", "11"},
        {"BINFMT$(-2.5, 2)", "-10"},
        {"OCTFMT$(8, 3)", "010"},
        {"BCDFMT$(1234, 3)", "\0\x12\x34"s},
        {"BCDFMT$(123456, 2)", "\x34\x56"},
        {"BCDFMT$(0, 1)", "\0"s},
        {"HILOFMT$(4660, 2)", "\x12\x34"},
        {"LEFMT$(4660, 2)", "\x12\x34"},
        {"LOHIFMT$(4660, 2)", "\x34\x12"},
        {"BEFMT$(4660, 2)", "\x34\x12"},
        {"HILOFMT$(-2, 2)", "\xff\xfe"},
        {"HILOFMT$(65536, 2)", "\0\0"s},
        {"LOHIFMT$(-70000, 2)", "\x90\xee"},
        {"HILOFMT$(2147483648, 4)", "\x80\0\0\0"s},
        {"LOHIFMT$(-128, 1)", "\x80"},
        {"LEFMT$(-1, 3)", "\xff\xff\xff"},
        {"HILOFMT$(LOHIVAL(CHR$(1) + CHR$(2)), 2)", "\x02\x01"},
        {"FMT$(7, 3, 0)", "007"},
        {"FMT$(1234.5, 2, 1)", "34.5"},
        {"FMT$(3.14159, 0, 2)", ".14"},
        {"FMT$(5, 0, 0)", ""},
        {"FMT$(-1.5, 2, 1)", "-01.5"},
        {"FMT$(2.5, 1, 0)", "2"},
        {"STR$(0)", "0"},
        {"STR$(1.5)", "1,5"},
        {"ISTR$(1.5)", "1.5"},
        {"STR$(-2.5E-6)", "-2,5e-6"},
        {"STR$(100000000)", "100000000"},
        {"STR$(1000000000)", "1e+9"},
        {"STR$(2147483648)", "2,147483648e+9"},
        {"ISTR$(-128)", "-128"},
        {"CHR$(65)", "A"},
        {"CHR$(-1)", "\xff"},
        {"CHR$(0)", "\0"s},
        {"CHR$(255)", "\xff"},
        {"CHR$(-128)", "\x80"},
    };
    // STR$ writes the locale's comma and ISTR$ a point. The cases place the change to exponent
    // form between 100000000 and 1000000000, and the exponent has no padding zero, e-6 rather than
    // the e-06 of C's printf.
    for (const auto& c : texts) expectText(c);
    // CHR$ takes whole numbers from -128 to 255, so both signed and unsigned bytes work, and a
    // fraction is refused rather than rounded. BCDFMT$ has no place for a sign and refuses
    // negative numbers.
    const functionErrorCase errors[] = {
        {"X$ = BCDFMT$(@-1, 1)", sclErrorIllegalValue},
        {"X$ = FMT$(2, @101, 0)", sclErrorIllegalValue},
        {"X$ = FMT$(2, 1, @101)", sclErrorIllegalValue},
        {"X$ = HEXFMT$(1, @0)", sclErrorPositiveIntegerExpected},
        {"X$ = HILOFMT$(1, @0)", sclErrorPositiveIntegerExpected},
        {"X$ = CHR$(@256)", sclErrorByteExpected},
        {"X$ = CHR$(@-129)", sclErrorByteExpected},
        {"X$ = CHR$(@2147483648)", sclErrorByteExpected},
        {"X$ = CHR$(@0.5)", sclErrorByteExpected},
        {"X$ = CHR$(@65.4)", sclErrorByteExpected},
        {"X$ = STR$(@\"1\")", sclErrorNumberExpected},
        {"X$ = HEXFMT$(1, @20000000)", sclErrorOverflow},
    };
    for (const auto& c : errors) expectError(c);
}

// The program's numbers never become a C format: a width and decimals up to the limits
// give exactly that many characters.
TEST_F(sclFunctionsTest, fixedPointAtItsLimits) {
    // 12.5 is exact in binary, so its remaining decimals are true zeros. The second number has 101
    // digits before the point, one more than the width, so the first is cut and 100 characters
    // remain.
    testRun r("A$ = FMT$(-12.5, 100, 100)\nB$ = FMT$(1E100 * 9.99, 100, 0)");
    EXPECT_EQ(r.run(), 1);
    std::string a = r.text("A$");
    EXPECT_EQ(a, "-" + std::string(98, '0') + "12.5" + std::string(99, '0'));
    EXPECT_EQ(r.text("B$").size(), 100u);
}

// ---------------------------------------------------------------- numbers

TEST_F(sclFunctionsTest, numericFunctions) {
    // RND takes the floor of x + 0.5, so -2.5 goes up to -2. RNDDWN, RNDUP and MOD forgive tiny
    // deviations: 2.9999999999 counts as 3, and MOD(0.3, 0.1) is 0, though in binary the remainder
    // would come out near 0.1. MOD's result is not negative whatever the signs: -7 by -2 gives 1.
    const functionNumberCase numbers[] = {
        {"ABS(-2)", 2},
        {"ABS(2)", 2},
        {"RND(2.5)", 3},
        {"RND(-2.5)", -2},
        {"RND(-2.6)", -3},
        {"RNDDWN(-0.5)", -1},
        {"RNDUP(-0.5)", 0},
        {"RNDDWN(2.9999999999)", 3},
        {"RNDUP(2.0000000001)", 2},
        {"RNDDWN(2.5)", 2},
        {"RNDUP(2.5)", 3},
        {"MOD(7.5, 2)", 1.5},
        {"MOD(-1, 3)", 2},
        {"MOD(0.3, 0.1)", 0},
        {"MOD(-7, 2)", 1},
        {"MOD(7, -2)", 1},
        {"MOD(-7, -2)", 1},
        {"MOD(6, 3)", 0},
        {"EXP(0)", 1},
        {"LN(1)", 0},
        {"LOG2(1024)", std::log(1024.0) / 0.6931471824645996},
        {"LOG2(8)", std::log(8.0) / 0.6931471824645996},
        {"LOG10(1000)", 3},
        {"SQRT(0)", 0},
        {"SQRT(16)", 4},
        {"SIN(0)", 0},
        {"COS(0)", 1},
        {"TAN(PI)", 0},
        {"TAN(0)", 0},
    };
    for (const auto& c : numbers) expectNumber(c);
    // LOG2 divides by a single-precision ln 2, so that a power of two is not exact.
    testRun log2("R = LOG2(1024)");
    log2.run();
    // The division gives about 9.9999999725, some 2.7E-8 below 10. This line fails if the constant
    // is replaced by a full-precision ln 2, which would change the results of existing programs.
    EXPECT_NE(log2.number("R"), 10);
    EXPECT_NEAR(log2.number("R"), 9.99999997, 1e-8);
    // A bad argument is reported at that argument, while a failure of the calculation itself, as
    // in MOD by 0 or EXP(1000), is reported at the function name. The product of the two 1E-300
    // underflows to 0 and is refused like a plain 0. TAN is refused at half of pi as single
    // precision holds it, with either sign.
    const functionErrorCase errors[] = {
        {"X = @MOD(1, 0)", sclErrorDivisionByZero},
        {"X = LN(@0)", sclErrorIllegalValue},
        {"X = LN(@-1)", sclErrorIllegalValue},
        {"X = LN(@1E-300 * 1E-300)", sclErrorIllegalValue},
        {"X = LOG2(@0)", sclErrorIllegalValue},
        {"X = LOG10(@-5)", sclErrorIllegalValue},
        {"X = SQRT(@-1)", sclErrorIllegalValue},
        {"X = TAN(@1.5707963705062866)", sclErrorIllegalValue},
        {"X = TAN(@-1.5707963705062866)", sclErrorIllegalValue},
        {"X = @EXP(1000)", sclErrorOverflow},
        {"X = ABS(@\"a\")", sclErrorNumberExpected},
        {"X = MOD(1@)", sclErrorTooFewParameters},
    };
    for (const auto& c : errors) expectError(c);
}

// A result within the 32-bit ranges carries the integer bits that other functions check.
TEST_F(sclFunctionsTest, numericResultsCarryTheirRangeBits) {
    // The inner results must pass the integer checks of the outer functions. RND(-0.6) is the
    // floor of -0.1, so -1, which CHR$ turns into the byte 255; MOD(5, 3) is 2, which LEFT$
    // accepts as a length.
    testRun r("A$ = CHR$(RND(-0.6))\nB$ = CHR$(ABS(-65))\nC$ = LEFT$(\"abc\", MOD(5, 3))");
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.text("A$"), "\xff");
    EXPECT_EQ(r.text("B$"), "A");
    EXPECT_EQ(r.text("C$"), "ab");
}

// ---------------------------------------------------------------- dates and times

TEST_F(sclFunctionsTest, dateAndTimeFunctions) {
    // MKTIME applies no time zone: its result equals the plain count of seconds for the same date
    // fields, which is why the UTC helper can supply the expected values.
    const double lastSecondOf1999 = secondsOf(1999, 12, 31, 23, 59, 59);
    // GMT and LCTIME shift by the offset in force at the clock's present time, not at the date
    // given: 1 January 2000 is a winter date, yet it moves by the four hours of June. A negative
    // time gives -1. SECS drops the fraction, so 58.999 stays 58.
    const functionNumberCase numbers[] = {
        {"MKTIME(12, 31, 1999, 23, 59, 59)", lastSecondOf1999},
        {"MKTIME(1, 1, 2000, 0, 0, 0) - MKTIME(12, 31, 1999, 0, 0, 0)", 86400},
        {"MKTIME(2, 29, 2000, 0, 0, 0)", secondsOf(2000, 2, 29, 0, 0, 0)},
        {"MKTIME(1, 1, 1901, 0, 0, 0)", secondsOf(1901, 1, 1, 0, 0, 0)},
        {"YR(MKTIME(12, 31, 1999, 23, 59, 59))", 1999},
        {"MON(MKTIME(12, 31, 1999, 23, 59, 59))", 12},
        {"DAY(MKTIME(12, 31, 1999, 23, 59, 59))", 31},
        {"HRS(MKTIME(12, 31, 1999, 23, 59, 59))", 23},
        {"MINS(MKTIME(12, 31, 1999, 23, 59, 59))", 59},
        {"SECS(MKTIME(12, 31, 1999, 23, 59, 59))", 59},
        {"SECS(MKTIME(12, 31, 1999, 23, 59, 58) + 0.999)", 58},
        {"WKDAY(MKTIME(12, 10, 2006, 0, 0, 0))", 7},
        {"WKDAY(MKTIME(12, 11, 2006, 0, 0, 0))", 1},
        // The fixed clock: local summer time is UTC - 4 hours.
        {"TIME", secondsOf(2006, 6, 5, 5, 5, 7) + 0.25},
        {"GMT(MKTIME(1, 1, 2000, 0, 0, 0))", secondsOf(2000, 1, 1, 4, 0, 0)},
        {"LCTIME(MKTIME(1, 1, 2000, 4, 0, 0))", secondsOf(2000, 1, 1, 0, 0, 0)},
        {"GMT(-5)", -1},
        {"LCTIME(-5)", -1},
    };
    for (const auto& c : numbers) expectNumber(c);
    // TIME$ pads month, day and hour with blanks, but minutes and seconds with zeros. 3725 seconds
    // are 62 * 60 + 5, or one hour, 2 minutes and 5 seconds. The seconds are rounded after the
    // split without a carry, so 59.6 prints as 60 and not as a full minute.
    const textCase texts[] = {
        {"MON$(MKTIME(12, 31, 1999, 0, 0, 0))", "December"},
        {"MONAB$(MKTIME(12, 31, 1999, 0, 0, 0))", "Dec"},
        {"WKDAY$(MKTIME(12, 10, 2006, 0, 0, 0))", "Sunday"},
        {"WKDAYAB$(MKTIME(12, 11, 2006, 0, 0, 0))", "Mon"},
        {"TIME$(MKTIME(6, 5, 2006, 9, 5, 7))", " 6/ 5/2006  9:05:07"},
        {"INTVMINS$(3725)", "62:05"},
        {"INTVHRS$(3725)", "1:02:05"},
        {"INTVHRS$(59.6)", "0:00:60"},
        {"INTVMINS$(0)", "0:00"},
    };
    for (const auto& c : texts) expectText(c);
    // Times before 1 January 1901 are refused, and MKTIME takes the years 1901 to 9999. Its
    // arguments must first be 32-bit whole numbers, else the error is the integer one; only then
    // is the field's own range checked. Days are checked against the month, so 29 February 2001
    // fails. Intervals refuse even the smallest negative amount, with no tolerance.
    const functionErrorCase errors[] = {
        {"X = YR(@0)", sclErrorIllegalValue},
        {"X = YR(@-1)", sclErrorIllegalValue},
        {"X = MON(@MKTIME(1, 1, 1901, 0, 0, 0) - 1)", sclErrorIllegalValue},
        {"X$ = TIME$(@1E300)", sclErrorIllegalValue},
        {"X$ = WKDAY$(@\"1\")", sclErrorNumberExpected},
        {"X = MKTIME(2, @29, 2001, 0, 0, 0)", sclErrorIllegalValue},
        {"X = MKTIME(@13, 1, 2000, 0, 0, 0)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, 2000, @24, 0, 0)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, 2000, 0, @60, 0)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, 2000, 0, 0, @60)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, @1900, 0, 0, 0)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, @10000, 0, 0, 0)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, 2000, 0, 0, @-2147483649)", sclErrorIntegerExpected},
        {"X$ = INTVMINS$(@-1)", sclErrorIllegalValue},
        {"X$ = INTVHRS$(@-0.5)", sclErrorIllegalValue},
        {"X$ = INTVMINS$(@-0.0000000001)", sclErrorIllegalValue},
        {"X = MKTIME(1, 1, 2000, 0, 0, @0.4)", sclErrorIntegerExpected},
    };
    for (const auto& c : errors) expectError(c);
}

TEST_F(sclFunctionsTest, universalTimeSettingLeavesTimesAsTheyAre) {
    // Must be set before the programs run, as the functions look at it when they are evaluated.
    // With it TIME gives the clock's UTC value, and both conversions return their argument
    // unchanged, so -5 stays -5 instead of turning into -1.
    gUseGMT = 1;
    const functionNumberCase numbers[] = {
        {"TIME", secondsOf(2006, 6, 5, 9, 5, 7) + 0.25},
        {"GMT(12345)", 12345},
        {"LCTIME(12345)", 12345},
        {"GMT(-5)", -5},
    };
    for (const auto& c : numbers) expectNumber(c);
}

// The locale's time separator is data: a "%" in it is printed as it stands.
TEST_F(sclFunctionsTest, intervalsTakeTheLocaleSeparatorAsText) {
    // If the separator were placed inside a printf format, "%s" would make it fetch an argument
    // that was not passed. The expected texts show it copied literally, once for each gap between
    // the fields.
    useTimeSeparator("%s");
    expectText({"INTVHRS$(3725)", "1%s02%s05"});
    expectText({"INTVMINS$(65)", "1%s05"});
}

}  // namespace
