/*
 * Checks field decoding, field location, keyword parsing and validation through a small subclass
 * that records what it is told. The tables of cases feed either decode directly or the whole path
 * of parseKeyword, end and onResponse, then compare the recorded value and the number of outcomes.
 * decodeReal is static and is called without an object. No test resolves a RESPONSE to a real
 * device: validation just points the field at a local response object.
 */
#include "devices/gresponseref.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/gdriverdef.h"
#include "station/gkeyword.h"

namespace {

// Records the one outcome of each reading.
class Field : public gresponseField {
public:
    void setValue(int32_t v) override {
        value = v;
        // Counting the calls, rather than keeping a flag, lets the tests notice a reading that
        // reports twice or not at all.
        ++values;
    }
    // Pure virtual in the base, so it needs a body; these tests do not look at it.
    void setResponseInactive(bool) override {}
    void invalidate() override { ++invalids; }
    int32_t value = 0;
    int values = 0, invalids = 0;
};

// The value is compared as raw 32 bits, and is ignored when valid is false. Bytes built from a
// plain literal end at the first zero byte, so a case containing one needs a string with an
// explicit length.
struct DecodeCase {
    const char* type;
    std::string bytes;
    bool valid;
    uint32_t value;
};

TEST(gresponseField, DecodesEveryType) {
    // Comes before the first keyword is parsed; the tests that parse none do without it.
    stationKeywordTable();
    // FF 80 shows both byte order and sign: the big endian form reads 0x80FF, which is 33023
    // unsigned and -32513 signed, while the signed little endian form reads 0xFF80, which is -128.
    // For the text forms, the largest 32-bit value is paired with the first one that overflows.
    const DecodeCase cases[] = {
        {"BYTE", "\xFF", true, 255},
        {"SIGNED BYTE", "\xFF", true, 0xFFFFFFFFu},
        {"BIG ENDIAN", "\x12\x34", true, 0x3412},
        {"LITTLE ENDIAN", "\x12\x34", true, 0x1234},
        {"BIG ENDIAN", "\xFF\x80", true, 33023},
        {"SIGNED BIG ENDIAN", "\xFF\x80", true, static_cast<uint32_t>(-32513)},
        {"SIGNED LITTLE ENDIAN", "\xFF\x80", true, static_cast<uint32_t>(-128)},
        {"LITTLE ENDIAN", "\x01\x02\x03\x04", true, 0x01020304},
        {"DECIMAL", "  123;", true, 123},
        {"DECIMAL", "   ", false, 0},
        {"DECIMAL", "x12", false, 0},
        {"DECIMAL", "4294967295", true, 0xFFFFFFFFu},
        {"DECIMAL", "4294967296", false, 0},
        {"DECIMAL", " \t1", false, 0},  // only blanks are skipped
        {"HEX", "FFFFFFFF", true, 0xFFFFFFFFu},
        {"HEX", "1aF", true, 0x1AF},
        {"HEX", "100000000", false, 0},
        {"BINARY", std::string(32, '1'), true, 0xFFFFFFFFu},
        {"BINARY", "1" + std::string(32, '0'), false, 0},
        {"BINARY", "1012", true, 5},
        {"OCTAL", "37777777777", true, 0xFFFFFFFFu},
        {"OCTAL", "40000000000", false, 0},
        {"OCTAL", "8", false, 0},
        {"BCD", "\x12\x34", true, 1234},
        {"BCD", "\x1A", true, 20},
        {"BCD", "\x42\x94\x96\x71\x99", true, 4294967199u},
        {"BCD", "\x42\x94\x96\x72\x95", false, 0},  // the next pair could overflow
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.bytes + "'");
        Field field;
        ASSERT_EQ(field.parseKeyword(keywordType, gstr(c.type)), 0);
        // Calls decode without end or validate, so a case tests the conversion alone and needs
        // neither a RESPONSE nor a LENGTH.
        field.decode(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(field.values + field.invalids, 1);
        EXPECT_EQ(field.values, c.valid ? 1 : 0);
        if (c.valid) {
            // setValue takes a signed number, so 0xFFFFFFFF arrives as -1 and is cast back before
            // comparing.
            EXPECT_EQ(static_cast<uint32_t>(field.value), c.value);
        }
    }
}

TEST(gresponseField, RealFormsOfDecimalAndBcd) {
    double x = 0;
    // The length of 10 covers the two blanks and the trailing letters, so this checks that both
    // are passed over.
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeDecimal, "  -12.5xyz", 10, x), 1);
    EXPECT_DOUBLE_EQ(x, -12.5);
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeDecimal, "abc", 3, x), 0);
    // The field is not terminated: the reader must stop at its end.
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeDecimal, "1234", 2, x), 1);
    EXPECT_DOUBLE_EQ(x, 12.0);
    // Twelve digits do not fit in 32 bits; the case passes only because BCD accumulates in a
    // double instead of going through decodeInteger.
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeBcd, "\x99\x99\x99\x99\x99\x99", 6, x), 1);
    EXPECT_DOUBLE_EQ(x, 999999999999.0);
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeSignedByte, "\x80", 1, x), 1);
    EXPECT_DOUBLE_EQ(x, -128.0);
    EXPECT_EQ(gresponseField::decodeReal(gresponseField::typeBigEndian, "\xFF\xFF\xFF\xFF", 4, x), 1);
    EXPECT_DOUBLE_EQ(x, 4294967295.0);
}

