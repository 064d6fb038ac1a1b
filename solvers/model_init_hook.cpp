/*
 * Supplies an initialization hook that does nothing and always returns 0.
 */
#include "solvers/model_init_hook.h"

namespace solvers {

int dsModelInitHook() { return 0; }

}  // namespace solvers
