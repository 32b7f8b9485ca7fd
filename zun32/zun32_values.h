// The host mixer's rounding of one value and its inverse, as inline functions:
// the mixer's loops are made of them, and a host converting a value or two at
// a time (a plugin called for single frames) calls them too, so that both give
// the same values to the bit without a call per value.
#ifndef ZUN32_VALUES_H
#define ZUN32_VALUES_H

#include <cmath>
#include <cstdint>

#include "zun32/zun32.h"

namespace zun32_values {

// Adding 1.5 * 2^52 to a double of magnitude up to 2^51 leaves no fraction
// bits: the sum rounds to an integer in the current rounding mode, as
// nearbyint does, and subtracting it again is exact. Beyond 2^51 the result
// keeps its sign and stays beyond the 32-bit range, since both steps are
// monotonic.
constexpr double round_shift = 6755399441055744.0;

// nearest(product) for a product within the 32-bit range.
inline int32_t nearest(double product) {
    return static_cast<int32_t>((product + round_shift) - round_shift);
}

// nearest(share * scale), with anything beyond the 32-bit range held at its
// end; an infinite share, and NaN (which passes the rounding and the bounds
// unchanged), as 0: an infinity carries no level to hold, only a burst at full
// scale. (This order leaves the compiler nothing to move into a branch.)
inline int32_t saturated_nearest(double share, double scale) {
    double value = (share * scale + round_shift) - round_shift;
    value = value < -2147483648.0 ? -2147483648.0 : value;
    value = value > 2147483647.0 ? 2147483647.0 : value;
    const bool kept = value == value && std::fabs(share) != HUGE_VAL;
    return static_cast<int32_t>(kept ? value : 0.0);
}

// zun32_value_share(value). Rounding the value to single precision and then
// scaling it by 2^-23 is exact to the bit the same as rounding value / 2^23
// once: no share is small enough to lose bits as a subnormal number.
inline float value_share(int32_t value) {
    constexpr float unit = static_cast<float>(1.0 / ZUN_FULL_SCALE);
    return static_cast<float>(value) * unit;
}

}  // namespace zun32_values

#endif
