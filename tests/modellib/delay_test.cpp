/*
 * Exercises delay buffers, rings of time and value samples that a model fills as it runs and reads
 * back at an earlier time. Ordinary and discrete delays take rows from one table, while derivative
 * buffers and maxid delays are kept in their own. A typical test creates a row, stores samples at
 * chosen times, then checks the value read or looks at the ring itself through the kernel state.
 * The fixture sets up model views and stubbed services before a test and releases the buffers
 * after it, and expected model errors are caught and compared as text.
 */
#include "modellib/delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel/dsblock/model_errors.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/state/kernel_state.h"
#include "modellib/delay_state.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_evaluation.h"
#include "tests/support/model_services_stub.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testsupport::CapturedLog;

class Delays : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        // The kernel works on the fixture's own arrays, so a test can change a run flag and the
        // next call sees it.
        kernel::setModelViews(timeEvents_, runFlags_);
        teststub::resetModelServices();
        state().entry.table.registerTimeEvent = &teststub::registerTimeEvent;
    }
    void TearDown() override {
        // The buffers are reached through the kernel state, so they are released before the base
        // tears that state down.
        modellib::delayFreeAll();
        FreshKernelState::TearDown();
    }
    modellib::DelayGroup& g() { return modellib::delayGroup(state()); }
    // Ids travel as doubles. Adding 0.1 before the cut to int keeps an id slightly under a whole
    // number, such as 2.95, on row 3 instead of row 2.
    modellib::DelayBuffer& row(double id) { return g().delays[static_cast<int>(id + 0.1)]; }
    int& evaluationState() { return runFlags_[3]; }

    // Runs the call as a model evaluation; the error text, or "" without one.
    std::string errorOf(const std::function<void()>& call) {
        return testsupport::evaluate(call).error;
    }

    // The used samples, oldest first.
    static std::vector<double> usedTimes(const modellib::DelayBuffer& b) {
        std::vector<double> t;
        // The end is tested after the push, so the newest sample is included and a ring with a
        // single sample gives one time. The modulo carries the walk over the end of the arrays.
        for (int i = b.first;; i = (i + 1) % b.size) {
            t.push_back(b.times[i]);
            if (i == b.last) break;
        }
        return t;
    }

    double timeEvents_[5] = {0, 0, 1e37, 0, 0};
    int runFlags_[13] = {};
};

// The function under test takes its arguments by pointer; by-value parameters let the tests pass
// literals.
double valueAt(double id, double delayTime, double time) {
    return modellib::variableDelayValue(&id, &delayTime, &time);
}
void store(double id, double time, double u) { modellib::variableDelayStore(&id, &time, &u); }

// Creation puts in two samples of the start value, one at the start time and one at the start time
// less the maximum delay and 1e6, here -1000002. The delay 1000002 thus lands exactly on the
// oldest sample, and -1 asks for time 1, where extending the flat last segment still gives 5.
TEST_F(Delays, FreshBufferIsConstantIntoThePastAndBeyondTheNewestSample) {
    const double id = modellib::delayCreate(2, 10, 0, 5);
    EXPECT_EQ(id, 0.0);
    for (double delayTime : {0.0, 1.0, 2.0, 500000.0, 1000002.0, -1.0}) {
        SCOPED_TRACE(delayTime);
        EXPECT_EQ(valueAt(id, delayTime, 0), 5.0);
    }
    EXPECT_EQ(row(id).maxDelay, -1.0);  // the latest delay time
}

TEST_F(Delays, StoreReplacesEqualTimeAndDiscardsNewerSamples) {
    const double id = modellib::delayCreate(10, 10, 0, 0);
    for (double t : {1.0, 2.0, 3.0}) store(id, t, t);
    // Going back to time 2 drops the sample at 3 and overwrites the one at 2.
    store(id, 2, 20);
    EXPECT_EQ(usedTimes(row(id)), (std::vector<double>{-1000010, 0, 1, 2}));
    EXPECT_EQ(valueAt(id, 0, 2), 20.0);
    // The last two samples are (1, 1) and (2, 20), a slope of 19, so half a second further on
    // gives 20 + 9.5.
    EXPECT_DOUBLE_EQ(valueAt(id, 0, 2.5), 29.5);  // the newest segment extended
    EXPECT_DOUBLE_EQ(valueAt(id, 0.5, 1), 0.5);
}

