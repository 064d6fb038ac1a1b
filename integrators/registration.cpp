#include "integrators/registration.h"

#include "integrators/dae/dassl.h"
#include "integrators/dae/mexx.h"
#include "integrators/fixed/fixed_step.h"
#include "integrators/ode/dopri.h"
#include "integrators/ode/lsode.h"
#include "kernel/integrator_drivers.h"

namespace integrators {

void registerIntegrators() {
    kernel::IntegratorEntries& entries = kernel::integratorEntries();
    entries.RPDAA1 = &RPDAA1;
    entries.workLengths[kernel::kMethodDassl] = &dasslWorkLengths;
    entries.RPDOF1 = &RPDOF1;
    entries.mexxIntegrate = &mexxIntegrate;
    entries.RPDOL1 = &RPDOL1;
    entries.RPDOM1 = &RPDOM1;
    entries.RPDOB1 = &RPDOB1;
    entries.workLengths[kernel::kMethodLsode1] = &lsodeWorkLengths;
    entries.workLengths[kernel::kMethodLsode2] = &lsodeWorkLengths;
    entries.RPDOC1 = &RPDOC1;
    entries.workLengths[kernel::kMethodLsodar] = &lsodarWorkLengths;
}

}  // namespace integrators
