// The DSblock driver with scripted equations: event iteration, the codes of
// converged events and the global homotopy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock_settings.h"
#include "model/dsmodel.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// What the scripted equations do and what they saw.
struct Script {
    bool crossingAlwaysChanges = false;
    bool markCrossings = false;  // sets every hysteresis mark and records it first
    std::vector<int> marksSeen;
    bool raiseRestartFlag = false;
    bool actualFails = false;      // fails unless the homotopy runs
    bool simplifiedFails = false;  // fails also while it runs
    int failuresNearTenth = 0;     // failures left at lambda 0.1
    int calls = 0;
    std::vector<double> lambdas;
};

Script& script() {
    static Script s;
    return s;
}

// Equations with the sections of generated code that the cases need.
void scriptedEquations(model::DsblockArgs& a, model::ModelInstance& m) {
    Script& s = script();
    ++s.calls;
    s.lambdas.push_back(m.lambda);
    if (s.crossingAlwaysChanges) m.crossingChanged = 1;
    if (s.markCrossings) {
        s.marksSeen.push_back(m.crossings[0].hysteresis);
        m.crossings[0].hysteresis = 1;
    }
    if (s.raiseRestartFlag) m.restartFlags[2] = 1;
    if (s.actualFails || s.simplifiedFails) {
        (void)model::homotopyBlend(1.0, 0.0, m);
        if ((s.actualFails && m.homotopyRunning == 0) || s.simplifiedFails) {
            *a.status = 1;
            return;
        }
    }
    if (m.initial == 1 && m.extraIteration == 0) {
        if (m.homotopyRunning != 0 && m.lambda < 1) {
            if (*a.status == 0) *a.status = kernel::kModelHomotopyStep;
            return;
        }
        m.homotopyRunning = 0;
        m.lambda = 1;
    }
}

class Driver : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        script() = Script{};
        model::modelProgram().equations = &scriptedEquations;
        const double reals[5] = {0, 0, 0, 1e-10, 1e-4};
        const int ints[4] = {2, 0, 25, 0};
        kernel::blo3StoreRunSettings(reals, ints);
        instance_ = std::make_unique<model::ModelInstance>();
    }
    void TearDown() override {
        model::restoreBeamProgram();
        FreshKernelState::TearDown();
    }

    // One call at time t; returns the status.
    int call(int mode, double t) {
        mode_ = mode;
        time_ = t;
        int status = -7;
        model::DsblockArgs a;
        a.mode = &mode_;
        a.level = &request_[0];
        a.time = &time_;
        a.dp = dp_;
        a.w = w_;
        a.z = z_;
        a.timeEvents = timeEvents_;
        a.runFlags = runFlags_;
        a.status = &status;
        model::dsmodelDriver(a, *instance_);
        return status;
    }
    model::ModelInstance& m() { return *instance_; }

    int mode_ = 0;
    double time_ = 0;
    int request_[3] = {};
    double dp_[4] = {300, 3e9, 250, 4e-6};
    double w_[1] = {};
    double z_[2] = {};
    double timeEvents_[5] = {0, 1, 1e37, 0, 0};
    int runFlags_[13] = {};
    std::unique_ptr<model::ModelInstance> instance_;
};

