// The SQP driver: checks and partitions the work on the start, then runs the
// core one step and turns its failure modes into error reports.

#include <algorithm>
#include <climits>

#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_impl.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers {

namespace {

// Only the upper end is capped; a negative value passes through unchanged.
int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// The partition of the SQP work, 1-based positions.
SqpPartition partitionFor(int n, int u, int meq) {
    SqpPartition p;
    // The sums run in 64 bits because n1 * n1 outgrows an int long before n does; each is capped
    // only when it is stored.
    const std::int64_t n1 = n + 1;
    p.n1 = static_cast<int>(n1);
    p.augmentedRows = clampToInt(2 * n1 + u);
    p.mineq = clampToInt(u - meq + 2 * n1);
    const std::int64_t factor = 1;
    // Each block starts where the one before it ends. With n = 2 and u = 3, n1 is 3 and the starts
    // are factor 1, scaling 10, penalty 13, direction 16, gradient 19, lower 22, upper 25 and
    // subproblem 28.
    const std::int64_t scaling = factor + n1 * n1;
    const std::int64_t penalty = scaling + n1;
    const std::int64_t direction = penalty + u;
    const std::int64_t gradient = direction + n1;
    const std::int64_t lower = gradient + n1;
    const std::int64_t upper = lower + n1;
    const std::int64_t subproblem = upper + n1;
    p.factor = clampToInt(factor);
    p.scaling = clampToInt(scaling);
    p.penalty = clampToInt(penalty);
    p.direction = clampToInt(direction);
    p.transformedGradient = clampToInt(gradient);
    p.lowerStep = clampToInt(lower);
    p.upperStep = clampToInt(upper);
    p.subproblem = clampToInt(subproblem);
    p.required = clampToInt(std::max<std::int64_t>(sls1RequiredLength(n, u, meq), 9));
    return p;
}

}  // namespace

// Start with mode 0 and F, c, g and a all evaluated at x. On return, mode 1 asks for F and c at
// the new x, mode -1 for g and a there, and mode 0 means finished. Between calls w and the
// dimensions must stay as they are, since the later calls continue from them.
int RPSLS1(const int* u, const int* meq, const int* la, const int* n, double* x, const double* xl,
           const double* xu, const double* F, const double* c, const double* g, const double* a,
           const double* acc, int* iter, int* mode, double* w, const int* lw, int* jw) {
    constexpr std::string_view kTag = "RPSLS1";
    OptimizerGroup& group = optimizerGroup();
    if (*mode != 0 && *mode != 1 && *mode != -1) {
        return detail::optimizerFailure(kTag, kMmosBadMode, "Invalide value for MODE");
    }
    // The partition is computed at the start only and kept in the group, where the calls with mode
    // 1 and -1 find it again.
    if (*mode == 0) {
        group.partition = partitionFor(*n, *u, *meq);
        if (*lw < group.partition.required) {
            *mode = group.partition.required;
            return detail::optimizerFailure(kTag, kSls1WorkTooSmall, "Working space W is too small");
        }
        std::fill(w, w + *lw, 0.0);
        // std::clamp needs a lower bound not above the upper one, so the upper one is raised to xl
        // where the two cross; x then becomes xl.
        for (int i = 0; i < *n; ++i) x[i] = std::clamp(x[i], xl[i], std::max(xl[i], xu[i]));
    }
    // A zero result covers the requests for new values as well as convergence; mode tells them
    // apart.
    if (detail::sqpCore(group, *u, *meq, *la, *n, x, xl, xu, *F, c, g, a, *acc, iter, mode, w,
                        jw) == 0) {
        return 0;
    }
    switch (*mode) {
        case detail::kCoreDimension:
            return detail::optimizerFailure(kTag, kSls1DimensionError,
                                            "Dimension error: N-ME is less than 0");
        case detail::kCoreNnlsIterations:
            return detail::optimizerFailure(kTag, kSls1NnlsIterations,
                                            "Iteration count exceeded in RPNNLS");
        case detail::kCoreIncompatible:
            return detail::optimizerFailure(kTag, kSls1Incompatible,
                                            "Inequality constraints incompatible");
        case detail::kCoreSingular:
            return detail::optimizerFailure(kTag, kSls1Singular, "Matrix AE in RPLDPC is singular");
        default:
            // The core or a subsolver has reported it already.
            return detail::passFailure(kTag);
    }
}

}  // namespace solvers
