#include "foundation/gregex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/plog.h"
#include "platform/testfolders.h"
#include "platform/testgrowth.h"

namespace {

// Compiles an unquoted or quoted station-file pattern argument that must end the value.
std::unique_ptr<gregex> compileArg(const std::string& text, int bracesOrdinary = 0, int allowEmpty = 0) {
    auto re = std::make_unique<gregex>(allowEmpty);
    const char* cursor = nullptr;
    if (re->parseArgument(text.c_str(), &cursor, bracesOrdinary) != 1) return nullptr;
    return re;
}

// A readable form of a compiled chain: literals in quotes, classes by their character,
// sets as [..], groups as (..|..), each followed by {min,max} when not once.
std::string describe(const gregexNode* n);

std::string describeAlternatives(const gregexGroup& g) {
    std::string s;
    for (int32_t i = 0; i < g.alternativeCount(); ++i) {
        if (i) s += "|";
        s += describe(g.alternative(i));
    }
    return s;
}

std::string describe(const gregexNode* n) {
    std::string s;
    for (; n; n = n->m_next) {
        if (auto* l = dynamic_cast<const gregexLiteral*>(n)) {
            s += "'" + std::string(l->m_bytes.view()) + "'";
        } else if (auto* c = dynamic_cast<const gregexCharClass*>(n)) {
            s += ".~@#$%&"[c->m_code];
        } else if (dynamic_cast<const gregexCharSet*>(n)) {
            s += "[]";
        } else if (auto* g = dynamic_cast<const gregexGroup*>(n)) {
            s += "(" + describeAlternatives(*g) + ")";
        }
        if (n->m_minRepeats != 1 || n->m_maxRepeats != 1) {
            s += "{" + std::to_string(n->m_minRepeats) + "," +
                 (n->m_maxRepeats == gregexUnbounded ? std::string("*") : std::to_string(n->m_maxRepeats)) + "}";
        }
    }
    return s;
}

struct Found {
    int ok;
    int start;
    int end;
};

// Searches one pattern; start and end are offsets in the input, -1 when no match.
Found searchOne(const gregex& re, const std::string& input, int anchored, int mode) {
    const gregex* list[] = {&re};
    gpatternSearch search;
    const int ok = search.search(list, 1, input.data(), static_cast<int32_t>(input.size()), anchored, mode);
    if (!ok) return {0, -1, -1};
    return {1, static_cast<int>(search.position(0) - input.data()), static_cast<int>(search.position(1) - input.data())};
}

// The dialect's matching written down as plainly as possible: recursion over the chain,
// no remembered states and no budget. It is exponential, so it only serves short inputs,
// as the yardstick for the search.
class Reference {
public:
    Reference(const gregex* const* list, int32_t count, const char* end, int mode, const char** positions)
        : list(list), count(count), end(end), mode(mode), positions(positions) {}

    bool matchAny(const gregexGroup* group, const char* p, int32_t k) {
        for (int32_t i = 0; i < group->alternativeCount(); ++i) {
            if (matchChain(group->alternative(i), p, k)) return true;
        }
        return false;
    }

private:
    bool lastExpression(int32_t k) const {
        return k + 1 >= count || list[k + 1] == nullptr || !list[k + 1]->isCompiled();
    }

    bool matchChain(const gregexNode* node, const char* p, int32_t k) {
        if (!node) {
            positions[k + 1] = p;
            if (!lastExpression(k)) return matchAny(list[k + 1], p, k + 1);
            return mode != 1 || p == end;
        }
        for (int32_t i = 0; i < node->m_minRepeats; ++i) {
            p = one(node, p);
            if (!p) return false;
        }
        if (mode == 2 && !node->m_next && lastExpression(k)) {
            for (int32_t r = node->m_minRepeats; r < node->m_maxRepeats; ++r) {
                const char* q = one(node, p);
                if (!q || q == p) break;
                p = q;
            }
            return matchChain(nullptr, p, k);
        }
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
        if (auto* literal = dynamic_cast<const gregexLiteral*>(node)) {
            const int32_t n = literal->m_bytes.length();
            if (end - p < n || std::string_view(p, static_cast<size_t>(n)) != literal->m_bytes.view()) return nullptr;
            return p + n;
        }
        if (p >= end) return nullptr;
        const auto byte = static_cast<unsigned char>(*p);
        if (auto* cls = dynamic_cast<const gregexCharClass*>(node)) {
            return gregexCharClass::accepts(cls->m_code, byte) ? p + 1 : nullptr;
        }
        if (auto* set = dynamic_cast<const gregexCharSet*>(node)) {
            return set->isMember(byte) != (set->m_negated != 0) ? p + 1 : nullptr;
        }
        const auto* group = static_cast<const gregexGroup*>(node);
        const char* inner[2] = {nullptr, nullptr};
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
    int32_t first = 0;
    while (first < count && (!list[first] || !list[first]->isCompiled())) ++first;
    auto offsets = [&] {
        std::vector<int> v;
        for (const char* p : slots) v.push_back(p ? static_cast<int>(p - input.data()) : -1);
        return v;
    };
    if (first == count) return offsets();
    int64_t needed = 0;
    for (int32_t k = first; k < count && list[k] && list[k]->isCompiled(); ++k) needed += list[k]->minimumLength();
    const char* end = input.data() + input.size();
    for (const char* s = input.data(); end - s >= needed; ++s) {
        slots[static_cast<size_t>(first)] = s;
        Reference ref(list.data() + first, count - first, end, mode, slots.data() + first);
        if (ref.matchAny(list[static_cast<size_t>(first)], s, 0)) return offsets();
        if (anchored) break;
    }
    return {};
}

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
    explicit PatternMaker(uint32_t seed) : random(seed) {}

