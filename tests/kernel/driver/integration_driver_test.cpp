/*
 * Steps the integration driver through whole runs and single co-simulation steps while a scripted
 * integrator supplies IDID, T, H and side effects, and checks returns, messages and counters. A
 * test installs a method, sets up the run, scripts answers or an onCall hook, and then calls step,
 * runToEnd or coSimulationStep; without a script the integrator simply reaches its TOUT. The
 * fixture's run has points at 0, 0.25, 0.5, 0.75 and 1 and ends with a further return of status 1.
 * The driver keeps its progress in the kernel state, so a run is freed before the next set-up
 * within a test.
 */
#include "kernel/driver/integration_driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integration_report.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_table.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using kernel::KernelState;
using testsupport::CapturedLog;
using testsupport::DriverReturn;
using testsupport::FakeIntegrator;

// The two headers differ in severity alone, so comparing a log with one of them also checks
// whether the driver warned or reported an error.
const std::string kErr = "\n... Error message from ?????\n";
const std::string kWarn = "\n... Warning message from ?????\n";

class DriverTest : public testsupport::DriverFixture {
protected:
    void installDassl() { FakeIntegrator::installDassl(); }
    // Builds the expected text from the kernel's own message table. A test thus pins the message
    // number and the values that go in, and a change of wording does not break it.
    std::string numbered(int number, std::vector<double> d, std::vector<int> i = {},
                         std::vector<std::string_view> t = {}) {
        kernel::MessageValues v;
        v.doubles = d;
        v.ints = i;
        v.texts = t;
        return kernel::expandMessageFormat(
            kernel::numberedMessageText(kernel::MessagePart::kDserrs, number), v);
    }
};

