/*
 * Gives C++ callers direct access to the Fortran symbols, with no wrapper in between. C linkage
 * keeps parameter types out of the symbol, so a declaration that disagrees with the library still
 * links and goes wrong only at run time. Matrices are column-major with 1-based indices: element
 * (i, j) lies at a[(i-1) + (j-1)*lda]. For a linear system, dgetrf_ overwrites the matrix with its
 * factors, which dgetrs_ and dgecon_ then read.
 */
#pragma once
// The LAPACK and BLAS entries the project calls, declared once for every
// layer, with the Fortran calling convention: every argument by pointer, and
// the hidden length of each character argument appended at the end, by
// value, in argument order. Character arguments are not NUL-terminated.

#include <cstddef>

extern "C" {

// --- LAPACK ------------------------------------------------------------------

void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetf2_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Needs a and ipiv as dgetrf_ left them, and does not test for a zero pivot, so check that info
// was 0 first. b is overwritten with the solution.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t trans_len);
// Here a holds the LU factors, but anorm is the norm of the matrix before factoring, so take it
// with dlange_ before dgetrf_ overwrites the matrix.
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, std::size_t norm_len);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, std::size_t norm_len);
// Only computes the scale factors; dlaqge_ applies them and reports in equed which were used, so a
// right-hand side can be scaled to match.
void dgeequ_(const int* m, const int* n, const double* a, const int* lda, double* r, double* c,
             double* rowcnd, double* colcnd, double* amax, int* info);
void dlaqge_(const int* m, const int* n, double* a, const int* lda, const double* r,
             const double* c, const double* rowcnd, const double* colcnd, const double* amax,
             char* equed, std::size_t equed_len);
// Reverse communication: start with kase = 0, and while it returns nonzero, replace x by A*x (kase
// 1) or A'*x (kase 2) and call again, leaving v, isgn and isave untouched between calls.
void dlacn2_(const int* n, double* v, double* x, int* isgn, double* est, int* kase, int* isave);
// Solves for scale times the right-hand side, with scale reduced where x would overflow, so the
// caller must account for it. normin "Y" reuses the column norms in cnorm, "N" computes them.
void dlatrs_(const char* uplo, const char* trans, const char* diag, const char* normin,
             const int* n, const double* a, const int* lda, double* x, double* scale,
             double* cnorm, int* info, std::size_t uplo_len, std::size_t trans_len,
             std::size_t diag_len, std::size_t normin_len);
void drscl_(const int* n, const double* sa, double* sx, const int* incx);
// jpvt is read too: a nonzero entry moves that column to the front, so clear it to leave all
// columns free. On return jpvt(j) = k means column k was moved to position j.
void dgeqpf_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau,
             double* work, int* info);
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info);
// A is changed during the call and restored on return.
void dorm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, int* info, std::size_t side_len, std::size_t trans_len);
void dlarf_(const char* side, const int* m, const int* n, const double* v, const int* incv,
            const double* tau, double* c, const int* ldc, double* work, std::size_t side_len);
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
void dtzrqf_(const int* m, const int* n, double* a, const int* lda, double* tau, int* info);
void dlatzm_(const char* side, const int* m, const int* n, const double* v, const int* incv,
             const double* tau, double* c1, double* c2, const int* ldc, double* work,
             std::size_t side_len);
void dlaic1_(const int* job, const int* j, const double* x, const double* sest, const double* w,
             const double* gamma, double* sestpr, double* s, double* c);
double dlapy2_(const double* x, const double* y);
// ipiv is a sequence of interchanges, not a permutation: 3, 3, 3 swaps rows 1 and 3, then 2 and 3.
// A negative incx applies them in reverse, undoing them.
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2,
             const int* ipiv, const int* incx);
// Updates a sum of squares held as scale^2 * sumsq, so both need values on entry: from 0 and 1,
// the vector 3, 4 gives a product of 25.
void dlassq_(const int* n, const double* x, const int* incx, double* scale, double* sumsq);
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, std::size_t name_len, std::size_t opts_len);

// --- BLAS --------------------------------------------------------------------

double dasum_(const int* n, const double* x, const int* incx);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
void dscal_(const int* n, const double* a, double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
// The result is a 1-based position, 0 for n < 1; subtract 1 before indexing a C array.
int idamax_(const int* n, const double* x, const int* incx);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b,
            const int* ldb, const double* beta, double* c, const int* ldc,
            std::size_t transa_len, std::size_t transb_len);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t trans_len);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx,
           const double* y, const int* incy, double* a, const int* lda);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb, std::size_t side_len, std::size_t uplo_len,
            std::size_t transa_len, std::size_t diag_len);
// No test for a zero diagonal element, which would divide by zero; x holds the right-hand side on
// entry.
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
            const double* a, const int* lda, double* x, const int* incx, std::size_t uplo_len,
            std::size_t trans_len, std::size_t diag_len);

}  // extern "C"
