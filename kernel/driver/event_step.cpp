// aadsEventStep: everything at one event instant T.

#include <algorithm>
#include <iterator>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/driver/next_event.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/driver_views.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/run.h"
#include "kernel/storage/run_views.h"

namespace kernel {
namespace {

using detail::DriverVectors;

// Which output was made before the event.
enum class Before { kNone, kEvGrid, kOutputTime };

// The kind of the output after the event.
enum class After { kNone, kEvGrid, kOutputTime, kEarlyContinuation, kContinuationAtGrid };

// The highest priority that acceptAnswer lets through (1 to 100). It stands after an input event
// only if the model is not called, because eventRoutine sets IPRIOR to kIpriorModel before its
// call.
constexpr int kIpriorInputs = 100;
constexpr int kIpriorModel = 50;

// Vectors may be absent: a null view or a length of 0 makes this a no-op, so callers pass the
// views unchecked. The target comes first.
void copyIf(bool flag, double* to, const double* from, int n) {
    if (flag && to != nullptr && from != nullptr && n > 0) std::copy(from, from + n, to);
}

// The comparison is exact, without a tolerance, so the smallest jump counts as a change. A vector
// that is switched off or absent counts as unchanged.
bool differs(bool flag, const double* a, const double* b, int n) {
    if (!flag || a == nullptr || b == nullptr) return false;
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return true;
    }
    return false;
}

// Handles one event instant, with one object per call. The order is fixed: the point before the
// event, the indicators, saving the old values, new inputs, the model's event routine, the choice
// of the next event, the integrator restart, the point after the event. Later steps read what
// earlier ones left in the flags below, and a step that ends the sequence has already set status,
// output status and rows.
class EventStep {
public:
    EventStep(int* status, int* outputStatus, int restartForced, int fmuMode, double gridEnd)
        : s_(currentKernelState()),
          d_(groupOf<DriverState>(s_)),
          e_(groupOf<ExperimentGroup>(s_)),
          n_(groupOf<RunDimensions>(s_)),
          v_(detail::driverVectors(s_)),
          status_(*status),
          outputStatus_(*outputStatus),
          restartForced_(restartForced != 0),
          fmuMode_(fmuMode != 0),
          gridEnd_(gridEnd) {}

    // The step; the result rows due when it ends with status 0.
    int run() {
        step();
        return rows_;
    }

private:
    void step() {
        // -1 stands for no point reported so far; outputAfter returns to it when the run simply
        // goes on.
        status_ = -1;
        outputStatus_ = kOutputContinue;
        d_.IPRIOR = 1;
        rows_ = 1;
        if (!outputBefore()) return;
        // At the end of the grid the event itself is not handled. If a point was just made, its
        // status stays so that its row is still written, and the end is left in the output status;
        // without a point the end is reported at once.
        if (!fmuMode_ && e_.time >= gridEnd_ && e_.grid <= gridkind::kLastWithEnd) {
            if (status_ == -1) status_ = kDriverEnded;
            outputStatus_ = kOutputEnd;
            return;
        }
        if (!indicators()) return;
        // This has to come before the inputs are read and the model is called, since both may
        // overwrite the values that are compared later.
        keepPrevious();
        int info = kEventInfoContinue;
        if (!inputEvent()) {
            failure();
            return;
        }
        // eventRoutine has already taken the failure path or set the terminate status when it
        // returns false, so nothing is added here. When the model is skipped, info stays at
        // continue.
        if (callModel_ && !eventRoutine(info)) return;
        nextEvent(info);
        if (restart_ && !restart()) {
            failure();
            return;
        }
        outputAfter();
    }

    // Step 2. False when the step ends here.
    bool outputBefore() {
        const int full = kOutputPointFull;
        // The output time wins over evgrid when both apply. This matters in outputAfter, where
        // only a point at an output time can become a continuation.
        if (d_.atOutputTime == 1) {
            before_ = Before::kOutputTime;
        } else if (e_.evgrid != 0) {
            before_ = Before::kEvGrid;
        } else {
            rows_ = 0;
            return true;
        }
        aadsOutputPoint(&full, &status_, &outputStatus_);
        if (status_ != kDriverPoint) {
            outputStatus_ = kOutputFailed;
            return false;
        }
        // A failed auxiliary evaluation: the row is written, the failure
        // follows at the next call.
        return outputStatus_ == kOutputContinue;
    }