TEST_F(DriverTest, WithoutStatesTheTimeJumpsFromPointToPoint) {
    CapturedLog log;
    ASSERT_EQ(setUpRun(), 0) << log.all();
    // Set after the set-up, so the run is prepared with its state and the stepping alone sees
    // none. No integrator is installed, which shows that none is needed.
    state().sizes.NEQ = 0;
    const std::vector<DriverReturn> r = runToEnd();
    EXPECT_EQ(statuses(r), (std::vector<int>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(times(r), (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1}));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(state().driver.runStatus, 1);
    // The count includes the start point, while the index is 0 there, so five points end at index
    // 4.
    EXPECT_EQ(state().driver.outputCount, 5);
    EXPECT_EQ(state().driver.outputIndex, 4);
    // Every point evaluated the tip deflection, 300 * 250^3 / (3 * 3e9 * 4e-6).
    EXPECT_DOUBLE_EQ(kernel::storageDoubles(state().layout.current.w)[0], 130208.33333333333);
    EXPECT_EQ(log.all(), "");
}

TEST_F(DriverTest, DispatchByAlgorithm) {
    struct Case {
        const char* name;
        int algorithm;  // set after the set-up
        int nz;         // nzMax and NG after the set-up
        const char* record;
        int method;  // the number the record is called for
        int ng;
    };
    // The fake records ng as -1 when the call carries no root functions. The number 99 belongs to
    // no method and falls to DEABM, under whose own number the record is then called.
    const Case cases[] = {
        {"dassl", kernel::kMethodDassl, 0, "DASSL", kernel::kMethodDassl, -1},
        {"dassl with roots", kernel::kMethodDassl, 1, "DASSL", kernel::kMethodDassl, 1},
        {"unknown number is deabm", 99, 0, "DEABM", kernel::kMethodDeabm, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        FakeIntegrator::installDassl();
        // Both records are installed, so that a wrong choice shows up as a wrong name and not as a
        // missing integrator.
        FakeIntegrator::installDeabm();
        ASSERT_EQ(setUpRun(), 0);
        // Changed after the set-up, so what is tested is the choice made at the call.
        state().experiment.Algorithm = c.algorithm;
        state().sizes.nzMax = state().sizes.NG = c.nz;
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(r.back().status, 1);
        ASSERT_EQ(fake.calls.size(), 4u);
        EXPECT_EQ(fake.calls[0].name, c.record);
        EXPECT_EQ(fake.calls[0].method, c.method);
        EXPECT_TRUE(fake.calls[0].rightCallbacks);
        EXPECT_EQ(fake.calls[0].ng, c.ng);
        EXPECT_EQ(fake.calls[1].t, 0.25);
        EXPECT_EQ(fake.calls[1].tout, 0.5);
        // TSTOP is the end of the grid (dense 3) with its margin.
        EXPECT_EQ(fake.calls[1].tstop, 1 + 1e-12);
    }
}

TEST_F(DriverTest, FixedStepSolverGetsItsShortListAndTheIndicatorValues) {
    model.dim[3] = 1;    // one indicator function
    model.sig[3] = 1;
    model.parts[3] = 1;  // in the model's fourth part
    model.dim[8] = 8;
    FakeIntegrator::installFixedStep();
    // A call is recorded before the hook runs, so call i sees the increments of the i calls before
    // it: 0, 1, 2, 3.
    fake.onCall = [this](double*) { kernel::storageDoubles(state().layout.current.z)[0] += 1; };
    ASSERT_EQ(setUpRun([](KernelState& s) {
                  s.experiment.Algorithm = kernel::kMethodEuler;
                  // The fixed step equals the output interval, which gives one integrator call per
                  // interval.
                  s.experiment.MaxFixedStep = 0.25;
              }),
              0);
    CapturedLog log;
    const std::vector<DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    ASSERT_EQ(fake.calls.size(), 4u);
    for (std::size_t i = 0; i < fake.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(fake.calls[i].rightCallbacks);
        EXPECT_EQ(fake.calls[i].ng, 1);
        // The previous values are the current ones at the call.
        EXPECT_EQ(fake.calls[i].zPrevious, fake.calls[i].z);
        EXPECT_EQ(fake.calls[i].z, static_cast<double>(i));
    }
    // The one indicator evaluation before the first call counts.
    EXPECT_EQ(fake.calls[0].hEvaluationsSeen, 1);
    // Still 1 at the second call: the driver adds no indicator evaluation of its own between fixed
    // steps.
    EXPECT_EQ(fake.calls[1].hEvaluationsSeen, 1);
}

TEST_F(DriverTest, AMethodWithoutACallIsAFatalResultNamingTheMethod) {
    CapturedLog log;
    ASSERT_EQ(setUpRun(), 0);
    const std::vector<DriverReturn> r = runToEnd();
    // No method is installed here. The start point needs no integrator, so the failure comes with
    // the second return.
    EXPECT_EQ(statuses(r), (std::vector<int>{0, 2}));
    EXPECT_EQ(state().driver.runStatus, 2);
    EXPECT_EQ(log.all(), kErr + "The integrator of integration method DASSL is not part "
                                "of this program.\n\n");
}

TEST_F(DriverTest, FatalIntegratorResult) {
    installDassl();
    ASSERT_EQ(setUpRun(), 0);
    FakeIntegrator::Answer a;
    a.result = 1;
    a.idid = -7;
    a.t = 0.1;
    a.errorNumber = 12345;
    // The ordinary first answer reaches 0.25. The second fails with a time of 0.1, behind the
    // point already returned, and the driver hands that time on as it is; the error number arrives
    // in IPAR.
    fake.answers = {FakeIntegrator::Answer{}, a};
    kernel::storageDoubles(state().layout.Y)[0] = 1;
    const std::vector<DriverReturn> r = runToEnd();
    EXPECT_EQ(statuses(r), (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(state().driver.runStatus, 2);
    EXPECT_EQ(state().driver.IPAR, 12345);
    EXPECT_EQ(r.back().t, 0.1);
}

TEST_F(DriverTest, NegativeIdidsByTheErrorSetting) {
    struct Case {
        const char* name;
        int error;
        int idid;
        std::vector<int> statuses;
        int texts;  // how many times the text appears
        bool asError;
    };
    // The setting decides how often and how severely a text is printed, not whether the run goes
    // on: even with error 2 it reaches the end. IDID -6 ends it at the first answer, so the second
    // scripted answer is not used there.
    const Case cases[] = {
        {"stiff, error 0: the first time only", 0, -4, {0, 0, 0, 0, 0, 1}, 1, false},
        {"stiff, error 1: a warning each time", 1, -4, {0, 0, 0, 0, 0, 1}, 2, false},
        {"stiff, error 2: an error each time", 2, -4, {0, 0, 0, 0, 0, 1}, 2, true},
        {"500 steps", 0, -1, {0, 0, 0, 0, 0, 1}, 1, false},
        {"above 12 counts like 1", 0, -13, {0, 0, 0, 0, 0, 1}, 1, false},
        {"error test failures fail", 0, -6, {0, 2}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        installDassl();
        CapturedLog log;
        ASSERT_EQ(setUpRun([&c](KernelState& s) { s.experiment.error = c.error; }), 0);
        // Two negative answers on the way to 0.25, the second at once again.
        FakeIntegrator::Answer bad;
        bad.idid = c.idid;
        bad.t = 0.1;
        bad.h = 0.01;
        FakeIntegrator::Answer again = bad;
        // Both answers move T, to 0.1 and then 0.2, so the limit on calls without progress does
        // not come into play.
        again.t = 0.2;
        fake.answers = {bad, again};
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(statuses(r), c.statuses);
        std::string text;
        const int k = -c.idid;
        // IDID -1 and -13 share message 48, while -4 and -6 have texts of their own.
        if (k == 4) {
            text = numbered(51, {0.1, 0, 0.25}, {}, {"DASSL"});
        } else if (k == 6) {
            text = numbered(59, {0.1, 0.01});
        } else {
            text = numbered(48, {0.1, 0, 0.25});
        }
        const std::string header = c.asError ? kErr : kWarn;
        const std::string all = log.all();
        int found = 0;
        // The search resumes one character after the last hit, so each header is counted once.
        for (std::size_t p = all.find(header); p != std::string::npos; p = all.find(header, p + 1))
            ++found;
        EXPECT_EQ(found, c.texts) << all;
        // Just the first message is compared in full; a second one would carry the other time,
        // 0.2.
        EXPECT_EQ(all.substr(0, header.size() + text.size()), header + text);
        if (c.statuses.back() == 1) {
            // INFO(1) := 1 after each, the loop calls again towards the same TOUT.
            ASSERT_GE(fake.calls.size(), 3u);
            EXPECT_EQ(fake.calls[1].info1, 1);
            EXPECT_EQ(fake.calls[2].info1, 1);
            EXPECT_EQ(fake.calls[2].tout, 0.25);
            // The slot is k - 1, with k bounded by 13: IDID -4 counts in slot 3 and -13 in slot
            // 12, although -13 is worded like -1. Both answers count, even where one text was
            // printed.
            EXPECT_EQ(state().driver.iddCount[std::min(k, 13) - 1], 2);
        }
    }
}

// Calls that answer after much work without moving T beyond its resolution
// (|T| teps): ten in a row fail the run with an error naming T and H; a call
// that moves T starts the count again, and raised tolerances (bounded by
// their own rule) do not count.
TEST_F(DriverTest, CallsThatNoLongerMoveTEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> answers;  // IDID and T of each call
        int lastStatus;
        std::size_t calls;
    };
    // Takes the vector by value and returns it extended, so calls can be nested to chain the
    // phases of a script.
    auto repeat = [](std::vector<std::pair<int, double>> v, int idid, double t, int n) {
        for (int i = 0; i < n; ++i) v.push_back({idid, t});
        return v;
    };
    const std::vector<std::pair<int, double>> none;
    // Ten answers at 0.1 are one move from 0 and nine in place. The eleventh moves T by 1e-9,
    // which is beyond its resolution, and clears the count just before it reaches ten.
    const std::vector<std::pair<int, double>> nineAndAMove =
        repeat(repeat(none, -1, 0.1, 10), -1, 0.1 + 1e-9, 1);
    // The first answer at 0.1 moves T from 0 and does not count, so ten more make 11 calls; a mix
    // of -4 and -13 gives 5 + 5 in the same way. The case with the move uses up its 20 answers and
    // then needs 4 ordinary calls to 0.25, 0.5, 0.75 and 1.
    const Case cases[] = {
        {"500 steps in place", repeat(repeat(none, -1, 0.1, 1), -1, 0.1, 11), 2, 11},
        {"within T's resolution", repeat(repeat(none, -1, 0.1, 1), -1, 0.1 * (1 + 1e-13), 10), 2,
         11},
        {"stiff and above 12 alike", repeat(repeat(none, -4, 0.1, 6), -13, 0.1, 5), 2, 11},
        {"a move starts the count again", repeat(nineAndAMove, -1, 0.1 + 1e-9, 9), 1, 20 + 4},
        {"raised tolerances do not count", repeat(none, -2, 0.1, 12), 1, 12 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        installDassl();
        CapturedLog log;
        ASSERT_EQ(setUpRun(), 0);
        fake.answers.clear();
        for (const auto& [idid, t] : c.answers) fake.answers.push_back({.idid = idid, .t = t, .h = 3e-17});
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(r.back().status, c.lastStatus);
        EXPECT_EQ(fake.calls.size(), c.calls);
        const std::string all = log.all();
        const std::string text =
            kErr + "At time T = 1.000000e-01 and stepsize\nH = 3.000000e-17 the integrator "
                   "returned 10 times in a row after a large amount\nof work without moving T: the "
                   "step size is below what T can resolve.\nIntegration will be terminated.\n\n";
        if (c.lastStatus == 2) {
            // Checked first, because the difference of sizes below is unsigned and would wrap
            // around for a shorter log.
            ASSERT_GE(all.size(), text.size());
            // The end of the log is compared, since the warning of the first answer stands before
            // the error.
            EXPECT_EQ(all.substr(all.size() - text.size()), text);
            EXPECT_LT(r.back().t, 0.25);
        } else {
            EXPECT_EQ(all.find("without moving T"), std::string::npos) << all;
            EXPECT_EQ(r.back().t, 1);
        }
    }
}

// The warning names a tolerance the integrator raised, and nothing when it
// raised none; an RTOL of 0 (absolute control) is no raise. A raise past a
// relative tolerance of 0.1, or with a state that is not finite, fails the
// run after the warning with the tolerance then in force.
TEST_F(DriverTest, RaisedTolerancesNameTheRaisedElementAndStopWhereUseless) {
    // NaN marks a value that the hook leaves alone. It has to be tested with isnan, because NaN
    // compares unequal even to itself.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double rtolBefore;  // RTOL(1) of the run's set-up
        double rtol, atol, y;  // after the call; NaN: unchanged
        std::string text;
        int lastStatus;
    };
    // Message 49 takes the time, the tolerance now in force, the element number and the name of
    // the setting.
    const std::string atolRaised = kWarn + numbered(49, {0.1, 1e-3}, {1}, {"TolAbs"}) + "\n";
    const std::string stopped = kErr + numbered(50, {0.1}) + "\n";
    // An RTOL of 0.2 is past the limit of 0.1 and stops the run; 2e-4 is far below it, but there
    // the infinite state stops the run just the same. Where both tolerances were raised, the
    // warning names TolRel.
    const Case cases[] = {
        {"ATOL raised", 1e-4, nan, 1e-3, nan, atolRaised, 1},
        {"nothing raised", 1e-4, nan, nan, nan, "", 1},
        {"absolute control", 0, nan, 1e-3, nan, atolRaised, 1},
        {"RTOL past 0.1", 1e-4, 0.2, 0.2, nan,
         kWarn + numbered(49, {0.1, 0.2}, {1}, {"TolRel"}) + "\n" + stopped, 2},
        {"state not finite", 1e-4, 2e-4, 2e-4, std::numeric_limits<double>::infinity(),
         kWarn + numbered(49, {0.1, 2e-4}, {1}, {"TolRel"}) + "\n" + stopped, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        installDassl();
        CapturedLog log;
        ASSERT_EQ(setUpRun(), 0);
        // Written after the set-up and before the first step, so the driver takes it as the value
        // to compare a raise with.
        kernel::storageDoubles(state().layout.RTOL)[0] = c.rtolBefore;
        FakeIntegrator::Answer raised;
        raised.idid = -2;
        raised.t = 0.1;
        fake.answers = {raised};
        fake.onCall = [this, &c](double*) {
            // The call is already in the list when the hook runs, so size 1 means the first call.
            // Later calls leave the values alone, since just the first answer reports a raise with
            // IDID -2.
            if (fake.calls.size() != 1) return;
            if (!std::isnan(c.rtol)) kernel::storageDoubles(state().layout.RTOL)[0] = c.rtol;
            if (!std::isnan(c.atol)) kernel::storageDoubles(state().layout.ATOL)[0] = c.atol;
            if (!std::isnan(c.y)) kernel::storageDoubles(state().layout.Y)[0] = c.y;
        };
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(r.back().status, c.lastStatus);
        EXPECT_EQ(log.all(), c.text);
    }
}

// A run that fails after raises the warning did not name (only the first is
// printed) names the tolerance in force before its error.
TEST_F(DriverTest, AFailureAfterRaisesNamesTheToleranceInForce) {
    installDassl();
    CapturedLog log;
    ASSERT_EQ(setUpRun(), 0);
    FakeIntegrator::Answer raised;
    raised.idid = -2;
    raised.t = 0.1;
    FakeIntegrator::Answer failed = raised;
    failed.idid = -6;
    failed.h = 0.01;
    // RTOL doubles twice, from 1e-4 to 2e-4 and then to 4e-4. The first raise is printed at once
    // and the second is not; when the third call fails, a warning with 4e-4 is printed ahead of
    // the error.
    fake.answers = {raised, raised, failed};
    fake.onCall = [this](double*) {
        if (fake.calls.size() <= 2) kernel::storageDoubles(state().layout.RTOL)[0] *= 2;
    };
    const std::vector<DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 2);
    EXPECT_EQ(log.all(), kWarn + numbered(49, {0.1, 2e-4}, {1}, {"TolRel"}) + "\n" + kWarn +
                             numbered(49, {0.1, 4e-4}, {1}, {"TolRel"}) + "\n" + kErr +
                             numbered(59, {0.1, 0.01}) + "\n");
}

// A state or derivative that is not finite ends the run at the output
// point, before the point is counted, with the state's number and name.
TEST_F(DriverTest, NonFiniteStateEndsTheRunAtTheOutputPoint) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double y, yprime;
        std::string values;
    };
    // One bad number is enough: an infinite derivative ends the run although the state itself is
    // 0.5. The message shows both.
    const Case cases[] = {
        {"state", inf, 0, "(value inf, derivative 0)"},
        {"derivative", 0.5, -inf, "(value 0.5, derivative -inf)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        installDassl();
        CapturedLog log;
        ASSERT_EQ(setUpRun(), 0);
        // The values are written during the first call, so the start point is accepted and the
        // point at 0.25 is the first to meet them.
        fake.onCall = [this, &c](double*) {
            kernel::storageDoubles(state().layout.Y)[0] = c.y;
            kernel::storageDoubles(state().layout.YPRIME)[0] = c.yprime;
        };
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(statuses(r), (std::vector<int>{0, 2}));
        EXPECT_EQ(state().driver.outputCount, 1);
        EXPECT_EQ(state().driver.runStatus, 2);
        EXPECT_EQ(log.all(), kErr + "At time T = 2.500000e-01 state 1 (_dummy) is not finite\n" +
                                 c.values + ".\nIntegration will be terminated.\n\n");
    }
}

// An output or auxiliary that is not finite ends the run at the point where
// it appears, before the point is counted, naming the variable and T.
double g_badValue = 0;
// badValueCall has the fixed signature of the model entry, with no room for test data, so the case
// reaches it through these two variables.
bool g_badOutput = false;

// Lets the event script do the normal evaluation and then overwrites the first output or the first
// auxiliary. The order matters, since the script run afterwards could put its own value back.
void badValueCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                  double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                  double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    // 0.2 lies after the start point and before 0.25, so the first point passes and the second one
    // fails.
    if (*time < 0.2) return;
    // The mode and the null check confine the write to a call that asks for outputs and brings a
    // vector for them; the auxiliary below is treated alike.
    if (g_badOutput && *mode == kernel::kModeOutputs && y != nullptr) y[0] = g_badValue;
    if (!g_badOutput && *mode == kernel::kModeAuxiliaries && w != nullptr) w[0] = g_badValue;
}

void withOutputBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                      double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                      int* ierr) {
    testsupport::beamBlockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
    // The last two arguments are the lengths of the two strings, 3 and 9 characters, and have to
    // change with them.
    if (*iopt == 3) kernel::BLO3SY("tip", "an output", 3, 9);
}

TEST_F(DriverTest, NonFiniteOutputOrAuxiliaryEndsTheRunAtItsPoint) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool output;
        double value;
        std::string text;
    };
    const Case cases[] = {
        {"auxiliary", false, inf, "auxiliary variable 1 (y) is not finite\n(value inf)"},
        {"output", true, -inf, "output 1 (tip) is not finite\n(value -inf)"},
        {"NaN", false, std::numeric_limits<double>::quiet_NaN(),
         "auxiliary variable 1 (y) is not finite\n(value nan)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake.calls.clear();
        installDassl();
        g_badValue = c.value;
        g_badOutput = c.output;
        // The output case enlarges the model's sizes, and the NaN case after it needs the plain
        // ones back.
        model = testsupport::BeamModel{};
        // A copy is changed and then installed as a whole before the set-up, so the run is built
        // with the new functions.
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = &badValueCall;
        table.blockB = c.output ? &withOutputBlockB : &testsupport::beamBlockB;
        if (c.output) {
            // The sizes have to agree with the output that withOutputBlockB registers, so both are
            // switched by the same flag.
            model.sig[2] = model.dim[2] = model.parts[1] = 1;
            model.dim[8] += 1;
        }
        kernel::installModelEntryTable(table);
        CapturedLog log;
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.ly = 1; }), 0) << log.all();
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(statuses(r), (std::vector<int>{0, 2}));
        EXPECT_EQ(state().driver.outputCount, 1);
        EXPECT_EQ(state().driver.runStatus, 2);
        EXPECT_EQ(log.all(), kErr + "At time T = 2.500000e-01 " + c.text +
                                 ".\nIntegration will be terminated.\n\n");
    }
}

