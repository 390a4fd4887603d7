/*
 * Pins the byte formats of gstream, and of gstr on top of it, by writing values into a
 * gmemoryStream, flushing it, comparing the result with literal bytes and, in many tests, reading
 * the value back from the same stream. The flush has to come first, because a read takes what has
 * reached the stream and not what is still buffered. Expected values are spelled out or taken from
 * the C library, so a writer and a reader that go wrong in the same way still fail. Failures are
 * compared as fsocketError codes, which codeOf extracts.
 */
#include "foundation/gstream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "foundation/gstr.h"

namespace {

// Each int is cut to its low byte, so numbers such as 0xFF and characters such as 'a' can stand in
// one list.
std::vector<uint8_t> bytesOf(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Flushes first: a 23-byte real does not fill the buffer, so without the flush the text would
// still be missing from the stream.
std::string written(gmemoryStream& s) {
    s.flush();
    return s.text();
}

// 0 stands for "nothing was thrown". An exception of another type is not caught here and fails the
// test that called.
int32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const fsocketError& e) {
        return e.code();
    }
    return 0;
}

// A stream that records what reaches it in a vector that outlives the stream.
class recordingStream : public gstream {
public:
    explicit recordingStream(std::vector<uint8_t>& sink) : m_sink(sink) {}
    void writeRaw(const void* bytes, int32_t n) override {
        auto p = static_cast<const uint8_t*>(bytes);
        m_sink.insert(m_sink.end(), p, p + n);
    }
    // readRaw is pure in gstream and may not return without the bytes asked for, so a stream that
    // only records has to throw.
    void readRaw(void*, int32_t) override { throw fsocketError(fsocketError::closedByPeer); }

private:
    std::vector<uint8_t>& m_sink;
};

}  // namespace

// --- buffering

TEST(gstream, GathersWritesIntoBlocksOf512) {
    gmemoryStream s;
    uint8_t b = 7;
    // 511 bytes leave the buffer one short of full, so nothing is passed on yet. The 512th byte
    // causes the raw write within its own call, not at the next one.
    for (int i = 0; i < 511; ++i) s.write(&b, 1);
    EXPECT_EQ(s.rawWrites(), 0);
    EXPECT_EQ(s.buffered(), 511);
    s.write(&b, 1);
    EXPECT_EQ(s.rawWrites(), 1);
    EXPECT_EQ(s.bytes().size(), 512u);
    EXPECT_EQ(s.buffered(), 0);
    s.flush();
    EXPECT_EQ(s.rawWrites(), 1);   // nothing buffered: nothing passed on

    // A large write passes whole blocks and keeps the rest, in order.
    gmemoryStream big;
    std::vector<uint8_t> data(1300);
    // The pattern repeats only every 256 bytes, so a byte dropped or doubled inside the data
    // shifts what follows and shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // One byte ahead of the large write puts it off the block boundary: 1301 bytes in all, of
    // which two raw writes carry 1024 and 277 stay buffered until the flush.
    big.writeByte(0xAA);
    big.write(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(big.rawWrites(), 2);
    EXPECT_EQ(big.buffered(), 1301 - 1024);
    big.flush();
    ASSERT_EQ(big.bytes().size(), 1301u);
    EXPECT_EQ(big.bytes()[0], 0xAA);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), big.bytes().begin() + 1));
}

TEST(gstream, DestructorDropsBufferedBytes) {
    // The sink lives outside the stream so that it can be inspected after the destructor has run.
    // The base destructor could not pass the bytes on in any case: by then the derived writeRaw is
    // gone.
    std::vector<uint8_t> sink;
    {
        recordingStream s(sink);
        s.writeInt32(1);
    }
    EXPECT_TRUE(sink.empty());
}

TEST(gstream, ReadsGoStraightToTheSourceWithoutFlushing) {
    gmemoryStream s(bytesOf({0, 0, 1, 0}));
    // The four pending bytes must stay in the buffer during the read. Had the read flushed them,
    // bytes() would be eight long. The value read is 0x00000100, which is 256.
    s.writeInt32(5);
    int32_t v = 0;
    EXPECT_EQ(s.readInt32(v), 256);
    EXPECT_EQ(v, 256);
    EXPECT_TRUE(s.bytes().size() == 4 && s.buffered() == 4);   // the read bytes, and the write still pending
}

