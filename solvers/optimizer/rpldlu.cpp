// Rank-two update of an LDL' factorization: a positive rank-one update
// column by column, then a negative one by a backward sweep.

#include <algorithm>

#include "base/one_based.h"
#include "solvers/optimizer/least_squares.h"

namespace solvers {

namespace {

using base::Mat1;
using base::Vec1;

// Keeps the negative update positive definite when v'(LDL')^-1 v reaches 1.
constexpr double kSmallestRemainder = 2.22e-14;
// Beyond this growth of t the second, stable form of the column update is used.
constexpr double kGrowthSwitch = 4.0;

void positiveUpdate(int n, base::Mat1<double>& L, base::Vec1<double>& D, base::Vec1<double>& u) {
    double t = 1.0;
    for (int i = 1; i <= n; ++i) {
        const double vi = u(i);
        const double delta = vi / D(i);
        const double tp = t + delta * vi;
        const double alpha = tp / t;
        D(i) *= alpha;
        const double beta = delta / tp;
        if (alpha <= kGrowthSwitch) {
            for (int j = i + 1; j <= n; ++j) {
                u(j) -= vi * L(j, i);
                L(j, i) += beta * u(j);
            }
        } else {
            const double gamma = t / tp;
            for (int j = i + 1; j <= n; ++j) {
                const double old = L(j, i);
                L(j, i) = gamma * old + beta * u(j);
                u(j) -= vi * old;
            }
        }
        t = tp;
    }
}

void negativeUpdate(int n, base::Mat1<double>& L, base::Vec1<double>& D, base::Vec1<double>& v) {
    // p solves L p = v, in place.
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        for (int k = 1; k < i; ++k) v(i) -= L(i, k) * v(k);
        sum += v(i) * v(i) / D(i);
    }
    double t = std::max(1.0 - sum, kSmallestRemainder);
    // Backward sweep; q(j) for j > i takes the place of p(j) in v.
    for (int i = n; i >= 1; --i) {
        const double pi = v(i);
        const double tp = t + pi * pi / D(i);
        for (int j = i + 1; j <= n; ++j) {
            const double old = L(j, i);
            L(j, i) = old - pi * v(j) / (D(i) * t);
            v(j) += pi * old;
        }
        D(i) *= t / tp;
        t = tp;
    }
}

}  // namespace

void RPLDLU(const int* n, const int* ld, double* L, double* D, double* u, double* v) {
    const int order = *n;
    if (order <= 0) return;
    base::Mat1<double> l{L, *ld, order};
    base::Vec1<double> d{D, order};
    base::Vec1<double> uu{u, order};
    base::Vec1<double> vv{v, order};
    positiveUpdate(order, l, d, uu);
    negativeUpdate(order, l, d, vv);
}

}  // namespace solvers
