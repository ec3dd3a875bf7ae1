#pragma once
// Float to integer conversions that saturate instead of being undefined: NaN gives 0, values
// beyond the target's range give its nearest bound, everything else truncates toward zero.

#include <concepts>
#include <limits>

namespace tavrel {

template <std::integral Int>
constexpr Int saturate_cast(double value) {
    using limits = std::numeric_limits<Int>;
    if (value != value) return 0;  // NaN
    // Both bounds are powers of two (or zero), so they are exact as doubles; the upper one is
    // one past the largest value.
    constexpr double lower = static_cast<double>(limits::min());
    constexpr double upper_exclusive = static_cast<double>(limits::max() / 2 + 1) * 2.0;
    if (value <= lower) return limits::min();
    if (value >= upper_exclusive) return limits::max();
    return static_cast<Int>(value);
}

}  // namespace tavrel
