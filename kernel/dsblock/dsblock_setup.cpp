// The DSblock set-up: asks the model for its instantiation type, description
// and start values, checks them and places the run's blocks.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/one_based.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_names.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

// The most elements the blocks and the signal table of one model may take; far
// above any real model, far below what would exhaust the memory.
constexpr long long kMaxModelElements = 100000000;
// The most bytes the blocks, the signal table and the initial-value table of
// one model may take together (1 GiB): the element bound alone lets a model
// with large records ask for many gigabytes.
constexpr long long kMaxModelBytes = 1LL << 30;

// Everything the steps of one set-up share: the caller's arguments, the
// description in 1-based views and what the steps found out.
struct SetupRun {
    const int* idblo;
    const int* mode;
    double* startTime;
    std::int64_t* xIndex;
    std::int64_t* xdIndex;
    std::int64_t* xScaleIndex;
    base::Vec1<int> INFO;
    base::Vec1<int> DIM;
    int sigCells[kSigLength] = {};
    base::Vec1<int> SIG{sigCells, kSigLength};
    char name[kBlockNameLength] = {};
    std::string_view blockName{};
    int instantiationType = 0;
    long long indicatorElements = 0;  // DIM(4) * SIG(4) before it is narrowed into DIM(4)
    int* integerWork = nullptr;
    std::span<double> x{}, xd{};
    int declareError = 0;

    KernelState& state() { return currentKernelState(); }
    // States of the first two HDAE parts; wide, as both counts may be near INT_MAX.
    long long splitStates() { return static_cast<long long>(DIM(12)) + DIM(13); }
    // blockB with the option code; false when it failed.
    bool describe(int iopt, int* dim, double* states, double* derivatives, int* e) {
        dsblockDescribe(idblo, &iopt, INFO.data(), SIG.data(), dim, startTime, states,
                        derivatives, e);
        return *e == 0;
    }
};

void describeError(std::string_view blockName, int number, std::initializer_list<int> ints) {
    detail::usageMessage(kError, number, std::span<const int>(ints.begin(), ints.size()), {},
                         {blockName});
}

void resetStorageIndices(StorageGroup& st) {
    st.realParameters = st.integerParameters = st.logicalParameters = 0;
    st.realWork = st.integerWork = st.stringParameters = 0;
    storageMoved();
}

// Fresh storage indices and settings; the block's name.
bool startFresh(SetupRun& r) {
    resetStorageIndices(groupOf<StorageGroup>(r.state()));
    int e = 0;
    blo3ResetSettings(&e);
    dsblockName(r.idblo, r.name, &e, kBlockNameLength);
    if (e != 0) return false;
    r.blockName = base::readPadded(r.name, kBlockNameLength);
    return true;
}

bool askInstantiationType(SetupRun& r) {
    int scratchDim[kDimLength] = {};
    double scratchX = 0, scratchXd = 0;
    int e = 0;
    r.INFO(dsinfo::kModelType) = 0;
    if (!r.describe(kDescribeInstantiation, scratchDim, &scratchX, &scratchXd, &e)) return false;
    r.instantiationType = r.INFO(dsinfo::kModelType);
    return true;
}

bool askDescription(SetupRun& r) {
    std::fill(r.INFO.data(), r.INFO.data() + kInfoLength, 0);
    std::fill(r.DIM.data(), r.DIM.data() + kDimLength, 0);
    std::fill(r.SIG.data(), r.SIG.data() + kSigLength, 0);
    double scratchX = 0, scratchXd = 0;
    int e = 0;
    return r.describe(kDescribeModel, r.DIM.data(), &scratchX, &scratchXd, &e);
}

// The entries the kernel decides itself.
void fillKernelEntries(SetupRun& r) {
    r.DIM(10) = kIntegerWorkLength;
    r.DIM(7) = 0;
    r.DIM(8) = 0;
    r.DIM(11) = 0;
    // The product of two model counts may not fit an int; it is refused below.
    r.indicatorElements = static_cast<long long>(r.DIM(4)) * r.SIG(4);
    r.DIM(4) = static_cast<int>(std::clamp<long long>(r.indicatorElements, INT_MIN, INT_MAX));
    if (r.INFO(dsinfo::kModelType) == kFormHdae) {
        for (int k = 0; k < 3; ++k) r.DIM(kDimFirstHdaePartKept + k) = r.DIM(14 + k);
        r.DIM(16) = 0;
    }
    r.DIM(14) = r.DIM(16);
    r.DIM(15) = 0;
    r.DIM(16) = 0;
}

