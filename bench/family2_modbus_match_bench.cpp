// The matching of a short binary reply as a Modbus RTU read of 8 holding registers gives it
// (21 bytes: address, function, count, 16 data bytes, CRC) through the station template's
// error list and its response list, in a 256-byte window: the fixed matching cost a port
// thread pays per transaction. Once byte by byte, as a reply that trickles in, the error
// list asked first at each byte; once all bytes together, as one read brings a reply from
// a fast line, the way the transaction feeds them. The anchor is one CRC-16 over the same
// bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/family2/gmessagematch.h"
#include "devices/family2/g2replylist_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

constexpr int32_t windowSize = 256;
constexpr int32_t registerCount = 8;

uint16_t crc16(const char* bytes, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::string readReply() {
    std::string frame("\x01\x03", 2);
    frame += static_cast<char>(registerCount * 2);
    for (int32_t i = 0; i < registerCount * 2; ++i) frame += static_cast<char>(i * 37 + 11);
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

class ModbusLists : public g2matchContext {
public:
    ModbusLists() {
        stationKeywordTable();
        sent.resize(2);
        gappendString(sent[0], gstr("\x01", 1));
        gappendString(sent[1], gstr("\x03", 1));
        rows = &sent;
        const g2replyListBuilder::Line crc[] = {
            {keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}};
        response.add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        response.add(keywordCommandElementWords, {{keywordCommandElement, "2"}});
        response.add(keywordNumericalValue, {{keywordName, "BYTES"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        response.add(keywordData, {{keywordName, "VALUES"}, {keywordPattern, ".+"}, {keywordLength, "BYTES"}});
        response.addLines(keywordChecksum, crc);
        error.scope.errorList = true;
        templateParameters.parseDefinition(gstr("EXCEPTION, DIGITAL"), 0, 0);
        error.scope.parameters.templateParameters = &templateParameters;
        error.add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        error.add(keywordDigitalNumber, {{keywordTemplateParam, "EXCEPTION"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        error.add(keywordNumericalErrorCode, {{keywordName, "EXCEPTION"}, {keywordType, "BYTE"}, {keywordWidth, "1"}});
        error.addLines(keywordChecksum, crc);
        responseMatch = std::make_unique<gmessageMatch>(response.list);
        errorMatch = std::make_unique<gmessageMatch>(error.list);
        exception.number = 0x83;
        buffer.assign(windowSize, '\0');
        window = buffer.data();
    }
    // The template's EXCEPTION: the read's function code with its high bit set.
    const gregisterValue* parameterValue(int32_t, const gstr& name) const override {
        return name.compareNoCase(gstr("EXCEPTION")) == 0 ? &exception : nullptr;
    }

    bool ready() const { return response.list.size() == 5 && error.list.size() == 4; }

    // As the receive loop feeds it: the error list first, then the response list.
    bool run(const std::string& bytes) {
        responseMatch->reset();
        errorMatch->reset();
        for (size_t i = 0; i < bytes.size(); ++i) {
            buffer[i] = bytes[i];
            const auto length = static_cast<int32_t>(i + 1);
            if (errorMatch->match(*this, length)) return false;
            if (responseMatch->match(*this, length)) return i + 1 == bytes.size();
        }
        return false;
    }
    // As the transaction feeds bytes that came together: the response list through them
    // all, then the error list up to where the response ended, when it may match by then.
    bool runTogether(const std::string& bytes) {
        responseMatch->reset();
        errorMatch->reset();
        bytes.copy(buffer.data(), bytes.size());
        const auto length = static_cast<int32_t>(bytes.size());
        const int32_t end = responseMatch->matchThrough(*this, 0, length);
        if (end == 0) return false;
        if (errorMatch->mayMatchBy(*this, end) && errorMatch->matchThrough(*this, 0, end) != 0) return false;
        return end == length;
    }

private:
    g2replyListBuilder response, error;
    std::unique_ptr<gmessageMatch> responseMatch, errorMatch;
    std::vector<gsendRow> sent;
    std::string buffer;
    gparameterTable templateParameters;
    gregisterValue exception{gcommandElement::valueDigital};
};

// The reply matched over and over, byte by byte or all together.
void matchModbusReply(benchmark::State& state, bool (ModbusLists::*run)(const std::string&)) {
    ModbusLists lists;
    if (!lists.ready()) {
        state.SkipWithError("the lists were refused");
        return;
    }
    const std::string bytes = readReply();
    for (auto _ : state) {
        if (!(lists.*run)(bytes)) state.SkipWithError("the reply did not match at its last byte");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Family2MatchModbusReply(benchmark::State& state) { matchModbusReply(state, &ModbusLists::run); }
BENCHMARK(BM_Family2MatchModbusReply)->Unit(benchmark::kMicrosecond);

void BM_Family2MatchModbusReplyTogether(benchmark::State& state) { matchModbusReply(state, &ModbusLists::runTogether); }
BENCHMARK(BM_Family2MatchModbusReplyTogether)->Unit(benchmark::kMicrosecond);

void BM_Family2MatchModbusAnchorCrc(benchmark::State& state) {
    const std::string bytes = readReply();
    for (auto _ : state) benchmark::DoNotOptimize(crc16(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Family2MatchModbusAnchorCrc)->Unit(benchmark::kMicrosecond);

}  // namespace
