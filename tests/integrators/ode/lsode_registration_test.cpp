// The Nordsieck drivers reached through the integration driver by the
// methods' names, on the beam.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "integrators/ode/lsode.h"
#include "integrators/registration.h"
#include "kernel/integration_driver.h"
#include "kernel/integrator_drivers.h"
#include "kernel/kernel_state.h"
#include "kernel/method_catalogue.h"
#include "kernel/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using testsupport::CapturedLog;

class NordsieckRegistration : public testsupport::DriverFixture {};

TEST_F(NordsieckRegistration, EachNameDrivesTheBeam) {
    integrators::registerIntegrators();
    const kernel::IntegratorEntries& e = kernel::integratorEntries();
    EXPECT_EQ(e.RPDOB1, &integrators::RPDOB1);
    EXPECT_EQ(e.RPDOC1, &integrators::RPDOC1);
    EXPECT_EQ(e.workLengths[kernel::kMethodLsode1], &integrators::lsodeWorkLengths);
    EXPECT_EQ(e.workLengths[kernel::kMethodLsode2], &integrators::lsodeWorkLengths);
    EXPECT_EQ(e.workLengths[kernel::kMethodLsodar], &integrators::lsodarWorkLengths);
    struct Case {
        const char* name;
        int method;
    };
    for (const Case c : {Case{"LSODE1", kernel::kMethodLsode1}, Case{"LSODE2", kernel::kMethodLsode2},
                         Case{"LSODAR", kernel::kMethodLsodar}}) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        int selected = 0;
        ASSERT_EQ(setUpRun([&](kernel::KernelState& s) {
                      s.experiment.nInterval = 10;
                      char name[8];
                      std::memset(name, ' ', sizeof name);
                      std::memcpy(name, c.name, std::strlen(c.name));
                      const int number = 0, mode = 1;
                      int status = -1;
                      kernel::aadsMethodSelect(&number, name, &mode, &status, 8);
                      selected = s.experiment.Algorithm;
                  }),
                  0)
            << log.all();
        EXPECT_EQ(selected, c.method);
        const std::vector<testsupport::DriverReturn> r = runToEnd();
        ASSERT_EQ(r.size(), 12u) << log.all();
        EXPECT_EQ(r.back().status, 1);
        for (int k = 0; k <= 10; ++k) EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(k)].t, k * 0.1);
        EXPECT_DOUBLE_EQ(kernel::storageDoubles(state().layout.current.x)[0], 1.0);
        EXPECT_EQ(state().driver.runStatus, 1);
        EXPECT_EQ(log.all(), "");
        EXPECT_EQ(kernel::getRunFlagsBlock()[3], 0);
        kernel::aadsFreeAll();
    }
}

}  // namespace
