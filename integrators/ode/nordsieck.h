#pragma once
// What the LSODE and LSODAR integrators share: the method coefficients, the
// interpolation of the Nordsieck array, the solve with the factored iteration
// matrix, the error weights and the norms. Every routine takes its arguments
// by reference; vectors are 1-based in the descriptions, matrices column-major.
// The routines that need the method's current values (NQ, H, TN, HU, UROUND,
// N, MITER, EL0) read them from the run's LSODE group (integrators/ode/lsode_state.h),
// which the caller hands them, or the call's.

namespace kernel {
struct IntegratorCall;
}  // namespace kernel

namespace integrators {

struct LsodeGroup;

// ELCO(13, 12) and TESCO(3, 12) for METH: 2 the BDF orders 1..5, any other
// value the Adams orders 1..12. TESCO(1, q), TESCO(2, q), TESCO(3, q) are the
// test constants of the orders q - 1, q, q + 1. Returns 0.
int CFODE(const int* METH, double* ELCO, double* TESCO);

// DKY(1..N) := the K-th derivative of the interpolating polynomial of the
// Nordsieck array YH (NYH rows) at T. T may lie in [TN - HU, TN] widened at
// both ends by 100 UROUND (|TN| + |HU|). Returns 0; 1 after message 48 (K
// outside 0..NQ) or 49 (T outside the window), DKY unchanged.
int RPDOZ3(const LsodeGroup& S, const double* T, const int* K, const double* YH, const int* NYH,
           double* DKY);

// Solves P x = b in place in X with the matrix that WM (and the pivots in
// IWM(21...)) hold for the current MITER. IERSL := 1 when the diagonal form
// meets an exactly zero entry, else 0. TEM is not used. Returns 0.
int SOLSY(const kernel::IntegratorCall& CALL, double* WM, int* IWM, double* X, double* TEM);

// EWT(i) := RTOL |YCUR(i)| + ATOL; ITOL 2 vector ATOL, 3 vector RTOL, 4 both,
// any other value scalar both. Returns 0.
int EWSET(const int* N, const int* ITOL, const double* RTOL, const double* ATOL,
          const double* YCUR, double* EWT);

// sqrt(sum (V(i) W(i))^2 / N).
double VNORM(const int* N, const double* V, const double* W);
// max |V(i)| W(i); 0 for N < 1.
double VMNORM(const int* N, const double* V, const double* W);
// The weighted row-sum norm of the N x N matrix A: max_i W(i) sum_j |A(i,j)| / W(j).
double FNORM(const int* N, const double* A, const double* W);
// The same for a band matrix (ML, MU) in band storage with NRA rows.
double BNORM(const int* N, const double* A, const int* NRA, const int* ML, const int* MU,
             const double* W);

}  // namespace integrators
