#pragma once
// Delay buffers of the model's delay() calls.

namespace modellib {

struct DelayGroup {
    int lastDelay = -1;
    int lastDerivativeDelay = -1;
    int nextMaxid = 0;
    int maxidCount = 0;
    int maxidMode = 1;
};

}  // namespace modellib
