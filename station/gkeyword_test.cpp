#include "station/gkeyword.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gfile.h"
#include "platform/testfolders.h"
#include "station/gkeyword_words.h"

namespace {

int idOf(const char* word) {
    const gkeyword* keyword = gfindStationKeyword(gstr(word));
    return keyword ? keyword->id : -1;
}

TEST(gkeywordTable, holdsEveryWordOnceWithItsOwnId) {
    EXPECT_EQ(stationKeywordTable().count(), 479);
    EXPECT_EQ(stationKeywordTable().bucketCount(), 479u);
    for (int32_t i = 0; i < gstationKeywordCount; ++i) {
        const gkeywordWord& word = gstationKeywordWords[i];
        EXPECT_EQ(word.id, i);
        // Found in its own letters and in lower case: no two words differ in case only.
        std::string lower(word.name);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        EXPECT_EQ(idOf(word.name), i) << word.name;
        EXPECT_EQ(idOf(lower.c_str()), i) << word.name;
    }
}

TEST(gkeywordTable, spotIdsAndNearTwins) {
    struct {
        const char* word;
        int id;
    } cases[] = {
        {"=", 0},
        {"<>", 5},
        {"3D_RECT", 8},
        {"16 BITS (LO-HI)", 10},
        {"COMMAND_ELEMENT", 76},
        {"COMMAND ELEMENT", 77},
        {"END", 128},
        {"end", 128},
        {"End", 128},
        {"G2DEVICE", 164},
        {"MULTIBYTE_HI-LO", 248},
        {"MULTIBYTE LO-HI", 249},
        {"NO", 257},
        {"SEARCH STRING", 344},
        {"SEARCH_STRING", 345},
        {"SET DELAY", 349},
        {"SET_DELAY", 350},
        {"SET TITLE", 356},
        {"SET_TITLE", 357},
        {"TITLE", 436},
        {"xon/xoff", 475},
        {"YES", 478},
        {"EN", -1},
        {"ENDS", -1},
        {"SEARCH  STRING", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(idOf(c.word), c.id) << '"' << c.word << '"';
}

TEST(gkeywordTable, valueParsersReachTheTable) {
    int id = -1;
    EXPECT_EQ(gparseKeywordId("16 BITS (LO-HI)", id), 1);
    EXPECT_EQ(id, 10);
    const char* end = nullptr;
    EXPECT_EQ(gparseKeywordIdPrefix("  yes , rest", &end, id), 2);
    EXPECT_EQ(id, 478);
    EXPECT_STREQ(end, "rest");
    EXPECT_EQ(gparseKeywordId("MAYBE", id), 0);
}

struct line {
    int result;
    int id;
    std::string value;
};

bool operator==(const line& a, const line& b) {
    return a.result == b.result && a.id == b.id && a.value == b.value;
}

void PrintTo(const line& l, std::ostream* os) { *os << "{" << l.result << ", " << l.id << ", \"" << l.value << "\"}"; }

class readKeywordLineTest : public ::testing::Test {
protected:

    // Reads the whole text through readKeywordLine, up to and including the end result.
    std::vector<line> readAll(const std::string& text) {
        std::string path = dir + "/station.stn";
        std::ofstream(path, std::ios::binary) << text;
        gfileName name;
        name.path.assign(path.c_str());
        gfile file;
        EXPECT_EQ(file.openRetry(name, gfile::openMode::read, gfile::content::text, gfile::onFailure::giveUp), 1);
        std::vector<line> lines;
        for (int guard = 0; guard < 100; ++guard) {
            int id = -1;
            gstr value;
            int result = readKeywordLine(file, id, value);
            if (result == 0) {
                EXPECT_FALSE(value.isNull());
            }
            lines.push_back({result, result == 0 ? id : -1, result == 0 ? std::string(value.view()) : ""});
            if (result == 1) break;
        }
        return lines;
    }

    platform::TempFolder folder{"gkeywordtest"};
    std::string dir{folder.path()};
};

TEST_F(readKeywordLineTest, skipsBlankAndCommentLinesAndTrimsValues) {
    std::vector<line> expected = {
        {2, -1, ""},                 // blanks only
        {2, -1, ""},                 // "#"
        {2, -1, ""},                 // "# comment"
        {2, -1, ""},                 // "#comment"
        {0, 128, ""},                // end
        {0, 436, "a  b c"},          // outer blanks and the carriage return go, inner ones stay
        {0, 436, ""},                // nothing after the keyword: empty, not null
        {0, 436, "x # y"},           // "#" inside a value is text
        {2, -1, ""},                 // a line of a tab and a carriage return
        {0, 478, "last"},            // last line without a line feed
        {1, -1, ""},
    };
    EXPECT_EQ(readAll(" \t \n#\n   # comment text\n#comment\nend\n  TITLE   a  b c  \r\nTITLE\n"
                      "Title x # y\n\t\r\nYes last"),
              expected);
}

TEST_F(readKeywordLineTest, unknownFirstWordLeavesTheRestOfItsLine) {
    std::vector<line> expected = {
        {3, -1, ""},           // "16": words with blanks are reachable only as values
        {0, 52, "(LO-HI)"},    // the rest of that line is read next: BITS and its value
        {3, -1, ""},           // BOGUS
        {3, -1, ""},           // rest
        {2, -1, ""},           // what remains of that line: its line feed
        {0, 436, ""},          // a keyword on the file's last bytes
        {1, -1, ""},
    };
    EXPECT_EQ(readAll("16 BITS (LO-HI)\nBOGUS rest\nTITLE"), expected);
}

TEST_F(readKeywordLineTest, emptyFileAndTrailingBlanks) {
    EXPECT_EQ(readAll(""), (std::vector<line>{{1, -1, ""}}));
    EXPECT_EQ(readAll("END\n   "), (std::vector<line>{{0, 128, ""}, {2, -1, ""}, {1, -1, ""}}));
}

}  // namespace
