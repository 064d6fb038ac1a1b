// The SQP core: one call per step of the reverse communication. A
// quasi-Newton approximation B = L D L' of the Lagrangian's Hessian, a search
// direction from the least-squares subproblem (relaxed by one extra unknown
// when its linearization is inconsistent), an L1 merit function with
// multiplier-based penalty weights, an inexact line search, and the damped
// BFGS update.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "kernel/messages/numbered_messages.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_impl.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers::detail {

namespace {

constexpr double kAugmentationWeight = 1000.0;
constexpr double kPositiveDirectional = 1e-6;
// The lower bound of the relaxation closes in on 1 by a tenth of the gap each time, so the gap
// after k raises is 0.9^k. It falls to 1e-6 at k = 132, which bounds the retries.
constexpr double kRelaxationTolerance = 1e-6;
constexpr double kRelaxationShrink = 0.9;
constexpr double kSufficientDecrease = 0.1;
constexpr double kSmallestAlpha = 0.1;
constexpr int kLineSearchSteps = 5;
constexpr double kDampingShare = 0.2;

// The views of one call.
struct Core {
    OptimizerGroup& g;
    int u, meq, la, n, n1;
    double* x;
    const double* xl;
    const double* xu;
    double F;
    const double* c;
    const double* grad;
    base::Mat1<const double> a;
    double acc;
    int* iter;
    int* mode;
    base::Mat1<double> L;
    // sl and su change their role within one iteration: first the bounds of the step, then su
    // holds the Lagrangian's gradient at the start, and in the update sl becomes y and su becomes
    // Bs.
    base::Vec1<double> D, mu, s, gt, sl, su;
    double* sub;
    int* jw;

