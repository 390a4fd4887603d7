/*
 * Exercises gstr and the gparse functions through their public calls: storage, text building,
 * editing, comparison, substitution and value lists. Results are compared by length and bytes, so
 * that embedded NULs count, and null against empty is checked apart from the text. Where a call
 * should leave a buffer alone, its pointer is taken before and compared after. The strings are
 * local to each test, but the keyword lookup and the C locale belong to the whole process, so the
 * tests that use those set them up themselves.
 */
#include "foundation/gstr.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <new>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/testkeywords.h"
#include "platform/testgrowth.h"

TEST(gstrStorage, NullAndEmptyDiffer) {
    gstr s;
    EXPECT_TRUE(s.isNull());
    s.setLength(-1);
    EXPECT_TRUE(s.isNull());
    // Length 0 already matches here, but a null string has no buffer, so setLength does not return
    // early and allocates the single NUL byte that makes the string empty. The second call does
    // return early, hence the unchanged pointer.
    s.setLength(0);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    const char* before = s.data();
    s.setLength(0);
    EXPECT_EQ(s.data(), before);
}

namespace {
// Builds through a counted view, since C text would end at the first NUL in the list. An empty
// list gives an empty string, not a null one.
gstr bytes(std::initializer_list<unsigned char> list) {
    std::string s;
    for (unsigned char c : list) s.push_back(static_cast<char>(c));
    return gstr(std::string_view(s));
}
// Gives gtest a printable value, but a null string comes out as "" too, so tests that care about
// the difference check isNull as well.
std::string str(const gstr& s) { return std::string(s.view()); }
}  // namespace

// --- storage

TEST(gstrStorage, SetLength) {
    gstr s("abc");
    const char* before = s.data();
    s.setLength(-1);
    EXPECT_EQ(s.data(), before);
    EXPECT_EQ(str(s), "abc");
    s.setLength(3);
    EXPECT_EQ(s.data(), before);
    // Shortening also moves to a new buffer of exactly n + 1 bytes, with the first two bytes
    // copied and a fresh NUL at index 2.
    s.setLength(2);
    EXPECT_EQ(str(s), "ab");
    EXPECT_EQ(s.data()[2], 0);
    s.setLength(0);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
}

TEST(gstrStorage, Constants) {
    EXPECT_TRUE(gstr::nullString.isNull());
    EXPECT_FALSE(gstr::emptyString.isNull());
    EXPECT_EQ(gstr::emptyString.length(), 0);
    EXPECT_EQ(gstr::emptyString.data()[0], 0);
    gstr copy;
    copy.assignFrom(gstr::emptyString);
    EXPECT_FALSE(copy.isNull());
    // The copy gets a one-byte buffer of its own. It must not point at the static empty text,
    // which is shared and never written.
    EXPECT_NE(copy.data(), gstr::emptyString.data());
}

TEST(gstrStorage, AppendAssignTransfer) {
    gstr s;
    // Appending nothing returns before any allocation, so a null string stays null.
    EXPECT_EQ(s.append("", 0), 0);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.append("ab", 2), 2);
    s.appendChar('\0');
    s.append("c");
    EXPECT_EQ(s.length(), 4);
    // Five bytes are compared for a length of four, which takes in the closing NUL.
    EXPECT_EQ(std::memcmp(s.data(), "ab\0c", 5), 0);
    // The buffer is full here (length 4, capacity 4), so this takes the growing path: a new buffer
    // of 8 bytes plus NUL is filled from the old one before that is freed.
    s.append(s);  // a source inside the string itself
    EXPECT_EQ(s.length(), 8);
    EXPECT_EQ(std::memcmp(s.data(), "ab\0cab\0c", 9), 0);
    // Three bytes fit the capacity of 8, so the overlapping source is moved down within the same
    // buffer.
    s.assign(s.data() + 1, 3);
    EXPECT_EQ(std::memcmp(s.data(), "b\0c", 4), 0);

    gstr t("x");
    t.assignFrom(gstr::nullString);
    EXPECT_TRUE(t.isNull());
    t.assign(static_cast<const char*>(nullptr));
    EXPECT_TRUE(t.isNull());

    gstr out;
    // The buffer changes hands without a copy, and the giver is left null with length 0.
    s.moveTo(out);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(out.length(), 3);
    gstr u("old");
    u.take(out);
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(u.length(), 3);
}

