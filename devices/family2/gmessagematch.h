// gmessageMatch: matches a template's response or error list against a receive window
// that grows by one byte at a time (and drops its oldest byte once full). After every byte
// the list's best partial match is the one that has matched the most elements, the
// earliest start winning ties; every start in the window, the best's own among them,
// answers as if matched afresh from it, and a list is tried only once every run of its
// pattern elements can be found in the window in order. The best is continued from where
// it stopped while every element it went past holds its answer whatever bytes follow,
// which gives the same; one that went past an element that may answer otherwise (a number
// without a width read up to the window's end) is matched afresh, so that a start whose
// first try broke off is tried again with the bytes that came since.
//
// Why the work stays linear in the bytes received: matching afresh from a start gives the
// same answer as before until the window reaches the length at which some element (or
// pattern run) on the way said its answer may change; an element that needs a fixed
// number of bytes names that length, one whose answer no later byte changes names none.
// So each start sleeps until that length, with its answer ranked among the others, and
// only the starts that are due are matched again. The runs searched before any start is
// tried keep, per start, whether a search settled it (it fails for good, or it matches
// where no later byte changes).
//
// A new start need not be matched before it could win: a start after the best's must reach
// more elements than the best, one before it as many, and no start reaches an element
// before its bytes can hold the fewest bytes of every element up to it (leastBytes). Such a
// start first falls due where its bytes could hold that many elements; until then it
// answers nothing and ranks nowhere, which changes no answer, since it could not have beaten
// the best. The elements the list begins with that match fixed bytes only (an echo, a binary
// number compared with a value) also say for good where a start stops: one whose bytes
// differ before it could win never does. A best matched afresh may reach fewer elements
// than before: every start put off against its former count is then due at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/family2/g2serialelement.h"

using g2elementList = std::vector<std::unique_ptr<g2serialElement>>;

// One match of a list: where each element ended, the values it stored and the error
// codes its error elements read.
struct g2matchState {
    explicit g2matchState(int32_t elementCount) : positions(elementCount) {}
    void reset(int32_t start) {
        positions.reset(start);
        errors.clear();
        passedOpen = false;
    }

    g2replyPositions positions;
    g2errorValueTable errors;
    // The match went past an element whose answer later bytes may change (it ended at the
    // window's end, or its pattern looked there): continued, it could differ from the same
    // start matched afresh.
    bool passedOpen = false;
};

class gmessageMatch {
public:
    enum class step { complete, progress, none };

    explicit gmessageMatch(const g2elementList& elements);

    // A new reception: no best, every start unknown; the window is empty. What prepare()
    // read goes too, and the first round reads it again.
    void reset();
    // A new reception whose context gives what prepare() last read (the same rows and
    // parameter values): that stays, and the first byte finds it done.
    void resetSameContext();
    // Reads what the reception's first byte would otherwise read first: the list's leading
    // byte, the fixed bytes it begins with and the fewest bytes of its elements, as the
    // context gives them now (its rows and parameter values). A caller that knows its
    // context stays as it is until the reply comes calls it after reset(), while the device
    // still answers, so that the first byte finds the work done; without it the first
    // round does it. One whose context never changes calls it once and starts each
    // reception with resetSameContext().
    void prepare(const g2matchContext& context);
    // The window dropped its oldest byte: the best's positions follow its bytes (or it
    // starts over when it began at the dropped byte).
    void dropFirstByte();
    // The window now holds length bytes (context.window): true when the list matches; best()
    // is then the completed match.
    bool match(g2matchContext& context, int32_t length) {
        // Most bytes of a reply only lengthen a field some start waits for: they are taken
        // here, without the full round's calls.
        if (m_quietUntil != 0 && m_base + length < m_quietUntil && appendQuietRun(context, length) == length) {
            context.match = &m_best.positions;
            context.errors = &m_best.errors;
            return false;
        }
        return matchRound(context, length);
    }
    // The window grew from `from` to `to` bytes at once, none dropped (context.window
    // holds them all): the first length after `from` at which the list matches, as match()
    // called for each length in turn would answer, and best() is then that match; 0 when
    // none does, and the list has then taken every byte. A byte that only lengthens a field
    // some start waits for is taken with the rest of its run, and a start that its later
    // bytes already stop short of winning is set aside at once rather than at the length
    // where match() would find that out; neither changes an answer.
    int32_t matchThrough(g2matchContext& context, int32_t from, int32_t to);
    // False when the list cannot match at any length up to `length` of the window, whatever
    // it did before: no start within it begins with the fixed bytes the list begins with
    // and leaves room for the fewest bytes of its elements. True when it may, or when the
    // list begins with no fixed bytes. A caller that ends the reception by then need not
    // match such a list at all.
    bool mayMatchBy(const g2matchContext& context, int32_t length);

