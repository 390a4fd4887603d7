/*
 * Finds where a list of elements matches in a window of bytes that grows at its end and loses
 * bytes at its front, and keeps the best partial match between calls. Starts are counted from the
 * last reset, with m_base the count at the window's first byte, while positions inside a match are
 * offsets into the window. match first makes sure that the pattern runs occur at all, then
 * continues the best match, then tries again the starts that new bytes may change. Starts whose
 * answer is final wait in an ordered set, to take over when the best match is lost. The caller's
 * window must move in step with dropFirstByte.
 */
#include "devices/family2/g2messagematch.h"

#include <algorithm>
#include <utility>

namespace {

// Whether a match that reached next elements from start beats one that reached
// bestNext from bestStart: more elements, then the earlier start.
bool beats(int32_t next, int64_t start, int32_t bestNext, int64_t bestStart) {
    return next > bestNext || (next == bestNext && start < bestStart);
}

}  // namespace

g2messageMatch::g2messageMatch(const g2elementList& elements)
    : m_elements(elements),
      m_best(static_cast<int32_t>(elements.size())),
      m_scratch(static_cast<int32_t>(elements.size())),
      m_candidate(static_cast<int32_t>(elements.size())) {}

// All the stored starts count from m_base, so they must go when it returns to 0. The scratch and
// candidate states may stay, since restart resets a state before it is used.
void g2messageMatch::reset() {
    m_best.reset(0);
    m_base = 0;
    m_results.clear();
    m_open.clear();
    m_settled.clear();
    m_runs.clear();
}

void g2messageMatch::dropFirstByte() {
    const int32_t first = m_best.positions.positions[0];
    // A match that begins at the byte being dropped is lost; a later one only has its offsets
    // moved.
    if (g2replyPositions::isOffset(first) && first <= 0) {
        m_best.reset(0);
    } else {
        m_best.positions.dropFirstByte(0);
    }
    // Must come before m_base moves on, because the front result belongs to the old m_base.
    // Dropped starts may linger in m_open, where match passes over them.
    if (!m_results.empty()) forgetStart(m_base);
    ++m_base;
}

void g2messageMatch::forgetStart(int64_t start) {
    const startResult& r = m_results.front();
    // The key must equal the one settle inserted, so it is rebuilt from the result before that is
    // popped.
    if (r.known && r.settled && r.next >= 1) m_settled.erase({-r.next, start});
    m_results.pop_front();
}

void g2messageMatch::settle(int64_t start, int32_t next) {
    // The negated count puts the best start first: {-3, 7} comes before {-3, 9} and {-2, 1}. A
    // start that passed no element can never win and is left out.
    if (next >= 1) m_settled.insert({-next, start});
}

int32_t g2messageMatch::patternRun(int32_t i, const g2replyPositions& match, std::vector<const gregex*>& run) const {
    run.clear();
    const auto n = static_cast<int32_t>(m_elements.size());
    int32_t k = i;
    for (; k < n; ++k) {
        const g2serialElement& e = *m_elements[static_cast<size_t>(k)];
        // An element without a pattern ends the run even if its condition does not hold.
        if (e.getPattern() == nullptr) break;
        if (e.conditionHolds(match)) run.push_back(e.getPattern());
    }
    // Counts the elements passed over as well, so it can exceed run.size(): three patterns, the
    // middle one with a failed condition, give 3 places and a run of 2.
    return k - i;
}

