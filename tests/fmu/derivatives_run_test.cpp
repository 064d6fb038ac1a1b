// The derivatives of an instance over its life: what makes the matrices
// stale, the host's input derivatives inside a step, the output derivatives
// after a step, the release of everything at free; and the beam as a host
// sees it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fmu/cosim.h"
#include "fmu/derivatives.h"
#include "fmu/export_layer.h"
#include "fmu/unit_state.h"
#include "fmu/value_access.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "runfiles/cosim_records.h"
#include "tests/fmu/unit_host.h"
#include "tests/support/derivative_model.h"
#include "tests/support/kernel_fixture.h"

extern "C" fmi2Status fmi2GetRealOutputDerivatives(fmi2Component, const fmi2ValueReference[],
                                                   std::size_t, const fmi2Integer[], fmi2Real[]);

namespace {

using kernel::KernelState;
using testsupport::DerivativeModel;

constexpr unsigned kF = 0x05000000u, kX = 0x02000000u, kXd = 0x03000000u;
constexpr unsigned kY = 0x04000000u, kZ = 0x04000001u;

std::string logText;
void collect(int, const char* text, void*) { logText += text != nullptr ? text : ""; }

class DerivativeRun : public ::testing::Test {
protected:
    void SetUp() override {
        logText.clear();
        DerivativeModel::active() = &model;
    }
    void TearDown() override {
        if (c_ != nullptr) (void)fmu::fmuFreeInstance(c_, 1, nullptr, 0);
        DerivativeModel::active() = nullptr;
    }
    KernelState* instance(bool groups = false) {
        const kernel::ModelEntryTable table = model.table(groups);
        c_ = fmu::fmuInstantiate(&table, nullptr, nullptr, "simulator", nullptr, nullptr,
                                 &collect, 1, nullptr, 1);
        EXPECT_NE(c_, nullptr) << logText;
        kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
        e.StartTime = 0;
        e.StopTime = 10;
        e.Tolerance = 1e-9;
        e.Algorithm = kernel::kMethodDassl;
        runfiles::fmuSetExperiment(c_, e);
        // The host gives the inputs.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(fmu::fmuSetValue(c_, fmu::kVrInput, k, model.u0[k]), 1);
        return c_;
    }
    KernelState* initialized(bool groups = false) {
        instance(groups);
        EXPECT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
        return c_;
    }
    double dzdf() {
        const unsigned unknown = kZ, known = kF;
        const double seed = 1;
        double result = 0;
        EXPECT_EQ(fmu::fmuGetDirectionalDerivative(c_, &unknown, 1, &known, 1, &seed, &result), 1)
            << logText;
        return result;
    }

    DerivativeModel model;
    KernelState* c_ = nullptr;
    testsupport::TempDir dir_;
};

// The model asks to terminate in its derivatives from 0.35 on, where DASSL
// evaluates them: the integrator stops at once, without retries.
kernel::DsblockCallFn modelCall = nullptr;
void terminatingDerivatives(int* mode, int* request, double* time, double* x, double* xd,
                            double* u, double* dp, int* ip, int* lp, double* f, double* y,
                            double* w, double* z, double* timeEvents, int* runFlags, void* extra,
                            int* ierr) {
    modelCall(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z, timeEvents, runFlags, extra,
              ierr);
    if (*mode == kernel::kModeDerivatives && *time >= 0.35) *ierr = kernel::kModelTerminate;
}

TEST_F(DerivativeRun, ATerminateRequestInsideTheIntegratorStopsItAtOnce) {
    initialized();
    modelCall = c_->entry.table.dsblockCall;
    c_->entry.table.dsblockCall = &terminatingDerivatives;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached) << logText;
    logText.clear();
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepTerminated) << logText;
    EXPECT_EQ(logText.find("Solver will attempt"), std::string::npos) << logText;
    EXPECT_LT(c_->experiment.time, 0.4);
    c_->entry.table.dsblockCall = modelCall;
}

// The inputs start at their start-value rows; a reset gives them back, and
// a value the host wrote before the initialization is forgotten with it.
TEST_F(DerivativeRun, InputsStartAtTheirStartValues) {
    const kernel::ModelEntryTable table = model.table(false);
    c_ = fmu::fmuInstantiate(&table, nullptr, nullptr, "simulator", nullptr, nullptr, &collect, 1,
                             nullptr, 1);
    ASSERT_NE(c_, nullptr) << logText;
    EXPECT_EQ(fmu::fmuSetValue(c_, fmu::kVrInput, 1, 7e9), 1);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    const double written[4] = {300, 7e9, 250, 4e-6};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fmu::fmuGetValue(c_, fmu::kVrInput, k), written[k]) << k;
    ASSERT_EQ(fmu::fmuReset(c_, 0), 1);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(fmu::fmuGetValue(c_, fmu::kVrInput, k), model.u0[k]) << k;
}