    std::string pattern() { return alternatives(0); }
    std::string input() {
        static const char bytes[] = "ab1X";
        std::string s;
        for (int i = pick(13); i > 0; --i) s += bytes[pick(4)];
        return s;
    }
    int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

private:
    std::string alternatives(int depth) {
        std::string s = chain(depth);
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
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(lines, {});
    }

    std::mutex lock;
    std::vector<std::string> lines;
};

}  // namespace

TEST(gregexCompile, AcceptedAndRefusedPatterns) {
    struct Case {
        const char* pattern;
        int bracesOrdinary;
        int allowEmpty;
        int32_t minLength;  // -1: refused
    };
    const Case cases[] = {
        // counted repeats
        {"a{2}", 0, 0, 2},
        {"ba{0,2}", 0, 0, 1},
        {"a{3,}", 0, 0, 3},
        {"a{0,}b", 0, 0, 1},
        {"a{2147483646}", 0, 0, 2147483646},
        {"(a{2000000000}){2}", 0, 0, 2147483647},  // saturates rather than overflowing
        {"a{1}", 0, 0, -1},
        {"a{0}", 0, 0, -1},
        {"a{0,1}", 0, 0, -1},
        {"a{3,2}", 0, 0, -1},
        {"a{,3}", 0, 0, -1},
        {"a{2", 0, 0, -1},
        {"a{2,", 0, 0, -1},
        {"a{2,x}", 0, 0, -1},
        {"a{2147483647}", 0, 0, -1},
        {"a*{2}", 0, 0, -1},
        {"{2}", 0, 0, -1},
        // braces ordinary: "{" is just a character
        {"x{2}", 1, 0, 4},
        {"a{1}", 1, 0, 4},
        {"{", 1, 0, 1},
        // suffixes and alternatives
        {"abc*", 0, 0, 2},
        {"#+", 0, 0, 1},
        {"x|yz", 0, 0, 1},
        {"(ab|c)d", 0, 0, 2},
        {"(a|bc){3}", 0, 0, 3},
        {"a**", 0, 0, -1},
        {"a+?", 0, 0, -1},
        {"*a", 0, 0, -1},
        {"+", 0, 0, -1},
        {"a||b", 0, 0, -1},
        {"a|", 0, 0, -1},
        {"|a", 0, 0, -1},
        {"()", 0, 0, -1},
        {"(a", 0, 0, -1},
        {"a)b", 0, 0, -1},
        {"(a,b)", 0, 0, -1},  // unquoted, the comma ends the pattern inside the group
        // minimum length 0
        {"(abc)*", 0, 0, -1},
        {"(abc)*", 0, 1, 0},
        {"a*|b", 0, 1, 0},
        {"a*|b", 0, 0, -1},
        {"(a*)b", 0, 1, -1},  // nested groups never allow an empty alternative
        // sets
        {"[]a]", 0, 0, 1},
        {"[a-]", 0, 0, 1},
        {"[^0-9]", 0, 0, 1},
        {"[a-c-f]", 0, 0, 1},
        {"[a-a]", 0, 0, -1},
        {"[z-a]", 0, 0, -1},
        {"[a-c-b]", 0, 0, -1},
        {"[abc", 0, 0, -1},
        {"[^]", 0, 0, -1},
        {"[a,b]", 0, 0, -1},
        {"[a-", 0, 0, -1},
        // empty values
        {"", 0, 0, -1},
        {"   ", 0, 0, -1},
        {"\"", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = compileArg(c.pattern, c.bracesOrdinary, c.allowEmpty);
        if (c.minLength < 0) {
            EXPECT_EQ(re, nullptr);
        } else {
            ASSERT_NE(re, nullptr);
            EXPECT_EQ(re->minimumLength(), c.minLength);
            EXPECT_TRUE(re->isCompiled());
        }
    }
}

TEST(gregexCompile, ChainStructure) {
    struct Case {
        const char* pattern;
        int bracesOrdinary;
        const char* chain;
    };
    const Case cases[] = {
        // a repeat suffix takes only the character before it
        {"abc*", 0, "'ab''c'{0,*}"},
        {"ab+cd", 0, "'a''b'{1,*}'cd'"},
        {"ab{2,3}", 0, "'a''b'{2,3}"},
        {"ab{2}", 1, "'ab{2}'"},
        {"xa?", 0, "'x''a'{0,1}"},
        {".~@#$%&", 0, ".~@#$%&"},
        {"x#+y", 0, "'x'#{1,*}'y'"},
        {"(ab|c)+[x]", 0, "('ab'|'c'){1,*}[]"},
        {"a]}^-b", 0, "'a]}^-b'"},
        {"a\\.b", 0, "'a\\'.'b'"},  // unquoted, a backslash is ordinary
        {"a b c", 0, "'a b c'"},
        {"a\"b", 0, "'a\"b'"},  // unquoted, a double quote is ordinary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = compileArg(c.pattern, c.bracesOrdinary);
        ASSERT_NE(re, nullptr);
        EXPECT_EQ(describeAlternatives(*re), c.chain);
    }
}

TEST(gregexCompile, ArgumentResults) {
    struct Case {
        const char* text;
        int result;
        const char* chain;  // when the result is not 0
        const char* rest;   // the cursor's text when the result is not 0
    };
    const Case cases[] = {
        {"AB  , more", 2, "'AB'", "more"},
        {"  #+", 1, "#{1,*}", ""},
        {"#+ \t", 1, "#{1,*}''", ""},  // the trailing blanks leave an empty literal
        {"\"A,B\"", 1, "'A,B'", ""},
        {"\"\\x41\"", 1, "'A'", ""},
        {"\"\\.\"", 1, "'.'", ""},  // quoted, an escaped full stop is a literal
        {"\"a\\\"b\"", 1, "'a\"b'", ""},
        {"\"ab \"  ,  c", 2, "'ab '", "c"},  // quoted blanks stay
        {"\"\\x4\"", 0, nullptr, nullptr},
        {"\"ab", 0, nullptr, nullptr},
        {"\"ab\" x", 0, nullptr, nullptr},
        {"\"a)\"", 0, nullptr, nullptr},
        {"\"a\\\"", 0, nullptr, nullptr},
        {"\"[\"]\"", 0, nullptr, nullptr},
        {"a)", 0, nullptr, nullptr},
        {"\"", 0, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gregex re;
        const char* cursor = nullptr;
        const int result = re.parseArgument(c.text, &cursor, 0);
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_FALSE(re.isCompiled());
            continue;
        }
        ASSERT_NE(cursor, nullptr);
        EXPECT_STREQ(cursor, c.rest);
        EXPECT_EQ(describeAlternatives(re), c.chain);
    }
}

TEST(gregexCompile, ScriptPatternForms) {
    struct Case {
        const char* text;
        bool whole;  // compiled and the whole text consumed
        const char* chain;
    };
    const Case cases[] = {
        {"say \"hi\", x\\x41", true, "'say \"hi\", xA'"},
        {"#*", true, "#{0,*}"},  // empty allowed
        {"a{2}", true, "'a'{2,2}"},
        {"a)b", false, nullptr},
        {"a\\x4", false, nullptr},
        {"(a", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gregex re;
        int32_t minLength = -1;
        const char* stop = re.parseAlternatives(c.text, 1, minLength, 1, 0, 1);
        const bool whole = stop != nullptr && *stop == 0;
        EXPECT_EQ(whole, c.whole);
        if (c.whole) {
            EXPECT_EQ(describeAlternatives(re), c.chain);
        }
    }
}

TEST(gregexCompile, SetMembers) {
    struct Case {
        const char* pattern;
        const char* members;
        const char* others;
    };
    const Case cases[] = {
        {"[]a]", "]a", "b[-"},
        {"[a-]", "a-", "b]"},
        {"[^0-9]", "xa/:-\x80", "0459"},
        {"[a-c-f]", "abcdef", "g`-"},
        {"[-a]", "-a", "b"},
        {"[]-a]", "]^_`a", "\\b"},
        {"[\x80-\xff]", "\x80\xc3\xff", "\x7f" "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = compileArg(c.pattern);
        ASSERT_NE(re, nullptr);
        const auto* set = dynamic_cast<const gregexCharSet*>(re->alternative(0));
        ASSERT_NE(set, nullptr);
        for (const char* p = c.members; *p; ++p) {
            std::string one(1, *p);
            EXPECT_EQ(searchOne(*re, one, 1, 1).ok, 1) << "member " << one;
        }
        for (const char* p = c.others; *p; ++p) {
            std::string one(1, *p);
            EXPECT_EQ(searchOne(*re, one, 1, 1).ok, 0) << "not a member " << one;
        }
    }
    // Quoted, an escaped "]" is a member and a quote ends nothing when escaped.
    gregex quoted;
    const char* cursor = nullptr;
    ASSERT_EQ(quoted.parseArgument("\"[\\]\\\"x]\"", &cursor, 0), 1);
    for (const char* s : {"]", "\"", "x"}) EXPECT_EQ(searchOne(quoted, s, 1, 1).ok, 1) << s;
    EXPECT_EQ(searchOne(quoted, "\\", 1, 1).ok, 0);
}

TEST(gregexMatch, EachClassOverEveryByte) {
    auto letter = [](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); };
    auto digit = [](int b) { return b >= '0' && b <= '9'; };
    auto expected = [&](int code, int b) {
        switch (code) {
        case 0: return true;
        case 1: return b >= 0x20 && b <= 0x7e;
        case 2: return letter(b);
        case 3: return digit(b);
        case 4: return digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
        case 5: return b == '0' || b == '1';
        default: return letter(b) || digit(b);
        }
    };
    const char* chars = ".~@#$%&";
    for (int code = 0; code < 7; ++code) {
        auto re = compileArg(std::string(1, chars[code]));
        ASSERT_NE(re, nullptr);
        for (int b = 0; b < 256; ++b) {
            std::string one(1, static_cast<char>(b));
            EXPECT_EQ(searchOne(*re, one, 1, 1).ok == 1, expected(code, b)) << chars[code] << " byte " << b;
        }
    }
}

TEST(gregexMatch, PatternInputModeTable) {
    struct Case {
        const char* pattern;
        const char* input;
        int anchored;
        int mode;
        int start;  // -1: no match
        int end;
        int bracesOrdinary = 0;
    };
    const Case cases[] = {
        // fewest repetitions first, greedy last node in mode 2, exact end in mode 1
        {"#+", "123x", 0, 0, 0, 1},
        {"#+", "123x", 0, 2, 0, 3},
        {"#+", "123", 1, 1, 0, 3},
        {"#+", "123x", 1, 1, -1, -1},
        {"#", "ab1", 0, 1, 2, 3},
        {".*b", "abab", 1, 0, 0, 2},
        {".*b", "abab", 1, 1, 0, 4},
        {"a+b", "aab", 1, 0, 0, 3},
        // groups match as a unit
        {"(a+)b", "aab", 0, 0, 1, 3},
        {"(a+)b", "aab", 1, 0, -1, -1},
        {"(a|ab)c", "abc", 0, 0, -1, -1},
        {"(ab|a)c", "abc", 0, 0, 0, 3},
        {"(ab)+c", "ababc", 1, 0, 0, 5},
        {"(ab)*c", "ababc", 1, 0, 0, 5},
        {"(#+)+x", "123x", 1, 0, 0, 4},
        {"(ab)+", "ababab", 1, 2, 0, 6},
        // literals split before a repeat
        {"abc*", "ab", 1, 0, 0, 2},
        {"abc*", "abccc", 1, 0, 0, 2},
        {"abc*", "abccc", 1, 2, 0, 5},
        {"abc*d", "abccd", 1, 0, 0, 5},
        {"ab+", "abab", 1, 2, 0, 2},
        {"ab+", "abbb", 1, 2, 0, 4},
        // top-level alternatives in source order, tried again when the rest fails
        {"ab|a", "abc", 1, 0, 0, 2},
        {"a|ab", "abc", 1, 0, 0, 1},
        {"a|ab", "ab", 1, 1, 0, 2},
        {"x|b", "abx", 0, 0, 1, 2},
        // counted repeats
        {"a{2,3}", "aaaa", 1, 0, 0, 2},
        {"a{2,3}", "aaaa", 1, 2, 0, 3},
        {"a{2,3}", "aaaa", 1, 1, -1, -1},
        {"a{2,3}", "aaa", 1, 1, 0, 3},
        {"ba{0,2}", "baaa", 1, 2, 0, 3},
        {"a{3,}", "aaaaa", 1, 2, 0, 5},
        {"a{3,}", "aa", 0, 0, -1, -1},
        {"x{2}", "xx", 1, 1, 0, 2},
        {"x{2}", "x{2}", 1, 1, -1, -1},
        {"x{2}", "x{2}", 1, 1, 0, 4, 1},
        // classes and sets
        {"@#", "-x1", 0, 0, 1, 3},
        {"&&", "a1", 1, 1, 0, 2},
        {"%+", "0102", 1, 2, 0, 3},
        {"$$", "fF", 1, 1, 0, 2},
        {"~+", "ab c\x01", 1, 2, 0, 4},
        {".", "\n", 1, 1, 0, 1},
        {"[]a]+", "]a]b", 1, 2, 0, 3},
        {"[^0-9]", "5x", 0, 0, 1, 2},
        {"[a-c-f]+", "abcdefg", 1, 2, 0, 6},
        // unquoted trailing blanks are not part of the pattern
        {"AB  ", "AB", 1, 1, 0, 2},
        {"a\\.b", "a\\zb", 1, 1, 0, 4},
        // case-sensitive, bytes above 126 as literals
        {"ab", "AB", 0, 0, -1, -1},
        {"\xe9t\xe9", "x\xe9t\xe9", 0, 0, 1, 4},
        // a window shorter than the pattern
        {"abc", "ab", 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.input + " anchored " + std::to_string(c.anchored) +
                     " mode " + std::to_string(c.mode));
        auto re = compileArg(c.pattern, c.bracesOrdinary);
        ASSERT_NE(re, nullptr);
        Found f = searchOne(*re, c.input, c.anchored, c.mode);
        EXPECT_EQ(f.start, c.start);
        EXPECT_EQ(f.end, c.end);
    }
}

TEST(gregexMatch, AllowEmptyPatternMatchesNothingAtTheEnd) {
    auto re = compileArg("#*", 0, 1);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->minimumLength(), 0);
    Found f = searchOne(*re, "", 1, 1);
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.end, 0);
    f = searchOne(*re, "x12", 0, 1);
    EXPECT_EQ(f.start, 1);
    EXPECT_EQ(f.end, 3);
}

