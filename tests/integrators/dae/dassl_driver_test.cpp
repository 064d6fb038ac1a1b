/*
 * Runs the integrator entry point RPDAA1 on small problems with known solutions and compares
 * return code, IDID, messages, statistics and work arrays with fixed expectations. A Problem owns
 * the arguments and work arrays, so calling it again continues the same integration from where the
 * last call left t, y and info. The integrator calls back into the free function residual, which
 * finds the running test's Model through g_model, so a test sets up the model before its first
 * call. Refused calls are covered first, then successful runs, early endings and what the driver
 * records in options, stats and the kernel state.
 */
#include "integrators/dae/dassl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The residual of the current test: y' = -y per component unless replaced.
struct Model {
    // Left empty, the callback falls back to the default equation. A replacement must set ires
    // itself, because the callback does not do it for this branch.
    std::function<void(double t, const double* y, const double* yp, double* g, int* ires)> residual;
    std::function<int(double t)> eventPending;  // answer of an event query
    // The default residual loops over this count and not over the Problem's own, so a test that
    // integrates more than one equation sets both to the same number.
    int neq = 1;
    int evaluations = 0;
    int queries = 0;
};
// The callback is a plain function without room for a test object, so it reaches the model through
// this pointer. The fixture below takes it as a template argument.
Model* g_model = nullptr;

// Serves two kinds of request. With ctx[2] = 1 on entry it is an event query: the answer goes back
// in ctx[2], while g and ires stay untouched. Otherwise it evaluates the residual. The two
// counters are kept apart so that a test can tell queries from evaluations.
int residual(int* ctx, double* t, double* y, double* yp, double* g, int* ires, double*, int*) {
    if (ctx[2] == 1) {
        ++g_model->queries;
        // Question and answer share this element. Without an eventPending function it must still
        // be overwritten with 0, or the 1 that asked would stand as a yes.
        ctx[2] = g_model->eventPending ? g_model->eventPending(*t) : 0;
        return 0;
    }
    ++g_model->evaluations;
    if (g_model->residual) {
        g_model->residual(*t, y, yp, g, ires);
    } else {
        *ires = 0;
        // Zero exactly when y' = -y. From the Problem's start y = 1, yp = -1 the solution is
        // exp(-t), the reference of most checks below.
        for (int i = 0; i < g_model->neq; ++i) g[i] = -y[i] - yp[i];
    }
    return 0;
}

// One problem with its arguments and work arrays, guard words behind both.
struct Problem : testsupport::GuardedWork {
    int neq = 1;
    double t = 0;
    double tout = 1;
    std::vector<double> y, yp;
    // Zero leaves an option at its default. Messages and case names count from one, so INFO(18) is
    // info[17].
    int info[25] = {};
    // One element serves all equations unless info[1] = 1 asks for vectors, for which these eight
    // elements set the largest number of equations.
    double rtol[8] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
    double atol[8] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
    double options[15] = {};
    // Also input: elements 0 and 1 carry the band widths ML and MU when info[5] = 1, element 2 the
    // maximum order when info[8] = 1.
    int stats[16] = {};
    int idid = -99;

    // A negative length selects the dense need, for example 40 + 27 + 9 = 76 reals and 23 integers
    // for n = 3. With an explicit length the formula is not evaluated, which matters for n =
    // 50000, where n * n would overflow an int. The vectors keep at least one element even for n =
    // 0. The lengths must be set before allocateWork, which takes no arguments.
    explicit Problem(int n, int lrwIn = -1, int liwIn = -1) : neq(n) {
        y.assign(static_cast<std::size_t>(std::max(n, 1)), 1.0);
        yp.assign(static_cast<std::size_t>(std::max(n, 1)), -1.0);
        lrw = lrwIn >= 0 ? lrwIn : 40 + 9 * n + n * n;
        liw = liwIn >= 0 ? liwIn : 20 + n;
        allocateWork();
    }
    // The return value and idid are separate results: a refused call returns 1, while an
    // integration that gives up returns 0 with a negative idid.
    int call() {
        return integrators::RPDAA1(testsupport::inRun({.residual = residual}, *this));
    }
};

class DasslDriver : public testsupport::WithModel<Model, g_model> {};

using testsupport::errorText;

// ---------------------------------------------------------------------------
// Refused calls

