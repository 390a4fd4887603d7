// gregex: the system's own regular-expression dialect. A pattern is compiled once into a
// chain of nodes (literals, one-character classes, sets and groups, each with a repeat
// range) and matched with backtracking that tries the fewest repetitions first; a group
// matches as a unit. gpatternSearch matches a list of compiled expressions one after
// another over a window of bytes and reports where each one starts and ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gstr.h"

// The work one match or search may do before it gives up, logs it and reports no match:
// a fixed amount plus an allowance for every byte of the window and every state of the
// pattern. The matcher remembers the states it has explored, so a search costs at most a
// few steps per state and byte; the allowance is far above that and is only a guard.
constexpr int64_t gregexStepBudget = 1'000'000;
constexpr int64_t gregexStepsPerStateAndByte = 16;

// Groups nested deeper than this are refused when compiling, which bounds the recursion
// of compiling, matching and destroying a pattern.
constexpr int32_t gregexMaxNesting = 200;

constexpr int32_t gregexUnbounded = 2147483647;

// How a pattern is read; passed down to every node while compiling.
struct gregexOptions {
    int quoted = 0;          // in double quotes: "\" escapes, "," is ordinary, '"' ends it
    int quoteOrdinary = 0;   // '"' is ordinary even when quoted (script patterns)
    int bracesOrdinary = 0;  // "{" is ordinary and repeat counts do not exist
    int32_t nesting = 0;     // groups around the text being read
};

struct gregexContext;  // the matching state of one match or search (steps, backtrack stack)
// Notes in the context that a node wanted a byte at or past the window's end.
void gregexTouchEnd(gregexContext& context);

class gregexNode {
public:
    gregexNode() = default;
    gregexNode(const gregexNode&) = delete;
    gregexNode& operator=(const gregexNode&) = delete;
    virtual ~gregexNode();  // deletes the rest of the chain

    // One repetition of the node at a position before the window end: the position after
    // it, or null.
    virtual const char* match(const char* position, const char* end, gregexContext& context) const = 0;
    // Compiles the atom that starts at text: the text position after it, or null on a
    // syntax error. minLength receives the length of one repetition.
    virtual const char* parse(const char* text, const gregexOptions& options, int32_t& minLength) = 0;

    bool isGroup() const { return m_isGroup; }
    // The bytes one repetition takes when that is fixed (literals, classes, sets), else 0.
    virtual int32_t width() const { return 0; }

    int32_t m_minRepeats = 1;
    int32_t m_maxRepeats = 1;  // gregexUnbounded: no limit
    gregexNode* m_next = nullptr;  // owned

protected:
    bool m_isGroup = false;  // a group, whose one repetition has no fixed length
};

class gregexLiteral : public gregexNode {
public:
    const char* match(const char* position, const char* end, gregexContext& context) const override;
    const char* parse(const char* text, const gregexOptions& options, int32_t& minLength) override;
    int32_t width() const override { return m_bytes.length(); }

    gstr m_bytes;
};

class gregexCharClass : public gregexNode {
public:
    explicit gregexCharClass(int code = 0) : m_code(code) {}
    const char* match(const char* position, const char* end, gregexContext& context) const override;
    const char* parse(const char* text, const gregexOptions& options, int32_t& minLength) override;
    int32_t width() const override { return 1; }

    // 0 for ".", 1 "~", 2 "@", 3 "#", 4 "$", 5 "%", 6 "&"; -1 for any other character.
    static int codeOf(char c);
    static bool accepts(int code, unsigned char byte);

    int m_code;
};

class gregexCharSet : public gregexNode {
public:
    const char* match(const char* position, const char* end, gregexContext& context) const override;
    const char* parse(const char* text, const gregexOptions& options, int32_t& minLength) override;
    int32_t width() const override { return 1; }

    bool isMember(unsigned char byte) const;

    // Entries: tag 1 and one byte, or tag 2 and a low and a high byte; tag 0 ends the list.
    gstr m_members;
    int32_t m_negated = 0;
};

class gregexGroup : public gregexNode {
public:
    gregexGroup() { m_isGroup = true; }
    ~gregexGroup() override;
    const char* match(const char* position, const char* end, gregexContext& context) const override;
    const char* parse(const char* text, const gregexOptions& options, int32_t& minLength) override;

