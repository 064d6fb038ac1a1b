// Error weights, weighted norm, interpolation and linear solve of the DASSL core.

#include <cmath>
#include <cstdint>
#include <limits>

#include "integrators/common/error_weights.h"
#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/dassl_linalg.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// Interpolates the BDF history and solves with the factored iteration matrix for the cases the
// header's inline shortcuts leave over. DDASLV divides directly for one dense equation and sends
// all else here, where the matrix kind stored in IWM picks the solver.
int DDATRP(const double* X, const double* XOUT, double* YOUT, double* YPOUT, const int* NEQ,
           const int* KOLD, const double* PHI, const double* PSI) {
    // Example: KOLD = 1, PSI(1) = 0.1, XOUT - X = -0.05 gives the factor -0.5, so YOUT = PHI(1) -
    // 0.5 PHI(2) and YPOUT = PHI(2) / 0.1.
    if (*NEQ == 1)
        detail::interpolate<true>(*X, *XOUT, YOUT, YPOUT, 1, *KOLD, PHI, PSI);
    else
        detail::interpolate<false>(*X, *XOUT, YOUT, YPOUT, *NEQ, *KOLD, PHI, PSI);
    return 0;
}

int solveWithIterationMatrix(const int* NEQ, double* DELTA, double* WM, int* IWM) {
    // The view ends at the last pivot: NEQ = 3 gives 23 entries, pivots in 21 to 23. The 64-bit
    // sum cannot overflow for a large NEQ.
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

void setEvaluationState(const DasslMatrixModel* model, int value) {
    // Only the record is tested; runFlags may itself be null and is handed on as it is.
    if (model != nullptr)
        kernel::setRunFlagIn(model->runFlags, kernel::runflag::kEvaluationState, value);
}

}  // namespace detail

}  // namespace integrators
