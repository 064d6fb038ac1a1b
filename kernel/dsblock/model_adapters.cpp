#include "base/one_based.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/dsblock/model_services.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/impulses.h"
#include "kernel/files/run_control.h"
#include "kernel/messages/console_poll.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"

namespace kernel {
namespace {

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
template <class Real>
struct WorkParts {
    int size[part::kCount] = {};
    Real* part[part::kCount] = {};
    Real* timeEvents = nullptr;
};

template <class Real>
WorkParts<Real> cutParts(Real* rw, const int* parts) {
    WorkParts<Real> w;
    if (parts == nullptr) return w;
    std::size_t offset = 0;
    for (int k = 0; k < part::kCount; ++k) {
        w.size[k] = std::max(0, parts[k]);
        w.part[k] = rw != nullptr ? rw + offset : nullptr;
        offset += static_cast<std::size_t>(w.size[k]);
    }
    w.timeEvents = rw != nullptr ? rw + offset : nullptr;
    return w;
}

struct ModelWork : WorkParts<double> {
    int* runFlags = nullptr;
};

// Runs on every model call: the parts are cut in place, without a copy.
ModelWork layout(double* rw, int* iw) {
    ModelWork w;
    if (iw == nullptr) return w;
    w.runFlags = iw + kRunFlagsOffset;
    // The four parts spelled out: the loops were not unrolled, and this runs
    // on every model call.
    static_assert(part::kCount == 4);
    w.size[0] = std::max(0, iw[0]);
    w.size[1] = std::max(0, iw[1]);
    w.size[2] = std::max(0, iw[2]);
    w.size[3] = std::max(0, iw[3]);
    if (rw == nullptr) return w;
    w.part[0] = rw;
    w.part[1] = w.part[0] + w.size[0];
    w.part[2] = w.part[1] + w.size[1];
    w.part[3] = w.part[2] + w.size[2];
    w.timeEvents = w.part[3] + w.size[3];
    return w;
}

void setNextTimeEvent(const ModelWork& w, double t) {
    if (w.timeEvents != nullptr) w.timeEvents[timeevent::kNext] = t;
}

double nextTimeEvent(const ModelWork& w) {
    return w.timeEvents != nullptr ? w.timeEvents[timeevent::kNext] : kNoTimeEvent;
}

[[gnu::always_inline]] inline void copyValues(double* target, const double* source, int n) {
    if (target == nullptr || source == nullptr || n <= 0) return;
    // One value is not worth the library's copy.
    if (n == 1)
        *target = *source;
    else
        std::copy(source, source + n, target);
}

[[gnu::always_inline]] inline void consolePoll() { (void)dsConsolePoll(-1, 0, nullptr, nullptr); }

// One DSblock call of the model through the entry table of the current state.
// Without a model or its work blocks the evaluation fails with IERR 1. A null
// request or IERR gets a scratch cell for the call. Inline in every adapter:
// it runs on every model call.
[[gnu::always_inline]] inline void callModel(DsblockCallArgs& a) {
    const ModelEntryTable& table = currentKernelState().entry.table;
    const DsblockCallFn call = table.dsblockCall;
    if (call == nullptr || a.runFlags == nullptr) {
        kernelMessage(kError, "The model cannot be evaluated: it is not set up.\n");
        if (a.status != nullptr) *a.status = 1;
        return;
    }
    // The scratch cells are cleared only when used: this runs on every model call.
    int scratchRequest[request::kLength];
    int scratchIerr;
    if (a.level == nullptr) {
        std::fill(std::begin(scratchRequest), std::end(scratchRequest), 0);
        a.level = scratchRequest;
    }
    if (a.status == nullptr) {
        scratchIerr = 0;
        a.status = &scratchIerr;
    }
    // The model's own entry takes the record: no 17 arguments to pass and repack.
    if (table.dsblockRecordCall != nullptr && table.dsblockRecordCallFor == call) {
        table.dsblockRecordCall(a);
        return;
    }
    call(a.mode, a.level, a.time, a.x, a.xd, a.u, a.dp, a.ip, a.lp, a.f, a.y, a.w, a.z,
         a.timeEvents, a.runFlags, a.extra, a.status);
}

void callModel(int mode, int* request, double* t, double* x, double* xd, double* u, double* dp,
               int* ip, int* lp, const ModelWork& w, char** sp, int* ierr) {
    int m = mode;
    DsblockCallArgs a{&m,
                      request,
                      t,
                      x,
                      xd,
                      u,
                      dp,
                      ip,
                      lp,
                      w.part[part::kDerivatives],
                      w.part[part::kOutputs],
                      w.part[part::kAuxiliaries],
                      w.part[part::kIndicators],
                      w.timeEvents,
                      w.runFlags,
                      sp,
                      ierr};
    callModel(a);
}

// The accepted-step answer: the model's pending event, else the stop callback.
void answerAcceptedStep(int* request, int* runFlags) {
    const int pending = runFlags != nullptr ? runFlags[runflag::kPendingEvent] : 0;
    request[request::kAccepted] = pending;
    if (hooks().stopCallback != nullptr && pending == 0)
        request[request::kAccepted] = hooks().stopCallback() != 0 ? 1 : 0;
    if (runFlags != nullptr) runFlags[runflag::kPendingEvent] = 0;
}

// DIM(i) of the stored description.
int storedDim(int i) {
    auto& dim = currentKernelState().dims.definitions.description.dim;
    return base::Vec1<const int>(dim, std::size(dim))(i);
}
int declaredStates() { return storedDim(1); }
int allocatedIndicators() { return storedDim(4); }
int explicitPart() { return storedDim(12); }

// Mode 2 with the Jacobian arguments stored for this one call.
void jacobianCall(double* a, double* b, double* c, double* d, int nx, int nu, int ny,
                  double* values, int* rows, int* columns, int count, double* t, double* x,
                  double* xd, double* u, double* dp, int* ip, int* lp, double* rw, int* iw,
                  char** sp, int* ierr) {
    // A model without the slot takes no Jacobian arguments; it is evaluated all the same.
    const SetJacobianArgsFn set = currentKernelState().entry.table.setJacobianArgs;
    if (set != nullptr) set(nullptr, a, b, c, d, nx, nu, ny, values, rows, columns, count);
    int request[request::kLength] = {};
    callModel(kModeDerivatives, request, t, x, xd, u, dp, ip, lp, layout(rw, iw), sp, ierr);
    if (set != nullptr)
        set(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0);
    consolePoll();
}

void handleImpulses(int mode, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                    int* lp, const ModelWork& w, char** sp, int* ierr) {
    (void)DiracHandle(t, x, xd, u, dp, ip, lp, w.part[part::kDerivatives], w.part[part::kOutputs],
                      w.part[part::kAuxiliaries], w.part[part::kIndicators], w.timeEvents,
                      w.runFlags, sp, ierr, mode);
}

}  // namespace

void setEventHook(EventHook hook) { hooks().eventHook = hook; }
void setStopCallback(StopCallback callback) { hooks().stopCallback = callback; }
bool stopCallbackInstalled() { return hooks().stopCallback != nullptr; }

void modelStart(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                double* tevent, int* hcross, int* /*dimnew*/, double* rw, int* iw, char** sp,
                int* ierr) {
    KernelState& s = currentKernelState();
    const ModelWork w = layout(rw, iw);
    setNextTimeEvent(w, kNoTimeEvent);
    consolePoll();
    s.impulses.insideStartOrEvent = 1;

    // The model starts from the given derivatives (at most the DIM(1) of xd).
    copyValues(w.part[part::kDerivatives], xd,
               std::min(w.size[part::kDerivatives], declaredStates()));

    int request[request::kLength] = {-1, 0, 0};
    callModel(kModeStart, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);

    const int code = *ierr;
    if (code == kModelTerminate) {
        if (w.runFlags[runflag::kTrimming] == 0) {
            messageLine("Error: Terminate command at starting point.");
        } else {
            messageLine("Ignoring terminate at starting point and continuing simulating.");
            *ierr = 0;
        }
    } else if (code == kModelEvaluateAgain || isAcceptedEventCode(code)) {
        *ierr = 0;
    } else if (code != 0) {
        messageLine("Error: Integrator failed to start model.");
    }

    if (tevent != nullptr) tevent[0] = nextTimeEvent(w);

    // Indicator functions come in pairs; only the caller's DIM(4) cells exist.
    if (hcross != nullptr) {
        const int n = std::min(w.size[part::kIndicators], allocatedIndicators());
        for (int k = 0; k + 1 < n; k += 2) {
            hcross[k] = 1;
            hcross[k + 1] = -1;
        }
    }

    ++s.entry.adapters.modelStarts;
    consolePoll();
    // Only after a successful start: the impulse evaluations share IERR and
    // would turn a failure or a terminate request into success.
    if (s.impulses.nImpulses != 0 && *ierr == 0)
        handleImpulses(kDiracAfterStart, t, x, xd, u, dp, ip, lp, w, sp, ierr);
    s.impulses.insideStartOrEvent = 0;
}

void modelOutputs(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                  int* lp, double* y, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    if (w.size[part::kOutputs] > 0) {
        if (request == nullptr || request[request::kLevel] < kLevelOutputs)
            callModel(kModeOutputs, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(y, w.part[part::kOutputs], w.size[part::kOutputs]);
    }
    consolePoll();
}

void modelDerivatives(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* f, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    if (request != nullptr && request[request::kAccepted] != 0) {
        answerAcceptedStep(request, w.runFlags);
        return;
    }
    const int n = w.size[part::kDerivatives];
    if (n > 0) {
        if (request == nullptr || request[request::kLevel] < kLevelDerivatives)
            callModel(kModeDerivatives, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        if (f != nullptr && w.part[part::kDerivatives] != nullptr) {
            const double* part = w.part[part::kDerivatives];
            // The explicit part reads xd, which holds DIM(1) values.
            const int limit = std::max(0, std::min(n, declaredStates()));
            const int explicitCount = currentKernelState().dims.ftype == kFormOde || xd == nullptr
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

int modelStopRequest(int* request, int* iw) {
    if (request != nullptr)
        answerAcceptedStep(request, iw != nullptr ? iw + kRunFlagsOffset : nullptr);
    return 0;
}

void modelAuxiliaries(int* request, double* t, double* x, double* xd, double* u, double* dp,
                      int* ip, int* lp, double* w, double* rw, int* iw, char** sp, int* ierr) {
    modelAuxiliariesOf({dp, ip, lp, rw, iw, sp}, request, t, x, xd, u, w, ierr);
}

// The output point's evaluation: one adapter between the router and the
// model, the work cut straight into the call's record.
void modelAuxiliariesOf(const BlockViews& b, int* request, double* t, double* x, double* xd,
                        double* u, double* w, int* ierr) {
    // The parts as layout() cuts them, each record field written once.
    int* const iw = b.iw;
    double* const rw = iw != nullptr ? b.rw : nullptr;
    const int auxiliaries = iw != nullptr ? std::max(0, iw[part::kAuxiliaries]) : 0;
    double* outputs = nullptr;
    double* part3 = nullptr;
    double* indicators = nullptr;
    double* timeEvents = nullptr;
    if (rw != nullptr) {
        outputs = rw + std::max(0, iw[part::kDerivatives]);
        part3 = outputs + std::max(0, iw[part::kOutputs]);
        indicators = part3 + auxiliaries;
        timeEvents = indicators + std::max(0, iw[part::kIndicators]);
    }
    int mode = kModeAuxiliaries;
    DsblockCallArgs a{&mode,      request,    t,
                      x,          xd,         u,
                      b.dp,       b.ip,       b.lp,
                      rw,         outputs,    part3,
                      indicators, timeEvents, iw != nullptr ? iw + kRunFlagsOffset : nullptr,
                      b.sp,       ierr};
    // Read before the call: b is the router's cache, which the call may renew.
    double* const dp = b.dp;
    callModel(a);
    copyValues(w, part3, auxiliaries);
    if (*ierr == 0 && currentKernelState().files.fmuMode == 0)
        *ierr = reportProgressAndCheckStop(t);
    if (const OutputHook hook = outputHook())
        hook(t, x, xd, u, dp, outputs, part3, indicators, ierr);
    consolePoll();
}

void modelIndicators(int* request, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                     int* lp, double* gout, double* rw, int* iw, char** sp, int* ierr) {
    const ModelWork w = layout(rw, iw);
    if (w.size[part::kIndicators] > 0 ||
        (w.runFlags != nullptr && w.runFlags[runflag::kIntegrationMode] != 0)) {
        callModel(kModeIndicators, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(gout, w.part[part::kIndicators], w.size[part::kIndicators]);
    }
    consolePoll();
}

void modelEvent(int* request, int* /*kinds*/, double* t, double* x, double* xd, double* u,
                double* dp, int* ip, int* lp, double* /*z*/, int* /*jroot*/, double* tevent,
                int* /*jcross*/, int* /*dimnew*/, int* /*iprior*/, int* info, double* rw, int* iw,
                char** sp, int* /*ierr*/) {
    KernelState& s = currentKernelState();
    AdapterCells& cells = s.entry.adapters;
    const ModelWork w = layout(rw, iw);
    int scratchRequest[request::kLength] = {};
    int* req = request != nullptr ? request : scratchRequest;
    req[request::kLevel] = 0;

    int mode = kModeEvent;
    int code = 0;
    for (int pass = 0; pass < 2; ++pass) {
        code = 0;
        setNextTimeEvent(w, kNoTimeEvent);
        s.impulses.insideStartOrEvent = 1;
        // The request file is not polled at events: its guard cell never
        // rises above 1, so only the host's hook has its say here.
        if (hooks().eventHook != nullptr && hooks().eventHook(t, x, xd, u, dp) != 0 &&
            w.runFlags != nullptr)
            ++w.runFlags[runflag::kChangeCounter];
        callModel(mode, req, t, x, xd, u, dp, ip, lp, w, sp, &code);
        if (tevent != nullptr) tevent[0] = nextTimeEvent(w);
        *info = kEventInfoRestart;
        if (code != kModelEvaluateAgain) break;
        code = 0;  // a second request to evaluate again counts as success
        if (pass == 0) {
            req[request::kLevel] = -1;
            mode = kModeStart;
        }
    }

    if (code == 0 && s.impulses.nImpulses != 0) {
        // The impulse evaluations' own code is not examined.
        int impulseIerr = 0;
        handleImpulses(kDiracAfterEvent, t, x, xd, u, dp, ip, lp, w, sp, &impulseIerr);
    }

    if (code == kModelEventContinue) {
        *info = kEventInfoContinue;
        s.driver.eventContinued = 1;
        // No intermediate output from now on.
        if (s.experiment.grid != gridkind::kEquidistant && cells.integratorInfo != nullptr)
            cells.integratorInfo[info::kIntermediateOutput - 1] = 0;
    } else if (code == kModelTerminate) {
        *info = kEventInfoTerminate;
    } else if (code != 0 && !isAcceptedEventCode(code)) {
        *info = kEventInfoError;
    }

    if (w.runFlags != nullptr) w.runFlags[runflag::kPendingEvent] = 0;
    s.impulses.insideStartOrEvent = 0;
}

void modelTerminal(int* runStatus, double* t, double* x, double* xd, double* u, double* dp, int* ip,
                   int* lp, double* y, double* rw, int* iw, char** sp, int* ierr) {
    if (runStatus != nullptr && *runStatus == 1) {
        const ModelWork w = layout(rw, iw);
        int request[request::kLength] = {};
        callModel(kModeTerminal, request, t, x, xd, u, dp, ip, lp, w, sp, ierr);
        copyValues(y, w.part[part::kOutputs], w.size[part::kOutputs]);
    }
    consolePoll();
}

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

void modelExtraEvaluation(double* t, double* x, double* xd, double* u, double* dp, int* ip, int* lp,
                          double* vector, double* rw, int* iw, char** sp) {
    KernelState& s = currentKernelState();
    const auto setPointers = s.entry.table.setPointers;
    if (setPointers == nullptr) return;
    const ModelWork w = layout(rw, iw);
    double* first = s.dims.ftype == kFormDae ? vector : w.part[part::kDerivatives];
    setPointers(t, x, xd, u, dp, ip, lp, first, w.part[part::kOutputs], w.part[part::kAuxiliaries],
                w.part[part::kIndicators], w.timeEvents, w.runFlags, sp, 1, 0, 0);
}

void modelIdle(double* /*dp*/, int* /*ip*/, int* /*lp*/, int* /*request*/, double* /*t*/,
               double* /*x*/, double* /*xd*/, double* /*u*/, double* /*v1*/, double* /*v2*/,
               double* /*rw*/, int* /*iw*/, char** /*sp*/, int* /*ierr*/) {
    consolePoll();
}

void modelClose(int* /*mode*/, double* rw, int* iw, char** sp) {
    KernelState& s = currentKernelState();
    if (s.entry.table.version < 2) {
        resetModelInstance();
    } else if (s.entry.reset != nullptr) {
        s.entry.reset(&s, rw, iw, sp);
    }
}

void modelCopyResults(double* y, double* f, double* w, const double* rw, const int* parts) {
    if (rw == nullptr || parts == nullptr) return;
    const WorkParts<const double> p = cutParts(rw, parts);
    copyValues(f, p.part[part::kDerivatives], p.size[part::kDerivatives]);
    copyValues(y, p.part[part::kOutputs], p.size[part::kOutputs]);
    copyValues(w, p.part[part::kAuxiliaries], p.size[part::kAuxiliaries]);
}

}  // namespace kernel