struct RefusedCase {
    const char* name;
    int neq;
    int lrw;  // -1: the dense need
    int liw;  // -1: the need
    // Runs on a Problem that is otherwise acceptable, so each case brings in the one condition its
    // message is about.
    std::function<void(Problem&)> setup;
    // Compared with the whole captured log, so an additional message fails the case too.
    std::string text;
};

TEST_F(DasslDriver, RefusedCallsPrintTheirMessage) {
    // Lengths in the cases lie one below the need: 76 for three dense equations, 67 when a sparse
    // handle drops the 3 * 3 matrix, 178 for the band case. For 50000 equations the need exceeds
    // an int, so the message shows the largest int. The sparse handle just has to be non-null, as
    // the call is refused before a solver is needed. TOUT = 1 + 1e-15 still differs from 1 as a
    // double, so it passes the equality check and meets the one for closeness.
    const RefusedCase cases[] = {
        {"INFO(1) = -1", 1, -1, -1, [](Problem& r) { r.info[0] = -1; r.t = 0.25; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
        {"INFO(1) = 2", 1, -1, -1, [](Problem& r) { r.info[0] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(18) = 2", 1, -1, -1, [](Problem& r) { r.info[17] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"NEQ 0", 0, 40, 20, [](Problem&) {}, "Number of equations NEQ (=0) <= 0.\n"},
        {"MAXORD 6", 1, -1, -1, [](Problem& r) { r.info[8] = 1; r.stats[2] = 6; },
         "Maximum order MAXORD (=6) out of range.\n"},
        {"dense LRW", 3, 75, -1, [](Problem&) {},
         "Length needed for double precision work array DUM is 76,\nexceeds actual length = 75.\n"},
        {"dense LRW with a sparse handle", 3, 66, -1,
         [](Problem&) { solvers::sparseSolverGroup(kernel::currentKernelState()).solver =
                               reinterpret_cast<solvers::SparseSolver*>(&g_model); },
         "Length needed for double precision work array DUM is 67,\nexceeds actual length = 66.\n"},
        {"band differences LRW", 10, 177, -1,
         [](Problem& r) { r.info[5] = 1; r.stats[0] = 1; r.stats[1] = 1; },
         "Length needed for double precision work array DUM is 178,\nexceeds actual length = 177.\n"},
        {"LRW beyond int", 50000, 100, -1, [](Problem&) {},
         "Length needed for double precision work array DUM is 2147483647,\nexceeds actual length "
         "= 100.\n"},
        {"LIW", 3, -1, 22, [](Problem&) {},
         "Length needed for integer work array IDUM is 23,\nexceeds actual length = 22.\n"},
        {"ML", 3, 200, -1, [](Problem& r) { r.info[5] = 1; r.stats[0] = 3; },
         "Lower band width ML (=3) of Jacobian out of range\n(either < 0 or > number of equations "
         "NEQ).\n"},
        {"MU", 3, 200, -1, [](Problem& r) { r.info[5] = 1; r.stats[1] = -1; },
         "Upper band width MU (=-1) of Jacobian out of range\n(either < 0 or > number of equations "
         "NEQ).\n"},
        {"TOUT = T", 1, -1, -1, [](Problem& r) { r.tout = 0; },
         "Output time TOUT is equal to starting time T (=0.000000e+00).\nThis is not allowed for "
         "the used integrator. Other integrators\nmay support T=TOUT on the first call.\n"},
        {"HMAX", 1, -1, -1, [](Problem& r) { r.info[6] = 1; r.options[1] = 0; },
         "Maximum step size HMAX (=0.000000e+00) < 0.0.\n"},
        {"RTOL", 1, -1, -1, [](Problem& r) { r.rtol[0] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
        {"ATOL of a vector", 2, -1, -1, [](Problem& r) { r.info[1] = 1; r.atol[1] = -1; },
         "Some element of absolute tolerance vector ATOL is < 0.\n"},
        {"all zero", 1, -1, -1, [](Problem& r) { r.rtol[0] = 0; r.atol[0] = 0; },
         "All elements of relative and absolute tolerance vectors\nRTOL and ATOL are zero.\n"},
        {"weight", 1, -1, -1, [](Problem& r) { r.atol[0] = 0; r.y[0] = 0; },
         "Some element of error weight vector WT is <= 0.0\n"},
        {"TOUT too close", 1, -1, -1, [](Problem& r) { r.t = 1; r.tout = 1 + 1e-15; },
         "Next output point TOUT (=1.000000e+00) too close to\ninitial/event time T "
         "(=1.000000e+00) to start integration.\n"},
        {"H0 = 0", 1, -1, -1, [](Problem& r) { r.info[7] = 1; },
         "INFO(8)=1 and required initial stepsize H0=0.0\n"},
        {"H0 away from TOUT", 1, -1, -1, [](Problem& r) { r.info[7] = 1; r.options[2] = -0.1; },
         "Next output time TOUT (=1.000000e+00) before last\noutput time T (=0.000000e+00).\n"},
        {"TSTOP behind T", 1, -1, -1, [](Problem& r) { r.info[3] = 1; r.options[0] = -1; },
         "INFO(4)=1 and TSTOP (=-1.000000e+00) before actual\ntime instant T (=0.000000e+00).\n"},
        {"TSTOP before TOUT", 1, -1, -1, [](Problem& r) { r.info[3] = 1; r.options[0] = 0.5; },
         "INFO(4) = 1 and TSTOP (=5.000000e-01) before TOUT (=1.000000e+00).\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The kernel state outlives a case. A handle left by the sparse case would lower the dense
        // need and change the lengths that later cases expect.
        solvers::sparseSolverGroup(kernel::currentKernelState()).solver = nullptr;
        Problem run(c.neq, c.lrw, c.liw);
        c.setup(run);
        testsupport::CapturedLog log;
        EXPECT_EQ(run.call(), 1);
        // The start value -99 is gone, so the driver does write IDID when it refuses.
        EXPECT_EQ(run.idid, 0);
        // Blocks a further call until the caller resets INFO(1), which is what the first case
        // exercises.
        EXPECT_EQ(run.info[0], -1);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDAA1");
        // Several cases pass arrays shorter than the need; the refusal has to come before anything
        // is written behind them.
        EXPECT_TRUE(run.guardsIntact());
    }
    // The fake handle points at g_model and not at a solver. Clearing it here keeps it from
    // leaving the loop even if a case that sets it becomes the last one.
    solvers::sparseSolverGroup(kernel::currentKernelState()).solver = nullptr;
}

// Missing callbacks end the call as a fatal failure instead of a crash.
TEST_F(DasslDriver, MissingCallbacksAreFatal) {
    Problem run(1);
    // Goes around call(), which would supply the residual.
    EXPECT_EQ(integrators::RPDAA1(testsupport::inRun({}, run)), 1);
    EXPECT_EQ(run.info[0], -1);
    Problem withJacobian(1);
    withJacobian.info[4] = 1;  // the matrix from a JAC that is not there
    EXPECT_EQ(withJacobian.call(), 1);
    EXPECT_EQ(withJacobian.idid, 0);
    EXPECT_STREQ(state().numbered.traceTag, "RPDAA1");
}

// The first call ends at t = 1 with TOUT still 1, so repeating it unchanged asks for an empty
// interval. The second half asks for a time behind the one already reached.
TEST_F(DasslDriver, ContinuationChecksTout) {
    Problem run(1);
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, 3);
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);  // TOUT = T = 1 again
    EXPECT_EQ(log.all(), errorText("Output time TOUT is equal to starting time T (=1.000000e+00).\n"
                                   "This is not allowed for the used integrator. Other "
                                   "integrators\nmay support T=TOUT on the first call.\n"));
    // The refusal just above left -1 here. Without the reset the next call would stop at the
    // INFO(1) message and not reach the check of TOUT.
    run.info[0] = 1;
    run.tout = 0.5;
    // Otherwise the log would hold both messages and the exact comparison would fail.
    log.entries.clear();
    EXPECT_EQ(run.call(), 1);
    EXPECT_EQ(log.all(), errorText("Next output time TOUT (=5.000000e-01) before last\noutput "
                                   "time T (=1.000000e+00).\n"));
}

// ---------------------------------------------------------------------------
// Integration

TEST_F(DasslDriver, ReachesToutWithGuardsIntact) {
    struct Case {
        const char* name;
        int neq;
        bool band;
    };
    for (const Case c : {Case{"dense", 3, false}, Case{"band differences", 7, true}}) {
        SCOPED_TRACE(c.name);
        model_.neq = c.neq;
        // Taking the lengths from the driver's own formula puts the guard words directly behind
        // what it claims to need, so a need stated too small shows up as a damaged guard.
        const integrators::DasslNeeds needs =
            integrators::dasslNeeds(c.neq, 5, c.band, false, 1, 1, false);
        Problem run(c.neq, static_cast<int>(needs.lrw), static_cast<int>(needs.liw));
        if (c.band) {
            run.info[5] = 1;
            run.stats[0] = 1;
            run.stats[1] = 1;
        }
        ASSERT_EQ(run.call(), 0);
        EXPECT_EQ(run.idid, 3);
        // Exact on purpose: the driver returns TOUT itself and not a step end close to it.
        EXPECT_EQ(run.t, 1.0);
        EXPECT_EQ(run.info[0], 1);
        // Looser than the tolerance of 1e-6, which bounds the error of a step and not the error
        // added up over the run.
        for (int i = 0; i < c.neq; ++i) EXPECT_NEAR(run.y[static_cast<std::size_t>(i)], std::exp(-1.0), 1e-4);
        EXPECT_GT(run.stats[10], 5);
        EXPECT_GT(run.stats[8], 0);
        EXPECT_EQ(run.stats[6], run.iwork[11]);
        EXPECT_TRUE(run.guardsIntact());
    }
}

// INFO(11) = 1 makes an inconsistent YPRIME consistent before the first step.
TEST_F(DasslDriver, ConsistentInitialDerivative) {
    Problem run(1);
    run.yp[0] = 5.0;  // y' = -y wants -1
    run.info[10] = 1;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
    EXPECT_NEAR(run.y[0], std::exp(-1.0), 1e-4);
    EXPECT_NEAR(run.yp[0], -std::exp(-1.0), 1e-3);
}

TEST_F(DasslDriver, FiveHundredStepsPerCall) {
    Problem run(1);
    run.tout = 10;
    run.info[6] = 1;
    // The step limit forces far more steps than a call may take. 500 steps of at most 1e-3 end
    // near t = 0.5, slightly before it because the first steps are smaller.
    run.options[1] = 1e-3;  // HMAX: 10000 steps to TOUT
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, -1);
    EXPECT_EQ(run.info[0], -1);
    EXPECT_EQ(run.stats[10], 500);
    // The interrupted call returns the end of its last step, not a value interpolated elsewhere.
    EXPECT_EQ(run.t, run.options[6]);
    EXPECT_NEAR(run.t, 0.5, 0.01);
    // The caller confirms that it wants to go on. The statistics are kept over the continuation,
    // so the count rises to 1000.
    run.info[0] = 1;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, -1);
    EXPECT_EQ(run.stats[10], 1000);
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-5);
    // Ignoring the failure is refused.
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);
    EXPECT_NE(log.all().find("INFO(1) = -1. May have"), std::string::npos);
}

TEST_F(DasslDriver, EventRequestedByTheModel) {
    model_.eventPending = [](double) { return 0; };
    double trigger = 0.3;
    // The model asks for an event once a step has passed the trigger time.
    double lastTime = 0;
    // Captures by reference: lastTime carries the time of the newest evaluation over to
    // eventPending, which therefore answers yes only after an evaluation at or past the trigger.
    model_.residual = [&](double t, const double* y, const double* yp, double* g, int* ires) {
        lastTime = t;
        *ires = 0;
        g[0] = -y[0] - yp[0];
    };
    model_.eventPending = [&](double) { return lastTime >= trigger ? 1 : 0; };
    Problem run(1);
    // Switches the event queries on; without it the callback would just see evaluations.
    run.info[17] = 1;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 5);
    EXPECT_GE(run.t, trigger);
    EXPECT_LT(run.t, 1.0);
    EXPECT_EQ(run.t, run.options[6]);  // T = TN, the step's end
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-4);
    EXPECT_EQ(run.info[0], 1);
    // Queries are not residual evaluations.
    EXPECT_EQ(run.stats[6] <= model_.evaluations, true);
    EXPECT_GT(model_.queries, 0);

    // The query at the end of a call that reached TOUT.
    trigger = 1e9;
    Problem plain(1);
    plain.info[17] = 1;
    // Says yes just for a query made at the output time, exactly 1.0. IDID 5 in place of 3 then
    // shows that this query was made and its answer honoured.
    model_.eventPending = [](double t) { return t == 1.0 ? 1 : 0; };
    ASSERT_EQ(plain.call(), 0);
    EXPECT_EQ(plain.idid, 5);
    EXPECT_EQ(plain.t, 1.0);
}

