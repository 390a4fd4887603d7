// gonOffText: the pair of plain texts ON_STRING and OFF_STRING that a bistate command
// element sends for the state 1 or 0 of its register or parameter. Not a station object
// of its own: the embedding class passes its lines here first.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

class gonOffText {
public:
    // ON_STRING and OFF_STRING (0 taken, 2 not mine, 3 unreadable or empty, 4 given twice).
    int parseKeyword(int id, const gstr& value);
    // A text never given becomes the empty text.
    void end();
    // 1 when either text is not empty.
    int isSet() const;
    // The on text for a non-zero state, the off text for 0; empty while still null.
    gstr text(int32_t state) const;

    gstr onText;
    gstr offText;
};
