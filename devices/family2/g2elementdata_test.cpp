/*
 * Checks how a DATA element works out its size from values read earlier in a reply, and which
 * settings it refuses. Elements are built from keyword lines through the same factory and END
 * handling as in a real list, then matched against a hand-made set of positions and values. The
 * fixture serves as both the list builder and the match context, so a test sets window, match and
 * settled directly before it calls match.
 */
#include "devices/family2/g2elementdata.h"


#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/g2replylist_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

using Line = std::pair<int, const char*>;

class DataElements : public ::testing::Test, public g2matchContext, protected g2replyListBuilder {
protected:
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
    }
    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }

    // The element made from the lines at that place of its list, or the first refusal.
    int make(std::initializer_list<Line> lines, int32_t ordinal, std::unique_ptr<g2serialElement>& out) {
        // The factory gives null where the element kind is not allowed, which is reported as -1 to
        // keep it apart from the parser's answers.
        out = gcreateSerialElement(keywordData, scope, ordinal);
        if (!out) return -1;
        for (const auto& [id, value] : lines) {
            const int r = out->parseKeyword(id, gstr(value));
            if (r != gstationObject::accepted) return r;
        }
        // END runs the element's end and validation, so a complete element answers finished and an
        // incomplete one invalid.
        return out->parseKeyword(keywordEnd, gstr(""));
    }
};

