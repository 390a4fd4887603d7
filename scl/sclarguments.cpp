// Reading the arguments of functions (a parenthesised list, read before the evaluator runs)
// and of commands (one at a time, as the statement goes along).
#include "scl/sclarguments.h"

#include "scl/sclerror.h"
#include "scl/sclkeyworddictionary.h"
#include "scl/scltask.h"

int32_t sclTypeError(int32_t mask) {
    switch (mask) {
        case 1: return 71;
        case 2: return 60;
        case 4: return 5;
        case 8: return 35;
        case 16: return 83;
        case 32: return 65;
        case 64: return 7;
        default: return 29;
    }
}

int32_t sclReferenceKindError(int32_t kind) { return kind == 1 ? 72 : kind == 2 ? 61 : 6; }

sclKeyword* sclArgumentList::parse(sclFunction& function, sclTask& task) {
    const char* name = task.wordStart;
    sclKeyword* word = task.parseKeyword(0);
    if (word == &sclWords::openSubscript) throw sclError(name, 23);
    int32_t declared = function.argumentCount();
    if (declared == 0) return word;
    if (word != &sclWords::openParenthesis) throw sclError(task.wordStart, 63);
    const char* parenthesis = task.wordStart;
    int32_t count = 0;
    bool byReference = false;
    for (;;) {
        int32_t type = count < declared ? function.argumentTypes[static_cast<size_t>(count)] : 255;
        const char* start = task.cursor;
        starts.push_back(start);
        byReference = (type & 256) != 0;
        if (byReference) {
            references.emplace_back();
            sclVariableReference& reference = references.back();
            word = task.parseKeyword(1)->parseReference(task, reference, 0);
            if (word == &sclWords::parameterSeparator || word == &sclWords::closeParenthesis) {
                int32_t kind = type & 255;
                if ((kind == 1 || kind == 2 || kind == 4) && kind != reference.variable->variableKind())
                    throw sclError(start, sclReferenceKindError(kind));
            }
        } else {
            values.emplace_back();
            gvalue& value = values.back();
            word = parseExpression(task.parseKeyword(1), task, value, 0);
            if (word == &sclWords::parameterSeparator || word == &sclWords::closeParenthesis) {
                if (!(value.flags & type)) throw sclError(start, sclTypeError(type));
            }
        }
        ends.push_back(task.wordStart);
        ++count;
        if (!(word == &sclWords::parameterSeparator && (count < declared || function.extraArguments))) break;
    }
    if (word == &sclWords::closeParenthesis) {
        if (count < declared) throw sclError(task.wordStart, 78);
        return task.parseKeyword(0);
    }
    if (word == &sclWords::parameterSeparator) throw sclError(task.wordStart, 81);
    if (word->statementEndState()) throw sclError(parenthesis, 95);
    if (byReference) word->generateReferenceTermError(task, 0, 0);
    word->generateExpressionTermError(task);
    return word;   // not reached: the word throws its own error
}

sclKeyword* sclFunction::parseValue(sclTask& task, gvalue& value, int) {
    const char* name = task.wordStart;
    if (!task.isAllowedInDriverProgram(category)) throw sclError(name, 117);
    if (!task.isCategoryAllowed(category)) throw sclError(name, 31);
    sclArgumentList arguments;
    sclKeyword* next = arguments.parse(*this, task);
    evaluator(task, value, arguments, name);
    return next;
}

sclKeyword* sclTask::parseCommandArgument(int32_t typeMask, gvalue& value, int positionFlag) {
    const char* start = cursor;
    sclKeyword* word = parseExpression(parseKeyword(1), *this, value, 0);
    if (word != &sclWords::parameterSeparator) {
        if (!word->statementEndState()) word->generateExpressionTermError(*this);
        if (positionFlag == 0) throw sclError(wordStart, 76);
    } else if (positionFlag == 1) {
        throw sclError(wordStart, 79);
    }
    if (!(value.flags & typeMask)) throw sclError(start, sclTypeError(typeMask));
    return word;
}

sclKeyword* sclTask::parseReferenceArgument(int32_t kind, sclVariableReference& reference, int positionFlag,
                                            int arrayExpected) {
    const char* start = cursor;
    sclKeyword* word = parseKeyword(1)->parseReference(*this, reference, arrayExpected);
    if (word != &sclWords::parameterSeparator) {
        if (!word->statementEndState()) word->generateReferenceTermError(*this, 0, arrayExpected);
        if (positionFlag == 0) throw sclError(wordStart, 76);
    } else if (positionFlag == 1) {
        throw sclError(wordStart, 79);
    }
    int32_t actual = reference.variable->variableKind();
    if (actual != kind && (kind == 1 || kind == 2 || kind == 4)) throw sclError(start, sclReferenceKindError(kind));
    return word;
}
