#include "devices/family2/gmessagematch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Whether a match that reached next elements from start beats one that reached
// bestNext from bestStart: more elements, then the earlier start.
bool beats(int32_t next, int64_t start, int32_t bestNext, int64_t bestStart) {
    return next > bestNext || (next == bestNext && start < bestStart);
}

// Live entries below which the ranked heap is never swept of its stale ones.
constexpr size_t rankedSweepFloor = 32;

}  // namespace

gmessageMatch::gmessageMatch(const g2elementList& elements)
    : m_elements(elements),
      m_best(static_cast<int32_t>(elements.size())),
      m_scratch(static_cast<int32_t>(elements.size())),
      m_candidate(static_cast<int32_t>(elements.size())) {
    m_patterns.reserve(elements.size());
    for (const auto& e : elements) {
        m_patterns.push_back(e->getPattern());
        if (m_patterns.back() != nullptr) m_anyPattern = true;
    }
}

void gmessageMatch::pushDue(int64_t at, int64_t start) {
    m_due.emplace_back(at, start);
    std::push_heap(m_due.begin(), m_due.end(), std::greater<dueEntry>());
}

void gmessageMatch::popDue() {
    std::pop_heap(m_due.begin(), m_due.end(), std::greater<dueEntry>());
    m_due.pop_back();
}

namespace {

// The ranked heap's order as a type, so that the heap's steps inline it.
struct rankedOrder {
    template <class T>
    bool operator()(const T& a, const T& b) const {
        return beats(b.next, b.start, a.next, a.start);
    }
};

}  // namespace

void gmessageMatch::pushRanked(int32_t next, int64_t start) {
    if (m_ranked.size() >= rankedSweepFloor && m_ranked.size() > 2 * m_results.size()) {
        // A start matched to a count, then another, then the first again has two live
        // entries alike: the sweep keeps one of each, so at most one a start survives and
        // its cost is paid for by the pushes that made the rest.
        std::erase_if(m_ranked, [this](const rankedStart& e) { return !rankedLive(e); });
        const auto byStart = [](const rankedStart& a, const rankedStart& b) { return a.start < b.start; };
        const auto same = [](const rankedStart& a, const rankedStart& b) { return a.start == b.start; };
        std::sort(m_ranked.begin(), m_ranked.end(), byStart);
        m_ranked.erase(std::unique(m_ranked.begin(), m_ranked.end(), same), m_ranked.end());
        std::make_heap(m_ranked.begin(), m_ranked.end(), rankedOrder());
    }
    m_ranked.push_back({next, start});
    std::push_heap(m_ranked.begin(), m_ranked.end(), rankedOrder());
}

bool gmessageMatch::topRanked(int64_t skip, rankedStart& top) {
    constexpr size_t firstChild = 1, secondChild = 2;
    bool skipped = false;
    rankedStart skipEntry{};
    bool found = false;
    while (!m_ranked.empty()) {
        const rankedStart e = m_ranked.front();
        if (!rankedLive(e)) {
            std::pop_heap(m_ranked.begin(), m_ranked.end(), rankedOrder());
            m_ranked.pop_back();
            continue;
        }
        if (e.start != skip) {
            top = e;
            found = true;
            break;
        }
        // The best's own start is on top: every other entry lies below one of its two
        // children, so the better child answers when it is live and another start's.
        if (!skipped) {
            size_t better = firstChild;
            if (m_ranked.size() > secondChild && rankedOrder()(m_ranked[firstChild], m_ranked[secondChild]))
                better = secondChild;
            if (m_ranked.size() <= firstChild) break;
            const rankedStart& child = m_ranked[better];
            if (child.start != skip && rankedLive(child)) {
                top = child;
                return true;
            }
        }
        // Otherwise the top is set aside while the heap is cleaned below it.
        std::pop_heap(m_ranked.begin(), m_ranked.end(), rankedOrder());
        m_ranked.pop_back();
        skipped = true;
        skipEntry = e;
    }
    if (skipped) {
        m_ranked.push_back(skipEntry);
        std::push_heap(m_ranked.begin(), m_ranked.end(), rankedOrder());
    }
    return found;
}

