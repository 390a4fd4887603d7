// a × b / c, rounded to the nearest integer (halves away from zero), computed in 64 bits so
// that the product cannot overflow: the scaling of sizes and margins between units and
// screens. -1 when c is 0 or the result does not fit, as the classic operation answers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace platform {

constexpr int32_t mulDiv(int32_t a, int32_t b, int32_t c) noexcept {
    if (c == 0) return -1;
    const int64_t product = int64_t(a) * int64_t(b);
    const int64_t divisor = c < 0 ? -int64_t(c) : int64_t(c);
    const int64_t absolute = product < 0 ? -product : product;
    const int64_t magnitude = (absolute + divisor / 2) / divisor;
    const int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min()) return -1;
    return int32_t(result);
}

}  // namespace platform