TEST_F(Delays, FullRingIsThinnedDroppingEveryFourthOldSample) {
    const double id = modellib::delayCreate(100, 10, 0, 0);
    for (int t = 1; t <= 8; ++t) store(id, t, t);
    // Two samples come from creation and eight from the loop, so slots 0 to 9 are all taken and
    // the next store has to make room.
    ASSERT_EQ(row(id).last, 9);
    store(id, 9, 9);
    const auto& b = row(id);
    // Of the ten old samples the second and the sixth, at times 0 and 4, are gone. The eight that
    // remain sit in slots 2 to 9, and the new one wraps round to slot 0.
    EXPECT_EQ(b.first, 2);
    EXPECT_EQ(b.last, 0);
    EXPECT_EQ(usedTimes(b), (std::vector<double>{-1000100, 1, 2, 3, 5, 6, 7, 8, 9}));
    // The sample at time 4 was thinned out, so the value comes from the line between those at 3
    // and 5.
    EXPECT_DOUBLE_EQ(valueAt(id, 5, 9), 4.0);
}

// The limit is the maximum times 1.00001, here 2.00002, so a delay time that exceeds the maximum
// only by rounding passes while 2.0001 does not. A null name is printed as an empty one.
TEST_F(Delays, DelayTimeLimitAllowsTheFactorAndRefusesMore) {
    const double id = modellib::delayCreate(2, 10, 0, 1);
    EXPECT_EQ(errorOf([&] { modellib::variableDelay(id, 2 * 1.00001, 2, 1, 1, "d"); }), "");
    EXPECT_EQ(errorOf([&] { modellib::variableDelay(id, 2.0001, 2, 1, 1, "a.b"); }),
              "Delay time 2.0001 exceeded maximum delay time 2 in \"a.b\"\n");
    EXPECT_EQ(errorOf([&] { modellib::variableDelay(id, 3, 2, 1, 1, nullptr); }),
              "Delay time 3 exceeded maximum delay time 2 in \"\"\n");
}

TEST_F(Delays, TableHoldsTwoThousandRowsThenRefuses) {
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(modellib::delayCreate(1, 2, 0, 0), i);
    EXPECT_EQ(errorOf([] { modellib::delayCreate(1, 2, 0, 0); }),
              "The maximum number of delays (= 2000) is reached.\nNo more delay memory is "
              "available\n");
    // Derivative rows are counted apart: their ids start at 0 although the delay table is already
    // full.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(modellib::derivativeBufferCreate(0, 0), i);
    EXPECT_EQ(errorOf([] { modellib::derivativeBufferCreate(0, 0); }),
              "The maximum number of derivatives (= 2000) is reached.\nNo more delay memory is "
              "available\n");
}

// The oldest sample lies at -1000002 and the read asks for -1000003. The message prints the delay
// with six significant digits, hence 1e+06.
TEST_F(Delays, DelayedTimeBeforeTheOldestSampleIsAnError) {
    const double id = modellib::delayCreate(2, 5, 0, 5);
    EXPECT_EQ(errorOf([&] { valueAt(id, 1000003, 0); }),
              "Extrapolation to past occured in Delay-Block No. 0: \nBuffersize(=5) too small or "
              "DelayTime(=1e+06 sec) too big\nfor chosen simulation settings\nYou might increase "
              "the double Buffersize=... in korvel/source/dsblock5.c");
}

TEST_F(Delays, LinearizationIsRefusedUnlessTheEnvironmentAllowsIt) {
    const double id = modellib::delayCreate(2, 5, 0, 5);
    // Cleared first, because the test process may inherit the variable from its environment.
    unsetenv("XOL_ENABLE_DELAY_LIN");
    evaluationState() = 2;
    EXPECT_EQ(errorOf([&] { valueAt(id, 1, 0); }),
              "A model using delay is linearized; the results would not be correct.\nIf you "
              "really want to get some results you can set the environment variable, "
              "XOL_ENABLE_DELAY_LIN, please contact support for more information.");
    setenv("XOL_ENABLE_DELAY_LIN", "", 1);
    EXPECT_EQ(errorOf([&] { EXPECT_EQ(valueAt(id, 1, 0), 5.0); }), "");
    // The permitted read also changes the evaluation state, from 2 to 1.
    EXPECT_EQ(evaluationState(), 1);
    unsetenv("XOL_ENABLE_DELAY_LIN");
}

