/*
 * Checks the analog value log from station-file lines to finished text, and the minimum change
 * rule by itself. The fixture builds a real register around a block's lines, so accepted cases run
 * through parsing, end and validate before format is called, and refused ones yield the result
 * code. The change rule needs no register and is tested as plain function calls.
 */
#include "registers/gvaluetext.h"

#include <cfloat>
#include <cmath>

#include "registers/ganalogsupplement.h"
#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

class ValueTextTest : public RegisterTest {
protected:
    // An analog register whose VALUE_LOG_INFO block holds the lines; null when refused.
    ganalogSupplement* withRule(const char* name, std::vector<std::string> rule, int* result = nullptr,
                                std::vector<std::string> more = {}) {
        // The extra lines go in front of the block because they belong to the register. The END
        // added here closes VALUE_LOG_INFO, and define adds the register's own; a rule with an
        // EXPONENT block must bring that block's END itself.
        std::vector<std::string> lines = std::move(more);
        lines.push_back("VALUE_LOG_INFO");
        for (auto& l : rule) lines.push_back(l);
        lines.push_back("END");
        gregister* reg = define("ANALOG_REG", name, lines, result);
        return reg ? static_cast<ganalogSupplement*>(reg->getSupplement()) : nullptr;
    }
};

// The parsers switch on these constants while lines arrive with ids from the table, so a mismatch
// would send a line to the wrong case.
TEST_F(ValueTextTest, KeywordIdsAreTheTablesIds) {
    const std::pair<int, const char*> words[] = {
        {keywordExponent, "EXPONENT"},       {keywordFactor, "FACTOR"},       {keywordInside, "INSIDE"},
        {keywordMaximum, "MAXIMUM"},         {keywordMinChange, "MIN_CHANGE"}, {keywordMinChangeDb, "MIN_CHANGE_DB"},
        {keywordMinimum, "MINIMUM"},         {keywordNone, "NONE"},           {keywordOffState, "OFF_STATE"},
        {keywordOffset, "OFFSET"},           {keywordOnState, "ON_STATE"},    {keywordOutside, "OUTSIDE"},
        {keywordPlusSign, "PLUS_SIGN"},      {keywordPrecision, "PRECISION"}, {keywordPrefix, "PREFIX"},
        {keywordStrictlyInside, "STRICTLY INSIDE"}, {keywordStrictlyOutside, "STRICTLY OUTSIDE"},
        {keywordSuffix, "SUFFIX"},           {keywordSuffix2, "SUFFIX2"},     {keywordValues, "VALUES"},
        {keywordWidth, "WIDTH"},
    };
    for (const auto& [id, word] : words) {
        const gkeyword* k = gfindStationKeyword(gstr(word));
        ASSERT_NE(k, nullptr) << word;
        EXPECT_EQ(k->id, id) << word;
    }
}