// A buffer with room left (after a shorter assign, or grown ahead by appending) takes the
// next bytes in place, also from inside itself, and keeps its text NUL-terminated.
TEST(gstrStorage, RoomInTheBufferIsReused) {
    gstr s("0123456789");
    // 10 + 6 bytes need 16, more than growth by half (15), so the capacity becomes 16. The steps
    // down to the last assign to s all fit into that buffer.
    s.append("abcdef", 6);
    s.assign("xy", 2);
    EXPECT_EQ(s, std::string_view("xy"));
    EXPECT_EQ(s.data()[2], '\0');
    s.append(s);
    // The source is the "yx" in the middle of "xyxy", inside the buffer being extended.
    s.append(s.data() + 1, 2);
    EXPECT_EQ(s, std::string_view("xyxyyx"));
    EXPECT_EQ(s.data()[6], '\0');
    s.assign(s.data() + 2, 3);
    EXPECT_EQ(s, std::string_view("xyy"));
    gstr empty("");
    empty.assign("", 0);
    EXPECT_FALSE(empty.isNull());
    gstr moved(std::move(s));
    // The move carried the capacity of 16 along, so this byte also goes in without a new buffer.
    moved.append("z");
    EXPECT_EQ(moved, std::string_view("xyyz"));
}

// --- building text

// The length is a signed 32-bit count: an append that would pass it is refused like one
// that memory cannot hold, before anything is allocated or read, and the string stays as it
// was. The source is a mapping that is never read, so the test needs no memory of its own.
TEST(gstrStorage, AppendPastThirtyTwoBitsIsRefused) {
    const size_t size = static_cast<size_t>(INT32_MAX);
    void* huge = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(huge, MAP_FAILED);
    gstr s("ab");
    // With two bytes present the most that can be added is INT32_MAX - 2, so this is one byte too
    // many. The one-byte string below is likewise tested one past its limit.
    EXPECT_THROW(s.append(static_cast<const char*>(huge), INT32_MAX - 1), std::bad_alloc);
    EXPECT_EQ(s, std::string_view("ab"));
    gstr one("a");
    EXPECT_THROW(one.append(static_cast<const char*>(huge), INT32_MAX), std::bad_alloc);
    EXPECT_EQ(one, std::string_view("a"));
    munmap(huge, size);
}

TEST(gstrBuild, Numbers) {
    gstr s;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is not
    // part of the literal.
    s.appendInt(-2147483647 - 1);
    s.appendChar(' ');
    s.appendUnsigned(4294967295u);
    s.appendChar(' ');
    // Just the low byte is rendered, so 0x1AB gives AB.
    s.appendHexByte(0x1AB);
    EXPECT_EQ(str(s), "-2147483648 4294967295 AB");
}

TEST(gstrBuild, HexBytes) {
    gstr s;
    s.toHexBytes(bytes({0x01, 0xAB}));
    EXPECT_EQ(str(s), "01 AB ");
    gstr back;
    EXPECT_EQ(back.fromHexBytes(gstr("01 AB")), 1);
    EXPECT_EQ(back, bytes({0x01, 0xAB}));
    EXPECT_EQ(back.fromHexBytes(gstr("01 ab")), 1);
    EXPECT_EQ(back, bytes({0x01, 0xAB}));
    // toHexBytes puts a space after each pair, the last included, and fromHexBytes refuses that
    // final space. Text made by the one has to lose it before the other accepts it.
    EXPECT_EQ(back.fromHexBytes(s), 0);
    EXPECT_EQ(back.length(), 2);
    // A refused text leaves one byte for every pair the length allows, holding the pairs
    // read before the fault and zeros after it.
    const struct {
        const char* text;
        gstr left;
    } refused[] = {
        {"01 AG 02", bytes({0x01, 0x00, 0x00})},
        {"01-AB", bytes({0x01, 0x00})},
        {"01 AB-CD", bytes({0x01, 0xAB, 0x00})},
    };
    // The rows must be taken by reference, since gstr has no copy constructor.
    for (const auto& row : refused) {
        EXPECT_EQ(back.fromHexBytes(gstr(row.text)), 0) << row.text;
        EXPECT_EQ(back, row.left) << row.text;
    }
    // No text means no pairs, which is a success with an empty result, never a null one.
    EXPECT_EQ(back.fromHexBytes(gstr::nullString), 1);
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(back.length(), 0);
    EXPECT_EQ(back.fromHexBytes(gstr("")), 1);
    EXPECT_EQ(back.fromHexBytes(gstr("ff")), 1);
    EXPECT_EQ(back, bytes({0xFF}));
    gstr empty;
    empty.toHexBytes(gstr::nullString);
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
}

