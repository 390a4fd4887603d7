// The root answers of the word protocol and the shared words of the lexer.
#include <stdexcept>

#include "scl/gcodetable.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {
// The characters that may follow a number (the same as may follow an identifier).
const char numberTerminators[] = " \t\nABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                 "_+-*/^=<>%$&\"[]():;,.#\\";
}  // namespace

namespace sclWords {
// Plus and minus are sign operators, not plain binary ones: as a statement term they report a
// misplaced value, where the other operators report a misplaced binary operator.
sclSignOperator plus(sclOperator::add, sclPrecedence::sum);
sclSignOperator minus(sclOperator::subtract, sclPrecedence::sum);
sclBinaryOperator times(sclOperator::multiply, sclPrecedence::product);
sclBinaryOperator divide(sclOperator::divide, sclPrecedence::product);
sclBinaryOperator power(sclOperator::power, sclPrecedence::power);
sclBinaryOperator equal(sclOperator::equal, sclPrecedence::comparison);
sclBinaryOperator notEqual(sclOperator::notEqual, sclPrecedence::comparison);
sclBinaryOperator greater(sclOperator::greater, sclPrecedence::comparison);
sclBinaryOperator less(sclOperator::less, sclPrecedence::comparison);
sclBinaryOperator greaterOrEqual(sclOperator::greaterOrEqual, sclPrecedence::comparison);
sclBinaryOperator lessOrEqual(sclOperator::lessOrEqual, sclPrecedence::comparison);
sclUnaryOperator openParenthesis(sclOperator::parenthesis, sclPrecedence::parenthesis);
sclCommandSeparator commandSeparator;
// A termination carries two error numbers, one for a missing expression term and one for a missing
// reference. The separators use the same number for both.
sclTermination parameterSeparator(sclErrorMisplacedParameterSeparator, sclErrorMisplacedParameterSeparator);
sclTermination printListSeparator(sclErrorMisplacedPrintListSeparator, sclErrorMisplacedPrintListSeparator);
sclTermination closeParenthesis(sclErrorUnmatchedRightParenthesis, sclErrorSyntaxError);
sclTermination closeSubscript(sclErrorSyntaxError, sclErrorSyntaxError);
// The flag tells the two ends apart in execute(), which returns 3 after a line and 1 after the
// whole text.
sclEndOfLine endOfLine(0);
sclEndOfLine endOfText(1);
sclSubscriptStart openSubscript;
sclStringLiteral stringLiteral;
// The four number literals share all their code and differ just in the base handed to the number
// format.
sclNumberLiteral decimalLiteral(10);
sclNumberLiteral hexadecimalLiteral(16);
sclNumberLiteral octalLiteral(8);
sclNumberLiteral binaryLiteral(2);
sclUnknownKeyword unknownIdentifier;
}  // namespace sclWords

// --- sclKeyword

int sclKeyword::execute(sclTask& task, int) { throw sclError(task.wordStart, sclErrorCommandOrAssignmentExpected); }
// 0 means that the word ends no statement; a line end answers 3 and a command separator 4.
int sclKeyword::statementEndState() { return 0; }
sclKeyword* sclKeyword::parseReference(sclTask& task, sclVariableReference&, int arrayExpected) {
    throw sclError(task.wordStart, arrayExpected ? 126 : 101);
}
// By default an expression goes on with the word. Terminations answer 0, which keeps their
// evaluateBinaryOperator() from being reached.
int sclKeyword::continuesExpression(int) { return 1; }
int sclKeyword::clauseKind() { return 0; }
// By default a word matches no block and leaves the skip state at 0. Line ends and command
// separators override this to set the same 3 and 4 as their statementEndState().
int sclKeyword::matchBlock(sclTask&, int, int& skipState) {
    skipState = 0;
    return 0;
}
// A logic_error marks a mistake in the interpreter, not in the script: a word that can be asked
// for this error must override the method.
void sclKeyword::generateExpressionTermError(sclTask&) {
    throw std::logic_error("sclKeyword::generateExpressionTermError() was called");
}

// --- sclExpressionTerm

sclKeyword* sclExpressionTerm::evaluateBinaryOperator(sclTask& task, gvalue&) {
    // Reached when a term stands where an operator should follow a value, so the error points at
    // that term.
    throw sclError(task.wordStart, sclErrorBinaryOperatorExpected);
}
void sclExpressionTerm::generateReferenceTermError(sclTask& task, int assignment, int) {
    throw sclError(task.wordStart, assignment ? 2 : 73);
}
void sclExpressionTerm::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedValue); }

// --- sclWord

