// Error weights, weighted norm, interpolation and linear solve of the DASSL core.

#include <algorithm>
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
// The columns of PHI an interpolation reads: KOLD + 1, at most the maximum
// order + 1.
constexpr int kDdatrpColumns = 6;
}  // namespace

int DDATRP(const double* X, const double* XOUT, double* YOUT, double* YPOUT, const int* NEQ,
           const int* KOLD, const double* PHI, const double* PSI) {
    const int n = *NEQ;
    const int koldp1 = std::clamp(*KOLD + 1, 1, kDdatrpColumns);
    const double temp1 = *XOUT - *X;
    base::Vec1<const double> psi{PSI, 6};
    // The coefficients of the columns first, then each component summed over
    // them in column order: the same operations in the same order as column
    // by column, without a loop over the components per column.
    double cs[kDdatrpColumns + 1];
    double ds[kDdatrpColumns + 1];
    double c = 1.0;
    double d = 0.0;
    double gamma = temp1 / psi(1);
    for (int j = 2; j <= koldp1; ++j) {
        d = d * gamma + c / psi(j - 1);
        c = c * gamma;
        gamma = (temp1 + psi(j - 1)) / psi(j);
        cs[j] = c;
        ds[j] = d;
    }
    for (int i = 0; i < n; ++i) {
        const double* row = PHI + i;
        double y = row[0];
        double yp = 0.0;
        for (int j = 2; j <= koldp1; ++j) {
            const double p = row[std::int64_t{j - 1} * n];
            y += cs[j] * p;
            yp += ds[j] * p;
        }
        YOUT[i] = y;
        YPOUT[i] = yp;
    }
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

void afterAcceptedStep(double x) { kernel::aadsExtraEvaluation(&x); }

}  // namespace detail

}  // namespace integrators
