// Device replies of the second driver family fed byte by byte to the matching of a reply
// list, through a receive window that drops its oldest byte once full. The first input
// byte picks one of a few lists, the second the window's size; the rest is the reply.
// After every byte the matcher must agree with the plain loop that restarts every start
// (its answer, the best's positions and values), and a completed match lies inside the
// window.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/g2elementdata.h"
#include "devices/family2/gmessagematch.h"
#include "devices/family2/gmessagematch_reference.h"
#include "devices/family2/g2replylist_support.h"
#include "fuzz/fuzzsupport.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

struct Line {
    int id;
    const char* value;
};
struct Element {
    int kind;
    std::vector<Line> lines;
};

// Reply lists as a template gives them: a binary read reply, a text reply, pattern runs
// with a condition, repeated patterns and variable-width numbers.
const std::vector<std::vector<Element>> lists = {
    {{keywordCommandElementWords, {{keywordCommandElement, "1"}}},
     {keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}},
     {keywordData, {{keywordName, "Data"}, {keywordPattern, ".+"}, {keywordLength, "Count, 2"}}},
     {keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}}},
    {{keywordRegexp, {{keywordPattern, "V="}}},
     {keywordData, {{keywordName, "Value"}, {keywordPattern, "#+"}}},
     {keywordRegexp, {{keywordPattern, ";"}}},
     {keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "HEX"}, {keywordWidth, "2"}}}},
    {{keywordNumericalValue, {{keywordName, "K"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}}},
     {keywordRegexp, {{keywordPattern, "A+"}, {keywordCondition, "K, <, 5"}}},
     {keywordData, {{keywordName, "D"}, {keywordPattern, "@+"}}},
     {keywordRegexp, {{keywordPattern, "B|;"}}}},
    {{keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}}},
     {keywordRegexp, {{keywordPattern, ":"}}},
     {keywordRegexp, {{keywordPattern, "#"}, {keywordRepeatValue, "N"}}},
     {keywordStringValue, {{keywordName, "T"}, {keywordPattern, "@+"}, {keywordSuffix, "\";\""}}}},
};

// Windows hold 4 to 64 bytes; a reply that fills the largest twice over has shown what
// dropping bytes does, and the plain loop costs the square of the window per byte.
constexpr size_t longestReply = 128;

class Reply : public g2matchContext, public g2replyListBuilder {
public:
    explicit Reply(const std::vector<Element>& elements) {
        sent.resize(1);
        gappendString(sent[0], gstr("\x01\x03", 2));
        rows = &sent;
        for (const Element& e : elements) FUZZ_CHECK(addLines(e.kind, e.lines) == 0);
    }
    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }

    std::vector<gsendRow> sent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int keywordsReady = (stationKeywordTable(), 1);
    (void)keywordsReady;
    gundefinedObjects = 0;
    Reply reply(lists[data[0] % lists.size()]);
    const int32_t windowSize = 4 + data[1] % 61;
    data += 2;
    size -= 2;
    if (size > longestReply) size = longestReply;

    gmessageMatch fast(reply.list);
    gmessageMatch shared(reply.list);
    gplainMessageMatch plain(shared, static_cast<int32_t>(reply.list.size()));
    std::string window(static_cast<size_t>(windowSize), '\0');
    reply.window = window.data();
    fast.reset();
    plain.reset();
    int32_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        if (used < windowSize) {
            window[static_cast<size_t>(used++)] = static_cast<char>(data[i]);
        } else {
            std::memmove(window.data(), window.data() + 1, static_cast<size_t>(windowSize) - 1);
            window[static_cast<size_t>(windowSize) - 1] = static_cast<char>(data[i]);
            fast.dropFirstByte();
            plain.dropFirstByte();
        }
        const bool a = fast.match(reply, used);
        const bool b = plain.match(reply, used);
        FUZZ_CHECK(a == b);
        const g2replyPositions& x = fast.best().positions;
        const g2replyPositions& y = plain.best.positions;
        FUZZ_CHECK(x.positions == y.positions);
        FUZZ_CHECK(x.current == y.current && x.start == y.start);
        FUZZ_CHECK(x.values.size() == y.values.size());
        for (size_t v = 0; v < x.values.size(); ++v) {
            FUZZ_CHECK(x.values[v].name.view() == y.values[v].name.view());
            FUZZ_CHECK(x.values[v].number == y.values[v].number && x.values[v].text.view() == y.values[v].text.view());
        }
        if (a) {
            for (int32_t p : x.positions) FUZZ_CHECK(p <= used);
            FUZZ_CHECK(x.positions[0] >= 0);
            break;
        }
    }
    return 0;
}
