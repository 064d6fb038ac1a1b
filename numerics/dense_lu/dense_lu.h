#pragma once
// The dense LU of the integrators' iteration matrices: DGEFA and DGESL for
// the small systems; from kBlockedLuFrom on, the LU of the band for
// matrices whose nonzeros keep close to the diagonal (the blocked LU would
// update every zero), the optimized library's blocked factorization and its
// triangular solves for the others. Numerical-core style: every argument by
// pointer, 1-based, column-major. Both return 0; the outcome is in INFO.

namespace numerics {

// The order from which the blocked LU is faster on a full matrix (measured
// on both sides of it; below it the gain is at most 1.3x). Below it the
// factors, pivots and solutions are DGEFA's and DGESL's, bit for bit.
inline constexpr int kBlockedLuFrom = 64;

// From kBlockedLuFrom on, a matrix whose lower and upper bandwidths ML and
// MU stay below N * kBandedNumerator / kBandedDenominator together is
// factored within its band (measured: faster than the blocked LU below
// about 0.6 N, from n = 64 to 1000), with DGEFA's results.
inline constexpr int kBandedNumerator = 3;
inline constexpr int kBandedDenominator = 5;

// Factors A(1..N, 1..N) (leading dimension LDA >= N) with partial pivoting.
//   A     in/out  the factors, in a layout only denseLuSolve reads: DGEFA's
//                 (also within a band), or for the blocked form U and the
//                 unit lower L, rows interchanged across the whole matrix
//   IPVT  out     N pivot rows: row k was interchanged with row IPVT(k) at
//                 step k; IPVT(N) tells the solve the form: N for DGEFA's,
//                 N + ML + MU for the band's, -N for the blocked form
//   INFO  out     0, or as DGEFA gives it: the last step k whose pivot is
//                 exactly 0.0 (the factorization goes on; the solve would
//                 divide by zero)
// N <= 0 touches nothing and gives INFO = 0.
int denseLuFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO);

// Solves A*x = B (JOB = 0) or A'*x = B (JOB != 0) with the factors of
// denseLuFactor; B(1..N) is overwritten with x. No test for zero pivots.
int denseLuSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                 const int* JOB);

// True where the blocked LU is linked in (where it is not, every matrix
// takes DGEFA and DGESL).
bool blockedLuLinked();

// The blocked LU's kernel sets, by the library's names, from the least
// capable: SSE3, AVX, AVX2 with FMA, AVX-512. At load the library takes the
// most capable one the processor runs, from the processor alone: no value
// of the environment changes it, and the library prints nothing.
inline constexpr const char* kBlockedLuKernelSets[] = {"Prescott", "Sandybridge", "Haswell",
                                                       "SkylakeX"};

// The set in use ("" where the blocked LU is not linked in).
const char* blockedLuKernels();

// Whether the processor runs the named set's instructions.
bool processorRuns(const char* set);

// Makes the blocked LU run the named set (nullptr: the processor's own choice
// again), through the library's own selection; false, with the set in use
// left as it was, for a set the processor does not run. For tests and
// benchmarks: the results of sets differ in their last digits.
bool selectBlockedLuKernels(const char* set);

}  // namespace numerics
