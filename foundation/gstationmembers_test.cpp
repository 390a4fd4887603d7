/*
 * Tests the small parsers that read station text (field widths, fill characters, program
 * arguments), the stream form of an argument, and zero-filled strings. Tests whose text holds
 * station words run on the stationMembers fixture, which supplies the keyword table; the others
 * are plain tests. An argument's value has no type of its own in text or stream: the suffix of its
 * name decides it, so the identifierKind cases underlie the argument tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/fsocketerror.h"
#include "foundation/gfieldwidth.h"
#include "foundation/gmemorystream.h"
#include "foundation/gprogramargument.h"
#include "foundation/gzerostring.h"
#include "foundation/testkeywords.h"

namespace {

// Must equal the id given to WIDTH in the fixture's table.
constexpr int keywordWidth = 471;

// googletest builds a new fixture for each test, so each starts with its own keyword table. CENTER
// and YES are in it so that the cases using them try a known word in the wrong place.
class stationMembers : public ::testing::Test {
protected:
    // The few station words these members read, with their fixed ids.
    testKeywords keywords{{"WIDTH", 471}, {"LEFT", 204},  {"RIGHT", 332}, {"FULL RIGHT", 159}, {"NONE", 259},
                          {"TRUE", 444},  {"FALSE", 148}, {"CENTER", 60}, {"YES", 478}};
};

}  // namespace

TEST_F(stationMembers, widthFormsAndRefusals) {
    // fullRight allows the FULL RIGHT alignment, and alone allows a width with no alignment and
    // fill. Result 0 is acceptance and 3 a refusal, which leaves width -1 and alignment 0.
    // Alignments are 1 for LEFT, 2 for RIGHT and 3 for FULL RIGHT. A width of "0" passes even with
    // alone at 0, yet "0, LEFT, *" is refused.
    struct Case {
        const char* value;
        int fullRight, alone;
        int result;
        int32_t width, alignment;
        char fill;
    } cases[] = {
        {"8, LEFT, *", 1, 1, 0, 8, 1, '*'},
        {"8, right, \" \"", 0, 0, 0, 8, 2, ' '},
        {"8, FULL RIGHT, 0", 1, 0, 0, 8, 3, '0'},
        {"0", 0, 0, 0, 0, 0, 0},
        {"12", 0, 1, 0, 12, 0, 0},
        {"12", 0, 0, 3, -1, 0, 0},           // a width alone where it is not allowed
        {"8, FULL RIGHT, 0", 0, 1, 3, -1, 0, 0},
        {"8, CENTER, *", 1, 1, 3, -1, 0, 0},
        {"8, YES, *", 1, 1, 3, -1, 0, 0},
        {"-1", 1, 1, 3, -1, 0, 0},
        {"0, LEFT, *", 1, 1, 3, -1, 0, 0},
        {"8, LEFT, **", 1, 1, 3, -1, 0, 0},
        {"8, LEFT, *, *", 1, 1, 3, -1, 0, 0},
        {"8, LEFT", 1, 1, 3, -1, 0, 0},
        {"8, LEFT, NONE", 1, 1, 3, -1, 0, 0},  // a fill must be a character
        {"8,", 1, 1, 3, -1, 0, 0},
        {"", 1, 1, 3, -1, 0, 0},
        {"x", 1, 1, 3, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new object for each case, since one that already has its width refuses another with 4.
        gfieldWidth w;
        EXPECT_EQ(w.parseKeyword(keywordWidth, gstr(c.value), c.fullRight, c.alone), c.result);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.alignment, c.alignment);
        // An accepted width alone, such as "12", has alignment 0 and leaves the fill not given.
        if (c.result == 0 && c.alignment != 0) {
            EXPECT_EQ(w.fill.state, gcharSpec::given);
            EXPECT_EQ(w.fill.character, static_cast<uint8_t>(c.fill));
        } else {
            EXPECT_EQ(w.fill.state, gcharSpec::notGiven);
        }
    }
}

TEST_F(stationMembers, widthIsItsOnlyKeywordAndIsGivenOnce) {
    gfieldWidth w;
    // 204 is the id of LEFT. The refusal with 2 does not use up the object: the WIDTH that follows
    // is still accepted.
    EXPECT_EQ(w.parseKeyword(204, gstr("8"), 1, 1), 2);
    EXPECT_EQ(w.parseKeyword(keywordWidth, gstr("8"), 1, 1), 0);
    EXPECT_EQ(w.parseKeyword(keywordWidth, gstr("9"), 1, 1), 4);
    EXPECT_EQ(w.width, 8);
}

TEST_F(stationMembers, charSpecTakesOneCharacterOrNoneWhereAllowed) {
    const char* end = nullptr;
    gcharSpec c;
    // The last argument says whether NONE is allowed. The result is 0 for a refusal, 1 when the
    // text ends after the character, and 2 when a comma and more text follow, with end then
    // pointing at that text.
    EXPECT_EQ(c.parse("NONE", &end, 0), 0);
    EXPECT_EQ(c.state, gcharSpec::notGiven);
    EXPECT_EQ(c.parse("none, x", &end, 1), 2);
    EXPECT_EQ(c.state, gcharSpec::none);
    EXPECT_STREQ(end, "x");
    // The parser sees a backslash and a t between quotes, and must turn this escape into a single
    // tab.
    EXPECT_EQ(c.parse("\"\\t\"", &end, 0), 1);
    EXPECT_EQ(c.state, gcharSpec::given);
    EXPECT_EQ(c.character, '\t');
    gcharSpec d;
    EXPECT_EQ(d.parse("ab", &end, 1), 0);
    EXPECT_EQ(d.parse("\"\"", &end, 1), 0);
}

// The kind is 1 for a name ending in $, 4 for one ending in %, 2 for one without a suffix and 0
// for no identifier. One suffix is allowed, at the end only, and it needs a name before it: "_"
// passes, "$" does not.
TEST(identifierKind, namesAndSuffixes) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {{"A$", 1},  {"COUNT", 2}, {"DONE%", 4}, {"_X1", 2}, {"_", 2},   {"1A", 0},
                 {"A$B", 0}, {"A$$", 0},   {"A%$", 0},   {"A-B", 0}, {"$", 0},   {"", 0},
                 {"A B", 0}, {"\xC4x", 0}};
    for (const auto& c : cases) EXPECT_EQ(identifierKind(gstr(c.name)), c.kind) << c.name;
    EXPECT_EQ(identifierKind(gstr::nullString), 0);
}

TEST_F(stationMembers, argumentValueFollowsTheNamesKind) {
    gprogramArgument a;
    EXPECT_EQ(a.parse("OK%, TRUE", nullptr), 1);
    int b = 0;
    EXPECT_EQ(a.value.getBoolean(b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a.name, std::string_view("OK%"));

    EXPECT_EQ(a.parse("N, 3.5", nullptr), 1);
    double x = 0;
    EXPECT_EQ(a.value.getReal(x), 1);
    EXPECT_EQ(x, 3.5);

    const char* cursor = nullptr;
    // The comma inside the quotes belongs to the value; the one after them ends the argument, so
    // the result is 2 and the cursor stands at "more".
    EXPECT_EQ(a.parse("S$, \"te,xt\", more", &cursor), 2);
    gstr s;
    EXPECT_EQ(a.value.getString(s), 1);
    EXPECT_EQ(s, std::string_view("te,xt"));
    EXPECT_STREQ(cursor, "more");

    EXPECT_EQ(a.parse("OFF%, false", nullptr), 1);
    EXPECT_EQ(a.value.getBoolean(b), 1);
    EXPECT_EQ(b, 0);
}

TEST_F(stationMembers, argumentRefusals) {
    // A % name takes TRUE or FALSE but not 1 or YES, a plain name needs a number, the value may
    // not be left out, and a quote must be closed.
    for (const char* text : {"OK%, 1", "OK%, YES", "N, abc", "N", "1N, 3", "S$", ", 3", "S$, \"open", ""}) {
        gprogramArgument a;
        EXPECT_EQ(a.parse(text, nullptr), 0) << text;
        EXPECT_EQ(a.value.kind(), 0) << text;
    }
}

TEST(gprogramArgument, streamFormHasNoKindByte) {
    gprogramArgument in[3];
    in[0].name.assign("S$");
    in[0].value.setString(gstr("hi"));
    in[1].name.assign("N");
    in[1].value.setReal(-2.25);
    in[2].name.assign("F%");
    in[2].value.setBoolean(1);

    gmemoryStream stream;
    for (const auto& a : in) a.write(stream);
    stream.flush();
    // name "S$" (tag + 2) and "hi" (tag + 2), "N" and a 23-byte real, "F%" and one byte
    EXPECT_EQ(stream.bytes().size(), size_t(6 + 6 + 5 + 23 + 6 + 1));
    // F% was written last, so the final byte is its true value, stored as 1.
    EXPECT_EQ(stream.bytes().back(), 1);

    gprogramArgument out[3];
    for (auto& a : out) a.read(stream);
    // Nothing left over shows that the reader took exactly the bytes the writer made, with the
    // kinds found from the names alone.
    EXPECT_EQ(stream.remaining(), 0u);
    gstr s;
    double x = 0;
    int b = 0;
    EXPECT_EQ(out[0].value.getString(s), 1);
    EXPECT_EQ(s, std::string_view("hi"));
    EXPECT_EQ(out[1].value.getReal(x), 1);
    EXPECT_EQ(x, -2.25);
    EXPECT_EQ(out[2].value.getBoolean(b), 1);
    EXPECT_EQ(b, 1);
}

TEST(gprogramArgument, readRefusesABadNameAndTakesAnyNonZeroByteAsTrue) {
    gmemoryStream bad;
    // "9X" starts with a digit and so has kind 0, which leaves no way to tell how the value's
    // bytes should be read.
    gstr("9X").writeTo(bad);
    bad.writeByte(1);
    bad.flush();
    gprogramArgument a;
    try {
        a.read(bad);
        FAIL() << "no error";
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }

    gmemoryStream flag;
    gstr("F%").writeTo(flag);
    // 7 must come back as exactly 1, not as the byte itself.
    flag.writeByte(7);
    flag.flush();
    gprogramArgument f;
    f.read(flag);
    int b = 0;
    EXPECT_EQ(f.value.getBoolean(b), 1);
    EXPECT_EQ(b, 1);
}

TEST(gzeroString, sizeZeroBytes) {
    gstr z = gzeroString(5);
    ASSERT_EQ(z.length(), 5);
    // Compares by length, since a comparison of C strings would stop at the first zero.
    EXPECT_EQ(std::memcmp(z.data(), "\0\0\0\0\0", 5), 0);
    // Without a positive size the result is an empty string, not a null one.
    for (int32_t size : {0, -1}) {
        gstr e = gzeroString(size);
        EXPECT_FALSE(e.isNull());
        EXPECT_EQ(e.length(), 0);
    }
}
