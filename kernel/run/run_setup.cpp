/*
 * Builds the record and the vectors of a run from a model's description, starts the model, and
 * releases everything again. aadsInitModel obtains sizes and defaults from the model and passes
 * them to aadsSetupModel, which copies the dimensions, allocates the vectors and writes the
 * defaults. aadsCheckSettings comes later, hands the settings to the model and calls its start,
 * which may lower the active counts. Blocks are kept in the current KernelState as storage
 * indices, so aadsFreeAll can release them even after a set-up that failed halfway.
 */
#include "kernel/run/run_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/one_based.h"
#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_names.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/run/run_setup_impl.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

using detail::copyValues;
std::span<double> doubles(std::int64_t index, int n) { return detail::firstDoubles(index, n); }

// Per process: the copy of the analytic-Jacobian flag the co-simulation unit's
// solver set-up reads.
struct RunSetupProcessState {
    int jacobianFlag = 0;
};

RunSetupProcessState& processState() {
    static RunSetupProcessState p;
    return p;
}

// Sets the scale of two thresholds: teps defaults to 100 times this, 1e-12, and the run checks
// report a changed increment only above the same 1e-12.
constexpr double kTol = 1e-14;

// A zero-filled block; false when the storage refused it (it reported why).
bool allocate(std::int64_t& index, long long length, int type) {
    // The length arrives as long long so that it can be tested before it is narrowed to int. A
    // length of 0 counts as a failure too, which is why callers skip the vectors of an empty
    // dimension.
    if (length < 1 || length > INT_MAX) return false;
    const int n = static_cast<int>(length);
    const int one = 1;
    int e = 0;
    allocateStorage(&index, &n, &one, &type, &e);
    return e == 0;
}

// Needs dims.ftype to be set already, since the place of the HDAE parts depends on it. The array
// is addressed from 1, as DIM(i).
void copyDimensions(KernelState& s, const int* dim) {
    auto DIM = [dim](int i) { return dim[i - 1]; };
    RunDimensions& d = s.sizes;
    d = RunDimensions{};
    // nx and nzMax keep the declared sizes that the vectors are allocated with, while NEQ and NG
    // are the active counts that acceptStartDimensions may lower later.
    d.nx = d.NEQ = DIM(1);
    d.nu = DIM(2);
    d.ny = DIM(3);
    d.nzMax = d.NG = DIM(4);
    d.nw = DIM(5);
    d.dim9 = DIM(9);
    d.dim10 = DIM(10);
    d.dim11 = DIM(11);
    long long hdae = 0;
    for (int i = kFirstLateDim; i <= kDimLength; ++i) {
        // An HDAE model's parts F_3 to F_5 were kept behind DIM(16).
        const bool kept = s.dims.ftype == kFormHdae && i >= 14 && i <= 16;
        // For an HDAE model, i = 15 reads DIM(kDimFirstHdaePartKept + 1), not DIM(15).
        const int value = kept ? DIM(kDimFirstHdaePartKept + i - 14) : DIM(i);
        d.declaredDim(i) = d.currentDim(i) = value;
        // Only the entries up to 16 are parts of the HDAE residual. The sum is built as long long
        // and clamped afterwards, so large parts cannot overflow it.
        if (i <= 16) hdae += value;
    }
    d.nHdaeDeclared = d.nHdae = static_cast<int>(std::clamp<long long>(hdae, 0, INT_MAX));
}

// Lays the parts of a signal block out from its first element.
SignalBlockIndices layOut(std::int64_t first, const RunDimensions& d) {
    // The parts follow each other as time, x, u, y, z, w, xd. With first = 101, nx = 2, nu = 1, ny
    // = 1, nzMax = 0 and nw = 3, time is at 101, x at 102, u at 104, y at 105, z and w both at
    // 106, and xd at 109 to 110. An empty part shares its index with the next one.
    SignalBlockIndices b;
    b.time = first;
    b.x = b.time + 1;
    b.u = b.x + d.nx;
    b.y = b.u + d.nu;
    b.z = b.y + d.ny;
    b.w = b.z + d.nzMax;
    b.xd = b.w + d.nw;
    return b;
}

