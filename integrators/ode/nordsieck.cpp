// Coefficients, interpolation, solve, weights and norms of the Nordsieck
// integrators.

#include "integrators/ode/nordsieck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/common/error_weights.h"
#include "integrators/ode/lsode_state.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"
#include "numerics/dense_lu/dense_lu.h"
#include "numerics/linpack/linpack.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace {

constexpr int kMsgInterpolationOrder = 48;
constexpr int kMsgInterpolationTime = 49;

// Raises the order one factor at a time, so pc and rqfac carry over between passes. Order nq also
// writes TESCO entries of columns nq - 1 and nq + 1; the values preset above the loop are the ones
// no pass reaches.
void fillAdams(base::Mat1<double>& elco, base::Mat1<double>& tesco) {
    double pc[13] = {};
    elco(1, 1) = 1.0;
    elco(2, 1) = 1.0;
    tesco(1, 1) = 0.0;
    tesco(2, 1) = 2.0;
    tesco(1, 2) = 1.0;
    tesco(3, 12) = 0.0;
    pc[1] = 1.0;
    double rqfac = 1.0;
    for (int nq = 2; nq <= 12; ++nq) {
        // pc holds the coefficients of p(x) = (x+1)(x+2)...(x+nq-1).
        const double rq1fac = rqfac;
        // From here rq1fac is 1/(nq-1)! and rqfac is 1/nq!.
        rqfac /= nq;
        const int nqm1 = nq - 1;
        const double fnqm1 = nqm1;
        pc[nq] = 0.0;
        // Runs downward so that pc[i - 1] is still the previous order's value. For nq = 3, x + 1
        // becomes 2 + 3x + x^2, stored from pc[1] up.
        for (int i = nq; i >= 2; --i) pc[i] = pc[i - 1] + fnqm1 * pc[i];
        pc[1] = fnqm1 * pc[1];
        // Integrals of p(x) and x p(x) over [-1, 0].
        double pint = pc[1];
        double xpin = pc[1] / 2.0;
        double tsign = 1.0;
        for (int i = 2; i <= nq; ++i) {
            tsign = -tsign;
            pint += tsign * pc[i] / i;
            xpin += tsign * pc[i] / (i + 1);
        }
        elco(1, nq) = pint * rq1fac;
        elco(2, nq) = 1.0;
        for (int i = 2; i <= nq; ++i) elco(i + 1, nq) = rq1fac * pc[i] / i;
        const double agamq = rqfac * xpin;
        const double ragq = 1.0 / agamq;
        tesco(2, nq) = ragq;
        // Column 13 does not exist. For nq = 2, pint is 1/2, xpin 1/6 and ragq 12, so this stores
        // 12 * 0.5 / 3 = 2 for order 3.
        if (nq < 12) tesco(1, nq + 1) = ragq * rqfac / (nq + 1);
        tesco(3, nqm1) = ragq;
    }
}

void fillBdf(base::Mat1<double>& elco, base::Mat1<double>& tesco) {
    double pc[7] = {};
    pc[1] = 1.0;
    double rq1fac = 1.0;
    for (int nq = 1; nq <= 5; ++nq) {
        // pc holds the coefficients of p(x) = (x+1)(x+2)...(x+nq).
        const double fnq = nq;
        const int nqp1 = nq + 1;
        pc[nqp1] = 0.0;
        for (int i = nq + 1; i >= 2; --i) pc[i] = pc[i - 1] + fnq * pc[i];
        pc[1] = fnq * pc[1];
        // Dividing by pc[2] scales the second coefficient to 1. For nq = 2, p = 2 + 3x + x^2 gives
        // 2/3, 1, 1/3, and TESCO(2, 2) becomes 3 / (2/3) = 4.5.
        for (int i = 1; i <= nqp1; ++i) elco(i, nq) = pc[i] / pc[2];
        elco(2, nq) = 1.0;
        tesco(1, nq) = rq1fac;
        tesco(2, nq) = nqp1 / elco(1, nq);
        tesco(3, nq) = (nq + 2) / elco(1, nq);
        rq1fac /= fnq;
    }
}

}  // namespace