TEST_F(DriverTest, FmaxFailsTheRunAndRaisesTheThreshold) {
    installDassl();
    CapturedLog log;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.fmax = 10; }), 0);
    fake.onCall = [this](double*) { state().driver.fEvaluations += 4; };
    const std::vector<DriverReturn> r = runToEnd();
    // 4 and 8 evaluations pass, the third interval starts at 12.
    EXPECT_EQ(statuses(r), (std::vector<int>{0, 0, 0, 0, 2}));
    // Raised by fmax once more, from 10 to 20, which puts it above the 12 evaluations made so far.
    EXPECT_EQ(state().driver.fmaxThreshold, 20);
    EXPECT_EQ(state().driver.runStatus, 2);
    EXPECT_EQ(log.all(), kErr + numbered(47, {0.75}, {10, 12, 10}) + "\n");
}

TEST_F(DriverTest, AnInvalidActionAnswersFour) {
    CapturedLog log;
    ASSERT_EQ(setUpRun(), 0);
    state().driver.ACTION = 7;
    EXPECT_EQ(step().status, 4);
    EXPECT_EQ(log.all(), kErr + numbered(46, {}, {7}) + "\n");
    // An invalid action is answered and logged, but it does not mark the run as ended.
    EXPECT_EQ(state().driver.runStatus, 0);
}

