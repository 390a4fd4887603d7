/*
 * Drives gnumFormat through tables of rows: the reading tests give a text and compare the status,
 * the value and the place where reading stopped, and the writing tests give a value and compare
 * the text produced. A row names its own text or value in a SCOPED_TRACE, so a failure in a loop
 * points at the row. Refusals are checked through the text of the logic_error they throw. The last
 * test uses no table: it sweeps values around powers of ten and feeds what the writers produce
 * back into parse(), which ties the two halves together.
 */
#include "foundation/gnumformat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/locale.h"

namespace {

// A format keeps the pointer to its terminator set without copying the bytes, so the sets have
// static lifetime here and outlast the formats built in the tests.
const char* const blank = " ";
// Differs from a null set: "12 " read with this one gives status 4 at offset 2, while null would
// accept the blank as the end of the number.
const char* const empty = "";
// What the script lexer allows after a number.
const char* const lexerSet = " \t\nABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "\"_+-*/^=<>%$&[]():;,.#\\";

// Takes a plain function pointer, so a test can pass only a lambda without captures and must build
// its format inside it. An exception that is not a logic_error passes through and fails the test.
std::string thrownText(void (*action)()) {
    try {
        action();
    } catch (const std::logic_error& e) {
        // Copied into the returned string while the exception still exists; the pointer from
        // what() would not outlive the handler.
        return e.what();
    }
    // A text that no expected message equals, so a missing throw shows up as a readable mismatch.
    return "<nothing thrown>";
}

// One text to read and what must come of it. The status is written as the number of the gnumFormat
// enum, so renumbering that enum breaks the rows.
struct ParseCase {
    int base;
    const char* terminators;
    const char* text;
    int allowSign;
    int status;
    double value;   // NAN: not checked
    // Offset from the start of the text to where reading stopped, also for failures: "1.2.3" stops
    // at 3, on the second point.
    int end;        // -1: not checked
};

// Example of a row: "-$10" in base 0 takes the sign first, then the "$" prefix, reads hexadecimal
// 10 as 16 and negates it, which gives -16 with the end at offset 4. A prefix without a digit
// counts as not read, so "$" gives status 1 with the end at 1, after the prefix.
const ParseCase parseCases[] = {
    // prefixes of base 0
    {0, nullptr, "$1F", 1, 0, 31, 3},
    {0, nullptr, "%101", 1, 0, 5, 4},
    {0, nullptr, "&17", 1, 0, 15, 3},
    {0, nullptr, "-$10", 1, 0, -16, 4},
    {0, nullptr, "+&7", 1, 0, 7, 3},
    {0, nullptr, "$ff", 1, 0, 255, 3},
    {0, nullptr, "$E", 1, 0, 14, 2},
    {0, nullptr, "42", 1, 0, 42, 2},
    {0, nullptr, "$", 1, 1, 0, 1},
    {0, nullptr, "$G", 1, 1, 0, 1},
    {0, nullptr, "$1.5", 1, 8, 1, 2},
    {0, nullptr, "%12", 1, 10, 1, 2},
    {0, nullptr, "%1E1", 1, 9, 1, 2},
    {0, nullptr, "%1.0", 1, 8, 1, 2},
    {0, nullptr, "&18", 1, 10, 1, 2},
    {0, nullptr, "&1e", 1, 9, 1, 2},
    // explicit bases read from the first character: no prefix is stepped over
    {8, nullptr, "9", 1, 10, 0, 0},
    {8, nullptr, "777", 1, 0, 511, 3},
    {8, nullptr, "&7", 1, 1, 0, 0},
    {2, nullptr, "-1010", 1, 0, -10, 5},
    {2, nullptr, "102", 1, 10, 2, 2},
    {16, nullptr, "E", 1, 0, 14, 1},
    {16, nullptr, "FFFFFFFF", 1, 0, 4294967295.0, 8},
    {16, nullptr, "$1F", 1, 1, 0, 0},
    {16, blank, "1g", 1, 4, 1, 1},
    // decimal grammar
    {10, nullptr, "12.5E-1", 1, 0, 1.25, 7},
    {10, nullptr, "12.5e+1", 1, 0, 125, 7},
    {10, nullptr, ".5", 1, 0, 0.5, 2},
    {10, nullptr, "-.25", 1, 0, -0.25, 4},
    {10, nullptr, "5.", 1, 2, 5, 2},
    {10, nullptr, ".", 1, 2, 0, 1},
    {10, nullptr, "5.E3", 1, 2, 5, 2},
    {10, nullptr, "1E+", 1, 3, NAN, 3},
    {10, nullptr, "1E", 1, 3, NAN, 2},
    {10, nullptr, "1Ex", 1, 3, NAN, 2},
    {10, nullptr, "1.2.3", 1, 5, NAN, 3},
    {10, nullptr, "1E2E3", 1, 6, NAN, 3},
    {10, nullptr, "1E2.5", 1, 7, NAN, 3},
    {10, nullptr, "E5", 1, 1, 0, 0},
    {10, nullptr, "-E5", 1, 1, 0, 1},
    {10, nullptr, "12x", 1, 0, 12, 2},
    {10, nullptr, "", 1, 1, 0, 0},
    {10, nullptr, "-", 1, 1, 0, 1},
    {10, nullptr, "1e3", 1, 0, 1000, 3},
    {10, nullptr, "2.5e-3", 1, 0, 0.0025, 6},
    // terminator sets
    {10, blank, "12x", 1, 4, 12, 2},
    {10, blank, "12 x", 1, 0, 12, 2},
    {10, empty, "12", 1, 0, 12, 2},
    {10, empty, "12 ", 1, 4, 12, 2},
    {10, blank, "", 1, 1, 0, 0},
    {10, blank, "x", 1, 4, 0, 0},          // status 4 comes before status 1
    {10, blank, "E", 1, 1, 0, 0},          // the exponent letter is judged before the end rule
    {10, blank, "5.x", 1, 4, 5, 2},
    {10, blank, "1E+x", 1, 4, NAN, 3},
    {10, blank, "1.5 ", 1, 0, 1.5, 3},
    {10, lexerSet, "3.25)", 0, 0, 3.25, 4},
    {10, lexerSet, "7?", 0, 4, 7, 1},
    {0, blank, "$1Fz", 1, 4, 31, 3},
    // without allow sign a sign is no part of the number
    {10, nullptr, "-5", 0, 1, 0, 0},
    {10, blank, "-5", 0, 4, 0, 0},
    {10, nullptr, "+5", 0, 1, 0, 0},
};

// Runs a row through both overloads of parse(), so a change to the grammar that reaches only one
// of them is caught.
TEST(gnumFormatParse, StatusesValuesAndEnds) {
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(std::string("base ") + std::to_string(c.base) + " text \"" + c.text + "\"");
        // The point is passed explicitly; 0 would take the locale's separator and make the rows
        // depend on the machine.
        gnumFormat format(c.base, '.', c.terminators);
        const char* end = nullptr;
        // No row expects -999, so a parse() that returns without setting the value is noticed,
        // also in the rows that expect 0.
        double value = -999;
        EXPECT_EQ(format.parse(c.text, &end, value, c.allowSign), c.status);
        // NAN compares unequal to itself, so the mark for an unchecked value has to be found with
        // isnan and not with ==.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(value, c.value);
        }
        if (c.end >= 0) {
            EXPECT_EQ(end - c.text, c.end);
        }

