#pragma once
// The clock of the model-side elapsed time, which a host may replace.

#include "model/model_services.h"

namespace model {

// Per process: the host's clock; null until a host sets one, never cleared.
struct HostTimerState {
    HostTimer hostTimer = nullptr;
};
HostTimerState& hostTimerState();

}  // namespace model