// The storage kinds must match those that allocateVectors uses for the same vectors.
void releaseStateVectors(SignalLayout& l) {
    releaseBlock(l.F, kStorageDouble);
    releaseBlock(l.Y, kStorageDouble);
    releaseBlock(l.YPRIME, kStorageDouble);
    releaseBlock(l.ATOL, kStorageDouble);
    releaseBlock(l.RTOL, kStorageDouble);
    releaseBlock(l.JCROSS, kStorageInteger);
    releaseBlock(l.JROOT, kStorageInteger);
}

// Can be called again for a new model: the old blocks are released before new ones are made. On a
// failure it returns at once and leaves the blocks made so far in the layout.
bool allocateVectors(KernelState& s) {
    const RunDimensions& d = s.sizes;
    SignalLayout& l = s.layout;
    // One time value, states and derivatives, then the remaining parts. The 2LL makes the whole
    // sum long long, so it can exceed the int range and still be tested below.
    const long long nSignals = 1 + 2LL * d.nx + d.nu + d.ny + d.nzMax + d.nw;
    const long long nExtra = 5LL * d.nx + 1;
    if (nSignals + nExtra > INT_MAX) {
        char text[200];
        base::sprintfC(text, sizeof text,
                 "The signal vector of the model (%lld elements) is larger than %d elements.\n",
                 nSignals + nExtra, INT_MAX);
        kernelMessage(kError, text);
        return false;
    }
    s.sizes.nSignals = static_cast<int>(nSignals);
    s.sizes.nExtra = static_cast<int>(nExtra);

    aadsFreeSignals();
    // Signals and extra area form one block, with the extra area starting right behind xd. The
    // sizes 2, 1, 1, 0, 3 from the example in layOut give 10 signals and 11 extra elements, 21 in
    // all; the previous block gets only the 10.
    if (!allocate(l.signals, nSignals + nExtra, kStorageDouble)) return false;
    l.current = layOut(l.signals, d);
    l.extra = l.current.xd + d.nx;
    if (!allocate(l.previousSignals, nSignals, kStorageDouble)) return false;
    l.previous = layOut(l.previousSignals, d);

    releaseStateVectors(l);
    if (d.nx > 0) {
        const int nF = s.dims.ftype == kFormHdae ? d.nHdae : d.nx;
        if (!allocate(l.F, nF, kStorageDouble)) return false;
        // MEXX keeps the multipliers of an HDAE model's constraint parts
        // behind the states in Y: room for all parts, never fewer than nx.
        const int nY = s.dims.ftype == kFormHdae ? std::max(d.nx, d.nHdae) : d.nx;
        for (std::int64_t* v : {&l.Y, &l.YPRIME}) {
            if (!allocate(*v, nY, kStorageDouble)) return false;
        }
        for (std::int64_t* v : {&l.ATOL, &l.RTOL}) {
            if (!allocate(*v, d.nx, kStorageDouble)) return false;
        }
    }
    // Without crossings these two blocks are not made. Code that reads JCROSS therefore limits
    // itself to the size of the view it gets.
    if (d.nzMax > 0) {
        for (std::int64_t* v : {&l.JCROSS, &l.JROOT}) {
            if (!allocate(*v, d.nzMax, kStorageInteger)) return false;
        }
    }

    // The result's constants are read from the new vectors.
    const std::int64_t parameters = s.storage.realParameters;
    const std::span<double> dp =
        parameters == kNoParameterVector ? std::span<double>{} : storageDoubles(parameters);
    // These are plain pointers into storage, so they are taken after the last allocation of this
    // routine; aadsFreeSignals withdraws them when the block goes.
    setResultValueViews(storageDoubles(l.signals).data(), s.sizes.nSignals, dp.data(),
                        static_cast<int>(std::min<std::size_t>(dp.size(), INT_MAX)));
    return true;
}

