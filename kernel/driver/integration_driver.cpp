// aadsbs: the integration driver's state machine and its loop, the
// integrator call through the method table. The grid's next output time,
// TOUT and TSTOP are in driver_grid.*, the reading of the integrator's IDID
// in idid_evaluation.*.

#include "kernel/driver/integration_driver.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/driver_grid.h"
#include "kernel/driver/idid_evaluation.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/kernel_state.h"

namespace kernel {

namespace {

using detail::DriverVectors;

// Where the state machine goes next: the call returns, or the integration
// section runs again (each step leads straight on to the next one).
enum class Next { kReturn, kIntegration };

// Realtime hook mode with the parameters and the next clock time.
constexpr int kHookWithParameters = 1;

constexpr int kIddCells = kIddCountCells;

class Driver {
public:
    Driver(KernelState& s, int* status, const DriverSegment& segment)
        : s_(s), status_(*status), segment_(segment) {
        (void)detail::driverVectors(s_);  // the views of this call, taken again if moved
    }

    // The call; the result rows its point asks for (0 with a status other than 0).
    int run() {
        Next next = action();
        while (next == Next::kIntegration) next = integrationSection();
        return status_ == kDriverPoint ? rows_ : 0;
    }

private:
    // --- endings
    Next finish(int status) {
        status_ = status;
        if (status == kDriverEnded || status == kDriverFailed) driver().runStatus = status;
        return Next::kReturn;
    }
    Next endRun() { return finish(kDriverEnded); }
    Next fail() { return finish(kDriverFailed); }
    // The model asked a callback to terminate: the integrator's failure is
    // its answer, and a further call must not integrate on.
    Next terminated() {
        outputStatus() = kOutputFailed;
        return finish(kDriverTerminated);
    }
    Next failOrTerminate() { return driver().terminateRequested != 0 ? terminated() : fail(); }

    double teps() const { return experiment().teps; }
    bool fixedStep() const { return detail::fixedStepMethod(s_); }

    // --- ACTION
    [[gnu::always_inline]] Next action() {
        if (driver().ACTION == action::kAfterPoint) return afterPoint();  // the common case
        switch (driver().ACTION) {
            case action::kStart: return start();
            case action::kAfterFirstPoint: return afterFirstPoint();
            case action::kAfterPoint: return afterPoint();
            case action::kAfterEvent: return afterEvent();
            case action::kEvaluateAtT: return continueAtT();
            default:
                runMessage(kError, 46, {}, {driver().ACTION});
                status_ = kDriverBadAction;
                return Next::kReturn;
        }
    }

    [[gnu::noinline]] Next start() {
        const bool startDerivatives = experiment().xd0c == 0 &&
                                      s_.method.properties.needsStartDerivatives != 0 &&
                                      s_.sizes.NEQ >= 1;
        if (startDerivatives || (s_.sizes.NEQ > 0 && experiment().lxd == 1)) {
            if (detail::derivativesByForm(s_, vectors()) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;  // the run has not started: its status stays
                return Next::kReturn;
            }
        }
        const int remembered = outputStatus();
        const int first = kOutputPointAfterEvent;
        aadsOutputPoint(&first, &status_, &outputStatus());
        rows_ = 1;
        driver().ACTION =
            remembered == kOutputEnd ? action::kEvaluateAtT : action::kAfterFirstPoint;
        return Next::kReturn;
    }

    [[gnu::noinline]] Next afterFirstPoint() {
        status_ = outputStatus();
        if (status_ != 0) return Next::kReturn;
        if (experiment().grid == gridkind::kRealtime) {
            const int mode = kHookWithParameters;
            if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                  &s_.gridState.realtimeStatus) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;
                return Next::kReturn;
            }
            if (driver().tGridStart >= s_.gridState.nextHardwareTime) return endRun();
        }
        s_.gridState.realtimeStatus = 0;
        if (experiment().grid <= gridkind::kLastWithEnd && driver().tGridStart >= segment_.end)
            return endRun();
        s_.gridState.gridStartTime = driver().tGridStart;
        s_.gridState.gridStepCounter = driver().outputIndex;
        return newInterval();
    }

    // After a point or an event: the status carried from the point of the
    // last call.
    [[gnu::always_inline]] Next carried(bool checkEnd) {
        const int cell = outputStatus();
        if (cell == kOutputEnd) return endRun();
        if (cell != kOutputContinue) return fail();
        status_ = kDriverPoint;
        if (checkEnd && experiment().time >= segment_.endLimit &&
            experiment().grid <= gridkind::kLastWithEnd)
            return endRun();
        return Next::kIntegration;
    }
    Next afterPoint() { return carried(true); }
    Next afterEvent() { return carried(false); }

