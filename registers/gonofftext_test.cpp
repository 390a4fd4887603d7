/*
 * Checks the result codes and final state of two small keyword readers, the on/off text pair and
 * the mask, compare and rotation settings, by passing them lines directly without a register.
 */
#include "registers/gonofftext.h"

#include <gtest/gtest.h>

#include "registers/gmaskrotate.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

TEST(gonOffText, TextsAndTheirDefaults) {
    stationKeywordTable();
    gonOffText pair;
    // The refusal leaves the on text null, which is why it reads as empty after end() below.
    EXPECT_EQ(pair.parseKeyword(keywordOnString, gstr("\"\"")), 3);
    EXPECT_EQ(pair.parseKeyword(keywordMask, gstr("1")), 2);
    // The quotes keep the comma inside the text.
    ASSERT_EQ(pair.parseKeyword(keywordOffString, gstr("\"OFF,1\"")), 0);
    EXPECT_EQ(pair.parseKeyword(keywordOffString, gstr("X")), 4);
    pair.end();
    EXPECT_EQ(pair.isSet(), 1);
    EXPECT_EQ(pair.text(1).view(), "");
    EXPECT_FALSE(pair.text(1).isNull());
    EXPECT_EQ(pair.text(0).view(), "OFF,1");

    gonOffText blank;
    // Asked before end(), with the text still null; 7 selects the on text like any non-zero state.
    EXPECT_EQ(blank.text(7).view(), "");
    blank.end();
    EXPECT_EQ(blank.isSet(), 0);
}

TEST(gmaskRotate, MaskCompareAndRotation) {
    stationKeywordTable();
    // A negative left rotation is kept as its equivalent within 32 bits: -1 becomes 31 and -31
    // becomes 1. Refused lines leave the fields at their starting values.
    struct Case {
        int id;
        const char* value;
        int result;
        uint32_t mask, compare;
        int32_t rotation;
    } cases[] = {
        {keywordMask, "12, 4", 0, 12, 4, gmaskRotate::notGiven},
        {keywordMask, "12", 0, 12, 0, gmaskRotate::notGiven},
        {keywordMask, "0", 3, 0, 0, gmaskRotate::notGiven},
        {keywordMask, "12, x", 3, 0, 0, gmaskRotate::notGiven},
        {keywordMask, "12, 4, 5", 3, 0, 0, gmaskRotate::notGiven},
        {keywordRotateLeft, "-1", 0, 0, 0, 31},
        {keywordRotateLeft, "5", 0, 0, 0, 5},
        {keywordRotateLeft, "-31", 0, 0, 0, 1},
        {keywordRotateLeft, "32", 3, 0, 0, gmaskRotate::notGiven},
        {keywordOnString, "A", 2, 0, 0, gmaskRotate::notGiven},
    };
    // A fresh object for each case keeps the given-twice check out of the results.
    for (const Case& c : cases) {
        gmaskRotate m;
        EXPECT_EQ(m.parseKeyword(c.id, gstr(c.value)), c.result) << c.value;
        EXPECT_EQ(m.mask, c.mask) << c.value;
        EXPECT_EQ(m.compare, c.compare) << c.value;
        EXPECT_EQ(m.rotation, c.rotation) << c.value;
    }
    gmaskRotate twice;
    ASSERT_EQ(twice.parseKeyword(keywordMask, gstr("1")), 0);
    EXPECT_EQ(twice.parseKeyword(keywordMask, gstr("2")), 4);
    ASSERT_EQ(twice.parseKeyword(keywordRotateLeft, gstr("0")), 0);
    EXPECT_EQ(twice.parseKeyword(keywordRotateLeft, gstr("1")), 4);
}

}  // namespace
