// The words through which a program uses its own numbered encoders and decoders: the
// functions DECODE, DECODE$, DECODE% and ENCODE$, and the statements APPENDENC, PARSEDEC
// and SKIPDEC, which build and take apart binary messages in string variables.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclCodeWords {

sclEvaluator decodeNumber,
    decodeText,
    decodeBoolean,
    encode;

sclStatement appendEncoded,
    parseDecoded,
    skipDecoded;

}  // namespace sclCodeWords
