// The min-max optimizer: the reverse-communication protocol, the objective
// from the minimized functions (a smoothed maximum when there are several),
// the constraints c = 1 - f handed to the SQP core, and gradients by forward
// or central difference quotients.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_impl.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers {

namespace {

constexpr std::string_view kTag = "RPMMOS";
constexpr double kSmoothing = 20.0;  // parameter of the smoothed maximum
constexpr double kForwardDelta = 1e-6;  // 10 sqrt(1e-14)
// About 2.15e-5. A cube root replaces the square root because the truncation error of a central
// quotient falls with the square of the step.
const double kCentralDelta = std::cbrt(1e-14);
constexpr char kBanner[] = "Entering RPMMOS (SQP - approx.):";

// Indices into typeCounts and listBases.
constexpr int kEqualities = 0;
constexpr int kMinimized = 1;
constexpr int kInequalities = 2;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

struct Call {
    OptimizerGroup& g;
    double* x;
    int n;
    const double* f;
    int m;
    double* xscale;
    double* w;
    int* iw;
    double* at(int position) const { return w + (position - 1); }
    // Function index of the i-th constraint (equalities first).
    int constraintIndex(int i) const { return iw[g.listBases[kEqualities] - 1 + i - 1]; }
};

// Lays the vectors end to end in w as one-based positions, computed in 64 bits before clamping.
// For n = 2 and m = 3 the bounds start at 1 and 3, the gradient at 5, the constraints at 7, the
// two difference vectors at 10 and 13, the Jacobian at 16 and the SQP work at 22. In iw the SQP
// part follows the m list entries.
void partition(Call& k) {
    OptimizerGroup& g = k.g;
    const std::int64_t n = k.n;
    const std::int64_t m = k.m;
    g.boundsPosition = 1;
    g.upperBoundsPosition = clampToInt(n + 1);
    g.gradientPosition = clampToInt(2 * n + 1);
    g.constraintPosition = clampToInt(3 * n + 1);
    g.basePosition = clampToInt(3 * n + m + 1);
    g.perturbedPosition = clampToInt(3 * n + 2 * m + 1);
    g.jacobianPosition = clampToInt(3 * n + 3 * m + 1);
    g.sqpPosition = clampToInt(n * m + 3 * m + 3 * n + 1);
    g.sqpLength = clampToInt(sqpWorkLength(n, m));
    g.sqpIntPosition = k.m + 1;
}

// Index lists by type: minimized first, then equalities, then inequalities.
void buildLists(Call& k, const int* types) {
    OptimizerGroup& g = k.g;
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < k.m; ++i) {
        if (types[i] == kMmosEquality) ++counts[kEqualities];
        if (types[i] == kMmosMinimized) ++counts[kMinimized];
        if (types[i] == kMmosInequality) ++counts[kInequalities];
    }
    std::copy(counts, counts + 3, g.typeCounts);
    // The equality and inequality lists must stay adjacent, since constraintIndex runs from one
    // into the other. Types inequality, minimized, equality, minimized give bases 1, 3 and 4 and
    // iw = 2, 4, 3, 1, so constraint 1 is function 3 and constraint 2 is function 1.
    g.listBases[kMinimized] = 1;
    g.listBases[kEqualities] = 1 + counts[kMinimized];
    g.listBases[kInequalities] = g.listBases[kEqualities] + counts[kEqualities];
    int fill[3] = {0, 0, 0};
    for (int i = 0; i < k.m; ++i) {
        int list = -1;
        if (types[i] == kMmosEquality) list = kEqualities;
        if (types[i] == kMmosMinimized) list = kMinimized;
        if (types[i] == kMmosInequality) list = kInequalities;
        // A function of another type joins no list and so affects neither objective nor
        // constraints.
        if (list < 0) continue;
        k.iw[g.listBases[list] - 1 + fill[list]++] = i + 1;
    }
    g.constraintCount = counts[kEqualities] + counts[kInequalities];
}

// Needs at least one minimized function, because list[0] is read unconditionally; RPMMOS checks
// this at the start.
void formObjective(Call& k) {
    OptimizerGroup& g = k.g;
    const int* list = k.iw + (g.listBases[kMinimized] - 1);
    const int count = g.typeCounts[kMinimized];
    if (count == 1) {
        g.objective = k.f[list[0] - 1];
        g.largestMinimized = g.objective;
        return;
    }
    double fmax = k.f[list[0] - 1];
    for (int i = 1; i < count; ++i) fmax = std::max(fmax, k.f[list[i] - 1]);
    double sum = 0.0;
    // Subtracting fmax keeps the exponents at or below zero, so exp cannot overflow, and the
    // largest function adds 1, so the logarithm is not negative. Two equal functions give fmax +
    // ln(2)/20, about 0.035 above the true maximum.
    for (int i = 0; i < count; ++i) sum += std::exp(kSmoothing * (k.f[list[i] - 1] - fmax));
    g.largestMinimized = fmax;
    g.exponentialSum = sum;
    g.objective = fmax + std::log(sum) / kSmoothing;
}

