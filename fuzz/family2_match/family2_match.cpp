// Device replies of the second driver family fed byte by byte to the matching of a reply
// list, through a receive window that drops its oldest byte once full. The first input
// byte picks one of a few lists, the second the window's size; the rest is the reply.
// After every byte the matcher must agree with the plain loop that restarts every start
// (its answer, the best's positions and values), and a completed match lies inside the
// window. A second matcher takes the same bytes in runs, as they come off a line (the
// first byte's upper part picks the run lengths): it must end where the plain loop first
// matches, with the same best, and hold the same best after a run that ends no match.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sanitizer/asan_interface.h>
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
constexpr int32_t smallestWindow = 4;
constexpr int32_t windowSizes = 61;
constexpr int32_t largestWindow = smallestWindow + windowSizes - 1;
constexpr int32_t poisonGranule = 8;
static_assert(largestWindow % poisonGranule == 0);

// One reply list with its matchers, kept from input to input: a reception begins with
// reset(), as a port's does, so that an input pays for matching, not for making the
// matchers' tables and rooms again (that took a fifth of the run).
struct matching {
    explicit matching(const std::vector<g2sampleElement>& elements)
        : reply(elements),
          fast(reply.list),
          batched(reply.list),
          shared(reply.list),
          plain(shared, static_cast<int32_t>(reply.list.size())) {
        FUZZ_CHECK(reply.complete);
    }
    g2sampleReply reply;
    gmessageMatch fast;
    gmessageMatch batched;
    gmessageMatch shared;
    gplainMessageMatch plain;
};

// The same best: positions, counts and values.
void checkSameBest(const g2replyPositions& x, const g2replyPositions& y) {
    FUZZ_CHECK(x.positions == y.positions);
    FUZZ_CHECK(x.current == y.current && x.start == y.start);
    FUZZ_CHECK(x.values.size() == y.values.size());
    for (size_t v = 0; v < x.values.size(); ++v) {
        FUZZ_CHECK(x.values[v].name.view() == y.values[v].name.view());
        FUZZ_CHECK(x.values[v].number == y.values[v].number && x.values[v].text.view() == y.values[v].text.view());
    }
}

// Run lengths of 1 to 16 bytes, from a seed.
class runLengths {
public:
    explicit runLengths(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    int32_t next() {
        m_state = m_state * 1103515245u + 12345u;
        return 1 + static_cast<int32_t>((m_state >> 16) % 16);
    }

private:
    uint32_t m_state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    gundefinedObjects = 0;
    static std::vector<std::unique_ptr<matching>> lists = [] {
        std::vector<std::unique_ptr<matching>> made;
        for (const auto& elements : g2sampleReplyLists()) made.push_back(std::make_unique<matching>(elements));
        return made;
    }();
    matching& m = *lists[data[0] % lists.size()];
    runLengths runs(data[0] / static_cast<uint32_t>(lists.size()));
    g2sampleReply& reply = m.reply;
    gmessageMatch& fast = m.fast;
    gmessageMatch& batched = m.batched;
    gplainMessageMatch& plain = m.plain;
    const int32_t windowSize = smallestWindow + data[1] % windowSizes;
    data += 2;
    size -= 2;
    if (size > longestReply) size = longestReply;

    // The bytes past the received ones are poisoned, so that a look beyond the window's
    // length is a finding (the buffer's size is a multiple of the sanitizer's granule, as
    // poisoning a tail needs).
    alignas(poisonGranule) static char window[largestWindow];
    reply.window = window;
    fast.reset();
    batched.reset();
    plain.reset();
    int32_t used = 0;
    bool matched = false;
    for (size_t i = 0; i < size && !matched;) {
        // A run goes to the batched matcher whole while the window has room for it; a full
        // window drops a byte for each new one, and those go one at a time.
        const auto run = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(runs.next()), size - i));
        const bool whole = used + run <= windowSize;
        const int32_t from = used;
        const int32_t take = whole ? run : 1;
        int32_t endedAt = 0;
        for (int32_t k = 0; k < take; ++k, ++i) {
            ASAN_UNPOISON_MEMORY_REGION(window, sizeof window);
            if (used < windowSize) {
                window[used++] = static_cast<char>(data[i]);
            } else {
                std::memmove(window, window + 1, static_cast<size_t>(windowSize) - 1);
                window[windowSize - 1] = static_cast<char>(data[i]);
                fast.dropFirstByte();
                batched.dropFirstByte();
                plain.dropFirstByte();
            }
            ASAN_POISON_MEMORY_REGION(window + used, sizeof window - static_cast<size_t>(used));
            const bool a = fast.match(reply, used);
            const bool b = plain.match(reply, used);
            FUZZ_CHECK(a == b);
            const g2replyPositions& x = fast.best().positions;
            checkSameBest(x, plain.best.positions);
            if (a) {
                for (int32_t p : x.positions) FUZZ_CHECK(p <= used);
                FUZZ_CHECK(x.positions[0] >= 0);
                // A list that matches here may: a caller that skips it cannot be wrong.
                FUZZ_CHECK(fast.mayMatchBy(reply, used));
                endedAt = used;
                matched = true;
                ++i;
                break;
            }
        }
        // The batched matcher sees the whole run, the bytes after a match included.
        const int32_t to = whole ? from + take : used;
        if (whole && to > used) {
            ASAN_UNPOISON_MEMORY_REGION(window, sizeof window);
            std::memcpy(window + used, data + i, static_cast<size_t>(to - used));
            ASAN_POISON_MEMORY_REGION(window + to, sizeof window - static_cast<size_t>(to));
        }
        const int32_t got = whole ? batched.matchThrough(reply, from, to) : (batched.match(reply, used) ? used : 0);
        FUZZ_CHECK(got == endedAt);
        checkSameBest(batched.best().positions, plain.best.positions);
    }
    ASAN_UNPOISON_MEMORY_REGION(window, sizeof window);
    // What the reception took beyond the rooms it keeps goes back now: an input that ends
    // holding more than it freed makes libFuzzer run it again to look for a leak.
    fast.reset();
    batched.reset();
    plain.reset();
    return 0;
}
