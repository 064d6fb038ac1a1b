/*
 * Drives the MEXX extrapolation integrator through small models with known answers and checks its
 * solutions, counters, return codes and messages. Most tests put a lambda into the fixture's
 * model, build a Problem, change some INFO flags or options and run call() or integrate(), which
 * reach the lambda through one shared callback and a global pointer. Two tests bypass the
 * integrator entry and fill a MexxCall by hand to check one tableau column or one Jacobian. The
 * integrator keeps its own state in a group of the kernel state, so tests that read or reset it
 * fetch that group. The last test replaces the shared callback by the kernel's own and a scripted
 * model.
 */
#include "integrators/dae/mexx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "integrators/dae/mexx_impl.h"
#include "integrators/dae/mexx_state.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/hdae_problems.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"
#include "tests/support/run_call.h"

namespace {

// The model of the current test: OUT by the part request (derivatives into
// 1..na, part 4 into na+1..na+nb, part 5 after it). Default y' = -y.
struct Model {
    // These counts have to agree with the sizes given to Problem: the default equation loops over
    // na, while the integrator takes its dimensions from Problem.
    int na = 1, nb = 0, nc = 0;
    std::function<int(const int* parts, double t, const double* y, double* out)> eval;
    // Left empty, this means that no event is pending, so tests without events need not set it.
    std::function<int(double t)> eventPending;
    int evaluations = 0;
    int queries = 0;
};
// The callback's arguments carry no reference to the test's model, so it is reached through this
// global. It is dereferenced without a check and must point to a live Model before the integrator
// runs.
Model* g_model = nullptr;

// Serves two kinds of call. With r[2] equal to 1 it is an event query, whose answer goes back in
// r[2] and which is counted apart, so that evaluations stays comparable with the integrator's own
// counter. Otherwise it evaluates the requested parts.
int model(int* r, int* parts, double* t, double* y, double* out) {
    if (r[2] == 1) {
        ++g_model->queries;
        r[2] = g_model->eventPending ? g_model->eventPending(*t) : 0;
        return 0;
    }
    // Counted before the lambda runs, so an evaluation that reports failure counts as well.
    ++g_model->evaluations;
    if (g_model->eval) return g_model->eval(parts, *t, y, out);
    // The default fills the derivatives and nothing else. A test with nb or nc above 0 has to
    // supply eval, or its constraint entries in out stay unwritten.
    if (parts[0] != 0)
        for (int i = 0; i < g_model->na; ++i) out[i] = -y[i];
    return 0;
}

// One problem with its arguments and work arrays, guard words behind both.
struct Problem : testsupport::GuardedWork {
    int sizes[3] = {1, 0, 0};
    double t = 0;
    double tout = 1;
    std::vector<double> y, yp;
    // The INFO(k) of the messages is one-based, so INFO(8) is info[7]. All zero means a new start
    // with every option off.
    int info[25] = {};
    std::vector<double> rtol, atol;
    double options[15] = {};
    int stats[16] = {};
    // A value that no test expects, so a call that leaves idid unwritten is noticed.
    int idid = -99;