void gmessageMatch::reset() {
    resetSameContext();
    m_leadKnown = false;
}

void gmessageMatch::resetSameContext() {
    m_best.reset(0);
    m_bestWake = 0;
    ++m_rankedStamp;
    m_quietUntil = 0;
    m_scratchStart = noStart;
    m_base = 0;
    m_results.clear();
    m_due.clear();
    m_ranked.clear();
    m_deferred.clear();
    // The runs keep their room for the next reception.
    for (auto& entry : m_runs) entry.second.clear();
}

void gmessageMatch::dropFirstByte() {
    const int32_t first = m_best.positions.positions[0];
    if (g2replyPositions::isOffset(first) && first <= 0) {
        m_best.reset(0);
        m_bestWake = 0;
        // Without a best any start may win: the waiting ones are matched at the next round.
        for (const int64_t s : m_deferred) pushDue(0, s);
        m_deferred.clear();
    } else {
        // Its bytes stay where they were counting from the reply's first: so does its wake.
        m_best.positions.dropFirstByte(0);
    }
    ++m_rankedStamp;
    m_quietUntil = 0;
    m_scratchStart = noStart;
    // The dropped start's ranked entry, if any, goes stale with it.
    if (!m_results.empty()) m_results.pop_front();
    ++m_base;
    while (!m_deferred.empty() && m_deferred.front() < m_base) m_deferred.pop_front();
}

int32_t gmessageMatch::patternRun(int32_t i, const g2replyPositions& match, std::vector<const gregex*>& run) const {
    run.clear();
    const auto n = static_cast<int32_t>(m_elements.size());
    int32_t k = i;
    for (; k < n; ++k) {
        const gregex* pattern = patternOf(k);
        if (pattern == nullptr) break;
        if (m_elements[static_cast<size_t>(k)]->conditionHolds(match)) run.push_back(pattern);
    }
    return k - i;
}

gmessageMatch::step gmessageMatch::advance(g2matchContext& context, g2matchState& state, int32_t length,
                                             int64_t* wake) {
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
            entries[static_cast<size_t>(i) + 1] = g2replyPositions::notReached;
            m.current = i + 1;
            progressed = true;
            continue;
        }
        if (patternOf(i) == nullptr) {
            int32_t at = pos;
            context.settled = false;
            context.wanted = 0;
            ++m_work;
            const int r = e.match(context, at, length - pos);
            if (!context.settled && wake != nullptr) {
                const int64_t again = context.wanted > length - pos ? int64_t{pos} + context.wanted : length + 1;
                if (again < *wake) *wake = again;
            }
            if (r == g2serialElement::matched) {
                if (!context.settled) state.passedOpen = true;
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
        gpatternSearch& found = m_search;
        ++m_work;
        const int ok = found.search(m_run.data(), static_cast<int32_t>(m_run.size()), context.window + pos,
                                    length - pos, 1, 0);
        if (found.touchedEnd() && wake != nullptr && length + 1 < *wake) *wake = length + 1;
        if (!ok) return progressed ? step::progress : step::none;
        if (found.touchedEnd()) state.passedOpen = true;
        int32_t slot = 0;
        for (int32_t k = 0; k < places; ++k) {
            const g2serialElement& placed = *m_elements[static_cast<size_t>(i + k)];
            if (!placed.conditionHolds(m)) continue;
            ++slot;
            pos = static_cast<int32_t>(found.position(slot) - context.window);
            entries[static_cast<size_t>(i + k) + 1] = pos;
        }
        m.current = i + places;
        m.start = pos;
        progressed = true;
    }
}

gmessageMatch::step gmessageMatch::restart(g2matchContext& context, g2matchState& state, int32_t start,
                                             int32_t length, int64_t* wake) {
    state.reset(start);
    // The start is known while the elements match: a check value counts from it.
    state.positions.positions[0] = start;
    return advance(context, state, length, wake);
}

void gmessageMatch::runStarts::dropCandidate(int64_t start) {
    // Every candidate is at or after the dropped start, so it can only be the first.
    if (firstCandidate < candidates.size() && candidates[firstCandidate] == start) ++firstCandidate;
    // The dropped ones go in one move once they are half of the room.
    if (firstCandidate > candidates.size() / 2) {
        candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(firstCandidate));
        firstCandidate = 0;
    }
}