TEST_F(DriverTest, OutputTimes) {
    installDassl();
    {
        SCOPED_TRACE("an output time right after T is skipped");
        ASSERT_EQ(setUpRun(), 0);
        FakeIntegrator::Answer close;
        // The integrator stops just before the second output time, within
        // 2 teps of it: that output time is passed over.
        close.t = 0.5 * (1 - 1e-13);
        // The answer goes past the first TOUT, 0.25, and lands just short of 0.5. It is returned
        // as it is and the next target is 0.75, so 0.5 itself does not appear.
        fake.answers = {close};
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(times(r), (std::vector<double>{0, 0.5 * (1 - 1e-13), 0.75, 1, 1}));
        // The output time passed over still advances the index, which ends at 4 as in an ordinary
        // run.
        EXPECT_EQ(state().driver.outputIndex, 4);
    }
    for (const double stop : {1 - 1e-15, 1 + 1e-15}) {
        SCOPED_TRACE("the last output time is the end exactly");
        kernel::aadsFreeAll();
        fake.answers.clear();
        ASSERT_EQ(setUpRun([stop](KernelState& s) {
                      s.experiment.StopTime = stop;
                      s.experiment.nInterval = 0;
                      // With nInterval at 0 the points come from the increment: 11 points from 0
                      // to the stop time and the final return make the 12 entries.
                      s.experiment.Increment = 0.1;
                  }),
                  0);
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(r.size(), 12u);
        // The entry before the final return is the last point. It equals the stop time exactly,
        // whether that lies slightly below or above 1, and is not a sum of tenths.
        EXPECT_EQ(r[r.size() - 2].t, stop);
    }
}