// A pattern that is one "." with its repeats says so, and then its repeats answer a whole
// match of any bytes as the search does; anything else says it is not.
TEST(gregexMatch, AnyBytesAnswersAsTheSearch) {
    const struct {
        const char* text;
        bool anyBytes;
    } cases[] = {{".", true},   {".+", true},  {".{2,3}", true}, {".{3}", true}, {".{1,}", true},
                 {"..", false}, {"#+", false}, {"(.)+", false}, {".|a", false}, {".a", false}};
    const std::string bytes("\x00\x01\n\xff A9", 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto re = compileArg(c.text);
        ASSERT_NE(re, nullptr);
        int32_t least = -1, most = -1;
        ASSERT_EQ(re->isAnyBytes(least, most), c.anyBytes);
        if (!c.anyBytes) continue;
        for (size_t n = 0; n <= bytes.size(); ++n)
            EXPECT_EQ(searchOne(*re, bytes.substr(0, n), 1, 1).ok == 1,
                      static_cast<int32_t>(n) >= least && static_cast<int32_t>(n) <= most)
                << n << " bytes";
    }
}

class gpatternSearchList : public ::testing::Test {
protected:
    // Compiles each text into an expression; a null text leaves the entry absent.
    void build(std::initializer_list<const char*> texts) {
        for (const char* t : texts) {
            if (!t) {
                list.push_back(nullptr);
                continue;
            }
            owned.push_back(compileArg(t));
            ASSERT_NE(owned.back(), nullptr) << t;
            list.push_back(owned.back().get());
        }
    }
    int run(const std::string& in, int anchored, int mode) {
        input = in;
        return search.search(list.data(), static_cast<int32_t>(list.size()), input.data(),
                             static_cast<int32_t>(input.size()), anchored, mode);
    }
    // Slots as offsets in the input, -1 for an empty slot.
    std::vector<int> slots() const {
        std::vector<int> v;
        for (int32_t i = 0; i < search.slotCount(); ++i) {
            const char* p = search.position(i);
            v.push_back(p ? static_cast<int>(p - input.data()) : -1);
        }
        return v;
    }

