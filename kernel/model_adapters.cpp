/*
 * Adapts an integrator's callbacks to the single DSblock entry of the model, which selects its
 * work by an evaluation mode. layout() cuts the caller's double and int work arrays into four
 * result parts, the time-event cells and the run flags. callModel() hands these to the model, and
 * the wrappers copy results out or translate return codes. Outputs and derivatives can be fetched
 * without a new evaluation, so an earlier call must then have filled the work array. The hooks
 * exist once per process, while the entry table, dimensions and impulse flags belong to the
 * current kernel state.
 */
#include "kernel/model_adapters.h"
#include "kernel/model_services.h"

#include <algorithm>
#include <cstddef>

#include "kernel/console.h"
#include "kernel/dsblock.h"
#include "kernel/kernel_state.h"
#include "kernel/messages.h"
#include "kernel/run_control.h"

namespace kernel {
namespace {

// Stored before each start and event call, so a model that sets no time event leaves this value
// for the integrator to read.
constexpr double kNoTimeEvent = 1e37;

// Evaluation modes of the model's DSblock call.
constexpr int kModeStart = 0;
constexpr int kModeOutputs = 1;
constexpr int kModeDerivatives = 2;
constexpr int kModeAuxiliaries = 3;
constexpr int kModeIndicators = 4;
constexpr int kModeEvent = 5;
constexpr int kModeTerminal = 7;

// Model return codes.
constexpr int kTerminate = -999;
// At the start this counts as success; at an event it triggers one further pass in mode 0.
constexpr int kEvaluateAgain = -998;
// Lower end of the accepted range -995..-990. At an event this one code is told apart from the
// rest of the range, as it gives info 0 instead of 1.
constexpr int kEventContinue = -995;
constexpr int kAcceptedLast = -990;

// RunFlagsBlock elements (0-based).
constexpr int kIntegrationMode = 5;
// Read and then cleared when an accepted step is answered, and also cleared at the end of
// modelEvent.
constexpr int kPendingEvent = 6;
// Raised by one each time the event hook returns nonzero.
constexpr int kChangeCounter = 8;
// When nonzero, a terminate code at the starting point is ignored instead of failing the start.
constexpr int kTrimming = 10;

// TimeEventBlock element of the next time event.
constexpr int kNextTimeEvent = 2;

// Per process: the hooks of the adapters.
struct AdapterHooks {
    EventHook eventHook = nullptr;
    StopCallback stopCallback = nullptr;
};

AdapterHooks& hooks() {
    static AdapterHooks h;
    return h;
}

// The model's work cut into its parts. Parts of a negative size count as empty.
struct ModelWork {
    int size[4] = {};
    double* part[4] = {};
    double* timeEvents = nullptr;
    int* runFlags = nullptr;
};

// The int array holds four sizes followed by the run flags; the double array holds the parts back
// to back, then the time-event cells. Sizes 3, 2, 0, 4 put the parts at offsets 0, 3, 5 and 5 and
// the time events at 9. A null iw leaves everything null, which callModel reports as a failure; a
// null rw still yields sizes and flags.
ModelWork layout(double* rw, int* iw) {
    ModelWork w;
    if (iw == nullptr) return w;
    std::size_t offset = 0;
    for (int k = 0; k < 4; ++k) {
        // A negative size must not move the offset backwards, or the following parts would overlap
        // earlier ones.
        w.size[k] = std::max(0, iw[k]);
        w.part[k] = rw != nullptr ? rw + offset : nullptr;
        offset += static_cast<std::size_t>(w.size[k]);
    }
    w.timeEvents = rw != nullptr ? rw + offset : nullptr;
    w.runFlags = iw + 4;
    return w;
}

// Both ends are included: -995 and -990 pass, while -998 and -999 do not and need their own
// handling.
bool isAcceptedEventCode(int code) { return code >= kEventContinue && code <= kAcceptedLast; }

void setNextTimeEvent(const ModelWork& w, double t) {
    if (w.timeEvents != nullptr) w.timeEvents[kNextTimeEvent] = t;
}

double nextTimeEvent(const ModelWork& w) {
    return w.timeEvents != nullptr ? w.timeEvents[kNextTimeEvent] : kNoTimeEvent;
}

// Null on either side or a count of zero or less copies nothing, so callers may pass optional
// arrays and empty parts unchecked.
void copyValues(double* target, const double* source, int n) {
    if (target == nullptr || source == nullptr || n <= 0) return;
    std::copy(source, source + n, target);
}

// The result is dropped, so polling the console cannot change the status of the evaluation around
// it.
void consolePoll() { (void)dsConsolePoll(-1, 0, nullptr, nullptr); }

// One DSblock call of the model through the entry table of the current state.
// Without a model or its work blocks the evaluation fails with IERR 1.
void callModel(int mode, int* request, double* t, double* x, double* xd, double* u, double* dp,
               int* ip, int* lp, const ModelWork& w, char** sp, int* ierr) {
    // The missing run flags are caught here, before the model is entered; a null iw therefore ends
    // as IERR 1 in the wrappers that evaluate.
    const auto call = currentKernelState().entry.table.dsblockCall;
    if (call == nullptr || w.runFlags == nullptr) {
        kernelMessage(kError, "The model cannot be evaluated: it is not set up.\n");
        if (ierr != nullptr) *ierr = 1;
        return;
    }
    // A caller may omit request or ierr; the model still gets valid cells, with a request of three
    // zeros. A status written to the scratch cell is lost.
    int scratchRequest[3] = {};
    int scratchIerr = 0;
    int m = mode;
    call(&m, request != nullptr ? request : scratchRequest, t, x, xd, u, dp, ip, lp, w.part[0],
         w.part[1], w.part[2], w.part[3], w.timeEvents, w.runFlags, sp,
         ierr != nullptr ? ierr : &scratchIerr);
}

// The accepted-step answer: the model's pending event, else the stop callback.
void answerAcceptedStep(int* request, int* runFlags) {
    // A pending event takes precedence: the stop callback is asked only when the flag is 0, and
    // its answer is reduced to 1 or 0. With a pending value of 2, request[2] becomes 2 and the
    // callback is not called.
    const int pending = runFlags != nullptr ? runFlags[kPendingEvent] : 0;
    request[2] = pending;
    if (hooks().stopCallback != nullptr && pending == 0)
        request[2] = hooks().stopCallback() != 0 ? 1 : 0;
    // The flag is consumed by the answer, so the same event is not reported again at the next
    // accepted step.
    if (runFlags != nullptr) runFlags[kPendingEvent] = 0;
}

// These three read the dimensions of the current state. They bound loops over the caller's arrays,
// whose lengths may differ from the sizes in the int work array.
int declaredStates() { return currentKernelState().dims.definitions.description.dim[0]; }
int allocatedIndicators() { return currentKernelState().dims.definitions.description.dim[3]; }
int explicitPart() { return currentKernelState().dims.definitions.description.dim[11]; }

// Mode 2 with the Jacobian arguments stored for this one call.
void jacobianCall(double* a, double* b, double* c, double* d, int nx, int nu, int ny,
                  double* values, int* rows, int* columns, int count, double* t, double* x,
                  double* xd, double* u, double* dp, int* ip, int* lp, double* rw, int* iw,
                  char** sp, int* ierr) {
    // A model without the slot takes no Jacobian arguments; it is evaluated all the same.
    const SetJacobianArgsFn set = currentKernelState().entry.table.setJacobianArgs;
    // The model's entry has no parameters for the matrices, so they are handed over beforehand.
    // Dense callers leave the sparse arguments null with count 0, and the sparse caller does the
    // reverse.
    if (set != nullptr) set(nullptr, a, b, c, d, nx, nu, ny, values, rows, columns, count);
    int request[3] = {};
    callModel(kModeDerivatives, request, t, x, xd, u, dp, ip, lp, layout(rw, iw), sp, ierr);
    // The arguments are withdrawn even when the evaluation failed, so that the caller's arrays are
    // not left registered for later derivative calls.
    if (set != nullptr)
        set(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0);
    consolePoll();
}

}  // namespace

// The hooks are process-wide, so a change applies to whichever kernel state is current. Passing
// null removes the hook.
void setEventHook(EventHook hook) { hooks().eventHook = hook; }
void setStopCallback(StopCallback callback) { hooks().stopCallback = callback; }
bool stopCallbackInstalled() { return hooks().stopCallback != nullptr; }

void modelStart(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                double* tevent, int* hcross, int* /*dimnew*/, double* rw, int* iw, char** sp,
                int* ierr) {
    KernelState& s = currentKernelState();
    const ModelWork w = layout(rw, iw);
    // Must precede the model call, which may store an earlier time here; tevent is filled from
    // this cell afterwards.
    setNextTimeEvent(w, kNoTimeEvent);
    consolePoll();
    s.impulses.insideStartOrEvent = 1;

    // The model starts from the given derivatives (at most the DIM(1) of xd).
    copyValues(w.part[0], xd, std::min(w.size[0], declaredStates()));

    int request[3] = {-1, 0, 0};
    callModel(kModeStart, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);

    // Codes -998 and -995..-990 become 0, so the integrator sees success; any other nonzero code
    // except -999 is reported and stays in ierr. Run flags are certain to exist in the terminate
    // branch, because without them callModel has already set 1. The caller must supply ierr.
    const int code = *ierr;
    if (code == kTerminate) {
        if (w.runFlags[kTrimming] == 0) {
            messageLine("Error: Terminate command at starting point.");
        } else {
            messageLine("Ignoring terminate at starting point and continuing simulating.");
            *ierr = 0;
        }
    } else if (code == kEvaluateAgain || isAcceptedEventCode(code)) {
        *ierr = 0;
    } else if (code != 0) {
        messageLine("Error: Integrator failed to start model.");
    }

    if (tevent != nullptr) tevent[0] = nextTimeEvent(w);

    // Indicator functions come in pairs; only the caller's DIM(4) cells exist.
    if (hcross != nullptr) {
        // Each complete pair gets the directions 1 and -1. With n = 5 the pairs at 0 and 2 are
        // written and cell 4 is left alone, since it has no partner.
        const int n = std::min(w.size[3], allocatedIndicators());
        for (int k = 0; k + 1 < n; k += 2) {
            hcross[k] = 1;
            hcross[k + 1] = -1;
        }
    }

    // Reached after a failed start too, because no branch above returns early; the same holds for
    // clearing insideStartOrEvent below.
    s.delays.endMaxidAllocation();
    consolePoll();
    s.impulses.insideStartOrEvent = 0;
}

void modelOutputs(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                  int* lp, double* y, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    if (w.size[1] > 0) {
        // A positive request[0] skips the evaluation, and y is then filled from the values already
        // in the work array.
        if (request == nullptr || request[0] <= 0)
            callModel(kModeOutputs, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(y, w.part[1], w.size[1]);
    }
    consolePoll();
}

void modelDerivatives(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* f, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    // A nonzero request[2] asks only about an accepted step: the answer goes back in the same
    // cell, and f and the model are not touched.
    if (request != nullptr && request[2] != 0) {
        answerAcceptedStep(request, w.runFlags);
        return;
    }
    const int n = w.size[0];
    if (n > 0) {
        // From request[0] = 2 upwards the stored derivatives are reused; outputs already do so
        // from 1.
        if (request == nullptr || request[0] < 2)
            callModel(kModeDerivatives, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        if (f != nullptr && w.part[0] != nullptr) {
            const double* part = w.part[0];
            // The explicit part reads xd, which holds DIM(1) values.
            const int limit = std::max(0, std::min(n, declaredStates()));
            // With a nonzero ftype the leading elements are returned as residuals, the model's
            // derivative minus xd. For n = 5, 4 declared states and an explicit part of 6, the
            // count is limited to 4: f[0..3] have xd subtracted and f[4] is copied as it stands.
            const int explicitCount = currentKernelState().dims.ftype == 0 || xd == nullptr
                                          ? 0
                                          : std::clamp(explicitPart(), 0, limit);
            for (int i = 0; i < explicitCount; ++i) f[i] = part[i] - xd[i];
            for (int i = explicitCount; i < n; ++i) f[i] = part[i];
        }
    } else if (f != nullptr) {
        // Without derivatives of its own the integrator still reads F(1).
        f[0] = 0.0;
    }
    consolePoll();
}

// Gives the accepted-step answer without going through modelDerivatives. The run flags start after
// the four sizes, as in layout().
int modelStopRequest(int* request, int* iw) {
    if (request != nullptr) answerAcceptedStep(request, iw != nullptr ? iw + 4 : nullptr);
    return 0;
}

void modelAuxiliaries(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* w, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork work = layout(rw, iw);
    callModel(kModeAuxiliaries, request, t, x, xd, u, dp, ip, lp, work, sp, ierr);
    copyValues(w, work.part[2], work.size[2]);
    // Progress is reported only after a successful evaluation outside FMU mode, and its result
    // becomes the status, so a stop request reaches the integrator through ierr.
    if (*ierr == 0 && currentKernelState().files.fmuMode == 0)
        *ierr = reportProgressAndCheckStop(t);
    // Called whatever the status is; the hook gets ierr itself as well as the parts in the work
    // array.
    callOutputHook(t, x, xd, u, dp, work.part[1], work.part[2], work.part[3], ierr);
    consolePoll();
}

void modelIndicators(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                     int* lp, double* gout, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    // A nonzero integration mode flag makes the model run even without indicators; the copy then
    // moves nothing.
    if (w.size[3] > 0 || (w.runFlags != nullptr && w.runFlags[kIntegrationMode] != 0)) {
        callModel(kModeIndicators, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(gout, w.part[3], w.size[3]);
    }
    consolePoll();
}

// The outcome is returned in info, not in ierr: 1 to go on, 0 for the continue code -995, 3 for
// terminate and 2 for any other failure.
void modelEvent(int* request, int* /*kinds*/, double* t, double* x, double* xd, double* u,
                double* dp, int* ip, int* lp, double* /*z*/, int* /*jroot*/, double* tevent,
                int* /*jcross*/, int* /*dimnew*/, int* /*iprior*/, int* info, double* rw, int* iw,
                char** sp, int* /*ierr*/) {
    KernelState& s = currentKernelState();
    AdapterCells& cells = s.entry.adapters;
    const ModelWork w = layout(rw, iw);
    int scratchRequest[3] = {};
    int* req = request != nullptr ? request : scratchRequest;
    req[0] = 0;

    int mode = kModeEvent;
    int code = 0;
    // At most two passes. If the event call returns -998, the model is called again in mode 0 with
    // request[0] = -1. The event hook and the reset of the next time event are repeated, so tevent
    // ends up with the value of the last pass.
    for (int pass = 0; pass < 2; ++pass) {
        code = 0;
        setNextTimeEvent(w, kNoTimeEvent);
        s.impulses.insideStartOrEvent = 1;
        // The request file is not polled at events: its guard cell never
        // rises above 1, so only the host's hook has its say here.
        if (hooks().eventHook != nullptr && hooks().eventHook(t, x, xd, u, dp) != 0 &&
            w.runFlags != nullptr)
            ++w.runFlags[kChangeCounter];
        callModel(mode, req, t, x, xd, u, dp, ip, lp, w, sp, &code);
        if (tevent != nullptr) tevent[0] = nextTimeEvent(w);
        *info = 1;
        if (code != kEvaluateAgain) break;
        code = 0;  // a second request to evaluate again counts as success
        if (pass == 0) {
            req[0] = -1;
            mode = kModeStart;
        }
    }

    // Tested before the accepted range, which contains it; the codes -994..-990 fall through all
    // branches and keep info at 1.
    if (code == kEventContinue) {
        *info = 0;
        s.cosim.eventContinued = 1;
        // No intermediate output from now on.
        if (s.experiment.grid != 1 && cells.integratorInfo != nullptr) cells.integratorInfo[2] = 0;
    } else if (code == kTerminate) {
        *info = 3;
    } else if (code != 0 && !isAcceptedEventCode(code)) {
        *info = 2;
    }

    // The event has now been handled, so the next accepted step must not report it again.
    if (w.runFlags != nullptr) w.runFlags[kPendingEvent] = 0;
    s.impulses.insideStartOrEvent = 0;
}

void modelTerminal(int* runStatus, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* y, double* rw, int* iw, char** sp, int* ierr) {
    // Any run status other than 1, or a null one, skips the terminal evaluation and leaves y and
    // ierr unchanged.
    if (runStatus != nullptr && *runStatus == 1) {
        const ModelWork w = layout(rw, iw);
        int request[3] = {};
        callModel(kModeTerminal, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(y, w.part[1], w.size[1]);
    }
    consolePoll();
}

// The three Jacobian entries differ only in which arguments they register: all four dense
// matrices, a alone, or the sparse triple. Null dimension pointers count as 0.
void modelJacobian(int* /*request*/, double* t, double* x, double* xd, double* u, double* dp,
                   int* ip, int* lp, double* /*cj*/, double* a, int* nx, double* b, int* nu,
                   double* c, int* ny, double* d, double* rw, int* iw, char** sp, int* ierr) {
    jacobianCall(a, b, c, d, nx != nullptr ? *nx : 0, nu != nullptr ? *nu : 0,
                 ny != nullptr ? *ny : 0, nullptr, nullptr, nullptr, 0, t, x, xd, u, dp, ip, lp, rw,
                 iw, sp, ierr);
}

void modelJacobianA(int* /*request*/, double* t, double* x, double* xd, double* u, double* dp,
                    int* ip, int* lp, double* /*cj*/, double* a, int* n, double* rw, int* iw,
                    char** sp, int* ierr) {
    jacobianCall(a, nullptr, nullptr, nullptr, n != nullptr ? *n : 0, 0, 0, nullptr, nullptr,
                 nullptr, 0, t, x, xd, u, dp, ip, lp, rw, iw, sp, ierr);
}

void modelJacobianSparse(int* /*request*/, double* t, double* x, double* xd, double* u, double* dp,
                         int* ip, int* lp, double* /*cj*/, double* values, int* rows, int* columns,
                         int* count, double* rw, int* iw, char** sp, int* ierr) {
    jacobianCall(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, values, rows, columns,
                 count != nullptr ? *count : 0, t, x, xd, u, dp, ip, lp, rw, iw, sp, ierr);
}

// Registers addresses with the model instead of evaluating it, and does nothing when the table has
// no such slot.
void modelExtraEvaluation(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                          double* vector, double* rw, int* iw, char** sp) {
    KernelState& s = currentKernelState();
    const auto setPointers = s.entry.table.setPointers;
    if (setPointers == nullptr) return;
    const ModelWork w = layout(rw, iw);
    // With ftype 1 the caller's vector takes the place of the first work part, so the two cases
    // use different storage.
    double* first = s.dims.ftype == 1 ? vector : w.part[0];
    setPointers(t, x, xd, u, dp, ip, lp, first, w.part[1], w.part[2], w.part[3], w.timeEvents,
                w.runFlags, sp, 1, 0, 0);
}

void modelIdle(double* /*dp*/, int* /*ip*/, int* /*lp*/, int* /*request*/, double* /*t*/,
               double* /*x*/, double* /*xd*/, double* /*u*/, double* /*v1*/, double* /*v2*/,
               double* /*rw*/, int* /*iw*/, char** /*sp*/, int* /*ierr*/) {
    consolePoll();
}

void modelClose(int* /*mode*/, double* rw, int* iw, char** sp) {
    KernelState& s = currentKernelState();
    // Table versions below 2 are reset through the process's own routine; newer ones use the
    // state's reset entry, and nothing happens if that is null.
    if (s.entry.table.version < 2) {
        resetModelInstance();
    } else if (s.entry.reset != nullptr) {
        s.entry.reset(&s, rw, iw, sp);
    }
}

// The parts lie in the order f, y, w, unlike the parameters. With sizes 2, 1, 3, f takes rw[0..1],
// y takes rw[2] and w takes rw[3..5]. Sizes are clamped as in layout(), so both find the same
// offsets.
void modelCopyResults(double* y, double* f, double* w, const double* rw, const int* parts) {
    if (rw == nullptr || parts == nullptr) return;
    const int n1 = std::max(0, parts[0]);
    const int n2 = std::max(0, parts[1]);
    const int n3 = std::max(0, parts[2]);
    copyValues(f, rw, n1);
    copyValues(y, rw + n1, n2);
    copyValues(w, rw + n1 + n2, n3);
}

}  // namespace kernel
