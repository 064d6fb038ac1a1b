#pragma once
// Dense linear systems A*x = b with a condition check: an LU factorization is
// accepted when its reciprocal condition estimate exceeds a tolerance;
// otherwise the system counts as singular and gets the minimum-norm solution
// of a rank-revealing complete orthogonal factorization (QR with column
// pivoting, then RZ). Numerical-core style: every argument by pointer,
// 1-based vectors, column-major matrices; every routine returns 0 and its
// outcome travels in the status or error argument. Nothing allocates.
//
// Status: 0 solved regularly; 1 singular but consistent: minimum-norm solution
// returned, flags(i) = 1 for each variable the equations do not determine;
// 2 refused (inconsistent, or a non-finite solution).
// Flags always follow the caller's numbering of the variables.
//
// What a minimum-norm solution may leave unexplained is bounded relative to
// the size of the system, so the unit of the equations does not decide
// whether a system is consistent: in linSolveMinNorm the components of Q'b
// beyond the rank by tol * max(|b|, |A| * |x|) (infinity norms); in
// linSolveEquilibrated the residual of a rank-deficient solve by tol * |b|,
// or the rounding of A*x where that is more, 10 n 2^-52 |A| |x| (x0 counts
// into |x| where given). The full-rank retry of linSolveEquilibrated counts
// only where it leaves under a hundredth of the lower rank's residual, its
// rounding included; else the rank-deficient answer and its refusal stand.

namespace solvers {

// The tolerances of the wrappers: 1e7 and 1e11 times 2^-52.
inline constexpr double kLinearSystemTolerance = 2.220446049250313e-09;
inline constexpr double kRelaxedLinearSystemTolerance = 2.220446049250313e-05;

// Bits of the factorization state word of linSolveEquilibrated.
inline constexpr int kLinStateFactorMask = 3;
inline constexpr int kLinStateLu = 1;
inline constexpr int kLinStateQr = 2;
inline constexpr int kLinStateRowsScaled = 0x100;
inline constexpr int kLinStateColumnsScaled = 0x200;

// Method flags of linSolveEquilibrated.
inline constexpr int kLinMethodSkipLu = 1;
inline constexpr int kLinMethodEquilibrate = 2;

// The plain core.
//   mode   0: LU attempt first; 1: the singular path at once; anything else:
//          status 0 with x unchanged
//   A      in/out  N x N, leading dimension LDA >= N; the singular path works
//                  on A itself, which then holds the QR and RZ factors
//   x      in/out  right-hand side, solution on return
//   tol    in      rcond threshold of the LU path, RCOND of the rank test and
//                  the relative bound on what a minimum-norm solution may
//                  leave unexplained (above)
//   flags  out     N variable flags
//   rwork  work    N*N + 4N doubles
//   iwork  work    2N ints: column pivots, then scratch
//   status out     0, 1 or 2 as above; N < 0 or LDA < max(1, N), and a NaN or
//                  infinite element of A or b (a magnitude of the largest
//                  double counts), give 2 and touch nothing
int linSolveMinNorm(const int* mode, double* A, const int* LDA, const int* N, double* x,
                    const double* tol, int* flags, double* rwork, int* iwork, int* status);

// linSolveMinNorm with the default tolerance and the singular-system lines on
// unit 1: status 1 is reported only when reportSwitch is 1 and flagsWord has
// 0x1000; status 2 always, with error = 1. iwork: 3N ints (flags, pivots,
// scratch); rwork: N*N + 4N doubles.
int linSolveReport(const int* systemNumber, const int* mode, double* A, const int* LDA,
                   const int* N, double* x, const double* time, const int* reportSwitch,
                   const int* flagsWord, double* rwork, int* iwork, int* error);

// The full core: optional equilibration, factors kept in the caller's work for
// further right-hand sides (the state word), an optional reference vector x0,
// a rank test with one retry, residual and finiteness checks with their
// message lines. A is never changed.
//   methodFlags  in      kLinMethodSkipLu | kLinMethodEquilibrate
//   x0           in      N doubles or null; with it the result is the solution
//                        nearest to x0 in the singular case
//   pivots       in/out  N + 1 ints: LU pivots or column permutation, then the
//                        rank of stored QR factors (kept)
//   rwork        in/out  N*N + 6N doubles (kept)
//   state        in/out  0 to factor; kLinStateLu/kLinStateQr with the
//                        scaling bits while factors are stored
//   names        in      N texts or null, for the messages
//   options      in      null, or at least 3 ints: options[2] != 0 keeps the
//                        checks from setting status 2 (their lines still
//                        appear); options[0] is the wrappers' tolerance choice
int linSolveEquilibrated(const int* methodFlags, const double* A, const int* LDA, const int* N,
                         double* x, const double* x0, const double* tol, int* pivots,
                         double* rwork, int* flags, int* state, int* status,
                         const int* systemNumber, const char* const* names, const int* options);

// linSolveEquilibrated with the tolerance choice (the relaxed one when
// options, at least 3 ints, has options[0] != 0) and the singular-system lines. iwork: 2N + 1 ints (pivots,
// rank, flags); rwork: N*N + 6N doubles. Status 1 is reported only when
// reportSwitch is 1 and reportLevel >= 80; status 2 always, with error = 1.
int linSolveReportNamed(const int* systemNumber, const int* methodFlags, const double* A,
                        const int* LDA, const int* N, double* x, const double* x0,
                        const double* time, const int* reportSwitch, const int* reportLevel,
                        double* rwork, int* iwork, int* state, const char* const* names,
                        int* error, const int* options);

// linSolveReportNamed without x0 and options.
int linSolveNamed(const int* systemNumber, const int* methodFlags, const double* A,
                  const int* LDA, const int* N, double* x, const double* time,
                  const int* reportSwitch, const int* reportLevel, double* rwork, int* iwork,
                  int* state, const char* const* names, int* error);

// linSolveReportNamed without x0.
int linSolveNamedOptions(const int* systemNumber, const int* methodFlags, const double* A,
                         const int* LDA, const int* N, double* x, const double* time,
                         const int* reportSwitch, const int* reportLevel, double* rwork,
                         int* iwork, int* state, const char* const* names, int* error,
                         const int* options);

// linSolveReportNamed without x0, names and options.
int linSolveSimple(const int* systemNumber, const int* methodFlags, const double* A,
                   const int* LDA, const int* N, double* x, const double* time,
                   const int* reportSwitch, const int* reportLevel, double* rwork, int* iwork,
                   int* state, int* error);

// Request codes of QORLIN.
inline constexpr int kQorlinDone = 0;
inline constexpr int kQorlinEvaluateAtOrigin = 1;
inline constexpr int kQorlinEvaluateColumn = 3;

// Reverse-communication solve of f(x) = A*x - b = 0 for an affine f that the
// caller evaluates: start with InvRev < 0; while InvRev != 0 on return,
// evaluate f at x and call again. n + 1 evaluations build A, then
// linSolveReport solves (mode 0) and x holds the solution (also after a
// refusal). A wrong InvRev (0, 2, above 3, or a column counter out of range)
// or a bad LDA prints one line on unit 1 and gives InvRev 0 with error 1.
//   w      N*N + 5N doubles: b, then the work of linSolveReport
//   iwork  3N ints (at least 1): the column counter, then that work
int QORLIN(int* InvRev, const int* n, double* x, const double* f, double* A, const int* lda,
           double* w, int* iwork, const double* time, const int* reportSwitch,
           const int* flagsWord, const int* systemNumber, int* error);

}  // namespace solvers
