#pragma once
// The run record: everything a run needs besides the model, as the simulator
// input file carries it (class "Atalsker"): the experiment, the method's
// tuning values, the output flags, the time grid, the model dimensions and the
// initial-value table with its names and descriptions. The kernel state keeps
// one (FilesGroup::run); kernel/storage/atalsker.h creates, copies and clears them.
//
// Member initializers are the defaults of a new record. The record owns its
// four arrays; each has ntgrid or ni elements when it is present and is null
// for none. Copies are deep (atalskerCopy); the record itself is move-only.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/state/signals.h"

namespace kernel {

// Field order is the order of the file matrix "experiment".
struct ExperimentRecord {
    double StartTime = 0;
    double StopTime = 0;
    double Increment = 0;       // communication step, used when > 0
    std::int32_t nInterval = 100;  // communication intervals, used when > 0
    double Tolerance = 1e-4;
    double MaxFixedStep = 0;    // largest fixed step, used when > 0
    std::int32_t Algorithm = 8;  // number in the method catalogue; 8 DASSL
};

// Field order is the order of the 27 values of the file matrix "method".
struct MethodRecord {
    std::int32_t grid = 1;  // 1 equidistant, 2 tgrid, 3 integrator steps, 4 model, 5 real time
    std::int32_t nt = 1;
    std::int32_t dense = 3;
    std::int32_t evgrid = 1;
    std::int32_t evu = 1;
    std::int32_t evuord = 0;
    std::int32_t error = 0;
    std::int32_t jac = 0;
    std::int32_t xd0c = 0;
    std::int32_t f3 = 0;
    std::int32_t f4 = 0;
    std::int32_t f5 = 0;
    std::int32_t debug = 0;
    std::int32_t pdebug = 100;
    std::int32_t fmax = 0;
    std::int32_t ordmax = 0;
    double hmax = 0;
    double hmin = 0;
    double h0 = 0;
    double teps = 2e-14;
    double eveps = 1e-10;
    std::int32_t eviter = 20;
    double delaym = 1e-6;
    std::int32_t fexcep = 1;
    double tscale = 1.0;
    std::int32_t shared = 1;
    std::int32_t memkey = 2473;
};

// The 13 output flags, in the order of the file matrix "settings".
struct OutputFlags {
    std::int32_t lprec = 0;
    std::int32_t lx = 1;
    std::int32_t lxd = 0;
    std::int32_t lu = 0;
    std::int32_t ly = 1;
    std::int32_t lz = 0;
    std::int32_t lw = 1;
    std::int32_t la = 1;
    std::int32_t lperf = 0;
    std::int32_t levent = 0;
    std::int32_t lres = 1;
    std::int32_t lshare = 0;
    std::int32_t lform = 1;
};
inline constexpr int kOutputFlagCount = 13;

struct Atalsker {
    ExperimentRecord experiment;
    MethodRecord method;
    OutputFlags flags;
    std::int32_t ntgrid = 0;
    std::unique_ptr<double[]> tgrid;  // ntgrid communication points (grid 2)
    std::int32_t ndp = 0, nip = 0, nlp = 0, np = 0, nx = 0, nu = 0, ny = 0, nw = 0;
    std::int32_t ni = 0;  // rows of the initial-value table
    std::unique_ptr<std::string[]> initialName;
    // A string parameter's row holds its value here, every other row its
    // description. Null: the record has no descriptions.
    std::unique_ptr<std::string[]> initialDescription;
    std::unique_ptr<InitialValueRow[]> initialValues;
};

}  // namespace kernel
