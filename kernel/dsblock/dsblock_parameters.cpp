// Parameter definitions: the parameter vectors of the block in the typed
// storage, the checked definitions the model makes while its blockB runs, the
// completeness check afterwards and the conversion of integer and logical
// values into the real parameter vector.

#include "kernel/dsblock/dsblock_parameters.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/instance.h"
#include "kernel/state/storage.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {

namespace {

constexpr int kMaxNdim = 6;

ParameterDefinitionGroup& group() {
    return currentGroup<DimensionGroup>().definitions.parameterDefinitions;
}
StorageGroup& storage() { return currentGroup<StorageGroup>(); }

// Slot of a type code -1..3 in the per-type arrays.
int slot(int type) { return type + 1; }

std::string_view typeName(int type) {
    switch (type) {
        case kParameterDouble: return "DOUBLE";
        case kParameterInteger: return "INTEGER";
        default: return "LOGICAL";
    }
}

void usageError(int number, std::initializer_list<int> ints,
                std::initializer_list<std::string_view> texts = {}) {
    detail::usageMessage(kError, number, std::span<const int>(ints.begin(), ints.size()), {},
                         texts);
}

std::string tableText(const char* text, int length) { return std::string(base::readPadded(text, length)); }

// One cleared vector of the type; false after the storage refused it.
bool allocateVector(std::int64_t& index, int length, int type) {
    const int n = 1;
    int ierr = 0;
    allocateStorage(&index, &length, &n, &type, &ierr);
    return ierr == 0;
}

// Frees the vector by the index it was allocated with; the storage group's
// index becomes the placeholder when it still names that vector.
void releaseVector(std::int64_t& own, int& allocated, std::int64_t& shown, int type) {
    if (allocated == 0) return;
    const int n = 1;
    const int length = 0;  // not read
    releaseStorage(&own, &length, &n, &type);
    if (shown == own) shown = kNoParameterVector;
    allocated = 0;
    own = 0;
}

void releaseParameters() {
    ParameterDefinitionGroup& p = group();
    StorageGroup& st = storage();
    releaseVector(p.realVector, p.realAllocated, st.realParameters, kStorageDouble);
    releaseVector(p.integerVector, p.integerAllocated, st.integerParameters, kStorageInteger);
    releaseVector(p.logicalVector, p.logicalAllocated, st.logicalParameters, kStorageInteger);
    if (p.entriesLive != 0) {
        p.entriesLive = 0;
        (void)releaseParameterEntries();
    }
}

void initParameters(const ParameterArgs& a) {
    // Vectors of an earlier initialisation would otherwise be lost.
    releaseParameters();
    ParameterDefinitionGroup& p = group();
    p = ParameterDefinitionGroup{};
    *a.ierr = 0;
    base::writePadded(p.blockName.c, p.blockName.size(), base::readPadded(a.blockName, a.blockNameLength));
    p.blockIdentifier = *a.blockIdentifier;
    p.announced = *a.sig6;
    const int dp = a.dim6[0], ip = a.dim6[1], lp = a.dim6[2];
    p.elementsAnnounced[slot(kParameterDouble)] = dp;
    p.elementsAnnounced[slot(kParameterInteger)] = ip;
    p.elementsAnnounced[slot(kParameterLogical)] = lp;
    p.mode = *a.mode;
    // A negative element count is refused like a negative parameter count: the
    // conversions would index the vectors before their start.
    if (p.announced < 0 || dp < 0 || ip < 0 || lp < 0) {
        p.errorFlag = 1;
        return;
    }
    if (p.mode == -1) {
        setParameterCounts(dp, ip, lp, a.dim6[8]);
        p.entriesLive = 1;
    } else if (p.mode != 0) {
        // The description storage needs a character storage this kernel does not keep.
        char text[120];
        base::sprintfC(text, sizeof text,
                 "DSblock parameter definitions: mode %d is not supported (0 or -1 required).\n",
                 p.mode);
        kernelMessage(kError, text);
        p.errorFlag = 1;
        *a.ierr = 1;
        return;
    }

    StorageGroup& st = storage();
    st.realParameters = kNoParameterVector;
    st.integerParameters = kNoParameterVector;
    st.logicalParameters = kNoParameterVector;
    storageMoved();
    p.dp = dp;
    p.ip = ip;
    p.lp = lp;
    p.totalElements = dp + ip + lp;
    // A vector that cannot be had stops the set-up; what was had is freed by the release.
    const auto fail = [&] {
        p.errorFlag = 1;
        *a.ierr = 1;
    };
    if (p.totalElements >= 1) {
        if (!allocateVector(st.realParameters, p.totalElements, kStorageDouble)) return fail();
        p.realAllocated = 1;
        p.realVector = st.realParameters;
    }
    if (ip + lp >= 1) {
        if (!allocateVector(st.integerParameters, ip + lp, kStorageInteger)) return fail();
        p.integerAllocated = 1;
        p.integerVector = st.integerParameters;
    }
    if (lp >= 1) {
        if (!allocateVector(st.logicalParameters, lp, kStorageInteger)) return fail();
        p.logicalAllocated = 1;
        p.logicalVector = st.logicalParameters;
    }
}

void define(int type, const ParameterArgs& a, int ndim, const int* dims) {
    ParameterDefinitionGroup& p = group();
    if (p.errorFlag != 0) return;
    const std::string_view name = base::readPadded(a.name, a.nameLength);
    const std::string_view tname = typeName(type);
    if (ndim < 0 || ndim > kMaxNdim) {
        usageError(1038, {ndim}, {tname, name});
        p.errorFlag = 1;
        return;
    }
    std::int64_t nelem = 1;
    for (int i = 0; i < ndim; ++i) {
        const int d = dims != nullptr ? dims[i] : 0;
        if (d < 1) {
            usageError(1039, {i + 1, d}, {tname, name});
            p.errorFlag = 1;
            return;
        }
        // Past the int range the count can only exceed what was announced.
        nelem = std::min<std::int64_t>(nelem * d, std::numeric_limits<int>::max());
    }
    if (p.defined == p.announced) {
        usageError(1040, {p.announced}, {tname, name});
        p.errorFlag = 1;
        return;
    }
    const int z = slot(type);
    const int count = static_cast<int>(nelem);
    if (p.elementsDefined[z] + nelem > p.elementsAnnounced[z]) {
        usageError(1041, {count, p.elementsDefined[z], p.elementsAnnounced[z]}, {tname, name});
        p.errorFlag = 1;
        return;
    }
    p.largestNdim = std::max(p.largestNdim, ndim);
    p.defined += 1;
    p.elementsDefined[z] += count;
    if (p.mode != -1) return;

    const std::string n = tableText(a.name, a.nameLength);
    const std::string d = tableText(a.description, a.descriptionLength);
    int ierr = 0;
    if (ndim > 0) {
        aadcp_s__(n.c_str(), d.c_str(), type, ndim, dims, count, &ierr);
    } else {
        declareScalarParameter(n.c_str(), d.c_str(), type, &ierr);
    }
    if (ierr != 0) p.errorFlag = 1;
}

// The three vectors as this module allocated them; one it does not hold is empty.
struct ParameterVectors {
    std::span<double> reals;
    std::span<int> ints;
    std::span<int> logicals;
    // Whether they hold the counts, so that the conversions stay inside them.
    bool fit(const ParameterDefinitionGroup& p) const {
        return p.dp >= 0 && p.ip >= 0 && p.lp >= 0 &&
               reals.size() >= static_cast<std::size_t>(p.dp + p.ip + p.lp) &&
               ints.size() >= static_cast<std::size_t>(p.ip + p.lp) &&
               logicals.size() >= static_cast<std::size_t>(p.lp);
    }
};

ParameterVectors vectorsOf(const ParameterDefinitionGroup& p) {
    ParameterVectors v;
    if (p.realAllocated != 0) v.reals = storageDoubles(p.realVector);
    if (p.integerAllocated != 0) v.ints = storageInts(p.integerVector);
    if (p.logicalAllocated != 0) v.logicals = storageInts(p.logicalVector);
    return v;
}

void checkParameters(int* ierr) {
    const ParameterDefinitionGroup& p = group();
    *ierr = p.errorFlag;
    if (p.errorFlag != 0) return;
    if (p.defined != p.announced) {
        usageError(1042, {p.defined, p.announced});
        *ierr = 1;
        return;
    }
    for (int type : {kParameterInteger, kParameterDouble, kParameterLogical}) {
        const int z = slot(type);
        if (p.elementsDefined[z] != p.elementsAnnounced[z]) {
            usageError(1043, {p.elementsDefined[z], p.elementsAnnounced[z]});
            *ierr = 1;
            return;
        }
    }
    const ParameterVectors v = vectorsOf(p);
    if (!v.fit(p)) return;
    for (int j = 0; j < p.lp; ++j) v.ints[p.ip + j] = v.logicals[j] != 0 ? 1 : 0;
    for (int j = 0; j < p.ip + p.lp; ++j) v.reals[p.dp + j] = v.ints[j];
}

void parametersToReal() {
    const ParameterDefinitionGroup& p = group();
    const ParameterVectors v = vectorsOf(p);
    if (!v.fit(p)) return;
    for (int j = 0; j < p.ip; ++j) v.reals[p.dp + j] = v.ints[j];
    for (int j = 0; j < p.lp; ++j) v.reals[p.dp + p.ip + j] = v.logicals[j] != 0 ? 1.0 : 0.0;
}

}  // namespace

