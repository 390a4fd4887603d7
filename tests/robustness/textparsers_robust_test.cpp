// Text parsers fed mutated text: value-list tokens and the typed parsers, number formats,
// patterns (compiled, then searched under the step budget), and the picture decoders.
// Each must answer one of its statuses and never read outside the text it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/gcolor.h"
#include "foundation/gnumformat.h"
#include "foundation/grect.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "platform/testgrowth.h"
#include "screens/gdib.h"
#include "screens/gimage.h"
#include "station/gkeyword.h"
#include "tests/robustness/mutator.h"

using namespace robust;

namespace {

// Runs check over the seeds and `iterations` mutations of them. The parsers take C text,
// so every input is held in a std::string (a NUL inside simply ends the text early).
template <class Check>
void fuzzText(const std::vector<std::string>& seeds, int iterations, uint32_t seed, Check check) {
    // The seeds run unchanged first, so a parser that fails on ordinary text is reported before
    // any mutation clouds the cause.
    for (const std::string& s : seeds) {
        check(s);
        if (::testing::Test::HasFailure()) return;
    }
    // The same seed number gives the same run of inputs, so a failure can be repeated. Text tests
    // pass true here, while the picture decoders, which take raw bytes, pass false.
    Mutator mutator(seed, true);
    for (int i = 0; i < iterations; ++i) {
        const std::string input = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))], seeds);
        check(input);
        // Stops at the first bad input and prints it; without this a single fault would be
        // reported again for thousands of inputs. The check itself need not name its input.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "input " << quoted(input);
            return;
        }
    }
}

// An end position must lie inside the text, its terminating NUL included.
void expectInside(const char* text, const char* end, const std::string& what) {
    // Null means that the parser set no position, which is allowed.
    if (end == nullptr) return;
    // Measured with strlen and not taken from the std::string: after a NUL inside the input the
    // string goes on, but for the parser the text is over, and a position beyond that NUL is an
    // error.
    const size_t length = std::strlen(text);
    EXPECT_TRUE(end >= text && end <= text + length) << what << ": end outside the text";
}

void expectStatus(int status, std::initializer_list<int> allowed, const std::string& what) {
    bool ok = false;
    for (int a : allowed) ok = ok || a == status;
    EXPECT_TRUE(ok) << what << ": status " << status;
}

// Shared by the token walk and the typed parsers, so each parser also gets text meant for the
// others. The numbers sit at type limits: 4294967295 fits 32 bits unsigned but not signed, 65535
// and -32768 do the same for 16 bits.
const std::vector<std::string> valueLists = {
    "9600, 8, NONE, 1",
    "\"quoted \\\"text\\\" \\x41\\r\\n\", next",
    "1, 2, 3",
    "name",
    "\"a,b\", \"\", ,x",
    "  leading, trailing  ",
    "-2147483648, 4294967295, 65535, -32768",
    "1.5e-3, -0.0, 1e308",
    "192.168.1.200, 10.0.0.1",
    "RR-GG-BB",
    "0A-FF-10",
    "10, 20, 300, 400",
};

TEST(textParsers, valueListTokens) {
    stationKeywordTable();  // lets the keyword parser find words
    fuzzText(valueLists, 3000, 21, [](const std::string& input) {
        const char* text = input.c_str();
        // Walk the list token by token; every step must move forward or stop.
        const char* p = text;
        // The break below already ends a walk that stands still; the guard also bounds the number
        // of steps.
        for (int guard = 0; guard < 10000; ++guard) {
            gstr token;
            // Null again for every token, so that a position left from the step before cannot pass
            // for a new one.
            const char* end = nullptr;
            const int r = token.readToken(p, &end, 0);
            expectStatus(r, {0, 1, 2}, "readToken");
            expectInside(text, end, "readToken");
            // Only status 2 with a position beyond p goes on to another token. Statuses 0 and 1
            // end the walk, as does an end that did not move, which would read the same token for
            // ever.
            if (r != 2 || end == nullptr || end <= p) break;
            p = end;
        }
        // One object serves both calls, so the second parse starts with whatever the first left in
        // it.
        gstr whole;
        expectStatus(whole.parseSingleValue(text, 0), {0, 1, 2}, "parseSingleValue");
        expectStatus(whole.parseSingleValue(text, 1), {0, 1, 2}, "parseSingleValue(whole)");
    });
}

