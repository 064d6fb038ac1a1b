/*
 * Empties the function stack and the pools that hold temporary results.
 */
#include "modellib/model_call.h"

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"

namespace modellib {

void startModelCall() {
    kernel::clearFunctionStack();
    resetTemporaryPools();
}

}  // namespace modellib
