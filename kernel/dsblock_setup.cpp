#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "kernel/dsblock_names.h"
#include "kernel/dsblock_parameters.h"
#include "kernel/dsblock_settings.h"
#include "kernel/dsblock_signals.h"
#include "kernel/diagnostics.h"
#include "kernel/dsblock.h"
#include "kernel/kernel_state.h"
#include "kernel/messages.h"
#include "kernel/signal_table.h"
#include "kernel/text_c.h"
#include "kernel/typed_storage.h"

namespace kernel {
namespace {

constexpr int kInfoCount = 3;
constexpr int kSigCount = 8;
constexpr int kDimCount = 20;
constexpr int kIntegerWorkLength = 17;  // DsblockParts (4) and the RunFlagsBlock (13)
constexpr int kTimeEventBlockLength = 5;
constexpr int kHdae = 2;

// The DSblock arrays are 1-based in their texts; these take the DSblock number.
struct Description {
    int* info;
    int* sig;
    int* dim;
    long long indicatorElements = 0;  // DIM(4) * SIG(4) before it is narrowed into DIM(4)
    int& INFO(int i) { return info[i - 1]; }
    int& SIG(int i) { return sig[i - 1]; }
    int& DIM(int i) { return dim[i - 1]; }
    // States of the first two HDAE parts; wide, as both counts may be near INT_MAX.
    long long splitStates() { return static_cast<long long>(DIM(12)) + DIM(13); }
};

void describeError(std::string_view blockName, int number, std::initializer_list<int> ints) {
    detail::usageMessage(kError, number, std::span<const int>(ints.begin(), ints.size()), {},
                         {blockName});
}

// Step 6: the model's description is checked in this order; false after the
// first error (reported).
bool descriptionIsValid(Description& d, std::string_view name) {
    if (d.INFO(1) < 0 || d.INFO(1) > 3) {
        describeError(name, 1001, {d.INFO(1)});
        return false;
    }
    if (d.INFO(2) < 0 || d.INFO(2) > 1) {
        describeError(name, 1002, {d.INFO(2)});
        return false;
    }
    if (d.INFO(3) < 0) {
        describeError(name, 1008, {d.INFO(3)});
        return false;
    }
    for (int i = 1; i <= kSigCount; ++i) {
        if (d.SIG(i) < 0) {
            describeError(name, 1003, {i, d.SIG(i)});
            return false;
        }
    }
    if (d.indicatorElements > INT_MAX) {
        char text[240];
        sprintfC(text, sizeof text,
                 "Error in DSblock %.*s, when calling subroutine blockB\nwith iopt=2: "
                 "%lld indicator functions (DIM(4) * SIG(4)) are more than %d.\n",
                 static_cast<int>(name.size()), name.data(), d.indicatorElements, INT_MAX);
        kernelMessage(kError, text);
        return false;
    }
    for (int i = 1; i <= kDimCount; ++i) {
        if (d.DIM(i) < 0) {
            describeError(name, 1004, {i, d.DIM(i)});
            return false;
        }
    }
    if (d.INFO(1) == kHdae && d.splitStates() != d.DIM(1)) {
        describeError(name, 1007, {d.DIM(1), d.DIM(12), d.DIM(13)});
        return false;
    }
    return true;
}

// One block of typed storage; a failure is reported and leaves the index 0.
bool allocateBlock(std::int64_t& index, int length, int type, const char* what) {
    int e = 0;
    const int one = 1;
    allocateStorage(&index, &length, &one, &type, &e);
    if (e == 0) return true;
    char text[160];
    sprintfC(text, sizeof text, "Not enough storage for the model's %s (%d elements).\n", what,
             length);
    kernelMessage(kError, text);
    return false;
}

// The parts the model set in its integer work must fit its real work block
// together with the TimeEventBlock behind them; else nothing could address
// them safely.
bool partsFit(const int* parts, int realWorkLength) {
    long long sum = 0;
    for (int k = 0; k < 4; ++k) {
        if (parts[k] < 0) return false;
        sum += parts[k];
    }
    if (realWorkLength == 0) return sum == 0;
    return sum + kTimeEventBlockLength <= realWorkLength;
}

// Step 20: end time, increment and interval count made consistent.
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

}  // namespace

void dsblockSetup(const int* idblo, const int* mode, int* info, int* dim, double* startTime,
                  std::int64_t* xIndex, std::int64_t* xdIndex, std::int64_t* xScaleIndex,
                  double* reals, int* ints, int* gxd, int* kxd, int* ierr) {
    KernelState& s = currentKernelState();
    StorageGroup& st = s.storage;
    int e = 0;
    *ierr = 1;  // every early return below is a failure

    // 1. Fresh storage indices and settings; the block's name.
    st.realParameters = st.integerParameters = st.logicalParameters = 0;
    st.realWork = st.integerWork = st.stringParameters = 0;
    blo3ResetSettings(&e);
    char name[kBlockNameLength];
    dsblockName(idblo, name, &e, kBlockNameLength);
    if (e != 0) return;
    const std::string_view blockName = readPadded(name, kBlockNameLength);

    // 2. The instantiation type.
    int sig[kSigCount] = {};
    double scratchX = 0;
    double scratchXd = 0;
    {
        int scratchDim[kDimCount] = {};
        int iopt = 1;
        info[0] = 0;
        dsblockDescribe(idblo, &iopt, info, sig, scratchDim, startTime, &scratchX, &scratchXd, &e);
        if (e != 0) return;
    }
    const int instantiationType = info[0];

    // 3. The model's description.
    std::fill(info, info + kInfoCount, 0);
    std::fill(dim, dim + kDimCount, 0);
    std::fill(sig, sig + kSigCount, 0);
    {
        int iopt = 2;
        dsblockDescribe(idblo, &iopt, info, sig, dim, startTime, &scratchX, &scratchXd, &e);
        if (e != 0) return;
    }

    // 5. Entries the kernel decides itself.
    Description d{info, sig, dim};
    d.DIM(10) = kIntegerWorkLength;
    d.DIM(7) = 0;
    d.DIM(8) = 0;
    d.DIM(11) = 0;
    // The product of two model counts may not fit an int; it is refused below.
    d.indicatorElements = static_cast<long long>(d.DIM(4)) * d.SIG(4);
    d.DIM(4) = static_cast<int>(std::clamp<long long>(d.indicatorElements, INT_MIN, INT_MAX));
    d.DIM(14) = d.DIM(16);
    d.DIM(15) = 0;
    d.DIM(16) = 0;

    // 6.
    if (!descriptionIsValid(d, blockName)) return;

    // 7. States, derivatives and their scales.
    *xIndex = *xdIndex = *xScaleIndex = 0;
    const int nx = d.DIM(1);
    if (nx > 0) {
        if (!allocateBlock(*xIndex, nx, kStorageDouble, "states")) return;
        if (!allocateBlock(*xdIndex, nx, kStorageDouble, "state derivatives")) return;
        if (!allocateBlock(*xScaleIndex, nx, kStorageDouble, "state scales")) return;
        dsDiagnosticsInit(nx);
    }

    // 8. The model's work and string-parameter blocks.
    if (d.DIM(9) > 0 && !allocateBlock(st.realWork, d.DIM(9), kStorageDouble, "real work")) return;
    if (!allocateBlock(st.integerWork, d.DIM(10), kStorageInteger, "integer work")) return;
    int* integerWork = storageInts(st.integerWork).data();
    s.views.runFlagsBlock = integerWork + 4;
    s.views.stringParameters = nullptr;
    if (d.DIM(14) > 0) {
        if (!allocateBlock(st.stringParameters, d.DIM(14), kStorageString, "string parameters"))
            return;
        s.views.stringParameters = storageStrings(st.stringParameters).data();
    }

    // 9. Parameter definitions.
    blo3ParametersInit(name, idblo, &d.SIG(6), &d.DIM(6), mode, &e, kBlockNameLength);
    if (e != 0) return;

    // 10. Signal definitions: X, U, Y, Z, W, D, A.
    {
        const int signals[kSignalCategories] = {d.SIG(1), d.SIG(2), d.SIG(3), d.SIG(4),
                                                d.SIG(5), d.SIG(1), d.SIG(7)};
        const int elements[kSignalCategories] = {d.DIM(1), d.DIM(2), d.DIM(3), d.DIM(4),
                                                 d.DIM(5), d.DIM(1), d.SIG(8)};
        blo3SignalsInit(signals, elements, mode, &e);
        if (e != 0) return;
    }

    // 11. Scaling armed; start values cleared.
    blo3SetScaling(&d.DIM(1), xScaleIndex);
    const std::span<double> x = storageDoubles(*xIndex);
    const std::span<double> xd = storageDoubles(*xdIndex);
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(xd.begin(), xd.end(), 0.0);
    const std::span<double> xScale = storageDoubles(*xScaleIndex);
    std::fill(xScale.begin(), xScale.end(), 1.0);
    *startTime = 0;

    // 12. A model without a state of its own integrates one dummy state.
    if (d.splitStates() == 0) {
        BLO3SX("_dummy", "dummy", 6, 5);
        if (!x.empty()) x[0] = 1.0;
        BLO3SD("_derdummy", "derdummy", 9, 8);
    }

    // 13. One vector signal for all indicator functions.
    if (d.DIM(4) > 0) {
        const int ndim = 1;
        const int dims[1] = {d.DIM(4)};
        BLO3TZ("Z", "Indicator signals", &ndim, dims, 1, 17);
    }

    // 14. The model declares its signals and parameters.
    int declareError = 0;
    {
        int iopt = 3;
        dsblockDescribe(idblo, &iopt, info, sig, dim, startTime, x.data(), xd.data(),
                        &declareError);
    }

    // 15. The TimeEventBlock follows the four parts. After a failed declaration
    // the parts are not trusted (not even summed); the set-up ends at step 17.
    s.views.timeEventBlock = nullptr;
    if (declareError == 0) {
        const int* parts = integerWork;
        if (!partsFit(parts, d.DIM(9))) {
            char text[200];
            sprintfC(text, sizeof text,
                     "The model's work parts (%d, %d, %d, %d) and its time-event block do not "
                     "fit its real work block of %d elements.\n",
                     parts[0], parts[1], parts[2], parts[3], d.DIM(9));
            kernelMessage(kError, text);
            return;
        }
        double* realWork = storageDoubles(st.realWork).data();
        if (realWork != nullptr)
            s.views.timeEventBlock = realWork + parts[0] + parts[1] + parts[2] + parts[3];
    }

    // 16. States of the second DAE part carry no name.
    for (int i = 0; i < d.DIM(13); ++i) BLO3SX("", "", 0, 0);

    // 17.
    if (declareError != 0) return;
    blo3ParametersCheck(&e);
    if (e != 0) return;
    blo3SignalsCheck(&e);
    if (e != 0) return;

    // 18, 19.
    dsblockStoreDescription(name, &instantiationType, &d.INFO(1), &d.INFO(2), &d.INFO(3), sig, dim,
                            kBlockNameLength);
    blo3GetModelSettings(reals, ints, gxd, kxd);

    // 20.
    reconcileExperiment(*startTime, reals, ints);

    // 21, 22. Initial-value table and the model's start values.
    if (allocateInitialTable() != 0) return;
    {
        int iopt = 4;
        dsblockDescribe(idblo, &iopt, info, sig, dim, startTime, x.data(), xd.data(), &e);
        if (e != 0) return;
    }

    // 23.
    copyDerivativeStartValues(xd.data());
    *ierr = 0;
}

void dsblockInstantiationType(const int* idblo, int* info, int* ierr) {
    StorageGroup& st = currentKernelState().storage;
    st.realParameters = st.integerParameters = st.logicalParameters = 0;
    st.realWork = st.integerWork = st.stringParameters = 0;
    int e = 0;
    blo3ResetSettings(&e);
    int sig[kSigCount] = {};
    int dim[kDimCount] = {};
    double t = 0;
    double x = 0;
    double xd = 0;
    int iopt = 1;
    info[0] = 0;
    dsblockDescribe(idblo, &iopt, info, sig, dim, &t, &x, &xd, ierr);
}

}  // namespace kernel
