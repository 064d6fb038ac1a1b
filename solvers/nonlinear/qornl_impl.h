#pragma once
// Internals of the nonlinear solver: 1-based views, the persistent positions
// of QorNLWork and QorNLState, the trust-region building blocks and the core
// iteration. Only solvers/ and its tests include this.

#include "base/one_based.h"
#include "kernel/codes/dsblock_layout.h"

namespace solvers::detail {

using base::Mat1;
using base::Vec1;

// Persistent doubles, elements 0 to 19 of QorNLWork.
enum PersistentDouble : int {
    kActred = 0,
    kDelta = 1,
    kFnorm = 2,
    kFnorm1 = 3,
    kPnorm = 4,
    kPrered = 5,
    kRatio = 6,
    kLastRate = 7,  // the last step over the one before, both whole Newton steps
    kTemp = 8,
    kStartResidual = 9,  // the unscaled residual norm where the solve started
    kJacSaved = 10,  // three doubles of the difference Jacobian
    kLastStep = 13,  // the last accepted step, measured at the point it reached
    kPerturbSize = 14,
    kPerturbation = 15,
    kFnormAtSearch = 16,
    kLastNegative = 17,
    kLastPositive = 18,
    kStartSize = 19,  // the largest |x(j)| of the start point
};

// Persistent ints, elements 0 to 19 of QorNLState.
enum PersistentInt : int {
    kNfev = 0,
    kNjev = 1,
    kDiagSearch = 2,  // 0 none, 1 after a failure, 2 started from the console
    kIter = 3,
    kPendingInfo = 4,   // the INFO that ends a diagnostic search
    kKeepResidual = 5,  // 1: the search ends with fvec as it stands (not unscaled)
    kConvergenceCheck = 6,  // 1 while the Jacobian at a point judged converged is evaluated
    kFullStep = 7,  // 1: the step under trial is the whole Newton step
    kNcfail = 8,
    kNcsuc = 9,
    kNslow1 = 10,
    kNslow2 = 11,
    kJacStatus = 12,
    kFirstJacobian = 13,
    kJeval = 14,
    kSing = 15,
    kJacSavedInts = 16,  // two ints of the difference Jacobian
    kPerturbIndex = 18,  // 0 none, k perturbed, -1 differences from now on
    kBracket = 19,       // n = 1 bracket flags; n > 1 never re-evaluate
};

// Bracket flags of the single-equation search.
inline constexpr int kBracketNegative = 1;
inline constexpr int kBracketPositive = 2;
inline constexpr int kBracketBisected = 4;
inline constexpr int kBracketSignKnown = 8;
inline constexpr int kBracketSignPositive = 0x10;
inline constexpr int kBracketTookEnd = 0x40;

// Bits of the run's flags word that the solver reads.
inline constexpr int kFlagSummary = kernel::kFlagLogNonlinearResults;
inline constexpr int kFlagIterates = kernel::kFlagLogNonlinearIterations;
inline constexpr int kFlagDebug = kernel::kFlagNonlinearDebug;
inline constexpr int kFlagQuiet = kernel::kFlagQuiet;
inline constexpr int kFlagRegisterTags = kernel::kFlagNonlinearSummary;

inline constexpr double kLargest = 1.7976931348623157e308;
inline constexpr double kEpsilon = 0x1p-52;
inline constexpr double kSqrtEpsilon = 1.4901161193847656e-08;

// safeNorm2 with the largest double for a non-finite result (also n = 1).
double finiteNorm(int n, const double* x);
// safeNorm2 with the largest double for a NaN (a single infinite element stays).
double normOrLargest(int n, const double* x);

// Applies the two sets of Givens rotations coded in v and w to the m x n
// matrix a (leading dimension lda).
void r1mpyq(const int* m, const int* n, double* a, const int* lda, const double* v,
            const double* w);
// Updates the row-packed factor s (ls elements) by the rank-one change u v^T,
// u read through the permutation P (null: identity). sing := 1 when a
// diagonal element of the result is 0.
void r1updt(const int* m, const int* n, double* s, const int* ls, const double* u, double* v,
            double* w, int* sing, const int* P);
// The dogleg step from the row-packed R, diag, qtb and delta into x (the
// negative step, in variable order). force: the Gauss-Newton direction
// whatever its length. wa1, wa2: work of n.
void dogleg(const int* n, const double* r, const int* lr, const double* diag, const double* qtb,
            const double* delta, double* x, double* wa1, double* wa2, const int* P, int force);
// Forms the orthogonal factor Q of qrfac in q (m x m).
void qform(const int* m, const int* n, double* q, const int* ldq, double* wa);
// Householder QR of a (m x n), with column pivoting into ipvt when pivot is
// nonzero. flags & 0x100 with pivoting: the small-pivot texts (names and x
// may be null).
void qrfac(const int* m, const int* n, double* a, const int* lda, int pivot, int* ipvt,
           const int* lipvt, double* rdiag, double* acnorm, double* wa, const char* const* names,
           const double* x, int flags);

// Status of fdjacRev.
inline constexpr int kJacStart = 0;
inline constexpr int kJacEvaluated = 1;  // in: evaluated; out: evaluate f at x
inline constexpr int kJacFailed = 2;     // in: that evaluation failed; out: gave up
inline constexpr int kJacDone = 0;       // out: fjac complete

// Difference Jacobian by reverse communication. savedDoubles: the perturbed
// variable's old value, h and w; savedInts: the column (or group) and its
// direction. unit: the size of an unknown without a nominal value, below
// which its increment does not shrink (1 keeps the classic w max(|x|, 1)).
void fdjacRev(int* status, const int* n, double* x, double* fvec, double* fjac, const int* ldfjac,
              const int* ml, const int* mu, const double* nominal, double* fsave, double* xsave,
              double* savedDoubles, int* savedInts, int central, int checkTexts,
              const char* const* names, int compare, double unit = 1.0);

// The core iteration behind QorNL. Returns jeval.
int QorNLIterate(int* ido, int mode, int n, double* x, double* fvec, double* fjac, int ldfjac,
                 double xtol, double tolc, int maxfev, int ml, int mu, const double* nominal,
                 double* diag, double* rscale, double factor, int* info, int* nfev, int* njev,
                 double* R, int lr, double* wa1, double* wa2, double* wa3, double* wa4, double* wa5,
                 int firstJacobianGiven, double* persistent, int* state, const char* const* names,
                 int* P, int flags, int forceNewton);

// The console poll the solver calls on every call; a test may replace it.
// Returns 1 when the user asked to stop the nonlinear solver.
using ConsolePoll = int (*)(int nfev, int n, const double* x, const char* const* names);
ConsolePoll setConsolePoll(ConsolePoll poll);  // null restores the kernel's; returns the old one

// The one QorNLState of QorNLLoggedStatic.
int* staticQorNLState();

}  // namespace solvers::detail