// Two requests at one point compute once; a host write, a step and a reset
// each make the next request compute again.
TEST_F(DerivativeRun, TheMatricesFollowThePoint) {
    initialized();
    const int base = model.evaluations;
    EXPECT_NEAR(dzdf(), 5, 1e-6);
    const int once = model.evaluations - base;
    EXPECT_EQ(once, 10);
    dzdf();
    EXPECT_EQ(model.evaluations - base, once);

    EXPECT_EQ(fmu::fmuSetValue(c_, fmu::kVrInput, 0, 301), 1);
    dzdf();
    EXPECT_EQ(model.evaluations - base, 2 * once);

    EXPECT_NE(fmu::fmuDoStep(c_, 0.1), fmu::kStepFailed) << logText;
    int mark = model.evaluations;
    dzdf();
    EXPECT_EQ(model.evaluations - mark, once);

    EXPECT_EQ(fmu::fmuReset(c_, 0), 1);
    mark = model.evaluations;
    dzdf();
    EXPECT_EQ(model.evaluations - mark, once);
    EXPECT_EQ(fmu::unitGroup(*c_).jacobianStale, 0);
}

// dF/dt = 1 from the start: a step of 0.5 integrates x' = -2x + 3 (F0 + t).
TEST_F(DerivativeRun, InputDerivativesContinueTheInputsInsideAStep) {
    initialized();
    const double x0 = fmu::fmuGetValue(c_, fmu::kVrState, 0);
    const unsigned ref = kF;
    const int order = 1;
    const double slope = 1;
    EXPECT_EQ(fmu::SetRealInputDerivatives(c_, &ref, 1, &order, &slope), 1);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.5), fmu::kStepReached) << logText;
    const double t = 0.5, f0 = 300;
    const double alpha = (3 * f0 - 1.5) / 2, beta = 1.5;
    const double expected = alpha + beta * t + (x0 - alpha) * std::exp(-2 * t);
    EXPECT_NEAR(fmu::fmuGetValue(c_, fmu::kVrState, 0), expected, 1e-5 * std::fabs(expected));
    EXPECT_NEAR(fmu::fmuGetValue(c_, fmu::kVrInput, 0), f0 + t, 1e-9);
    const double constant = 1.5 * f0 + (x0 - 1.5 * f0) * std::exp(-2 * t);
    EXPECT_GT(std::fabs(fmu::fmuGetValue(c_, fmu::kVrState, 0) - constant), 0.1)
        << "the slope was used";
    EXPECT_EQ(c_->exchange.inputDerivativeBaseTime, 0);
    // The next step expands from its own start.
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.25), fmu::kStepReached) << logText;
    EXPECT_EQ(c_->exchange.inputDerivativeBaseTime, 0.5);
    EXPECT_NEAR(c_->exchange.inputDerivatives[0][0], f0 + 0.5, 1e-9);
    EXPECT_NEAR(fmu::fmuGetValue(c_, fmu::kVrInput, 0), f0 + 0.75, 1e-9);
}

// 0 before any step; after one the change of z over the latest integrator
// step, close to dz/dt = 4 x'; requests for 1 then 0 each get their own.
TEST_F(DerivativeRun, OutputDerivativesAfterAStep) {
    initialized();
    const unsigned refs[] = {kZ, kY};
    const int orders[] = {1, 1};
    double values[2] = {-1, -1};
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(c_, refs, 2, orders, values), 1);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.5), fmu::kStepReached) << logText;
    const kernel::HostExchangeGroup& b = c_->exchange;
    ASSERT_LT(b.previousOutputsTime, c_->experiment.time);
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(c_, refs, 2, orders, values), 1);
    const double dt = c_->experiment.time - b.previousOutputsTime;
    const double z = fmu::fmuGetValue(c_, fmu::kVrOutput, 1);
    EXPECT_DOUBLE_EQ(values[0], (z - b.previousOutputs[1]) / dt);
    const double x = fmu::fmuGetValue(c_, fmu::kVrState, 0);
    EXPECT_NEAR(values[0], 4 * (-2 * x + 3 * 300), 0.05 * std::fabs(4 * (-2 * x + 900)));
    EXPECT_EQ(values[1], 0) << "y does not change";
}

// A run that starts later than 0, or starts again after a reset, has no
// earlier outputs until its first step.
TEST_F(DerivativeRun, OutputDerivativesAreZeroUntilTheFirstStepOfEachRun) {
    instance();
    kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
    e.StartTime = 1;
    runfiles::fmuSetExperiment(c_, e);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    const unsigned ref = kZ;
    const int order = 1;
    double value = -1;
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(c_, &ref, 1, &order, &value), 1);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.5), fmu::kStepReached) << logText;
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(c_, &ref, 1, &order, &value), 1);
    EXPECT_NE(value, 0);
    EXPECT_EQ(fmu::fmuReset(c_, 0), 1);
    e.StartTime = 0;
    runfiles::fmuSetExperiment(c_, e);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    EXPECT_EQ(fmu::GetRealOtuputDerivatives(c_, &ref, 1, &order, &value), 1);
    EXPECT_EQ(value, 0);
}

