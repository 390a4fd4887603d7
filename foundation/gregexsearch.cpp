// Matching and searching with the regular-expression dialect.
//
// The matcher is a depth-first search over the states of a match, on an explicit stack (a
// long pattern or a long window cannot exhaust the thread's stack; only a group recurses,
// once per nesting level, and nesting is bounded when compiling). Its choices come in the
// dialect's order: alternatives in source order, the fewest repetitions first, the first
// end of a group and no other.
//
// The states where several paths meet are remembered with their outcome: a state whose
// choices all failed fails again wherever it is reached from (within one search, the rest
// of the pattern and the window are the same for every start), and a state inside a group
// that led to the group's end leads to that same end. Once a search has done more than a
// few steps per byte, it looks these outcomes up before it explores a state again, so each
// state is explored at most once for each position and the work grows with the window
// only linearly. A budget far above that still bounds every search; a search that uses it
// up is logged and reports no match.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/gregex.h"
#include "foundation/plog.h"
#include "resources/stringids.h"

namespace {

bool isPresent(const gregex* e) { return e != nullptr && e->isCompiled(); }


// The kinds of state of a match.
enum class gregexState : uint8_t {
    alternatives,  // a group's (or an expression's) alternatives from a position
    enter,         // a node to be matched from a position (its minimum repetitions)
    repeat,        // a node matched so many times up to a position: the rest, else once more
};

// A node whose repetitions can end in more than one place: its repeat states are where
// paths meet.
bool joinsPaths(const gregexNode* n) { return n->m_maxRepeats > n->m_minRepeats || n->isGroup(); }
// A node with a finite choice of repetitions: its repeat states differ by their count.
bool boundedChoice(const gregexNode* n) {
    return n->m_maxRepeats > n->m_minRepeats && n->m_maxRepeats != gregexUnbounded;
}

constexpr uint32_t anyCount = 0xFFFFFFFFu;  // the repeat key that stands for every count
constexpr uint32_t unknownOutcome = 0;
constexpr uint32_t failedOutcome = 0xFFFFFFFFu;  // else the end's offset + 1

// Outcomes of states by position, kept in pages of consecutive positions. States outside
// groups only ever fail (a success ends the search), so their pages hold a byte per
// position; states inside groups keep the group's end.
class gregexMemo {
public:
    static constexpr int pageBits = 8;
    static constexpr int64_t pageSize = int64_t{1} << pageBits;
    // What the remembered outcomes may occupy; beyond it they are no longer recorded.
    static constexpr size_t byteLimit = size_t{256} << 20;

    struct Key {
        const void* owner;
        uint32_t repeats;
        int32_t expression;  // -1 inside a group
        gregexState state;
    };

    uint32_t get(const Key& key, int64_t position) const {
        const Slot* slot = find(key, static_cast<uint64_t>(position) >> pageBits, false);
        if (slot == nullptr) return unknownOutcome;
        const size_t at = slot->data + static_cast<size_t>(position & (pageSize - 1));
        if (key.expression >= 0) return m_bytes[at] != 0 ? failedOutcome : unknownOutcome;
        return m_words[at];
    }

    void put(const Key& key, int64_t position, uint32_t outcome) {
        Slot* slot = find(key, static_cast<uint64_t>(position) >> pageBits, true);
        if (slot == nullptr) return;
        const size_t at = slot->data + static_cast<size_t>(position & (pageSize - 1));
        if (key.expression >= 0) {
            m_bytes[at] = 1;
        } else {
            m_words[at] = outcome;
        }
    }

private:
    struct Slot {
        const void* owner = nullptr;
        uint64_t page = 0;
        uint32_t repeats = 0;
        int32_t expression = 0;
        gregexState state = gregexState::alternatives;
        bool used = false;
        size_t data = 0;  // the page's first entry in m_bytes or m_words
    };

    static size_t hashOf(const Key& key, uint64_t page) {
        uint64_t h = reinterpret_cast<uintptr_t>(key.owner) * 0x9E3779B97F4A7C15ull;
        h ^= (page + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= (static_cast<uint64_t>(key.repeats) << 32 | static_cast<uint32_t>(key.expression)) *
             0x165667B19E3779F9ull;
        h ^= static_cast<uint64_t>(key.state);
        return static_cast<size_t>(h ^ (h >> 29));
    }

    const Slot* find(const Key& key, uint64_t page, bool create) const {
        return const_cast<gregexMemo*>(this)->find(key, page, create);
    }

    Slot* find(const Key& key, uint64_t page, bool create) {
        if (m_slots.empty()) {
            if (!create) return nullptr;
            m_slots.resize(64);
        }
        size_t mask = m_slots.size() - 1;
        for (size_t i = hashOf(key, page) & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (!s.used) break;
            if (s.owner == key.owner && s.page == page && s.repeats == key.repeats &&
                s.expression == key.expression && s.state == key.state) {
                return &s;
            }
        }
        if (!create || !makeRoom(key.expression >= 0)) return nullptr;
        mask = m_slots.size() - 1;
        size_t i = hashOf(key, page) & mask;
        while (m_slots[i].used) i = (i + 1) & mask;
        Slot& s = m_slots[i];
        s = Slot{key.owner, page, key.repeats, key.expression, key.state, true, 0};
        if (key.expression >= 0) {
            s.data = m_bytes.size();
            m_bytes.resize(m_bytes.size() + pageSize, 0);
        } else {
            s.data = m_words.size();
            m_words.resize(m_words.size() + pageSize, unknownOutcome);
        }
        ++m_used;
        return &s;
    }

    // Room for one more page: false when the outcomes have reached their limit.
    bool makeRoom(bool bytePage) {
        const size_t pageBytes = bytePage ? pageSize : pageSize * sizeof(uint32_t);
        const size_t total = m_bytes.size() + m_words.size() * sizeof(uint32_t) + m_slots.size() * sizeof(Slot);
        if (total + pageBytes + (m_used + 1) * 2 * sizeof(Slot) > byteLimit) return false;
        if ((m_used + 1) * 2 > m_slots.size()) {
            std::vector<Slot> old;
            old.swap(m_slots);
            m_slots.resize(old.size() * 2);
            const size_t mask = m_slots.size() - 1;
            for (const Slot& s : old) {
                if (!s.used) continue;
                size_t i = hashOf(Key{s.owner, s.repeats, s.expression, s.state}, s.page) & mask;
                while (m_slots[i].used) i = (i + 1) & mask;
                m_slots[i] = s;
            }
        }
        return true;
    }

    std::vector<Slot> m_slots;  // open addressing, a power of two in size
    size_t m_used = 0;
    std::vector<uint8_t> m_bytes;
    std::vector<uint32_t> m_words;
};

// A state on the search stack. A repeat frame moves on in place as it takes one more
// repetition, so the stack grows with the pattern and not with the window; it remembers
// where it began, so that every state it passed through can be told its outcome.
struct gregexFrame {
    gregexFrame() = default;
    gregexFrame(const void* owner, const char* position, int32_t repeats, int32_t expression, gregexState state,
                bool remembered)
        : owner(owner),
          position(position),
          repeats(repeats),
          expression(expression),
          state(state),
          remembered(remembered),
          first(position),
          firstRepeats(repeats) {}

