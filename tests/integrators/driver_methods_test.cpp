// Every method through the integration driver on one problem: the counters
// it reports, checked against what the test's own model saw, and the
// tightest tolerances.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "integrators/registration.h"
#include "kernel/driver/method_table.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integration_report.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"
#include "tests/support/stand_in_method.h"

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

// s' = -1e6 (s - 2 - sin(t - t0)) + cos(t - t0), s(t0) = 2: the solution
// 2 + sin(t - t0), non-autonomous and stiff, started late.
double g_lateStart = 0;

void lateSineCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                  double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                  double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    if (*mode != kernel::kModeDerivatives || f == nullptr || x == nullptr) return;
    const double s = *time - g_lateStart;
    f[0] = -1e6 * (x[0] - 2 - std::sin(s)) + std::cos(s);
}

// The beam's declarations with the state starting at 2.
void relaxationBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                      double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                      int* ierr) {
    testsupport::beamBlockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
    if (*iopt == 3 && x != nullptr) x[0] = 2;
}

// Robertson's kinetics, y(0) = (1, 0, 0): stiff at once, beyond what an
// explicit or an Adams method can follow at tolerance 1e-4.
void robertsonCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                   double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                   double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    if (*mode != kernel::kModeDerivatives || f == nullptr || x == nullptr) return;
    f[0] = -0.04 * x[0] + 1e4 * x[1] * x[2];
    f[2] = 3e7 * x[1] * x[1];
    f[1] = -f[0] - f[2];
}

void robertsonBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                     double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                     int* ierr) {
    testsupport::beamBlockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
    if (*iopt != 3 || x == nullptr) return;
    for (const char* name : {"y1", "y2", "y3"}) {
        kernel::BLO3SX(name, "", 2, 0);
        kernel::BLO3SD("", "", 0, 0);
    }
    x[0] = 1;
    x[1] = x[2] = 0;
}

// The evaluations of the problems below, and the cap past which the model
// asks to terminate, so that a method that never ends cannot hang the test.
int g_lostEvaluations = 0;
constexpr int kEvaluationCap = 200000;

bool pastCap(int* ierr) {
    if (++g_lostEvaluations <= kEvaluationCap) return false;
    *ierr = kernel::kModelTerminate;
    return true;
}

// s' = -s before t = 1 and NaN from t = 1 on, s(0) = 1: the solution is lost
// at t = 1.
void nanFromOneCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                    double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                    double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    if (*mode != kernel::kModeDerivatives || f == nullptr || x == nullptr || pastCap(ierr)) return;
    f[0] = *time < 1 ? -x[0] : std::numeric_limits<double>::quiet_NaN();
}

void nanFromOneBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* x,
                      double* xd, double* dp, int* ip, int* lp, double* rw, int* iw, char** sp,
                      int* ierr) {
    testsupport::beamBlockB(iopt, info, sig, dim, time, x, xd, dp, ip, lp, rw, iw, sp, ierr);
    if (*iopt == 3 && x != nullptr) x[0] = 1;
}

void cappedRobertsonCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                         double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                         double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    robertsonCall(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z, timeEventBlock,
                  runFlagsBlock, extra, ierr);
    if (*mode == kernel::kModeDerivatives) (void)pastCap(ierr);
}

class DriverMethods : public testsupport::DriverFixture {
protected:
    void installRobertson() {
        model = testsupport::BeamModel{};
        model.dim[0] = model.dim[11] = model.parts[0] = 3;
        model.dim[8] = 9;
        model.sig[0] = 3;
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = &robertsonCall;
        table.blockB = &robertsonBlockB;
        kernel::installModelEntryTable(table);
    }

    void installLateSine() {
        installRelaxation();
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = &lateSineCall;
        kernel::installModelEntryTable(table);
    }

