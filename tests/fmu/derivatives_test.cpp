// Directional derivatives from the linearization matrices (analytic, plain
// and grouped differences, the one-sided fallback, failures), the cache, the
// references, and the host's input and output derivatives.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fmu/derivatives.h"
#include "fmu/unit_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/host_exchange.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "runfiles/cosim_records.h"
#include "tests/support/derivative_model.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::DerivativeModel;

// Value references: category in bits 24 to 27.
constexpr unsigned kState = 0x02000000u;
// The low 24 bits count from zero within the category, so kDerivative + 1 is the second
// derivative; with one state in this model it already lies past the end, which the refusal cases
// below use.
constexpr unsigned kDerivative = 0x03000000u;
constexpr unsigned kOutput = 0x04000000u;
constexpr unsigned kInput = 0x05000000u;
constexpr unsigned kAuxiliary = 0x06000000u;
constexpr unsigned kParameter = 0x01000000u;

constexpr unsigned kY = kOutput + 0, kZ = kOutput + 1, kXd = kDerivative + 0, kX = kState + 0;
constexpr unsigned kF = kInput + 0, kE = kInput + 1, kL = kInput + 2, kI = kInput + 3;

// At (F, E, L, I) = (300, 3e9, 250, 4e-6).
constexpr double kDyDF = 434.02777777777777;
// The four values agree with y = F L^3 / (3 E I), which is 130208.33 at this point: y/F = 434.03,
// -y/E = -4.34e-05, 3y/L = 1562.5 and -y/I = -3.255e10. If the point changes, all four have to be
// worked out again.
constexpr double kDyDE = -4.340277777777778e-05;
constexpr double kDyDL = 1562.5;
constexpr double kDyDI = -32552083333.333336;

// One instance of the derivative model, set up through the kernel's own
// DSblock set-up with its run record filled; not the current instance.
class Derivatives : public ::testing::Test {
protected:
    void SetUp() override { DerivativeModel::active() = &model; }
    // aadsFreeAll works on the current instance, so the instance is made current for the call. A
    // test that never called make() has nothing to free, hence the check. The model is
    // unregistered last because the pointer refers to a member of this fixture.
    void TearDown() override {
        if (instance_) {
            const Current c(instance());
            kernel::aadsFreeAll();
        }
        kernel::clearCurrentKernelState();
        DerivativeModel::active() = nullptr;
    }

    // Scope guard that makes an instance current. Its destructor clears the current instance and
    // does not put back an earlier one, so guards must not be nested: calling inputs(), states()
    // or evaluationState() while another guard is alive would leave the rest of that scope without
    // a current instance.
    struct Current {
        explicit Current(kernel::KernelState* s) { kernel::setCurrentKernelState(s); }
        ~Current() { kernel::clearCurrentKernelState(); }
    };

    // Builds a new instance on every call, so a test can run through several configurations in a
    // loop. jac = 1 selects the analytic Jacobian and jac = 0 differences; groups selects the
    // model table with column groups. The fields of model have to be set before the call.
    kernel::KernelState* make(bool groups = false, int jac = 0) {
        instance_ = std::make_unique<kernel::KernelState>();
        const Current c(instance_.get());
        kernel::resetKernelState(1);
        // Destroys the old log before the next one is constructed. A plain assignment would do it
        // the other way round, with both alive for a moment.
        log_.reset();
        log_ = std::make_unique<testsupport::CapturedLog>();
        kernel::installModelEntryTable(model.table(groups));
        const int id = 1, option = -1;
        // Starts at a value other than 0, so the check below also shows that the set-up wrote its
        // result. The last argument of the call, 11, is the length of "derivatives".
        int ierr = -7;
        kernel::aadsInitModel(&id, &option, "derivatives", &ierr, 11);
        EXPECT_EQ(ierr, 0) << log_->all();
        EXPECT_EQ(runfiles::atalskerFromKernel(&instance_->files.run), 0);
        EXPECT_EQ(instance_->sizes.nu, 4);
        // The inputs go straight into kernel storage. first(4) needs at least four elements there,
        // which is why nu is checked first.
        std::span<double> u = kernel::storageDoubles(instance_->layout.current.u).first(4);
        for (std::size_t k = 0; k < u.size(); ++k) u[k] = model.u0[k];
        instance_->experiment.jac = jac;
        // Writing to storage does not mark the matrices as outdated, so the flag is set by hand
        // and the first request computes them.
        fmu::unitGroup(*instance_).jacobianStale = 1;
        // Whatever the set-up logged or evaluated is dropped here, so the tests can compare
        // absolute counts and the whole log text.
        log_->entries.clear();
        model.evaluations = 0;
        model.runFlag3.clear();
        return instance_.get();
    }
    kernel::KernelState* instance() { return instance_.get(); }