    const void* owner;     // the group (alternatives) or the node (enter, repeat)
    const char* position;
    int32_t repeats;       // repeat: the repetitions so far
    int32_t expression;    // index in the list, or -1 inside a group
    int32_t next = 0;      // the next choice to try
    gregexState state;
    bool remembered;       // a state where paths meet: its outcome is kept
    bool limited = false;  // repeat: its repetitions stopped at the maximum
    const char* first = nullptr;  // repeat: the position and count it began with
    int32_t firstRepeats = 0;
};

// The frame stack of the thread's last search, kept for its next one so that a search
// does not make its stack on the heap each time; one that grew past keptFrames is let go.
thread_local std::vector<gregexFrame> gregexSpareStack;
constexpr size_t keptFrames = 4096;

}  // namespace

struct gregexContext {
    // Plain backtracking is quickest for the short searches most patterns make; the
    // outcomes are only kept once a search has taken a few steps per byte (or as many as
    // rememberFrom says, when it is not negative).
    gregexContext(const char* origin, int64_t windowLength, int64_t budget, int64_t rememberFrom = -1)
        : origin(origin),
          stepsLeft(budget),
          budget(budget),
          memoFrom(budget - (rememberFrom >= 0 ? rememberFrom : memoStepsPerByte * (windowLength + 1) + memoSteps)),
          memoUsable(windowLength < INT32_MAX) {
        stack.swap(gregexSpareStack);
    }
    ~gregexContext() {
        stack.clear();
        if (stack.capacity() <= keptFrames && stack.capacity() > gregexSpareStack.capacity()) stack.swap(gregexSpareStack);
    }
    gregexContext(const gregexContext&) = delete;
    gregexContext& operator=(const gregexContext&) = delete;

    static constexpr int64_t memoStepsPerByte = 4;
    static constexpr int64_t memoSteps = 4096;

    const char* origin;  // memo positions are offsets from here
    int64_t stepsLeft;
    const int64_t budget;
    const int64_t memoFrom;  // the outcomes are used while stepsLeft is below this
    const bool memoUsable;
    bool exhausted = false;
    // Set when an outcome depended on where the window ends: a node wanted a byte past it,
    // or a whole match had to end there. A search that never set it answers the same for
    // any longer window with the same bytes.
    bool touchedEnd = false;
    std::vector<gregexFrame> stack;  // shared by every nesting level; each level keeps its part
    gregexMemo memo;

    bool spend() {
        if (exhausted) return false;
        if (--stepsLeft < 0) {
            exhausted = true;
            return false;
        }
        return true;
    }
    bool memoActive() const { return memoUsable && stepsLeft <= memoFrom; }
    int64_t used() const { return budget - std::max<int64_t>(stepsLeft, 0); }

    static gregexMemo::Key keyOf(const gregexFrame& f, uint32_t repeats) {
        return {f.owner, repeats, f.expression, f.state};
    }
    static bool boundedRepeat(const gregexFrame& f) {
        return f.state == gregexState::repeat && boundedChoice(static_cast<const gregexNode*>(f.owner));
    }
    static uint32_t repeatKey(const gregexFrame& f, int32_t repeats) {
        return boundedRepeat(f) ? static_cast<uint32_t>(repeats) : 0;
    }
    int64_t offset(const char* p) const { return p - origin; }

    uint32_t outcome(const gregexFrame& f, bool& exactHit) const {
        exactHit = false;
        if (boundedRepeat(f)) {
            const uint32_t any = memo.get(keyOf(f, anyCount), offset(f.position));
            if (any != unknownOutcome) return any;
            exactHit = true;
        }
        return memo.get(keyOf(f, repeatKey(f, f.repeats)), offset(f.position));
    }

