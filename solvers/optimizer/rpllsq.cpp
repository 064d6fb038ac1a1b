// The optimizer's quadratic subproblem in least-squares form: with
// B = R'R, R = D^1/2 L', and gt = R^-T g, the objective 1/2 s'Bs + g's is
// 1/2 ||y||^2 up to a constant for y = R s + gt, so every constraint row q
// becomes q R^-1 and the problem one of least distance in y.

#include <algorithm>
#include <cmath>

#include "base/one_based.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer_impl.h"

namespace solvers {

namespace {

using base::Mat1;
using base::Vec1;

// The factor of the subproblem: unit lower L and D for the n tuners, rho for
// the relaxing unknown.
struct Factor {
    base::Mat1<const double> L;
    base::Vec1<const double> D;
    int n;
    int nv;
    double rho;
};

// q := q R^-1 for a row q of nv elements (forward substitution with R').
void transformRow(const Factor& f, double* q, std::int64_t stride) {
    auto Q = [&](int i) -> double& { return q[(i - 1) * stride]; };
    for (int i = 1; i <= f.n; ++i) {
        double t = Q(i);
        for (int k = 1; k < i; ++k) t -= f.L(i, k) * Q(k) * std::sqrt(f.D(k));
        Q(i) = t / std::sqrt(f.D(i));
    }
    if (f.nv > f.n) Q(f.nv) /= f.rho;
}

}  // namespace

int RPLLSQ(const int* u, const int* meq, const int* la, const int* n, const int* augment,
           const double* L, const int* ld, const double* D, const double* gt, const double* a,
           const double* c, const double* sl, const double* su, double* s, double* w, int* jw) {
    constexpr std::string_view kTag = "RPLLSQ";
    const int nu = *u;
    const int ne = *meq;
    const int nt = *n;
    const int nv = nt + (*augment != 0 ? 1 : 0);
    const int ni = nu - ne;
    const int mg = ni + 2 * nv;
    const Factor f{base::Mat1<const double>{L, *ld, nv}, base::Vec1<const double>{D, nt}, nt, nv,
                   nv > nt ? L[static_cast<std::int64_t>(nv - 1) * (*ld + 1)] : 1.0};
    const base::Mat1<const double> aa{a, *la, nt};
    const base::Vec1<const double> cc{c, nu > 0 ? nu : 0};
    const base::Vec1<const double> g{gt, nv};
    const base::Vec1<const double> lower{sl, nv};
    const base::Vec1<const double> upper{su, nv};

    double* gw = w;
    double* hw = gw + static_cast<std::int64_t>(mg) * nv;
    double* ew = hw + mg;
    const int ldE = std::max(1, ne);
    double* dw = ew + static_cast<std::int64_t>(ne) * nv;
    double* yw = dw + ne;
    double* ldpcWork = w + llsqMultiplierOffset(nu, ne, nv);
    base::Mat1<double> G{gw, mg, nv};
    base::Vec1<double> h{hw, mg};
    base::Mat1<double> E{ew, ldE, nv};
    base::Vec1<double> d{dw, ne};
    base::Vec1<double> y{yw, nv};

    // Row q with right-hand side b: q R^-1 y >= b + (q R^-1) gt.
    auto transformedRhs = [&](const double* q, std::int64_t stride, double b) {
        double sm = b;
        for (int i = 1; i <= nv; ++i) sm += q[(i - 1) * stride] * (i <= nt ? g(i) : 0.0);
        return sm;
    };
    for (int j = 1; j <= ne; ++j) {
        for (int i = 1; i <= nt; ++i) E(j, i) = aa(j, i);
        if (nv > nt) E(j, nv) = -cc(j);
        transformRow(f, &E(j, 1), ldE);
        d(j) = transformedRhs(&E(j, 1), ldE, -cc(j));
    }
    int row = 0;
    for (int j = ne + 1; j <= nu; ++j) {
        ++row;
        for (int i = 1; i <= nt; ++i) G(row, i) = aa(j, i);
        if (nv > nt) G(row, nv) = std::max(-cc(j), 0.0);
        transformRow(f, &G(row, 1), mg);
        h(row) = transformedRhs(&G(row, 1), mg, -cc(j));
    }
    for (int sign = 1; sign >= -1; sign -= 2) {
        for (int k = 1; k <= nv; ++k) {
            ++row;
            for (int i = 1; i <= nv; ++i) G(row, i) = i == k ? sign : 0.0;
            transformRow(f, &G(row, 1), mg);
            h(row) = transformedRhs(&G(row, 1), mg, sign > 0 ? lower(k) : -upper(k));
        }
    }

    double ynorm = 0.0;
    if (RPLDPC(ew, &ldE, &ne, &nv, dw, gw, &mg, &mg, hw, yw, &ynorm, ldpcWork, jw) != 0) {
        return detail::passFailure(kTag);
    }
    // s = R^-1 (y - gt): back substitution with L' after the scaling.
    base::Vec1<double> ss{s, nv};
    if (nv > nt) ss(nv) = y(nv) / f.rho;
    for (int i = nt; i >= 1; --i) {
        double t = (y(i) - g(i)) / std::sqrt(f.D(i));
        for (int k = i + 1; k <= nt; ++k) t -= f.L(k, i) * ss(k);
        ss(i) = t;
    }
    return 0;
}

}  // namespace solvers
