// greplyMatcher: judges a receive window that grows by one byte at a time (and drops its
// oldest byte once full) against a list of expressions, with the answer a search of the
// whole window after every byte would give, but at a cost that does not grow with the
// window: only the starts whose match the new byte can still change are searched again.
//
// Why that is enough: a search tries every start and fails on the window before the new
// byte. A start whose matching never looked at the window's end then fails for every
// longer window too; only a start whose matching reached the end can change. Matching
// only ever reaches a position along bytes that the pattern's nodes accept one after the
// other, so a start can reach the end only while the bytes from it form the beginning of
// some text of the pattern read as a plain regular language (groups without their
// first-end rule, repeat counts widened). A small automaton of that language follows
// every such start; a start it can no longer follow is dropped, and a start is searched
// again only once the automaton has seen it complete a text of the language.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gregex.h"

class greplyMatcher {
public:
    greplyMatcher() = default;
    greplyMatcher(const greplyMatcher&) = delete;
    greplyMatcher& operator=(const greplyMatcher&) = delete;

    // The expressions, in order, as gpatternSearch::search takes them (absent entries are
    // null or not compiled). The expressions must outlive the matcher. Starts empty.
    void setList(const gregex* const* list, int32_t count);
    // A new reply: the window is empty again (a window of one byte also starts one).
    void reset();
    // The window after one byte was appended: its last byte is the new one, and it holds
    // the newest bytes fed since the reply began. 1 when the list matches, search then
    // holding the positions that a search of the whole window (not anchored, mode 0)
    // gives. After a match the next reply must begin before matching goes on.
    int feed(const char* window, int32_t length, gpatternSearch& search);

    // The work done since the list was set: starts followed by the automaton and starts
    // searched, one unit each (tests compare it between window sizes).
    uint64_t work() const { return m_work; }
    // False when the list was too large for the automaton: every byte then searches the
    // whole window.
    bool followsStarts() const { return m_usable; }

private:
    enum class stateKind : uint8_t { byte, charClass, charSet, split, accept, fail };
    struct state {
        stateKind kind = stateKind::fail;
        uint8_t byte = 0;
        int32_t code = 0;                       // charClass
        const gregexCharSet* set = nullptr;     // charSet
        int32_t out = -1;
        int32_t out2 = -1;                      // split only
    };
    // A start still followed: where it is, the automaton's states after its bytes, and
    // whether the automaton has seen a complete text from it.
    struct start {
        int64_t at = 0;
        std::vector<int32_t> states;
        bool completed = false;
    };

    bool build(int32_t widen);
    int32_t add(const state& s);
    int32_t buildAtom(const gregexNode& node, int32_t next, int32_t widen);
    int32_t buildRepeated(const gregexNode& node, int32_t next, int32_t widen);
    // A choice before after: one more repetition of the node (then again, for a loop), or on.
    int32_t addChoice(const gregexNode& node, int32_t after, bool loop, int32_t widen);
    int32_t buildChain(const gregexNode* node, int32_t next, int32_t widen);
    bool accepts(const state& s, uint8_t b) const;
    // Adds the consuming states and the accept state reachable from s without input.
    void close(int32_t s, std::vector<int32_t>& into);
    void step(const std::vector<int32_t>& from, uint8_t b, std::vector<int32_t>& into, bool& completed);

    std::vector<const gregex*> m_list;
    std::vector<state> m_states;
    bool m_overflow = false;
    bool m_usable = false;
    bool m_nothingToMatch = false;
    int32_t m_entry = -1;
    std::vector<int32_t> m_initial;
    bool m_initialCompletes = false;

    std::vector<start> m_starts;  // the first m_live by position; the rest spare storage
    size_t m_live = 0;
    std::vector<int64_t> m_toSearch;
    std::vector<int32_t> m_after;
    int64_t m_fed = 0;
    bool m_blind = false;  // the window holds bytes never fed
    uint64_t m_work = 0;
    std::vector<uint32_t> m_marks;
    uint32_t m_generation = 0;
    std::vector<int32_t> m_pending;
};
