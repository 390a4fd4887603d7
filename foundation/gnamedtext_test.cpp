#include "foundation/gnamedtext.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/systemtext.h"

namespace {

std::string read(const gstr& marked) {
    std::string out;
    gnamedText::appendUtf8(marked, out);
    return out;
}

std::string str(const gstr& text) { return std::string(text.view()); }

class NamedTextTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setSystemCharacterSet("UTF-8"); }
    void TearDown() override { platform::setSystemCharacterSet(nullptr); }
};

// A name goes in marked, whatever its bytes; the program's text and every other part go in
// with their mark bytes replaced, so that only the code that inserts a name marks one.
TEST_F(NamedTextTest, OnlyANameIsMarked) {
    const gstr user{std::string_view("\x0E\xC3\x85sa\x0F")};
    const gstr path{std::string_view("/srv/\x0Ex\x0F.stn")};
    gnamedText text = gnamedText::format(gstr("^1 opened ^2 (^3)\x0E"), {user, gsystemName(path), gstr("25\xB0")});
    EXPECT_EQ(str(text.marked()), "?\xC3\x85sa? opened \x0E/srv/?x?.stn\x0F (25\xB0)?");
    text.append(gnamedText(gstr("\x0F")));
    text.append(gsystemName(gstr("\xC3\xA9")));
    EXPECT_EQ(str(text.marked()), "?\xC3\x85sa? opened \x0E/srv/?x?.stn\x0F (25\xB0)??\x0E\xC3\xA9\x0F");
    // Read: the names in the system's spelling, the rest ISO 8859-1.
    EXPECT_EQ(read(text.marked()), "?\xC3\x83?sa? opened /srv/?x?.stn (25\xC2\xB0)??\xC3\xA9");
    // Sent on: the bytes as they were, without the marks.
    EXPECT_EQ(str(gnamedText::withoutMarks(text.marked())), "?\xC3\x85sa? opened /srv/?x?.stn (25\xB0)??\xC3\xA9");
    EXPECT_EQ(str(gnamedText::unmarked(gstr("\x0E" "a\x0F"))), "?a?");
}

// Marks read only as a pair; a line break past ASCII (which a viewer would break the line
// at) and a C1 control (which a terminal would obey) read as "?" in the program's text and
// in a name alike.
TEST_F(NamedTextTest, AMarkWithoutItsPairAndALineBreakReadAsAQuestionMark) {
    struct row {
        std::string_view marked;
        const char* read;
        const char* withoutMarks;
    };
    const row rows[] = {
        {"a\x0F" "b", "a?b", "a?b"},
        {"a\x0E" "b", "a?b", "a?b"},
        {"\x0E" "a\x0E" "b\x0F", "?ab", "?ab"},
        {"x\x85y \x0E\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\x85\x0F", "x?y ????", "x\x85y \xC2\x85\xE2\x80\xA8\xE2\x80\xA9\x85"},
        // Every C1 control, in the text's ISO 8859-1 and in a name (its UTF-8, or a byte that is
        // no UTF-8 read as its ISO 8859-1 letter); the characters beside them stay.
        {"a\x80\x9B" "b\x9F\xA0 \x0E\xC2\x9B\xC2\x80\xC2\xA0\x9D\x0F", "a??b?\xC2\xA0 ??\xC2\xA0?",
         "a\x80\x9B" "b\x9F\xA0 \xC2\x9B\xC2\x80\xC2\xA0\x9D"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.marked));
        EXPECT_EQ(read(gstr(r.marked)), r.read);
        EXPECT_EQ(str(gnamedText::withoutMarks(gstr(r.marked))), r.withoutMarks);
    }
}

}  // namespace