TEST(gstrBuild, EscapedChar) {
    // Bytes with a letter of their own use it, other printable bytes follow the backslash
    // unchanged, and the rest become \x with two upper-case digits. The bell, 0x07, must take the
    // \x form, because the reader turns \a into the letter a.
    const struct {
        unsigned char byte;
        const char* text;
    } cases[] = {{0x00, "\\0"}, {0x08, "\\b"}, {0x09, "\\t"}, {0x0A, "\\n"},
                 {0x0B, "\\v"}, {0x0C, "\\f"}, {0x0D, "\\r"}, {'a', "\\a"},
                 {'"', "\\\""}, {'\\', "\\\\"}, {0x07, "\\x07"}, {0xE9, "\\xE9"},
                 {0x7F, "\\x7F"}};
    for (const auto& c : cases) {
        gstr s;
        s.appendEscapedChar(c.byte);
        // Cast to int so that a failure shows the byte's number instead of a raw control
        // character.
        EXPECT_EQ(str(s), c.text) << int(c.byte);
    }
}

TEST(gstrBuild, EscapedRoundTrip) {
    gstr source = bytes({'a', '"', '\\', 0x07, 0x0A});
    gstr quoted;
    quoted.appendEscaped(source, 1);
    EXPECT_EQ(str(quoted), "\"a\\\"\\\\\\x07\\n\"");
    gstr back;
    const char* end = nullptr;
    EXPECT_EQ(back.readToken(quoted.data(), &end), 1);
    EXPECT_EQ(back, source);

    gstr plain;
    plain.appendEscaped(source, 0);
    // Without the enclosing quotes a quote mark needs no escape, but a backslash still does. This
    // form suits readToken's whole mode, where a quote is an ordinary byte.
    EXPECT_EQ(str(plain), "a\"\\\\\\x07\\n");

    // An embedded NUL must be written as \0, or the reader, which takes C text, would stop after
    // the x.
    gstr withNul = bytes({'x', 0x00, 'y'});
    gstr q;
    q.appendEscaped(withNul, 1);
    EXPECT_EQ(str(q), "\"x\\0y\"");
    EXPECT_EQ(back.readToken(q.data(), &end), 1);
    EXPECT_EQ(back, withNul);
}

TEST(gstrBuild, Quote) {
    gstr s("old");
    // quote replaces the old text and escapes nothing, so the inner quote mark stays bare.
    s.quote("a\"b", 3);
    EXPECT_EQ(str(s), "\"a\"b\"");
}

// --- editing

TEST(gstrEdit, Trim) {
    gstr s(" \t abc \r\n");
    s.trim();
    EXPECT_EQ(str(s), "abc");
    gstr blank(" \t ");
    blank.trim();
    EXPECT_FALSE(blank.isNull());
    EXPECT_EQ(blank.length(), 0);
    gstr same("x y");
    // With nothing to trim, the buffer itself must stay in place.
    const char* before = same.data();
    same.trim();
    EXPECT_EQ(same.data(), before);
}

TEST(gstrEdit, ReplaceChar) {
    gstr s("a.b.c");
    s.replaceChar('.', gstr("::"));
    EXPECT_EQ(str(s), "a::b::c");
    // A null replacement counts as empty text and so deletes the character.
    s.replaceChar(':', gstr::nullString);
    EXPECT_EQ(str(s), "abc");
    const char* before = s.data();
    s.replaceChar('z', gstr("y"));
    EXPECT_EQ(s.data(), before);
    // The text is taken up to its first NUL, so a, NUL, b comes back as just a, although z does
    // not occur in it.
    gstr embedded = bytes({'a', 0x00, 'b'});
    embedded.replaceChar('z', gstr("y"));
    EXPECT_EQ(str(embedded), "a");
}

