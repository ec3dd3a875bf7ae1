#include "system/volume_commands.hpp"

#include <algorithm>

namespace tavrel::system {

float volume_level(double requested) {
    // Clamping first keeps the conversion inside the float's range; for every value the
    // result is the one rounding first and clamping afterwards would give.
    return static_cast<float>(std::clamp(requested, 0.0, 1.0));
}

}  // namespace tavrel::system