    // Step 4: the indicator functions at T when a state event did not leave
    // them there.
    bool indicators() {
        // The time is compared exactly: the values count as current only if they were computed at
        // this very T.
        if (d_.stateEventFlag != 1 || d_.lastIndicatorTime == e_.time) return true;
        int* request = groupOf<IntegratorInterface>(s_).dsblockRequest;
        request[request::kAccepted] = 0;
        int ierr = 0;
        int* idBlock = &groupOf<DimensionGroup>(s_).idBlock;
        // previousXd is passed in the derivative position instead of xd. keepPrevious fills the
        // same array and therefore has to run after this call.
        dsblockIndicators(idBlock, request, &e_.time, v_.x, v_.previousXd, v_.u, v_.z,
                          &ierr);
        if (ierr == 0) return true;
        status_ = kDriverFailed;
        outputStatus_ = kOutputFailed;
        return false;
    }

    // Steps 5 and 6.
    void keepPrevious() {
        const bool made = before_ != Before::kNone;
        if (made) {
            copyIf(e_.lx == 1, v_.previousX, v_.x, n_.nx);
            copyIf(e_.lxd == 1, v_.previousXd, v_.xd, n_.nx);
            copyIf(e_.ly == 1, v_.previousY, v_.y, n_.ny);
            copyIf(e_.lw == 1, v_.previousW, v_.w, n_.nw);
        }
        // The inputs are kept even without a point when an input event is due, because inputEvent
        // finds out whether they changed by comparing with previousU.
        copyIf(d_.inputEventFlag == 1 || made, v_.previousU, v_.u, n_.nu);
    }

    // Step 7. False on the failure path.
    bool inputEvent() {
        callModel_ = true;
        if (d_.inputEventFlag != 1) return true;
        dsEventLogRecord(kEventLogCondition, e_.time, 2, nullptr, 0, 0);
        (void)updateInputDiscontinuity(nullptr);
        int found = 0;
        (void)nextInputDiscontinuity(nullptr, &d_.tU, &found);
        d_.inputEventPending = found != 0 ? 1 : 0;
        // The next discontinuity must lie strictly after T, otherwise the run would meet the same
        // event again without moving. With T = 2, a next time of 2 fails and 2.5 is accepted.
        if (d_.inputEventPending == 1 && d_.tU <= e_.time) {
            runMessage(kError, 61, {d_.tU, e_.time});
            return false;
        }
        (void)getInputSignals(nullptr, &e_.time, v_.u);
        inputsChanged_ = differs(true, v_.u, v_.previousU, n_.nu);
        // A changed input calls for a second result row only if inputs are among the stored
        // results and evgrid is positive.
        if (inputsChanged_ && e_.evgrid > 0 && e_.lu == 1) changed_ = true;
        d_.IPRIOR = kIpriorInputs;
        d_.lastInputTime = e_.time;
        // An input event alone that leaves every input value as it was gives the model nothing to
        // react to. As inputsChanged_ is then false too, no restart follows either.
        if (d_.timeEventFlag == 0 && d_.stateEventFlag == 0 && d_.stepEventFlag == 0 &&
            !inputsChanged_)
            callModel_ = false;
        return true;
    }