TEST(gstrEdit, ToPrintableAscii) {
    // Letters above 0x9F turn into ASCII spellings, for example 0xC4 into Ae. Control bytes, 0x7F,
    // 0x80 and 0x9F vanish, and so does 0xA1, which has no replacement text.
    gstr s = bytes({'x', 0xC4, 0xDF, 0xFE, '\t', 0x80, 0x9F, 0xA1, 0xA9, 0x7F, 'y'});
    s.toPrintableAscii();
    EXPECT_EQ(str(s), "xAessth(C)y");
    gstr plain("plain text");
    const char* before = plain.data();
    plain.toPrintableAscii();
    EXPECT_EQ(plain.data(), before);
    gstr all;
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // never end.
    for (int c = 0xA0; c <= 0xFF; ++c) all.appendChar(static_cast<char>(c));
    all.toPrintableAscii();
    EXPECT_EQ(str(all),
              " CLb*Y|P*(C)a\"*-(R)**+/-^2^3'uP**^1o\"1/41/23/4"
              "AAAAAeAAeCEEEEIIIIDhNOOOOOe*OeUUUUeYThss"
              "aaaaaeaoaeceeeeiiiidhnoooooe/oeuuuueythy");
}

TEST(gstrEdit, IsPrintable) {
    EXPECT_EQ(gstr::nullString.isPrintable(), 1);
    EXPECT_EQ(gstr::emptyString.isPrintable(), 1);
    // Space (0x20) and tilde (0x7E) are the two ends of the printable range.
    EXPECT_EQ(gstr(" ~").isPrintable(), 1);
    EXPECT_EQ(gstr("a\tb").isPrintable(), 0);
    EXPECT_EQ(bytes({0xE9}).isPrintable(), 0);
}

// --- comparison

TEST(gstrCompare, SignedBytes) {
    EXPECT_LT(gstr("abc").compare(gstr("abd")), 0);
    EXPECT_EQ(gstr("ab").compare(gstr("abc")), -1);
    EXPECT_EQ(gstr("abc").compare(gstr("abc")), 0);
    // Bytes compare as signed: 0xE9 is -23 and 'e' is 101, giving -124. An unsigned comparison
    // would give 233 - 101 = 132 and reverse the order.
    EXPECT_EQ(bytes({0xE9}).compare(gstr("e")), -23 - 'e');
    // compare does not tell null from empty; operator== adds that test itself.
    EXPECT_EQ(gstr::nullString.compare(gstr::emptyString), 0);
    EXPECT_EQ(gstr("Hello").compareNoCase(gstr("hELLO")), 0);
    EXPECT_LT(gstr("abc").compareNoCase(gstr("ABD")), 0);
    // The two bytes differ by 0x20, as a and A do, but case folding is limited to the ASCII
    // letters.
    EXPECT_NE(bytes({0xE9}).compareNoCase(bytes({0xC9})), 0);
}

// --- substitution

TEST(gstrSubstitute, Carets) {
    gstr s;
    s.substitute(gstr("Port ^1 failed^^"), gstr("COM2"));
    EXPECT_EQ(str(s), "Port COM2 failed^");
    // substitute appends to what the string holds, so the earlier text stays in front. The null
    // seventh argument leaves nothing between the brackets.
    s.substitute(gstr("[^7]"), gstr::emptyString, gstr::emptyString, gstr::emptyString,
                 gstr::emptyString, gstr::emptyString, gstr::emptyString, gstr::nullString);
    EXPECT_EQ(str(s), "Port COM2 failed^[]");
    gstr t;
    t.substitute(gstr("end^"));
    EXPECT_EQ(str(t), "end^");
    gstr u;
    // A caret before anything but a digit or another caret is dropped and the character kept, so
    // ^a gives a. ^0 names the tenth argument.
    u.substitute(gstr("^a^0^9"), gstr::emptyString, gstr::emptyString, gstr::emptyString,
                 gstr::emptyString, gstr::emptyString, gstr::emptyString, gstr::emptyString,
                 gstr::emptyString, gstr("nine"), gstr("zero"));
    EXPECT_EQ(str(u), "azeronine");
    gstr v;
    v.substituteNumber(gstr("^1 of ^2"), -5, gstr("x"));
    EXPECT_EQ(str(v), "-5 of x");
    gstr self("me");
    // The argument is the string being extended, and it must be inserted as it was before the
    // call: me, not the partly built me<.
    self.substitute(gstr("<^1>"), self);
    EXPECT_EQ(str(self), "me<me>");
}