// A NaN residual must fail the integration, never be accepted.
TEST_F(DasslDriver, NaNResidualEndsNegative) {
    model_.residual = [](double t, const double* y, const double* yp, double* g, int* ires) {
        *ires = 0;
        g[0] = t > 0.5 ? std::numeric_limits<double>::quiet_NaN() : -y[0] - yp[0];
    };
    Problem run(1);
    // Returning after each step lets the loop inspect every accepted time, not just the last one.
    run.info[2] = 1;  // one step per call
    int idid = 1;
    // Ends on a failure or on IDID 3, which would mean that TOUT was reached in spite of the NaN.
    // The cap keeps a run without progress from hanging the test.
    for (int calls = 0; calls < 10000 && idid > 0 && idid != 3; ++calls) {
        ASSERT_EQ(run.call(), 0);
        idid = run.idid;
        EXPECT_TRUE(idid < 0 || run.t <= 0.5 + 1e-12) << run.t;
    }
    // Any of these three failure codes will do. The point is that the run ends negative and the
    // last accepted time stays at or before 0.5.
    EXPECT_TRUE(idid == -6 || idid == -7 || idid == -10) << idid;
    EXPECT_EQ(run.info[0], -1);
    EXPECT_LE(run.t, 0.5 + 1e-12);
}

