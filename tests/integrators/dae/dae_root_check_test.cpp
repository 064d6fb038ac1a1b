/*
 * Calls the root check RPDAB2 on its own, with a hand-made step history in place of an integrator.
 * CheckProblem holds the arguments and keeps them between calls, so a second run goes on from the
 * T0 and indicator values the first one left. The model type and method are not arguments of the
 * problem: each run reads them from the current kernel state, so a test must set them there first.
 * The tests cover the three jobs (start, step, continue), checking the outcome in irt, the new T0
 * and the traces left in the kernel state.
 */
#include "integrators/dae/dae_root_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "tests/support/scripted_model.h"

namespace {

// RPDAB2 on a BDF history of order 1: y(t) = y(TN) + (t - TN) y'.

struct CheckProblem {
    int neq = 1;
    int ng = 1;
    double tn = 1.0;
    double tout = 10.0;
    // Not passed to RPDAB2 itself; it acts through phi and psi, which the constructor fills from
    // it. Changing it after construction has no effect.
    double h = 1.0;
    std::vector<double> y{0.0}, yp{0.0};
    std::vector<double> phi;  // PHI(., 1) = y(TN), PHI(., 2) = h y'
    double psi[6] = {1.0, 2.0, 0, 0, 0, 0};
    int kold = 1;
    // g0 must hold the indicator values at T0 before a step check, so tests that skip the start
    // job set both by hand.
    std::vector<double> g0, g1, gx;
    std::vector<int> jcross, jroot;
    int irt = -99;
    double uround = 1e-14;
    int info3 = 0;
    std::vector<double> rwork = std::vector<double>(50, 0.0);
    std::vector<int> iwork = std::vector<int>(21, 0);
    int ctx[3] = {};

    // The slope is scaled by h because the second PHI column holds h y'. With tn = 1, (2.0, 1.0)
    // describes y(t) = 2 + (t - 1) = 1 + t.
    CheckProblem(double yAtTn, double slope, int ngIn = 1) : ng(ngIn) {
        phi = {yAtTn, h * slope, 0, 0, 0, 0};
        psi[0] = h;
        g0.assign(static_cast<std::size_t>(ng), 0.0);
        g1 = gx = g0;
        jcross.assign(static_cast<std::size_t>(ng), 0);
        // Starts at -1 so that a later 0 or 1 shows that the check wrote the entry.
        jroot.assign(static_cast<std::size_t>(ng), -1);
    }
    // The kRw and kIw constants are 1-based positions, hence the - 1 here and below.
    double& t0() { return rwork[integrators::kRwRootT0 - 1]; }
    int& nge() { return iwork[integrators::kIwRootNge - 1]; }
    // The run as the drivers hand it: the current run's form, and DASSL's
    // evaluation notes.
    static integrators::RootCheckRun runOfState() {
        kernel::KernelState& s = kernel::currentKernelState();
        return {s.dims.ftype != 0,
                s.experiment.Algorithm == kernel::kMethodDassl ? &kernel::aadsRootCheckEvaluation
                                                               : nullptr,
                &s.views.runFlagsBlock};
    }
    // The return value is nonzero for a fatal failure; otherwise the outcome is in irt. The two
    // null pointers reach the indicator as its last arguments, which it ignores.
    int run(int job, kernel::IndicatorFn g) {
        return integrators::RPDAB2(&job, ctx, g, &ng, &neq, &tn, &tout, y.data(), yp.data(),
                                   phi.data(), psi, &kold, g0.data(), g1.data(), gx.data(),
                                   jcross.data(), jroot.data(), &irt, &uround, &info3,
                                   rwork.data(), iwork.data(), nullptr, nullptr, runOfState());
    }
};

// The indicator of the current test.
std::function<bool(double t, const double* y, double* g)>* g_indicator = nullptr;
// The callback signature has no room for a closure, so the test's function is reached through the
// global pointer. A false result becomes the nonzero return that signals a failed evaluation.
int indicator(int*, double* t, double* y, double* g, double*, int*) {
    return (*g_indicator)(*t, y, g) ? 0 : 1;
}

class RootCheckTest : public testsupport::ScriptedRun {
protected:
    void SetUp() override {
        ScriptedRun::SetUp();
        testsupport::RunShape shape;
        shape.nx = 1;
        shape.nz = 1;
        setUpRun(shape);
        state().experiment.Algorithm = kernel::kMethodDassl;
    }
    void TearDown() override {
        // The function belongs to the test body and is already destroyed here, so the pointer must
        // not outlive the test.
        g_indicator = nullptr;
        ScriptedRun::TearDown();
    }
    // Takes a non-const reference, which rejects a temporary: only the address is kept, and the
    // function must live through every run.
    void use(std::function<bool(double t, const double* y, double* g)>& f) { g_indicator = &f; }
};

TEST_F(RootCheckTest, StartWithAZeroThatStaysJustAfterItIsRefused) {
    std::function<bool(double, const double*, double*)> f = [](double, const double*, double* g) {
        g[0] = 0.0;
        return true;
    };
    // T0 equals TN, as before the first step.
    use(f);
    CheckProblem p(0.0, 1.0);
    p.tn = 0.0;
    p.t0() = 0.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStart, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootTooNearStart);
    // One evaluation at T0 and one just after it.
    EXPECT_EQ(p.nge(), 2);
    EXPECT_GT(p.t0(), 0.0);