bool gmessageMatch::findRun(g2matchContext& context, int32_t length, const std::vector<const gregex*>& run,
                             int64_t from, int64_t& end) {
    runStarts& rs = m_runs[run];
    if (rs.starts.empty()) rs.base = m_base;
    while (rs.base < m_base && !rs.starts.empty()) {
        rs.starts.pop_front();
        rs.dropCandidate(rs.base);
        ++rs.base;
    }
    if (rs.starts.empty()) rs.base = m_base;
    // A search tries the window's end too, for a run that can match nothing.
    while (rs.base + static_cast<int64_t>(rs.starts.size()) <= m_base + length) {
        rs.candidates.push_back(rs.base + static_cast<int64_t>(rs.starts.size()));
        rs.starts.emplace_back();
    }
    const auto first = rs.candidates.begin() + static_cast<std::ptrdiff_t>(rs.firstCandidate);
    const auto it = std::lower_bound(first, rs.candidates.end(), from);
    if (it == rs.candidates.end()) return false;
    const int64_t s = *it;
    if (rs.starts[static_cast<size_t>(s - rs.base)].what == runStarts::kind::found) {
        end = rs.starts[static_cast<size_t>(s - rs.base)].end;
        return true;
    }
    // One search from the first candidate on finds the earliest start that matches: the
    // search tries the starts in turn as each would be tried alone, and a list that has a
    // table answers for every start from one table.
    const auto at = static_cast<int32_t>(s - m_base);
    gpatternSearch& search = m_search;
    ++m_work;
    const int ok = search.search(run.data(), static_cast<int32_t>(run.size()), context.window + at, length - at, 0, 0);
    // A search whose answer no later byte changes settles every start it went through: the
    // ones before the match fail for good, the match stands.
    const bool settled = search.touchedEnd() == 0;
    const int64_t matchStart = ok ? m_base + (search.position(0) - context.window) : m_base + length + 1;
    if (settled) {
        auto stop = std::lower_bound(it, rs.candidates.end(), matchStart);
        for (auto k = it; k != stop; ++k) rs.starts[static_cast<size_t>(*k - rs.base)].what = runStarts::kind::failed;
        rs.candidates.erase(it, stop);  // at or after firstCandidate, so that stays
    }
    if (!ok) return false;
    runStarts::entry& e = rs.starts[static_cast<size_t>(matchStart - rs.base)];
    e.end = m_base + (search.position(static_cast<int32_t>(run.size())) - context.window);
    e.what = settled ? runStarts::kind::found : runStarts::kind::open;
    end = e.end;
    return true;
}

bool gmessageMatch::prescan(g2matchContext& context, int32_t length) {
    // Every run of pattern elements must be found, in order, somewhere in the window.
    if (!m_anyPattern) return true;
    const auto n = static_cast<int32_t>(m_elements.size());
    int64_t p = m_base;
    std::vector<const gregex*>& run = m_prescanRun;
    for (int32_t i = 0; i < n;) {
        const g2serialElement& e = *m_elements[static_cast<size_t>(i)];
        if (patternOf(i) == nullptr || !e.conditionHolds(m_best.positions)) {
            ++i;
            continue;
        }
        const int32_t places = patternRun(i, m_best.positions, run);
        int64_t end = 0;
        if (!findRun(context, length, run, p, end)) return false;
        p = end;
        i += places;
    }
    return true;
}

void gmessageMatch::evaluate(g2matchContext& context, int64_t start, int32_t length, g2matchState& into,
                              startResult& out) {
    constexpr int64_t settled = INT64_MAX;
    int64_t wake = settled;
    restart(context, into, static_cast<int32_t>(start - m_base), length, &wake);
    if (&into == &m_scratch) {
        m_scratchStart = start;
        m_scratchEnd = m_base + length;
    }
    record(start, into.positions.current, wake == settled ? noWake : m_base + wake, out);
}

