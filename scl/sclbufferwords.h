// The statements with which programs build binary messages in string variables and take
// received ones apart: appending texts as they are, from C-style escapes or from
// hexadecimal pairs, and reading a pattern at a position held in a number variable.
#pragma once

#include <cstdint>

#include "scl/sclkeyworddictionary.h"

class sclKeyword;
struct sclVariableReference;

namespace sclBufferWords {

// The position variable, the last argument of the statements that read at a position:
// its value as a byte offset (a position of 0 counts as 1); error 29 at before when the
// value is not an unsigned integer. word receives the word that ended the argument.
int64_t readPosition(sclTask& task, sclVariableReference& position, const char* before, sclKeyword*& word);
// Stores the position after offset (offset + 1) into the position variable.
void storePosition(const sclVariableReference& position, int64_t offset);

sclStatement appendText,
    appendEscapedText,
    appendHexText,
    parsePattern,
    skipPattern;

}  // namespace sclBufferWords