// The negated constraint functions at the current point into a vector.
void negatedValues(Call& k, int position) {
    double* v = k.at(position);
    // The 1 in c = 1 - f cancels in a difference, so differences of -f already give the Jacobian
    // of c.
    for (int i = 1; i <= k.g.constraintCount; ++i) v[i - 1] = -k.f[k.constraintIndex(i) - 1];
}

void perturb(Call& k, OptimizerDifference& d, double sign) {
    const int col = d.column;
    d.savedX = k.x[col - 1];
    // The step is relative for large unknowns and bounded below by the scale: with delta 1e-6 and
    // xscale 1, x = 50 moves by 5e-5 and x = 0 by 1e-6.
    d.step = d.delta * std::max(std::fabs(d.savedX), 1.0 / k.xscale[col - 1]);
    k.x[col - 1] = d.savedX + sign * d.step;
}

// Column of the gradient and of the constraint Jacobian from a quotient.
void storeColumn(Call& k, int col, double objectiveDifference, double divisor) {
    OptimizerGroup& g = k.g;
    k.at(g.gradientPosition)[col - 1] = objectiveDifference / divisor;
    const double* plus = k.at(g.perturbedPosition);
    const double* base = k.at(g.basePosition);
    // The Jacobian is stored by columns with rowDimension as leading dimension, the same value
    // RPSLS1 receives as la.
    double* jac = k.at(g.jacobianPosition) + static_cast<std::int64_t>(col - 1) * g.rowDimension;
    for (int i = 0; i < g.constraintCount; ++i) jac[i] = (plus[i] - base[i]) / divisor;
}

void startDifferences(OptimizerDifference& d, double delta, double fallback) {
    d.delta = delta > 0.0 ? delta : fallback;
    d.column = 1;
}

// One step of the forward scheme; returns 1 while a point is to be evaluated.
int forwardStep(Call& k, double delta) {
    OptimizerGroup& g = k.g;
    OptimizerDifference& d = g.forward;
    // State 0 means f belongs to the unperturbed x and becomes the base for all columns; state 1
    // means f belongs to the point with the current column shifted.
    if (g.differenceState == 0) {
        g.objectiveBase = g.objective;
        negatedValues(k, g.basePosition);
        startDifferences(d, delta, kForwardDelta);
    } else {
        negatedValues(k, g.perturbedPosition);
        // Restored from the saved value, as subtracting the step could leave a rounding error in
        // the iterate.
        k.x[d.column - 1] = d.savedX;
        storeColumn(k, d.column, g.objective - g.objectiveBase, d.step);
        if (d.column == k.n) {
            g.differenceState = 0;
            return 0;
        }
        ++d.column;
    }
    perturb(k, d, 1.0);
    g.differenceState = 1;
    return 1;
}

// One step of the central scheme; returns 1 while a point is to be evaluated.
int centralStep(Call& k, double delta) {
    OptimizerGroup& g = k.g;
    OptimizerDifference& d = g.central;
    // The state tells which point f belongs to: 1 is x plus the step, 2 is x minus the step, and 0
    // starts a new sweep. Each column therefore takes two evaluations.
    if (g.differenceState == 1) {
        g.objectivePlus = g.objective;
        negatedValues(k, g.perturbedPosition);
        k.x[d.column - 1] = d.savedX - d.step;
        g.differenceState = 2;
        return 1;
    }
    if (g.differenceState == 2) {
        g.objectiveBase = g.objective;
        // The base vector holds the values at the minus point here, so the divisor is twice the
        // step.
        negatedValues(k, g.basePosition);
        k.x[d.column - 1] = d.savedX;
        storeColumn(k, d.column, g.objectivePlus - g.objectiveBase, 2.0 * d.step);
        if (d.column == k.n) {
            g.differenceState = 0;
            return 0;
        }
        ++d.column;
    } else {
        startDifferences(d, delta, kCentralDelta);
    }
    perturb(k, d, 1.0);
    g.differenceState = 1;
    return 1;
}

