#include "scl/sclbufferwords.h"

#include <cstring>

#include "foundation/gregex.h"
#include "scl/sclerror.h"
#include "scl/sclfunctions.h"
#include "scl/scltask.h"

namespace {

// How the append statements turn one argument into bytes: 1, or 0 when the text is not of
// the statement's form.
using textConversion = int (*)(const gstr& text, gstr& bytes);

int asItIs(const gstr& text, gstr& bytes) {
    bytes.assignFrom(text);
    return 1;
}

int fromEscapes(const gstr& text, gstr& bytes) {
    // The decoder reads C text: a NUL inside would end it early and lose the rest.
    if (std::memchr(text.data(), 0, static_cast<size_t>(text.length()))) return 0;
    return bytes.parseSingleValue(text.data(), 1);
}

int fromHexPairs(const gstr& text, gstr& bytes) { return bytes.fromHexBytes(text); }

// Reads the string variable, then the list of texts, and stores the variable's text with
// every converted text appended. Nothing is stored when an argument is refused.
int appendTexts(sclTask& task, textConversion convert, int32_t badTextError) {
    sclVariableReference target;
    sclKeyword* word = task.parseReferenceArgument(sclVariable::kindString, target, 0, 0);
    gvalue buffer;
    target.variable->readValue(target, buffer);
    do {
        const char* at = task.cursor;
        gvalue argument;
        word = task.parseCommandArgument(gvalue::kindString, argument, 2);
        gstr bytes;
        if (!convert(argument.text, bytes)) throw sclError(at, badTextError);
        if (static_cast<int64_t>(buffer.text.length()) + bytes.length() > sclMaxStringLength)
            throw sclError(at, sclErrorOverflow);
        if (!bytes.isNull()) buffer.text.append(bytes);
    } while (word == &sclWords::parameterSeparator);
    target.variable->setValue(target, buffer);
    return word->statementEndState();
}

// A pattern argument compiled: allowEmpty when it may match an empty text. An empty
// optional pattern (prefix, suffix) is none: answers 0.
int readPattern(sclTask& task, gregex& expression, int optional) {
    const char* at = task.cursor;
    gvalue text;
    task.parseCommandArgument(gvalue::kindString, text, 0);
    if (optional && text.text.length() == 0) return 0;
    sclFunctions::compilePattern(expression, text.text, at);
    return 1;
}

// Matches the list anchored at the offset; the offset after what was read, or -1. With
// kept, the bytes that the pattern (slot 1 to slot 2) matched.
int64_t matchAt(const gstr& source, int64_t offset, const gregex* const* list, int32_t count, bool suffix,
                gstr* kept) {
    if (offset > source.length()) return -1;
    gpatternSearch search;
    const char* start = source.data() + offset;
    if (!search.search(list, count, start, static_cast<int32_t>(source.length() - offset), 1, suffix ? 0 : 2))
        return -1;
    if (kept) kept->assign(search.position(1), static_cast<int32_t>(search.position(2) - search.position(1)));
    const char* end = search.position(suffix ? 3 : count == 1 ? 1 : 2);
    return end - source.data();
}

}  // namespace

namespace sclBufferWords {

int64_t readPosition(sclTask& task, sclVariableReference& position, const char* before, sclKeyword*& word) {
    word = task.parseReferenceArgument(sclVariable::kindNumber, position, 1, 0);
    gvalue value;
    position.variable->readValue(position, value);
    uint32_t n = 0;
    if (!value.getUnsigned(n)) throw sclError(before, sclErrorIllegalValue);
    return n == 0 ? 0 : static_cast<int64_t>(n) - 1;
}

void storePosition(const sclVariableReference& position, int64_t offset) {
    gvalue value;
    sclSetReal(value, static_cast<double>(offset + 1));
    position.variable->setValue(position, value);
}

int appendText(sclTask& task) { return appendTexts(task, asItIs, sclErrorBadCStyleString); }
int appendEscapedText(sclTask& task) { return appendTexts(task, fromEscapes, sclErrorBadCStyleString); }
int appendHexText(sclTask& task) { return appendTexts(task, fromHexPairs, sclErrorBadHexValueString); }

int parsePattern(sclTask& task) {
    gvalue source;
    task.parseCommandArgument(gvalue::kindString, source, 0);
    gregex prefix(0), pattern(1), suffix(0);
    const gregex* list[3] = {nullptr, &pattern, nullptr};
    if (readPattern(task, prefix, 1)) list[0] = &prefix;
    readPattern(task, pattern, 0);
    if (readPattern(task, suffix, 1)) list[2] = &suffix;
    const char* targetAt = task.cursor;
    sclVariableReference target;
    task.parseReferenceArgument(sclVariable::kindString, target, 0, 0);
    sclVariableReference position;
    sclKeyword* word = nullptr;
    int64_t offset = readPosition(task, position, targetAt, word);

    gstr kept;
    offset = matchAt(source.text, offset, list, 3, list[2] != nullptr, &kept);
    if (offset < 0) kept.assignFrom(gstr::emptyString);
    gvalue text;
    text.setString(std::move(kept));
    target.variable->setValue(target, text);
    storePosition(position, offset);
    return word->statementEndState();
}

int skipPattern(sclTask& task) {
    gvalue source;
    task.parseCommandArgument(gvalue::kindString, source, 0);
    const char* patternAt = task.cursor;
    gregex pattern(1);
    readPattern(task, pattern, 0);
    const gregex* list[1] = {&pattern};
    sclVariableReference position;
    sclKeyword* word = nullptr;
    int64_t offset = readPosition(task, position, patternAt, word);
    storePosition(position, matchAt(source.text, offset, list, 1, false, nullptr));
    return word->statementEndState();
}

}  // namespace sclBufferWords
