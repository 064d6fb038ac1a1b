// RPDOF1 on a scripted run, through the kernel's right-hand side and
// indicator callbacks.

#include "integrators/fixed/fixed_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/scripted_model.h"
#include "tests/support/run_call.h"

namespace {

using testsupport::CapturedLog;

class FixedStep : public testsupport::ScriptedRun {
public:
    // A run of nx states with nz indicators; y' = -y unless replaced.
    void layOut(int nx, int nz = 0) {
        testsupport::RunShape shape;
        shape.nx = nx;
        shape.nz = nz;
        setUpRun(shape);
        n = nx;
        ng = nz;
        lrw = idid = nheval = 0;
        t = tout = t0 = 0;
        std::fill(std::begin(info), std::end(info), 0);
        std::fill(std::begin(options), std::end(options), 0.0);
        std::fill(std::begin(stats), std::end(stats), 0);
        y.assign(static_cast<std::size_t>(nx), 1.0);
        gnew.assign(static_cast<std::size_t>(std::max(nz, 1)), 0.0);
        gold.assign(static_cast<std::size_t>(std::max(nz, 1)), 0.0);
        rwork.assign(static_cast<std::size_t>(7 * nx + 1), 0.0);
        lrw = 7 * nx;
        model().derivatives = [this](const double* x, const double*, const double*, double* f) {
            for (int i = 0; i < n; ++i) f[i] = -x[i];
        };
        timeEvents()[kernel::timeevent::kNext] = kernel::kNoTimeEvent;
    }
    double* timeEvents() { return kernel::currentKernelState().views.timeEventBlock; }
    // Grid mode with step h and the order p.
    void grid(double h, int p) {
        info[6] = 1;
        info[8] = 1;
        options[1] = h;
        stats[2] = p;
    }
    int call(double to) {
        tout = to;
        return integrators::RPDOF1(testsupport::inRun({.rightHandSide = kernel::aadsff,
                                                       .indicators = kernel::AADSFH,
                                                       .NEQ = &n,
                                                       .T = &t,
                                                       .Y = y.data(),
                                                       .TOUT = &tout,
                                                       .INFO = info,
                                                       .OPTIONS = options,
                                                       .STATS = stats,
                                                       .IDID = &idid,
                                                       .RWORK = rwork.data(),
                                                       .LRW = &lrw,
                                                       .NG = &ng,
                                                       .Z = gnew.data(),
                                                       .ZPREVIOUS = gold.data(),
                                                       .HEVALUATIONS = &nheval,
                                                       .TGRIDSTART = &t0}));
    }

