/*
 * Exercises the reply mask object and the references that name masks, without reading a station
 * file. Settings reach a mask either through dispatchKeyword, which ends with END and its validity
 * check, or through parseKeyword alone when only the answer to one line matters. Reference lines
 * go through gmaskReference::parse, which enters the masks they name in the shared table. That
 * table and gundefinedObjects outlive a test, so the fixture clears both before and after it.
 */
#include "station/greplymask.h"

#include <gtest/gtest.h>

#include <cstring>

#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationservices.h"

namespace {

// Masks live in the process-wide MASK table; each test starts from an empty one.
class replyMasks : public ::testing::Test {
protected:
    // The kinds are installed first, so that the mask kind can be looked up and can make objects
    // when a test asks for them.
    void SetUp() override {
        gstationInstallKinds();
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        gobjectKind::mask().table.clear();
        gundefinedObjects = 0;
    }

    // The lines of a definition up to the result of its END.
    static int define(greplyMask& mask, std::initializer_list<std::pair<int, const char*>> lines) {
        // Adding 100 keeps a refused line apart from the answer to END: a setting answered with 3
        // comes back as 103, so a test expecting invalid cannot pass because an earlier line was
        // refused.
        for (const auto& [id, value] : lines) {
            int r = mask.dispatchKeyword(id, gstr(value));
            if (r != gstationObject::accepted) return 100 + r;  // a refused line
        }
        return mask.dispatchKeyword(keywordEnd, gstr(""));
    }

    // The search takes a list of patterns, so the one under test is wrapped in a list of one. Only
    // the answer 1 counts as a match.
    static bool matchesWhole(const gregex& re, const char* text) {
        const gregex* list[1] = {&re};
        gpatternSearch search;
        return search.search(list, 1, text, static_cast<int32_t>(std::strlen(text)), 1, 1) == 1;
    }
};

}  // namespace

TEST_F(replyMasks, theMaskKindMakesMasks) {
    ASSERT_EQ(gobjectKindTable().find(gstr("mask")), &gobjectKind::mask());
    gdatabaseObject* object = gobjectKind::mask().defineObject(gstr("M"));
    // The cast proves that the kind's factory builds a real greplyMask, and the assertion after it
    // keeps the field checks from following a null pointer.
    auto* mask = dynamic_cast<greplyMask*>(object);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->getKind(), &gobjectKind::mask());
    // These are the values of settings not yet given. A mask that still has one of them at its END
    // is refused, as the next test shows.
    EXPECT_EQ(mask->timeout, gtimeout::infinite);
    EXPECT_EQ(mask->bufferSize, 0);
    EXPECT_FALSE(mask->pattern.isCompiled());
}

TEST_F(replyMasks, requiredSettingsDecideValidity) {
    greplyMask good;
    EXPECT_EQ(define(good, {{keywordPattern, "OK#+"}, {keywordTimeout, "2.5"}, {keywordBufferSize, "256"}}), gstationObject::finished);
    // The timeout is written in seconds and kept in milliseconds, so 2.5 becomes 2500.
    EXPECT_EQ(good.timeout.milliseconds(), 2500u);
    EXPECT_EQ(good.bufferSize, 256);
    EXPECT_EQ(good.defined, 1);

    // Each of the three masks below lacks exactly one required setting, so each invalid answer can
    // be put down to that setting. The one without a pattern has a prefix, which does not make up
    // for it.
    greplyMask noTimeout;
    EXPECT_EQ(define(noTimeout, {{keywordPattern, "OK"}, {keywordBufferSize, "256"}}), gstationObject::invalid);
    greplyMask noPattern;
    EXPECT_EQ(define(noPattern, {{keywordPrefix, "#"}, {keywordTimeout, "1"}, {keywordBufferSize, "8"}}), gstationObject::invalid);
    greplyMask noBuffer;
    EXPECT_EQ(define(noBuffer, {{keywordPattern, "OK"}, {keywordTimeout, "1"}}), gstationObject::invalid);
}

TEST_F(replyMasks, badValuesAndRepeats) {
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordBufferSize, "0", 3},  {keywordBufferSize, "-1", 3}, {keywordBufferSize, "8, 9", 3}, {keywordBufferSize, "x", 3},
        {keywordTimeout, "0", 3},     {keywordTimeout, "1, 2", 3},  {keywordTimeout, "-1", 3},      {keywordTimeout, "", 3},
        {keywordTimeout, "0.0001", 0},  // rounds up to 1 ms
        {keywordPattern, "", 3},      {keywordPattern, "A, B", 3},  {keywordPattern, "\"A", 3},     {keywordPattern, "(A", 3},
        {keywordSuffix, "\"\\r\"", 0},
    };
    // A new mask for each case keeps the repeat check out of the way: on a shared mask, a second
    // good value for a setting would answer 4 whatever its text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        greplyMask mask;
        EXPECT_EQ(mask.parseKeyword(c.id, gstr(c.value)), c.result);
    }

    // Now one mask takes all the lines, so that each second setting meets a field already filled.
    // The error pattern is given in its second form first, which shows that the repeat is noticed
    // in either order.
    greplyMask mask;
    EXPECT_EQ(mask.parseKeyword(keywordPattern, gstr("A")), 0);
    EXPECT_EQ(mask.parseKeyword(keywordPattern2, gstr("B")), 4);  // both set the one pattern
    EXPECT_EQ(mask.parseKeyword(keywordErrorPattern2, gstr("E")), 0);
    EXPECT_EQ(mask.parseKeyword(keywordErrorPattern, gstr("E")), 4);
    EXPECT_EQ(mask.parseKeyword(keywordTimeout, gstr("1")), 0);
    EXPECT_EQ(mask.parseKeyword(keywordTimeout, gstr("2")), 4);
    EXPECT_EQ(mask.parseKeyword(keywordBufferSize, gstr("4")), 0);
    EXPECT_EQ(mask.parseKeyword(keywordBufferSize, gstr("5")), 4);
    EXPECT_EQ(mask.parseKeyword(keywordTitle, gstr("A mask")), 0);  // the named-object base's
}