// The model's description is checked in this order; false after the first
// error (reported).
bool descriptionIsValid(SetupRun& r) {
    const std::string_view name = r.blockName;
    if (r.INFO(dsinfo::kModelType) < 0 || r.INFO(dsinfo::kModelType) > 3) {
        describeError(name, 1001, {r.INFO(dsinfo::kModelType)});
        return false;
    }
    if (r.INFO(dsinfo::kStepEvents) < 0 || r.INFO(dsinfo::kStepEvents) > 1) {
        describeError(name, 1002, {r.INFO(dsinfo::kStepEvents)});
        return false;
    }
    if (r.INFO(dsinfo::kAnalyticJacobian) < 0) {
        describeError(name, 1008, {r.INFO(dsinfo::kAnalyticJacobian)});
        return false;
    }
    for (int i = 1; i <= kSigLength; ++i) {
        if (r.SIG(i) < 0) {
            describeError(name, 1003, {i, r.SIG(i)});
            return false;
        }
    }
    if (r.indicatorElements > INT_MAX) {
        char text[240];
        base::sprintfC(text, sizeof text,
                 "Error in DSblock %.*s, when calling subroutine blockB\nwith iopt=2: "
                 "%lld indicator functions (DIM(4) * SIG(4)) are more than %d.\n",
                 static_cast<int>(name.size()), name.data(), r.indicatorElements, INT_MAX);
        kernelMessage(kError, text);
        return false;
    }
    for (int i = 1; i <= kDimLength; ++i) {
        if (r.DIM(i) < 0) {
            describeError(name, 1004, {i, r.DIM(i)});
            return false;
        }
    }
    if (r.INFO(dsinfo::kModelType) == kFormHdae && r.splitStates() != r.DIM(1)) {
        describeError(name, 1007, {r.DIM(1), r.DIM(12), r.DIM(13)});
        return false;
    }
    return true;
}

// A description whose blocks could not be had is refused before anything is
// allocated: states, derivatives and scales, inputs, outputs, indicators,
// auxiliaries, parameters, the real work, the string parameters and aliases.
bool storageIsBounded(SetupRun& r) {
    // States of the second part beyond the announced ones still cost one
    // declaration each.
    const long long extraStates = std::max(0LL, static_cast<long long>(r.DIM(13)) - r.DIM(1));
    long long elements = 3LL * r.DIM(1) + extraStates;
    for (int i : {2, 3, 4, 5, 6, 9, 14}) elements += r.DIM(i);
    elements += r.SIG(8);
    char text[240];
    if (elements > kMaxModelElements) {
        base::sprintfC(text, sizeof text,
                 "Error in DSblock %.*s, when calling subroutine blockB\nwith iopt=2: the model "
                 "would take %lld storage elements, more than %lld.\n",
                 static_cast<int>(r.blockName.size()), r.blockName.data(), elements,
                 kMaxModelElements);
        kernelMessage(kError, text);
        return false;
    }
    // Bytes: the double blocks, the string parameters, one signal record per
    // element (derivatives, aliases and parameters included) and one
    // initial-value row with its name and description per stored quantity.
    const long long parameters = static_cast<long long>(r.DIM(6)) + r.DIM(7) + r.DIM(8);
    const long long doubles = 3LL * r.DIM(1) + r.DIM(2) + r.DIM(3) + r.DIM(4) + r.DIM(5) +
                              r.DIM(6) + r.DIM(9);
    const long long records = 1 + 2LL * r.DIM(1) + extraStates + r.DIM(2) + r.DIM(3) +
                              r.DIM(4) + r.DIM(5) + r.SIG(8) + parameters + r.DIM(14);
    const long long rows = 2LL * r.DIM(1) + r.DIM(2) + r.DIM(3) + r.DIM(5) + parameters +
                           r.DIM(14);
    const long long bytes =
        doubles * static_cast<long long>(sizeof(double)) +
        r.DIM(14) * static_cast<long long>(sizeof(void*)) +
        records * static_cast<long long>(sizeof(SignalRecord)) +
        rows * static_cast<long long>(sizeof(InitialValueRow) + 2 * sizeof(std::string));
    if (bytes <= kMaxModelBytes) return true;
    base::sprintfC(text, sizeof text,
             "Error in DSblock %.*s, when calling subroutine blockB\nwith iopt=2: the model "
             "would take %lld bytes of storage, more than %lld (1 GiB).\n",
             static_cast<int>(r.blockName.size()), r.blockName.data(), bytes, kMaxModelBytes);
    kernelMessage(kError, text);
    return false;
}

// One block of typed storage; a failure is reported and leaves the index 0.
bool allocateBlock(std::int64_t& index, int length, int type, const char* what) {
    int e = 0;
    const int one = 1;
    allocateStorage(&index, &length, &one, &type, &e);
    if (e == 0) return true;
    char text[160];
    base::sprintfC(text, sizeof text, "Not enough storage for the model's %s (%d elements).\n", what,
             length);
    kernelMessage(kError, text);
    return false;
}

