/*
 * Calls the functions an integrator calls back (right-hand side, residual, indicator functions,
 * Jacobians) directly, against a model whose behaviour each test scripts. A test lays out a run
 * with setUpRun, scripts the model, makes the call an integrator would make, and compares the
 * result with hand-computed numbers. It then reads the shared kernel state, where the callbacks
 * leave evaluation counts, request marks, error numbers and views of the signal vector. The
 * scaling rule runs through most tests: the model gets x = xScale * Y, and its derivatives are
 * divided by xScale on the way back. The last tests take the beam model through the real set-up to
 * a result file and check which outputs are kept for co-simulation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/files/result_rows.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/typed_storage.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"

namespace {

using testsupport::CapturedLog;
using testsupport::ScriptedRun;

// ODE with one state: xScale 2, derivative 4.
TEST_F(ScriptedRun, RightHandSideScalesStatesAndDerivatives) {
    setUpRun({.nx = 1, .xScale = {2.0}});
    model().derivatives = [](const double*, const double*, const double*, double* f) { f[0] = 4; };
    // R(1) starts at 0 and R(2) at a recognisable 7, so the checks below can tell the value passed
    // through from the one written back.
    int r[3] = {0, 7, 0};
    // Y = 3 reaches the model as x = 2 * 3 = 6, and its derivative 4 comes back as 4 / 2 = 2.
    double t = 0.5, y = 3, ydot = 0;
    EXPECT_EQ(kernel::aadsff(r, &t, &y, &ydot, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(ydot, 2.0);
    ASSERT_EQ(model().seenX.size(), 1u);
    EXPECT_DOUBLE_EQ(model().seenX[0][0], 6.0);
    EXPECT_EQ(model().seenFlag.back(), 7);  // R(2) reaches the model
    EXPECT_EQ(r[0], 2);                     // the level the model reached comes back
    EXPECT_EQ(state().driver.fEvaluations, 1);
    EXPECT_DOUBLE_EQ(state().driver.lastInputTime, 0.5);
}

// The accepted-step call: no model, no count, no vector changed, R(3) answers.
TEST_F(ScriptedRun, AcceptedStepCallOnlyAnswers) {
    setUpRun({.nx = 1, .xScale = {2.0}});
    model().derivatives = [](const double*, const double*, const double*, double* f) { f[0] = 4; };
    // The pending mark is tried both clear and set, because R(3) has to return its value and not a
    // constant.
    for (int pending : {0, 1}) {
        SCOPED_TRACE(pending);
        runFlags()[6] = pending;
        using Call = std::function<int(int*, double*, double*)>;
        const Call calls[] = {
            [](int* r, double* t, double* v) {
                double y = 3;
                return kernel::aadsff(r, t, &y, v, nullptr, nullptr);
            },
            [](int* r, double* t, double* v) {
                double y = 3, yp = 1;
                // Preset to 9, so that the 0 checked after the call must have been written by the
                // residual.
                int ires = 9;
                const int rc = kernel::AADSFD(r, t, &y, &yp, v, &ires, nullptr, nullptr);
                EXPECT_EQ(ires, 0);
                return rc;
            },
        };
        for (const Call& call : calls) {
            // Set again before each call, because the call before it consumed the mark. Without
            // this line the second callback would find 0 in both rounds.
            runFlags()[6] = pending;
            // R(3) = 1 on entry is what makes this an accepted-step call. On return the same place
            // holds the answer, so the 1 is gone when nothing is pending.
            int r[3] = {0, 0, 1};
            // The -5 stands in the place of YDOT for one callback and of DELTA for the other. It
            // has to survive, since an accepted-step call computes nothing.
            double t = 1, out = -5;
            const std::vector<double> signalsBefore = signalVector();
            EXPECT_EQ(call(r, &t, &out), 0);
            EXPECT_EQ(out, -5);
            EXPECT_EQ(r[2], pending);
            EXPECT_EQ(runFlags()[6], 0);  // the pending mark is consumed
            EXPECT_EQ(signalVector(), signalsBefore);
        }
    }
    // Checked after four calls, two callbacks with two pending values each, so none of them may
    // have reached the model or the counter.
    EXPECT_EQ(model().calls, 0);
    EXPECT_EQ(state().driver.fEvaluations, 0);
}

// The same model function gives a different residual for each form. An ODE row is F / xScale -
// YPRIME. In the DAE the scaled derivative is taken from the explicit row before the division, and
// the algebraic row has no derivative term. With x = (2, 4) the ODE gives 6 / 2 - 0.5 = 2.5 and 8
// / 4 - 0.25 = 1.75, the DAE (6 - 1) / 2 = 2.5 and 8 / 4 = 2, so the second row tells the forms
// apart.
TEST_F(ScriptedRun, ResidualByModelForm) {
    struct Case {
        const char* name;
        int ftype;
        std::vector<double> y, yprime, expected;
    };
    // Model: part1 = (x1 + x2, x1 * x2) with xScale (2, 4); for FTYPE 1 the
    // explicit first row becomes part1 - xd.
    const Case cases[] = {
        {"ode", 0, {1, 1}, {0.5, 0.25}, {(2.0 + 4.0) / 2 - 0.5, (2.0 * 4.0) / 4 - 0.25}},
        {"dae", 1, {1, 1}, {0.5, 0.25}, {(2.0 + 4.0 - 2 * 0.5) / 2, (2.0 * 4.0) / 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpRun({.nx = 2, .ftype = c.ftype, .nf1 = 1, .xScale = {2.0, 4.0}});
        // The function ignores xd for both forms. The derivative term in the expected values is
        // therefore taken off outside it.
        model().derivatives = [](const double* x, const double*, const double*, double* f) {
            f[0] = x[0] + x[1];
            f[1] = x[0] * x[1];
        };
        int r[3] = {};
        double t = 0;
        int ires = 5;
        std::vector<double> y = c.y, yp = c.yprime, delta(2, 0.0);
        EXPECT_EQ(kernel::AADSFD(r, &t, y.data(), yp.data(), delta.data(), &ires, nullptr, nullptr),
                  0);
        EXPECT_EQ(ires, 0);
        EXPECT_DOUBLE_EQ(delta[0], c.expected[0]);
        EXPECT_DOUBLE_EQ(delta[1], c.expected[1]);
        // Each form needs a run of its own, so the run is ended here before setUpRun is called for
        // the next case.
        tearDownRun();
    }
}

// A model without a derivative part is not called: F(1) = 0, with the count,
// the request and the scaled state as every residual gives them. One
// equation takes the short way, two the long one; views of an older storage
// generation are taken again first.
TEST_F(ScriptedRun, ResidualOfAModelWithoutADerivativePart) {
    struct Case {
        const char* name;
        int nx;
        bool signalsMoved;
    };
    const Case cases[] = {
        {"one equation", 1, false}, {"signals moved", 1, true}, {"two equations", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpRun({.nx = c.nx, .xScale = {2.0, 4.0}});
        // Gives the model's first part the length 0, which is what marks it as having no
        // derivatives to compute.
        setPartSize(0, 0);
        ASSERT_NE(views().x, nullptr);  // the views of this generation are taken
        // Puts the signals into a new block after the views were taken. The callback has to notice
        // this and take the views again, or x = 6 would be written into the old block and the
        // check of views().x[0] would fail.
        if (c.signalsMoved) {
            kernel::SignalLayout& l = state().layout;
            l.signals = allocate(static_cast<int>(state().sizes.nSignals + state().sizes.nExtra),
                                 kernel::kStorageDouble);
            l.current = layOut(l.signals, c.nx, 0, 0, 0, 0);
            // The extra signals start right behind xd, which holds nx values, so the offset has to
            // follow nx.
            l.extra = l.current.xd + c.nx;
        }
        // Set so that the check for 0 below shows that the residual clears it even when no model
        // call is made.
        state().driver.indicatorReevaluation = 1;
        int r[3] = {5, 7, 0};
        int ires = 9;
        // The 7 in delta[1] plays the part of what DELTA held before the call. F(1) is set to 0
        // and F(2) is left alone, but the scaling still runs over both rows: 0 / 2 - 0.5 = -0.5
        // and 7 / 4 - 1 = 0.75. The states become 2 * 3 = 6 and 4 * 5 = 20.
        double t = 0.5, y[2] = {3, 5}, yp[2] = {0.5, 1}, delta[2] = {9, 7};
        EXPECT_EQ(kernel::AADSFD(r, &t, y, yp, delta, &ires, nullptr, nullptr), 0);
        EXPECT_EQ(ires, 0);
        EXPECT_EQ(delta[0], 0.0 / 2 - 0.5);
        EXPECT_EQ(views().x[0], 6.0);
        if (c.nx == 2) {
            EXPECT_EQ(delta[1], 7.0 / 4 - 1);  // no part: only F(1) is written
            EXPECT_EQ(views().x[1], 20.0);
        }
        // R(1) drops from 5 to 0, while the request in R(2) passes through unchanged.
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 7);
        EXPECT_EQ(r[2], 0);
        EXPECT_EQ(state().driver.fEvaluations, 1);
        EXPECT_EQ(state().driver.lastInputTime, 0.5);
        EXPECT_EQ(state().driver.indicatorReevaluation, 0);
        EXPECT_EQ(model().calls, 0);
        tearDownRun();
    }
}

// HDAE: the explicit part scaled, then the active constraint parts unscaled,
// back to back.
TEST_F(ScriptedRun, ResidualOfHdaeParts) {
    // NF = (2, 1, 1, 1, 0): F holds five values, parts 1..4.
    setUpRun({.nx = 2, .ftype = 2, .nf1 = 2, .xScale = {2.0, 4.0}, .fLength = 5});
    // These are the full lengths of parts 2 to 4, which fix where each part lies in F. They stay 1
    // for part 3 although that part is switched off below.
    state().sizes.current[1] = 1;
    state().sizes.current[2] = 1;
    state().sizes.current[3] = 1;
    // The sizes in use, as opposed to the full lengths. F is (8, 12 | 100 | 200 | 300), and the
    // size 0 for part 3 drops the 200 from DELTA without moving part 4 within F.
    const int sizes[5] = {2, 1, 0, 1, 0};  // f3 inactive
    std::copy(sizes, sizes + 5, state().integrator.hdaeSizes);
    setPartSize(0, 5);
    model().derivatives = [](const double*, const double*, const double*, double* f) {
        const double v[5] = {8, 12, 100, 200, 300};
        std::copy(v, v + 5, f);
    };
    int r[3] = {};
    double t = 0;
    int ires = 1;
    // DELTA has four places for five values in F, 2 + 1 + 0 + 1, because an inactive part takes up
    // no room in it.
    double y[2] = {0, 0}, yp[2] = {1, 1}, delta[4] = {-1, -1, -1, -1};
    EXPECT_EQ(kernel::AADSFD(r, &t, y, yp, delta, &ires, nullptr, nullptr), 0);
    EXPECT_EQ(ires, 0);
    // The explicit rows are part1 - previous xd (0) over xScale, minus YPRIME.
    EXPECT_DOUBLE_EQ(delta[0], 8.0 / 2 - 1);
    EXPECT_DOUBLE_EQ(delta[1], 12.0 / 4 - 1);
    EXPECT_DOUBLE_EQ(delta[2], 100.0);  // part 2
    EXPECT_DOUBLE_EQ(delta[3], 300.0);  // part 4, directly after it
}

// MEXX's right-hand side by parts: the request is recorded in the HDAE flags,
// part 1 comes scaled, parts 4 and 5 unscaled at their fixed places.
TEST_F(ScriptedRun, RightHandSideByHdaeParts) {
    setUpRun({.nx = 2, .ftype = 2, .nf1 = 2, .xScale = {2.0, 4.0}, .fLength = 6});
    kernel::IntegratorInterface& d = state().integrator;
    const int nf[5] = {2, 1, 1, 1, 1};
    // Part 3 has length 1 in F but size 0 in use, so its value 200 must not appear in any of the
    // expected outputs.
    const int sizes[5] = {2, 1, 0, 1, 1};
    std::copy(nf, nf + 5, state().sizes.current);
    std::copy(sizes, sizes + 5, d.hdaeSizes);
    setPartSize(0, 6);
    model().derivatives = [](const double*, const double*, const double*, double* f) {
        const double v[6] = {8, 12, 100, 200, 300, 400};
        std::copy(v, v + 6, f);
    };
    // The three requests stand for parts 1, 4 and 5. The output has fixed places, two for part 1
    // and one each for parts 4 and 5, and a part not asked for keeps its -1. With {0, 1, 0} just
    // out[2] = 300 is written. Part 1 comes as 8 / 2 = 4 and 12 / 4 = 3, with no YPRIME taken off.
    // A first request of 1 or 2 gives the same values and the same flag 1.
    struct Case {
        int parts[3];
        std::vector<double> out;
        int flags[3];  // HDAE, f4, f5
    };
    const Case cases[] = {
        {{2, 1, 1}, {4, 3, 300, 400}, {1, 1, 1}},
        {{0, 1, 0}, {-1, -1, 300, -1}, {0, 1, 0}},
        {{1, 0, 1}, {4, 3, -1, 400}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        int r[3] = {};
        int parts[3] = {c.parts[0], c.parts[1], c.parts[2]};
        double t = 0, y[2] = {1, 1};
        // Refilled with -1 for each case, so a place written by an earlier request cannot pass as
        // written by this one.
        std::vector<double> out(4, -1.0);
        ASSERT_EQ(kernel::aadsffParts(r, parts, &t, y, out.data()), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(d.hdaeFlags[0], c.flags[0]);
        EXPECT_EQ(d.hdaeFlags[3], c.flags[1]);
        EXPECT_EQ(d.hdaeFlags[4], c.flags[2]);
    }
}

// An ordinary failure and a terminate request both make the callback return nonzero. What differs
// is driver.terminateRequested, which the code 3 leaves at 0 and kModelTerminate sets to 1, so the
// driver can tell them apart after the integrator has returned.
TEST_F(ScriptedRun, ATerminateRequestIsMarkedForTheDriver) {
    setUpRun({.nx = 1, .nz = 2, .xScale = {1.0}});
    int r[3] = {};
    double t = 0, y = 1, out[2] = {};
    CapturedLog log;
    model().failWith = 3;
    EXPECT_NE(kernel::aadsff(r, &t, &y, out, nullptr, nullptr), 0);
    EXPECT_EQ(state().driver.terminateRequested, 0);
    for (const auto& call : std::vector<std::function<int()>>{
             [&] { return kernel::aadsff(r, &t, &y, out, nullptr, nullptr); },
             [&] { return kernel::AADSFH(nullptr, &t, &y, out, nullptr, nullptr); }}) {
        // Cleared before each callback, otherwise the mark left by aadsff would make the check of
        // AADSFH pass by itself.
        state().driver.terminateRequested = 0;
        model().failWith = kernel::kModelTerminate;
        EXPECT_NE(call(), 0);
        EXPECT_EQ(state().driver.terminateRequested, 1);
    }
}

// The residual and the other callbacks report a model failure in different ways. AADSFD returns 0,
// sets IRES to -1 and leaves the error state clear, since the integrator may recover. The others
// return 1 and record the error number with their own name as the trace tag.
TEST_F(ScriptedRun, FailuresOfTheCallbacks) {
    setUpRun({.nx = 1, .nz = 2, .xScale = {1.0}});
    model().failWith = 3;
    CapturedLog log;
    int r[3] = {};
    double t = 0, y = 1, yp = 0, out[2] = {};
    int ires = 0;
    // The residual hands the failure to DASSL as a smaller step.
    EXPECT_EQ(kernel::AADSFD(r, &t, &y, &yp, out, &ires, nullptr, nullptr), 0);
    EXPECT_EQ(ires, -1);
    EXPECT_EQ(log.all(), "Solver will attempt to handle this problem.\n");
    EXPECT_EQ(state().numbered.errorState, 0);
    struct Case {
        const char* tag;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"aadsff", [&] { return kernel::aadsff(r, &t, &y, out, nullptr, nullptr); }},
        {"AADSFH", [&] { return kernel::AADSFH(nullptr, &t, &y, out, nullptr, nullptr); }},
        {"AADSJ1", [&] {
             int n = 1;
             return kernel::AADSJ1(r, &t, &y, out, &n, nullptr, nullptr);
         }},
        {"AADSJ2", [&] {
             int n = 1;
             double cj = 1;
             return kernel::AADSJ2(r, &t, &y, &yp, out, &n, &cj, nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Reset so that each callback has to record the error itself and cannot rely on the one
        // before it.
        state().numbered.errorState = 0;
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(state().numbered.errorState, kernel::kCallbackErrorNumber);
        EXPECT_STREQ(state().numbered.traceTag, c.tag);
    }
}

// Each residual serves its own forms, AADSFD 0 to 2 and AADSFI 3, and ftype 5 belongs to neither.
// Both refuse with return value 1 and IRES = -2, which in DASSL's convention ends the integration,
// where -1 asks for another attempt.
TEST_F(ScriptedRun, ModelFormsACallbackDoesNotServe) {
    setUpRun({.nx = 1, .ftype = 5, .xScale = {1.0}});
    CapturedLog log;
    int r[3] = {};
    double t = 0, y = 1, yp = 0, delta = 0;
    int ires = 0;
    EXPECT_EQ(kernel::AADSFD(r, &t, &y, &yp, &delta, &ires, nullptr, nullptr), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_NE(log.all().find("Error should never occur: ftype must be  0, 1 or 2."),
              std::string::npos);
    EXPECT_EQ(state().numbered.errorState, kernel::kCallbackErrorNumber);
    EXPECT_STREQ(state().numbered.traceTag, "AADSFD");
    EXPECT_EQ(model().calls, 0);
    // AADSFI gets no work vector here, so the form has to be refused before anything is read
    // through that pointer.
    int nw = 0;
    EXPECT_EQ(kernel::AADSFI(r, &t, &y, &yp, nullptr, &nw, &ires, nullptr, nullptr), 1);
    EXPECT_EQ(ires, -2);
    EXPECT_NE(log.all().find("Error should never occur: ftype must be  3."), std::string::npos);
    EXPECT_STREQ(state().numbered.traceTag, "AADSFI");
}

// Inline integration: NWITER up to niter = 5 nx + 1 is taken, one more refused.
TEST_F(ScriptedRun, InlineResidualBound) {
    // With nx = 2 the bound is 5 * 2 + 1 = 11 work values. The scale 10 is there to show up if the
    // states were scaled by mistake: the model must see 3, not 30.
    setUpRun({.nx = 2, .ftype = 3, .xScale = {10.0, 10.0}});
    // The const on xd is cast away because the inline form uses this vector in both directions.
    // The caller's work values lie directly behind the two derivatives, and what the model changes
    // in either is copied back.
    model().derivatives = [](const double* x, const double* xd, const double*, double* f) {
        f[0] = x[0];
        f[1] = x[1];
        // The model iterates on its work after xd and may change xd.
        double* work = const_cast<double*>(xd) + 2;
        for (int k = 0; k < 11; ++k) work[k] += 1;
        const_cast<double*>(xd)[0] = 42;
    };
    int r[3] = {};
    double t = 0;
    double x[2] = {3, 4}, xd[2] = {0.5, 0.25};
    // One value longer than the bound. The first eleven go from 1 to 2, and w[11] has to stay 1
    // because it lies outside NWITER.
    std::vector<double> w(12, 1.0);
    int ires = 7;
    int nw = 11;
    EXPECT_EQ(kernel::AADSFI(r, &t, x, xd, w.data(), &nw, &ires, nullptr, nullptr), 0);
    EXPECT_EQ(ires, 0);
    EXPECT_DOUBLE_EQ(model().seenX.back()[0], 3.0);  // unscaled X of the caller
    EXPECT_DOUBLE_EQ(xd[0], 42.0);
    EXPECT_DOUBLE_EQ(xd[1], 0.25);
    EXPECT_DOUBLE_EQ(w[10], 2.0);
    EXPECT_DOUBLE_EQ(w[11], 1.0);

    CapturedLog log;
    // One more than the bound of 11. Unlike a wrong model form, this returns 0 and reports through
    // IRES = -2 alone, so a caller has to look at IRES. The call count stays at 1, as the model is
    // not entered.
    nw = 12;
    EXPECT_EQ(kernel::AADSFI(r, &t, x, xd, w.data(), &nw, &ires, nullptr, nullptr), 0);
    EXPECT_EQ(ires, -2);
    EXPECT_NE(log.all().find("Programming error in aadsfi: nwiter (=12) > niter (11).\n"),
              std::string::npos);
    EXPECT_EQ(model().calls, 1);
}

// A second indicator call at one time evaluates everything again; the first
// after a derivative evaluation keeps the computed level.
TEST_F(ScriptedRun, IndicatorsAtOneTime) {
    // With scale 2 and Y = 1 the model sees x = 2, so the indicators are 2 - 1 = 1 and -2. They
    // come back undivided, since xScale applies to states and derivatives.
    setUpRun({.nx = 1, .nz = 2, .xScale = {2.0}});
    model().derivatives = [](const double*, const double*, const double*, double* f) { f[0] = 1; };
    model().indicators = [](const double* x, double* z) {
        z[0] = x[0] - 1;
        z[1] = -x[0];
    };
    int r[3] = {};
    double t = 1, y = 1, ydot = 0, g[2] = {};
    ASSERT_EQ(kernel::aadsff(r, &t, &y, &ydot, nullptr, nullptr), 0);
    ASSERT_EQ(kernel::AADSFH(nullptr, &t, &y, g, nullptr, nullptr), 0);
    EXPECT_EQ(model().levels.back(), 2);  // kept after the derivatives
    EXPECT_DOUBLE_EQ(g[0], 1.0);
    EXPECT_DOUBLE_EQ(g[1], -2.0);
    ASSERT_EQ(kernel::AADSFH(nullptr, &t, &y, g, nullptr, nullptr), 0);
    EXPECT_EQ(model().levels.back(), 0);  // cleared on the second call
    // Two indicator calls have been made by now and the count is still that of the single
    // derivative call, so AADSFH does not add to fEvaluations.
    EXPECT_EQ(state().driver.fEvaluations, 1);
    EXPECT_DOUBLE_EQ(state().driver.lastIndicatorTime, 1.0);
    // Fewer indicator functions in use than the model writes: only NG values.
    state().sizes.NG = 1;
    // Two places although NG is now 1. The model still computes both values, and the -7 in the
    // second place shows that the surplus one is dropped and not written past the caller's NG
    // values.
    double g1[2] = {-7, -7};
    t = 2;
    ASSERT_EQ(kernel::AADSFH(nullptr, &t, &y, g1, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(g1[0], 1.0);
    EXPECT_DOUBLE_EQ(g1[1], -7.0);
}

// The dense Jacobians against difference quotients of the residual,
// (DELTA(Y + h e_k, YPRIME + CJ h e_k) - DELTA) / h, with xScale != 1.
TEST_F(ScriptedRun, DenseJacobiansMatchDifferenceQuotients) {
    for (int ftype : {0, 1}) {
        SCOPED_TRACE(ftype);
        setUpRun({.nx = 2, .ftype = ftype, .nf1 = 1, .xScale = {2.0, 0.5}});
        // part1 = (-3 x1 + x2^2, x1 x2 - x2^3): row 2 is algebraic for the DAE.
        model().derivatives = [](const double* x, const double*, const double*, double* f) {
            f[0] = -3 * x[0] + x[1] * x[1];
            f[1] = x[0] * x[1] - x[1] * x[1] * x[1];
        };
        // Unscaled partial derivatives, stored column by column: a[lda] is row 1 of column 2. The
        // scaling by xScale(k) / xScale(j) and the CJ term are left to the callback. Here x =
        // (1.4, -0.65), so a[lda] = -1.3 becomes -1.3 * 0.5 / 2 = -0.325.
        model().jacobian = [](const double* x, const double*, double* a, int lda) {
            a[0] = -3;
            a[1] = x[1];
            a[lda] = 2 * x[1];
            a[lda + 1] = x[0] - 3 * x[1] * x[1];
        };
        double t = 0, cj = 3.0;
        double y[2] = {0.7, -1.3}, yp[2] = {0.2, 0.4};
        int r[3] = {};
        // With three places per column and two rows in use, code that took NEQ as the column
        // stride would put the second column in the wrong place.
        int ld = 3;  // leading dimension above NEQ
        std::vector<double> pd(6, 0.0);
        ASSERT_EQ(kernel::AADSJ2(r, &t, y, yp, pd.data(), &ld, &cj, nullptr, nullptr), 0);
        auto residual = [&](const double* yy, const double* ypp) {
            std::vector<double> d(2);
            // The callback takes pointers it may write through, so it gets copies and the base
            // point stays the same for all the quotients.
            double yc[2] = {yy[0], yy[1]}, ypc[2] = {ypp[0], ypp[1]};
            int ires = 0;
            int rr[3] = {};
            EXPECT_EQ(kernel::AADSFD(rr, &t, yc, ypc, d.data(), &ires, nullptr, nullptr), 0);
            return d;
        };
        const std::vector<double> base = residual(y, yp);
        // The error of a one-sided quotient is of the order of h, about 1e-7 here, which is why
        // the comparison below allows 1e-6 and not rounding error alone.
        const double h = 1e-7;
        for (int k = 0; k < 2; ++k) {
            double y2[2] = {y[0], y[1]}, yp2[2] = {yp[0], yp[1]};
            y2[k] += h;
            // Y and YPRIME move together, YPRIME by CJ times as much. The quotient is then the
            // derivative by Y plus CJ times the derivative by YPRIME, the one matrix that DASSL's
            // Newton iteration uses.
            yp2[k] += cj * h;
            const std::vector<double> moved = residual(y2, yp2);
            for (int j = 0; j < 2; ++j)
                EXPECT_NEAR(pd[static_cast<std::size_t>(k * ld + j)], (moved[j] - base[j]) / h, 1e-6)
                    << "row " << j << " column " << k;
        }
        // ODE Jacobian: df/dY of the scaled system.
        if (ftype == 0) {
            // AADSJ1 has no YPRIME and so no CJ term. Its diagonal equals that of AADSJ2 with CJ
            // added back: pd[0] is -3 - 3 = -6 and pd1[0] is -3. The second diagonal entry lies at
            // 3 in the tight 2 x 2 matrix and at ld + 1 = 4 in the padded one.
            std::vector<double> pd1(4, 0.0);
            int n = 2;
            ASSERT_EQ(kernel::AADSJ1(r, &t, y, pd1.data(), &n, nullptr, nullptr), 0);
            EXPECT_NEAR(pd1[0], pd[0] + cj, 1e-12);
            EXPECT_NEAR(pd1[3], pd[static_cast<std::size_t>(ld + 1)] + cj, 1e-12);
        }
        tearDownRun();
    }
}

// The triplet form gives the entries of the dense form (scaled, -CJ on the
// diagonal of the explicit rows); an entry outside the system stays as written.
TEST_F(ScriptedRun, SparseJacobiansMatchTheDenseOnes) {
    for (int ftype : {0, 1}) {
        SCOPED_TRACE(ftype);
        setUpRun({.nx = 2, .ftype = ftype, .nf1 = 1, .xScale = {2.0, 0.5}});
        model().jacobian = [](const double* x, const double*, double* a, int lda) {
            a[0] = -3;
            a[1] = x[1];
            a[lda] = 2 * x[1];
            a[lda + 1] = x[0];
        };
        model().sparseJacobian = [](const double* x, double* v, int* rows, int* columns) {
            const double values[5] = {-3, x[1], 2 * x[1], x[0], 11};
            // Rows and columns count from 0. Row 7 of the fifth entry does not exist in a system
            // of two equations, so its value 11 must come back neither scaled nor shifted by CJ.
            const int r[5] = {0, 1, 0, 1, 7};
            const int c[5] = {0, 0, 1, 1, 0};
            for (int k = 0; k < 5; ++k) {
                v[k] = values[k];
                rows[k] = r[k];
                columns[k] = c[k];
            }
            return 5;
        };
        double t = 0, cj = 3.0, y[2] = {0.7, -1.3}, yp[2] = {0.2, 0.4};
        int r[3] = {};
        int n = 2;
        double pd[4] = {};
        ASSERT_EQ(kernel::AADSJ2(r, &t, y, yp, pd, &n, &cj, nullptr, nullptr), 0);
        double values[5] = {};
        int rows[5] = {}, columns[5] = {};
        int nnz = 5;
        ASSERT_EQ(kernel::aadsJ2Sparse(r, &t, y, yp, values, rows, columns, &nnz, &cj, nullptr,
                                       nullptr),
                  0);
        // Each triplet is looked up in the dense result, stored by columns of two: the entry at
        // row 0, column 1 is compared with pd[2].
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(values[k], pd[columns[k] * 2 + rows[k]]) << "entry " << k;
        EXPECT_EQ(values[4], 11.0);
        tearDownRun();
    }
}

// The views follow the run's vectors when the set-up makes new ones.
TEST_F(ScriptedRun, ViewsFollowANewSignalVector) {
    setUpRun({.nx = 1, .xScale = {2.0}});
    int r[3] = {};
    double t = 0, y = 1, ydot = 0;
    // This first call makes the callbacks take their views of the old vector. Without it there
    // would be nothing out of date to replace.
    ASSERT_EQ(kernel::aadsff(r, &t, &y, &ydot, nullptr, nullptr), 0);
    // Kept as an address to compare with. The block behind it is released below, so it must not be
    // read through afterwards.
    const double* before = views().x;
    kernel::SignalLayout& l = state().layout;
    const std::int64_t old = l.signals;
    // The new block is allocated before the old one is released, so the two cannot share an
    // address and the comparison of the pointers means something.
    l.signals = allocate(state().sizes.nSignals + state().sizes.nExtra, kernel::kStorageDouble);
    const int one = 1, type = kernel::kStorageDouble;
    kernel::releaseStorage(&old, nullptr, &one, &type);
    l.current = layOut(l.signals, 1, 0, 0, 0, 0);
    l.extra = l.current.xd + 1;
    y = 3;
    ASSERT_EQ(kernel::aadsff(r, &t, &y, &ydot, nullptr, nullptr), 0);
    EXPECT_NE(views().x, before);
    EXPECT_EQ(views().x, kernel::storageDoubles(l.current.x).data());
    EXPECT_DOUBLE_EQ(views().x[0], 6.0);
}

TEST_F(ScriptedRun, ExtraEvaluationHandsTheDerivativesOfTheForm) {
    setUpRun({.nx = 1, .ftype = 1, .nf1 = 1, .xScale = {1.0}});
    double t = 2;
    // The model is handed a pointer, not values. The check below compares it with the run's own
    // xd, so what the model reads there is the vector the callbacks work on.
    kernel::aadsExtraEvaluation(&t);
    ASSERT_EQ(model().setPointerCalls, 1);
    EXPECT_EQ(model().setPointerFirst, views().xd);  // the DAE form hands xd
    EXPECT_EQ(runFlags()[4], 1);
}

// The beam through the run set-up with DASSL: its dummy state integrates
// as y' = 0 and every step end gives one result row.
class BeamRun : public testsupport::BeamFixture {
protected:
    // Runs also when an ASSERT has ended the test early, with the result file still open. After a
    // full run the test has already closed the file, so this is a second close. The base fixture
    // comes last, after the kernel's storage is freed.
    void TearDown() override {
        kernel::dsResultRowsClose();
        kernel::aadsFreeAll();
        BeamFixture::TearDown();
    }
    // The result file is opened under its bare name and read back from this directory. As a member
    // it still exists while TearDown closes the file.
    testsupport::TempDir dir_;
};

TEST_F(BeamRun, ResidualAndRowsAfterTheSetUp) {
    CapturedLog log;
    const int id = 1, option = -1;
    int ierr = -1;
    // The 7 is the length of the name "dsblock", passed separately as Fortran-style interfaces do.
    kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
    ASSERT_EQ(ierr, 0) << log.all();
    auto& e = state().experiment;
    e.StartTime = 0;
    e.StopTime = 1;
    e.nInterval = 10;
    e.Algorithm = kernel::kMethodDassl;
    int result = 0;
    // The steps of the set-up build on each other: the model first, then the experiment values,
    // the checks of them, and the grid. Each status is asserted, because a later step would work
    // on a run that was not set up.
    kernel::aadsCheckParameters(&result);
    ASSERT_EQ(result, 0) << log.all();
    kernel::aadsCheckSettings(&ierr);
    ASSERT_EQ(ierr, 0) << log.all();
    kernel::aadsSetupGrid(&ierr);
    ASSERT_EQ(ierr, 0) << log.all();
    // The scalars y, yp and delta below are passed as vectors, which holds just for a system with
    // one equation.
    ASSERT_EQ(state().sizes.NEQ, 1);
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0) << log.all();

    int r[3] = {};
    int ires = 5;
    // The dummy state has derivative 0, so the residual is 0 - 0.25 = -0.25 at each step, whatever
    // the time.
    double y = 0, yp = 0.25, delta = 7;
    for (int k = 1; k <= 3; ++k) {
        double t = 0.1 * k;
        ASSERT_EQ(kernel::AADSFD(r, &t, &y, &yp, &delta, &ires, nullptr, nullptr), 0);
        EXPECT_EQ(ires, 0);
        EXPECT_DOUBLE_EQ(delta, -0.25);
        kernel::aadsExtraEvaluation(&t);
        // There is no driver here to advance the time, so the test sets it itself before it writes
        // the row. The file's time row is checked against these values.
        e.time = t;
        ASSERT_EQ(kernel::dsResultRowsWrite(kernel::resultRowsOf(kernel::runViews(state()), 1)), 0)
            << log.all();
    }
    // Three residuals and three extra evaluations were made, and the count is 3: the extra ones do
    // not count.
    EXPECT_EQ(state().driver.fEvaluations, 3);
    // Closed before it is loaded, so that the rows are complete on disk.
    kernel::dsResultRowsClose();
    const auto vars = testsupport::loadMat(dir_.path(), dir_.path() / "dsres.mat");
    const testsupport::LoadedVar& d2 = vars.at("data_2");
    // Three columns for three rows written. Index 2 is then the third time, 0.1 * 3 stored as a
    // float.
    ASSERT_EQ(d2.cols, 3);
    // The beam stores floats (result precision 2); the time row, last column.
    EXPECT_EQ(d2.values[2], static_cast<double>(0.3f));
}


// savePreviousOutputs keeps the outputs part of the model's real work vector
// only in the co-simulation unit and only with outputs; an outputs part
// shorter than ny is padded with zeros.
class PreviousOutputs : public testsupport::FreshKernelState {};

TEST_F(PreviousOutputs, KeptOnlyInTheUnitWithOutputs) {
    struct Case {
        const char* name;
        int fmuMode;
        int ny;
        int outputsPart;
        std::vector<double> expected;  // empty: nothing kept
    };
    const Case cases[] = {
        {"unit", 1, 2, 2, {7, 8}},
        {"short outputs part", 1, 3, 2, {7, 8, 0}},
        {"stand-alone", 0, 2, 2, {}},
        {"no outputs", 1, 0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::KernelState& st = state();
        st.files.fmuMode = c.fmuMode;
        st.dims.definitions.description.dim[2] = c.ny;
        // An empty vector and the time -1 are the marks of nothing kept. They are set again for
        // each case, since the cases that keep nothing would otherwise show the values of an
        // earlier one.
        st.exchange.previousOutputs.clear();
        st.exchange.previousOutputsTime = -1;
        int ierr = 0;
        const int one = 1, rwLength = 6, iwLength = 17;
        const int realType = kernel::kStorageDouble, intType = kernel::kStorageInteger;
        kernel::allocateStorage(&st.storage.realWork, &rwLength, &one, &realType, &ierr);
        ASSERT_EQ(ierr, 0);
        kernel::allocateStorage(&st.storage.integerWork, &iwLength, &one, &intType, &ierr);
        ASSERT_EQ(ierr, 0);
        double* rw = kernel::storageDoubles(st.storage.realWork).data();
        int* iw = kernel::storageInts(st.storage.integerWork).data();
        // The parts lie one after the other in the real work vector. One derivative comes first,
        // so the outputs start at index 1 and are 7 and 8. With ny = 3 and a part of 2 the third
        // value is filled with 0 and not read from beyond the part.
        iw[kernel::part::kDerivatives] = 1;
        iw[kernel::part::kOutputs] = c.outputsPart;
        rw[0] = 5;  // the derivative
        rw[1] = 7;  // the outputs
        rw[2] = 8;
        kernel::savePreviousOutputs(0.25);
        EXPECT_EQ(st.exchange.previousOutputs, c.expected);
        EXPECT_EQ(st.exchange.previousOutputsTime, c.expected.empty() ? -1.0 : 0.25);
        // Both blocks go back before the next case allocates into the same two indices.
        kernel::releaseStorage(&st.storage.realWork, &rwLength, &one, &realType);
        kernel::releaseStorage(&st.storage.integerWork, &iwLength, &one, &intType);
    }
}

}  // namespace