TEST_F(DriverTest, ATimeEventOnAnOutputPointGivesOneReturn) {
    installDassl();
    events.startEvent = 0.5 * (1 + 1e-14);  // within 2 teps of the output time 0.5
    ASSERT_EQ(setUpRun(), 0);
    std::vector<DriverReturn> r;
    for (int i = 0; i < 3; ++i) r.push_back(step());
    EXPECT_EQ(state().driver.eventKind, 3);
    EXPECT_EQ(times(r), (std::vector<double>{0, 0.25, 0.5 * (1 + 1e-14)}));
    EXPECT_EQ(events.eventTimes, (std::vector<double>{0.5 * (1 + 1e-14)}));
    EXPECT_EQ(state().driver.eventCounts[0], 1);
    // One return with one row serves both the event and the output point 0.5, which keeps the
    // total at 5 points below.
    EXPECT_EQ(r.back().rows, 1);
    r = runToEnd();
    EXPECT_EQ(times(r), (std::vector<double>{0.75, 1, 1}));
    EXPECT_EQ(state().driver.outputCount, 5);
}

TEST_F(DriverTest, Grids) {
    installDassl();
    {
        SCOPED_TRACE("grid 2: the time vector, then its end");
        ASSERT_EQ(setUpRun([](KernelState& s) {
                      // The time vector is allocated in the kernel's storage during the set-up
                      // callback and handed over by its index, with the number of elements in
                      // ntgrid.
                      std::int64_t index = 0;
                      const int length = 3, n = 1, type = kernel::kStorageDouble;
                      int code = 0;
                      kernel::allocateStorage(&index, &length, &n, &type, &code);
                      const std::span<double> t = kernel::storageDoubles(index);
                      t[0] = 0;
                      t[1] = 0.3;
                      t[2] = 0.9;
                      s.experiment.tgrid = index;
                      s.experiment.ntgrid = 3;
                      s.experiment.grid = 2;
                  }),
                  0);
        // The second 0.9 is the final return with status 1, not another point.
        EXPECT_EQ(times(runToEnd()), (std::vector<double>{0, 0.3, 0.9, 0.9}));
    }
    {
        SCOPED_TRACE("grid 2 under fmuMode: past the last element the grid end");
        kernel::aadsFreeAll();
        state().files.fmuMode = 1;
        ASSERT_EQ(setUpRun([](KernelState& s) {
                      std::int64_t index = 0;
                      const int length = 2, n = 1, type = kernel::kStorageDouble;
                      int code = 0;
                      kernel::allocateStorage(&index, &length, &n, &type, &code);
                      kernel::storageDoubles(index)[1] = 0.5;
                      s.experiment.tgrid = index;
                      s.experiment.ntgrid = 2;
                      s.experiment.grid = 2;
                  }),
                  0);
        std::vector<double> points;
        EXPECT_EQ(coSimulationStep(0.5, 0.5, points), 1);
        EXPECT_EQ(points, (std::vector<double>{0, 0.5}));
        // The last element of the vector is 0.5. With the grid end moved to 2 the driver has a
        // target beyond it, and the step to 0.7 ends normally.
        state().driver.tGridEnd = 2;  // a host without stop time moves on
        EXPECT_EQ(coSimulationStep(0.7, 0.2, points), 1);
        EXPECT_EQ(points, (std::vector<double>{0, 0.5, 0.7}));
        // The following blocks call runToEnd, so co-simulation has to be off again.
        state().files.fmuMode = 0;
    }
    {
        SCOPED_TRACE("grid 3: the grid end");
        kernel::aadsFreeAll();
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.grid = 3; }), 0);
        EXPECT_EQ(times(runToEnd()), (std::vector<double>{0, 1, 1}));
    }
    {
        SCOPED_TRACE("grid 5: the realtime hook of this system gives no clock time");
        kernel::aadsFreeAll();
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.grid = 5; }), 0);
        EXPECT_EQ(statuses(runToEnd()), (std::vector<int>{0, 1}));
        EXPECT_EQ(state().driver.runStatus, 1);
    }
    {
        SCOPED_TRACE("grid 4 with a fixed step longer than the model's step");
        kernel::aadsFreeAll();
        FakeIntegrator::installFixedStep();
        model.modelStep = 0;
        ASSERT_EQ(setUpRun([](KernelState& s) {
                      s.experiment.Algorithm = kernel::kMethodEuler;
                      s.experiment.MaxFixedStep = 0.25;
                      s.experiment.grid = 4;
                      // A model step of 0.1 holds no whole fixed step of 0.25. The driver still
                      // takes one, so T advances by 0.25 and not by 0.1.
                      kernel::setModelGridStep(0.1);
                  }),
                  0);
        std::vector<DriverReturn> r;
        for (int i = 0; i < 4; ++i) r.push_back(step());
        // One fixed step per model step: time moves on.
        EXPECT_EQ(times(r), (std::vector<double>{0, 0.25, 0.5, 0.75}));
        // A model step of 0 ends the run at the next call with status 1, here at 0.75 and so short
        // of the stop time.
        kernel::setModelGridStep(0);
        EXPECT_EQ(step().status, 1);
        EXPECT_EQ(state().driver.runStatus, 1);
    }
}