    // Returns a copy, so a vector taken before a computation can be compared afterwards with what
    // storage holds then. The index is a position from the instance's layout, looked up in the
    // current instance's storage.
    std::vector<double> values(std::int64_t index, std::size_t n) {
        const Current c(instance());
        const std::span<double> v = kernel::storageDoubles(index).first(n);
        return {v.begin(), v.end()};
    }
    std::vector<double> inputs() { return values(instance_->layout.current.u, 4); }
    std::vector<double> states() { return values(instance_->layout.current.x, 1); }
    int evaluationState() {
        const Current c(instance());
        return kernel::getRunFlagsBlock()[kernel::runflag::kEvaluationState];
    }
    std::string logText() const { return log_->all(); }
    void clearLog() { log_->entries.clear(); }

    // One derivative d unknown / d known.
    double derivative(unsigned unknown, unsigned known, int* ok = nullptr) {
        const double seed = 1;
        double result = -1;
        // Called without a Current guard: the request has to find its instance from the argument
        // alone, and the check below requires that it does not leave that instance current. A
        // result of -1 means that nothing was written.
        const int rc = fmu::fmuGetDirectionalDerivative(instance(), &unknown, 1, &known, 1, &seed,
                                                        &result);
        if (ok != nullptr) *ok = rc;
        EXPECT_NE(&kernel::currentKernelState(), instance()) << "the current instance stays set";
        return result;
    }

    // Declared before instance_ and log_, so it is destroyed after both of them.
    DerivativeModel model;

private:
    std::unique_ptr<kernel::KernelState> instance_;
    std::unique_ptr<testsupport::CapturedLog> log_;
};

// The bound scales with the expected value. For an expected 0 it shrinks to 0 and only an exact
// match would pass, so callers test zero entries separately.
void expectRelative(double actual, double expected, double tolerance, const char* what) {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
        << what << ": " << actual << " vs " << expected;
}

struct Entry {
    unsigned unknown, known;
    double expected;
    const char* what;
};
// Ten of the fifteen entries of the 3 by 5 matrix: all of row y, and from the rows of xd and z the
// ones that involve x or F, plus one zero.
const Entry kEntries[] = {
    {kXd, kX, -2, "dxd/dx"}, {kXd, kF, 3, "dxd/dF"},    {kXd, kE, 0, "dxd/dE"},
    {kZ, kX, 4, "dz/dx"},    {kZ, kF, 5, "dz/dF"},      {kY, kX, 0, "dy/dx"},
    {kY, kF, kDyDF, "dy/dF"}, {kY, kE, kDyDE, "dy/dE"}, {kY, kL, kDyDL, "dy/dL"},
    {kY, kI, kDyDI, "dy/dI"},
};

TEST_F(Derivatives, AnalyticJacobianGivesTheModelsMatrices) {
    make(false, 1);
    for (const Entry& e : kEntries) {
        int ok = 0;
        const double d = derivative(e.unknown, e.known, &ok);
        EXPECT_EQ(ok, 1);
        if (e.expected == 0)
            EXPECT_EQ(d, 0) << e.what;
        else
            expectRelative(d, e.expected, 1e-15, e.what);
    }
    // A single model evaluation serves all ten requests, since the matrices are kept between them.
    EXPECT_EQ(model.evaluations, 1);
    EXPECT_EQ(logText(), "");
}

