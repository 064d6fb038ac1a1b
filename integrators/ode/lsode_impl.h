#pragma once
// The step and iteration-matrix routines of LSODE and LSODAR, shared by the
// two drivers and their tests only. All state is the run's LSODE group
// (integrators/ode/lsode_state.h), handed to every routine with the call it
// serves (CALL: the group, the run flags and the sparse solver); arguments
// are by reference, vectors 1-based.
//
// F(CTX, T, Y, YDOT, RPAR, IPAR) and JAC(CTX, T, Y, PD, NROWPD, RPAR, IPAR)
// return 1 after a fatal failure, else 0. CTX is the driver's three-int
// record of the model call, handed through unchanged.

#include <cstdint>
#include <initializer_list>

#include "base/one_based.h"
#include "integrators/ode/lsode.h"
#include "integrators/ode/lsode_state.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

using RhsFn = kernel::RightHandSideFn;
using JacFn = kernel::OdeJacobianFn;

using PrepjFn = int (*)(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH,
                        int* NYH, double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM,
                        int* CTX, RhsFn F, JacFn JAC, double* RPAR, int* IPAR);
using PrjaFn = int (*)(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH,
                       int* NYH, double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM,
                       double* RPAR, int* IPAR, int* CTX, RhsFn F, JacFn JAC);
using SolsyFn = int (*)(const kernel::IntegratorCall& CALL, double* WM, int* IWM, double* X,
                        double* TEM);

// Forms and factors P = I - H EL(1) J for MITER 1..5 into WM (pivots in
// IWM(21...)); FTEM is scratch. IERPJ := 1 for a singular matrix. A failed
// difference column is retried with the increments -R/5, R/25, -R/125, each
// after the line "Failed to evaluate model for ODE-Jacobian"; the fourth
// failure is fatal. Returns 1 after a fatal callback result, else 0.
int PREPJ(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM, int* CTX, RhsFn F,
          JacFn JAC, double* RPAR, int* IPAR);
// As PREPJ for LSODAR: maximum-norm increments, the model's column groups
// (block 1 of the Jacobian group tables the call's services give) when
// 1 <= G < N, no retries; sets PDNORM, the weighted norm of J.
int PRJA(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH, double* EWT,
         double* FTEM, double* SAVF, double* WM, int* IWM, double* RPAR, int* IPAR, int* CTX,
         RhsFn F, JacFn JAC);

// One step from TN: prediction, corrector, error test, next step size and
// order. KFLAG 0 success, -1 repeated error-test failures, -2 repeated
// corrector failures (or at HMIN), -3 a negative IERPJ/IERSL. A step whose
// error test fails at |H| <= 1.00001 HMIN is accepted. Returns 1 after a
// fatal callback result (TN may have moved), else 0.
int STODE(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* YH1, double* EWT, double* SAVF, double* ACOR, double* WM, int* IWM, int* CTX,
          RhsFn F, JacFn JAC, double* RPAR, int* IPAR, PrepjFn PJAC, SolsyFn SLVS);
// As STODE with maximum norms, the Adams/BDF switch test every 20 steps and
// the per-step diagnostics; PJAC gets the call's column groups
// (CALL.services.jacobianTables).
int STODA(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* YH1, double* EWT, double* SAVF, double* ACOR, double* WM, int* IWM, double* RPAR,
          int* IPAR, int* CTX, RhsFn F, JacFn JAC, PrjaFn PJAC, SolsyFn SLVS);

