#include "kernel/driver/method_catalogue.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/solver_services.h"
#include "base/padded_text.h"
#include "kernel/storage/run_views.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/state/kernel_state.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "base/text_c.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

// Method n has its name at position 8 (n - 1).
constexpr char kNames[] =
    "DEABM   LSODE1  LSODE2  LSODAR  DOPRI5  DOPRI8  GRK4T   DASSL   ODASSL  MEXX    "
    "EULER   RKFIX2  RKFIX3  RKFIX4  IDASSL  ";
static_assert(sizeof kNames - 1 == kMethodCount * kMethodNameLength);

constexpr std::array<std::string_view, kMethodCount + 1> kDescriptions = {
    "",
    "Multi-step solver for non-stiff ODE's (Adams method deabm)",
    "Multi-step solver for non-stiff ODE's (lsode of ODEPACK)",
    "Multi-step solver for stiff ODE's (lsode of ODEPACK)",
    "Multi-step solver for stiff and non-stiff ODE's with root finder (lsodar of ODEPACK)",
    "One-step solver. Runge-Kutta method with 4/5 order formulae of Prince-Dormand.",
    "One-step solver. Runge-Kutta method with 7/8 order formulae of Prince-Dormand.",
    "One-step solver for stiff and oscillating ODEs. Generalized Runge-Kutta of order 3/4 "
    "(grk4t)",
    "DAE multi-step solver (dassl/dasslrt, modified)",
    "HDAE multi-step solver (odassl, based on dassl)",
    "HDAE extrapolation solver (a variant of mexx)",
    "One-step solver with fixed stepsize and order 1",
    "One-step solver with fixed stepsize and order 2",
    "One-step solver with fixed stepsize and order 3",
    "One-step solver with fixed stepsize and order 4",
    "DAE multi-step solver with inline integration (inline dassl)",
};

constexpr MethodProperties row(int form, int events, int steps, int hmin, int jac, int start,
                             int order, int fixed) {
    return MethodProperties{form, order, events, steps, hmin, jac, start, fixed};
}
// Rows in the catalogue's own column order: form, events, step controls,
// hmin, symbolic Jacobian, start derivatives, order, fixed step. Entry 0 is
// no method.
constexpr std::array<MethodProperties, kMethodCount + 1> kProperties = {
    row(0, 0, 0, 0, 0, 0, 0, 0),
    row(0, 0, 0, 0, 0, 0, -12, 0),  // DEABM
    row(0, 0, 1, 1, 0, 0, -5, 0),   // LSODE1
    row(0, 0, 1, 1, 1, 0, -5, 0),   // LSODE2
    row(0, 1, 1, 1, 1, 0, -12, 0),  // LSODAR
    row(0, 0, 0, 0, 0, 0, 5, 0),    // DOPRI5
    row(0, 0, 0, 0, 0, 0, 8, 0),    // DOPRI8
    row(0, 0, 1, 0, 1, 0, 4, 0),    // GRK4T
    row(1, 1, 1, 0, 1, 1, -5, 0),   // DASSL
    row(2, 1, 1, 0, 1, 1, -5, 0),   // ODASSL
    row(2, 1, 1, 0, 0, 0, -24, 0),  // MEXX
    row(0, 1, 0, 0, 0, 0, 1, 1),    // EULER
    row(0, 1, 0, 0, 0, 0, 2, 1),    // RKFIX2
    row(0, 1, 0, 0, 0, 0, 3, 1),    // RKFIX3
    row(0, 1, 0, 0, 0, 0, 4, 1),    // RKFIX4
    row(3, 0, 1, 0, 1, 1, -5, 0),   // IDASSL
};

bool isMethod(int n) { return n >= 1 && n <= kMethodCount; }

// The common tail of the default choice and the selection.
void takeMethod(KernelState& s, int n) {
    base::writePadded(s.dims.methodName, kMethodNameLength, methodNameOf(n));
    s.dims.methodName[kMethodNameLength] = '\0';
    s.method.properties = methodPropertiesOf(n);
}

