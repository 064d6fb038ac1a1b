#pragma once
// Root finding on the model's indicator functions between integration steps:
// the locator DROOTS (Illinois-modified secant method by reverse
// communication, shared by every method with roots) and the DAE root check
// RPDAB2 that drives it from the BDF history of the DASSL family.
//
// Shared rules of the locator: a sign change between a left value GL and a
// right value GR (sign of 0 and -0 is +1) counts unless JCROSS = 1 and
// GL > 0, or JCROSS = -1 and GL < 0; a zero right value always counts as a
// zero, whatever JCROSS; JROOT at convergence ignores JCROSS. A failed
// indicator evaluation (status 1) makes the search bisect towards the left
// end; the first successful evaluation after failures (status 2) without a
// change ends the search.

#include "kernel/driver/integrator_interface.h"

namespace integrators {

// What the methods' locators do differently.
struct RootLocatorRules {
    // Where a search ends when the first successful evaluation after failed
    // ones shows no change: false at that trial point, the last point where
    // the functions could be evaluated (DAE methods); true at the current
    // right end, the point whose evaluation failed last (LSODAR).
    bool endAtFailedRightEnd = false;
};
inline constexpr RootLocatorRules kDaeRootRules{false};
inline constexpr RootLocatorRules kLsodarRootRules{true};

// Search status of one check, shared by the caller and the locator.
inline constexpr int kRootEvalOk = 0;       // all succeeded, or a change seen since a failure
inline constexpr int kRootEvalFailed = 1;   // the latest evaluation failed
inline constexpr int kRootEvalRecovered = 2;  // an earlier one failed, the latest succeeded

// JFLAG of DROOTS.
inline constexpr int kRootStart = 0;      // in: start over [X0, X1]
inline constexpr int kRootEvaluate = 1;   // out: evaluate g at X into GX; in: GX holds it
inline constexpr int kRootFound = 2;      // out: X is a root, JROOT marks the functions
inline constexpr int kRootZeroAtEnd = 3;  // out: no change but a zero at X = X1
inline constexpr int kRootNone = 4;       // out: no root in the interval, X = X1

// Locates the first root of g in (X0, X1] (every argument by reference).
// NG functions; HMIN the root tolerance; G0, G1, GX (NG doubles) values at
// X0, X1 and the trial point, updated as the interval shrinks; JCROSS (NG)
// the counted directions; JROOT (NG) out; IMAX, LAST, ALPHA, X2 the
// locator's state across calls; a trial point within TOUTTOL of TOUT snaps
// onto TOUT when TOUTTOL < HMIN/2; STATUS the search status above. Returns 0.
int DROOTS(const int* NG, const double* HMIN, int* JFLAG, double* X0, double* X1, double* G0,
           double* G1, double* GX, double* X, const int* JCROSS, int* JROOT, int* IMAX, int* LAST,
           double* ALPHA, double* X2, const double* TOUTTOL, const double* TOUT, int* STATUS,
           const RootLocatorRules& rules = kDaeRootRules);

// Positions the DAE root check keeps in the drivers' work arrays (1-based);
// RPDAB1 and RPDAB1O lay them out alike. IWORK(19) is also the step flag of
// the event check outside a search.
inline constexpr int kRwRootT0 = 41;     // left end of the interval still to search
inline constexpr int kRwRootTlast = 42;  // T of the driver's latest return
inline constexpr int kRwRootAlpha = 43;  // Illinois factor of the locator
inline constexpr int kRwRootX2 = 44;     // latest trial point
inline constexpr int kIwRootNge = 16;    // indicator evaluations of the problem
inline constexpr int kIwRootFound = 18;  // 1: the latest return was at a root
inline constexpr int kIwRootLast = 19;   // the end the locator replaced last (1 right)
inline constexpr int kIwRootImax = 20;   // function leading the search

// JOB of RPDAB2.
inline constexpr int kRootCheckStart = 1;     // start of a problem
inline constexpr int kRootCheckContinue = 2;  // start of a continuation call
inline constexpr int kRootCheckStep = 3;      // after a step

// IRT of RPDAB2.
inline constexpr int kRootNoRoot = 0;
inline constexpr int kRootAtT0 = 1;         // root at T0, Y and YP interpolated there
inline constexpr int kRootLastEvaluable = 14;  // stopped at the last evaluable point
inline constexpr int kRootTooNearStart = -1;   // JOB 1: zero at and just after the start

// The DAE root check. JOB 1, 2, 3 as above (others as 1); CTX handed to G;
// Y, YP (NEQ) overwritten with interpolated values; PHI, PSI, KOLD the BDF
// history at TN; G0, G1, GX (NG) work; JROOT (NG) out; IRT out as above;
// INFO3 the driver's intermediate-output flag; RWORK, IWORK the driver's
// arrays (positions above). For a DAE model the check sets the crossing
// search flag of the RunFlagsBlock; with method 8 every check that ends
// without a pending failure runs the model's extra evaluation at its end
// time and records it in the run's root-check mark. Result 1: G
// failed where that is fatal (traced "RPDAB2"), else 0.
int RPDAB2(const int* JOB, int* CTX, kernel::IndicatorFn G, const int* NG, const int* NEQ,
           double* TN, double* TOUT, double* Y, double* YP, double* PHI, double* PSI,
           const int* KOLD, double* G0, double* G1, double* GX, const int* JCROSS, int* JROOT,
           int* IRT, const double* UROUND, const int* INFO3, double* RWORK, int* IWORK,
           double* RPAR, int* IPAR);

}  // namespace integrators