    std::vector<std::unique_ptr<gregex>> owned;
    std::vector<const gregex*> list;
    std::string input;
    gpatternSearch search;
};

TEST_F(gpatternSearchList, AbsentPrefixLeavesItsSlotEmpty) {
    build({nullptr, "#+", "@"});
    ASSERT_EQ(run("x12ab", 0, 0), 1);
    EXPECT_EQ(slots(), (std::vector<int>{-1, 1, 3, 4}));
}

TEST_F(gpatternSearchList, PrefixPatternWithoutSuffixTakesAllInModeTwo) {
    build({"A=", "#+"});
    ASSERT_EQ(run("A=123;", 1, 2), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0, 2, 5}));
    ASSERT_EQ(run("A=123;", 1, 0), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0, 2, 3}));
}

TEST_F(gpatternSearchList, OnlyTheLastExpressionIsGreedy) {
    build({"#+", "#+"});
    ASSERT_EQ(run("12345", 1, 2), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 5}));
}

TEST_F(gpatternSearchList, EarlierExpressionsGrowWhenTheRestFails) {
    build({"#+", "#", ";"});
    ASSERT_EQ(run("x1234;", 0, 0), 1);
    EXPECT_EQ(slots(), (std::vector<int>{1, 4, 5, 6}));
    ASSERT_EQ(run("1234", 1, 1), 0);
    EXPECT_EQ(slots(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(gpatternSearchList, TopLevelAlternativesOfALaterExpressionAreRetried) {
    build({"a", "b|bc", "d"});
    ASSERT_EQ(run("abcd", 1, 1), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 3, 4}));
}

TEST_F(gpatternSearchList, AnAbsentEntryEndsTheList) {
    build({"a", nullptr, "b"});
    ASSERT_EQ(run("ab", 1, 0), 1);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, -1, -1}));
    EXPECT_EQ(run("ab", 1, 1), 0);
}

