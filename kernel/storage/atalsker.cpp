/*
 * Makes, deep-copies and clears run records, and carries their settings between a record and the
 * run's experiment group. Copying goes through atalskerNew, then the plain values, then the
 * arrays; unique_ptr ownership frees whatever a failed step leaves behind. Storage requests for
 * records and their copies first ask a process-wide countdown, so a test can make a chosen one
 * fail. The time grid goes only towards the run, where it becomes a typed-storage block instead of
 * a record-owned array.
 */
#include "kernel/storage/atalsker.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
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

// Counts one storage request. With failAfter at 2, two calls return true (2 to 1, 1 to 0) and the
// third returns false and sets -1, so exactly one request fails and later ones succeed again.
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
    // Set by hand because a refusal by the countdown, or a failed nothrow new, need not set errno,
    // and the message text is taken from it.
    errno = ENOMEM;
    (void)matfiles::amatSetMessage("Not possible to allocate enough storage for talsker input:\n%.400s\n",
                                   std::strerror(errno));
}

template <class T>
std::unique_ptr<T[]> newArray(std::int32_t n) {
    if (!storageGranted()) return nullptr;
    // The trailing () value-initializes the elements, so doubles start at 0. The nothrow form
    // turns a failed allocation into null, which callers test instead of catching. Callers pass n
    // above 0.
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

bool copyText(std::string& to, const std::string& from) {
    // Counted even when the text is so short that the string needs no heap memory, so the number
    // of requests depends on the number of texts and not on their lengths.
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
    // The array itself is one request and each text another: three texts take four. If a text
    // fails, the early return destroys the array with the texts copied so far.
    auto to = newArray<std::string>(n);
    if (to == nullptr) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!copyText(to[i], from[i])) return nullptr;
    }
    return to;
}

// Copies the counts as they stand, even where the source has no array to go with them. A reader of
// the copy must therefore test the array pointer as well as ntgrid or ni. A new scalar field of
// the record has to be added here to survive a copy.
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
    // ni is the common length of names, rows and descriptions, so without it there is nothing left
    // to copy and the result is still a success.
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

// Takes every setting by name, jac included, while methodInto leaves jac out. A setting added to
// the method record needs a line in both functions, or it is lost in one direction.
MethodRecord methodOf(const ExperimentGroup& e) {
    MethodRecord m;
    m.grid = e.grid;
    m.nt = e.nt;
    m.dense = e.dense;
    m.evgrid = e.evgrid;
    m.evu = e.evu;
    m.evuord = e.evuord;
    m.error = e.error;
    m.jac = e.jac;
    m.xd0c = e.xd0c;
    m.f3 = e.f3;
    m.f4 = e.f4;
    m.f5 = e.f5;
    m.debug = e.debug;
    m.pdebug = e.pdebug;
    m.fmax = e.fmax;
    m.ordmax = e.ordmax;
    m.hmax = e.hmax;
    m.hmin = e.hmin;
    m.h0 = e.h0;
    m.teps = e.teps;
    m.eveps = e.eveps;
    m.eviter = e.eviter;
    m.delaym = e.delaym;
    m.fexcep = e.fexcep;
    m.tscale = e.tscale;
    m.shared = e.shared;
    m.memkey = e.memkey;
    return m;
}

// All but jac, whose rule belongs to the caller.
void methodInto(ExperimentGroup& e, const MethodRecord& m) {
    e.grid = m.grid;
    e.nt = m.nt;
    e.dense = m.dense;
    e.evgrid = m.evgrid;
    e.evu = m.evu;
    e.evuord = m.evuord;
    e.error = m.error;
    e.xd0c = m.xd0c;
    e.f3 = m.f3;
    e.f4 = m.f4;
    e.f5 = m.f5;
    e.debug = m.debug;
    e.pdebug = m.pdebug;
    e.fmax = m.fmax;
    e.ordmax = m.ordmax;
    e.hmax = m.hmax;
    e.hmin = m.hmin;
    e.h0 = m.h0;
    e.teps = m.teps;
    e.eveps = m.eveps;
    e.eviter = m.eviter;
    e.delaym = m.delaym;
    e.fexcep = m.fexcep;
    e.tscale = m.tscale;
    e.shared = m.shared;
    e.memkey = m.memkey;
}

OutputFlags flagsOf(const ExperimentGroup& e) {
    // The values are matched by position, so this order must follow the member order of
    // OutputFlags; a swap of two flags would still compile.
    return {e.lprec, e.lx, e.lxd, e.lu, e.ly, e.lz, e.lw,
            e.la,    e.lperf, e.levent, e.lres, e.lshare, e.lform};
}

