// The Nordsieck drivers reached through the integration driver by the
// methods' names, on the beam.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "integrators/ode/lsode.h"
#include "integrators/registration.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using testsupport::CapturedLog;

class NordsieckRegistration : public testsupport::DriverFixture {};

// Each method is picked by name alone and drives a fresh beam to its end, so a wrong record or
// name lookup fails under that method's trace.
TEST_F(NordsieckRegistration, EachNameDrivesTheBeam) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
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
                      // The name is blank-padded to eight characters and carries no terminating
                      // zero, so its length goes along as the last argument.
                      char name[8];
                      std::memset(name, ' ', sizeof name);
                      std::memcpy(name, c.name, std::strlen(c.name));
                      // The number is 0 in all three cases, so only the name can tell the methods
                      // apart.
                      const int number = 0, mode = 1;
                      int status = -1;
                      kernel::aadsMethodSelect(&number, name, &mode, &status, 8);
                      selected = s.experiment.Algorithm;
                  }),
                  0)
            << log.all();
        EXPECT_EQ(selected, c.method);
        const std::vector<testsupport::DriverReturn> r = runToEnd();
        // Eleven points, t = 0 to 1 in steps of 0.1, and a closing return with status 1 make
        // twelve.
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

namespace {

// LSODE's lengths are its driver's needs; LSODAR's cover its driver's need.
TEST(NordsieckLengths, CatalogueLengths) {
    kernel::WorkLengthInputs in;
    in.N = 7;
    in.NG = 2;
    for (int ordmax : {0, 3, 9}) {
        SCOPED_TRACE(ordmax);
        in.ordmax = ordmax;
        in.method = kernel::kMethodLsode1;
        // An ordmax of 0 sets no limit; 3 lowers both orders to 3, while 9 lowers a to 9 and
        // leaves b at 5.
        const int a = ordmax > 0 ? std::min(ordmax, 12) : 12;
        const int b = ordmax > 0 ? std::min(ordmax, 5) : 5;
        kernel::WorkLengths w = integrators::lsodeWorkLengths(in);
        EXPECT_EQ(w.lrw, integrators::lsodeNeeds(7, a, 0, 0, 0).lrw);
        EXPECT_EQ(w.liw, 20);
        in.method = kernel::kMethodLsode2;
        w = integrators::lsodeWorkLengths(in);
        // With b = 5 this is 7 * 16 + 22 = 134, with ordmax 3 it is 7 * 14 + 22 = 120.
        EXPECT_EQ(w.lrw, 7 * (7 + b + 4) + 22);
        EXPECT_EQ(w.liw, 27);
        in.method = kernel::kMethodLsodar;
        w = integrators::lsodarWorkLengths(in);
        // The run may use either method family, so the larger need counts; 14 is 2 N and 6 is 3
        // NG. Without a limit the two sides are 138 and 189.
        EXPECT_EQ(w.lrw, std::max<std::int64_t>((a + 4) * 7 + 6 + 20, (b + 14 + 4) * 7 + 6 + 22));
        EXPECT_GE(w.lrw, integrators::lsodarNeeds(7, a, b, 2, 0, 0, 2, false).lrw);
        EXPECT_EQ(w.liw, 27);
    }
}

}  // namespace
