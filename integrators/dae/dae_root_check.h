#pragma once
// The DAE root check RPDAB2 of the DASSL family (DASSL, ODASSL): drives the
// root locator DROOTS (integrators/common/root_locator.h) from the BDF history
// of the step, interpolated with DASSL's DDATRP.

#include "integrators/common/root_locator.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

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

// What the root check takes from its driver beside the vectors: the model is
// not in ODE form, the evaluation where a check ends when the method wants
// the model evaluated once more there (DASSL's extra evaluation at output
// points; null: none) and the model's run flags, all from the call.
struct RootCheckRun {
    bool daeForm = false;
    kernel::TimeServiceFn endEvaluation = nullptr;
    int* const* runFlags = nullptr;
};
// The run of a driver's call; notesEvaluation: the method wants the
// evaluation where a check ends.
RootCheckRun rootCheckRun(const kernel::IntegratorCall& call, bool notesEvaluation);

// The DAE root check. JOB 1, 2, 3 as above (others as 1); CTX handed to G;
// Y, YP (NEQ) overwritten with interpolated values; PHI, PSI, KOLD the BDF
// history at TN; G0, G1, GX (NG) work; JROOT (NG) out; IRT out as above;
// INFO3 the driver's intermediate-output flag; RWORK, IWORK the driver's
// arrays (positions above). For a DAE model (RUN.daeForm) the check sets the
// crossing search flag of the RunFlagsBlock; with RUN.notesEvaluation every
// check that ends without a pending failure runs the model's extra
// evaluation at its end time and records it in the run's root-check mark.
// Result 1: G failed where that is fatal (traced "RPDAB2"), else 0.
int RPDAB2(const int* JOB, int* CTX, kernel::IndicatorFn G, const int* NG, const int* NEQ,
           double* TN, double* TOUT, double* Y, double* YP, double* PHI, double* PSI,
           const int* KOLD, double* G0, double* G1, double* GX, const int* JCROSS, int* JROOT,
           int* IRT, const double* UROUND, const int* INFO3, double* RWORK, int* IWORK,
           double* RPAR, int* IPAR, const RootCheckRun& RUN);

}  // namespace integrators
