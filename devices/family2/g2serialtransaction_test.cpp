#include "devices/family2/g2serialtransaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/family2_test_support.h"
#include "devices/family2/g2replylist_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

using Line = g2replyListBuilder::Line;

// What the test commands here share: the command's bytes, its two reply lists, a window
// and a reply time; no data blocks, templates or command parameters.
class TestCommand : public g2commandShape, public g2parameterSource {
public:
    TestCommand() {
        stationKeywordTable();
        gundefinedObjects = 0;
        name.assign("A");
        g2elementScope buildScope;
        auto fixed = gcreateCommandElement(keywordFixedString, buildScope);
        EXPECT_EQ(fixed->parseKeyword(keywordString, gstr("\"A;\"")), gstationObject::accepted);
        EXPECT_EQ(fixed->parseKeyword(keywordEnd, gstr("")), gstationObject::finished);
        commands.push_back(std::move(fixed));
    }

    const gstr& commandName() const override { return name; }
    const gcommandElementList& commandElements() const override { return commands; }
    const g2elementList& responseElements() const override { return responses.list; }
    const g2elementList& errorElements() const override { return errors.list; }
    const std::vector<std::pair<gstr, g2errorValue>>& presetErrorCodes() const override { return presets; }
    int32_t windowSize() const override { return window; }
    gtimeout replyTime() const override { return gtimeout(1000); }
    gtimeout templateDelay() const override { return gtimeout(0); }
    int32_t retries() const override { return 0; }
    const gcommandElementList* dataBlock(const gstr&) const override { return nullptr; }
    const gregisterValue* templateValue(const gstr&) const override { return nullptr; }
    const gparameterTable& parameters() const override { return commandParameters; }
    const gregisterValue* parameterValue(int32_t scope, const gstr& parameter) const override {
        return values.find(scope, parameter);
    }

    int32_t window = 64;

protected:
    static void add(g2replyListBuilder& list, int kind, std::initializer_list<Line> lines) {
        EXPECT_EQ(list.add(kind, lines), 0) << kind;
    }

    gstr name;
    gcommandElementList commands;
    g2testParameterValues values;
    g2replyListBuilder responses, errors;
    std::vector<std::pair<gstr, g2errorValue>> presets;
    gparameterTable commandParameters{5};
};

