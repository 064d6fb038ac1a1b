// The integrator callbacks: right-hand sides, residuals, Jacobians and
// indicator functions as the integrators call them, routed to the model.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/one_based.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/console_poll.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

constexpr int kBlockOne = 1;

// Index of the HDAE flags: model is HDAE, f4 and f5 parts active.
constexpr int kHdaeFlagModel = 0;
constexpr int kHdaeFlagF4 = 3;
constexpr int kHdaeFlagF5 = 4;

int fatal(const char* tag) {
    const int number = kCallbackErrorNumber;
    (void)setErrorState(&number);
    (void)traceRoutine(tag);
    return 1;
}

int count(int n) { return std::max(0, n); }

int partSize(const RunViews& v, int part) { return v.iw != nullptr ? count(v.iw[part]) : 0; }

// The state, its views and the request of one callback.
struct Call {
    KernelState& s;
    const RunViews& v;
    int neq;
    int* request;
    double scratch = 0;  // F(1) of a model without derivatives and without F
};

// runViews with its generation test inline: every callback starts here.
inline const RunViews& currentViews(KernelState& s) {
    return s.vectorViews.generation == s.storage.generation ? s.vectorViews : runViews(s);
}

// Inline in every callback, as the steps below: they run once per evaluation.
[[gnu::always_inline]] inline Call begin() {
    KernelState& s = currentKernelState();
    const RunViews& v = currentViews(s);
    return {s, v, count(s.sizes.NEQ), s.integrator.dsblockRequest, 0.0};
}

// The model's terminate request fails the integrator's call like any other
// code; the driver learns from the mark that it was a request.
int noteTerminate(Call c, int ierr) {
    if (ierr == kModelTerminate) c.s.driver.terminateRequested = 1;
    return ierr;
}

// The vectors scaling reads and writes must hold the NEQ equations.
[[gnu::noinline]] bool reportNotReady(int neq, const char* tag) {
    const std::string text = base::formatC(
        "The model cannot be evaluated by %s: the run's vectors do not hold its %d equations.\n",
        tag, neq);
    kernelMessage(kError, text.c_str());
    return false;
}

[[gnu::always_inline]] inline bool vectorsHold(const Call& c) {
    return c.neq == 0 ||
           (c.v.x != nullptr && c.v.xd != nullptr && c.v.previousXd != nullptr &&
            c.v.u != nullptr && c.v.xScale != nullptr && c.v.xScaleLength >= c.neq &&
            c.neq <= count(c.s.sizes.nx));
}

[[gnu::always_inline]] inline bool ready(const Call& c, const char* tag) {
    return vectorsHold(c) || reportNotReady(c.neq, tag);
}

void copyRequest(int* to, const int* from) {
    if (to == nullptr) return;
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

bool acceptedStep(const int* r) { return r != nullptr && r[request::kAccepted] != 0; }

// Steps 1 to 3 of every right-hand side and residual: inputs at T, the count
// and the request. An accepted-step call only hands its question on: the
// model is not evaluated, so nothing is read, counted or scaled.
[[gnu::always_inline]] inline bool prepare(Call& c, int* r, double* t) {
    DriverState& d = c.s.driver;
    const int flag = r != nullptr ? r[request::kFlag] : 0;
    if (acceptedStep(r)) {
        c.request[request::kFlag] = flag;
        c.request[request::kAccepted] = r[request::kAccepted];
        return true;
    }
    updateInputSignals(c.s, t, c.v.u);
    ++d.fEvaluations;
    d.lastInputTime = *t;
    c.request[request::kLevel] = 0;
    c.request[request::kFlag] = flag;
    c.request[request::kAccepted] = r != nullptr ? r[request::kAccepted] : 0;
    d.indicatorReevaluation = 0;
    return false;
}

// The integrator's vectors never overlap the run's: the loops may vectorize,
// also where the build's cost model would not (they run once per evaluation).
#if defined(__clang__)
// GCC's cost-model setting; Clang vectorizes such loops at -O2 as it is.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-attributes"
#endif
[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]] void multiply(double* __restrict target, const double* __restrict xs,
              const double* __restrict scaled, int n) {
    for (int j = 0; j < n; ++j) target[j] = xs[j] * scaled[j];
}

[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]] void divide(double* __restrict v, const double* __restrict xs, int n) {
    for (int j = 0; j < n; ++j) v[j] /= xs[j];
}

