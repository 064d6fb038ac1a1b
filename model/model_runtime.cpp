/*
 * Chooses the time event block a model call works on, preferring the record's own pointer.
 */
#include "model/model_runtime.h"

#include "kernel/state/model_views.h"

namespace model {

double* modelTimeEventBlock(ModelInstance* instance) {
    ModelInstance& m = instance != nullptr ? *instance : defaultModelInstance();
    return m.timeEvents != nullptr ? m.timeEvents : kernel::getTimeEventBlock();
}

}  // namespace model
