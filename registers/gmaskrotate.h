// gmaskRotate: the MASK and ROTATE_LEFT settings of a bit section, which take bits out of a
// raw integer for bit collections and bit-mask register sources. The embedding class
// passes its lines here first.
#pragma once

#include <climits>
#include <cstdint>

#include "foundation/gstr.h"

class gmaskRotate {
public:
    // MASK <mask>[, <compare>] and ROTATE_LEFT <-31..31> (0 taken, 2 not mine, 3 bad
    // value, 4 given twice).
    int parseKeyword(int id, const gstr& value);

    // ((raw rotated left by ROTATE_LEFT plus more, modulo 32) XOR compare) AND mask.
    uint32_t bitsOf(uint32_t raw, int32_t more = 0) const;

    static constexpr int32_t notGiven = INT_MAX;
    uint32_t mask = 0;        // 0 = not given
    uint32_t compare = 0;
    int32_t rotation = notGiven;  // 0..31 once given
};
