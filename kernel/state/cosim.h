#pragma once
// KernelState group "cosim": buffers of the co-simulation road. Every buffer
// is owned here and freed with the record.

#include <array>
#include <cstdint>
#include <vector>

namespace solvers {
struct SparseSolver;
}

namespace kernel {

// A string parameter's value buffer: 500 characters and the terminator.
inline constexpr int kStringParameterBufferSize = 501;
// The difference Jacobian's work vectors: nx, nx, ny, ny, nx, ny, nx+nu, nx+nu doubles.
inline constexpr int kJacobianWorkVectors = 8;

// States of the fixed-step check of a run to an absolute time.
inline constexpr int kFixedStepNotCompared = 0;
inline constexpr int kFixedStepMultiple = 2;
inline constexpr int kFixedStepReported = 3;

// The block a host's reads and writes of one vector reach: its address and
// the elements from `index` to the block's end, for the state `owner` at the
// storage generation it was found in (value_access).
struct HostBlockView {
    const void* owner = nullptr;
    std::uint64_t generation = 0;
    std::int64_t index = 0;
    double* first = nullptr;
    std::int64_t length = 0;
};

struct CosimBuffers {
    // 0 not started, 1 running (or its terminal section pending); decides
    // how the end of the run releases it.
    int integrationState = 0;
    int eventContinued = 0;  // 1 once the model answered an event with -995
    const char* const* libraryNames = nullptr;  // the model's null-terminated list (not owned)
    std::vector<void*> libraryHandles;          // the loaded external libraries
    int stopTimeUndefined = 0;  // 1: the host gave no stop time; steps are never clipped
    std::vector<std::array<char, kStringParameterBufferSize>> stringParameterBuffers;
    // The values of the run record's start-value rows as the instance was
    // made: a reset gives the parameters and inputs these back.
    std::vector<double> startValues;
    std::vector<double> previousOutputs;  // outputs at the end of the latest integrator step
    double previousOutputsTime = 0;
    int outputsCurrent = 0;  // 1: the last fixed step ended with an event query
    // The linearization A (nx x nx), B (nx x nu), C (ny x nx), D (ny x nu),
    // column by column, the sizes they were made for and the stale mark
    // (1: compute again).
    std::vector<double> jacobianA, jacobianB, jacobianC, jacobianD;
    std::array<std::vector<double>, kJacobianWorkVectors> jacobianWork;
    std::int64_t jacobianNx = 0, jacobianNu = 0, jacobianNy = 0;
    int jacobianStale = 0;
    // Fixed-step methods: the first communication step is still to come
    // (0) or taken (1); the step ends accumulated as start + sum of steps, so
    // that they do not drift; the check of a run to an absolute time.
    int fixedStepStarted = 0;
    double fixedStepEnd = 0;
    int fixedStepCheck = kFixedStepNotCompared;
    solvers::SparseSolver* sparseSolver = nullptr;  // never created in this system
    int sparseFlags[2] = {};  // first factorisation, structure analysis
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
    HostBlockView hostSignals, hostParameters;
};

}  // namespace kernel
