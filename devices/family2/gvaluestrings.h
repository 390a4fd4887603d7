// Two small tables that translate between device text and register values: gonOffStrings
// reads an on/off state from received text with an ON and an OFF pattern, gvalueStrings
// turns a digital value into the text a device is sent.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/gregex.h"
#include "foundation/gstr.h"

class gonOffStrings {
public:
    // ON_STRING and OFF_STRING: 0 taken, 2 another keyword, 3 not exactly one pattern that
    // needs at least one byte, 4 given twice.
    int parseKeyword(int id, const gstr& value);
    // Both patterns given.
    int validate() const;
    // Reads a state at position: 1 with state (0 off, 1 on) and position moved past the
    // shortest match, else 0 with both unchanged. OFF is tried first, so a text both
    // patterns match reads as off. touchedEnd as gpatternField::extract.
    int match(const char*& position, int32_t available, int32_t& state, bool* touchedEnd = nullptr) const;

    gregex onPattern;
    gregex offPattern;
};

class gvalueStrings {
public:
    // VALUE_STRING n, text and DEFAULT_STRING text: 0 taken, 2 another keyword, 3 a bad
    // value, 4 a number or the default given twice.
    int parseKeyword(int id, const gstr& value);
    // An absent default becomes the empty text.
    void end();
    // At least one VALUE_STRING.
    int validate() const;
    // The text listed for n, else the default text.
    gstr text(uint32_t n) const;

    std::map<uint32_t, gstr> entries;
    gstr defaultText;  // null until given or END
};