    // Steps 8 and 9. False when the step has ended (the failure path taken).
    bool eventRoutine(int& info) {
        int kinds[4] = {d_.timeEventFlag, d_.stateEventFlag, d_.stepEventFlag, d_.inputEventFlag};
        // Preset to T so that an answer the model leaves untouched announces no time event:
        // acceptAnswer takes only a time later than T.
        double tevent[2] = {e_.time, e_.time};
        // Preset to the current dimensions, so an untouched answer means no change.
        int dimnew[2] = {n_.NEQ, n_.NG};
        d_.IPRIOR = kIpriorModel;
        info = kEventInfoContinue;
        int ierr = 0;
        int* idBlock = &groupOf<DimensionGroup>(s_).idBlock;
        int* request = groupOf<IntegratorInterface>(s_).dsblockRequest;
        dsblockEvent(idBlock, request, kinds, &e_.time, v_.x, v_.xd,
                     v_.u, v_.z, v_.JROOT, tevent, v_.JCROSS, dimnew, &d_.IPRIOR, &info, &ierr);
        // A refused call (a wrong block number) leaves INFO as it was.
        if (ierr != 0) return failure();
        // Only a plain continue is raised to a restart; error and terminate keep their meaning. As
        // this comes before acceptAnswer, a change of dimension under a forced restart gives no
        // warning.
        if (info == kEventInfoContinue && restartForced_) info = kEventInfoRestart;
        switch (info) {
            case kEventInfoContinue:
            case kEventInfoRestart:
                // failure() returns false, so a rejected answer sets up the failure row and ends
                // the step in one expression.
                return acceptAnswer(info, tevent, dimnew) || failure();
            case kEventInfoError:
                return failure();
            case kEventInfoTerminate:
                status_ = kDriverTerminated;
                detail::rescaleStates(s_, v_);
                // The caller writes rows only for a point status, so the row made before the event
                // is written here. With evgrid at 1 outputBefore has made a point, and rows_ is 1.
                if (e_.evgrid == 1) (void)dsResultRowsWrite(resultRowsOf(runViews(s_), rows_));
                outputStatus_ = kOutputFailed;
                return false;
            default:
                runMessage(kError, 62, {e_.time}, {info});
                return failure();
        }
    }

    // INFO 0 or 1: the new dimensions, the priority and the next time event.
    bool acceptAnswer(int& info, const double* tevent, const int* dimnew) {
        const int NX = dimnew[0];
        const int NZ = dimnew[1];
        // Both dimensions are checked before either is stored, so a rejected answer leaves NEQ and
        // NG alone. With nx = 10 and NEQ = 10, an answer of 8 with continue gives warning 64 and
        // becomes a restart, while 12 fails with message 63.
        if (NX < 0 || NX > n_.nx) {
            runMessage(kError, 63, {e_.time}, {NX, n_.nx});
            return false;
        }
        if (info == kEventInfoContinue && NX != n_.NEQ) {
            runMessage(kWarning, 64, {e_.time}, {n_.NEQ, NX});
            info = kEventInfoRestart;
        }
        if (NZ < 0 || NZ > n_.nzMax) {
            runMessage(kError, 65, {e_.time}, {NZ, n_.nzMax});
            return false;
        }
        if (info == kEventInfoContinue && NZ != n_.NG) {
            runMessage(kWarning, 66, {e_.time}, {n_.NG, NZ});
            info = kEventInfoRestart;
        }
        if (d_.IPRIOR < 1 || d_.IPRIOR > 100) {
            runMessage(kWarning, 68, {e_.time}, {d_.IPRIOR});
            d_.IPRIOR = kIpriorModel;
        }
        if (tevent[0] > e_.time) {
            d_.timeEventPending = 1;
            d_.tTimeEvent = tevent[0];
            // This may still be the preset T; nextEvent raises it to the event time.
            d_.tTimeLimit = tevent[1];
        } else if (d_.timeEventFlag == 1) {
            // Only a time event uses up the pending one. If a state event at T = 3 brings no new
            // time, a time event announced for 5 stays pending.
            d_.timeEventPending = 0;
        }
        if (NX != n_.NEQ) {
            n_.NEQ = NX;
            if (e_.lx == 1) changed_ = true;
        }
        n_.NG = NZ;
        detail::rescaleStates(s_, v_);
        return true;
    }

    // Step 10.
    void nextEvent(int info) {
        restart_ = (callModel_ && info != kEventInfoContinue) || inputsChanged_;
        // The limit is never below the event time when the next event is chosen. If the model gave
        // 5 as the event time and left the limit at T = 3, the limit becomes 5.
        d_.tTimeLimit = std::max(d_.tTimeEvent, d_.tTimeLimit);
        aadsNextEvent();
    }

    // Step 11. False when the derivatives could not be evaluated.
    bool restart() {
        detail::restartIntegrator(s_);
        // Moves the mark off T, so that the comparison in indicators() no longer takes the values
        // from before the restart as current.
        d_.lastIndicatorTime = e_.time - 1;
        const MethodProperties& method = groupOf<MethodCatalogueGroup>(s_).properties;
        // Derivatives are evaluated here only if they are stored as results or the method starts
        // from them, and only if there are states at all.
        if ((e_.lxd == 1 || method.needsStartDerivatives != 0) && n_.NEQ > 0)
            return detail::derivativesByForm(s_, v_) == 0;
        return true;
    }