void gmessageMatch::record(int64_t start, int32_t next, int64_t due, startResult& out) {
    const bool rankedBefore = out.known && out.next >= 1;
    const int32_t before = out.next;
    out.known = true;
    out.next = next;
    // An unchanged count keeps its live entry; a changed one leaves the old entry stale.
    // Only a change of the ranked starts makes the competitor be looked for again.
    if (out.next >= 1 && !(rankedBefore && before == out.next)) {
        pushRanked(out.next, start);
        ++m_rankedStamp;
    } else if (rankedBefore && out.next < 1) {
        ++m_rankedStamp;
    }
    if (due != noWake) pushDue(due, start);
}

void gmessageMatch::noteQuiet(int32_t length) {
    // Patterns are searched over the whole window, and a start at an unknown leading byte
    // is matched at once: either makes every byte count.
    m_quietUntil = 0;
    if (m_anyPattern || m_lead == g2serialElement::noLeadingByte) return;
    int64_t until = INT64_MAX;
    if (g2replyPositions::isOffset(m_best.positions.positions[0])) until = m_bestWake;
    if (!m_due.empty()) until = std::min(until, m_due.front().first);
    if (until > m_base + length) m_quietUntil = until;
}

void gmessageMatch::prepare(const g2matchContext& context) {
    const auto n = static_cast<int32_t>(m_elements.size());
    if (n == 0) return;
    // The rows the first element echoes are the reception's own.
    const g2serialElement& first = *m_elements.front();
    m_lead = first.condition || patternOf(0) != nullptr ? g2serialElement::noLeadingByte : first.leadingByte(context);
    // An element that may be left out (its condition fails) may take no bytes.
    m_reach.assign(static_cast<size_t>(n) + 1, 0);
    m_prefix.clear();
    m_prefixEnds.clear();
    bool fixed = true;
    std::string bytes;
    for (int32_t k = 0; k < n; ++k) {
        const g2serialElement& e = *m_elements[static_cast<size_t>(k)];
        m_reach[static_cast<size_t>(k) + 1] = m_reach[static_cast<size_t>(k)] + (e.condition ? 0 : e.leastBytes(context));
        fixed = fixed && !e.condition && patternOf(k) == nullptr && e.fixedBytes(context, bytes);
        if (!fixed) continue;
        m_prefix += bytes;
        m_prefixEnds.push_back(static_cast<int32_t>(m_prefix.size()));
    }
    m_leadKnown = true;
}

