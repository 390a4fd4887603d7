/*
 * Checks how gvalue classifies a real when it is stored, what the getters then answer, and how
 * values move between objects and through a stream. The range bits fixed by setReal decide the
 * later integer answers, so the classification tables come first and the getter and stream tests
 * build on them. The rounding is tested on chosen values and against a plain arithmetic definition
 * over many bit patterns. The stream tests write into a memory stream, flush it and read back from
 * the same one, or feed read bytes made by hand.
 */
#include "foundation/gvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"

namespace {

// Takes the bytes as a list because a string literal converted to std::string would end at its
// first zero byte, and the flags begin with zeros.
std::string bytesText(std::initializer_list<int> list, const std::string& tail = "") {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out + tail;
}

// A gvalue cannot be copied, so the result leaves by move or is built in place; either way the
// flags arrive with the number.
gvalue realValue(double x) {
    gvalue v;
    v.setReal(x);
    return v;
}

}  // namespace

TEST(gvalue, RealClassification) {
    const double inf = HUGE_VAL;
    struct Case {
        double x;
        int32_t flags;
    } cases[] = {
        {0, 90},
        {-0.0, 90},
        {1, 122},
        {255, 122},
        {256, 58},
        {2147483647, 58},
        {-1, 74},
        {-128, 74},
        {-129, 10},
        {-2147483648.0, 10},
        {-2147483649.0, 2},
        {2147483648.0, 50},
        {4294967295.0, 50},
        {4294967296.0, 2},
        {0.5, 2},
        {1e9 + 0.4, 2},
        {2.9999999999999996, 122},   // an integer once rounded to 33 bits
        {4294967295.2, 50},          // likewise, at the top of the range
        {4294967295.4, 2},
        {-2147483648.2, 10},
        {255.0000001, 2},
        {1e-20, 2},
        {inf, 2},
        {-inf, 2},
        {std::numeric_limits<double>::quiet_NaN(), 2},
        {1e300, 2},
    };
    for (const auto& c : cases) {
        gvalue v;
        v.setReal(c.x);
        EXPECT_EQ(v.flags, c.flags) << c.x;
        double stored = 0;
        ASSERT_EQ(v.getReal(stored), 1);
        // NaN compares unequal to itself, so its row cannot take part in this check.
        if (!std::isnan(c.x)) { EXPECT_EQ(stored, c.x); }   // the number itself is never rounded
    }
}

TEST(gvalue, RoundTo33Bits) {
    EXPECT_EQ(gvalue::roundTo33Bits(0), 0);
    EXPECT_EQ(gvalue::roundTo33Bits(1), 1);
    EXPECT_EQ(gvalue::roundTo33Bits(2.9999999999999996), 3);
    // 2^33 + 1 needs 34 bits: the half rounds upward to 2^33 + 2.
    EXPECT_EQ(gvalue::roundTo33Bits(8589934593.0), 8589934594.0);
    // The same half on the negative side moves toward zero: halved to 33 digits it is
    // -4294967296.5, adding 0.5 and taking the floor gives -4294967296, and doubling gives
    // -8589934592.
    EXPECT_EQ(gvalue::roundTo33Bits(-8589934593.0), -8589934592.0);
    // 2^33 - 1 is 33 one bits, so it fits exactly and must come back unchanged.
    EXPECT_EQ(gvalue::roundTo33Bits(8589934591.0), 8589934591.0);
}

