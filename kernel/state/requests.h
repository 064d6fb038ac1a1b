#pragma once
// KernelState group "requests": inputs and the request, stop and status files.

#include <cstdint>
#include <memory>

namespace matfiles {
struct Atrajectory;
}

namespace kernel {

struct TrajectoryRelease {
    void operator()(matfiles::Atrajectory* trajectory) const noexcept;  // atrajDelete
};

struct RequestsGroup {
    // 1 while no input trajectory is in use: the inputs keep their values.
    int inputsLoading = 1;
    int nInputs = 0;  // model inputs found at loading
    // The loaded input file, its evaluation set up for the model's inputs.
    std::unique_ptr<matfiles::Atrajectory, TrajectoryRelease> inputTrajectory;
    int terminalFlag = 0;             // set by aadsTerminal, cleared by every aadsbs call
    int pollEveryCall = 0;            // 1: progress, request and stop handling at every call
    std::uint32_t highestRequest = 0; // highest request number of a "set" command; 0 none
    int stopRequested = 0;            // 1 once a "Stop" line was read; stays set
    int statusCallCounter = 0;        // calls since the last timed check
    int statusSuppressed = 0;         // set by the stand-alone main: no timed handling
    double fixedStepRate = 0;         // 1/MaxFixedStep of a fixed-step method, else 0
    // Set by the result rows: 1 after a row was written, and from the opening on
    // when no results are written. Gates the progress line of "status.".
    int resultRowWritten = 0;
};

}  // namespace kernel
