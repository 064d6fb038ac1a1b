#pragma once
// Scripted stand-ins for the integrators in the kernel's method table,
// and a fixture that sets a run of the beam model up as an owner does
// (set-up, checks, settings, grid) and drives it with aadsbs.
//
// A fake records every call (its name, T, TOUT, TSTOP = OPTIONS(1), INFO(1)
// and the callbacks it was handed) and answers from a queue: by default it
// reaches TOUT at once with IDID 3. Like the integrators it sets INFO(1) := 1
// once it has started.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/driver_segment.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/beam_fixture.h"

namespace testsupport {

inline constexpr double kReachTout = std::numeric_limits<double>::quiet_NaN();

struct FakeIntegrator {
    struct Call {
        std::string name;
        int method = 0;  // the number the call was made for
        double t = 0;
        double tout = 0;
        double tstop = 0;
        int info1 = 0;
        bool rightCallbacks = false;  // the callbacks of the method's argument list
        int ng = -1;                  // NG handed over (-1: none)
        double zPrevious = 0;         // fixed step: the previous indicator value seen
        double z = 0;
        int hEvaluationsSeen = -1;
    };
    struct Answer {
        int idid = 3;
        double t = kReachTout;  // NaN: T := TOUT
        int result = 0;
        int errorNumber = 0;  // nonzero: kept with setErrorState before answering
        double h = 0;         // OPTIONS(4), OPTIONS(5)
    };
    std::vector<Call> calls;
    std::deque<Answer> answers;
    std::function<void(double* T)> onCall;  // extra work of a call

    static FakeIntegrator*& active() {
        static FakeIntegrator* f = nullptr;
        return f;
    }

    int answer(Call call, double* T, const double* TOUT, int* INFO, double* OPTIONS, int* IDID) {
        call.t = *T;
        call.tout = *TOUT;
        call.tstop = OPTIONS[0];
        call.info1 = INFO[0];
        calls.push_back(call);
        const Answer a = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty()) answers.pop_front();
        *T = std::isnan(a.t) ? *TOUT : a.t;
        *IDID = a.idid;
        OPTIONS[3] = OPTIONS[4] = a.h;
        INFO[0] = 1;  // started: later calls continue
        if (onCall) onCall(T);
        if (a.errorNumber != 0) (void)kernel::setErrorState(&a.errorNumber);
        return a.result;
    }

    // The DASSL record: the DAE callbacks, and the indicator functions when
    // the model has them (ng then NG, else -1).
    static int dassl(const kernel::IntegratorCall& a) {
        Call c;
        c.name = "DASSL";
        c.method = a.method;
        c.rightCallbacks = a.residual == &kernel::AADSFD && a.daeJacobian == &kernel::AADSJ2 &&
                           a.indicators == &kernel::AADSFH;
        c.ng = a.roots ? *a.NG : -1;
        return active()->answer(c, a.T, a.TOUT, a.INFO, a.OPTIONS, a.IDID);
    }
    static int deabm(const kernel::IntegratorCall& a) {
        Call c;
        c.name = "DEABM";
        c.method = a.method;
        c.rightCallbacks = a.rightHandSide == &kernel::aadsff;
        c.ng = a.roots ? *a.NG : -1;
        return active()->answer(c, a.T, a.TOUT, a.INFO, a.OPTIONS, a.IDID);
    }
    static int fixedStep(const kernel::IntegratorCall& a) {
        Call c;
        c.name = "RKFIX";
        c.method = a.method;
        c.rightCallbacks = a.rightHandSide == &kernel::aadsff;
        c.ng = *a.NG;
        if (*a.NG > 0) {
            c.z = a.Z[0];
            c.zPrevious = a.ZPREVIOUS[0];
        }
        c.hEvaluationsSeen = *a.HEVALUATIONS;
        return active()->answer(c, a.T, a.TOUT, a.INFO, a.OPTIONS, a.IDID);
    }
    static void install(int first, int last, kernel::IntegratorCallFn call) {
        kernel::registerMethod(standInMethod(first, last, call));
    }
    static void installDassl() { install(kernel::kMethodDassl, kernel::kMethodDassl, &dassl); }
    static void installDeabm() { install(kernel::kMethodDeabm, kernel::kMethodDeabm, &deabm); }
    static void installFixedStep() {
        install(kernel::kMethodEuler, kernel::kMethodRkfix4, &fixedStep);
    }
};

// What the beam's DSblock call does beyond the beam: time events, an event
// answer, a force that changes at events, a failing auxiliary evaluation.
struct EventScript {
    double startEvent = kernel::kNoTimeEvent;  // the first time event the start asks for
    std::deque<double> nextEvents;             // one per event call, then none
    int eventCode = 0;                         // the model's code at events
    double forceAtEvent = 0;                   // > 0: F takes this value at an event
    int failAuxiliaryCall = 0;                 // > 0: that auxiliary evaluation fails
    int auxiliaryCalls = 0;
    int terminateMode = -1;                         // this mode answers -999 ...
    double terminateFrom = kernel::kNoTimeEvent;  // ... from this time on
    std::vector<double> eventTimes;  // T of every event call