        // The step-over form follows the same grammar to the same place.
        const char* stepEnd = nullptr;
        // The int in third place selects the overload without a value, because an int cannot bind
        // to its double reference.
        EXPECT_EQ(format.parse(c.text, &stepEnd, c.allowSign), c.status);
        EXPECT_EQ(stepEnd, end);
    }
}

TEST(gnumFormatParse, DecimalValuesAreTheNearestDouble) {
    // Summing digits times 0.1, 0.01... drifts; the value must equal the literal's double.
    const struct { const char* text; double value; } cases[] = {
        {"0.3", 0.3},
        {"0.1", 0.1},
        {"123.456", 123.456},
        {"2.675", 2.675},
        {"9007199254740993", 9007199254740993.0},
        {"1.7976931348623157e308", DBL_MAX},
        {"2.2250738585072014E-308", DBL_MIN},
        {"0.000001", 1e-6},
        {"12345678901234567890.5", 12345678901234567890.5},
        {"1E-400", 0},
        {"0E400", 0},
        {"0.0", 0},
        {"5e-324", 4.9406564584124654e-324},
    };
    gnumFormat format(10, '.', nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 so that the rows expecting 0, such as "1E-400", prove that zero was
        // written.
        double value = -1;
        const char* end = nullptr;
        // Status 0 is also right for "1E-400": a number too small for a double reads as 0 and is
        // no overflow.
        EXPECT_EQ(format.parse(c.text, &end, value, 1), 0);
        // Compared without tolerance. "9007199254740993" is 2^53 + 1, which no double holds; the
        // text and the C++ literal must both round to the same neighbour.
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(*end, '\0');
    }
}