    // A host write of an input leaves 1 in the cell: it asks for a new
    // evaluation at T with nothing computed there yet, and is used up here.
    Next continueAtT() {
        if (outputStatus() == kOutputEnd) {
            outputStatus() = kOutputContinue;
            integrator().dsblockRequest[request::kLevel] = 0;
        }
        return stepB();
    }

    // --- step B: a point has been reached
    [[gnu::always_inline]] Next stepB() {
        if (experiment().time != driver().lastInputTime) {
            driver().lastInputTime = experiment().time;
            integrator().dsblockRequest[request::kLevel] = 0;
            driver().indicatorReevaluation = 0;
            updateInputSignals(s_, &experiment().time, vectors().u);
        }
        if (driver().eventPending == 1) return eventAtT();
        if (experiment().grid == gridkind::kIntegratorSteps && experiment().nt > 0 &&
            driver().outputIndex % experiment().nt != 0 && experiment().time < segment_.endLimit)
            return Next::kIntegration;
        int pointStatus = 0;
        detail::outputPoint(s_, kOutputPointFull, &pointStatus, &outputStatus());
        rows_ = 1;
        if (pointStatus == kDriverEnded) {
            if (experiment().time >= segment_.endLimit &&
                experiment().grid <= gridkind::kLastWithEnd)
                return endRun();
            return Next::kIntegration;
        }
        if (fixedStep() && s_.driver.eventContinued != 0 &&
            experiment().time >= segment_.endLimit) {
            driver().atOutputTime = 0;
            rows_ = 0;
            --driver().outputCount;
        }
        driver().ACTION = action::kAfterPoint;
        return finish(pointStatus);
    }

    [[gnu::noinline]] Next eventAtT() {
        int eventStatus = 0;
        rows_ = aadsEventStep(&eventStatus, &outputStatus(), driver().IDID == idid::kRootRestart ? 1 : 0,
                      s_.files.fmuMode, segment_.end);
        const int kinds[kEventKinds] = {driver().timeEventFlag, driver().stateEventFlag,
                                        driver().stepEventFlag, driver().inputEventFlag};
        for (int k = 0; k < kEventKinds; ++k) driver().eventCounts[k] += kinds[k];
        if (experiment().levent == 1) ++driver().eventLogCounter;
        const int code = kinds[0] * 1 + kinds[1] * 4 + kinds[2] * 8 + kinds[3] * 2;
        dsEventLogRecord(kEventLogIterationEnd, experiment().time, code, nullptr, 0, 0);
        if (eventStatus == -1) return Next::kIntegration;
        driver().ACTION = action::kAfterEvent;
        return finish(eventStatus);
    }