// The rounding and the range bits work on the bits of the number; they must agree with the
// plain definitions on every kind of double, halves and carries into the exponent included.
TEST(gvalue, RoundingAndRangeBitsAgreeWithTheirDefinitions) {
    // Scales the number so that its first 33 binary digits stand before the point, rounds with
    // floor(x + 0.5) and scales back. roundRareTo33Bits uses the same formula, so the independent
    // check is the one on normal doubles, which roundTo33Bits handles by their bits.
    auto roundByDefinition = [](double x) {
        if (x == 0 || !std::isfinite(x)) return x;
        int e = 0;
        double m = std::frexp(x, &e);
        return std::ldexp(std::floor(std::ldexp(m, 33) + 0.5), e - 33);
    };
    // Rounds every finite number first, whereas classify skips the rounding for whole numbers in
    // range; agreement shows that the shortcut changes nothing. The order of the tests matters:
    // once the negatives, the values above 2147483647 and zero are gone, the last line only has to
    // split 1 to 2147483647 at 255.
    auto flagsByDefinition = [&](double x) -> int32_t {
        if (std::isnan(x) || std::isinf(x)) return 2;
        double d = roundByDefinition(x);
        if (d < -2147483648.0 || d > 4294967295.0 || d != std::ceil(d)) return 2;
        if (d < -128) return 10;
        if (d < 0) return 74;
        if (d > 2147483647.0) return 50;
        if (d == 0) return 90;
        return d > 255 ? 58 : 122;
    };
    auto fromBits = [](uint64_t bits) {
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    };
    // The loops below add exponent 1 (the smallest normal numbers), 1023 (from 1 up to 2), 1054
    // (from 2^31 up to 2^32, where a carry leaves the unsigned range) and 2046 (the largest finite
    // numbers, where a carry must give infinity).
    std::vector<double> values = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(), -4.9e-320, std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(), 4294967295.2, 4294967295.3, -2147483648.2,
                                  -2147483648.3, -128.0000001, 255.0000001, 8589934591.5, 8589934592.5, 1e12, -1e12};
    // Every dropped pattern around the half, on both signs, with fractions full and empty so
    // that a carry reaches the exponent.
    for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63})
        for (uint64_t exponent : {uint64_t{1}, uint64_t{1000}, uint64_t{1023}, uint64_t{1054}, uint64_t{2046}})
            for (uint64_t fraction : {uint64_t{0}, (uint64_t{1} << 52) - (uint64_t{1} << 20)})
                for (uint64_t dropped : {uint64_t{0}, uint64_t{1}, (uint64_t{1} << 19) - 1, uint64_t{1} << 19,
                                         (uint64_t{1} << 19) + 1, (uint64_t{1} << 20) - 1})
                    values.push_back(fromBits(sign | exponent << 52 | fraction | dropped));
    // The fixed start value gives the same sequence on every run, so a failure can be repeated.
    // The unsigned arithmetic wraps by design.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        values.push_back(fromBits(state));
        // Raw bit patterns are seldom whole numbers within the integer ranges. Shifting by 0 to 63
        // spreads the magnitudes while keeping the sign, and dividing by 1 to 4 adds halves,
        // thirds and quarters.
        values.push_back(static_cast<double>(static_cast<int64_t>(state) >> (state & 63)) / ((state >> 8 & 3) + 1));
    }
    for (double x : values) {
        double expected = roundByDefinition(x);
        double got = gvalue::roundTo33Bits(x);
        // The equality below also takes 0.0 and -0.0 as the same, so the sign of a zero is not
        // checked.
        if (std::isnan(x)) { EXPECT_TRUE(std::isnan(got)); }
        else { EXPECT_EQ(got, expected) << std::hexfloat << x; }
        EXPECT_EQ(gvalue::classify(x), flagsByDefinition(x)) << std::hexfloat << x;
    }
}

TEST(gvalue, IntegerGetters) {
    // For each value, what each getter answers: -2 for refused, else the value given.
    struct Case {
        double x;
        // 64 bits hold both the negative and the large unsigned answers: 4294967295 stays distinct
        // from -1, and -2 is free as the mark because no row expects it as a value.
        int64_t asInt, asUnsigned, asPositive, asByte;
    } cases[] = {
        {0, 0, 0, -2, 0},
        {1, 1, 1, 1, 1},
        {255, 255, 255, 255, 255},
        {256, 256, 256, 256, -2},
        {-1, -1, -2, -2, 255},
        {-128, -128, -2, -2, 128},
        {-129, -129, -2, -2, -2},
        {-2147483648.0, -2147483648LL, -2, -2, -2},
        {2147483648.0, -2, 2147483648LL, 2147483648LL, -2},
        {4294967295.0, -2, 4294967295LL, 4294967295LL, -2},
        {2.9999999999999996, 3, 3, 3, 3},
        {4294967295.2, -2, 4294967295LL, 4294967295LL, -2},
        {1e9 + 0.4, -2, -2, -2, -2},
        {0.5, -2, -2, -2, -2},
    };
    for (const auto& c : cases) {
        gvalue v;
        v.setReal(c.x);
        // The starting values occur in no row, so an out argument that was written by mistake
        // shows up.
        int32_t i = -7;
        uint32_t u = 7, p = 7;
        uint8_t b = 7;
        EXPECT_EQ(v.getInt(i) ? int64_t{i} : -2, c.asInt) << c.x;
        EXPECT_EQ(v.getUnsigned(u) ? int64_t{u} : -2, c.asUnsigned) << c.x;
        EXPECT_EQ(v.getPositive(p) ? int64_t{p} : -2, c.asPositive) << c.x;
        // -1 carries the byte bit (flags 74) and comes out as its low eight bits, 255; -128 comes
        // out as 128.
        EXPECT_EQ(v.getByte(b) ? int64_t{b} : -2, c.asByte) << c.x;
        // A refused getter leaves its out argument alone.
        if (c.asInt == -2) { EXPECT_EQ(i, -7); }
        if (c.asByte == -2) { EXPECT_EQ(b, 7); }
    }
}

