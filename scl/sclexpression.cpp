// Expressions are evaluated while they are read, by precedence climbing over the words the
// lexer returns; the result builds up in one value that the caller supplies.
#include <cmath>
#include <stdexcept>

#include "scl/sclarithmeticform.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {

// The sum, difference and product of two reals, the most common operations, done where the
// operator is read; false for every other operation.
inline bool simpleArithmetic(int32_t opcode, gvalue& left, double b) {
    switch (opcode) {
        case 1: sclSetReal(left, left.number.real + b); return true;
        case 2: sclSetReal(left, left.number.real - b); return true;
        case 3: sclSetReal(left, left.number.real * b); return true;
        default: return false;
    }
}

sclKeyword* readExpression(sclKeyword* first, sclTask& task, gvalue& value, int precedence) {
    sclTask::nestingGuard guard(task, task.wordStart);
    sclKeyword* word = first->parseValue(task, value, precedence <= 5);
    while (word->continuesExpression(precedence)) word = word->evaluateBinaryOperator(task, value);
    return word;
}

}  // namespace

sclKeyword* parseExpression(sclKeyword* first, sclTask& task, gvalue& value, int precedence) {
    if (precedence != 0 || !task.expressionForms()) return readExpression(first, task, value, precedence);
    // A whole expression met again at a place where it was kept is evaluated from its form;
    // the first time it is read, and then kept when it can be.
    const char* start = task.wordStart;
    sclLexerCache& cache = task.lexerCache();
    sclLexerCache::Entry* entry = cache.findAt(start);
    if (!entry) return readExpression(first, task, value, 0);
    if (const sclArithmeticForm* form = entry->form) {
        // The reader's nesting bound holds for a form as for the words it stands for.
        if (form->first() == first && task.nesting() + form->depth() < sclTask::maxNesting)
            return form->evaluate(task, value);
        return readExpression(first, task, value, 0);
    }
    if (entry->formTried) return readExpression(first, task, value, 0);
    sclKeyword* word = readExpression(first, task, value, 0);
    if ((entry = cache.findAt(start)) != nullptr && !entry->formTried) {
        entry->formTried = true;
        if (auto form = sclArithmeticForm::build(task, first, start)) entry->form = cache.keep(std::move(form));
    }
    return word;
}

int sclBinaryOperator::continuesExpression(int precedence) {
    // The comparisons and "^" group from the right, everything else from the left.
    return precedence < m_precedence || (precedence == m_precedence && (m_precedence == 4 || m_precedence == 8));
}

sclKeyword* sclBinaryOperator::evaluateBinaryOperator(sclTask& task, gvalue& value) {
    const char* position = task.wordStart;
    gvalue right;
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, right, m_precedence);
    if (value.kind() != right.kind()) throw sclError(position, sclErrorTypeMismatch);
    switch (value.kind()) {
        case gvalue::kindString: performStringOperation(value, right, position); break;
        case gvalue::kindReal:
            if (!simpleArithmetic(m_opcode, value, right.number.real)) performNumericalOperation(value, right, position);
            break;
        default: performBooleanOperation(value, right, position); break;
    }
    return word;
}

void sclBinaryOperator::performStringOperation(gvalue& left, gvalue& right, const char* position) {
    if (left.kind() != gvalue::kindString)
        throw std::logic_error("value1 not a string in sclBinaryOperator::performStringOperation()");
    if (right.kind() != gvalue::kindString)
        throw std::logic_error("value2 not a string in sclBinaryOperator::performStringOperation()");
    if (m_opcode == 1) {
        if (static_cast<int64_t>(left.text.length()) + right.text.length() > sclMaxStringLength)
            throw sclError(position, sclErrorOverflow);
        if (left.text.isNull() && !right.text.isNull()) left.text.take(right.text);
        else left.text.append(right.text);
        return;
    }
    int c = left.text.compare(right.text);
    int result;
    switch (m_opcode) {
        case 10: result = c == 0; break;
        case 11: result = c != 0; break;
        case 12: result = c > 0; break;
        case 13: result = c < 0; break;
        case 14: result = c >= 0; break;
        case 15: result = c <= 0; break;
        default: throw sclError(position, sclErrorTypeMismatch);
    }
    gstr none;
    left.text.take(none);
    left.setBoolean(result);
}

