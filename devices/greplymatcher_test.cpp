#include "devices/greplymatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::unique_ptr<gregex> compiled(const std::string& text) {
    if (text.empty()) return nullptr;
    auto re = std::make_unique<gregex>();
    const char* cursor = nullptr;
    if (re->parseArgument(text.c_str(), &cursor, 0) != 1) return nullptr;
    return re;
}

// A reply window of a fixed capacity fed one byte at a time: after every byte the matcher
// must answer what a search of the whole window answers, positions included. A match
// ends the reply; the next one starts with an empty window.
struct Replay {
    Replay(const std::vector<std::string>& patterns, int32_t capacity) : capacity(capacity) {
        for (const auto& p : patterns) {
            expressions.push_back(compiled(p));
            if (!p.empty() && !expressions.back()) ADD_FAILURE() << "bad pattern " << p;
            list.push_back(expressions.back().get());
        }
        matcher.setList(list.data(), static_cast<int32_t>(list.size()));
    }
    // The number of matches; fails the test at the first difference.
    int run(const std::string& stream) {
        int matches = 0;
        std::string window;
        for (size_t i = 0; i < stream.size(); ++i) {
            window.push_back(stream[i]);
            if (window.size() > static_cast<size_t>(capacity)) window.erase(0, 1);
            gpatternSearch whole, followed;
            const auto n = static_cast<int32_t>(window.size());
            const int expected = whole.search(list.data(), static_cast<int32_t>(list.size()), window.data(), n, 0, 0);
            const int got = matcher.feed(window.data(), n, followed);
            EXPECT_EQ(got, expected) << "byte " << i << " window \"" << window << "\"";
            if (got != expected) return -1;
            if (!expected) continue;
            for (int32_t slot = 0; slot < whole.slotCount(); ++slot)
                EXPECT_EQ(followed.position(slot), whole.position(slot)) << "slot " << slot << " at byte " << i;
            ++matches;
            window.clear();
        }
        return matches;
    }

    int32_t capacity;
    std::vector<std::unique_ptr<gregex>> expressions;
    std::vector<const gregex*> list;
    greplyMatcher matcher;
};

std::string randomStream(const std::string& alphabet, size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(random)]);
    return out;
}

TEST(greplyMatcher, AnswersAsASearchOfTheWholeWindowAfterEveryByte) {
    struct Case {
        std::vector<std::string> patterns;  // prefix, pattern, suffix ("" absent)
        std::string alphabet;
    };
    const Case cases[] = {
        {{"", "\"T=#+.#+\"", "\"\\r\""}, "T=0123.\rx"},
        {{"\"<\"", "\"#+\"", "\">\""}, "<>012x"},
        {{"", "\"#+X\"", ""}, "0123X"},
        // A group gives one end: a longer window can make the first alternative win, and
        // the match then ends before the new byte.
        {{"", "\"((axyz|a)x|a)x\"", ""}, "axyz"},
        {{"", "\"(ab|a)c\"", ""}, "abc"},
        {{"", "\"[^,]+,\"", ""}, "ab,"},
        {{"", "\"a{2,5}b\"", ""}, "ab"},
        {{"", "\"(a|b)*c\"", ""}, "abcx"},
        {{"\"S\"", "\"~+\"", "\";\""}, "Sa; "},
        {{"", "\"OK|ERR#\"", ""}, "OKER1x"},
        {{"", "\".{3}Z\"", ""}, "abZ"},
        {{"", "\"#{12}\"", "\"E\""}, "01E"},
        {{"", "\"(#{2}|@{3}){6}\"", "\";\""}, "1a;"},
        {{"", "", ""}, "ab"},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (int32_t capacity : {1, 3, 8, 64}) {
            SCOPED_TRACE(c.patterns[1] + " capacity " + std::to_string(capacity));
            Replay replay(c.patterns, capacity);
            ASSERT_GE(replay.run(randomStream(c.alphabet, 800, seed++)), 0);
        }
    }
    // The case where the match ends before the byte that made it.
    Replay replay({"", "\"((axyz|a)x|a)x\"", ""}, 16);
    EXPECT_EQ(replay.run("axyz"), 1);
}

// The work for each byte of noise stays the same whatever the window's length.
TEST(greplyMatcher, WorkPerByteDoesNotGrowWithTheWindow) {
    const std::string noise = randomStream("T=0123456789.xyz", 3 * 4096, 7);
    uint64_t perWindow[2] = {0, 0};
    int i = 0;
    for (int32_t capacity : {64, 4096}) {
        Replay replay({"", "\"T=#+.#+\"", "\"\\r\""}, capacity);
        ASSERT_TRUE(replay.matcher.followsStarts());
        std::string window;
        gpatternSearch search;
        uint64_t before = 0;
        for (size_t k = 0; k < noise.size(); ++k) {
            if (k == 2 * 4096) before = replay.matcher.work();
            window.push_back(noise[k]);
            if (window.size() > static_cast<size_t>(capacity)) window.erase(0, 1);
            ASSERT_EQ(replay.matcher.feed(window.data(), static_cast<int32_t>(window.size()), search), 0);
        }
        perWindow[i++] = replay.matcher.work() - before;
    }
    EXPECT_LE(perWindow[1], 2 * perWindow[0] + 64) << perWindow[0] << " at 64 bytes, " << perWindow[1] << " at 4096";
    EXPECT_LT(perWindow[1], 4 * 4096u);
}

TEST(greplyMatcher, AListTooLargeToFollowSearchesTheWholeWindow) {
    const std::string big = "\"" + std::string(9000, 'a') + "\"";
    Replay replay({"", big, ""}, 8);
    EXPECT_FALSE(replay.matcher.followsStarts());
    EXPECT_EQ(replay.run(randomStream("abcdex", 200, 3)), 0);
}

}  // namespace