TEST(gstrSubstitute, Percent) {
    gstr s("old");
    // Unlike substitute, this replaces the old text. It returns the number of arguments inserted,
    // and %% does not count as one.
    EXPECT_EQ(s.substitutePercent(gstr("100%% of %"), gstr("x")), 1);
    EXPECT_EQ(str(s), "100% of x");
    EXPECT_EQ(s.substitutePercent(gstr("%a%"), gstr("-")), 2);
    EXPECT_EQ(str(s), "-a-");
    EXPECT_EQ(s.substitutePercent(gstr("a%b"), gstr::nullString), 1);
    EXPECT_EQ(str(s), "ab");
}

// --- value lists

TEST(gstrReadToken, Unquoted) {
    gstr s;
    const char* end = nullptr;
    const char* text = " abc , def";
    EXPECT_EQ(s.readToken(text, &end), 2);
    EXPECT_EQ(str(s), "abc");
    EXPECT_STREQ(end, "def");
    // One variable serves as both input and output. That works because the text pointer is passed
    // by value before end is written.
    EXPECT_EQ(s.readToken(end, &end), 1);
    EXPECT_EQ(str(s), "def");
    EXPECT_EQ(*end, 0);

    // A comma right at the start delimits an empty value, which is a result of 2 and not an error.
    EXPECT_EQ(s.readToken(",x", &end), 2);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(s.readToken("", &end), 1);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    // A quote mark or backslash has its special meaning here just when the value starts with a
    // quote; further in, both are plain bytes.
    EXPECT_EQ(s.readToken("a\\b\"c  ", &end), 1);
    EXPECT_EQ(str(s), "a\\b\"c");
}

TEST(gstrReadToken, Quoted) {
    gstr s;
    const char* end = nullptr;
    EXPECT_EQ(s.readToken("\"\\x41\"", &end), 1);
    EXPECT_EQ(str(s), "A");
    EXPECT_EQ(s.readToken(" \"a,b\" ,  next", &end), 2);
    EXPECT_EQ(str(s), "a,b");
    EXPECT_STREQ(end, "next");
    EXPECT_EQ(s.readToken("\"\"", &end), 1);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);

    // A known value is put back before the failing reads, so that a string left unchanged would be
    // noticed.
    s.assign("keep");
    EXPECT_EQ(s.readToken("\"\\x4\"", &end), 0);
    EXPECT_TRUE(s.isNull());
    s.assign("keep");
    EXPECT_EQ(s.readToken("\"abc", &end), 0);
    EXPECT_TRUE(s.isNull());
    s.assign("keep");
    // After the closing quote, white space may be followed by a comma or the end of the text,
    // nothing else.
    EXPECT_EQ(s.readToken("\"abc\" x, y", &end), 0);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.readToken("\"abc\\", &end), 0);
    EXPECT_TRUE(s.isNull());
}

TEST(gstrReadToken, Whole) {
    gstr s;
    // An address outside the texts marks end as unwritten: whole mode consumes everything and has
    // no next position to report.
    const char* end = reinterpret_cast<const char*>(&s);
    const char* const untouched = end;
    EXPECT_EQ(s.readToken(" \"a\", b\\tc", &end, 1), 1);
    EXPECT_EQ(str(s), " \"a\", b\tc");
    EXPECT_EQ(end, untouched);
    EXPECT_EQ(s.readToken("", &end, 1), 1);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.readToken("bad\\x", &end, 1), 0);
    EXPECT_TRUE(s.isNull());
}

TEST(gstrReadToken, TextInsideTheString) {
    gstr s("\"quoted\\x21\"");
    const char* end = nullptr;
    // The value is collected apart and replaces the buffer last. By then the text that end points
    // into has been freed, so end is not read here.
    EXPECT_EQ(s.readToken(s.data(), &end), 1);
    EXPECT_EQ(str(s), "quoted!");
    gstr u(" plain ");
    // The unquoted path works in place: the five bytes of plain move down one position in the same
    // buffer.
    EXPECT_EQ(u.readToken(u.data(), &end), 1);
    EXPECT_EQ(str(u), "plain");
}

