/*
 * Picks the integration method of a run and prepares what its driver needs. The aadsMethodXxx
 * entry points go through callMaster to the dispatcher aadsMethod, whose selector chooses one of
 * the static operations below. These share no arguments beyond it: they read and write the current
 * KernelState, above all experiment.Algorithm, the method group and the integrator interface. A
 * method must be selected first, because sizing the work arrays, filling INFO, OPTIONS and STATS,
 * and reporting performance all look it up by Algorithm. Names, orders and defaults come from the
 * method table; length formulas and new-run hooks come from the method's IntegrationMethod record.
 */
#include "kernel/driver/method_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

// Answer for a number without a table row. It has static lifetime because methodPropertiesOf
// returns a reference to it.
const MethodProperties kNoProperties{};

bool isMethod(int n) { return methodRow(n) != nullptr; }

// The common tail of the default choice and the selection.
void takeMethod(KernelState& s, int n) {
    // Name, properties and traits are copies taken at selection. Code that changes Algorithm must
    // call this too, or the copies describe the former method. methodName needs kMethodNameLength
    // + 1 characters for the terminator.
    base::writePadded(s.dims.methodName, kMethodNameLength, methodNameOf(n));
    s.dims.methodName[kMethodNameLength] = '\0';
    s.method.properties = methodPropertiesOf(n);
    const MethodRow* row = methodRow(n);
    s.method.traits = row != nullptr ? row->traits : MethodTraits{};
}

