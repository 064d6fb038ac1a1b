#include "integrators/common/error_weights.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace integrators {

void errorWeights(int n, bool vectorTolerances, const double* rtol, const double* atol,
                  const double* y, double* wt) {
    double rtoli = rtol[0];
    double atoli = atol[0];
    for (int i = 0; i < n; ++i) {
        if (vectorTolerances) {
            rtoli = rtol[i];
            atoli = atol[i];
        }
        wt[i] = rtoli * std::fabs(y[i]) + atoli;
    }
}

namespace {

// The quotients of a norm, each divided once and then scaled by the
// largest: on the stack for small systems, else in a per-thread buffer grown
// to the largest system seen (reserved with the weights, before any step),
// so that no norm allocates.
struct NormScratch {
    std::vector<double> quotients;
};
thread_local NormScratch normScratch;

}  // namespace

void growWeightedNorm(int n) {
    std::vector<double>& q = normScratch.quotients;
    if (q.size() < static_cast<std::size_t>(n)) q.resize(static_cast<std::size_t>(n));
}

double weightedRmsNorm(int n, const double* v, const double* wt) {
    double onStack[kNormQuotientsOnStack];
    double* kept = onStack;
    if (n > kNormQuotientsOnStack) {
        growWeightedNorm(n);
        kept = normScratch.quotients.data();
    }
    double vmax = 0.0;
    for (int i = 0; i < n; ++i) {
        const double q = v[i] / wt[i];
        // A NaN would never replace vmax and an all-NaN vector would read as 0.
        if (std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
        kept[i] = q;
        if (std::fabs(q) > vmax) vmax = std::fabs(q);
    }
    if (vmax <= 0.0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double q = kept[i] / vmax;
        sum += q * q;
    }
    return vmax * std::sqrt(sum / n);
}

}  // namespace integrators
