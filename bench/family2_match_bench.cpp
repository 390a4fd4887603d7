// The matching of a long second-family reply, byte by byte as it arrives, through a window
// of its own size: a read reply (echo, count, data by length, CRC) behind noise, at 16, 32
// and 64 KiB. The anchor is a CRC-16 over the same bytes, one pass: the matching should
// keep a steady ratio to it as the reply grows (work linear in the reply's length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/g2elementdata.h"
#include "devices/family2/gmessagematch.h"
#include "devices/family2/g2replylist_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

uint16_t crc16(const std::string& bytes) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

class ReadReply : public g2matchContext, g2replyListBuilder {
public:
    ReadReply() {
        stationKeywordTable();
        sent.resize(1);
        gappendString(sent[0], gstr("\x01\x03", 2));
        rows = &sent;
        add(keywordCommandElementWords, {{keywordCommandElement, "1"}});
        add(keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "2"}});
        add(keywordData, {{keywordName, "Registers"}, {keywordPattern, ".+"}, {keywordLength, "Count"}});
        add(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                                     {keywordWidth, "2"}});
    }
    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }

    // Noise without the address byte, then the reply: size bytes in all.
    static std::string bytesOf(int32_t size) {
        std::mt19937 random(7);
        std::string noise;
        for (int32_t i = 0; i < size / 2; ++i) noise += static_cast<char>(random() % 255 + 2);
        const int32_t dataLength = size - static_cast<int32_t>(noise.size()) - 6;
        std::string frame("\x01\x03", 2);
        frame += static_cast<char>(dataLength >> 8);
        frame += static_cast<char>(dataLength & 0xFF);
        for (int32_t i = 0; i < dataLength; ++i) frame += static_cast<char>(random() & 0xFF);
        const uint16_t crc = crc16(frame);
        frame += static_cast<char>(crc & 0xFF);
        frame += static_cast<char>(crc >> 8);
        return noise + frame;
    }

    bool run(const std::string& bytes) {
        gmessageMatch m(list);
        std::string buffer(bytes.size(), '\0');
        window = buffer.data();
        for (size_t i = 0; i < bytes.size(); ++i) {
            buffer[i] = bytes[i];
            if (m.match(*this, static_cast<int32_t>(i + 1))) return i + 1 == bytes.size();
        }
        return false;
    }

private:
    std::vector<gsendRow> sent;
};

void BM_Family2MatchLongReply(benchmark::State& state) {
    ReadReply reply;
    const std::string bytes = ReadReply::bytesOf(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        if (!reply.run(bytes)) state.SkipWithError("the reply did not match at its last byte");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Family2MatchLongReply)->Arg(16 * 1024)->Arg(32 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_Family2MatchAnchorCrc(benchmark::State& state) {
    const std::string bytes = ReadReply::bytesOf(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crc16(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Family2MatchAnchorCrc)->Arg(16 * 1024)->Arg(32 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