// The run's defaults; the owner overwrites them from its experiment and method records.
void setRunDefaults(KernelState& s, const double* reals, const int* ints) {
    // Reads values that earlier steps must have set: driver.tol, dims.info3 and the current
    // dimensions. The gaps in ints are used elsewhere: ints[2] is the default method and ints[4]
    // goes to setOutputFlags.
    ExperimentGroup& e = s.experiment;
    e.StopTime = reals[0];
    e.Increment = reals[1];
    e.h0 = reals[2];
    e.hmin = reals[3];
    e.hmax = reals[4];
    e.Tolerance = reals[5];
    e.delaym = reals[6];
    e.MaxFixedStep = reals[7];
    e.fmax = ints[0];
    e.ordmax = ints[1];
    e.dense = ints[3];
    e.nInterval = ints[5];
    e.grid = gridkind::kEquidistant;
    e.nt = 1;
    e.evgrid = 1;
    e.evu = 1;
    e.evuord = 0;
    e.error = 0;
    e.xd0c = 0;
    e.debug = 0;
    e.pdebug = 100;
    e.eviter = 20;
    e.teps = 100 * s.driver.tol;
    e.eveps = 1e-10;
    e.fexcep = 1;
    e.tscale = 1;
    e.shared = 1;
    e.memkey = 2473;
    e.jac = s.dims.info3 != 0 ? 1 : 0;
    RunDimensions& d = s.sizes;
    // Each HDAE part is switched on only if the model has equations in it.
    e.f3 = d.currentDim(14) > 0 ? 1 : 0;
    e.f4 = d.currentDim(15) > 0 ? 1 : 0;
    e.f5 = d.currentDim(16) > 0 ? 1 : 0;
}

void setOutputFlags(ExperimentGroup& e, const int* ints) {
    // Only the code 2 selects lprec = 0. aadsCheckSettings turns the flag back into this code,
    // sending 3 or 2.
    e.lprec = ints[4] == 2 ? 0 : 1;
    e.lx = 1;
    e.lxd = 0;
    e.lu = 1;
    e.ly = 1;
    e.lz = 0;
    e.lw = 1;
    e.la = 1;
    e.lperf = 0;
    e.levent = 0;
    e.lres = 1;
    e.lshare = 0;
    e.lform = 1;
}

// The settings word of the model's log flags, from Debug and PriDebug.
int logFlagsWord(int debug, int pdebug) {
    // Bit 0 of debug is not passed on; it only enables the bits derived from pdebug, while the
    // other bits of debug go through unchanged. Debug 1 with pdebug 10 gives 0x46, debug 1 with
    // pdebug 100 gives 0x10C6, and debug 8 gives 8 whatever pdebug is.
    int word = debug & ~1;
    if ((debug & 1) != 0) {
        if (pdebug > 4) word |= 0x2 | 0x4;
        if (pdebug > 9) word |= 0x40;
        if (pdebug > 10) word |= 0x80;
        if (pdebug >= 80) word |= 0x1000;
    }
    return word;
}

// One line per element of a listed vector.
void printVector(std::span<const double> v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        char line[64];
        base::sprintfC(line, sizeof line, "%6zu  %.10g", i + 1, v[i]);
        int status = 0;
        const int none = 0;
        linesThenText(&none, line, &status, 0);
    }
}

// The heading after one empty line; false when the listing is switched off.
bool heading(const char* text) {
    int status = 0;
    const int one = 1;
    linesThenText(&one, text, &status, 0);
    return status != 3;
}

}  // namespace

int dsblockJacobianFlagCopy() { return processState().jacobianFlag; }

// The copy lives outside the KernelState, so resetting the record does not reach it; resetRun
// calls this as well.
void resetJacobianFlagCopy() { processState() = RunSetupProcessState{}; }