    const g2matchState& best() const { return m_best; }
    int32_t elementCount() const { return static_cast<int32_t>(m_elements.size()); }
    // Element matches and pattern searches made since construction (tests and benchmarks
    // compare it between window sizes).
    uint64_t work() const { return m_work; }
    // Whether the list's pattern searches may take their one-pass and table ways (as they
    // do unless turned off); off, they all backtrack, which tests compare with.
    void setOnePass(bool on) { m_search.setOnePass(on); }

    // Continues the match from its next element over the window's length bytes. wake
    // (when given) is lowered to the window length at which an answer on the way may
    // change (it stays as it was when none can).
    step advance(g2matchContext& context, g2matchState& state, int32_t length, int64_t* wake);
    // Restarts the match at window offset start (its entry 0) and advances it.
    step restart(g2matchContext& context, g2matchState& state, int32_t start, int32_t length, int64_t* wake);
    // The run of consecutive pattern elements that begins at element i: their patterns in
    // run (an element whose condition fails for the match leaves an empty place, which is
    // not searched); the number of places (0 when element i has no pattern).
    int32_t patternRun(int32_t i, const g2replyPositions& match, std::vector<const gregex*>& run) const;

private:
    // What a start gave when matched afresh: the elements it reached.
    struct startResult {
        bool known = false;
        int32_t next = 0;
    };
    // What the searches of one run of patterns settled, per start.
    struct runStarts {
        enum class kind : uint8_t { unknown, failed, found, open };
        struct entry {
            kind what = kind::unknown;
            int64_t end = 0;  // absolute, when found
        };
        int64_t base = 0;          // the absolute start of starts[0]
        std::deque<entry> starts;
        // The starts not known to fail, ascending from firstCandidate on: each byte adds
        // one at the end and the window's drop takes one off the front, neither of which
        // needs a tree node.
        std::vector<int64_t> candidates;
        size_t firstCandidate = 0;
        void clear() {
            starts.clear();
            candidates.clear();
            firstCandidate = 0;
        }
        void dropCandidate(int64_t start);
    };

    // The pattern of element i (null when it has none), read once at construction.
    const gregex* patternOf(int32_t i) const { return m_patterns[static_cast<size_t>(i)]; }
    bool prescan(g2matchContext& context, int32_t length);
    // The earliest start at or after from where the run is found (absolute end in end).
    bool findRun(g2matchContext& context, int32_t length, const std::vector<const gregex*>& run, int64_t from,
                 int64_t& end);
    void evaluate(g2matchContext& context, int64_t start, int32_t length, g2matchState& into, startResult& out);
    // Records what start (absolute) reached matched afresh: next elements, and the window end
    // (absolute) at which its answer may change (noWake when none).
    static constexpr int64_t noWake = INT64_MAX;
    void record(int64_t start, int32_t next, int64_t due, startResult& out);

