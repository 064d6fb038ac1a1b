#pragma once
// KernelState group "diagnostics": the diagnostics counters and the
// diagnostics and event-log files (kernel/files/diagnostics.h works on it).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kernel {

struct DiagnosticsCounter {
    int limitStepsize = 0;
    int dominateError = 0;
    int exceedsTenPercent = 0;
};

// The fields of the diagnostics group, reset as a whole.
struct DiagnosticsFields {
    std::vector<DiagnosticsCounter> counters;  // empty: no counters
    int n = 0;
    int diagnosticsOpened = 0;
    std::FILE* diagnosticsStream = nullptr;
    std::int64_t diagnosticsFlushTime = 0;
    int eventLogOpened = 0;
    std::FILE* eventLogStream = nullptr;
    int iteration = 0;
    int eventMaxima[3] = {};
    int failureMark = 0;
    // Names of the iteration variables that follow the states.
    std::vector<std::optional<std::string>> iterationNames;
    int namesRegistered = 0;
    int firstIterationIndex = -1;
    std::int64_t eventLogFlushTime = 0;
    // Tags of the nonlinear systems, entry i for system i + 1.
    std::vector<std::optional<std::string>> tagNames;
    int tagCount = -1;
    int tagsRegistered = 0;
    int skipCell = 0;  // 1: the next iteration end is not written
};

// Destroying the group closes its open files.
struct DiagnosticsGroup : DiagnosticsFields {
    DiagnosticsGroup() = default;
    ~DiagnosticsGroup();
    DiagnosticsGroup(const DiagnosticsGroup&) = delete;
    DiagnosticsGroup& operator=(const DiagnosticsGroup&) = delete;
};

}  // namespace kernel