TEST_F(DriverTest, EquidistantFixedStepsCountInSixtyFourBits) {
    FakeIntegrator::installFixedStep();
    ASSERT_EQ(setUpRun([](KernelState& s) {
                  s.experiment.Algorithm = kernel::kMethodEuler;
                  s.experiment.StopTime = 1e9;
                  s.experiment.nInterval = 1000;
                  s.experiment.MaxFixedStep = 1e-3;
              }),
              0);
    // 1e9 / 1000 gives intervals of 1e6, and each holds 1e6 / 1e-3 = 1e9 fixed steps. That alone
    // still fits a 32-bit int; the product with the output index does not.
    ASSERT_EQ(state().driver.stepsPerCom, 1000000000);
    step();
    state().driver.outputIndex = 4;  // 4e9 fixed steps: beyond an int
    EXPECT_EQ(step().status, 0);
    // From index 4 the driver goes on to the fifth interval's end, 5 * 1e6.
    EXPECT_DOUBLE_EQ(state().experiment.time, 5e6);
}

TEST_F(DriverTest, CoSimulationLoopGivesOnePointPerStepEnd) {
    installDassl();
    state().files.fmuMode = 1;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.nInterval = 100; }), 0);
    std::vector<double> points;
    for (int k = 1; k <= 100; ++k) {
        const std::size_t before = points.size();
        // The first argument is the end of the step, the second its length.
        ASSERT_EQ(coSimulationStep(k * 0.01, 0.01, points), 1) << k;
        // Compared exactly: the point carries the time the host asked for, not a running sum of
        // 0.01.
        EXPECT_EQ(points.back(), k * 0.01);
        EXPECT_EQ(points.size() - before, k == 1 ? 2u : 1u);  // the start point first
    }
    EXPECT_EQ(points.size(), 101u);
    EXPECT_EQ(fake.calls.size(), 100u);
    // The last step ends at 1, yet stepping to it by co-simulation does not mark the run as ended.
    EXPECT_EQ(state().driver.runStatus, 0);
}

