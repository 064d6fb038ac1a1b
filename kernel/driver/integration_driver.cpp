// aadsbs: the integration driver's state machine, the communication grid's
// next output time, TOUT and TSTOP, the integrator call through the method
// table and the evaluation of its IDID.

#include "kernel/driver/integration_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/kernel_state.h"
#include "numerics/numeric_base.h"

namespace kernel {

namespace {

using detail::DriverVectors;

// Where the state machine goes next: the call returns, or the integration
// section runs again (each step leads straight on to the next one).
enum class Next { kReturn, kIntegration };

// Error numbers the error-state hook gets argument 2 for.
constexpr int kCallbackFailure = 12345;
constexpr int kModelFailure = -99;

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
    bool fixedStep() const { return s_.method.properties.fixedStep != 0; }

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
        setToutAndTstop();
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
            equidistantTime();
        } else if (!otherGridTime()) {
            --driver().outputIndex;
            return endRun();
        }
        setToutAndTstop();
        return integrate();
    }

    // The output time of the other grids; false when the model's step ends
    // the run.
    [[gnu::noinline]] bool otherGridTime() {
        switch (experiment().grid) {
            case gridkind::kVector: gridVectorTime(); break;
            case gridkind::kModel:
                if (!modelGridTime()) return false;
                break;
            case gridkind::kRealtime: driver().tNext = s_.gridState.nextHardwareTime; break;
            case gridkind::kIntegratorSteps: driver().tNext = segment_.end; break;
            default: equidistantTime(); break;
        }
        // Each communication step of the co-simulation ends its own segment.
        if (s_.files.fmuMode != 0 && driver().tNext >= segment_.endLimit)
            driver().tNext = segment_.end;
        return true;
    }

    [[gnu::noinline]] void gridVectorTime() {
        ++driver().gridVectorIndex;
        const std::int64_t k = driver().gridVectorIndex - experiment().tgrid;
        // Past the last element the grid ends at its end.
        driver().tNext = (vectors().tgrid != nullptr && k >= 0 && k < vectors().tgridLength)
                             ? vectors().tgrid[k]
                             : segment_.end;
    }

    // False when the model's step is not positive (the run ends).
    [[gnu::noinline]] bool modelGridTime() {
        const double old = driver().dtCom;
        int given = 0;
        double step = 0;
        blo3GetGridStep(&given, &step);
        driver().dtCom = step;
        if (!(driver().dtCom > 0)) return false;
        GridState& gs = s_.gridState;
        if (driver().dtCom != old) {
            gs.gridStepCounter = 1;
            gs.gridStartTime = experiment().time;
        } else {
            ++gs.gridStepCounter;
        }
        const double count = static_cast<double>(gs.gridStepCounter);
        if (fixedStep() && experiment().MaxFixedStep != 0) {
            // At least one fixed step per model step, or tNext never moves.
            const int steps = numerics::roundedCount(driver().dtCom / experiment().MaxFixedStep);
            driver().tNext = gs.gridStartTime + count * steps * experiment().MaxFixedStep;
        } else {
            driver().tNext = gs.gridStartTime + count * driver().dtCom;
        }
        return true;
    }

    [[gnu::always_inline]] void equidistantTime() {
        std::int64_t k = driver().outputIndex;
        double step = driver().dtCom;
        std::int64_t m = 1;
        if (fixedStep() && driver().stepsPerCom >= 1 && experiment().MaxFixedStep > 0) {
            k *= driver().stepsPerCom;
            step = experiment().MaxFixedStep;
            m = driver().stepsPerCom;
        }
        driver().tNext = driver().tGridStart + static_cast<double>(k) * step;
        // The magnitude of T, so that the test also holds before time 0.
        if (std::abs(experiment().time - driver().tNext) <
            std::abs(experiment().time) * 2 * teps()) {
            ++driver().outputIndex;
            driver().tNext = driver().tGridStart + static_cast<double>(k + m) * step;
        }
        if (driver().tNext >= segment_.endLimit) driver().tNext = segment_.end;
    }

    // --- step N2: TOUT and TSTOP
    [[gnu::always_inline]] void setToutAndTstop() {
        const bool continued = s_.driver.eventContinued != 0;
        double tstop = experiment().dense < 3 ? driver().tNext : segment_.end;
        if (driver().eventKind == 0) {
            driver().TOUT = driver().tNext;
        } else {
            const double W = driver().tNext;
            const double X = driver().tEvent;
            if (std::abs(W - X) <= std::abs(std::min(W, X)) * 2 * teps() ||
                (X < W && fixedStep() && experiment().evgrid == 1)) {
                driver().eventKind = 3;
                driver().TOUT = std::max(W, X);
                if (X < driver().tEventLimit && driver().tEventLimit < W) driver().tEventLimit = W;
                driver().tEvent = driver().TOUT;
                if (experiment().dense >= 3 && !continued && driver().TOUT <= driver().tEventLimit)
                    tstop = std::min(tstop, driver().tEventLimit);
                if (fixedStep() && experiment().evgrid == 0) driver().eventKind = 2;
            } else if (W <= X) {
                driver().TOUT = W;
                driver().eventKind = 1;
                if (experiment().dense >= 3 && !continued)
                    tstop = std::min(tstop, driver().tEventLimit);
            } else {
                driver().TOUT = X;
                driver().eventKind = 2;
                if (!continued) tstop = std::min(tstop, driver().tEventLimit);
            }
        }
        integrator().options(options::kTstop) = tstop + std::abs(tstop) * 100 * driver().tol;
    }

    // --- the integrator loop
    [[gnu::always_inline]] Next integrate() {
        do {
            if (s_.sizes.NEQ == 0) {
                driver().IDID = idid::kToutReached;
                experiment().time = driver().TOUT;
                return evaluateIdid();
            }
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
            if (!negativeIdid(k)) return fail();
            integrator().info(info::kStart) = start::kContinue;
        } while (std::abs(experiment().time) * teps() <
                 std::abs(driver().TOUT - experiment().time));
        // TOUT was reached after non-fatal negative IDIDs.
        driver().stateEventFlag = 0;
        driver().stepEventFlag = 0;
        eventKindsAtTout(true);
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

    void noEventKinds() {
        driver().timeEventFlag = 0;
        driver().inputEventFlag = 0;
    }

    // The event kinds when TOUT was reached, by eventKind. After negative
    // IDIDs an event that comes first (kind 2) leaves the output time ahead.
    [[gnu::always_inline]] void eventKindsAtTout(bool afterNegative) {
        switch (driver().eventKind) {
            case 2:
                driver().atOutputTime = afterNegative ? 0 : nearOrPast(driver().tNext) ? 1 : 0;
                driver().eventPending = 1;
                detail::applyKindRule(driver());
                break;
            case 3:
                driver().atOutputTime = 1;
                driver().eventPending = 1;
                detail::applyKindRule(driver());
                break;
            default:
                driver().eventPending = 0;
                driver().atOutputTime = 1;
                noEventKinds();
                break;
        }
    }

    // tNext is passed or within 2 teps of T.
    bool nearOrPast(double tNext) const {
        const double T = experiment().time;
        return tNext - T < 0 || std::abs(tNext - T) < std::abs(T) * 2 * teps();
    }

    // The pending event is at T: it takes T and its kinds.
    void eventAtThisTime() {
        if (driver().eventKind != 0 &&
            std::abs(experiment().time - driver().tEvent) <= std::abs(experiment().time) * teps()) {
            driver().tEvent = experiment().time;
            detail::applyKindRule(driver());
        } else {
            noEventKinds();
        }
    }

    [[gnu::always_inline]] Next evaluateIdid() {
        driver().eventPending = 0;
        if (driver().IDID == idid::kToutReached) {  // the answer of almost every call
            reachedTout();
        } else if (!otherIdid()) {
            return failOrTerminate();
        }
        return stepB();
    }

    [[gnu::always_inline]] void reachedTout() {
        driver().stateEventFlag = driver().stepEventFlag = 0;
        eventKindsAtTout(false);
    }

    // The IDIDs but TOUT reached; false when the model failed.
    [[gnu::noinline]] bool otherIdid() {
        switch (driver().IDID) {
            case idid::kStep:
                driver().stateEventFlag = driver().stepEventFlag = 0;
                driver().atOutputTime = 1;
                noEventKinds();
                break;
            case idid::kRoot:
            case idid::kRootRestart:
                driver().stateEventFlag = 1;
                driver().eventPending = 1;
                driver().atOutputTime = nearOrPast(driver().tNext) ? 1 : 0;
                eventAtThisTime();
                driver().stepEventFlag = 0;
                if (s_.dims.info2 == 1 && !askStepEvent()) return false;
                break;
            case idid::kEventStop:
                driver().stepEventFlag = 1;
                driver().eventPending = 1;
                driver().stateEventFlag = 0;
                if (std::abs(experiment().time - driver().tNext) <=
                    std::abs(experiment().time) * teps()) {
                    driver().tNext = experiment().time;
                    driver().atOutputTime = 1;
                } else {
                    driver().atOutputTime = 0;
                }
                eventAtThisTime();
                break;
            default: reachedTout(); break;
        }
        return true;
    }

    // A state event with a model that may ask for a stop at accepted steps:
    // the accepted-step question at T. False when the model failed.
    [[gnu::noinline]] bool askStepEvent() {
        int* request = integrator().dsblockRequest;
        int r[request::kLength] = {request[request::kLevel], request[request::kFlag], 1};
        request[request::kAccepted] = 1;
        double rpar = 0;
        int ipar = 0;
        if (aadsff(r, &experiment().time, vectors().Y, vectors().F, &rpar, &ipar) != 0)
            return false;
        if (r[request::kAccepted] == 1) driver().stepEventFlag = 1;
        return true;
    }

    // --- negative IDIDs (k = -IDID): false when the run fails
    bool printingDue(int k) const {
        return experiment().error != 0 || driver().iddCount[std::min(k, kIddCells) - 1] == 1;
    }
    int warningType() const { return experiment().error == 2 ? kError : kWarning; }
    std::string methodName() const {
        return std::string(base::readPadded(s_.dims.methodName, kMethodNameLength));
    }

    [[gnu::noinline]] bool negativeIdid(int k) {
        const double T = experiment().time;
        const double H = integrator().options(options::kNextStep);
        switch (k) {
            case -idid::kToleranceRaised:
                // Past a relative tolerance of 0.1, or from a solution that
                // is not finite, a raise cannot give a result: the run fails
                // with the tolerances then in force named.
                if (raisedPastUse()) {
                    reportRaisedTolerance();
                    runMessage(kError, 50, {T});
                    return false;
                }
                if (printingDue(k)) reportRaisedTolerance();
                return true;
            case -idid::kWeightNotPositive: return failWith(50, {T});
            case -idid::kStiff:
                if (printingDue(k)) {
                    const std::string name = methodName();
                    runMessage(warningType(), 51, {T, driver().tIntervalStart, driver().TOUT}, {},
                               {name});
                }
                return true;
            case -idid::kShortInterval:
                if (printingDue(k)) {
                    const std::string name = methodName();
                    runMessage(warningType(), 52, {T}, {}, {name});
                }
                return true;
            case -idid::kErrorTest: return failWith(59, {T, H});
            case -idid::kCorrector: return failWith(53, {T, H});
            case -idid::kSingularMatrix: return failWith(54, {T, H});
            case -idid::kCorrectorAfterErrorTest: return failWith(55, {T});
            case -idid::kResidualRetry: return failWith(56, {T, H});
            case -idid::kResidualFailed: return failWith(57, {T, H});
            case -idid::kInitialDerivative: return failWith(58, {T, H});
            default:
                if (printingDue(k)) {
                    dsPrintDominatingSummary(T);
                    runMessage(warningType(), 48, {T, driver().tIntervalStart, driver().TOUT});
                }
                return true;
        }
    }

    // The error of a failing IDID; false. After raises the warning did not
    // name (it names the first of them), the tolerances in force first.
    [[gnu::noinline]] bool failWith(int number, std::initializer_list<double> values) {
        if (experiment().error == 0 && driver().iddCount[-idid::kToleranceRaised - 1] >= 2)
            reportRaisedTolerance();
        runMessage(kError, number, values);
        return false;
    }

    // Message 49 with the first tolerance the integrator raised: an RTOL
    // above the run's (0 for a state under absolute control only stays 0),
    // else an ATOL that differs from it. Nothing raised, no text.
    [[gnu::noinline]] void reportRaisedTolerance() {
        const int neq = std::max(s_.sizes.NEQ, 0);
        const double tolerance = experiment().Tolerance;
        if (vectors().RTOL != nullptr) {
            for (int i = 0; i < neq; ++i) {
                if (vectors().RTOL[i] > tolerance) {
                    runMessage(warningType(), 49, {experiment().time, vectors().RTOL[i]}, {i + 1},
                               {"TolRel"});
                    return;
                }
            }
        }
        if (vectors().ATOL == nullptr) return;
        for (int i = 0; i < neq; ++i) {
            if (vectors().ATOL[i] != tolerance) {
                runMessage(warningType(), 49, {experiment().time, vectors().ATOL[i]}, {i + 1},
                           {"TolAbs"});
                return;
            }
        }
    }

    static constexpr double kLargestRaisedRtol = 0.1;

    // After a raise: an RTOL past 0.1 or a state that is not finite.
    [[gnu::noinline]] bool raisedPastUse() const {
        const int neq = std::max(s_.sizes.NEQ, 0);
        for (int i = 0; i < neq; ++i) {
            if (vectors().RTOL != nullptr && vectors().RTOL[i] > kLargestRaisedRtol) return true;
            if (vectors().Y != nullptr && !std::isfinite(vectors().Y[i])) return true;
        }
        return false;
    }

    // --- a fatal integrator result
    [[gnu::noinline]] Next fatal() {
        detail::unscaleStates(s_, vectors());
        const int one = 1;
        int number = 0;
        char name[8];
        (void)getErrorState(&one, &number, name, static_cast<int>(sizeof name));
        driver().IPAR = number;
        const int argument = (number == kCallbackFailure || number == kModelFailure) ? 2 : 1;
        (void)errorStateHook(&argument);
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
        const std::string name = methodName();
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
