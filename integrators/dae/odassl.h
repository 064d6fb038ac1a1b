#pragma once
// The integrator of method 9 for overdetermined DAEs: NE residual components
// for NY solution components. The first NY components (the main block) hold
// up to a term spanned by the constraint gradients; the last NC = NE - NY
// (the constraint block) hold at every corrector iterate. BDF steps as in
// DASSL on the NY components, with an iteration matrix G = dF/dY + CJ dF/dY'
// (NE x NY) formed by differences and split into G1 (first NY rows) and G2.
//
// Numerical-core conventions: every argument by reference, vectors 1-based
// in the comments, matrices column-major.

#include <cstdint>

#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_core.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// ODASSL's own positions (method 9): NE equations after F, NY solution
// components.
namespace odassl {
namespace info {
inline constexpr int kRowScaling = 12;  // 1: scale the residual rows IROW1..IROW2
}  // namespace info
namespace stats {
inline constexpr int kFirstScaledRow = 1;  // in: IROW1 (with info::kRowScaling)
inline constexpr int kLastScaledRow = 2;   // in: IROW2
}  // namespace stats
namespace rpderr {
inline constexpr int kDimensions = 37;  // NE < 1, NY < 1 or NE < NY; the table's placeholder
}  // namespace rpderr
}  // namespace odassl

// Positions in IWORK (1-based) of RPDAC1.
inline constexpr int kOwIrow1 = 1;
inline constexpr int kOwIrow2 = 2;
inline constexpr int kOwMaxOrd = 3;
inline constexpr int kOwMType = 6;
inline constexpr int kOwK = 7;
inline constexpr int kOwKOld = 8;
inline constexpr int kOwNS = 9;
inline constexpr int kOwStepsAtCall = 10;
inline constexpr int kOwSteps = 11;
inline constexpr int kOwResiduals = 12;
inline constexpr int kOwJacobians = 13;
inline constexpr int kOwErrorFails = 14;
inline constexpr int kOwCorrectorFails = 15;
inline constexpr int kOwIPhase = 16;
inline constexpr int kOwJCalc = 17;
inline constexpr int kOwEventCheckPending = 19;
inline constexpr int kOwPivots = 23;
// RPDAB1O's own: the root check's positions (integrators/dae/dae_root_check.h)
// at 16, 18, 19, 20, and these.
inline constexpr int kObIPhase = 17;
inline constexpr int kObJCalc = 21;
inline constexpr int kObMatrixSize = 22;  // NE (NE + 2), the size of WM

// CONVFLAG of the corrector.
inline constexpr int kCorrectorConverged = 0;
inline constexpr int kCorrectorNotConverged = 1;   // with a current matrix
inline constexpr int kCorrectorSingular = 2;
inline constexpr int kCorrectorSingularAgain = 3;  // the third singular matrix in a row

// Lengths of RPDAC1's work arrays, in 64 bits (NE^2 overflows int):
// LRW >= 40 + NE + (MAXORD + 3) NY + NE (NE + 2), LIW >= NE + 22.
struct OdasslNeeds {
    std::int64_t lrw = 0;
    std::int64_t liw = 0;
};
OdasslNeeds odasslNeeds(int ne, int ny, int maxord);
// The lengths the catalogue allocates for method 9: NE = NT, NY = the states
// and the multipliers of an HDAE model's F_4 (RPDAC1), the run's maximum
// order (at most 5); with indicator functions (NZ >= 1) the root-finding
// driver's 50 + 3 NZ + (MAXORD + 3) NY + NE (NE + 3).
kernel::WorkLengths odasslWorkLengths(const kernel::WorkLengthInputs& in);

// The iteration matrix at (X, Y, YPRIME) by differences; DELTA holds the
// residual there. WM is the matrix work area of NE (NE + 2) doubles: the
// scratch vector, G1 (NY x NY, then its factors), G2 (LDC x NY), G2T (first
// G2', then Z = G1^-1 G2'), the row scales (NE) and S = G2 Z (LDC x NC, then
// its factors); G1, G2, G2T, S and scales point into it. rowscale = 1
// divides the rows IROW1..IROW2 of G by their Euclidean norms, kept in
// scales. IER != 0: a zero pivot or a row norm below UROUND. IRES != 0 after
// four failed evaluations of one column (three information lines before).
// MTYPE and JAC are not used. Result 1: a fatal failure of F. NRE, when
// given, counts every evaluation of F.
int RPDAC4(const int* NE, const int* NY, const int* NC, const int* LDC, double* X, double* Y,
           double* YPRIME, double* RPAR, int* IPAR, int* CTX, DaeResidualFn F, double* DELTA,
           const double* UROUND, const double* CJ, const double* H, const double* WT, double* WM,
           double* G1, double* G2, double* G2T, double* S, double* scales, const int* MTYPE,
           const int* rowscale, const int* IROW1, const int* IROW2, int* IPVT1, int* IPVT2,
           int* IRES, int* IER, DaeJacobianFn JAC, const DasslMatrixModel* MODEL,
           int* NRE = nullptr);

