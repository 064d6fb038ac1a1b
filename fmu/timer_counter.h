#pragma once
// The clock of the model-side elapsed time, which a host may replace.

#include "fmu/model_services.h"

namespace fmu {

// Per process: the host's clock; null until a host sets one, never cleared.
struct HostTimerState {
    HostTimer hostTimer = nullptr;
};
HostTimerState& hostTimerState();

}  // namespace fmu
