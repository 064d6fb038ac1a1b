#pragma once
// The DASSL core's internals (defined in dassl_core.cpp), shared by the
// DASSL family's files.

#include "base/one_based.h"
#include "integrators/common/band_storage.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dassl_core.h"

namespace integrators {
using base::Mat1;
using base::Vec1;
}  // namespace integrators

namespace integrators::detail {

// RunFlagsBlock element 3 (evaluation state): 1 while an iteration matrix is
// formed. Nothing when the model is not set up.
void setEvaluationState(int value);

// The model's extra evaluation after an accepted step.
inline void afterAcceptedStep(double x) { kernel::aadsExtraEvaluation(&x); }

// DDATRP's sums (X, XOUT, NEQ, KOLD by value); kOneEquation: NEQ = 1 known
// at compile time, so that the loops over the components are one pass
// without the set-up of a loop (the interpolation at every output point of a
// model's placeholder state). Inline for the driver's output point of one
// equation.
template <bool kOneEquation>
inline void interpolate(double x, double xout, double* YOUT, double* YPOUT, int neq, int kold,
                        const double* PHI, const double* PSI) {
    const int n = kOneEquation ? 1 : neq;
    const int koldp1 = kold + 1;
    const double temp1 = xout - x;
    base::Mat1<const double> phi{PHI, n, koldp1};
    base::Vec1<const double> psi{PSI, 6};
    for (int i = 1; i <= n; ++i) {
        YOUT[i - 1] = phi(i, 1);
        YPOUT[i - 1] = 0.0;
    }
    double c = 1.0;
    double d = 0.0;
    double gamma = temp1 / psi(1);
    for (int j = 2; j <= koldp1; ++j) {
        d = d * gamma + c / psi(j - 1);
        c = c * gamma;
        gamma = (temp1 + psi(j - 1)) / psi(j);
        for (int i = 1; i <= n; ++i) {
            YOUT[i - 1] += c * phi(i, j);
            YPOUT[i - 1] += d * phi(i, j);
        }
    }
}

}  // namespace integrators::detail
