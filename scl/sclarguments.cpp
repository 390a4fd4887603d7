// Reading the arguments of functions (a parenthesised list, read before the evaluator runs)
// and of commands (one at a time, as the statement goes along).
#include "scl/sclarguments.h"

#include "scl/sclerror.h"
#include "scl/sclkeyworddictionary.h"
#include "scl/scltask.h"

int32_t sclTypeError(int32_t mask) {
    switch (mask) {
        case gvalue::kindString: return sclErrorStringExpected;
        case gvalue::kindReal: return sclErrorNumberExpected;
        case gvalue::kindBoolean: return sclErrorBooleanExpected;
        case gvalue::fitsInt32: return sclErrorIntegerExpected;
        case gvalue::fitsUInt32: return sclErrorUnsignedIntegerExpected;
        case gvalue::fitsPositive: return sclErrorPositiveIntegerExpected;
        case gvalue::fitsByte: return sclErrorByteExpected;
        // The cases match the mask as a whole, so a mask that joins types, such as kindString |
        // kindReal, lands here and gets the general error.
        default: return sclErrorIllegalValue;
    }
}

int32_t sclReferenceKindError(int32_t kind) {
    if (kind == gvalue::kindString) return sclErrorStringVariableExpected;
    // Whatever is neither string nor real counts as boolean here, so callers first make sure that
    // kind is 1, 2 or 4.
    return kind == gvalue::kindReal ? sclErrorNumericalVariableExpected : sclErrorBooleanVariableExpected;
}

sclKeyword* sclArgumentList::parse(sclFunction& function, sclTask& task) {
    // Kept before the next word is read, because parseKeyword moves wordStart; an openSubscript
    // after the name is then reported at the name itself.
    const char* name = task.wordStart;
    sclKeyword* word = task.parseKeyword(0);
    if (word == &sclWords::openSubscript) throw sclError(name, sclErrorIdentifierIsNotAnArray);
    int32_t declared = function.argumentCount();
    // The word just read is already the one after the call, so it goes to the caller and the lists
    // stay empty.
    if (declared == 0) return word;
    if (word != &sclWords::openParenthesis) throw sclError(task.wordStart, sclErrorParameterListExpected);
    const char* parenthesis = task.wordStart;
    int32_t count = 0;
    bool byReference = false;
    for (;;) {
        // Arguments past the declared ones get 255: bit 256 is clear, so they are read by value,
        // and no single type is asked of them.
        int32_t type = count < declared ? function.argumentTypes[static_cast<size_t>(count)] : 255;
        const char* start = task.cursor;
        starts.push_back(start);
        byReference = (type & 256) != 0;
        if (byReference) {
            references.emplace_back();
            sclVariableReference& reference = references.back();
            word = task.parseKeyword(1)->parseReference(task, reference, 0);
            // The kind is checked only when the argument ends properly; after another word the
            // loop ends and the errors below tell of that word instead.
            if (word == &sclWords::parameterSeparator || word == &sclWords::closeParenthesis) {
                int32_t kind = type & 255;
                if ((kind == 1 || kind == 2 || kind == 4) && kind != reference.variable->variableKind())
                    throw sclError(start, sclReferenceKindError(kind));
            }
        } else {
            values.emplace_back();
            // This reference into the vector holds through parseExpression because a nested call
            // fills an sclArgumentList of its own; the next emplace_back may move the elements.
            gvalue& value = values.back();
            word = parseExpression(task.parseKeyword(1), task, value, sclPrecedence::whole);
            if (word == &sclWords::parameterSeparator || word == &sclWords::closeParenthesis) {
                if (!(value.flags & type)) throw sclError(start, sclTypeError(type));
            }
        }
        ends.push_back(task.wordStart);
        ++count;
        // With two declared and no extraArguments, F(1, 2, 3) goes on at the first comma (1 < 2)
        // and stops at the second (2 < 2 fails), so the 3 is never read and the error falls on
        // that comma.
        if (!(word == &sclWords::parameterSeparator && (count < declared || function.extraArguments))) break;
    }
    if (word == &sclWords::closeParenthesis) {
        if (count < declared) throw sclError(task.wordStart, sclErrorTooFewParameters);
        return task.parseKeyword(0);
    }
    if (word == &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooManyParameters);
    if (word->statementEndState()) throw sclError(parenthesis, sclErrorUnmatchedLeftParenthesis);
    if (byReference) word->generateReferenceTermError(task, 0, 0);
    word->generateExpressionTermError(task);
    return word;   // not reached: the word throws its own error
}

sclKeyword* sclFunction::parseValue(sclTask& task, gvalue& value, int) {
    const char* name = task.wordStart;
    // Both refusals come before the list is read, so a refused function is reported at its name
    // even when its arguments are faulty too.
    if (!task.isAllowedInDriverProgram(category)) throw sclError(name, sclErrorIllegalFunctionForDeviceDriverProgram);
    if (!task.isCategoryAllowed(category)) throw sclError(name, sclErrorInappropriateFunction);
    sclArgumentList arguments;
    sclKeyword* next = arguments.parse(*this, task);
    evaluator(task, value, arguments, name);
    return next;
}

sclKeyword* sclTask::parseCommandArgument(int32_t typeMask, gvalue& value, int positionFlag) {
    const char* start = cursor;
    sclKeyword* word = parseExpression(parseKeyword(1), *this, value, sclPrecedence::whole);
    // The following word is judged first, then the argument count, then the type: a statement that
    // ends here with positionFlag 0 throws sclErrorTooFewArguments even if the value also has the
    // wrong type.
    if (word != &sclWords::parameterSeparator) {
        if (!word->statementEndState()) word->generateExpressionTermError(*this);
        if (positionFlag == 0) throw sclError(wordStart, sclErrorTooFewArguments);
    } else if (positionFlag == 1) {
        throw sclError(wordStart, sclErrorTooManyArguments);
    }
    // One shared bit is enough, so a joined mask accepts a value of either type.
    if (!(value.flags & typeMask)) throw sclError(start, sclTypeError(typeMask));
    return word;
}

sclKeyword* sclTask::parseReferenceArgument(int32_t kind, sclVariableReference& reference, int positionFlag,
                                            int arrayExpected) {
    const char* start = cursor;
    sclKeyword* word = parseKeyword(1)->parseReference(*this, reference, arrayExpected);
    if (word != &sclWords::parameterSeparator) {
        if (!word->statementEndState()) word->generateReferenceTermError(*this, 0, arrayExpected);
        if (positionFlag == 0) throw sclError(wordStart, sclErrorTooFewArguments);
    } else if (positionFlag == 1) {
        throw sclError(wordStart, sclErrorTooManyArguments);
    }
    int32_t actual = reference.variable->variableKind();
    // A kind other than 1, 2 or 4 accepts whichever variable was named.
    if (actual != kind && (kind == 1 || kind == 2 || kind == 4)) throw sclError(start, sclReferenceKindError(kind));
    return word;
}
