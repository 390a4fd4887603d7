/*
 * Reads a mask with an optional compare value, and a rotation, from keyword lines, and uses them
 * to take bits out of a raw number. Until a mask is given, bitsOf returns 0.
 */
#include "registers/gmaskrotate.h"

#include "station/gkeywordids.h"
#include "station/gstationobject.h"

namespace {
constexpr int32_t widestRotation = 31;
}  // namespace

int gmaskRotate::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordMask: {
        // 0 stands for no mask yet, which is why a mask of 0 is refused below.
        if (mask != 0) return gstationObject::givenTwice;
        uint32_t first = 0, second = 0;
        const char* rest = nullptr;
        const int read = gparseUInt32Prefix(value.c_str(), &rest, first);
        if (read == 0 || first == 0) return gstationObject::badValue;
        if (read == 2 && gparseUInt32(rest, second) != 1) return gstationObject::badValue;
        mask = first;
        compare = second;
        return gstationObject::accepted;
    }
    case keywordRotateLeft: {
        if (rotation != notGiven) return gstationObject::givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < -widestRotation || n > widestRotation)
            return gstationObject::badValue;
        rotation = n & widestRotation;  // the five low bits: -1 is 31
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

uint32_t gmaskRotate::bitsOf(uint32_t raw, int32_t more) const {
    const int32_t given = rotation == notGiven ? 0 : rotation;
    const uint32_t by = (static_cast<uint32_t>(given) + static_cast<uint32_t>(more)) & widestRotation;
    // Shifting a 32-bit number by 32 is undefined, so a rotation of 0 is handled apart. Rotating
    // 0x80000001 by 1 gives 3.
    const uint32_t rotated = by == 0 ? raw : (raw << by) | (raw >> (32u - by));
    return (rotated ^ compare) & mask;
}