// A null key, offset or length leaves that keyword out. In "AT=17" the key T= ends at position 3,
// so offsets -2 and -3 land on T and A, and -4 falls before the frame and is invalid.
TEST(gresponseRef, LocatesTheFieldByKeyOffsetAndLength) {
    stationKeywordTable();
    struct Case {
        const char* key;
        const char* offset;
        const char* length;
        const char* frame;
        bool valid;
        uint32_t value;
    } cases[] = {
        {"T=", "0", nullptr, "AT=17", true, 17},
        {"T=", nullptr, nullptr, "AT=17", true, 17},  // OFFSET defaults to 0
        {"T=", "-2", "1", "AT=17", true, 'T'},
        {"T=", "-3", "1", "AT=17", true, 'A'},
        {"T=", "-4", "1", "AT=17", false, 0},
        {"Q", "0", nullptr, "AT=17", false, 0},  // no key in the frame
        {nullptr, "2", "4", "AB123", false, 0},  // 4 bytes asked, 3 left
        {nullptr, "2", "3", "AB123", true, 123},
        {nullptr, "5", nullptr, "AB123", false, 0},  // nothing left at the frame's end
        {nullptr, nullptr, nullptr, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " key " + (c.key ? c.key : "-") + " offset " + (c.offset ? c.offset : "-"));
        Field field;
        // A one-byte field shows which byte was found; longer ones read as decimal text.
        const bool oneByte = c.length != nullptr && std::string(c.length) == "1";
        ASSERT_EQ(field.parseKeyword(keywordType, gstr(oneByte ? "BYTE" : "DECIMAL")), 0);
        if (c.key) {
            ASSERT_EQ(field.parseKeyword(keywordKey, gstr(c.key)), 0);
        }
        if (c.offset) {
            ASSERT_EQ(field.parseKeyword(keywordOffset, gstr(c.offset)), 0);
        }
        if (c.length) {
            ASSERT_EQ(field.parseKeyword(keywordLength, gstr(c.length)), 0);
        }
        // Must follow the keywords and precede the frame, as it does in use: it turns an offset
        // not given into 0.
        field.end();
        field.onResponse(c.frame, static_cast<int32_t>(std::string(c.frame).size()));
        EXPECT_EQ(field.values + field.invalids, 1);
        EXPECT_EQ(field.values, c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ(static_cast<uint32_t>(field.value), c.value);
        }
    }
}

// The results are 0 for accepted, 3 for a bad value and 4 for a keyword given twice. The RESPONSE
// cases all fail on their form, with too few names, an empty one or too many, so no port is ever
// looked up.
TEST(gresponseRef, KeywordValuesAndValidation) {
    stationKeywordTable();
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordKey, "\"T=\", 2", 3}, {keywordKey, "a*", 3}, {keywordLength, "0", 3},      {keywordLength, "4x", 3},
        {keywordOffset, "2147483647", 3}, {keywordOffset, "-5", 0}, {keywordType, "WORD", 3}, {keywordType, "BYTE, BCD", 3},
        {keywordResponse, "P, D", 3},  {keywordResponse, "P, , R", 3}, {keywordResponse, "P, D, R, X", 3}, {keywordLength, "3", 0},
    };
    for (const Case& c : cases) {
        // A fresh field for each case, or the second accepted value of a keyword would be reported
        // as given twice.
        Field field;
        EXPECT_EQ(field.parseKeyword(c.id, gstr(c.value)), c.result) << c.id << " " << c.value;
    }
    // Repeating a keyword is refused even when the value is the same.
    Field twice;
    ASSERT_EQ(twice.parseKeyword(keywordType, gstr("HEX")), 0);
    EXPECT_EQ(twice.parseKeyword(keywordType, gstr("HEX")), 4);
    ASSERT_EQ(twice.parseKeyword(keywordLength, gstr("2")), 0);
    EXPECT_EQ(twice.parseKeyword(keywordLength, gstr("2")), 4);
    // Without a RESPONSE no field is valid.
    EXPECT_EQ(twice.validate(), 0);
}

TEST(gresponseField, ValidationByTypeAndLength) {
    // validate only asks whether response is null, so a default object that is linked to nothing
    // is enough.
    gdriverResponse response;
    struct Case {
        int32_t type;
        int32_t length;
        int valid;
    } cases[] = {
        {gresponseField::typeNone, 0, 0},         {gresponseField::typeByte, 0, 1},
        {gresponseField::typeByte, 2, 0},         {gresponseField::typeSignedByte, 1, 1},
        {gresponseField::typeBigEndian, 0, 0},    {gresponseField::typeBigEndian, 4, 1},
        {gresponseField::typeSignedLittleEndian, 5, 0}, {gresponseField::typeDecimal, 0, 1},
        {gresponseField::typeOctal, 7, 1},        {gresponseField::typeBcd, 3, 1},
        // BCD has no end marker: without a LENGTH it would take the rest of the frame.
        {gresponseField::typeBcd, 0, 0},
    };
    for (const Case& c : cases) {
        Field field;
        field.response = &response;
        // Set directly, since parseKeyword would refuse the length of 0 that several cases need.
        field.type = c.type;
        field.length = c.length;
        EXPECT_EQ(field.validate(), c.valid) << c.type << " " << c.length;
    }
}

}  // namespace