TEST_F(Delays, DiscreteStoreKeepsOnlyChanges) {
    double holder = 0;
    int flag = -1;
    modellib::discreteDelayTimeEvents(1, 2, &holder, 10, 0, 1, &flag);
    // The holder keeps the row number plus one, so 0 stands for no row taken yet and 1 for row 0.
    ASSERT_EQ(holder, 1.0);
    const int r = 0;
    modellib::discreteDelayStore(r, 1, 0.5);
    // The value equals the newest stored one, so no sample is added even though the time is new.
    EXPECT_EQ(g().delays[r].last, 0);
    modellib::discreteDelayStore(r, 3, 1);
    modellib::discreteDelayStore(r, 4, 1);  // a change at the newest time replaces it
    EXPECT_EQ(usedTimes(g().delays[r]), (std::vector<double>{-1000002, 1}));
    EXPECT_EQ(g().delays[r].values[1], 4.0);
}

TEST_F(Delays, DiscreteDelayWithTimeEventsSwitchesExactlyAtTheDelayedChange) {
    double holder = 0;
    int flag = -1;
    EXPECT_EQ(modellib::discreteDelayTimeEvents(1, 2, &holder, 10, 0, 1, &flag), 1.0);
    EXPECT_EQ(flag, 0);
    // The input changes at time 1 and comes out 2 later, so the event is due at 3. Until then, as
    // at 2.9 below, the old value must still be returned.
    EXPECT_EQ(modellib::discreteDelayTimeEvents(3, 2, &holder, 10, 1, 1, &flag), 1.0);
    EXPECT_EQ(flag, 0);  // registered
    EXPECT_EQ(teststub::registeredTimeEvents(), std::vector<double>{3.0});
    EXPECT_EQ(modellib::discreteDelayTimeEvents(3, 2, &holder, 10, 2.9, 1, &flag), 1.0);
    EXPECT_EQ(modellib::discreteDelayTimeEvents(3, 2, &holder, 10, 3, 1, &flag), 3.0);
    EXPECT_EQ(flag, 0);
    // Without accept nothing is stored or searched.
    EXPECT_EQ(modellib::discreteDelayTimeEvents(7, 2, &holder, 10, 4, 0, &flag), 3.0);
    EXPECT_EQ(g().delays[0].last, 1);
    // No time-event block to register in: the pending change is flagged.
    kernel::setModelViews(nullptr, runFlags_);
    // This change is stored at time 5 and due at 7, so it is still pending when the call returns.
    modellib::discreteDelayTimeEvents(5, 2, &holder, 10, 5, 1, &flag);
    EXPECT_EQ(flag, 1);
}

// The samples are at -1e6, 1 and 2. A result of 0 means no change later than the given time, and 1
// means nextTime holds one. The row's cursor survives between searches and ends on the sample in
// force at the given time, so a search may have to move it either way.
TEST_F(Delays, DiscreteSearchGivesTheNextChangeInBothDirections) {
    double holder = 0;
    int flag = 0;
    modellib::discreteDelayTimeEvents(1, 0, &holder, 10, 0, 1, &flag);
    modellib::discreteDelayStore(0, 3, 1);
    modellib::discreteDelayStore(0, 5, 2);
    double nextTime = -1;
    EXPECT_EQ(modellib::discreteDelaySearch(0, 2.5, &nextTime), 0);
    EXPECT_EQ(modellib::discreteDelaySearch(0, 0.5, &nextTime), 1);  // cursor moves back
    EXPECT_EQ(nextTime, 1.0);
    EXPECT_EQ(g().delays[0].current, 0);
    EXPECT_EQ(modellib::discreteDelaySearch(0, 1.5, &nextTime), 1);  // and forward
    EXPECT_EQ(nextTime, 2.0);
    EXPECT_EQ(g().delays[0].current, 1);
}