void sclBinaryOperator::performNumericalOperation(gvalue& left, gvalue& right, const char* position) {
    if (left.kind() != gvalue::kindReal)
        throw std::logic_error("value1 not a number in sclBinaryOperator::performNumericalOperation()");
    if (right.kind() != gvalue::kindReal)
        throw std::logic_error("value2 not a number in sclBinaryOperator::performNumericalOperation()");
    // A sum, difference, product or quotient too large for a double is an infinite real,
    // not an error: later comparisons and conversions know how to treat it.
    double a = left.number.real;
    double b = right.number.real;
    if (simpleArithmetic(m_opcode, left, b)) return;
    switch (m_opcode) {
        case 4:
            if (gvalue::roundTo33Bits(b) == 0) throw sclError(position, sclErrorDivisionByZero);
            sclSetReal(left, a / b);
            return;
        case 5: {
            if (b == 0) { sclSetReal(left, 1); return; }
            if (b == 1) { sclSetReal(left, a); return; }
            if (a == 0) {
                if (b < 0) throw sclError(position, sclErrorDivisionByZero);
                sclSetReal(left, 0);
                return;
            }
            bool negative = false;
            if (a < 0) {
                b = gvalue::roundTo33Bits(b);
                if (b != std::floor(b)) throw sclError(position, sclErrorIllegalValue);
                negative = std::fmod(b, 2) != 0;
                a = -a;
            }
            double r = std::exp(std::log(a) * b);
            if (r == HUGE_VAL) throw sclError(position, sclErrorOverflow);
            sclSetReal(left, negative ? -r : r);
            return;
        }
        case 6: case 7: case 8: {
            uint32_t x = 0, y = 0;
            if (!left.getUnsigned(x) || !right.getUnsigned(y)) throw sclError(position, sclErrorIllegalValue);
            uint32_t r = m_opcode == 6 ? (x | y) : m_opcode == 7 ? (x & y) : (x ^ y);
            sclSetReal(left, static_cast<double>(r));
            return;
        }
        case 10: case 11: case 12: case 13: case 14: case 15:
            left.setBoolean(sclCompareNumbers(m_opcode, a, b));
            return;
        default: throw sclError(position, sclErrorTypeMismatch);
    }
}

void sclBinaryOperator::performBooleanOperation(gvalue& left, gvalue& right, const char* position) {
    if (left.kind() != gvalue::kindBoolean)
        throw std::logic_error("value1 not a boolean in sclBinaryOperator::performBooleanOperation()");
    if (right.kind() != gvalue::kindBoolean)
        throw std::logic_error("value2 not a boolean in sclBinaryOperator::performBooleanOperation()");
    int a = left.number.boolean != 0;
    int b = right.number.boolean != 0;
    switch (m_opcode) {
        case 6: left.setBoolean(a || b); return;
        case 7: left.setBoolean(a && b); return;
        case 8: case 11: left.setBoolean(a != b); return;
        case 10: left.setBoolean(a == b); return;
        default: throw sclError(position, sclErrorTypeMismatch);
    }
}

sclKeyword* sclSignOperator::parseValue(sclTask& task, gvalue& value, int signAllowed) {
    const char* position = task.wordStart;
    if (!signAllowed) throw sclError(position, sclErrorMisplacedSign);
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, 6);
    if (value.kind() != gvalue::kindReal) throw sclError(position, sclErrorTypeMismatch);
    if (opcode() == 2) sclSetReal(value, -value.number.real);
    return word;
}

sclKeyword* sclUnaryOperator::parseValue(sclTask& task, gvalue& value, int) {
    const char* position = task.wordStart;
    if (m_opcode == 9) {   // NOT
        sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, m_precedence);
        if (value.kind() != gvalue::kindBoolean) throw sclError(position, sclErrorTypeMismatch);
        value.setBoolean(!value.number.boolean);
        return word;
    }
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, m_precedence);
    if (word != &sclWords::closeParenthesis) throw sclError(position, sclErrorUnmatchedLeftParenthesis);
    return task.parseKeyword(0);
}