TEST_F(Driver, ConvergedEventCallsAnswerTheirCodes) {
    struct Case {
        const char* name;
        int mode;
        bool restartFlag;
        int status;
    };
    const Case cases[] = {
        {"event", model::kModeEvent, false, kernel::kModelEventContinue},
        {"terminal", model::kModeTerminal, false, kernel::kModelEventContinue},
        {"event with a restart", model::kModeEvent, true, kernel::kModelEventRestart},
        {"auxiliaries", model::kModeAuxiliaries, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(call(model::kModeStart, 0), 0);
        script().raiseRestartFlag = c.restartFlag;
        EXPECT_EQ(call(c.mode, 0.5), c.status);
        EXPECT_EQ(request_[0], c.mode);  // the level of a converged call
        EXPECT_EQ(m().phase, model::kPhaseNormal);
    }
}

// Calls between events take the short way through the driver; every cell it
// resets and every change it must notice is checked against the long way.
TEST_F(Driver, CallsBetweenEventsSeeChangesAndResetTheEventCells) {
    struct Case {
        const char* name;
        bool hostWrite;  // the change counter moves before the call
        int eventFlag;
    };
    const Case cases[] = {{"nothing changed", false, 0}, {"a host write", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(call(model::kModeStart, 0), 0);
        // An event that iterated and asked for a restart leaves its cells set.
        script().raiseRestartFlag = true;
        ASSERT_EQ(call(model::kModeEvent, 0.25), kernel::kModelEventRestart);
        script().raiseRestartFlag = false;
        runFlags_[kernel::runflag::kDasslExtra] = 1;
        if (c.hostWrite) ++runFlags_[kernel::runflag::kChangeCounter];
        for (int mode : {model::kModeOutputs, model::kModeDerivatives, model::kModeAuxiliaries}) {
            SCOPED_TRACE(mode);
            m().restartFlags[2] = 1;
            m().crossingChanged = 1;
            EXPECT_EQ(call(mode, 0.5), 0);
            EXPECT_EQ(m().time, 0.5);
            EXPECT_EQ(m().iteration, 1);
            EXPECT_EQ(m().restartFlags[2], 0);
            EXPECT_EQ(m().crossingChanged, 0);
            EXPECT_EQ(request_[0], mode);
            EXPECT_EQ(runFlags_[kernel::runflag::kDasslExtra], 0);
            // Only the first call after the write sees the change.
            const int changed = mode == model::kModeOutputs ? c.eventFlag : 0;
            EXPECT_EQ(m().parametersChanged, changed);
            EXPECT_EQ(m().eventFlag, changed);
            EXPECT_EQ(m().eventOccurred, changed);
            EXPECT_EQ(runFlags_[kernel::runflag::kModelEventFlag], changed);
        }
    }
    // A crossing the equations raise in such a call is iterated on.
    script().crossingAlwaysChanges = true;
    script().calls = 0;
    CapturedLog log;
    EXPECT_EQ(call(model::kModeAuxiliaries, 0.75), 1);
    EXPECT_EQ(script().calls, 26);
    EXPECT_EQ(m().eventOccurred, 1);
}

TEST_F(Driver, EventIterationStopsAtItsLimit) {
    // The limit is the run's setting, read at the initial call.
    const double reals[5] = {0, 0, 0, 1e-10, 1e-4};
    const int ints[4] = {2, 0, 7, 0};
    kernel::blo3StoreRunSettings(reals, ints);
    ASSERT_EQ(call(model::kModeStart, 0), 0);
    EXPECT_EQ(m().maxIterations, 7);
    script().crossingAlwaysChanges = true;
    script().calls = 0;
    CapturedLog log;
    EXPECT_EQ(call(model::kModeEvent, 0.5), 1);
    EXPECT_EQ(script().calls, 8);
    EXPECT_EQ(log.all(),
              "\nOn the final iteration for restart conditions we get:\n\n"
              "ERROR: Finding consistent restart conditions failed at time:  0.5\n");
    // The last iteration is logged from then on.
    EXPECT_EQ(runFlags_[1] & 2, 2);
    EXPECT_EQ(m().status, 1);
}

TEST_F(Driver, HysteresisMarksAreClearedEveryEleventhIteration) {
    ASSERT_EQ(call(model::kModeStart, 0), 0);
    script().crossingAlwaysChanges = true;
    script().markCrossings = true;
    EXPECT_EQ(call(model::kModeEvent, 0.5), 1);
    const std::vector<int>& seen = script().marksSeen;
    ASSERT_EQ(seen.size(), 26u);
    // Cleared at the event, then before the iterations after 10 and 21.
    for (std::size_t k = 0; k < seen.size(); ++k)
        EXPECT_EQ(seen[k], k == 0 || k == 10 || k == 21 ? 0 : 1) << "iteration " << k + 1;
}

// One crossing function whose two values the test sets; the other counts 0.
void oneCrossingFunction(int* n1, int* n2, int* n3, int* n4, int* n5, int* n6, int* n7, int* n8,
                         int* n9, int* n10, int* n11) {
    for (int* p : {n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11}) *p = 0;
    *n8 = 1;
    *n9 = 1;
}

TEST_F(Driver, EventBeforeTheNextTimeEventIsFirstACrossingCheck) {
    model::modelProgram().dimensions = &oneCrossingFunction;
    struct Case {
        const char* name;
        double nextTimeEvent;
        int calls;
    };
    const Case cases[] = {{"before the next time event", 10, 2}, {"at the time event", 0.5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instance_ = std::make_unique<model::ModelInstance>();
        m().crossingCheck = 1;
        ASSERT_EQ(call(model::kModeStart, 0), 0);
        z_[0] = z_[1] = -0.5;
        timeEvents_[2] = c.nextTimeEvent;
        script().calls = 0;
        EXPECT_EQ(call(model::kModeEvent, 0.5), kernel::kModelEventContinue);
        EXPECT_EQ(mode_, model::kModeEvent);
        EXPECT_EQ(script().calls, c.calls);
        EXPECT_EQ(m().eventOccurred, 1);
        EXPECT_EQ(timeEvents_[2], 1e100);  // nothing registered during the event
        // The values at the event become the stored ones.
        EXPECT_EQ(m().crossings[0].atEvent[0], -0.5);
        EXPECT_EQ(m().crossings[0].atEvent[1], -0.5);
    }
}

TEST_F(Driver, HomotopyRunsLambdaToOneOncePerInitialCall) {
    ASSERT_EQ(call(model::kModeStart, 0), 0);
    ASSERT_EQ(m().lambda, 1.0);
    script().actualFails = true;
    for (int initialCall = 1; initialCall <= 2; ++initialCall) {
        SCOPED_TRACE(initialCall);
        script().lambdas.clear();
        CapturedLog log;
        EXPECT_EQ(call(model::kModeStart, 0), 0);
        EXPECT_EQ(log.all(), "Trying to solve non-linear system using global homotopy-method.\n");
        const std::vector<double>& l = script().lambdas;
        ASSERT_EQ(l.size(), 12u);
        EXPECT_EQ(l[0], 1.0);  // the actual problem fails
        EXPECT_EQ(l[1], 0.0);  // then the simplified one, and up in steps of 0.1
        for (std::size_t k = 2; k + 1 < l.size(); ++k) EXPECT_NEAR(l[k], 0.1 * (k - 1), 1e-12);
        EXPECT_EQ(l.back(), 1.0);
        EXPECT_EQ(m().homotopyRunning, 0);
        EXPECT_EQ(m().lambda, 1.0);
    }
}

TEST_F(Driver, HomotopyThatCannotSolveTheSimplifiedProblemFails) {
    ASSERT_EQ(call(model::kModeStart, 0), 0);
    script().simplifiedFails = true;
    script().lambdas.clear();
    CapturedLog log;
    EXPECT_EQ(call(model::kModeStart, 0), 1);
    EXPECT_EQ(log.all(),
              "Trying to solve non-linear system using global homotopy-method.\n"
              "Error: could not solve simplified initialization for homotopy method.\n");
    EXPECT_EQ(script().lambdas, (std::vector<double>{1.0, 0.0}));
}

TEST_F(Driver, HomotopyStepIsHalvedAfterAFailure) {
    ASSERT_EQ(call(model::kModeStart, 0), 0);
    script().actualFails = true;
    script().failuresNearTenth = 1;
    model::modelProgram().equations = [](model::DsblockArgs& a, model::ModelInstance& m) {
        Script& s = script();
        if (m.homotopyRunning != 0 && m.lambda > 0.09 && m.lambda < 0.11 &&
            s.failuresNearTenth > 0) {
            --s.failuresNearTenth;
            *a.status = 1;
            return;
        }
        scriptedEquations(a, m);
    };
    CapturedLog log;
    EXPECT_EQ(call(model::kModeStart, 0), 0);
    EXPECT_EQ(log.all(),
              "Trying to solve non-linear system using global homotopy-method.\n"
              "Error: reducing step size for homotopy.\n");
    EXPECT_EQ(m().lastLambda, 0.0);
    EXPECT_EQ(m().lambda, 1.0);
    // Halved to 0.05, doubled again once lambda is six steps past the failure.
    EXPECT_EQ(m().lambdaStep, 0.1);
    EXPECT_EQ(m().homotopyRunning, 0);
}

}  // namespace