    // A zero only at the start moves T0 off it without a refusal.
    std::function<bool(double, const double*, double*)> f2 = [](double, const double* y,
                                                               double* g) {
        g[0] = y[0];
        return true;
    };
    use(f2);
    CheckProblem q(0.0, 1.0);
    q.tn = 0.0;
    q.t0() = 0.0;
    ASSERT_EQ(q.run(integrators::kRootCheckStart, &indicator), 0);
    EXPECT_EQ(q.irt, integrators::kRootNoRoot);
    // y and yp both start at zero, so the positive value can only come from the slope stored in
    // phi.
    EXPECT_GT(q.g0[0], 0.0);
}

TEST_F(RootCheckTest, AFailingIndicatorAtTheStartIsFatal) {
    std::function<bool(double, const double*, double*)> f = [](double, const double*, double*) {
        return false;
    };
    use(f);
    CheckProblem p(0.0, 1.0);
    EXPECT_EQ(p.run(integrators::kRootCheckStart, &indicator), 1);
}

TEST_F(RootCheckTest, OdeModelFailingAtTheRightEndStopsAtTheLastEvaluablePoint) {
    state().dims.ftype = 0;
    // y(t) = 1 + t on [0, 1]; g = y has no change and fails beyond t = 0.6.
    std::function<bool(double, const double*, double*)> f = [](double t, const double* y,
                                                              double* g) {
        if (t > 0.6) return false;
        g[0] = y[0];
        return true;
    };
    use(f);
    // g is 1 at T0 and cannot be evaluated at TN = 1. Halving the interval gives 0.5, where g =
    // 1.5 has the same sign as at T0, so the search ends there without a root.
    CheckProblem p(2.0, 1.0);
    p.t0() = 0.0;
    p.g0[0] = 1.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootLastEvaluable);
    EXPECT_EQ(p.jroot[0], 0);
    EXPECT_EQ(p.t0(), 0.5);
    EXPECT_DOUBLE_EQ(p.y[0], 1.5);  // interpolated at the point
    EXPECT_EQ(state().rootCheck.evaluated, 0);  // no end-of-check action
}