TEST_F(DataElements, LengthsFromEarlierValues) {
    // Sixteen bytes, so the largest available count used below, 14 from position 2, stays inside
    // the text.
    const std::string reply = "abcdefghijklmnop";
    const struct {
        const char* name;
        std::vector<Line> lines;
        int32_t ordinal;
        uint32_t length, scale;
        int32_t start;  // where the element begins; the elements before it end at 2 and start
        int32_t available;
        int result;
        int32_t taken;
        bool settled;
    } cases[] = {
        {"unit size 2", {{keywordLength, "L, 2"}}, 2, 3, 0, 4, 12, g2serialElement::matched, 6, true},
        {"counted from two elements back", {{keywordLength, "L, 1, 2"}}, 2, 10, 0, 4, 12, g2serialElement::matched,
         6, true},
        {"counted back past the list's start", {{keywordLength, "L, 1, 5"}}, 2, 10, 0, 4, 12,
         g2serialElement::cannotMatch, 0, true},
        {"a length of 0", {{keywordLength, "L"}}, 2, 0, 0, 4, 0, g2serialElement::matched, 0, true},
        {"length offset", {{keywordLength, "L, 1, 0, -2"}}, 2, 5, 0, 4, 12, g2serialElement::matched, 3, true},
        {"a negative length", {{keywordLength, "L, 1, 0, -6"}}, 2, 5, 0, 4, 12, g2serialElement::cannotMatch, 0, true},
        {"FACTOR", {{keywordLength, "L"}, {keywordFactor, "4"}}, 1, 3, 0, 2, 14, g2serialElement::matched, 12, true},
        {"FACTOR_VALUE with an offset", {{keywordLength, "L"}, {keywordFactorValue, "R, 1"}}, 1, 3, 2, 2, 14,
         g2serialElement::matched, 9, true},
        {"more bytes needed", {{keywordLength, "L, 2"}}, 2, 3, 0, 4, 5, g2serialElement::noMatch, 0, false},
        {"the pattern must cover the bytes", {{keywordLength, "L"}, {keywordPattern, "@+"}}, 2, 3, 0, 4, 12,
         g2serialElement::matched, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case names its element D, which would be given twice if the names of the case
        // before were still there.
        valueNames.clear();
        dataNames.clear();
        std::vector<Line> lines = c.lines;
        bool hasPattern = false;
        for (const Line& l : lines) hasPattern |= l.first == keywordPattern;
        // An element without a compiled pattern is invalid, so cases about length alone get one
        // that takes any bytes.
        if (!hasPattern) lines.emplace_back(keywordPattern, ".+");
        lines.emplace_back(keywordName, "D");
        std::unique_ptr<g2serialElement> e = gcreateSerialElement(keywordData, scope, c.ordinal);
        for (const Line& l : lines) ASSERT_EQ(e->parseKeyword(l.first, gstr(l.second)), 0);
        ASSERT_EQ(e->parseKeyword(keywordEnd, gstr("")), gstationObject::finished);
        EXPECT_EQ(e->getPattern(), nullptr) << "with LENGTH the element matches by itself";

        g2replyPositions at(c.ordinal + 1);
        at.positions[0] = 0;
        // Entry 0 is the list's start and entry i the end of element i - 1. With ordinal 2 and
        // start 4 this gives 0, 2, 4, so "L, 1, 2" with L = 10 counts from entry 0 and leaves 10 -
        // (4 - 0) = 6 bytes.
        for (int32_t i = 1; i <= c.ordinal; ++i) at.positions[static_cast<size_t>(i)] = i == c.ordinal ? c.start : 2;
        at.setValue({gstr("L"), greplyValue::typeNumber, c.length, gstr()});
        // R is set in each case but matters only to FACTOR_VALUE: "R, 1" with R = 2 and L = 3
        // gives 3 * (2 + 1) = 9 bytes.
        at.setValue({gstr("R"), greplyValue::typeNumber, c.scale, gstr()});
        window = reply.data();
        match = &at;
        // Starts as false so that a true afterwards must come from match itself.
        settled = false;
        int32_t position = c.start;
        EXPECT_EQ(e->match(*this, position, c.available), c.result);
        // The position moves only on a match. With "L, 2" and L = 3, six bytes are wanted and five
        // are there, so nothing is taken and the answer stays unsettled.
        EXPECT_EQ(position - c.start, c.taken);
        EXPECT_EQ(settled, c.settled);
    }
    // A pattern that does not cover the stretch.
    std::unique_ptr<g2serialElement> digits;
    ASSERT_EQ(make({{keywordName, "Digits"}, {keywordPattern, "#+"}, {keywordLength, "L"}}, 0, digits),
              gstationObject::finished);
    g2replyPositions at(1);
    at.setValue({gstr("L"), greplyValue::typeNumber, 3, gstr()});
    const std::string text = "12x4";
    window = text.data();
    match = &at;
    int32_t position = 0;
    // L = 3 picks out "12x", and the digits pattern stops at the x. A match of only the first two
    // bytes is not enough.
    EXPECT_EQ(digits->match(*this, position, 4), g2serialElement::noMatch);
}

TEST_F(DataElements, Refusals) {
    std::unique_ptr<g2serialElement> e;
    // The name tables are not cleared between these calls, so the name A claimed here is what the
    // next line runs into.
    EXPECT_EQ(make({{keywordName, "A"}, {keywordPattern, ".+"}}, 0, e), gstationObject::finished);
    EXPECT_EQ(make({{keywordName, "A"}}, 1, e), gstationObject::givenTwice) << "a second DATA of that name";
    EXPECT_EQ(make({{keywordName, "B"}, {keywordName, "C"}}, 1, e), gstationObject::givenTwice);
    EXPECT_EQ(make({{keywordName, "B, C"}}, 1, e), gstationObject::badValue);
    EXPECT_EQ(make({{keywordFactor, "0"}}, 1, e), gstationObject::badValue);
    // The two ways to give a factor share one place: either of them shuts out the other.
    EXPECT_EQ(make({{keywordLength, "L"}, {keywordFactor, "2"}, {keywordFactorValue, "R"}}, 1, e),
              gstationObject::givenTwice);
    EXPECT_EQ(make({{keywordLength, "L, 5"}}, 1, e), gstationObject::badValue) << "unit size 1 to 4";
    EXPECT_EQ(make({{keywordLength, "L, 1, -1"}}, 1, e), gstationObject::badValue);
    // The name and pattern are both given, so the factor alone makes the element invalid.
    EXPECT_EQ(make({{keywordName, "F"}, {keywordPattern, ".+"}, {keywordFactor, "2"}}, 1, e), gstationObject::invalid)
        << "FACTOR without LENGTH";
    EXPECT_EQ(make({{keywordName, "G"}}, 1, e), gstationObject::invalid) << "no pattern";
    // A length name that a text value uses already.
    int32_t undefined = 0;
    // The name is made by hand with the text type before any element uses it, so asking for it as
    // a number fails.
    static_cast<g2valueName*>(valueNames.crossReference(gstr("T"), undefined))->type = g2valueName::typeText;
    EXPECT_EQ(make({{keywordLength, "T"}}, 1, e), gstationObject::badValue);
    scope.errorList = true;
    EXPECT_EQ(make({}, 1, e), -1) << "not in an error list";
}

}  // namespace
