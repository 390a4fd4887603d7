// gvalueLogInfo: the VALUE_LOG_INFO block of a digital register. It decides which of the
// register's value changes are written to the event log and how the value is shown there
// (prefix, number in a base and width or the value's name, suffix); a value with a text of
// its own (VALUE_LOG_STR) is logged by the block directly.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/gstr.h"
#include "station/gstationobject.h"

class gdigitalSupplement;

// Reads the first word of a value log's VALUES line into mode (ALL, NONE, ON_STATE,
// OFF_STATE, INCLUDE, EXCLUDE as the modes below; modeUnset for any other word). Returns the
// word's separator result: 0 error, 1 the line ends, 2 a comma follows and after points
// behind it. The string registers' value log reads the same line.
int gparseValueLogMode(const gstr& value, int32_t& mode, const char*& after);

// The number settings of value texts, shared with the screens' digital indicators: BASE (2,
// 8, 10 or 16) and WIDTH (more than 0), each given once into a setting that is 0 until then.
// Station-object results: 0, 3 or 4.
int gparseNumberBase(const gstr& value, int32_t& base);
int gparseNumberWidth(const gstr& value, int32_t& width);

class gvalueLogInfo : public gstationObject {
public:
    enum : int32_t { modeUnset = 0, modeNone = 1, modeAll = 2, modeOnState = 3, modeOffState = 4,
                     modeInclude = 5, modeExclude = 6 };

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // VALUE_LOG_STR <number>, <text>; also given on the register's own lines.
    int parseValueText(const gstr& value);

    // The log text of a new value (null when none is to be logged). A value with a text
    // of its own is written to the log here, and the text stays null.
    void log(gdigitalSupplement& supplement, uint32_t value, int onState, gstr& text);

    // Forgets the block (the register never completed one): nothing is logged.
    void reset();

    std::map<uint32_t, gstr> valueTexts;
    int32_t mode = modeUnset;
    std::vector<uint32_t> values;
    gstr prefix;
    gstr suffix;
    int32_t base = 0;   // 0 until given
    int32_t width = 0;  // 0 until given
    int32_t useValueNames = -1;
    int32_t ended = 0;  // the block's END was read
};