    // max(-c, c) for an equality, max(-c, 0) for an inequality.
    double violation(int j) const {
        // A constraint is met when c >= 0, an equality when c = 0. For c = 0.5 an equality gives
        // 0.5 and an inequality 0; for c = -0.5 both give 0.5.
        const double cj = c[j - 1];
        return std::max(-cj, j <= meq ? cj : 0.0);
    }
    double penaltySum() const {
        double sm = 0.0;
        for (int j = 1; j <= u; ++j) sm += mu(j) * violation(j);
        return sm;
    }
    double totalViolation() const {
        double sm = 0.0;
        for (int j = 1; j <= u; ++j) sm += violation(j);
        return sm;
    }
    // The start of the line search and the multipliers kept for the update.
    double* x0() const { return sub; }
    // These areas lie in the work space of the subproblem, so their contents last only from the
    // end of one direction search to the start of the next.
    double* kept() const { return sub + n; }
    double* scratch() const { return sub + n + u; }
};

// Sets the mode before the report, so that RPSLS1 can choose its reaction, and hands on the result
// of RPERRT. The copy supplies the terminating NUL that a string_view does not promise.
int fail(Core& k, int mode, int number, std::string_view text) {
    *k.mode = mode;
    const std::string copy(text);
    const int length = static_cast<int>(copy.size());
    return RPERRT(&number, copy.c_str(), &length);
}

// The identity, the augmentation weight, unit scaling, no penalty and the
// gradient as its own transform.
void reset(Core& k) {
    for (int j = 1; j <= k.n1; ++j) {
        for (int i = 1; i <= k.n1; ++i) k.L(i, j) = i == j ? 1.0 : 0.0;
        k.D(j) = 1.0;
    }
    // The large last diagonal entry makes the extra unknown expensive in the least-squares
    // objective, so the relaxation is used no more than needed.
    k.L(k.n1, k.n1) = kAugmentationWeight;
    for (int j = 1; j <= k.u; ++j) k.mu(j) = 0.0;
    for (int i = 1; i <= k.n; ++i) k.gt(i) = k.grad[i - 1];
    k.gt(k.n1) = 0.0;
}

// gt := D^-1/2 L^-1 g.
void transformGradient(Core& k) {
    // Forward substitution: gt(j) * sqrt(D(j)) recovers component j of L^-1 g. With L(2,1) = 0.5,
    // D = (4, 9) and g = (2, 7), gt(1) = 2 / 2 = 1 and gt(2) = (7 - 0.5 * 1 * 2) / 3 = 2.
    for (int i = 1; i <= k.n; ++i) {
        double t = k.grad[i - 1];
        for (int j = 1; j < i; ++j) t -= k.L(i, j) * k.gt(j) * std::sqrt(k.D(j));
        k.gt(i) = t / std::sqrt(k.D(i));
    }
    k.gt(k.n1) = 0.0;
}

// Which subproblem failure occurred, by the routine name the error state
// reports: mode 2 to 5, or 8 when no name matches.
int failureMode(OptimizerGroup& g) {
    const int probe = 0;
    const int one = 1;
    (void)kernel::errorStateHook(&probe);
    int number = 0;
    (void)kernel::getErrorState(&one, &number, g.routineName, sizeof g.routineName);
    (void)kernel::errorStateHook(&probe);
    g.subsolverNumber = number;
    // The view spans the whole buffer and does not stop at a NUL, so a name matches only if it
    // fills the buffer exactly.
    std::string_view name(g.routineName, sizeof g.routineName);
    if (name == "RPLDPC") return kCoreSingular;
    // One routine reports two kinds of failure; number 1 is the dimension error, and any other
    // number is the failure named last.
    if (name == "RPLDPI") return number == 1 ? kCoreDimension : kCoreIncompatible;
    if (name == "RPNNLS") return number == 1 ? kCoreDimension : kCoreNnlsIterations;
    return kCoreOwnReport;
}

// The search direction into s; h4 := 1 - s(n+1) (1 without relaxation), nv
// the unknowns of the subproblem solved.
int searchDirection(Core& k, double& h4, int& nv) {
    // The subproblem solves for a step, so the bounds on x are shifted by the current point.
    for (int i = 1; i <= k.n; ++i) {
        k.sl(i) = k.xl[i - 1] - k.x[i - 1];
        k.su(i) = k.xu[i - 1] - k.x[i - 1];
    }
    int& lastError = optimizerGroup().lastError;
    // Failed attempts may leave their number in the group; it is remembered so that a successful
    // relaxation can put it back.
    const int errorBefore = lastError;
    const int plain = 0;
    const int relaxed = 1;
    h4 = 1.0;
    nv = k.n;
    if (RPLLSQ(&k.u, &k.meq, &k.la, &k.n, &plain, k.L.col(1), &k.n1, k.D.data(), k.gt.data(),
               k.a.col(1), k.c, k.sl.data(), k.su.data(), k.s.data(), k.sub, k.jw) == 0) {
        return 0;
    }
    // The inconsistent linearization: relax every constraint by s(n+1).
    double lowest = 0.0;
    // Any failure of the plain problem leads here, whatever its cause. The extra unknown may first
    // take any value from 0, no relaxation, to 1, full relaxation.
    k.sl(k.n1) = lowest;
    k.su(k.n1) = 1.0;
    for (;;) {
        if (RPLLSQ(&k.u, &k.meq, &k.la, &k.n, &relaxed, k.L.col(1), &k.n1, k.D.data(),
                   k.gt.data(), k.a.col(1), k.c, k.sl.data(), k.su.data(), k.s.data(), k.sub,
                   k.jw) == 0) {
            break;
        }
        const int mode = failureMode(k.g);
        // Only incompatible constraints are worth another attempt with more relaxation; other
        // failures end the run with their own mode.
        if (mode != kCoreIncompatible) {
            *k.mode = mode;
            return 1;
        }
        if (1.0 - lowest <= kRelaxationTolerance) {
            return fail(k, kCoreIncompatible, kSqpSingular, "Matrix AE in RPLDPC is singular");
        }
        // Forces a stronger relaxation by raising the lower bound: 0, 0.1, 0.19, 0.271 and so on,
        // never reaching 1.
        lowest = 1.0 - kRelaxationShrink * (1.0 - lowest);
        k.sl(k.n1) = lowest;
    }
    h4 = 1.0 - k.s(k.n1);
    nv = k.n1;
    // The relaxed problem was solved: the plain one's failure is no failure of the run.
    lastError = errorBefore;
    return 0;
}

// Sets the next trial point and asks for F and c there. The factors accumulate, because s and the
// slope are already scaled by the earlier ones: after alpha 1, 0.5 and 0.2 the step is a tenth of
// the first one. x is rebuilt from the saved start, not from the last trial point.
int lineStep(Core& k) {
    OptimizerGroup& g = k.g;
    ++g.lineSearchCount;
    g.meritSlope *= g.alpha;
    for (int i = 1; i <= k.n; ++i) {
        k.s(i) *= g.alpha;
        k.x[i - 1] = k.x0()[i - 1] + k.s(i);
    }
    *k.mode = 1;
    return 0;
}

// A new iteration from the current point, its gradients at hand.
int iterate(Core& k) {
    OptimizerGroup& g = k.g;
    ++*k.iter;
    // The limit is the value of iter at the start, so with a limit of 0 the first iteration
    // already fails.
    if (*k.iter > g.coreIterationLimit) {
        return fail(k, kCoreOwnReport, kSqpIterationLimit, "Iteration count exceeded");
    }
    g.newIteration = 1;
    // The loop repeats only after a reset, and the reset count is cleared only at mode 0. One
    // restart from the identity therefore serves the whole run.
    for (;;) {
        double h4 = 1.0;
        int nv = k.n;
        if (searchDirection(k, h4, nv) != 0) return 1;
        // Rounding in the subproblem may carry a component slightly past its bound, which would
        // move x out of its box.
        for (int i = 1; i <= nv; ++i) k.s(i) = std::clamp(k.s(i), k.sl(i), k.su(i));
        // Rounding may leave the relaxation just beyond its bound of 1.
        if (nv > k.n) h4 = 1.0 - k.s(k.n1);
        g.theta = h4;
        // The solver leaves u constraint multipliers, then nv for the lower and nv for the upper
        // bounds. With relaxation nv is n + 1, so the upper ones start one place later.
        const double* r = k.sub + llsqMultiplierOffset(k.u, k.meq, nv);
        const double* rLower = r + k.u;
        const double* rUpper = rLower + nv;
        g.directional = dot(k.n, k.grad, k.s.data());
        double lowerSum = 0.0;
        double upperSum = 0.0;
        for (int i = 1; i <= k.n; ++i) {
            // A zero multiplier is skipped because its product with an infinite bound would be NaN
            // and spoil the convergence test.
            if (rLower[i - 1] != 0.0) lowerSum += k.sl(i) * rLower[i - 1];
            if (rUpper[i - 1] != 0.0) upperSum += k.su(i) * rUpper[i - 1];
        }
        double h1 = std::fabs(g.directional) + std::fabs(lowerSum) + std::fabs(upperSum);
        double h2 = 0.0;
        for (int j = 1; j <= k.u; ++j) {
            const double rj = std::fabs(r[j - 1]);
            h1 += rj * std::fabs(k.c[j - 1]);
            h2 += k.violation(j);
            // The weight never falls below the current multiplier, yet a large earlier weight
            // fades gradually. With an averaging factor of 0.5, an old weight of 4 and a
            // multiplier of 2, it becomes max(2, 3) = 3.
            k.mu(j) = std::max(rj, g.averaging * (k.mu(j) + rj));
        }
        g.convergenceSum = h1;
        // Optimality and feasibility must both hold, and x is left as it is. The comparisons are
        // strict, so an accuracy of 0 never ends the run here.
        if (k.acc > h1 && k.acc > h2) {
            *k.mode = 0;
            return 0;
        }
        const double p = k.penaltySum();
        g.convergenceSum = p;
        g.meritStart = k.F + p;
        // The violation is expected to shrink only by the share h4 that the relaxation left. A
        // directional derivative of -2, a penalty of 3 and h4 = 0.5 give a slope of -3.5.
        g.meritSlope = g.directional - p * h4;
        // Without descent the line search cannot succeed. The first time, the approximation of the
        // Hessian and the penalties are discarded and the direction is computed afresh.
        if (g.meritSlope >= kPositiveDirectional) {
            if (g.resetCount == 0) {
                g.resetCount = 1;
                reset(k);
                continue;
            }
            return fail(k, kCoreOwnReport, kSqpPositiveDirectional,
                        "Positive directional derivative.");
        }
        // The Lagrangian's gradient here, kept in su for the update.
        for (int i = 1; i <= k.n; ++i) {
            // The bounds in su are no longer needed: the step is clamped and the bound sums are
            // taken.
            double t = k.grad[i - 1];
            for (int j = 1; j <= k.u; ++j) t -= k.a(j, i) * r[j - 1];
            k.su(i) = t;
        }
        // The multipliers may overlap their new place, hence memmove. They are moved before x0 is
        // written, since that write may cover their old place.
        std::memmove(k.kept(), r, sizeof(double) * static_cast<std::size_t>(k.u));
        std::memcpy(k.x0(), k.x, sizeof(double) * static_cast<std::size_t>(k.n));
        g.startObjective = k.F;
        g.alpha = 1.0;
        g.lineSearchCount = 0;
        return lineStep(k);
    }
}

// Compares the merit function at the trial point with its value at the start, then shortens the
// step or accepts it.
int lineSearchValues(Core& k) {
    OptimizerGroup& g = k.g;
    const double h1 = k.F + k.penaltySum() - g.meritStart;
    // The count is 1 after the full step, so at most five shortenings follow. The sixth trial
    // point is accepted even without sufficient decrease.
    if (!(h1 <= kSufficientDecrease * g.meritSlope) && g.lineSearchCount <= kLineSearchSteps) {
        // The minimizer of the parabola through the start value, the slope and the trial value, as
        // a fraction of the current step. A slope of -2 and an increase of 1 give -2 / (2 * -3) =
        // 1/3; the floor of 0.1 prevents vanishing steps.
        g.alpha = std::max(g.meritSlope / (2.0 * (g.meritSlope - h1)), kSmallestAlpha);
        return lineStep(k);
    }
    g.newIteration = 0;
    // The field serves here as a store for the total violation; the update overwrites it with
    // s'Bs.
    g.stepBsProduct = k.totalViolation();
    const double xNorm = norm2(k.n, k.x);
    // Either a nearly unchanged objective or a nearly unchanged norm of x is enough, but the point
    // must also be feasible to the accuracy.
    const bool small = std::fabs(k.F - g.startObjective) < k.acc * std::fabs(k.F) ||
                       std::fabs(norm2(k.n, k.x0()) - xNorm) < k.acc * xNorm;
    if (small && g.stepBsProduct < k.acc) {
        // iterate counts before its own convergence test; counting here as well makes both ways of
        // finishing agree.
        ++*k.iter;
        *k.mode = 0;
        return 0;
    }
    *k.mode = -1;
    return 0;
}

// Runs once the gradients at the accepted point are there, and goes straight on to the next
// iteration. It relies on s, su and the kept multipliers being as the line search left them.
int update(Core& k) {
    OptimizerGroup& g = k.g;
    // y, the change of the Lagrangian's gradient, into sl.
    const double* r = k.kept();
    // The new gradients are combined with the old multipliers, the same ones that went into su, so
    // that y reflects only the change of the point.
    for (int i = 1; i <= k.n; ++i) {
        double t = k.grad[i - 1];
        for (int j = 1; j <= k.u; ++j) t -= k.a(j, i) * r[j - 1];
        k.sl(i) = t - k.su(i);
    }
    // Bs = L D L' s into su.
    double* t = k.scratch();
    // First D L' s. L has a unit diagonal, so the sum starts from s(i) itself; the second loop
    // applies L in the same way.
    for (int i = 1; i <= k.n; ++i) {
        double sm = k.s(i);
        for (int j = i + 1; j <= k.n; ++j) sm += k.L(j, i) * k.s(j);
        t[i - 1] = k.D(i) * sm;
    }
    for (int i = 1; i <= k.n; ++i) {
        double sm = t[i - 1];
        for (int j = 1; j < i; ++j) sm += k.L(i, j) * t[j - 1];
        k.su(i) = sm;
    }
    const double sbs = dot(k.n, k.s.data(), k.su.data());
    g.stepBsProduct = sbs;
    // A zero product, as from a zero step, would make the scaling below divide by zero.
    if (sbs == 0.0) {
        return fail(k, kCoreOwnReport, kSqpUpdateDivision, "Division by zero in LDL update.");
    }
    double sy = dot(k.n, k.s.data(), k.sl.data());
    // Damping mixes Bs into y so that s'y stays positive and B positive definite. With s'Bs = 10
    // and s'y = -2, theta = 8 / 12 = 2/3, and the new s'y is -4/3 + 10/3 = 2, exactly the required
    // share of 0.2.
    if (sy < kDampingShare * sbs) {
        const double theta = (1.0 - kDampingShare) * sbs / (sbs - sy);
        for (int i = 1; i <= k.n; ++i) k.sl(i) = theta * k.sl(i) + (1.0 - theta) * k.su(i);
        sy = kDampingShare * sbs;
        g.theta = theta;
    }
    // With these scalings the BFGS formula becomes B + yy' - (Bs)(Bs)', one rank-one term added
    // and one subtracted.
    const double ys = 1.0 / std::sqrt(sy);
    const double bs = 1.0 / std::sqrt(sbs);
    g.sqrtScaling = ys;
    for (int i = 1; i <= k.n; ++i) {
        k.sl(i) *= ys;
        k.su(i) *= bs;
    }
    RPLDLU(&k.n, &k.n1, k.L.col(1), k.D.data(), k.sl.data(), k.su.data());
    // The transform depends on L and D, so it must follow their update and precede the next
    // subproblem.
    transformGradient(k);
    return iterate(k);
}

}  // namespace

