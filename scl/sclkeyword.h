// The words of SCL. Programs are read straight from their text: the lexer hands back, for
// every word, an object that knows how to act wherever a word can stand (start of a
// statement, start of an operand, after an operand, after a variable reference, after a
// whole statement, while text is skipped). The operations below are that protocol, in a
// fixed order; the shared words of the lexer (operators, separators, literals, ...) are
// declared at the end. Word objects hold no per-run state and serve every task at once.
#pragma once

#include <cstdint>

#include "foundation/gnumformat.h"
#include "foundation/gvalue.h"

class sclTask;
struct sclVariableReference;

// The operators of expressions, each by its one code.
enum class sclOperator : int32_t {
    add = 1,
    subtract = 2,
    multiply = 3,
    divide = 4,
    power = 5,
    logicalOr = 6,
    logicalAnd = 7,
    logicalXor = 8,
    logicalNot = 9,
    equal = 10,
    notEqual = 11,
    greater = 12,
    less = 13,
    greaterOrEqual = 14,
    lessOrEqual = 15,
    parenthesis = 16,
};

// How tightly each operator binds its operands: a higher level binds tighter. The reader reads
// a whole expression at level whole.
namespace sclPrecedence {
inline constexpr int32_t whole = 0;
inline constexpr int32_t parenthesis = 1;
inline constexpr int32_t orXor = 2;
inline constexpr int32_t logicalAnd = 3;
inline constexpr int32_t comparison = 4;
inline constexpr int32_t logicalNot = 5;
inline constexpr int32_t sum = 6;   // also the operand of a sign
inline constexpr int32_t product = 7;
inline constexpr int32_t power = 8;
}  // namespace sclPrecedence

class sclKeyword {
public:
    sclKeyword() = default;
    sclKeyword(const sclKeyword&) = delete;
    sclKeyword& operator=(const sclKeyword&) = delete;
    virtual ~sclKeyword() = default;

    // Runs the word as the first word of a statement; returns the next interpreter state.
    virtual int execute(sclTask& task, int state);
    // 0 unless the word ends a statement; else the state to go on in (3 line end, 4 ":").
    virtual int statementEndState();
    // Reads the operand that begins with this word into value; returns the word after it.
    virtual sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) = 0;
    // Reads the variable reference that begins with this word; returns the word after it.
    // arrayExpected: the dimension count a whole array must have, 0 for an element or scalar.
    virtual sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected);
    // Whether this word, met after an operand, goes on with an expression of that precedence.
    virtual int continuesExpression(int precedence);
    // Applies the word as a binary operator to value and the operand that follows.
    virtual sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) = 0;
    // 1 TO, 2 STEP, 3 DO, 4 THEN, 5 GOTO, 6 GOSUB, 0 any other word.
    virtual int clauseKind();
    // While text is skipped: 0 to go on, else what ends the skip; sets the skip state.
    virtual int matchBlock(sclTask& task, int kind, int& skipState);
    // The word stands where an expression must end.
    [[noreturn]] virtual void generateExpressionTermError(sclTask& task);
    // The word follows a variable reference.
    [[noreturn]] virtual void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) = 0;
    // The word follows a complete statement.
    [[noreturn]] virtual void generateStatementTermError(sclTask& task) = 0;
};

// Words that can begin an operand.
class sclExpressionTerm : public sclKeyword {
public:
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;
};

// Value words: constants and variables.
class sclWord : public sclExpressionTerm {
public:
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    virtual void getValueDirect(gvalue& value);
};

class sclBinaryOperator : public sclKeyword {
public:
    constexpr sclBinaryOperator(sclOperator opcode, int32_t precedence) : m_opcode(opcode), m_precedence(precedence) {}

    sclOperator opcode() const noexcept { return m_opcode; }
    int32_t precedence() const noexcept { return m_precedence; }

    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    int continuesExpression(int precedence) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;

    // The operation on two values of one kind; the result replaces left.
    void performStringOperation(gvalue& left, gvalue& right, const char* position);
    void performNumericalOperation(gvalue& left, gvalue& right, const char* position);
    void performBooleanOperation(gvalue& left, gvalue& right, const char* position);

private:
    sclOperator m_opcode;
    int32_t m_precedence;
};

// "+" and "-": binary after an operand, a sign at the start of one.
class sclSignOperator : public sclBinaryOperator {
public:
    using sclBinaryOperator::sclBinaryOperator;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;
};

// NOT and "(".
class sclUnaryOperator : public sclExpressionTerm {
public:
    constexpr sclUnaryOperator(sclOperator opcode, int32_t precedence) : m_opcode(opcode), m_precedence(precedence) {}
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;

private:
    sclOperator m_opcode;
    int32_t m_precedence;
};