[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]] void divideSubtract(
    double* __restrict v, const double* __restrict xs, const double* __restrict minus, int n) {
    for (int j = 0; j < n; ++j) v[j] = v[j] / xs[j] - minus[j];
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// A single equation (the placeholder state) is scaled here: the call of the
// vectorized loop would cost more than its one product.
inline void scaleIn(const Call& c, double* target, const double* scaled) {
    if (c.neq == 1)
        target[0] = c.v.xScale[0] * scaled[0];
    else
        multiply(target, c.v.xScale, scaled, c.neq);
}

// What the adapter gives a model without a derivative part: F(1) = 0, then
// the console's chance to stop the run.
inline void placeholderDerivative(double* f) {
    f[0] = 0.0;
    (void)dsConsolePoll(-1, 0, nullptr, nullptr);
}

// Where the model's first work part may be written: the caller's vector when
// it holds the whole part, else the F vector (then copied). Null when neither
// does (reported).
double* firstPartTarget(Call& c, double* caller, int callerLength, bool& throughF) {
    // An empty part still gets F(1) := 0 from the adapter.
    const int n = std::max(partSize(c.v, part::kDerivatives), 1);
    throughF = false;
    if (n <= callerLength && caller != nullptr) return caller;
    if (c.v.F != nullptr && n <= c.v.fLength) {
        throughF = true;
        return c.v.F;
    }
    if (n == 1) return &c.scratch;
    const std::string text = base::formatC(
        "The model's derivative part (%d values) does not fit the run's vectors (%d values).\n", n,
        std::max(callerLength, c.v.fLength));
    kernelMessage(kError, text.c_str());
    return nullptr;
}

// The derivative router at T into out (NEQ values at least), through the F
// vector when out is too short. Returns the router's code (1 when the part
// fits nowhere).
// The slow steps take the call by value: the inline steps' call then stays
// out of memory.
int routeDerivatives(Call c, double* t, double* xd, double* out) {
    const bool noPart = partSize(c.v, part::kDerivatives) == 0;
    bool throughF = false;
    double* target = firstPartTarget(c, out, c.neq, throughF);
    if (target == nullptr) return 1;
    if (noPart) {
        placeholderDerivative(target);
        if (throughF && out != nullptr) std::copy(c.v.F, c.v.F + c.neq, out);
        return 0;
    }
    int ierr = 0;
    dsblockDerivatives(&kBlockOne, c.request, t, c.v.x, xd, c.v.u, target, &ierr);
    if (throughF && out != nullptr) std::copy(c.v.F, c.v.F + c.neq, out);
    return noteTerminate(c, ierr);
}

// A model without a derivative part is not evaluated: the adapter would
// only give the placeholder state's F(1) = 0 and poll the console. That
// F(1) is the caller's first value whenever the caller has one.
inline int derivatives(Call& c, double* t, double* xd, double* out) {
    if (partSize(c.v, part::kDerivatives) != 0 || out == nullptr || c.neq < 1)
        return routeDerivatives(c, t, xd, out);
    placeholderDerivative(out);
    return 0;
}

// The derivative router at (x, xd) into the F vector, which must hold the part.
int derivativesIntoF(Call c, double* t, double* x, double* xd) {
    bool throughF = false;
    double* target = firstPartTarget(c, nullptr, 0, throughF);
    if (target == nullptr) return 1;
    int ierr = 0;
    dsblockDerivatives(&kBlockOne, c.request, t, x, xd, c.v.u, target, &ierr);
    return noteTerminate(c, ierr);
}

// The F vector holds first + n values.
bool fHolds(Call c, int first, int n) {
    if (c.v.F != nullptr && first >= 0 && n >= 0 && first + n <= c.v.fLength) return true;
    kernelMessage(kError, "The model's HDAE parts do not fit the run's F vector.\n");
    return false;
}

// The accepted-step answer through the derivative adapter; no vector changes.
void answerAcceptedStep(Call c, double* t, int* r) {
    int ierr = 0;
    dsblockDerivatives(&kBlockOne, c.request, t, c.v.x, c.v.previousXd, c.v.u, nullptr, &ierr);
    copyRequest(r, c.request);
}

}  // namespace

