#pragma once
// KernelState group "driverViews": views of the vectors the integration
// driver hands the integrators (besides the signal vectors of
// kernel/state/vector_views.h), taken again only when the typed storage
// generation moved (it moves with the indices), so an output point makes no
// block lookup.

#include <cstdint>

#include "kernel/state/integrator_call.h"

namespace kernel {

// The vectors themselves; the driver's own record of the run's vectors
// (kernel/driver/integration_driver_impl.h) carries them as they are.
struct IntegratorVectorViews {
    double* Y = nullptr;
    double* YPRIME = nullptr;
    double* RTOL = nullptr;
    double* ATOL = nullptr;
    double* RWORK = nullptr;
    int* IWORK = nullptr;
    int* JCROSS = nullptr;
    int* JROOT = nullptr;
    double* tgrid = nullptr;
    int tgridLength = 0;
};

// What the driver hands around: the integrator's vectors, the signal
// vectors and their parts.
struct DriverVectors : IntegratorVectorViews {
    double* signals = nullptr;  // from the time element
    double* x = nullptr;
    double* u = nullptr;
    double* y = nullptr;
    double* z = nullptr;
    double* w = nullptr;
    double* xd = nullptr;
    double* previous = nullptr;  // the previous signals, same layout up to xd
    double* previousX = nullptr;
    double* previousU = nullptr;
    double* previousY = nullptr;
    double* previousZ = nullptr;
    double* previousW = nullptr;
    double* previousXd = nullptr;
    int previousLength = 0;  // elements of the previous signals
    double* F = nullptr;
    double* xScale = nullptr;
    // Y, x and xScale exist; YPRIME and xd exist: the states and their
    // derivatives can be scaled.
    bool statesScaled = false;
    bool derivativesScaled = false;
};

struct DriverViews : DriverVectors {
    std::uint64_t generation = 0;  // 0: never taken
    // The argument record of the integrator call with these views and the
    // addresses of the state's own members; the driver sets the method and
    // the root flag, which the run may change, on each call.
    IntegratorCall call;
};

}  // namespace kernel