void blo3Parameters(int selector, ParameterArgs& a) {
    ParameterDefinitionGroup& p = group();
    switch (selector) {
        case kParametersInit: initParameters(a); break;
        case kParametersRelease: releaseParameters(); break;
        case kSelectBLO3MD:
        case kSelectBLO3MI:
            // Minimum and maximum values live only in the description storage.
            break;
        case kSelectBLO3PD: define(kParameterDouble, a, 0, nullptr); break;
        case kSelectBLO3PI: define(kParameterInteger, a, 0, nullptr); break;
        case kSelectBLO3PL: define(kParameterLogical, a, 0, nullptr); break;
        case kSelectBLO3RD: define(kParameterDouble, a, *a.ndim, a.dims); break;
        case kSelectBLO3RI: define(kParameterInteger, a, *a.ndim, a.dims); break;
        case kSelectBLO3RL: define(kParameterLogical, a, *a.ndim, a.dims); break;
        case kParametersSetFlags:
            // Without a table (count-only mode) there is no declaration to mark.
            if (p.errorFlag == 0 && p.mode == -1) setLastParameterFlags(*a.flags);
            break;
        case kParametersCheck: checkParameters(a.ierr); break;
        case kParametersToReal: parametersToReal(); break;
        case kParametersPrint:
            // Only the description storage has a listing.
            if (a.ierr != nullptr) *a.ierr = 0;
            break;
        default: break;
    }
}