    // A negative lrwIn or liwIn stands for the exact need at 12 columns; any other value is taken
    // as it is, which lets the refusal tests pass arrays one word too short.
    Problem(int na, int nb, int nc, double tol = 1e-6, int lrwIn = -1, int liwIn = -1) {
        sizes[0] = na;
        sizes[1] = nb;
        sizes[2] = nc;
        // At least one element, so that index 0 exists even when all three sizes are 0.
        const int n = std::max(na + nb + nc, 1);
        y.assign(static_cast<std::size_t>(n), 1.0);
        yp.assign(static_cast<std::size_t>(n), 0.0);
        rtol.assign(static_cast<std::size_t>(n), tol);
        atol.assign(static_cast<std::size_t>(n), tol);
        const integrators::MexxNeeds needs = integrators::mexxNeeds(na, nb, nc, 12);
        lrw = lrwIn >= 0 ? lrwIn : static_cast<int>(needs.lrw);
        liw = liwIn >= 0 ? liwIn : static_cast<int>(needs.liw);
        // Comes last because it takes no arguments: lrw and liw have to be set by then.
        allocateWork();
    }
    int call() {
        return integrators::mexxIntegrate(testsupport::inRun({.rightHandSideParts = model,
                                                              .DIMS = sizes},
                                                             *this));
    }
    // Calls until TOUT as the kernel does: INFO(1) := 1 after a negative IDID.
    int integrate() {
        // Gives 0 when the integration ended with a definite idid: 2, 5, or a negative one other
        // than -1. An idid of 1 or -1 goes on to the next call. The result 1 means that a call
        // itself failed or that 100 calls did not suffice, so a run that hangs becomes a test
        // failure.
        for (int calls = 0; calls < 100; ++calls) {
            if (call() != 0) return 1;
            if (idid == 2 || idid == 5) return 0;
            if (idid < 0 && idid != -1) return 0;
            info[0] = 1;
        }
        return 1;
    }
};

class Mexx : public testsupport::WithModel<Model, g_model> {};

using testsupport::errorText;

// ---------------------------------------------------------------------------
// The extrapolation itself

// One step per column j of y' = lambda y: the top of the tableau is e^{lambda h}
// up to O(h^{2j+1}), so halving h divides the error by about 2^{2j+1}.
TEST_F(Mexx, ColumnJHasOrderTwoJ) {
    constexpr double lambda = -1.0;
    model_.eval = [](const int* parts, double, const double* y, double* out) {
        if (parts[0] != 0) out[0] = lambda * y[0];
        return 0;
    };
    Problem p(1, 0, 0);
    // The column routines are called directly here, so the fields that mexxIntegrate would
    // otherwise prepare, in both the call record and the group, are filled by hand below.
    integrators::MexxGroup& g =
        integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state()));
    int ctx[3] = {};
    integrators::detail::MexxCall c;
    c.F = model;
    c.ctx = ctx;
    c.na = c.n = 1;
    c.rtol = p.rtol.data();
    c.atol = p.atol.data();
    c.rwork = p.rwork.data();
    c.iwork = p.iwork.data();
    c.lay = integrators::detail::mexxLayout(1, 0, 0, 12);
    c.g = &g;
    g.scales = {1.0};
    g.hmax = 10;
    // Cumulative work per column: 6, then 6 + 4 = 10, then 10 + 6 = 16, up to 160 for column 12.
    g.work[0] = 6;
    for (int j = 2; j <= 12; ++j) g.work[j - 1] = g.work[j - 2] + 2 * j;
    const double y0 = 1.0;
    // Builds the columns in rising order, since each extrapolates from the ones before it, and
    // compares the top entry with the exact e^{lambda h}. The columns are rebuilt for each h
    // because the tableau belongs to one step size.
    auto topError = [&](int columns, double h) {
        g.h = h;
        for (int j = 1; j <= columns; ++j)
            EXPECT_EQ(integrators::detail::mexxColumn(c, 0.0, &y0, j),
                      integrators::detail::kColumnOk);
        return std::fabs(integrators::detail::mexxTableauRow(c, columns)[0] -
                         std::exp(lambda * h));
    };
    for (int j = 1; j <= 4; ++j) {
        SCOPED_TRACE(j);
        // Higher columns need the larger step: with j = 4 the error falls like h^9, and at h =
        // 0.05 that is about 2e-12 times a small constant, too near rounding for a usable ratio.
        // Column 1 has error to spare and takes the smaller step, where its leading term
        // dominates.
        const double h = j == 1 ? 0.05 : 0.4;
        const double order = std::log2(topError(j, h) / topError(j, h / 2));
        // The band is 2j + 1 plus or minus 0.4. For j = 2 the measured exponent must lie between
        // 4.6 and 5.4, which excludes the neighbouring columns' 3 and 7.
        EXPECT_GT(order, 2 * j + 0.6);
        EXPECT_LT(order, 2 * j + 1.4);
    }
    EXPECT_TRUE(p.guardsIntact());
}

TEST(MexxErrorNorm, CapsEachQuotientButKeepsNaN) {
    // With scale 1 each weight is 0.5 * 1 + 0.5 = 1, so the quotients equal the errors and the
    // norm is their root mean square: sqrt((1 + 9) / 2) = sqrt(5).
    const double rtol[2] = {0.5, 0.5};
    const double atol[2] = {0.5, 0.5};
    const double scale[2] = {1.0, 1.0};
    const double small[2] = {1.0, 3.0};  // q = 1, 3
    EXPECT_DOUBLE_EQ(integrators::mexxErrorNorm(2, small, scale, rtol, atol, 1), std::sqrt(5.0));
    // The square of 1e300 would overflow to infinity. Capped at 1e20 the quotient gives sqrt(1e40
    // / 2), a finite norm.
    const double huge[2] = {1e300, 0.0};
    EXPECT_DOUBLE_EQ(integrators::mexxErrorNorm(2, huge, scale, rtol, atol, 0),
                     1e20 / std::sqrt(2.0));
    // The cap must not replace a NaN by a finite number, or a lost solution would look like an
    // ordinary large error.
    const double nan[2] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
    EXPECT_TRUE(std::isnan(integrators::mexxErrorNorm(2, nan, scale, rtol, atol, 1)));
}