// Goes on from the element and position where the state last stopped, so elements already matched
// are not tried again. settled may be null and is only ever set to false here, so the caller must
// start it as true.
g2messageMatch::step g2messageMatch::advance(g2matchContext& context, g2matchState& state, int32_t length,
                                             bool* settled) {
    g2replyPositions& m = state.positions;
    context.match = &m;
    context.errors = &state.errors;
    const auto n = static_cast<int32_t>(m_elements.size());
    bool progressed = false;
    int32_t pos = m.start;
    for (;;) {
        const int32_t i = m.current;
        if (i >= n) return step::complete;
        const g2serialElement& e = *m_elements[static_cast<size_t>(i)];
        auto& entries = m.positions;
        if (!e.conditionHolds(m)) {
            // Entry i + 1 holds the end of element i. A skipped element has none, and the next one
            // starts at the same pos.
            entries[static_cast<size_t>(i) + 1] = g2replyPositions::notReached;
            m.current = i + 1;
            progressed = true;
            continue;
        }
        if (e.getPattern() == nullptr) {
            // Matched on a copy, so that a failed try leaves pos where it was.
            int32_t at = pos;
            context.settled = false;
            ++m_work;
            const int r = e.match(context, at, length - pos);
            // This counts for a match too: if more bytes could change the answer, the start has to
            // be tried again.
            if (!context.settled && settled != nullptr) *settled = false;
            if (r == g2serialElement::matched) {
                entries[static_cast<size_t>(i) + 1] = at;
                m.current = i + 1;
                m.start = pos = at;
                progressed = true;
                continue;
            }
            entries[static_cast<size_t>(i) + 1] =
                r == g2serialElement::cannotMatch ? g2replyPositions::notMatched : g2replyPositions::undecided;
            return progressed ? step::progress : step::none;
        }
        // Adjacent pattern elements are searched as one sequence, each as short as lets the
        // rest follow.
        const int32_t places = patternRun(i, m, m_run);
        gpatternSearch found;
        ++m_work;
        const int ok = found.search(m_run.data(), static_cast<int32_t>(m_run.size()), context.window + pos,
                                    length - pos, 1, 0);
        // A search that looked as far as the window's end might go differently with more bytes
        // behind it.
        if (found.touchedEnd() && settled != nullptr) *settled = false;
        // No entry of the run has been written, so the next call searches the whole run again from
        // its first element.
        if (!ok) return progressed ? step::progress : step::none;
        int32_t slot = 0;
        for (int32_t k = 0; k < places; ++k) {
            const g2serialElement& placed = *m_elements[static_cast<size_t>(i + k)];
            if (!placed.conditionHolds(m)) continue;
            // Slots count only the patterns in the run, from 1. In a run of three places with the
            // middle one skipped, the third place reads slot 2.
            ++slot;
            pos = static_cast<int32_t>(found.position(slot) - context.window);
            entries[static_cast<size_t>(i + k) + 1] = pos;
        }
        m.current = i + places;
        m.start = pos;
        progressed = true;
    }
}

g2messageMatch::step g2messageMatch::restart(g2matchContext& context, g2matchState& state, int32_t start,
                                             int32_t length, bool* settled) {
    state.reset(start);
    // The start is known while the elements match: a check value counts from it.
    state.positions.positions[0] = start;
    return advance(context, state, length, settled);
}

// Finds the first start at or after from where the run matches, and its end, both counted from the
// last reset. Each run keeps what it learnt about every start, so that later calls search only
// what is still in doubt.
bool g2messageMatch::findRun(g2matchContext& context, int32_t length, const std::vector<const gregex*>& run,
                             int64_t from, int64_t& end) {
    runStarts& rs = m_runs[run];
    if (rs.starts.empty()) rs.base = m_base;
    // starts[i] belongs to rs.base + i, so the base moves with each entry popped from the front.
    while (rs.base < m_base && !rs.starts.empty()) {
        rs.starts.pop_front();
        rs.candidates.erase(rs.base);
        ++rs.base;
    }
    if (rs.starts.empty()) rs.base = m_base;
    // A search tries the window's end too, for a run that can match nothing.
    while (rs.base + static_cast<int64_t>(rs.starts.size()) <= m_base + length) {
        rs.candidates.insert(rs.base + static_cast<int64_t>(rs.starts.size()));
        rs.starts.emplace_back();
    }
    for (auto it = rs.candidates.lower_bound(from); it != rs.candidates.end();) {
        const int64_t s = *it;
        runStarts::entry& e = rs.starts[static_cast<size_t>(s - rs.base)];
        // A final match is answered from the store. An open one is searched again, as its end may
        // have changed.
        if (e.what == runStarts::kind::found) {
            end = e.end;
            return true;
        }
        const auto at = static_cast<int32_t>(s - m_base);
        gpatternSearch search;
        ++m_work;
        const int ok =
            search.search(run.data(), static_cast<int32_t>(run.size()), context.window + at, length - at, 1, 0);
        const bool open = search.touchedEnd() != 0;
        if (ok) {
            e.end = m_base + (search.position(static_cast<int32_t>(run.size())) - context.window);
            // A match that touched the window's end serves for now but is not kept as final.
            e.what = open ? runStarts::kind::open : runStarts::kind::found;
            end = e.end;
            return true;
        }
        if (open) {
            e.what = runStarts::kind::open;
            ++it;
        } else {
            e.what = runStarts::kind::failed;
            // More bytes cannot help this start, so it is never searched again. Its entry in
            // starts remains, since removing it would shift the others.
            it = rs.candidates.erase(it);
        }
    }
    return false;
}