    // Calls mark(position, repeats) for every state a frame stands for: a repeat frame, each
    // state from where it began to where it is now, found again by matching its node.
    template <class Mark>
    void forEachState(const gregexFrame& f, const char* end, Mark mark) {
        if (f.state != gregexState::repeat) {
            mark(f.position, f.repeats);
            return;
        }
        const auto* n = static_cast<const gregexNode*>(f.owner);
        const char* p = f.first;
        for (int32_t r = f.firstRepeats;; ++r) {
            mark(p, r);
            if (p >= f.position || !spend()) return;
            const char* q = n->match(p, end, *this);
            if (!q || q <= p) return;
            p = q;
        }
    }
    void recordFailure(const gregexFrame& f, const char* end) {
        // A bounded repeat that failed without reaching its maximum fails for any count.
        const bool anyRepeats = boundedRepeat(f) && !f.limited;
        forEachState(f, end, [&](const char* p, int32_t r) {
            memo.put(keyOf(f, anyRepeats ? anyCount : repeatKey(f, r)), offset(p), failedOutcome);
        });
    }
    void recordEnd(const gregexFrame& f, const char* end, const char* matchEnd) {
        const auto outcome = static_cast<uint32_t>(offset(matchEnd) + 1);
        forEachState(f, end, [&](const char* p, int32_t r) { memo.put(keyOf(f, repeatKey(f, r)), offset(p), outcome); });
    }
};

namespace {

// What the chains of one level continue with once a chain is finished.
struct gregexLevel {
    const gregex* const* list;  // list[0] the expression of the first chain; null for a group's inside
    int32_t count;
    const char** positions;     // positions[k + 1] receives the end of expression k
    const char* end;
    int mode;
    const char* matchEnd = nullptr;  // where the successful match ended
};

bool isLastExpression(const gregexLevel& level, int32_t k) {
    return k + 1 >= level.count || !isPresent(level.list[k + 1]);
}

// The outcome of the next choice of a state: none left, one that leads nowhere, a state to
// explore, or a match of the level.
enum class gregexStep : uint8_t { none, skip, child, success };

// Works out the next choice of the frame at index top: a state to explore (child, pushed
// on the stack), a match of the level that ends at successEnd, or none left. May recurse
// into groups, which use the stack above top.
gregexStep nextChoice(gregexContext& cx, gregexLevel& level, size_t top, const char*& successEnd) {
    // The fields are read one by one: a copy of the whole frame, just written field by
    // field, would wait for the stores to reach the cache.
    const gregexFrame& at = cx.stack[top];
    const int32_t choice = cx.stack[top].next++;
    struct {
        const void* owner;
        const char* position;
        int32_t repeats;
        int32_t expression;
        gregexState state;
        bool remembered;
    } const f{at.owner, at.position, at.repeats, at.expression, at.state, at.remembered};
    const char* p = f.position;
    const gregexNode* node = nullptr;
    bool rememberEnter = false;

    switch (f.state) {
    case gregexState::alternatives: {
        const auto* group = static_cast<const gregexGroup*>(f.owner);
        if (choice >= group->alternativeCount()) return gregexStep::none;
        node = group->alternative(choice);
        break;
    }
    case gregexState::enter: {
        if (choice > 0) return gregexStep::none;
        const auto* n = static_cast<const gregexNode*>(f.owner);
        for (int32_t i = 0; i < n->m_minRepeats; ++i) {
            if (!cx.spend()) return gregexStep::none;
            const char* q = n->match(p, level.end, cx);
            if (!q) return gregexStep::skip;
            p = q;
        }
        if (level.mode == 2 && !n->m_next && isLastExpression(level, f.expression)) {
            // The last node of the list takes as many repetitions as it can.
            for (int32_t r = n->m_minRepeats; r < n->m_maxRepeats; ++r) {
                if (!cx.spend()) return gregexStep::none;
                const char* q = n->match(p, level.end, cx);
                if (!q || q == p) break;
                p = q;
            }
            node = nullptr;  // the chain ends here
            break;
        }
        cx.stack.emplace_back(n, p, n->m_minRepeats, f.expression, gregexState::repeat, joinsPaths(n));
        return gregexStep::child;
    }
    case gregexState::repeat: {
        const auto* n = static_cast<const gregexNode*>(f.owner);
        if (choice == 0) {
            node = n->m_next;
            rememberEnter = boundedChoice(n);
            break;
        }
        if (choice > 1) return gregexStep::none;
        if (f.repeats >= n->m_maxRepeats) {
            cx.stack[top].limited = true;
            return gregexStep::none;
        }
        if (!cx.spend()) return gregexStep::none;
        const char* q = n->match(p, level.end, cx);
        if (!q || q == p) return gregexStep::none;
        // One more repetition, in place: the frame's choices start again from there.
        gregexFrame& moved = cx.stack[top];
        moved.position = q;
        ++moved.repeats;
        moved.next = 0;
        if (moved.remembered && cx.memoActive()) {
            bool exactHit = false;
            const uint32_t known = cx.outcome(moved, exactHit);
            if (known == failedOutcome) {
                // A count that failed may have been stopped by the maximum.
                if (exactHit) moved.limited = true;
                return gregexStep::none;
            }
            if (known != unknownOutcome) {  // only inside groups: the group's end
                successEnd = cx.origin + (known - 1);
                return gregexStep::success;
            }
        }
        return gregexStep::skip;
    }
    }

    if (node) {
        cx.stack.emplace_back(node, p, 0, f.expression, gregexState::enter, rememberEnter);
        return gregexStep::child;
    }
    // The chain is finished: record its end, go on with the next expression.
    if (f.expression >= 0 && level.count > 0) {
        level.positions[f.expression + 1] = p;
        if (!isLastExpression(level, f.expression)) {
            cx.stack.emplace_back(level.list[f.expression + 1], p, 0, f.expression + 1, gregexState::alternatives, true);
            return gregexStep::child;
        }
    }
    if (level.mode == 1) cx.touchedEnd = true;
    if (level.mode != 1 || p == level.end) {
        successEnd = p;
        return gregexStep::success;
    }
    return gregexStep::skip;
}

// Explores from the seed state until the level matches (true, with level.matchEnd) or every
// choice has failed or the budget has run out (false). States are pushed on the context's
// stack above its current height and removed before returning, so a group that calls this
// for its inside leaves nothing behind: it matches as a unit.
bool runLevel(gregexContext& cx, gregexLevel& level, const gregexFrame& seed) {
    auto& stack = cx.stack;
    const size_t base = stack.size();
    const bool inside = seed.expression < 0;
    stack.push_back(seed);

    while (stack.size() > base) {
        if (!cx.spend()) break;
        const char* successEnd = nullptr;
        gregexStep step = nextChoice(cx, level, stack.size() - 1, successEnd);
        if (cx.exhausted) break;

        if (step == gregexStep::child && stack.back().remembered && cx.memoActive()) {
            bool exactHit = false;
            const uint32_t known = cx.outcome(stack.back(), exactHit);
            if (known != unknownOutcome) stack.pop_back();
            if (known == failedOutcome) continue;
            if (known != unknownOutcome) {  // only inside groups: the group's end
                step = gregexStep::success;
                successEnd = cx.origin + (known - 1);
            }
        }
        if (step == gregexStep::success) {
            if (inside && cx.memoActive()) {
                for (size_t i = base; i < stack.size(); ++i) {
                    const gregexFrame on = stack[i];  // marking may match groups above the stack
                    if (on.remembered) cx.recordEnd(on, level.end, successEnd);
                }
            }
            stack.resize(base);
            level.matchEnd = successEnd;
            return true;
        }
        if (step == gregexStep::child || step == gregexStep::skip) continue;
        if (stack.back().remembered && cx.memoActive()) {
            const gregexFrame done = stack.back();
            stack.pop_back();
            cx.recordFailure(done, level.end);
        } else {
            stack.pop_back();
        }
    }
    stack.resize(base);
    return false;
}

// The weight of a pattern: how many states it has for each position of a window, as the
// budget counts them (saturating).
int64_t weightOf(const gregexNode* n);

int64_t saturatingAdd(int64_t a, int64_t b) { return a > INT64_MAX / 4 - b ? INT64_MAX / 4 : a + b; }

int64_t weightOfGroup(const gregexGroup& g) {
    int64_t w = 1 + g.alternativeCount();
    for (int32_t i = 0; i < g.alternativeCount(); ++i) w = saturatingAdd(w, weightOf(g.alternative(i)));
    return w;
}

int64_t weightOf(const gregexNode* n) {
    int64_t w = 0;
    for (; n; n = n->m_next) {
        int64_t states = boundedChoice(n) ? int64_t{n->m_maxRepeats} - n->m_minRepeats + 2 : 2;
        states = saturatingAdd(states, n->m_minRepeats);
        w = saturatingAdd(w, states);
        if (n->isGroup()) w = saturatingAdd(w, weightOfGroup(*static_cast<const gregexGroup*>(n)));
    }
    return w;
}

int64_t budgetFor(int64_t weight, int64_t windowLength) {
    const int64_t perByte = gregexStepsPerStateAndByte * std::max<int64_t>(weight, 1);
    const int64_t bytes = windowLength + 1;
    if (perByte > (INT64_MAX / 4 - gregexStepBudget) / bytes) return INT64_MAX / 4;
    return gregexStepBudget + perByte * bytes;
}

int64_t listWeight(const gregex* const* list, int32_t count) {
    int64_t w = 0;
    for (int32_t k = 0; k < count && isPresent(list[k]); ++k) w = saturatingAdd(w, list[k]->weight());
    return w;
}

// Logs, once for each pattern, that a search ran out of steps.
void reportGaveUp(const gregex* const* list, int32_t count, int64_t steps, int64_t windowLength) {
    if (count <= 0 || !isPresent(list[0]) || !list[0]->firstToGiveUp()) return;
    gstr patterns;
    for (int32_t k = 0; k < count && isPresent(list[k]); ++k) {
        if (k) patterns.append(", ");
        patterns.append(list[k]->sourceText());
    }
    // The log replaces control characters in the patterns' text.
    gstr format, text;
    format.loadString(stringPatternSearchGaveUp);
    text.substitute(format, gstr(std::to_string(steps).c_str()), gstr(std::to_string(windowLength).c_str()),
                    patterns);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::distributed);
}

int matchEntry(const gregexNode* node, const gregexGroup* group, const char* position, const char* end,
               const gregex* const* list, int32_t count, const char** positions, int mode) {
    if (!position || !end || end < position) return 0;
    if (count < 0 || (count > 0 && (!positions || !list))) count = 0;
    const int64_t length = end - position;
    int64_t weight = count > 0 ? listWeight(list, count) : 0;
    if (group) weight = saturatingAdd(weight, weightOfGroup(*group));
    if (node) weight = saturatingAdd(weight, weightOf(node));
    gregexContext cx(position, length, budgetFor(weight, length));
    gregexLevel level{count > 0 ? list : nullptr, count, positions, end, mode};
    const gregexFrame seed = group ? gregexFrame(group, position, 0, 0, gregexState::alternatives, false)
                                   : gregexFrame(node, position, 0, 0, gregexState::enter, false);
    const bool matched = runLevel(cx, level, seed);
    if (cx.exhausted) reportGaveUp(list, count, cx.used(), length);
    return matched ? 1 : 0;
}

}  // namespace

