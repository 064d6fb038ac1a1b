// Linearization of a linear fixture model with known A, B, C, D: the step
// rule, differences and the analytic path, failures on both sides, the
// placeholder state, the dimension errors and the file in both forms.

#include "runfiles/linearize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "matfiles/amat.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/linear_model.h"

namespace {

using runfiles::AlinearSystem;

// The expected steps follow (|x| + 0.001 * scale) * 1e-6, where scale is the size of the nominal
// value, or 1 when that is zero: nominal -20 at x = 1 gives 1.02e-6. At a bound the step is
// one-sided, a tenth as long, and its sign points into the range. A range too narrow for the step,
// or a value outside its range, falls back to the central step.
TEST(LinearizeStep, RangesAndBounds) {
    struct Case {
        const char* name;
        double minimum, maximum, nominal, x;
        int central;
        double h;
    } cases[] = {
        {"at the lower bound: forward", 0, 1, 0, 0, 0, 0.001 * 1e-7},
        {"at the upper bound: backward", 0, 1, 0, 1, 0, -1.001 * 1e-7},
        {"inside the range", 0, 1, 0, 0.5, 1, 0.501 * 1e-6},
        {"range narrower than the step", 0, 1e-12, 0, 0, 1, 0.001 * 1e-6},
        {"no range", 0, 0, 0, -3, 1, 3.001 * 1e-6},
        {"nominal scale", 0, 0, -20, 1, 1, 1.02 * 1e-6},
        {"value outside its range", 0, 1, 0, 2, 1, 2.001 * 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const runfiles::LinearizeStep s = runfiles::linearizeStep(c.minimum, c.maximum, c.nominal, c.x, 1e-6);
        EXPECT_EQ(s.central, c.central);
        // The tolerance is relative to the step. Without fabs the backward step would make it
        // negative, and no value could pass.
        EXPECT_NEAR(s.h, c.h, std::fabs(c.h) * 1e-12);
    }
}

class Linearize : public testsupport::LinearModelFixture {
protected:
    // [A B; C D] of the model, column-major, leading dimension nx + ny.
    std::vector<double> expected() const {
        // Each column holds nx derivative rows and then ny output rows. With two states, one input
        // and one output m is 3, so C starts at index 2, B at 6 and D is at 8.
        const int m = model.nx + model.ny;
        std::vector<double> e(static_cast<std::size_t>(m * (model.nx + model.nu)));
        for (int j = 0; j < model.nx; ++j) {
            for (int i = 0; i < model.nx; ++i) e[j * m + i] = model.A[j * model.nx + i];
            for (int i = 0; i < model.ny; ++i) e[j * m + model.nx + i] = model.C[j * model.ny + i];
        }
        for (int j = 0; j < model.nu; ++j) {
            for (int i = 0; i < model.nx; ++i) e[(model.nx + j) * m + i] = model.B[j * model.nx + i];
            for (int i = 0; i < model.ny; ++i) e[(model.nx + j) * m + model.nx + i] = model.D[j * model.ny + i];
        }
        return e;
    }
    // The size is asserted before the elements are indexed. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void expectMatrix(const AlinearSystem& r, const std::vector<double>& e, double tolerance) {
        ASSERT_EQ(r.ABCD.size(), e.size());
        for (std::size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(r.ABCD[k], e[k], tolerance) << k;
    }
    int evaluationState() { return kernel::getRunFlagsBlock()[kernel::runflag::kEvaluationState]; }
};

TEST_F(Linearize, ByDifferences) {
    ASSERT_EQ(setUpModel(), 0);
    AlinearSystem r;
    testsupport::CapturedLog log;
    ASSERT_EQ(runfiles::linearize(record, r), 0) << log.all();
    EXPECT_EQ(log.all(), "... linearize\n    (relative precision = 1.00e-06, relative stepsize=1.00e-06)\n");
    EXPECT_EQ(r.nx, 2);
    EXPECT_EQ(r.nu, 1);
    EXPECT_EQ(r.ny, 1);
    ASSERT_EQ(r.names.size(), 4u);
    EXPECT_STREQ(r.names[0], "x1");
    EXPECT_STREQ(r.names[1], "x2");
    EXPECT_STREQ(r.names[2], "u1");
    EXPECT_STREQ(r.names[3], "y1");
    // The model is linear, so differences have no truncation error, and the tolerance covers
    // rounding alone.
    expectMatrix(r, expected(), 1e-6);
    // The base point normal, every perturbed point while linearizing, normal after.
    ASSERT_GE(model.seenState.size(), 4u);
    EXPECT_EQ(model.seenState.front(), kernel::kEvaluationNormal);
    // The last evaluation still runs in the linearizing state. The check after it therefore shows
    // that linearize itself sets the state back once it is done.
    EXPECT_EQ(model.seenState.back(), kernel::kEvaluationLinearizing);
    EXPECT_EQ(evaluationState(), kernel::kEvaluationNormal);
}

TEST_F(Linearize, AnalyticJacobianAndItsSilentFallback) {
    ASSERT_EQ(setUpModel(), 0);
    // Asks for the analytic Jacobian. Its entries are compared with tolerance 0 below, which
    // differences could not be relied on to meet.
    record.method.jac = 1;
    AlinearSystem r;
    {
        testsupport::CapturedLog log;
        ASSERT_EQ(runfiles::linearize(record, r), 0);
        EXPECT_NE(log.all().find("... used analytic Jacobian\n"), std::string::npos);
        EXPECT_EQ(model.jacobianCalls, 1);
        expectMatrix(r, expected(), 0);
    }
    model.jacobianFails = true;
    // expected() reads the model's matrices at the time of the call, so the last check compares
    // with this new A. A Jacobian kept from the first run would show up as a mismatch.
    model.A = {-2, 1, 0, 4};  // the Jacobian must not be the source now
    testsupport::CapturedLog log;
    ASSERT_EQ(runfiles::linearize(record, r), 0);
    EXPECT_EQ(log.all().find("used analytic"), std::string::npos);
    for (const auto& entry : log.entries) EXPECT_EQ(entry.first, 0) << entry.second;  // silently
    // The second call shows that the Jacobian is tried again before the differences take over.
    EXPECT_EQ(model.jacobianCalls, 2);
    expectMatrix(r, expected(), 1e-6);
}

TEST_F(Linearize, FailuresAroundThePoint) {
    ASSERT_EQ(setUpModel(), 0);
    const double x1 = model.x0[0];
    AlinearSystem r;
    // One side failing: the other side against the base point.
    for (bool above : {true, false}) {
        SCOPED_TRACE(above);
        // The infinite limit on the other side never triggers, so exactly one of the two perturbed
        // points fails in each round.
        model.failAbove = above ? x1 : INFINITY;
        model.failBelow = above ? -INFINITY : x1;
        ASSERT_EQ(runfiles::linearize(record, r), 0);
        expectMatrix(r, expected(), 1e-6);
    }
    // Both sides, twice (the second time with a tenth of the step): failure.
    model.failAbove = model.failBelow = x1;
    model.seenX1.clear();
    testsupport::CapturedLog log;
    EXPECT_EQ(runfiles::linearize(record, r), 1);
    // The base point (derivatives and outputs), then two pairs.
    ASSERT_EQ(model.seenX1.size(), 6u);
    const double h = runfiles::linearizeStep(0, 0, 0, x1, 1e-6).h;
    // The two points of a pair are h apart, each half a step from x1. The second pair uses a tenth
    // of that, so h / 20. The comparison is exact because the test repeats the same arithmetic.
    EXPECT_EQ(model.seenX1[2], x1 + h / 2);
    EXPECT_EQ(model.seenX1[3], x1 - h / 2);
    EXPECT_EQ(model.seenX1[4], x1 + h / 20);
    EXPECT_EQ(model.seenX1[5], x1 - h / 20);
    EXPECT_NE(log.all().find("error when evaluating model.\n"), std::string::npos);
    // r still held the matrix and names of the runs above, so a failure has to clear them and not
    // just leave them alone.
    EXPECT_TRUE(r.ABCD.empty());
    EXPECT_TRUE(r.names.empty());
    // A failure past the base point leaves the evaluation state normal.
    EXPECT_EQ(evaluationState(), kernel::kEvaluationNormal);

    // A one-sided step (at a bound) fails at once.
    TearDown();
    // Starts over with a fresh model. The range has to be set before setUpModel, which passes the
    // model on to the run.
    SetUp();
    model.minimum = 0.5;
    model.maximum = 1;
    model.failAbove = 0.5;
    ASSERT_EQ(setUpModel(), 0);
    model.seenX1.clear();
    EXPECT_EQ(runfiles::linearize(record, r), 1);
    // Two evaluations at the base point and one perturbed point. A one-sided step gets no second
    // try with a smaller step.
    EXPECT_EQ(model.seenX1.size(), 3u);
    EXPECT_EQ(evaluationState(), kernel::kEvaluationNormal);
}

TEST_F(Linearize, PlaceholderStateIsLeftOut) {
    model.dummy = true;
    model.nx = 1;
    model.nu = 2;
    model.x0 = {0};
    model.u0 = {1, 2};
    model.A = {0};
    model.B = {0, 0};
    model.C = {0};
    model.D = {6, 7};
    ASSERT_EQ(setUpModel(), 0);
    AlinearSystem r;
    // The model has one state, but only as a placeholder. Its row and column are dropped from the
    // result, which leaves D alone, a 1 x 2 matrix, and the names of the inputs and the output.
    ASSERT_EQ(runfiles::linearize(record, r), 0);
    EXPECT_EQ(r.nx, 0);
    EXPECT_EQ(r.nu, 2);
    EXPECT_EQ(r.ny, 1);
    expectMatrix(r, {6, 7}, 1e-6);
    ASSERT_EQ(r.names.size(), 3u);
    EXPECT_STREQ(r.names[0], "u1");
    EXPECT_STREQ(r.names[2], "y1");
}

TEST_F(Linearize, DimensionErrors) {
    ASSERT_EQ(setUpModel(), 0);
    AlinearSystem r;
    // Something to clear, so that the empty check in the first round means that linearize emptied
    // the matrix.
    r.ABCD = {1};
    struct Case {
        const char* name;
        int nx, nu, ny, NEQ;
        const char* text;
    } cases[] = {
        {"states", 3, 1, 1, 2,
         "internal error due to incompatible dimensions\n(number of states = 3 and 2\n number of inputs = 1 and 1\n"},
        {"inputs", 2, 0, 1, 2,
         "internal error due to incompatible dimensions\n(number of states = 2 and 2\n number of inputs = 0 and 1\n"},
        {"nothing to linearize", 0, 1, 0, 0,
         "Not possible to linearize due to dimension error\n(number of inputs  = 1,\n number of outputs = 0,\n "
         "number of states  = 0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.nx = c.nx;
        record.nu = c.nu;
        record.ny = c.ny;
        // The record's counts are compared with those of the run. The last case sets NEQ to 0 as
        // well, so that the state counts agree and the check for an empty system is reached.
        state().sizes.NEQ = c.NEQ;
        testsupport::CapturedLog log;
        EXPECT_EQ(runfiles::linearize(record, r), 1);
        ASSERT_GE(log.entries.size(), 4u);
        // The error text is the third entry, with level 2; other log lines come before and after
        // it.
        EXPECT_EQ(log.entries[2].first, 2);
        EXPECT_EQ(log.entries[2].second, c.text);
        EXPECT_TRUE(r.ABCD.empty());
    }
    // Puts back the state count of the model before the fixture is torn down.
    state().sizes.NEQ = 2;
}

TEST_F(Linearize, FileInBothForms) {
    testsupport::TempDir dir;
    ASSERT_EQ(setUpModel(), 0);
    AlinearSystem r;
    ASSERT_EQ(runfiles::linearize(record, r), 0);
    // The second argument picks the form: 1 gives the binary file that loadMat reads, 0 the plain
    // text that is searched below.
    ASSERT_EQ(runfiles::linearizeWrite("dslin.mat", 1, r, "Generated by Talsker"), 0);
    auto vars = testsupport::loadMat(dir.path(), dir.path() / "dslin.mat");
    // rfind with position 0 is a test for a prefix. Only the start is compared because rows of a
    // character matrix are padded to a common width.
    EXPECT_EQ(vars["Aclass"].text.at(0).rfind("AlinearSystem ", 0), 0u);
    EXPECT_EQ(vars["Aclass"].text.at(1).rfind("1.0 ", 0), 0u);
    ASSERT_EQ(vars["nx"].values.size(), 1u);
    EXPECT_EQ(vars["nx"].values[0], 2);
    EXPECT_EQ(vars["xuyName"].text, (std::vector<std::string>{"x1", "x2", "u1", "y1"}));
    const testsupport::LoadedVar& abcd = vars["ABCD"];
    ASSERT_EQ(abcd.rows, 3);
    ASSERT_EQ(abcd.cols, 3);
    const std::vector<double> e = expected();  // column-major; loaded row-major
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(abcd.values[i * 3 + j], e[j * 3 + i], 1e-6);

    ASSERT_EQ(runfiles::linearizeWrite("dslin.txt", 0, r, "Generated by Talsker"), 0);
    const std::string text = testsupport::readFile("dslin.txt");
    EXPECT_NE(text.find("\n#  Number of states\nint nx(1,1)\n"), std::string::npos) << text;
    // Four names, two characters wide: states first, then inputs, then outputs, the same order as
    // the columns and rows of ABCD.
    EXPECT_NE(text.find("\n#  Names of states, inputs and outputs\nchar xuyName(4,2)\nx1\nx2\nu1\ny1\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n#  Linear system matrix [A B;C D]\ndouble ABCD(3,3)\n"), std::string::npos);

    AlinearSystem broken = r;
    // Three names are left for nx + nu + ny = 4, and the writer has to refuse such a system.
    broken.names.pop_back();
    EXPECT_EQ(runfiles::linearizeWrite("x.txt", 0, broken, "d"), 1);
}

}  // namespace
