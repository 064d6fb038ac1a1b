// The output times of the grids but the equidistant one: a time vector, the
// model's own step, the realtime clock and the integrator's steps.

#include "kernel/driver/driver_grid.h"

#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/state/driver_views.h"
#include "numerics/numeric_base.h"

namespace kernel {
namespace detail {
namespace {

void gridVectorTime(KernelState& s, const DriverSegment& segment) {
    DriverState& d = s.driver;
    const DriverVectors& v = s.driverViews;
    ++d.gridVectorIndex;
    const std::int64_t k = d.gridVectorIndex - s.experiment.tgrid;
    // Past the last element the grid ends at its end.
    d.tNext = (v.tgrid != nullptr && k >= 0 && k < v.tgridLength) ? v.tgrid[k] : segment.end;
}

// False when the model's step is not positive (the run ends).
bool modelGridTime(KernelState& s) {
    DriverState& d = s.driver;
    const ExperimentGroup& e = s.experiment;
    const double old = d.dtCom;
    int given = 0;
    double step = 0;
    blo3GetGridStep(&given, &step);
    d.dtCom = step;
    if (!(d.dtCom > 0)) return false;
    GridState& gs = s.gridState;
    if (d.dtCom != old) {
        gs.gridStepCounter = 1;
        gs.gridStartTime = e.time;
    } else {
        ++gs.gridStepCounter;
    }
    const double count = static_cast<double>(gs.gridStepCounter);
    if (fixedStepMethod(s) && e.MaxFixedStep != 0) {
        // At least one fixed step per model step, or tNext never moves.
        const int steps = numerics::roundedCount(d.dtCom / e.MaxFixedStep);
        d.tNext = gs.gridStartTime + count * steps * e.MaxFixedStep;
    } else {
        d.tNext = gs.gridStartTime + count * d.dtCom;
    }
    return true;
}

}  // namespace

bool otherGridTime(KernelState& s, const DriverSegment& segment) {
    DriverState& d = s.driver;
    switch (s.experiment.grid) {
        case gridkind::kVector: gridVectorTime(s, segment); break;
        case gridkind::kModel:
            if (!modelGridTime(s)) return false;
            break;
        case gridkind::kRealtime: d.tNext = s.gridState.nextHardwareTime; break;
        case gridkind::kIntegratorSteps: d.tNext = segment.end; break;
        default: equidistantTime(s, segment); break;
    }
    // Each communication step of the co-simulation ends its own segment.
    if (s.files.fmuMode != 0 && d.tNext >= segment.endLimit) d.tNext = segment.end;
    return true;
}

}  // namespace detail
}  // namespace kernel
