#pragma once
// LU factorizations whose pivot choice the caller can steer: a flagged row
// (or column) competes with its magnitude times 0.9, so that the rows and
// columns of an earlier choice tend to be chosen again. Flags travel with the
// rows and columns they belong to. Numerical-core style: every argument by
// pointer, 1-based, column-major; every routine returns 0, the outcome is in
// INFO. None prints anything; argument errors go to the silent XERBLA with A
// untouched.

namespace numerics {

// Unblocked LU with weighted partial pivoting over min(M, N) steps.
//   A         in/out  M x N, leading dimension LDA >= max(1, M); L (unit
//                     diagonal not stored) below, U on and above the diagonal
//   IPIV      out     min(M, N) pivot rows
//   rowFlags  in/out  M flags or null; returned in the factored row order
//   INFO      out     0; k > 0: step k had a zero pivot (the elimination goes
//                     on); -1 M < 0, -2 N < 0, -4 LDA < max(1, M)
// Without flags the factors and pivots are those of LAPACK's DGETF2.
int DGETF2W(const int* M, const int* N, double* A, const int* LDA, int* IPIV, int* rowFlags,
            int* INFO);

// The same result, blocked like LAPACK's DGETRF with panels of the block size
// that ILAENV gives for DGETRF, each factored by DGETF2W.
int DGETRFW(const int* M, const int* N, double* A, const int* LDA, int* IPIV, int* rowFlags,
            int* INFO);

// K steps of LU with weighted complete pivoting. Rows 1..MSQ are the leading
// block: while step i <= MSQ only its rows are candidates (any nonzero pivot
// is accepted); later steps take any row and need a pivot above 1e-8 in
// magnitude. A candidate in a flagged row and a flagged column counts with
// 0.81. The pivot search goes row by row, each row left to right; the first
// largest candidate wins.
//   IPIV, JPIV  out     K pivot rows and columns
//   rowFlags    in/out  M flags or null;  colFlags  in/out  N flags or null
//   INFO        out     0; k > 0 the first step without an acceptable pivot
//                       (nothing exchanged there, the elimination goes on);
//                       -1 M < 0, -2 N < 0, -3 K < 0 or K > min(M, N),
//                       -5 LDA < max(1, M)
int DGEFF2(const int* M, const int* N, const int* MSQ, const int* K, double* A, const int* LDA,
           int* IPIV, int* JPIV, int* rowFlags, int* colFlags, int* INFO);

}  // namespace numerics
