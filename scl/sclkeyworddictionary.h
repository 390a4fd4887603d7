// The keyword dictionary: every reserved word of SCL with the word object that handles it
// (statements, functions, operators, clause words, block ends, jumps, REM and the named
// constants). It is complete before any task runs and never changes; lookups ignore the
// letter case of the name.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "scl/sclkeyword.h"
#include "scl/sclvariable.h"

class sclArgumentList;

// A statement's implementation: reads its own operands and returns the next state.
using sclCommandCallback = int (*)(sclTask& task);
// A function's implementation: fills result from the parsed arguments; position is where
// the function's name stands.
using sclFunctionEvaluator = void (*)(sclTask& task, gvalue& result, sclArgumentList& arguments,
                                      const char* position);
// The types of those implementations, to declare them by: "sclEvaluator name1, name2;".
using sclEvaluator = void(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
using sclStatement = int(sclTask& task);

class sclCommand : public sclKeyword {
public:
    sclCommand(sclCommandCallback callback, int32_t category) : m_callback(callback), m_category(category) {}

    int execute(sclTask& task, int state) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    [[noreturn]] void generateExpressionTermError(sclTask& task) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;

    int32_t category() const noexcept { return m_category; }
    sclCommandCallback callback() const noexcept { return m_callback; }

protected:
    sclCommandCallback m_callback;
    int32_t m_category;
};

// GOTO and GOSUB: commands that also end the expression before them (IF ... GOTO, ON ...).
class sclFlowControlCommand : public sclCommand {
public:
    sclFlowControlCommand(sclCommandCallback callback, int32_t clause) : sclCommand(callback, 0), m_clause(clause) {}
    int continuesExpression(int precedence) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    int clauseKind() override;

private:
    int32_t m_clause;
};

// ELSE, ELSEIF, ENDDO, ENDIF, UNTIL: refused alone after THEN or DO, and the words that
// end a skipped block.
class sclBlockEndCommand : public sclCommand {
public:
    sclBlockEndCommand(sclCommandCallback callback, int32_t endCode, int32_t misplacedError)
        : sclCommand(callback, 0), m_endCode(endCode), m_misplacedError(misplacedError) {}
    int execute(sclTask& task, int state) override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;

private:
    int32_t m_endCode;
    int32_t m_misplacedError;
};

// TO, STEP, DO, THEN: they only stand inside FOR, WHILE and IF and are misplaced elsewhere.
class sclClauseKeyword : public sclTermination {
public:
    sclClauseKeyword(int32_t misplacedError, int32_t clause)
        : sclTermination(misplacedError, misplacedError), m_clause(clause) {}
    int execute(sclTask& task, int state) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
    int clauseKind() override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;

private:
    int32_t m_clause;
};

// REM: the rest of the line is a remark.
class sclRemark : public sclKeyword {
public:
    int execute(sclTask& task, int state) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
    sclKeyword* evaluateBinaryOperator(sclTask& task, gvalue& value) override;
    int matchBlock(sclTask& task, int kind, int& skipState) override;
    [[noreturn]] void generateExpressionTermError(sclTask& task) override;
    [[noreturn]] void generateReferenceTermError(sclTask& task, int assignment, int arrayExpected) override;
    [[noreturn]] void generateStatementTermError(sclTask& task) override;
};

class sclFunction : public sclExpressionTerm {
public:
    sclFunction(std::vector<int32_t> types, int32_t extraArguments, sclFunctionEvaluator evaluator, int32_t category)
        : argumentTypes(std::move(types)), extraArguments(extraArguments), evaluator(evaluator), category(category) {}

    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;

    int32_t argumentCount() const noexcept { return static_cast<int32_t>(argumentTypes.size()); }

    const std::vector<int32_t> argumentTypes;
    const int32_t extraArguments;
    const sclFunctionEvaluator evaluator;
    const int32_t category;
};

class sclIntegerConstant : public sclWord {
public:
    explicit sclIntegerConstant(int32_t value) : m_value(value) {}
    void getValueDirect(gvalue& value) override;

private:
    int32_t m_value;
};

class sclRealConstant : public sclWord {
public:
    explicit sclRealConstant(double value) : m_value(value) {}
    void getValueDirect(gvalue& value) override;

private:
    double m_value;
};

class sclStringConstant : public sclWord {
public:
    sclStringConstant(const char* text, int32_t length) : m_text(text), m_length(length) {}
    void getValueDirect(gvalue& value) override;

private:
    const char* m_text;
    int32_t m_length;
};

// One entry of the dictionary: a name and the word that handles it (owned).
class sclKeywordEntry : public jhashKeyedNode {
public:
    sclKeywordEntry(const char* name, sclKeyword* handler) : m_name(name), m_handler(handler) {}
    ~sclKeywordEntry() override { delete m_handler; }
    const void* getKey() const override { return &m_name; }
    const gstr& name() const noexcept { return m_name; }
    sclKeyword* handler() const noexcept { return m_handler; }

private:
    gstr m_name;
    sclKeyword* m_handler;
};

class sclKeywordDictionary {
public:
    static const sclKeywordDictionary& instance();

    const sclKeywordEntry* find(const gstr& name) const {
        return static_cast<const sclKeywordEntry*>(m_table.find(name));
    }
    int32_t count() const { return m_table.count(); }
    // Every entry, in table order.
    std::vector<const sclKeywordEntry*> entries() const;

private:
    sclKeywordDictionary();
    ~sclKeywordDictionary();
    void add(const char* name, sclKeyword* handler);

    class table : public jhashNoCaseTable {
    public:
        table() : jhashNoCaseTable(100) {}
        ~table() override { clear(); }
    };
    table m_table;
};

// Names of the variables through which a data-processor program returns its results.
namespace sclResultNames {
inline constexpr const char* integerResult = "RESULT%";
inline constexpr const char* numberResult = "RESULT";
inline constexpr const char* signResult = "GLRESULT";
inline constexpr const char* stringResult = "RESULT$";
inline constexpr const char* maskResult = "MASKRESULT%";
}  // namespace sclResultNames

// The implementation of statements and functions that this build does not have yet: they
// refuse to run ("Inappropriate command" / "Inappropriate function") rather than do nothing.
int sclCommandNotAvailable(sclTask& task);
void sclFunctionNotAvailable(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