    int n = 1, ng = 0, lrw = 0, idid = -99, nheval = 0;
    double t = 0, tout = 0, t0 = 0;
    std::vector<double> y, gnew, gold, rwork;
    int info[25] = {};
    double options[15] = {};
    int stats[16] = {};
};

using testsupport::errorText;

TEST_F(FixedStep, RefusedCallsLeaveTAndY) {
    struct Case {
        const char* name;
        int neq;
        std::function<void(FixedStep&)> setup;
        std::string text;
    };
    const Case cases[] = {
        {"INFO(7) = 2", 1, [](FixedStep& r) { r.info[6] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(18) = -1", 1, [](FixedStep& r) { r.info[17] = -1; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(1) = 2", 1, [](FixedStep& r) { r.info[0] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"NEQ 0", 0, [](FixedStep&) {}, "Number of equations NEQ (=0) <= 0.\n"},
        {"order 0", 1, [](FixedStep& r) { r.grid(0.1, 0); },
         "Maximum order MAXORD (=0) out of range.\n"},
        {"LRW of order 3", 2, [](FixedStep& r) { r.grid(0.1, 3); r.lrw = 9; },
         "Length needed for double precision work array DUM is 10,\nexceeds actual length = 9.\n"},
        {"LRW of order 4 by default", 1, [](FixedStep& r) { r.lrw = 6; },
         "Length needed for double precision work array DUM is 7,\nexceeds actual length = 6.\n"},
        {"INFO(1) = -1", 1, [](FixedStep& r) { r.info[0] = -1; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
        {"continuation without a start", 1, [](FixedStep& r) { r.info[0] = 1; },
         "INFO(1) = 1, but integrator was not initialized.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(1);
        t = 0.5;
        c.setup(*this);
        n = c.neq;
        CapturedLog log;
        EXPECT_EQ(call(1.0), 1);
        EXPECT_EQ(info[0], -1);
        EXPECT_EQ(t, 0.5);
        EXPECT_EQ(y[0], 1.0);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOF1");
        EXPECT_EQ(model().calls, 0);
        tearDownRun();
    }
}

// One step of order p on y' = -y is the Taylor polynomial of degree p; an
// order above 4 is the classical method.
TEST_F(FixedStep, OneStepIsTheTaylorPolynomial) {
    const double h = 0.2;
    for (int p : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(p);
        layOut(1);
        info[8] = 1;
        stats[2] = p;
        ASSERT_EQ(call(h), 0);
        const int q = std::min(p, 4);
        double taylor = 0, term = 1;
        for (int j = 0; j <= q; ++j) {
            taylor += term;
            term *= -h / (j + 1);
        }
        EXPECT_NEAR(y[0], taylor, 1e-15);
        EXPECT_EQ(t, h);
        EXPECT_EQ(idid, 2);
        EXPECT_EQ(info[0], 1);
        EXPECT_EQ(stats[4], q);
        EXPECT_EQ(stats[6], q);
        EXPECT_EQ(stats[10], 1);
        EXPECT_EQ(options[3], h);
        tearDownRun();
    }
}

// Halving the step on y'' = -y divides the error at t = 1 by 2^p.
TEST_F(FixedStep, ErrorFallsWithTheOrder) {
    for (int p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        double error[2] = {};
        for (int k = 0; k < 2; ++k) {
            layOut(2);
            model().derivatives = [](const double* x, const double*, const double*, double* f) {
                f[0] = x[1];
                f[1] = -x[0];
            };
            y = {1.0, 0.0};
            grid(k == 0 ? 0.05 : 0.025, p);
            ASSERT_EQ(call(1.0), 0);
            EXPECT_NEAR(t, 1.0, 1e-12);
            EXPECT_EQ(stats[10], k == 0 ? 20 : 40);
            error[k] = std::hypot(y[0] - std::cos(1.0), y[1] + std::sin(1.0));
            tearDownRun();
        }
        EXPECT_NEAR(error[0] / error[1] / std::pow(2.0, p), 1.0, 0.1);
    }
}

// The grid: past TOUT to the next grid point, or to TOUT when the grid point
// lies within 1e-9 before it; T = TOUT at a start answers IDID 2.
TEST_F(FixedStep, GridEnds) {
    layOut(1);
    grid(0.1, 4);
    idid = -7;
    ASSERT_EQ(call(0.0), 0);
    EXPECT_EQ(idid, 2);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(model().calls, 0);

    ASSERT_EQ(call(0.25), 0);
    EXPECT_NEAR(t, 0.3, 1e-15);
    EXPECT_EQ(info[20], 3);
    EXPECT_EQ(stats[10], 3);
    const double end = 0.4 + 1e-12;
    ASSERT_EQ(call(end), 0);
    EXPECT_EQ(t, end);
    EXPECT_EQ(info[20], 4);
    EXPECT_NEAR(y[0], std::pow(1 - 0.1 + 0.01 / 2 - 0.001 / 6 + 0.0001 / 24, 4), 1e-11);
    // A restart keeps the grid.
    info[0] = 0;
    ASSERT_EQ(call(0.55), 0);
    EXPECT_NEAR(t, 0.6, 1e-15);
    EXPECT_EQ(stats[10], 2);
}

// Without a fixed step one step of TOUT - T per call, whatever its size.
TEST_F(FixedStep, OneStepPerCallWithoutAGrid) {
    layOut(1);
    info[8] = 1;
    stats[2] = 1;
    ASSERT_EQ(call(3.0), 0);
    EXPECT_EQ(t, 3.0);
    EXPECT_EQ(y[0], -2.0);
    ASSERT_EQ(call(3.5), 0);
    EXPECT_EQ(y[0], -1.0);
    EXPECT_EQ(stats[10], 2);
}

// A host that changes the step lays the grid again from T: the calls end at
// their TOUT and never step back.
TEST_F(FixedStep, ChangedStepNeverStepsBack) {
    layOut(1);
    model().derivatives = [](const double*, const double*, const double*, double* f) { f[0] = 1; };
    y[0] = 0;
    grid(0.1, 1);
    const double steps[] = {0.1, 0.05, 0.1, 0.1};
    const double ends[] = {0.1, 0.15, 0.25, 0.35};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        options[1] = steps[k];
        ASSERT_EQ(call(ends[k]), 0);
        EXPECT_NEAR(t, ends[k], 1e-12);
        EXPECT_NEAR(y[0], ends[k], 1e-12);
        EXPECT_GT(options[3], 0);
    }
    EXPECT_EQ(stats[10], 4);
}

// A failed evaluation in the third step: T and Y stay at that step's start.
TEST_F(FixedStep, FailedEvaluationKeepsTheStartOfTheStep) {
    layOut(1);
    grid(0.1, 2);
    model().derivatives = [this](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
        if (model().calls == 4) model().failWith = 1;
    };
    CapturedLog log;
    EXPECT_EQ(call(1.0), 1);
    EXPECT_NEAR(t, 0.2, 1e-15);
    EXPECT_NEAR(y[0], std::pow(1 - 0.1 + 0.005, 2), 1e-15);
    EXPECT_EQ(info[0], -1);
    EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOF1");
}

// Stops after a step: the model's pending event (IDID 5), the next time
// event (IDID 2 at the grid point after it), an indicator sign change
// against the call's start (IDID 4).
TEST_F(FixedStep, StopsAfterAStep) {
    layOut(1);
    grid(0.1, 4);
    info[17] = 1;
    model().derivatives = [this](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
        if (model().calls == 9) runFlags()[kernel::runflag::kPendingEvent] = 1;
    };
    ASSERT_EQ(call(1.0), 0);
    EXPECT_EQ(idid, 5);
    EXPECT_NEAR(t, 0.3, 1e-15);
    EXPECT_EQ(stats[6], 12);
    EXPECT_EQ(integrators::fixedStepState(
                  kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
                  .outputsCurrent,
              1);
    tearDownRun();

    layOut(1);
    grid(0.1, 4);
    timeEvents()[kernel::timeevent::kNext] = 0.25;
    ASSERT_EQ(call(1.0), 0);
    EXPECT_EQ(idid, 2);
    EXPECT_NEAR(t, 0.3, 1e-15);
    tearDownRun();

    // z = x - 0.7 with x = exp(-t) (nearly): the sign changes after t = 0.357.
    layOut(1, 1);
    grid(0.1, 4);
    model().indicators = [](const double* x, double* z) { z[0] = x[0] - 0.7; };
    gold[0] = 0.3;
    ASSERT_EQ(call(1.0), 0);
    EXPECT_EQ(idid, 4);
    EXPECT_NEAR(t, 0.4, 1e-15);
    EXPECT_EQ(nheval, 4);
    EXPECT_NEAR(gnew[0], y[0] - 0.7, 1e-15);
    // An indicator at 0 in GOLD stops after every step.
    gold[0] = 0;
    ASSERT_EQ(call(1.0), 0);
    EXPECT_EQ(idid, 4);
    EXPECT_NEAR(t, 0.5, 1e-15);
}

// Euler takes the model's step factor when the run flags mark a fixed-step
// method of order 1.
TEST_F(FixedStep, EulerStepFactor) {
    layOut(1);
    grid(0.1, 1);
    timeEvents()[kernel::timeevent::kStepFactor] = 0.5;
    ASSERT_EQ(call(0.1), 0);
    EXPECT_EQ(y[0], 1.0 - 0.1);
    runFlags()[kernel::runflag::kFixedStepMethod] = 2;
    ASSERT_EQ(call(0.2), 0);
    EXPECT_NEAR(y[0], 0.9 * (1 - 0.05), 1e-15);
}

// In the co-simulation unit the outputs of the latest evaluation are kept
// before the last step: for Euler one step before its start, for the
// midpoint rule half a step, for orders 3 and 4 its start; at t = 0, or
// when the call's one step follows an event query, the start of the step.
TEST_F(FixedStep, PreviousOutputStamps) {
    struct Case {
        int order;
        double start;
        int outputsCurrent;
        double span;
        double stamp;
    };
    const Case cases[] = {{1, 1.0, 0, 0.3, 1.1}, {2, 1.0, 0, 0.3, 1.15}, {3, 1.0, 0, 0.3, 1.2},
                          {4, 1.0, 0, 0.3, 1.2}, {1, 1.0, 1, 0.1, 1.0},  {1, 1.0, 1, 0.3, 1.1},
                          {2, 0.0, 0, 0.1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        layOut(1);
        kernel::KernelState& s = kernel::currentKernelState();
        s.files.fmuMode = 1;
        s.sizes.ny = 1;
        s.dims.definitions.description.dim[2] = 1;
        t = t0 = c.start;
        grid(0.1, c.order);
        integrators::fixedStepState(kernel::groupOf<kernel::MethodStates>(s)).outputsCurrent =
            c.outputsCurrent;
        s.exchange.previousOutputsTime = -1;
        ASSERT_EQ(call(c.start + c.span), 0);
        EXPECT_NEAR(s.exchange.previousOutputsTime, c.stamp, 1e-12);
        EXPECT_EQ(s.exchange.previousOutputs.size(), 1u);
        EXPECT_EQ(
            integrators::fixedStepState(kernel::groupOf<kernel::MethodStates>(s)).outputsCurrent,
            0);
        tearDownRun();
    }
}

}  // namespace

namespace {

// The catalogue sizes the stage work of orders 1 to 4; RPDOF1 accepts
// exactly that length.
TEST(FixedStepWorkLengths, StageWorkOfTheOrder) {
    for (int method = kernel::kMethodEuler; method <= kernel::kMethodRkfix4; ++method) {
        kernel::WorkLengthInputs in;
        in.method = method;
        in.N = 3;
        const kernel::WorkLengths w = integrators::fixedStepWorkLengths(in);
        EXPECT_EQ(w.liw, 0);
        EXPECT_EQ(w.lrw, (2 * (method - 10) - 1) * 3);
    }
}

}  // namespace
