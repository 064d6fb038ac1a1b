// The inner pieces of MEXX: the linearly implicit substep with its simplified
// Newton iteration on the multipliers, the projection onto the constraints
// and the difference Jacobian.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "integrators/dae/dassl_linalg.h"
#include "integrators/dae/mexx_impl.h"
#include "kernel/codes/dsblock_layout.h"

namespace integrators::detail {

namespace {

constexpr int kCountdown = 14;           // iterations the rate test looks ahead
constexpr double kSubstepTolerance = 0.01;
constexpr double kProjectTolerance = 0.1;
// Used as the starting theta of a projection, this lets the first pass stop only when the norm is
// at most 1e-6 (0.1 / 100000); otherwise a second pass has to measure the real rate.
constexpr double kStartRate = 100000.0;
constexpr double kRateDamping = 0.8;
constexpr double kSmallestValue = 1e-5;  // floor of |y| in the difference increment
constexpr int kJacobianAttempts = 4;

// The rate test shared by both iterations. Returns 1 (give up), 0 (go on) or
// -1 (converged); prev and countdown are advanced when going on.
int rateTest(int iteration, double err, double tolerance, double eps, double& prev,
             double& theta, int& countdown) {
    // From the second pass on, rho estimates the contraction. The negated comparison also gives up
    // on a NaN. The second check predicts the error left after countdown more passes: with
    // tolerance 0.01, prev 1 and countdown 13, err 0.5 gives 0.00012 and goes on, while err 0.9
    // gives about 2.3 and gives up.
    if (iteration > 0) {
        const double rho = err / prev;
        if (!(rho < 1.0)) return 1;
        if (std::pow(rho, countdown) / (1.0 - rho) * err > tolerance) return 1;
        theta = rho / (1.0 - rho);
    }
    if (err * theta <= tolerance) return -1;
    prev = std::max(err, eps);
    // This bounds the callers' endless loops. At countdown 0 the power is 1, so err / (1 - rho) is
    // either above the tolerance, which gives up, or small enough that err * theta passes.
    --countdown;
    return 0;
}

}  // namespace

int MexxCall::evaluate(const int* parts, double t, double* y, double* out) const {
    // F takes a non-const pointer, so it gets a copy and the shared kParts constants stay
    // untouched.
    int p[3] = {parts[0], parts[1], parts[2]};
    g->evaluations += 1;
    return F(ctx, p, &t, y, out) != 0 ? 1 : 0;
}

double MexxCall::norm(const double* v) const {
    // Only the first na values are measured, so changes of the multipliers alone do not delay
    // convergence.
    return mexxErrorNorm(na, v, g->scales.data(), rtol, atol, g->itol);
}

int mexxSubstep(const MexxCall& c, double tEval, double tNew, double h, const double* yBase,
                double* yEval, double* yNew, double& theta) {
    const int na = c.na, nb = c.nb, n = c.n;
    const double eps = c.g->eps;
    double* f = c.at(c.lay.f);
    double* r = c.at(c.lay.r);
    // The power pulls the carried estimate towards 1, for example 0.01 to about 0.025, so a good
    // rate may still end this substep after one pass but is trusted a little less. The floor keeps
    // theta above zero.
    theta = std::pow(std::max(theta, eps), kRateDamping);
    // The residuals are evaluated at yNew, which therefore needs the multipliers and the nc values
    // behind them. The iteration changes only the multipliers, so the later copy stops at na + nb.
    std::copy(yEval + na, yEval + n, yNew + na);
    if (c.evaluate(kPartsDerivatives, tEval, yEval, f) != 0) return kSubstepModelFailed;
    for (int i = 0; i < na; ++i) yNew[i] = yBase[i] + h * f[i];
    if (nb == 0) return kSubstepConverged;

    double* p = c.at(c.lay.p);
    double prev = 0.0;
    int countdown = kCountdown;
    for (int iteration = 0;; ++iteration) {
        if (c.evaluate(kPartsResidual, tNew, yNew, r) != 0) return kSubstepModelFailed;
        const int job = 0;
        // Relies on the factors and pivots of G B that mexxProject left in p and iwork.
        denseSolve(p, &nb, &nb, c.iwork, r + na, &job);
        // yNew depends on the multipliers through h * f, so the residuals change with h * G B. The
        // factors hold G B without h, hence the division; they stay valid when h changes.
        for (int i = na; i < na + nb; ++i) yEval[i] -= r[i] / h;
        if (c.evaluate(kPartsDerivatives, tEval, yEval, f) != 0) return kSubstepModelFailed;
        for (int i = 0; i < na; ++i) {
            const double next = yBase[i] + h * f[i];
            // The residuals are used up by now, so r is reused for the change of yNew, which the
            // rate test measures.
            r[i] = next - yNew[i];
            yNew[i] = next;
        }
        std::copy(yEval + na, yEval + na + nb, yNew + na);
        const int test = rateTest(iteration, c.norm(r), kSubstepTolerance, eps, prev, theta,
                                  countdown);
        if (test == 1) return kSubstepDiverged;
        if (test == -1) return kSubstepConverged;
    }
}

int mexxJacobian(const MexxCall& c, double t, double* y, double* f0, double* f1, double* J,
                 int ld) {
    const int na = c.na, n = c.n;
    const double eps = c.g->eps;
    base::Mat1<double> jac{J, ld, n};
    if (c.evaluate(kPartsAll, t, y, f0) != 0) return 1;
    // Set only after the base evaluation succeeded; from here on, exits must put the normal state
    // back, which fail() does for the error paths.
    kernel::setRunFlagIn(c.runFlags, kernel::runflag::kEvaluationState,
                         kernel::kEvaluationJacobian);
    auto fail = [&]() {
        kernel::setRunFlagIn(c.runFlags, kernel::runflag::kEvaluationState,
                             kernel::kEvaluationNormal);
        return 1;
    };
    // Columns of the multipliers and projection variables: rows 1..na. An
    // evaluation that fails is tried again with the increment divided by -5.
    for (int i = na + 1; i <= n; ++i) {
        const double saved = y[i - 1];
        // The floor keeps the increment nonzero at y = 0. With eps 1e-16, y = 4 gives 2e-8; failed
        // attempts then try -4e-9, 8e-10 and -1.6e-10.
        double delta = std::sqrt(std::max(std::fabs(saved), kSmallestValue) * eps);
        for (int attempt = 1;; ++attempt) {
            y[i - 1] = saved + delta;
            if (c.evaluate(kPartsAll, t, y, f1) == 0) break;
            y[i - 1] = saved;
            if (attempt == kJacobianAttempts) return fail();
            reportJacobianColumnRetry();
            delta /= -5.0;
        }
        // Divides by the increment that survived rounding in y, not by the requested delta.
        const double applied = (saved + delta) - saved;
        for (int row = 1; row <= na; ++row) jac(row, i) = (f1[row - 1] - f0[row - 1]) / applied;
        y[i - 1] = saved;
    }
    // Columns of the controlled components: the constraint rows.
    for (int j = 1; j <= na; ++j) {
        const double saved = y[j - 1];
        const double delta = std::sqrt(std::max(std::fabs(saved), kSmallestValue) * eps);
        y[j - 1] = saved + delta;
        // Unlike the columns above, there is no second try here: one failed evaluation ends the
        // Jacobian, with y restored first.
        if (c.evaluate(kPartsAll, t, y, f1) != 0) {
            y[j - 1] = saved;
            return fail();
        }
        const double applied = (saved + delta) - saved;
        for (int row = na + 1; row <= n; ++row)
            jac(row, j) = (f1[row - 1] - f0[row - 1]) / applied;
        y[j - 1] = saved;
    }
    kernel::setRunFlagIn(c.runFlags, kernel::runflag::kEvaluationState, kernel::kEvaluationNormal);
    return 0;
}

int mexxProject(const MexxCall& c, double t, double* y, double* f0, double* f1) {
    const int na = c.na, nb = c.nb, nc = c.nc, n = c.n;
    // Without constraints there is nothing to project onto.
    if (nb + nc == 0) return kProjectOk;
    const double eps = c.g->eps;
    double* J = c.at(c.lay.jac);
    double* r = c.at(c.lay.r);
    base::Mat1<double> jac{J, n, n};
    base::Mat1<double> p{c.at(c.lay.p), std::max(nb, 1), nb};
    base::Mat1<double> block{c.at(c.lay.block), std::max(na, 1), nb + nc};

    int ld = n;
    if (c.g->analytic == 1 && c.JAC != nullptr) {
        if (c.JAC(c.ctx, &t, y, J, &ld, c.rpar, c.ipar) != 0) return kProjectModelFailed;
    } else if (mexxJacobian(c, t, y, f0, f1, J, n) != 0) {
        return kProjectModelFailed;
    }
    c.g->jacobians += 1;

    // p = G B, with G the rows na+1..na+nb and B the columns na+1..na+nb of J. It must be formed
    // before J is overwritten below.
    for (int k = 1; k <= nb; ++k)
        for (int j = 1; j <= nb; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= na; ++i) sum += jac(na + k, i) * jac(i, na + j);
            p(k, j) = sum;
        }
    for (int k = 1; k <= nb + nc; ++k)
        for (int i = 1; i <= na; ++i) block(i, k) = jac(i, na + k);