// Ordered comparisons with NaN are false, so a search steered by times alone might not find a
// place to stop. It has to end at the newest sample.
TEST_F(Delays, DiscreteSearchEndsWhenASampleTimeIsNaN) {
    double holder = 0;
    int flag = 0;
    modellib::discreteDelayTimeEvents(1, 0, &holder, 2, 0, 1, &flag);
    modellib::discreteDelayStore(0, 5, std::nan(""));
    double nextTime = 0;
    EXPECT_EQ(modellib::discreteDelaySearch(0, 0.5, &nextTime), 1);
    EXPECT_EQ(g().delays[0].current, g().delays[0].last);
}

TEST_F(Delays, DiscreteDelayCrossingsGiveDistanceAndBothCrossingFunctions) {
    double holder = 0, distance = 0, crossing[2] = {};
    int changed = 0;
    EXPECT_EQ(modellib::discreteDelayCrossings(1, 2, &holder, 10, 0, 1, &distance, 0, 0, 0,
                                               crossing, &changed),
              1.0);
    // The distance is the delayed time less the time of the sample in force: -2 - (-1000002) =
    // 1e6. crossing[0] is its negative. crossing[1] is the time left until the next stored change,
    // or 1 when there is none.
    EXPECT_EQ(distance, 1000000.0);
    EXPECT_EQ(crossing[0], -1000000.0);
    EXPECT_EQ(crossing[1], 1.0);
    modellib::discreteDelayCrossings(3, 2, &holder, 10, 1, 1, &distance, 0, 0, 0, crossing,
                                     &changed);
    EXPECT_EQ(changed, 0);
    // The delayed time is 1 - 2 = -1 and the next change is at 1, so 2 remain.
    EXPECT_DOUBLE_EQ(crossing[1], 2.0);
    EXPECT_EQ(modellib::discreteDelayCrossings(3, 2, &holder, 10, 3.5, 1, &distance, 0, 0, 0,
                                               crossing, &changed),
              3.0);
    EXPECT_EQ(changed, 1);
    // The delayed time 3.5 - 2 = 1.5 is 0.5 past the change at 1, and no later change is stored.
    EXPECT_DOUBLE_EQ(distance, 0.5);
    EXPECT_DOUBLE_EQ(crossing[0], -0.5);
    EXPECT_EQ(crossing[1], 1.0);
}

TEST_F(Delays, DerivativeFromTwoSamplesAndNoStoreWithinTheTolerance) {
    const double id = modellib::derivativeBufferCreate(0, 0);
    double t = 1, u = 2;
    modellib::derivativeStore(&id, &t, &u);
    EXPECT_EQ(modellib::derivativeSlope(&id, &t), 2.0);
    // Taken as a separate sample, this point would give a slope of 98 / 5e-12, about 2e13.
    double t2 = 1 + 5e-12, u2 = 100;
    modellib::derivativeStore(&id, &t2, &u2);
    EXPECT_EQ(modellib::delayGroup(state()).derivativeDelays[0].last, 2);
    EXPECT_EQ(modellib::delayGroup(state()).derivativeDelays[0].values[2], 2.0);
}

TEST_F(Delays, DerivativeAfterARetryFarBackUsesNoDiscardedSample) {
    const double id = modellib::derivativeBufferCreate(0, 0);
    // The samples at 2 and 3 must not take part in the retry below: the slope is (2 - 1) / (1.5 -
    // 1) = 2, measured from the sample at 1.
    for (double t : {1.0, 2.0, 3.0}) modellib::derivativeFromSamples(id, t, t * t);
    // A rejected step retried before the two newest samples: (1.5, 2) follows (1, 1).
    EXPECT_DOUBLE_EQ(modellib::derivativeFromSamples(id, 1.5, 2), 2.0);
    const double did = modellib::delayCreate(1, 10, 0, 0);
    for (double t : {1.0, 2.0, 3.0}) {
        modellib::delayTableDerivativeStore(&did, &t, &t);
        modellib::delayTableDerivativeSlope(&did, &t);
    }
    const double back = 1.5, u = 4;
    modellib::delayTableDerivativeStore(&did, &back, &u);
    // The partner is again the sample at 1, so (4 - 1) / (1.5 - 1) gives 6.
    EXPECT_DOUBLE_EQ(modellib::delayTableDerivativeSlope(&did, &back), 6.0);
}

