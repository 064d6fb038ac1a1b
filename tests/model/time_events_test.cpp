// Time events, sample() and the crossing step prediction of the runtime.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dsblock/model_errors.h"
#include "kernel/state/kernel_state.h"
#include "model/model_instance.h"
#include "model/model_runtime.h"
#include "model/model_services.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

class TimeEvents : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        instance_ = std::make_unique<model::ModelInstance>();
        model::resetModelInstanceOf(instance_.get());
        instance_->timeEvents = block_;
    }
    model::ModelInstance& m() { return *instance_; }

    // Before event calls the driver leaves no event registered.
    double block_[5] = {0, 1, 1e100, 0, 0};
    std::unique_ptr<model::ModelInstance> instance_;
};

TEST_F(TimeEvents, RegistrationKeepsTheEarliestAndMergesNearlyEqualRequests) {
    const double justAfterOne = std::nextafter(1.0, 2.0);
    struct Case {
        const char* name;
        std::vector<double> requests;
        std::vector<double> answers;
        double next;
    };
    const Case cases[] = {
        {"the later of two nearly equal", {1.0, justAfterOne}, {1.0, justAfterOne}, justAfterOne},
        {"a later one changes nothing", {1.0, 2.0}, {1.0, 2.0}, 1.0},
        {"an earlier one lowers it", {1.0, 0.5}, {1.0, 0.5}, 0.5},
        {"a first one below the calendar", {3.0}, {3.0}, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block_[2] = 1e100;
        for (std::size_t k = 0; k < c.requests.size(); ++k)
            EXPECT_EQ(model::registerTimeEventOf(c.requests[k], &m()), c.answers[k]) << k;
        EXPECT_EQ(block_[2], c.next);
    }
}

TEST_F(TimeEvents, DefaultInstanceRegistersInTheKernelsBlock) {
    double kernelBlock[5] = {0, 1, 1e37, 0, 0};
    kernel::setModelViews(kernelBlock, nullptr);
    model::resetModelInstance();
    EXPECT_EQ(model::registerTimeEvent(2.5), 2.5);
    EXPECT_EQ(kernelBlock[2], 2.5);
    // Before the model is set up there is no calendar to change.
    kernel::setModelViews(nullptr, nullptr);
    EXPECT_EQ(model::registerTimeEvent(1.0), 1.0);
}

TEST_F(TimeEvents, SampleFiresOnceInTheFirstIterationAndRegistersTheNextTick) {
    m().iteration = 1;
    EXPECT_EQ(model::sampleEvent(&m(), 0.3, 0, 0.1, 0, 0, 1), 1);
    EXPECT_EQ(block_[2], 0.4);
    // Later iterations of the same event: no second firing.
    m().iteration = 2;
    EXPECT_EQ(model::sampleEvent(&m(), 0.3, 0, 0.1, 0, 0, 1), 0);
    EXPECT_EQ(block_[2], 0.4);

    // A sample first met in the second iteration does not fire there.
    model::resetModelInstanceOf(&m());
    block_[2] = 1e100;
    m().iteration = 2;
    EXPECT_EQ(model::sampleEvent(&m(), 0.3, 0, 0.1, 0, 0, 1), 0);
    EXPECT_EQ(block_[2], 0.4);

    // Between events nothing fires or is registered.
    model::resetModelInstanceOf(&m());
    block_[2] = 1e100;
    m().iteration = 1;
    EXPECT_EQ(model::sampleEvent(&m(), 0.3, 0, 0.1, 0, 0, 0), 0);
    EXPECT_EQ(block_[2], 1e100);
}

TEST_F(TimeEvents, PositiveAndShiftedSamples) {
    m().iteration = 1;
    EXPECT_EQ(model::samplePositive(&m(), 0.3, 0, 0.1, 0, 0, 1), 1);
    EXPECT_EQ(block_[2], 0.4);
    // Every second tick: with shift 0 the ticks 1, 3, 5, ... (0.1, 0.3, ...),
    // with shift 1 the ticks 0, 2, 4, ...; the next firing is registered.
    struct Case {
        const char* name;
        double t;
        int shift;
        int fired;
        double next;
    };
    const Case cases[] = {{"0.3, shift 0", 0.3, 0, 1, 0.5},
                          {"0.4, shift 0", 0.4, 0, 0, 0.5},
                          {"0.4, shift 1", 0.4, 1, 1, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::resetModelInstanceOf(&m());
        block_[2] = 1e100;
        EXPECT_EQ(model::sampleShifted(&m(), c.t, 0, 0.1, c.shift, 2, 0, 0, 1), c.fired);
        EXPECT_NEAR(block_[2], c.next, 1e-15);
    }
}

TEST_F(TimeEvents, NonPositiveSampleIntervalIsAModelError) {
    struct Case {
        const char* name;
        double interval;
        int factor;
    };
    for (const Case c : {Case{"interval 0", 0, 1}, Case{"negative interval", -0.1, 1},
                         Case{"factor 0", 0.1, 0}}) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const int status = kernel::runModelEvaluation([&] {
            if (c.factor == 1)
                model::samplePositive(&m(), 0.3, 0, c.interval, 0, 0, 1);
            else
                model::sampleShifted(&m(), 0.3, 0, c.interval, 0, c.factor, 0, 0, 1);
        });
        EXPECT_EQ(status, 1);
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[1].second, "Sample did not have positive sample interval");
    }
}

class CrossingPrediction : public TimeEvents {
protected:
    // One call of the prediction at t with both values of function 0 at v;
    // returns the step factor.
    double at(double t, double v, int initial = 0, int event = 0) {
        const double c[2] = {v, v};
        derivative_ = 1;
        model::predictCrossingStep(&m(), t, initial, event, c, 1, &derivative_, 1, block_);
        return block_[1];
    }
    double derivative_ = 1;
};

TEST_F(CrossingPrediction, LinearlyFallingValueShrinksOneStepAndRestoresTheGrid) {
    m().crossings[0].hysteresis = 1;
    block_[2] = 1e37;
    EXPECT_EQ(at(0.0, 0.5, 1, 1), 1.0);
    EXPECT_EQ(at(0.1, 0.3), 1.0);  // the crossing is more than a step away
    // The zero is half a step ahead; the factor ends the step just after it.
    const double factor = at(0.2, 0.1);
    EXPECT_NEAR(factor, 0.54, 1e-12);
    EXPECT_EQ(derivative_, factor);
    EXPECT_NEAR(m().scaledStep, factor * 0.1, 1e-15);
    EXPECT_EQ(at(0.3, -0.1), 2 - factor);
    EXPECT_EQ(derivative_, 2 - factor);
    EXPECT_EQ(at(0.4, -0.3), 1.0);
}

TEST_F(CrossingPrediction, TimeEventWithinTwoStepsSetsTheFactor) {
    struct Case {
        const char* name;
        double nextEvent;
        double factor;
    };
    const Case cases[] = {{"half a step ahead", 0.15, 0.5}, {"none near", 1e37, 1.0},
                          {"beyond two steps", 0.35, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block_[2] = c.nextEvent;
        at(0.0, 0, 1, 1);  // no crossing function takes part
        EXPECT_NEAR(at(0.1, 0), c.factor, 1e-12);
    }
}

}  // namespace