// Plain and grouped central differences: every entry to 1e-7, dy/dI only to
// its truncation (the increment is 0.4 % of I); the states and inputs come
// back bit for bit; one evaluation per side and column or group, all with
// the Jacobian evaluation state, which is normal again afterwards.
TEST_F(Derivatives, CentralDifferencesPlainAndGrouped) {
    const double h = 0x1p-26;
    // A central difference of 1/I with increment h is off by the relative amount (h/I)^2. With h =
    // 2^-26 = 1.49e-8 and I = 4e-6, h/I is 0.0037 and its square 1.39e-5; the factor 1.01 leaves a
    // little room.
    const double truncation = 1.01 * (h / 4e-6) * (h / 4e-6);
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "plain");
        model.runFlag3.clear();
        make(grouped);
        const std::vector<double> u0 = inputs(), x0 = states();
        for (const Entry& e : kEntries) {
            const double d = derivative(e.unknown, e.known);
            const double tolerance = e.known == kI ? truncation : 1e-7;
            if (e.expected == 0)
                EXPECT_NEAR(d, 0, 1e-7) << e.what;
            else
                expectRelative(d, e.expected, tolerance, e.what);
        }
        EXPECT_GT(std::fabs(derivative(kY, kI) - kDyDI), 1e-7 * std::fabs(kDyDI))
            << "the increment rule is kept";
        // Plain: one state and four inputs make five columns, two sides each, so 10. Grouped: four
        // groups, two sides each, so 8.
        EXPECT_EQ(model.evaluations, grouped ? 8 : 10);
        EXPECT_EQ(model.runFlag3, std::vector<int>(grouped ? 8 : 10, 1));
        EXPECT_EQ(evaluationState(), 0);
        EXPECT_EQ(inputs(), u0);
        EXPECT_EQ(states(), x0);
        if (grouped) {
            // The state comes first and the inputs follow, all with their unperturbed values.
            EXPECT_EQ(model.save, std::vector<double>({x0[0], 300, 3e9, 250, 4e-6}));
        }
        EXPECT_EQ(logText(), "");
    }
}

// Grouping is decided by the linearization's own block: state-Jacobian
// groups alone mean plain differences, and linearization groups without
// state-Jacobian groups are used.
TEST_F(Derivatives, GroupingFollowsTheLinearizationBlock) {
    struct Case {
        std::vector<int> groups, rows;
        int evaluations;
    };
    // The evaluation count tells which path ran: 8 is two sides of four groups, 10 is two sides of
    // five single columns. The derivatives have to be right on either path.
    const Case cases[] = {
        {{1, 1, 1, 0, 0}, {1}, 10},
        {{0, 4, 2, 1, 3, 1, 2, 1, 4, 1, 5, 0}, {1, 3, 1, 2, 2, 2, 0, 4, 0, 0, 5, 0}, 8},
        {{0, 2, 1, 9, 1, 2, 0}, {1, 1, 1, 2, 2, 2}, 10},  // a column out of range: plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evaluations);
        model.groups = c.groups;
        model.rows = c.rows;
        make(true);
        expectRelative(derivative(kY, kF), kDyDF, 1e-7, "dy/dF");
        expectRelative(derivative(kZ, kX), 4, 1e-7, "dz/dx");
        expectRelative(derivative(kXd, kX), -2, 1e-7, "dxd/dx");
        EXPECT_EQ(model.evaluations, c.evaluations);
    }
}

TEST_F(Derivatives, MatricesAreComputedOncePerPoint) {
    kernel::KernelState* s = make();
    const double first = derivative(kY, kF);
    EXPECT_EQ(model.evaluations, 10);
    EXPECT_EQ(derivative(kY, kF), first);
    const double dyDE = derivative(kY, kE);
    EXPECT_EQ(model.evaluations, 10);
    // A changed point: F doubles, dy/dE with it.
    {
        const Current c(s);
        // A direct write that bypasses the stale flag, so the next request still answers from the
        // old matrices.
        kernel::storageDoubles(s->layout.current.u)[0] = 600;
    }
    EXPECT_EQ(derivative(kY, kE), dyDE) << "the matrices of the old point until they are stale";
    fmu::unitGroup(*s).jacobianStale = 1;
    // dy/dE is proportional to F, so going from 300 to 600 doubles it.
    expectRelative(derivative(kY, kE), 2 * kDyDE, 1e-7, "dy/dE at F = 600");
    // One request for one entry recomputes the complete set, another ten evaluations.
    EXPECT_EQ(model.evaluations, 20);
}

