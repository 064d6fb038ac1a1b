/*
 * Checks RPDAB1, the integrator entry point that also stops at zeros of indicator functions. A
 * RootProblem holds the arguments, and the callback indicators forwards to the function that a
 * test has installed with use(), which must happen before the first call. A return at a root gives
 * IDID 4 with the hits marked in jroot, and calling the same object again continues behind it. The
 * last tests go through stiffproblems::solveWithRoots and compare all roots of known problems with
 * reference times.
 */
#include "integrators/dae/dassl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "integrators/dae/dae_root_check.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The indicator functions of the current test, g(t, y).
std::function<void(double t, const double* y, double* g)>* g_indicators = nullptr;
// Dereferences the pointer without a check, so a test must install its function before calling the
// integrator.
int indicators(int*, double* t, double* y, double* g, double*, int*) {
    (*g_indicators)(*t, y, g);
    return 0;
}

// y' = -y per component.
int decay(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    *ires = 0;
    g[0] = -y[0] - yp[0];
    return 0;
}
int decay3(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    *ires = 0;
    // The count is fixed, so this residual belongs to problems with neq = 3; the default decay
    // handles one equation.
    for (int i = 0; i < 3; ++i) g[i] = -y[i] - yp[i];
    return 0;
}

// One RPDAB1 problem with guard words behind its work arrays.
struct RootProblem : testsupport::GuardedWork {
    int neq = 1;
    int ng = 1;
    double t = 0;
    double tout = 1;
    std::vector<double> y, yp;
    int info[25] = {};
    double rtol = 1e-8;
    double atol = 1e-8;
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;
    // jcross selects the direction of a crossing: 0 for both, -1 for falling, 1 for rising. jroot
    // is the answer, one mark per indicator function.
    std::vector<int> jcross, jroot;
    integrators::DaeResidualFn residual = decay;
    int method = 0;  // the number the call is made for

    // The default length is 50 + 9n + n * n + 3g, for example 50 + 27 + 9 + 6 = 92 for three
    // equations and two indicators. The maxima keep a negative g from shrinking that sum and from
    // turning into a huge vector size. jroot starts at -1, which is neither of the marks 0 and 1.
    RootProblem(int n, int g, int lrwIn = -1) : neq(n), ng(g) {
        y.assign(static_cast<std::size_t>(n), 1.0);
        yp.assign(static_cast<std::size_t>(n), -1.0);
        lrw = lrwIn >= 0 ? lrwIn : 50 + 9 * n + n * n + 3 * std::max(g, 0);
        liw = 20 + n;
        allocateWork();
        jcross.assign(static_cast<std::size_t>(std::max(g, 1)), 0);
        jroot.assign(static_cast<std::size_t>(std::max(g, 1)), -1);
    }
    // Hands out pointers to the object's own members, so changes to jcross between calls are seen
    // and jroot is filled in place.
    int call() {
        return integrators::RPDAB1(testsupport::inRun({.method = method,
                                                       .residual = residual,
                                                       .indicators = &indicators,
                                                       .NG = &ng,
                                                       .JCROSS = jcross.data(),
                                                       .JROOT = jroot.data()},
                                                      *this));
    }
    // The position constant counts from one. After a return at a root or at TOUT this equals t.
    double tlast() const { return rwork[integrators::kRwRootTlast - 1]; }
};

class DasslRoots : public testsupport::FreshKernelState {
protected:
    // The installed function is usually a local of the test body and already destroyed here, so
    // the pointer must not survive into the next test.
    void TearDown() override {
        g_indicators = nullptr;
        FreshKernelState::TearDown();
    }
    // Keeps the address and not a copy: the function has to live as long as calls are made.
    void use(std::function<void(double, const double*, double*)>& g) { g_indicators = &g; }
};

using testsupport::errorText;