    // Compiles "|"-separated alternatives into this group (dropping what it held) and
    // returns where it stopped (at ")", at the end of the text or at the pattern's
    // terminator), or null on an error, which leaves the group empty. minLength receives
    // the smallest minimum length of the alternatives.
    const char* parseAlternatives(const char* text, int quoted, int32_t& minLength, int quoteOrdinary,
                                  int bracesOrdinary, int allowEmpty);
    const char* parseAlternatives(const char* text, const gregexOptions& options, int32_t& minLength,
                                  int allowEmpty);

    void clear();  // destroys every alternative; the group is no longer compiled
    int32_t alternativeCount() const { return static_cast<int32_t>(m_alternatives.size()); }
    const gregexNode* alternative(int32_t i) const { return m_alternatives[static_cast<size_t>(i)].get(); }

    std::vector<std::unique_ptr<gregexNode>> m_alternatives;  // chain heads in source order
    int32_t m_minLength = -1;  // -1 until compiled
};

// A compiled expression: the top-level group of a pattern.
class gregex : public gregexGroup {
public:
    explicit gregex(int allowEmpty = 0) : m_allowEmpty(allowEmpty) {}
    ~gregex() override;

    // Reads one pattern argument from a station-file value and compiles it: 0 error, 1 the
    // value ended, 2 a comma follows (cursor then after the comma and the blanks behind
    // it). On 0 the expression is left uncompiled.
    int parseArgument(const char* text, const char** cursor, int bracesOrdinary);

    // Compiles with this expression's own allow-empty flag; returns where compiling
    // stopped, or null on an error.
    const char* compile(const char* text, int quoted, int quoteOrdinary, int bracesOrdinary);

    bool isCompiled() const { return m_minLength >= 0 && !m_alternatives.empty(); }
    int32_t minimumLength() const { return m_minLength; }
    // The text compile read (empty for an expression compiled otherwise), for messages.
    const gstr& sourceText() const { return m_source; }
    // How many states the matcher may visit for each byte of a window, for the budget.
    int64_t weight() const {
        analyse();
        return m_weight;
    }
    // The bytes a match can begin with, a bit for each (byte b is bit b % 64 of word
    // b / 64): every match takes at least one byte, and the pattern allows that one first.
    // Every bit is set for a pattern that may match nothing. Read once by a search that
    // asks at every start.
    void firstBytes(uint64_t (&bytes)[4]) const;
    // Whether the expression is one chain of atoms without groups where only the last atom
    // has a choice of repetitions: such a chain has a single path to follow, so a search
    // matches it in one pass without a backtracking stack.
    bool isPlainChain() const {
        analyse();
        return m_plainChain;
    }
    // Whether every alternative is such a chain, of atoms that each take at least one byte:
    // a list of such expressions is searched by the positions each can end at, without the
    // backtracking search.
    bool hasPlainAlternatives() const {
        analyse();
        return m_plainAlternatives;
    }
    // Whether the expression is one "." and its repeats, which matches every run of bytes
    // of a length the repeats allow, whatever the bytes are: least and most receive the
    // repeats (most gregexUnbounded when there is no limit).
    bool isAnyBytes(int32_t& least, int32_t& most) const;

    // True only the first time it is asked: a search with this expression ran out of
    // steps, and is to be logged once.
    bool firstToGiveUp() const { return !m_gaveUp.exchange(true); }