TEST(textParsers, typedValues) {
    stationKeywordTable();
    fuzzText(valueLists, 3000, 22, [](const std::string& input) {
        const char* text = input.c_str();
        // Shared by the prefix parsers below. As all of them get the same text, a position that
        // one leaves behind is still inside it when the next one sets none.
        const char* end = nullptr;
        // These outputs stay unset and are never read: the test judges statuses and end positions,
        // not the numbers parsed.
        int32_t i32;
        uint32_t u32;
        int16_t i16;
        uint16_t u16;
        double real;
        int id;
        expectStatus(gparseInt32(text, i32), {0, 1, 2}, "gparseInt32");
        expectStatus(gparseInt32Prefix(text, &end, i32), {0, 1, 2}, "gparseInt32Prefix");
        expectInside(text, end, "gparseInt32Prefix");
        expectStatus(gparseUInt32Prefix(text, &end, u32), {0, 1, 2}, "gparseUInt32Prefix");
        expectInside(text, end, "gparseUInt32Prefix");
        expectStatus(gparseInt16Prefix(text, &end, i16), {0, 1, 2}, "gparseInt16Prefix");
        expectStatus(gparseUInt16Prefix(text, &end, u16), {0, 1, 2}, "gparseUInt16Prefix");
        expectStatus(gparseRealPrefix(text, &end, real), {0, 1, 2}, "gparseRealPrefix");
        expectInside(text, end, "gparseRealPrefix");
        expectStatus(gparseIpAddressPrefix(text, &end, u32, 0), {0, 1, 2}, "gparseIpAddressPrefix");
        expectStatus(gparseIpAddress(text, u32, 1), {0, 1, 2}, "gparseIpAddress");
        expectStatus(gparseKeywordIdPrefix(text, &end, id), {0, 1, 2}, "gparseKeywordIdPrefix");
        expectInside(text, end, "gparseKeywordIdPrefix");
        expectStatus(gparseSeparator(text, &end), {0, 1, 2}, "gparseSeparator");
        // The answer is ignored, as with the two timeout parses below; the calls are made only to
        // see that they come through any text.
        gparseAtEnd(text);

        gtimeout t;
        t.parse(text);
        t.parsePrefix(text, &end);
        expectInside(text, end, "gtimeout::parsePrefix");
        grect r;
        // Cleared so that the check after parseFourInts judges this parser's own position and not
        // the one from parsePrefix.
        end = nullptr;
        expectStatus(parseFourInts(r, text, &end), {0, 1, 2}, "parseFourInts");
        expectInside(text, end, "parseFourInts");
        gcolor c;
        end = nullptr;
        expectStatus(c.parse(text, &end), {0, 1, 2}, "gcolor::parse");
        expectInside(text, end, "gcolor::parse");
    });
}

TEST(textParsers, numberFormats) {
    // Some seeds are too large on purpose: twenty hexadecimal F digits are 80 bits, and 1e99999 is
    // far above the largest double, about 1.8e308. They drive the parser towards its overflow
    // result.
    const std::vector<std::string> seeds = {"12345", "-1.25e+10", "$7FFFFFFF", "%1011", "&777", "0.5;",
                                            "1,5", "FFFFFFFFFFFFFFFFFFFF", "1e99999", "9.9.9", "+"};
    // Every input meets all five formats, so "1,5" is read both with a point and with a comma as
    // the decimal sign. The last argument is null, empty or a set of characters.
    const gnumFormat formats[] = {gnumFormat(0, '.', nullptr), gnumFormat(10, '.', ""), gnumFormat(16, '.', ";,"),
                                  gnumFormat(2, ',', nullptr), gnumFormat(8, '.', " ")};
    fuzzText(seeds, 3000, 23, [&](const std::string& input) {
        const char* text = input.c_str();
        for (const gnumFormat& f : formats) {
            const char* end = nullptr;
            double value = 0;
            const int r = f.parse(text, &end, value, 1);
            EXPECT_TRUE(r >= gnumFormat::ok && r <= gnumFormat::overflow) << "gnumFormat::parse " << r;
            expectInside(text, end, "gnumFormat::parse");
            // This overload has no place for a value, so overflow is not among its results: s must
            // stay below it, where r above may equal it.
            const int s = f.parse(text, &end, 0);
            EXPECT_TRUE(s >= gnumFormat::ok && s < gnumFormat::overflow) << "gnumFormat::parse (skip) " << s;
            expectInside(text, end, "gnumFormat::parse (skip)");
        }
    });
}