TEST(gnumFormatParse, Overflow) {
    gnumFormat decimal(10, '.', nullptr);
    gnumFormat prefixed(0, '.', nullptr);
    // 400 nines are far above DBL_MAX, about 1.8e308, so this overflows by its digits alone,
    // without an exponent.
    const std::string longDecimal(400, '9');
    // 300 hexadecimal digits need 1200 bits, past the 1024 that a double's range covers.
    const std::string longHex = "$" + std::string(300, 'F');
    // "1E-2147483647" belongs here although its value is tiny: an exponent of that size is refused
    // as overflow whatever its sign, unlike "1E-400", which reads as 0. The last text lies just
    // above DBL_MAX and would round to infinity.
    const char* texts[] = {"1E400", "-1E309", "1E2147483647", "1E-2147483647", "1E99999999999",
                           longDecimal.c_str(), "1.7976931348623159e308"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        double value = 0;
        const char* end = nullptr;
        EXPECT_EQ(decimal.parse(text, &end, value, 1), 11);
        // Stepping over a number has no overflow.
        EXPECT_EQ(decimal.parse(text, &end, 1), 0);
        EXPECT_EQ(*end, '\0');
    }
    double value = 0;
    const char* end = nullptr;
    EXPECT_EQ(prefixed.parse(longHex.c_str(), &end, value, 1), 11);
    // 255 digits F come to about 2^1020, or 1.1e307, and still fit; the next one would carry the
    // value to 2^1024.
    EXPECT_GT(value, 1e300);   // what was read up to the digit that did not fit
    EXPECT_EQ(prefixed.parse(longHex.c_str(), &end, 1), 0);

    // An exponent that still fits reads normally.
    EXPECT_EQ(decimal.parse("1E308", &end, value, 0), 0);
    EXPECT_EQ(value, 1e308);
    EXPECT_EQ(decimal.parse("1E214748363", &end, value, 0), 11);   // scaled to infinity
    // The same exponent that takes a mantissa of 1 to infinity leaves a mantissa of 0 at 0, so the
    // status depends on the value and not on the exponent alone.
    EXPECT_EQ(decimal.parse("0E214748363", &end, value, 0), 0);
    EXPECT_EQ(value, 0);
}

