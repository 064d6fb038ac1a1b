#pragma once
// The BDF core shared by the DASSL drivers: error weights, the weighted norm,
// interpolation from the modified divided differences, the linear solve with
// the iteration matrix, the iteration matrix itself, the consistent initial
// derivative and one BDF step.
//
// Numerical-core conventions: every argument by reference, vectors 1-based in
// the comments, matrices column-major. The work areas follow the driver's
// layout (dassl.h): IWM is the driver's IWORK, WM the matrix part of RWORK.

#include <cmath>
#include <cstdint>
#include <limits>

#include "integrators/common/error_weights.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// The callbacks of the DAE integrators, as the integration driver hands them:
// the residual G(T, Y, YPRIME) into DELTA (CTX element 3 = 1: event query,
// nothing evaluated; IRES < 0: the model could not be evaluated there, -2
// give up) and the Jacobian that adds dG/dY + CJ dG/dYPRIME into PD. Result
// 1: fatal failure, already reported.
using DaeResidualFn = kernel::ResidualFn;
using DaeJacobianFn = kernel::DaeJacobianFn;

// DASSL's own group in the run: the slow convergence of the BDF corrector
// at order one.
struct SlowConvergence {
    int slowRateCount = 0;      // corrector runs whose second-iteration rate exceeded 0.9
    int orderOneTestCount = 0;  // error tests at order one
    int slowConvergence = 0;    // 1: a quarter of at least four such tests were slow
};
inline constexpr kernel::MethodState<SlowConvergence> kSlowConvergenceState =
    kernel::methodState<SlowConvergence>();
inline SlowConvergence& slowConvergence(kernel::MethodStates& s) {
    return s.get(kSlowConvergenceState);
}

// Positions in IWORK (1-based), shared by the driver and the core.
inline constexpr int kIwML = 1;
inline constexpr int kIwMU = 2;
inline constexpr int kIwMaxOrd = 3;
inline constexpr int kIwMType = 4;
inline constexpr int kIwJCalc = 5;
inline constexpr int kIwIPhase = 6;
inline constexpr int kIwK = 7;
inline constexpr int kIwKOld = 8;
inline constexpr int kIwNS = 9;
inline constexpr int kIwStepsAtCall = 10;
inline constexpr int kIwSteps = 11;
inline constexpr int kIwResiduals = 12;
inline constexpr int kIwJacobians = 13;
inline constexpr int kIwErrorFails = 14;
inline constexpr int kIwCorrectorFails = 15;
inline constexpr int kIwMatrixSize = 16;
inline constexpr int kIwEventCheckPending = 19;
inline constexpr int kIwPivots = 21;

// Iteration-matrix kinds (IWORK(4)).
inline constexpr int kMTypeDenseUser = 1;
inline constexpr int kMTypeDenseDiff = 2;
inline constexpr int kMTypeOutside = 3;
inline constexpr int kMTypeBandUser = 4;
inline constexpr int kMTypeBandDiff = 5;

// WT(i) = RTOL_i |Y(i)| + ATOL_i; scalar tolerances when IWT = 0.
// Inline, as the norm and the solve below: a one-equation system (a model's
// placeholder state) calls them several times a step, and a call costs more
// than the work.
inline int DDAWTS(const int* NEQ, const int* IWT, const double* RTOL, const double* ATOL,
                  const double* Y, double* WT) {
    errorWeights(*NEQ, *IWT != 0, RTOL, ATOL, Y, WT);
    reserveWeightedNorm(*NEQ);
    return 0;
}

// Weighted root-mean-square norm of V. 0 for NEQ <= 0 or an all-zero V; NaN
// when some quotient V(i)/WT(i) is NaN, so that no test accepts it.
inline double DDANRM(const int* NEQ, const double* V, const double* WT, const double* /*RPAR*/,
                     const int* /*IPAR*/) {
    // One equation: the scaled sum is exactly 1, the norm |V/WT|; an
    // infinite or NaN quotient gives NaN, as the sum does.
    if (*NEQ == 1) {
        const double q = std::fabs(V[0] / WT[0]);
        return q <= std::numeric_limits<double>::max() ? q
                                                       : std::numeric_limits<double>::quiet_NaN();
    }
    return weightedRmsNorm(*NEQ, V, WT);
}

