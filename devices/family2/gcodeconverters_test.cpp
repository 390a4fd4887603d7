/*
 * Table-driven tests that configure value decoders and code encoders through keyword lines, as a
 * station definition would, and then check what they read or write. Both tests share configure(),
 * which ends each object with END, and create their objects through the two factories. The decoder
 * test also follows the read position and reduces results to tagged text with describe(); the
 * encoder test checks the return code together with the appended text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/family2/gcodeencoder.h"
#include "devices/family2/gvaluedecoder.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

using lines = std::vector<std::pair<int, const char*>>;

// Feeds the lines and END; the END's result.
int configure(gstationObject& object, const lines& body) {
    // Stops at the first line that is not answered with 0, so a rejected line shows up as its own
    // code rather than as the END's. Callers expect 1 from a complete object and 5 from one that
    // lacks a required field.
    for (auto& [id, value] : body) {
        const int r = object.dispatchKeyword(id, gstr(value));
        if (r != 0) return r;
    }
    return object.dispatchKeyword(keywordEnd, gstr(""));
}

// The prefix records which getter accepted the value, so a decoder that yields the right content
// as the wrong type still fails. For example, a real 1 is "R:1.000000" while a boolean 1 is "B:1".
std::string describe(const gvalue& v) {
    gstr text;
    double x = 0;
    int b = 0;
    if (v.getString(text)) return "S:" + std::string(text.view());
    if (v.getReal(x)) return "R:" + std::to_string(x);
    if (v.getBoolean(b)) return std::string("B:") + (b ? "1" : "0");
    return "none";
}

class CodeConverters : public ::testing::Test {
protected:
    void SetUp() override { stationKeywordTable(); }
};

TEST_F(CodeConverters, DecodersReadAtTheirPosition) {
    // Each row gives the start position and the one expected afterwards. In "x42y" from 1, the
    // digits at 1 and 2 are read and the position moves to 3. A failed read sets the position to
    // -1 yet still leaves a typed zero or empty text in the result, so callers must look at the
    // position to tell failure from a real 0.
    struct Case {
        int kind;
        lines body;
        const char* data;
        int32_t start;  // -2: no position
        std::string value;
        int32_t after;
    } cases[] = {
        {keywordDigitalNumber, {{keywordType, "DECIMAL"}}, "x42y", 1, "R:42.000000", 3},
        {keywordDigitalNumber, {{keywordType, "DECIMAL"}}, "42", -2, "R:42.000000", -2},
        {keywordDigitalNumber, {{keywordType, "DECIMAL"}}, "x42", 0, "R:0.000000", -1},
        {keywordAnalogNumber, {{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, NONE, ."}}, "-2.5;", 0, "R:-2.500000", 4},
        {keywordDigitalStrings, {{keywordValueString, "2, B"}, {keywordValueString, "1, A|B"}}, "B!", 0, "R:1.000000", 1},
        {keywordDigitalStrings, {{keywordValueString, "1, A"}}, "Z", 0, "R:0.000000", -1},
        {keywordBistate, {{keywordOnString, "O"}, {keywordOffString, "O+"}}, "OO", 0, "B:0", 1},  // OFF tried first
        {keywordBistate, {{keywordOnString, "ON"}, {keywordOffString, "OFF"}}, "ON", 0, "B:1", 2},
        {keywordBistate, {{keywordOnString, "ON"}, {keywordOffString, "OFF"}}, "OFF", 0, "B:0", 3},
        {keywordBistate, {{keywordOnString, "ON"}, {keywordOffString, "OFF"}}, "xOFF", 0, "B:0", -1},
        {keywordBistate, {{keywordOnString, "ON"}, {keywordOffString, "OFF"}}, "ON", 3, "B:0", -1},
        {keywordString, {{keywordPattern, "#+"}}, "ab12", 2, "S:12", 4},
        {keywordString, {{keywordPattern, "#+"}}, "ab", 0, "S:", -1},
        {keywordString, {{keywordPattern, "#+"}}, "ab", 3, "S:", -1},  // beyond the end: failure at once
    };
    // Row number, printed with a failure because the rows share the same assertions.
    int n = 0;
    for (const Case& c : cases) {
        std::unique_ptr<gvalueDecoder> decoder = gvalueDecoder::create(c.kind);
        ASSERT_TRUE(decoder);
        ASSERT_EQ(configure(*decoder, c.body), 1) << n;
        gvalue result;
        int32_t position = c.start;
        // The length is passed separately, and a start of -2 becomes a null position, for which
        // the decoder reads from the beginning of the data.
        decoder->decode(c.data, static_cast<int32_t>(std::strlen(c.data)), result, c.start == -2 ? nullptr : &position);
        EXPECT_EQ(describe(result), c.value) << n;
        if (c.start != -2) {
            EXPECT_EQ(position, c.after) << n;
        }
        ++n;
    }
    EXPECT_FALSE(gvalueDecoder::create(keywordParameter));
    // Validity: each kind needs its field.
    for (int kind : {keywordBistate, keywordDigitalStrings, keywordString}) {
        // With no body lines the END itself has to report the missing field.
        std::unique_ptr<gvalueDecoder> empty = gvalueDecoder::create(kind);
        EXPECT_EQ(configure(*empty, {}), 5) << kind;
    }
}

TEST_F(CodeConverters, EncodersRefuseTheWrongKindOfValue) {
    // One value of each type, plus a fraction and a negative number for the unsigned encoders:
    // 12.5 is written as 13, while -1 is refused even though it is a real.
    gvalue text, real, fraction, negative, flag;
    text.setString(gstr("abc"));
    real.setReal(12.5);
    fraction.setReal(2.5);
    negative.setReal(-1);
    flag.setBoolean(1);
    // A result of 0 must come with empty output. The row with only an OFF text and an ON value is
    // different: it succeeds with 1 and writes nothing, because a state without a text is allowed.
    struct Case {
        int kind;
        lines body;
        const gvalue* value;
        int result;
        const char* out;
    } cases[] = {
        {keywordString, {{keywordWidth, "5, RIGHT, *"}}, &text, 1, "**abc"},
        {keywordString, {{keywordWidth, "5, RIGHT, *"}}, &real, 0, ""},
        {keywordDigitalStrings, {{keywordValueString, "3, three"}, {keywordDefaultString, "other"}}, &fraction, 1,
         "three"},  // 2.5 rounds to 3
        {keywordDigitalStrings, {{keywordValueString, "3, three"}}, &negative, 0, ""},
        {keywordDigitalStrings, {{keywordValueString, "3, three"}}, &text, 0, ""},
        {keywordDigitalNumber, {{keywordType, "DECIMAL"}}, &real, 1, "13"},
        {keywordAnalogNumber, {{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE"}, {keywordDecimals, "2, ."}}, &real, 1,
         "12.50"},
        {keywordAnalogNumber, {{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE"}}, &flag, 0, ""},
        {keywordBistate, {{keywordOffString, "OFF"}}, &flag, 1, ""},
        {keywordBistate, {{keywordOnString, "ON"}}, &flag, 1, "ON"},
        {keywordBistate, {{keywordOnString, "ON"}}, &real, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::unique_ptr<gcodeEncoder> encoder = gcodeEncoder::create(c.kind);
        ASSERT_TRUE(encoder);
        ASSERT_EQ(configure(*encoder, c.body), 1) << n;
        gstr out("");
        EXPECT_EQ(encoder->encode(*c.value, out), c.result) << n;
        EXPECT_EQ(std::string(out.view()), c.out) << n;
        ++n;
    }
    EXPECT_FALSE(gcodeEncoder::create(keywordParameter));
    std::unique_ptr<gcodeEncoder> silent = gcodeEncoder::create(keywordBistate);
    EXPECT_EQ(configure(*silent, {}), 5);  // neither text
}

}  // namespace
