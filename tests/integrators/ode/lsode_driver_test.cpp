#include "integrators/ode/lsode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "integrators/ode/lsode_state.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The right-hand side of the current test: y' = -y per component unless
// replaced; fail(k) makes the k-th evaluation (from 1) fail.
struct Model {
    std::function<void(double t, const double* y, double* f)> rhs;
    std::function<bool(int k)> fail;
    std::function<int(double t)> eventPending;  // answer of an event query
    std::vector<double> seenY1;                 // y(1) at every evaluation
    int neq = 1;
    int evaluations = 0;
    int queries = 0;
};
Model* g_model = nullptr;

int rhs(int* ctx, double* t, double* y, double* f, double*, int*) {
    if (ctx[2] == 1) {
        ++g_model->queries;
        ctx[2] = g_model->eventPending ? g_model->eventPending(*t) : 0;
        return 0;
    }
    ++g_model->evaluations;
    g_model->seenY1.push_back(y[0]);
    if (g_model->fail && g_model->fail(g_model->evaluations)) return 1;
    if (g_model->rhs) {
        g_model->rhs(*t, y, f);
    } else {
        for (int i = 0; i < g_model->neq; ++i) f[i] = -y[i];
    }
    return 0;
}

// One problem with its arguments and work arrays, guard words behind both.
struct Problem : testsupport::GuardedWork {
    int neq = 1;
    double t = 0;
    double tout = 1;
    std::vector<double> y;
    int info[20] = {};
    double rtol[4] = {1e-6, 1e-6, 1e-6, 1e-6};
    double atol[4] = {1e-6, 1e-6, 1e-6, 1e-6};
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;

    explicit Problem(int n, int lrwIn = -1, int liwIn = -1) : neq(n) {
        y.assign(static_cast<std::size_t>(std::max(n, 1)), 1.0);
        // Enough for BDF with a full matrix and for Adams.
        lrw = lrwIn >= 0 ? lrwIn : 20 + 16 * n + n * n + 2;
        liw = liwIn >= 0 ? liwIn : 20 + n;
        allocateWork();
    }
    int call() {
        return integrators::RPDOB1(testsupport::inRun({.rightHandSide = rhs}, *this));
    }
};

class LsodeDriver : public testsupport::WithModel<Model, g_model> {};

using testsupport::errorText;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct RefusedCase {
    const char* name;
    int neq;
    int lrw;  // -1: the default
    int liw;
    std::function<void(Problem&)> setup;
    std::string text;
};

