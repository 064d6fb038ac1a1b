#pragma once
// The two routines that generated model code uses for its small linear
// systems. Numerical-core style: every argument by pointer, 1-based,
// column-major. Both return 0; the outcome is in IERR.

namespace solvers {

// Zeroes A(1..N, 1..N) and B(1..N), IERR = 0. With LDA < N it reports the
// matrix as too large on unit 1, sets IERR = 1 and changes nothing.
int dsClearMatrix(double* A, const int* LDA, const int* N, double* B, int* IERR);

// Factors A with DGECO and solves A*x = B in place. A system with
// 1 + 0.01*RCOND <= 1, or a NaN RCOND, counts as singular: three lines on
// unit 1, IERR = 1 and B untouched. Otherwise IERR = 0.
int dsSolveChecked(double* A, const int* LDA, const int* N, double* B, double* Z, int* IPVT,
                   int* IERR);

}  // namespace solvers