// Words that end expressions: "," ";" ")" "]" and, through their own classes, ":" and the
// ends of a line and of the text. Each carries the errors it reports where it is misplaced.
class sclTermination : public sclKeyword {
public:
    constexpr sclTermination(int32_t expressionError, int32_t referenceError)
        : m_expressionError(expressionError), m_referenceError(referenceError) {}

    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    int continuesExpression(int precedence) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    [[noreturn]] void generateExpressionTermError(sclTask& task) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;

protected:
    int32_t m_expressionError;
    int32_t m_referenceError;
};

class sclCommandSeparator : public sclTermination {
public:
    constexpr sclCommandSeparator() : sclTermination(39, 39) {}
    int execute(sclTask& task, int state) override;
    int statementEndState() override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;
};

class sclEndOfLine : public sclTermination {
public:
    constexpr explicit sclEndOfLine(int32_t endOfText) : sclTermination(84, 84), m_endOfText(endOfText) {}
    int execute(sclTask& task, int state) override;
    int statementEndState() override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;

private:
    int32_t m_endOfText;
};

class sclSubscriptStart : public sclKeyword {
public:
    int execute(sclTask& task, int state) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;
};

class sclStringLiteral : public sclExpressionTerm {
public:
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;
};

class sclNumberLiteral : public sclExpressionTerm {
public:
    explicit sclNumberLiteral(int32_t base);
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;

private:
    gnumFormat m_format;
};

// An identifier that is no keyword, met where variables may not be created.
class sclUnknownKeyword : public sclExpressionTerm {
public:
    int execute(sclTask& task, int state) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
};

// The longest string a program may build. Past it an operation raises error 62
// ("Overflow") instead of asking for memory that a runaway loop would exhaust.
inline constexpr int32_t sclMaxStringLength = 16 * 1024 * 1024;

// gvalue::setReal with the whole numbers of the 32-bit ranges classified in line: these are
// most of the numbers programs compute. The flags are the same.
// gvalue::classify with the whole numbers of the 32-bit ranges classified in line.
inline int32_t sclClassifyReal(double x) {
    if (x >= -2147483648.0 && x <= 4294967295.0) {
        int64_t i = static_cast<int64_t>(x);
        if (static_cast<double>(i) == x) return gvalue::classifyWhole(i);
    }
    return gvalue::classify(x);
}

inline void sclSetReal(gvalue& value, double x) {
    if (value.kind() == gvalue::kindString) {
        gstr none;
        value.text.take(none);
    }
    value.number.real = x;
    value.flags = sclClassifyReal(x);
}

// The comparison of two numbers by a comparison operator (equal to lessOrEqual): 1 or 0.
// Numbers compare as rounded to 33 significant bits.
inline int sclCompareNumbers(sclOperator opcode, double a, double b) {
    double x = gvalue::roundTo33Bits(a);
    double y = gvalue::roundTo33Bits(b);
    switch (opcode) {
        case sclOperator::equal: return x == y;
        case sclOperator::notEqual: return x != y;
        case sclOperator::greater: return x > y;
        case sclOperator::less: return x < y;
        case sclOperator::greaterOrEqual: return x >= y;
        default: return x <= y;
    }
}

// Reads one expression whose first word the caller has taken; leaves its value in value
// and returns the first word that does not belong to it. Precedence 0 reads a whole one.
sclKeyword* parseExpression(sclKeyword* first, sclTask& task, gvalue& value, int precedence);

// The shared words of the lexer, compared by identity.
namespace sclWords {
extern sclSignOperator plus;
extern sclSignOperator minus;
extern sclBinaryOperator times;
extern sclBinaryOperator divide;
extern sclBinaryOperator power;
extern sclBinaryOperator equal;
extern sclBinaryOperator notEqual;
extern sclBinaryOperator greater;
extern sclBinaryOperator less;
extern sclBinaryOperator greaterOrEqual;
extern sclBinaryOperator lessOrEqual;
extern sclUnaryOperator openParenthesis;
extern sclCommandSeparator commandSeparator;
extern sclTermination parameterSeparator;
extern sclTermination printListSeparator;
extern sclTermination closeParenthesis;
extern sclTermination closeSubscript;
extern sclEndOfLine endOfLine;
extern sclEndOfLine endOfText;
extern sclSubscriptStart openSubscript;
extern sclStringLiteral stringLiteral;
extern sclNumberLiteral decimalLiteral;
extern sclNumberLiteral hexadecimalLiteral;
extern sclNumberLiteral octalLiteral;
extern sclNumberLiteral binaryLiteral;
extern sclUnknownKeyword unknownIdentifier;
}  // namespace sclWords