// States, derivatives and their scales.
bool allocateStates(SetupRun& r) {
    *r.xIndex = *r.xdIndex = *r.xScaleIndex = 0;
    const int nx = r.DIM(1);
    if (nx <= 0) return true;
    if (!allocateBlock(*r.xIndex, nx, kStorageDouble, "states")) return false;
    if (!allocateBlock(*r.xdIndex, nx, kStorageDouble, "state derivatives")) return false;
    if (!allocateBlock(*r.xScaleIndex, nx, kStorageDouble, "state scales")) return false;
    dsDiagnosticsInit(nx);
    return true;
}

// The model's work and string-parameter blocks, and the views on them.
bool allocateModelWork(SetupRun& r) {
    KernelState& s = r.state();
    StorageGroup& st = groupOf<StorageGroup>(s);
    if (r.DIM(9) > 0 && !allocateBlock(st.realWork, r.DIM(9), kStorageDouble, "real work"))
        return false;
    if (!allocateBlock(st.integerWork, r.DIM(10), kStorageInteger, "integer work")) return false;
    r.integerWork = storageInts(st.integerWork).data();
    ModelViews& views = groupOf<ModelViews>(s);
    views.runFlagsBlock = r.integerWork + kRunFlagsOffset;
    views.stringParameters = nullptr;
    if (r.DIM(14) > 0) {
        if (!allocateBlock(st.stringParameters, r.DIM(14), kStorageString, "string parameters"))
            return false;
        views.stringParameters = storageStrings(st.stringParameters).data();
    }
    return true;
}

bool startParameterDefinitions(SetupRun& r) {
    int e = 0;
    blo3ParametersInit(r.name, r.idblo, &r.SIG(6), &r.DIM(6), r.mode, &e, kBlockNameLength);
    return e == 0;
}

// Announced counts of X, U, Y, Z, W, D, A.
bool startSignalDefinitions(SetupRun& r) {
    const int signals[kSignalCategories] = {r.SIG(1), r.SIG(2), r.SIG(3), r.SIG(4),
                                            r.SIG(5), r.SIG(1), r.SIG(7)};
    const int elements[kSignalCategories] = {r.DIM(1), r.DIM(2), r.DIM(3), r.DIM(4),
                                             r.DIM(5), r.DIM(1), r.SIG(8)};
    int e = 0;
    blo3SignalsInit(signals, elements, r.mode, &e);
    return e == 0;
}

// Scaling armed; states and derivatives 0, scales 1, the start time 0.
void clearStartValues(SetupRun& r) {
    blo3SetScaling(&r.DIM(1), r.xScaleIndex);
    r.x = storageDoubles(*r.xIndex);
    r.xd = storageDoubles(*r.xdIndex);
    std::fill(r.x.begin(), r.x.end(), 0.0);
    std::fill(r.xd.begin(), r.xd.end(), 0.0);
    const std::span<double> xScale = storageDoubles(*r.xScaleIndex);
    std::fill(xScale.begin(), xScale.end(), 1.0);
    *r.startTime = 0;
}

// A model without a state of its own integrates one dummy state.
void declareDummyState(SetupRun& r) {
    if (r.splitStates() != 0) return;
    BLO3SX("_dummy", "dummy", 6, 5);
    if (!r.x.empty()) r.x[0] = 1.0;
    BLO3SD("_derdummy", "derdummy", 9, 8);
}

// One vector signal for all indicator functions.
void declareIndicatorSignal(SetupRun& r) {
    if (r.DIM(4) <= 0) return;
    const int ndim = 1;
    const int dims[1] = {r.DIM(4)};
    BLO3TZ("Z", "Indicator signals", &ndim, dims, 1, 17);
}

// The model declares its signals and parameters; a failure is kept for the
// checks, the steps up to them run all the same.
void letModelDeclare(SetupRun& r) {
    r.describe(kDescribeDeclarations, r.DIM.data(), r.x.data(), r.xd.data(), &r.declareError);
}

// The parts the model set in its integer work must fit its real work block
// together with the TimeEventBlock behind them; else nothing could address
// them safely.
bool partsFit(const int* parts, int realWorkLength) {
    long long sum = 0;
    for (int k = 0; k < part::kCount; ++k) {
        if (parts[k] < 0) return false;
        sum += parts[k];
    }
    if (realWorkLength == 0) return sum == 0;
    return sum + timeevent::kLength <= realWorkLength;
}

