// The numbered decoders of a program, which SCL programs hand the bytes a device or a peer
// sent (DECODE, PARSEDEC, SKIPDEC). The first input byte picks one of a few decoders of
// every kind, described as a station file gives them, and the rest is the received text.
// The decoder reads one value after another, each from where the previous one stopped, as
// a program's PARSEDEC loop does: a read either fails (position -1, the kind's failure
// value) or moves forward inside the text, and the value has the decoder's kind.
#include <cmath>
#include <memory>
#include <vector>

#include "devices/family2/gvaluedecoder.h"
#include "fuzz/fuzzsupport.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"

namespace {

struct Line {
    int id;
    const char* value;
};

struct Description {
    int kind;
    int32_t valueKind;
    std::vector<Line> lines;
};

const std::vector<Description> descriptions = {
    {keywordDigitalNumber, gvalue::kindReal, {{keywordType, "DECIMAL"}}},
    {keywordDigitalNumber, gvalue::kindReal, {{keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}},
    {keywordDigitalNumber, gvalue::kindReal, {{keywordType, "BCD"}, {keywordWidth, "3"}}},
    {keywordAnalogNumber, gvalue::kindReal,
     {{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, \",\", ."}, {keywordExponent, "E+, E-"},
      {keywordGreaterLess, ">, <"}, {keywordSeparator, "\";\""}}},
    {keywordAnalogNumber, gvalue::kindReal, {{keywordType, "HEX"}, {keywordWidth, "4, \" \""}}},
    {keywordDigitalStrings, gvalue::kindReal,
     {{keywordValueString, "2, AB"}, {keywordValueString, "1, A|B"}, {keywordValueString, "7, #+;"}}},
    {keywordBistate, gvalue::kindBoolean, {{keywordOnString, "ON"}, {keywordOffString, "OF+"}}},
    {keywordString, gvalue::kindString, {{keywordPattern, "#+"}}},
    {keywordString, gvalue::kindString, {{keywordPrefix, "\"V=\""}, {keywordPattern, "~+"}, {keywordSuffix, "\";\""}}},
};

std::vector<std::unique_ptr<gvalueDecoder>> decoders;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stationKeywordTable();
    for (const Description& d : descriptions) {
        std::unique_ptr<gvalueDecoder> decoder = gvalueDecoder::create(d.kind);
        FUZZ_CHECK(decoder != nullptr);
        for (const Line& l : d.lines) FUZZ_CHECK(decoder->dispatchKeyword(l.id, gstr(l.value)) == 0);
        FUZZ_CHECK(decoder->dispatchKeyword(keywordEnd, gstr("")) == gstationObject::finished);
        decoders.push_back(std::move(decoder));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pick = data[0] % descriptions.size();
    const gvalueDecoder& decoder = *decoders[pick];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<int32_t>(size - 1);

    // Without a position the whole text is read from its start.
    gvalue whole;
    decoder.decode(text, length, whole, nullptr);
    FUZZ_CHECK(whole.kind() == descriptions[pick].valueKind);

    int32_t position = 0;
    for (int i = 0; i < 64 && position < length; ++i) {
        const int32_t before = position;
        gvalue value;
        const int read = decoder.decode(text, length, value, &position);
        FUZZ_CHECK(value.kind() == descriptions[pick].valueKind);
        double x = 0;
        if (value.getReal(x)) FUZZ_CHECK(std::isfinite(x));
        if (!read) {
            FUZZ_CHECK(position == -1);
            break;
        }
        FUZZ_CHECK(position >= before && position <= length);
        if (position == before) break;  // a value of no bytes: the next read finds the same
    }
    // A start past the end reads nothing.
    int32_t beyond = length + 1;
    gvalue none;
    FUZZ_CHECK(decoder.decode(text, length, none, &beyond) == 0 && beyond == -1);
    return 0;
}
