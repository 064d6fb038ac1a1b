/*
 * Keeps a set of raw pointers and lengths to the run's vectors in the kernel state and hands out a
 * reference to it. runViews compares the generation stored with the views against that of the
 * storage. On a match it returns at once, otherwise refreshRunViews looks up each block again.
 */
#include "kernel/storage/run_views.h"

#include <span>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace {

int lengthOf(std::span<const double> v) { return static_cast<int>(v.size()); }

const RunViews& refreshRunViews(KernelState& s) {
    RunViews& v = s.vectorViews;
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
    // Recording the generation lets the next runViews call take the short path; with a stale
    // number here every call would repeat all the lookups.
    v.generation = s.storage.generation;
    return v;
}

}  // namespace

const RunViews& runViews(KernelState& s) {
    RunViews& v = s.vectorViews;
    // The indices change only with the storage generation (allocations,
    // releases and the set-up's own moves).
    if (v.generation == s.storage.generation) return v;
    return refreshRunViews(s);
}

}  // namespace kernel