bool gmessageMatch::matchRound(g2matchContext& context, int32_t length) {
    const auto n = static_cast<int32_t>(m_elements.size());
    if (n == 0 || length <= 0) return false;
    if (!m_leadKnown) prepare(context);
    while (static_cast<int32_t>(m_results.size()) < length) {
        const size_t at = m_results.size();
        m_results.emplace_back();
        if (m_lead != g2serialElement::noLeadingByte && static_cast<unsigned char>(context.window[at]) != m_lead) {
            // As matched: no element reached, and no byte that follows changes that.
            m_results[at].known = true;
            continue;
        }
        const int64_t s = m_base + static_cast<int64_t>(at);
        const int64_t due = usefulFrom(context.window, s, m_base + length);
        if (due > m_base + length) {
            deferStart(s, due);
        } else {
            pushDue(0, s);
        }
    }
    if (!prescan(context, length)) return false;

    const int64_t end = m_base + length;
    int64_t skip = noStart;
    if (g2replyPositions::isOffset(m_best.positions.positions[0])) {
        const int32_t bestStart = m_best.positions.positions[0];
        skip = m_base + bestStart;
        // Until its wake the best answers as it did: not complete.
        if (end >= m_bestWake) {
            constexpr int64_t settled = noWake;
            int64_t wake = settled;
            const int32_t had = m_best.positions.current;
            // Continued, it gives what it gives matched afresh, unless it went past an
            // element that may now answer otherwise.
            const step r = m_best.passedOpen ? restart(context, m_best, bestStart, length, &wake)
                                             : advance(context, m_best, length, &wake);
            if (r == step::complete) return true;
            m_bestWake = wake == settled ? settled : m_base + wake;
            if (m_best.positions.current < had) {
                // Fewer elements than before: the starts put off against the former count
                // may beat it now.
                for (const int64_t s : m_deferred) pushDue(0, s);
                m_deferred.clear();
            }
        }
    }

    // The starts whose answer may have changed are matched again; the others answer as
    // before. The best's own start follows the best's wake, and is recorded as the best
    // left it once another start is the best.
    while (!m_due.empty() && m_due.front().first <= end) {
        const int64_t s = m_due.front().second;
        popDue();
        if (s < m_base || s == skip) continue;
        startResult& result = m_results[static_cast<size_t>(s - m_base)];
        if (!result.known) {
            // Never matched yet: the best may have grown since the start was put off.
            const int64_t due = usefulFrom(context.window, s, end);
            if (due > end) {
                deferStart(s, due);
                continue;
            }
        }
        evaluate(context, s, length, m_scratch, result);
    }

    // The competitor: the most elements, then the earliest start, other than the best's.
    int32_t winnerNext = m_best.positions.current;
    if (m_competitor.stamp != m_rankedStamp || m_competitor.skip != skip) {
        rankedStart top{};
        m_competitor.found = topRanked(skip, top);
        m_competitor.start = top.start;
        m_competitor.next = top.next;
        m_competitor.stamp = m_rankedStamp;
        m_competitor.skip = skip;
    }
    if (m_competitor.found && beats(m_competitor.next, m_competitor.start, winnerNext, skip)) {
        // The former best's start competes from now on with what it reached.
        const int32_t formerNext = m_best.positions.current;
        const int64_t formerWake = m_bestWake;
        // Matched afresh it gives what it gave when it was last matched, which the scratch
        // still holds when that was at this window end.
        if (m_scratchStart == m_competitor.start && m_scratchEnd == end) {
            std::swap(m_best, m_scratch);
            m_scratchStart = noStart;
        } else {
            restart(context, m_candidate, static_cast<int32_t>(m_competitor.start - m_base), length, nullptr);
            std::swap(m_best, m_candidate);
        }
        m_bestWake = 0;
        winnerNext = m_best.positions.current;
        // A best whose answer no later byte changes has the wake noWake, as record() takes it.
        if (skip != noStart) record(skip, formerNext, formerWake, m_results[static_cast<size_t>(skip - m_base)]);
    }
    context.match = &m_best.positions;
    context.errors = &m_best.errors;
    if (winnerNext >= n) return true;
    noteQuiet(length);
    return false;
}

int32_t gmessageMatch::matchThrough(g2matchContext& context, int32_t from, int32_t to) {
    int32_t length = from;
    if (!m_elements.empty() && static_cast<int32_t>(m_results.size()) == from) {
        while (length < to) {
            // A quiet run is taken whole; the byte that ends it is matched as match() would.
            if (m_quietUntil != 0) length = appendQuietRun(context, to);
            if (length == to) break;
            ++length;
            if (match(context, length)) return length;
        }
    } else {
        // Where the starts do not follow the window (a list that was not matched at every
        // length, or has no elements), each length is matched in turn.
        while (length < to)
            if (match(context, ++length)) return length;
    }
    context.match = &m_best.positions;
    context.errors = &m_best.errors;
    return 0;
}

bool gmessageMatch::mayMatchBy(const g2matchContext& context, int32_t length) {
    const auto n = static_cast<int32_t>(m_elements.size());
    if (n == 0) return false;
    if (!m_leadKnown) prepare(context);
    if (m_prefix.empty()) return true;
    // Every match begins at a start whose bytes are the fixed ones and ends at least the
    // fewest bytes of all elements after it; the best that goes on from an earlier length
    // began at such a start too.
    const auto fixed = static_cast<int64_t>(m_prefix.size());
    const int64_t last = length - std::max(m_reach[static_cast<size_t>(n)], fixed);
    for (int64_t s = 0; s <= last; ++s) {
        const void* first = std::memchr(context.window + s, m_prefix[0], static_cast<size_t>(last - s + 1));
        if (first == nullptr) return false;
        s = static_cast<const char*>(first) - context.window;
        if (std::memcmp(context.window + s, m_prefix.data(), static_cast<size_t>(fixed)) == 0) return true;
    }
    return false;
}