TEST(gnumFormatParse, OtherDecimalPoints) {
    gnumFormat comma(10, ',', nullptr);
    double value = 0;
    const char* end = nullptr;
    // Point, exponent and sign together: 0,3 times 10 is 3, then negated.
    EXPECT_EQ(comma.parse("-0,3e1", &end, value, 1), 0);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(comma.parse("0,3", &end, value, 1), 0);
    EXPECT_EQ(value, 0.3);
    const char* text = "2.5";   // the full stop is no point here: it ends the number
    EXPECT_EQ(comma.parse(text, &end, value, 1), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(end, text + 1);

    // No fraction allowed: a point that cannot occur in the text.
    gnumFormat whole(10, static_cast<char>(0xFF), blank);
    // With 0xFF as the point, the full stop is an ordinary byte, and it is not in the blank-only
    // set, hence status 4 and not a fraction.
    EXPECT_EQ(whole.parse("12.5", &end, value, 1), 4);
    // The point byte itself is still recognised when it does occur: no digit follows it, which is
    // status 2.
    EXPECT_EQ(whole.parse("12\xFF", &end, value, 1), 2);
}

TEST(gnumFormat, ConstructionAndLocalePoint) {
    EXPECT_EQ(thrownText([] { gnumFormat f(7, '.', nullptr); }),
              "invalid base in gnumFormat::gnumFormat()");
    EXPECT_EQ(thrownText([] { gnumFormat f(-1, '.', nullptr); }),
              "invalid base in gnumFormat::gnumFormat()");

    // The separator is taken when a format is built. The first format must keep its comma although
    // the locale changes twice before it is checked.
    platform::LocaleFormats formats;
    formats.decimalSeparator = ",";
    platform::setLocaleFormats(&formats);
    gnumFormat localized(10, 0, nullptr);
    // An empty separator has no byte to take, and the format then falls back to the full stop.
    formats.decimalSeparator = "";
    platform::setLocaleFormats(&formats);
    gnumFormat noSeparator(10, 0, nullptr);
    // Withdraws the address of the local formats object before the checks, so that neither a
    // failing check nor a later test leaves the locale pointing at it.
    platform::setLocaleFormats(nullptr);

    EXPECT_EQ(localized.decimalPoint(), ',');
    EXPECT_EQ(noSeparator.decimalPoint(), '.');
    double value = 0;
    const char* end = nullptr;
    EXPECT_EQ(localized.parse("1,5", &end, value, 0), 0);
    EXPECT_EQ(value, 1.5);
    gstr text;
    localized.appendToStringExp(text, 2.5);
    localized.appendToString(text, 0.25, 2, 0, 1);
    // Both writers append to the same string without a separator: "2,5" from the shortest form,
    // then "0,25" from the fraction form.
    EXPECT_EQ(text.view(), "2,50,25");
}

TEST(gnumFormatWrite, Unsigned) {
    // Width cases to keep: 64 is octal 100, three digits, so width 2 is filled with the largest
    // digit and gives "77"; width 34 pads beyond the 32 digits a uint32_t can have; a negative
    // width behaves like 0 and writes the digits only.
    const struct { int base; uint32_t value; int width; const char* text; } cases[] = {
        {10, 0, 0, "0"},
        {10, 0, 3, "000"},
        {16, 0, 12, "000000000000"},
        {16, 255, 0, "FF"},
        {16, 255, 4, "00FF"},
        {16, 255, 1, "F"},                            // fill: the value does not fit
        {16, 0xABCDEF12u, 8, "ABCDEF12"},
        {16, 0xABCDEF12u, 7, "FFFFFFF"},
        {2, 0xFFFFFFFFu, 32, "11111111111111111111111111111111"},
        {2, 5, 0, "101"},
        {2, 5, 2, "11"},
        {2, 5, 34, "0000000000000000000000000000000101"},
        {8, 8, 0, "10"},
        {8, 64, 2, "77"},
        {8, 0xFFFFFFFFu, 11, "37777777777"},
        {10, 123456789, 9, "123456789"},
        {10, 12345678, 9, "012345678"},
        {10, 4294967295u, 12, "004294967295"},
        {10, 1000000000, 10, "1000000000"},
        {10, 1000000000, 9, "999999999"},
        {10, 10, 1, "9"},
        {10, 9, 1, "9"},
        {10, 7, 1, "7"},
        {10, 42, -3, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.base) + " width " +
                     std::to_string(c.width));
        gnumFormat format(c.base, '.', nullptr);
        gstr text;
        format.appendToString(text, c.value, c.width);
        EXPECT_EQ(text.view(), c.text);
    }
    EXPECT_EQ(gnumFormat(16, '.', nullptr).toString(48879u).view(), "BEEF");
    // Base 0 is valid for a reader, which finds the base from the prefix, but it gives a writer
    // nothing to write in, so the refusal comes at the call and not in the constructor.
    EXPECT_EQ(thrownText([] {
                  gstr t;
                  gnumFormat(0, '.', nullptr).appendToString(t, 1u, 0);
              }),
              "illegal base in gnumFormat::appendToString(gstr &,unsigned int)");
}