// The corrector: modified Newton iterations (at most MAXIT) with the
// correction G1 D - G2' mu = F1, G2 D = F2; a new matrix when JCALC = -1 or
// when the iteration with an older matrix fails. On return Y, YPRIME hold
// the corrected values and E (NY) the accumulated correction. CONVFLAG: 0
// converged, 1 no convergence with a current matrix, 2 singular matrix, 3
// singular for the third time in a row (across steps and calls). IRES != 0:
// the model could not be evaluated. Result 1: fatal.
int RPDAC3(const int* NE, const int* NY, const int* NC, const int* LDC, double* X, double* Y,
           double* YPRIME, double* RPAR, int* IPAR, int* JCALC, const double* H, const double* CJ,
           double* CJOLD, const double* UROUND, int* NRE, int* NJE, const int* MAXIT, int* CTX,
           DaeResidualFn F, const double* WT, const int* MTYPE, const int* rowscale,
           const int* IROW1, const int* IROW2, double* E, double* DELTA, double* WM, int* IPVT,
           int* CONVFLAG, int* IRES, DaeJacobianFn JAC, const DasslMatrixModel* MODEL);

// One BDF step on NY components (INFO: the step's start flag, 0 at the first
// step). IDID 1 accepted; -6 .. -11 failed (X at the start of the failed
// step, Y, YPRIME interpolated there). IWM is the driver's IWORK; the row
// scaling follows the driver's INFO(12) copy. Result 1: fatal.
int RPDAC2(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
           DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS, const DasslMatrixModel* MODEL);
// The same step for the root-finding driver: the row-scaling flag as an
// argument (UNUSED is not read).
int RPDAC2R(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
            DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
            double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
            double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
            double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
            int* JCALC, int* K, int* KOLD, int* NS, double* UNUSED, const int* ROWSCALE,
            const DasslMatrixModel* MODEL);

// Integrates from T towards TOUT (the call record's members by reference,
// 1-based: residual, daeJacobian, NE, NEQ, T, Y, YPRIME, TOUT, INFO, RTOL,
// ATOL, OPTIONS, STATS, IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR). NE
// residual components, NEQ (= NY) solution components; for an HDAE model
// (DIMS: its F_1 states and the multipliers of its F_4) NY = NEQ + DIMS(2),
// the multipliers behind the states and outside the error control, RTOL and
// ATOL over the NEQ states. INFO as DASSL's
// (1..11, 18) and 12: scale the residual rows STATS(1)..STATS(2) (IROW1,
// IROW2 on the first call). No initial-derivative computation, no model
// Jacobian (INFO(5) only sets the matrix kind). 5000 steps per call; at TSTOP
// no interpolation (T := TSTOP, Y as the step left it); the step that would
// pass TSTOP is shortened to (TSTOP - TN)(1 - 4 UROUND).
// STATS out: 5, 6 orders, 7 residuals, 9 matrices, 11 steps, 13, 14
// failures; OPTIONS out: 4 last step, 5 next step, 7 time reached.
// IDID: 1, 2 (TSTOP), 3 (TOUT), 5 (event); -1 5000 steps, -2, -3, -6 .. -11
// as DASSL's (INFO(1) := -1). Result 1: a refused argument (numbered
// message; 37 for NE < 1, NY < 1 or NE < NY) or a fatal failure.
int RPDAC1(const kernel::IntegratorCall& call);

// RPDAC1 with the root check of the DASSL driver with roots on the NG
// indicator functions (indicators, NG; JCROSS the counted direction of
// each; JROOT out):
// before the first step, at the start of a continuation and after every step.
// The first root returns IDID 4 at the root (Y, YPRIME interpolated there;
// a check that stopped at the last evaluable point counts as no root).
// Differences from RPDAC1: 500 steps per call, TSTOP reached by
// interpolation as in DASSL, STATS(8) indicator evaluations, RWORK(42) the
// T of the latest return, messages 19, 20 and 23. Tag "RPDAB1".
int RPDAB1O(const kernel::IntegratorCall& call);

// The record of method 9: RPDAB1O when the model has indicator functions,
// else RPDAC1.
kernel::IntegrationMethod odasslMethod();

}  // namespace integrators