TEST_F(LsodeDriver, IllegalInputPrintsItsMessage) {
    const RefusedCase cases[] = {
        {"INFO(1) = -1", 1, -1, -1, [](Problem& r) { r.info[0] = -1; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
        {"INFO(17) = 2", 1, -1, -1, [](Problem& r) { r.info[16] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"NEQ = 0", 0, -1, -1, [](Problem&) {}, "Number of equations NEQ (=0) <= 0.\n"},
        {"ML", 2, -1, -1,
         [](Problem& r) { r.info[15] = 1; r.info[5] = 1; r.stats[0] = 2; },
         "Lower band width ML (=2) of Jacobian out of range\n(either < 0 or > number of equations "
         "NEQ).\n"},
        {"MU", 2, -1, -1,
         [](Problem& r) { r.info[15] = 1; r.info[5] = 1; r.stats[1] = -1; },
         "Upper band width MU (=-1) of Jacobian out of range\n(either < 0 or > number of equations "
         "NEQ).\n"},
        {"MAXORD", 1, -1, -1, [](Problem& r) { r.info[8] = 1; r.stats[2] = -1; },
         "Maximum order MAXORD (=-1) out of range.\n"},
        {"H0 away from TOUT", 1, -1, -1, [](Problem& r) { r.info[7] = 1; r.options[2] = -0.1; },
         "Next output time TOUT (=1.000000e+00) before last\noutput time T (=0.000000e+00).\n"},
        {"HMAX", 1, -1, -1, [](Problem& r) { r.info[6] = 1; r.options[1] = -1; },
         "Maximum step size HMAX (=-1.000000e+00) < 0.0.\n"},
        {"HMIN", 1, -1, -1, [](Problem& r) { r.info[18] = 1; r.options[14] = -1; },
         "Required minimum stepsize HMIN (=-1.000000e+00) < 0\n"},
        {"LRW", 2, 51, -1, [](Problem&) {},
         "Length needed for double precision work array DUM is 52,\nexceeds actual length = 51.\n"},
        {"LRW beyond int", 50000, 100, -1, [](Problem& r) { r.info[15] = 1; },
         "Length needed for double precision work array DUM is 2147483647,\nexceeds actual "
         "length = 100.\n"},
        {"LIW", 2, -1, 21, [](Problem& r) { r.info[15] = 1; },
         "Length needed for integer work array IDUM is 22,\nexceeds actual length = 21.\n"},
        {"RTOL", 2, -1, -1, [](Problem& r) { r.info[1] = 1; r.rtol[1] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
        {"ATOL", 1, -1, -1, [](Problem& r) { r.atol[0] = -1; },
         "Some element of absolute tolerance vector ATOL is < 0.\n"},
        {"TCRIT before TOUT", 1, -1, -1, [](Problem& r) { r.info[3] = 1; r.options[0] = 0.5; },
         "INFO(4) = 1 and TSTOP (=5.000000e-01) before TOUT (=1.000000e+00).\n"},
        {"weight", 1, -1, -1, [](Problem& r) { r.atol[0] = 0; r.y[0] = 0; },
         "Weighted error tolerance EWT (1) (=0.000000e+00) is negative.\n"},
        {"TOUT too close", 1, -1, -1, [](Problem& r) { r.t = 1; r.tout = 1 + 1e-15; },
         "Next output point TOUT (=1.000000e+00) too close to\ninitial/event time T "
         "(=1.000000e+00) to start integration.\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        integrators::lsodeGroup(kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
            .ILLIN = 0;
        Problem run(c.neq, c.lrw, c.liw);
        c.setup(run);
        testsupport::CapturedLog log;
        EXPECT_EQ(run.call(), 1);
        EXPECT_EQ(run.info[0], -1);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOB1");
        EXPECT_TRUE(run.guardsIntact());
    }
}

// The fifth consecutive illegal input reports 22; a regular return resets
// the count.
TEST_F(LsodeDriver, RepeatedIllegalInput) {
    Problem bad(0);
    testsupport::CapturedLog log;
    for (int k = 1; k <= 5; ++k) {
        log.entries.clear();
        bad.info[0] = 0;
        EXPECT_EQ(bad.call(), 1);
        EXPECT_EQ(log.all(), errorText(k < 5 ? "Number of equations NEQ (=0) <= 0.\n"
                                             : "Consecutive occurences of illegal input (5 times).\n"));
    }
    Problem good(1);
    ASSERT_EQ(good.call(), 0);
    EXPECT_EQ(
        integrators::lsodeGroup(kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
            .ILLIN,
        0);
}

// TOUT = T on a first call: four quiet returns with IDID 3 (never a stale
// 4 or 5), then message 24.
TEST_F(LsodeDriver, FirstCallsWithToutEqualT) {
    Problem run(1);
    run.tout = 0;
    for (int k = 1; k <= 4; ++k) {
        run.idid = 4;
        EXPECT_EQ(run.call(), 0);
        EXPECT_EQ(run.idid, 3);
        EXPECT_EQ(run.info[0], 0);
        EXPECT_EQ(model_.evaluations, 0);
    }
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);
    EXPECT_EQ(log.all(), errorText("An apparent infinite loop has been detected. The integrator "
                                   "has made\nrepeated calls (5 times) at time T = 0.000000e+00 "
                                   "and integration has\nnot advanced. Check the way you have set "
                                   "the parameters for the\ncall to the code, particularly "
                                   "INFO(1).\n"));
}

TEST_F(LsodeDriver, ContinuationBeforeAnyStepIsRefused) {
    Problem run(1);
    run.info[0] = 1;
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);
    EXPECT_EQ(log.all(), errorText("INFO(1) = 1, but integrator was not initialized.\n"));
}

// Both methods reach y = exp(-1); one-step mode returns after each step.
TEST_F(LsodeDriver, ReachesToutAndStepsOneByOne) {
    for (int bdf : {0, 1}) {
        SCOPED_TRACE(bdf);
        Problem run(1);
        run.info[15] = bdf;
        ASSERT_EQ(run.call(), 0);
        EXPECT_EQ(run.idid, 3);
        EXPECT_EQ(run.t, 1.0);
        EXPECT_NEAR(run.y[0], std::exp(-1.0), 1e-5);
        EXPECT_EQ(run.info[0], 1);
        EXPECT_EQ(run.stats[8] > 0, bdf == 1);  // matrices only for BDF
        EXPECT_TRUE(run.guardsIntact());

        Problem one(1);
        one.info[15] = bdf;
        one.info[2] = 1;
        for (int k = 1; k <= 3; ++k) {
            ASSERT_EQ(one.call(), 0);
            EXPECT_EQ(one.idid, 3);
            EXPECT_EQ(one.stats[10], k);
            EXPECT_EQ(one.t, one.options[6]);  // T = TN
        }
    }
}

// A step beyond TOUT with an event pending: IDID 3 at TOUT first, then 5
// at the end of that step without another step.
TEST_F(LsodeDriver, EventPendingAfterTheStepBeyondTout) {
    Problem run(1);
    run.info[17] = 1;
    run.tout = 0.01;
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, 3);
    const double tn = run.options[6];
    ASSERT_GT(tn, 0.01);
    const int steps = run.stats[10];
    model_.eventPending = [](double) { return 1; };
    run.tout = 0.02 + tn;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 5);
    EXPECT_EQ(run.t, tn);
    EXPECT_EQ(run.stats[10], steps);
}

TEST_F(LsodeDriver, MaximumOrderIsCutToTheMethod) {
    Problem run(2);
    run.info[15] = 1;
    run.info[8] = 1;
    run.stats[2] = 7;
    ASSERT_EQ(run.call(), 0);
    // BDF order 5: 20 + 6 N + N^2 + 2 + 3 N.
    EXPECT_EQ(run.iwork[16], 20 + 12 + 4 + 2 + 6);
    EXPECT_LE(run.stats[5], 5);
}

// T + H = T: ten warnings 36 with the steps taken, then 50 once; the next
// such step cannot be taken and ends the call with IDID -6 at T with its H.
TEST_F(LsodeDriver, TooSmallStepWarnsTenTimesThenEnds) {
    Problem run(1);
    run.t = 1;
    run.tout = 2;
    run.info[6] = 1;
    run.options[1] = 1e-17;
    testsupport::CapturedLog log;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, -6);
    EXPECT_EQ(run.t, 1.0);
    EXPECT_EQ(run.options[4], 1e-17);
    EXPECT_EQ(run.stats[10], 10);
    EXPECT_EQ(run.info[0], -1);
    const std::string text = log.all();
    EXPECT_EQ(count(text, "too small\n(T + H = T on the next step). Solver will continue."), 10);
    EXPECT_EQ(count(text, "Above warning will be suppressed in the sequel, printed (10) times.\n"),
              1);
    EXPECT_NE(text.find("At time T (=1.000000e+00) next step size H (=1.000000e-17) too small"),
              std::string::npos);
}

// Too much accuracy requested: IDID -2 with RWORK(14) = 2 TOLSF, and the
// tolerances raised by it, so that the next call steps on.
TEST_F(LsodeDriver, TooMuchAccuracyRaisesTheTolerances) {
    Problem run(1);
    run.tout = 0.1;
    ASSERT_EQ(run.call(), 0);
    run.rtol[0] = run.atol[0] = 1e-16;
    run.tout = 0.2;
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, -2);
    const double factor = run.options[5];
    EXPECT_GT(factor, 1.0);
    EXPECT_DOUBLE_EQ(run.rwork[13], factor);
    EXPECT_DOUBLE_EQ(run.rtol[0], 1e-16 * factor);
    EXPECT_DOUBLE_EQ(run.atol[0], 1e-16 * factor);
    EXPECT_EQ(run.info[0], -1);
    run.info[0] = 1;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
    EXPECT_EQ(run.t, 0.2);
}

// A NaN right-hand side ends the call at once with the error of a step that
// cannot be taken (no smaller step is tried), never a success or a crash.
TEST_F(LsodeDriver, NotANumberEndsInAStepFailure) {
    for (int bdf : {0, 1}) {
        SCOPED_TRACE(bdf);
        model_.evaluations = 0;
        model_.rhs = [this](double, const double* y, double* f) {
            f[0] = model_.evaluations > 20 ? std::numeric_limits<double>::quiet_NaN() : -y[0];
        };
        Problem run(1);
        run.info[15] = bdf;
        ASSERT_EQ(run.call(), 0);
        EXPECT_EQ(run.idid, -6);
        EXPECT_LT(run.t, 1.0);
        EXPECT_FALSE(std::isnan(run.y[0]));
        EXPECT_LE(model_.evaluations, 22);
    }
}

// With HMIN above what the tolerance needs, steps of HMIN are accepted.
TEST_F(LsodeDriver, ErrorTestAcceptsAtHmin) {
    Problem run(1);
    run.info[15] = 1;
    run.rtol[0] = run.atol[0] = 1e-12;
    run.info[18] = 1;
    run.options[14] = 0.05;
    run.info[7] = 1;
    run.options[2] = 0.05;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
    EXPECT_NEAR(run.y[0], std::exp(-1.0), 2e-2);
    EXPECT_LE(run.stats[10], 21);
}

// One failed evaluation inside the Adams corrector: one line, a smaller
// step, and the run goes on.
TEST_F(LsodeDriver, FailedEvaluationInTheCorrector) {
    model_.fail = [](int k) { return k == 3; };  // f0, corrector start, first iterate
    Problem run(1);
    testsupport::CapturedLog log;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
    EXPECT_EQ(log.all(), "Solver will attempt to handle this problem.\n");
    EXPECT_NEAR(run.y[0], std::exp(-1.0), 1e-5);
}

// A difference column that fails three times is built at the fourth attempt
// with the increment -R/125; a fourth failure is fatal.
TEST_F(LsodeDriver, DifferenceColumnRetries) {
    // Evaluations: 1 f0, 2 corrector start, 3 again before the columns,
    // 4.. the attempts of column 1.
    model_.fail = [](int k) { return k >= 4 && k <= 6; };
    Problem run(1);
    run.info[15] = 1;
    {
        testsupport::CapturedLog log;
        ASSERT_EQ(run.call(), 0);
        EXPECT_EQ(run.idid, 3);
        EXPECT_EQ(count(log.all(), "Failed to evaluate model for ODE-Jacobian"), 3);
    }
    const double yj = model_.seenY1[2];
    const double r1 = model_.seenY1[3] - yj;
    const double r4 = model_.seenY1[6] - yj;
    EXPECT_NEAR(r4, -r1 / 125.0, 1e-6 * std::fabs(r1));
    EXPECT_NEAR(model_.seenY1[4] - yj, -r1 / 5.0, 1e-6 * std::fabs(r1));

    model_ = Model{};
    model_.fail = [](int k) { return k >= 4 && k <= 7; };
    Problem fatal(1);
    fatal.info[15] = 1;
    testsupport::CapturedLog log;
    EXPECT_EQ(fatal.call(), 1);
    EXPECT_EQ(fatal.info[0], -1);
    EXPECT_EQ(count(log.all(), "Failed to evaluate model for ODE-Jacobian"), 3);
    EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOB1");
}

}  // namespace