sclKeyword* sclWord::parseValue(sclTask& task, gvalue& value, int) {
    // Kept before parseKeyword(0) reads the next word, so that both errors below point at the name
    // and not at the bracket after it.
    const char* name = task.wordStart;
    getValueDirect(value);
    sclKeyword* next = task.parseKeyword(0);
    // Comparing addresses is enough, because each of these shared words exists as one object.
    if (next == &sclWords::openSubscript) throw sclError(name, sclErrorIdentifierIsNotAnArray);
    if (next == &sclWords::openParenthesis) throw sclError(name, sclErrorIdentifierIsNotAFunction);
    return next;
}

// A word that keeps the inherited parseValue() must override this, since that method calls it
// first.
void sclWord::getValueDirect(gvalue&) { throw std::logic_error("sclWord::getValueDirect() was called!"); }

// --- sclBinaryOperator (the evaluation is with the expression reader)

sclKeyword* sclBinaryOperator::parseValue(sclTask& task, gvalue&, int) { throw sclError(task.wordStart, sclErrorMisplacedBinaryOperator); }
void sclBinaryOperator::generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) {
    // An assignment takes precedence: it gives 2 whether or not an array was expected. Otherwise
    // the number is 129 for an expected array and 21 without one.
    throw sclError(task.wordStart, assignment ? 2 : (arrayExpected ? 129 : 21));
}
void sclBinaryOperator::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedBinaryOperator); }
void sclSignOperator::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedValue); }

// --- sclTermination and its kinds

sclKeyword* sclTermination::parseValue(sclTask& task, gvalue&, int) { throw sclError(task.wordStart, sclErrorValueExpected); }
int sclTermination::continuesExpression(int) { return 0; }
// Callers must ask continuesExpression() first; its 0 means that this is not to be called.
sclKeyword* sclTermination::evaluateBinaryOperator(sclTask&, gvalue&) {
    throw std::logic_error("sclTermination::evaluateBinaryOperator() was called");
}
void sclTermination::generateExpressionTermError(sclTask& task) {
    throw sclError(task.wordStart, m_expressionError);
}
void sclTermination::generateReferenceTermError(sclTask& task, int, int) {
    throw sclError(task.wordStart, m_referenceError);
}
void sclTermination::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorSyntaxError); }

int sclCommandSeparator::execute(sclTask& task, int) { throw sclError(task.wordStart, sclErrorMisplacedCommandSeparator); }
// This 4 is the state that sclEndOfLine::execute() tests to find a line that ends in a colon.
int sclCommandSeparator::statementEndState() { return 4; }
// Only block kind 3 is matched by a separator, with 7; a line end matches the same kind with 6.
int sclCommandSeparator::matchBlock(sclTask&, int kind, int& skipState) {
    skipState = 4;
    return kind == 3 ? 7 : 0;
}

int sclEndOfLine::execute(sclTask& task, int state) {
    if (state == 4) {
        // The statement before ended at a ":" with nothing after it on the line; the
        // report points at that colon.
        const char* start = task.textStart();
        // Walks back from the line end to the nearest colon. With "X = 1:" and two blanks before
        // the line end, it steps over the blanks and stops at offset 5.
        const char* p = task.wordStart;
        while (p > start && *p != ':') --p;
        // The walk may also stop at the start of the text without a colon; the error then falls
        // back to the line end itself.
        throw sclError(*p == ':' ? p : task.wordStart, sclErrorMisplacedCommandSeparator);
    }
    return m_endOfText ? 1 : 3;
}
int sclEndOfLine::statementEndState() { return 3; }
int sclEndOfLine::matchBlock(sclTask&, int kind, int& skipState) {
    skipState = 3;
    return kind == 3 ? 6 : 0;
}

// --- sclSubscriptStart

int sclSubscriptStart::execute(sclTask& task, int) { throw sclError(task.wordStart, sclErrorMissingArrayName); }
sclKeyword* sclSubscriptStart::parseValue(sclTask& task, gvalue&, int) { throw sclError(task.wordStart, sclErrorMissingArrayName); }
sclKeyword* sclSubscriptStart::parseReference(sclTask& task, sclVariableReference&, int arrayExpected) {
    throw sclError(task.wordStart, arrayExpected ? 36 : 52);
}
sclKeyword* sclSubscriptStart::evaluateBinaryOperator(sclTask& task, gvalue&) {
    throw sclError(task.wordStart, sclErrorMissingArrayName);
}
void sclSubscriptStart::generateReferenceTermError(sclTask& task, int, int arrayExpected) {
    throw sclError(task.wordStart, arrayExpected ? 130 : 36);
}
void sclSubscriptStart::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedArraySubscript); }

// --- literals