    const g2elementList& m_elements;
    std::vector<const gregex*> m_patterns;
    bool m_anyPattern = false;
    // The byte every match of the list begins with in this reception (the first element's
    // leading byte, when it has no condition), or g2serialElement::noLeadingByte. A start
    // at any other byte matches no element now or later, so it is never matched at all.
    bool m_leadKnown = false;
    int32_t m_lead = g2serialElement::noLeadingByte;
    // The absolute window end from which the best, matched again, may answer otherwise than
    // it last did (its elements said how many bytes they need); 0 when it must be matched
    // again at once, noWake when no later byte changes its answer.
    int64_t m_bestWake = 0;
    static constexpr int64_t noStart = INT64_MAX;
    // The last competitor found and what it was found for: the ranked starts change only
    // when a start matched again reaches another count or the window drops a byte, which
    // moves the stamp.
    uint64_t m_rankedStamp = 0;
    struct competitor {
        uint64_t stamp = ~uint64_t{0};
        int64_t skip = 0;
        bool found = false;
        int64_t start = 0;
        int32_t next = 0;
    };
    competitor m_competitor;
    // The absolute window end before which a longer window changes nothing but adds
    // starts that cannot begin a match (bytes other than the leading byte): no start is
    // due, the best is not, and the competitor stays as it was. 0 when unknown.
    int64_t m_quietUntil = 0;
    // The start (absolute) and the window end the scratch state was last matched for, so
    // that a competitor just matched into it is taken from there rather than matched again.
    int64_t m_scratchStart = noStart;
    int64_t m_scratchEnd = 0;
    // Before m_quietUntil: takes the next bytes, up to the window length to, while they
    // are quiet. A start at a byte other than the leading byte matches nothing, now or
    // later; one at the leading byte that cannot win yet waits, judged with every byte up
    // to to in view, and the quiet ends where it falls due. The length reached: short of
    // to where a byte must be matched in a round of its own, or where the quiet ends.
    int32_t appendQuietRun(const g2matchContext& context, int32_t to) {
        auto at = static_cast<int32_t>(m_results.size());
        const int64_t end = m_base + to;
        while (at < to && m_base + at + 1 < m_quietUntil) {
            // The bytes up to the next leading byte (or the quiet's end) each begin a start
            // that matches nothing, now or later.
            const auto quietEnd = static_cast<int32_t>(std::min<int64_t>(to, m_quietUntil - 1 - m_base));
            const void* lead = std::memchr(context.window + at, m_lead, static_cast<size_t>(quietEnd - at));
            const int32_t next = lead != nullptr ? static_cast<int32_t>(static_cast<const char*>(lead) - context.window) : quietEnd;
            m_results.appendKnown(static_cast<size_t>(next - at));
            at = next;
            if (at == quietEnd) break;
            // Bytes beyond the length being matched may already stop the start for good,
            // which match() would learn at a later length, the start waiting unmatched
            // until then. Either way it does not answer before that, and then never.
            const int64_t due = usefulFrom(context.window, m_base + at, end);
            if (due <= m_base + at + 1) break;
            m_results.emplace_back();
            deferStart(m_base + at, due);
            m_quietUntil = std::min(m_quietUntil, due);
            ++at;
        }
        return at;
    }
    bool matchRound(g2matchContext& context, int32_t length);
    void noteQuiet(int32_t length);
    // The window end (absolute) from which start s (absolute) could beat the best, given the
    // window's bytes up to end; s + 1 (at once) while there is no best, never when its bytes
    // already stop it short of that.
    static constexpr int64_t never = INT64_MAX;
    int64_t usefulFrom(const char* window, int64_t s, int64_t end) const {
        const int32_t bestStart = m_best.positions.positions[0];
        if (!g2replyPositions::isOffset(bestStart)) return s + 1;
        const int32_t needed = m_best.positions.current + (s > m_base + bestStart ? 1 : 0);
        // Where the fixed bytes the list begins with differ, the start's count is settled.
        const auto fixed = static_cast<int64_t>(m_prefix.size());
        const int64_t seen = std::min(fixed, end - s);
        const char* bytes = window + (s - m_base);
        for (int64_t i = 0; i < seen; ++i) {
            if (bytes[i] == m_prefix[static_cast<size_t>(i)]) continue;
            const auto stops = std::upper_bound(m_prefixEnds.begin(), m_prefixEnds.end(), static_cast<int32_t>(i)) -
                               m_prefixEnds.begin();
            if (stops < needed) return never;
            break;
        }
        const size_t row = static_cast<size_t>(std::clamp<int32_t>(needed, 0, static_cast<int32_t>(m_reach.size()) - 1));
        return s + std::max<int64_t>(1, m_reach[row]);
    }
    // Start s waits, unmatched, until the window end due (never: until the best goes); a
    // best that goes meanwhile makes it due at once.
    void deferStart(int64_t s, int64_t due) {
        if (due != never) pushDue(due, s);
        m_deferred.push_back(s);
    }
    // The fixed bytes of the elements the list begins with (from the reception's first
    // round on), and where each of those elements ends in them.
    std::string m_prefix;
    std::vector<int32_t> m_prefixEnds;
    // Per element count k, the fewest bytes the first k elements take (from the reception's
    // first round on).
    std::vector<int64_t> m_reach;
    // The starts that wait for their first match, oldest first (some may have been matched
    // since).
    std::deque<int64_t> m_deferred;
    g2matchState m_best;
    g2matchState m_scratch;
    g2matchState m_candidate;
    uint64_t m_work = 0;
    std::vector<const gregex*> m_run;
    std::vector<const gregex*> m_prescanRun;
    // One search object for every search, so that its slots are not made again each time.
    gpatternSearch m_search;