// Maps the run's form to a DefaultFor kind and takes the table's method for it. An integration
// mode set in the run flags outranks the model form.
void selectDefault(const int* stiff, int* status) {
    KernelState& s = currentKernelState();
    *status = 0;
    DefaultFor kind = DefaultFor::kOde;
    const int* runFlags = s.views.runFlagsBlock;
    if (runFlags != nullptr && runFlags[runflag::kIntegrationMode] != 0) {
        // Inline integration or a sampled model; the experiment sets the method
        // before a run.
        kind = DefaultFor::kSampled;
        // A positive sampling period replaces the experiment's MaxFixedStep, which fillOptions
        // later uses as the step of a fixed-step method. Without one the given value stays.
        const double* timeEvents = s.views.timeEventBlock;
        if (timeEvents != nullptr && timeEvents[timeevent::kSamplingPeriod] > 0)
            s.experiment.MaxFixedStep = timeEvents[timeevent::kSamplingPeriod];
    } else {
        switch (s.dims.ftype) {
            case kFormDae: kind = DefaultFor::kDae; break;
            case kFormHdae: kind = DefaultFor::kHdae; break;
            case kFormInline: kind = DefaultFor::kInline; break;
            case kFormOde:
                // Indicator functions outrank stiffness: a stiff ODE with NG = 2 still gets the
                // kOdeWithIndicators default.
                if (s.sizes.NG > 0) kind = DefaultFor::kOdeWithIndicators;
                else if (stiff != nullptr && *stiff != 0) kind = DefaultFor::kStiffOde;
                break;
            default: break;
        }
    }
    // defaultMethodFor gives 0 when no row claims the kind; Algorithm is then 0, which select also
    // treats as no method.
    const int n = defaultMethodFor(kind);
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

// NT and the HDAE sizes are read as setHdaeWorkingSizes left them, so that function must run
// first. NG and NZ stay apart because a method may size by the functions handed to the root finder
// or by the model's own.
WorkLengthInputs workLengthInputs(const KernelState& s) {
    WorkLengthInputs in;
    in.method = s.experiment.Algorithm;
    in.N = s.sizes.nx;
    in.ordmax = s.experiment.ordmax;
    in.NG = s.sizes.NG;
    in.NZ = s.sizes.nzMax;
    in.NT = s.integrator.NT;
    // Widens the ints to 64 bits so that the length formulas multiply without overflowing an int.
    // hdaeSizes must not have more elements than in.hdae.
    std::copy(std::begin(s.integrator.hdaeSizes), std::end(s.integrator.hdaeSizes), in.hdae);
    in.sparse = sparseSolverInUse();
    return in;
}

// The lengths of the method's record; a method no record serves gets no work
// arrays (its call then reports that it is not part of this program).
WorkLengths workLengths(const KernelState& s) {
    const WorkLengthInputs in = workLengthInputs(s);
    // A number that selects no method integrates with the default ODE method.
    const int n = isMethod(in.method) ? in.method : defaultMethodFor(DefaultFor::kOde);
    // Only the record lookup falls back to the default; in.method still carries the number as it
    // was set.
    const IntegrationMethod* record = integrationMethod(n);
    if (record == nullptr || record->workLengths == nullptr) return {};
    return record->workLengths(in);
}

// A block of at least one element; a length of 0 leaves the index 0.
int allocate(std::int64_t& index, int length, int type) {
    // Returning 0 here counts as success: a method that needs no array of this type is not an
    // error.
    if (length < 1) return 0;
    int e = 0;
    const int one = 1;
    allocateStorage(&index, &length, &one, &type, &e);
    return e;
}

// Can be repeated: the previous arrays are released before new ones are requested, so their
// contents do not survive a call.
void allocateWorkArrays(int* status) {
    KernelState& s = currentKernelState();
    *status = 0;
    // Must precede workLengths, which reads the sizes and NT set here. For forms other than HDAE
    // the first size is nx at this point; fillOptions later sets it again from NEQ.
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
    // Only these entries are cleared. Step limits and the maximum order stay, so restart can call
    // this without losing what fillOptions set.
    IntegratorInterface& g = s.integrator;
    // With the base at 0, the next performance call reports the driver's evaluation counter as it
    // stands.
    s.method.previousEvaluationCount = 0;
    g.stats(stats::kLastOrder) = g.stats(stats::kEvaluations) =
        g.stats(stats::kIndicatorEvaluations) = 0;
    g.options(options::kLastStep) = 0;
    g.options(options::kTime) = s.experiment.StartTime;
    g.options(options::kSmallestStep) = g.options(options::kLargestStep) = 0;
}

// A new run of the method starts the groups it keeps that say so afresh
// (e.g. ODASSL without singular iteration matrices behind it).
void resetMethodStates(KernelState& s, const IntegrationMethod& record) {
    for (const MethodStateType* type : record.states)
        if (type != nullptr) s.methodStates.reset(*type);
}

// Translates the experiment settings into INFO, OPTIONS and STATS for a new run. Later steps
// override earlier ones on purpose: general limits first, then the fixed-step values, then the
// method's own newRun hook.
void fillOptions(int* status) {
    KernelState& s = currentKernelState();
    ExperimentGroup& e = s.experiment;
    IntegratorInterface& g = s.integrator;
    const int method = e.Algorithm;
    const MethodProperties& properties = methodPropertiesOf(method);
    const bool fixed = properties.fixedStep != 0;
    *status = 0;
    // Each flag below is only ever raised, so a setting left over from the previous run would
    // persist without this clearing.
    std::fill(std::begin(g.INFO), std::end(g.INFO), 0);
    const IntegrationMethod* record = integrationMethod(method);
    if (record != nullptr) resetMethodStates(s, *record);
    g.info(info::kVectorTolerances) = 1;
    // A fixed-step method has no step choice of its own to output at. The experiment's grid itself
    // is changed, so the two tests below already see the equidistant grid.
    if (fixed && e.grid == gridkind::kIntegratorSteps) e.grid = gridkind::kEquidistant;
    if (e.grid == gridkind::kIntegratorSteps && s.driver.eventContinued == 0)
        g.info(info::kIntermediateOutput) = 1;
    if (e.grid <= gridkind::kLastWithEnd || e.dense <= 2) g.info(info::kTstop) = 1;
    // A limit that is not positive counts as not given: its flag stays 0, while the OPTIONS entry
    // keeps whatever it held. The same holds for hmin and h0.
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
        g.stats(stats::kMaxOrder) = e.ordmax;
    }
    if (fixed) {
        // A MaxFixedStep <= 0 is not given: the communication step is the step.
        s.driver.fixedStep = e.MaxFixedStep > 0 ? e.MaxFixedStep : s.driver.dtCom;
        // Replaces an hmax or ordmax entered above: for a fixed-step method the step size and the
        // table's order are binding.
        g.options(options::kHmax) = s.driver.fixedStep;
        g.info(info::kHmax) = 1;
        g.info(info::kMaxOrder) = 1;
        g.stats(stats::kMaxOrder) = properties.methodOrder;
    }
    if (e.jac != 0) g.info(info::kJacobian) = 1;
    if (s.dims.info2 == 1) g.info(info::kStopAtEvents) = 1;
    if (s.dims.ftype == kFormInline) g.info(info::kInline) = 1;
    std::fill(std::begin(g.dsblockRequest), std::end(g.dsblockRequest), 0);
    // Has to come before newRun, which receives hdaeSizes. Unlike in allocateWorkArrays, the count
    // is NEQ.
    setHdaeWorkingSizes(s.sizes.NEQ);
    if (record != nullptr && record->newRun != nullptr) {
        NewRunInputs in;
        in.method = method;
        in.ordmax = e.ordmax;
        in.neq = s.sizes.NEQ;
        in.form = s.dims.ftype;
        in.algebraic = s.sizes.currentDim(12);
        in.hdaeSizes = g.hdaeSizes;
        // The hook gets the filled vectors themselves and may overwrite entries set above. Order
        // and evaluation counts it writes to STATS do not last, since resetStatistics follows.
        record->newRun(in, {g.INFO, g.STATS, g.splitRecord});
    }
    resetStatistics(s);
}

