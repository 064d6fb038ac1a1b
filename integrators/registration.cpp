#include "integrators/registration.h"

#include "integrators/dae/dassl.h"
#include "integrators/ode/lsode.h"
#include "kernel/integrator_drivers.h"

namespace integrators {

void registerIntegrators() {
    kernel::IntegratorEntries& entries = kernel::integratorEntries();
    entries.RPDAA1 = &RPDAA1;
    entries.RPDOB1 = &RPDOB1;
}

}  // namespace integrators