void aadsInitModel(const int* idblo, const int* option, const char* name, int* ierr,
                   int nameLength) {
    KernelState& s = currentKernelState();
    *ierr = 0;
    s.dims.idBlock = idblo != nullptr ? *idblo : 0;
    base::writePadded(s.dims.blockName, kBlockNameLength, base::readPadded(name, nameLength));
    // The terminator goes behind the padded text, so the buffer needs kBlockNameLength + 1
    // characters.
    s.dims.blockName[kBlockNameLength] = '\0';
    s.driver.tol = kTol;

    int info[kInfoLength] = {};
    int dim[kDimLength] = {};
    double reals[kModelRealCount] = {};
    int ints[kModelIntCount] = {};
    // The set-up writes the indices of x, xd and xScale straight into the record, where
    // aadsFreeAll finds them even if it reports an error.
    dsblockSetup(idblo, option, info, dim, &s.experiment.StartTime, &s.experiment.x,
                 &s.experiment.xd, &s.experiment.xScale, reals, ints, &s.driver.gxd,
                 &s.driver.kxd, ierr);
    if (*ierr != 0) return;

    int e = 0;
    aadsSetupModel(info, dim, reals, ints, &e);
    if (e != 0) {
        // The model is already open at this point, so it is closed before the failure is reported.
        // An error from closing is dropped in favour of the set-up's own.
        int mode = 0;
        int closeError = 0;
        dsblockClose(idblo, &mode, &closeError);
        *ierr = 1;
    }
}

void aadsSetupModel(const int* info, const int* dim, const double* reals, const int* ints,
                    int* ierr) {
    KernelState& s = currentKernelState();
    *ierr = 1;
    s.driver.tol = kTol;
    // The sum of DIM(12) and DIM(13), widened first so that it cannot overflow. The model's type
    // entry counts only if this is not zero; otherwise the model is treated as an ODE.
    const long long split = static_cast<long long>(dim[11]) + dim[12];
    const base::Vec1<const int> dsInfo{info, kInfoLength};
    s.dims.ftype = split != 0 ? dsInfo(dsinfo::kModelType) : kFormOde;
    s.dims.info2 = dsInfo(dsinfo::kStepEvents);
    s.dims.info3 = dsInfo(dsinfo::kAnalyticJacobian) != 0 ? 1 : 0;
    processState().jacobianFlag = s.dims.info3;
    s.requests.inputsLoading = 1;
    // The event adapter clears INFO(info::kIntermediateOutput) of the running
    // integrator here.
    s.entry.adapters.integratorInfo = s.integrator.INFO;

    // Order matters here: the dimensions need ftype, the vectors need the dimensions, and the
    // defaults need both the dimensions and info3.
    copyDimensions(s, dim);
    if (!allocateVectors(s)) return;

    setRunDefaults(s, reals, ints);
    int status = 0;
    aadsMethodDefault(&ints[2], &status);
    if (status != 0) return;
    // Clearing the default here keeps checkMethodUse from warning about a Jacobian setting that
    // nobody chose.
    if (s.experiment.jac != 0 && s.dims.ftype == kFormHdae) s.experiment.jac = 0;
    aadsMethodDescription(nullptr, &status);
    if (status != 0) return;
    setOutputFlags(s.experiment, ints);
    *ierr = 0;
}