TEST_F(RootCheckTest, DasslWithoutARootEvaluatesTheModelOnceAtTheRightEnd) {
    state().dims.ftype = 1;
    std::function<bool(double, const double*, double*)> f = [](double, const double* y,
                                                              double* g) {
        g[0] = y[0];
        return true;
    };
    use(f);
    CheckProblem p(2.0, 1.0);
    p.t0() = 0.0;
    p.g0[0] = 1.0;
    // Zeroed so that the count covers the check alone, not the set-up.
    model().setPointerCalls = 0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootNoRoot);
    EXPECT_EQ(state().rootCheck.evaluated, 1);
    EXPECT_EQ(state().rootCheck.time, 1.0);
    EXPECT_EQ(model().setPointerCalls, 1);
    EXPECT_EQ(p.t0(), 1.0);
    EXPECT_EQ(runFlags()[kernel::runflag::kRootCheck], 0);
    EXPECT_EQ(runFlags()[kernel::runflag::kDasslExtra], 0);

    // Another method gets no extra evaluation from the check.
    state().rootCheck.evaluated = 0;
    // runOfState now passes no evaluation function, so the call count below stays at 1.
    state().experiment.Algorithm = kernel::kMethodOdassl;
    // Extends the same line y = 1 + t by a step: y(2) = 3, and the check covers [1, 2] from the T0
    // left by the first run.
    p.tn = 2.0;
    p.phi[0] = 3.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(model().setPointerCalls, 1);
    EXPECT_EQ(state().rootCheck.evaluated, 0);
}

TEST_F(RootCheckTest, DaeModelLocatesARootInCrossingSearchMode) {
    state().dims.ftype = 1;
    // y(t) = t - 0.25 on [0, 1]: g = y has a root at 0.25. The right end is
    // evaluated a second time once the search begins.
    int rightEnd = 0;
    std::function<bool(double, const double*, double*)> f = [&](double t, const double* y,
                                                               double* g) {
        if (t == 1.0) ++rightEnd;
        g[0] = y[0];
        return true;
    };
    use(f);
    CheckProblem p(0.75, 1.0);
    p.t0() = 0.0;
    // g goes from -0.25 at T0 to 0.75 at TN, a sign change that starts the search.
    p.g0[0] = -0.25;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootAtT0);
    EXPECT_NEAR(p.t0(), 0.25, 1e-12);
    EXPECT_NEAR(p.y[0], 0.0, 1e-12);
    EXPECT_EQ(p.jroot[0], 1);
    EXPECT_EQ(rightEnd, 2);
    EXPECT_EQ(runFlags()[kernel::runflag::kRootCheck], 1);
    EXPECT_EQ(state().rootCheck.time, p.t0());

    // The continuation steps off the root: g is zero at T0 but not just after.
    p.iwork[integrators::kIwRootFound - 1] = 1;
    // With the root mark set above, this puts the check in the state after a root was returned
    // inside the step: T0 is near 0.25 while the integrator already stands at TN = 1.
    p.rwork[integrators::kRwRootTlast - 1] = p.tn;
    ASSERT_EQ(p.run(integrators::kRootCheckContinue, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootNoRoot);
    EXPECT_EQ(state().rootCheck.time, p.tn);  // TN = TLAST: the action at TN
}

// The counterpart of the refused start: the same lasting zero is reported as a root at T0 when
// continuing, not as too near the start.
TEST_F(RootCheckTest, ContinuationOnAZeroThatStaysReportsItAgainAtTheShiftedT0) {
    state().dims.ftype = 1;
    std::function<bool(double, const double*, double*)> f = [](double t, const double*,
                                                              double* g) {
        g[0] = t < 0.5 ? -1.0 : 0.0;
        return true;
    };
    use(f);
    CheckProblem p(0.0, 1.0);
    p.t0() = 0.5;
    p.iwork[integrators::kIwRootFound - 1] = 1;
    ASSERT_EQ(p.run(integrators::kRootCheckContinue, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootAtT0);
    EXPECT_GT(p.t0(), 0.5);
    // The step off the old root is tiny but not zero; it scales with rounding, not with the step
    // size of 1.
    EXPECT_LT(p.t0(), 0.5 + 1e-10);
    EXPECT_EQ(p.jroot[0], 1);
}

}  // namespace