TEST(gstream, PeerVersionDefaultsToOwnVersion) {
    gmemoryStream s;
    // A fresh stream takes its peer to be of ownVersion, so encodings for older peers come into
    // play only after setPeerVersion.
    EXPECT_EQ(s.peerVersion(), 600u);
    s.setPeerVersion(516);
    EXPECT_EQ(s.peerVersion(), 516u);
}

// --- integers

TEST(gstream, Int32IsBigEndian) {
    // 0x12345678 has four different bytes, so a wrong order shows; -1 alone would pass in any
    // order. The negative values check that the sign bit travels.
    struct Case {
        int32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, bytesOf({0, 0, 0, 1})},
        {-1, bytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
        {0x12345678, bytesOf({0x12, 0x34, 0x56, 0x78})},
        {INT32_MIN, bytesOf({0x80, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        gmemoryStream s;
        s.writeInt32(c.value);
        s.flush();
        EXPECT_EQ(s.bytes(), c.bytes) << c.value;
        int32_t back = 0;
        EXPECT_EQ(s.readInt32(back), c.value);
        EXPECT_EQ(back, c.value);
    }
    gmemoryStream u;
    // Above INT32_MAX, so a detour through a signed value that lost the top bit would show.
    u.writeUInt32(0xFEDCBA98u);
    u.flush();
    EXPECT_EQ(u.bytes(), bytesOf({0xFE, 0xDC, 0xBA, 0x98}));
    uint32_t back = 0;
    EXPECT_EQ(u.readUInt32(back), 0xFEDCBA98u);
}

TEST(gstream, ShortReadThrowsAndConsumesNothing) {
    gmemoryStream s(bytesOf({1, 2, 3}));
    // 99 must survive: the variable is stored to only once all four bytes have arrived. The three
    // bytes there are stay unread as well, so a failed read takes nothing.
    int32_t v = 99;
    EXPECT_EQ(codeOf([&] { s.readInt32(v); }), fsocketError::shortFileRead);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(s.remaining(), 3u);
}

// --- reals

TEST(gstream, DoubleTextIsExactly23Bytes) {
    const double inf = HUGE_VAL;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The length 23 is given because the text ends in a NUL byte: 17 letters and blanks, 5 blanks
    // of padding and the NUL. Without it the string would stop before the NUL and be one byte
    // short.
    const std::string positive("positive infinity     \0", 23);
    const std::string negative("negative infinity     \0", 23);
    struct Case {
        double value;
        // From version 600 on, an infinity travels as words. A peer of 599 gets
        // 1.797693134862315e+308 instead, one step below the rounded text of DBL_MAX, whose last
        // digit 6 would read back as infinity. NaN has no text of its own and is sent like
        // positive infinity, whatever its sign bit.
        uint32_t peer;
        // Sixteen significant digits of the double's exact value, not of the number typed in the
        // source: the double nearest to 1e23 lies slightly below it, hence 9.999999999999999e+022.
        // The exponent has three digits even when it is zero.
        std::string text;
    } cases[] = {
        {1.0, 600, "+1.000000000000000e+000"},
        {-0.0025, 600, "-2.500000000000000e-003"},
        {0.0, 600, "+0.000000000000000e+000"},
        {123456.789, 600, "+1.234567890000000e+005"},
        {2.0 / 3.0, 600, "+6.666666666666666e-001"},
        {1e23, 600, "+9.999999999999999e+022"},
        {1e-300, 600, "+1.000000000000000e-300"},
        {4.9406564584124654e-324, 600, "+4.940656458412465e-324"},
        {DBL_MAX, 600, "+1.797693134862316e+308"},
        {-DBL_MAX, 600, "-1.797693134862316e+308"},
        {inf, 600, positive},
        {-inf, 600, negative},
        {nan, 600, positive},
        {-nan, 600, positive},
        {inf, 601, positive},
        {inf, 599, "+1.797693134862315e+308"},
        {-inf, 599, "-1.797693134862315e+308"},
        {nan, 599, "+1.797693134862315e+308"},
        {1.0, 0, "+1.000000000000000e+000"},
    };
    for (const auto& c : cases) {
        gmemoryStream s;
        s.setPeerVersion(c.peer);
        s.writeDouble(c.value);
        EXPECT_EQ(written(s), c.text) << c.value << " peer " << c.peer;
    }
}

// An older peer that is sent an infinity reads back a finite value, the largest there is
// below it, with the sign kept.
TEST(gstream, ClampedInfinityReadsBackFinite) {
    for (double value : {HUGE_VAL, -HUGE_VAL}) {
        gmemoryStream s;
        s.setPeerVersion(599);
        s.writeDouble(value);
        s.flush();
        double back = 0;
        s.readDouble(back);
        EXPECT_TRUE(std::isfinite(back)) << value;
        EXPECT_EQ(std::signbit(back), std::signbit(value));
        // The bound lies just under the text sent, so a reader that lost digits would fail.
        // Infinity would pass this check too, which is why isfinite is asked separately.
        EXPECT_GT(std::fabs(back), 1.7976931348623e308);
    }
}

// The text must be what the C library's "%+.15e" gives, with the exponent widened to three
// digits: checked over a spread of magnitudes, subnormals included.
TEST(gstream, DoubleTextAgreesWithTheCLibrary) {
    // The fixed seed makes each run check the same values. Random bit patterns, unlike random
    // numbers from a range, reach very large and very small exponents alike.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Patterns with an all-ones exponent are infinities and NaNs, which have texts of their
        // own and are checked in the table above.
        if (!std::isfinite(x)) continue;
        char reference[64];
        std::snprintf(reference, sizeof reference, "%+.15e", x);
        std::string ref(reference);
        // The exponent digits start two places on, after the 'e' and its sign. The C library gives
        // at least two of them, so e+05 becomes e+005 while e-300 stays as it is.
        size_t e = ref.find('e');
        std::string exponent = ref.substr(e + 2);
        while (exponent.size() < 3) exponent.insert(0, "0");
        std::string expected = ref.substr(0, e + 2) + exponent;
        char text[23];
        gstream::formatDouble(x, 600, text);
        // formatDouble fills all 23 bytes and adds no terminator, so the length must be given.
        ASSERT_EQ(std::string(text, 23), expected) << reference;
    }
}

TEST(gstream, ReadDouble) {
    // The reader accepts more than the writer produces. Text that is no number gives 0 instead of
    // an error, and a decimal text beyond the range of a double gives infinity.
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"-2.500000000000000e-003", -0.0025},
        {"+1.000000000000000e+000", 1.0},
        {"+1.234567890000000e+005", 123456.789},
        {std::string("positive infinity     \0", 23), HUGE_VAL},
        {std::string("negative infinity     \0", 23), -HUGE_VAL},
        {"+1.797693134862316e+308", HUGE_VAL},   // just past the largest double
        {"-1.797693134862315e+308", -1.797693134862315e+308},
        {"garbage that is 23 chs.", 0.0},
        {"1.5" + std::string(20, ' '), 1.5},         // short library output padded with blanks
    };
    for (const auto& c : cases) {
        // Guards the table itself: with a text of another length the checks below would not be
        // about one whole real.
        ASSERT_EQ(c.text.size(), 23u);
        gmemoryStream s;
        s.setBytes(c.text);
        s.setPeerVersion(500);   // reading does not depend on the peer
        double v = 0;
        EXPECT_EQ(s.readDouble(v), c.value) << c.text;
        EXPECT_EQ(v, c.value);
        // All 23 bytes are consumed even when the number ends early, as in "1.5" with blanks, so
        // the next value in a stream starts at its proper place.
        EXPECT_EQ(s.remaining(), 0u);
    }
}

