#pragma once
// The records the DSblock utilities fill while the model's blockB runs: the
// block description and the counts of the signal and parameter definitions
// (part of the dimension group).

#include <cstdint>

#include "kernel/state/blank_text.h"

namespace kernel {

struct DescriptionGroup {
    int analyticJacobian = 0;  // DSblock INFO, third element
    int dim[16] = {};          // DIM(1..16)
    int sig[6] = {};           // SIG(1..6)
    int stepEvents = 0;        // DSblock INFO, second element
    BlankText<8> blockName;
    int modelType = 0;          // DSblock INFO, first element: 0 ODE, 1 DAE, 2 HDAE, 3 inline
    int instantiationType = 0;  // the first element of the first information call
};

// Categories G = 1..7: X, U, Y, Z, W, D, A.
inline constexpr int kSignalCategories = 7;

struct SignalDefinitionGroup {
    int signalsDefined[kSignalCategories] = {};
    int elementsDefined[kSignalCategories] = {};
    int signalsAnnounced[kSignalCategories] = {};
    int elementsAnnounced[kSignalCategories] = {};
    int errorFlag = 0;
    int mode = 0;  // 0 count only, -1 declare into the signal table
    int totalSignals = 0;   // 1 + all announced signals
    int totalElements = 0;  // 1 + all announced elements
    int cumulativeSignals[6] = {};
    int tableCreated = 0;  // a signal table of ours is live
};

struct ParameterDefinitionGroup {
    BlankText<8> blockName;
    int announced = 0;                // SIG(6)
    int elementsAnnounced[5] = {};    // by type code -1..3
    int largestNdim = 0;
    int errorFlag = 0;
    int mode = 0;
    int defined = 0;
    int elementsDefined[5] = {};      // by type code -1..3
    int blockIdentifier = 0;
    int totalElements = 0;            // DP + IP + LP
    int dp = 0, ip = 0, lp = 0;
    // The vectors this module allocated and has not released yet, by indices
    // of its own: the set-up clears the storage group's copies when it starts.
    int realAllocated = 0, integerAllocated = 0, logicalAllocated = 0;
    std::int64_t realVector = 0, integerVector = 0, logicalVector = 0;
    int entriesLive = 0;  // signal-table parameter entries to release
};

struct DsblockDefinitionGroups {
    DescriptionGroup description;
    SignalDefinitionGroup signalDefinitions;
    ParameterDefinitionGroup parameterDefinitions;
};

}  // namespace kernel
