#pragma once

#include <cmath>
#include <limits>

namespace Capture {

// Halves away from zero, so that a scaled rectangle keeps its size whichever
// side of the origin it lies on. Out-of-range values (NaN included) clamp to
// the int limits instead of overflowing.
inline int roundAway(double v)
{
    const double r = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    if (!(r < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    if (!(r > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    return int(r);
}

} // namespace Capture