void gregexTouchEnd(gregexContext& context) { context.touchedEnd = true; }

const char* gregexGroup::match(const char* position, const char* end, gregexContext& cx) const {
    if (position >= end) {
        cx.touchedEnd = true;
        return nullptr;
    }
    // The inside takes the first alternative, and in it the fewest repetitions, that let
    // it finish; the caller never asks for another end.
    const gregexFrame seed(this, position, 0, -1, gregexState::alternatives, true);
    if (cx.memoActive()) {
        bool exactHit = false;
        const uint32_t known = cx.outcome(seed, exactHit);
        if (known == failedOutcome) return nullptr;
        if (known != unknownOutcome) return cx.origin + (known - 1);
    }
    gregexLevel inside{nullptr, 0, nullptr, end, 0};
    if (!runLevel(cx, inside, seed)) return nullptr;
    return inside.matchEnd;
}

namespace {

// Adds the bytes that can begin a match of a chain to bytes; false when the chain can
// match nothing at all.
bool addFirstBytes(const gregexNode* n, uint64_t* bytes);

void addByte(uint64_t* bytes, unsigned byte) { bytes[byte >> 6] |= uint64_t{1} << (byte & 63); }

bool addFirstBytesOfGroup(const gregexGroup& g, uint64_t* bytes) {
    bool alwaysTakes = true;
    for (int32_t i = 0; i < g.alternativeCount(); ++i) alwaysTakes &= addFirstBytes(g.alternative(i), bytes);
    return alwaysTakes;
}

bool addFirstBytes(const gregexNode* n, uint64_t* bytes) {
    for (; n; n = n->m_next) {
        bool takes = true;  // one repetition takes at least one byte
        if (auto* literal = dynamic_cast<const gregexLiteral*>(n)) {
            if (literal->m_bytes.length() > 0) {
                addByte(bytes, static_cast<unsigned char>(literal->m_bytes.data()[0]));
            } else {
                takes = false;
            }
        } else if (auto* cls = dynamic_cast<const gregexCharClass*>(n)) {
            for (unsigned b = 0; b < 256; ++b) {
                if (gregexCharClass::accepts(cls->m_code, static_cast<unsigned char>(b))) addByte(bytes, b);
            }
        } else if (auto* set = dynamic_cast<const gregexCharSet*>(n)) {
            for (unsigned b = 0; b < 256; ++b) {
                if (set->isMember(static_cast<unsigned char>(b)) != (set->m_negated != 0)) addByte(bytes, b);
            }
        } else if (n->isGroup()) {
            takes = addFirstBytesOfGroup(*static_cast<const gregexGroup*>(n), bytes);
        }
        if (takes && n->m_minRepeats > 0) return true;
    }
    return false;
}

}  // namespace