void selectDefault(const int* stiff, int* status) {
    KernelState& s = currentKernelState();
    *status = 0;
    int n = kMethodDeabm;
    const int* runFlags = s.views.runFlagsBlock;
    if (runFlags != nullptr && runFlags[runflag::kIntegrationMode] != 0) {
        // Inline integration or a sampled model; the experiment sets the method
        // before a run.
        n = kMethodMexx;
        const double* timeEvents = s.views.timeEventBlock;
        if (timeEvents != nullptr && timeEvents[timeevent::kSamplingPeriod] > 0)
            s.experiment.MaxFixedStep = timeEvents[timeevent::kSamplingPeriod];
    } else {
        switch (s.dims.ftype) {
            case kFormDae: n = kMethodDassl; break;
            case kFormHdae: n = kMethodOdassl; break;
            case kFormInline: n = kMethodIdassl; break;
            case kFormOde:
                if (s.sizes.NG > 0) n = kMethodLsodar;
                else if (stiff != nullptr && *stiff != 0) n = kMethodLsode2;
                else n = kMethodDeabm;
                break;
            default: n = kMethodDeabm; break;
        }
    }
    s.experiment.Algorithm = n;
    takeMethod(s, n);
}

void writeDescription(int* status) {
    KernelState& s = currentKernelState();
    base::writePadded(s.dims.methodDescription, kMethodDescriptionLength,
                methodDescriptionOf(s.experiment.Algorithm));
    s.dims.methodDescription[kMethodDescriptionLength] = '\0';
    *status = 0;
}

WorkLengthInputs workLengthInputs(const KernelState& s) {
    WorkLengthInputs in;
    in.method = s.experiment.Algorithm;
    in.N = s.sizes.nx;
    in.ordmax = s.experiment.ordmax;
    in.NG = s.sizes.NG;
    in.NZ = s.sizes.nzMax;
    in.NT = s.integrator.NT;
    std::copy(std::begin(s.integrator.hdaeSizes), std::end(s.integrator.hdaeSizes), in.hdae);
    in.sparse = sparseSolverInUse();
    return in;
}

// The lengths of the method's record; a method no record serves gets no work
// arrays (its call then reports that it is not part of this program).
WorkLengths workLengths(const KernelState& s) {
    const WorkLengthInputs in = workLengthInputs(s);
    // A number that selects no method integrates with DEABM.
    const int n = in.method >= 1 && in.method <= kMethodCount ? in.method : kMethodDeabm;
    const IntegrationMethod* record = integrationMethod(n);
    if (record == nullptr || record->workLengths == nullptr) return {};
    return record->workLengths(in);
}

// A block of at least one element; a length of 0 leaves the index 0.
int allocate(std::int64_t& index, int length, int type) {
    if (length < 1) return 0;
    int e = 0;
    const int one = 1;
    allocateStorage(&index, &length, &one, &type, &e);
    return e;
}

void allocateWorkArrays(int* status) {
    KernelState& s = currentKernelState();
    *status = 0;
    setHdaeWorkingSizes(s.sizes.nx);
    const WorkLengths w = workLengths(s);
    MethodCatalogueGroup& m = s.method;
    releaseBlock(m.IWORK, kStorageInteger);
    releaseBlock(m.RWORK, kStorageDouble);
    // Lengths beyond an int are refused; the products of large sizes overflow it.
    if (w.liw > INT_MAX || w.lrw > INT_MAX) {
        char text[200];
        base::sprintfC(text, sizeof text,
                 "The work arrays of integration method %.8s (%lld integers, %lld reals) are "
                 "larger than %d elements.\n",
                 s.dims.methodName, static_cast<long long>(w.liw),
                 static_cast<long long>(w.lrw), INT_MAX);
        kernelMessage(kError, text);
        m.LIW = m.LRW = 0;
        *status = kStorageBadLength;
        return;
    }
    m.LIW = static_cast<int>(w.liw);
    m.LRW = static_cast<int>(w.lrw);
    if (const int e = allocate(m.IWORK, m.LIW, kStorageInteger); e != 0) {
        *status = e;
        return;
    }
    if (const int e = allocate(m.RWORK, m.LRW, kStorageDouble); e != 0) *status = e;
}

