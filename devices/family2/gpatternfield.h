// gpatternField: a piece of text in received bytes described by what must come before it
// (PREFIX), what it looks like (PATTERN) and what must come after it (SUFFIX), each a
// pattern of the system's own dialect, found at one position of a byte window.
#pragma once

#include <cstdint>

#include "foundation/gregex.h"
#include "foundation/gstr.h"

// Reads a setting whose value is one pattern argument, given once: 0 taken, 3 not exactly
// one good pattern (the expression is left uncompiled), 4 given twice.
int greadPatternItem(gregex& field, const gstr& value);

class gpatternField {
public:
    // PREFIX, PATTERN, SUFFIX: 0 taken, 2 another keyword, 3 not exactly one good pattern,
    // 4 given twice.
    int parseKeyword(int id, const gstr& value);
    // 1 when the field matches at position within the available bytes: out receives what
    // PATTERN matched and position moves past the match (past SUFFIX when given); 0
    // leaves both untouched. The field never searches further into the window. With
    // touchedEnd, *touchedEnd becomes true when the answer depended on where the available
    // bytes end (more bytes could change it).
    int extract(const char*& position, int32_t available, gstr& out, bool* touchedEnd = nullptr) const;

    gregex prefix;
    gregex pattern;
    gregex suffix;
};
