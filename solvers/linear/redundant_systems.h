#pragma once
// Redundant and rank-deficient linear systems: which equations to keep and
// which unknowns to determine is chosen by a weighted LU factorization, every
// other unknown is fixed at a given value by an added equation, and the
// completed square system can go to an ordinary solver. The choice is sticky:
// the rows and unknowns of the previous choice are preferred (their
// competitors weigh 0.9) so that it does not flip between nearly equivalent
// alternatives. A check tells the caller when the choice would change; checks
// answer 0 while the model evaluates a Jacobian or linearizes (run flags
// element 3 nonzero, a missing block counting as 0).
//
// Sizes by value, arrays by pointer, 1-based in the comments, column-major.
// Integer work, S and status words are the caller's, kept between calls and
// zero before the first one. Nothing allocates.
//
// Square family: A is n x n (leading dimension n); rows 1..start always hold,
// rows start+1..end may vanish. Integer work iw (4n + 1 ints): the pivot
// history 1..n, flags n+1..2n, scratch pivots 2n+1..3n, the count c of kept
// equations at 3n+1 and the activity of row i at 3n+1+i. S is n x (n - start):
// column k selects the k-th free unknown (1, or 1/w(j) with weights w).
//
// Rectangular family: P is M x N (leading dimension ldp), rows 1..MSQ its
// leading block that must stay independent; n >= M, N is the length of each
// pivot vector. Integer work: row pivots 1..n, column pivots n+1..2n, row
// flags 2n+1..2n+M, column flags 2n+M+1..2n+M+N, then the scratch row and
// column pivots of a check (2n each). Status words: M row words, then N
// column words, with the bit values below.

namespace solvers {

inline constexpr int kRedundSelected = 1;
inline constexpr int kRedundSelectedBefore = 2;
inline constexpr int kRedundChosen = 4;
inline constexpr int kRedundChanged = 8;
inline constexpr int kRedundCountChanged = 16;

// Marks (1) the indices 1..n that the interchange history piv(1..k) does not
// bring into a pivot position; nothing when piv(1) is 0 (no history). A
// history that stops at a zero entry before k marks every index whose final
// position is beyond k or has no interchange recorded.
void redundMarkNonPivots(int k, int n, const int* piv, int* mark);
// The same for rows (nRows) and then for columns (nCols).
void redundMarkRowsCols(int ignored, int k, int nCols, int nRows, const int* rowPiv,
                        const int* colPiv, int* rowMark, int* colMark);

// Q (n x c, leading dimension n) := the first c rows of A transposed; with
// weights w each Q(j, i) is divided by w(j), then each row j of Q by
// 1 + sum_i |Q(j, i)|.
void redundScaledTranspose(const double* A, double* Q, int c, int n, const double* w);

// With recount: iw(3n+1) := start plus the number of rows among start+1..end
// with a nonzero element (NaN counts), the activity flags updated. Then the
// active rows are moved up in order when some are not. The tracked form moves
// b along and sets d(i-start) = 1.0 for a row that just became active (else
// 0.0) and d(end-start+i-start) = 0.0; d holds 2*(end-start) doubles.
void redundDropZeroRows(int recount, double* A, int ignored1, int ignored2, int start, int end,
                        int n, int* iw);
void redundDropZeroRowsTracked(int recount, double* A, int ignored1, double* b, int start,
                               int end, int n, int* iw, int ignored2, double* d);

// Chooses the unknowns of the c kept equations by DGETRFW on Q (the scaled
// transpose), the history's free unknowns flagged; the new pivots replace the
// history. On success S is rebuilt; after a zero pivot S stays as it was.
void redundSelectFree(const double* A, double* Q, int c, int start, int n, int* iw, double* S,
                      const double* w);
void redundSelectFreeNoScale(const double* A, double* Q, int c, int start, int n, int* iw,
                             double* S);

// 1 when a new choice would differ from S or would lose rank, else 0; the
// history stays.
[[nodiscard]] int redundCheckFree(const double* A, double* Q, int c, int n, int* iw,
                                  const double* S, const double* w);
[[nodiscard]] int redundCheckFreeNoScale(const double* A, double* Q, int c, int n, int* iw,
                                         const double* S);

// Chooses anew (c = iw(3n+1)), xf(1..n-start) := S'*x, and completes A and b:
// row i > c of A := column i-c of S, b(i) := xf(i-c), so the free unknowns
// stay at their current values.
void redundComplete(double* A, double* Q, double* b, int start, int ignored, int n, int* iw,
                    double* S, const double* x, double* xf);
// The same after redundDropZeroRowsTracked: a newly active row first gets the
// right-hand side its left-hand side has at x (d(end-start+i-start) := that
// value; d(i-start) := 0 when it is 0).
void redundCompleteTracked(double* A, double* Q, double* b, int start, int end, int n, int* iw,
                           double* S, const double* x, double* xf, double* d);
// Checks the existing choice and requests an event (run flags element 6 := 1)
// when it would change; completes A (when c differs from cPrev) and b with the
// existing S and the caller's xf.
void redundCompleteChecked(double* A, double* Q, double* b, int ignored, int cPrev, int n,
                           int* iw, const double* S, const double* xf);

// Complete-pivoting choice by DGEFF2 on a copy of P in Q (M x N). The leading
// block losing rank is a model error ("Redundant linear system was too
// singular, rank=%d\n"; an argument error "Internal error for redundant system
// argument=%d\n"). Rewrites every status word; with S (N x (N-r)) and xf it
// builds the selection of the r free columns and xf := S'*x.
void redundSelectFull(const double* P, double* Q, int ldp, int M, int N, int MSQ, int n, int* iw,
                      int* status, double* S, const double* x, double* xf);
// 1 when the complete-pivoting choice would change, else 0; nothing but Q and
// the scratch pivots changes.
[[nodiscard]] int redundCheckFull(const double* P, double* Q, int ldp, int M, int N, int MSQ,
                                  int n, int* iw, const int* status);

// Q := the selected rows of P (n elements each), then unit rows of the free
// columns up to row n (a row stays zero when no free column is left).
void redundGatherRows(const double* P, int ldp, double* Q, int ldq, int M, int n,
                      const int* status);
void redundGatherRowsTo(const double* P, double* Q, int ldp, int M, int n, const int* status);
// The same in place on A, and b: the selected entries packed, then xf. Needing
// xf when it is null is a model error ("Unexpected loss of rank for linear
// system.").
void redundBuildSystem(double* A, double* b, const double* xf, int lda, int M, int n,
                       const int* status);
// out := the residuals res of the selected rows, packed, then with S (n x ...)
// the residuals S(:, i-k)'*x - cval(i-k) of the free-unknown equations.
void redundResiduals(int M, int n, double* out, const int* status, const double* res,
                     const double* S, const double* x, const double* cval);

}  // namespace solvers
