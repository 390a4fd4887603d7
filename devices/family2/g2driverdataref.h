// g2driverDataRef: where the SOURCE of a driver object finds its bytes in the replies of a
// command of its driver: the command and one named value of the command's reply (DATA),
// optionally a pattern to search in the value's bytes (KEY), a fixed offset and offsets
// from parameter values (OFFSET, OFFSET_PARAM), and the parameter values for which the
// command must run (PARAMETER).
#pragma once

#include <cstdint>
#include <vector>

#include "devices/family2/g2replypositions.h"
#include "devices/family2/gparametervalues.h"
#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "station/gparametertable.h"

class g2command;
class g2driverObject;
class g2serialElement;

// OFFSET_PARAM and ROTATE_PARAM: a DIGITAL parameter mapped to a number.
struct goffsetParameter {
    // name, add, scale, bias, minimum, maximum: 0 taken, 3 bad (an item missing, a
    // maximum below the minimum). The parameter is declared (or referred to) in
    // definitions and must be DIGITAL.
    int parse(const gstr& value, gparameterTable& definitions);
    // (v + add) x scale + bias for the set's value v of the parameter (its DIGITAL value,
    // else 0) when minimum <= v <= maximum; else 0.
    int32_t valueFor(const jhashParameterValues& values) const;

    gstr name;
    int32_t add = 0, scale = 1, bias = 0;
    uint32_t minimum = 0, maximum = 0xFFFFFFFFu;
};

// The sum of the parameters' values, in 32-bit arithmetic.
int32_t gsumOffsets(const std::vector<goffsetParameter>& list, const jhashParameterValues& values);

// Where a source's bytes are found in the replies of a command.
class g2driverDataRef {
public:
    // DATA, KEY, OFFSET, OFFSET_PARAM, PARAMETER: 0 taken, 2 another keyword, 3 bad, 4 twice.
    int parseKeyword(int id, const gstr& value, g2driverObject& owner);
    void end();
    int validate() const;
    // At the driver's END: binds the element of the command's reply that stores the named
    // value (a named data piece or a named number or text) and gives the
    // reference the defaults of the command's parameters the object does not declare.
    void resolve(g2driverObject& owner);
    // Finds the bytes of the bound value in a matched reply (window and match positions):
    // 1 with first and count, else 0 (no value).
    int locate(const char* window, const g2replyPositions& match, const jhashParameterValues& values,
               const char*& first, int32_t& count) const;

    g2command* command = nullptr;
    bool commandVoid = false;  // a parameter clashed with the command's declarations
    jhashParameterValues parameters;
    const g2serialElement* element = nullptr;  // bound at the driver's END
    gstr valueName;                      // until bound
    gregex key;
    int32_t offset = offsetUnset;
    std::vector<goffsetParameter> offsetParameters;

    static constexpr int32_t offsetUnset = 0x7FFFFFFF;

private:
    int readData(const gstr& value, g2driverObject& owner);
};
