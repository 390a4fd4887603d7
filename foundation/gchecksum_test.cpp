/*
 * Checks computeChecksum and the CRC engines against fixed expected values and against slower
 * reference computations that share no code with them. The references work bit by bit for the CRCs
 * and word by word for sums and exclusive-ors, and run over pseudo-random data with fixed seeds,
 * so a failure can be repeated. One test drives the engines through the digest interface, where
 * the order of Update, Final and Restart matters.
 */
#include "foundation/gchecksum.h"

#include <cryptopp/filters.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The nine ASCII digits are the customary input for comparing CRC variants, which is why the
// expected values below can be looked up by name.
const gstr check("123456789");

// Appending to a std::string keeps zero bytes, on which cases such as {0x00, 0x00} depend.
gstr bytesOf(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return gstr(s);
}

// Bit-by-bit CRCs, independent of the engines' tables.
uint32_t bitwiseReflected(const std::string& data, uint32_t polynomial, uint32_t init, uint32_t mask) {
    // Masking the start value is enough: from here on there are only right shifts and
    // exclusive-ors with a byte or the polynomial, none of which can set a bit above the width.
    uint32_t crc = init & mask;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    }
    return crc;
}

uint32_t bitwiseForward16(const std::string& data, uint32_t init) {
    uint32_t crc = init & 0xFFFF;
    for (unsigned char b : data) {
        crc ^= static_cast<uint32_t>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}

TEST(gchecksum, CrcCatalogueCheckValues) {
    struct Case {
        int type;
        uint32_t init, xorout, expected;
        const char* name;
    };
    // Rows that differ only in the final XOR check each other: 0xCBF43926 with all bits inverted
    // is 0x340BC6D9, and 0x4B37 inverted within 16 bits is 0xB4C8.
    const Case cases[] = {
        {5, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926, "CRC-32"},
        {5, 0xFFFFFFFF, 0, 0x340BC6D9, "CRC-32/JAMCRC"},
        {3, 0, 0, 0xBB3D, "CRC-16/ARC"},
        {3, 0xFFFF, 0, 0x4B37, "CRC-16/MODBUS"},
        {3, 0xFFFF, 0xFFFF, 0xB4C8, "CRC-16/USB"},
        {3, 0, 0xFFFF, 0x44C2, "CRC-16/MAXIM"},
        {4, 0, 0, 0x31C3, "CRC-16/XMODEM"},
        {4, 0xFFFF, 0, 0x29B1, "CRC-16/CCITT-FALSE"},
        {4, 0x1D0F, 0, 0xE5CC, "CRC-16/AUG-CCITT"},
        {4, 0xFFFF, 0xFFFF, 0xD64E, "CRC-16/GENIBUS"},
        {4, 0, 0xFFFF, 0xCE3C, "CRC-16/GSM"},
        // Only the low 16 bits of init and xorout count for the 16-bit engines.
        {3, 0xABCDFFFF, 0x12340000, 0x4B37, "MODBUS, high bits ignored"},
        {4, 0x5555FFFF, 0xFFFFFFFF, 0xD64E, "GENIBUS, high bits ignored"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeChecksum(check, c.type, 0, c.init, c.xorout), c.expected) << c.name;
}

TEST(gchecksum, CrcTablesMatchBitwiseComputationForAnyStartValue) {
    std::mt19937 random(17);
    // Lengths run from 0 to 39, so empty data can occur as well.
    for (int round = 0; round < 50; ++round) {
        std::string data(random() % 40, '\0');
        for (char& c : data) c = static_cast<char>(random());
        // Both numbers use the full 32 bits for the 16-bit engines too; the references therefore
        // mask the start value first and the result after the final XOR.
        const uint32_t init = random();
        const uint32_t xorout = random();
        const gstr text(data);
        EXPECT_EQ(computeChecksum(text, 5, 0, init, xorout),
                  bitwiseReflected(data, 0xEDB88320, init, 0xFFFFFFFF) ^ xorout);
        EXPECT_EQ(computeChecksum(text, 3, 0, init, xorout),
                  (bitwiseReflected(data, 0xA001, init, 0xFFFF) ^ xorout) & 0xFFFF);
        EXPECT_EQ(computeChecksum(text, 4, 0, init, xorout),
                  (bitwiseForward16(data, init) ^ xorout) & 0xFFFF);
    }
}

TEST(gchecksum, EnginesFollowTheDigestInterface) {
    gcrc32 crc32(0xFFFFFFFF, 0xFFFFFFFF);
    gcrc16r crc16r(0xFFFF, 0);
    gcrc16 crc16(0, 0);
    // Calls go through the base pointer, so the virtual functions are what is tested here.
    struct Engine {
        gdigest* digest;
        unsigned size;
        uint32_t expected;
    };
    const Engine engines[] = {{&crc32, 4, 0xCBF43926}, {&crc16r, 2, 0x4B37}, {&crc16, 2, 0x31C3}};
    const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(check.data());
    for (const Engine& e : engines) {
        EXPECT_EQ(e.digest->DigestSize(), e.size);
        // Two updates, then final: least significant byte first.
        e.digest->Update(bytes, 4);
        e.digest->Update(bytes + 4, 5);
        // The filler makes a write past the digest visible: after a 2-byte Final, out[2] must
        // still be 0xEE.
        CryptoPP::byte out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        e.digest->Final(out);
        uint32_t value = 0;
        for (unsigned i = 0; i < e.size; ++i) value |= static_cast<uint32_t>(out[i]) << (8 * i);
        EXPECT_EQ(value, e.expected);
        if (e.size == 2) {
            EXPECT_EQ(out[2], 0xEE) << "a 16-bit engine writes two bytes";
        }
        // Final started a new message with the same start value.
        CryptoPP::byte again[4] = {};
        // Equal output is possible only if Final put back the start value and not zero; the 0xFFFF
        // start of crc16r would show the difference.
        e.digest->CalculateDigest(again, bytes, 9);
        EXPECT_EQ(0, memcmp(out, again, e.size));
        // Restart drops what was given.
        e.digest->Update(bytes, 3);
        e.digest->Restart();
        e.digest->CalculateDigest(again, bytes, 9);
        EXPECT_EQ(0, memcmp(out, again, e.size));
        e.digest->Update(bytes, 9);
        // Verify finishes the message given just before and compares it with the stored digest.
        EXPECT_TRUE(e.digest->Verify(out));
    }
    // A CRC engine can stand where the library expects any hash, e.g. in a hash filter.
    std::string digest;
    // The filter refers to the engine without owning it, so the engine is declared before the
    // source and outlives it. The source owns the filter and sink made with new, and its true
    // argument pumps the whole input during construction, so the digest is complete on the next
    // line.
    gcrc32 engine;
    CryptoPP::StringSource source(std::string("123456789"), true,
                                  new CryptoPP::HashFilter(engine, new CryptoPP::StringSink(digest)));
    EXPECT_EQ(digest, std::string("\x26\x39\xF4\xCB", 4));
}

// The word-wise value as a reader of the protocol would compute it: split into words
// (the last padded with zero bytes at its end), assemble each in its byte order, and add
// or exclusive-or the words.
uint32_t wordwise(const std::string& data, int width, bool lowFirst, bool sum) {
    // For 0x11, 0x22, 0x33 at width 2, high first, the words are 0x1122 and 0x3300, and their sum
    // is 0x4422.
    uint32_t total = 0;
    for (size_t start = 0; start < data.size(); start += width) {
        uint32_t word = 0;
        for (int k = 0; k < width; ++k) {
            uint32_t b = start + k < data.size() ? static_cast<unsigned char>(data[start + k]) : 0;
            word |= b << (8 * (lowFirst ? k : width - 1 - k));
        }
        total = sum ? total + word : total ^ word;
    }
    return total;
}

TEST(gchecksum, SumsAndExclusiveOrsOverWords) {
    struct Case {
        gstr data;
        int type, variant;
        uint32_t expected;
    };
    // Variant 3 means 3-byte words, low first: 0x332211 XOR 0x000044 is 0x332255. Variant 4 reads
    // the same bytes high first: 0x112233 XOR 0x440000 is 0x552233.
    const Case cases[] = {
        {bytesOf({0x11, 0x22, 0x33}), 1, 0, 0x66},
        {bytesOf({0x11, 0x22, 0x33}), 1, 1, 0x2244},
        {bytesOf({0x11, 0x22, 0x33}), 1, 2, 0x4422},
        {bytesOf({0x11, 0x22, 0x33, 0x44}), 2, 3, 0x332255},
        {bytesOf({0x11, 0x22, 0x33, 0x44}), 2, 4, 0x552233},
        {bytesOf({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 1, 6, 0x6688AACC},
        {bytesOf({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 1, 5, 0xCCAA8866},
        {bytesOf({0x11, 0x22, 0x33}), 2, 0, 0x00},
        // A byte sum is not reduced; lane totals above 255 carry into the next byte.
        {bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 1, 0, 0x3FC},
        {bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 1, 1, 0x1FFFE},
        {bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 1, 2, 0x1FFFE},
        // The 32-bit sum wraps.
        {bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02}), 1, 6, 0x00000001},
        {gstr(""), 1, 4, 0},
        {gstr(""), 2, 6, 0},
        // Variants outside 0 to 6 give 0.
        {bytesOf({0x11, 0x22}), 1, 7, 0},
        {bytesOf({0x11, 0x22}), 2, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeChecksum(c.data, c.type, c.variant, 0, 0), c.expected)
            << "type " << c.type << " variant " << c.variant;

    std::mt19937 random(3);
    // Lengths 0 to 13 give every width from 2 to 4 both whole words and a last word cut short at
    // each possible place.
    for (int length = 0; length < 14; ++length) {
        std::string data(static_cast<size_t>(length), '\0');
        for (char& ch : data) ch = static_cast<char>(random());
        for (int variant = 1; variant <= 6; ++variant) {
            const int width = (variant + 3) / 2;
            const bool lowFirst = variant % 2 == 1;
            EXPECT_EQ(computeChecksum(gstr(data), 1, variant, 0, 0), wordwise(data, width, lowFirst, true))
                << "length " << length << " variant " << variant;
            EXPECT_EQ(computeChecksum(gstr(data), 2, variant, 0, 0), wordwise(data, width, lowFirst, false))
                << "length " << length << " variant " << variant;
        }
    }
}

TEST(gchecksum, ByteSumsAndPrintableSum) {
    struct Case {
        gstr data;
        int type;
        uint32_t expected;
    };
    // Two bytes of 0xFF add up to 0x1FE, which leaves 0x7E under the 7-bit mask and 0xFE under the
    // 8-bit one. In the printable sum "~!" gives 94 + 1 = 95, which reduces to 0 and comes out as
    // 32, the same as empty data.
    const Case cases[] = {
        {bytesOf({0xFF, 0xFF}), 6, 0x7E},
        {bytesOf({0xFF, 0xFF}), 7, 0xFE},
        {gstr(""), 6, 0},
        {gstr(""), 7, 0},
        {gstr(""), 8, 32},
        {bytesOf({0x0D}), 8, 114},          // -19 wraps to 4294967277; mod 95 is 82
        {gstr("A"), 8, 'A'},
        {gstr("~"), 8, '~'},
        {gstr("~!"), 8, 32 + (94 + 1) % 95},
        {bytesOf({0x80}), 8, 33},
        {bytesOf({0x00, 0x00}), 8, 32 + static_cast<uint32_t>(0u - 64u) % 95u},
        {gstr("123456789"), 0, 0},
        {gstr("123456789"), 9, 0},
        {gstr("123456789"), -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(computeChecksum(c.data, c.type, 0, 0, 0), c.expected) << c.type;
    // The variant, init and xorout do not matter to the byte sums.
    EXPECT_EQ(computeChecksum(check, 7, 9, 0x1234, 0x5678), computeChecksum(check, 7, 0, 0, 0));
}

TEST(gchecksum, EmptyDataGivesStartValueForCrcs) {
    // Without data the result is just init XOR xorout, cut to the width: 0x5678 XOR 0xFFFF is
    // 0xA987 in the 16-bit case below.
    EXPECT_EQ(computeChecksum(gstr(""), 5, 0, 0x12345678, 0xFFFF0000), 0xEDCB5678u);
    EXPECT_EQ(computeChecksum(gstr(""), 3, 0, 0x12345678, 0x0000FFFF), 0xA987u);
    EXPECT_EQ(computeChecksum(gstr(""), 4, 0, 0xFFFF, 0), 0xFFFFu);
    // The null string counts as empty data, so the two equal values cancel to 0.
    EXPECT_EQ(computeChecksum(gstr::nullString, 5, 0, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
}

}  // namespace