TEST(textParsers, patternsCompileAndSearchWithinTheBudget) {
    // The last two probe the arithmetic on repeat counts: 2147483646 is one below the int32_t
    // limit, and 2000000000 repeated twice makes 4000000000, which is past it.
    const std::vector<std::string> patterns = {
        "OK#+",        "\"#\\r\"",       "(ab|c)d{2}",     "[^0-9]*X",   "a{2,5}b*",  "(a|bc){3}",
        "[]a]+.",      "\"[\\]\\\"x]\"", "(#)+x",          "x{2}",       "ERR.*",     "((a)(b))+",
        ".*.*.*.*.*Z", "a{2147483646}",  "(a{2000000000}){2}",
    };
    const std::vector<std::string> subjects = {"OK123", "abcdd", "xxxxX", "ERR 42\r", "aaaaaaaaaaaaaaaaaaaaaaaab",
                                               std::string(40, 'a')};
    // Subjects have a mutator of their own, apart from the one fuzzText uses for patterns, so
    // drawing a subject does not shift the sequence of patterns.
    Mutator subjectMutator(24, true);
    fuzzText(patterns, 1000, 25, [&](const std::string& input) {
        for (int braces = 0; braces < 2; ++braces) {
            gregex re(braces);
            const char* cursor = nullptr;
            const int r = re.parseArgument(input.c_str(), &cursor, braces);
            expectStatus(r, {0, 1, 2}, "gregex::parseArgument");
            expectInside(input.c_str(), cursor, "gregex::parseArgument");
            // This name hides the quoted() function within the loop, so that function cannot be
            // called here; fuzzText prints the failing input instead.
            gregex quoted(0);
            quoted.compile(input.c_str(), 1, braces, braces);
            // Keeps the first entry of the list below a compiled expression. The second may be
            // null, and the search is given a count of 2 even then.
            if (!re.isCompiled()) continue;
            const std::string subject =
                subjectMutator.mutate(subjects[subjectMutator.below(static_cast<uint32_t>(subjects.size()))]);
            const gregex* list[2] = {&re, quoted.isCompiled() ? &quoted : nullptr};
            gpatternSearch search;
            // Runs the last two arguments as (0, 0), (1, 1) and (0, 2). The same search object
            // serves all three, so each run begins with what the one before left.
            for (int mode = 0; mode < 3; ++mode) {
                // The subject goes in with its size, so NUL bytes that the mutator puts in are
                // part of what is searched.
                const int found = search.search(list, 2, subject.data(), static_cast<int32_t>(subject.size()),
                                                mode == 1, mode);
                expectStatus(found, {0, 1}, "gpatternSearch::search");
                // Positions are looked at only after a match, and a slot may still be null then. A
                // position equal to the subject's end is valid, since a match can reach the last
                // byte.
                for (int32_t k = 0; found && k < search.slotCount(); ++k) {
                    const char* at = search.position(k);
                    if (at) {
                        EXPECT_TRUE(at >= subject.data() && at <= subject.data() + subject.size());
                    }
                }
            }
        }
    });
}

