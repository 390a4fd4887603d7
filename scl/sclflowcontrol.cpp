/*
 * Runs the statements that change the order of a program: conditions, loops, jumps and
 * subroutines. A function starts with its keyword at task.wordStart and reads the rest of the
 * statement from task.cursor. To jump, it sets task.cursor and returns 6; other states tell how
 * the statement ended. What is open between statements lives in the task: a count of IF blocks and
 * one stack each for DO, REPEAT, FOR and GOSUB, filled by the opening statement and emptied by the
 * closing one. Places needed for errors are saved early, because reading moves task.wordStart.
 */
#include "scl/sclflowcontrol.h"

#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/sclstatementform.h"
#include "scl/scltask.h"

namespace {

// The single statement after THEN or DO: an identifier that was read without creating
// variables is read again, so that a new variable may be made for it.
int executeSingleStatement(sclTask& task, sclKeyword* word) {
    // The statement may itself be an IF or WHILE with another one behind it, so the depth is
    // bounded as in expressions.
    sclTask::nestingGuard guard(task, task.wordStart);
    if (word == &sclWords::unknownIdentifier) {
        task.cursor = task.wordStart;
        word = task.parseKeyword(1);
    }
    return word->execute(task, 5);
}

// The rest of a single statement whose condition failed.
int skipStatement(sclTask& task) { return task.skipBlock(3) == 7 ? 4 : 3; }

}  // namespace

int sclEndStatement(sclTask& task) {
    // The state of requireEnd is dropped: the 1 returned below makes a single-statement WHILE stop
    // instead of testing again.
    task.requireEnd();
    return 1;
}

int sclIfStatement(sclTask& task) {
    bool firstCondition = true;
    for (;;) {
        const char* conditionStart = task.cursor;
        gvalue condition;
        sclKeyword* word = parseExpression(task.parseKeyword(1), task, condition, sclPrecedence::whole);
        if (word->statementEndState()) throw sclError(task.wordStart, sclErrorMissingThen);
        int clause = word->clauseKind();
        if (clause != 4 && clause != 5 && clause != 6) word->generateExpressionTermError(task);
        int truth = 0;
        if (!condition.getBoolean(truth)) throw sclError(conditionStart, sclErrorBooleanExpected);
        // Clauses 5 and 6 are GOTO and GOSUB, which may follow the condition without THEN and are
        // then the statement itself. The word behind THEN is read without making a variable, since
        // a false condition skips it.
        sclKeyword* next = clause == 4 ? task.parseKeyword(0) : word;
        int endState = next->statementEndState();
        if (!endState) {
            if (!firstCondition) throw sclError(task.wordStart, sclErrorSingleStatementAfterElseif);
            if (!truth) return skipStatement(task);
            return executeSingleStatement(task, next);
        }
        if (truth) {
            // Counted only when a branch is entered; the ELSE, ELSEIF or ENDIF that the branch
            // runs into takes it off again.
            ++task.ifDepth;
            return endState;
        }
        // Gives 3 for ELSEIF, 2 for ELSE, 1 for ENDIF and 0 when the block has no end. Behind ELSE
        // a branch is open and must be counted; behind ENDIF nothing is.
        int found = task.skipBlock(0);
        if (found == 0) throw sclError(task.wordStart, sclErrorMissingEndif);
        firstCondition = false;
        if (found == 3) continue;   // ELSEIF: its condition decides next
        int state = task.requireEnd();
        if (found == 2) ++task.ifDepth;
        return state;
    }
}

// Met when the branch before it has run, because a false IF moves past ELSE by itself. All up to
// ENDIF is skipped, and the count goes down here since that ENDIF is not executed.
int sclElseStatement(sclTask& task) {
    const char* position = task.wordStart;
    task.requireEnd();
    if (task.ifDepth == 0) throw sclError(position, sclErrorElseWithoutIf);
    --task.ifDepth;
    int found = task.skipBlock(0);
    if (found == 0) throw sclError(task.wordStart, sclErrorMissingEndif);
    if (found != 1) throw sclError(task.wordStart, sclErrorDuplicateElse);
    return task.requireEnd();
}

int sclElseIfStatement(sclTask& task) {
    if (task.ifDepth == 0) throw sclError(task.wordStart, sclErrorElseWithoutIf);
    --task.ifDepth;
    // The rest of this ELSEIF is passed first, its condition unevaluated, then the other branches
    // up to ENDIF.
    task.skipBlock(3);
    if (task.skipBlock(1) == 0) throw sclError(task.wordStart, sclErrorMissingEndif);
    return task.requireEnd();
}

int sclEndIfStatement(sclTask& task) {
    const char* position = task.wordStart;
    int state = task.requireEnd();
    if (task.ifDepth == 0) throw sclError(position, sclErrorEndifWithoutIf);
    --task.ifDepth;
    return state;
}

