#pragma once
// KernelState group "gridState": grid-4 and grid-5 state of the driver.

#include <cstdint>

namespace kernel {

struct GridState {
    double gridStartTime = 0;
    std::int64_t gridStepCounter = 0;
    double nextHardwareTime = 0;
    int realtimeStatus = 0;
    int outputStatus = 0;
};

}  // namespace kernel
