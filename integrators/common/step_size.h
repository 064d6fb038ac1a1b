#pragma once
// Small step-size helpers of the variable-step integrators.

#include <cmath>

#include "kernel/codes/integrator_codes.h"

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

// The range of the accepted steps of one call in OPTIONS (counted from 0
// here): a method clears it when a call begins and notes every accepted step.
inline void clearStepRange(double* OPTIONS) {
    OPTIONS[kernel::options::kSmallestStep - 1] = OPTIONS[kernel::options::kLargestStep - 1] = 0.0;
}
inline void noteAcceptedStep(double* OPTIONS, double h) {
    double& smallest = OPTIONS[kernel::options::kSmallestStep - 1];
    double& largest = OPTIONS[kernel::options::kLargestStep - 1];
    const double a = std::fabs(h);
    if (largest == 0.0 || a < smallest) smallest = a;
    if (a > largest) largest = a;
}

}  // namespace integrators