void flagsInto(ExperimentGroup& e, const OutputFlags& f) {
    e.lprec = f.lprec;
    e.lx = f.lx;
    e.lxd = f.lxd;
    e.lu = f.lu;
    e.ly = f.ly;
    e.lz = f.lz;
    e.lw = f.lw;
    e.la = f.la;
    e.lperf = f.lperf;
    e.levent = f.levent;
    e.lres = f.lres;
    e.lshare = f.lshare;
    e.lform = f.lform;
}

}  // namespace

std::unique_ptr<Atalsker> atalskerNew() {
    std::unique_ptr<Atalsker> record;
    if (storageGranted()) record.reset(new (std::nothrow) Atalsker());
    if (record == nullptr) reportNoStorage();
    return record;
}

void atalskerDefaults(Atalsker* record) {
    // Assigning a fresh record replaces the owned arrays too, which frees the old ones;
    // atalskerClear, in contrast, keeps the settings.
    if (record != nullptr) *record = Atalsker{};
}

void atalskerClear(Atalsker* record) {
    if (record == nullptr) return;
    record->tgrid.reset();
    record->initialValues.reset();
    record->initialName.reset();
    record->initialDescription.reset();
    // The counts go to 0 together with the arrays, so that no count is left describing an array
    // that is gone.
    record->ntgrid = 0;
    record->ndp = record->nip = record->nlp = record->np = 0;
    record->nx = record->nu = record->ny = record->nw = record->ni = 0;
}

std::unique_ptr<Atalsker> atalskerCopy(const Atalsker* source) {
    if (source == nullptr) return nullptr;
    std::unique_ptr<Atalsker> copy = atalskerNew();
    // No report here: atalskerNew has already left its message. A failure in copyArrays is silent
    // and is reported below.
    if (copy == nullptr) return nullptr;
    copyValues(*copy, *source);
    if (!copyArrays(*copy, *source)) {
        atalskerClear(copy.get());
        reportNoStorage();
        return nullptr;
    }
    return copy;
}

void atalskerSettingsToKernel(const Atalsker& record, ExperimentGroup& e) {
    const ExperimentRecord& x = record.experiment;
    e.time = x.StartTime;
    e.StartTime = x.StartTime;
    e.StopTime = x.StopTime;
    e.Increment = x.Increment;
    e.nInterval = x.nInterval;
    e.Tolerance = x.Tolerance;
    e.MaxFixedStep = x.MaxFixedStep;
    e.Algorithm = x.Algorithm;
    methodInto(e, record.method);
    // Runs after methodInto, which leaves e.jac alone, so the test sees the run's own value. With
    // e.jac 1 and a record value of 0 the result is 0; with e.jac 0 and a record value of 1 it
    // stays 0.
    if (e.jac != 0) e.jac = record.method.jac;
    flagsInto(e, record.flags);
}

void atalskerSettingsFromKernel(const ExperimentGroup& e, Atalsker& record) {
    // Matched by position with ExperimentRecord. The group's current time is not saved, only
    // StartTime, and the record's grid, dimensions and initial values are left as they were.
    record.experiment = {e.StartTime, e.StopTime,    e.Increment, e.nInterval,
                         e.Tolerance, e.MaxFixedStep, e.Algorithm};
    record.method = methodOf(e);
    record.flags = flagsOf(e);
}

bool atalskerGridToKernel(const Atalsker& record, KernelState& s) {
    ExperimentGroup& e = s.experiment;
    const int n = 1;
    const int type = kStorageDouble;
    // Index 0 means that the run has no grid block. The old block is released before the new one
    // is requested, so after a failed allocation the earlier grid is gone as well.
    if (e.tgrid != 0) {
        releaseStorage(&e.tgrid, nullptr, &n, &type);
        e.tgrid = 0;
    }
    e.ntgrid = 0;
    if (record.ntgrid <= 0 || record.tgrid == nullptr) return true;
    int ierr = 0;
    std::int64_t index = 0;
    allocateStorage(&index, &record.ntgrid, &n, &type, &ierr);
    if (ierr != 0) return false;
    // The index is published in e.tgrid only after the copy, together with its length. The copy is
    // limited to the shorter of the span and the record's grid, so it stays inside both.
    const std::span<double> grid = storageDoubles(index);
    std::copy_n(record.tgrid.get(), std::min<std::size_t>(grid.size(), record.ntgrid), grid.data());
    e.tgrid = index;
    e.ntgrid = record.ntgrid;
    return true;
}

// The count is taken over as given and lasts across calls until it is used up. With 1, copying a
// record that has a grid gets the record itself and then fails on the grid.
void injectAtalskerStorageFailure(int succeed) { processState().failAfter = succeed; }

}  // namespace kernel
