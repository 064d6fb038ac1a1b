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

void keyOf(const KernelState& s, std::int64_t (&key)[kKeyCount]) {
    const DriverGroup& d = s.driver;
    const std::int64_t k[kKeyCount] = {d.signalTime, d.signalX,      d.signalU,
                                       d.signalZ,    d.signalXd,     d.signalExtra,
                                       d.previousTime, d.previousXd, d.fVector,
                                       s.experiment.xScale, d.nExtra, s.storage.integerWork};
    std::copy(std::begin(k), std::end(k), std::begin(key));
}

int lengthOf(std::span<const double> v) { return static_cast<int>(v.size()); }

}  // namespace

const RunViews& runViews(KernelState& s) {
    RunViews& v = s.driver.views;
    std::int64_t key[kKeyCount];
    keyOf(s, key);
    static_assert(sizeof(RunViews::key) / sizeof(std::int64_t) == kKeyCount);
    if (v.generation == s.storage.generation &&
        std::equal(std::begin(key), std::end(key), std::begin(v.key)))
        return v;
    const DriverGroup& d = s.driver;
    const std::span<double> signals = storageDoubles(d.signalTime);
    const std::span<double> previous = storageDoubles(d.previousTime);
    const std::span<double> f = storageDoubles(d.fVector);
    const std::span<double> scale = storageDoubles(s.experiment.xScale);
    v.signals = signals.data();
    v.signalLength = lengthOf(signals);
    v.x = storageDoubles(d.signalX).data();
    v.u = storageDoubles(d.signalU).data();
    v.z = storageDoubles(d.signalZ).data();
    v.xd = storageDoubles(d.signalXd).data();
    v.extra = storageDoubles(d.signalExtra).data();
    v.previous = previous.data();
    v.previousLength = lengthOf(previous);
    v.previousXd = storageDoubles(d.previousXd).data();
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