namespace detail {

constexpr double kUround = 1.0e-14;

// Numbered message through rpderr_.
void lsodeReport(int number, std::initializer_list<double> doubles,
                 std::initializer_list<int> ints);
// Illegal input: counts it (ILLIN) and reports the number, or 22 from the
// fifth consecutive one on.
void illegalInput(LsodeGroup& s, int number, std::initializer_list<double> doubles,
                  std::initializer_list<int> ints);
// The first step size of a new problem from T towards TOUT with the initial
// derivative F0 and the reciprocal weights EWT; maxNorm picks the maximum
// norm of F0 (LSODAR) over the root-mean-square one. Returns false when TOUT
// is too close to T (message 14 is the caller's).
bool initialStep(int n, double t, double tout, bool vectorTolerances, const double* RTOL,
                 const double* ATOL, const double* Y, const double* F0, const double* EWT,
                 bool maxNorm, double& h0);
// EWT := 1 / (RTOL |YH(., 1)| + ATOL); returns the first i whose weight is
// not positive (that weight is left in place), else 0.
int reciprocalWeights(LsodeGroup& s, int itol, const double* RTOL, const double* ATOL,
                      const double* YH1, double* EWT);
// A step that T cannot resolve (T + H = T): warning 36 while fewer than
// MXHNIL went out, and 50 with the last of them; such a step is then taken.
// False past the warnings: the step cannot be taken, and a run whose step
// has shrunk below T's resolution would otherwise step in place for ever.
bool warnTooSmallStep(LsodeGroup& s);
// Length of WM for MITER 0..5 (band widths ML, MU).
std::int64_t matrixLength(int neq, int miter, int ml, int mu);
// The component with the largest |ACOR(i) EWT(i)|, the first on ties.
int largestComponent(int n, const double* ACOR, const double* EWT);
// RTOL and ATOL in use (n values each for vector tolerances) times factor.
void raiseTolerances(int n, bool vectorTolerances, double* RTOL, double* ATOL, double factor);

// The options both drivers read from INFO, OPTIONS and STATS.
struct LsodeOptions {
    int itol = 1, itask = 1, ml = 0, mu = 0;
    double tcrit = 0.0, h0 = 0.0, hmax = 0.0, hmin = 0.0;
};
LsodeOptions readOptions(const base::Vec1<int>& info, const base::Vec1<double>& options,
                         const base::Vec1<int>& stats);
// The bandwidths and step options into the fixed parts of IWORK and RWORK,
// each only when long enough (a shorter array is refused later).
void recordOptions(const LsodeOptions& o, int lrw, int liw, const base::Vec1<double>& rwork,
                   const base::Vec1<int>& iwork);
// The entry of a call. A new problem with TOUT = T stays put (Stay) a few
// times before it is refused; a continuation needs an accepted first call.
// Refused: reported through illegalInput.
enum class Entry { Go, Stay, Refused };
Entry enterCall(LsodeGroup& s, bool first, double t, double tout);
// The checks of a new problem, each reporting through illegalInput and
// giving false on refusal. The order clamps to limit, 0 meaning no bound;
// the step bounds set HMXI and HMIN; the TCRIT check also keeps H0 short
// of TCRIT.
bool acceptBandwidths(LsodeGroup& s, int neq, int ml, int mu);
// INFO(1) = -1 is refused, and any of the flags other than 0 and 1.
bool acceptFlags(LsodeGroup& s, const base::Vec1<int>& info, double t,
                 std::initializer_list<int> flags);
bool acceptOrder(LsodeGroup& s, int in, int limit, int& out);
bool acceptStepBounds(LsodeGroup& s, double t, double tout, double h0, double hmax, double hmin);
bool acceptLengths(LsodeGroup& s, const LsodeNeeds& needs, int lrw, int liw);
bool acceptTolerances(LsodeGroup& s, int itol, int neq, const double* RTOL, const double* ATOL);
bool acceptTcrit(LsodeGroup& s, int itask, double t, double tout, double tcrit, double& h0);
// On continuation with a TCRIT task: TN not beyond TCRIT, and for task 4
// TCRIT not before TOUT.
bool acceptTcritAhead(LsodeGroup& s, int itask, double tout, double tcrit);
// The first step of a new problem: F0 := F(T, Y), YH(., 1) := Y, the
// weights, H0 when not given, bounded by HMAX, and F0 scaled by it into H.
// False after a fatal model call or a refusal.
bool firstStep(LsodeGroup& s, RhsFn F, int* CTX, double* T, double* Y, double tout, double* RPAR,
               int* IPAR, double* F0, double* YH1, double* EWT, int itol, const double* RTOL,
               const double* ATOL, bool maxNorm, double h0);
// The weights of a step within a call, from YH(., 1); false after message
// 34 for one that is not positive.
bool stepWeights(LsodeGroup& s, int itol, const double* RTOL, const double* ATOL, const double* YH1,
                 double* EWT);
// TN within rounding of TCRIT.
bool nearTcrit(LsodeGroup& s, double tcrit);
// H shortened so that the next step ends just before TCRIT; before the first
// step the history YH2 (column 2, H f) takes the new H.
void adjustTowardsTcrit(LsodeGroup& s, double tcrit, double* YH2);
// A failed step: IWORK's largest error component set, the IDID returned.
int failedStep(LsodeGroup& s, const base::Vec1<int>& iwork, const double* ACOR, const double* EWT);
// The statistics both drivers hand back.
void recordStatistics(LsodeGroup& s, int lrw, const base::Vec1<double>& rwork,
                      const base::Vec1<int>& iwork, const base::Vec1<int>& stats,
                      const base::Vec1<double>& options);

// The result of a driver's step that does not end the call.
inline constexpr int kGoOn = -1;

// One call of a Nordsieck driver (RPDOB1, RPDOC1): the call record's members
// it reads and their 1-based views, the callbacks' request record, the preamble both drivers
// share and the helpers on the Nordsieck array.
class NordsieckCall {
protected:
    NordsieckCall(const char* tag, const kernel::IntegratorCall& call);

