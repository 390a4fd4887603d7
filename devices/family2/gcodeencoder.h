// gcodeEncoder: a numbered encoder of a code table, which turns a value into the text of a
// device message for the SCL function ENCODE$. Each kind holds one format member whose
// keywords it takes.
#pragma once

#include <memory>

#include "foundation/gstr.h"
#include "foundation/gvalue.h"
#include "station/gstationobject.h"

class gcodeEncoder : public gstationObject {
public:
    // Appends the encoded value to out: 1, or 0 (nothing appended) when the value is not
    // of the kind the encoder needs.
    virtual int encode(const gvalue& value, gstr& out) const = 0;

    // A new encoder of the kind the keyword names, or null (the code element factory).
    static std::unique_ptr<gcodeEncoder> create(int kindKeywordId);

protected:
    // A kind offers each line to its format member first: the member's answer, or for a
    // keyword it does not know the station object's (END).
    int formatOrBase(int formatResult, int id, const gstr& value) {
        return formatResult != unknownKeyword ? formatResult : gstationObject::parseKeyword(id, value);
    }
};
