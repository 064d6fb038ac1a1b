#include "kernel/storage/atalsker.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "matfiles/amat.h"

namespace kernel {
namespace {

// Per process: the test hook's countdown of storage requests (-1: disarmed).
struct AtalskerProcessState {
    int failAfter = -1;
};

AtalskerProcessState& processState() {
    static AtalskerProcessState s;
    return s;
}

bool storageGranted() {
    int& n = processState().failAfter;
    if (n < 0) return true;
    if (n == 0) {
        n = -1;
        return false;
    }
    --n;
    return true;
}

void reportNoStorage() {
    errno = ENOMEM;
    (void)matfiles::amatSetMessage("Not possible to allocate enough storage for talsker input:\n%.400s\n",
                                   std::strerror(errno));
}

template <class T>
std::unique_ptr<T[]> newArray(std::int32_t n) {
    if (!storageGranted()) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

bool copyText(std::string& to, const std::string& from) {
    if (!storageGranted()) return false;
    try {
        to = from;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// n texts into a new array; null when any storage request fails.
std::unique_ptr<std::string[]> copyTexts(const std::string* from, std::int32_t n) {
    auto to = newArray<std::string>(n);
    if (to == nullptr) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!copyText(to[i], from[i])) return nullptr;
    }
    return to;
}

void copyValues(Atalsker& to, const Atalsker& from) {
    to.experiment = from.experiment;
    to.method = from.method;
    to.flags = from.flags;
    to.ntgrid = from.ntgrid;
    to.ndp = from.ndp;
    to.nip = from.nip;
    to.nlp = from.nlp;
    to.np = from.np;
    to.nx = from.nx;
    to.nu = from.nu;
    to.ny = from.ny;
    to.nw = from.nw;
    to.ni = from.ni;
}

// The arrays of the source into the copy; false when storage ran out.
bool copyArrays(Atalsker& to, const Atalsker& from) {
    if (from.ntgrid > 0 && from.tgrid != nullptr) {
        to.tgrid = newArray<double>(from.ntgrid);
        if (to.tgrid == nullptr) return false;
        std::copy_n(from.tgrid.get(), from.ntgrid, to.tgrid.get());
    }
    if (from.ni <= 0) return true;
    if (from.initialName != nullptr) {
        to.initialName = copyTexts(from.initialName.get(), from.ni);
        if (to.initialName == nullptr) return false;
    }
    if (from.initialValues != nullptr) {
        to.initialValues = newArray<InitialValueRow>(from.ni);
        if (to.initialValues == nullptr) return false;
        std::copy_n(from.initialValues.get(), from.ni, to.initialValues.get());
    }
    if (from.initialDescription != nullptr) {
        to.initialDescription = copyTexts(from.initialDescription.get(), from.ni);
        if (to.initialDescription == nullptr) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Atalsker> atalskerNew() {
    std::unique_ptr<Atalsker> record;
    if (storageGranted()) record.reset(new (std::nothrow) Atalsker());
    if (record == nullptr) reportNoStorage();
    return record;
}

void atalskerDefaults(Atalsker* record) {
    if (record != nullptr) *record = Atalsker{};
}

void atalskerClear(Atalsker* record) {
    if (record == nullptr) return;
    record->tgrid.reset();
    record->initialValues.reset();
    record->initialName.reset();
    record->initialDescription.reset();
    record->ntgrid = 0;
    record->ndp = record->nip = record->nlp = record->np = 0;
    record->nx = record->nu = record->ny = record->nw = record->ni = 0;
}

std::unique_ptr<Atalsker> atalskerCopy(const Atalsker* source) {
    if (source == nullptr) return nullptr;
    std::unique_ptr<Atalsker> copy = atalskerNew();
    if (copy == nullptr) return nullptr;
    copyValues(*copy, *source);
    if (!copyArrays(*copy, *source)) {
        atalskerClear(copy.get());
        reportNoStorage();
        return nullptr;
    }
    return copy;
}

void injectAtalskerStorageFailure(int succeed) { processState().failAfter = succeed; }

}  // namespace kernel