    int32_t m_allowEmpty;

private:
    gstr m_source;
    mutable std::atomic<bool> m_gaveUp{false};
    // Worked out from the compiled nodes on first use. Asked for at every search: once
    // done, a load answers, inline, without the once-call.
    void analyse() const {
        if (!m_analysedDone.load(std::memory_order_acquire)) analyseOnce();
    }
    void analyseOnce() const;
    mutable std::once_flag m_analysed;
    mutable std::atomic<bool> m_analysedDone{false};
    mutable int64_t m_weight = 0;
    mutable uint64_t m_firstBytes[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    mutable bool m_plainChain = false;
    mutable bool m_plainAlternatives = false;
    mutable bool m_anyBytes = false;
};

// Compiles one alternative (a chain of atoms with their repeat suffixes), appends it to
// the group and returns the position of the character that ended it, or null on error.
const char* gregexParse(gregexGroup& group, const char* text, const gregexOptions& options,
                        int32_t& minLength);

// The chain matcher: matches node and the rest of its chain from position, then the
// expressions that follow in the list. list[0] is the expression the chain belongs to
// and count the entries from there on (0 for a chain matched alone); positions[1]
// receives its end, positions[2] the next expression's end and so on (positions may be
// null when count is 0). Modes: 0 the match may end anywhere, 1 it must end at the
// window end, 2 as 0 but the last node of the last expression takes as many repetitions
// as it can. 1 on a match, 0 otherwise (also when the step budget runs out, which is
// logged).
int gregexMatch(const gregexNode* node, const char* position, const char* end, const gregex* const* list,
                int32_t count, const char** positions, int mode);
// Tries the group's alternatives in source order with gregexMatch; 1 on the first success.
int gregexMatchAny(const gregexGroup* group, const char* position, const char* end, const gregex* const* list,
                   int32_t count, const char** positions, int mode);

// The result of a search: count + 1 positions, replaced by each search.
class gpatternSearch {
public:
    // Finds the first place in the window {start, length} where the list matches, one
    // expression after another. Absent entries are null pointers or expressions not
    // compiled; leading ones are skipped and the list ends at the next one. With anchored
    // only the window's start is tried. 1 on a match, else 0. Slot f (the first present
    // entry) then holds the match's start and slot k + 1 the end of present entry k;
    // other slots are null.
    int search(const gregex* const* list, int32_t count, const char* start, int32_t length, int anchored,
               int mode);

    int32_t slotCount() const { return m_slotCount; }
    const char* position(int32_t slot) const { return slot >= 0 && slot < m_slotCount ? slotData()[slot] : nullptr; }

    // The steps the last search took, and whether it gave up when its budget ran out (it
    // then reported no match and logged it, once for each expression).
    int64_t steps() const { return m_steps; }
    int gaveUp() const { return m_gaveUp; }
    // 1 when the last search's answer depended on where its window ends (a byte was
    // wanted there, a match had to end there, or the budget ran out); 0 when the same
    // bytes followed by any others give the same answer.
    int touchedEnd() const { return m_touchedEnd; }
    // A smaller budget for the searches of this object, for a caller that must have an
    // answer sooner; 0 gives the standard one.
    void setStepLimit(int64_t steps) { m_stepLimit = steps; }
    // After how many steps the searches of this object start remembering the outcomes of
    // states; -1 (the standard) after a few steps for each byte of the window.
    void setRememberFrom(int64_t steps) { m_rememberFrom = steps; }
    // Whether a lone plain chain (gregex::isPlainChain) is matched in one pass, as it is
    // unless turned off; the backtracking search gives the same answers, positions and
    // steps, which tests and the pattern fuzz target compare.
    void setOnePass(bool on) { m_onePass = on; }
    // 1 when the last search was answered from its table of the places where each
    // expression can end (a list of expressions with plain alternatives, one-pass on): its
    // answer, slots and end's part are the backtracking search's, its steps count the
    // table's places instead, and it never gives up.
    int tabled() const { return m_tabled; }
    // Whether such a list is first tried by backtracking for a few steps (as it is unless
    // turned off); off, every such search is answered from the table, which tests and the
    // pattern fuzz target compare with the backtracking search.
    void setTableTrial(bool on) { m_tableTrial = on; }

private:
    // Most lists are one or two expressions: their slots need no heap.
    static constexpr int32_t inlineSlots = 4;
    const char* const* slotData() const { return m_slotCount <= inlineSlots ? m_inline : m_more.data(); }
    const char** slotData() { return m_slotCount <= inlineSlots ? m_inline : m_more.data(); }
    // count slots, every one null.
    void clearSlots(int32_t count);
    // The search of a list whose count expressions all have plain alternatives, from its
    // table (see tabled()); needed is the least the list takes.
    int searchByTable(const gregex* const* list, int32_t count, const char* start, int32_t length, int anchored,
                      int mode, int64_t needed, const char** slots);

    const char* m_inline[inlineSlots] = {};
    std::vector<const char*> m_more;
    int32_t m_slotCount = 0;
    int64_t m_steps = 0;
    int m_gaveUp = 0;
    int m_touchedEnd = 0;
    int64_t m_stepLimit = 0;
    int64_t m_rememberFrom = -1;
    bool m_onePass = true;
    int m_tabled = 0;
    bool m_tableTrial = true;
};