int aadsff(int* r, double* t, double* y, double* ydot, double* /*rpar*/, int* /*ipar*/) {
    Call c = begin();
    if (prepare(c, r, t)) {
        answerAcceptedStep(c, t, r);
        return 0;
    }
    if (!ready(c, "aadsff")) return fatal("aadsff");
    scaleIn(c, c.v.x, y);
    const double* xs = c.v.xScale;
    int ierr = 0;
    if (c.s.dims.ftype == kFormOde) {
        ierr = derivatives(c, t, c.v.previousXd, ydot);
        divide(ydot, xs, c.neq);
    } else {
        ierr = derivativesIntoF(c, t, c.v.x, c.v.previousXd);
        if (c.v.F != nullptr)
            for (int j = 0; j < c.neq && j < c.v.fLength; ++j) ydot[j] = c.v.F[j] / xs[j];
    }
    copyRequest(r, c.request);
    return ierr != 0 ? fatal("aadsff") : 0;
}

void placeConstraintMultipliers(KernelState& s, const double* y) {
    if (!s.method.traits.returnsMultipliers || s.dims.ftype != kFormHdae || y == nullptr) return;
    const std::span<double> work = storageDoubles(s.storage.realWork);
    const std::span<int> parts = storageInts(s.storage.integerWork);
    if (parts.empty()) return;
    const long long part1 = std::min<long long>(parts[part::kDerivatives], work.size());
    const int* nf = s.sizes.current;
    // The method's split: its states, then one multiplier per row of F_4,
    // then one projection variable per row of F_5 (none where it keeps none).
    const int* split = s.integrator.splitRecord;
    const int p1 = count(split[0]), p4 = count(split[1]), p5 = count(split[2]);
    const long long first4 = static_cast<long long>(nf[0]) + nf[1] + nf[2];
    const long long first5 = first4 + nf[3];
    if (first4 + p4 > part1 || first5 + p5 > part1) return;
    std::copy(y + p1, y + p1 + p4, work.data() + first4);
    std::copy(y + p1 + p4, y + p1 + p4 + p5, work.data() + first5);
}

int aadsffParts(int* r, int* parts, double* t, double* y, double* out) {
    Call c = begin();
    if (c.s.dims.ftype == kFormOde) return aadsff(r, t, y, out, nullptr, nullptr);
    if (prepare(c, r, t)) {
        answerAcceptedStep(c, t, r);
        return 0;
    }
    if (!ready(c, "aadsff")) return fatal("aadsff");
    scaleIn(c, c.v.x, y);
    IntegratorInterface& d = c.s.integrator;
    const int p[3] = {parts != nullptr ? parts[0] : 0, parts != nullptr ? parts[1] : 0,
                      parts != nullptr ? parts[2] : 0};
    d.hdaeFlags[kHdaeFlagModel] = p[0] == 2 ? 1 : p[0];
    placeConstraintMultipliers(c.s, y);
    d.hdaeFlags[kHdaeFlagF4] = p[1];
    d.hdaeFlags[kHdaeFlagF5] = p[2];
    const int ierr = derivativesIntoF(c, t, c.v.x, c.v.previousXd);
    copyRequest(r, c.request);
    if (ierr != 0) return fatal("aadsff");
    const int* nf = c.s.sizes.current;
    const int p1 = count(d.hdaeSizes[0]), p4 = count(d.hdaeSizes[3]), p5 = count(d.hdaeSizes[4]);
    const int first4 = nf[0] + nf[1] + nf[2];
    const int first5 = first4 + nf[3];
    if (!fHolds(c, 0, p1) || (p[1] != 0 && !fHolds(c, first4, p4)) ||
        (p[2] != 0 && !fHolds(c, first5, p5)))
        return fatal("aadsff");
    const double* f = c.v.F;
    const double* xs = c.v.xScale;
    if (p[0] != 0)
        for (int j = 0; j < p1 && j < c.v.xScaleLength; ++j) out[j] = f[j] / xs[j];
    if (p[1] != 0) std::copy(f + first4, f + first4 + p4, out + p1);
    if (p[2] != 0) std::copy(f + first5, f + first5 + p5, out + p1 + p4);
    return 0;
}

