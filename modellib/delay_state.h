#pragma once
// The run's delay group: the delay tables of the model's delay() calls
// (modellib/delay.h works on them). Reached through delayGroup().

#include <memory>

#include "kernel/state/instance.h"

namespace modellib {

inline constexpr int kDelayRows = 2000;  // rows of each of the two tables
inline constexpr int kMaxidRows = 1000;  // rows of the maxid table

// One ring of samples: the times run ascending from first to last in ring order.
struct DelayBuffer {
    double* times = nullptr;   // ring of sample times (size elements)
    double* values = nullptr;  // ring of sample values, right after the times
    double maxDelay = 0;       // delay time of the latest evaluation (see the functions)
    int size = 0;              // capacity; never changes
    int first = 0;             // oldest sample
    int current = 0;           // cursor of the latest search
    int last = 0;              // newest sample
    std::unique_ptr<double[]> block;  // owns times and values (2 * size doubles)
};

struct DelayGroup {
    DelayBuffer delays[kDelayRows];            // ordinary, discrete and spatial buffers
    DelayBuffer derivativeDelays[kDelayRows];  // 5-sample derivative buffers
    int lastDelay = -1;            // highest row in use of delays, -1 none
    int lastDerivativeDelay = -1;  // highest row in use of derivativeDelays, -1 none
    int nextMaxid = 0;             // next maxid id to hand out
    int maxidCount = 0;            // maxid buffers allocated
    int maxidMode = 1;             // 1 while maxid calls allocate, 0 afterwards
    // The maxid buffers have rows of their own, so that they never share a row
    // with an ordinary delay.
    DelayBuffer maxidDelays[kMaxidRows];

    // Model starts the group has seen (the run's start adapter counts them).
    int startsSeen = 0;

    // Closes the maxid allocation (at the first use after the model started):
    // the next evaluation hands out the same ids from 0.
    void endMaxidAllocation() {
        maxidMode = 0;
        nextMaxid = 0;
    }
};

// The group of the run s (closes the maxid allocation after a model start).
DelayGroup& delayGroup(kernel::KernelState& s);
inline DelayGroup& delayGroup() { return delayGroup(kernel::currentKernelState()); }

}  // namespace modellib