// Rebuilds the views over the work space on each call, turning the 1-based positions into
// pointers; what lasts between calls is in w and the group.
int sqpCore(OptimizerGroup& g, int u, int meq, int la, int n, double* x, const double* xl,
            const double* xu, double F, const double* c, const double* grad, const double* a,
            double acc, int* iter, int* mode, double* w, int* jw) {
    const SqpPartition& p = g.partition;
    const int n1 = n + 1;
    Core k{g,
           u,
           meq,
           la,
           n,
           n1,
           x,
           xl,
           xu,
           F,
           c,
           grad,
           base::Mat1<const double>{a, la, n},
           acc,
           iter,
           mode,
           base::Mat1<double>{w + p.factor - 1, n1, n1},
           base::Vec1<double>{w + p.scaling - 1, n1},
           base::Vec1<double>{w + p.penalty - 1, u},
           base::Vec1<double>{w + p.direction - 1, n1},
           base::Vec1<double>{w + p.transformedGradient - 1, n1},
           base::Vec1<double>{w + p.lowerStep - 1, n1},
           base::Vec1<double>{w + p.upperStep - 1, n1},
           w + p.subproblem - 1,
           jw};
    switch (*mode) {
        case 0:
            // On entry iter carries the limit; from here on it is the running count, which the
            // caller must leave alone between calls.
            g.coreIterationLimit = *iter;
            *iter = 0;
            g.resetCount = 0;
            // More equalities than unknowns cannot be handled by the subproblem, so this is
            // refused before any work.
            if (n - meq < 0) {
                *mode = kCoreDimension;
                return 1;
            }
            reset(k);
            return iterate(k);
        case 1:
            return lineSearchValues(k);
        default:
            return update(k);
    }
}

}  // namespace solvers::detail