// The check's evaluation at its end, which the output point then skips, is
// DASSL's own rule: a call made for another number notes none.
TEST_F(DasslRoots, OnlyDasslRunsNoteTheEvaluationAtTheCheckEnd) {
    static std::function<void(double, const double*, double*)> positive =
        [](double, const double*, double* g) { g[0] = 1.0; };
    use(positive);
    for (const int method : {kernel::kMethodDassl, kernel::kMethodOdassl}) {
        SCOPED_TRACE(method);
        // Both rounds share one kernel state, so a note from the DASSL round would still be there
        // in the second.
        state().rootCheck.evaluated = 0;
        RootProblem p(1, 1);
        p.method = method;
        ASSERT_EQ(p.call(), 0);
        ASSERT_GT(p.idid, 0);
        EXPECT_EQ(state().rootCheck.evaluated, method == kernel::kMethodDassl ? 1 : 0);
    }
}

TEST_F(DasslRoots, RefusedCallsPrintTheirMessage) {
    std::function<void(double, const double*, double*)> zero = [](double, const double*,
                                                                 double* g) {
        for (int i = 0; i < 2; ++i) g[i] = 0.0;
    };
    std::function<void(double, const double*, double*)> positive = [](double, const double*,
                                                                     double* g) {
        for (int i = 0; i < 2; ++i) g[i] = 1.0;
    };
    struct Case {
        const char* name;
        int neq, ng, lrw;
        std::function<void(RootProblem&)> setup;
        std::function<void(double, const double*, double*)>* g;
        std::string text;
    };
    // The offending value is printed as a real, so the integer 2 appears as 2.000000e+00.
    // JCROSS(2) is jcross[1].
    const std::string jcross =
        "Some element of crossing type vector JCROSS is not -1, 0 or 1\n(JCROSS(2) = "
        "2.000000e+00).\n";
    // 91 is one less than the need of 92 derived in the constructor. The last case vanishes both
    // at the start and just after it, so no sign is available to detect a crossing from, and the
    // call is refused.
    const Case cases[] = {
        {"NG -1", 1, -1, 60, [](RootProblem&) {}, &positive,
         "Number of root equations NG (=-1) < 0.\n"},
        {"LRW 91 for NEQ 3, NG 2", 3, 2, 91, [](RootProblem& p) { p.residual = decay3; },
         &positive,
         "Length needed for double precision work array DUM is 92,\nexceeds actual length = "
         "91.\n"},
        {"JCROSS(2) = 2", 1, 2, -1, [](RootProblem& p) { p.jcross[1] = 2; }, &positive, jcross},
        {"zero at and after the start", 1, 2, -1, [](RootProblem&) {}, &zero,
         "A root too near to initial point detected.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RootProblem p(c.neq, c.ng, c.lrw);
        c.setup(p);
        use(*c.g);
        testsupport::CapturedLog log;
        EXPECT_EQ(p.call(), 1);
        EXPECT_EQ(p.idid, 0);
        EXPECT_EQ(p.info[0], -1);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDAB1");
        EXPECT_TRUE(p.guardsIntact());
    }

    // LRW 92 is enough; a bad JCROSS on a later call is refused the same way.
    RootProblem p(3, 2, 92);
    p.residual = decay3;
    use(positive);
    p.info[2] = 1;  // one step per call
    ASSERT_EQ(p.call(), 0);
    // The step ended before TOUT, so the integration is under way when jcross is spoilt.
    ASSERT_EQ(p.idid, 1);
    p.jcross[1] = 2;
    testsupport::CapturedLog log;
    EXPECT_EQ(p.call(), 1);
    EXPECT_EQ(log.all(), errorText(jcross));
    EXPECT_TRUE(p.guardsIntact());
}

TEST_F(DasslRoots, ARootInsideTheFirstStepReturnsThere) {
    // y = exp(-t), g = y - 0.5: the root ln 2, inside the step to TOUT = 1.
    std::function<void(double, const double*, double*)> g = [](double, const double* y,
                                                              double* out) { out[0] = y[0] - 0.5; };
    use(g);
    RootProblem p(1, 1);
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 4);
    // ln 2 is about 0.693. The bound is ten times the tolerance of 1e-8 set for the run.
    EXPECT_NEAR(p.t, std::log(2.0), 1e-7);
    EXPECT_NEAR(p.y[0], 0.5, 1e-7);
    EXPECT_NEAR(p.yp[0], -0.5, 1e-5);  // the derivative at the root, not at the step end
    EXPECT_EQ(p.jroot[0], 1);
    EXPECT_EQ(p.tlast(), p.t);
    // The count of indicator evaluations appears in both places and has to agree.
    EXPECT_EQ(p.stats[7], p.iwork[integrators::kIwRootNge - 1]);
    // Two evaluations can bracket a root; locating it takes more.
    EXPECT_GT(p.stats[7], 2);
    EXPECT_TRUE(p.guardsIntact());

    // Continuing goes on to TOUT without finding it again.
    const double root = p.t;
    // The indicator is practically zero at the restart. The check has to step over that point, or
    // it would report the same root for ever.
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_EQ(p.t, 1.0);
    EXPECT_NEAR(p.y[0], std::exp(-1.0), 1e-6);
    EXPECT_EQ(p.tlast(), 1.0);
    EXPECT_GT(p.t, root);
}

