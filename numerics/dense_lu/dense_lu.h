#pragma once
// The dense LU of the integrators' iteration matrices: DGEFA and DGESL below
// kBlockedLuFrom, the optimized library's blocked factorization and solve
// from there on. Numerical-core style: every argument by pointer, 1-based,
// column-major. Both return 0; the outcome is in INFO.

namespace numerics {

// The order from which the blocked LU is faster (measured on both sides of
// it). Below it the factors, pivots and solutions are DGEFA's and DGESL's,
// bit for bit.
inline constexpr int kBlockedLuFrom = 64;

// Factors A(1..N, 1..N) (leading dimension LDA >= N) with partial pivoting.
//   A     in/out  the factors, in a layout only denseLuSolve reads: DGEFA's
//                 below kBlockedLuFrom; from there on U and the unit lower
//                 L, rows interchanged across the whole matrix
//   IPVT  out     N pivot rows, as DGEFA's: row k was interchanged with
//                 row IPVT(k) at step k
//   INFO  out     0, or as DGEFA gives it: the last step k whose pivot is
//                 exactly 0.0 (the factorization goes on; the solve would
//                 divide by zero)
// N <= 0 touches nothing and gives INFO = 0.
int denseLuFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO);

// Solves A*x = B (JOB = 0) or A'*x = B (JOB != 0) with the factors of
// denseLuFactor for the same N; B(1..N) is overwritten with x. No test for
// zero pivots.
int denseLuSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                 const int* JOB);

// True where the blocked LU is linked in (where it is not, every order takes
// DGEFA and DGESL).
bool blockedLuLinked();

}  // namespace numerics
