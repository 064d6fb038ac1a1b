#pragma once
// Small step-size helpers of the variable-step integrators.

#include <cmath>

namespace integrators {

// |magnitude| with the sign of ref, a zero ref counting as positive. Written
// as a comparison so that a -0.0 product gives a positive increment.
inline double withSignOf(double magnitude, double ref) {
    const double a = std::fabs(magnitude);
    return ref >= 0.0 ? a : -a;
}

// A step factor limited to [lo, hi]; a NaN factor takes the lower bound.
inline double limitFactor(double r, double lo, double hi) {
    if (!(r >= lo)) return lo;
    return r > hi ? hi : r;
}

// The mean contraction (ratio)^(1/m) of m corrector iterations; pow is
// exact for m = 1, the common case, and is not called for it.
inline double meanRate(double ratio, int m) {
    return m == 1 ? ratio : std::pow(ratio, 1.0 / m);
}

}  // namespace integrators