// The integrator's argument record is kept with the driver's views: after a
// move of the storage the next call gets the vectors where they now are.
TEST_F(DriverTest, TheIntegratorCallFollowsAMoveOfTheStorage) {
    // Static, because the installed lambda captures nothing. The vector outlives the test, hence
    // the clear before use.
    static std::vector<const double*> seen;
    seen.clear();
    FakeIntegrator::install(kernel::kMethodDassl, kernel::kMethodDassl,
                            [](const kernel::IntegratorCall& a) {
                                seen.push_back(a.Y);
                                return FakeIntegrator::dassl(a);
                            });
    ASSERT_EQ(setUpRun(), 0);
    step();  // the start point
    step();  // the first interval
    // Two steps but one entry: the start point is returned without an integrator call.
    ASSERT_EQ(seen.size(), 1u);
    const double* before = kernel::storageDoubles(state().layout.Y).data();
    EXPECT_EQ(seen[0], before);

    std::int64_t moved = 0;
    // The new vector gets the length of Y, since the driver will use it in its place.
    const int length = state().sizes.NEQ;
    const int one = 1;
    const int type = kernel::kStorageDouble;
    int ierr = 0;
    kernel::allocateStorage(&moved, &length, &one, &type, &ierr);
    ASSERT_EQ(ierr, 0);
    state().layout.Y = moved;
    // Tells the kernel that addresses may have changed. Without it the driver could go on with the
    // argument record it built for the old Y.
    kernel::storageMoved();
    step();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1], before);
    EXPECT_EQ(seen[1], kernel::storageDoubles(moved).data());
}

// What a method needs of the model beside its callbacks comes with its call:
// the run's model form, live, and its services, whose Jacobian tables are
// the current model's.
TEST_F(DriverTest, TheIntegratorCallCarriesTheModelFormAndServices) {
    static const int* form = nullptr;
    static kernel::RunServices services;
    form = nullptr;
    services = {};
    FakeIntegrator::install(kernel::kMethodDassl, kernel::kMethodDassl,
                            [](const kernel::IntegratorCall& a) {
                                form = a.FTYPE;
                                services = a.services;
                                return FakeIntegrator::dassl(a);
                            });
    // Kept for the end of the test, because the arrays below are local and the kernel state must
    // not hold their addresses once it returns.
    const kernel::ModelEntryTable kept = state().entry.table;
    int groups[] = {1, 1, 1};
    int rows[] = {1};
    double saved[1] = {};
    state().entry.table.jacobianGroups = groups;
    state().entry.table.jacobianRows = rows;
    state().entry.table.jacobianSave = saved;
    ASSERT_EQ(setUpRun(), 0);
    step();
    step();
    // Addresses are compared, not values: a copy of the model form would miss a change made during
    // the run.
    EXPECT_EQ(form, &state().dims.ftype);
    EXPECT_EQ(services.keepOutputs, &kernel::savePreviousOutputs);
    EXPECT_EQ(services.extraEvaluation, &kernel::aadsExtraEvaluation);
    EXPECT_EQ(services.stopRequest, &kernel::dsblockStopRequest);
    ASSERT_NE(services.jacobianTables, nullptr);
    // The tables come through a function and not as pointers in the record, so a method can ask
    // for them at the time it needs them.
    const kernel::JacobianTables tables = services.jacobianTables();
    EXPECT_EQ(tables.groups, groups);
    EXPECT_EQ(tables.rows, rows);
    EXPECT_EQ(tables.saved, saved);
    state().entry.table = kept;
}

TEST_F(DriverTest, AFailureDeferredToTheStepEndStaysInTheCell) {
    installDassl();
    state().files.fmuMode = 1;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.nInterval = 100; }), 0);
    // The points at 0, 0.01 and 0.02 take the first three evaluations, so the fourth is the one at
    // 0.03.
    events.failAuxiliaryCall = 4;  // the point at 0.03
    std::vector<double> points;
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(coSimulationStep(k * 0.01, 0.01, points), 1);
    // The row is written and the step ends; the failure waits in the cell
    // and is the answer of the next call.
    EXPECT_EQ(points.back(), 0.03);
    EXPECT_EQ(state().gridState.outputStatus, kernel::kOutputFailed);
    EXPECT_EQ(coSimulationStep(0.04, 0.01, points), 2);
    EXPECT_EQ(state().driver.runStatus, 2);
}