TEST(gvalue, KindGettersRefuseOtherKinds) {
    gvalue none;
    gvalue text;
    text.setString(gstr("hello"));
    gvalue flag;
    flag.setBoolean(5);
    gvalue real = realValue(1.5);

    gstr s("untouched");
    double d = -1;
    int b = -1;
    // Each getter answers 0 or 1, so a sum of 0 proves that all of them refused.
    EXPECT_EQ(none.getString(s) + none.getReal(d) + none.getBoolean(b), 0);
    EXPECT_EQ(real.getString(s) + real.getBoolean(b), 0);
    EXPECT_EQ(text.getReal(d) + text.getBoolean(b), 0);
    EXPECT_EQ(flag.getString(s) + flag.getReal(d), 0);
    int32_t i = -1;
    // getInt tests only bit 8 and not the kind; the flags 4 of a boolean and 1 of a string lack
    // it.
    EXPECT_EQ(flag.getInt(i) + text.getInt(i), 0);   // no range bits outside reals
    EXPECT_EQ(s.view(), "untouched");
    EXPECT_EQ(d, -1);
    EXPECT_EQ(i, -1);

    EXPECT_EQ(flag.getBoolean(b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(text.getString(s), 1);
    EXPECT_EQ(s.view(), "hello");
    EXPECT_EQ(text.text.view(), "hello");   // a copy, the value keeps its own
}

TEST(gvalue, SetRealOverAStringDropsTheText) {
    gvalue v;
    v.setString(gstr("text"));
    v.setReal(3);
    EXPECT_EQ(v.kind(), gvalue::kindReal);
    EXPECT_EQ(v.flags, 122);
    EXPECT_TRUE(v.text.isNull());
}

// takeString moves the text out but leaves the flags, so the value is still a string, now a null
// one, and a second getter succeeds with null instead of refusing.
TEST(gvalue, TakeStringLeavesANullStringBehind) {
    gvalue v;
    v.setString(gstr("moved"));
    gstr out("old");
    EXPECT_EQ(v.takeString(out), 1);
    EXPECT_EQ(out.view(), "moved");
    EXPECT_EQ(v.flags, gvalue::kindString);
    EXPECT_TRUE(v.text.isNull());
    gstr again("x");
    EXPECT_EQ(v.getString(again), 1);
    EXPECT_TRUE(again.isNull());

    gvalue real = realValue(1);
    EXPECT_EQ(real.takeString(out), 0);
    EXPECT_EQ(out.view(), "moved");
}

TEST(gvalue, MoveFrom) {
    gvalue text;
    text.setString(gstr("abc"));
    gvalue target = realValue(5);
    target.moveFrom(text);
    EXPECT_EQ(target.flags, gvalue::kindString);
    EXPECT_EQ(target.text.view(), "abc");
    EXPECT_EQ(text.flags, 0);
    EXPECT_TRUE(text.text.isNull());

    gvalue real = realValue(256);
    target.moveFrom(real);   // a number is copied; the old text is left to the next string
    EXPECT_EQ(target.flags, 58);
    double d = 0;
    EXPECT_EQ(target.getReal(d), 1);
    EXPECT_EQ(d, 256);
    // Only the source's flags are cleared. Its number stays in the union, but the getters look at
    // the flags first and so refuse it.
    EXPECT_EQ(real.flags, 0);

    gvalue flag;
    flag.setBoolean(1);
    target.moveFrom(flag);
    int b = 0;
    EXPECT_EQ(target.getBoolean(b), 1);
    EXPECT_EQ(b, 1);
}

TEST(gvalue, StreamForm) {
    gvalue none;
    gvalue text;
    text.setString(gstr("hi"));
    gvalue nullText;
    // Setting only the flags leaves the text null, the same state that takeString leaves behind.
    nullText.flags = gvalue::kindString;
    gvalue real = realValue(1);
    gvalue flag;
    // The fields are set by hand because setBoolean would already turn 7 into 1, and the
    // conversion in write would go untested.
    flag.flags = gvalue::kindBoolean;
    flag.number.boolean = 7;   // any non-zero boolean travels as 1
    struct Case {
        const gvalue* value;
        std::string bytes;
    } cases[] = {
        {&none, bytesText({0, 0, 0, 0})},
        {&text, bytesText({0, 0, 0, 1, 0x55, 0x57, 0, 2}, "hi")},
        {&nullText, bytesText({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
        {&real, bytesText({0, 0, 0, 122}, "+1.000000000000000e+000")},
        {&flag, bytesText({0, 0, 0, 4, 1})},
    };
    for (const auto& c : cases) {
        gmemoryStream s;
        c.value->write(s);
        s.flush();
        EXPECT_EQ(s.text(), c.bytes);
        gvalue back;
        // The old text makes sure that read drops it for the kinds without one and replaces it for
        // strings.
        back.setString(gstr("stale"));
        back.read(s);
        EXPECT_EQ(s.remaining(), 0u);
        EXPECT_EQ(back.flags, c.value->flags);
        if (c.value->kind() == gvalue::kindString) {
            EXPECT_TRUE(back.text == c.value->text);
        } else {
            EXPECT_TRUE(back.text.isNull());
        }
    }
    // read turns the byte 9 into 1 too, so a boolean from a peer keeps to 0 or 1 whatever was
    // sent.
    gmemoryStream s(std::vector<uint8_t>{0, 0, 0, 4, 9});
    gvalue b;
    b.read(s);
    int out = 0;
    EXPECT_EQ(b.getBoolean(out), 1);
    EXPECT_EQ(out, 1);
}

TEST(gvalue, TooLongTextIsRefusedBeforeTheFlags) {
    gvalue v;
    v.setString(gstr(std::string(40000, 'x')));
    gmemoryStream s;
    EXPECT_THROW(v.write(s), fsocketError);
    // With the flags written first, their four bytes would be waiting here for a text that never
    // follows.
    EXPECT_EQ(s.buffered(), 0);
}

// read stores the received flags and does not classify again. The number 3 would get 122 from
// setReal, but arriving with 2 it stays a plain real, and getInt refuses it.
TEST(gvalue, ReadKeepsTheSendersRangeBits) {
    gmemoryStream s;
    s.setBytes(bytesText({0, 0, 0, 2}, "+3.000000000000000e+000"));
    gvalue v;
    v.read(s);
    EXPECT_EQ(v.flags, 2);
    int32_t i = 0;
    EXPECT_EQ(v.getInt(i), 0);

    // Infinity toward an old peer: the number arrives, the bits stay those of the writer.
    gvalue inf = realValue(HUGE_VAL);
    gmemoryStream old;
    old.setPeerVersion(599);
    inf.write(old);
    old.flush();
    gvalue back;
    back.read(old);
    EXPECT_EQ(back.flags, 2);

    // A signed byte goes out and comes back with its byte bit.
    gvalue minusOne = realValue(-1);
    gmemoryStream bytes;
    minusOne.write(bytes);
    bytes.flush();
    gvalue again;
    again.read(bytes);
    EXPECT_EQ(again.flags, 74);
    uint8_t b = 0;
    EXPECT_EQ(again.getByte(b), 1);
    EXPECT_EQ(b, 255);
}

TEST(gvalue, ReadRefusesFlagsNoWriterProduces) {
    // 3, 6 and 123 mix kinds, and 8 is a range bit without a kind. 2 | 64 claims a byte that is no
    // int32, 2 | 8 | 32 a positive int32 that is not unsigned, and -1 sets every bit.
    for (int32_t flags : {3, 8, 6, 123, 2 | 64, 2 | 8 | 32, -1}) {
        gmemoryStream s;
        s.writeInt32(flags);
        // A complete number follows the flags, so the exception must come from the flags and not
        // from a stream that ran out.
        s.writeDouble(1e300);
        s.flush();
        gvalue v;
        try {
            v.read(s);
            ADD_FAILURE() << flags;
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError) << flags;
        }
        // The flags are checked before any member is written, so the value still has none.
        EXPECT_EQ(v.flags, 0);
    }
    // The flags 1 are valid here, so it is the text behind them that is refused. read collects the
    // text in a local string and sets its members only afterwards, so a throw at this point leaves
    // the value as it was.
    gmemoryStream bad(std::vector<uint8_t>{0, 0, 0, 1, 0x55, 0x56, 0, 4});
    gvalue v;
    EXPECT_THROW(v.read(bad), fsocketError);
}