namespace {

// One alternative whose atoms are no groups, every one but the last with a fixed count.
bool plainChain(const gregex& e) {
    if (!e.isCompiled() || e.alternativeCount() != 1) return false;
    for (const gregexNode* n = e.alternative(0); n; n = n->m_next) {
        if (n->isGroup()) return false;
        if (n->m_next && n->m_minRepeats != n->m_maxRepeats) return false;
    }
    return true;
}

// One alternative of one "." (any byte) with its repeats.
bool anyBytes(const gregex& e) {
    if (!e.isCompiled() || e.alternativeCount() != 1) return false;
    const auto* atom = dynamic_cast<const gregexCharClass*>(e.alternative(0));
    return atom != nullptr && atom->m_next == nullptr && atom->m_code == gregexCharClass::codeOf('.');
}

// Every alternative a chain of atoms of a fixed, non-zero width, every one but the last
// with a fixed count.
bool plainAlternatives(const gregex& e) {
    if (!e.isCompiled()) return false;
    for (int32_t a = 0; a < e.alternativeCount(); ++a) {
        const gregexNode* n = e.alternative(a);
        if (!n) return false;
        for (; n; n = n->m_next) {
            if (n->width() <= 0) return false;
            if (n->m_next && n->m_minRepeats != n->m_maxRepeats) return false;
        }
    }
    return true;
}

}  // namespace

void gregex::analyseOnce() const {
    std::call_once(m_analysed, [this] {
        m_weight = weightOfGroup(*this);
        uint64_t bytes[4] = {0, 0, 0, 0};
        if (minimumLength() > 0 && addFirstBytesOfGroup(*this, bytes)) std::memcpy(m_firstBytes, bytes, sizeof bytes);
        m_plainChain = plainChain(*this);
        m_plainAlternatives = plainAlternatives(*this);
        m_anyBytes = anyBytes(*this);
        m_analysedDone.store(true, std::memory_order_release);
    });
}

bool gregex::isAnyBytes(int32_t& least, int32_t& most) const {
    analyse();
    if (!m_anyBytes) return false;
    least = alternative(0)->m_minRepeats;
    most = alternative(0)->m_maxRepeats;
    return true;
}

void gregex::firstBytes(uint64_t (&bytes)[4]) const {
    analyse();
    std::memcpy(bytes, m_firstBytes, sizeof bytes);
}

// ---------------------------------------------------------------------------------------
// Matching lists

int gregexMatch(const gregexNode* node, const char* position, const char* end, const gregex* const* list,
                int32_t count, const char** positions, int mode) {
    if (!node) return 0;
    return matchEntry(node, nullptr, position, end, list, count, positions, mode);
}

int gregexMatchAny(const gregexGroup* group, const char* position, const char* end, const gregex* const* list,
                   int32_t count, const char** positions, int mode) {
    if (!group) return 0;
    return matchEntry(nullptr, group, position, end, list, count, positions, mode);
}

namespace {

enum class plainOutcome : uint8_t { matched, failed, handBack };

// A start whose byte cannot begin the first expression is passed over at once. The
// window's end is no byte, and is not read: only a list that may match nothing gets there.
// The first expression's bytes are read once for the search, not at every start.
class gregexStartFilter {
public:
    explicit gregexStartFilter(const gregex& first) { first.firstBytes(m_bytes); }
    bool passedOver(const char* s, const char* end) const {
        if (s >= end) return false;
        const auto byte = static_cast<unsigned char>(*s);
        return (m_bytes[byte >> 6] >> (byte & 63) & 1) == 0;
    }

private:
    uint64_t m_bytes[4];
};

// Whether the window holds, in order, a byte each expression of the list may begin with,
// each at least the fewest bytes of the one before after the last: every match of a list
// whose expressions each take a byte does (the earliest such bytes never lie after the
// match's own), so a window without them holds no match. It is one pass of bit tests,
// where a search that misses tries every start; a reply still arriving mostly lacks a
// later expression's bytes.
bool gregexMayHoldInOrder(const gregex* const* list, int32_t count, const char* start, const char* end) {
    const int64_t length = end - start;
    int64_t at = 0;
    for (int32_t k = 0; k < count; ++k) {
        // One that may match nothing may also match at the window's end: no answer here.
        if (list[k]->minimumLength() < 1) return true;
        const gregexStartFilter starts(*list[k]);
        while (at < length && starts.passedOver(start + at, end)) ++at;
        if (at >= length) return false;
        at += list[k]->minimumLength();
    }
    return at <= length;
}

// The steps a list of plain alternatives is searched by backtracking before its table is
// made: one for each place of the table, and some for a short window.
constexpr int64_t tableTrialStepsPerPlace = 1;
constexpr int64_t tableTrialSteps = 16;

// A start of a search of one plain chain (gregex::isPlainChain) as the backtracking search
// goes through it, step for step and with the same steps spent: the chain's fixed atoms in
// turn, then its last atom repeated as few times as lets the match end as the mode wants.
// The search's stack would hold the expression's alternative, and an entry and a repeat
// state for every atom reached; a failure pops each with a step. It hands back to the
// backtracking search once that would begin to remember outcomes, which changes the steps
// it counts, so that both always report the same.
class gregexPlainStart {
public:
    gregexPlainStart(gregexContext& cx, const char* end, int mode) : m_cx(cx), m_end(end), m_mode(mode) {}