// One equation takes its own short way through the step; two uncoupled
// copies of it take the general one, with the same norms (the RMS of two
// equal quotients is the quotient). Both must give the same steps and bits,
// up to the highest order and through failed error tests.
TEST_F(DasslDriver, OneEquationStepsAsTwoCopiesOfIt) {
    model_.residual = [&](double t, const double* y, const double* yp, double* g, int* ires) {
        *ires = 0;
        // Reads model_.neq on each evaluation, so the same function serves both runs once trace
        // has set the count. The factor 50 pulls y quickly towards the cosine.
        for (int i = 0; i < model_.neq; ++i) g[i] = -50.0 * (y[i] - std::cos(t)) - yp[i];
    };
    struct Trace {
        std::vector<double> t, y, yp;
        std::vector<int> stats;
    };
    // Integrates n copies to t = 3 and records each step's end, the first component and the final
    // statistics.
    const auto trace = [&](int n) {
        model_.neq = n;
        Problem run(n);
        run.tout = 3.0;
        run.info[2] = 1;  // one step per call
        Trace out;
        for (int calls = 0; calls < 10000 && run.t < run.tout; ++calls) {
            EXPECT_EQ(run.call(), 0);
            EXPECT_GT(run.idid, 0);
            // The EXPECT above does not stop the run, so the loop has to leave by itself after a
            // failure.
            if (run.idid < 0) break;
            out.t.push_back(run.t);
            out.y.push_back(run.y[0]);
            out.yp.push_back(run.yp[0]);
            if (n == 2) {
                EXPECT_EQ(run.y[1], run.y[0]);
            }
        }
        out.stats.assign(run.stats, run.stats + 16);
        return out;
    };
    const Trace one = trace(1);
    const Trace two = trace(2);
    EXPECT_GT(one.t.size(), 20u);
    // Vectors of doubles are compared for equality without a tolerance, since a difference in the
    // last bit already means that the two paths compute differently.
    EXPECT_EQ(one.t, two.t);
    EXPECT_EQ(one.y, two.y);
    EXPECT_EQ(one.yp, two.yp);
    // The difference matrix of two equations costs one evaluation more each.
    namespace stats = kernel::stats;
    std::vector<int> expected = one.stats;
    // The kernel::stats constants count from one, hence the - 1. With 10 matrices, for example,
    // the run of two equations shows 10 evaluations more.
    expected[stats::kEvaluations - 1] += one.stats[stats::kJacobians - 1];
    EXPECT_EQ(two.stats, expected);
    // This and the next line make sure the run went through failed error tests and reached order
    // 5; otherwise the equality above would prove less than the test claims.
    EXPECT_GT(one.stats[stats::kErrorTestFailures - 1], 0);
    EXPECT_EQ(one.stats[stats::kLastOrder - 1], 5);
}