bool g2messageMatch::prescan(g2matchContext& context, int32_t length) {
    // Every run of pattern elements must be found, in order, somewhere in the window.
    const auto n = static_cast<int32_t>(m_elements.size());
    int64_t p = m_base;
    std::vector<const gregex*> run;
    for (int32_t i = 0; i < n;) {
        const g2serialElement& e = *m_elements[static_cast<size_t>(i)];
        if (e.getPattern() == nullptr || !e.conditionHolds(m_best.positions)) {
            ++i;
            continue;
        }
        const int32_t places = patternRun(i, m_best.positions, run);
        int64_t end = 0;
        if (!findRun(context, length, run, p, end)) return false;
        // The next run may begin only where this one ended. The elements between are not looked
        // at, so a true result means only that a match is still possible.
        p = end;
        i += places;
    }
    return true;
}

void g2messageMatch::evaluate(g2matchContext& context, int64_t start, int32_t length, g2matchState& into,
                              startResult& out) {
    // advance can only lower the flag, so it has to begin as true.
    bool settled = true;
    restart(context, into, static_cast<int32_t>(start - m_base), length, &settled);
    out.known = true;
    out.settled = settled;
    out.next = into.positions.current;
}

bool g2messageMatch::match(g2matchContext& context, int32_t length) {
    const auto n = static_cast<int32_t>(m_elements.size());
    if (n == 0 || length <= 0) return false;
    // Each new byte adds one start. With m_base 10, three results and length 5, starts 13 and 14
    // are added. This comes before prescan can return, so they wait in m_open for a later call.
    while (static_cast<int32_t>(m_results.size()) < length) {
        m_open.push_back(m_base + static_cast<int64_t>(m_results.size()));
        m_results.emplace_back();
    }
    if (!prescan(context, length)) return false;

    constexpr int64_t noStart = INT64_MAX;
    int64_t skip = noStart;
    if (g2replyPositions::isOffset(m_best.positions.positions[0])) {
        if (advance(context, m_best, length, nullptr) == step::complete) return true;
        // The best match has just been taken further, so its start is not matched afresh below.
        // Without one, skip keeps the largest value and loses every tie on the earlier start.
        skip = m_base + m_best.positions.positions[0];
    }
    int32_t winnerNext = m_best.positions.current;
    int64_t winnerStart = skip;
    bool winnerHeld = false;  // m_candidate holds the winner's match

    // The starts whose answer the new byte may change are matched again, in order.
    std::vector<int64_t> stillOpen;
    stillOpen.reserve(m_open.size());
    bool completed = false;
    for (size_t k = 0; k < m_open.size(); ++k) {
        const int64_t s = m_open[k];
        if (s < m_base) continue;
        if (completed || s == skip) {
            // Once a start has completed the list the later ones are not tried, but they stay
            // open, as does the best's own start, because they may be needed after this match is
            // dropped.
            stillOpen.push_back(s);
            continue;
        }
        startResult& r = m_results[static_cast<size_t>(s - m_base)];
        evaluate(context, s, length, m_scratch, r);
        if (r.next >= 1 && beats(r.next, s, winnerNext, winnerStart)) {
            // The swap keeps the winner's positions while the scratch state is used for the next
            // start.
            std::swap(m_scratch, m_candidate);
            winnerNext = r.next;
            winnerStart = s;
            winnerHeld = true;
        }
        if (r.settled) {
            settle(s, r.next);
        } else {
            stillOpen.push_back(s);
        }
        // m_open is in rising order, so this is the earliest open start that completes the list.
        if (r.next >= n) completed = true;
    }
    m_open.swap(stillOpen);

    if (!completed) {
        // The settled starts answer as before: the first of them that is not the best's own.
        for (const auto& [negNext, s] : m_settled) {
            if (s == skip) continue;
            if (beats(-negNext, s, winnerNext, winnerStart)) {
                // Only the number of elements was stored for a settled start, so its positions
                // have to be matched again.
                startResult again;
                evaluate(context, s, length, m_candidate, again);
                winnerNext = again.next;
                winnerStart = s;
                winnerHeld = true;
            }
            // The set is ordered best first, so if this one does not win, no later one can.
            break;
        }
    }
    if (winnerHeld) std::swap(m_best, m_candidate);
    // The tries above left these pointing at whichever state was matched last, which need not be
    // the best.
    context.match = &m_best.positions;
    context.errors = &m_best.errors;
    return winnerNext >= n;
}
