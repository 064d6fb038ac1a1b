#pragma once
// The nonlinear equation solver QorNL: a hybrid Powell/Newton method with a
// trust region, dogleg steps and Broyden updates of the QR factors, driven by
// reverse communication. The caller owns every array of a solve (x, fvec,
// fjac, the work array and the state record) and keeps them unchanged between
// the calls of one solve; QorNL keeps nothing of its own, so several systems
// can be solved side by side and a solve can resume a stored factorization.
//
// The calling loop: set *ido <= 0 and call; while *ido > 0, evaluate what the
// request code asks for at the x found on return and call again.
//
// Request codes out: 0 done (INFO tells), 1 f(x) into fvec, 2 the Jacobian
// at x into fjac (type 1), 3 f(x) at a difference-Jacobian point, 4 f(x) at
// a trial point, 5 f(x) at a point of the diagnostic search, 6 f(x) at a point
// of the sign-change search (n = 1), 11 to 18 f(x) at a trial point of a
// counted step sequence, 88 f(x) between the start and a perturbed point.
// A caller that could not evaluate (a residual that is not finite) may come
// back with the code plus 100.
//
// Request codes in, on a starting call: 0, -1 to -9, below -40 start at x;
// -10 fvec holds f(x); -11 fvec and fjac hold f(x) and the Jacobian (type 1);
// -12 to -19 as -11, then exactly -ido - 11 steps, the last one not evaluated;
// -20 and -30 resume the previous factorization of this system for one step;
// -21 to -29 resume and take exactly -ido - 20 steps; -31 to -40 as ido + 10
// and, for n > 1, never re-evaluate the Jacobian after repeated failures.
//
// INFO with request code 0: -1 lwork too small, 0 improper input, 1 converged
// (or the end of a counted sequence), 2 too many residual evaluations, 3 the
// step bound reached machine precision, 4 no good progress. While a solve is
// under way INFO holds 10.

#include <cstdint>

