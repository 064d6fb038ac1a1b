#pragma once
// Root finding on the model's indicator functions between integration steps:
// the locator DROOTS (Illinois-modified secant method by reverse
// communication, shared by every method with roots; the DASSL family drives
// it from its BDF history in integrators/dae/dae_root_check.h).
//
// Shared rules of the locator: a sign change between a left value GL and a
// right value GR (sign of 0 and -0 is +1) counts unless JCROSS = 1 and
// GL > 0, or JCROSS = -1 and GL < 0; a zero right value always counts as a
// zero, whatever JCROSS; JROOT at convergence ignores JCROSS. A failed
// indicator evaluation (status 1) makes the search bisect towards the left
// end; the first successful evaluation after failures (status 2) without a
// change ends the search.

#include "kernel/state/integrator_call.h"

namespace integrators {

// The argument messages of the drivers with root functions (rpderr_).
namespace roots::rpderr {
inline constexpr int kNgNegative = 19;     // NG < 0
inline constexpr int kRootNearStart = 20;  // zero at the start and just after it
inline constexpr int kJcrossRange = 23;    // a JCROSS(i) not -1, 0 or 1
}  // namespace roots::rpderr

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

// Whether a sign change away from the left value counts under JCROSS, by
// the rules above.
bool crossingCounts(int jcross, double left);
// Whether one function has a root between a left and a right value by the
// rules above: a counted sign change, or a zero right value.
bool rootBetween(double left, double right, int jcross);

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

}  // namespace integrators