    static EventScript*& active() {
        static EventScript* e = nullptr;
        return e;
    }

    static void call(int* mode, int* request, double* time, double* x, double* xd, double* u,
                     double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                     double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
        EventScript& e = *active();
        if (*mode == kernel::kModeEvent && e.forceAtEvent > 0) dp[0] = e.forceAtEvent;
        beamDsblockCall(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z, timeEventBlock,
                        runFlagsBlock, extra, ierr);
        if (*mode == kernel::kModeStart) timeEventBlock[kernel::timeevent::kNext] = e.startEvent;
        if (*mode == kernel::kModeEvent) {
            e.eventTimes.push_back(*time);
            if (!e.nextEvents.empty()) {
                timeEventBlock[kernel::timeevent::kNext] = e.nextEvents.front();
                e.nextEvents.pop_front();
            }
            *ierr = e.eventCode;
        }
        if (*mode == kernel::kModeAuxiliaries && ++e.auxiliaryCalls == e.failAuxiliaryCall)
            *ierr = 1;
        if (*mode == e.terminateMode && *time >= e.terminateFrom) *ierr = kernel::kModelTerminate;
    }
};

// One answer of aadsbs.
struct DriverReturn {
    int status = 0;
    double t = 0;
    int rows = 0;  // the result rows due
};

class DriverFixture : public BeamFixture {
protected:
    void SetUp() override {
        BeamFixture::SetUp();
        // The stand-in rows stay, without calls, until a test installs one.
        savedMethods_ = kernel::methodTable();
        FakeIntegrator::active() = &fake;
        EventScript::active() = &events;
        kernel::ModelEntryTable table = state().entry.table;
        table.dsblockCall = &EventScript::call;
        kernel::installModelEntryTable(table);
    }
    void TearDown() override {
        kernel::aadsFreeAll();
        kernel::methodTable() = savedMethods_;
        FakeIntegrator::active() = nullptr;
        EventScript::active() = nullptr;
        BeamFixture::TearDown();
    }

    // The run of an owner: set-up, the experiment, checks, settings, grid.
    // Returns the first nonzero code (10 + checks result).
    int setUpRun(const std::function<void(kernel::KernelState&)>& experiment = nullptr) {
        const int id = 1;
        const int option = -1;
        int ierr = 0;
        kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
        if (ierr != 0) return ierr;
        auto& e = state().experiment;
        e.StartTime = 0;
        e.StopTime = 1;
        e.Increment = 0;
        e.nInterval = 4;
        e.Algorithm = kernel::kMethodDassl;
        if (experiment) experiment(state());
        int result = 0;
        kernel::aadsCheckParameters(&result);
        if (result != 0) return 10 + result;
        kernel::aadsCheckSettings(&ierr);
        if (ierr != 0) return ierr;
        kernel::aadsSetupGrid(&ierr);
        return ierr;
    }

    DriverReturn step() {
        DriverReturn r;
        r.rows = kernel::aadsbs(&r.status);
        r.t = state().experiment.time;
        return r;
    }

    // aadsbs until a nonzero status (at most maxCalls calls).
    std::vector<DriverReturn> runToEnd(int maxCalls = 1000) {
        std::vector<DriverReturn> out;
        for (int i = 0; i < maxCalls; ++i) {
            out.push_back(step());
            if (out.back().status != 0) break;
        }
        return out;
    }

    static std::vector<double> times(const std::vector<DriverReturn>& rs) {
        std::vector<double> t;
        for (const DriverReturn& r : rs) t.push_back(r.t);
        return t;
    }
    static std::vector<int> statuses(const std::vector<DriverReturn>& rs) {
        std::vector<int> s;
        for (const DriverReturn& r : rs) s.push_back(r.status);
        return s;
    }

    // A co-simulation step of length h to the absolute end `end`: the grid
    // end is the step end for the loop, and the loop stops there. Returns
    // the driver's last status (1: the step end was reached) and appends the
    // times of the points.
    int coSimulationStep(double end, double h, std::vector<double>& points) {
        kernel::DriverSegment segment;
        segment.end = std::min(state().driver.tGridEnd, end);
        segment.endLimit = segment.end - h * 1e-9;
        kernel::aadsBeginSegment();
        int status = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            (void)kernel::aadsbs(&status, &segment);  // the rows are not looked at
            if (status != 0) break;
            points.push_back(state().experiment.time);
            if (state().experiment.time >= segment.endLimit) {
                status = 1;
                break;
            }
        }
        return status;
    }

    FakeIntegrator fake;
    EventScript events;

private:
    kernel::MethodTable savedMethods_;
};

}  // namespace testsupport
