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
inline bool simpleArithmetic(sclOperator opcode, gvalue& left, double b) {
    // Reads both operands as reals without checking their kind, which is the caller's duty; on
    // false, left is unchanged.
    switch (opcode) {
        case sclOperator::add: sclSetReal(left, left.number.real + b); return true;
        case sclOperator::subtract: sclSetReal(left, left.number.real - b); return true;
        case sclOperator::multiply: sclSetReal(left, left.number.real * b); return true;
        default: return false;
    }
}

// Reads one operand through its first word, then lets operators take over while they bind tightly
// enough. For 1 + 2 * 3 the value is 1, "+" reads its right side at its own precedence, "*"
// continues there and makes 6, and the sum is 7. The result is the first word behind the
// expression, which the caller judges. A sign may open an operand only at low precedence, so 2 *
// -3 is refused.
sclKeyword* readExpression(sclKeyword* first, sclTask& task, gvalue& value, int precedence) {
    // Operators and parentheses lead back into this function, so the guard bounds the recursion
    // before the C++ stack runs out.
    sclTask::nestingGuard guard(task, task.wordStart);
    sclKeyword* word = first->parseValue(task, value, precedence <= sclPrecedence::logicalNot);
    while (word->continuesExpression(precedence)) word = word->evaluateBinaryOperator(task, value);
    return word;
}

}  // namespace

// The word in first must be the one at task.wordStart, since that place is the key under which a
// form is kept.
sclKeyword* parseExpression(sclKeyword* first, sclTask& task, gvalue& value, int precedence) {
    if (precedence != sclPrecedence::whole || !task.expressionForms()) return readExpression(first, task, value, precedence);
    // A whole expression met again at a place where it was kept is evaluated from its form;
    // the first time it is read, and then kept when it can be.
    const char* start = task.wordStart;
    sclLexerCache& cache = task.lexerCache();
    sclLexerCache::Entry* entry = cache.findAt(start);
    if (!entry) return readExpression(first, task, value, sclPrecedence::whole);
    // The form is used only when its first word is still the one just read.
    if (const sclArithmeticForm* form = entry->form) {
        // The reader's nesting bound holds for a form as for the words it stands for.
        if (form->first() == first && task.nesting() + form->depth() < sclTask::maxNesting)
            return form->evaluate(task, value);
        return readExpression(first, task, value, sclPrecedence::whole);
    }
    if (entry->formTried) return readExpression(first, task, value, sclPrecedence::whole);
    sclKeyword* word = readExpression(first, task, value, sclPrecedence::whole);
    // Looked up afresh, because reading goes through the same lexer cache and the earlier pointer
    // may no longer hold. The mark is set before the build, so an expression that gives no form is
    // not tried again.
    if ((entry = cache.findAt(start)) != nullptr && !entry->formTried) {
        entry->formTried = true;
        if (auto form = sclArithmeticForm::build(task, first, start)) entry->form = cache.keep(std::move(form));
    }
    return word;
}

// The argument is the precedence of the operator whose right side is being read. In 10 - 4 - 3 the
// second "-" does not continue the right side 4, so 6 - 3 gives 3; in 2 ^ 3 ^ 2 the second "^"
// does, so 2 ^ 9 gives 512.
int sclBinaryOperator::continuesExpression(int precedence) {
    // The comparisons and "^" group from the right, everything else from the left.
    return precedence < m_precedence ||
           (precedence == m_precedence && (m_precedence == sclPrecedence::comparison || m_precedence == sclPrecedence::power));
}

