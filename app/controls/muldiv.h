// Scaling of a pixel size by a ratio, rounded to the nearest whole pixel: the saved sizes of
// bars moved to another screen and pictures fitted into an area use it.
#pragma once

#include <cmath>
#include <cstdint>

namespace gui {

// number x numerator / denominator, rounded half away from zero; -1 when the denominator
// is 0.
inline int mulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const double exact = static_cast<double>(number) * numerator / denominator;
    return static_cast<int>(std::llround(exact));
}

}  // namespace gui
