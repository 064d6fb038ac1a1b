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

#include "kernel/files/diagnostics.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/state/kernel_state.h"
#include "kernel/messages/messages.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/numbered_messages.h"
#include "base/padded_text.h"
#include "kernel/files/result_rows.h"
#include "base/text_c.h"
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

    void run() {
        Next next = action();
        while (next == Next::kIntegration) next = integrationSection();
    }

private:
    // --- endings
    Next finish(int status) {
        status_ = status;
        if (status == kDriverEnded || status == kDriverFailed) d().runStatus = status;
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
    Next failOrTerminate() { return d().terminateRequested != 0 ? terminated() : fail(); }

    double teps() const { return e().teps; }
    bool fixedStep() const { return s_.method.properties.fixedStep != 0; }

    // --- ACTION
    [[gnu::always_inline]] Next action() {
        if (d().ACTION == 3) return afterPoint();  // the call of every step
        switch (d().ACTION) {
            case 1: return start();
            case 2: return afterFirstPoint();
            case 3: return afterPoint();
            case 4: return afterEvent();
            case 5: return continueAtT();
            default:
                runMessage(kError, 46, {}, {d().ACTION});
                status_ = kDriverBadAction;
                return Next::kReturn;
        }
    }

    [[gnu::noinline]] Next start() {
        const bool startDerivatives = e().xd0c == 0 &&
                                      s_.method.properties.needsStartDerivatives != 0 &&
                                      s_.sizes.NEQ >= 1;
        if (startDerivatives || (s_.sizes.NEQ > 0 && e().lxd == 1)) {
            if (detail::derivativesByForm(s_, v()) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;  // the run has not started: its status stays
                return Next::kReturn;
            }
        }
        const int remembered = outputStatus();
        const int first = kOutputPointAfterEvent;
        aadsOutputPoint(&first, &status_, &outputStatus());
        d().ACTION = remembered == kOutputEnd ? 5 : 2;
        return Next::kReturn;
    }

    [[gnu::noinline]] Next afterFirstPoint() {
        status_ = outputStatus();
        if (status_ != 0) return Next::kReturn;
        if (e().grid == 5) {
            const int mode = kHookWithParameters;
            if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                  &s_.gridState.realtimeStatus) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;
                return Next::kReturn;
            }
            if (d().tGridStart >= s_.gridState.nextHardwareTime) return endRun();
        }
        s_.gridState.realtimeStatus = 0;
        if (e().grid <= 3 && d().tGridStart >= segment_.end) return endRun();
        s_.gridState.gridStartTime = d().tGridStart;
        s_.gridState.gridStepCounter = d().outputIndex;
        return newInterval();
    }

    // ACTION 3 and 4: the status carried from the point of the last call.
    [[gnu::always_inline]] Next carried(bool checkEnd) {
        const int cell = outputStatus();
        if (cell == kOutputEnd) return endRun();
        if (cell != kOutputContinue) return fail();
        status_ = kDriverPoint;
        if (checkEnd && e().time >= segment_.endLimit && e().grid <= 3) return endRun();
        return Next::kIntegration;
    }
    Next afterPoint() { return carried(true); }
    Next afterEvent() { return carried(false); }

    // A host write of an input leaves 1 in the cell: it asks for a new
    // evaluation at T with nothing computed there yet, and is used up here.
    Next continueAtT() {
        if (outputStatus() == kOutputEnd) {
            outputStatus() = kOutputContinue;
            g().dsblockRequest[request::kLevel] = 0;
        }
        return stepB();
    }

    // --- step B: a point has been reached
    [[gnu::always_inline]] Next stepB() {
        if (e().time != d().lastInputTime) {
            d().lastInputTime = e().time;
            g().dsblockRequest[request::kLevel] = 0;
            d().indicatorReevaluation = 0;
            updateInputSignals(s_, &e().time, v().u);
        }
        if (d().eventPending == 1) return eventAtT();
        if (e().grid == 3 && e().nt > 0 && d().outputIndex % e().nt != 0 &&
            e().time < segment_.endLimit)
            return Next::kIntegration;
        int pointStatus = 0;
        detail::outputPoint(s_, kOutputPointFull, &pointStatus, &outputStatus());
        if (pointStatus == kDriverEnded) {
            if (e().time >= segment_.endLimit && e().grid <= 3) return endRun();
            return Next::kIntegration;
        }
        if (fixedStep() && s_.driver.eventContinued != 0 && e().time >= segment_.endLimit) {
            d().atOutputTime = 0;
            d().outputDone = 0;
            --d().outputCount;
        }
        d().ACTION = 3;
        return finish(pointStatus);
    }

    [[gnu::noinline]] Next eventAtT() {
        int eventStatus = 0;
        aadsEventStep(&eventStatus, &outputStatus(), d().IDID == idid::kRootRestart ? 1 : 0,
                      s_.files.fmuMode, segment_.end);
        const int kinds[kEventKinds] = {d().timeEventFlag, d().stateEventFlag, d().stepEventFlag,
                                        d().inputEventFlag};
        for (int k = 0; k < kEventKinds; ++k) d().eventCounts[k] += kinds[k];
        if (e().levent == 1) ++d().eventLogCounter;
        const int code = kinds[0] * 1 + kinds[1] * 4 + kinds[2] * 8 + kinds[3] * 2;
        dsEventLogRecord(kEventLogIterationEnd, e().time, code, nullptr, 0, 0);
        if (eventStatus == -1) return Next::kIntegration;
        d().ACTION = 4;
        return finish(eventStatus);
    }

    // --- integration section
    [[gnu::always_inline]] Next integrationSection() {
        if (d().fmaxThreshold >= 1 && d().fEvaluations >= d().fmaxThreshold) {
            runMessage(kError, 47, {e().time},
                               {d().fmaxThreshold, d().fEvaluations, e().fmax});
            d().fmaxThreshold += e().fmax;
            return fail();
        }
        if (d().atOutputTime == 1) {
            if (e().grid == 5) {
                const int mode = kHookWithParameters;
                if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                      &s_.gridState.realtimeStatus) != 0 ||
                    s_.gridState.realtimeStatus > 1)
                    return fail();
            }
            return newInterval();
        }
        if (d().eventPending == 0 && d().timeEventFlag == 0 && d().inputEventFlag == 0)
            return integrate();  // the previous TOUT is still ahead
        setToutAndTstop();
        return integrate();
    }

    // --- step N1: a new interval and its output time
    [[gnu::always_inline]] Next newInterval() {
        d().tIntervalStart = d().TOUT;
        ++d().outputIndex;
        if (e().dense == 1 || s_.gridState.realtimeStatus == 1) detail::restartIntegrator(s_);
        // The equidistant grid (the unit's) ends at the grid's end by itself.
        if (e().grid == 1) {
            equidistantTime();
        } else if (!otherGridTime()) {
            --d().outputIndex;
            return endRun();
        }
        setToutAndTstop();
        return integrate();
    }

    // The output time of the other grids; false when the model's step ends
    // the run.
    [[gnu::noinline]] bool otherGridTime() {
        switch (e().grid) {
            case 2: gridVectorTime(); break;
            case 4:
                if (!modelGridTime()) return false;
                break;
            case 5: d().tNext = s_.gridState.nextHardwareTime; break;
            case 3: d().tNext = segment_.end; break;
            default: equidistantTime(); break;
        }
        // Each communication step of the co-simulation ends its own segment.
        if (s_.files.fmuMode != 0 && d().tNext >= segment_.endLimit) d().tNext = segment_.end;
        return true;
    }

    [[gnu::noinline]] void gridVectorTime() {
        ++d().gridVectorIndex;
        const std::int64_t k = d().gridVectorIndex - e().tgrid;
        // Past the last element the grid ends at its end.
        d().tNext = (v().tgrid != nullptr && k >= 0 && k < v().tgridLength) ? v().tgrid[k]
                                                                          : segment_.end;
    }

    // False when the model's step is not positive (the run ends).
    [[gnu::noinline]] bool modelGridTime() {
        const double old = d().dtCom;
        int given = 0;
        double step = 0;
        blo3GetGridStep(&given, &step);
        d().dtCom = step;
        if (!(d().dtCom > 0)) return false;
        GridState& gs = s_.gridState;
        if (d().dtCom != old) {
            gs.gridStepCounter = 1;
            gs.gridStartTime = e().time;
        } else {
            ++gs.gridStepCounter;
        }
        const double count = static_cast<double>(gs.gridStepCounter);
        if (fixedStep() && e().MaxFixedStep != 0) {
            // At least one fixed step per model step, or tNext never moves.
            const int steps = numerics::roundedCount(d().dtCom / e().MaxFixedStep);
            d().tNext = gs.gridStartTime + count * steps * e().MaxFixedStep;
        } else {
            d().tNext = gs.gridStartTime + count * d().dtCom;
        }
        return true;
    }

    [[gnu::always_inline]] void equidistantTime() {
        std::int64_t k = d().outputIndex;
        double step = d().dtCom;
        std::int64_t m = 1;
        if (fixedStep() && d().stepsPerCom >= 1 && e().MaxFixedStep > 0) {
            k *= d().stepsPerCom;
            step = e().MaxFixedStep;
            m = d().stepsPerCom;
        }
        d().tNext = d().tGridStart + static_cast<double>(k) * step;
        // The magnitude of T, so that the test also holds before time 0.
        if (std::abs(e().time - d().tNext) < std::abs(e().time) * 2 * teps()) {
            ++d().outputIndex;
            d().tNext = d().tGridStart + static_cast<double>(k + m) * step;
        }
        if (d().tNext >= segment_.endLimit) d().tNext = segment_.end;
    }

    // --- step N2: TOUT and TSTOP
    [[gnu::always_inline]] void setToutAndTstop() {
        const bool continued = s_.driver.eventContinued != 0;
        double tstop = e().dense < 3 ? d().tNext : segment_.end;
        if (d().eventKind == 0) {
            d().TOUT = d().tNext;
        } else {
            const double W = d().tNext;
            const double X = d().tEvent;
            if (std::abs(W - X) <= std::abs(std::min(W, X)) * 2 * teps() ||
                (X < W && fixedStep() && e().evgrid == 1)) {
                d().eventKind = 3;
                d().TOUT = std::max(W, X);
                if (X < d().tEventLimit && d().tEventLimit < W) d().tEventLimit = W;
                d().tEvent = d().TOUT;
                if (e().dense >= 3 && !continued && d().TOUT <= d().tEventLimit)
                    tstop = std::min(tstop, d().tEventLimit);
                if (fixedStep() && e().evgrid == 0) d().eventKind = 2;
            } else if (W <= X) {
                d().TOUT = W;
                d().eventKind = 1;
                if (e().dense >= 3 && !continued) tstop = std::min(tstop, d().tEventLimit);
            } else {
                d().TOUT = X;
                d().eventKind = 2;
                if (!continued) tstop = std::min(tstop, d().tEventLimit);
            }
        }
        g().options(options::kTstop) = tstop + std::abs(tstop) * 100 * d().tol;
    }

    // --- the integrator loop
    [[gnu::always_inline]] Next integrate() {
        do {
            if (s_.sizes.NEQ == 0) {
                d().IDID = idid::kToutReached;
                e().time = d().TOUT;
                return evaluateIdid();
            }
            if (callIntegrator() != 0) return fatal();
            if (d().IDID >= 0) {
                recordStep();
                detail::unscaleStates(s_, v());
                return evaluateIdid();
            }
            recordStepSizes();
            detail::unscaleStates(s_, v());
            const int k = std::abs(d().IDID);
            ++d().iddCount[std::min(k, kIddCells) - 1];
            if (d().terminateRequested != 0) return terminated();
            if (!negativeIdid(k)) return fail();
            g().info(info::kStart) = start::kContinue;
        } while (std::abs(e().time) * teps() < std::abs(d().TOUT - e().time));
        // TOUT was reached after non-fatal negative IDIDs.
        d().stateEventFlag = 0;
        d().stepEventFlag = 0;
        eventKindsAtTout(true);
        return stepB();
    }

    [[gnu::always_inline]] void recordStep() {
        const int algorithm = e().Algorithm;
        if (algorithm != kMethodDopri5 && algorithm != kMethodDopri8)
            d().maximumOrderUsed = std::max(d().maximumOrderUsed, g().stats(stats::kLastOrder));
        recordStepSizes();
    }

    // Every method reports the range of the steps of its call; a call that
    // took no step reports none.
    [[gnu::always_inline]] void recordStepSizes() {
        const double largest = g().options(options::kLargestStep);
        if (!(largest > 0)) return;
        d().smallestStep = std::min(d().smallestStep, g().options(options::kSmallestStep));
        d().largestStep = std::max(d().largestStep, largest);
    }

    void noEventKinds() {
        d().timeEventFlag = 0;
        d().inputEventFlag = 0;
    }

    // The event kinds when TOUT was reached, by eventKind. After negative
    // IDIDs an event that comes first (kind 2) leaves the output time ahead.
    [[gnu::always_inline]] void eventKindsAtTout(bool afterNegative) {
        switch (d().eventKind) {
            case 2:
                d().atOutputTime = afterNegative ? 0 : nearOrPast(d().tNext) ? 1 : 0;
                d().eventPending = 1;
                detail::applyKindRule(d());
                break;
            case 3:
                d().atOutputTime = 1;
                d().eventPending = 1;
                detail::applyKindRule(d());
                break;
            default:
                d().eventPending = 0;
                d().atOutputTime = 1;
                noEventKinds();
                break;
        }
    }

    // tNext is passed or within 2 teps of T.
    bool nearOrPast(double tNext) const {
        const double T = e().time;
        return tNext - T < 0 || std::abs(tNext - T) < std::abs(T) * 2 * teps();
    }

    // The pending event is at T: it takes T and its kinds.
    void eventAtThisTime() {
        if (d().eventKind != 0 && std::abs(e().time - d().tEvent) <= std::abs(e().time) * teps()) {
            d().tEvent = e().time;
            detail::applyKindRule(d());
        } else {
            noEventKinds();
        }
    }

    [[gnu::always_inline]] Next evaluateIdid() {
        d().eventPending = 0;
        if (d().IDID == idid::kToutReached) {  // the answer of almost every call
            reachedTout();
        } else if (!otherIdid()) {
            return failOrTerminate();
        }
        return stepB();
    }

    [[gnu::always_inline]] void reachedTout() {
        d().stateEventFlag = d().stepEventFlag = 0;
        eventKindsAtTout(false);
    }

    // The IDIDs but TOUT reached; false when the model failed.
    [[gnu::noinline]] bool otherIdid() {
        switch (d().IDID) {
            case idid::kStep:
                d().stateEventFlag = d().stepEventFlag = 0;
                d().atOutputTime = 1;
                noEventKinds();
                break;
            case idid::kRoot:
            case idid::kRootRestart:
                d().stateEventFlag = 1;
                d().eventPending = 1;
                d().atOutputTime = nearOrPast(d().tNext) ? 1 : 0;
                eventAtThisTime();
                d().stepEventFlag = 0;
                if (s_.dims.info2 == 1 && !askStepEvent()) return false;
                break;
            case idid::kEventStop:
                d().stepEventFlag = 1;
                d().eventPending = 1;
                d().stateEventFlag = 0;
                if (std::abs(e().time - d().tNext) <= std::abs(e().time) * teps()) {
                    d().tNext = e().time;
                    d().atOutputTime = 1;
                } else {
                    d().atOutputTime = 0;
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
        int* request = g().dsblockRequest;
        int r[request::kLength] = {request[request::kLevel], request[request::kFlag], 1};
        request[request::kAccepted] = 1;
        double rpar = 0;
        int ipar = 0;
        if (aadsff(r, &e().time, v().Y, v().F, &rpar, &ipar) != 0) return false;
        if (r[request::kAccepted] == 1) d().stepEventFlag = 1;
        return true;
    }

    // --- negative IDIDs (k = -IDID): false when the run fails
    bool printingDue(int k) const {
        return e().error != 0 || d().iddCount[std::min(k, kIddCells) - 1] == 1;
    }
    int warningType() const { return e().error == 2 ? kError : kWarning; }
    std::string methodName() const {
        return std::string(base::readPadded(s_.dims.methodName, kMethodNameLength));
    }

    [[gnu::noinline]] bool negativeIdid(int k) {
        const double T = e().time;
        const double H = g().options(options::kNextStep);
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
                    runMessage(warningType(), 51, {T, d().tIntervalStart, d().TOUT}, {},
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
                    runMessage(warningType(), 48, {T, d().tIntervalStart, d().TOUT});
                }
                return true;
        }
    }

    // The error of a failing IDID; false. After raises the warning did not
    // name (it names the first of them), the tolerances in force first.
    [[gnu::noinline]] bool failWith(int number, std::initializer_list<double> values) {
        if (e().error == 0 && d().iddCount[-idid::kToleranceRaised - 1] >= 2)
            reportRaisedTolerance();
        runMessage(kError, number, values);
        return false;
    }

    // Message 49 with the first tolerance the integrator raised: an RTOL
    // above the run's (0 for a state under absolute control only stays 0),
    // else an ATOL that differs from it. Nothing raised, no text.
    [[gnu::noinline]] void reportRaisedTolerance() {
        const int neq = std::max(s_.sizes.NEQ, 0);
        const double tolerance = e().Tolerance;
        if (v().RTOL != nullptr) {
            for (int i = 0; i < neq; ++i) {
                if (v().RTOL[i] > tolerance) {
                    runMessage(warningType(), 49, {e().time, v().RTOL[i]}, {i + 1},
                                       {"TolRel"});
                    return;
                }
            }
        }
        if (v().ATOL == nullptr) return;
        for (int i = 0; i < neq; ++i) {
            if (v().ATOL[i] != tolerance) {
                runMessage(warningType(), 49, {e().time, v().ATOL[i]}, {i + 1}, {"TolAbs"});
                return;
            }
        }
    }

    static constexpr double kLargestRaisedRtol = 0.1;

    // After a raise: an RTOL past 0.1 or a state that is not finite.
    [[gnu::noinline]] bool raisedPastUse() const {
        const int neq = std::max(s_.sizes.NEQ, 0);
        for (int i = 0; i < neq; ++i) {
            if (v().RTOL != nullptr && v().RTOL[i] > kLargestRaisedRtol) return true;
            if (v().Y != nullptr && !std::isfinite(v().Y[i])) return true;
        }
        return false;
    }

    // --- a fatal integrator result
    [[gnu::noinline]] Next fatal() {
        detail::unscaleStates(s_, v());
        const int one = 1;
        int number = 0;
        char name[8];
        (void)getErrorState(&one, &number, name, static_cast<int>(sizeof name));
        d().IPAR = number;
        const int argument = (number == kCallbackFailure || number == kModelFailure) ? 2 : 1;
        (void)errorStateHook(&argument);
        return failOrTerminate();
    }

    // --- the integrator of the run's Algorithm through its method record; 1 fatal
    [[gnu::always_inline]] int callIntegrator() {
        int n = e().Algorithm;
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
        g().options(options::kHmax) = step > 0 ? step : d().fixedStep;
        RunDimensions& n = s_.sizes;
        if (g().info(info::kStart) == start::kNewProblem) {
            int ignored[request::kLength] = {};
            if (AADSFH(ignored, &e().time, v().Y, v().z, &d().RPAR, &d().IPAR) != 0) return 1;
            ++g().stats(stats::kIndicatorEvaluations);
        }
        if (v().previousZ != nullptr && v().z != nullptr && n.NG > 0)
            std::copy(v().z, v().z + n.NG, v().previousZ);
        return 0;
    }

    // The groups of the state, reached from it at each use.
    DriverState& d() const { return s_.driver; }
    ExperimentGroup& e() const { return s_.experiment; }
    IntegratorInterface& g() const { return s_.integrator; }
    const DriverVectors& v() const { return s_.driverViews; }
    int& outputStatus() const { return s_.gridState.outputStatus; }

    KernelState& s_;
    int& status_;
    // This call's end, the time that counts as reaching it and the step of a
    // fixed-step method (0: the run's).
    const DriverSegment& segment_;
};

}  // namespace

void aadsbs(int* status, const DriverSegment* segment) {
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
    driver.run();
}


}  // namespace kernel