// On entry value holds the left operand, on return the result. The operator's place is saved
// first, because reading the right side moves task.wordStart.
sclKeyword* sclBinaryOperator::evaluateBinaryOperator(sclTask& task, gvalue& value) {
    const char* position = task.wordStart;
    gvalue right;
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, right, m_precedence);
    // Kinds are not converted to each other: 1 < 2 = TRUE% groups from the right and fails at "=",
    // where 2 meets a boolean.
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
    if (m_opcode == sclOperator::add) {
        // Added in 64 bits so that the sum cannot wrap, and tested before left is changed.
        if (static_cast<int64_t>(left.text.length()) + right.text.length() > sclMaxStringLength)
            throw sclError(position, sclErrorOverflow);
        if (left.text.isNull() && !right.text.isNull()) left.text.take(right.text);
        else left.text.append(right.text);
        return;
    }
    int c = left.text.compare(right.text);
    int result;
    switch (m_opcode) {
        case sclOperator::equal: result = c == 0; break;
        case sclOperator::notEqual: result = c != 0; break;
        case sclOperator::greater: result = c > 0; break;
        case sclOperator::less: result = c < 0; break;
        case sclOperator::greaterOrEqual: result = c >= 0; break;
        case sclOperator::lessOrEqual: result = c <= 0; break;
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
        case sclOperator::divide:
            if (gvalue::roundTo33Bits(b) == 0) throw sclError(position, sclErrorDivisionByZero);
            sclSetReal(left, a / b);
            return;
        case sclOperator::power: {
            // The order matters: 0 ^ 0 is 1 because the exponent is tested first, and a zero base
            // must be dealt with before the logarithm below.
            if (b == 0) { sclSetReal(left, 1); return; }
            if (b == 1) { sclSetReal(left, a); return; }
            if (a == 0) {
                if (b < 0) throw sclError(position, sclErrorDivisionByZero);
                sclSetReal(left, 0);
                return;
            }
            bool negative = false;
            // A negative base needs a whole exponent, judged after rounding. For (-2) ^ 3 the
            // exponent is odd, so 2 ^ 3 = 8 is computed and the sign put back; (-8) ^ (1 / 3) is
            // refused.
            if (a < 0) {
                b = gvalue::roundTo33Bits(b);
                if (b != std::floor(b)) throw sclError(position, sclErrorIllegalValue);
                negative = std::fmod(b, 2) != 0;
                a = -a;
            }
            double r = std::exp(std::log(a) * b);
            // Unlike a product, a power that grows too large is an error, as in 10 ^ 400.
            if (r == HUGE_VAL) throw sclError(position, sclErrorOverflow);
            sclSetReal(left, negative ? -r : r);
            return;
        }
        case sclOperator::logicalOr: case sclOperator::logicalAnd: case sclOperator::logicalXor: {
            uint32_t x = 0, y = 0;
            // Both numbers must convert to unsigned 32-bit integers: 5 AND 3 gives 1, while 1.5 OR
            // 1 and (-1) AND 1 fail.
            if (!left.getUnsigned(x) || !right.getUnsigned(y)) throw sclError(position, sclErrorIllegalValue);
            uint32_t r = m_opcode == sclOperator::logicalOr ? (x | y) : m_opcode == sclOperator::logicalAnd ? (x & y) : (x ^ y);
            sclSetReal(left, static_cast<double>(r));
            return;
        }
        case sclOperator::equal: case sclOperator::notEqual: case sclOperator::greater: case sclOperator::less:
        case sclOperator::greaterOrEqual: case sclOperator::lessOrEqual:
            // The doubles are not compared directly, because 0.1 + 0.2 = 0.3 has to hold although
            // they differ.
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
    // Reduced to 0 or 1, so that unequal means exclusive or. Both sides are already evaluated; AND
    // and OR do not skip the right one.
    int a = left.number.boolean != 0;
    int b = right.number.boolean != 0;
    switch (m_opcode) {
        case sclOperator::logicalOr: left.setBoolean(a || b); return;
        case sclOperator::logicalAnd: left.setBoolean(a && b); return;
        case sclOperator::logicalXor: case sclOperator::notEqual: left.setBoolean(a != b); return;
        case sclOperator::equal: left.setBoolean(a == b); return;
        default: throw sclError(position, sclErrorTypeMismatch);
    }
}

// The operand is read at the precedence of a sum: -2 * 3 + 1 negates 6 and returns the "+", giving
// -5, and -2 ^ 2 is -4. A plus sign changes nothing but still demands a number.
sclKeyword* sclSignOperator::parseValue(sclTask& task, gvalue& value, int signAllowed) {
    const char* position = task.wordStart;
    if (!signAllowed) throw sclError(position, sclErrorMisplacedSign);
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, sclPrecedence::sum);
    if (value.kind() != gvalue::kindReal) throw sclError(position, sclErrorTypeMismatch);
    if (opcode() == sclOperator::subtract) sclSetReal(value, -value.number.real);
    return word;
}

// NOT reads at its own precedence, so in NOT 1 = 2 it gets the 1 alone and fails. Any other opcode
// is handled as an opening parenthesis, which is also the place blamed when its partner does not
// follow.
sclKeyword* sclUnaryOperator::parseValue(sclTask& task, gvalue& value, int) {
    const char* position = task.wordStart;
    if (m_opcode == sclOperator::logicalNot) {
        sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, m_precedence);
        if (value.kind() != gvalue::kindBoolean) throw sclError(position, sclErrorTypeMismatch);
        value.setBoolean(!value.number.boolean);
        return word;
    }
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, m_precedence);
    if (word != &sclWords::closeParenthesis) throw sclError(position, sclErrorUnmatchedLeftParenthesis);
    return task.parseKeyword(0);
}