// The buffer starts at (0, 0), which lies on the ramp, so the slope is 3 from the first store on.
// The 23 stores reuse the slots several times, and the tolerance covers the rounding in 0.1 * i.
TEST_F(Delays, DerivativeOfARampStaysExactWhileTheRingWraps) {
    const double id = modellib::derivativeBufferCreate(0, 0);
    for (int i = 1; i <= 23; ++i) {
        const double t = 0.1 * i;
        SCOPED_TRACE(t);
        EXPECT_NEAR(modellib::derivativeFromSamples(id, t, 3 * t), 3.0, 1e-9);
    }
}

// While allocation is open, a call takes a new row. Afterwards the calls cycle through the
// existing rows, so a model has to make them in the same order in each pass. With two rows the
// third call is back at row 0 and overwrites its delay with 3.
TEST_F(Delays, MaxidIdsFollowCallOrderAndRepeatAfterAllocationEnds) {
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(modellib::maxidDelayId(2, 10, 0), 1.0);
    modellib::delayEndAllocation();
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(modellib::maxidDelayId(2, 10, 0), 1.0);
    EXPECT_EQ(modellib::maxidDelayId(3, 10, 0), 0.0);
    EXPECT_EQ(g().maxidDelays[0].maxDelay, 3.0);
    EXPECT_EQ(g().maxidCount, 2);
}

// The kernel's start adapter only counts the model's start: the first use of
// the delay tables after it closes the allocation, once per start.
TEST_F(Delays, AModelStartClosesTheMaxidAllocation) {
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(modellib::maxidDelayId(2, 10, 0), 1.0);
    ++state().entry.adapters.modelStarts;
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(modellib::maxidDelayId(2, 10, 0), 1.0);
    EXPECT_EQ(g().maxidMode, 0);
    modellib::maxidDelayFreeAll();  // the model instance's reset
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(modellib::maxidDelayId(2, 10, 0), 1.0);
    // Had the start counted earlier closed the allocation again after two ids, this call would
    // have wrapped to 0. Getting 2 shows that one start is used only once.
    EXPECT_EQ(modellib::maxidDelayId(3, 10, 0), 2.0) << "still allocating until the next start";
    ++state().entry.adapters.modelStarts;
    EXPECT_EQ(modellib::maxidDelayId(1, 10, 0), 0.0);
    EXPECT_EQ(g().maxidCount, 3);
}

TEST_F(Delays, MaxidDelayOfARampAndItsClampedExtrapolation) {
    EXPECT_EQ(modellib::maxidDelay(1, 0, 0, 100), 0.0);
    modellib::delayEndAllocation();
    for (int i = 1; i <= 10; ++i) {
        const double t = 0.5 * i;
        // Until t = 1 the delayed time is not past the start at 0, so the start value is held.
        EXPECT_DOUBLE_EQ(modellib::maxidDelay(1, t, t, 100), t < 1 ? 0.0 : t - 1);
    }
    // A negative delay reaches into the future: warned, and clamped to the newest value.
    CaptureStdout();
    const double id = 0, t = 5;
    g().maxidDelays[0].maxDelay = -1;
    EXPECT_EQ(modellib::maxidDelayValue(&id, &t), 5.0);
    EXPECT_EQ(GetCapturedStdout(), "Warning: Extrapolation to future 6 at time 5 \n");
}

TEST_F(Delays, MaxidPastExtrapolationWarnsAndStaysInsideTheOldestSegment) {
    modellib::maxidDelay(0.5, 0, 0, 2);
    modellib::delayEndAllocation();
    for (double t : {1.0, 2.0}) modellib::maxidDelay(0.5, t, t, 2);
    const double id = 0, t = 2;
    // With room for two samples, only those at 1 and 2 are left. A delay of 1.5 asks for time 0.5,
    // and the result is held at the value stored at 1.
    g().maxidDelays[0].maxDelay = 1.5;
    CaptureStdout();
    EXPECT_EQ(modellib::maxidDelayValue(&id, &t), 1.0);
    EXPECT_EQ(GetCapturedStdout(), "Warning: Extrapolation to past 0.5 at 2 \n");
}