// A model that asks to terminate at 0.35, at its event or in an evaluation
// of the point after it: the steps before end normally, the step holding
// 0.35 answers the terminate status, and nothing integrates on.
TEST_F(DriverTest, ATerminateRequestEndsTheStepWithTheTerminateStatus) {
    struct Case {
        const char* name;
        double event;  // a time event answered -999
        int mode;      // or this mode answers -999 from 0.35 on
        double endTime;
    };
    // The mode -1 leaves the first case to its event code alone. The second has no time event and
    // is stopped by the auxiliaries.
    const Case cases[] = {
        {"at its event", 0.35, -1, 0.35},
        {"in the auxiliaries", kernel::kNoTimeEvent, kernel::kModeAuxiliaries, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installDassl();
        state().files.fmuMode = 1;
        events = {};
        events.startEvent = c.event;
        if (c.event != kernel::kNoTimeEvent) events.eventCode = kernel::kModelTerminate;
        events.terminateMode = c.mode;
        events.terminateFrom = 0.35;
        CapturedLog log;
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.nInterval = 10; }), 0) << log.all();
        std::vector<double> points;
        for (int k = 1; k <= 3; ++k) ASSERT_EQ(coSimulationStep(k * 0.1, 0.1, points), 1) << k;
        EXPECT_EQ(coSimulationStep(0.4, 0.1, points), kernel::kDriverTerminated) << log.all();
        // The event stops T at 0.35. Without an event the auxiliaries are next evaluated at the
        // end of the step, so T has already reached 0.4.
        EXPECT_NEAR(state().experiment.time, c.endTime, 1e-12);
        EXPECT_NEAR(points.back(), 0.3, 1e-12);  // no row for the terminated point
        EXPECT_EQ(log.all().find("Skipping"), std::string::npos);
        EXPECT_EQ(state().driver.runStatus, 0);
        EXPECT_EQ(state().gridState.outputStatus, kernel::kOutputFailed);
        kernel::aadsFreeAll();
    }
}

// The model's terminate request met by an integrator callback fails the
// integrator; the driver answers the terminate status, with or without the
// integrator's own fatal result.
TEST_F(DriverTest, ATerminateRequestInsideTheIntegratorTerminates) {
    for (const int result : {0, 1}) {
        SCOPED_TRACE(result);
        installDassl();
        state().files.fmuMode = 1;
        fake = {};
        CapturedLog log;
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.nInterval = 10; }), 0) << log.all();
        std::vector<double> points;
        for (int k = 1; k <= 3; ++k) ASSERT_EQ(coSimulationStep(k * 0.1, 0.1, points), 1) << k;
        // Added after three ordinary steps, so it is the answer to the call towards 0.4.
        fake.answers.push_back({.idid = -7, .t = 0.35, .result = result});
        // Sets the mark that a callback would set on meeting the model's request while the
        // integrator is at work.
        fake.onCall = [this](double*) { state().driver.terminateRequested = 1; };
        const int runStatus = state().driver.runStatus;
        EXPECT_EQ(coSimulationStep(0.4, 0.1, points), kernel::kDriverTerminated) << log.all();
        EXPECT_EQ(state().driver.runStatus, runStatus);  // not ended as a failure
        EXPECT_EQ(state().gridState.outputStatus, kernel::kOutputFailed);
        EXPECT_EQ(log.all().find("Error"), std::string::npos) << log.all();
        // Taken away so that the next driver call cannot set the mark again.
        fake.onCall = nullptr;
        // The mark lives for one call: a later failure is a failure.
        int status = 0;
        // The cell still holds kOutputFailed from the step before; with the mark gone, the same
        // cell is answered as a failure.
        EXPECT_EQ(kernel::aadsbs(&status), 0);
        EXPECT_EQ(status, kernel::kDriverFailed);
        kernel::aadsFreeAll();
    }
}

TEST_F(DriverTest, AHostInputWriteReevaluatesAtT) {
    installDassl();
    state().files.fmuMode = 1;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.nInterval = 100; }), 0);
    std::vector<double> points;
    ASSERT_EQ(coSimulationStep(0.01, 0.01, points), 1);
    state().gridState.outputStatus = kernel::kOutputEnd;  // the host changed an input
    ASSERT_EQ(coSimulationStep(0.02, 0.01, points), 1);
    // A new point at 0.01 with the new input, then the step end.
    EXPECT_EQ(points, (std::vector<double>{0, 0.01, 0.01, 0.02}));
    // Back to continue, so one input write causes one new evaluation and not a further one at the
    // next step.
    EXPECT_EQ(state().gridState.outputStatus, kernel::kOutputContinue);
}

TEST_F(DriverTest, TerminalCall) {
    installDassl();
    ASSERT_EQ(setUpRun(), 0);
    runToEnd();
    // Cleared by hand, so that the 1 checked below must come from aadsTerminal.
    state().requests.terminalFlag = 0;
    double y[1] = {};
    EXPECT_EQ(kernel::aadsTerminal(y), 1);
    EXPECT_EQ(state().requests.terminalFlag, 1);
    EXPECT_EQ(model.modes.back(), kernel::kModeTerminal);
    EXPECT_EQ(state().method.LRW, 0);  // the run had a status: the method work is freed
    // An ordinary driver call takes the flag back, even after the run has ended.
    step();
    EXPECT_EQ(state().requests.terminalFlag, 0);
}

}  // namespace