TEST_F(DasslRoots, AfterARootTheNextCallLooksAtT0Again) {
    // g is zero from t = 0.5 on: the check reports the zero at a step end,
    // and the continuation finds it still zero just after: IDID 4 again.
    std::function<void(double, const double*, double*)> g = [](double t, const double*,
                                                              double* out) {
        // Jumps from -1 to 0 without becoming positive, so the zero persists behind the point
        // where it is first reported.
        out[0] = t < 0.5 ? -1.0 : 0.0;
    };
    use(g);
    RootProblem p(1, 1);
    ASSERT_EQ(p.call(), 0);
    ASSERT_EQ(p.idid, 4);
    const double first = p.t;
    EXPECT_GE(first, 0.5);
    const int evaluations = p.stats[7];
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 4);
    EXPECT_GT(p.t, first);
    // The second return lies just after the first one, not at the end of a new step.
    EXPECT_LT(p.t - first, 1e-10);
    EXPECT_EQ(p.jroot[0], 1);
    // Two evaluations suffice: one at the old time and one just behind it, both zero.
    EXPECT_EQ(p.stats[7], evaluations + 2);
}

TEST_F(DasslRoots, WithoutARootTheStepsAreThoseOfRpdaa1) {
    // Intermediate output: the same steps and values as RPDAA1.
    std::function<void(double, const double*, double*)> g = [](double, const double* y,
                                                              double* out) {
        // y stays positive, so this never falls below 2 and cannot produce a root.
        out[0] = 2.0 + y[0];
    };
    use(g);
    RootProblem p(1, 1);
    p.info[2] = 1;
    p.tout = 3;
    // The same run by RPDAA1.
    struct {
        // Carries the same argument names as RootProblem, so inRun accepts it too. Its work length
        // is 40 + 9 + 1 = 50, without the share for roots.
        int neq = 1;
        double t = 0;
        double tout = 3;
        std::vector<double> y{1.0}, yp{-1.0};
        int info[25] = {};
        double rtol = 1e-8, atol = 1e-8;
        double options[15] = {};
        int stats[16] = {};
        int idid = 0;
        int lrw = 50;
        int liw = 21;
        std::vector<double> rwork = std::vector<double>(50);
        std::vector<int> iwork = std::vector<int>(21);
    } a;
    a.info[2] = 1;
    // Both integrations advance by one step per turn, and every pair of results is compared
    // exactly. Only the indicator check differs, so a deviation means that it disturbs the steps.
    for (int k = 0; k < 200 && a.idid != 3; ++k) {
        ASSERT_EQ(integrators::RPDAA1(testsupport::inRun({.residual = decay}, a)), 0);
        ASSERT_EQ(p.call(), 0);
        ASSERT_EQ(p.idid, a.idid);
        ASSERT_EQ(p.t, a.t);
        ASSERT_EQ(p.y[0], a.y[0]);
    }
    EXPECT_EQ(a.idid, 3);
    EXPECT_EQ(p.stats[10], a.stats[10]);
    // One indicator evaluation per step, none more.
    EXPECT_EQ(p.stats[7], a.stats[10] + 1);
}