TEST_F(ValueTextTest, Formats) {
    struct Case {
        std::vector<std::string> rule;
        double v;
        int mark, state;
        const char* expected;  // null: not logged
    };
    // Some cases pin finer points. 2.25 is exact in binary and must give 2.3, so a half is rounded
    // up, not to the even digit. PLUS_SIGN YES leaves a zero unsigned, yet a zero exponent reads
    // +0. With FACTOR 100 and OFFSET -5, 0.5 becomes 50 - 5 = 45.
    const Case cases[] = {
        {{"VALUES ALL", "PRECISION 2", "PREFIX \"% = \"", "SUFFIX2 \" V\""}, 3.14159, 0, 0, "R1 = 3.14 V"},
        {{"VALUES ALL", "PRECISION 2", "PREFIX \"% = \"", "SUFFIX2 \" %%\""}, 3.14159, 0, 0, "R1 = 3.14 %"},
        {{"VALUES ALL", "PRECISION 2", "PREFIX \"% = \"", "SUFFIX2 \" V\""}, 3.14159, 1, 0, "R1 = >3.14 V"},
        {{"VALUES ALL", "PRECISION 1"}, 2.25, -1, 0, "<2.3"},
        {{"VALUES INSIDE", "MINIMUM 0", "MAXIMUM 10"}, 10, 0, 0, "10"},
        {{"VALUES INSIDE", "MINIMUM 0", "MAXIMUM 10"}, 10.5, 0, 0, nullptr},
        {{"VALUES STRICTLY INSIDE", "MINIMUM 0", "MAXIMUM 10"}, 10, 0, 0, nullptr},
        {{"VALUES STRICTLY INSIDE", "MINIMUM 0", "MAXIMUM 10"}, 9, 0, 0, "9"},
        {{"VALUES OUTSIDE", "MINIMUM 0", "MAXIMUM 10"}, 0, 0, 0, "0"},
        {{"VALUES STRICTLY OUTSIDE", "MINIMUM 0"}, 0, 0, 0, nullptr},
        {{"VALUES ON_STATE"}, 1, 0, 1, "1"},
        {{"VALUES ON_STATE"}, 1, 0, 0, nullptr},
        {{"VALUES OFF_STATE"}, 1, 0, 0, "1"},
        {{"VALUES NONE"}, 1, 0, 0, nullptr},
        {{"VALUES ALL", "PRECISION 2", "EXPONENT E", "END"}, 12500, 0, 0, "1.25E+4"},
        {{"VALUES ALL", "PRECISION 2", "EXPONENT E", "END"}, 0, 0, 0, "0.00E+0"},
        {{"VALUES ALL", "PRECISION 2", "EXPONENT E", "WIDTH 2", "END"}, 12500, 0, 0, "1.25E+04"},
        {{"VALUES ALL", "PRECISION 1", "EXPONENT e", "PLUS_SIGN NO", "END"}, 0.0025, 0, 0, "2.5e-3"},
        {{"VALUES ALL", "FACTOR 100", "OFFSET -5"}, 0.5, 0, 0, "45"},
        {{"VALUES ALL", "PLUS_SIGN YES"}, 2, 0, 0, "+2"},
        {{"VALUES ALL", "PLUS_SIGN YES"}, 0, 0, 0, "0"},
        {{"VALUES ALL", "PLUS_SIGN YES"}, -2, 0, 0, "-2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The registers stay defined until TearDown, so each case takes a name of its own: R1,
        // R1x1, R1x2 and so on.
        std::string name = n == 0 ? "R1" : "R1x" + std::to_string(n);
        ++n;
        ganalogSupplement* s = withRule(name.c_str(), c.rule);
        ASSERT_NE(s, nullptr) << c.rule[0];
        gstr text = s->valueLog.format(*s, c.v, c.mark, c.state);
        std::string expected = c.expected ? c.expected : "";
        // The first register is the one named R1; the others show their own names.
        if (c.expected && n > 1) {
            size_t at = expected.find("R1");
            if (at != std::string::npos) expected.replace(at, 2, name);
        }
        if (c.expected) {
            EXPECT_EQ(std::string(text.view()), expected) << c.v;
        } else {
            // Tests for null rather than for empty, since an empty text would still be logged.
            EXPECT_TRUE(text.isNull()) << c.v << " gave " << text.c_str();
        }
    }
}

TEST_F(ValueTextTest, OperatorUnitsAndDecimalsWhenTheRegisterKeepsOperatorData) {
    // With no units yet, SUFFIX is left out and PRECISION applies, giving 1.50 and SUFFIX2. Once
    // units and decimals are set, 0 decimals overrule PRECISION 2 and round 1.5 to 2, and the
    // blank from SUFFIX separates it from bar.
    ganalogSupplement* s = withRule("U", {"VALUES ALL", "PRECISION 2", "SUFFIX \" \"", "SUFFIX2 \"!\""}, nullptr,
                                    {"SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->valueLog.format(*s, 1.5, 0, 0).view()), "1.50!");
    s->reg.lock();
    s->setUnits(gstr("bar"));
    s->setDecimals(0);
    s->reg.unlock();
    EXPECT_EQ(std::string(s->valueLog.format(*s, 1.5, 0, 0).view()), "2 bar!");
}

TEST_F(ValueTextTest, BlockRefusals) {
    struct Case {
        std::vector<std::string> rule;
        int result;
    };
    // 3 is an unreadable value, 4 a setting given twice, and 5 a block whose lines were accepted
    // one by one but do not fit together at its END. PRECISION 2 alone gives 5 because missing
    // VALUES counts as NONE. The MINIMUM case is -DBL_MAX, the mark for not given.
    const Case cases[] = {
        {{"VALUES NONE", "PREFIX x"}, 5},
        {{"VALUES ALL", "MINIMUM 1"}, 5},
        {{"VALUES OUTSIDE"}, 5},
        {{"PRECISION 2"}, 5},
        {{"VALUES SOME"}, 3},
        {{"VALUES ALL", "VALUES ALL"}, 4},
        {{"MIN_CHANGE 1", "MIN_CHANGE_DB 1"}, 4},
        {{"MIN_CHANGE 0"}, 3},
        {{"MINIMUM -1.7976931348623157e308"}, 3},
        {{"FACTOR 1e999"}, 3},
        {{"PRECISION -1"}, 3},
        {{"PREFIX a, b"}, 3},
        {{"EXPONENT"}, 3},
        {{"EXPONENT \"\""}, 3},
        {{"VALUES ALL", "EXPONENT E", "WIDTH 1", "WIDTH 2"}, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        int result = -1;
        withRule(("B" + std::to_string(n++)).c_str(), c.rule, &result);
        EXPECT_EQ(result, c.result) << c.rule.back();
    }
}

TEST(ValueTextChangeTest, MinimumChangeRule) {
    const double ratio = std::pow(10.0, 0.3);
    struct Case {
        double value, last, threshold;
        bool pass;
    };
    // The ratio is about 1.995, so 19 against 10 falls just short and 20 passes. The noValue row
    // also ties that constant to the infinity gchangeIsEnough looks for. Threshold 0 passes even
    // an unchanged value, as 0 >= 0.
    const Case cases[] = {
        {19, 10, -ratio, false}, {20, 10, -ratio, true}, {5, 10, -ratio, true},   {-1, 10, -ratio, true},
        {0, 10, -ratio, true},   {7, 0, -ratio, true},   {1, ganalogSupplement::noValue, 5, true},
        {10.5, 10, 1, false},    {11, 10, 1, true},      {10, 10, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(gchangeIsEnough(c.value, c.last, c.threshold), c.pass) << c.value;
    double change = 0.0;
    ASSERT_EQ(gparseMinimumChange(gstr("3"), 1, change), 1);
    EXPECT_DOUBLE_EQ(change, -ratio);
    EXPECT_EQ(gparseMinimumChange(gstr("-3"), 1, change), 0);
}

}  // namespace
