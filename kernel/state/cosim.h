#pragma once
// KernelState group "cosim": buffers of the co-simulation road.

namespace kernel {

struct CosimBuffers {
    int eventContinued = 0;  // 1 once the model answered an event with -995
};

}  // namespace kernel
