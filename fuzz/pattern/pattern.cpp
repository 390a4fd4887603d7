// The pattern dialect: a byte of options, the pattern up to the first line end, and the
// subject after it. The pattern is compiled as a station file gives it and in the quoted
// form of scripts; what compiles is searched for in the subject in every mode. A match
// lies inside the subject with its positions in order, an anchored match starts at the
// subject's start and is also the first match of an unanchored search, and a match that
// must end at the window's end does. A chain matched in one pass gives what the
// backtracking search gives: the answer, the positions, the steps and the end's part; a
// list answered from its table of ends gives the same but for the steps.
#include <cstring>
#include <string>

#include "foundation/gregex.h"
#include "fuzz/fuzzsupport.h"

namespace {

void checkSearch(const gregex* const* list, int32_t count, const std::string& subject) {
    const char* start = subject.data();
    const char* end = start + subject.size();
    const auto length = static_cast<int32_t>(subject.size());
    for (int mode = 0; mode < 3; ++mode) {
        gpatternSearch anchored;
        const int foundAnchored = anchored.search(list, count, start, length, 1, mode);
        gpatternSearch search;
        const int found = search.search(list, count, start, length, 0, mode);
        FUZZ_CHECK(found == 0 || found == 1);
        FUZZ_CHECK(foundAnchored == 0 || foundAnchored == 1);
        // The one-pass match of a plain chain, and the table of a list of plain
        // alternatives (also when made at once), answer as the backtracking search does.
        gpatternSearch tabled;
        tabled.setTableTrial(false);
        const int foundTabled = tabled.search(list, count, start, length, 0, mode);
        FUZZ_CHECK(foundTabled == found);
        for (const gpatternSearch* made : {&anchored, &search, &tabled}) {
            gpatternSearch backtracking;
            backtracking.setOnePass(false);
            const int again = backtracking.search(list, count, start, length, made == &anchored ? 1 : 0, mode);
            // A table never runs out of steps: where the backtracking search did, it answers.
            if (backtracking.gaveUp() && made->tabled()) continue;
            FUZZ_CHECK(again == (made == &anchored ? foundAnchored : found));
            // A table counts its places, not the backtracking search's steps.
            FUZZ_CHECK(backtracking.touchedEnd() == made->touchedEnd() &&
                       (made->tabled() || backtracking.steps() == made->steps()));
            FUZZ_CHECK(backtracking.slotCount() == made->slotCount());
            for (int32_t k = 0; k < made->slotCount(); ++k) FUZZ_CHECK(backtracking.position(k) == made->position(k));
        }
        if (foundAnchored) {
            FUZZ_CHECK(anchored.position(0) == start);
            FUZZ_CHECK(found && search.position(0) == start);
        }
        if (!found) continue;
        const char* previous = start;
        for (int32_t k = 0; k < search.slotCount(); ++k) {
            const char* at = search.position(k);
            if (at == nullptr) continue;
            FUZZ_CHECK(at >= previous && at <= end);
            previous = at;
        }
        if (mode == 1) FUZZ_CHECK(previous == end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = rest.find('\n');
    const std::string pattern = rest.substr(0, split);
    const std::string subject = split == std::string::npos ? std::string() : rest.substr(split + 1);
    const int braces = options & 1;

    // As a station file gives it: a value that may hold a comma and a second pattern.
    gregex first(options >> 1 & 1);
    gregex second(0);
    const char* cursor = nullptr;
    const int r = first.parseArgument(pattern.c_str(), &cursor, braces);
    FUZZ_CHECK(r >= 0 && r <= 2);
    if (r == 0) FUZZ_CHECK(!first.isCompiled());
    if (cursor != nullptr) FUZZ_CHECK(cursor >= pattern.c_str() && cursor <= pattern.c_str() + pattern.size());
    if (r == 2 && cursor != nullptr) second.parseArgument(cursor, &cursor, braces);
    if (first.isCompiled()) {
        const gregex* list[2] = {&first, second.isCompiled() ? &second : nullptr};
        checkSearch(list, 2, subject);
    }

    // The quoted form of scripts, where '"' may be ordinary.
    gregex quoted(options >> 2 & 1);
    const char* stop = quoted.compile(pattern.c_str(), 1, options >> 3 & 1, braces);
    if (stop != nullptr) FUZZ_CHECK(stop >= pattern.c_str() && stop <= pattern.c_str() + std::strlen(pattern.c_str()));
    if (quoted.isCompiled()) {
        const gregex* list[1] = {&quoted};
        checkSearch(list, 1, subject);
    }
    return 0;
}
