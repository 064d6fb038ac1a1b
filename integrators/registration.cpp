#include "integrators/registration.h"

#include "integrators/dae/dassl.h"
#include "integrators/dae/idassl.h"
#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "integrators/fixed/fixed_step.h"
#include "integrators/ode/deabm.h"
#include "integrators/ode/dopri.h"
#include "integrators/ode/grk4t.h"
#include "integrators/ode/lsode.h"
#include "kernel/driver/method_table.h"

namespace integrators {

void registerIntegrators() {
    kernel::registerMethod(deabmMethod());
    kernel::registerMethod(lsodeMethod());
    kernel::registerMethod(lsodarMethod());
    kernel::registerMethod(dopri5Method());
    kernel::registerMethod(dopri8Method());
    kernel::registerMethod(grk4tMethod());
    kernel::registerMethod(dasslMethod());
    kernel::registerMethod(odasslMethod());
    kernel::registerMethod(mexxMethod());
    kernel::registerMethod(fixedStepMethod());
    kernel::registerMethod(idasslMethod());
}

}  // namespace integrators
