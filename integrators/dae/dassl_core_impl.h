#pragma once
// The DASSL core's internals (defined in dassl_core.cpp), shared by the
// DASSL family's files.

#include <cmath>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/common/band_storage.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dassl_core.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"

namespace integrators {
using base::Mat1;
using base::Vec1;

// The correctors' convergence rules of the DASSL family: an iteration whose
// rate exceeds kRateLimit fails, one whose rate-scaled correction is at most
// kConvergence has converged.
inline constexpr double kRateLimit = 0.9;
inline constexpr double kConvergence = 0.33;
}  // namespace integrators

namespace integrators::detail {

// The first i (0-based) whose JCROSS(i + 1) is not -1, 0 or 1; -1 when none.
inline int badCrossing(int ng, const int* JCROSS) {
    for (int i = 0; i < ng; ++i)
        if (const int jc = JCROSS[i]; jc != -1 && jc != 0 && jc != 1) return i;
    return -1;
}
// The refusal of the tolerances of n components (scalar: the first of each),
// a negative RTOL or ATOL and all zero, as its message number; 0 accepted.
inline int toleranceRefusal(int n, bool vector, const double* RTOL, const double* ATOL) {
    bool anyPositive = false;
    for (int i = 0; i < n; ++i) {
        const double r = vector ? RTOL[i] : RTOL[0];
        const double a = vector ? ATOL[i] : ATOL[0];
        if (r > 0.0 || a > 0.0) anyPositive = true;
        if (r < 0.0) return kernel::rpderr::kRtolNegative;
        if (a < 0.0) return kernel::rpderr::kAtolNegative;
    }
    return anyPositive ? 0 : kernel::rpderr::kTolerancesZero;
}

// A new problem: no step begun (the first step sets up the step's history)
// and the counters of the problem cleared, at the IWORK positions DASSL's and
// ODASSL's layouts share; with root finding also the indicator evaluations
// (at kIwRootNge, integrators/dae/dae_root_check.h).
inline void clearProblemCounters(const Vec1<int>& iwork, bool roots, int rootCounter) {
    iwork(kIwStepsAtCall) = 0;
    iwork(kIwSteps) = 0;
    iwork(kIwK) = 0;
    iwork(kIwResiduals) = 0;
    iwork(kIwJacobians) = 0;
    if (roots) iwork(rootCounter) = 0;
}

// The model of the call is in DAE form (null: not).
bool daeForm(const DasslMatrixModel* model);

// The difference columns of the DASSL family (dense, band, ODASSL's split
// matrix, IDASSL's inline corrector). A column that came out exactly 0 with
// an increment below the variable's error weight lost the increment in
// rounding (a variable at 0 beside terms of order 1): it is formed once more
// with the increment raised to the weight, with the sign of H Y'. Columns
// that are right stay untouched.
inline bool incrementLost(const double* column, std::int64_t rows, double used, double weight) {
    if (!(std::fabs(weight) > std::fabs(used))) return false;
    for (std::int64_t l = 0; l < rows; ++l)
        if (column[l] != 0.0) return false;
    return true;
}
inline double raisedIncrement(double weight, double hyp) {
    return withSignOf(std::fabs(weight), hyp);
}
// F at Y(i) moved by inc (1-based i) and YPRIME(i) by ypShift times the
// increment as stored, into E; Y, YPRIME and IRES as they were afterwards.
// rc 1: fatal; formed: the evaluation succeeded and the column is
// (E - DELTA) / del.
struct RaisedColumn {
    int rc = 0;
    bool formed = false;
    double del = 0.0;
};
RaisedColumn evaluateRaised(int i, double inc, double ypShift, double* X, double* Y,
                            double* YPRIME, double* E, int* CTX, DaeResidualFn RES, int* IRES,
                            double* RPAR, int* IPAR, int& evaluations);

// ODASSL's leading counts of the model record (controlled, derivativeRows):
// the given count, or all n where none is given.
inline int leadingCount(int given, int n) { return given >= 0 && given < n ? given : n; }
inline int controlledOf(const DasslMatrixModel* model, int n) {
    return model != nullptr ? leadingCount(model->controlled, n) : n;
}

// A BDF driver's views of its work arrays and its scalars during one call
// (DASSL's and ODASSL's layouts differ, the parts are the same).
struct BdfCallWork {
    double* delta = nullptr;
    double* e = nullptr;
    double* wt = nullptr;
    double* phi = nullptr;
    double* wm = nullptr;
    double* psi = nullptr;
    double tn = 0.0;
    double h = 0.0;
    double uround = 0.0;
    double tstop = 0.0;
    double hmin = 0.0;
    double hmax = 0.0;
};

// The run flags' evaluation state (kernel/codes/dsblock_layout.h): 1 while
// an iteration matrix is formed. Nothing when the model is not set up.
void setEvaluationState(const DasslMatrixModel* model, int value);

// The run's services of the call.
inline const kernel::RunServices& servicesOf(const DasslMatrixModel* model) {
    return model != nullptr ? *model->services : kernel::kNoRunServices;
}
// Whether the run flags ask for the dominating components of every step: a
// caller on every step may skip making the record's arguments.
inline bool stepDiagnosticsWanted(const DasslMatrixModel& model) {
    const int* flags = model.runFlags != nullptr ? *model.runFlags : nullptr;
    return flags != nullptr &&
           (flags[kernel::runflag::kFlagsWord] & kernel::kFlagDominatingComponent) != 0;
}
// The model's extra evaluation after an accepted step.
inline void afterAcceptedStep(const DasslMatrixModel& model, double x) {
    model.services->extraEvaluation(&x);
}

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
