#pragma once
// The DASSL drivers of integration method 8: RPDAA1 for models without
// indicator functions, RPDAB1 with them. Both check the call, partition the
// work arrays, choose the first step, take BDF steps until TOUT (or TSTOP, or
// one step in intermediate output mode) and interpolate the result; RPDAB1
// also stops at the first root of the indicator functions.

#include <algorithm>
#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// Positions in RWORK (1-based).
inline constexpr int kRwTstop = 1;
inline constexpr int kRwHmax = 2;
inline constexpr int kRwH = 3;
inline constexpr int kRwTn = 4;
inline constexpr int kRwCj = 5;
inline constexpr int kRwCjOld = 6;
inline constexpr int kRwHold = 7;
inline constexpr int kRwS = 8;
inline constexpr int kRwUround = 9;
inline constexpr int kRwAlpha = 11;
inline constexpr int kRwBeta = 17;
inline constexpr int kRwGamma = 23;
inline constexpr int kRwPsi = 29;
inline constexpr int kRwSigma = 35;
inline constexpr int kRwDelta = 41;

// With root functions: RWORK(41..50) hold the root check's values, DELTA
// starts at 51 and three NG vectors follow it; IWORK(16) counts indicator
// evaluations and LENPD moves to IWORK(17).
inline constexpr int kRwDeltaRoots = 51;
inline constexpr int kIwMatrixSizeRoots = 17;

// The forms of the work arrays: without roots (RPDAA1), with NG indicator
// functions (RPDAB1), and IDASSL's (RPDAA1I) with its inline work area of
// 5 NEQ + 1 doubles after DELTA.
struct DasslShape {
    bool roots = false;
    int ng = 0;
    bool inlineWork = false;
};
inline std::int64_t inlineWorkLength(int neq) { return 5LL * neq + 1; }
inline int dasslMatrixSizePosition(const DasslShape& shape) {
    return shape.roots ? kIwMatrixSizeRoots : kIwMatrixSize;
}

// The NEQ-dependent parts of RWORK (1-based positions).
struct DasslLayout {
    std::int64_t delta = kRwDelta;
    std::int64_t g0 = 0;  // G0, G1, GX with roots, else 0
    std::int64_t g1 = 0;
    std::int64_t gx = 0;
    std::int64_t iw = 0;  // the inline work area of IDASSL, else 0
    std::int64_t e = 0;
    std::int64_t wt = 0;
    std::int64_t phi = 0;
    std::int64_t wm = 0;
    std::int64_t ntemp = 0;  // first WM position after the matrix (LENPD + 1)
};
// Inline: every call of the driver partitions its work again.
inline DasslLayout dasslLayout(int neq, int maxord, std::int64_t lenpd,
                               const DasslShape& shape = {}) {
    DasslLayout l;
    const std::int64_t n = neq;
    if (shape.roots) {
        const std::int64_t ng = std::max(shape.ng, 0);
        l.delta = kRwDeltaRoots;
        l.g0 = l.delta + n;
        l.g1 = l.g0 + ng;
        l.gx = l.g1 + ng;
        l.e = l.gx + ng;
    } else if (shape.inlineWork) {
        l.iw = l.delta + n;
        l.e = l.iw + inlineWorkLength(neq);
    } else {
        l.e = l.delta + n;
    }
    l.wt = l.e + n;
    l.phi = l.wt + n;
    l.wm = l.phi + (maxord + 1) * n;
    l.ntemp = lenpd + 1;
    return l;
}

// The maximum order, and the order when INFO kMaxOrder is 0.
inline constexpr int kDasslMaxOrder = 5;

// Sizes of a DASSL problem, in 64 bits (NEQ^2 overflows int).
struct DasslNeeds {
    int mtype = kMTypeDenseDiff;
    std::int64_t lenpd = 0;
    std::int64_t lrw = 0;
    std::int64_t liw = 0;
};
// band: INFO(6); jacobian: INFO(5); sparse: the run has a sparse-solver
// handle (it shortens only the dense form without roots).
DasslNeeds dasslNeeds(int neq, int maxord, bool band, bool jacobian, int ml, int mu, bool sparse,
                      const DasslShape& shape = {});

// The work lengths the catalogue allocates for method 8: a dense matrix
// (dasslNeeds with the run's maximum order, at most 5), and with indicator
// functions (NZ >= 1) the root finder's part, always with the full matrix.
kernel::WorkLengths dasslWorkLengths(const kernel::WorkLengthInputs& in);
// Method 15: the dense form with the inline work area.
kernel::WorkLengths idasslWorkLengths(const kernel::WorkLengthInputs& in);

// Integrates from T towards TOUT. The call record's members are all by
// reference, 1-based; positions and codes by their names in
// kernel/codes/integrator_codes.h. Reads residual (F), daeJacobian (JAC), NEQ,
// T, Y, YPRIME, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK, LRW,
// IWORK, LIW, RPAR, IPAR.
// INFO read: kStart, kVectorTolerances, kIntermediateOutput, kTstop (TSTOP in
// OPTIONS kTstop), kJacobian (JAC supplies the matrix), kBanded (ML, MU in
// STATS kLowerBandwidth, kUpperBandwidth), kHmax, kH0 (in OPTIONS), kMaxOrder
// (STATS kMaxOrder), kNonNegative, kConsistentStart (compute a consistent
// YPRIME first), kStopAtEvents (ask the model after every step whether it
// requests an event). OPTIONS out: kLastStep, kNextStep, kTime and
// kSmallestStep, kLargestStep of this call. STATS out:
// kLastOrder, kNextOrder, kEvaluations (residuals), kJacobians (matrices),
// kSteps, kErrorTestFailures, kCorrectorFailures.
// IDID: kStep (intermediate output), kTstopReached, kToutReached, kEventStop;
// kManySteps (500 steps on this call), kToleranceRaised, kWeightNotPositive,
// kErrorTest .. kInitialDerivative (INFO kStart := start::kFailed).
// Result 1: refused argument (numbered message) or fatal callback failure,
// IDID kRefused; else 0.
int RPDAA1(const kernel::IntegratorCall& call);

// RPDAA1 with root finding on the NG indicator functions (indicators G, NG;
// JCROSS: the counted direction of each, -1, 0 or 1; JROOT out: 1 for each
// function with a root at the returned T). Before the first step, at the start of a
// continuation and after every step the root check runs; the first root
// returns IDID 4 at the root (Y, YPRIME interpolated there), or 14 when the
// check stopped at the last point where the functions could be evaluated.
// STATS(8) out: indicator evaluations. Tag "RPDAB1".
int RPDAB1(const kernel::IntegratorCall& call);

// The record of method 8: RPDAB1 when the model has indicator functions, else
// RPDAA1.
kernel::IntegrationMethod dasslMethod();

}  // namespace integrators
