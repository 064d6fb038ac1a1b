#pragma once
// Helpers shared by the DASSL core files only.

#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "base/one_based.h"

namespace integrators {
using kernel::Mat1;
using kernel::Vec1;
}  // namespace integrators

namespace integrators::detail {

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

// RunFlagsBlock element 3 (evaluation state): 1 while an iteration matrix is
// formed. Nothing when the model is not set up.
void setEvaluationState(int value);

// The model's extra evaluation after an accepted step.
void afterAcceptedStep(double x);

// Size of PD for the dense and band paths; the band storage has
// 2 ML + MU + 1 rows.
inline std::int64_t bandRows(int ml, int mu) { return 2LL * ml + mu + 1; }

}  // namespace integrators::detail