namespace {

// A residual's F did not fit the run's vectors (reported).
constexpr int kResidualDoesNotFit = -1000;

// The residual of an HDAE model: F's five parts into delta, the first one
// less the scaled derivatives; the multipliers of a method that solves for
// them placed first. Returns the router's code or kResidualDoesNotFit.
[[gnu::noinline]] int hdaeResidual(Call c, double* t, const double* y, const double* yprime,
                                   double* delta) {
    placeConstraintMultipliers(c.s, y);
    const int ierr = derivativesIntoF(c, t, c.v.x, c.v.previousXd);
    const int* nf = c.s.sizes.current;
    const int* p = c.s.integrator.hdaeSizes;
    const int firsts[5] = {0, nf[0], nf[0] + nf[1], nf[0] + nf[1] + nf[2],
                           nf[0] + nf[1] + nf[2] + nf[3]};
    bool fits = true;
    for (int k = 0; k < 5; ++k) fits = fits && fHolds(c, firsts[k], count(p[k]));
    if (!fits) return kResidualDoesNotFit;
    const double* f = c.v.F;
    const double* xs = c.v.xScale;
    const int p1 = std::min(count(p[0]), c.v.xScaleLength);
    for (int j = 0; j < p1; ++j) delta[j] = f[j] / xs[j] - yprime[j];
    int at = count(p[0]);
    for (int k = 1; k < 5; ++k) {
        std::copy(f + firsts[k], f + firsts[k] + count(p[k]), delta + at);
        at += count(p[k]);
    }
    return ierr;
}

// The residual of a DAE model: F with the scaled derivatives given to the model.
[[gnu::noinline]] int daeResidual(Call c, double* t, const double* yprime, double* delta) {
    scaleIn(c, c.v.xd, yprime);
    const int ierr = derivatives(c, t, c.v.xd, delta);
    divide(delta, c.v.xScale, c.neq);
    return ierr;
}

// The residual of every form.
[[gnu::noinline]] int residual(int* r, double* t, double* y, double* yprime, double* delta,
                               int* ires) {
    int scratch = 0;
    int& status = ires != nullptr ? *ires : scratch;
    Call c = begin();
    if (prepare(c, r, t)) {
        answerAcceptedStep(c, t, r);
        status = 0;
        return 0;
    }
    const int ftype = c.s.dims.ftype;
    if (ftype != kFormOde && ftype != kFormDae && ftype != kFormHdae) {
        kernelMessage(kError, "Error should never occur: ftype must be  0, 1 or 2.");
        status = -2;
        return fatal("AADSFD");
    }
    if (!ready(c, "AADSFD")) {
        status = -2;
        return fatal("AADSFD");
    }
    scaleIn(c, c.v.x, y);
    int ierr = 0;
    // The ODE residual inline (the placeholder state of every model without
    // states comes here); the implicit forms out of line.
    if (ftype == kFormOde) {
        ierr = derivatives(c, t, c.v.previousXd, delta);
        const double* xs = c.v.xScale;
        if (c.neq == 1)
            delta[0] = delta[0] / xs[0] - yprime[0];
        else
            divideSubtract(delta, xs, yprime, c.neq);
    } else if (ftype == kFormDae) {
        ierr = daeResidual(c, t, yprime, delta);
    } else {
        ierr = hdaeResidual(c, t, y, yprime, delta);
        if (ierr == kResidualDoesNotFit) {
            copyRequest(r, c.request);
            status = -2;
            return fatal("AADSFD");
        }
    }
    copyRequest(r, c.request);
    if (ierr == kModelTerminate) {
        // The model's terminate request is no failure to retry: the
        // integrator stops at once and the driver ends the run.
        (void)noteTerminate(c, ierr);
        status = -2;
    } else if (ierr != 0) {
        messageLine("Solver will attempt to handle this problem.");
        status = -1;
    } else {
        status = 0;
    }
    return 0;
}

// The residual of an ODE model of one equation without a derivative part
// and without inputs (the placeholder state of a model without states,
// x' = 0): residual()'s
// steps in its order, taken here only where none of them can fail or go out
// of line, so that the call stays in registers.
[[gnu::always_inline]] inline bool placeholderResidual(int* r, double* t, const double* y,
                                                       const double* yprime, double* delta,
                                                       int* ires) {
    KernelState& s = currentKernelState();
    if (s.vectorViews.generation != s.storage.generation || s.dims.ftype != kFormOde ||
        s.sizes.NEQ != 1 || r == nullptr || ires == nullptr || delta == nullptr ||
        acceptedStep(r) || partSize(s.vectorViews, part::kDerivatives) != 0 ||
        s.requests.nInputs > 0 || s.exchange.inputDerivativeOrder > 0)
        return false;
    Call c{s, s.vectorViews, 1, s.integrator.dsblockRequest, 0.0};
    if (!vectorsHold(c)) return false;
    (void)prepare(c, r, t);
    const double* xs = c.v.xScale;
    c.v.x[0] = xs[0] * y[0];
    placeholderDerivative(delta);
    delta[0] = delta[0] / xs[0] - yprime[0];
    copyRequest(r, c.request);
    *ires = 0;
    return true;
}

}  // namespace

