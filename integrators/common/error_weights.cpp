#include "integrators/common/error_weights.h"

#include <cmath>
#include <limits>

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

double weightedRmsNorm(int n, const double* v, const double* wt) {
    // Each quotient once: kept on the stack for the small systems that
    // dominate, recomputed (to the same bits) for larger ones.
    constexpr int kKept = 64;
    double kept[kKept];
    const bool keep = n <= kKept;
    double vmax = 0.0;
    for (int i = 0; i < n; ++i) {
        const double q = v[i] / wt[i];
        // A NaN would never replace vmax and an all-NaN vector would read as 0.
        if (std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
        if (keep) kept[i] = q;
        if (std::fabs(q) > vmax) vmax = std::fabs(q);
    }
    if (vmax <= 0.0) return 0.0;
    double sum = 0.0;
    if (keep) {
        for (int i = 0; i < n; ++i) {
            const double q = kept[i] / vmax;
            sum += q * q;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const double q = (v[i] / wt[i]) / vmax;
            sum += q * q;
        }
    }
    return vmax * std::sqrt(sum / n);
}

}  // namespace integrators