    int64_t m_base = 0;                    // the absolute index of the window's first byte
    // Per start, from m_base on: a vector whose dropped front is only counted until it is
    // half of the room, so that a start is found by one addition rather than a deque's
    // division, and neither a new byte nor a dropped one allocates once it has grown.
    class startResults {
    public:
        size_t size() const { return m_items.size() - m_first; }
        bool empty() const { return size() == 0; }
        startResult& operator[](size_t i) { return m_items[m_first + i]; }
        const startResult& operator[](size_t i) const { return m_items[m_first + i]; }
        startResult& emplace_back() { return m_items.emplace_back(); }
        // count starts that match no element, now or later.
        void appendKnown(size_t count) { m_items.resize(m_items.size() + count, startResult{true, 0}); }
        void pop_front() {
            if (++m_first > m_items.size() / 2) {
                m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_first));
                m_first = 0;
            }
        }
        void clear() {
            m_items.clear();
            m_first = 0;
        }

    private:
        std::vector<startResult> m_items;
        size_t m_first = 0;
    };
    startResults m_results;
    // (the absolute window end at which to match again, start), a heap with the soonest on
    // top; a vector of its own, so that a new reception keeps its room.
    using dueEntry = std::pair<int64_t, int64_t>;
    std::vector<dueEntry> m_due;
    void pushDue(int64_t at, int64_t start);
    void popDue();
    // The starts that progressed, as (next, start) in a heap with the most elements, then
    // the earliest start, on top. An entry whose start has gone or was matched again to a
    // different count is stale: it is dropped when it comes to the top, and all stale ones
    // once they outnumber the live ones, so that no byte pays for a tree node.
    struct rankedStart {
        int32_t next;
        int64_t start;
    };
    std::vector<rankedStart> m_ranked;
    void pushRanked(int32_t next, int64_t start);
    bool rankedLive(const rankedStart& entry) const {
        if (entry.start < m_base) return false;
        const auto at = static_cast<size_t>(entry.start - m_base);
        return at < m_results.size() && m_results[at].known && m_results[at].next == entry.next;
    }
    // The best live start other than skip (false when there is none).
    bool topRanked(int64_t skip, rankedStart& top);
    std::map<std::vector<const gregex*>, runStarts> m_runs;
};