    // J becomes the matrix [I C; G 0], where G holds all constraint rows and C holds B followed by
    // the transposed last nc rows. Solving with right side (0, g) gives a correction d of the
    // first na values with G d = g, so subtracting it cancels the linearised residuals.
    if (nc > 0) {
        for (int j = na + nb + 1; j <= n; ++j)
            for (int i = 1; i <= na; ++i) jac(i, j) = jac(j, i);
        for (int j = 1; j <= na; ++j)
            for (int i = 1; i <= na; ++i) jac(i, j) = i == j ? 1.0 : 0.0;
        for (int j = na + 1; j <= n; ++j)
            for (int i = na + 1; i <= n; ++i) jac(i, j) = 0.0;
        int info = 0;
        denseFactor(J, &n, &n, c.iwork, &info);
        if (info != 0) return kProjectSingular;
        double theta = kStartRate;
        double prev = 0.0;
        int countdown = kCountdown;
        for (int iteration = 0;; ++iteration) {
            // The constraint request leaves OUT(1..na) alone: those rows are 0.
            std::fill(r, r + na, 0.0);
            if (c.evaluate(kPartsConstraints, t, y, r) != 0) return kProjectModelFailed;
            const int job = 0;
            denseSolve(J, &n, &n, c.iwork, r, &job);
            // All n values move here, including the multipliers and the nc values, although the
            // norm sees only the first na.
            for (int i = 0; i < n; ++i) y[i] -= r[i];
            const int test = rateTest(iteration, c.norm(r), kProjectTolerance, eps, prev, theta,
                                      countdown);
            if (test == 1) return kProjectNoConvergence;
            if (test == -1) break;
        }
    }
    // Has to follow the loop above: both factorizations keep their pivots in iwork, and the
    // substeps expect those of p.
    if (nb > 0) {
        int info = 0;
        denseFactor(p.col(1), &nb, &nb, c.iwork, &info);
        if (info != 0) return kProjectSingular;
    }
    // With nc = 0 the small factors are enough: solving G B x = r and subtracting B x gives the
    // same correction of the first na values as the full system, and the multipliers stay as they
    // are.
    if (nc == 0 && nb > 0) {
        double theta = kStartRate;
        double prev = 0.0;
        int countdown = kCountdown;
        // The difference Jacobian is finished, so its scratch vector can hold the correction.
        double* d = f0;
        for (int iteration = 0;; ++iteration) {
            if (c.evaluate(kPartsResidual, t, y, r) != 0) return kProjectModelFailed;
            const int job = 0;
            denseSolve(p.col(1), &nb, &nb, c.iwork, r + na, &job);
            for (int i = 1; i <= na; ++i) {
                double sum = 0.0;
                for (int k = 1; k <= nb; ++k) sum += block(i, k) * r[na + k - 1];
                d[i - 1] = sum;
                y[i - 1] -= sum;
            }
            const int test = rateTest(iteration, c.norm(d), kProjectTolerance, eps, prev, theta,
                                      countdown);
            if (test == 1) return kProjectNoConvergence;
            if (test == -1) break;
        }
    }
    return kProjectOk;
}

}  // namespace integrators::detail