    // Traces the driver's tag and marks the problem failed; result 1.
    int fatal();
    // The message of an illegal input, then fatal().
    int illegal(int number, std::initializer_list<double> doubles, std::initializer_list<int> ints);
    // A right-hand side, the call's step range cleared and the INFO flags
    // accepted; false: fatal() is due.
    bool acceptCall(std::initializer_list<int> flags);
    // The options of INFO, OPTIONS and STATS, recorded in the work arrays.
    void takeOptions();
    // A new problem's size: N := NEQ; kGoOn, or the refusal of NEQ <= 0.
    int takeSize();
    // Whether the call integrates: kGoOn, or its result (TOUT = T at a
    // continuation: IDID 3; a refused call: fatal()).
    int enter(bool first);

    // Tolerances too small for the machine's precision (TOLSF = tolsf above
    // limit): TOLSF and the tolerances raised by factor, the problem kept set
    // up; the call then returns IDID -2.
    bool tolerancesRaised(double tolsf, double limit, double factor);
    // After a step: the event query due; false when the step failed, else
    // the problem set up and the step's size counted.
    bool stepAccepted();
    // The next step is one T cannot resolve, past the published warnings;
    // the call then ends with the error of a step that cannot be taken.
    bool stepUnresolvable() const { return s_.TN + s_.H == s_.TN && !detail::warnTooSmallStep(s_); }
    // The weights of the next step; false after the message of one that is
    // not positive.
    bool stepWeights() const {
        return detail::stepWeights(s_, o_.itol, a_.RTOL, a_.ATOL, yh1(), ewt());
    }

    double* yh1() const { return a_.RWORK + (s_.LYH - 1); }
    double* ewt() const { return a_.RWORK + (s_.LEWT - 1); }
    void copyYh1ToY() const;
    // Y := the interpolated solution at tout; false fatal.
    bool interpolate(double tout) const;
    bool nearTcrit() const { return detail::nearTcrit(s_, o_.tcrit); }
    void adjustTowardsTcrit() const { detail::adjustTowardsTcrit(s_, o_.tcrit, yh1() + s_.NYH); }

    const char* tag_;
    LsodeGroup& s_;
    const kernel::IntegratorCall& a_;  // the call's own record, read in place
    base::Vec1<int> info_;
    base::Vec1<double> options_;
    base::Vec1<int> stats_;
    base::Vec1<double> rwork_;
    base::Vec1<int> iwork_;
    int ctx_[3] = {0, 0, 0};
    LsodeOptions o_;
};

}  // namespace detail

}  // namespace integrators

namespace integrators {

// JOB and IRT of RPDOC4.
inline constexpr int kRootJobStart = 1;
inline constexpr int kRootJobContinue = 2;
inline constexpr int kRootJobStep = 3;
inline constexpr int kRootIrtNone = 0;
inline constexpr int kRootIrtFound = 1;
inline constexpr int kRootIrtFailedEvaluations = 14;
inline constexpr int kRootIrtNearStart = -1;

// The root check of LSODAR on the NGC indicator functions G: JOB 1 at the
// start (a zero also just after the start gives IRT -1), 2 at the start of a
// continuation call (steps off a root found last), 3 after a step (searches
// [T0, TN], or [T0, TOUTC] when the task stops at TOUT). IRT 1: a root at T0
// with Y interpolated there and JROOT set; 14: a stop at T0 after failed
// indicator evaluations. G0, G1, GX: NGC values each. Returns 1 after a
// fatal failure (traced "RPDOC4"), else 0.
int RPDOC4(LsodeGroup& S, const int* JOB, int* CTX, kernel::IndicatorFn G, int* NEQ, double* Y,
           double* YH, int* NYH, double* G0, double* G1, double* GX, const int* JCROSS, int* JROOT,
           int* IRT, double* RPAR, int* IPAR);

}  // namespace integrators