// A binary command "A;" whose reply lists both begin with fixed bytes: the response is
// the echo, a count, that many bytes and a CRC; the error reply is a byte given by a
// driver parameter, the echo, a code and a CRC.
class FixedFieldsCommand : public TestCommand {
public:
    FixedFieldsCommand() {
        EXPECT_EQ(driverParameters.parseDefinition(gstr("Fail, DIGITAL"), 0, 0), 0);
        values.set(g2scopeDriver, "Fail", "DIGITAL, 131");
        const Line crc[] = {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}};
        add(responses, keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(responses, keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        add(responses, keywordData, {{keywordName, "Registers"}, {keywordPattern, ".+"}, {keywordLength, "Count"}});
        EXPECT_EQ(responses.addLines(keywordChecksum, crc), 0);
        errors.scope.errorList = true;
        errors.scope.parameters.driverParameters = &driverParameters;
        add(errors, keywordDigitalNumber, {{keywordDriverParam, "Fail"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        add(errors, keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(errors, keywordNumericalErrorCode, {{keywordName, "Code"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        EXPECT_EQ(errors.addLines(keywordChecksum, crc), 0);
    }

private:
    gparameterTable driverParameters;
};

// How a reception ended: its outcome, the bytes it took, where the matched list's elements
// ended and the error codes it read.
struct Ending {
    int32_t outcome = g2serialTransaction::receiving;
    size_t taken = 0;
    std::vector<int32_t> positions;
    std::vector<std::pair<std::string, uint32_t>> codes;
    bool operator==(const Ending&) const = default;
};

Ending endingOf(const g2serialTransaction& t, int32_t outcome, size_t taken) {
    Ending e;
    e.outcome = outcome;
    e.taken = taken;
    if (t.completed() != nullptr && outcome != g2serialTransaction::receiving) e.positions = t.completed()->positions.positions;
    for (const auto& [code, value] : t.errorCodes().entries()) e.codes.emplace_back(std::string(code.view()), value.number);
    return e;
}

// The bytes fed one at a time, as a reply that trickles in.
Ending byteByByte(g2serialTransaction& t, const std::string& bytes) {
    t.reset();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int32_t outcome = t.feed(static_cast<unsigned char>(bytes[i]));
        if (outcome != g2serialTransaction::receiving) return endingOf(t, outcome, i + 1);
    }
    return endingOf(t, g2serialTransaction::receiving, bytes.size());
}

// The bytes fed in runs of the given lengths (the last run takes the rest), as reads
// that each bring several; what a feed leaves of a run is fed again, as the receive loop
// does (a full window takes one byte at a time).
Ending inRuns(g2serialTransaction& t, const std::string& bytes, const std::vector<size_t>& runs) {
    t.reset();
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        const size_t runEnd = k < runs.size() ? std::min(at + runs[k], bytes.size()) : bytes.size();
        while (at < runEnd) {
            int32_t taken = -1;
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            const int32_t outcome = t.feed(data, static_cast<int32_t>(runEnd - at), taken);
            EXPECT_GE(taken, 1);
            EXPECT_LE(static_cast<size_t>(taken), runEnd - at);
            at += static_cast<size_t>(std::max(taken, 1));
            if (outcome != g2serialTransaction::receiving) return endingOf(t, outcome, at);
        }
    }
    return endingOf(t, g2serialTransaction::receiving, at);
}

// Bytes that come in together end a reception where, and as, the same bytes one at a time
// would: a valid reply, an error reply, an error reply inside a valid one's data (the
// error list, matched first, wins there), noise and false starts before them, bytes after
// the reply (left on the line), a reply that does not end, and a window that fills up.
TEST(SerialTransaction, BytesThatComeTogetherEndAReceptionAsBytesOneAtATime) {
    FixedFieldsCommand shape;
    g2serialTransaction t(shape, shape, nullptr);
    const std::string echo = "A;";
    const std::string error = withCrc(bytesOf({131}) + echo + bytesOf({7}));
    auto valid = [&](const std::string& data) { return withCrc(echo + static_cast<char>(data.size()) + data); };
    // A valid reply that ends with a whole error reply, its own check value the error's: the
    // bytes before the error's leave the CRC as it begins. Both end at the last byte, the
    // error reply at its last possible start.
    std::string tied;
    for (unsigned k = 0; k <= 0xFFFF && tied.empty(); ++k) {
        const std::string lead = echo + static_cast<char>(2 + error.size() - 2) + bytesOf({k & 0xFF, k >> 8});
        if (withCrc(lead).substr(lead.size()) == bytesOf({0xFF, 0xFF})) tied = lead + error;
    }
    ASSERT_EQ(tied, valid(tied.substr(3, tied.size() - 5)));
    const struct {
        const char* name;
        std::string bytes;
        int32_t outcome;
        size_t taken;
    } cases[] = {
        {"a valid reply, then bytes of the next", valid("\x01\x02\x03\x04") + "A;", g2serialTransaction::valid, 9},
        {"an error reply", error, g2serialTransaction::errorReply, 6},
        {"noise with the echo and the error's first byte", bytesOf({131, 'A', 'A', ';', 0x30}) + valid("xy"),
         g2serialTransaction::valid, 12},
        {"an error reply inside a valid one's data", valid(error), g2serialTransaction::errorReply, 9},
        {"an error reply that ends with a valid one", tied, g2serialTransaction::errorReply, 11},
        {"a valid reply with a corrupted check value", valid("ab").substr(0, 5) + bytesOf({0, 0}) + valid("cd"),
         g2serialTransaction::valid, 14},
        {"a reply that does not end", valid("abcdef").substr(0, 8), g2serialTransaction::receiving, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending expected = byteByByte(t, c.bytes);
        ASSERT_EQ(expected.outcome, c.outcome);
        ASSERT_EQ(expected.taken, c.taken);
        // Every split into two runs, and the whole at once.
        for (size_t first = 1; first <= c.bytes.size(); ++first) {
            SCOPED_TRACE("first run " + std::to_string(first));
            ASSERT_EQ(inRuns(t, c.bytes, {first}), expected);
        }
    }

    // Random replies, noise and runs through a window that fills up and drops bytes.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    shape.window = 24;
    g2serialTransaction small(shape, shape, nullptr);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        while (bytes.size() < 40) {
            switch (pick(5)) {
            case 0: bytes += echo; break;
            case 1: bytes += static_cast<char>(pick(2) ? 131 : pick(4)); break;
            case 2: bytes += error.substr(0, static_cast<size_t>(1 + pick(static_cast<int>(error.size())))); break;
            default: {
                std::string data;
                for (int k = pick(6); k > 0; --k) data += static_cast<char>(pick(2) ? 131 : 'A' + pick(3));
                bytes += pick(4) ? valid(data) : valid(data).substr(0, data.size() + 2);
                break;
            }
            }
        }
        std::vector<size_t> runs;
        for (size_t n = 0; n < bytes.size(); n += runs.back()) runs.push_back(static_cast<size_t>(1 + pick(12)));
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(inRuns(small, bytes, runs), byteByByte(small, bytes));
    }
}

// A reply whose DATA is as long as two numbers of the reply say: L counts units of 4
// bytes, R + 1 times over, then "!" ends it.
class ScaledDataCommand : public TestCommand {
public:
    ScaledDataCommand() {
        const Line number[] = {{keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "4"}};
        add(responses, keywordCommandElementWords, {{keywordCommandElement, "1"}});
        for (const char* valueName : {"L", "R"}) {
            const Line named[] = {{keywordName, valueName}, number[0], number[1]};
            EXPECT_EQ(responses.addLines(keywordNumericalValue, named), 0);
        }
        add(responses, keywordData,
            {{keywordName, "D"}, {keywordPattern, ".+"}, {keywordLength, "L, 4"}, {keywordFactorValue, "R, 1"}});
        add(responses, keywordRegexp, {{keywordPattern, "!"}});
    }
};

// A size that the count and the factor make too large for any reply never matches, and the
// exchange waits for its time-out: the product must not wrap round to a small size (here
// 2^30 x 2^32 x 4, which is 0 in 64 bits).
TEST(SerialTransaction, ADataSizeBeyondAnyReplyNeverMatches) {
    ScaledDataCommand shape;
    g2serialTransaction t(shape, shape, nullptr);
    const auto reply = [](uint32_t count, uint32_t scale, const std::string& data) {
        return "A;" + bytesOf({count >> 24, (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF}) +
               bytesOf({scale >> 24, (scale >> 16) & 0xFF, (scale >> 8) & 0xFF, scale & 0xFF}) + data + "!";
    };
    EXPECT_EQ(byteByByte(t, reply(1, 1, "12345678")).outcome, g2serialTransaction::valid);
    EXPECT_EQ(byteByByte(t, reply(0x40000000u, 0xFFFFFFFFu, "")).outcome, g2serialTransaction::receiving);
    EXPECT_EQ(byteByByte(t, reply(0x40000000u, 0xFFFFFFFFu, "12345678")).outcome, g2serialTransaction::receiving);
}

}  // namespace