// In the block form the place of WHILE goes on doStack; ENDDO pops it and jumps back, and WHILE
// tests and pushes again. A condition that is true twice gives two pushes and two pops, then a
// skip past ENDDO with nothing left on the stack.
int sclWhileStatement(sclTask& task) {
    const char* whilePosition = task.wordStart;
    const char* conditionStart = task.cursor;
    gvalue condition;
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, condition, sclPrecedence::whole);
    if (word->statementEndState()) throw sclError(whilePosition, sclErrorMissingDo);
    if (word->clauseKind() != 3) word->generateExpressionTermError(task);
    int truth = 0;
    if (!condition.getBoolean(truth)) throw sclError(conditionStart, sclErrorBooleanExpected);
    sclKeyword* next = task.parseKeyword(0);
    int endState = next->statementEndState();
    if (!endState) {
        if (!truth) return skipStatement(task);
        int state = executeSingleStatement(task, next);
        if (state == 1 || state == 2) return state;
        // Test the condition again; a jump made by the statement is thereby undone.
        task.cursor = whilePosition;
        return 6;
    }
    if (!truth) {
        if (task.skipBlock(2) == 0) throw sclError(task.wordStart, sclErrorMissingEnddo);
        return task.requireEnd();
    }
    task.pushControl(task.doStack, whilePosition, whilePosition);
    return endState;
}

int sclEndDoStatement(sclTask& task) {
    const char* position = task.wordStart;
    task.requireEnd();
    if (task.doStack.empty()) throw sclError(position, sclErrorEnddoWithoutDo);
    task.cursor = task.doStack.back();
    task.doStack.pop_back();
    return 6;
}

// The cursor is pushed after requireEnd, so it points at the body. Unlike a WHILE entry it stays
// for all passes, until UNTIL finds its condition true.
int sclRepeatStatement(sclTask& task) {
    const char* position = task.wordStart;
    int state = task.requireEnd();
    task.pushControl(task.repeatStack, task.cursor, position);
    return state;
}

int sclUntilStatement(sclTask& task) {
    const char* position = task.wordStart;
    const char* conditionStart = task.cursor;
    gvalue condition;
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, condition, sclPrecedence::whole);
    int state = word->statementEndState();
    if (!state) word->generateExpressionTermError(task);
    int truth = 0;
    if (!condition.getBoolean(truth)) throw sclError(conditionStart, sclErrorBooleanExpected);
    if (task.repeatStack.empty()) throw sclError(position, sclErrorUntilWithoutRepeat);
    if (!truth) {
        task.cursor = task.repeatStack.back();
        return 6;
    }
    task.repeatStack.pop_back();
    return state;
}

// The start is stored before limit and step are evaluated, so FOR I = 2 TO I + 3 ends at 5. Limit
// and start are not compared to decide on entry, so the body is entered at least once.
int sclForStatement(sclTask& task) {
    const char* forPosition = task.wordStart;
    const char* variableStart = task.cursor;
    auto loop = std::make_unique<sclForNextVector>();
    sclVariableReference& reference = loop->reference;
    sclKeyword* word = task.parseKeyword(1)->parseReference(task, reference, 0);
    if (word != &sclWords::equal) word->generateReferenceTermError(task, 1, 0);
    const char* equalSign = task.wordStart;
    if (reference.variable->variableKind() != sclVariable::kindNumber) throw sclError(variableStart, sclErrorNumericalVariableExpected);
    // Set only for a numerical variable without subscripts, which sclNextStatement can then
    // recognise by its address.
    if (reference.subscripts.empty()) loop->plain = dynamic_cast<sclNumericalVariable*>(reference.variable);

    gvalue start;
    word = parseExpression(task.parseKeyword(1), task, start, sclPrecedence::whole);
    if (word->statementEndState()) throw sclError(task.wordStart, sclErrorMissingTo);
    if (word->clauseKind() != 1) word->generateExpressionTermError(task);
    double startValue = 0;
    start.getReal(startValue);
    if (!reference.variable->setValue(reference, start)) throw sclError(equalSign, sclErrorTypeMismatch);

    const char* limitStart = task.cursor;
    gvalue limitValue;
    word = parseExpression(task.parseKeyword(1), task, limitValue, sclPrecedence::whole);
    int state = word->statementEndState();
    if (!state && word->clauseKind() != 2) word->generateExpressionTermError(task);
    double limit = 0;
    if (!limitValue.getReal(limit)) throw sclError(limitStart, sclErrorNumberExpected);

    double step;
    if (!state) {
        const char* stepStart = task.cursor;
        gvalue stepValue;
        word = parseExpression(task.parseKeyword(1), task, stepValue, sclPrecedence::whole);
        state = word->statementEndState();
        if (!state) word->generateExpressionTermError(task);
        if (!stepValue.getReal(step)) throw sclError(stepStart, sclErrorNumberExpected);
        if (gvalue::roundTo33Bits(step) == 0) throw sclError(stepStart, sclErrorIllegalValue);
    } else {
        // Without STEP the values give the direction: 5 TO 1 counts down, and equal values get a
        // step of 1.
        step = limit >= startValue ? 1 : -1;
    }
    // The place behind the whole FOR statement, so limit and step are not evaluated again for
    // later passes.
    loop->position = task.cursor;
    loop->limit = gvalue::roundTo33Bits(limit);
    loop->step = step;
    task.pushControl(task.forStack, std::move(loop), forPosition);
    return state;
}

