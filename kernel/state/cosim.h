#pragma once
// KernelState group "cosim": buffers of the co-simulation road.

#include <array>
#include <vector>

namespace kernel {

struct CosimBuffers {
    int eventContinued = 0;  // 1 once the model answered an event with -995
    std::vector<double> previousOutputs;  // outputs at the end of the latest integrator step
    double previousOutputsTime = 0;
    void* sparseSolver = nullptr;  // the sparse-solver handle; none is ever created
    int sparseFlags[2] = {};       // first factorisation, structure analysis
    // The DASSL root check evaluated the model at rootCheckTime; the output
    // point at that time skips its extra evaluation and clears the mark.
    int rootCheckEvaluated = 0;
    double rootCheckTime = 0;
    // Input derivatives given by the host: order array 0 holds u at the base
    // time, array i the i-th time derivatives (nu elements each; empty: not
    // given). The inputs are continued inside a step as a Taylor polynomial.
    static constexpr int kMaxInputOrder = 12;
    std::array<std::vector<double>, kMaxInputOrder + 1> inputDerivatives;
    int inputDerivativeOrder = 0;        // highest order given, 0 none
    double inputDerivativeBaseTime = 0;  // start of the communication step
    double inputDerivativeLastTime = 0;  // last time the polynomial was evaluated
    std::vector<double> inputTaylorWork;  // nu values, made on first use
};

}  // namespace kernel