// Statistics of the integrator cleared; INFO(kStart) is the caller's.
void resetStatistics(KernelState& s) {
    IntegratorInterface& g = s.integrator;
    s.method.previousEvaluationCount = 0;
    g.stats(stats::kLastOrder) = g.stats(stats::kEvaluations) =
        g.stats(stats::kIndicatorEvaluations) = 0;
    g.options(options::kLastStep) = 0;
    g.options(options::kTime) = s.experiment.StartTime;
    g.options(options::kSmallestStep) = g.options(options::kLargestStep) = 0;
}

void fillOptions(int* status) {
    KernelState& s = currentKernelState();
    ExperimentGroup& e = s.experiment;
    IntegratorInterface& g = s.integrator;
    const int method = e.Algorithm;
    const bool fixed = isFixedStepMethod(method);
    *status = 0;
    std::fill(std::begin(g.INFO), std::end(g.INFO), 0);
    // A new run starts without singular iteration matrices behind it.
    s.odassl.clear();
    g.info(info::kVectorTolerances) = 1;
    if (fixed && e.grid == 3) e.grid = 1;
    if (e.grid == 3 && s.driver.eventContinued == 0) g.info(info::kIntermediateOutput) = 1;
    if (e.grid <= 3 || e.dense <= 2) g.info(info::kTstop) = 1;
    if (e.hmax > 0) {
        g.options(options::kHmax) = e.hmax;
        g.info(info::kHmax) = 1;
    }
    if (e.hmin > 0) {
        g.options(options::kHmin) = e.hmin;
        g.info(info::kHmin) = 1;
    }
    if (e.h0 > 0) {
        g.options(options::kH0) = e.h0;
        g.info(info::kH0) = 1;
    }
    if (e.ordmax > 0) {
        g.info(info::kMaxOrder) = 1;
        g.stats(stats::kMaxOrder) = method == kMethodMexx ? std::max(e.ordmax, 2) : e.ordmax;
        if (method == kMethodLsodar) g.stats(lsodar::stats::kMaxBdfOrder) = e.ordmax;
    }
    if (fixed) {
        // A MaxFixedStep <= 0 is not given: the communication step is the step.
        s.driver.fixedStep = e.MaxFixedStep > 0 ? e.MaxFixedStep : s.driver.dtCom;
        g.options(options::kHmax) = s.driver.fixedStep;
        g.info(info::kHmax) = 1;
        g.info(info::kMaxOrder) = 1;
        g.stats(stats::kMaxOrder) = method - kMethodEuler + 1;
    }
    if (e.jac != 0) g.info(info::kJacobian) = 1;
    if (method == kMethodLsode2) g.info(lsode::info::kBdf) = 1;
    if (s.dims.info2 == 1) g.info(info::kStopAtEvents) = 1;
    if (s.dims.ftype == kFormInline) g.info(info::kInline) = 1;
    std::fill(std::begin(g.dsblockRequest), std::end(g.dsblockRequest), 0);
    setHdaeWorkingSizes(s.sizes.NEQ);
    if (method == kMethodMexx) {
        g.splitRecord[0] = g.hdaeSizes[0];
        g.splitRecord[1] = g.hdaeSizes[3];
        g.splitRecord[2] = g.hdaeSizes[4];
    } else if (method == kMethodIdassl) {
        const int neq = s.sizes.NEQ;
        g.splitRecord[0] = neq;
        g.splitRecord[1] = s.dims.ftype == kFormOde ? neq : neq - s.sizes.currentDim(12);
    }
    resetStatistics(s);
}

void restart() {
    KernelState& s = currentKernelState();
    s.integrator.info(info::kStart) = start::kNewProblem;
    resetStatistics(s);
}