TEST_F(Delays, MaxidFutureLimitAndAllocationStopAtTheLastRow) {
    CapturedLog log;
    modellib::maxidDelayId(-500, 2, 0);
    EXPECT_EQ(g().maxidDelays[0].maxDelay, -100.0);
    // Row 0 is already taken, so this fills rows 1 to 999 and leaves the table exactly full.
    for (int i = 1; i < 1000; ++i) ASSERT_EQ(modellib::maxidDelayId(1, 2, 0), i);
    EXPECT_EQ(modellib::maxidDelayId(1, 2, 0), 0.0);  // shares the first row, allocates nothing
    EXPECT_EQ(g().maxidCount, 1000);
    EXPECT_EQ(log.all(),
              "Extrapolation limit into future exeeded; DelayTime < -100s\n"
              "Maximum number of delays (maxid) exeeded\n");
    // Freeing also rewinds the id counter and reopens allocation, so the next model can fill the
    // table from row 0.
    modellib::delayFreeAll();
    EXPECT_EQ(g().maxidCount, 0);
    EXPECT_EQ(g().nextMaxid, 0);
    EXPECT_EQ(g().maxidMode, 1);
    EXPECT_EQ(g().maxidDelays[0].times, nullptr);
}

// With no older sample left to join on to, the ring starts over as it does on creation: the new
// value is placed at the new time and at that time less the maximum delay and 1e6, so -2000000 is
// paired with -3000001.
TEST_F(Delays, AStoreBeforeEverySampleRestartsTheHistory) {
    const double id = modellib::delayCreate(1, 10, 0, 7);
    store(id, 5, 8);
    store(id, -2000000, 3);  // before the oldest sample
    const auto& b = row(id);
    EXPECT_EQ(usedTimes(b), (std::vector<double>{-3000001, -2000000}));
    EXPECT_EQ(valueAt(id, 1, -2000000), 3.0);
    // A full ring has no free slot to stop at: the walk back must end at the oldest sample.
    const double full = modellib::delayCreate(0, 5, 0, 0);
    for (double t : {1.0, 2.0, 3.0}) modellib::delayStore(&full, &t, &t);
    ASSERT_EQ(row(full).last, 4);
    const double early = -5e6, u = 2;
    modellib::delayStore(&full, &early, &u);
    EXPECT_EQ(usedTimes(row(full)), (std::vector<double>{-6e6, -5e6}));
    // A derivative ring that wrapped has no oldest mark; the walk back is bounded.
    const double did = modellib::derivativeBufferCreate(0, 0);
    for (double t : {1.0, 2.0, 3.0, 4.0}) modellib::derivativeFromSamples(did, t, t);
    // The history restarts flat at the new value, so the slope is 0 and not one measured against a
    // discarded sample.
    EXPECT_EQ(modellib::derivativeFromSamples(did, -1, 6), 0.0);
    double holder = 0;
    int flag = 0;
    // The two delays created above hold rows 0 and 1, so this one gets row 2.
    modellib::discreteDelayTimeEvents(1, 1, &holder, 4, 0, 1, &flag);
    modellib::discreteDelayStore(2, 9, -5e6);
    EXPECT_EQ(g().delays[2].values[g().delays[2].current], 9.0);
}

TEST_F(Delays, SmallBufferSizesAreRaisedSoThinningKeepsHistory) {
    const double id = modellib::delayCreate(1, 1, 0, 0);
    EXPECT_EQ(row(id).size, 5);
    for (int i = 1; i <= 200; ++i) {
        const double t = 0.01 * i;
        store(id, t, t);
        // Thinning may have removed the samples around this time, so only the range is checked.
        // Stored values are 0 or lie on the ramp, and interpolating between them cannot leave 0 to
        // t except by rounding.
        const double v = valueAt(id, 0.03, t);
        ASSERT_GE(v, -1e-12);
        ASSERT_LE(v, t);
    }
    double holder = 0;
    int flag = 0;
    modellib::discreteDelayTimeEvents(1, 1, &holder, 0, 0, 1, &flag);
    EXPECT_EQ(g().delays[1].size, 2);
    EXPECT_EQ(g().maxidDelays[static_cast<int>(modellib::maxidDelayId(1, -3, 0))].size, 2);
    // Converting NaN or a double outside the int range to int is undefined in C++, so the size has
    // to be bounded before the cast.
    EXPECT_EQ(row(modellib::delayCreate(1, -1e300, 0, 0)).size, 5);
    EXPECT_EQ(row(modellib::delayCreate(1, std::nan(""), 0, 0)).size, 5);
    // The size is capped at the largest int, as the message shows, and the memory for it is then
    // refused.
    EXPECT_EQ(errorOf([] { modellib::delayCreate(1, 1e12, 0, 0); }),
              "Failed to allocate memory for delay.\n You might decrease the number of delays\n"
              "  or the 'double Buffersize=2147483647;' in korvel/source/dsblock5.c\n");
    // Three ordinary delays and one discrete delay make rows 0 to 3; the maxid delay is not
    // counted here.
    EXPECT_EQ(g().lastDelay, 3);  // the refused row is not taken
}

