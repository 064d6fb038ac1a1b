#pragma once
// The min-max optimizer RPMMOS: minimizes the largest of a set of functions of
// n tuners (a smoothed maximum when there are several) subject to functions
// that must equal 1 or stay at most 1, and to bounds, by reverse
// communication: the caller evaluates every function at the x it is handed
// and calls again. Gradients come from finite differences inside. Underneath,
// RPSLS1 partitions the work and drives a sequential least-squares quadratic
// programming core (damped BFGS on an LDL' factor, L1 merit function,
// inexact line search).
//
// Nothing here prints: every failure goes through RPERRT, which leaves its
// text in the message buffer (matfiles/amat.h) and its number in the run's
// last-optimizer-error field. State between calls lives in the optimizer
// group of the current KernelState and in the caller's work arrays, so one
// optimization runs at a time per run.

#include <cstdint>

namespace solvers {

// Error numbers of the optimizer (12 to 16 are the subsolvers',
// solvers/optimizer/least_squares.h).
inline constexpr int kMmosBadMode = 1;
inline constexpr int kMmosNothingMinimized = 2;
inline constexpr int kSls1WorkTooSmall = 3;
inline constexpr int kSls1DimensionError = 4;
inline constexpr int kSls1NnlsIterations = 5;
inline constexpr int kSls1Incompatible = 6;
inline constexpr int kSls1Singular = 7;
inline constexpr int kSqpIterationLimit = 8;
inline constexpr int kSqpSingular = 9;
inline constexpr int kSqpPositiveDirectional = 10;
inline constexpr int kSqpUpdateDivision = 11;

// MODE of RPMMOS.
inline constexpr int kMmosStart = 0;
inline constexpr int kMmosNewIteration = 1;  // evaluate at x, call again
inline constexpr int kMmosLineSearch = 2;    // evaluate at x, call again
inline constexpr int kMmosDifference = 3;    // evaluate at x, call again
inline constexpr int kMmosFinished = 4;      // result 0 converged, 1 failed

// Function types.
inline constexpr int kMmosMinimized = 0;
inline constexpr int kMmosInequality = 1;  // f <= 1
inline constexpr int kMmosEquality = 2;    // f = 1

// Work lengths of RPMMOS for n tuners and m functions, and of its SQP section.
constexpr std::int64_t mmosRealWorkLength(std::int64_t n, std::int64_t m) {
    return 5 * n * n + 4 * n * m + 29 * n + 11 * m + 24;
}
constexpr std::int64_t mmosIntWorkLength(std::int64_t n, std::int64_t m) {
    return 2 * n + 2 * m + 2;
}
constexpr std::int64_t sqpWorkLength(std::int64_t n, std::int64_t m) {
    return 5 * n * n + 3 * n * m + 26 * n + 8 * m + 24;
}
// The least SQP work RPSLS1 accepts for n tuners, u constraints, meq equalities.
constexpr std::int64_t sls1RequiredLength(std::int64_t n, std::int64_t u, std::int64_t meq) {
    const std::int64_t n1 = n + 1;
    const std::int64_t mineq = u - meq + 2 * n1;
    const std::int64_t v = (2 * n1 + u) * (n1 + 1) + (u + 2 * n + n1 * n1 + 3 + 3 * n1) - 1;
    const std::int64_t eq = n1 * meq > n1 ? n1 * meq : n1;
    return n1 + 2 * mineq + v + (mineq + 2) * (n1 + 1) + eq;
}

// Reports an optimizer error: "\nRPERRT ERROR %d: %-*.*s\n" with the number
// and the text padded or cut to exactly length characters into the message
// buffer, the number into the run's lastOptimizerError. Prints nothing.
// Returns 1.
int RPERRT(const int* number, const char* text, const int* length);

// One call of the optimizer.
//   x        in/out  n tuners; on return the next point to evaluate
//   f        in      m function values at x
//   types    in      m function types (0 minimized, 1 f <= 1, 2 f = 1; others
//                    take no part); at least one 0
//   acc      in      convergence tolerance
//   iter     in/out  the iteration limit on the first call; afterwards the
//                    iterations done
//   delta    in      relative difference step; <= 0 the scheme's default
//   xscale   in/out  n typical magnitudes; all set to 1 when xscale(1) <= 0
//   xl, xu   in      n bounds (read on the first call)
//   diffKind in      1 forward differences, else central
//   banner   in      on the first call, anything but 1 stores the banner text
//   MODE     in/out  0 on the first call; on return 1, 2 or 3 (evaluate f at x
//                    and call again) or 4 (finished)
//   w, iw    work    mmosRealWorkLength(n, m), mmosIntWorkLength(n, m)
// Returns 0, or 1 after a failure (MODE 4; error number and text by RPERRT).
int RPMMOS(double* x, const int* n, const double* f, const int* m, const int* types,
           const double* acc, int* iter, const double* delta, double* xscale, const double* xl,
           const double* xu, const int* diffKind, const int* banner, int* MODE, double* w,
           int* iw);

// Checks and partitions the SQP work, then runs the core one step.
//   u, meq, la   constraints (equalities first), equalities, rows of a (>= 1)
//   x            in/out n; moved into [xl, xu] on the start
//   F, c, g, a   objective, u constraint values (c >= 0 wanted, c = 0 for
//                the equalities), gradient, u x n constraint Jacobian
//   iter         in/out on the start the iteration limit, then the count
//   mode         in/out 0 start, 1 values at x ready, -1 gradients ready; on
//                return 1 values wanted, -1 gradients wanted, 0 converged; a
//                work array shorter than sls1RequiredLength: mode := that
//                length (at least 9) and error 3
//   w, lw, jw    SQP work and its length, int work of 2n + u + 2
// Returns 1 after a failure (errors 3 to 11, or a subsolver's), else 0.
int RPSLS1(const int* u, const int* meq, const int* la, const int* n, double* x, const double* xl,
           const double* xu, const double* F, const double* c, const double* g, const double* a,
           const double* acc, int* iter, int* mode, double* w, const int* lw, int* jw);

}  // namespace solvers
