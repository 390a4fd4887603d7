// Statements kept, once they have run at a place of the text without error, as what their
// words said, so that the next passes over that place do not read those words again: the
// assignment of a kept numerical expression to a plain number variable, the assignment of a
// sum of string literals and plain string variables to a plain string variable, the line
// number of GOSUB and GOTO given as a literal, and NEXT of the open loop. A kept statement
// does what reading its words would do, with the same errors at the same places, and leaves
// the task on the same word; where it could not (a nesting too deep, a loop that is not the
// one it stepped), the words are read again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scl/sclarithmeticform.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"
#include "scl/sclvariable.h"

class sclStatementForm {
public:
    enum class kind : uint8_t { numberAssignment, stringAssignment, lineTarget, next };

    kind what() const noexcept { return m_kind; }
    // The word that ends the statement and the state it gives; the task is left on it.
    sclKeyword* end() const noexcept { return m_end; }
    int endState() const noexcept { return m_endState; }
    void leaveAtEnd(sclTask& task) const noexcept;

    // --- the assignment "V = expression" of a plain number variable, built after it ran from
    // its variable's place (place). Running it answers the statement's state, or 0 when the
    // words must be read instead.
    static std::unique_ptr<sclStatementForm> buildNumberAssignment(sclTask& task, const char* place);
    int runNumberAssignment(sclTask& task) const;

    // --- the assignment "V$ = a + b + ..." of a plain string variable, each operand a string
    // literal or a plain string variable.
    static std::unique_ptr<sclStatementForm> buildStringAssignment(sclTask& task, const char* place);
    int runStringAssignment(sclTask& task) const;
    // Either kept assignment: its state, or 0 when the words must be read.
    int runAssignment(sclTask& task) const {
        if (m_kind == kind::numberAssignment) return runNumberAssignment(task);
        return runStringAssignment(task);
    }

    // --- the line number of GOSUB, GOTO and ON given as a lone literal that begins at start,
    // and the line it names. listed: whether a "," may follow it (ON's list).
    static std::unique_ptr<sclStatementForm> buildLineTarget(sclTask& task, const char* start, const char* line,
                                                             int listed);
    // The line, the task left on the word after the literal, when the form was kept for that
    // kind of list; null when the words must be read.
    const char* runLineTarget(sclTask& task, int listed) const;

    // --- NEXT with no variable (loopVariable null) or with the open loop's plain variable,
    // once the end of the statement is read.
    static std::unique_ptr<sclStatementForm> buildNext(sclTask& task, sclNumericalVariable* loopVariable, int endState);
    // NEXT as it was read at that place before: its state, or 0 when its words must be read
    // (no loop open, or another loop than the one it named).
    int runNext(sclTask& task) const {
        if (m_kind != kind::next || task.forStack.empty()) return 0;
        if (m_number && task.forStack.back()->plain != m_number) return 0;
        leaveAtEnd(task);
        return task.stepOpenLoop(m_endState);
    }

private:
    // One operand of a kept string sum.
    struct piece {
        const char* bytes = nullptr;               // a literal's text
        int32_t length = 0;
        const sclStringVariable* variable = nullptr;   // or a plain string variable's value
        const char* operatorPlace = nullptr;       // the "+" before it (none before the first)
    };

    explicit sclStatementForm(kind what) : m_kind(what) {}
    // Takes the end word where the task stands now.
    void endHere(const sclTask& task, int endState);

    kind m_kind;
    int m_endState = 0;
    sclKeyword* m_end = nullptr;
    const char* m_endStart = nullptr;
    const char* m_endNext = nullptr;
    sclNumericalVariable* m_number = nullptr;       // number assignment, NEXT
    const sclArithmeticForm* m_value = nullptr;     // number assignment
    sclStringVariable* m_text = nullptr;            // string assignment
    bool m_textFirst = false;                       // its first operand is the variable itself
    std::vector<piece> m_pieces;                    // string assignment
    const char* m_line = nullptr;                   // line target
    int m_listed = 0;
};

// --- in line: these run on every pass of a loop

inline void sclStatementForm::leaveAtEnd(sclTask& task) const noexcept {
    task.wordStart = m_endStart;
    task.cursor = m_endNext;
}

inline int sclStatementForm::runNumberAssignment(sclTask& task) const {
    if (m_kind != kind::numberAssignment) return 0;
    // The reader's nesting bound holds for the kept expression as for its words.
    if (task.nesting() + m_value->depth() >= sclTask::maxNesting) return 0;
    int32_t flags = 0;
    double x = m_value->evaluateNumber(flags);
    m_number->storeWithFlags(x, flags);
    leaveAtEnd(task);
    return m_endState;
}
