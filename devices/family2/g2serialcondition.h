// g2serialCondition: the CONDITION of a reply element: a comparison of a value stored
// earlier in the same reply with a number or a pattern. An element whose condition does
// not hold takes no part in the match.
#pragma once

#include <cstdint>

#include "foundation/gregex.h"
#include "foundation/gstr.h"

class g2replyPositions;
class g2valueName;
class g2valueNameTable;

class g2serialCondition {
public:
    enum class op : int32_t { equal, notEqual, less, greater, lessOrEqual, greaterOrEqual, is, isNot, contains, doesNotContain };

    // name, operator, value: 1 when the whole text was read, 0 on any error (a name of
    // the other type included).
    int parse(const gstr& text, g2valueNameTable& names);
    // Whether the condition holds for the values of the match; false when the name has no
    // value there.
    bool evaluate(const g2replyPositions& match) const;

    g2valueName* name = nullptr;
    op compare = op::equal;
    gregex pattern;
    uint32_t number = 0;
};

// The value name of that name in the table, as a use (counted as undefined until an
// element defines it), with the type it must have: null when it has the other type.
g2valueName* guseValueName(g2valueNameTable& names, const gstr& name, int32_t type);
