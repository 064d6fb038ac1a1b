#include "integrators/common/error_weights.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace integrators {

namespace {

// The quotients of a norm, each divided once and then scaled by the
// largest: on the stack for small systems, else in the process's buffer
// grown to the largest system seen (reserved with the weights, before any
// step), so that no norm allocates. One per process, as the integrators run
// one call at a time: a per-thread one would stay with a thread that
// outlives the library, and on Windows make the threads library keep a
// record for that thread.
struct NormScratch {
    std::vector<double> quotients;
};
constinit NormScratch normScratch;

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
    // Two quotients at a time: each is still one correctly rounded division,
    // the largest does not depend on the order, and the sum is taken one
    // element at a time in the order of the equations.
    Pair most = {0.0, 0.0};
    PairMask nan = {0, 0};
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const Pair q = loadPair(v + i) / loadPair(wt + i);
        std::memcpy(kept + i, &q, sizeof q);
        nan |= q != q;
        const Pair size = q < 0.0 ? -q : q;
        most = size > most ? size : most;
    }
    double vmax = most[0] > most[1] ? most[0] : most[1];
    // A NaN would never replace vmax and an all-NaN vector would read as 0.
    bool anyNan = nan[0] != 0 || nan[1] != 0;
    for (; i < n; ++i) {
        const double q = v[i] / wt[i];
        kept[i] = q;
        anyNan = anyNan || std::isnan(q);
        if (std::fabs(q) > vmax) vmax = std::fabs(q);
    }
    if (anyNan) return std::numeric_limits<double>::quiet_NaN();
    if (vmax <= 0.0) return 0.0;
    const Pair by = {vmax, vmax};
    double sum = 0.0;
    for (i = 0; i + 1 < n; i += 2) {
        const Pair q = loadPair(kept + i) / by;
        const Pair square = q * q;
        sum += square[0];
        sum += square[1];
    }
    if (i < n) {
        const double q = kept[i] / vmax;
        sum += q * q;
    }
    return vmax * std::sqrt(sum / n);
}

}  // namespace integrators