TEST_F(DasslDriver, StopTimeAndStepRecord) {
    Problem run(1);
    run.info[3] = 1;
    run.options[0] = 1.0;  // TSTOP = TOUT
    ASSERT_EQ(run.call(), 0);
    // Stop time and output time coincide, so either of the two codes is a valid report.
    EXPECT_TRUE(run.idid == 2 || run.idid == 3);
    EXPECT_EQ(run.t, 1.0);
    // Elements 8 and 9 are the step record of the call: positive and in order after steps, both
    // zero when a call takes none.
    EXPECT_LE(run.options[8], run.options[9]);
    EXPECT_GT(run.options[8], 0.0);
    EXPECT_EQ(run.options[3], run.rwork[6]);  // last step size
    // Nothing lies beyond TSTOP.
    run.tout = 2.0;
    testsupport::CapturedLog log;
    EXPECT_EQ(run.call(), 1);
    EXPECT_EQ(log.all(),
              errorText("INFO(4) = 1 and TSTOP (=1.000000e+00) before TOUT (=2.000000e+00).\n"));
}

// A call answered from the last step takes no step and reports none.
TEST_F(DasslDriver, CallWithoutStepReportsNoStep) {
    Problem run(1);
    run.tout = 0.3;
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, 3);
    const double tn = run.options[6];
    // The integrator stepped past TOUT and interpolated back. The test needs this gap to place its
    // second output time.
    ASSERT_GT(tn, 0.3);
    // Impossible values, so that the zeros expected below must have been written by the second
    // call.
    run.options[8] = -1;
    run.options[9] = -2;
    // Lies inside the last step: with tn = 0.34 it would be 0.32. The answer comes from
    // interpolation, so the step count stays as it is.
    run.tout = (0.3 + tn) / 2;
    const int steps = run.stats[10];
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
    EXPECT_EQ(run.t, run.tout);
    EXPECT_EQ(run.stats[10], steps);
    EXPECT_EQ(run.options[8], 0);
    EXPECT_EQ(run.options[9], 0);
}

