// aadsbs: the integration driver's state machine, the communication grid's
// next output time, TOUT and TSTOP, the integrator call through the method
// table and the evaluation of its IDID.

#include "kernel/driver/integration_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "kernel/files/diagnostics.h"
#include "kernel/dsblock/dsblock_layout.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/messages.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/numbered_messages.h"
#include "base/padded_text.h"
#include "kernel/files/result_rows.h"
#include "kernel/run/run_setup_impl.h"
#include "base/text_c.h"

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
    explicit Driver(int* status)
        : s_(currentKernelState()),
          d_(s_.driver),
          e_(s_.experiment),
          g_(s_.integrator),
          v_(detail::driverVectors(s_)),
          status_(*status),
          outputStatus_(s_.gridState.outputStatus) {}

    void run() {
        Next next = action();
        while (next == Next::kIntegration) next = integrationSection();
    }

private:
    // --- endings
    Next finish(int status) {
        status_ = status;
        if (status == kDriverEnded || status == kDriverFailed) d_.runStatus = status;
        return Next::kReturn;
    }
    Next endRun() { return finish(kDriverEnded); }
    Next fail() { return finish(kDriverFailed); }
    // The model asked a callback to terminate: the integrator's failure is
    // its answer, and a further call must not integrate on.
    Next terminated() {
        outputStatus_ = kOutputFailed;
        return finish(kDriverTerminated);
    }
    Next failOrTerminate() { return d_.terminateRequested != 0 ? terminated() : fail(); }

    double teps() const { return e_.teps; }
    bool fixedStep() const { return s_.method.properties.fixedStep != 0; }

    // --- ACTION
    Next action() {
        switch (d_.ACTION) {
            case 1: return start();
            case 2: return afterFirstPoint();
            case 3: return afterPoint();
            case 4: return afterEvent();
            case 5: return continueAtT();
            default:
                detail::runMessage(kError, 46, {}, {d_.ACTION});
                status_ = kDriverBadAction;
                return Next::kReturn;
        }
    }

    Next start() {
        const bool startDerivatives = e_.xd0c == 0 &&
                                      s_.method.properties.needsStartDerivatives != 0 &&
                                      s_.sizes.NEQ >= 1;
        if (startDerivatives || (s_.sizes.NEQ > 0 && e_.lxd == 1)) {
            if (detail::derivativesByForm(s_, v_) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;  // the run has not started: its status stays
                return Next::kReturn;
            }
        }
        const int remembered = outputStatus_;
        const int first = kOutputPointAfterEvent;
        aadsOutputPoint(&first, &status_, &outputStatus_);
        d_.ACTION = remembered == kOutputEnd ? 5 : 2;
        return Next::kReturn;
    }

    Next afterFirstPoint() {
        status_ = outputStatus_;
        if (status_ != 0) return Next::kReturn;
        if (e_.grid == 5) {
            const int mode = kHookWithParameters;
            if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                  &s_.gridState.realtimeStatus) != 0) {
                aadsMethodFree();
                status_ = kDriverFailed;
                return Next::kReturn;
            }
            if (d_.tGridStart >= s_.gridState.nextHardwareTime) return endRun();
        }
        s_.gridState.realtimeStatus = 0;
        if (e_.grid <= 3 && d_.tGridStart >= d_.tGridEnd) return endRun();
        s_.gridState.gridStartTime = d_.tGridStart;
        s_.gridState.gridStepCounter = d_.outputIndex;
        return newInterval();
    }

    // ACTION 3 and 4: the status carried from the point of the last call.
    Next carried(bool checkEnd) {
        const int cell = outputStatus_;
        if (cell == kOutputEnd) return endRun();
        if (cell != kOutputContinue) return fail();
        status_ = kDriverPoint;
        if (checkEnd && e_.time >= d_.tEndEps && e_.grid <= 3) return endRun();
        return integrationSection();
    }
    Next afterPoint() { return carried(true); }
    Next afterEvent() { return carried(false); }

    // A host write of an input leaves 1 in the cell: it asks for a new
    // evaluation at T with nothing computed there yet, and is used up here.
    Next continueAtT() {
        if (outputStatus_ == kOutputEnd) {
            outputStatus_ = kOutputContinue;
            g_.dsblockRequest[request::kLevel] = 0;
        }
        return stepB();
    }

    // --- step B: a point has been reached
    Next stepB() {
        if (e_.time != d_.lastInputTime) {
            d_.lastInputTime = e_.time;
            g_.dsblockRequest[request::kLevel] = 0;
            d_.indicatorReevaluation = 0;
            updateInputSignals(s_, &e_.time, v_.u);
        }
        if (d_.eventPending == 1) return eventAtT();
        if (e_.grid == 3 && e_.nt > 0 && d_.outputIndex % e_.nt != 0 && e_.time < d_.tEndEps)
            return Next::kIntegration;
        int pointStatus = 0;
        detail::outputPoint(s_, kOutputPointFull, &pointStatus, &outputStatus_);
        if (pointStatus == kDriverEnded) {
            if (e_.time >= d_.tEndEps && e_.grid <= 3) return endRun();
            return Next::kIntegration;
        }
        if (fixedStep() && s_.driver.eventContinued != 0 && e_.time >= d_.tEndEps) {
            d_.atOutputTime = 0;
            d_.outputDone = 0;
            --d_.outputCount;
        }
        d_.ACTION = 3;
        return finish(pointStatus);
    }

    Next eventAtT() {
        int eventStatus = 0;
        aadsEventStep(&eventStatus, &outputStatus_, d_.IDID == idid::kRootRestart ? 1 : 0,
                      s_.files.fmuMode);
        const int kinds[kEventKinds] = {d_.timeEventFlag, d_.stateEventFlag, d_.stepEventFlag,
                                        d_.inputEventFlag};
        for (int k = 0; k < kEventKinds; ++k) d_.eventCounts[k] += kinds[k];
        if (e_.levent == 1) ++d_.eventLogCounter;
        const int code = kinds[0] * 1 + kinds[1] * 4 + kinds[2] * 8 + kinds[3] * 2;
        dsEventLogRecord(kEventLogIterationEnd, e_.time, code, nullptr, 0, 0);
        if (eventStatus == -1) return Next::kIntegration;
        d_.ACTION = 4;
        return finish(eventStatus);
    }

    // --- integration section
    Next integrationSection() {
        if (d_.fmaxThreshold >= 1 && d_.fEvaluations >= d_.fmaxThreshold) {
            detail::runMessage(kError, 47, {e_.time}, {d_.fmaxThreshold, d_.fEvaluations, e_.fmax});
            d_.fmaxThreshold += e_.fmax;
            return fail();
        }
        if (d_.atOutputTime == 1) {
            if (e_.grid == 5) {
                const int mode = kHookWithParameters;
                if (dsOutputRowToHook(&mode, &s_.gridState.nextHardwareTime,
                                      &s_.gridState.realtimeStatus) != 0 ||
                    s_.gridState.realtimeStatus > 1)
                    return fail();
            }
            return newInterval();
        }
        if (d_.eventPending == 0 && d_.timeEventFlag == 0 && d_.inputEventFlag == 0)
            return integrate();  // the previous TOUT is still ahead
        setToutAndTstop();
        return integrate();
    }

    // --- step N1: a new interval and its output time
    Next newInterval() {
        d_.tIntervalStart = d_.TOUT;
        ++d_.outputIndex;
        if (e_.dense == 1 || s_.gridState.realtimeStatus == 1) detail::restartIntegrator(s_);
        switch (e_.grid) {
            case 2: gridVectorTime(); break;
            case 4:
                if (!modelGridTime()) {
                    --d_.outputIndex;
                    return endRun();
                }
                break;
            case 5: d_.tNext = s_.gridState.nextHardwareTime; break;
            case 3: d_.tNext = d_.tGridEnd; break;
            default: equidistantTime(); break;
        }
        // Each communication step of the co-simulation ends its own segment.
        if (s_.files.fmuMode != 0 && d_.tNext >= d_.tEndEps) d_.tNext = d_.tGridEnd;
        setToutAndTstop();
        return integrate();
    }

    void gridVectorTime() {
        ++d_.gridVectorIndex;
        const std::int64_t k = d_.gridVectorIndex - e_.tgrid;
        // Past the last element the grid ends at its end.
        d_.tNext = (v_.tgrid != nullptr && k >= 0 && k < v_.tgridLength) ? v_.tgrid[k]
                                                                          : d_.tGridEnd;
    }

    // False when the model's step is not positive (the run ends).
    bool modelGridTime() {
        const double old = d_.dtCom;
        int given = 0;
        double step = 0;
        blo3GetGridStep(&given, &step);
        d_.dtCom = step;
        if (!(d_.dtCom > 0)) return false;
        GridState& gs = s_.gridState;
        if (d_.dtCom != old) {
            gs.gridStepCounter = 1;
            gs.gridStartTime = e_.time;
        } else {
            ++gs.gridStepCounter;
        }
        const double count = static_cast<double>(gs.gridStepCounter);
        if (fixedStep() && e_.MaxFixedStep != 0) {
            // At least one fixed step per model step, or tNext never moves.
            const int steps = detail::roundedCount(d_.dtCom / e_.MaxFixedStep);
            d_.tNext = gs.gridStartTime + count * steps * e_.MaxFixedStep;
        } else {
            d_.tNext = gs.gridStartTime + count * d_.dtCom;
        }
        return true;
    }

    void equidistantTime() {
        std::int64_t k = d_.outputIndex;
        double step = d_.dtCom;
        std::int64_t m = 1;
        if (fixedStep() && d_.stepsPerCom >= 1 && e_.MaxFixedStep > 0) {
            k *= d_.stepsPerCom;
            step = e_.MaxFixedStep;
            m = d_.stepsPerCom;
        }
        d_.tNext = d_.tGridStart + static_cast<double>(k) * step;
        // The magnitude of T, so that the test also holds before time 0.
        if (std::abs(e_.time - d_.tNext) < std::abs(e_.time) * 2 * teps()) {
            ++d_.outputIndex;
            d_.tNext = d_.tGridStart + static_cast<double>(k + m) * step;
        }
        if (d_.tNext >= d_.tEndEps) d_.tNext = d_.tGridEnd;
    }

    // --- step N2: TOUT and TSTOP
    void setToutAndTstop() {
        const bool continued = s_.driver.eventContinued != 0;
        double tstop = e_.dense < 3 ? d_.tNext : d_.tGridEnd;
        if (d_.eventKind == 0) {
            d_.TOUT = d_.tNext;
        } else {
            const double W = d_.tNext;
            const double X = d_.tEvent;
            if (std::abs(W - X) <= std::abs(std::min(W, X)) * 2 * teps() ||
                (X < W && fixedStep() && e_.evgrid == 1)) {
                d_.eventKind = 3;
                d_.TOUT = std::max(W, X);
                if (X < d_.tEventLimit && d_.tEventLimit < W) d_.tEventLimit = W;
                d_.tEvent = d_.TOUT;
                if (e_.dense >= 3 && !continued && d_.TOUT <= d_.tEventLimit)
                    tstop = std::min(tstop, d_.tEventLimit);
                if (fixedStep() && e_.evgrid == 0) d_.eventKind = 2;
            } else if (W <= X) {
                d_.TOUT = W;
                d_.eventKind = 1;
                if (e_.dense >= 3 && !continued) tstop = std::min(tstop, d_.tEventLimit);
            } else {
                d_.TOUT = X;
                d_.eventKind = 2;
                if (!continued) tstop = std::min(tstop, d_.tEventLimit);
            }
        }
        g_.options(options::kTstop) = tstop + std::abs(tstop) * 100 * d_.tol;
    }

    // --- the integrator loop
    Next integrate() {
        do {
            if (s_.sizes.NEQ == 0) {
                d_.IDID = idid::kToutReached;
                e_.time = d_.TOUT;
                return evaluateIdid();
            }
            if (callIntegrator() != 0) return fatal();
            if (d_.IDID >= 0) {
                recordStep();
                detail::unscaleStates(s_, v_);
                return evaluateIdid();
            }
            recordStepSizes();
            detail::unscaleStates(s_, v_);
            const int k = std::abs(d_.IDID);
            ++d_.iddCount[std::min(k, kIddCells) - 1];
            if (d_.terminateRequested != 0) return terminated();
            if (!negativeIdid(k)) return fail();
            g_.info(info::kStart) = start::kContinue;
        } while (std::abs(e_.time) * teps() < std::abs(d_.TOUT - e_.time));
        // TOUT was reached after non-fatal negative IDIDs.
        d_.stateEventFlag = 0;
        d_.stepEventFlag = 0;
        eventKindsAtTout(true);
        return stepB();
    }

    void recordStep() {
        const int algorithm = e_.Algorithm;
        if (algorithm != kMethodDopri5 && algorithm != kMethodDopri8)
            d_.maximumOrderUsed = std::max(d_.maximumOrderUsed, g_.stats(stats::kLastOrder));
        recordStepSizes();
    }

    // Every method reports the range of the steps of its call; a call that
    // took no step reports none.
    void recordStepSizes() {
        const double largest = g_.options(options::kLargestStep);
        if (!(largest > 0)) return;
        d_.smallestStep = std::min(d_.smallestStep, g_.options(options::kSmallestStep));
        d_.largestStep = std::max(d_.largestStep, largest);
    }

    void noEventKinds() {
        d_.timeEventFlag = 0;
        d_.inputEventFlag = 0;
    }

    // The event kinds when TOUT was reached, by eventKind. After negative
    // IDIDs an event that comes first (kind 2) leaves the output time ahead.
    void eventKindsAtTout(bool afterNegative) {
        switch (d_.eventKind) {
            case 2:
                d_.atOutputTime = afterNegative ? 0 : nearOrPast(d_.tNext) ? 1 : 0;
                d_.eventPending = 1;
                detail::applyKindRule(d_);
                break;
            case 3:
                d_.atOutputTime = 1;
                d_.eventPending = 1;
                detail::applyKindRule(d_);
                break;
            default:
                d_.eventPending = 0;
                d_.atOutputTime = 1;
                noEventKinds();
                break;
        }
    }

    // tNext is passed or within 2 teps of T.
    bool nearOrPast(double tNext) const {
        const double T = e_.time;
        return tNext - T < 0 || std::abs(tNext - T) < std::abs(T) * 2 * teps();
    }

    // The pending event is at T: it takes T and its kinds.
    void eventAtThisTime() {
        if (d_.eventKind != 0 && std::abs(e_.time - d_.tEvent) <= std::abs(e_.time) * teps()) {
            d_.tEvent = e_.time;
            detail::applyKindRule(d_);
        } else {
            noEventKinds();
        }
    }

    Next evaluateIdid() {
        d_.eventPending = 0;
        switch (d_.IDID) {
            case idid::kStep:
                d_.stateEventFlag = d_.stepEventFlag = 0;
                d_.atOutputTime = 1;
                noEventKinds();
                break;
            case idid::kRoot:
            case idid::kRootRestart:
                d_.stateEventFlag = 1;
                d_.eventPending = 1;
                d_.atOutputTime = nearOrPast(d_.tNext) ? 1 : 0;
                eventAtThisTime();
                d_.stepEventFlag = 0;
                if (s_.dims.info2 == 1 && !askStepEvent()) return failOrTerminate();
                break;
            case idid::kEventStop:
                d_.stepEventFlag = 1;
                d_.eventPending = 1;
                d_.stateEventFlag = 0;
                if (std::abs(e_.time - d_.tNext) <= std::abs(e_.time) * teps()) {
                    d_.tNext = e_.time;
                    d_.atOutputTime = 1;
                } else {
                    d_.atOutputTime = 0;
                }
                eventAtThisTime();
                break;
            default:
                d_.stateEventFlag = d_.stepEventFlag = 0;
                eventKindsAtTout(false);
                break;
        }
        return stepB();
    }

    // A state event with a model that may ask for a stop at accepted steps:
    // the accepted-step question at T. False when the model failed.
    bool askStepEvent() {
        int* request = g_.dsblockRequest;
        int r[request::kLength] = {request[request::kLevel], request[request::kFlag], 1};
        request[request::kAccepted] = 1;
        double rpar = 0;
        int ipar = 0;
        if (aadsff(r, &e_.time, v_.Y, v_.F, &rpar, &ipar) != 0) return false;
        if (r[request::kAccepted] == 1) d_.stepEventFlag = 1;
        return true;
    }

    // --- negative IDIDs (k = -IDID): false when the run fails
    bool printingDue(int k) const {
        return e_.error != 0 || d_.iddCount[std::min(k, kIddCells) - 1] == 1;
    }
    int warningType() const { return e_.error == 2 ? kError : kWarning; }
    std::string methodName() const {
        return std::string(base::readPadded(s_.dims.methodName, kMethodNameLength));
    }

    bool negativeIdid(int k) {
        const double T = e_.time;
        const double H = g_.options(options::kNextStep);
        switch (k) {
            case -idid::kToleranceRaised:
                if (printingDue(k)) reportRaisedTolerance();
                return true;
            case -idid::kWeightNotPositive: detail::runMessage(kError, 50, {T}); return false;
            case -idid::kStiff:
                if (printingDue(k)) {
                    const std::string name = methodName();
                    detail::runMessage(warningType(), 51, {T, d_.tIntervalStart, d_.TOUT}, {},
                                       {name});
                }
                return true;
            case -idid::kShortInterval:
                if (printingDue(k)) {
                    const std::string name = methodName();
                    detail::runMessage(warningType(), 52, {T}, {}, {name});
                }
                return true;
            case -idid::kErrorTest: detail::runMessage(kError, 59, {T, H}); return false;
            case -idid::kCorrector: detail::runMessage(kError, 53, {T, H}); return false;
            case -idid::kSingularMatrix: detail::runMessage(kError, 54, {T, H}); return false;
            case -idid::kCorrectorAfterErrorTest: detail::runMessage(kError, 55, {T}); return false;
            case -idid::kResidualRetry: detail::runMessage(kError, 56, {T, H}); return false;
            case -idid::kResidualFailed: detail::runMessage(kError, 57, {T, H}); return false;
            case -idid::kInitialDerivative: detail::runMessage(kError, 58, {T, H}); return false;
            default:
                if (printingDue(k)) {
                    dsPrintDominatingSummary(T);
                    detail::runMessage(warningType(), 48, {T, d_.tIntervalStart, d_.TOUT});
                }
                return true;
        }
    }

    // Message 49 with the first tolerance the integrator changed.
    void reportRaisedTolerance() {
        const int neq = std::max(s_.sizes.NEQ, 0);
        const double tolerance = e_.Tolerance;
        for (const auto& [vector, name] : {std::pair{v_.RTOL, "TolRel"}, std::pair{v_.ATOL, "TolAbs"}}) {
            if (vector == nullptr) continue;
            for (int i = 0; i < neq; ++i) {
                if (vector[i] != tolerance) {
                    detail::runMessage(warningType(), 49, {e_.time, vector[i]}, {i + 1}, {name});
                    return;
                }
            }
        }
        detail::runMessage(warningType(), 49, {e_.time, 0.0}, {0}, {"TOLABS/TOLREL NOT MODIFIED"});
    }

    // --- a fatal integrator result
    Next fatal() {
        detail::unscaleStates(s_, v_);
        const int one = 1;
        int number = 0;
        char name[8];
        (void)getErrorState(&one, &number, name, static_cast<int>(sizeof name));
        d_.IPAR = number;
        const int argument = (number == kCallbackFailure || number == kModelFailure) ? 2 : 1;
        (void)errorStateHook(&argument);
        return failOrTerminate();
    }

    // --- the integrator of the run's Algorithm through its method record; 1 fatal
    int callIntegrator() {
        // A number that selects no method integrates with DEABM.
        const int n = e_.Algorithm >= 1 && e_.Algorithm <= kMethodCount ? e_.Algorithm
                                                                       : kMethodDeabm;
        const IntegrationMethod* record = integrationMethod(n);
        if (record == nullptr || record->call == nullptr) {
            const std::string name = methodName();
            const std::string text = base::formatC(
                "The integrator of integration method %s is not part of this program.\n",
                name.c_str());
            kernelMessage(kError, text.c_str());
            return 1;
        }
        if (isFixedStepMethod(n) && prepareFixedStep() != 0) return 1;
        // The record kept with the views; the method and the root flag may
        // change within the run.
        IntegratorCall& call = s_.driverViews.call;
        call.method = n;
        call.roots = s_.sizes.nzMax > 0;
        return record->call(call);
    }

    // The fixed-step solver sees the indicator values before and after its
    // steps; before its first call they are evaluated once at T.
    int prepareFixedStep() {
        RunDimensions& n = s_.sizes;
        if (g_.info(info::kStart) == start::kNewProblem) {
            int ignored[request::kLength] = {};
            if (AADSFH(ignored, &e_.time, v_.Y, v_.z, &d_.RPAR, &d_.IPAR) != 0) return 1;
            ++g_.stats(stats::kIndicatorEvaluations);
        }
        if (v_.previousZ != nullptr && v_.z != nullptr && n.NG > 0)
            std::copy(v_.z, v_.z + n.NG, v_.previousZ);
        return 0;
    }

    KernelState& s_;
    DriverState& d_;
    ExperimentGroup& e_;
    IntegratorInterface& g_;
    const DriverVectors& v_;  // the state's cached views
    int& status_;
    int& outputStatus_;
};

}  // namespace

void aadsbs(int* status) {
    currentKernelState().requests.terminalFlag = 0;
    currentKernelState().driver.terminateRequested = 0;
    Driver driver(status);
    driver.run();
}

}  // namespace kernel
