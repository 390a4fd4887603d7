/*
 * Checks gpatternSearch against a second, much simpler matcher and then checks its cost. Reference
 * walks the compiled nodes by plain recursion, and referenceSearch and searchSlots turn both
 * results into the same vector of offsets, so that one equality test compares match and slots
 * together. PatternMaker supplies random patterns and inputs for that comparison. The later tests
 * look at long windows, at how the step count grows, and at the log line written when a search
 * runs out of steps, which LogRecorder collects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/gregex.h"
#include "foundation/plog.h"

namespace {

// Returns null unless parseArgument reports 1, so callers can tell a refused pattern from a
// compiled one. The cursor is passed but not read here.
std::unique_ptr<gregex> compileArg(const std::string& text, int allowEmpty = 0) {
    auto re = std::make_unique<gregex>(allowEmpty);
    const char* cursor = nullptr;
    if (re->parseArgument(text.c_str(), &cursor, 0) != 1) return nullptr;
    return re;
}

// The dialect's matching written down as plainly as possible: recursion over the chain,
// no remembered states and no budget. It is exponential, so it only serves short inputs,
// as the yardstick for the search.
class Reference {
public:
    // Nothing is copied: list and positions must outlive the object, and positions needs count + 1
    // entries, or two when count is 0, because the end of expression k is written to positions[k +
    // 1].
    Reference(const gregex* const* list, int32_t count, const char* end, int mode, const char** positions)
        : list(list), count(count), end(end), mode(mode), positions(positions) {}

    // The order of alternatives decides: the first one from which the rest of the list also
    // matches wins. With "a|ab" on "ab", mode 0 stops at offset 1, while mode 1 rejects that end
    // and goes on to the second alternative, ending at 2.
    bool matchAny(const gregexGroup* group, const char* p, int32_t k) {
        for (int32_t i = 0; i < group->alternativeCount(); ++i) {
            if (matchChain(group->alternative(i), p, k)) return true;
        }
        return false;
    }

private:
    // A null or uncompiled entry ends the list, even if compiled ones follow it. The count is
    // tested first, so the null list used for groups is never read.
    bool lastExpression(int32_t k) const {
        return k + 1 >= count || list[k + 1] == nullptr || !list[k + 1]->isCompiled();
    }

    bool matchChain(const gregexNode* node, const char* p, int32_t k) {
        // A null node is the end of an alternative. The position is stored before going on, so a
        // later attempt after backtracking simply overwrites it; the same slot is the end of
        // expression k and the start of the next.
        if (!node) {
            positions[k + 1] = p;
            if (!lastExpression(k)) return matchAny(list[k + 1], p, k + 1);
            return mode != 1 || p == end;
        }
        // The required repetitions leave no choice, so one failure ends this path.
        for (int32_t i = 0; i < node->m_minRepeats; ++i) {
            p = one(node, p);
            if (!p) return false;
        }
        // In mode 2 the very last node of the list takes as many repetitions as it can and never
        // gives one back. For "ba{0,2}" on "baaa" mode 0 ends at 1, mode 2 at 3.
        if (mode == 2 && !node->m_next && lastExpression(k)) {
            for (int32_t r = node->m_minRepeats; r < node->m_maxRepeats; ++r) {
                const char* q = one(node, p);
                if (!q || q == p) break;
                p = q;
            }
            return matchChain(nullptr, p, k);
        }
        // Everywhere else repetition is shortest first: the rest of the chain is tried before each
        // further repetition. For "a+b" on "aab", b fails at offset 1, a second a is taken, and b
        // then matches at 2. An empty repetition stops the loop, which could otherwise go round
        // without moving.
        for (int32_t r = node->m_minRepeats;; ++r) {
            if (matchChain(node->m_next, p, k)) return true;
            if (r >= node->m_maxRepeats) return false;
            const char* q = one(node, p);
            if (!q || q == p) return false;
            p = q;
        }
    }

    // One repetition of a node, as the dialect defines it.
    const char* one(const gregexNode* node, const char* p) {
        // A literal is repeated as a whole. The remaining length is compared first, so the view
        // never reaches past the window.
        if (auto* literal = dynamic_cast<const gregexLiteral*>(node)) {
            const int32_t n = literal->m_bytes.length();
            if (end - p < n || std::string_view(p, static_cast<size_t>(n)) != literal->m_bytes.view()) return nullptr;
            return p + n;
        }
        // From here on a byte is required, and this includes groups: at the end of the window a
        // group fails even if its content could match nothing.
        if (p >= end) return nullptr;
        const auto byte = static_cast<unsigned char>(*p);
        if (auto* cls = dynamic_cast<const gregexCharClass*>(node)) {
            return gregexCharClass::accepts(cls->m_code, byte) ? p + 1 : nullptr;
        }
        if (auto* set = dynamic_cast<const gregexCharSet*>(node)) {
            // The inequality inverts the membership for a negated set: a byte that is not a member
            // gives false != true and is accepted.
            return set->isMember(byte) != (set->m_negated != 0) ? p + 1 : nullptr;
        }
        // Whatever is left is taken to be a group without a check, so a new node type needs its
        // own case above.
        const auto* group = static_cast<const gregexGroup*>(node);
        const char* inner[2] = {nullptr, nullptr};
        // A group is matched on its own, in mode 0 and without a list, so it knows nothing of what
        // follows it. Its first success is final: for "(a|ab)c" on "abc" the group yields a, c
        // fails at offset 1, and ab is not tried, so there is no match. "(ab|a)c" does match.
        Reference inside(nullptr, 0, end, 0, inner);
        for (int32_t i = 0; i < group->alternativeCount(); ++i) {
            if (inside.matchChain(group->alternative(i), p, 0)) return inner[1];
        }
        return nullptr;
    }

    const gregex* const* list;
    int32_t count;
    const char* end;
    int mode;
    const char** positions;
};

// The search of the dialect over the reference matcher: slots as offsets, -1 when empty;
// an empty vector for no match.
std::vector<int> referenceSearch(const std::vector<const gregex*>& list, const std::string& input, int anchored,
                                 int mode) {
    const auto count = static_cast<int32_t>(list.size());
    std::vector<const char*> slots(list.size() + 1, nullptr);
    // Absent entries at the front are skipped and their slots stay -1.
    int32_t first = 0;
    while (first < count && (!list[first] || !list[first]->isCompiled())) ++first;
    auto offsets = [&] {
        std::vector<int> v;
        for (const char* p : slots) v.push_back(p ? static_cast<int>(p - input.data()) : -1);
        return v;
    };
    // With nothing to search for, the result is a match whose slots are all -1, which differs from
    // the empty vector of a failure.
    if (first == count) return offsets();
    // Sums the minimum lengths up to the first gap. A start with fewer bytes left cannot match and
    // is not tried.
    int64_t needed = 0;
    for (int32_t k = first; k < count && list[k] && list[k]->isCompiled(); ++k) needed += list[k]->minimumLength();
    const char* end = input.data() + input.size();
    for (const char* s = input.data(); end - s >= needed; ++s) {
        // The matcher writes only ends, so the start is stored here. Shifting both list and slots
        // by first lets it count expressions from 0.
        slots[static_cast<size_t>(first)] = s;
        Reference ref(list.data() + first, count - first, end, mode, slots.data() + first);
        if (ref.matchAny(list[static_cast<size_t>(first)], s, 0)) return offsets();
        if (anchored) break;
    }
    return {};
}

// Also returns an empty vector when the search gave up, so callers that care must ask gaveUp()
// afterwards; the search is passed by reference for that reason.
std::vector<int> searchSlots(gpatternSearch& search, const std::vector<const gregex*>& list, const std::string& input,
                             int anchored, int mode) {
    if (!search.search(list.data(), static_cast<int32_t>(list.size()), input.data(),
                       static_cast<int32_t>(input.size()), anchored, mode)) {
        return {};
    }
    std::vector<int> v;
    for (int32_t i = 0; i < search.slotCount(); ++i) {
        const char* p = search.position(i);
        v.push_back(p ? static_cast<int>(p - input.data()) : -1);
    }
    return v;
}

// Random patterns over a small alphabet, with every kind of atom, suffix and nesting.
class PatternMaker {
public:
    // The same seed gives the same patterns on each run, so a failure can be repeated. Taking a
    // remainder in pick, instead of a standard distribution, keeps the sequence independent of the
    // library.
    explicit PatternMaker(uint32_t seed) : random(seed) {}

    std::string pattern() { return alternatives(0); }
    std::string input() {
        static const char bytes[] = "ab1X";
        std::string s;
        // The length, 0 to 12 bytes, is drawn once, which keeps the exponential reference
        // affordable.
        for (int i = pick(13); i > 0; --i) s += bytes[pick(4)];
        return s;
    }
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

private:
    std::string alternatives(int depth) {
        std::string s = chain(depth);
        // pick(2) is drawn anew before each addition, so two thirds of the results have a single
        // chain and one in twelve has three.
        for (int i = pick(depth == 0 ? 3 : 3); i > 0 && pick(2); --i) s += "|" + chain(depth);
        return s;
    }
    std::string chain(int depth) {
        std::string s;
        for (int i = 1 + pick(3); i > 0; --i) s += atom(depth);
        return s;
    }
    std::string atom(int depth) {
        static const char* const plain[] = {"a", "b", "ab", "ba", "X", "#", ".", "[ab]", "[^a]", "&"};
        // Groups open only at depths 0 and 1, which bounds the recursion at two levels of nesting.
        std::string s = depth < 2 && pick(4) == 0 ? "(" + alternatives(depth + 1) + ")" : plain[pick(10)];
        static const char* const suffixes[] = {"", "", "", "*", "+", "?", "{2}", "{0,2}", "{1,3}", "{2,}"};
        return s + suffixes[pick(10)];
    }

    std::mt19937 random;
};

// Captures the log's events as they are sent to other computers.
class LogRecorder : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime&, const gstr& text, int, int) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(text.view());
    }
    // Hands over the lines and leaves the list empty, so each call reports only what was logged
    // since the previous one.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(lines, {});
    }

    std::mutex lock;
    std::vector<std::string> lines;
};

}  // namespace

TEST(gregexSearch, FindsTheSameMatchesAsThePlainDefinition) {
    // The existing cases of the dialect, then random patterns, lists and windows.
    struct Case {
        const char* pattern;
        const char* input;
    };
    const Case fixed[] = {
        {"#+", "123x"},   {".*b", "abab"},       {"a+b", "aab"},     {"(a+)b", "aab"},     {"(a|ab)c", "abc"},
        {"(ab|a)c", "abc"}, {"(ab)+c", "ababc"}, {"(ab)*c", "ababc"}, {"(#+)+x", "123x"},  {"(ab)+", "ababab"},
        {"abc*", "abccc"}, {"abc*d", "abccd"},   {"ab+", "abbb"},    {"ab|a", "abc"},      {"a|ab", "ab"},
        {"x|b", "abx"},   {"a{2,3}", "aaaa"},    {"ba{0,2}", "baaa"}, {"a{3,}", "aaaaa"},   {"@#", "-x1"},
        {"%+", "0102"},   {"[]a]+", "]a]b"},     {"[a-c-f]+", "abcdefg"},
    };
    int compared = 0;
    // Short searches are usually over before the search starts to remember outcomes, so
    // each is made twice: as it comes, and remembering from the first step.
    auto compare = [&](const std::vector<const gregex*>& list, const std::string& input, const std::string& what) {
        // Both searches are reused for all six combinations, so anything wrongly carried over from
        // one run to the next would show as a difference.
        gpatternSearch plain;
        gpatternSearch remembering;
        remembering.setRememberFrom(0);
        for (int anchored = 0; anchored < 2; ++anchored) {
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(what + " on \"" + input + "\" anchored " + std::to_string(anchored) + " mode " +
                             std::to_string(mode));
                const std::vector<int> expected = referenceSearch(list, input, anchored, mode);
                ASSERT_EQ(searchSlots(plain, list, input, anchored, mode), expected);
                ASSERT_EQ(searchSlots(remembering, list, input, anchored, mode), expected);
                ++compared;
            }
        }
    };
    for (const Case& c : fixed) {
        auto re = compileArg(c.pattern);
        ASSERT_NE(re, nullptr) << c.pattern;
        compare({re.get()}, c.input, c.pattern);
    }

    PatternMaker maker(20261212);
    for (int round = 0; round < 3000; ++round) {
        // Owns the patterns for the round, while list holds plain pointers to them. Growing the
        // vector moves the owners, not the patterns.
        std::vector<std::unique_ptr<gregex>> owned;
        std::vector<const gregex*> list;
        std::string what;
        for (int k = maker.pick(3) + 1; k > 0; --k) {
            // The first entry is always a pattern. Entries drawn after an absent one stay in the
            // list, which tests that the search stops at the gap.
            if (!list.empty() && maker.pick(6) == 0) {
                list.push_back(nullptr);
                what += " <absent>";
                continue;
            }
            std::string text = maker.pattern();
            std::unique_ptr<gregex> re = compileArg(text);
            while (!re) {  // a top-level alternative that may match nothing
                text = maker.pattern();
                re = compileArg(text);
            }
            owned.push_back(std::move(re));
            list.push_back(owned.back().get());
            what += " " + text;
        }
        compare(list, maker.input(), what);
        // A failed ASSERT inside the lambda leaves only the lambda, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
    }
    // Each comparison counts six: 3000 rounds make 18000 and the fixed cases add 138, so the bound
    // holds only if both loops ran.
    EXPECT_GT(compared, 18000);
}

TEST(gregexSearch, MatchesThatTheOldStepBudgetDropped) {
    // Digits and then no X: every start in the run tries every length of the run.
    auto digits = compileArg("#+X");
    ASSERT_NE(digits, nullptr);
    // The Y at offset 1846 breaks the run, so the match is "1X" from 1847 to 1849. Trying every
    // length from every start would take about 1.7 million attempts.
    const std::string run = std::string(1846, '7') + "Y1X";
    gpatternSearch search;
    EXPECT_EQ(searchSlots(search, {digits.get()}, run, 0, 0), (std::vector<int>{1847, 1849}));
    EXPECT_EQ(search.gaveUp(), 0);

    // A hundred alternatives, the match at the end of a 21 KB window.
    std::string pattern = "\"";
    for (int i = 0; i < 100; ++i) pattern += (i ? "|" : "") + std::string("K") + std::to_string(i) + "#+;";
    pattern += "\"";
    auto many = compileArg(pattern);
    ASSERT_NE(many, nullptr);
    // The filler contains no semicolon, so no alternative can finish inside it. In the tail, K99
    // needs one more digit before the semicolon, but K9 followed by the digit 9 matches "K99;",
    // hence the end at + 4.
    std::string window;
    while (window.size() < 21 * 1024) window += "K1234K";
    const auto at = static_cast<int>(window.size());
    window += "K99;K99123;";
    EXPECT_EQ(searchSlots(search, {many.get()}, window, 0, 0), (std::vector<int>{at, at + 4}));
    EXPECT_EQ(search.gaveUp(), 0);
}

TEST(gregexSearch, StepsGrowLinearlyWithTheWindow) {
    // Patterns whose plain backtracking costs grow with the square of the window or worse;
    // each is searched over windows of n and 4n bytes with no match or one at the end.
    struct Case {
        const char* pattern;
        char filler;
        const char* tail;
    };
    const Case cases[] = {
        {"#+X", '1', "Y"},
        {"(#+X)Z", '1', "X"},
        {".*.*.*.*X", 'a', ""},
        {"(a|aa)+b", 'a', ""},
        {"(a+)+b", 'a', ""},
        {"a{0,5000}X", 'a', ""},
        {"a{2,7}b", 'a', ""},
        {"(.*a)(.*a)#", 'a', "1"},
        {"(a|b|ab|ba)*c", 'a', "bc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = compileArg(c.pattern);
        ASSERT_NE(re, nullptr);
        int64_t steps[2] = {0, 0};
        const size_t lengths[2] = {1000, 4000};
        for (int i = 0; i < 2; ++i) {
            gpatternSearch search;
            const std::string window = std::string(lengths[i], c.filler) + c.tail;
            const gregex* list[] = {re.get()};
            for (int mode = 0; mode < 3; ++mode) {
                search.search(list, 1, window.data(), static_cast<int32_t>(window.size()), 0, mode);
                // Needed for the comparison below: a search cut short would report few steps and
                // look linear.
                EXPECT_EQ(search.gaveUp(), 0);
                steps[i] += search.steps();
            }
        }
        // Four times the window: about four times the steps, far from sixteen.
        EXPECT_LT(steps[1], 5 * steps[0]) << steps[0] << " then " << steps[1];
    }
}

TEST(gregexSearch, ASearchThatRunsOutOfStepsIsLoggedOncePerPattern) {
    auto recorder = std::make_shared<LogRecorder>();
    plog::addRecordSink(recorder);
    auto first = compileArg("#+X");
    auto second = compileArg("@+\t!");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string window(3000, '5');
    gpatternSearch search;
    search.setStepLimit(500);
    // gaveUp() is 1 after each of the three searches, not a running total, yet together they may
    // leave only one line in the log.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(searchSlots(search, {first.get()}, window, 0, 0), std::vector<int>{});
        EXPECT_EQ(search.gaveUp(), 1);
    }
    std::vector<std::string> lines = recorder->taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("3000 bytes"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("#+X"), std::string::npos) << lines[0];

    // Another pattern is logged too, its control characters shown harmlessly.
    const std::string letters(3000, 'q');
    // The tab in the second pattern is expected as a question mark in the logged text.
    EXPECT_EQ(searchSlots(search, {second.get()}, letters, 0, 0), std::vector<int>{});
    lines = recorder->taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("@+?!"), std::string::npos) << lines[0];

    // With the standard budget the same search ends normally, and is not logged.
    search.setStepLimit(0);
    EXPECT_EQ(searchSlots(search, {first.get()}, window, 0, 0), std::vector<int>{});
    EXPECT_EQ(search.gaveUp(), 0);
    EXPECT_TRUE(recorder->taken().empty());
    plog::removeRecordSink(recorder.get());
}
