#pragma once
// The run's group of the run-record library, kept for both roads (the unit
// and the stand-alone simulator): whether the run is integrating, the model's
// external libraries, the host's stop time and the string parameters' value
// buffers. Every buffer is owned here and freed with the record. Reached
// through runfilesGroup().

#include <array>
#include <vector>

#include "kernel/state/kernel_state.h"

namespace runfiles {

// A string parameter's value buffer: 500 characters and the terminator.
inline constexpr int kStringParameterBufferSize = 501;

struct RunfilesGroup {
    // 0 not started, 1 running (or its terminal section pending); decides
    // how the end of the run releases it.
    int integrationState = 0;
    const char* const* libraryNames = nullptr;  // the model's null-terminated list (not owned)
    std::vector<void*> libraryHandles;          // the loaded external libraries
    int stopTimeUndefined = 0;  // 1: the host gave no stop time; steps are never clipped
    std::vector<std::array<char, kStringParameterBufferSize>> stringParameterBuffers;
};

inline RunfilesGroup& runfilesGroup(kernel::KernelState& s) {
    return s.runfiles.get<RunfilesGroup>();
}
inline const RunfilesGroup& runfilesGroup(const kernel::KernelState& s) {
    return s.runfiles.get<RunfilesGroup>();
}
inline RunfilesGroup& runfilesGroup() { return runfilesGroup(kernel::currentKernelState()); }

// What the owners of a run (the unit, the stand-alone program) tell the
// group: whether the run is integrating, the model's library list, a new
// run's stop-time question. The libraries themselves: model_libraries.h.
inline void setIntegrationState(kernel::KernelState& s, int state) {
    runfilesGroup(s).integrationState = state;
}
inline void setLibraryNames(kernel::KernelState& s, const char* const* names) {
    runfilesGroup(s).libraryNames = names;
}
inline void clearStopTimeUndefined(kernel::KernelState& s) { runfilesGroup(s).stopTimeUndefined = 0; }

}  // namespace runfiles