// On the vectors the callbacks use: the signal block's x and the previous xd.
void derivatives(std::int64_t* index, int* status) {
    KernelState& s = currentKernelState();
    *status = 0;
    if (index != nullptr) *index = s.layout.YPRIME;
    if (s.sizes.nx <= 0) return;
    const RunViews& v = runViews(s);
    const std::span<double> Y = storageDoubles(s.layout.Y);
    if (v.x == nullptr || v.previousXd == nullptr || v.F == nullptr || v.xScale == nullptr) {
        *status = 1;  // a run without its vectors evaluates nothing
        return;
    }
    const std::size_t neq = std::min<std::size_t>(
        {static_cast<std::size_t>(std::max(s.sizes.NEQ, 0)), Y.size(),
         static_cast<std::size_t>(std::max(v.xScaleLength, 0)),
         static_cast<std::size_t>(std::max(v.fLength, 0)),
         static_cast<std::size_t>(std::max(s.sizes.nx, 0))});
    for (std::size_t i = 0; i < neq; ++i) v.x[i] = v.xScale[i] * Y[i];
    if (s.dims.ftype == kFormDae) std::fill(v.previousXd, v.previousXd + neq, 0.0);
    s.integrator.dsblockRequest[request::kAccepted] = 0;
    int e = 0;
    dsblockDerivatives(&s.dims.idBlock, s.integrator.dsblockRequest, &s.experiment.time, v.x,
                       v.previousXd, v.u, v.F, &e);
    if (index != nullptr) *index = s.layout.F;
    for (std::size_t i = 0; i < neq; ++i) v.F[i] /= v.xScale[i];
    *status = e;
}

bool ordersFromProperty(int method) {
    return method == kMethodDopri5 || method == kMethodDopri8 || method == kMethodGrk4t ||
           isFixedStepMethod(method);
}

void performance() {
    KernelState& s = currentKernelState();
    MethodCatalogueGroup& m = s.method;
    IntegratorInterface& g = s.integrator;
    const int method = s.experiment.Algorithm;
    const bool ownOrder = ordersFromProperty(method);
    m.performanceValues[3] = ownOrder ? m.properties.methodOrder : g.stats(stats::kLastOrder);
    m.performanceValues[0] =
        (ownOrder || method == kMethodMexx) ? s.experiment.time : g.options(options::kTime);
    m.performanceValues[1] = s.driver.fEvaluations - m.previousEvaluationCount;
    m.previousEvaluationCount = s.driver.fEvaluations;
    m.performanceValues[2] = g.options(options::kLastStep);
}

void select(const int* number, char* name, const int* nameMode, int* status, int nameLength) {
    KernelState& s = currentKernelState();
    *status = 0;
    const int n = number != nullptr ? *number : 0;
    if (n != 0) {
        // Only 1..15 name a method; any other number would index past the tables.
        if (!isMethod(n)) {
            *status = kMethodNotFound;
            return;
        }
        s.experiment.Algorithm = n;
        if (name != nullptr) base::writePadded(name, nameLength, methodNameOf(n));
        takeMethod(s, n);
        return;
    }
    const int mode = nameMode != nullptr ? *nameMode : 0;
    if (mode == 0) return;
    const int count = kMethodCount;
    int found = 0;
    selectName(name, &mode, kNames, &count, &found, status, nameLength, kMethodNameLength);
    if (*status != 0 || !isMethod(found)) {
        *status = kMethodNotFound;
        s.experiment.Algorithm = 0;
        return;
    }
    s.experiment.Algorithm = found;
    takeMethod(s, found);
}

void freeWork() {
    MethodCatalogueGroup& m = currentKernelState().method;
    releaseBlock(m.IWORK, kStorageInteger);
    releaseBlock(m.RWORK, kStorageDouble);
    m.LIW = 0;
    m.LRW = 0;
}

}  // namespace

const MethodProperties& methodPropertiesOf(int n) { return kProperties[isMethod(n) ? n : 0]; }

std::string_view methodNameOf(int n) {
    static constexpr std::string_view kBlank = "        ";
    if (!isMethod(n)) return kBlank;
    return std::string_view(kNames + (n - 1) * kMethodNameLength, kMethodNameLength);
}

std::string_view methodDescriptionOf(int n) { return kDescriptions[isMethod(n) ? n : kMethodDeabm]; }