TEST_F(Derivatives, SeedsAreSummedOverTheKnowns) {
    make(false, 1);
    const unsigned unknowns[] = {kY, kZ, kXd};
    const unsigned knowns[] = {kF, kX, kI};
    // Each result is the sum over the knowns of seed times entry. For z that is 2*5 - 1*4 = 6, for
    // xd 2*3 + 1*2 = 8, and for y 868.0556 - 0.0326 = 868.0230. The small third seed keeps the
    // very large dy/dI from swamping the first term.
    const double seed[] = {2, -1, 1e-12};
    double result[3] = {};
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), unknowns, 3, knowns, 3, seed, result), 1);
    EXPECT_DOUBLE_EQ(result[0], 2 * kDyDF + 1e-12 * kDyDI);
    EXPECT_DOUBLE_EQ(result[1], 10 - 4);
    EXPECT_DOUBLE_EQ(result[2], 6 + 2);
    // Empty lists are a valid request and succeed.
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), unknowns, 0, knowns, 0, seed, result), 1);
}

// A reference that names no row or column (a wrong category, or an index
// beyond the matrices) stops the request with the warning; entries already
// written stay.
TEST_F(Derivatives, WrongReferencesStopTheRequest) {
    make(false, 1);
    struct Case {
        unsigned unknown, known, named;
    };
    // The out-of-range references are each the first one past the end: there are two outputs, one
    // state with its derivative, and four inputs. y is also tried as a known, where an output has
    // no column.
    const Case cases[] = {
        {kAuxiliary, kF, kAuxiliary}, {kParameter, kF, kParameter}, {kY, kY, kY},
        {kY, kXd, kXd},               {kOutput + 2, kF, kOutput + 2}, {kDerivative + 1, kF, kDerivative + 1},
        {kY, kState + 1, kState + 1}, {kY, kInput + 4, kInput + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        clearLog();
        const unsigned unknowns[] = {kZ, c.unknown};
        const unsigned knowns[] = {kF, c.known};
        const double seed[] = {1, 1};
        double result[2] = {-1, -1};
        EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), unknowns, 2, knowns, 2, seed, result),
                  0);
        // Only the change from -1 is checked, not the value: a bad known belongs to the first
        // unknown's sum as well, so that sum need not be complete.
        EXPECT_NE(result[0], -1) << "the first unknown was written";
        EXPECT_EQ(logText(), "\n... Error message from ?????\nvalueReference: #i" +
                                 std::to_string(c.named) +
                                 "# does not refere to derivative or output\n\n");
    }
}

TEST_F(Derivatives, NullArraysTouchNothing) {
    make(false, 1);
    const unsigned refs[] = {kY};
    const double seed[] = {1};
    double result[] = {-1};
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), nullptr, 1, refs, 1, seed, result), 0);
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), refs, 1, refs, 1, nullptr, result), 0);
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(instance(), refs, 1, refs, 1, seed, nullptr), 0);
    EXPECT_EQ(fmu::fmuGetDirectionalDerivative(nullptr, refs, 1, refs, 1, seed, result), 0);
    // The matrices are still stale after make(), so zero evaluations shows that the arguments are
    // checked before anything is computed.
    EXPECT_EQ(result[0], -1);
    EXPECT_EQ(model.evaluations, 0);
    const int orders[] = {1};
    EXPECT_EQ(fmu::SetRealInputDerivatives(instance(), refs, 1, nullptr, seed), 0);
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(instance(), refs, 1, orders, nullptr), 0);
    EXPECT_EQ(fmu::computeJacobians(nullptr), fmu::kJacobianNoComponent);
    EXPECT_EQ(instance()->exchange.inputDerivativeOrder, 0);
}

