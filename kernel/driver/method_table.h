#pragma once
// The table of the integration methods the kernel calls: one record per
// method (IntegrationMethod, kernel/state/integrator_call.h: its numbers,
// name, work lengths and call), registered from the layer that builds them
// (integrators/registration.h; tests register scripted stand-ins). The
// kernel hands every call one argument record; the method's adapter unpacks
// it into its driver's own argument list. A number no record serves is a
// fatal result of the call, so the kernel links and runs before every
// integrator exists.
//
// INFO, OPTIONS and STATS are the 1-based vectors of kernel/state/run.h
// (IntegratorInterface); the positions and IDID values the integration driver
// relies on are named in kernel/codes/integrator_codes.h, the ones only a
// method reads in that method's folder.

#include "kernel/state/integrator_call.h"

namespace kernel {

// Registers a record; it replaces every record serving one of its numbers.
// Safe while no run integrates.
void registerMethod(const IntegrationMethod& record);
// Forgets every record (tests restore the table they found).
void clearMethodTable();

// The inline corrector the model calls from inside its residual: the one of
// the run's method, working on the current run's method store. Without one
// the solve ends at once as failed (REQUEST 0, RESULT(1) -1). Returns 0.
int idasslInlineCorrector(int* REQUEST, int* SPARE, const int* N, const int* MAP, double* X,
                          double* F, double* PD, int* IPVT, double* IW, int* RESULT);

// Per process: the records every instance calls through.
struct MethodTable {
    static constexpr int kCapacity = 32;
    IntegrationMethod records[kCapacity] = {};
    int count = 0;
    // The driver looks its method up on every call: for numbers below
    // kIndexed, the position + 1 of the record serving it (0: none).
    static constexpr int kIndexed = 32;
    int slot[kIndexed] = {};
};
namespace detail {
// Inline so that the driver's look-up on every call is one indexed read.
inline constinit MethodTable methodTableRecord;
// The record serving a number beyond the indexed ones; null when none does.
const IntegrationMethod* unindexedMethod(int n);
}  // namespace detail
inline MethodTable& methodTable() { return detail::methodTableRecord; }

// The record serving method number n; null when none does.
inline const IntegrationMethod* integrationMethod(int n) {
    const MethodTable& t = methodTable();
    if (n >= 0 && n < MethodTable::kIndexed)
        return t.slot[n] != 0 ? &t.records[t.slot[n] - 1] : nullptr;
    return detail::unindexedMethod(n);
}

// The catalogue row of method number n; null when no record serves it.
inline const MethodRow* methodRow(int n) {
    const IntegrationMethod* m = integrationMethod(n);
    return m != nullptr ? &m->row(n) : nullptr;
}
// The highest number a record serves; 0 when none is registered.
int lastMethodNumber();
// The rows of the served numbers 1..lastMethodNumber() in number order, each
// once (gaps left out).
template <class Visit>
void forEachMethodRow(Visit visit) {
    const int last = lastMethodNumber();
    for (int n = 1; n <= last; ++n)
        if (const MethodRow* r = methodRow(n)) visit(*r);
}

}  // namespace kernel