TEST_F(replyMasks, aRefusedPatternLeavesTheFieldUnset) {
    // A pattern followed by a second value is refused; the field must not keep it, or the
    // mask would pass validation on a line that was rejected.
    greplyMask mask;
    EXPECT_EQ(mask.parseKeyword(keywordPattern, gstr("A, B")), 3);
    EXPECT_FALSE(mask.pattern.isCompiled());
    // The answer 0 is the real proof: had the refused line left anything in the field, this one
    // would be answered 4 as a repeat.
    EXPECT_EQ(mask.parseKeyword(keywordPattern, gstr("A")), 0);
}

// The same text, A{2}, goes to every form. The plain pattern and error pattern take the braces
// literally and match the four characters A{2}, while the prefix, the suffix and both second forms
// read them as a count and match AA.
TEST_F(replyMasks, bracesAreRepeatsOnlyForTheSecondForms) {
    greplyMask mask;
    ASSERT_EQ(mask.parseKeyword(keywordPattern, gstr("A{2}")), 0);
    ASSERT_EQ(mask.parseKeyword(keywordPrefix, gstr("A{2}")), 0);
    ASSERT_EQ(mask.parseKeyword(keywordErrorPattern, gstr("A{2}")), 0);
    ASSERT_EQ(mask.parseKeyword(keywordSuffix, gstr("A{2}")), 0);
    EXPECT_TRUE(matchesWhole(mask.pattern, "A{2}"));
    EXPECT_FALSE(matchesWhole(mask.pattern, "AA"));
    EXPECT_TRUE(matchesWhole(mask.errorPattern, "A{2}"));
    EXPECT_TRUE(matchesWhole(mask.prefix, "AA"));
    EXPECT_TRUE(matchesWhole(mask.suffix, "AA"));

    greplyMask second;
    ASSERT_EQ(second.parseKeyword(keywordPattern2, gstr("A{2}")), 0);
    ASSERT_EQ(second.parseKeyword(keywordErrorPattern2, gstr("A{2}")), 0);
    EXPECT_TRUE(matchesWhole(second.pattern, "AA"));
    EXPECT_TRUE(matchesWhole(second.errorPattern, "AA"));
}

TEST_F(replyMasks, referenceLines) {
    struct Case {
        const char* value;
        int isMessage;
        int result;
        const char* name;
        const char* text;  // null: no text
    } cases[] = {
        {"Poll, M1", 0, 1, "Poll", nullptr},
        {"Poll, M1", 1, 1, "Poll", nullptr},
        {"Poll, M1, \"ID?\\r\"", 1, 1, "Poll", "ID?\r"},
        {"Poll", 0, 0, nullptr, nullptr},          // only a name
        {"Poll", 1, 0, nullptr, nullptr},
        {"Poll, M1, extra", 0, 2, "Poll", nullptr},  // a response takes no text: not 1, so refused
        {"Poll, M1, a, b", 1, 2, "Poll", "a"},
        {"Poll, \"M1", 0, 0, nullptr, nullptr},
    };
    // Only the result 1 is a good reference. 0 means that no name and mask could be read, and 2
    // that a value was left over, although the name and mask before it were still taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case starts from an empty table, so its M1 is made by its own line and not found
        // from the case before.
        reset();
        gmaskReference ref;
        EXPECT_EQ(ref.parse(gstr(c.value), nullptr, c.isMessage), c.result);
        // The mode is checked before the failed cases are skipped, because it is set even when the
        // line cannot be read.
        EXPECT_EQ(ref.mode, c.isMessage ? gmaskReference::modeMessage : gmaskReference::modeResponse);
        if (c.result == 0) continue;
        EXPECT_EQ(ref.name, std::string_view(c.name));
        ASSERT_NE(ref.mask, nullptr);
        EXPECT_EQ(ref.mask->name, std::string_view("M1"));
        // A missing text must be null and not merely empty, so the two are checked in different
        // ways.
        if (c.text) EXPECT_EQ(ref.text, std::string_view(c.text));
        else EXPECT_TRUE(ref.text.isNull());
    }
}

TEST_F(replyMasks, aReferenceBeforeTheDefinitionMakesAPlaceholder) {
    gmaskReference first, second;
    ASSERT_EQ(first.parse(gstr("A, Later"), nullptr, 0), 1);
    ASSERT_EQ(second.parse(gstr("B, Later"), nullptr, 1), 1);
    // Both lines name one mask, so they share one placeholder and the undefined count rises by
    // one, not two, even though one is a response and the other a message.
    EXPECT_EQ(first.mask, second.mask);
    EXPECT_EQ(gundefinedObjects, 1);
    EXPECT_EQ(first.mask->defined, 0);

    gdatabaseObject* defined = gobjectKind::mask().defineObject(gstr("Later"));
    // Defining the name fills the placeholder in place instead of making a new object, so pointers
    // taken by earlier references stay good, and the count falls back to 0.
    EXPECT_EQ(defined, first.mask);
    EXPECT_EQ(gundefinedObjects, 0);
    EXPECT_EQ(define(*first.mask, {{keywordPattern, "OK"}, {keywordTimeout, "1"}, {keywordBufferSize, "16"}}),
              gstationObject::finished);
    EXPECT_EQ(gobjectKind::mask().defineObject(gstr("Later")), nullptr);  // defined once only
}