TEST(MexxColumnLimit, FollowsTheMaximumOrder) {
    const struct {
        // With info9 at 0 the order is ignored and the limit is 12. Otherwise it is half the
        // order, rounded down and held at 12: 9 gives 4, and 30 gives 12 rather than 15.
        int info9, maxOrder, kmax;
    } cases[] = {{0, 3, 12}, {1, 16, 8}, {1, 30, 12}, {1, 10, 5}, {1, 9, 4}, {1, 4, 2}, {1, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxOrder);
        EXPECT_EQ(integrators::mexxColumnLimit(c.info9, c.maxOrder), c.kmax);
    }
}

// ---------------------------------------------------------------------------
// Problems with known solutions

struct OdeCase {
    const char* name;
    int na;
    std::function<int(const int*, double, const double*, double*)> eval;
    std::vector<double> y0;
    double tend;
    std::vector<double> reference;
    // Lower bound on the agreement with reference, as measured by hdaeproblems::digits.
    double minDigits;
};

// Arenstorf's orbit returns to its start after one period; the oscillator
// y'' = -y is cos t, -sin t.
TEST_F(Mexx, OdeProblemsReachTheirReference) {
    const OdeCase cases[] = {
        {"arenstorf", 4, hdaeproblems::arenstorf, hdaeproblems::kArenstorfStart,
         hdaeproblems::kArenstorfPeriod, hdaeproblems::kArenstorfStart, 1.0},
        {"oscillator", 2, hdaeproblems::oscillator, {1, 0}, 10.0, {std::cos(10.0), -std::sin(10.0)},
         4.5},
    };
    for (const OdeCase& oc : cases) {
        SCOPED_TRACE(oc.name);
        // A fresh model sets the evaluation count back to 0; without that the comparison with
        // stats[6] would fail from the second case on.
        model_ = Model{};
        model_.na = oc.na;
        model_.eval = oc.eval;
        Problem p(oc.na, 0, 0);
        p.y = oc.y0;
        p.tout = oc.tend;
        ASSERT_EQ(p.integrate(), 0);
        ASSERT_EQ(p.idid, 2);
        // Exact equality is meant: the last step has to land on tout itself, not merely close to
        // it.
        EXPECT_EQ(p.t, oc.tend);
        EXPECT_GT(hdaeproblems::digits(p.y.data(), oc.reference), oc.minDigits);
        EXPECT_EQ(p.stats[6], model_.evaluations);
        EXPECT_GT(p.stats[10], 0);
        EXPECT_TRUE(p.guardsIntact());
    }
}

