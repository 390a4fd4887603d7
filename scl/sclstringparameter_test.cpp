/*
 * Feeds keyword lines to a parameter definition and checks the result of each, then matches
 * finished definitions against fixed bytes and checks position, count and variable.
 */
#include "scl/sclstringparameter.h"

#include <gtest/gtest.h>

#include <string>

#include "scl/scl_test_support.h"
#include "station/gkeyword.h"

namespace {

// Only for words the station's table holds, since the entry found is dereferenced at once.
int keyword(const char* name) { return gfindStationKeyword(gstr(name))->id; }

// One definition under construction; define may be called again to go on with the same one.
struct definitionRun {
    // The definition's lines up to its END; the result of each line.
    std::vector<int> define(std::initializer_list<std::pair<const char*, const char*>> lines) {
        std::vector<int> results;
        for (auto [word, value] : lines) results.push_back(definition.dispatchKeyword(keyword(word), gstr(value)));
        return results;
    }
    sclStringParameterDefinition definition;
};

TEST(sclStringParameterDefinition, KeywordsAndValidation) {
    stationKeywordTable();
    using results = std::vector<int>;
    constexpr int ok = gstationObject::accepted, twice = gstationObject::givenTwice, bad = gstationObject::badValue;
    {
        definitionRun run;
        // The repeats are refused although their values differ from the first ones, and the first
        // variable name stays.
        EXPECT_EQ(run.define({{"PATTERN", "\"#+\""}, {"PATTERN", "@+"}, {"VARIABLE", "N$"}, {"VARIABLE", "M$"},
                              {"END", ""}}),
                  (results{ok, twice, ok, twice, gstationObject::finished}));
        EXPECT_EQ(std::string(run.definition.variableName().view()), "N$");
    }
    {
        definitionRun run;
        // N and N% carry no string suffix, A$ B$ is not a single name, and the pattern has an open
        // parenthesis. A refused name is not stored, so N$ is still accepted below.
        EXPECT_EQ(run.define({{"VARIABLE", "N"}, {"VARIABLE", "N%"}, {"VARIABLE", "A$ B$"}, {"PATTERN", "("}}),
                  (results{bad, bad, bad, bad}));
        // Without a pattern the definition is refused at its END.
        EXPECT_EQ(run.define({{"VARIABLE", "N$"}, {"END", ""}}), (results{ok, gstationObject::invalid}));
    }
}

TEST(sclStringParameterDefinition, MatchTakesTheTextAtThePosition) {
    stationKeywordTable();
    const std::string bytes = "ID=42;NAME=PUMP";
    testRun r("");
    definitionRun withVariable;
    withVariable.define({{"PATTERN", "\"#+\""}, {"VARIABLE", "N$"}, {"END", ""}});
    int32_t position = 0, count = 0;
    // The digits further on are not at the position: no match, and nothing moves.
    EXPECT_EQ(withVariable.definition.match(*r.task, bytes.data(), static_cast<int32_t>(bytes.size()), position, count), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(r.text("N$"), "");

    // Offset 3 is the first digit after "ID=", and the two digits end at offset 5.
    position = 3;
    EXPECT_EQ(withVariable.definition.match(*r.task, bytes.data(), static_cast<int32_t>(bytes.size()), position, count), 1);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(r.text("N$"), "42");

    // Not at the position: nothing moves.
    EXPECT_EQ(withVariable.definition.match(*r.task, bytes.data(), static_cast<int32_t>(bytes.size()), position, count), 0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(count, 1);

    // Without a variable the match only moves the position.
    definitionRun moveOnly;
    moveOnly.define({{"PATTERN", "\";NAME=\""}, {"END", ""}});
    // The six characters of ";NAME=" take the position from 5 to 11, while count keeps the 1 of
    // the earlier match.
    EXPECT_EQ(moveOnly.definition.match(*r.task, bytes.data(), static_cast<int32_t>(bytes.size()), position, count), 1);
    EXPECT_EQ(position, 11);
    EXPECT_EQ(count, 1);
}

}  // namespace