    plainOutcome run(const gregex& e, const char* start, const char*& matchEnd) {
        m_frames = 1;  // the alternatives
        if (!step()) return plainOutcome::handBack;
        const char* p = start;
        for (const gregexNode* n = e.alternative(0);; n = n->m_next) {
            ++m_frames;  // the atom's entry
            if (!step()) return plainOutcome::handBack;
            for (int32_t i = 0; i < n->m_minRepeats; ++i) {
                if (!step()) return plainOutcome::handBack;
                const char* q = n->match(p, m_end, m_cx);
                if (!q) return unwind();
                p = q;
            }
            if (!n->m_next && m_mode == 2) {
                // The last atom of the list takes as many repetitions as it can.
                for (int32_t r = n->m_minRepeats; r < n->m_maxRepeats; ++r) {
                    if (!step()) return plainOutcome::handBack;
                    const char* q = n->match(p, m_end, m_cx);
                    if (!q || q == p) break;
                    p = q;
                }
                matchEnd = p;
                return plainOutcome::matched;
            }
            ++m_frames;  // its repeat state
            if (!step()) return plainOutcome::handBack;
            if (n->m_next) continue;  // a fixed count has no other choice
            for (int32_t r = n->m_minRepeats;;) {
                // The chain ends here: as short as the mode allows.
                matchEnd = p;
                if (m_mode == 1) m_cx.touchedEnd = true;
                if (m_mode != 1 || p == m_end) return plainOutcome::matched;
                if (!step()) return plainOutcome::handBack;
                if (r >= n->m_maxRepeats) break;
                if (!step()) return plainOutcome::handBack;
                const char* q = n->match(p, m_end, m_cx);
                if (!q || q == p) break;
                p = q;
                ++r;
                if (!step()) return plainOutcome::handBack;
            }
            --m_frames;  // the repeat state that ran out of choices
            return unwind();
        }
    }

private:
    bool step() { return m_cx.spend() && !m_cx.memoActive(); }
    // Every state left on the stack finds no further choice.
    plainOutcome unwind() {
        for (; m_frames > 0; --m_frames)
            if (!step()) return plainOutcome::handBack;
        return plainOutcome::failed;
    }

    gregexContext& m_cx;
    const char* m_end;
    int m_mode;
    int32_t m_frames = 0;
};

// The search of a list of expressions with plain alternatives (gregex::hasPlainAlternatives)
// by a table over the window's offsets, with a row for every expression and one for the
// list's end, filled from the last expression back. A row tells for each offset whether
// the rest of the list matches from there as the mode wants, and whether the backtracking
// search, going through its choices from there in its order (the alternatives in turn,
// each with the fewest repetitions of its last atom first) until the first that leads to
// a match, would have wanted a byte at the window's end. An offset's entry depends only on
// the next row, so it is worked out once however many starts and choices lead to it, and
// the ends of an alternative from an offset are a run of repetitions of its last atom: the
// first of them that the rest matches from, and whether any before it touched the end, are
// read from the next row's next-match offsets and touch counts. The slots are then placed
// going forward from the start through the same choices. The backtracking search would
// take the square of the window or more for each start of such a list.
class gregexEndTable {
public:
    static constexpr int32_t none = INT32_MAX;

    gregexEndTable(const gregex* const* list, int32_t count, const char* start, int32_t length, int mode,
                   gregexContext& cx, std::vector<int32_t>& nextMatch, std::vector<int32_t>& touchBefore,
                   std::vector<int32_t>& runs)
        : m_list(list),
          m_count(count),
          m_start(start),
          m_length(length),
          m_mode(mode),
          m_stride(static_cast<size_t>(length) + 2),
          m_cx(cx),
          m_nextMatch(nextMatch),
          m_touchBefore(touchBefore),
          m_runs(runs) {}

    // Fills the rows from offset from on: a search reads no entry before its first start,
    // and an expression's entry only the next row's entries at or after its own offset.
    void fill(int32_t from) {
        // The rows keep what the last table left: every entry read is written first but
        // for the few each row starts from (its next match past the window, its count of
        // touches before offset from), which are set here. Clearing all of them took as
        // long as filling them.
        const size_t rows = static_cast<size_t>(m_count) + 1;
        growTo(m_nextMatch, rows * m_stride);
        growTo(m_touchBefore, rows * m_stride);
        for (int32_t k = 0; k <= m_count; ++k) {
            nextRow(k)[m_length + 1] = none;
            touchRow(k)[from] = 0;
        }
        // The list's end: any offset, or only the window's end when the match must end there
        // (the backtracking search notes that end's part whenever it gets there).
        const bool mustEnd = m_mode == 1;
        for (int32_t p = from; p <= m_length; ++p) {
            nextRow(m_count)[p] = mustEnd ? m_length : p;
            touchRow(m_count)[p + 1] = touchRow(m_count)[p] + (mustEnd ? 1 : 0);
        }
        for (int32_t k = m_count - 1; k >= 0; --k) {
            const gregex& e = *m_list[k];
            // Only the runs of last atoms one byte wide with a choice of repetitions are
            // read, each from its end on.
            growTo(m_runs, static_cast<size_t>(e.alternativeCount()) * (static_cast<size_t>(m_length) + 1));
            for (int32_t a = 0; a < e.alternativeCount(); ++a) {
                const gregexNode* last = lastAtom(e.alternative(a));
                if (last->width() != 1 || last->m_maxRepeats <= last->m_minRepeats) continue;
                int32_t* run = runOf(a);
                run[m_length] = 0;
                for (int32_t q = m_length - 1; q >= from; --q)
                    run[q] = last->match(m_start + q, m_start + m_length, m_cx) ? run[q + 1] + 1 : 0;
            }
            int32_t* next = nextRow(k);
            int32_t* touch = touchRow(k);
            // An offset whose byte cannot begin the expression, with room for every
            // alternative's first atom, fails there without wanting a byte past the end:
            // most offsets of a reply, told apart without going through the choices.
            const gregexStartFilter starts(e);
            const int32_t sure = m_length - firstAtomWidth(e);
            for (int32_t p = m_length; p >= from; --p) {
                if (p <= sure && starts.passedOver(m_start + p, m_start + m_length)) {
                    next[p] = next[p + 1];
                    touch[p + 1] = 0;
                    continue;
                }
                const entry got = evaluate(k, p, true);
                next[p] = got.matched ? p : next[p + 1];
                touch[p + 1] = got.touched ? 1 : 0;
            }
            for (int32_t p = from; p <= m_length; ++p) touch[p + 1] += touch[p];
            m_cells += m_length + 1 - from;
        }
    }

