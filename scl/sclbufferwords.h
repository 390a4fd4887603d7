// The statements with which programs build binary messages in string variables and take
// received ones apart: appending texts as they are, from C-style escapes or from
// hexadecimal pairs, and reading a pattern at a position held in a number variable.
#pragma once

class sclTask;

namespace sclBufferWords {

int appendText(sclTask& task);
int appendEscapedText(sclTask& task);
int appendHexText(sclTask& task);
int parsePattern(sclTask& task);
int skipPattern(sclTask& task);

}  // namespace sclBufferWords
