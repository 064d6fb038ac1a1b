// Every method through the integration driver on one problem: the counters
// it reports, checked against what the test's own model saw, and the
// tightest tolerances.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrators/registration.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/integration_report.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using testsupport::CapturedLog;

// s' = -50 (s - cos 20t) - 20 sin 20t, s(0) = 1: the solution cos 20t,
// stiff enough for the matrix methods to form Jacobians by differences, and
// more than one call's 500 steps for every variable-step method.
int g_derivativeCalls = 0;

void relaxationCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                    double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                    double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    if (*mode != kernel::kModeDerivatives || f == nullptr || x == nullptr) return;
    ++g_derivativeCalls;
    const double t = *time;
    f[0] = -50 * (x[0] - std::cos(20 * t)) - 20 * std::sin(20 * t);
}

// The beam's declarations with the state starting at 2.
void relaxationBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                      double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                      int* ierr) {
    testsupport::beamBlockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
    if (*iopt == 3 && x != nullptr) x[0] = 2;
}

class DriverMethods : public testsupport::DriverFixture {
protected:
    // The relaxation model in place of the beam.
    void installRelaxation() {
        g_derivativeCalls = 0;
        model = testsupport::BeamModel{};
        model.ownState = true;
        model.parts[0] = 1;
        model.dim[11] = 1;
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = &relaxationCall;
        table.blockB = &relaxationBlockB;
        kernel::installModelEntryTable(table);
    }
};

// The number of the end report's line that starts with label.
double reported(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label);
    if (at == std::string::npos) return -1;
    return std::stod(log.substr(log.find(':', at) + 1));
}

// Every method on one problem, through the driver: the evaluations it counts
// are the model's (a DAE method's consistent start is the driver's own), the
// steps it counts and the step range of the end report fit the interval, and
// the solution is right. IDASSL takes only inline models and has its own
// test.
TEST_F(DriverMethods, EveryMethodCountsWhatItsModelSaw) {
    integrators::registerIntegrators();
    constexpr double kEnd = 5;
    for (int method = 1; method <= kernel::lastMethodNumber(); ++method) {
        if (method == kernel::kMethodIdassl) continue;
        SCOPED_TRACE(method);
        installRelaxation();
        CapturedLog log;
        ASSERT_EQ(setUpRun([method](kernel::KernelState& s) {
                      kernel::ExperimentGroup& e = s.experiment;
                      e.StopTime = kEnd;
                      e.nInterval = 1;
                      e.Algorithm = method;
                      e.hmax = 5e-3;
                      e.MaxFixedStep = 5e-3;
                      e.Tolerance = 1e-8;
                  }),
                  0)
            << log.all();
        g_derivativeCalls = 0;
        const std::vector<testsupport::DriverReturn> r = runToEnd(5000);
        ASSERT_EQ(r.back().status, 1) << log.all();
        const int mode = kernel::kReportEnd;
        kernel::reportIntegration(&mode);
        kernel::IntegratorInterface& g = state().integrator;
        const kernel::DriverState& d = state().driver;
        const std::string text = log.all();
        const int evaluations = d.fEvaluations;
        const int steps = g.stats(kernel::stats::kSteps);
        const bool daeStart = method == kernel::kMethodDassl || method == kernel::kMethodOdassl;
        EXPECT_EQ(g.stats(kernel::stats::kEvaluations), evaluations);
        EXPECT_EQ(g_derivativeCalls, evaluations + (daeStart ? 1 : 0));
        EXPECT_EQ(reported(text, "Number of F-evaluations"), evaluations);
        EXPECT_EQ(reported(text, "Number of (successful) steps"), steps);
        const double smallest = reported(text, "Minimum integration stepsize");
        const double largest = reported(text, "Maximum integration stepsize");
        EXPECT_GT(smallest, 0);
        EXPECT_LE(smallest, largest);
        EXPECT_LE(steps * smallest, kEnd);
        EXPECT_GE(steps * largest, kEnd * (1 - 1e-3));
        if (kernel::isFixedStepMethod(method)) {
            EXPECT_DOUBLE_EQ(smallest, 5e-3);
            EXPECT_DOUBLE_EQ(largest, 5e-3);
        }
        EXPECT_NEAR(kernel::storageDoubles(state().layout.current.x)[0], std::cos(20 * kEnd), 2e-2);
        kernel::aadsFreeAll();
    }
}

// Tolerances below what a method takes are raised (the warning names the new
// value) and the run goes on with them to the end, from a start where the
// weights already ask too much: the method never blames the model.
TEST_F(DriverMethods, TightestTolerancesAreRaisedAndTheRunGoesOn) {
    integrators::registerIntegrators();
    for (double tolerance : {1e-13, 1e-15, 1e-16}) {
        for (int method = 1; method <= kernel::lastMethodNumber(); ++method) {
            if (method == kernel::kMethodIdassl) continue;
            SCOPED_TRACE(std::to_string(tolerance) + " " + std::to_string(method));
            installRelaxation();
            CapturedLog log;
            ASSERT_EQ(setUpRun([method, tolerance](kernel::KernelState& s) {
                          kernel::ExperimentGroup& e = s.experiment;
                          e.StopTime = 1;
                          e.nInterval = 2;
                          e.Algorithm = method;
                          e.MaxFixedStep = 1e-3;
                          e.Tolerance = tolerance;
                      }),
                      0)
                << log.all();
            const std::vector<testsupport::DriverReturn> r = runToEnd(20000);
            EXPECT_EQ(r.back().status, 1) << log.all();
            EXPECT_EQ(log.all().find("Error"), std::string::npos) << log.all();
            // s(1) = cos 20 + exp(-50).
            const double x = kernel::storageDoubles(state().layout.current.x)[0];
            if (!kernel::isFixedStepMethod(method)) {
                EXPECT_NEAR(x, std::cos(20.0), 1e-9);
            }
            if (method == kernel::kMethodDassl || method == kernel::kMethodLsodar) {
                EXPECT_NE(log.all().find("TolRel (1) = "), std::string::npos) << log.all();
            }
            kernel::aadsFreeAll();
        }
    }
}

}  // namespace