// Makes the integrator begin anew, for instance after an event, while the other INFO flags and the
// options remain valid.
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
    // The shortest vector bounds the loops: NEQ = 6 with fLength = 5 handles 5 elements. Negative
    // lengths are raised to 0 first, since the conversion to size_t would turn them into huge
    // counts.
    const std::size_t neq = std::min<std::size_t>(
        {static_cast<std::size_t>(std::max(s.sizes.NEQ, 0)), Y.size(),
         static_cast<std::size_t>(std::max(v.xScaleLength, 0)),
         static_cast<std::size_t>(std::max(v.fLength, 0)),
         static_cast<std::size_t>(std::max(s.sizes.nx, 0))});
    // Y is scaled, the model works unscaled. With xScale = 1000, Y = 0.5 gives x = 500, and a
    // derivative of 20 goes back as 0.02 in the division below.
    for (std::size_t i = 0; i < neq; ++i) v.x[i] = v.xScale[i] * Y[i];
    // A DAE model reads xd as an input, so F is evaluated at xd = 0. This overwrites the stored
    // previous xd.
    if (s.dims.ftype == kFormDae) std::fill(v.previousXd, v.previousXd + neq, 0.0);
    // A leftover 1 would mark the call after an accepted step, for which the model evaluates
    // nothing.
    s.integrator.dsblockRequest[request::kAccepted] = 0;
    int e = 0;
    dsblockDerivatives(&s.dims.idBlock, s.integrator.dsblockRequest, &s.experiment.time, v.x,
                       v.previousXd, v.u, v.F, &e);
    // Set even if the evaluation failed; the caller must look at status before using F.
    if (index != nullptr) *index = s.layout.F;
    for (std::size_t i = 0; i < neq; ++i) v.F[i] /= v.xScale[i];
    *status = e;
}

bool reportsNoTime(int method) {
    const MethodRow* row = methodRow(method);
    return row != nullptr && row->traits.reportsNoTime;
}

// Not a pure query: each call moves the evaluation base. Counter readings of 120 and then 175 are
// reported as 120 and 55.
void performance() {
    KernelState& s = currentKernelState();
    MethodCatalogueGroup& m = s.method;
    IntegratorInterface& g = s.integrator;
    const int method = s.experiment.Algorithm;
    // A method of one order reports it and no time of its own.
    const bool ownOrder = methodPropertiesOf(method).methodOrder > 0;
    // The test looks up Algorithm, but the order comes from the copy made by takeMethod, so the
    // two must belong to the same method.
    m.performanceValues[3] = ownOrder ? m.properties.methodOrder : g.stats(stats::kLastOrder);
    m.performanceValues[0] =
        (ownOrder || reportsNoTime(method)) ? s.experiment.time : g.options(options::kTime);
    m.performanceValues[1] = s.driver.fEvaluations - m.previousEvaluationCount;
    m.previousEvaluationCount = s.driver.fEvaluations;
    m.performanceValues[2] = g.options(options::kLastStep);
}

