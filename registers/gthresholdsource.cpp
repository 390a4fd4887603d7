/*
 * Collects band limits from station file lines and looks up the band of a number; the map keeps
 * the limits sorted, whatever order they were given in.
 */
#include "registers/gthresholdsource.h"

#include <cmath>
#include <iterator>

#include "station/gkeywordids.h"
#include "station/gstationobject.h"

int gthresholdSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBottom:
        if (bottomGiven) return gstationObject::givenTwice;
        if (gparseUInt32(value.c_str(), bottom) != 1) return gstationObject::badValue;
        bottomGiven = true;
        return gstationObject::accepted;
    case keywordThreshold: {
        double limit = 0.0;
        uint32_t result = 0;
        const char* rest = nullptr;
        if (gparseRealPrefix(value.c_str(), &rest, limit) != 2 || !std::isfinite(limit) ||
            gparseUInt32(rest, result) != 1 || thresholds.count(limit) != 0)
            return gstationObject::badValue;
        thresholds.emplace(limit, result);
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

uint32_t gthresholdSource::valueAt(double x) const {
    // Not a number is at or above no limit.
    if (std::isnan(x)) return bottom;
    // With limits 10 to 1 and 20 to 2, x = 10 finds 20 and steps back to 1.
    const auto above = thresholds.upper_bound(x);
    return above == thresholds.begin() ? bottom : std::prev(above)->second;
}
