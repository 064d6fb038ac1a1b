#pragma once
// Constrained least-squares subsolvers of the optimizer: non-negative least
// squares, least-distance programming with inequalities (through its dual)
// and with equalities eliminated first, the optimizer's quadratic subproblem
// in least-squares form, the Householder and Givens steps underneath, a
// three-operand vector update and a rank-two update of an LDL' factor.
// Numerical-core style: every argument by pointer, 1-based vectors,
// column-major matrices with a leading dimension. Nothing allocates.
//
// The failing routines return 1 after reporting their error number through
// RPERRT (solvers/optimizer/optimizer.h) and handing their tag to the trace hook; an
// inner failure is passed up unchanged, so the number left behind is the
// innermost one. The other routines return 0.

namespace solvers {

// Error numbers of the subsolvers.
inline constexpr int kNnlsDimensionError = 12;
inline constexpr int kNnlsIterationLimit = 13;
inline constexpr int kLdpcSingular = 14;
inline constexpr int kLdpiDimensionError = 15;
inline constexpr int kLdpiIncompatible = 16;

// min ||A x - b|| subject to x >= 0.
//   A      in/out  m x n, leading dimension mda; overwritten (Q'A)
//   b      in/out  m; overwritten (Q'b)
//   x      out     n; the solution
//   rnorm  out     the residual norm
//   w      out     n; the dual vector
//   z      work    m
//   index  work    n ints
// Errors: 12 m <= 0 or n <= 0; 13 more than 3n iterations (x and rnorm are
// those reached).
int RPNNLS(double* A, const int* mda, const int* m, const int* n, double* b, double* x,
           double* rnorm, double* w, double* z, int* index);

// min ||x|| subject to G x >= h (m rows, n columns, leading dimension mg).
//   x      out     n; 0 for m <= 0
//   xnorm  out     ||x||
//   w      out     (n + 1)(m + 2) + 2m; w(1..m) the multipliers on success
//   jw     work    m ints
// Errors: 15 n < 0 (n = 0 is a problem in no unknowns); 16 the constraints
// are incompatible; the errors of RPNNLS.
int RPLDPI(const double* G, const int* mg, const int* m, const int* n, const double* h, double* x,
           double* xnorm, double* w, int* jw);

// The length of RPLDPC's work for mc equalities, mg inequalities, n unknowns.
constexpr long long ldpcWorkLength(long long mc, long long mg, long long n) {
    return 2 * mc + (n - mc + 1) * (mg + 2) + 2 * mg;
}

// min ||x|| subject to C x = d (mc rows, leading dimension mcLd) and
// G x >= h (mg rows, leading dimension mgLd); n unknowns, mc <= n.
//   C, G, d, h   in/out  overwritten by the elimination
//   x      out     n
//   xnorm  out     ||x||
//   w      out     ldpcWorkLength(mc, mg, n); w(1..mc) the multipliers of the
//                  equalities, w(mc+1..mc+mg) those of the inequalities
//   jw     work    mg ints
// Errors: 14 a zero pivot of the equalities, or mc > n; those of RPLDPI.
int RPLDPC(double* C, const int* mcLd, const int* mc, const int* n, double* d, double* G,
           const int* mgLd, const int* mg, double* h, double* x, double* xnorm, double* w,
           int* jw);

// RPLLSQ's work for u constraints (meq of them equalities) and nv unknowns:
// the transformed inequality rows and their right-hand sides, the equality
// rows and theirs, the transformed step, then RPLDPC's work, which begins with
// the multipliers (0-based offset below).
constexpr long long llsqMultiplierOffset(long long u, long long meq, long long nv) {
    const long long mg = u - meq + 2 * nv;
    return mg * (nv + 1) + meq * (nv + 1) + nv;
}
constexpr long long llsqWorkLength(long long u, long long meq, long long nv) {
    return llsqMultiplierOffset(u, meq, nv) + ldpcWorkLength(meq, u - meq + 2 * nv, nv);
}

// The quadratic subproblem of the optimizer in least-squares form:
//   min 1/2 s'Bs + g's  subject to  a_j s + c_j = 0 (j <= meq),
//   a_j s + c_j >= 0 (meq < j <= u),  sl <= s <= su,
// with B = L D L' given as its unit lower factor L (order n, leading
// dimension ld) and D, and the gradient given transformed, gt = D^-1/2 L^-1 g.
// With augment = 1 an extra unknown s(n+1) in [sl(n+1), su(n+1)] relaxes
// every constraint, a_j s - c_j s(n+1) + c_j = 0 and
// a_j s + max(-c_j, 0) s(n+1) + c_j >= 0, at the cost 1/2 (rho s(n+1))^2,
// rho = L(n+1, n+1); gt(n+1) is taken as 0.
//   u, meq, la     constraint count, equality count, leading dimension of a
//   n, augment     tuners, 0 or 1 (nv = n + augment unknowns)
//   L, ld, D, gt   as above (L is ld x ld with ld >= nv when augment is 1)
//   a, c           u x n constraint Jacobian (leading dimension la), values
//   sl, su         nv step bounds
//   s       out    nv; the step
//   w       out    llsqWorkLength(u, meq, nv); on success the u + 2 nv
//                  multipliers (constraints, lower bounds, upper bounds) start
//                  at element llsqMultiplierOffset + 1
//   jw      work   u - meq + 2 nv ints
// Errors: those of RPLDPC.
int RPLLSQ(const int* u, const int* meq, const int* la, const int* n, const int* augment,
           const double* L, const int* ld, const double* D, const double* gt, const double* a,
           const double* c, const double* sl, const double* su, double* s, double* w, int* jw);

// Householder transformation: mode 1 constructs it from the vector u (stride
// iue), pivot lpivot and elements l1..m, and applies it to ncv vectors of c;
// mode 2 applies a stored one (u, up). Vector j of c starts at element
// 1 + (j-1)*icv, its elements are ice apart. Nothing happens unless
// 0 < lpivot < l1 <= m.
void H12(const int* mode, const int* lpivot, const int* l1, const int* m, double* u,
         const int* iue, double* up, double* c, const int* ice, const int* icv, const int* ncv);

// Givens rotation that zeroes b: (c, s, sig) with c*a + s*b = sig.
void G1(const double* a, const double* b, double* c, double* s, double* sig);
// (x, y) := (c x + s y, -s x + c y).
void G2(const double* c, const double* s, double* x, double* y);

// z := a x + y elementwise over n elements with the given increments
// (negative ones start at the far end); nothing for n <= 0.
void RPAXPZ(const int* n, const double* a, const double* x, const int* incx, const double* y,
            const int* incy, double* z, const int* incz);

// L D L' := L D L' + u u' - v v' for the unit lower factor L (order n,
// leading dimension ld, strict lower part used) and the diagonal D. u and v
// are overwritten. The caller keeps the result positive definite.
void RPLDLU(const int* n, const int* ld, double* L, double* D, double* u, double* v);

}  // namespace solvers