TEST(textParsers, nastyPatterns) {
    // Deep nesting is refused rather than recursed into; a catastrophic pattern gives up
    // at the step budget.
    const std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
    gregex re(0);
    const char* cursor = nullptr;
    // Status 0 is the refusal. The same object then has to accept a flat line of 4096 letters,
    // which shows that depth is what counts and that a refusal does not spoil the object for the
    // next pattern.
    EXPECT_EQ(re.parseArgument(deep.c_str(), &cursor, 0), 0);
    const std::string longLine(4096, 'a');
    EXPECT_NE(re.parseArgument(longLine.c_str(), &cursor, 0), 0);

    gregex slow(0);
    // Catastrophic because the nested repeats can divide a run of n letters in 2 to the power n -
    // 1 ways, and with no b in the subject a plain backtracking search would try them all before
    // failing.
    ASSERT_NE(slow.parseArgument("(a+)+b", &cursor, 0), 0);
    const std::string subject(3000, 'a');
    const gregex* list[1] = {&slow};
    gpatternSearch search;
    EXPECT_EQ(search.search(list, 1, subject.data(), static_cast<int32_t>(subject.size()), 0, 0), 0);
    // Within the budget of steps for its window, counted, not timed.
    const int64_t budget = gregexStepBudget + gregexStepsPerStateAndByte * std::max<int64_t>(slow.weight(), 1) *
                                                  static_cast<int64_t>(subject.size() + 1);
    // For this subject of 3000 bytes the allowance per state and byte is multiplied by 3001 and by
    // the weight, which counts as at least 1 so that the product cannot vanish.
    EXPECT_LE(search.steps(), budget);

    // A repeat count near the top of the range against a short subject.
    gregex huge(0);
    ASSERT_NE(huge.parseArgument("a{2147483646}", &cursor, 0), 0);
    const gregex* one[1] = {&huge};
    // No match is possible, since 3000 letters cannot fill 2147483646 repeats. The search object
    // is the one that has just run the slow pattern, so it must also start afresh here.
    EXPECT_EQ(search.search(one, 1, subject.data(), static_cast<int32_t>(subject.size()), 0, 2), 0);
}

// A station-file PATTERN line of one long literal compiles in time linear in its length:
// two million bytes against an eighth of that. Only the compile is timed: the expression of
// the run before goes in the set-up step.
TEST(textParsers, aLongLiteralCompilesInLinearTime) {
    constexpr int small = platform::growthSmallBufferInput, large = platform::growthLargeBufferInput;
    const std::string smallText(small, 'a'), largeText(large, 'a');
    std::optional<gregex> re;
    const auto freshExpression = [&](int) {
        re.reset();
        re.emplace(0);
    };
    const auto compile = [&](int length) {
        const char* cursor = nullptr;
        // Both texts exist before the measuring starts and the choice between them copies neither,
        // so the time is that of the compile. Status 1 is demanded at both sizes, since a quick
        // refusal would look cheap.
        EXPECT_EQ(re->parseArgument((length == large ? largeText : smallText).c_str(), &cursor, 0), 1);
    };
    const platform::growthFigures growth = platform::measureGrowth(freshExpression, compile, small, large);
    EXPECT_TRUE(growth.linear()) << growth;
}

// --- picture decoders

TEST(pictureDecoders, imageRuns) {
    // Runs of (value, count - 1), never crossing a row.
    const std::vector<bytes> seeds = {
        {1, 2, 255, 0, 4, 0, 5, 1},  // 4 x 2
        {7, 3},                      // 4 x 1
        {0, 0, 215, 0, 255, 0, 10, 0},
    };
    // The size is drawn apart from the runs, so they often disagree: {7, 3} is four pixels and
    // fills 4 x 1 but not 4 x 2. The large sizes test the area arithmetic, as 65536 x 65536 is 2
    // to the power 32 and becomes 0 in 32 bits.
    const int32_t sizes[][2] = {{4, 2}, {4, 1}, {2, 2}, {1, 1}, {0, 0}, {-1, 5}, {32767, 1}, {1, 32767},
                                {32768, 1}, {8192, 8192}, {2147483647, 2147483647}, {65536, 65536}};
    Mutator mutator(26, false);
    for (int i = 0; i < 3000; ++i) {
        const bytes input = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))], seeds);
        const auto& size = sizes[mutator.below(sizeof sizes / sizeof sizes[0])];
        gimage image;
        const int r = image.decode(size[0], size[1], input.data(), input.size());
        ASSERT_TRUE(r == 0 || r == 1) << quoted(input);
        // An accepted picture must survive a round trip. The new encoding is not compared with the
        // input, because the same pixels can be split into runs in more than one way.
        if (r == 1) {
            ASSERT_EQ(image.width(), size[0]);
            gstr again;
            ASSERT_EQ(image.encode(size[0], size[1], again), 1);
            gimage copy;
            ASSERT_EQ(copy.decode(size[0], size[1], again), 1) << "a picture's own encoding does not decode";
        }
    }
}

