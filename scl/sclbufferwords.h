// The statements with which programs build binary messages in string variables and take
// received ones apart: appending texts as they are, from C-style escapes or from
// hexadecimal pairs, and reading a pattern at a position held in a number variable.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclBufferWords {

sclStatement appendText,
    appendEscapedText,
    appendHexText,
    parsePattern,
    skipPattern;

}  // namespace sclBufferWords