TEST_F(DasslDriver, TooMuchAccuracyRaisesScalarTolerances) {
    Problem run(2);
    model_.neq = 2;
    // Finer than double precision can resolve. The driver takes no step, raises the tolerance in
    // place and returns -2, leaving the caller to accept the new value.
    run.rtol[0] = 1e-16;
    run.atol[0] = 1e-16;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, -2);
    EXPECT_GT(run.rtol[0], 1e-16);
    // Both tolerances are scalars here, so the second elements stay untouched although there are
    // two equations.
    EXPECT_EQ(run.rtol[1], 1e-6);
    EXPECT_EQ(run.atol[1], 1e-6);
    EXPECT_EQ(run.t, 0.0);
}

// In the co-simulation unit the outputs of the latest model evaluation are
// kept before every step.
TEST_F(DasslDriver, PreviousOutputsInCoSimulation) {
    kernel::KernelState& st = state();
    st.files.fmuMode = 1;
    st.dims.definitions.description.dim[2] = 2;  // ny
    int ierr = 0;
    const int one = 1;
    const int realType = kernel::kStorageDouble;
    const int intType = kernel::kStorageInteger;
    const int rwLength = 10;
    const int iwLength = 17;
    kernel::allocateStorage(&st.storage.realWork, &rwLength, &one, &realType, &ierr);
    ASSERT_EQ(ierr, 0);
    kernel::allocateStorage(&st.storage.integerWork, &iwLength, &one, &intType, &ierr);
    ASSERT_EQ(ierr, 0);
    double* rw = kernel::storageDoubles(st.storage.realWork).data();
    int* iw = kernel::storageInts(st.storage.integerWork).data();
    // These counts describe the layout of rw: one derivative in rw[0], then the two outputs in
    // rw[1] and rw[2], where the residual below writes them.
    iw[0] = 1;  // one derivative
    iw[1] = 2;  // two outputs
    model_.residual = [&](double t, const double* y, const double* yp, double* g, int* ires) {
        *ires = 0;
        g[0] = -y[0] - yp[0];
        rw[1] = t;  // outputs: the time and the state
        rw[2] = y[0];
    };
    Problem run(1);
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(st.exchange.previousOutputs.size(), 2u);
    // The outputs were kept before the last step began, so their time lies behind that step's end.
    // As the first output is the evaluation time itself, comparing the two shows that values and
    // time belong to the same evaluation.
    EXPECT_LT(st.exchange.previousOutputsTime, run.options[6]);
    EXPECT_GT(st.exchange.previousOutputsTime, 0.0);
    EXPECT_EQ(st.exchange.previousOutputs[0], st.exchange.previousOutputsTime);  // evaluated there
}

}  // namespace
