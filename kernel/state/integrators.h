#pragma once
// KernelState group "integrators": flags that integrators keep from one call
// to the next.

namespace kernel {

struct FurtherIntegratorGroup {
    int dopri5Flag = 1;
    int dopri8Flag = 1;
    int deabmNoProgress = 0;
    int idasslInlineStep = 1;
    // Slow convergence of the BDF corrector at order one.
    int slowRateCount = 0;      // corrector runs whose second-iteration rate exceeded 0.9
    int orderOneTestCount = 0;  // error tests at order one
    int slowConvergence = 0;    // 1: a quarter of at least four such tests were slow
    // The number of the optimizer's last error report (0 none).
    int lastOptimizerError = 0;
};

}  // namespace kernel