// One side failing: the column from the other side and the unperturbed
// point (first order); both sides failing, or the other side and the point:
// the failure with its text; the states and inputs always restored.
TEST_F(Derivatives, FailedEvaluations) {
    struct Case {
        bool grouped;
        int jac, column, side;
        double at;
        std::vector<int> failCalls;
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {false, 0, 1, 1, 300, {}, fmu::kJacobianOk, ""},
        {true, 0, 1, -1, 300, {}, fmu::kJacobianOk, ""},
        {false, 0, 4, 1, 4e-6, {}, fmu::kJacobianOk, ""},
        {true, 0, -1, 0, 0, {1}, fmu::kJacobianOk, ""},
        {false, 0, 1, 2, 300, {}, fmu::kJacobianFailed, " Failed to compute analytical Jacobian\n"},
        {true, 0, 1, 2, 300, {}, fmu::kJacobianGroupFailed,
         " Failed to compute values at vicinity of states and inputs\n"},
        // The first side of the first column and then the unperturbed point.
        {false, 0, -1, 0, 0, {1, 3}, fmu::kJacobianFailed,
         " Failed to compute analytical Jacobian\n"},
        {true, 0, -1, 0, 0, {1, 3}, fmu::kJacobianGroupFailed,
         " Failed to compute values at vicinity of states and inputs\n"},
        {false, 1, 0, 2, -1, {}, fmu::kJacobianFailed, " Failed to compute analytical Jacobian\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.grouped << c.jac << " column " << c.column << " side "
                                        << c.side << " at " << c.at);
        model.failColumn = c.column;
        model.failSide = c.side;
        model.failAt = c.at;
        model.failCalls = c.failCalls;
        kernel::KernelState* s = make(c.grouped, c.jac);
        const std::vector<double> u0 = inputs(), x0 = states();
        {
            const Current current(s);
            // Unlike the request function, computeJacobians is called here with the instance
            // already current. The guard has its own block because inputs() and states() below
            // bring their own.
            EXPECT_EQ(fmu::computeJacobians(s), c.rc);
        }
        EXPECT_EQ(inputs(), u0);
        EXPECT_EQ(states(), x0);
        EXPECT_EQ(evaluationState(), 0);
        if (c.rc == fmu::kJacobianOk) {
            // With one side of column 4 lost, dy/dI becomes a one-sided difference with a relative
            // error of about h/I = 0.37 %, hence 1e-2. With both sides it is 1.39e-5, which fits
            // the 2e-5 used for dy/dI below.
            const double tolerance = c.column == 4 ? 1e-2 : 1e-6;
            expectRelative(derivative(kY, kF), kDyDF, tolerance, "dy/dF");
            expectRelative(derivative(kZ, kF), 5, 1e-6, "dz/dF");
            expectRelative(derivative(kXd, kF), 3, 1e-6, "dxd/dF");
            expectRelative(derivative(kY, kI), kDyDI, c.column == 4 ? 1e-2 : 2e-5, "dy/dI");
            EXPECT_EQ(fmu::unitGroup(*s).jacobianStale, 0);
        } else {
            int ok = -1;
            model.evaluations = 0;  // the same calls fail again
            derivative(kY, kF, &ok);
            EXPECT_EQ(ok, 0);
            // The log has not been cleared since make(), yet it holds just one message. The direct
            // call above therefore only returned its code, and the text comes from the request.
            EXPECT_EQ(logText(),
                      std::string("\n... Error message from ?????\n") + c.text + "\n");
            // A failure leaves the flag set, so the next request computes again and does not use
            // half-filled matrices.
            EXPECT_EQ(fmu::unitGroup(*s).jacobianStale, 1);
        }
        EXPECT_EQ(inputs(), u0);
    }
}