TEST(gstrReadToken, ALongQuotedValueReadsInLinearTime) {
    // A value of two million escapes against one of an eighth of that: a reader that copied
    // the value for every escape would cost eight times more again. Only the read is timed:
    // the value of the run before goes in the set-up step.
    const auto quoted = [](int escapes) {
        std::string text = "\"";
        for (int i = 0; i < escapes; ++i) text += "\\t";
        return text + "\"";
    };
    constexpr int small = platform::growthSmallBufferInput, large = platform::growthLargeBufferInput;
    // Both texts are built in advance, so that making them does not count in the measured time.
    const std::string smallText = quoted(small), largeText = quoted(large);
    // Held by pointer: GCC 12 at -O3 warns, wrongly, that an optional's reset here may free
    // a text never set.
    auto value = std::make_unique<gstr>();
    const auto freshValue = [&](int) { value = std::make_unique<gstr>(); };
    const auto read = [&](int escapes) {
        const char* end = nullptr;
        EXPECT_EQ(value->readToken((escapes == large ? largeText : smallText).c_str(), &end), 1);
    };
    const platform::growthFigures growth = platform::measureGrowth(freshValue, read, small, large);
    // Each two-character escape yields one byte, so the length equals the number of escapes. The
    // value is that of the latest read, which must therefore have been the large one.
    EXPECT_EQ(value->length(), large);
    EXPECT_EQ((*value)[0], '\t');
    EXPECT_TRUE(growth.linear()) << growth;
}

TEST(gstrEscape, Table) {
    const struct {
        const char* text;
        int result;
        unsigned char byte;
        // How far the cursor must advance: two characters for a short escape, four for \x with its
        // two digits.
        int length;
    } cases[] = {{"\\0", 1, 0x00, 2}, {"\\b", 1, 0x08, 2},  {"\\t", 1, 0x09, 2},
                 {"\\n", 1, 0x0A, 2}, {"\\v", 1, 0x0B, 2},  {"\\f", 1, 0x0C, 2},
                 {"\\r", 1, 0x0D, 2}, {"\\x4a", 1, 0x4A, 4}, {"\\xFf", 1, 0xFF, 4},
                 {"\\q", 1, 'q', 2},  {"\\\\", 1, '\\', 2}, {"\\\"", 1, '"', 2},
                 {"\\x", 0, 0, 0},    {"\\xg0", 0, 0, 0},   {"\\x1", 0, 0, 0},
                 {"\\", 0, 0, 0}};
    for (const auto& c : cases) {
        const char* cursor = c.text;
        unsigned char byte = 0;
        EXPECT_EQ(gstr::interpretBackslashEscapeSequence(cursor, byte), c.result) << c.text;
        // On failure the byte and the cursor are not checked, so the zeros in those rows are
        // fillers.
        if (c.result) {
            EXPECT_EQ(byte, c.byte) << c.text;
            EXPECT_EQ(cursor - c.text, c.length) << c.text;
        }
    }
    const char* cursor = "a";
    unsigned char byte = 0;
    // Caught by hand so that the message can be compared too. Starting anywhere but at a backslash
    // is a caller's error and throws, whereas a malformed escape returns 0.
    try {
        gstr::interpretBackslashEscapeSequence(cursor, byte);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "not an escape sequence in gstr::interpretBackslashEscapeSequence()");
    }
}

TEST(gstrReadToken, ParseSingleValue) {
    gstr s;
    EXPECT_EQ(s.parseSingleValue(" one "), 1);
    EXPECT_EQ(str(s), "one");
    // readToken succeeds here with 2, but a second value is not allowed, so the string is made
    // null and the result becomes 0.
    EXPECT_EQ(s.parseSingleValue("one, two"), 0);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.parseSingleValue("\"x"), 0);
    EXPECT_EQ(s.parseSingleValue("a, b", 1), 1);
    EXPECT_EQ(str(s), "a, b");
}

// --- typed parsers

