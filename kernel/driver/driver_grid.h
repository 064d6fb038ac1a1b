#pragma once
// The driver's grid arithmetic: the next output time of the run's grid and
// the TOUT and TSTOP of the integrator call that goes there. Inline where
// the unit's step passes on every call (the equidistant grid, TOUT and
// TSTOP), the other grids out of line.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/state/kernel_state.h"

namespace kernel {
namespace detail {

inline bool fixedStepMethod(const KernelState& s) { return s.method.properties.fixedStep != 0; }

// tNext on the equidistant grid (the unit's): the output index's time, or
// the fixed steps' when a fixed-step method takes several per output; the
// next one when T lies within 2 teps of it, and the segment's end past its
// limit.
[[gnu::always_inline]] inline void equidistantTime(KernelState& s, const DriverSegment& segment) {
    DriverState& d = s.driver;
    const ExperimentGroup& e = s.experiment;
    std::int64_t k = d.outputIndex;
    double step = d.dtCom;
    std::int64_t m = 1;
    if (fixedStepMethod(s) && d.stepsPerCom >= 1 && e.MaxFixedStep > 0) {
        k *= d.stepsPerCom;
        step = e.MaxFixedStep;
        m = d.stepsPerCom;
    }
    d.tNext = d.tGridStart + static_cast<double>(k) * step;
    // The magnitude of T, so that the test also holds before time 0.
    if (std::abs(e.time - d.tNext) < std::abs(e.time) * 2 * e.teps) {
        ++d.outputIndex;
        d.tNext = d.tGridStart + static_cast<double>(k + m) * step;
    }
    if (d.tNext >= segment.endLimit) d.tNext = segment.end;
}

// tNext on the other grids; false when the model's step ends the run.
bool otherGridTime(KernelState& s, const DriverSegment& segment);

// TOUT and TSTOP from tNext and the pending event (eventKind 1 the output
// time first, 2 the event first, 3 both at once).
[[gnu::always_inline]] inline void setToutAndTstop(KernelState& s, const DriverSegment& segment) {
    DriverState& d = s.driver;
    const ExperimentGroup& e = s.experiment;
    const bool continued = d.eventContinued != 0;
    double tstop = e.dense < 3 ? d.tNext : segment.end;
    if (d.eventKind == 0) {
        d.TOUT = d.tNext;
    } else {
        const double W = d.tNext;
        const double X = d.tEvent;
        if (std::abs(W - X) <= std::abs(std::min(W, X)) * 2 * e.teps ||
            (X < W && fixedStepMethod(s) && e.evgrid == 1)) {
            d.eventKind = 3;
            d.TOUT = std::max(W, X);
            if (X < d.tEventLimit && d.tEventLimit < W) d.tEventLimit = W;
            d.tEvent = d.TOUT;
            if (e.dense >= 3 && !continued && d.TOUT <= d.tEventLimit)
                tstop = std::min(tstop, d.tEventLimit);
            if (fixedStepMethod(s) && e.evgrid == 0) d.eventKind = 2;
        } else if (W <= X) {
            d.TOUT = W;
            d.eventKind = 1;
            if (e.dense >= 3 && !continued) tstop = std::min(tstop, d.tEventLimit);
        } else {
            d.TOUT = X;
            d.eventKind = 2;
            if (!continued) tstop = std::min(tstop, d.tEventLimit);
        }
    }
    s.integrator.options(options::kTstop) = tstop + std::abs(tstop) * 100 * d.tol;
}

}  // namespace detail
}  // namespace kernel