// ---------------------------------------------------------------------------
// Roots of known problems at 1e-8: within 1e-6 (1 + t), none found twice.

void expectRoots(const stiffproblems::RootRun& run, const std::vector<double>& expected) {
    // An ASSERT leaves just this helper, not the calling test. The size check must come before the
    // loop, which indexes roots by the expected count.
    ASSERT_EQ(run.result.fatal, 0);
    EXPECT_EQ(run.result.negativeIdid, 0);
    ASSERT_EQ(run.roots.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        // The bound grows with time: 2e-6 at t = 1, but about 2.4e-3 at t = 2421.
        EXPECT_NEAR(run.roots[k], expected[k], 1e-6 * (1 + expected[k]));
        EXPECT_EQ(run.marks[k], std::vector<int>{1});
    }
}

TEST_F(DasslRoots, OscillatorRootsByCrossingDirection) {
    const double pi = std::numbers::pi;
    struct Case {
        int jcross;
        std::vector<double> roots;
    };
    // The first component is cos t, with zeros at odd multiples of pi / 2. The run ends at t = 20,
    // so 11 pi / 2 = 17.28 is the last one inside and 13 pi / 2 = 20.42 lies beyond. The
    // directions -1 and 1 split the six between them.
    const Case cases[] = {
        {0, {pi / 2, 3 * pi / 2, 5 * pi / 2, 7 * pi / 2, 9 * pi / 2, 11 * pi / 2}},
        {-1, {pi / 2, 5 * pi / 2, 9 * pi / 2}},  // y1 = cos t falling
        {1, {3 * pi / 2, 7 * pi / 2, 11 * pi / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jcross);
        const stiffproblems::RootRun run = stiffproblems::solveWithRoots(
            stiffproblems::oscillatorProblem(), 1e-8, &stiffproblems::firstComponent, 1,
            {c.jcross});
        expectRoots(run, c.roots);
        // Stopping at the roots on the way must not spoil the solution at the end.
        EXPECT_NEAR(run.result.y[0], std::cos(20.0), 1e-5);
    }
}

// y[0] is the height and y[1] the speed, under constant acceleration -9.81.
int fallingBall(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    *ires = 0;
    g[0] = y[1] - yp[0];
    g[1] = -9.81 - yp[1];
    return 0;
}

// Vanishes when the third component reaches 0.01.
int robertsonThreshold(int*, double*, double* y, double* g, double*, int*) {
    g[0] = y[2] - 0.01;
    return 0;
}

TEST_F(DasslRoots, RootsOfTheBallRobertsonAndVanDerPol) {
    // Starts at rest from height 10 with matching derivatives. The height 10 - 9.81 t * t / 2 is
    // zero at sqrt(20 / 9.81), about 1.43, before the end time 2.
    const stiffproblems::Problem ball{"ball", fallingBall, 0, 2.0, {10, 0}, {0, -9.81}, {0, 0},
                                      0, 0, 0};
    expectRoots(stiffproblems::solveWithRoots(ball, 1e-8, &stiffproblems::firstComponent, 1, {0}),
                {std::sqrt(20.0 / 9.81)});

    stiffproblems::Problem robertson = stiffproblems::problems()[0];
    // Works on a copy, so the shared problem keeps its own end time. The threshold is crossed near
    // 0.264, so a short run is enough.
    robertson.tend = 1.0;
    expectRoots(stiffproblems::solveWithRoots(robertson, 1e-8, &robertsonThreshold, 1, {0}),
                {0.264019078187655});

    // Radau at rtol 1e-12 (scipy), the zeros of y1 for mu = 1000 from (2, 0).
    stiffproblems::Problem vdp = stiffproblems::problems()[3];
    // Long enough for the three zeros expected below. They lie about 807 apart, so a fourth would
    // come only after 3200.
    vdp.tend = 2500.0;
    expectRoots(stiffproblems::solveWithRoots(vdp, 1e-8, &stiffproblems::firstComponent, 1, {0}),
                {807.084740816, 1614.28530372, 2421.48586662});
}

}  // namespace
