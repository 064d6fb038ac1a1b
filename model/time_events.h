#pragma once
// Time events, sample() and the crossing step prediction of the model-side
// runtime; the functions are declared in model/model_runtime.h. This header
// adds what the rest of the runtime (model_instance) needs of them.

#include "model/model_runtime.h"

namespace model {

// Per process, shared by every instance: the window and ratios of the
// crossing step prediction.
struct CrossingPredictionState {
    double previousCallTime = -1e30;
    double windowStart = -1e30;
    double windowEnd = -1e30;
    double ratio = 1;
    double previousRatio = 1;
    double factor = 1;
    double secondFactor = 1;
    double previousStepTime = -1e30;  // start of the step that just ended
};
CrossingPredictionState& crossingPrediction();
// Back to the values above.
void resetCrossingPrediction();

}  // namespace model