sclKeyword* sclStringLiteral::parseValue(sclTask& task, gvalue& value, int) {
    // An unclosed string is reported at its opening quote, not where the search gave up.
    const char* quote = task.wordStart;
    const char* p = task.cursor;
    while (*p && *p != '"' && *p != '\n') ++p;
    // A string must close on its own line: the search stops at a newline or at the terminating
    // zero as well as at a quote.
    if (*p != '"') throw sclError(quote, sclErrorUnmatchedStringDelimiter);
    // The text runs up to the first quote found, so a doubled quote is no escape: it ends the
    // string.
    gstr text(task.cursor, static_cast<int32_t>(p - task.cursor));
    value.setString(std::move(text));
    task.cursor = p + 1;
    task.skipBlanks();
    return task.parseKeyword(0);
}

// Skips the literal without building its value. An unclosed string is no error here, and the
// cursor stays on the newline so that the line end is still seen.
int sclStringLiteral::matchBlock(sclTask& task, int, int& skipState) {
    const char* p = task.cursor;
    while (*p && *p != '"' && *p != '\n') ++p;
    if (*p == '"') ++p;
    task.cursor = p;
    task.skipBlanks();
    skipState = 0;
    return 0;
}

sclNumberLiteral::sclNumberLiteral(int32_t base) : m_format(base, '.', numberTerminators) {}

sclKeyword* sclNumberLiteral::parseValue(sclTask& task, gvalue& value, int) {
    const char* literal = task.cursor;
    sclLexerCache& cache = task.lexerCache();
    // A literal met again, as in a loop, is taken from the cache by its position, without parsing
    // it anew.
    if (sclLexerCache::Entry* hit = cache.findAt(literal); hit && hit->kind == sclLexerCache::number) {
        // The fields below are written directly, so a value that still holds a string must first
        // be made a real.
        if (value.kind() == gvalue::kindString) sclSetReal(value, 0);
        value.number.real = hit->value;
        value.flags = hit->flags;
        // The stored position already lies past the blanks, so nothing needs skipping here.
        task.cursor = hit->next;
        return task.parseKeyword(0);
    }
    const char* textStart = task.textStart();
    uint32_t offset = static_cast<uint32_t>(literal - textStart);
    // Entries are kept by offset within one text, so the cache must be reset before it takes an
    // offset from another.
    if (cache.text() != textStart) cache.reset(textStart);
    const char* end = nullptr;
    double number = 0;
    int status = m_format.parse(literal, &end, number, 0);
    // Format errors point at the character where parsing stopped; overflow points at the start of
    // the word, since the whole literal is too large.
    switch (status) {
        case 1: case 2: case 3: throw sclError(end, sclErrorDigitExpected);
        case 4: throw sclError(end, sclErrorIllegalCharacter);
        case 5: case 7: case 8: throw sclError(end, sclErrorMisplacedDecimalPoint);
        case 6: case 9: throw sclError(end, sclErrorMisplacedExponent);
        case 10: throw sclError(end, sclErrorIllegalDigit);
        case 11: throw sclError(task.wordStart, sclErrorOverflow);
        default: break;
    }
    sclSetReal(value, number);
    task.cursor = end;
    task.skipBlanks();
    // Inserted only after a successful parse, so a faulty literal is parsed and reported again
    // each time it is met.
    sclLexerCache::Entry& entry = cache.insert(offset);
    entry.kind = sclLexerCache::number;
    entry.next = task.cursor;
    entry.word = this;
    entry.value = number;
    // Read after sclSetReal() has set them, so that a later hit restores the same flags along with
    // the number.
    entry.flags = value.flags;
    return task.parseKeyword(0);
}

int sclNumberLiteral::matchBlock(sclTask& task, int, int& skipState) {
    const char* end = nullptr;
    // While skipping, only an illegal character is an error; the other statuses, overflow among
    // them, are left for parseValue() to report.
    if (m_format.parse(task.cursor, &end, 0) == 4) throw sclError(end, sclErrorIllegalCharacter);
    task.cursor = end;
    task.skipBlanks();
    skipState = 0;
    return 0;
}

// --- sclUnknownKeyword

int sclUnknownKeyword::execute(sclTask&, int) {
    // This word is a marker: whoever receives it must deal with the unknown name before calling
    // execute(), parseValue() or parseReference().
    throw std::logic_error("sclUnknownKeyword::execute() was called");
}
sclKeyword* sclUnknownKeyword::parseValue(sclTask&, gvalue&, int) {
    throw std::logic_error("sclUnknownKeyword::parseValue() was called");
}
sclKeyword* sclUnknownKeyword::parseReference(sclTask&, sclVariableReference&, int) {
    throw std::logic_error("sclUnknownKeyword::parseReference() was called");
}