TEST_F(Derivatives, InputDerivativesAreStoredPerOrder) {
    kernel::KernelState* s = make();
    // Read by position: E with order 12 and L with order 2 are good; F with orders 0 and 13, the
    // output y, and input 7 are not. The bad entries stand between the good ones, so L is stored
    // only if the loop carries on after a refusal.
    const unsigned refs[] = {kE, kF, kF, kY, kInput + 7, kL};
    const int orders[] = {12, 0, 13, 1, 1, 2};
    const double values[] = {1.5, 2, 3, 4, 5, 6};
    // The bad entries are skipped and fail the call; the good ones are stored.
    EXPECT_EQ(fmu::SetRealInputDerivatives(s, refs, 6, orders, values), 0);
    const std::string warn = "\n... Error message from ?????\n";
    const std::string tail = ", no input derivaive will be set for this variable\n";
    // The warnings come in request order and print references in decimal: 83886080 is 0x05000000,
    // which is F, and 67108864 is 0x04000000, which is y.
    EXPECT_EQ(logText(), warn + "SetRealInputDerivatives: order of #r83886080# is 0 which is less than 1" +
                             tail + warn +
                             "SetRealInputDerivatives: max order is 12 order of #r83886080# is 13 "
                             "which is more than 12" +
                             tail + warn +
                             "SetRealInputDerivatives: variable #r67108864# is not an input" +
                             tail + warn +
                             "SetRealInputDerivatives: variable #r83886087# is not an input" + tail);
    const kernel::HostExchangeGroup& c = s->exchange;
    EXPECT_EQ(c.inputDerivativeOrder, 12);
    // Order 12 gives thirteen rows of four inputs each. Row 0 is not a derivative; it takes the
    // inputs at the expansion point, as checked further down.
    for (int k = 0; k <= 12; ++k) EXPECT_EQ(c.inputDerivatives[k].size(), 4u) << k;
    EXPECT_EQ(c.inputDerivatives[12][1], 1.5);
    EXPECT_EQ(c.inputDerivatives[2][2], 6);
    EXPECT_EQ(c.inputDerivatives[1], std::vector<double>(4, 0.0)) << "input 7 is ignored";
    EXPECT_EQ(fmu::SetRealInputDerivatives(s, refs, 1, orders, values), 1) << "all good";

    // Order 13 and input index 4 are both just out of range and must change nothing. Only the
    // third call stores its 9.
    fmu::storeInputDerivative(s, 13, 0, 9);
    fmu::storeInputDerivative(s, 1, 4, 9);
    fmu::storeInputDerivative(s, 1, 3, 9);
    EXPECT_EQ(c.inputDerivatives[1], std::vector<double>({0, 0, 0, 9}));

    // The expansion point: the current inputs and the time.
    kernel::setInputDerivativeBase(*s, 0.25);
    EXPECT_EQ(c.inputDerivatives[0], std::vector<double>({300, 3e9, 250, 4e-6}));
    EXPECT_EQ(c.inputDerivativeBaseTime, 0.25);

    fmu::freeInputDerivatives(s);
    EXPECT_EQ(c.inputDerivativeOrder, 0);
    EXPECT_EQ(c.inputDerivativeBaseTime, 0);
    for (const auto& v : c.inputDerivatives) EXPECT_TRUE(v.empty());
    kernel::setInputDerivativeBase(*s, 0.5);
    // With no derivatives stored the order is 0 and setting the base is skipped, so the time stays
    // at 0 and not 0.5.
    EXPECT_EQ(c.inputDerivativeBaseTime, 0) << "nothing is stored";
}

TEST_F(Derivatives, OutputDerivativesOverTheLatestStep) {
    kernel::KernelState* s = make();
    const unsigned refs[] = {kZ, kY, kXd, kOutput + 2, kZ};
    const int orders[] = {1, 1, 1, 1, 2};
    double values[5] = {-1, -1, -1, -1, -1};
    // At the start: no interval. The invalid output fails the call.
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(s, refs, 4, orders, values), 0);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(logText(), "\n... Error message from ?????\nGetRealOtuputDerivatives: valuereference "
                         "#r67108866# is not valid. Ignoring\n");

    // After a step: the change of each output over the step's length.
    {
        const Current c(s);
        std::span<double> y = kernel::storageDoubles(s->layout.current.y);
        y[0] = 10;
        y[1] = 20;
    }
    // Indexed like y, so the entries are y and then z. Over 0.75 - 0.5 = 0.25 the rates are (10 -
    // 4) / 0.25 = 24 for y and (20 - 22) / 0.25 = -8 for z; z comes first in the request, so -8 is
    // values[0].
    s->exchange.previousOutputs = {4, 22};
    s->exchange.previousOutputsTime = 0.5;
    s->experiment.time = 0.75;
    clearLog();
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(s, refs, 3, orders, values), 1) << "all good";
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(s, refs, 5, orders, values), 0);
    EXPECT_EQ(values[0], -8);
    EXPECT_EQ(values[1], 24);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[4], -1) << "order 2 leaves the value";
    // A search and not a comparison of the whole log, because the same call also warns about the
    // invalid output.
    EXPECT_NE(logText().find("GetRealOtuputDerivatives: order of #r67108865# is 2. Only Order 1 is "
                             "suported for output derivatives, no otuput derivaive will be set for "
                             "this variable\n"),
              std::string::npos)
        << logText();
}

}  // namespace