// Van der Pol's oscillator in its scaled form, mu = 1000 (eps = 1e-6), from
// (2, -0.66), at 1e-4: so stiff at the start that the interval to 1 halved
// twenty times is still no stable step. Without a given first step MEXX
// takes one from the problem's own scale: its first step to 1 is taken,
// where the interval given as the first step fails at the start; and it
// integrates the first hundredth (with steps of about 1e-6: its substeps are
// explicit for an ODE) to the tolerance. The reference: DASSL and ODASSL at
// 1e-12, alike to 16 digits.
TEST_F(Mexx, StiffVanDerPolStartsFromItsOwnScale) {
    constexpr double eps = 1e-6;
    model_ = Model{};
    model_.na = 2;
    model_.eval = [](const int* parts, double, const double* y, double* out) {
        if (parts[0] != 0) {
            out[0] = y[1];
            out[1] = ((1 - y[0] * y[0]) * y[1] - y[0]) / eps;
        }
        return 0;
    };
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "the interval given as the first step" : "no first step given");
        Problem p(2, 0, 0, 1e-4);
        p.y = {2, -0.66};
        p.tout = 1;
        p.info[2] = 1;  // one step per call
        p.info[7] = given ? 1 : 0;
        // Set in both passes, but it counts as the first step only where info[7] is 1; the other
        // pass shows that it is ignored.
        p.options[2] = 1;
        ASSERT_EQ(p.call(), 0);
        if (given) {
            EXPECT_EQ(p.idid, -6);
            EXPECT_EQ(p.t, 0.0);
        } else {
            EXPECT_EQ(p.idid, 1);
            EXPECT_GT(p.t, 0.0);
            // Far below the interval of 1, so the step came from the problem's own scale.
            EXPECT_LT(p.options[3], 1e-5);  // the step taken
        }
    }
    Problem p(2, 0, 0, 1e-4);
    p.y = {2, -0.66};
    p.tout = 0.01;
    // An idid of -1 is an interruption that can be resumed, so the loop sets info[0] to 1 and
    // calls again; any other result ends it.
    for (int calls = 0; calls < 100; ++calls) {
        ASSERT_EQ(p.call(), 0);
        if (p.idid != -1) break;
        p.info[0] = 1;
    }
    ASSERT_EQ(p.idid, 2);
    EXPECT_EQ(p.t, 0.01);
    EXPECT_GT(hdaeproblems::digits(p.y.data(), {1.993314706334504, -0.6704039183349796}), 5.0);
    // Steps of about 1e-6 over 0.01 make some 10000 steps, so the bound allows roughly 20
    // evaluations for each.
    EXPECT_LT(p.stats[6], 200000);  // evaluations
    EXPECT_TRUE(p.guardsIntact());
}

// The index-2 pendulum (hdae_problems.h): velocity constraint in part 4,
// position constraint in part 5.
TEST_F(Mexx, IndexTwoPendulumKeepsItsConstraints) {
    model_.na = 4;
    model_.nb = 1;
    model_.nc = 1;
    model_.eval = hdaeproblems::pendulumIndexTwo;
    constexpr double tol = 1e-6;
    Problem p(4, 1, 1, tol);
    p.y = hdaeproblems::pendulumIndexTwoStart();
    p.tout = hdaeproblems::kPendulumEnd;
    p.info[2] = 1;  // every step, to check the constraints after each
    int steps = 0;
    double worstPosition = 0, worstVelocity = 0;
    // info[0] stays as the call left it, unlike in integrate(). The bound of 5000 calls ends a run
    // that makes no progress, and the check after the loop then fails.
    for (int calls = 0; calls < 5000 && p.idid != 2; ++calls) {
        ASSERT_EQ(p.call(), 0);
        ASSERT_GT(p.idid, 0);
        const double* y = p.y.data();
        // y[0], y[1] is the position on the unit circle and y[2], y[3] the velocity, which must be
        // perpendicular to it. Both residuals are 0 for an exact solution.
        worstPosition = std::max(worstPosition, std::fabs(y[0] * y[0] + y[1] * y[1] - 1.0));
        worstVelocity = std::max(worstVelocity, std::fabs(y[0] * y[2] + y[1] * y[3]));
        ++steps;
    }
    ASSERT_EQ(p.idid, 2);
    EXPECT_LT(worstPosition, 10 * tol);
    EXPECT_LT(worstVelocity, 10 * tol);
    // Much looser than the constraint checks, because projection holds the solution on the circle
    // but does not remove error along it.
    EXPECT_GT(hdaeproblems::digits(p.y.data(), hdaeproblems::kPendulumReference), 2.0);
    EXPECT_GT(p.stats[8], steps / 2);  // a Jacobian per projection
    EXPECT_TRUE(p.guardsIntact());
}