// A nonzero number wins over the name. An unknown number leaves the current method untouched,
// whereas an unknown name sets Algorithm to 0. Number 0 with name mode 0 changes nothing and
// succeeds.
void select(const int* number, char* name, const int* nameMode, int* status, int nameLength) {
    KernelState& s = currentKernelState();
    *status = 0;
    const int n = number != nullptr ? *number : 0;
    if (n != 0) {
        if (!isMethod(n)) {
            *status = kMethodNotFound;
            return;
        }
        s.experiment.Algorithm = n;
        // The name is written back to the caller, blank-padded to nameLength, so name must have
        // room for that many characters.
        if (name != nullptr) base::writePadded(name, nameLength, methodNameOf(n));
        takeMethod(s, n);
        return;
    }
    const int mode = nameMode != nullptr ? *nameMode : 0;
    if (mode == 0) return;
    // The names in number order, blank where no record serves a number.
    const int count = std::min(lastMethodNumber(), MethodTable::kIndexed);
    char names[MethodTable::kIndexed * kMethodNameLength];
    // Position encodes the number: method 5 sits in the fifth field, so the position found by
    // selectName is the method number. Skipping gaps instead of blanking them would shift all
    // later methods.
    for (int i = 0; i < count; ++i)
        base::writePadded(names + i * kMethodNameLength, kMethodNameLength, methodNameOf(i + 1));
    int found = 0;
    selectName(name, &mode, names, &count, &found, status, nameLength, kMethodNameLength);
    // The isMethod test also turns away a match on a blank field, which belongs to no method.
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

const MethodProperties& methodPropertiesOf(int n) {
    const MethodRow* r = methodRow(n);
    return r != nullptr ? r->properties : kNoProperties;
}

// The view may be cut from a longer name, so it need not end in a terminator; use its size.
std::string_view methodNameOf(int n) {
    const MethodRow* r = methodRow(n);
    return r != nullptr ? std::string_view(r->name).substr(0, kMethodNameLength) : "";
}

// An unknown number gets the default ODE method's description, in line with the work lengths,
// although its name is empty.
std::string_view methodDescriptionOf(int n) {
    const MethodRow* r = methodRow(n);
    if (r == nullptr) r = methodRow(defaultMethodFor(DefaultFor::kOde));
    return r != nullptr ? r->description : "";
}

bool isFixedStepMethod(int n) { return methodPropertiesOf(n).fixedStep != 0; }

// The first row in table order wins if several claim the same kind. Since 0 means none found yet,
// 0 cannot serve as a method number.
int defaultMethodFor(DefaultFor kind) {
    int found = 0;
    forEachMethodRow([&](const MethodRow& r) {
        if (found == 0 && r.defaultFor == kind) found = r.number;
    });
    return found;
}

MethodTableCells methodTableCells(const MethodRow& row) {
    static constexpr const char* kForms[] = {"  ode ", "  dae ", " hdae ", "inline"};
    static constexpr const char* kStiff[] = {"   no  ", "  yes  ", "  both "};
    static constexpr const char* kYesNo[] = {"   no  ", "  yes  "};
    constexpr int kOrderWidth = 8;
    MethodTableCells c;
    const std::string_view name = methodNameOf(row.number);
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (std::size_t i = 0; i < name.size(); ++i)
        c.name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    const int form = row.properties.modelForm;
    const char* formCell =
        form >= 0 && form < static_cast<int>(std::size(kForms)) ? kForms[form] : "      ";
    // The order centred, the odd blank on the right.
    const std::string_view orders = std::string_view(row.orders).substr(0, kOrderWidth);
    const int width = static_cast<int>(orders.size());
    // For orders "1-5" the width is 3, so left = (8 - 3) / 2 = 2 and 3 blanks remain on the right.
    const int left = (kOrderWidth - width) / 2;
    // The cells are 6, 7, 8, 7 and 7 wide, with five bars making 40 characters, so columns needs
    // 41. A changed cell text must keep its width or the table loses its alignment. The precision
    // on orders is needed because the view may be cut.
    base::sprintfC(c.columns, sizeof c.columns, "%s|%s|%*s%.*s%*s|%s|%s|", formCell,
                   kStiff[static_cast<int>(row.stiff)], left, "", width, orders.data(),
                   kOrderWidth - width - left, "", kYesNo[row.denseOutput ? 1 : 0],
                   kYesNo[row.findsRoots ? 1 : 0]);
    return c;
}

// The argument counts only for forms other than HDAE, where it becomes the sole part and all flags
// stay 0. An HDAE takes its parts from the model dimensions 12 to 16.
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
        // Parts 3 to 5 count only when the experiment switches them on. Dimensions 4, 3, 2, 1, 0
        // with only f3 = 1 give sizes 4, 3, 2, 0, 0, flags 1, 1, 1, 0, 0 and NT = 9.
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
    // Summed in 64 bits and then clamped, because adding several large parts could overflow an
    // int.
    long long total = 0;
    for (const int n : g.hdaeSizes) total += n;
    g.NT = static_cast<int>(std::clamp<long long>(total, 0, INT_MAX));
}

void aadsMethod(const int* selector, const int* stiff, int* status, void* ignored,
                std::int64_t* index, const int* number, char* name, const int* nameMode,
                int nameLength) {
    // Lets callers without interest in the status pass null. Restart, performance and free never
    // write it, so a caller's variable keeps its old value there.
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
        // An unknown selector acts like a null one and selects the default method, which
        // overwrites Algorithm.
        default: selectDefault(stiff, st); break;
    }
}

namespace {
// Defaults let each wrapper name only the arguments its selector reads; the rest reach aadsMethod
// as null or 0.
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
