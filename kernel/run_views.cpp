/*
 * Keeps raw pointers and lengths of the run's vectors in the kernel state, so that repeated
 * callers need not look up each storage index. runViews gathers the current indices with keyOf and
 * compares them, and the storage generation, with those of the last fill. On a match it returns
 * the record as it stands; otherwise it refills it in place, so a caller should ask again after
 * storage or layout changes.
 */
#include "kernel/run_views.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "kernel/kernel_state.h"
#include "kernel/typed_storage.h"

namespace kernel {
namespace {

constexpr int kKeyCount = 12;

// nExtra is a size, not an index; a change of it alone also forces a refill.
void keyOf(const KernelState& s, std::int64_t (&key)[kKeyCount]) {
    const SignalLayout& l = s.layout;
    const std::int64_t k[kKeyCount] = {l.current.time,  l.current.x,  l.current.u,
                                       l.current.z,     l.current.xd, l.extra,
                                       l.previous.time, l.previous.xd, l.F,
                                       s.experiment.xScale, s.sizes.nExtra, s.storage.integerWork};
    std::copy(std::begin(k), std::end(k), std::begin(key));
}

int lengthOf(std::span<const double> v) { return static_cast<int>(v.size()); }

}  // namespace

const RunViews& runViews(KernelState& s) {
    RunViews& v = s.vectorViews;
    std::int64_t key[kKeyCount];
    keyOf(s, key);
    // The comparison and copy below run over kKeyCount elements unchecked, so both arrays must
    // have that length.
    static_assert(sizeof(RunViews::key) / sizeof(std::int64_t) == kKeyCount);
    // The generation catches storage changes that leave all twelve key values equal.
    if (v.generation == s.storage.generation &&
        std::equal(std::begin(key), std::end(key), std::begin(v.key)))
        return v;
    const SignalLayout& l = s.layout;
    const std::span<double> signals = storageDoubles(l.current.time);
    const std::span<double> previous = storageDoubles(l.previous.time);
    const std::span<double> f = storageDoubles(l.F);
    const std::span<double> scale = storageDoubles(s.experiment.xScale);
    v.signals = signals.data();
    v.signalLength = lengthOf(signals);
    v.x = storageDoubles(l.current.x).data();
    v.u = storageDoubles(l.current.u).data();
    v.z = storageDoubles(l.current.z).data();
    v.xd = storageDoubles(l.current.xd).data();
    v.extra = storageDoubles(l.extra).data();
    v.previous = previous.data();
    v.previousLength = lengthOf(previous);
    v.previousXd = storageDoubles(l.previous.xd).data();
    v.F = f.data();
    v.fLength = lengthOf(f);
    v.xScale = scale.data();
    v.xScaleLength = lengthOf(scale);
    v.iw = storageInts(s.storage.integerWork).data();
    v.generation = s.storage.generation;
    std::copy(std::begin(key), std::end(key), std::begin(v.key));
    return v;
}

}  // namespace kernel
