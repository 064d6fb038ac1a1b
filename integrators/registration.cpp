#include "integrators/registration.h"

#include "integrators/dae/dassl.h"
#include "integrators/dae/idassl.h"
#include "kernel/integrator_drivers.h"

namespace integrators {

void registerIntegrators() {
    kernel::IntegratorEntries& entries = kernel::integratorEntries();
    entries.RPDAA1 = &RPDAA1;
    entries.RPDAB1 = &RPDAB1;
    entries.RPDAA1I = &RPDAA1I;
}

}  // namespace integrators