TEST(gnumFormatWrite, SignedSignModes) {
    // Other bases write sign and magnitude too, not the two's complement pattern: -255 gives
    // "-FF". The magnitude of INT32_MIN is 2147483648, which an int32_t cannot hold, so negating
    // the value in its own type would not work.
    const struct { int base; int32_t value; int mode; const char* text; } cases[] = {
        {10, 5, 0, "5"},     {10, 0, 0, "0"},    {10, -5, 0, "-5"},
        {10, 5, -1, "+5"},   {10, 0, -1, "+0"},  {10, -5, -1, "-5"},
        {10, 5, 1, "+5"},    {10, 0, 1, "0"},    {10, -5, 1, "-5"},
        {10, 5, 7, "+5"},    {16, -255, 0, "-FF"},
        {10, INT32_MIN, 0, "-2147483648"},
        {16, INT32_MIN, 0, "-80000000"},
        {2, 2147483647, -1, "+1111111111111111111111111111111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " mode " + std::to_string(c.mode));
        gstr text;
        gnumFormat(c.base, '.', nullptr).appendToString(text, c.value, c.mode);
        EXPECT_EQ(text.view(), c.text);
    }
    gstr text;
    // A negative value is used because its "-" would come out before the digits; the base has to
    // be checked before the sign is written.
    EXPECT_THROW(gnumFormat(0, '.', nullptr).appendToString(text, -1, 0), std::logic_error);
    EXPECT_TRUE(text.isNull());   // nothing written before the refusal
}

TEST(gnumFormatWrite, PlainFraction) {
    // Example of a row: 5 with one decimal, mode -1 and three integer digits gives "+005.0". In
    // 9.96 with one decimal, adding 0.05 makes 10.01, so the cut text is "10.0" and gains an
    // integer digit.
    const struct { double value; int decimals; int mode; int minDigits; const char* text; } cases[] = {
        {3.14159, 2, 0, 1, "3.14"},
        {7, 0, 0, 1, "7"},
        {5, 1, -1, 3, "+005.0"},
        {-0.5, 1, 0, 1, "-0.5"},
        {0, 2, 0, 1, "0.00"},
        {0, 0, -1, 1, "+0"},
        {0, 0, 1, 1, "0"},
        {2.5, 0, 1, 1, "+3"},          // half a unit up
        {0.15, 1, 0, 1, "0.2"},        // the double sum lands on 0.2
        {123.456, 0, 0, 5, "00123"},
        {0.004, 2, 0, 1, "0.00"},
        {0.005, 2, 0, 1, "0.01"},
        {1e-10, 3, 0, 2, "00.000"},
        // carries into the next digit and into a new leading digit
        {9.96, 1, 0, 1, "10.0"},
        {99.999, 2, 0, 1, "100.00"},
        {9.5, 0, 0, 1, "10"},
        {0.996, 2, 0, 1, "1.00"},
        {999999.9999999, 3, 0, 1, "1000000.000"},
        {-9.99, 1, 0, 1, "-10.0"},
        {1e20, 2, 0, 1, "100000000000000000000.00"},
        // Half up on the number as written, where a binary sum would land below the half:
        // 0.25 + 0.05 is 0.29999999999999998 in doubles, 0.49999999999999994 + 0.5 is 1.
        {123456789.125, 2, 0, 1, "123456789.13"},
        {0.25, 1, 0, 1, "0.3"},
        {2.675, 2, 0, 1, "2.68"},
        {1.005, 2, 0, 1, "1.01"},
        {0.49999999999999994, 0, 0, 1, "0"},
        {0.1, 20, 0, 1, "0.10000000000000000555"},   // the double's own digits, see below
    };
    gnumFormat format(10, '.', nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        gstr text;
        format.appendToString(text, c.value, c.decimals, c.mode, c.minDigits);
        EXPECT_EQ(text.view(), c.text);
    }
    gstr text;
    format.appendToString(text, DBL_MAX, 1, 0, 1);
    // DBL_MAX has 309 integer digits; the point and one decimal make 311. A fixed buffer in the
    // writer has to allow for this length.
    EXPECT_EQ(text.length(), 311);
    EXPECT_EQ(std::string(text.view().substr(0, 5)), "17976");
    EXPECT_EQ(std::string(text.view().substr(309)), ".0");

    EXPECT_EQ(thrownText([] {
                  gstr t;
                  gnumFormat(16, '.', nullptr).appendToString(t, 1.0, 1, 0, 1);
              }),
              "illegal base in gnumFormat::appendToString(gstr &,double,int)");
}

// Digits past the shortest form that reads back are the double's exact expansion, not
// zeros; a cut inside the shortest form still rounds that text half up.
TEST(gnumFormatWrite, DigitsPastTheShortestFormAreExact) {
    // 2^60 reads back from 16 digits, as 1.152921504606847e18. Filling up with zeros would end in
    // 847000 where the exact value ends in 846976.
    const double twoTo60 = 1152921504606846976.0;
    // 1e15 + 0.125 shows both rules. Its shortest form ends in ".1", so one decimal gives ".1";
    // two decimals go past that form, so the exact .125 is used and its tie rounds up to ".13".
    const struct { double value; int decimals; int width; const char* text; } cases[] = {
        {twoTo60, 0, 0, "1152921504606846976"},
        {-twoTo60, 0, 0, "-1152921504606846976"},
        {72057594037927936.0, 0, 0, "72057594037927936"},   // 2^56: 16 shortest digits, 17 written
        {1e15 + 0.25, 3, 0, "1000000000000000.250"},
        {1e15 + 0.125, 2, 0, "1000000000000000.13"},        // a tie of the exact expansion goes up
        {1e15 + 0.125, 1, 0, "1000000000000000.1"},         // a cut inside the shortest digits
        {1e23, 0, 0, "99999999999999991611392"},            // the exact value lies below 10^23
        {0.15, 17, 0, "0.14999999999999999"},
        {0.15, 1, 0, "0.2"},
        {0.1, 15, 0, "0.100000000000000"},
        {twoTo60, 0, 21, "001152921504606846976"},
        {1e15 + 0.25, 2, 19, "1000000000000000.25"},
    };
    gnumFormat format(10, '.', nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        gstr plain, fixed;
        // Rows without a width go through both writers, which must agree; the plain writer has no
        // width parameter and sits out the others.
        if (c.width == 0) {
            format.appendToString(plain, c.value, c.decimals, 0, 1);
            EXPECT_EQ(plain.view(), c.text);
        }
        // The sign is requested for negative values only: with it a positive value would gain a
        // "+" that the table lacks, and without it a negative one would be written as 0.
        format.appendToStringWidth(fixed, c.value, c.decimals, c.width, c.value < 0);
        EXPECT_EQ(fixed.view(), c.text);
    }
}

TEST(gnumFormatWrite, FixedWidth) {
    // The width covers integer digits, point and decimals. With width 4 and one decimal, two
    // integer digits remain, so -12345 becomes "-99.9" with the sign outside. Whether a value fits
    // is decided after rounding: 9.95 becomes 10.0, which needs four places and fills a width of 3
    // as "9.9".
    const struct { double value; int decimals; int width; int isSigned; const char* text; } cases[] = {
        {123.456, 2, 6, 0, "123.46"},
        {1234.5, 2, 6, 0, "999.99"},
        {-1, 1, 3, 0, "0.0"},
        {0, 1, 3, 1, "+0.0"},
        {-2.25, 1, 4, 1, "-02.3"},
        {1.5, 2, 6, 0, "001.50"},
        {42, 0, 4, 0, "0042"},
        {12345, 0, 4, 0, "9999"},
        {12345, 0, 4, 1, "+9999"},
        {-12345, 1, 4, 1, "-99.9"},
        // rounding that carries past the field fills it; one that carries inside does not
        {999.996, 2, 6, 0, "999.99"},
        {99.996, 2, 6, 0, "100.00"},
        {9.95, 1, 3, 0, "9.9"},
        {9.96, 1, 4, 0, "10.0"},
        {9.5, 0, 1, 0, "9"},
        {0.5, 0, 1, 0, "1"},
        // a field of only the point and the decimals, and one too narrow for them
        {0.5, 2, 3, 0, ".50"},
        {1.5, 2, 3, 0, ".99"},
        {0.5, 3, 2, 0, "99"},
        // width 0: as many integer digits as needed, at least one
        {123.456, 2, 0, 0, "123.46"},
        {0.004, 2, 0, 1, "+0.00"},
        {9.999, 2, 0, 0, "10.00"},
        {INFINITY, 1, 5, 1, "+999.9"},
        {-INFINITY, 1, 5, 0, "000.0"},
    };
    gnumFormat format(10, '.', nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " -> " + c.text);
        gstr text;
        format.appendToStringWidth(text, c.value, c.decimals, c.width, c.isSigned);
        EXPECT_EQ(text.view(), c.text);
    }
    // The expected text names appendToString because the fixed-width writer refuses a base with
    // the same message as the plain one.
    EXPECT_EQ(thrownText([] {
                  gstr t;
                  gnumFormat(8, '.', nullptr).appendToStringWidth(t, 1.0, 1, 3, 0);
              }),
              "illegal base in gnumFormat::appendToString(gstr &,double,int)");
}

