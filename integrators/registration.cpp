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

std::array<kernel::IntegrationMethod, kBuiltMethodCount> integrationMethods() {
    return {deabmMethod(),  lsodeMethod(),     lsodarMethod(), dopri5Method(),
            dopri8Method(), grk4tMethod(),     dasslMethod(),  odasslMethod(),
            mexxMethod(),   fixedStepMethod(), idasslMethod()};
}

}  // namespace integrators