// YOUT, YPOUT := the interpolated solution and derivative at XOUT from the
// differences PHI (NEQ x (KOLD+1) used) and the step history PSI, X being the
// time the differences belong to.
int DDATRP(const double* X, const double* XOUT, double* YOUT, double* YPOUT, const int* NEQ,
           const int* KOLD, const double* PHI, const double* PSI);

// DELTA := (iteration matrix)^-1 DELTA with the factors in WM and the pivots
// in IWM(21...). MTYPE 3 leaves DELTA alone; MTYPE 4, 5 banded; else dense.
int solveWithIterationMatrix(const int* NEQ, double* DELTA, double* WM, int* IWM);
inline int DDASLV(const int* NEQ, double* DELTA, double* WM, int* IWM) {
    // One equation with a dense matrix: the solve is one division.
    const int mtype = IWM[kIwMType - 1];
    if (*NEQ == 1 && mtype != kMTypeOutside && mtype != kMTypeBandUser && mtype != kMTypeBandDiff) {
        DELTA[0] = DELTA[0] / WM[0];
        return 0;
    }
    return solveWithIterationMatrix(NEQ, DELTA, WM, IWM);
}

// What the step and the iteration matrix take from the call beside its
// callbacks: the model form, the run's services (the column groups of the
// generated model's Jacobian tables, the diagnostics, the extra evaluation),
// the method store with the slow-convergence state (states), the model's run
// flags and the run's sparse-solver group. A null record or null members: an
// ODE form without groups, run flags or sparse solver, and no services.
struct DasslMatrixModel {
    const int* form = nullptr;
    const kernel::RunServices* services = &kernel::kNoRunServices;
    kernel::MethodStates* states = nullptr;
    int* const* runFlags = nullptr;
    kernel::OwnedSlot* sparse = nullptr;
    // ODASSL on an HDAE model: the leading components under error control
    // (the states; not the multipliers behind them) and the leading residual
    // rows that hold F_1 - Y' (the other rows do not depend on Y').
    // Negative: all of them.
    int controlled = -1;
    int derivativeRows = -1;
};
// The record of the call.
inline DasslMatrixModel dasslMatrixModel(const kernel::IntegratorCall& call) {
    return {call.FTYPE, &call.services, call.methodStates, call.runFlags, call.sparseSolver};
}

// Forms and factors PD = dG/dY + CJ dG/dYPRIME at (X, Y, YPRIME); DELTA holds
// the residual there. IER: 0 or the index of a zero pivot. IRES < 0: a model
// evaluation failed and no matrix was formed. NTEMP: first WM position the
// banded differences may use to save Y and YPRIME. Result 1: fatal failure.
int RPDAZ8(const int* NEQ, double* X, double* Y, double* YPRIME, double* DELTA, double* CJ,
           double* H, int* IER, double* WT, double* E, double* WM, int* IWM, int* CTX,
           DaeResidualFn RES, int* IRES, double* UROUND, DaeJacobianFn JAC, double* RPAR,
           int* IPAR, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL);

// IDASSL's iteration matrix: CJI is the reciprocal coefficient of its step
// and the NINT leading components are solved for their derivative, so their
// columns are dG/dY + dG/dYPRIME/CJI and the others that divided by CJI. A
// model evaluation that fails four times in one column is fatal (Y, YPRIME
// restored). Tag "RPDAZ8".
int RPDAZ8I(const int* NEQ, const int* NINT, double* X, double* Y, double* YPRIME,
            double* DELTA, double* CJI, double* H, int* IER, double* WT, double* E, double* WM,
            int* IWM, int* CTX, DaeResidualFn RES, int* IRES, double* UROUND, DaeJacobianFn JAC,
            double* RPAR, int* IPAR, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL);

