#pragma once
// KernelState group "exchange": what a step exchanges with a co-simulation
// host: the input derivatives the host gave (the input signals continue the
// inputs from them) and the outputs at the end of the latest integrator step
// (the integrator callbacks keep them for the output derivatives).

#include <array>
#include <vector>

namespace kernel {

struct HostExchangeGroup {
    std::vector<double> previousOutputs;  // outputs at the end of the latest integrator step
    double previousOutputsTime = 0;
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