    bool matches(int32_t p) const { return nextRow(0)[p] == p; }
    bool touched(int32_t p) const { return anyTouched(0, p, p); }
    int64_t cells() const { return m_cells; }

    // The slots of the match from offset s (matches(s)): the end of every expression.
    void place(int32_t s, const char** slots) {
        int32_t p = s;
        for (int32_t k = 0; k < m_count; ++k) {
            p = evaluate(k, p, false).end;
            slots[k + 1] = m_start + p;
        }
    }

private:
    struct entry {
        bool matched = false;
        bool touched = false;
        int32_t end = 0;
    };

    static void growTo(std::vector<int32_t>& row, size_t size) {
        if (row.size() < size) row.resize(size);
    }
    // The widest first repetition any alternative begins with (atoms repeated no times
    // before it take nothing).
    static int32_t firstAtomWidth(const gregex& e) {
        int32_t widest = 0;
        for (int32_t a = 0; a < e.alternativeCount(); ++a) {
            const gregexNode* n = e.alternative(a);
            while (n && n->m_minRepeats == 0) n = n->m_next;
            if (n) widest = std::max(widest, n->width());
        }
        return widest;
    }
    static const gregexNode* lastAtom(const gregexNode* n) {
        while (n->m_next) n = n->m_next;
        return n;
    }
    int32_t* nextRow(int32_t k) { return m_nextMatch.data() + static_cast<size_t>(k) * m_stride; }
    const int32_t* nextRow(int32_t k) const { return m_nextMatch.data() + static_cast<size_t>(k) * m_stride; }
    int32_t* touchRow(int32_t k) { return m_touchBefore.data() + static_cast<size_t>(k) * m_stride; }
    const int32_t* touchRow(int32_t k) const { return m_touchBefore.data() + static_cast<size_t>(k) * m_stride; }
    int32_t* runOf(int32_t a) { return m_runs.data() + static_cast<size_t>(a) * (static_cast<size_t>(m_length) + 1); }
    // Whether the backtracking search touched the end from any offset of row k from a to b.
    bool anyTouched(int32_t k, int32_t a, int32_t b) const { return touchRow(k)[b + 1] > touchRow(k)[a]; }

    // One repetition of an atom at offset q: false when it does not match there (touched
    // when the window ended first, as the atom's own match notes).
    bool take(const gregexNode* n, int32_t& q, bool& touched) {
        const int32_t w = n->width();
        if (m_length - q < w) {
            touched = true;
            return false;
        }
        if (!n->match(m_start + q, m_start + m_length, m_cx)) return false;
        q += w;
        return true;
    }

    // Expression k from offset p, its choices in the backtracking search's order; the runs
    // of the row are used when withRuns (they are the row being filled).
    entry evaluate(int32_t k, int32_t p, bool withRuns) {
        entry got;
        const gregex& e = *m_list[k];
        const bool greedyEnd = m_mode == 2 && k == m_count - 1;
        for (int32_t a = 0; a < e.alternativeCount(); ++a) {
            const gregexNode* n = e.alternative(a);
            int32_t q = p;
            bool failed = false;
            for (;; n = n->m_next) {
                for (int32_t i = 0; i < n->m_minRepeats && !failed; ++i) failed = !take(n, q, got.touched);
                if (failed || !n->m_next) break;
            }
            if (failed) continue;
            const int64_t extra = std::max<int64_t>(int64_t{n->m_maxRepeats} - n->m_minRepeats, 0);
            if (greedyEnd) {
                // The last atom of the list takes as many repetitions as it can.
                for (int64_t j = 0; j < extra && take(n, q, got.touched); ++j) {
                }
                got.matched = true;
                got.end = q;
                return got;
            }
            if (withRuns && n->width() == 1) {
                const int32_t last = extra == 0 ? q : q + static_cast<int32_t>(std::min<int64_t>(runOf(a)[q], extra));
                const int32_t first = nextRow(k + 1)[q];
                if (first <= last) {
                    got.touched |= anyTouched(k + 1, q, first);
                    got.matched = true;
                    got.end = first;
                    return got;
                }
                got.touched |= anyTouched(k + 1, q, last);
                // One more repetition was tried after the last end, unless the count was at its
                // maximum.
                if (last - q < extra && last >= m_length) got.touched = true;
                continue;
            }
            for (int64_t j = 0;; ++j) {
                got.touched |= anyTouched(k + 1, q, q);
                if (nextRow(k + 1)[q] == q) {
                    got.matched = true;
                    got.end = q;
                    return got;
                }
                if (j >= extra || !take(n, q, got.touched)) break;
            }
        }
        return got;
    }

    const gregex* const* m_list;
    int32_t m_count;
    const char* m_start;
    int32_t m_length;
    int m_mode;
    size_t m_stride;
    gregexContext& m_cx;
    std::vector<int32_t>& m_nextMatch;
    std::vector<int32_t>& m_touchBefore;
    std::vector<int32_t>& m_runs;
    int64_t m_cells = 0;
};

// The rows of the thread's tables, kept from one search to the next (a table lives only
// while its search runs): per expression from the last one back, the first place at or
// after each offset where the rest matches, how many places before each offset the
// backtracking search would have touched the end from, and the runs of last atoms. A
// search object of its own would make them again for every reception.
thread_local std::vector<int32_t> gregexTableNextMatch;
thread_local std::vector<int32_t> gregexTableTouchBefore;
thread_local std::vector<int32_t> gregexTableRuns;

}  // namespace