    // --- integration section
    [[gnu::always_inline]] Next integrationSection() {
        if (driver().fmaxThreshold >= 1 && driver().fEvaluations >= driver().fmaxThreshold) {
            runMessage(kError, 47, {experiment().time},
                       {driver().fmaxThreshold, driver().fEvaluations, experiment().fmax});
            driver().fmaxThreshold += experiment().fmax;
            return fail();
        }
        if (driver().atOutputTime == 1) {
            if (experiment().grid == gridkind::kRealtime) {
                const int mode = kHookWithParameters;
                if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                      &s_.gridState.realtimeStatus) != 0 ||
                    s_.gridState.realtimeStatus > 1)
                    return fail();
            }
            return newInterval();
        }
        if (driver().eventPending == 0 && driver().timeEventFlag == 0 &&
            driver().inputEventFlag == 0)
            return integrate();  // the previous TOUT is still ahead
        detail::setToutAndTstop(s_, segment_);
        return integrate();
    }

    // --- step N1: a new interval and its output time
    [[gnu::always_inline]] Next newInterval() {
        driver().tIntervalStart = driver().TOUT;
        ++driver().outputIndex;
        if (experiment().dense == 1 || s_.gridState.realtimeStatus == 1)
            detail::restartIntegrator(s_);
        // The equidistant grid (the unit's) ends at the grid's end by itself.
        if (experiment().grid == gridkind::kEquidistant) {
            detail::equidistantTime(s_, segment_);
        } else if (!detail::otherGridTime(s_, segment_)) {
            --driver().outputIndex;
            return endRun();
        }
        detail::setToutAndTstop(s_, segment_);
        return integrate();
    }

    // --- the integrator loop
    [[gnu::always_inline]] Next integrate() {
        int standing = 0;  // calls in a row that left T where it was
        do {
            if (s_.sizes.NEQ == 0) {
                driver().IDID = idid::kToutReached;
                experiment().time = driver().TOUT;
                return evaluateIdid();
            }
            const double before = experiment().time;
            if (callIntegrator() != 0) return fatal();
            if (driver().IDID >= 0) {
                recordStep();
                detail::unscaleStates(s_, vectors());
                return evaluateIdid();
            }
            recordStepSizes();
            detail::unscaleStates(s_, vectors());
            const int k = std::abs(driver().IDID);
            ++driver().iddCount[std::min(k, kIddCells) - 1];
            if (driver().terminateRequested != 0) return terminated();
            if (!detail::negativeIdid(s_, k)) return fail();
            if (!detail::workMovesT(s_, k, before, standing)) return fail();
            integrator().info(info::kStart) = start::kContinue;
        } while (std::abs(experiment().time) * teps() <
                 std::abs(driver().TOUT - experiment().time));
        // TOUT was reached after non-fatal negative IDIDs.
        driver().stateEventFlag = 0;
        driver().stepEventFlag = 0;
        detail::eventKindsAtTout(s_, true);
        return stepB();
    }

    [[gnu::always_inline]] void recordStep() {
        if (!s_.method.traits.reportsNoOrder)
            driver().maximumOrderUsed =
                std::max(driver().maximumOrderUsed, integrator().stats(stats::kLastOrder));
        recordStepSizes();
    }

    // Every method reports the range of the steps of its call; a call that
    // took no step reports none.
    [[gnu::always_inline]] void recordStepSizes() {
        const double largest = integrator().options(options::kLargestStep);
        if (!(largest > 0)) return;
        driver().smallestStep =
            std::min(driver().smallestStep, integrator().options(options::kSmallestStep));
        driver().largestStep = std::max(driver().largestStep, largest);
    }

    [[gnu::always_inline]] Next evaluateIdid() {
        driver().eventPending = 0;
        if (driver().IDID == idid::kToutReached) {  // the answer of almost every call
            detail::reachedTout(s_);
        } else if (!detail::otherIdid(s_)) {
            return failOrTerminate();
        }
        return stepB();
    }

    // --- a fatal integrator result
    [[gnu::noinline]] Next fatal() {
        detail::fatalIntegratorResult(s_);
        return failOrTerminate();
    }

    // --- the integrator of the run's Algorithm through its method record; 1 fatal
    [[gnu::always_inline]] int callIntegrator() {
        int n = experiment().Algorithm;
        const IntegrationMethod* record = integrationMethod(n);
        // A number that selects no method integrates with the default ODE method.
        if (record == nullptr) record = integrationMethod(n = defaultMethodFor(DefaultFor::kOde));
        if (record == nullptr || record->call == nullptr) return missingMethod();
        // The properties of the method the run selected.
        if (s_.method.properties.fixedStep != 0 && prepareFixedStep() != 0) return 1;
        // The record kept with the views; the method and the root flag may
        // change within the run.
        IntegratorCall& call = s_.driverViews.call;
        call.method = n;
        call.roots = s_.sizes.nzMax > 0;
        return record->call(call);
    }

    [[gnu::noinline]] int missingMethod() {
        const std::string name = detail::runMethodName(s_);
        const std::string text = base::formatC(
            "The integrator of integration method %s is not part of this program.\n",
            name.c_str());
        kernelMessage(kError, text.c_str());
        return 1;
    }

    // The fixed-step solver steps by this call's step and sees the indicator
    // values before and after its steps; before its first call they are
    // evaluated once at T.
    [[gnu::noinline]] int prepareFixedStep() {
        const double step = segment_.fixedStep;
        integrator().options(options::kHmax) = step > 0 ? step : driver().fixedStep;
        RunDimensions& n = s_.sizes;
        if (integrator().info(info::kStart) == start::kNewProblem) {
            int ignored[request::kLength] = {};
            if (AADSFH(ignored, &experiment().time, vectors().Y, vectors().z, &driver().RPAR,
                       &driver().IPAR) != 0)
                return 1;
            ++integrator().stats(stats::kIndicatorEvaluations);
        }
        if (vectors().previousZ != nullptr && vectors().z != nullptr && n.NG > 0)
            std::copy(vectors().z, vectors().z + n.NG, vectors().previousZ);
        return 0;
    }

    // The groups of the state, reached from it at each use.
    DriverState& driver() const { return s_.driver; }
    ExperimentGroup& experiment() const { return s_.experiment; }
    IntegratorInterface& integrator() const { return s_.integrator; }
    const DriverVectors& vectors() const { return s_.driverViews; }
    int& outputStatus() const { return s_.gridState.outputStatus; }

    KernelState& s_;
    int& status_;
    // This call's end, the time that counts as reaching it and the step of a
    // fixed-step method (0: the run's).
    const DriverSegment& segment_;
    // The result rows of the point this call returns at.
    int rows_ = 0;
};

}  // namespace

int aadsbs(int* status, const DriverSegment* segment) {
    KernelState& s = currentKernelState();
    s.requests.terminalFlag = 0;
    s.driver.terminateRequested = 0;
    // Without a segment the call runs to the grid's end.
    DriverSegment grid;
    if (segment == nullptr) {
        grid = {s.driver.tGridEnd, s.driver.tEndEps, 0};
        segment = &grid;
    }
    Driver driver(s, status, *segment);
    return driver.run();
}


}  // namespace kernel