TEST(gnumFormatWrite, ShortestForm) {
    // Rounding to eleven digits comes before the choice of notation. 999999999.9999 rounds up to
    // 1e9 and so takes the exponent form, while 9.9999999999999e-6 rounds up to 1e-5 and so is
    // written plainly. 9.9999999999 has exactly eleven digits and stays as it is.
    const struct { double value; const char* text; } cases[] = {
        {1234.5, "1234.5"},
        {999999999, "999999999"},
        {1e9, "1e+9"},
        {1.5e12, "1.5e+12"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {-2.5, "-2.5"},
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {100, "100"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {1.0 / 3, "0.33333333333"},
        {2.0 / 3, "0.66666666667"},
        {123456.789012345, "123456.78901"},
        {123456789012.0, "1.2345678901e+11"},
        {1.5e-6, "1.5e-6"},
        {0.000012345678901234, "0.000012345678901"},
        {DBL_MAX, "1.7976931349e+308"},
        {4.9406564584124654e-324, "5e-324"},
        {1.2345678901234e-300, "1.2345678901e-300"},
        {-1e100, "-1e+100"},
        // rounding carries into a new leading digit, and the exponent follows it
        {9.9999999999, "9.9999999999"},
        {9.99999999999, "10"},
        {9.999999999999, "10"},
        {0.99999999999999, "1"},
        {999999999.9999, "1e+9"},
        {99999999.9999999, "100000000"},
        {9.999999999999e20, "1e+21"},
        {9.999999999999e-7, "1e-6"},
        {9.9999999999999e-6, "0.00001"},
        {-9.999999999999, "-10"},
    };
    gnumFormat format(10, '.', nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        gstr text;
        format.appendToStringExp(text, c.value);
        EXPECT_EQ(text.view(), c.text);
    }
    EXPECT_EQ(thrownText([] {
                  gstr t;
                  gnumFormat(0, '.', nullptr).appendToStringExp(t, 1.0);
              }),
              "illegal base in gnumFormat::appendToStringExp(gstr &,double)");
}

// Every writer, over values next to powers of ten and rounding boundaries, writes only
// digits where digits belong, keeps to its field, and reads back to what it wrote.
TEST(gnumFormatWrite, DigitsOnlyAndReadBack) {
    gnumFormat format(10, '.', nullptr);
    // Looks at the set of characters only, not their order; the parse() calls below check that the
    // text really forms a number.
    auto wellFormed = [](std::string_view text) {
        for (char c : text)
            if (!(gisDigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e'))
                return false;
        return true;
    };
    // The range crosses both changes of notation, at 1e-5 and 1e9, and goes down to values that
    // vanish at four decimals.
    for (int power = -12; power <= 22; ++power) {
        double base = std::pow(10.0, power);
        // Relative distances from the power of ten. Those of -1e-12 and -1e-15 are too small for
        // eleven digits and must round to the power itself; 0.5e-3 puts 1.0005 on the half for
        // three decimals.
        const double offsets[] = {-1e-3, -1e-6, -1e-9, -1e-11, -1e-12, -1e-15, 0, 1e-15, 1e-12, 0.5e-3};
        for (double offset : offsets) {
            double value = base * (1 + offset);
            SCOPED_TRACE(value);

            gstr shortest;
            format.appendToStringExp(shortest, value);
            EXPECT_TRUE(wellFormed(shortest.view())) << shortest.c_str();
            double back = 0;
            const char* end = nullptr;
            // An assertion that stops the test, since the comparison after it means nothing when
            // back was not read properly.
            ASSERT_EQ(format.parse(shortest.c_str(), &end, back, 1), 0) << shortest.c_str();
            // Eleven digits are off by at most half a unit of the eleventh, which is 5e-11 of the
            // value when the leading digit is 1 and less for larger ones.
            EXPECT_LE(std::fabs(back - value), std::fabs(value) * 5e-11) << shortest.c_str();

            for (int decimals = 0; decimals <= 4; ++decimals) {
                gstr plain;
                format.appendToString(plain, value, decimals, 0, 1);
                EXPECT_TRUE(wellFormed(plain.view())) << plain.c_str();
                ASSERT_EQ(format.parse(plain.c_str(), &end, back, 1), 0) << plain.c_str();
                double unit = std::pow(10.0, -decimals);
                // Half a unit of the last decimal is the rounding itself; the relative 1e-15
                // allows for the doubles involved, which matters at 1e22, where neighbouring
                // doubles lie far more than one unit apart.
                EXPECT_LE(std::fabs(back - value), unit * 0.5 + std::fabs(value) * 1e-15)
                    << plain.c_str();

                // Starts with a field that has no integer place, unless decimals is 0, and ends
                // well short of 1e22, so many values overflow the field. The text is therefore not
                // read back here; its length and characters are what must hold.
                for (int width = decimals + 1; width <= decimals + 8; ++width) {
                    gstr fixed;
                    format.appendToStringWidth(fixed, value, decimals, width, 0);
                    EXPECT_TRUE(wellFormed(fixed.view())) << fixed.c_str();
                    EXPECT_EQ(fixed.length(), width) << fixed.c_str();
                }
            }
        }
    }
}

}  // namespace
