/*
 * Passes the integration methods' records to a caller's callback, one call after another in a
 * fixed order, and keeps no state of its own. A method without a call in this list never reaches
 * `accept` through this function.
 */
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

namespace integrators {

void forEachIntegrationMethod(void (*accept)(const kernel::IntegrationMethod& record)) {
    accept(deabmMethod());
    accept(lsodeMethod());
    accept(lsodarMethod());
    accept(dopri5Method());
    accept(dopri8Method());
    accept(grk4tMethod());
    accept(dasslMethod());
    accept(odasslMethod());
    accept(mexxMethod());
    accept(fixedStepMethod());
    accept(idasslMethod());
}

}  // namespace integrators
