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

#include "devices/family2/gmessagematch.h"
#include "devices/family2/gmessagematch_reference.h"
#include "devices/family2/g2replylist_support.h"
#include "fuzz/fuzzsupport.h"

namespace {

// Windows hold 4 to 64 bytes; a reply that fills the largest twice over has shown what
// dropping bytes does, and the plain loop costs the square of the window per byte.
constexpr size_t longestReply = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    gundefinedObjects = 0;
    // The lists are made once: matching only reads them, and making their elements and
    // tables again for every input took a tenth of the run.
    static std::vector<std::unique_ptr<g2sampleReply>> replies = [] {
        std::vector<std::unique_ptr<g2sampleReply>> made;
        for (const auto& elements : g2sampleReplyLists()) {
            made.push_back(std::make_unique<g2sampleReply>(elements));
            FUZZ_CHECK(made.back()->complete);
        }
        return made;
    }();
    g2sampleReply& reply = *replies[data[0] % replies.size()];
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