namespace solvers {

// QorNLState: 20 persistent ints, then (when pivoting is wanted) n ints of the
// column permutation.
inline constexpr int kQorNLStateInts = 20;
inline constexpr int kQorNLPivotOffset = 20;

// Positions in QorNLWork (0-based): 20 persistent doubles, diag, five scratch
// vectors, rscale, then R packed row by row.
struct QorNLWorkLayout {
    std::int64_t diag;
    std::int64_t scratch;  // five vectors of n, one after the other
    std::int64_t rscale;
    std::int64_t r;
    std::int64_t rLength;
    std::int64_t length;  // the least lwork, n(n+15)/2 + 20
};
constexpr QorNLWorkLayout qorNLWorkLayout(std::int64_t n) {
    return {20, 20 + n, 20 + 6 * n, 20 + 7 * n, n * (n + 1) / 2, n * (n + 15) / 2 + 20};
}

// One call of the solver.
// type: 1 the caller supplies Jacobians (code 2), 2 differences (the residual
// limit is doubled), 3 differences after a first Jacobian placed in fjac before
// the starting call. tol gives xtol = sqrt(n) tol (sqrt(2^-52) when not
// positive); tolConv gives the convergence tolerance min(sqrt(n) tolConv,
// xtol). nominal (n values > 0), names and pivots (n ints) may be null; flags
// is the run's flags word (0x100 debug texts, with 0x80 verbose ones);
// forceNewton lets full Newton steps through the trust region.
// Returns the needed length when lwork is too small (INT_MAX when that length
// is beyond int; INFO -1), 0 for a bad type (INFO 0), else 1 while the
// iteration under way started from a fresh Jacobian. A null ido or info:
// nothing happens.
int QorNL(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
          double tolConv, int* info, double* work, int lwork, int* state, const double* nominal,
          const char* const* names, int* pivots, int flags, int forceNewton);

// QorNL with no names, no pivoting, flags 0; returns QorNL's result.
int QorNLPlain(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
               double tolConv, int* info, double* work, int lwork, int* state,
               const double* nominal);
// QorNL with every scalar by pointer, no nominal values; returns 0.
int QorNLByRef(int* ido, const int* type, const int* n, double* x, double* fvec, double* fjac,
               const double* tol, const double* tolConv, int* info, double* work, const int* lwork,
               int* state);

// The logging wrappers: the header lines on a starting call (-1) with flags &
// 0x40, the iterates with 0x80, the per-system counts (resCount, jacCount,
// element systemNumber - 1, counted only for 1 <= systemNumber <=
// numberOfSystems), the failure report when INFO != 1 (with 0x40, or without
// quiet 0x400) and the summary after success with 0x40. *failed is set to 1 on
// every INFO != 1 and never cleared. They return QorNL's result.
//
// One QorNLState for the whole process, shared by every caller: systems solved
// through it must not interleave their calls.
// Clears that process-wide QorNLState (with the run's state).
void resetStaticQorNLState();
int QorNLLoggedStatic(int* ido, const int* type, const int* n, double* x, double* fvec,
                      double* fjac, const double* tol, int* info, double* work, const int* lwork,
                      const int* flags, const int* systemNumber, const double* time, int* resCount,
                      int* jacCount, const int* numberOfSystems, int* failed);
int QorNLLogged(int* ido, const int* type, const int* n, double* x, double* fvec, double* fjac,
                const double* tol, const double* tolConv, int* info, double* work, const int* lwork,
                int* state, const int* flags, const int* systemNumber, const double* time,
                int* resCount, int* jacCount, const int* numberOfSystems, const char* const* names,
                int* failed);
int QorNLLoggedUnnamed(int* ido, const int* type, const int* n, double* x, double* fvec,
                       double* fjac, const double* tol, const double* tolConv, int* info,
                       double* work, const int* lwork, int* state, const int* flags,
                       const int* systemNumber, const double* time, int* resCount, int* jacCount,
                       const int* numberOfSystems, int* failed);
int QorNLLoggedOneTol(int* ido, const int* type, const int* n, double* x, double* fvec,
                      double* fjac, const double* tol, int* info, double* work, const int* lwork,
                      int* state, const int* flags, const int* systemNumber, const double* time,
                      int* resCount, int* jacCount, const int* numberOfSystems, int* failed);

// The wrapper of generated model code: everything of QorNLLogged, plus the
// residual test (a value not strictly inside +-DBL_MAX turns a starting call
// into -1 and any other code into code + 100), pivoting into the n ints after
// the 20 of state, the flags word and forceNewton passed on, the tag
// registration with 0x20000, and the tag, simulation flag (0 during
// initialization) and help-printed flag handed to the failure report.
int QorNLModel(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
               double tolConv, int* info, double* work, int lwork, int* state, int flags,
               int forceNewton, int systemNumber, double time, int* resCount, int* jacCount,
               int numberOfSystems, const char* const* names, const double* nominal, int* failed,
               const char* tag, int simulation, int* helpPrinted);
int QorNLModelNoTag(int* ido, int type, int n, double* x, double* fvec, double* fjac, double tol,
                    double tolConv, int* info, double* work, int lwork, int* state, int flags,
                    int forceNewton, int systemNumber, double time, int* resCount, int* jacCount,
                    int numberOfSystems, const char* const* names, const double* nominal,
                    int* failed);
int QorNLModelNoTagNoForce(int* ido, int type, int n, double* x, double* fvec, double* fjac,
                           double tol, double tolConv, int* info, double* work, int lwork,
                           int* state, int flags, int systemNumber, double time, int* resCount,
                           int* jacCount, int numberOfSystems, const char* const* names,
                           const double* nominal, int* failed);

// The short summary of a successful solve (information lines): the largest
// |fvec(i)|, the accumulated counts of the system, the iterates and the
// residual.
void QorNLSummary(const int* systemNumber, const int* n, const double* x, const double* fvec,
                  const int* resCount, const int* jacCount, const int* numberOfSystems,
                  const char* const* names);

// The failure report of a nonlinear system, on unit 1 of the printers (the
// values of the solution and the residual on unit 0). R is the packed factor
// in the work array, or null. The help text goes out unless *helpPrinted is
// set, and sets it. simulation 0 means during initialization.
void reportNonlinearFailure(const double* time, const int* systemNumber, const int* info,
                            const int* n, const int* type, const double* tol, const double* x,
                            const double* fvec, const int* resCount, const int* jacCount,
                            const int* numberOfSystems, const char* const* names, const double* R,
                            const char* tag, int simulation, int flags, int* helpPrinted);

}  // namespace solvers