// Problems whose first derivative vanishes (or nearly) at the start run to
// the end; a stiff problem an extrapolation of explicit substeps cannot
// follow ends with -6 in a bounded number of calls (Robertson explodes and
// its step shrinks below what T resolves) with counters that show the
// rejections. Van der Pol at mu = 1000 is integrated.
TEST_F(Mexx, StartsFromAZeroDerivativeAndStopsAnExplodingSolution) {
    // Builds y' = offset + t. The offset is captured by value, so the returned lambda stays valid
    // after slope has returned.
    auto slope = [](double offset) {
        return [offset](const int* parts, double t, const double*, double* out) {
            if (parts[0] != 0) out[0] = offset + t;
            return 0;
        };
    };
    auto robertson = [](const int* parts, double, const double* y, double* out) {
        if (parts[0] != 0) {
            out[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
            // Computed before out[1], which is formed from the other two so that the three
            // derivatives sum to zero and y1 + y2 + y3 keeps its start value of 1.
            out[2] = 3e7 * y[1] * y[1];
            out[1] = -out[0] - out[2];
        }
        return 0;
    };
    auto vanDerPol = [](const int* parts, double, const double* y, double* out) {
        if (parts[0] != 0) {
            out[0] = y[1];
            out[1] = 1000.0 * (1 - y[0] * y[0]) * y[1] - y[0];
        }
        return 0;
    };
    struct Case {
        const char* name;
        int na;
        std::function<int(const int*, double, const double*, double*)> eval;
        std::vector<double> y0;
        double tend, tol, h0;  // h0 0: the method's own
        int idid;
    };
    const Case cases[] = {
        {"y' = t", 1, slope(0), {0}, 1, 1e-4, 0, 2},
        {"y' = t at 1e-8", 1, slope(0), {0}, 1, 1e-8, 0, 2},
        {"y' = 1e-20 + t", 1, slope(1e-20), {0}, 1, 1e-4, 0, 2},
        {"Robertson, h0 1e-8", 3, robertson, {1, 0, 0}, 40, 1e-4, 1e-8, -6},
        {"Robertson", 3, robertson, {1, 0, 0}, 40, 1e-4, 0, -6},
        {"Van der Pol", 2, vanDerPol, {2, 0}, 2, 1e-4, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_ = Model{};
        model_.na = c.na;
        model_.eval = c.eval;
        Problem p(c.na, 0, 0, c.tol);
        p.y = c.y0;
        p.tout = c.tend;
        if (c.h0 > 0) {
            p.info[7] = 1;
            p.options[2] = c.h0;
        }
        ASSERT_EQ(p.integrate(), 0);  // at most 100 calls
        ASSERT_EQ(p.idid, c.idid);
        EXPECT_EQ(p.stats[6], model_.evaluations);
        // stats[12] counts rejected steps and stats[10] includes them, so the first can't exceed
        // the second.
        EXPECT_GE(p.stats[10], p.stats[12]);
        if (c.idid == 2) {
            EXPECT_EQ(p.t, c.tend);
            if (c.na == 1) {
                // So tight even at a tolerance of 1e-4 because midpoint substeps integrate a
                // derivative linear in t exactly. The 1e-20 offset is far below the bound.
                EXPECT_NEAR(p.y[0], 0.5, 1e-12);  // y = t^2/2 (+ 1e-20 t)
            }
            EXPECT_GE(p.stats[4], 4);
            continue;
        }
        // The step that failed could not move T, or the solution is lost.
        EXPECT_LT(p.t, c.tend);
        // Reads three components. Only the two Robertson cases get past the continue above;
        // another case expected to fail would need at least three components too.
        const bool finite = std::isfinite(p.y[0]) && std::isfinite(p.y[1]) && std::isfinite(p.y[2]);
        // The bound is 1e-13 relative to T: at T = 0.01 the step must have shrunk below 1e-15.
        EXPECT_TRUE(p.options[4] < 10 * 1e-14 * p.t || !finite) << p.options[4] << " at " << p.t;
        EXPECT_GT(p.stats[12], 0);
        EXPECT_EQ(p.info[0], -1);
    }
}

// ---------------------------------------------------------------------------
// Refused calls

struct RefusedCase {
    const char* name;
    int na, nb, nc;
    int lrw;  // -1: the need
    int liw;
    std::function<void(Problem&)> setup;
    std::string text;
};

TEST_F(Mexx, RefusedCallsPrintTheirMessage) {
    // The needs for three unknowns with 12 and with 8 columns. Passing one word less than each
    // shows that the length check follows the column limit in force.
    const int need12 = static_cast<int>(integrators::mexxNeeds(2, 1, 0, 12).lrw);
    const int need8 = static_cast<int>(integrators::mexxNeeds(2, 1, 0, 8).lrw);
    // Each case spoils an otherwise acceptable call. Order 9 gives 4 columns and is refused as out
    // of range, whereas order 16 gives 8, passes that check and reaches the length check. The "na
    // 0" case passes its lengths explicitly, so it does not depend on the computed need. An HMAX
    // of exactly 0 is refused with the same text as a negative one.
    const RefusedCase cases[] = {
        {"INFO(1) = -1", 1, 0, 0, -1, -1, [](Problem& r) { r.info[0] = -1; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(20) = 2", 1, 0, 0, -1, -1, [](Problem& r) { r.info[19] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"na 0", 0, 1, 0, 100, 10, [](Problem&) {}, "Number of equations NEQ (=0) <= 0.\n"},
        {"kmax 4", 1, 0, 0, -1, -1, [](Problem& r) { r.info[8] = 1; r.stats[2] = 9; },
         "Maximum order MAXORD (=9) out of range.\n"},
        {"LRW", 2, 1, 0, need12 - 1, -1, [](Problem&) {},
         "Length needed for double precision work array DUM is " + std::to_string(need12) +
             ",\nexceeds actual length = " + std::to_string(need12 - 1) + ".\n"},
        {"LRW with kmax 8", 2, 1, 0, need8 - 1, -1,
         [](Problem& r) { r.info[8] = 1; r.stats[2] = 16; },
         "Length needed for double precision work array DUM is " + std::to_string(need8) +
             ",\nexceeds actual length = " + std::to_string(need8 - 1) + ".\n"},
        {"LIW", 2, 1, 0, -1, 2, [](Problem&) {},
         "Length needed for integer work array IDUM is 3,\nexceeds actual length = 2.\n"},
        {"RTOL < 0", 2, 0, 0, -1, -1, [](Problem& r) { r.info[1] = 1; r.rtol[1] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
        {"ATOL < 0", 1, 0, 0, -1, -1, [](Problem& r) { r.atol[0] = -1; },
         "Some element of absolute tolerance vector ATOL is < 0.\n"},
        {"all zero", 1, 0, 0, -1, -1, [](Problem& r) { r.rtol[0] = r.atol[0] = 0; },
         "All elements of relative and absolute tolerance vectors\nRTOL and ATOL are zero.\n"},
        {"HMAX < 0", 1, 0, 0, -1, -1, [](Problem& r) { r.info[6] = 1; r.options[1] = -2; },
         "Maximum step size HMAX (=-2.000000e+00) < 0.0.\n"},
        {"HMAX = 0", 1, 0, 0, -1, -1, [](Problem& r) { r.info[6] = 1; r.options[1] = 0; },
         "Maximum step size HMAX (=0.000000e+00) < 0.0.\n"},
        {"T = TOUT", 1, 0, 0, -1, -1, [](Problem& r) { r.t = r.tout = 2; },
         "Next output time TOUT (=2.000000e+00) before last\noutput time T (=2.000000e+00).\n"},
        {"H0 = 0", 1, 0, 0, -1, -1, [](Problem& r) { r.info[7] = 1; },
         "INFO(8)=1 and required initial stepsize H0=0.0\n"},
        {"continuation without a start", 1, 0, 0, -1, -1, [](Problem& r) { r.info[0] = 1; },
         "INFO(1) = 1, but integrator was not initialized.\n"},
    };
    for (const RefusedCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        // The group outlives a single call. Clearing it keeps the cases independent, and the last
        // one, a continuation without a start, needs a group that no start has set up.
        integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state())) =
            integrators::MexxGroup{};
        model_ = Model{};
        Problem p(rc.na, rc.nb, rc.nc, 1e-6, rc.lrw, rc.liw);
        rc.setup(p);
        testsupport::CapturedLog log;
        EXPECT_EQ(p.call(), 1);
        EXPECT_EQ(p.idid, 0);
        EXPECT_EQ(p.info[0], -1);
        EXPECT_EQ(log.all(), errorText(rc.text));
        // The arguments are checked before the model is first called.
        EXPECT_EQ(model_.evaluations, 0);
        EXPECT_TRUE(p.guardsIntact());
    }
}

// ---------------------------------------------------------------------------
// Returns and mends

// A too small RTOL is raised to 200 eps and gives -2 with the set-up
// complete; the continuation then projects and integrates. An RTOL of 0
// (absolute control only) is no reason for -2.
TEST_F(Mexx, TinyRtolIsRaisedWithMinusTwoThenIntegrates) {
    Problem p(1, 0, 0, 1e-13);
    p.atol[0] = 1e-13;
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, -2);
    EXPECT_EQ(p.info[0], -1);
    // 200 times 1e-14, the eps used here, not the machine epsilon of a double, which would give
    // about 4.4e-14.
    EXPECT_EQ(p.rtol[0], 2e-12);
    EXPECT_EQ(p.atol[0], 1e-13);
    EXPECT_EQ(model_.evaluations, 0);
    EXPECT_EQ(integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state())).kopt,
              8);  // int(1.5 - 0.6 log10(2.1e-12)) = int(8.5)
    // The call left -1 in info[0], which would be refused if passed back; 1 asks for a
    // continuation.
    p.info[0] = 1;
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 2);
    EXPECT_EQ(p.t, 1.0);
    EXPECT_NEAR(p.y[0], std::exp(-1.0), 1e-10);
    EXPECT_TRUE(p.guardsIntact());
}