int AADSFD(int* r, double* t, double* y, double* yprime, double* delta, int* ires,
           double* /*rpar*/, int* /*ipar*/) {
    if (placeholderResidual(r, t, y, yprime, delta, ires)) return 0;
    return residual(r, t, y, yprime, delta, ires);
}

int AADSFI(int* r, double* t, double* x, double* xd, double* w, int* nwiter, int* ires,
           double* /*rpar*/, int* /*ipar*/) {
    int scratch = 0;
    int& status = ires != nullptr ? *ires : scratch;
    Call c = begin();
    if (prepare(c, r, t)) {
        answerAcceptedStep(c, t, r);
        status = 0;
        return 0;
    }
    if (c.s.dims.ftype != kFormInline) {
        kernelMessage(kError, "Error should never occur: ftype must be  3.");
        status = -2;
        return fatal("AADSFI");
    }
    const int n = nwiter != nullptr ? count(*nwiter) : 0;
    const int niter = count(c.s.sizes.nExtra);
    if (n > niter) {
        const int number = 76;
        const int type = kError;
        const int ints[2] = {n, niter};
        const int nInts = 2;
        (void)dserrs_(&type, &number, nullptr, nullptr, ints, &nInts, nullptr, nullptr, 0);
        status = -2;
        return 0;
    }
    if (!ready(c, "AADSFI") || (n > 0 && c.v.extra == nullptr)) {
        status = -2;
        return fatal("AADSFI");
    }
    std::copy(xd, xd + c.neq, c.v.xd);
    if (n > 0) std::copy(w, w + n, c.v.extra);
    // The caller's unscaled X goes to the model as it stands.
    const int ierr = derivativesIntoF(c, t, x, c.v.xd);
    std::copy(c.v.xd, c.v.xd + c.neq, xd);
    if (n > 0) std::copy(c.v.extra, c.v.extra + n, w);
    copyRequest(r, c.request);
    if (ierr != 0) {
        status = -2;
        return fatal("AADSFI");
    }
    status = 0;
    return 0;
}

int AADSFH(int* /*r*/, double* t, double* y, double* gout, double* /*rpar*/, int* /*ipar*/) {
    Call c = begin();
    DriverState& d = c.s.driver;
    if (*t != d.lastInputTime) {
        c.request[request::kLevel] = 0;
        d.indicatorReevaluation = 1;
        d.lastInputTime = *t;
        updateInputSignals(c.s, t, c.v.u);
    } else if (d.indicatorReevaluation == 1) {
        // A second indicator call at one time computes everything again.
        c.request[request::kLevel] = 0;
    } else {
        d.indicatorReevaluation = 1;
    }
    d.lastIndicatorTime = *t;
    if (!ready(c, "AADSFH")) return fatal("AADSFH");
    scaleIn(c, c.v.x, y);
    if (c.s.dims.ftype == kFormDae) std::copy(c.v.xd, c.v.xd + c.neq, c.v.previousXd);
    // The model writes its whole indicator part: through z when GOUT is shorter.
    const int parts = partSize(c.v, part::kIndicators);
    const int ng = count(c.s.sizes.NG);
    double* target = gout;
    if (parts > ng) {
        if (c.v.z == nullptr || parts > count(c.s.sizes.nzMax)) {
            kernelMessage(kError, "The model's indicator part does not fit the run's vectors.\n");
            return fatal("AADSFH");
        }
        target = c.v.z;
    }
    int ierr = 0;
    dsblockIndicators(&kBlockOne, c.request, t, c.v.x, c.v.previousXd, c.v.u, target, &ierr);
    if (target != gout && gout != nullptr) std::copy(target, target + ng, gout);
    return noteTerminate(c, ierr) != 0 ? fatal("AADSFH") : 0;
}