namespace {

// y' = A y with A tridiagonal (-2 on the diagonal, 1 beside it); the band
// Jacobian in band storage: entry (i, j) at row i - j + MU + 1 of column j.
int bandJacobian(int*, double*, double*, double* pd, int* nrowpd, double*, int*) {
    constexpr int n = 5, mu = 1;
    for (int j = 1; j <= n; ++j)
        for (int i = std::max(1, j - 1); i <= std::min(n, j + 1); ++i)
            pd[(i - j + mu) + (j - 1) * *nrowpd] = i == j ? -2.0 : 1.0;
    return 0;
}

int fullJacobian(int*, double*, double*, double* pd, int* nrowpd, double*, int*) {
    constexpr int n = 5;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            pd[(i - 1) + (j - 1) * *nrowpd] = i == j ? -2.0 : (std::abs(i - j) == 1 ? 1.0 : 0.0);
    return 0;
}

// Full and band matrices, from the model and by differences, give one solution.
TEST_F(LsodeDriver, BandAndFullMatricesAgree) {
    model_.neq = 5;
    model_.rhs = [](double, const double* y, double* f) {
        for (int i = 0; i < 5; ++i)
            f[i] = -2.0 * y[i] + (i > 0 ? y[i - 1] : 0.0) + (i < 4 ? y[i + 1] : 0.0);
    };
    struct Case {
        const char* name;
        int jacobian, band;
    };
    std::vector<double> reference;
    for (const Case c : {Case{"full differences", 0, 0}, Case{"full model", 1, 0},
                         Case{"band differences", 0, 1}, Case{"band model", 1, 1}}) {
        SCOPED_TRACE(c.name);
        Problem run(5);
        run.info[15] = 1;
        run.info[4] = c.jacobian;
        run.info[5] = c.band;
        run.stats[0] = run.stats[1] = 1;
        run.y = {1, 2, 3, 2, 1};
        const kernel::OdeJacobianFn jac = c.band ? bandJacobian : fullJacobian;
        ASSERT_EQ(integrators::RPDOB1(testsupport::inRun({.rightHandSide = rhs,
                                                          .odeJacobian = jac},
                                                         run)),
                  0);
        EXPECT_EQ(run.idid, 3);
        EXPECT_GT(run.stats[8], 0);
        EXPECT_TRUE(run.guardsIntact());
        if (reference.empty()) reference = run.y;
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(run.y[i], reference[i], 1e-4);
    }
}

}  // namespace

namespace {

// A weight that has become 0 between calls ends the call with warning 34.
TEST_F(LsodeDriver, WeightVanishingDuringTheRunIsFatal) {
    Problem run(1);
    run.tout = 0.5;
    ASSERT_EQ(run.call(), 0);
    const double tn = run.options[6];
    run.rtol[0] = run.atol[0] = 0;
    run.tout = 1;
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);
    EXPECT_EQ(run.info[0], -1);
    char text[200];
    std::snprintf(text, sizeof text,
                  "At time T (=%e), weighted error tolerance EWT(1) (=0.000000e+00)\nhas become "
                  "less or equal 0.\n",
                  tn);
    EXPECT_NE(log.all().find(text), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("Warning"), std::string::npos) << log.all();
    EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOB1");
}

}  // namespace
