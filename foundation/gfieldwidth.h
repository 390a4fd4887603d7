// gfieldWidth: the WIDTH setting of a fixed-width text field of a device element (how many
// characters, which side the text keeps, and the character that pads it), together with
// gcharSpec, the one-character setting that supplies the pad character and that other
// element settings share.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

// One character given in a station file: a single-character value, or (where a setting
// allows it) the keyword NONE for "no character".
class gcharSpec {
public:
    enum : uint8_t {
        notGiven = 0,
        given = 1,      // character holds the character
        none = 255,     // NONE was given
    };

    // Reads one value that is exactly one character, or NONE where noneAllowed is set.
    // 0 error (nothing stored), 1 the value ended, 2 a comma follows; end (may be null)
    // receives the position after the value.
    int parse(const char* text, const char** end, int noneAllowed);

    uint8_t character = 0;
    uint8_t state = notGiven;
};

class gfieldWidth {
public:
    enum : int32_t { alignLeft = 1, alignRight = 2, alignFullRight = 3 };

    // WIDTH n, or WIDTH n, LEFT|RIGHT|FULL RIGHT, fill. 0 accepted; 2 another keyword;
    // 3 a bad value (also FULL RIGHT where fullRightAllowed is 0, and a positive width
    // alone where widthAloneAllowed is 0); 4 WIDTH given twice. A refused line changes
    // nothing.
    int parseKeyword(int id, const gstr& value, int fullRightAllowed, int widthAloneAllowed);

    int32_t width = -1;     // -1 not given; 0 no fixed width
    int32_t alignment = 0;  // 0 not given, else one of the align values
    gcharSpec fill;
};