// The TimeEventBlock follows the four parts. After a failed declaration the
// parts are not trusted (not even summed); the checks then end the set-up.
bool placeTimeEventBlock(SetupRun& r) {
    KernelState& s = r.state();
    ModelViews& views = groupOf<ModelViews>(s);
    views.timeEventBlock = nullptr;
    if (r.declareError != 0) return true;
    const int* parts = r.integerWork;
    if (!partsFit(parts, r.DIM(9))) {
        char text[200];
        base::sprintfC(text, sizeof text,
                 "The model's work parts (%d, %d, %d, %d) and its time-event block do not "
                 "fit its real work block of %d elements.\n",
                 parts[part::kDerivatives], parts[part::kOutputs], parts[part::kAuxiliaries],
                 parts[part::kIndicators], r.DIM(9));
        kernelMessage(kError, text);
        return false;
    }
    double* realWork = storageDoubles(groupOf<StorageGroup>(s).realWork).data();
    if (realWork != nullptr) {
        long long offset = 0;
        for (int k = 0; k < part::kCount; ++k) offset += parts[k];
        views.timeEventBlock = realWork + offset;
    }
    return true;
}

// States of the second DAE part carry no name.
void declareUnnamedStates(SetupRun& r) {
    for (int i = 0; i < r.DIM(13); ++i) BLO3SX("", "", 0, 0);
}

bool definitionsAreComplete(SetupRun& r) {
    if (r.declareError != 0) return false;
    int e = 0;
    blo3ParametersCheck(&e);
    if (e != 0) return false;
    blo3SignalsCheck(&e);
    return e == 0;
}

// The description is stored and the model's settings handed to the caller.
void storeDescription(SetupRun& r, double* reals, int* ints, int* gxd, int* kxd) {
    dsblockStoreDescription(r.name, &r.instantiationType, &r.INFO(dsinfo::kModelType),
                            &r.INFO(dsinfo::kStepEvents), &r.INFO(dsinfo::kAnalyticJacobian),
                            r.SIG.data(), r.DIM.data(), kBlockNameLength);
    blo3GetModelSettings(reals, ints, gxd, kxd);
}

// End time, increment and interval count made consistent.
void reconcileExperiment(double t0, double* reals, int* ints) {
    double tEnd = std::max(reals[0], t0);
    double increment = reals[1];
    int n = ints[5];
    if (n < 1) {
        if (increment > 0) {
            n = 0;
        } else {
            n = 100;
            increment = 0;
        }
    } else {
        if (increment > 0 && t0 < tEnd) {
            const double h = (tEnd - t0) / n;
            if (h <= increment) {
                increment = h;
            } else {
                // A tiny increment would overflow the count; it is capped.
                const double count = std::round((tEnd - t0) / increment);
                n = count >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(count);
            }
        }
        if (increment <= 0) increment = 0;
    }
    reals[0] = tEnd;
    reals[1] = increment;
    ints[5] = n;
}

// The initial-value table, then the model reports its start values.
bool askStartValues(SetupRun& r) {
    if (allocateInitialTable() != 0) return false;
    int e = 0;
    return r.describe(kDescribeStartValues, r.DIM.data(), r.x.data(), r.xd.data(), &e);
}

}  // namespace

void dsblockSetup(const int* idblo, const int* mode, int* info, int* dim, double* startTime,
                  std::int64_t* xIndex, std::int64_t* xdIndex, std::int64_t* xScaleIndex,
                  double* reals, int* ints, int* gxd, int* kxd, int* ierr) {
    SetupRun r{idblo,   mode, startTime, xIndex, xdIndex, xScaleIndex,
               base::Vec1<int>(info, kInfoLength), base::Vec1<int>(dim, kDimLength)};
    *ierr = 1;  // until the last step has run
    if (!startFresh(r) || !askInstantiationType(r) || !askDescription(r)) return;
    fillKernelEntries(r);
    if (!descriptionIsValid(r) || !storageIsBounded(r)) return;
    if (!allocateStates(r) || !allocateModelWork(r)) return;
    if (!startParameterDefinitions(r) || !startSignalDefinitions(r)) return;
    clearStartValues(r);
    declareDummyState(r);
    declareIndicatorSignal(r);
    letModelDeclare(r);
    if (!placeTimeEventBlock(r)) return;
    declareUnnamedStates(r);
    if (!definitionsAreComplete(r)) return;
    storeDescription(r, reals, ints, gxd, kxd);
    reconcileExperiment(*startTime, reals, ints);
    if (!askStartValues(r)) return;
    copyDerivativeStartValues(r.xd.data());
    *ierr = 0;
}

void dsblockInstantiationType(const int* idblo, int* info, int* ierr) {
    resetStorageIndices(currentGroup<StorageGroup>());
    int e = 0;
    blo3ResetSettings(&e);
    int sig[kSigLength] = {};
    int dim[kDimLength] = {};
    double t = 0;
    double x = 0;
    double xd = 0;
    int iopt = kDescribeInstantiation;
    base::Vec1<int>(info, kInfoLength)(1) = 0;
    dsblockDescribe(idblo, &iopt, info, sig, dim, &t, &x, &xd, ierr);
}

}  // namespace kernel
