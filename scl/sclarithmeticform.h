// A numerical expression kept, once the expression reader has read it at a place of the text
// without error, as a short list of steps over its variables and literals, so that the next
// passes over that place do not read its words again. Only expressions that cannot fail
// whatever the values of their variables are kept: plain numerical variables, decimal
// literals, "+", "-", "*" and the comparisons of numbers. Such an expression gives the same
// value, with the same range bits, and leaves the reader on the same word as the reader
// itself would.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gvalue.h"
#include "scl/sclkeyword.h"

class sclNumericalVariable;
class sclTask;

class sclArithmeticForm {
public:
    // The form of the expression whose first word (first) begins at start, read at the lowest
    // precedence; null when it holds anything a form does not keep.
    static std::unique_ptr<sclArithmeticForm> build(sclTask& task, sclKeyword* first, const char* start);

    sclKeyword* first() const noexcept { return m_first; }
    // The depth of the reader's nesting that the expression takes.
    int32_t depth() const noexcept { return m_depth; }
    // Leaves the value in value and the task on the word after the expression; returns it.
    sclKeyword* evaluate(sclTask& task, gvalue& value) const;

private:
    enum class op : uint8_t { variable, literal, add, subtract, multiply, compare };
    // Where an operation's right operand comes from: the value before (the stack), or, when
    // it is a lone variable or literal, straight from that step's own variable or number.
    enum class operand : uint8_t { stack, literal, variable };
    struct step {
        op code;
        operand right = operand::stack;
        sclOperator comparison = sclOperator::equal;   // compare: which comparison
        int32_t flags = 0;          // literal: its range bits
        double number = 0;          // literal: its value
        const sclNumericalVariable* variable = nullptr;
    };
    class builder;

    std::vector<step> m_steps;
    sclKeyword* m_first = nullptr;
    sclKeyword* m_end = nullptr;       // the word after the expression
    const char* m_endStart = nullptr;  // where that word begins
    const char* m_endNext = nullptr;   // and where the word after it begins
    int32_t m_depth = 0;
    bool m_boolean = false;            // the result is a comparison's
};