// Stores the lowest byte first, as .bmp headers need: 1078, or 0x436, becomes 36 04 00 00. The
// four bytes must already exist, since nothing here makes b longer.
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A .bmp of 3 x 2 pixels, 8 bits, with a full colour table.
bytes smallBitmap(int32_t height) {
    // 1086 bytes: a file header of 14, an info header of 40, 256 colours of 4 bytes, and two rows
    // of 4, since rows of three pixels are padded to a multiple of four.
    bytes b(14 + 40 + 1024 + 8, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    // The offset of the pixels, 1078: everything before them.
    put32(b, 10, 14 + 40 + 1024);
    put32(b, 14, 40);
    put32(b, 18, 3);
    // A negative height marks rows stored from the top down. The cast keeps its bits, so -2 is
    // stored as 0xFFFFFFFE.
    put32(b, 22, uint32_t(height));
    b[26] = 1;
    b[28] = 8;
    for (int i = 0; i < 256; ++i) b[54 + size_t(i) * 4] = uint8_t(i);
    const uint8_t rows[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::copy(rows, rows + 8, b.begin() + 54 + 1024);
    return b;
}

TEST(pictureDecoders, bitmapFiles) {
    const std::vector<bytes> seeds = {smallBitmap(2), smallBitmap(-2)};
    for (const bytes& s : seeds) {
        gdib dib;
        // Both seeds must load as they are; otherwise the mutations below would only ever exercise
        // the refusals.
        ASSERT_EQ(dib.loadResource(s.data(), s.size()), 1);
    }
    // Mutations aimed at the two headers, where the sizes and offsets live.
    Mutator mutator(27, false);
    for (int i = 0; i < 3000; ++i) {
        bytes input = seeds[mutator.below(2)];
        // One input in four is mutated as a whole. The headers are 54 of 1086 bytes, so changes
        // spread over the file would seldom reach them, and the other three in four go there
        // directly.
        if (mutator.below(4) == 0) {
            input = mutator.mutate(input, seeds);
        } else {
            bytes head(input.begin(), input.begin() + 54);
            head = mutator.mutate(head);
            // Erased and inserted again instead of overwritten, so that a head which comes back
            // longer or shorter than 54 bytes also works and shifts the colours and pixels behind
            // it.
            input.erase(input.begin(), input.begin() + 54);
            input.insert(input.begin(), head.begin(), head.end());
        }
        gdib dib;
        const int r = dib.loadResource(input.data(), input.size());
        ASSERT_TRUE(r == 0 || r == 1) << quoted(input, 80);
        if (r == 1) {
            const auto& bitmap = dib.bitmap();
            ASSERT_GT(bitmap.width, 0);
            // Widened before multiplying, so the product cannot wrap in 32 bits. A negative height
            // would turn into a huge number here and fail, so this line also demands that loading
            // leaves the height positive or zero.
            ASSERT_GE(bitmap.pixels.size(), size_t(bitmap.width) * size_t(bitmap.height));
        }
    }
    // Sizes at the edges over a short file.
    for (uint32_t w : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 65536u}) {
        // Read as signed numbers, 0xFFFFFFFF is -1 and 0x80000000 is the lowest int32_t, whose
        // positive counterpart does not fit the type: a trap for code that negates a height.
        for (uint32_t h : {1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 65536u}) {
            bytes b = smallBitmap(2);
            put32(b, 18, w);
            put32(b, 22, h);
            gdib dib;
            const int r = dib.loadResource(b.data(), b.size());
            ASSERT_TRUE(r == 0 || r == 1);
            if (r == 1) {  // only a size the 8 pixel bytes can hold
                // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass
                // as a small picture.
                EXPECT_LE(int64_t(dib.bitmap().width) * dib.bitmap().height, 8) << w << " x " << h;
            }
        }
    }
}

}  // namespace
