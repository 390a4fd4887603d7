// gprogramArgument: one named value handed to a program when it is started (an ARGUMENT
// line of a program reference). The name's suffix fixes the kind of the value: "$" a
// string, "%" a boolean, none a real number. identifierKind tells that kind from a name.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/gvalue.h"

class gstream;

// The kind of a variable or argument name, as a gvalue kind bit: 1 string ("$" suffix),
// 2 real (no suffix), 4 boolean ("%" suffix); 0 when the name is not a letter or "_"
// followed by letters, digits and "_", with at most one suffix as its last character.
int identifierKind(const gstr& name);

struct gprogramArgument {
    // Reads "name, value" from a station-file value: the value is a text token for a
    // "$" name, a real number for a plain name, TRUE or FALSE for a "%" name. 0 error,
    // 1 the value ended, 2 a comma follows; cursor (may be null) then receives the
    // position after the value. On 0 the argument is left without a value.
    int parse(const char* text, const char** cursor);

    // Stream form: the name, then the value by the name's kind (a string, a real, or one
    // byte 1 or 0). No kind byte travels: the reader takes the kind from the name.
    void write(gstream& stream) const;
    // Throws fsocketError 3 when the name read is not a valid name.
    void read(gstream& stream);

    gstr name;
    gvalue value;
};
