#pragma once
// KernelState group "experiment": copies of the experiment and method values
// of the run.

#include <cstdint>

namespace kernel {

// The communication grid (ExperimentGroup::grid).
namespace gridkind {
inline constexpr int kEquidistant = 1;      // StartTime + k Increment
inline constexpr int kVector = 2;           // the points of tgrid
inline constexpr int kIntegratorSteps = 3;  // the variable-step integrator's own steps
inline constexpr int kModel = 4;            // the model's increment
inline constexpr int kRealtime = 5;         // the realtime hook's clock
// Grids up to this one end at their end time; the others run until stopped.
inline constexpr int kLastWithEnd = kIntegratorSteps;
}  // namespace gridkind

struct ExperimentGroup {
    double StartTime = 0, StopTime = 0, Increment = 0, Tolerance = 0, MaxFixedStep = 0;
    double hmax = 0, hmin = 0, h0 = 0, teps = 0, eveps = 0, delaym = 0, tscale = 0;
    int nInterval = 0, Algorithm = 0;
    int nt = 0, evuord = 0, pdebug = 0, fmax = 0, ordmax = 0, eviter = 0, memkey = 0;
    int grid = 0, dense = 0, evgrid = 0, evu = 0, error = 0, jac = 0, xd0c = 0, f3 = 0,
        f4 = 0, f5 = 0, debug = 0, fexcep = 0, shared = 0;
    std::int64_t tgrid = 0;  // storage index of the time grid
    int ntgrid = 0;
    std::int64_t x = 0, xd = 0, xScale = 0;  // storage indices, DIM(1) doubles each
    int lprec = 0, lx = 0, lxd = 0, lu = 0, ly = 0, lz = 0, lw = 0, la = 0, lperf = 0,
        levent = 0, lres = 0, lshare = 0, lform = 0;
    double time = 0;     // current simulation time, passed to every model call
    double cpuTime = 0;  // CPU time of the run
};

// The form of the result file the next opening writes: nonzero a MAT file,
// 0 text.
inline void setResultForm(ExperimentGroup& e, int form) { e.lform = form; }

}  // namespace kernel
