// A sixteenth integration method as a new folder adds it: its record (a row,
// a tiny integrator and the type of the group it keeps in the run)
// registered, and nothing else. The driver runs it, the run record keeps its
// group, the run check's refusal and the input file's Algorithm comment list
// it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integrators/registration.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/run/run_checks.h"
#include "kernel/state/kernel_state.h"
#include "runfiles/atalsker_texts.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using testsupport::CapturedLog;

class SixteenthMethodTest : public testsupport::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        integrators::registerIntegrators();
    }
};

// The method's own group: its calls in this run. A new run of the method
// starts it afresh; alive counts the groups that exist.
struct EulerCalls {
    static inline int alive = 0;
    int calls = 0;
    EulerCalls() { ++alive; }
    EulerCalls(const EulerCalls& other) : calls(other.calls) { ++alive; }
    EulerCalls& operator=(const EulerCalls&) = default;
    ~EulerCalls() { --alive; }
};
constexpr kernel::MethodState<EulerCalls> kEulerCalls = kernel::methodState<EulerCalls>(true);

EulerCalls& eulerCalls() { return kernel::currentGroup<kernel::MethodStates>().get(kEulerCalls); }
const EulerCalls* madeEulerCalls() {
    return kernel::currentGroup<kernel::MethodStates>().find(kEulerCalls);
}

// Explicit Euler with steps of at most 0.05, to TOUT.
struct SixteenthMethod {
    static int call(const kernel::IntegratorCall& a) {
        ++eulerCalls().calls;
        const int n = *a.NEQ;
        std::vector<double> f(static_cast<std::size_t>(std::max(n, 1)));
        int request[3] = {};
        while (*a.T < *a.TOUT) {
            const double h = std::min(0.05, *a.TOUT - *a.T);
            if (a.rightHandSide(request, a.T, a.Y, f.data(), a.RPAR, a.IPAR) != 0) return 1;
            for (int i = 0; i < n; ++i) a.Y[i] += h * f[static_cast<std::size_t>(i)];
            *a.T += h;
            a.OPTIONS[kernel::options::kLastStep - 1] = h;
        }
        *a.T = *a.TOUT;
        *a.IDID = kernel::idid::kToutReached;
        a.INFO[kernel::info::kStart - 1] = kernel::start::kContinue;
        return 0;
    }
    static constexpr kernel::MethodRow kRow{
        .number = 16,
        .name = "EULER2",
        .description = "One-step solver, explicit Euler with steps of 0.05",
        .properties = {.modelForm = 0, .methodOrder = 1},
        .stiff = kernel::Stiffness::kNo,
        .orders = "1",
        .denseOutput = false,
        .findsRoots = false,
        .defaultFor = kernel::DefaultFor::kNone,
        .traits = {}};
    static kernel::IntegrationMethod record() {
        return {&kRow, 1, "EULER2", nullptr, &call, nullptr, {&kEulerCalls.type}};
    }
};

TEST_F(SixteenthMethodTest, RunsAndIsListedWithoutAnyOtherChange) {
    kernel::registerMethod(SixteenthMethod::record());
    CapturedLog log;
    auto sixteenth = [](kernel::KernelState& s) {
        s.experiment.nInterval = 4;
        s.experiment.Algorithm = 16;
    };
    ASSERT_EQ(setUpRun(sixteenth), 0) << log.all();
    EXPECT_EQ(std::string(state().dims.methodName, 8), "EULER2  ");
    EXPECT_EQ(madeEulerCalls(), nullptr) << "made on the method's first use";
    std::vector<testsupport::DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    EXPECT_EQ(state().driver.runStatus, 1);
    ASSERT_NE(madeEulerCalls(), nullptr);
    EXPECT_EQ(madeEulerCalls()->calls, 4);
    EXPECT_NEAR(r.back().t, 1.0, 1e-12);
    EXPECT_EQ(log.all(), "");
    kernel::aadsFreeAll();

    // A second run in the same record starts the method's group afresh (the
    // record frees it, below).
    const EulerCalls* group = madeEulerCalls();
    ASSERT_EQ(setUpRun(sixteenth), 0) << log.all();
    EXPECT_EQ(madeEulerCalls(), group);
    EXPECT_EQ(group->calls, 0);
    r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    EXPECT_EQ(group->calls, 4);
    EXPECT_EQ(EulerCalls::alive, 1);
    kernel::aadsFreeAll();

    state().experiment.Algorithm = 99;
    CapturedLog refusal;
    int result = -1;
    kernel::aadsCheckParameters(&result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(refusal.all().find(
                  "idassl  |   15    | inline|  yes  |  1-5   |  yes  |   no  |\n"
                  "euler2  |   16    |   ode |   no  |   1    |   no  |   no  |\n"
                  "--------+---------+-------+-------+--------+-------+-------+\n"),
              std::string::npos)
        << refusal.all();

    runfiles::texts::ExperimentComments current;
    runfiles::texts::experimentComments(true, current);
    const std::string algorithm = current.rows[6];
    EXPECT_EQ(algorithm.rfind("   # Algorithm    Integration algorithm as integer (1...16)", 0), 0u);
    EXPECT_NE(algorithm.find("# 15 | idassl |inline|  yes  |  1-5   |  yes  |   no  |\n"
                             "                           # 16 | euler2 |  ode |   no  |   1    |"
                             "   no  |   no  |\n"),
              std::string::npos)
        << algorithm;
    // The old layout names the methods it knows.
    runfiles::texts::ExperimentComments old;
    runfiles::texts::experimentComments(false, old);
    EXPECT_EQ(std::string(old.rows[5]).find("euler2"), std::string::npos);
    EXPECT_EQ(old.rows[6], nullptr);

    kernel::resetKernelState(0);
    EXPECT_EQ(madeEulerCalls(), nullptr);
    EXPECT_EQ(EulerCalls::alive, 0);
}

}  // namespace
