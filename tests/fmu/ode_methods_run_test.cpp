// The methods as a co-simulation host drives them: the derivative test model
// (x' = -2x + 3F) by each method, with a host that varies its step, and with
// tolerances tighter than the methods take.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fmu/cosim.h"
#include "fmu/export_layer.h"
#include "fmu/value_access.h"
#include "integrators/registration.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "runfiles/cosim_records.h"
#include "tests/support/derivative_model.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/stand_in_method.h"

namespace {

using testsupport::DerivativeModel;

std::string logText;
void collect(int, const char* text, void*) { logText += text != nullptr ? text : ""; }

// An instance of the model from 0 to stopTime with the method, initialized
// with the model's inputs; null (and the log) when it could not be had.
kernel::KernelState* initialized(DerivativeModel& model, int method, double stopTime,
                                 double tolerance, double fixedStep) {
    logText.clear();
    DerivativeModel::active() = &model;
    const kernel::ModelEntryTable table = model.table(false);
    kernel::KernelState* s = fmu::fmuInstantiate(&table, nullptr, nullptr, "simulator", nullptr,
                                                 nullptr, &collect, 1, nullptr, 1);
    if (s == nullptr) return nullptr;
    kernel::ExperimentRecord e = runfiles::fmuGetExperiment(s);
    e.StartTime = 0;
    e.StopTime = stopTime;
    e.Tolerance = tolerance;
    e.Algorithm = method;
    if (kernel::isFixedStepMethod(method)) e.MaxFixedStep = fixedStep;
    runfiles::fmuSetExperiment(s, e);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fmu::fmuSetValue(s, fmu::kVrInput, k, model.u0[k]), 1);
    EXPECT_EQ(fmu::fmuEnterInitialization(s), 1) << logText;
    return s;
}

// Steps of 0.1, 0.05 and 0.1 end where the host asked, never behind the last
// end, and x follows 450 + (x0 - 450) exp(-2t) to each method's accuracy
// (the fixed-step methods on the host's own steps).
TEST(OdeMethodsRun, EachMethodFollowsTheHostsSteps) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    struct Case {
        int method;
        double relative;  // accepted relative error of x
    };
    const Case cases[] = {{kernel::kMethodDeabm, 1e-5},  {kernel::kMethodDopri5, 1e-5},
                          {kernel::kMethodDopri8, 1e-5}, {kernel::kMethodGrk4t, 1e-5},
                          {kernel::kMethodEuler, 0.15},  {kernel::kMethodRkfix2, 2e-2},
                          {kernel::kMethodRkfix3, 2e-3}, {kernel::kMethodRkfix4, 2e-4}};
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kernel::methodNameOf(c.method)));
        DerivativeModel model;
        // The fixed step is the host's first step; its shorter step then
        // replaces it.
        kernel::KernelState* s = initialized(model, c.method, 10, 1e-8, 0.1);
        ASSERT_NE(s, nullptr) << logText;
        const double x0 = fmu::fmuGetValue(s, fmu::kVrState, 0);
        double end = 0;
        for (double h : {0.1, 0.05, 0.1}) {
            end += h;
            ASSERT_EQ(fmu::fmuDoStep(s, h), fmu::kStepReached) << logText;
            EXPECT_NEAR(s->experiment.time, end, 1e-9);
            const double exact = 450 + (x0 - 450) * std::exp(-2 * end);
            EXPECT_NEAR(fmu::fmuGetValue(s, fmu::kVrState, 0), exact,
                        c.relative * std::fabs(exact));
        }
        EXPECT_EQ(fmu::fmuFreeInstance(s, 1, nullptr, 0), 1);
        DerivativeModel::active() = nullptr;
    }
}

// A host step shorter than the fixed step is one step of its own length, in
// that call only: the next step of the fixed step's length is one Euler step
// again (x' = -2x + 3F), by both the step and the run to an absolute time.
TEST(OdeMethodsRun, AShortStepDoesNotShortenTheNextOnes) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::TempDir dir;
    const auto euler = [](double x, double h) { return x + h * (-2 * x + 3 * 300.0); };
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "fmuRunTo" : "fmuDoStep");
        DerivativeModel model;
        kernel::KernelState* s = initialized(model, kernel::kMethodEuler, 10, 1e-6, 0.1);
        ASSERT_NE(s, nullptr) << logText;
        double x = fmu::fmuGetValue(s, fmu::kVrState, 0);
        double end = 0;
        for (const double h : {0.05, 0.1, 0.1}) {
            end += h;
            ASSERT_EQ(absolute ? fmu::fmuRunTo(s, end) : fmu::fmuDoStep(s, h), fmu::kStepReached)
                << logText;
            x = euler(x, h);
            EXPECT_NEAR(fmu::fmuGetValue(s, fmu::kVrState, 0), x, 1e-12 * x) << end;
        }
        EXPECT_EQ(fmu::fmuFreeInstance(s, 1, nullptr, 0), 1);
        DerivativeModel::active() = nullptr;
    }
}

// Every registered method (a stand-in for a new one among them; the inline
// ones take inline models only) at tolerances below what it takes: the unit
// raises them and steps on to the method's accuracy, never failing the step.
TEST(OdeMethodsRun, EveryMethodStepsOnWithTheTightestTolerances) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    const kernel::MethodTable registered = kernel::methodTable();
    testsupport::registerStandInMethod();
    testsupport::TempDir dir;
    for (double tolerance : {1e-13, 1e-15, 1e-16}) {
        for (const int method : testsupport::registeredOdeMethods()) {
            SCOPED_TRACE(std::to_string(tolerance) + " " + std::string(kernel::methodNameOf(method)));
            DerivativeModel model;
            kernel::KernelState* s = initialized(model, method, 1, tolerance, 1e-3);
            ASSERT_NE(s, nullptr) << logText;
            const double x0 = fmu::fmuGetValue(s, fmu::kVrState, 0);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fmu::fmuDoStep(s, 0.25), fmu::kStepReached) << logText;
            const double exact = 450 + (x0 - 450) * std::exp(-2.0);
            const double accuracy = kernel::isFixedStepMethod(method) ? 1e-3 : 1e-9;
            EXPECT_NEAR(fmu::fmuGetValue(s, fmu::kVrState, 0), exact, accuracy * exact);
            EXPECT_EQ(logText.find("Error"), std::string::npos) << logText;
            EXPECT_EQ(fmu::fmuFreeInstance(s, 1, nullptr, 0), 1);
            DerivativeModel::active() = nullptr;
        }
    }
    kernel::methodTable() = registered;
}

}  // namespace