// The range in a message ends at the last row in use, so an empty table prints 0..-1. One delay
// row is made up front, which keeps the delay cases apart from the derivative and maxid cases,
// whose tables are still empty.
TEST_F(Delays, BadIdsRaiseModelErrors) {
    modellib::delayCreate(1, 5, 0, 0);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    const double bad = 5, negative = -1, zero = 0, t = 0, nanId = std::nan("");
    const Case cases[] = {
        {"value", [&] { modellib::variableDelayValue(&bad, &t, &t); },
         "Delay id 5 does not name a delay buffer (rows in use: 0..0)\n"},
        {"store", [&] { modellib::delayStore(&negative, &t, &t); },
         "Delay id -1 does not name a delay buffer (rows in use: 0..0)\n"},
        {"discrete", [&] { modellib::discreteDelayStore(3, 0, 0); },
         "Delay id 3 does not name a delay buffer (rows in use: 0..0)\n"},
        {"derivative", [&] { modellib::derivativeSlope(&zero, &t); },
         "Derivative id 0 does not name a derivative buffer (rows in use: 0..-1)\n"},
        {"maxid", [&] { modellib::maxidDelayValue(&zero, &t); },
         "maxid delay id 0 does not name a buffer (ids in use: 0..-1)\n"},
        {"nan", [&] { modellib::variableDelayStore(&nanId, &t, &t); },
         "Delay id nan does not name a delay buffer (rows in use: 0..0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.call), c.text);
    }
    modellib::delayFreeAll();
    EXPECT_EQ(errorOf([&] { modellib::delayStore(&zero, &t, &t); }),
              "Delay id 0 does not name a delay buffer (rows in use: 0..-1)\n");
    // After this, ids come from cycling through the allocated rows. With none to cycle through,
    // the evaluation needs an error of its own.
    modellib::delayEndAllocation();
    EXPECT_EQ(errorOf([] { modellib::maxidDelay(1, 0, 0, 5); }),
              "A maxid delay is evaluated but none was allocated.\n");
}

TEST_F(Delays, MaxidAndOrdinaryDelaysKeepApartAcrossModelResets) {
    // Like the model's reset, the stand-in releases the delay buffers.
    teststub::setResetAction(&modellib::delayFreeAll);
    // Ids must start at 0 again in each run. The two delayed ramps differ by an offset of 100, so
    // a read from the wrong buffer would show, and 40 stores into rings of 20 make the slots be
    // reused.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const double id = modellib::delayCreate(1, 20, 0, 0);
        EXPECT_EQ(id, 0.0);
        modellib::maxidDelay(0.5, 0, 100, 20);
        const double did = modellib::derivativeBufferCreate(0, 0);
        modellib::delayEndAllocation();
        for (int i = 1; i <= 40; ++i) {
            const double t = 0.1 * i;
            const double ordinary = modellib::variableDelay(id, 1, 1, t, t, "x");
            const double viaMaxid = modellib::maxidDelay(0.5, t, 100 + t, 20);
            modellib::derivativeFromSamples(did, t, 2 * t);
            // From here on both delayed times, t - 1 and t - 0.5, lie after the start, where the
            // stored input is a plain ramp.
            if (t >= 1.5) {
                EXPECT_NEAR(ordinary, t - 1, 1e-9);
                EXPECT_NEAR(viaMaxid, 100 + t - 0.5, 1e-9);
            }
        }
        kernel::resetModelInstance();
        EXPECT_EQ(g().lastDelay, -1);
        EXPECT_EQ(g().lastDerivativeDelay, -1);
        EXPECT_EQ(g().maxidCount, 0);
        EXPECT_EQ(g().maxidMode, 1);
    }
}

}  // namespace