int gpatternSearch::searchByTable(const gregex* const* list, int32_t count, const char* start, int32_t length,
                                  int anchored, int mode, int64_t needed, const char** slots) {
    m_tabled = 1;
    const char* end = start + length;
    // The table's atoms only match single repetitions, which spend no steps.
    gregexContext cx(start, length, 0);
    gregexEndTable table(list, count, start, length, mode, cx, gregexTableNextMatch, gregexTableTouchBefore,
                         gregexTableRuns);
    bool filled = false;
    bool touched = false;
    bool matched = false;
    const gregexStartFilter starts(*list[0]);
    const char* s = start;
    for (; end - s >= needed; ++s) {
        if (starts.passedOver(s, end)) {
            if (anchored) break;
            continue;
        }
        if (!filled) {
            table.fill(static_cast<int32_t>(s - start));
            filled = true;
        }
        const auto at = static_cast<int32_t>(s - start);
        touched = touched || table.touched(at);
        if (table.matches(at)) {
            slots[0] = s;
            table.place(at, slots);
            matched = true;
            break;
        }
        if (anchored) break;
    }
    // Starts too near the end were not tried: a longer window tries them.
    if (!matched && end - s < needed) touched = true;
    m_touchedEnd = touched ? 1 : 0;
    m_steps = table.cells();
    return matched ? 1 : 0;
}

void gpatternSearch::clearSlots(int32_t count) {
    m_slotCount = count;
    if (count > inlineSlots) m_more.assign(static_cast<size_t>(count), nullptr);
    std::fill(slotData(), slotData() + count, nullptr);
}

int gpatternSearch::search(const gregex* const* list, int32_t count, const char* start, int32_t length,
                           int anchored, int mode) {
    m_steps = 0;
    m_gaveUp = 0;
    m_touchedEnd = 0;
    m_tabled = 0;
    if (count < 0 || !list) count = 0;
    clearSlots(count + 1);

    int32_t first = 0;
    while (first < count && !isPresent(list[first])) ++first;
    if (first == count) return 1;

    int64_t needed = 0;
    for (int32_t k = first; k < count && isPresent(list[k]); ++k) needed += list[k]->minimumLength();

    if (!start || length < 0) return 0;
    const char* end = start + length;
    const gregex* const* from = list + first;
    const char** slots = slotData() + first;
    // A lone plain chain is matched in one pass unless this object was given limits of
    // its own, which only the backtracking search keeps.
    const bool ownLimits = m_stepLimit != 0 || m_rememberFrom >= 0;
    int32_t present = 0;
    bool allPlainAlternatives = true;
    for (; first + present < count && isPresent(from[present]); ++present)
        allPlainAlternatives = allPlainAlternatives && from[present]->hasPlainAlternatives();
    const bool plain = m_onePass && !ownLimits && present == 1 && from[0]->isPlainChain();
    // A list of plain alternatives is tried by backtracking for about as many steps as its
    // table has places, which most searches that find or miss a reply early need; one that
    // takes longer is answered from the table. Until then the backtracking search keeps no
    // outcomes, so its answer, slots and steps are those of a search with the full budget.
    const bool table = m_onePass && !ownLimits && !plain && allPlainAlternatives;
    // Such a list without its expressions' first bytes in order is answered as its table
    // answers a miss: not found, and every start was tried, so a longer window may match.
    if (table && !anchored && !gregexMayHoldInOrder(from, present, start, end)) {
        m_tabled = 1;
        m_touchedEnd = 1;
        return 0;
    }
    if (table && !m_tableTrial) {
        if (searchByTable(from, present, start, length, anchored, mode, needed, slots)) return 1;
        clearSlots(count + 1);
        return 0;
    }
    const gregexStartFilter starts(*from[0]);
    // An anchored search whose one start cannot begin the first expression takes no step
    // and wants no byte past the end, as the loop below would find: answered here, without
    // the budget and the stack it sets up (most of a reply's starts are such).
    if (anchored && end - start >= needed && starts.passedOver(start, end)) return 0;
    const int64_t trial = std::min((present * (int64_t{length} + 1)) * tableTrialStepsPerPlace + tableTrialSteps,
                                   gregexContext::memoStepsPerByte * (int64_t{length} + 1) + gregexContext::memoSteps - 1);
    // A table's trial needs no budget of its own, nor the weight it is worked out from.
    const int64_t budget =
        table ? trial : m_stepLimit > 0 ? m_stepLimit : budgetFor(listWeight(from, count - first), length);
    for (int pass = plain ? 0 : 1; pass < 2; ++pass) {
        gregexContext cx(start, length, budget, m_rememberFrom);
        bool matched = false;
        bool handBack = false;
        const char* s = start;
        for (; end - s >= needed; ++s) {
            if (starts.passedOver(s, end)) {
                if (anchored) break;
                continue;
            }
            slots[0] = s;
            if (pass == 0) {
                const plainOutcome got = gregexPlainStart(cx, end, mode).run(*from[0], s, slots[1]);
                if (got == plainOutcome::handBack) {
                    handBack = true;
                    break;
                }
                matched = got == plainOutcome::matched;
            } else {
                gregexLevel level{from, count - first, slots, end, mode};
                matched = runLevel(cx, level, gregexFrame(from[0], s, 0, 0, gregexState::alternatives, false));
            }
            if (matched) break;
            if (cx.exhausted || anchored) break;
        }
        if (handBack) {
            clearSlots(count + 1);
            continue;
        }
        if (table && cx.exhausted) {
            clearSlots(count + 1);
            if (searchByTable(from, present, start, length, anchored, mode, needed, slots)) return 1;
            clearSlots(count + 1);
            return 0;
        }
        // Starts too near the end were not tried: a longer window tries them. A budget grows
        // with the window, so a search that ran out of it may also end otherwise.
        if (!matched && end - s < needed) cx.touchedEnd = true;
        if (cx.exhausted) cx.touchedEnd = true;
        m_touchedEnd = cx.touchedEnd ? 1 : 0;
        m_steps = cx.used();
        if (cx.exhausted) {
            m_gaveUp = 1;
            reportGaveUp(from, count - first, m_steps, length);
        }
        if (matched) return 1;
        // A failed search leaves no positions behind from the starts it tried.
        clearSlots(count + 1);
        return 0;
    }
    return 0;
}