TEST_F(gpatternSearchList, OnlyAbsentEntriesSucceedAtOnce) {
    gregex uncompiled;
    list = {nullptr, &uncompiled};
    ASSERT_EQ(run("", 1, 1), 1);
    EXPECT_EQ(slots(), (std::vector<int>{-1, -1, -1}));
}

TEST_F(gpatternSearchList, WindowIsRespected) {
    build({"#+"});
    input = "12345";
    ASSERT_EQ(search.search(list.data(), 1, input.data() + 1, 2, 0, 2), 1);
    EXPECT_EQ(search.position(0), input.data() + 1);
    EXPECT_EQ(search.position(1), input.data() + 3);
    EXPECT_EQ(search.search(list.data(), 1, input.data(), -1, 0, 0), 0);
    EXPECT_EQ(search.search(list.data(), 1, input.data(), 0, 0, 0), 0);
}

// Whether a search's answer can change when more bytes follow the window: a byte wanted at
// the end, a match that had to end there, or starts too near the end left untried.
TEST_F(gpatternSearchList, TellsWhetherTheAnswerDependsOnTheWindowsEnd) {
    const struct {
        std::vector<const char*> patterns;
        const char* input;
        int anchored, mode, matched, touched;
    } cases[] = {
        {{"AB"}, "A", 1, 0, 0, 1},
        {{"AB"}, "XB", 1, 0, 0, 0},
        {{"AB"}, "ABC", 1, 0, 1, 0},
        {{"#+", ";"}, "12;", 1, 0, 1, 0},
        {{"#+", ";"}, "12", 1, 0, 0, 1},
        {{"#+"}, "12", 1, 2, 1, 1},     // the last item takes all it can, up to the end
        {{"#+"}, "12x", 1, 2, 1, 0},
        {{"@"}, "123", 0, 0, 0, 1},     // any start: the next byte is another start
        {{"#+"}, "123", 1, 1, 1, 1},    // a whole-window match ends where the window does
        {{"A", "#+|B"}, "AB", 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        owned.clear();
        list.clear();
        for (const char* t : c.patterns) {
            owned.push_back(compileArg(t));
            list.push_back(owned.back().get());
        }
        EXPECT_EQ(run(c.input, c.anchored, c.mode), c.matched);
        EXPECT_EQ(search.touchedEnd(), c.touched);
    }
}

TEST(gregexMatch, ChainMatcherEntryPoints) {
    auto re = compileArg("ab+");
    ASSERT_NE(re, nullptr);
    const std::string in = "abbbx";
    const gregex* list[] = {re.get()};
    const char* positions[2] = {in.data(), nullptr};
    EXPECT_EQ(gregexMatchAny(re.get(), in.data(), in.data() + in.size(), list, 1, positions, 2), 1);
    EXPECT_EQ(positions[1], in.data() + 4);
    EXPECT_EQ(gregexMatch(re->alternative(0), in.data(), in.data() + in.size(), nullptr, 0, nullptr, 1), 0);
    EXPECT_EQ(gregexMatch(re->alternative(0), in.data(), in.data() + 4, nullptr, 0, nullptr, 1), 1);
}

TEST(gregexLimits, PathologicalPatternGivesUpQuickly) {
    // Sixteen unbounded repeats before a byte that never comes: the ways to share the
    // window among them are astronomically many.
    auto re = compileArg(".*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*X");
    ASSERT_NE(re, nullptr);
    // The search gives up within its budget of steps, counted, not timed.
    const std::string input(300, 'a');
    const gregex* list[] = {re.get()};
    gpatternSearch search;
    EXPECT_EQ(search.search(list, 1, input.data(), static_cast<int32_t>(input.size()), 0, 0), 0);
    const int64_t budget = gregexStepBudget + gregexStepsPerStateAndByte * std::max<int64_t>(re->weight(), 1) *
                                                  static_cast<int64_t>(input.size() + 1);
    EXPECT_LE(search.steps(), budget);
    // The same pattern still matches where the work is small.
    EXPECT_EQ(searchOne(*re, "aaaX", 1, 1).ok, 1);
}

TEST(gregexLimits, AMatchFarIntoALongWindowIsStillFound) {
    // Each start that a search tries costs a few steps, more when the pattern opens with
    // alternatives; a long window must not run out of steps before its match is reached.
    const struct {
        const char* pattern;
        int filler;
    } cases[] = {
        {"(Z)Z", 600000},
        {"\"A|B|C|D|E|F|G|H|ZZ\"", 250000},
    };
    for (const auto& c : cases) {
        auto re = compileArg(c.pattern);
        ASSERT_NE(re, nullptr) << c.pattern;
        const std::string input = std::string(static_cast<size_t>(c.filler), 'a') + "ZZ";
        const Found found = searchOne(*re, input, 0, 0);
        EXPECT_EQ(found.ok, 1) << c.pattern;
        EXPECT_EQ(found.start, c.filler) << c.pattern;
    }
}

TEST(gregexLimits, ALongSetCompilesInLinearTime) {
    // A set of two million members, as a script could build one, against one of an eighth
    // of that: a compiler that copied the member list for every member would cost eight
    // times more again. Only the compile is timed: the expression of the run before goes in
    // the set-up step.
    const auto setOf = [](int members) {
        std::string pattern = "[";
        for (int i = 0; i < members; ++i) pattern += static_cast<char>('a' + i % 26);
        return pattern + "]";
    };
    constexpr int small = platform::growthSmallBufferInput, large = platform::growthLargeBufferInput;
    const std::string smallSet = setOf(small), largeSet = setOf(large);
    std::optional<gregex> re;
    const auto freshExpression = [&](int) {
        re.reset();
        re.emplace(0);
    };
    const auto compile = [&](int members) {
        const char* cursor = nullptr;
        EXPECT_EQ(re->parseArgument((members == large ? largeSet : smallSet).c_str(), &cursor, 0), 1);
    };
    const platform::growthFigures growth = platform::measureGrowth(freshExpression, compile, small, large);
    EXPECT_EQ(searchOne(*re, "0z", 0, 0).start, 1);
    EXPECT_TRUE(growth.linear()) << growth;
}

TEST(gregexLimits, DeepNestingIsRefusedNotACrash) {
    const std::string ok = std::string(150, '(') + "a" + std::string(150, ')');
    auto re = compileArg(ok);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(searchOne(*re, "xa", 0, 1).start, 1);

    const std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
    EXPECT_EQ(compileArg(deep), nullptr);
}

TEST(gregexLimits, LongChainsAndLongInputs) {
    // A chain of 100001 nodes: matching and destroying it use no recursion per node.
    std::string chain;
    for (int i = 0; i < 100000; ++i) chain += "a?";
    chain += "b";
    auto re = compileArg(chain);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(searchOne(*re, "b", 1, 1).ok, 1);

    // A long window, with a group repeated once per byte.
    std::string digits(200000, '7');
    auto greedy = compileArg("#+");
    ASSERT_NE(greedy, nullptr);
    EXPECT_EQ(searchOne(*greedy, digits, 1, 2).end, 200000);
    auto grouped = compileArg("(#)+x");
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(searchOne(*grouped, digits + "x", 1, 1).end, 200001);
}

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
        std::vector<std::unique_ptr<gregex>> owned;
        std::vector<const gregex*> list;
        std::string what;
        for (int k = maker.pick(3) + 1; k > 0; --k) {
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
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(compared, 18000);
}

TEST(gregexSearch, MatchesThatTheOldStepBudgetDropped) {
    // Digits and then no X: every start in the run tries every length of the run.
    auto digits = compileArg("#+X");
    ASSERT_NE(digits, nullptr);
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
                EXPECT_EQ(search.gaveUp(), 0);
                steps[i] += search.steps();
            }
        }
        // Four times the window: about four times the steps, far from sixteen.
        EXPECT_LT(steps[1], 5 * steps[0]) << steps[0] << " then " << steps[1];
    }
}

