// gvalueDecoder: a numbered decoder of a code table, which reads one value out of a byte
// string for the SCL functions DECODE, DECODE$ and DECODE%. Each kind embeds the value
// field of the replies' elements of the same name and takes that field's keywords.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/family2/g2serialelement.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gpatternfield.h"
#include "devices/family2/gvaluestrings.h"
#include "foundation/gvalue.h"
#include "station/gstationobject.h"

class gvalueDecoder : public gstationObject {
public:
    // Reads from data (length bytes). position, when given, is the offset to start at and
    // receives the offset after the value, or -1 on failure. On failure result takes the
    // kind's failure value (the real 0, false, or the empty text). 1 read, 0 failed.
    int decode(const char* data, int32_t length, gvalue& result, int32_t* position) const;

    // A new decoder of the kind the keyword names, or null.
    static std::unique_ptr<gvalueDecoder> create(int kindKeywordId);

protected:
    // A kind offers each line to its value field first: the field's answer, or for a
    // keyword it does not know the station object's (END).
    int fieldOrBase(int fieldResult, int id, const gstr& value) {
        return fieldResult != unknownKeyword ? fieldResult : gstationObject::parseKeyword(id, value);
    }
    // Reads at cursor (available bytes left): 1 with result set and cursor moved, else 0.
    virtual int read(const char*& cursor, int32_t available, gvalue& result) const = 0;
    virtual void fail(gvalue& result) const = 0;
};