TEST(gparse, Separators) {
    const char* end = nullptr;
    EXPECT_EQ(gparseAtEnd("  "), 1);
    EXPECT_EQ(gparseAtEnd(" ,x"), 2);
    EXPECT_EQ(gparseAtEnd(" x"), 0);
    const char* text = " , \tnext";
    EXPECT_EQ(gparseSeparator(text, &end), 2);
    EXPECT_STREQ(end, "next");
    text = "  ";
    EXPECT_EQ(gparseSeparator(text, &end), 1);
    EXPECT_EQ(end, text + 2);
    // Cleared so that the next check can show that a failing call leaves end unwritten.
    end = nullptr;
    EXPECT_EQ(gparseSeparator(" x", &end), 0);
    EXPECT_EQ(end, nullptr);
}

TEST(gparse, Int32) {
    int32_t v = 0;
    EXPECT_EQ(gparseInt32("2147483647", v), 1);
    EXPECT_EQ(v, 2147483647);
    EXPECT_EQ(gparseInt32("2147483648", v), 0);
    // Negative numbers are built downwards from 0, so the lowest value is reached without passing
    // through +2147483648, which is outside the range.
    EXPECT_EQ(gparseInt32("-2147483648", v), 1);
    EXPECT_EQ(v, -2147483647 - 1);
    EXPECT_EQ(gparseInt32("-2147483649", v), 0);
    // The reader gives up at the tenth digit, when 9999999999 would exceed the limit, so the
    // length of the digit string cannot overflow its 64-bit sum.
    EXPECT_EQ(gparseInt32("99999999999999999999", v), 0);
    // Integers may not start with white space, though it is accepted after the digits.
    EXPECT_EQ(gparseInt32(" 5", v), 0);
    EXPECT_EQ(gparseInt32("5 ,", v), 2);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(gparseInt32("+5", v), 0);
    EXPECT_EQ(gparseInt32("-", v), 0);
    EXPECT_EQ(gparseInt32("- 5", v), 0);
    EXPECT_EQ(gparseInt32("", v), 0);
    EXPECT_EQ(gparseInt32("5x", v), 0);
    EXPECT_EQ(gparseInt32("-0", v), 1);
    EXPECT_EQ(v, 0);
    const char* end = nullptr;
    EXPECT_EQ(gparseInt32Prefix("12 , 13", &end, v), 2);
    EXPECT_EQ(v, 12);
    EXPECT_STREQ(end, "13");
    // Reading on from end works because the prefix form has already skipped the white space after
    // the comma.
    EXPECT_EQ(gparseInt32Prefix(end, &end, v), 1);
    EXPECT_EQ(v, 13);
    EXPECT_EQ(*end, 0);
}

TEST(gparse, UInt32AndSixteenBits) {
    uint32_t u = 0;
    EXPECT_EQ(gparseUInt32("-1", u), 0);
    EXPECT_EQ(gparseUInt32("4294967295", u), 1);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(gparseUInt32("4294967296", u), 0);
    const char* end = nullptr;
    // A final comma still answers 2, with end at the NUL, so a caller sees an empty value to come.
    EXPECT_EQ(gparseUInt32Prefix("7,", &end, u), 2);
    EXPECT_EQ(*end, 0);

    int16_t s = 0;
    EXPECT_EQ(gparseInt16("32767", s), 1);
    EXPECT_EQ(s, 32767);
    EXPECT_EQ(gparseInt16("32768", s), 0);
    EXPECT_EQ(gparseInt16("-32768", s), 1);
    EXPECT_EQ(s, -32768);
    EXPECT_EQ(gparseInt16("-32769", s), 0);
    EXPECT_EQ(gparseInt16Prefix("-3 ,4", &end, s), 2);
    EXPECT_EQ(s, -3);
    EXPECT_STREQ(end, "4");

    uint16_t w = 0;
    EXPECT_EQ(gparseUInt16("65535", w), 1);
    EXPECT_EQ(w, 65535);
    EXPECT_EQ(gparseUInt16("65536", w), 0);
    // The unsigned parsers take no sign at all, not even on zero.
    EXPECT_EQ(gparseUInt16("-0", w), 0);
    EXPECT_EQ(gparseUInt16Prefix("9", &end, w), 1);
    EXPECT_EQ(w, 9);
}