namespace {

// Steps 1 and 2 of both Jacobian masters.
bool prepareJacobian(Call& c, int mode, double* t, double* y, double* yprime, const char* tag) {
    DriverState& d = c.s.driver;
    if (*t != d.lastInputTime) {
        c.request[request::kLevel] = 0;
        d.indicatorReevaluation = 0;
        d.lastInputTime = *t;
        // The model must not see the inputs of another time.
        updateInputSignals(c.s, t, c.v.u);
    }
    if (!ready(c, tag)) return false;
    scaleIn(c, c.v.x, y);
    if (mode == 1) scaleIn(c, c.v.xd, yprime);
    return true;
}

// Rows whose residual carries -x' on the diagonal: all NEQ for an ODE model,
// the explicit part DIM(12) for a DAE model, none otherwise.
int diagonalRows(const Call& c) {
    const int ftype = c.s.dims.ftype;
    if (ftype == kFormOde) return c.neq;
    if (ftype == kFormDae) return std::min(c.neq, count(c.s.sizes.current[0]));
    return 0;
}

}  // namespace

int aadsJacDense(int* mode, int* /*r*/, double* t, double* y, double* pd, int* nrowpd,
                 double* /*rpar*/, int* /*ipar*/, double* yprime, double* cj) {
    const int m = mode != nullptr ? *mode : 0;
    const char* tag = m == 1 ? "AADSJ2" : "AADSJ1";
    Call c = begin();
    if (!prepareJacobian(c, m, t, y, yprime, tag)) return fatal(tag);
    const int ld = nrowpd != nullptr ? *nrowpd : 0;
    if (c.neq > 0 && ld < c.neq) {
        const std::string text =
            base::formatC("The Jacobian's leading dimension %d is below its %d rows.\n", ld, c.neq);
        kernelMessage(kError, text.c_str());
        return fatal(tag);
    }
    int lda = ld;
    int ierr = 0;
    dsblockJacobianA(&kBlockOne, c.request, t, c.v.x, m == 1 ? c.v.xd : c.v.previousXd, c.v.u, cj,
                     pd, &lda, &ierr);
    if (ierr != 0) return fatal(tag);
    const auto at = [pd, ld](int j, int k) -> double& {
        return pd[static_cast<std::int64_t>(k) * ld + j];
    };
    if (m == 1 && cj != nullptr) {
        const int rows = diagonalRows(c);
        for (int i = 0; i < rows; ++i) at(i, i) -= *cj;
    }
    const double* xs = c.v.xScale;
    for (int k = 0; k < c.neq; ++k)
        for (int j = 0; j < c.neq; ++j) at(j, k) *= xs[k] / xs[j];
    return 0;
}

int AADSJ1(int* r, double* t, double* y, double* pd, int* nrowpd, double* rpar, int* ipar) {
    int mode = 0;
    return aadsJacDense(&mode, r, t, y, pd, nrowpd, rpar, ipar, nullptr, nullptr);
}

int AADSJ2(int* r, double* t, double* y, double* yprime, double* pd, int* nrowpd, double* cj,
           double* rpar, int* ipar) {
    int mode = 1;
    return aadsJacDense(&mode, r, t, y, pd, nrowpd, rpar, ipar, yprime, cj);
}

int aadsJacSparse(int* mode, int* /*r*/, double* t, double* y, double* values, int* rows,
                  int* columns, int* nnz, double* /*rpar*/, int* /*ipar*/, double* yprime,
                  double* cj) {
    const int m = mode != nullptr ? *mode : 0;
    const char* tag = m == 1 ? "AADSJ2" : "AADSJ1";
    Call c = begin();
    if (!prepareJacobian(c, m, t, y, yprime, tag)) return fatal(tag);
    int ierr = 0;
    dsblockSparseJacobian(&kBlockOne, c.request, t, c.v.x, m == 1 ? c.v.xd : c.v.previousXd,
                          c.v.u, cj, values, rows, columns, nnz, &ierr);
    if (ierr != 0) return fatal(tag);
    const int n = nnz != nullptr ? count(*nnz) : 0;
    if (n == 0 || values == nullptr || rows == nullptr || columns == nullptr) return 0;
    const int diagonal = m == 1 ? diagonalRows(c) : 0;
    const double* xs = c.v.xScale;
    for (int e = 0; e < n; ++e) {
        const int i = rows[e];
        const int k = columns[e];
        // An entry outside the system is left as the model wrote it.
        if (i < 0 || k < 0 || i >= c.neq || k >= c.neq) continue;
        if (i == k && i < diagonal && cj != nullptr) values[e] -= *cj;
        values[e] *= xs[k] / xs[i];
    }
    return 0;
}