TEST(gregexSearch, AListThatMayMatchNothingReadsNoByteBeyondTheWindow) {
    // A list that may match nothing is tried at the window's end too, where there is no
    // byte to look at: the window is a heap block of its own size, so that the address
    // sanitizer stops a read past it.
    auto x = compileArg("x*", 0, 1);
    auto y = compileArg("y*", 0, 1);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    const std::vector<const gregex*> lists[] = {{x.get()}, {x.get(), y.get()}};
    for (const auto& list : lists) {
        for (int way = 0; way < 3; ++way) {
            gpatternSearch search;
            search.setOnePass(way != 0);
            search.setTableTrial(way != 2);
            const auto window = std::make_unique<char[]>(3);
            std::memcpy(window.get(), "abc", 3);
            // Only the end itself can be where a match must end that takes no byte.
            ASSERT_EQ(search.search(list.data(), static_cast<int32_t>(list.size()), window.get(), 3, 0, 1), 1);
            EXPECT_EQ(search.position(0), window.get() + 3) << way;
        }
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

namespace {

// Everything a search reports, for comparing the one-pass match of a plain chain with the
// backtracking search.
struct SearchReport {
    std::vector<int> slots;
    int touchedEnd = 0;
    int64_t steps = 0;
    int gaveUp = 0;
    // Answered from the table of ends: its steps count the table's places, and are not
    // compared.
    int tabled = 0;
    bool operator==(const SearchReport& other) const {
        return slots == other.slots && touchedEnd == other.touchedEnd && gaveUp == other.gaveUp &&
               (tabled != 0 || other.tabled != 0 || steps == other.steps);
    }
};

SearchReport reportOf(const std::vector<const gregex*>& list, const std::string& input, int anchored, int mode,
                      bool onePass, bool tableTrial = true) {
    gpatternSearch search;
    search.setOnePass(onePass);
    search.setTableTrial(tableTrial);
    SearchReport r;
    r.slots = searchSlots(search, list, input, anchored, mode);
    r.touchedEnd = search.touchedEnd();
    r.steps = search.steps();
    r.gaveUp = search.gaveUp();
    r.tabled = search.tabled();
    return r;
}

std::string shownReport(const SearchReport& r) {
    std::string s = "slots";
    for (int v : r.slots) s += " " + std::to_string(v);
    return s + ", touched " + std::to_string(r.touchedEnd) + ", steps " + std::to_string(r.steps) + ", gave up " +
           std::to_string(r.gaveUp);
}

// Compares both ways in every mode, anchored and not; the number of comparisons made.
int expectBothWaysAlike(const std::vector<const gregex*>& list, const std::string& input, const std::string& what) {
    int compared = 0;
    for (int anchored = 0; anchored < 2; ++anchored) {
        for (int mode = 0; mode < 3; ++mode) {
            const SearchReport onePass = reportOf(list, input, anchored, mode, true);
            const SearchReport backtracking = reportOf(list, input, anchored, mode, false);
            EXPECT_EQ(onePass, backtracking) << what << " in \"" << input << "\", anchored " << anchored << ", mode "
                                             << mode << ": " << shownReport(onePass) << " against "
                                             << shownReport(backtracking);
            ++compared;
        }
    }
    return compared;
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::filesystem::path fuzzFolder = platform::sourceFolder() / "fuzz";

}  // namespace

TEST(gregexPlainChain, OnlyChainsWithOnePathAreMatchedInOnePass) {
    const std::pair<const char*, bool> cases[] = {
        {".+", true},      {"\"#{2,5}\"", true}, {"V=#+", true},  {"AB[0-9]*", true}, {"~@.", true},
        {"#+X", false},    {"a?b", false},   {"(ab)+", false}, {"a|b", false},     {"X(#)", false},
    };
    for (const auto& [text, plain] : cases) {
        auto re = compileArg(text);
        ASSERT_NE(re, nullptr) << text;
        EXPECT_EQ(re->isPlainChain(), plain) << text;
    }
}

TEST(gregexPlainChain, AgreesWithTheBacktrackingSearch) {
    // Fixed atoms then a last one with a choice of counts, against inputs that match at
    // once, late, at the end, never, or stop short of what the chain needs.
    const char* patterns[] = {".+", "#*", "\"A{2,4}\"", "\"AB#{1,3}\"", "\"A{0,2}\"", "V=#+", "[^;]+", "~{3}", ":#", "\"x;{2,}\""};
    const char* inputs[] = {"", "A", "AA", "AAAAA", "V=12;", "12x;;", "x;x;x;", ":7", "zzV=", "AB123", "\x01\x03\x10"};
    int compared = 0;
    for (const char* text : patterns) {
        auto re = compileArg(text, 0, 1);
        ASSERT_NE(re, nullptr) << text;
        ASSERT_TRUE(re->isPlainChain()) << text;
        for (const char* input : inputs) compared += expectBothWaysAlike({re.get()}, input, text);
        // A second expression after it leaves the list to the backtracking search.
        auto after = compileArg(";");
        compared += expectBothWaysAlike({re.get(), after.get()}, "V=12;", text);
    }
    // Long searches that start again at every byte: the one-pass match hands the search
    // over once the backtracking search would remember outcomes, and both count alike.
    auto letters = compileArg("a+");
    ASSERT_NE(letters, nullptr);
    compared += expectBothWaysAlike({letters.get()}, std::string(6000, 'a') + "b", "a+");
    compared += expectBothWaysAlike({letters.get()}, std::string(300, 'a'), "a+");
    EXPECT_GT(compared, 500);
}

TEST(gregexPlainChain, AgreesWithTheBacktrackingSearchOverTheFuzzCorpora) {
    int compared = 0;
    // The pattern target's inputs: a byte of options, the pattern's line, the subject.
    for (const auto& entry : std::filesystem::directory_iterator(fuzzFolder / "pattern" / "corpus")) {
        const std::string data = fileBytes(entry.path());
        if (data.empty()) continue;
        const std::string rest = data.substr(1);
        const size_t split = rest.find('\n');
        const std::string pattern = rest.substr(0, split);
        const std::string subject = split == std::string::npos ? std::string() : rest.substr(split + 1);
        gregex re(data[0] >> 1 & 1);
        const char* cursor = nullptr;
        if (re.parseArgument(pattern.c_str(), &cursor, data[0] & 1) == 0) continue;
        compared += expectBothWaysAlike({&re}, subject, entry.path().filename().string());
    }
    // The reply-matching target's replies, every prefix, against the patterns its reply
    // lists hold.
    std::vector<std::unique_ptr<gregex>> patterns;
    for (const char* text : {".+", "#+", "A+", "@+", "B|;", ":", "#", "V=", ";"}) patterns.push_back(compileArg(text));
    for (const auto& entry : std::filesystem::directory_iterator(fuzzFolder / "family2_match" / "corpus")) {
        const std::string data = fileBytes(entry.path());
        for (size_t length = 0; data.size() > 2 && length <= data.size() - 2; ++length) {
            const std::string reply = data.substr(2, length);
            for (const auto& re : patterns) compared += expectBothWaysAlike({re.get()}, reply, entry.path().filename().string());
        }
    }
    EXPECT_GT(compared, 1000);
}

namespace {

// What a search of the list reports when answered from its table of ends, against the
// backtracking search, in every mode, anchored and not; the number of comparisons made.
int expectTableAsBacktracking(const std::vector<const gregex*>& list, const std::string& input,
                              const std::string& what) {
    int compared = 0;
    for (int anchored = 0; anchored < 2; ++anchored) {
        for (int mode = 0; mode < 3; ++mode) {
            const SearchReport fromTable = reportOf(list, input, anchored, mode, true, false);
            EXPECT_EQ(fromTable.tabled, 1) << what;
            const SearchReport backtracking = reportOf(list, input, anchored, mode, false);
            EXPECT_EQ(fromTable, backtracking) << what << " in \"" << input << "\", anchored " << anchored
                                               << ", mode " << mode << ": " << shownReport(fromTable) << " against "
                                               << shownReport(backtracking);
            // With its trial of backtracking first, the search answers alike too.
            EXPECT_EQ(reportOf(list, input, anchored, mode, true), backtracking) << what << " in \"" << input << "\"";
            ++compared;
        }
    }
    return compared;
}

}  // namespace

TEST(gregexEndTable, OnlyExpressionsOfPlainAlternativesHaveATable) {
    const std::pair<const char*, bool> cases[] = {
        {"B|;", true}, {"V=#+", true}, {"\"A{2,4}|x\"", true}, {"~@.", true}, {"#+X", false},
        {"a?b|c", false}, {"(ab)+", false}, {"a|(b)", false},
    };
    for (const auto& [text, table] : cases) {
        auto re = compileArg(text, 0, 1);
        ASSERT_NE(re, nullptr) << text;
        EXPECT_EQ(re->hasPlainAlternatives(), table) << text;
    }
}

TEST(gregexEndTable, AnswersAsTheBacktrackingSearch) {
    // Lists whose choices meet the end early, late or never: lazy runs before a separator,
    // bounded counts, alternatives of different lengths, a multi-byte last atom, one that
    // wants a byte past the end at an offset whose byte could never begin it.
    const std::vector<std::vector<const char*>> lists = {
        {"A+", "@+", "B|;"}, {"V=", "#+", ";"}, {".+", ".+", "X"}, {"\"a{2,3}\"", "\"ba{0,2}\""},
        {"B|;"},             {"ab|a", "bc|c"},   {"#*", "#"},         {"\"x|xy|xyz\"", "z{1,2}", "V="},
        {"#+", "V="},
    };
    const char* inputs[] = {"",         "A",      "AAxB",     "AAAxyz;B", "V=12;",   "V=12",    "zzV=1;V=2;",
                            "aaaab",    "aaaaab", "abc",      "ac",       "xyzzV=",  "xyzV=",   "123",     "12x",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaX",     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                            // Every list's first bytes present, but out of order or too close.
                            ";12V=",    "V;",     "V=;1",     "cab",      "B;xA"};
    int compared = 0;
    for (const auto& texts : lists) {
        std::vector<std::unique_ptr<gregex>> owned;
        std::vector<const gregex*> list;
        std::string what;
        for (const char* text : texts) {
            owned.push_back(compileArg(text, 0, 1));
            ASSERT_NE(owned.back(), nullptr) << text;
            ASSERT_TRUE(owned.back()->hasPlainAlternatives()) << text;
            list.push_back(owned.back().get());
            what += std::string(what.empty() ? "" : ", ") + text;
        }
        for (const char* input : inputs) compared += expectTableAsBacktracking(list, input, what);
    }
    EXPECT_GT(compared, 700);
}

TEST(gregexEndTable, AnswersAsTheBacktrackingSearchOverTheReplyCorpus) {
    // The reply-matching target's replies, every prefix, against the runs of patterns its
    // reply lists search as one sequence.
    const std::vector<std::vector<const char*>> runs = {{"A+", "@+", "B|;"}, {"V=", "#+", ";"}, {"@+", "B|;"},
                                                        {":", "#"}};
    std::vector<std::unique_ptr<gregex>> owned;
    std::vector<std::vector<const gregex*>> lists;
    for (const auto& texts : runs) {
        lists.emplace_back();
        for (const char* text : texts) {
            owned.push_back(compileArg(text));
            lists.back().push_back(owned.back().get());
        }
    }
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fuzzFolder / "family2_match" / "corpus")) {
        const std::string data = fileBytes(entry.path());
        for (size_t length = 0; data.size() > 2 && length <= data.size() - 2; ++length) {
            const std::string reply = data.substr(2, length);
            for (const auto& list : lists)
                compared += expectTableAsBacktracking(list, reply, entry.path().filename().string());
        }
    }
    EXPECT_GT(compared, 1000);
}
