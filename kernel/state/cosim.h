#pragma once
// KernelState group "cosim": buffers of the co-simulation road.

#include <vector>

namespace kernel {

struct CosimBuffers {
    int eventContinued = 0;  // 1 once the model answered an event with -995
    std::vector<double> previousOutputs;  // outputs at the end of the latest integrator step
    double previousOutputsTime = 0;
    void* sparseSolver = nullptr;  // the sparse-solver handle; none is ever created
    int sparseFlags[2] = {};       // first factorisation, structure analysis
};

}  // namespace kernel