int sclNextStatement(sclTask& task) {
    const char* nextPosition = task.wordStart;
    sclLexerCache& cache = task.lexerCache();
    sclLexerCache::Entry* entry = task.expressionForms() ? cache.findAt(nextPosition) : nullptr;
    if (entry && entry->statement) {
        // A kept form does the work without reading; 0 means that it did not, and the statement is
        // read as usual.
        if (int state = entry->statement->runNext(task)) return state;
    }
    const char* variableStart = task.cursor;
    sclKeyword* word = task.parseKeyword(1);
    int state = word->statementEndState();
    bool named = false;
    sclVariableReference reference;
    sclNumericalVariable* ownVariable = nullptr;
    if (!state) {
        sclForNextVector* open = task.forStack.empty() ? nullptr : task.forStack.back().get();
        if (open && open->plain && word == open->plain) {
            // The open loop's own plain variable: its reference is the variable alone, read
            // as its parseReference would, and it is the right one.
            ownVariable = open->plain;
            word = task.parseKeyword(0);
        } else {
            word = word->parseReference(task, reference, 0);
            named = true;
        }
        state = word->statementEndState();
        if (!state) word->generateReferenceTermError(task, 0, 0);
    }
    if (task.forStack.empty()) throw sclError(nextPosition, sclErrorNextWithoutFor);
    sclForNextVector& loop = *task.forStack.back();
    // A named variable must belong to the innermost loop; outer loops are not searched for it.
    if (named && !(reference == loop.reference)) throw sclError(variableStart, sclErrorWrongNextVariable);
    // NEXT is kept as a form only when it stands alone or names the loop's plain variable. The
    // mark set before the build prevents a second attempt.
    if (!named && task.expressionForms() && (entry = cache.findAt(nextPosition)) != nullptr && !entry->statementTried) {
        entry->statementTried = true;
        if (auto form = sclStatementForm::buildNext(task, ownVariable, state)) entry->statement = cache.keep(std::move(form));
    }
    return task.stepOpenLoop(state);
}

int sclGotoStatement(sclTask& task) {
    const char* target = nullptr;
    task.findLineTarget(target, 0);
    task.cursor = target;
    return 6;
}

int sclGosubStatement(sclTask& task) {
    const char* position = task.wordStart;
    const char* target = nullptr;
    task.findLineTarget(target, 0);
    // Pushed after the target has been read, so that RETURN goes on behind it.
    task.pushControl(task.gosubStack, task.cursor, position);
    task.cursor = target;
    return 6;
}

int sclOnStatement(sclTask& task) {
    const char* onPosition = task.wordStart;
    const char* selectorStart = task.cursor;
    gvalue selector;
    sclKeyword* word = parseExpression(task.parseKeyword(1), task, selector, sclPrecedence::whole);
    if (word->statementEndState()) throw sclError(task.wordStart, sclErrorMissingGotoOrGosub);
    int clause = word->clauseKind();
    if (clause != 5 && clause != 6) word->generateExpressionTermError(task);
    if (selector.kind() != gvalue::kindReal) throw sclError(selectorStart, sclErrorNumberExpected);
    // The whole list is read even when an early target is chosen, because a GOSUB has to return
    // behind the list.
    std::vector<const char*> targets;
    do {
        const char* target = nullptr;
        word = task.findLineTarget(target, 1);
        targets.push_back(target);
    } while (word == &sclWords::parameterSeparator);
    uint32_t k = 0;
    if (selector.getPositive(k) && k <= targets.size()) {
        if (clause == 6) task.pushControl(task.gosubStack, task.cursor, onPosition);
        task.cursor = targets[k - 1];
        return 6;
    }
    return word->statementEndState();
}

int sclReturnStatement(sclTask& task) {
    const char* position = task.wordStart;
    task.requireEnd();
    if (task.gosubStack.empty()) throw sclError(position, sclErrorReturnWithoutGosub);
    const char* back = task.gosubStack.back();
    task.gosubStack.pop_back();
    // A null entry holds no place to go back to, so the cursor stays and 7 hands the return to the
    // caller.
    if (!back) return 7;
    task.cursor = back;
    return 6;
}