int aadsJ2Sparse(int* r, double* t, double* y, double* yprime, double* values, int* rows,
                 int* columns, int* nnz, double* cj, double* rpar, int* ipar) {
    int mode = 1;
    return aadsJacSparse(&mode, r, t, y, values, rows, columns, nnz, rpar, ipar, yprime, cj);
}

namespace {

[[gnu::noinline]] void extraEvaluation(KernelState& s, double* t) {
    const RunViews& v = currentViews(s);
    if (v.iw == nullptr || v.iw[part::kDerivatives] <= 0) return;
    double* derivatives = s.dims.ftype == kFormDae ? v.xd : v.previousXd;
    dsblockExtra(t, v.x, derivatives, v.u, derivatives);
}

}  // namespace

void aadsExtraEvaluation(double* t) {
    KernelState& s = currentKernelState();
    // The router's own test on the same integer work, made before the call:
    // a model without a first work part has nothing to evaluate (the beam).
    // Views of an older generation are taken again out of line first.
    const int* iw = s.vectorViews.iw;
    if (s.vectorViews.generation == s.storage.generation && (iw == nullptr || iw[part::kDerivatives] <= 0))
        return;
    extraEvaluation(s, t);
}

void aadsRootCheckEvaluation(double t) {
    KernelState& s = currentKernelState();
    double time = t;
    aadsMarkedExtraEvaluation(s.views, &time);
    s.rootCheck.evaluated = 1;
    s.rootCheck.time = t;
}

// The outputs part of the model's real work vector, which the latest model
// evaluation left there, with its time.
namespace {

[[gnu::noinline]] void keepOutputs(KernelState& st, int ny, double t) {
    const std::span<double> rw = storageDoubles(st.storage.realWork);
    const std::span<int> iw = storageInts(st.storage.integerWork);
    if (rw.empty() || iw.size() < part::kCount) return;
    const std::size_t first = static_cast<std::size_t>(std::max(0, iw[part::kDerivatives]));
    const std::size_t count = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, iw[part::kOutputs])), static_cast<std::size_t>(ny));
    if (first + count > rw.size()) return;
    st.exchange.previousOutputsTime = t;
    st.exchange.previousOutputs.assign(rw.begin() + static_cast<std::ptrdiff_t>(first),
                                    rw.begin() + static_cast<std::ptrdiff_t>(first + count));
    st.exchange.previousOutputs.resize(static_cast<std::size_t>(ny), 0.0);
}

}  // namespace

// Called before every step: the test stays out of the copy's frame.
void savePreviousOutputs(double t) {
    KernelState& st = currentKernelState();
    if (st.files.fmuMode != 1) return;
    const base::Vec1<const int> dim{st.dims.definitions.description.dim, 16};
    const int ny = dim(3);
    if (ny > 0) keepOutputs(st, ny, t);
}

JacobianTables modelJacobianTables() {
    const KernelState& s = currentKernelState();
    const ModelEntryTable& table = s.entry.table;
    const DimensionGroup& dims = s.dims;
    if (table.jacobianGroups == nullptr || table.jacobianRows == nullptr) return {};
    const int* dim = dims.definitions.description.dim;
    return {table.jacobianGroups,    table.jacobianRows,     table.jacobianSave,
            dims.daeStructureLength, dims.daeStructureTotal, dim != nullptr ? dim[11] : 0};
}

RunServices runServices() {
    return {.extraEvaluation = &aadsExtraEvaluation,
            .rootCheckEvaluation = &aadsRootCheckEvaluation,
            .keepOutputs = &savePreviousOutputs,
            .diagnosticsStep = &dsDiagnosticsStep,
            .correctorFailure = &dsReportCorrectorFailure,
            .jacobianTables = &modelJacobianTables,
            .stopRequest = &dsblockStopRequest,
            .sparseJacobian = &aadsJacSparse};
}

}  // namespace kernel