    void installLostSolution(bool robertson) {
        g_lostEvaluations = 0;
        if (robertson) {
            installRobertson();
        } else {
            model = testsupport::BeamModel{};
            model.ownState = true;
            model.parts[0] = 1;
            model.dim[11] = 1;
        }
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = robertson ? &cappedRobertsonCall : &nanFromOneCall;
        if (!robertson) table.blockB = &nanFromOneBlockB;
        kernel::installModelEntryTable(table);
    }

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
// the solution is right. The registered methods, a stand-in for a new one
// among them; IDASSL takes only inline models and has its own test.
TEST_F(DriverMethods, EveryMethodCountsWhatItsModelSaw) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::registerStandInMethod();
    constexpr double kEnd = 5;
    for (const int method : testsupport::registeredOdeMethods()) {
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

// GRK4T's time derivative far from t = 0: from t0 = 1e7 the run ends as it
// does from 0, in about as many steps.
TEST_F(DriverMethods, Grk4tStartedLateStepsAsFromZero) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    int stepsFromZero = 0;
    for (const double t0 : {0.0, 1e7}) {
        SCOPED_TRACE(t0);
        g_lateStart = t0;
        installLateSine();
        CapturedLog log;
        ASSERT_EQ(setUpRun([t0](kernel::KernelState& s) {
                      kernel::ExperimentGroup& e = s.experiment;
                      e.StartTime = t0;
                      e.StopTime = t0 + 20;
                      e.nInterval = 1;
                      e.Algorithm = kernel::kMethodGrk4t;
                      e.Tolerance = 1e-8;
                  }),
                  0)
            << log.all();
        const std::vector<testsupport::DriverReturn> r = runToEnd(2000);
        ASSERT_EQ(r.back().status, 1) << log.all();
        const double x = kernel::storageDoubles(state().layout.current.x)[0];
        EXPECT_NEAR(x, 2 + std::sin(20.0), 1e-7);
        const int steps = state().integrator.stats(kernel::stats::kSteps);
        if (t0 == 0) stepsFromZero = steps;
        else EXPECT_LE(steps, 1.2 * stepsFromZero);
        kernel::aadsFreeAll();
    }
}

// Tolerances below what a method takes are raised (the warning names the new
// value) and the run goes on with them to the end, from a start where the
// weights already ask too much: the method never blames the model.
TEST_F(DriverMethods, TightestTolerancesAreRaisedAndTheRunGoesOn) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::registerStandInMethod();
    for (double tolerance : {1e-13, 1e-15, 1e-16}) {
        for (const int method : testsupport::registeredOdeMethods()) {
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

// Runs that cannot go on end with an error at once: DEABM's raised
// tolerances stop past a relative tolerance of 0.1, naming the tolerance
// then in force; MEXX stops a step that no longer moves T; a fixed step
// that is unstable ends at the first output point with a state that is not
// finite, naming the state. No run reports success.
TEST_F(DriverMethods, RunsThatCannotGoOnEndWithTheirError) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    struct Case {
        const char* name;
        int method;
        double fixedStep;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"DEABM", kernel::kMethodDeabm, 0,
         {"The tolerances were\nincreased to appropriate values.\n(e.g. TolRel (1) = ",
          "the local error test cannot be satisfied"}},
        {"MEXX", kernel::kMethodMexx, 0, {"the code had repeated error test failures"}},
        {"EULER", kernel::kMethodEuler, 0.1, {"is not finite"}},
        {"RKFIX4", kernel::kMethodRkfix4, 0.1, {"is not finite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installRobertson();
        CapturedLog log;
        ASSERT_EQ(setUpRun([&c](kernel::KernelState& s) {
                      kernel::ExperimentGroup& e = s.experiment;
                      e.StopTime = 40;
                      e.nInterval = 4;
                      e.Algorithm = c.method;
                      e.MaxFixedStep = c.fixedStep;
                      e.Tolerance = 1e-4;
                  }),
                  0)
            << log.all();
        const std::vector<testsupport::DriverReturn> r = runToEnd(200);
        ASSERT_EQ(r.back().status, kernel::kDriverFailed) << log.all();
        EXPECT_LT(r.back().t, 40);
        const std::string text = log.all();
        for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << text;
        const kernel::DriverState& d = state().driver;
        EXPECT_LT(d.iddCount[1], 20);  // raised tolerances
        EXPECT_EQ(d.outputCount, 1);   // the start; no point of the failure
        if (c.method == kernel::kMethodDeabm) {
            // The last warning names the tolerance the run ended with.
            const std::size_t at = text.rfind("TolRel (1) = ");
            ASSERT_NE(at, std::string::npos);
            const double named = std::stod(text.substr(at + 13));
            const double inForce = kernel::storageDoubles(state().layout.RTOL)[0];
            EXPECT_GT(named, 0.1);
            EXPECT_NEAR(named, inForce, 1e-6 * inForce);
        }
        kernel::aadsFreeAll();
    }
}


// Problems whose solution is lost, through the driver with every method: the
// NaN from t = 1 at tolerance 1e-6, and Robertson's kinetics over one
// interval to 40 at 1e-3, where an explicit or Adams method and a loose BDF
// run blow up. Each run ends within a bounded number of evaluations, with
// an error before the end or with the right solution; none writes a state
// that is not finite as a point. LSODE and LSODAR, which stepped in place
// for ever, end with the error of a step that cannot be taken, naming T
// and H.
TEST_F(DriverMethods, RunsThatLoseTheSolutionEndWithAnError) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::registerStandInMethod();
    // Every registered method loses both solutions but GRK4T and ODASSL,
    // which follow Robertson's kinetics.
    auto solvesRobertson = [](int method) {
        return method == kernel::kMethodGrk4t || method == kernel::kMethodOdassl;
    };
    constexpr int kBoundedEvaluations = 20000;
    for (const int method : testsupport::registeredOdeMethods()) {
        for (const bool robertson : {false, true}) {
            SCOPED_TRACE(std::to_string(method) + (robertson ? " Robertson" : " NaN"));
            installLostSolution(robertson);
            CapturedLog log;
            ASSERT_EQ(setUpRun([&](kernel::KernelState& s) {
                          kernel::ExperimentGroup& e = s.experiment;
                          e.StopTime = robertson ? 40 : 2;
                          e.nInterval = robertson ? 1 : 2;
                          e.Algorithm = method;
                          e.MaxFixedStep = 0.01;
                          e.Tolerance = robertson ? 1e-3 : 1e-6;
                      }),
                      0)
                << log.all();
            g_lostEvaluations = 0;
            const std::vector<testsupport::DriverReturn> r = runToEnd(100);
            const std::string text = log.all();
            EXPECT_LT(g_lostEvaluations, kBoundedEvaluations);
            const double x = kernel::storageDoubles(state().layout.current.x)[0];
            if (robertson && solvesRobertson(method)) {
                EXPECT_EQ(r.back().status, kernel::kDriverEnded) << text;
                EXPECT_NEAR(x, 0.7158270687, 2e-3);  // y1(40)
                kernel::aadsFreeAll();
                continue;
            }
            ASSERT_EQ(r.back().status, kernel::kDriverFailed) << text;
            EXPECT_NE(text.find("... Error message from"), std::string::npos) << text;
            const kernel::DriverState& d = state().driver;
            if (kernel::isFixedStepMethod(method)) {
                // The first point past the loss is refused.
                EXPECT_NE(text.find("is not finite"), std::string::npos) << text;
            } else {
                // No point past the loss: the start, and t = 1 at most.
                EXPECT_LE(d.outputCount, robertson ? 1 : 2);
                EXPECT_TRUE(std::isfinite(x)) << x;
                EXPECT_LT(r.back().t, robertson ? 5 : 1.0 + 1e-12);
                if (!robertson) {
                    EXPECT_GT(r.back().t, 0.8);
                }
            }
            if (method == kernel::kMethodLsode1 || method == kernel::kMethodLsode2 ||
                method == kernel::kMethodLsodar) {
                EXPECT_NE(text.find("and stepsize\nH = "), std::string::npos) << text;
                EXPECT_NE(text.find("the code had repeated error test failures"), std::string::npos)
                    << text;
            }
            kernel::aadsFreeAll();
        }
    }
}

}  // namespace
