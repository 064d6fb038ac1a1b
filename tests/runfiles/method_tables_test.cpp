// A sixteenth integration method as a new folder adds it: its record (a row,
// a tiny integrator that sees only its call and the type of the group it
// keeps in the run, tests/support/stand_in_method.h) registered, and nothing
// else. The driver runs it, the run record keeps its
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
#include "tests/support/stand_in_method.h"

namespace {

using testsupport::CapturedLog;

class SixteenthMethodTest : public testsupport::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
};

using testsupport::StandInCalls;

const StandInCalls* madeStandInCalls() {
    return kernel::currentGroup<kernel::MethodStates>().find(testsupport::kStandInCalls);
}

TEST_F(SixteenthMethodTest, RunsAndIsListedWithoutAnyOtherChange) {
    ASSERT_EQ(testsupport::registerStandInMethod(), 16);
    CapturedLog log;
    auto sixteenth = [](kernel::KernelState& s) {
        s.experiment.nInterval = 4;
        s.experiment.Algorithm = 16;
    };
    ASSERT_EQ(setUpRun(sixteenth), 0) << log.all();
    EXPECT_EQ(std::string(state().dims.methodName, 8), "EULER2  ");
    EXPECT_EQ(madeStandInCalls(), nullptr) << "made on the method's first use";
    std::vector<testsupport::DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    EXPECT_EQ(state().driver.runStatus, 1);
    ASSERT_NE(madeStandInCalls(), nullptr);
    EXPECT_EQ(madeStandInCalls()->calls, 4);
    EXPECT_NEAR(r.back().t, 1.0, 1e-12);
    EXPECT_EQ(log.all(), "");
    kernel::aadsFreeAll();

    // A second run in the same record starts the method's group afresh (the
    // record frees it, below).
    const StandInCalls* group = madeStandInCalls();
    ASSERT_EQ(setUpRun(sixteenth), 0) << log.all();
    EXPECT_EQ(madeStandInCalls(), group);
    EXPECT_EQ(group->calls, 0);
    r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    EXPECT_EQ(group->calls, 4);
    EXPECT_EQ(StandInCalls::alive, 1);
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
    EXPECT_EQ(madeStandInCalls(), nullptr);
    EXPECT_EQ(StandInCalls::alive, 0);
}

}  // namespace
