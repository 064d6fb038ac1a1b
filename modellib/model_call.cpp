#include "modellib/model_call.h"

#include "kernel/model_errors.h"

namespace modellib {

void startModelCall() { kernel::clearFunctionStack(); }

}  // namespace modellib
