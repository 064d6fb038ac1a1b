#pragma once
// The run's integrator flags: what single integrators keep from one call to
// the next. Reached through integratorFlags().

#include "kernel/state/kernel_state.h"

namespace integrators {

struct IntegratorFlags {
    int dopri5Flag = 1;
    int dopri8Flag = 1;
    int deabmNoProgress = 0;
    int idasslInlineStep = 1;
    // Slow convergence of the BDF corrector at order one.
    int slowRateCount = 0;      // corrector runs whose second-iteration rate exceeded 0.9
    int orderOneTestCount = 0;  // error tests at order one
    int slowConvergence = 0;    // 1: a quarter of at least four such tests were slow
    // Fixed-step methods: 1 when the last step ended with an event query, so
    // that the outputs saved at the next step's end are those of its start.
    int outputsCurrent = 0;
};

inline IntegratorFlags& integratorFlags(kernel::KernelState& s) {
    return s.integrators.get<IntegratorFlags>();
}
inline IntegratorFlags& integratorFlags() {
    return integratorFlags(kernel::currentKernelState());
}

}  // namespace integrators
