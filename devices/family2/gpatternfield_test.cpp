/*
 * Checks the field through its public calls: how setting lines are answered, including repeated
 * and malformed ones, and what a match hands back. The table-driven cases build a fresh field each
 * and compare result, text and cursor movement together.
 */
#include "devices/family2/gpatternfield.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

class PatternFields : public ::testing::Test {
protected:
    void SetUp() override { stationKeywordTable(); }

    static std::unique_ptr<gpatternField> field(const char* prefix, const char* pattern, const char* suffix) {
        auto f = std::make_unique<gpatternField>();
        const std::pair<int, const char*> lines[] = {{keywordPrefix, prefix}, {keywordPattern, pattern},
                                                     {keywordSuffix, suffix}};
        for (const auto& [id, value] : lines) {
            // A null argument stands for a line left out, so a case can omit the prefix or the
            // suffix.
            if (value != nullptr) {
                EXPECT_EQ(f->parseKeyword(id, gstr(value)), 0) << value;
            }
        }
        return f;
    }
};

TEST_F(PatternFields, Keywords) {
    gpatternField f;
    EXPECT_EQ(f.parseKeyword(keywordPattern, gstr("#+")), 0);
    // Repeating even the identical pattern is refused as given twice.
    EXPECT_EQ(f.parseKeyword(keywordPattern, gstr("#+")), 4);
    EXPECT_EQ(f.parseKeyword(keywordPrefix, gstr("\"ab")), 3);
    EXPECT_FALSE(f.prefix.isCompiled());
    EXPECT_EQ(f.parseKeyword(keywordPrefix, gstr("\"ab\", x")), 3);
    // Two refused lines came before this one, and it is still taken because neither left a
    // compiled expression.
    EXPECT_EQ(f.parseKeyword(keywordPrefix, gstr("\"ab\"")), 0);
    EXPECT_EQ(f.parseKeyword(keywordWidth, gstr("2")), 2);
}

TEST_F(PatternFields, Extraction) {
    struct Case {
        const char* prefix;
        const char* pattern;
        const char* suffix;
        std::string bytes;
        int ok;
        std::string out;
        int moved;
    } cases[] = {
        {nullptr, "#+", nullptr, "123A", 1, "123", 3},
        {nullptr, "#+", "3", "1233", 1, "12", 3},
        {"V=", "#+", nullptr, "V=42;", 1, "42", 4},
        {"V=", "#+", nullptr, "xV=42;", 0, "", 0},  // never searched further into the window
        {"V=", "#+", ";", "V=42;", 1, "42", 5},
        {nullptr, "#+", ";", "42", 0, "", 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<gpatternField> f = field(c.prefix, c.pattern, c.suffix);
        const char* position = c.bytes.data();
        // A known starting text shows whether a failed match left out alone; an empty one could
        // not tell that from an emptied result.
        gstr out("untouched");
        EXPECT_EQ(f->extract(position, static_cast<int32_t>(c.bytes.size()), out), c.ok) << c.bytes;
        EXPECT_EQ(position - c.bytes.data(), c.moved) << c.bytes;
        EXPECT_EQ(std::string(out.view()), c.ok ? c.out : "untouched") << c.bytes;
    }
}

}  // namespace
