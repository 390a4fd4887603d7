// The word list from which the station keyword table is built, in id order.
#pragma once

#include <cstdint>

#include "station/gkeyword.h"

struct gkeywordWord {
    int32_t id;
    const char* name;
};

extern const gkeywordWord gstationKeywordWords[gstationKeywordCount];