void setHdaeWorkingSizes(int equations) {
    KernelState& s = currentKernelState();
    IntegratorInterface& g = s.integrator;
    const ExperimentGroup& e = s.experiment;
    std::fill(std::begin(g.hdaeSizes), std::end(g.hdaeSizes), 0);
    std::fill(std::begin(g.hdaeFlags), std::end(g.hdaeFlags), 0);
    if (s.dims.ftype == kFormHdae) {
        RunDimensions& d = s.sizes;
        g.hdaeSizes[0] = d.currentDim(12);
        g.hdaeSizes[1] = d.currentDim(13);
        g.hdaeSizes[2] = e.f3 == 1 ? d.currentDim(14) : 0;
        g.hdaeSizes[3] = e.f4 == 1 ? d.currentDim(15) : 0;
        g.hdaeSizes[4] = e.f5 == 1 ? d.currentDim(16) : 0;
        g.hdaeFlags[0] = 1;
        g.hdaeFlags[1] = g.hdaeSizes[1] > 0 ? 1 : 0;
        g.hdaeFlags[2] = e.f3 == 1 ? 1 : 0;
        g.hdaeFlags[3] = e.f4 == 1 ? 1 : 0;
        g.hdaeFlags[4] = e.f5 == 1 ? 1 : 0;
    } else {
        g.hdaeSizes[0] = equations;
    }
    long long total = 0;
    for (const int n : g.hdaeSizes) total += n;
    g.NT = static_cast<int>(std::clamp<long long>(total, 0, INT_MAX));
}

void aadsMethod(const int* selector, const int* stiff, int* status, void* ignored,
                std::int64_t* index, const int* number, char* name, const int* nameMode,
                int nameLength) {
    int scratch = 0;
    int* st = status != nullptr ? status : &scratch;
    const int sel = selector != nullptr ? *selector : kMethodSelectDefault;
    switch (sel) {
        case kMethodSelectDescription: (void)ignored; writeDescription(st); break;
        case kMethodSelectWorkArrays: allocateWorkArrays(st); break;
        case kMethodSelectOptions: fillOptions(st); break;
        case kMethodSelectRestart: restart(); break;
        case kMethodSelectDerivatives: derivatives(index, st); break;
        case kMethodSelectPerformance: performance(); break;
        case kMethodSelectByNumber: select(number, name, nameMode, st, nameLength); break;
        case kMethodSelectFree: freeWork(); break;
        default: selectDefault(stiff, st); break;
    }
}

namespace {
void callMaster(int selector, const int* stiff, int* status, void* ignored = nullptr,
                std::int64_t* index = nullptr, const int* number = nullptr, char* name = nullptr,
                const int* nameMode = nullptr, int nameLength = 0) {
    aadsMethod(&selector, stiff, status, ignored, index, number, name, nameMode, nameLength);
}
}  // namespace

void aadsMethodDefault(const int* stiff, int* status) {
    callMaster(kMethodSelectDefault, stiff, status);
}

void aadsMethodDescription(void* ignored, int* status) {
    callMaster(kMethodSelectDescription, nullptr, status, ignored);
}

void aadsMethodWorkArrays(int* status) { callMaster(kMethodSelectWorkArrays, nullptr, status); }

void aadsMethodOptions(int* status) { callMaster(kMethodSelectOptions, nullptr, status); }

void aadsMethodRestart() { callMaster(kMethodSelectRestart, nullptr, nullptr); }

void aadsMethodDerivatives(std::int64_t* index, int* status) {
    callMaster(kMethodSelectDerivatives, nullptr, status, nullptr, index);
}

void aadsMethodPerformance() { callMaster(kMethodSelectPerformance, nullptr, nullptr); }

void aadsMethodSelect(const int* number, char* name, const int* nameMode, int* status,
                      int nameLength) {
    callMaster(kMethodSelectByNumber, nullptr, status, nullptr, nullptr, number, name, nameMode,
               nameLength);
}

void aadsMethodFree() { callMaster(kMethodSelectFree, nullptr, nullptr); }

}  // namespace kernel
