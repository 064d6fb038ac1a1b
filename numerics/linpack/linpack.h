#pragma once
// Dense and banded LU with partial pivoting (the LINPACK routines).
// Numerical-core style: every argument by pointer, 1-based, column-major.
// Every routine returns 0; the outcome is in INFO or RCOND.

namespace numerics {

// Factors A(1..N, 1..N) (leading dimension LDA >= N) by Gaussian elimination
// with partial pivoting.
//   A     in/out  U and the negated multipliers of L on return
//   IPVT  out     N pivot rows; IPVT(N) = N
//   INFO  out     0, or k when the pivot of step k is exactly 0.0 (the
//                 factorization goes on; DGESL would divide by zero)
// N <= 0 touches nothing and gives INFO = 0.
int DGEFA(double* A, const int* LDA, const int* N, int* IPVT, int* INFO);

// Solves A*x = B (JOB = 0) or A'*x = B (JOB != 0) with the factors of DGEFA or
// DGECO; B(1..N) is overwritten with x. No test for zero pivots.
int DGESL(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
          const int* JOB);

// Factors a band matrix in band storage: column j of the matrix in column j
// of ABD, its diagonal in row M = ML+MU+1, rows 1..ML room for the fill-in;
// LDA >= 2*ML+MU+1. IPVT and INFO as for DGEFA; N <= 0 touches nothing.
int DGBFA(double* ABD, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
          int* INFO);

// Solves with the factors of DGBFA; JOB as for DGESL.
int DGBSL(const double* ABD, const int* LDA, const int* N, const int* ML, const int* MU,
          const int* IPVT, double* B, const int* JOB);

// DGEFA and DGESL for A in full storage with no nonzero more than ML rows
// below or MU columns right of the diagonal: the same results (but for the
// sign of a zero) at the cost of a band. IPVT and INFO as for DGEFA; the
// solve needs the ML and MU of the factorization.
int dgefaInBand(double* A, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
                int* INFO);
int dgeslInBand(const double* A, const int* LDA, const int* N, const int* ML, const int* MU,
                const int* IPVT, double* B, const int* JOB);

// The 1-norm of A, then DGEFA, then the estimate of the reciprocal condition
// number RCOND (0.0 when the 1-norm is 0). Z(1..N) is work and returns the
// approximate null vector. N <= 0 touches nothing and gives RCOND = 0.
int DGECO(double* A, const int* LDA, const int* N, int* IPVT, double* RCOND, double* Z);

}  // namespace numerics
