// Error weights, weighted norm, interpolation and linear solve of the DASSL core.

#include <cmath>
#include <cstdint>
#include <limits>

#include "integrators/common/error_weights.h"
#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/dassl_linalg.h"
#include "kernel/files/diagnostics.h"
#include "kernel/dsblock/dsblock_layout.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/run/kernel_state.h"

namespace integrators {

namespace {

// DDATRP's sums; kOneEquation: NEQ = 1 known at compile time, so that the
// loops over the components are one pass without the set-up of a loop (the
// interpolation at every output point of a model's placeholder state).
template <bool kOneEquation>
void interpolate(double x, double xout, double* YOUT, double* YPOUT, int neq, int kold,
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

}  // namespace

int DDATRP(const double* X, const double* XOUT, double* YOUT, double* YPOUT, const int* NEQ,
           const int* KOLD, const double* PHI, const double* PSI) {
    if (*NEQ == 1)
        interpolate<true>(*X, *XOUT, YOUT, YPOUT, 1, *KOLD, PHI, PSI);
    else
        interpolate<false>(*X, *XOUT, YOUT, YPOUT, *NEQ, *KOLD, PHI, PSI);
    return 0;
}

int solveWithIterationMatrix(const int* NEQ, double* DELTA, double* WM, int* IWM) {
    base::Vec1<int> iwm{IWM, kIwPivots - 1 + std::int64_t{*NEQ}};
    switch (iwm(kIwMType)) {
    case kMTypeOutside:
        return 0;
    case kMTypeBandUser:
    case kMTypeBandDiff: {
        int ml = iwm(kIwML);
        int mu = iwm(kIwMU);
        int meband = static_cast<int>(bandRows(ml, mu));
        int job = 0;
        return detail::bandSolve(WM, &meband, NEQ, &ml, &mu, &iwm(kIwPivots), DELTA, &job);
    }
    default: {
        if (*NEQ <= detail::kSmallSystem) {
            detail::smallDenseSolve(WM, *NEQ, &iwm(kIwPivots), DELTA);
            return 0;
        }
        int job = 0;
        return detail::denseSolve(WM, NEQ, NEQ, &iwm(kIwPivots), DELTA, &job);
    }
    }
}

namespace detail {

void setEvaluationState(int value) {
    if (int* flags = kernel::getRunFlagsBlock(); flags != nullptr)
        flags[kernel::runflag::kEvaluationState] = value;
}

}  // namespace detail

}  // namespace integrators
