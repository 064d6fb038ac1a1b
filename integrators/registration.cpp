#include "integrators/registration.h"

#include "integrators/dae/dassl.h"
#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "kernel/integrator_drivers.h"

namespace integrators {

void registerIntegrators() {
    kernel::IntegratorEntries& entries = kernel::integratorEntries();
    entries.RPDAA1 = &RPDAA1;
    entries.RPDAC1 = &RPDAC1;
    entries.mexxIntegrate = &mexxIntegrate;
}

}  // namespace integrators
