/*
 * Drives the integration driver through time, state, step and input events with a scripted
 * integrator and a scripted event routine. A test scripts both, sets a run up, steps it, and
 * compares the returned status, time and row count, and the times at which the event routine ran,
 * with expected values. The cases of a table share one kernel state, so a loop frees the run and
 * resets the scripts before each set-up. Experiment settings go in with the set-up, while a
 * pending input event is planted after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/driver/integration_driver.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/next_event.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using kernel::KernelState;
using testsupport::DriverReturn;
using testsupport::FakeIntegrator;

class EventStepTest : public testsupport::DriverFixture {
protected:
    // Empty for a case that keeps the fixture's settings; the loop clears it so that one case's
    // EvGrid does not reach the next.
    std::function<void(KernelState&)> experiment;  // handed to the set-up
};

// What the owner sees: the status and time of every return, and for a
// status 0 the rows due.
struct Seen {
    int status;
    double t;
    int rows;
    // Times are compared exactly, so an event at 0.3 has to come back as the very double 0.3.
    bool operator==(const Seen&) const = default;
};

// Lets GoogleTest print a mismatch as triples. It is found by argument-dependent lookup, so it has
// to stay in the namespace of Seen.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.status << ", " << s.t << ", " << s.rows << "}";
}

TEST_F(EventStepTest, EventsAsTheOwnerSeesThem) {
    struct Case {
        const char* name;
        std::function<void()> before;  // script and experiment before the set-up
        std::function<void()> after;    // after the set-up
        std::vector<Seen> seen;
        std::vector<double> eventTimes;
    };
    // v is captured by value because the returned function is called in the set-up, after evgrid
    // has returned.
    const auto evgrid = [](int v) { return [v](KernelState& s) { s.experiment.evgrid = v; }; };
    const std::vector<Case> cases = {
        {"a time event between points without EvGrid gives no row",
         [this, evgrid] {
             // 0.3 lies between the points 0.25 and 0.5. The owner gets no return there, yet
             // eventTimes lists 0.3, so the routine did run.
             events.startEvent = 0.3;
             experiment = evgrid(0);
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {0.3}},
        {"EvGrid 1 with unchanged values: one row at the event",
         [this, evgrid] {
             events.startEvent = 0.3;
             experiment = evgrid(1);
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.3, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {0.3}},
        {"EvGrid 1 with a changed auxiliary: the rows before and after",
         [this, evgrid] {
             events.startEvent = 0.3;
             // The new force changes the auxiliary, so the values before and after the event
             // differ and the return at 0.3 announces 2 rows instead of 1.
             events.forceAtEvent = 600;
             experiment = evgrid(1);
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.3, 2}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {0.3}},
        {"a failing event routine: one more row, then the failure",
         [this, evgrid] {
             events.startEvent = 0.3;
             // The row at 0.3 still comes with status 0; the failure is held back for the next
             // return, {2, 0.3, 0}, at the same time.
             events.eventCode = 1;
             experiment = evgrid(1);
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.3, 1}, {2, 0.3, 0}},
         {0.3}},
        {"the model asks to terminate",
         [this, evgrid] {
             events.startEvent = 0.3;
             // The terminate code is answered as status 3 at 0.3 and ends the run there, with no
             // row for that time.
             events.eventCode = kernel::kModelTerminate;
             experiment = evgrid(0);
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {3, 0.3, 0}},
         {0.3}},
        {"an event at the end of a stand-alone run calls no event routine",
         [this] { events.startEvent = 1; },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {}},
        {"a pure input event with unchanged inputs: no routine, no restart",
         [this, evgrid] { experiment = evgrid(0); },
         [this] {
             kernel::DriverState& d = state().driver;
             // aadsNextEvent has to follow both assignments, so that the driver's choice of the
             // next event takes 0.3 into account.
             d.inputEventPending = 1;
             d.tU = 0.3;
             kernel::aadsNextEvent();
         },
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {}},
        {"TEVENT not after T ends the pending time event",
         [this] {
             events.startEvent = 0.3;
             // The routine called at 0.3 answers 0.0 as the next event time. That is not after T,
             // so no further event is planned and the list keeps one entry.
             events.nextEvents = {0.0};
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.3, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {0.3}},
        {"...but not after a step event",
         [this, evgrid] {
             events.startEvent = 0.8;
             events.nextEvents = {0.0};
             experiment = evgrid(0);
             FakeIntegrator::Answer stepEvent;
             stepEvent.idid = 5;
             stepEvent.t = 0.6;
             // Two ordinary answers reach 0.25 and 0.5, the third stops at 0.6 on the way to 0.75.
             // The 0.0 answered there leaves the time event at 0.8 pending, hence the event times
             // 0.6 and 0.8.
             fake.answers = {{}, {}, stepEvent};
         },
         nullptr,
         {{0, 0, 1}, {0, 0.25, 1}, {0, 0.5, 1}, {0, 0.75, 1}, {0, 1, 1}, {1, 1, 0}},
         {0.6, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake = {};
        events = {};
        experiment = nullptr;
        // A case that ended in a failure or a termination may leave its mark in this cell, and the
        // driver acts on it at its next call.
        state().gridState.outputStatus = 0;
        FakeIntegrator::installDassl();
        if (c.before) c.before();
        ASSERT_EQ(setUpRun(experiment), 0);
        if (c.after) c.after();
        std::vector<Seen> seen;
        for (const DriverReturn& r : runToEnd(50))
            seen.push_back({r.status, r.t, r.rows});
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(events.eventTimes, c.eventTimes);
    }
}

TEST_F(EventStepTest, PureInputEventKeepsTheIntegratorGoing) {
    FakeIntegrator::installDassl();
    ASSERT_EQ(setUpRun(), 0);
    state().driver.inputEventPending = 1;
    state().driver.tU = 0.3;
    kernel::aadsNextEvent();
    runToEnd();
    // TOUT 0.25, the input event at 0.3, then on to 0.5 without a restart.
    ASSERT_GE(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[1].tout, 0.3);
    EXPECT_EQ(fake.calls[2].tout, 0.5);
    // INFO(1) = 1 means that the integrator goes on with its history; 0 would be a restart.
    EXPECT_EQ(fake.calls[2].info1, 1);
    EXPECT_EQ(state().driver.eventCounts[3], 1);
    EXPECT_EQ(state().driver.inputEventPending, 0);  // no input file: nothing further
}

TEST_F(EventStepTest, EventsRestartTheIntegratorWithFreshCounts) {
    FakeIntegrator::installDassl();
    events.startEvent = 0.3;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.evgrid = 0; }), 0);
    fake.onCall = [this](double*) {
        // Five calls add 3 each. The two before the restart give the 6 found in steps, the three
        // after it the 9 left in stats(11), so the counter was set to zero in between.
        state().integrator.stats(11) += 3;
        state().integrator.stats(8) += 2;
    };
    runToEnd();
    // Calls: 0.25, 0.3 (the event), 0.5 after the restart, 0.75, 1.
    ASSERT_EQ(fake.calls.size(), 5u);
    EXPECT_EQ(fake.calls[2].info1, 0);
    EXPECT_EQ(fake.calls[3].info1, 1);
    EXPECT_EQ(state().driver.steps, 6);  // taken at the restart
    EXPECT_EQ(state().integrator.stats(11), 9);
    EXPECT_EQ(state().driver.lastIndicatorTime, 0.3 - 1);
    EXPECT_EQ(state().driver.eventCounts[0], 1);
}

TEST_F(EventStepTest, TheFailurePathRepeatsTheLastGoodValues) {
    FakeIntegrator::installDassl();
    events.startEvent = 0.3;
    events.eventCode = 1;
    ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.evgrid = 1; }), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(step().status, 0);
    // The pointer is taken once and read again after the next step, which holds as long as the
    // storage is not moved in between.
    double* w = kernel::storageDoubles(state().layout.current.w).data();
    const double good = w[0];
    // The event routine fails after it changed the force: the row keeps the
    // value from before.
    events.forceAtEvent = 600;
    const DriverReturn r = step();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.t, 0.3);
    EXPECT_EQ(w[0], good);
    EXPECT_EQ(state().gridState.outputStatus, kernel::kOutputFailed);
    // The return before carried the old values with status 0; kOutputFailed in the cell turns this
    // call into the failure.
    EXPECT_EQ(step().status, 2);
    EXPECT_EQ(state().driver.runStatus, 2);
}

TEST_F(EventStepTest, TheCoSimulationRunsTheEventAtItsStepEnd) {
    FakeIntegrator::installDassl();
    events.startEvent = 0.5;
    state().files.fmuMode = 1;
    ASSERT_EQ(setUpRun(), 0);
    std::vector<double> points;
    ASSERT_EQ(coSimulationStep(0.25, 0.25, points), 1);
    ASSERT_EQ(coSimulationStep(0.5, 0.25, points), 1);
    // The event falls exactly on the end of the second step and is run within that step, not left
    // to the next one.
    EXPECT_EQ(events.eventTimes, (std::vector<double>{0.5}));
    EXPECT_EQ(points, (std::vector<double>{0, 0.25, 0.5}));
    state().files.fmuMode = 0;
}

}  // namespace

namespace {

TEST_F(EventStepTest, StateEventsAndTheForcedRestart) {
    struct Case {
        const char* name;
        int idid;
        int eventCode;
        int infoAfter;  // INFO(1) of the call after the event: 0 restarted
    };
    // The integrator goes on in one combination: the model allows it and the root came with IDID
    // 4. Either a model answer of 0 or IDID 14 forces the restart.
    const Case cases[] = {
        {"a root, the model restarts", 4, 0, 0},
        {"a root, the model continues", 4, kernel::kModelEventContinue, 1},
        {"a root that needs a restart, the model continues", 14, kernel::kModelEventContinue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::aadsFreeAll();
        fake = {};
        events = {};
        // The search below takes the first kModeEvent, so the entries of an earlier case would be
        // found instead.
        model.modes.clear();
        state().driver.eventContinued = 0;
        model.dim[3] = model.sig[3] = model.parts[3] = 1;  // one indicator function
        model.dim[8] = 8;
        FakeIntegrator::installDassl();
        events.eventCode = c.eventCode;
        ASSERT_EQ(setUpRun([](KernelState& s) { s.experiment.evgrid = 0; }), 0);
        FakeIntegrator::Answer root;
        root.idid = c.idid;
        root.t = 0.4;
        // The first call reaches 0.25 and the second stops at 0.4 on its way to 0.5, so calls[2]
        // is the first one after the event.
        fake.answers = {{}, root};
        const std::vector<DriverReturn> r = runToEnd();
        EXPECT_EQ(r.back().status, 1);
        EXPECT_EQ(events.eventTimes, (std::vector<double>{0.4}));
        EXPECT_EQ(state().driver.eventCounts[1], 1);
        ASSERT_GE(fake.calls.size(), 3u);
        EXPECT_EQ(fake.calls[2].t, 0.4);
        EXPECT_EQ(fake.calls[2].tout, 0.5);
        EXPECT_EQ(fake.calls[2].info1, c.infoAfter);
        // The indicator functions are evaluated at the root before the event.
        const auto event = std::find(model.modes.begin(), model.modes.end(), kernel::kModeEvent);
        ASSERT_NE(event, model.modes.end());
        EXPECT_EQ(*(event - 1), kernel::kModeIndicators);
    }
}

}  // namespace
