// gthresholdSource: the threshold table of the THRESHOLDS sources (of digital registers and
// of second-family driver objects): a BOTTOM value and THRESHOLD limit, value lines that
// turn a number into the value of its band. The embedding source passes its lines here
// first.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/gstr.h"

class gthresholdSource {
public:
    // BOTTOM value (once: 4; a whole number ending the line, else 3) and THRESHOLD limit,
    // value (a finite real, a comma and a whole number ending the line; a limit given
    // before 3); 2 for other keywords.
    int parseKeyword(int id, const gstr& value);
    // BOTTOM given and at least one THRESHOLD.
    bool isComplete() const { return bottomGiven && !thresholds.empty(); }
    // The value of the greatest limit at or below x, else BOTTOM.
    uint32_t valueAt(double x) const;

    uint32_t bottom = 0;
    bool bottomGiven = false;
    std::map<double, uint32_t> thresholds;  // limit to value
};