int CFODE(const int* METH, double* ELCO, double* TESCO) {
    base::Mat1<double> elco{ELCO, 13, 12};
    base::Mat1<double> tesco{TESCO, 3, 12};
    // Neither routine clears ELCO: rows below nq + 1, and columns 6 to 12 for BDF, keep what the
    // caller had there.
    if (*METH == 2)
        fillBdf(elco, tesco);
    else
        fillAdams(elco, tesco);
    return 0;
}

int RPDOZ3(const LsodeGroup& s, const double* T, const int* K, const double* YH, const int* NYH,
           double* DKY) {
    const int k = *K;
    const int nq = s.NQ;
    auto fail = [](int number, const double* d, int nd, const int* i, int ni) {
        (void)kernel::rpderr_(&number, d, &nd, i, &ni);
        kernel::traceRoutine("RPDOZ3", 6);
        return 1;
    };
    if (k < 0 || k > nq) return fail(kMsgInterpolationOrder, nullptr, 0, &k, 1);
    const double tn = s.TN;
    const double hu = s.HU;
    const double t = *T;
    // The window is measured with HU, whereas the polynomial below is scaled with H.
    const double widen = 100.0 * s.UROUND * (std::fabs(tn) + std::fabs(hu));
    // A NaN time lies in no window.
    if (!((t - (tn + widen)) * (t - (tn - hu - widen)) <= 0.0)) {
        const double values[3] = {t, tn - hu - widen, tn};
        return fail(kMsgInterpolationTime, values, 3, nullptr, 0);
    }
    const int n = s.N;
    const int l = nq + 1;
    base::Mat1<const double> yh{YH, *NYH, l};
    base::Vec1<double> dky{DKY, n};
    const double sc = (t - tn) / s.H;
    // The factor that k differentiations bring down from a power: for j = 3 and k = 2 the call
    // product(2, 3) gives 2 * 3 = 6.
    auto product = [k](int from, int to) {
        double p = 1.0;
        if (k == 0) return p;
        for (int j = from; j <= to; ++j) p *= j;
        return p;
    };
    double c = product(l - k, nq);
    for (int i = 1; i <= n; ++i) dky(i) = c * yh(i, l);
    // Horner's scheme in sc from the highest column down; column j + 1 belongs to the power j.
    // With k = NQ only the top column counts and the loop does not run.
    for (int j = nq - 1; j >= k; --j) {
        c = product(j + 1 - k, j);
        for (int i = 1; i <= n; ++i) dky(i) = c * yh(i, j + 1) + sc * dky(i);
    }
    if (k > 0) {
        // The sum so far is a derivative in sc = (t - tn) / H; each differentiation by t adds a
        // factor 1/H.
        const double r = std::pow(s.H, -k);
        for (int i = 1; i <= n; ++i) dky(i) *= r;
    }
    return 0;
}

int SOLSY(const kernel::IntegratorCall& CALL, double* WM, int* IWM, double* X, double* /*TEM*/) {
    LsodeGroup& s = lsodeGroup(*CALL.methodStates);
    s.IERSL = 0;
    int n = s.N;
    base::Vec1<double> x{X, n};
    if (s.MITER == 3) {
        base::Vec1<double> wm{WM, n + 2};
        // WM(2) remembers the H * EL0 for which the inverse diagonal entries in WM(3...) were
        // formed.
        const double phl0 = wm(2);
        const double hl0 = s.H * s.EL0;
        wm(2) = hl0;
        if (hl0 != phl0) {
            const double r = hl0 / phl0;
            for (int i = 1; i <= n; ++i) {
                // Recovers the entry for the new H * EL0 without the Jacobian. If 0.1 gave the
                // entry 2 (stored 0.5), then 0.2 gives r = 2 and di = 1 - 2 * (1 - 2) = 3.
                const double di = 1.0 - r * (1.0 - 1.0 / wm(i + 2));
                if (di == 0.0) {
                    // X has not been touched yet and still holds the right-hand side.
                    s.IERSL = 1;
                    return 0;
                }
                wm(i + 2) = 1.0 / di;
            }
        }
        for (int i = 1; i <= n; ++i) x(i) = wm(i + 2) * x(i);
        return 0;
    }
    int job = 0;
    if (s.MITER == 4 || s.MITER == 5) {
        int ml = IWM[0];
        int mu = IWM[1];
        // The band factors need ml rows beyond the band itself for fill-in from row interchanges:
        // ml = mu = 1 gives 4.
        int meband = 2 * ml + mu + 1;
        (void)numerics::DGBSL(WM + 2, &meband, &n, &ml, &mu, IWM + 20, X, &job);
        return 0;
    }
    // Asked only after the diagonal and band cases, so a sparse solver replaces just the dense
    // solve.
    if (solvers::SparseSolver* sparse = solvers::sparseSolverOf(CALL.sparseSolver)) {
        (void)solvers::sparseSolverSolve(sparse, X, nullptr);
        return 0;
    }
    (void)numerics::denseLuSolve(WM + 2, &n, &n, IWM + 20, X, &job);
    return 0;
}

