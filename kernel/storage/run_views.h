#pragma once
// Views of the run's vectors for the code that runs once per model
// evaluation (callbacks, input signals, result rows): taken from the typed
// storage once and kept until the storage or the indices change, so a call
// makes no block lookup.

#include "kernel/state/vector_views.h"

namespace kernel {

struct KernelState;

// The views of the state's run vectors, taken again when they moved. A block
// that does not exist gives a null view and a length 0.
const RunViews& runViews(KernelState& state);

}  // namespace kernel