void blo3ParametersInit(const char* blockName, const int* blockIdentifier, const int* sig6,
                        const int* dim6, const int* mode, int* ierr, int blockNameLength) {
    ParameterArgs a;
    a.blockName = blockName;
    a.blockNameLength = blockNameLength;
    a.blockIdentifier = blockIdentifier;
    a.sig6 = sig6;
    a.dim6 = dim6;
    a.mode = mode;
    a.ierr = ierr;
    blo3Parameters(kParametersInit, a);
}

void blo3ParametersRelease() {
    ParameterArgs a;
    blo3Parameters(kParametersRelease, a);
}

void BLO3PD(const char* name, const char* description, int nameLength, int descriptionLength) {
    ParameterArgs a;
    a.name = name;
    a.description = description;
    a.nameLength = nameLength;
    a.descriptionLength = descriptionLength;
    blo3Parameters(kSelectBLO3PD, a);
}

void blo3SetParameterFlags(const int* flags) {
    ParameterArgs a;
    a.flags = flags;
    blo3Parameters(kParametersSetFlags, a);
}

void blo3ParametersCheck(int* ierr) {
    ParameterArgs a;
    a.ierr = ierr;
    blo3Parameters(kParametersCheck, a);
}

void blo3ParametersToReal() {
    ParameterArgs a;
    blo3Parameters(kParametersToReal, a);
}

void blo3PrintParameters(const void* printContext, int* ierr) {
    ParameterArgs a;
    a.printContext = printContext;
    a.ierr = ierr;
    blo3Parameters(kParametersPrint, a);
}

void dsDefineParameterName(const char* name, const char* description, int nameLength,
                           int descriptionLength) {
    const std::string n = tableText(name, nameLength);
    const std::string d = tableText(description, descriptionLength);
    int ierr = 0;
    // A refused string parameter has been reported; the model does not test a status.
    declareStringParameter(n.c_str(), d.c_str(), &ierr, static_cast<int>(n.size()));
}

void compactRows(int* values, const int* stride, const int* width, const int* rows) {
    // Front to back is safe only while rows move down or stay.
    if (values == nullptr || *width < 1 || *width > *stride) return;
    for (std::ptrdiff_t r = 1; r < *rows; ++r) {
        std::copy_n(values + r * *stride, *width, values + r * *width);
    }
}

}  // namespace kernel