TEST_F(Mexx, ZeroRtolIntegratesWithoutMinusTwo) {
    Problem p(1, 0, 0, 1e-8);
    // The absolute tolerance of 1e-8 stays in force. With both at zero the call would be refused.
    p.rtol[0] = 0;
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 2);
    EXPECT_EQ(p.rtol[0], 0);
    EXPECT_NEAR(p.y[0], std::exp(-1.0), 1e-7);
}

TEST_F(Mexx, OneStepModeAndStatistics) {
    Problem p(1, 0, 0);
    p.tout = 100;
    p.info[2] = 1;
    p.info[7] = 1;
    p.options[2] = 0.5;  // H0
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 1);
    // The given first step is accepted unchanged, so T is exactly 0.5 and one step is counted
    // below.
    EXPECT_EQ(p.t, 0.5);
    EXPECT_NEAR(p.y[0], std::exp(-p.t), 1e-6);
    // yp belongs to the returned T, and for this equation it is -y.
    EXPECT_NEAR(p.yp[0], -std::exp(-p.t), 1e-5);
    EXPECT_EQ(p.options[3], p.t);  // the first step from 0
    // Orders come in twos, one pair per column: stats[4] is even and stats[5] is twice the group's
    // column number kopt.
    EXPECT_EQ(p.stats[4] % 2, 0);
    EXPECT_EQ(p.stats[5],
              2 * integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state())).kopt);
    EXPECT_EQ(p.stats[6], model_.evaluations);
    EXPECT_EQ(p.stats[10], 1);
}