// A YPRIME consistent with Y at X by one damped backward Euler step of size H
// (shortened until it succeeds). IDID 1: X, Y, YPRIME are at X + H, H the
// step that worked; IDID -12: none found, X, Y, YPRIME back at the start.
// Result 1: fatal failure.
int RPDAZ3(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
           DaeJacobianFn JAC, double* H, double* WT, int* IDID, double* RPAR, int* IPAR,
           double* PHI, double* DELTA, double* E, double* WM, int* IWM, double* HMIN,
           double* UROUND, const int* NONNEG, const std::int64_t* NTEMP,
           const DasslMatrixModel* MODEL);

// IDASSL's copy: the slow-convergence state stays, the matrix is RPDAZ8I's.
int RPDAZ3I(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
            DaeJacobianFn JAC, double* H, double* WT, int* IDID, double* RPAR, int* IPAR,
            double* PHI, double* DELTA, double* E, double* WM, int* IWM, double* HMIN,
            double* UROUND, const int* NONNEG, const std::int64_t* NTEMP,
            const DasslMatrixModel* MODEL);

// The arguments of one BDF step as one record, in RPDAZ5's order: the DASSL
// driver fills it in place rather than handing on 37 pointers per step.
struct BdfStepArgs {
    double* X;
    double* Y;
    double* YPRIME;
    const int* NEQ;
    int* CTX;
    DaeResidualFn RES;
    DaeJacobianFn JAC;
    double* H;
    double* HUSED;
    double* WT;
    int* JSTART;
    int* IDID;
    double* RPAR;
    int* IPAR;
    double* PHI;
    double* DELTA;
    double* E;
    double* WM;
    int* IWM;
    double* ALPHA;
    double* BETA;
    double* GAMMA;
    double* PSI;
    double* SIGMA;
    double* CJ;
    double* CJOLD;
    double* HOLD;
    double* S;
    double* HMIN;
    double* UROUND;
    int* IPHASE;
    int* JCALC;
    int* K;
    int* KOLD;
    int* NS;
    const int* NONNEG;
    const std::int64_t* NTEMP;
    const DasslMatrixModel* MODEL;  // for the iteration matrix
};

// One step of the variable-order variable-step BDF method. IDID 1: accepted,
// X, Y, YPRIME at its end and HUSED its size; -6 to -11: failed (X at the
// start of the failed step, Y, YPRIME interpolated there). Result 1: fatal.
int RPDAZ5(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
           DaeJacobianFn JAC, double* H, double* HUSED, double* WT, int* JSTART, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS, const int* NONNEG, const std::int64_t* NTEMP,
           const DasslMatrixModel* MODEL);

// RPDAZ5 and RPDAZ5I with their arguments in one record.
int bdfStep(const BdfStepArgs& args);
int bdfStepInline(const BdfStepArgs& args, const int* NINT, const int* INLINE, double* IW,
                  int* NWITER, kernel::InlineResidualFn FI);

// IDASSL's step: CJ and CJOLD hold the reciprocal coefficient -H/ALPHAS;
// the corrector solves the NINT leading components for their derivative
// (the others for their solution, their YPRIME following by the BDF
// relation); no slow-convergence rules and no extra evaluation. INLINE 1:
// the model's code solves the corrector through FI (the inline residual,
// with IW, NWITER = 5 NEQ + 1 doubles, seeded through the inline record of
// the KernelState). IDID and result as RPDAZ5. Tag "RPDAZ5".
int RPDAZ5I(double* X, double* Y, double* YPRIME, const int* NEQ, const int* NINT,
            const int* INLINE, double* IW, int* NWITER, int* CTX, DaeResidualFn RES,
            kernel::InlineResidualFn FI, DaeJacobianFn JAC, double* H, double* HUSED, double* WT,
            int* JSTART, int* IDID, double* RPAR, int* IPAR, double* PHI, double* DELTA,
            double* E, double* WM, int* IWM, double* ALPHA, double* BETA, double* GAMMA,
            double* PSI, double* SIGMA, double* CJ, double* CJOLD, double* HOLD, double* S,
            double* HMIN, double* UROUND, int* IPHASE, int* JCALC, int* K, int* KOLD, int* NS,
            const int* NONNEG, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL);

}  // namespace integrators
