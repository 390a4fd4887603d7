/*
 * Checks the colour parser, the colour's stream form and the MASK/INVERT parser, largely through
 * tables that pair an input text with its expected result. Each table row gets a fresh object, so
 * nothing set by one row can hide a failure in the next. After the tables, one setting is
 * deliberately used twice to show that a repeated keyword is refused without changing it.
 */
#include "foundation/gcolor.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/gmemorystream.h"
#include "foundation/gstr.h"
#include "foundation/testkeywords.h"

TEST(gcolor, Parse) {
    struct Case {
        const char* text;
        int result;
        int r, g, b;
        // What end must point at after an accepted text; blanks, and a comma with the blanks round
        // it, are already skipped. Rejected rows hold nullptr and -1, which the loop does not
        // compare.
        const char* rest;
    } cases[] = {
        {"00-FF-80", 1, 0, 255, 128, ""},
        {"0a-0B-0c", 1, 10, 11, 12, ""},
        {"12-34-56 , next", 2, 0x12, 0x34, 0x56, "next"},
        {"12-34-56   ", 1, 0x12, 0x34, 0x56, ""},
        {"12-34-5", 0, -1, -1, -1, nullptr},
        {"12x34-56", 0, -1, -1, -1, nullptr},
        {"12-34-567", 0, -1, -1, -1, nullptr},
        {"g2-34-56", 0, -1, -1, -1, nullptr},
        {"1-34-56", 0, -1, -1, -1, nullptr},
        {"", 0, -1, -1, -1, nullptr},
        {"12-34", 0, -1, -1, -1, nullptr},
    };
    for (const auto& c : cases) {
        gcolor color;
        const char* end = nullptr;
        EXPECT_EQ(color.parse(c.text, &end), c.result) << c.text;
        if (c.result) {
            EXPECT_EQ(color.set, 1);
            EXPECT_EQ(color.red, c.r);
            EXPECT_EQ(color.green, c.g);
            EXPECT_EQ(color.blue, c.b);
            EXPECT_STREQ(end, c.rest);
        } else {
            // A refused text must not mark the colour as given, even when its first parts were
            // good, as in "12-34-5".
            EXPECT_EQ(color.set, 0) << c.text;
        }
    }
}

TEST(gcolor, StreamFormAndDrawnValue) {
    gcolor unset;
    gmemoryStream s;
    unset.write(s);
    gcolor color;
    const char* end;
    ASSERT_EQ(color.parse("01-02-03", &end), 1);
    color.write(s);
    s.flush();
    // An unset colour takes a single 0 byte, a set one a 1 followed by red, green and blue, so the
    // two together make five bytes.
    EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{0, 1, 1, 2, 3}));

    gcolor back;
    // A non-zero start value, so that the read of the unset colour can be seen to leave the
    // component alone.
    back.red = 9;
    back.read(s);
    EXPECT_EQ(back.set, 0);
    EXPECT_EQ(back.red, 9);   // an unset colour keeps what it had
    back.read(s);
    EXPECT_EQ(back.set, 1);
    // 1 + 2 * 256 + 3 * 65536 + 0x02000000: red sits in the lowest byte.
    EXPECT_EQ(back.paletteRgb(), 0x02030201u);
    EXPECT_EQ(s.remaining(), 0u);
}

namespace {

class parseInvertMaskTest : public ::testing::Test {
protected:
    // YES and NO carry the ids of gmaskKeywords. The other two are words with different ids, for
    // the rows where a listed keyword is still a bad value.
    testKeywords keywords{{"YES", 478}, {"NO", 257}, {"MAYBE", 999}, {"ON", 300}};
};

}  // namespace

TEST_F(parseInvertMaskTest, Mask) {
    struct Case {
        const char* text;
        int result;
        uint32_t mask, invertValue;
    } cases[] = {
        {"15", 0, 15, 0},
        {"15,3", 0, 15, 3},
        {"15, 3 ", 0, 15, 3},
        {"4294967295,4294967295", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"0x0F", 3, 0, 0},
        {"15,3,4", 3, 0, 0},
        {"15,", 3, 0, 0},
        {"0", 3, 0, 0},
        {"0,5", 3, 0, 0},
        {"-1", 3, 0, 0},
        {"4294967296", 3, 0, 0},
        {"", 3, 0, 0},
    };
    for (const auto& c : cases) {
        gmaskSetting setting;
        EXPECT_EQ(parseInvertMask(setting, gmaskKeywords::mask, c.text), c.result) << c.text;
        EXPECT_EQ(setting.mask, c.mask) << c.text;
        EXPECT_EQ(setting.invertValue, c.invertValue) << c.text;
        EXPECT_EQ(setting.invert, -1);
    }
    // The second MASK has a valid value, so result 4 can come only from the repetition, and both
    // numbers of the first must survive.
    gmaskSetting setting;
    ASSERT_EQ(parseInvertMask(setting, gmaskKeywords::mask, "15,3"), 0);
    EXPECT_EQ(parseInvertMask(setting, gmaskKeywords::mask, "7"), 4);
    EXPECT_EQ(setting.mask, 15u);
    EXPECT_EQ(setting.invertValue, 3u);
}

TEST_F(parseInvertMaskTest, Invert) {
    struct Case {
        const char* text;
        int result;
        int32_t invert;
    } cases[] = {
        {"YES", 0, 1},
        {"yes", 0, 1},
        {"No", 0, 0},
        {"MAYBE", 3, -1},   // a keyword, but not one of the two
        {"ON", 3, -1},
        {"YES NO", 3, -1},
        {"YES, NO", 3, -1},
        {"", 3, -1},
    };
    for (const auto& c : cases) {
        gmaskSetting setting;
        EXPECT_EQ(parseInvertMask(setting, gmaskKeywords::invert, c.text), c.result) << c.text;
        EXPECT_EQ(setting.invert, c.invert) << c.text;
    }
    gmaskSetting setting;
    ASSERT_EQ(parseInvertMask(setting, gmaskKeywords::invert, "NO"), 0);
    EXPECT_EQ(parseInvertMask(setting, gmaskKeywords::invert, "YES"), 4);
    EXPECT_EQ(setting.invert, 0);
}

TEST_F(parseInvertMaskTest, OtherKeywordsAreNotThisSettings) {
    gmaskSetting setting;
    EXPECT_EQ(parseInvertMask(setting, 58, "1"), 2);
    // 478 is the id of YES, which is a value of INVERT and does not start a setting of its own.
    EXPECT_EQ(parseInvertMask(setting, 478, "YES"), 2);
    EXPECT_EQ(setting.mask, 0u);
    EXPECT_EQ(setting.invert, -1);
}