int finish(int* MODE, int result) {
    *MODE = kMmosFinished;
    return result;
}

}  // namespace

// The caller evaluates all functions at x and calls again until MODE is finished. Between calls
// the progress lives in optimizerGroup(), w and iw, so both arrays and diffKind must stay
// unchanged. During a difference sweep x holds a shifted point, not the iterate.
int RPMMOS(double* x, const int* n, const double* f, const int* m, const int* types,
           const double* acc, int* iter, const double* delta, double* xscale, const double* xl,
           const double* xu, const int* diffKind, const int* banner, int* MODE, double* w,
           int* iw) {
    if (*MODE < kMmosStart || *MODE > kMmosDifference) {
        (void)detail::optimizerFailure(kTag, kMmosBadMode, "Invalide value for MODE");
        return finish(MODE, 1);
    }
    OptimizerGroup& g = optimizerGroup();
    Call k{g, x, *n, f, *m, xscale, w, iw};
    if (*MODE == kMmosStart) {
        if (k.n < 1) {
            (void)detail::optimizerFailure(kTag, kSls1DimensionError,
                                           "Dimension error: N-ME is less than 0");
            return finish(MODE, 1);
        }
        partition(k);
        std::copy(xl, xl + k.n, k.at(g.boundsPosition));
        std::copy(xu, xu + k.n, k.at(g.upperBoundsPosition));
        buildLists(k, types);
        // Must precede formObjective, which would otherwise read a list entry that does not exist.
        if (g.typeCounts[kMinimized] == 0) {
            (void)detail::optimizerFailure(kTag, kMmosNothingMinimized,
                                           "At least one function has to be minimized");
            return finish(MODE, 1);
        }
        g.rowDimension = std::max(1, g.constraintCount);
        g.sqpState = 0;
        g.differenceState = 0;
        // The limit is kept aside because iter reads 0 during the first difference sweep; it is
        // put back just before the first RPSLS1 call.
        g.iterationLimit = *iter;
        *iter = 0;
        if (*banner != 1) {
            std::memset(g.banner, 0, sizeof g.banner);
            std::memcpy(g.banner, kBanner, sizeof kBanner);
        }
    }
    // Only the first entry is tested, and a value not above zero there replaces the caller's whole
    // array with ones.
    if (xscale[0] <= 0.0) std::fill(xscale, xscale + k.n, 1.0);

    formObjective(k);
    // Values at a difference point are no values of the iterate itself.
    if (g.sqpState != -1 && g.differenceState == 0) {
        g.coreObjective = g.objective;
        double* c = k.at(g.constraintPosition);
        for (int i = 1; i <= g.constraintCount; ++i) c[i - 1] = 1.0 - f[k.constraintIndex(i) - 1];
    }
    const bool forward = *diffKind == 1;
    // In state 1 RPSLS1 asked only for function values, so no derivatives are formed. States 0 and
    // -1 need a complete sweep before the core runs.
    if (g.sqpState != 1) {
        const int pending = forward ? forwardStep(k, *delta) : centralStep(k, *delta);
        if (pending != 0) {
            *MODE = kMmosDifference;
            return 0;
        }
    }

    // Taken before the limit goes into iter, so the comparison after the call is against the
    // previous count, 0 on the first call.
    g.iterationAtCall = *iter;
    if (g.sqpState == 0) *iter = g.iterationLimit;
    const int u = g.constraintCount;
    const int meq = g.typeCounts[kEqualities];
    const int la = g.rowDimension;
    const int lw = g.sqpLength;
    if (RPSLS1(&u, &meq, &la, &k.n, x, k.at(g.boundsPosition), k.at(g.upperBoundsPosition),
               &g.coreObjective, k.at(g.constraintPosition), k.at(g.gradientPosition),
               k.at(g.jacobianPosition), acc, iter, &g.sqpState, k.at(g.sqpPosition), &lw,
               iw + (g.sqpIntPosition - 1)) != 0) {
        (void)detail::passFailure(kTag);
        return finish(MODE, 1);
    }
    switch (g.sqpState) {
        case 1:
            *MODE = *iter == g.iterationAtCall ? kMmosLineSearch : kMmosNewIteration;
            return 0;
        case -1:
            // The central scheme needs no value at x, so it shifts the first unknown at once. The
            // forward scheme leaves x as it is, and the next call takes the values found there as
            // its base.
            if (!forward) (void)centralStep(k, *delta);
            *MODE = kMmosDifference;
            return 0;
        default:
            return finish(MODE, 0);
    }
}

}  // namespace solvers