    // Step 12.
    void outputAfter() {
        After kind = before_ == Before::kNone     ? After::kNone
                     : before_ == Before::kEvGrid ? After::kEvGrid
                                                  : After::kOutputTime;
        // A continued event without a restart does not interrupt the run. An output time can be
        // accepted slightly before tNext, within the time tolerance, and this case is told apart
        // from one at or past tNext.
        if (d_.eventContinued != 0 && !restart_ && kind == After::kOutputTime)
            kind = e_.time < d_.tNext ? After::kEarlyContinuation : After::kContinuationAtGrid;
        if (kind == After::kNone) {
            rows_ = 0;
            // Without a point no row is due, but with levent at 1 the event is still reported to
            // the caller as a point with 0 rows.
            if (e_.levent == 1) {
                status_ = kDriverPoint;
                outputStatus_ = kOutputContinue;
            } else {
                status_ = -1;
            }
            return;
        }
        const int afterEvent = kOutputPointAfterEvent;
        aadsOutputPoint(&afterEvent, &status_, &outputStatus_);
        if (status_ == kDriverTerminated) return;  // the model's request, not a failure
        if (status_ != kDriverPoint || outputStatus_ != kOutputContinue) {
            failure();
            return;
        }
        // Needed only if no earlier step found a change. The saved values come from keepPrevious,
        // the current ones from the point just made.
        if (!changed_ && e_.evgrid == 1) {
            changed_ = differs(e_.lx == 1, v_.x, v_.previousX, n_.nx) ||
                       differs(e_.lxd == 1, v_.xd, v_.previousXd, n_.nx) ||
                       differs(e_.ly == 1, v_.y, v_.previousY, n_.ny) ||
                       differs(e_.lw == 1, v_.w, v_.previousW, n_.nw);
        }
        if (kind == After::kEarlyContinuation) {
            // Both points made at T, before and after the event, are taken off the count again and
            // the output time is cleared, so the output is still due at tNext.
            d_.outputCount -= 2;
            rows_ = 1;
            d_.atOutputTime = 0;
            status_ = -1;
            outputStatus_ = kOutputContinue;
        } else if (changed_ && e_.evgrid != 0 && kind != After::kContinuationAtGrid) {
            // The values on both sides of the jump are kept: a state going from 1.0 to 0.5 gives
            // two rows at the same T.
            rows_ = 2;
        } else {
            d_.outputCount -= 1;
            rows_ = 1;
        }
    }

    // Step 13: one more row with the last good values, the failure at the
    // next call. Returns false, the answer of a step that took it.
    bool failure() {
        // Reported as a good point so that the caller writes the row; the failure travels in the
        // output status.
        status_ = kDriverPoint;
        outputStatus_ = kOutputFailed;
        rows_ = 1;
        // The signals return to their values before the event, except element 0, which keeps its
        // current value. That is why the length must exceed 1.
        if (v_.signals != nullptr && v_.previous != nullptr && v_.previousLength > 1)
            std::copy(v_.previous + 1, v_.previous + v_.previousLength, v_.signals + 1);
        return false;
    }

    KernelState& s_;
    DriverState& d_;
    ExperimentGroup& e_;
    RunDimensions& n_;
    const DriverVectors& v_;  // the state's cached views
    // This and the next refer to the caller's own variables, so each write is seen there at once,
    // also when a step ends early.
    int& status_;
    int& outputStatus_;
    const bool restartForced_;
    const bool fmuMode_;
    const double gridEnd_;
    // Set by outputBefore; it decides what keepPrevious saves and which kind of point outputAfter
    // makes.
    Before before_ = Before::kNone;
    bool callModel_ = true;
    bool inputsChanged_ = false;
    bool changed_ = false;  // the point after the event differs from the one before
    bool restart_ = false;
    int rows_ = 1;  // the result rows due
};

}  // namespace

// Both status pointers are dereferenced in the constructor and must not be null. Any nonzero
// restartForced or fmuMode counts as set.
int aadsEventStep(int* status, int* outputStatus, int restartForced, int fmuMode,
                  double gridEnd) {
    EventStep step(status, outputStatus, restartForced, fmuMode, gridEnd);
    return step.run();
}

}  // namespace kernel