// These are tolerances in the units of YCUR, whereas the norms below multiply by W. An entry is 0
// where both YCUR(i) and its ATOL are 0.
int EWSET(const int* N, const int* ITOL, const double* RTOL, const double* ATOL,
          const double* YCUR, double* EWT) {
    const int n = *N;
    const bool vr = *ITOL == 3 || *ITOL == 4;
    const bool va = *ITOL == 2 || *ITOL == 4;
    for (int i = 0; i < n; ++i)
        EWT[i] = (vr ? RTOL[i] : RTOL[0]) * std::fabs(YCUR[i]) + (va ? ATOL[i] : ATOL[0]);
    return 0;
}

double VNORM(const int* N, const double* V, const double* W) {
    const int n = *N;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double p = V[i] * W[i];
        sum += p * p;
    }
    // N must be positive, since 0 / 0 would give NaN. The values 3 and 4 with unit weights give
    // sqrt(25 / 2), about 3.54.
    return std::sqrt(sum / n);
}

double VMNORM(const int* N, const double* V, const double* W) {
    const int n = *N;
    // Two at a time: the largest does not depend on the order.
    Pair most = {0.0, 0.0};
    PairMask nan = {0, 0};
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const Pair v = loadPair(V + i);
        const Pair a = (v < 0.0 ? -v : v) * loadPair(W + i);
        // Comparisons with NaN are false, so the maximum below would silently drop it; the mask
        // remembers it per lane.
        nan |= a != a;
        most = most < a ? a : most;
    }
    double m = std::max(most[0], most[1]);
    bool anyNan = nan[0] != 0 || nan[1] != 0;
    // Takes the last component when N is odd.
    for (; i < n; ++i) {
        const double a = std::fabs(V[i]) * W[i];
        anyNan = anyNan || std::isnan(a);
        m = std::max(m, a);
    }
    // A NaN component makes the norm NaN (the first one), so that no test
    // accepts it.
    if (anyNan) {
        for (i = 0; i < n; ++i) {
            const double a = std::fabs(V[i]) * W[i];
            if (std::isnan(a)) return a;
        }
    }
    return m;
}

double FNORM(const int* N, const double* A, const double* W) {
    const int n = *N;
    if (n < 1) return 0.0;
    base::Mat1<const double> a{A, n, n};
    double an = 0.0;
    for (int i = 1; i <= n; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= n; ++j) sum += std::fabs(a(i, j)) / W[j - 1];
        // Dividing by W(j) and multiplying by W(i) matches the weighting of VMNORM, so no weight
        // may be 0. The row (1, 2) with W = (1, 2) gives (1/1 + 2/2) * 1 = 2.
        an = std::max(an, sum * W[i - 1]);
    }
    return an;
}

double BNORM(const int* N, const double* A, const int* NRA, const int* ML, const int* MU,
             const double* W) {
    const int n = *N;
    if (n < 1) return 0.0;
    base::Mat1<const double> a{A, *NRA, n};
    const int ml = *ML;
    const int mu = *MU;
    double an = 0.0;
    for (int i = 1; i <= n; ++i) {
        double sum = 0.0;
        const int j1 = std::max(i - ml, 1);
        const int j2 = std::min(i + mu, n);
        // The diagonal sits in storage row mu + 1. With ml = mu = 1, row i = 3 reads columns 2, 3,
        // 4 from storage rows 3, 2, 1.
        for (int j = j1; j <= j2; ++j) sum += std::fabs(a(i - j + mu + 1, j)) / W[j - 1];
        an = std::max(an, sum * W[i - 1]);
    }
    return an;
}

}  // namespace integrators
