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
    // Whether the value is a comparison's (a boolean), else a number.
    bool boolean() const noexcept { return m_boolean; }
    // The number of an expression that is not a comparison, and its range bits as evaluate
    // gives them; the task's reading place is left alone.
    double evaluateNumber(int32_t& flags) const;
    // The word after the expression, where it begins, and where the word after it begins.
    sclKeyword* end() const noexcept { return m_end; }
    const char* endStart() const noexcept { return m_endStart; }
    const char* endNext() const noexcept { return m_endNext; }

private:
    enum class op : uint8_t { variable, literal, add, subtract, multiply, compare };
    // Where an operation's right operand comes from: the value before (the stack), or, when
    // it is a lone variable or literal, straight from that step's own variable or number.
    enum class operand : uint8_t { stack, literal, variable };
    // An operation and where its right operand comes from in one code, so that a step is
    // told by one switch: the operations in op's order, each with the operands in operand's.
    enum class action : uint8_t {
        variable, literal,
        addStack, addLiteral, addVariable,
        subtractStack, subtractLiteral, subtractVariable,
        multiplyStack, multiplyLiteral, multiplyVariable,
        compareStack, compareLiteral, compareVariable,
    };
    static action actionOf(op code, operand right) noexcept {
        if (code == op::variable || code == op::literal) return static_cast<action>(code);
        constexpr int operands = 3;
        return static_cast<action>(static_cast<int>(action::addStack) +
                                   (static_cast<int>(code) - static_cast<int>(op::add)) * operands +
                                   static_cast<int>(right));
    }
    struct step {
        op code;
        operand right = operand::stack;
        action what = action::variable;
        sclOperator comparison = sclOperator::equal;   // compare: which comparison
        int32_t flags = 0;          // literal: its range bits
        double number = 0;          // literal: its value
        const sclNumericalVariable* variable = nullptr;
    };
    class builder;

    // The value of the steps: a number, or 1 or 0 for a comparison.
    double compute() const;

    std::vector<step> m_steps;
    sclKeyword* m_first = nullptr;
    sclKeyword* m_end = nullptr;       // the word after the expression
    const char* m_endStart = nullptr;  // where that word begins
    const char* m_endNext = nullptr;   // and where the word after it begins
    int32_t m_depth = 0;
    bool m_boolean = false;            // the result is a comparison's
};
