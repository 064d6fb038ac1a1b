#pragma once
// The DASSL driver of integration method 8 for models without indicator
// functions: checks the call, partitions the work arrays, chooses the first
// step, takes BDF steps until TOUT (or TSTOP, or one step in intermediate
// output mode) and interpolates the result.

#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "kernel/integrator_drivers.h"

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

// The NEQ-dependent parts of RWORK (1-based positions).
struct DasslLayout {
    std::int64_t delta = kRwDelta;
    std::int64_t e = 0;
    std::int64_t wt = 0;
    std::int64_t phi = 0;
    std::int64_t wm = 0;
    std::int64_t ntemp = 0;  // first WM position after the matrix (LENPD + 1)
};
DasslLayout dasslLayout(int neq, int maxord, std::int64_t lenpd);

// The maximum order, and the order when INFO kMaxOrder is 0.
inline constexpr int kDasslMaxOrder = 5;

// Sizes of a DASSL problem, in 64 bits (NEQ^2 overflows int).
struct DasslNeeds {
    int mtype = kMTypeDenseDiff;
    std::int64_t lenpd = 0;
    std::int64_t lrw = 0;
    std::int64_t liw = 0;
};
// band: INFO kBanded; jacobian: INFO kJacobian; sparse: the run has a
// sparse-solver handle.
DasslNeeds dasslNeeds(int neq, int maxord, bool band, bool jacobian, int ml, int mu, bool sparse);

// The work lengths the catalogue allocates for method 8: a dense matrix
// (dasslNeeds with the run's maximum order, at most 5), and with indicator
// functions (NZ >= 1) the root finder's part, always with the full matrix.
kernel::WorkLengths dasslWorkLengths(const kernel::WorkLengthInputs& in);

// Integrates from T towards TOUT (all arguments by reference, 1-based;
// positions and codes by their names in kernel/integrator_codes.h).
// INFO read: kStart, kVectorTolerances, kIntermediateOutput, kTstop (TSTOP in
// OPTIONS kTstop), kJacobian (JAC supplies the matrix), kBanded (ML, MU in
// STATS kLowerBandwidth, kUpperBandwidth), kHmax, kH0 (in OPTIONS), kMaxOrder
// (STATS kMaxOrder), kNonNegative, kConsistentStart (compute a consistent
// YPRIME first), kStopAtEvents (ask the model after every step whether it
// requests an event). OPTIONS out: kLastStep, kNextStep, kTime and
// dassl::options kSmallestStep, kLargestStep of this call. STATS out:
// kLastOrder, kNextOrder, kEvaluations (residuals), kJacobians (matrices),
// kSteps, kErrorTestFailures, kCorrectorFailures.
// IDID: kStep (intermediate output), kTstopReached, kToutReached, kEventStop;
// kManySteps (500 steps on this call), kToleranceRaised, kWeightNotPositive,
// kErrorTest .. kInitialDerivative (INFO kStart := start::kFailed).
// Result 1: refused argument (numbered message) or fatal callback failure,
// IDID kRefused; else 0.
int RPDAA1(DaeResidualFn F, int* NEQ, double* T, double* Y, double* YPRIME, double* TOUT,
           int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID,
           double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
           DaeJacobianFn JAC);

}  // namespace integrators