TEST(gparse, Real) {
    double d = 0;
    EXPECT_EQ(gparseReal("1e999", d), 0);
    EXPECT_EQ(gparseReal("-1e999", d), 0);
    // strtod skips leading white space, so reals accept it where integers do not.
    EXPECT_EQ(gparseReal(" 2.5", d), 1);
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(gparseReal("-1.25e2 , x", d), 2);
    EXPECT_DOUBLE_EQ(d, -125.0);
    EXPECT_EQ(gparseReal("", d), 0);
    EXPECT_EQ(gparseReal("abc", d), 0);
    EXPECT_EQ(gparseReal("1.5x", d), 0);
    EXPECT_EQ(gparseReal("1e-400", d), 1);  // underflow is not refused
    const char* end = nullptr;
    EXPECT_EQ(gparseRealPrefix("3.75, 4", &end, d), 2);
    EXPECT_DOUBLE_EQ(d, 3.75);
    EXPECT_STREQ(end, "4");
}

TEST(gparse, RealIgnoresTheProcessLocale) {
    // A locale whose decimal separator is a comma, when the machine has one.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
    // Copied into a string, because the text setlocale returns may be overwritten by the calls
    // that follow.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : candidates) {
        // Stops at the first locale that is installed. With C.UTF-8 or none, the separator stays a
        // dot and the check below passes without being put to the test.
        if (std::setlocale(LC_NUMERIC, name)) break;
    }
    double d = 0;
    // Under a comma locale plain strtod would stop after the 1, and the remaining .5 would make
    // the parse fail.
    EXPECT_EQ(gparseReal("1.5", d), 1);
    EXPECT_DOUBLE_EQ(d, 1.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(gparse, IpAddress) {
    uint32_t a = 0;
    EXPECT_EQ(gparseIpAddress("192.168.1.2", a), 1);
    EXPECT_EQ(a, 192u | (168u << 8) | (1u << 16) | (2u << 24));
    EXPECT_EQ(gparseIpAddress("127.0.0.2", a, 1), 0);
    EXPECT_EQ(gparseIpAddress("127.0.0.2", a, 0), 1);
    EXPECT_EQ(gparseIpAddress("224.0.0.1", a, 1), 0);
    EXPECT_EQ(gparseIpAddress("223.0.0.1", a, 1), 1);
    EXPECT_EQ(gparseIpAddress("224.0.0.1", a, 0), 1);
    EXPECT_EQ(gparseIpAddress("127.0.0.1", a, 1), 1);
    EXPECT_EQ(gparseIpAddress("0.1.2.3", a, 1), 0);
    EXPECT_EQ(gparseIpAddress("0.1.2.3", a, 0), 1);
    EXPECT_EQ(gparseIpAddress("256.0.0.1", a), 0);
    EXPECT_EQ(gparseIpAddress("1.2.3", a), 0);
    EXPECT_EQ(gparseIpAddress("1.2.3.4.5", a), 0);
    EXPECT_EQ(gparseIpAddress("1..3.4", a), 0);
    EXPECT_EQ(gparseIpAddress(" 1.2.3.4", a), 0);
    EXPECT_EQ(gparseIpAddress("1.2.3.4 ,", a), 2);
    const char* end = nullptr;
    EXPECT_EQ(gparseIpAddressPrefix("10.0.0.1, 10.0.0.2", &end, a, 1), 2);
    EXPECT_EQ(a, 10u | (1u << 24));
    EXPECT_STREQ(end, "10.0.0.2");
}

TEST(gparse, KeywordId) {
    int id = -5;
    // Clears whatever lookup may be installed; without one, every word is refused.
    gsetKeywordLookup(nullptr);
    EXPECT_EQ(gparseKeywordId("YES", id), 0);
    testKeywords keywords{{"YES", 7}, {"NO", 8}};
    // The word comes through readToken, so surrounding white space and quotes are dropped before
    // the lookup.
    EXPECT_EQ(gparseKeywordId(" YES ", id), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(gparseKeywordId("\"NO\", 3", id), 2);
    EXPECT_EQ(id, 8);
    EXPECT_EQ(gparseKeywordId("MAYBE", id), 0);
    // The unclosed quote fails in readToken, before the word is looked up.
    EXPECT_EQ(gparseKeywordId("\"YES", id), 0);
    const char* end = nullptr;
    EXPECT_EQ(gparseKeywordIdPrefix("NO , YES", &end, id), 2);
    EXPECT_EQ(id, 8);
    EXPECT_STREQ(end, "YES");
    EXPECT_EQ(gparseKeywordIdPrefix(end, &end, id), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(*end, 0);
}