// Passes the final settings to the model before starting it, then takes over what the start
// returns. It needs the vectors from aadsSetupModel and the properties of the selected method.
void aadsCheckSettings(int* ierr) {
    KernelState& s = currentKernelState();
    ExperimentGroup& e = s.experiment;
    const RunDimensions& d = s.sizes;
    const SignalLayout& l = s.layout;
    const MethodProperties& p = s.method.properties;
    *ierr = 0;

    const double runReals[kRunRealCount] = {e.teps, e.delaym, e.StopTime, e.eveps, e.Tolerance};
    const int runInts[kRunIntCount] = {e.lprec != 0 ? 3 : 2, logFlagsWord(e.debug, e.pdebug),
                                       e.eviter, p.fixedStep != 0 ? 1 : 0};
    blo3StoreRunSettings(runReals, runInts);

    int* runFlags = s.views.runFlagsBlock;
    if (runFlags != nullptr) {
        // The value 2 marks a fixed-step method of order 1 at most. A model translated for inline
        // integration runs only with such a method, so any other one ends here with ierr 1,
        // although the message is a warning.
        runFlags[runflag::kFixedStepMethod] = (p.fixedStep != 0 && p.methodOrder <= 1) ? 2 : 0;
        if (runFlags[runflag::kIntegrationMode] == detail::kIntegrationInline &&
            runFlags[runflag::kFixedStepMethod] == 0) {
            runMessage(kWarning, 79, {});
            *ierr = 1;
            return;
        }
    }
    // A MaxFixedStep <= 0 is not given.
    s.requests.fixedStepRate =
        (p.fixedStep != 0 && e.MaxFixedStep > 0) ? 1.0 / e.MaxFixedStep : 0.0;

    const std::span<int> jcross = storageInts(l.JCROSS);
    // Cleared before the start, so crossings that the model leaves alone read as 0 and pass the
    // range check afterwards.
    std::fill(jcross.begin(), jcross.begin() + std::min<std::size_t>(jcross.size(), d.nzMax), 0);
    const std::span<double> xd = doubles(e.xd, d.nx);
    const std::span<double> signalXd = doubles(l.current.xd, d.nx);
    // The start works on the derivatives inside the signal block, so they are copied in first and
    // copied back to the experiment's xd once it has succeeded.
    copyValues(signalXd, xd);
    if (s.dims.ftype == kFormInline) {
        // The extra area begins with a copy of the states, followed by one element set to 0. The
        // size test covers a block shorter than nx + 1.
        const std::span<double> extra = doubles(l.extra, d.nx + 1);
        copyValues(extra, doubles(e.x, d.nx));
        if (extra.size() > static_cast<std::size_t>(d.nx)) extra[d.nx] = 0;
    }

    s.driver.tTimeEvent = s.driver.tTimeLimit = e.time;
    // Both event times and both dimensions are preset, so entries that the start leaves untouched
    // mean the current time and the declared sizes.
    double tevent[2] = {e.time, e.time};
    int dimnew[2] = {d.nx, d.nzMax};
    int startError = 0;
    dsblockStart(&s.dims.idBlock, &e.time, storageDoubles(e.x).data(), signalXd.data(),
                 storageDoubles(l.current.u).data(), tevent, jcross.data(), dimnew, &startError);
    // The event times are taken over even if the start failed; the derivatives and dimensions are
    // not.
    s.driver.tTimeEvent = tevent[0];
    s.driver.tTimeLimit = tevent[1];
    if (startError != 0) {
        *ierr = startError;
        return;
    }
    copyValues(xd, signalXd);
    if (!detail::acceptStartDimensions(dimnew[0], dimnew[1], jcross.data())) *ierr = 1;
}

void aadsFreeSignals() {
    SignalLayout& l = currentKernelState().layout;
    releaseBlock(l.signals, kStorageDouble);
    releaseBlock(l.previousSignals, kStorageDouble);
    // These indices point into the released blocks, so they are cleared together with them, as are
    // the result's views below.
    l.current = SignalBlockIndices{};
    l.previous = SignalBlockIndices{};
    l.extra = 0;
    storageMoved();
    setResultValueViews(nullptr, 0, nullptr, 0);
}

// Every block goes by its stored index: after a failed DSblock set-up the
// sizes were never copied, but the indices of what it made are there.
void aadsFreeAll() {
    KernelState& s = currentKernelState();
    aadsFreeSignals();
    releaseStateVectors(s.layout);
    releaseBlock(s.experiment.x, kStorageDouble);
    releaseBlock(s.experiment.xd, kStorageDouble);
    releaseBlock(s.experiment.xScale, kStorageDouble);
    blo3ParametersRelease();
    blo3SignalsRelease();
    StorageGroup& st = s.storage;
    st.realParameters = st.integerParameters = st.logicalParameters = 0;
    storageMoved();
    releaseBlock(st.realWork, kStorageDouble);
    releaseBlock(st.integerWork, kStorageInteger);
    releaseBlock(st.stringParameters, kStorageString);
    // The cached pointers would otherwise outlive the storage released above; aadsCheckSettings
    // tests runFlagsBlock for null before it uses it.
    s.views.timeEventBlock = nullptr;
    s.views.runFlagsBlock = nullptr;
    s.views.stringParameters = nullptr;
    aadsMethodFree();
}