// Input derivatives of order 3 are all released at free (the sanitizer
// build checks nothing is left).
TEST_F(DerivativeRun, FreeReleasesTheDerivatives) {
    initialized(true);
    const unsigned refs[] = {kF, kF + 1, kF + 2};
    const int orders[] = {3, 1, 2};
    const double values[] = {1, 2, 3};
    EXPECT_EQ(fmu::SetRealInputDerivatives(c_, refs, 3, orders, values), 1);
    EXPECT_EQ(c_->exchange.inputDerivativeOrder, 3);
    dzdf();
    EXPECT_EQ(fmu::fmuFreeInstance(c_, 1, nullptr, 0), 1);
    c_ = nullptr;
}

// The beam as a host calls it: y is an auxiliary, so no directional
// derivative can be asked for; references beyond its matrices are refused
// as well; y's output derivative is 0.
class BeamDerivatives : public ::testing::Test {
protected:
    void SetUp() override { unittest::logged().clear(); }
    testsupport::TempDir dir_;
};

TEST_F(BeamDerivatives, AHostAsksTheBeam) {
    fmi2CallbackFunctions callbacks{&unittest::recordingLogger, nullptr, nullptr, nullptr,
                                    nullptr};
    fmi2Component c = fmi2Instantiate("beam", fmi2CoSimulation, fmu::kModelGuid, "", &callbacks, 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, 0, 0, 0, 1, 1), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    struct Case {
        fmi2ValueReference unknown, known;
        fmi2Status status;
        fmi2ValueReference named;
    };
    const Case cases[] = {
        {unittest::kY, unittest::kF, fmi2Error, unittest::kY},  // an auxiliary
        {kY, kX, fmi2Error, kY},                                // output 0 of none
        {kXd, kF, fmi2Error, kF},                               // input 0 of none
        {kXd, unittest::kE, fmi2Error, unittest::kE},           // a parameter
        {kXd, kX, fmi2OK, 0},                                   // the dummy state
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.unknown << " " << k.known);
        // A refused request leaves the instance to a reset.
        ASSERT_EQ(fmi2Reset(c), fmi2OK);
        ASSERT_EQ(fmi2SetupExperiment(c, 0, 0, 0, 1, 1), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        unittest::logged().clear();
        const double seed = 1;
        double result = -1;
        EXPECT_EQ(fmi2GetDirectionalDerivative(c, &k.unknown, 1, &k.known, 1, &seed, &result),
                  k.status);
        if (k.status == fmi2OK) {
            EXPECT_EQ(result, 0) << "the dummy state's A is zero";
            EXPECT_TRUE(unittest::logged().empty());
        } else {
            // One error, one logger call.
            ASSERT_EQ(unittest::logged().size(), 1u);
            EXPECT_EQ(unittest::logged()[0].text,
                      "... Error message from beam\nvalueReference: #i" +
                          std::to_string(k.named) + "# does not refere to derivative or output");
            EXPECT_EQ(unittest::logged()[0].status, fmi2Error);
        }
    }
    const fmi2ValueReference y = unittest::kY;
    const fmi2Integer order = 1;
    double dy = -1;
    EXPECT_EQ(fmi2GetRealOutputDerivatives(c, &y, 1, &order, &dy), fmi2OK);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.5, 1), fmi2OK);
    EXPECT_EQ(fmi2GetRealOutputDerivatives(c, &y, 1, &order, &dy), fmi2OK);
    EXPECT_EQ(dy, 0);
    fmi2FreeInstance(c);
}

// A second instance is refused; the first keeps every entry, the input and
// output derivatives included.
TEST_F(BeamDerivatives, ASecondInstanceIsRefusedAndTheFirstKeepsItsEntries) {
    fmi2CallbackFunctions callbacks{&unittest::recordingLogger, nullptr, nullptr, nullptr,
                                    nullptr};
    fmi2Component first =
        fmi2Instantiate("one", fmi2CoSimulation, fmu::kModelGuid, "", &callbacks, 0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fmi2Instantiate("two", fmi2CoSimulation, fmu::kModelGuid, "", &callbacks, 0, 0),
              nullptr);
    ASSERT_EQ(fmi2SetupExperiment(first, 0, 0, 0, 1, 1), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(first), fmi2OK);
    const fmi2ValueReference y = unittest::kY;
    const fmi2Integer order = 1;
    double value = -1;
    EXPECT_EQ(fmi2GetRealOutputDerivatives(first, &y, 1, &order, &value), fmi2OK);
    EXPECT_EQ(value, 0);
    fmi2FreeInstance(first);
    EXPECT_EQ(fmu::exportLayerState().liveComponent, nullptr);
}

}  // namespace