TEST_F(Mexx, EventPendingAfterAStepGivesFive) {
    model_.eventPending = [](double t) { return t > 0.3 ? 1 : 0; };
    Problem p(1, 0, 0);
    p.info[17] = 1;
    // Limits the step to 0.1, so the step that passes 0.3 ends at 0.4 at the latest; the 0.41
    // below leaves room for rounding. At least three steps are needed, since 0.1 + 0.1 + 0.1
    // rounds to just above 0.3, and so at least three queries.
    p.info[6] = 1;
    p.options[1] = 0.1;
    EXPECT_EQ(p.integrate(), 0);
    EXPECT_EQ(p.idid, 5);
    EXPECT_GT(p.t, 0.3);
    EXPECT_LT(p.t, 0.41);
    EXPECT_GE(model_.queries, 3);
}

TEST_F(Mexx, ProjectionThatNeverConvergesGivesMinusSeven) {
    // y1' = y2 - y1 with the constraint y1^2 + 1 = 0, which has no root.
    model_.nb = 1;
    model_.eval = [](const int* parts, double, const double* y, double* out) {
        if (parts[0] != 0) out[0] = y[1] - y[0];
        if (parts[1] != 0) out[1] = y[0] * y[0] + 1.0;
        return 0;
    };
    Problem p(1, 1, 0);
    // The failure is reported through idid with a return value of 0. The starting values can't be
    // projected, so T stays at 0 after a single Jacobian.
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, -7);
    EXPECT_EQ(p.info[0], -1);
    EXPECT_EQ(p.t, 0.0);
    EXPECT_EQ(p.stats[8], 1);
    EXPECT_TRUE(p.guardsIntact());
}

TEST_F(Mexx, FailedModelEvaluationIsFatal) {
    model_.eval = [](const int* parts, double t, const double* y, double* out) {
        if (t > 0.5) return 1;
        if (parts[0] != 0) out[0] = -y[0];
        return 0;
    };
    Problem p(1, 0, 0);
    // Unlike the other negative idid values tested here, a failed evaluation also makes the call
    // itself return 1, which integrate() takes as the end.
    EXPECT_EQ(p.call(), 1);
    EXPECT_EQ(p.idid, -11);
    EXPECT_EQ(p.info[0], -1);
    // T remains at the last accepted step, which can't lie in the region where the model fails.
    EXPECT_LE(p.t, 0.5);
}