// Lists the start values section by section and skips empty ones. A status of 3 from a printing
// call means that the listing is switched off, and the routine then stops at once.
void aadsListInitial() {
    KernelState& s = currentKernelState();
    const RunDimensions& d = s.sizes;
    const ExperimentGroup& e = s.experiment;
    int status = 0;
    dsblockPrintDescription(nullptr, &status);
    if (status == 3) return;
    if (d.nx > 0) {
        if (!heading("Initial conditions x0:")) return;
        blo3PrintStates(nullptr, &status);
        if (status == 3) return;
        printVector(doubles(e.x, d.nx));
        if (s.dims.ftype == kFormDae) {
            if (!heading("Initial conditions xd0:")) return;
            printVector(doubles(e.xd, d.nx));
        }
        if (!heading("x-scale vector xScale:")) return;
        printVector(doubles(e.xScale, d.nx));
    }
    // The heading is written only for a model with inputs; the test of nu comes first, so without
    // inputs the routine goes on to the empty line instead.
    if (d.nu > 0 && !heading("Input vector U:")) return;
    if (d.nu == 0) {
        const int one = 1;
        emptyLines(&one, &status);
    }
    printNoInput(&d.nu, &status);
    if (status == 3) return;
    if (e.ntgrid > 0) {
        if (!heading("Communication time grid vector TCOM:")) return;
        printVector(doubles(e.tgrid, e.ntgrid));
    }
    const int one = 1;
    emptyLines(&one, &status);
}

namespace detail {

// Never returns more than the block holds: n = 5 on a block of 3 gives 3 elements, and a negative
// n gives none. Callers that index the result must check its size.
std::span<double> firstDoubles(std::int64_t index, int n) {
    const std::span<double> v = storageDoubles(index);
    return v.first(std::min<std::size_t>(v.size(), static_cast<std::size_t>(std::max(n, 0))));
}

// Copies as many elements as the shorter side has and leaves the rest of the target unchanged. The
// two ranges must not overlap.
void copyValues(std::span<double> to, std::span<const double> from) {
    std::copy_n(from.begin(), std::min(to.size(), from.size()), to.begin());
}

void reportCountChanged(int nCom) {
    char text[96];
    base::sprintfC(text, sizeof text, "... number of communication intervals nCom changed to %d", nCom);
    runLine(text);
}

void reportStepChanged(double dT) {
    char text[96];
    base::sprintfC(text, sizeof text, "... communication grid size dT changed to %.5e", dT);
    runLine(text);
}

// Accepts counts at or below the declared ones. With nx = 4 and nzMax = 2, a start that returns 3
// and 2 sets NEQ = 3 and NG = 2, while the vectors keep their sizes. NEQ is stored before NZ is
// tested, so a refusal of NZ leaves the new NEQ in place.
bool acceptStartDimensions(int NX, int NZ, const int* jcross) {
    KernelState& s = currentKernelState();
    RunDimensions& d = s.sizes;
    if (NX < 0 || NX > d.nx) {
        runMessage(kError, 42, {}, {NX, d.nx});
        return false;
    }
    d.NEQ = NX;
    if (NZ < 0 || NZ > d.nzMax) {
        runMessage(kError, 43, {}, {NZ, d.nzMax});
        return false;
    }
    d.NG = NZ;
    for (int i = 1; i <= NZ; ++i) {
        // A null array counts as all zeros. Entries must be -1, 0 or 1, and the message gives the
        // position counted from 1.
        const int c = jcross != nullptr ? jcross[i - 1] : 0;
        if (c < -1 || c > 1) {
            runMessage(kError, 44, {}, {i, c});
            return false;
        }
    }
    return true;
}

}  // namespace detail
}  // namespace kernel