TEST(gstream, DoubleIgnoresTheUsersDecimalComma) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // uselocale changes this thread only. Under this locale printf would write -2,5 and strtod
    // would stop at a decimal point, so both directions are tried before switching back.
    locale_t old = uselocale(comma);
    gmemoryStream s;
    s.writeDouble(-0.0025);
    std::string text = written(s);
    double back = 0;
    s.readDouble(back);
    // The old locale must be back in use before the other is freed.
    uselocale(old);
    freelocale(comma);
    EXPECT_EQ(text, "-2.500000000000000e-003");
    EXPECT_EQ(back, -0.0025);
}

// --- strings

TEST(gstrStream, StreamTagsAndBytes) {
    // The low half of a tag is the length and the high half is the length XOR 0x5555: length 3
    // gives 0x5556, length 0 gives 0x5555. Null is four bytes of 0xFF with no body, which keeps it
    // distinct from the empty string.
    struct Case {
        const char* name;
        gstr value;
        std::vector<uint8_t> bytes;
    };
    Case cases[] = {
        {"null", gstr(), bytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
        {"empty", gstr(""), bytesOf({0x55, 0x55, 0, 0})},
        {"abc", gstr("abc"), bytesOf({0x55, 0x56, 0, 3, 'a', 'b', 'c'})},
        {"with NUL", gstr("a\0b", 3), bytesOf({0x55, 0x56, 0, 3, 'a', 0, 'b'})},
    };
    for (auto& c : cases) {
        gmemoryStream s;
        c.value.writeTo(s);
        s.flush();
        EXPECT_EQ(s.bytes(), c.bytes) << c.name;
        gstr back("old");
        EXPECT_EQ(back.readFrom(s), 1) << c.name;
        // Checked apart from the text, since neither null nor an empty string has characters to
        // compare.
        EXPECT_EQ(back.isNull(), c.value.isNull()) << c.name;
        EXPECT_EQ(back.view(), c.value.view()) << c.name;
    }
}

TEST(gstrStream, LongestStringThatTravels) {
    std::string text(32767, 'x');
    text[0] = 'a';
    text[32766] = 'z';
    gmemoryStream s;
    gstr(text).writeTo(s);
    s.flush();
    ASSERT_EQ(s.bytes().size(), 4u + 32767u);
    // 0x7FFF XOR 0x5555 is 0x2AAA. This is the largest length whose top bit is clear.
    EXPECT_EQ(std::vector<uint8_t>(s.bytes().begin(), s.bytes().begin() + 4), bytesOf({0x2A, 0xAA, 0x7F, 0xFF}));
    gstr back;
    EXPECT_EQ(back.readFrom(s), 1);
    EXPECT_EQ(back.view(), text);
}

// A string of 32768 bytes or more has no tag that a reader accepts (and from 65536 on the
// length would be cut): the writer refuses it before writing any of it.
TEST(gstrStream, TooLongStringIsRefusedBeforeWriting) {
    // 32768 and 65535 still fit in 16 bits but have the top bit set. Cut to 16 bits, 65536 would
    // become 0 and 70000 would become 4464.
    for (int32_t length : {32768, 65535, 65536, 70000}) {
        gmemoryStream s;
        s.writeInt32(42);
        gstr big(std::string(static_cast<size_t>(length), 'q'));
        EXPECT_EQ(codeOf([&] { big.writeTo(s); }), fsocketError::protocolError) << length;
        // The four bytes are those of the 42, so the refused string has added neither tag nor
        // text.
        EXPECT_EQ(s.buffered(), 4) << length;
        EXPECT_TRUE(s.bytes().empty()) << length;
    }
}

TEST(gstrStream, BadTagsAreRefused) {
    // Length 4 would need the high half 0x5551. The halves of 0xD5558000 do match, so that tag is
    // refused for its length alone.
    struct Case {
        std::vector<uint8_t> bytes;
    } cases[] = {
        {bytesOf({0x55, 0x56, 0x00, 0x04, 'a', 'b', 'c', 'd'})},   // low half does not match
        {bytesOf({0xD5, 0x55, 0x80, 0x00})},                       // 32768 bytes: top bit set
        {bytesOf({0xFF, 0xFF, 0xFF, 0xFE})},
        {bytesOf({0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        gmemoryStream s(c.bytes);
        gstr text("keep");
        // With 1 a bad tag throws. With 0 the call returns 0 and the string becomes null instead
        // of keeping its old text.
        EXPECT_EQ(codeOf([&] { text.readFrom(s, 1); }), fsocketError::protocolError);

        gmemoryStream quiet(c.bytes);
        gstr other("keep");
        EXPECT_EQ(other.readFrom(quiet, 0), 0);
        EXPECT_TRUE(other.isNull());
        EXPECT_EQ(quiet.remaining(), c.bytes.size() - 4);   // no bytes after a bad tag are read
    }
}

TEST(gstrStream, ShortStringBodyThrowsAndKeepsTheOldText) {
    // 0x5550 is 5 XOR 0x5555, so the tag is accepted and the failure comes in the body, two bytes
    // short. The 0 silences bad tags only: a short read still throws.
    gmemoryStream s(bytesOf({0x55, 0x50, 0x00, 0x05, 'a', 'b', 'c'}));
    gstr text("keep");
    EXPECT_EQ(codeOf([&] { text.readFrom(s, 0); }), fsocketError::shortFileRead);
    EXPECT_EQ(text.view(), "keep");
}
