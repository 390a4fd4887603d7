// gplainMessageMatch: the matching of a reply list done the straightforward way: every
// byte runs the pre-scan, matches the best afresh from its start and restarts every other
// start of the window.
// Its cost grows with the square of the window; tests and the fuzz target check that
// gmessageMatch gives the same answers.
#pragma once

#include <utility>
#include <vector>

#include "devices/family2/gmessagematch.h"

class gplainMessageMatch {
public:
    gplainMessageMatch(gmessageMatch& shared, int32_t n) : m_shared(shared), best(n), m_spare(n) {}

    void reset() { best.reset(0); }
    void dropFirstByte() {
        const int32_t first = best.positions.positions[0];
        if (g2replyPositions::isOffset(first) && first <= 0) {
            best.reset(0);
        } else {
            best.positions.dropFirstByte(0);
        }
    }
    bool match(g2matchContext& context, int32_t length) {
        const int32_t n = m_shared.elementCount();
        if (n == 0 || length <= 0) return false;
        std::vector<const gregex*>& run = m_run;
        int32_t p = 0;
        for (int32_t i = 0; i < n;) {
            const int32_t places = m_shared.patternRun(i, best.positions, run);
            if (places == 0 || run.empty()) {
                ++i;
                continue;
            }
            gpatternSearch& search = m_search;
            if (!search.search(run.data(), static_cast<int32_t>(run.size()), context.window + p, length - p, 0, 0))
                return false;
            p = static_cast<int32_t>(search.position(static_cast<int32_t>(run.size())) - context.window);
            i += places;
        }
        int32_t skip = -1;
        if (g2replyPositions::isOffset(best.positions.positions[0])) {
            skip = best.positions.positions[0];
            if (m_shared.restart(context, best, skip, length, nullptr) == gmessageMatch::step::complete) return true;
        }
        for (int32_t s = 0; s < length; ++s) {
            if (s == skip) continue;
            const auto r = m_shared.restart(context, m_spare, s, length, nullptr);
            const int32_t b = best.positions.current, got = m_spare.positions.current;
            const int32_t bestStart = best.positions.positions[0];
            const bool keep = r == gmessageMatch::step::none || got < b ||
                              (got == b && g2replyPositions::isOffset(bestStart) && bestStart < s);
            if (!keep) std::swap(best, m_spare);
            if (r == gmessageMatch::step::complete) return true;
        }
        return false;
    }

    gmessageMatch& m_shared;
    g2matchState best;

private:
    g2matchState m_spare;
    // Kept from byte to byte, so that the loop spends its time matching, not allocating.
    std::vector<const gregex*> m_run;
    gpatternSearch m_search;
};

