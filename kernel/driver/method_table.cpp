// The per-process table of method records.

#include "kernel/driver/method_table.h"

#include <algorithm>
#include <iterator>

#include "kernel/state/instance.h"
#include "kernel/state/kernel_state.h"

namespace kernel {

// Compacts the table in place, leaving out each record whose number range overlaps the new one,
// then appends the record and rebuilds the index. An overlapping record goes as a whole: if one
// serves 1 to 11 and the new one serves only 5, numbers 1 to 4 and 6 to 11 are no longer served.
void registerMethod(const IntegrationMethod& record) {
    MethodTable& t = methodTable();
    int kept = 0;
    for (int i = 0; i < t.count; ++i) {
        const IntegrationMethod& r = t.records[i];
        const bool overlaps = r.first() <= record.last() && record.first() <= r.last();
        if (!overlaps) t.records[kept++] = r;
    }
    t.count = kept;
    if (t.count < MethodTable::kCapacity) t.records[t.count++] = record;
    // Compaction moves records, so old slot values may point to the wrong one and the index is
    // rebuilt from zero. Numbers outside 0 to 31 get no slot and are found by unindexedMethod.
    std::fill(std::begin(t.slot), std::end(t.slot), 0);
    for (int i = 0; i < t.count; ++i)
        for (int n = std::max(t.records[i].first(), 0);
             n <= std::min(t.records[i].last(), MethodTable::kIndexed - 1); ++n)
            t.slot[n] = i + 1;
}

int idasslInlineCorrector(int* REQUEST, int* /*SPARE*/, const int* N, const int* MAP, double* X,
                          double* F, double* PD, int* IPVT, double* IW, int* RESULT) {
    KernelState& s = currentKernelState();
    const IntegrationMethod* m = integrationMethod(s.experiment.Algorithm);
    if (m != nullptr && m->inlineCorrector != nullptr)
        return m->inlineCorrector(s.methodStates, REQUEST, N, MAP, X, F, PD, IPVT, IW, RESULT);
    // No corrector of the run's method: the solve ends, failed.
    if (REQUEST != nullptr) *REQUEST = 0;
    if (RESULT != nullptr) {
        RESULT[0] = -1;
        RESULT[1] = 0;
        RESULT[2] = 0;
    }
    return 0;
}

// Searches linearly. Registration keeps the ranges disjoint, so at most one record can match.
const IntegrationMethod* detail::unindexedMethod(int n) {
    const MethodTable& t = methodTable();
    for (int i = 0; i < t.count; ++i)
        if (t.records[i].first() <= n && n <= t.records[i].last()) return &t.records[i];
    return nullptr;
}

int lastMethodNumber() {
    const MethodTable& t = methodTable();
    int last = 0;
    for (int i = 0; i < t.count; ++i) last = std::max(last, t.records[i].last());
    return last;
}

// Assigning a fresh table clears the slots together with the records, so no lookup reaches a
// forgotten one.
void clearMethodTable() { methodTable() = MethodTable{}; }

}  // namespace kernel
