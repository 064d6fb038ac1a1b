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
#include "kernel/driver/integrator_drivers.h"
#include "kernel/driver/method_catalogue.h"

namespace integrators {

void registerIntegrators() {
    kernel::IntegratorEntries& entries = kernel::integratorEntries();
    entries.RPDAA1 = &RPDAA1;
    entries.RPDAB1 = &RPDAB1;
    entries.RPDAA1I = &RPDAA1I;
    entries.workLengths[kernel::kMethodIdassl] = &idasslWorkLengths;
    entries.workLengths[kernel::kMethodDassl] = &dasslWorkLengths;
    entries.RPDOF1 = &RPDOF1;
    for (int m = kernel::kMethodEuler; m <= kernel::kMethodRkfix4; ++m)
        entries.workLengths[m] = &fixedStepWorkLengths;
    entries.mexxIntegrate = &mexxIntegrate;
    entries.RPDOA1 = &RPDOA1;
    entries.workLengths[kernel::kMethodDeabm] = &deabmWorkLengths;
    entries.RPDOL1 = &RPDOL1;
    entries.RPDOM1 = &RPDOM1;
    entries.RPDOB1 = &RPDOB1;
    entries.workLengths[kernel::kMethodLsode1] = &lsodeWorkLengths;
    entries.workLengths[kernel::kMethodLsode2] = &lsodeWorkLengths;
    entries.RPDOC1 = &RPDOC1;
    entries.workLengths[kernel::kMethodLsodar] = &lsodarWorkLengths;
    entries.workLengths[kernel::kMethodDopri5] = &dopriWorkLengths;
    entries.workLengths[kernel::kMethodDopri8] = &dopriWorkLengths;
    entries.RPDOR1 = &RPDOR1;
    entries.workLengths[kernel::kMethodGrk4t] = &grk4tWorkLengths;
    entries.RPDAC1 = &RPDAC1;
    entries.RPDAB1O = &RPDAB1O;
    entries.workLengths[kernel::kMethodOdassl] = &odasslWorkLengths;
    entries.workLengths[kernel::kMethodMexx] = &mexxWorkLengths;
}

}  // namespace integrators