// A Jacobian column whose evaluation fails once is retried with the
// increment divided by -5, after one message line.
TEST_F(Mexx, JacobianColumnRetriesAfterAFailedEvaluation) {
    model_.nb = 1;
    int perturbed = 0;
    model_.eval = [&](const int* parts, double, const double* y, double* out) {
        // Recognises the perturbed second column by y[1] differing from 0.5, which a double holds
        // exactly, and fails the first such evaluation.
        if (y[1] != 0.5 && ++perturbed == 1) return 1;
        if (parts[0] != 0) out[0] = 3.0 * y[1];
        if (parts[1] != 0) out[1] = 2.0 * y[0];
        return 0;
    };
    Problem p(1, 1, 0);
    std::vector<double> y = {1.0, 0.5};
    std::vector<double> f0(2), f1(2), J(4, 0.0);
    int ctx[3] = {};
    integrators::detail::MexxCall c;
    c.F = model;
    c.ctx = ctx;
    c.na = 1;
    c.nb = 1;
    c.n = 2;
    c.g = &integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state()));
    testsupport::CapturedLog log;
    ASSERT_EQ(integrators::detail::mexxJacobian(c, 0.0, y.data(), f0.data(), f1.data(), J.data(), 2),
              0);
    EXPECT_EQ(log.all(), "Failed to evaluate model for ODE-Jacobian\n");
    // J is stored by columns with leading dimension 2, so J[2] is row 1 of column 2 and J[1] is
    // row 2 of column 1.
    EXPECT_NEAR(J[2], 3.0, 1e-6);  // df/dy2
    EXPECT_NEAR(J[1], 2.0, 1e-6);  // dg/dy1
    // The perturbed component has to be put back exactly, also after the retry.
    EXPECT_EQ(y[1], 0.5);
    // One evaluation at the base point, one for the first column, and the failed and the repeated
    // one for the second.
    EXPECT_EQ(integrators::mexxGroup(kernel::groupOf<kernel::MethodStates>(state())).evaluations,
              4);
}

}  // namespace

namespace {

// An ODE model through the kernel's part callback (sizes (nx, 0, 0)).
class MexxScripted : public testsupport::ScriptedRun {};

TEST_F(MexxScripted, OdeModelThroughTheKernelCallback) {
    // The integrator sees y = x / xScale, so y = (1, 0.5) means x = (1, 1). With x2' = -2 x2 the
    // scaled second component is 0.5 e^{-2t} and its derivative -e^{-2t}, which gives the values
    // expected at t = 1.
    setUpRun({.nx = 2, .xScale = {1.0, 2.0}});
    model().derivatives = [](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
        f[1] = -2.0 * x[1];
    };
    int sizes[3] = {2, 0, 0};
    const integrators::MexxNeeds needs = integrators::mexxNeeds(2, 0, 0, 12);
    // Stands in for Problem, since the model is the fixture's scripted one. inRun picks the
    // arguments up by field name, so the names have to match those in Problem.
    struct {
        double t = 0, tout = 1, rpar = 0;
        double y[2] = {1.0, 0.5};  // x = (1, 1)
        double yp[2] = {};
        double rtol[2] = {1e-6, 1e-6}, atol[2] = {1e-6, 1e-6};
        int info[25] = {}, stats[16] = {}, idid = 0, ipar = 0;
        double options[15] = {};
        int lrw, liw;
        std::vector<double> rwork;
        std::vector<int> iwork;
    } a;
    a.lrw = static_cast<int>(needs.lrw);
    a.liw = static_cast<int>(needs.liw);
    a.rwork.resize(static_cast<std::size_t>(a.lrw));
    a.iwork.resize(static_cast<std::size_t>(a.liw));
    ASSERT_EQ(integrators::mexxIntegrate(testsupport::inRun(
                  {.rightHandSideParts = kernel::aadsffParts,
                   .odeJacobian = kernel::AADSJ1,
                   .DIMS = sizes},
                  a)),
              0);
    EXPECT_EQ(a.idid, 2);
    EXPECT_EQ(a.t, 1.0);
    EXPECT_NEAR(a.y[0], std::exp(-1.0), 1e-6);
    EXPECT_NEAR(a.y[1], 0.5 * std::exp(-2.0), 1e-6);
    EXPECT_NEAR(a.yp[1], -std::exp(-2.0), 1e-5);
    // The scripted model records one mode per evaluation, which gives a count independent of the
    // integrator's own.
    EXPECT_EQ(a.stats[6], static_cast<int>(model().modes.size()));
}

}  // namespace

