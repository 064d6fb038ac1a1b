// The work lengths of ODASSL (method 9) and MEXX (method 10): what the
// catalogue allocates once they are registered, and that their drivers
// accept what was allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "integrators/registration.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/work_lengths.h"

namespace {

class HdaeLengths : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
    void TearDown() override {
        kernel::aadsMethodFree();
        FreshKernelState::TearDown();
    }
};

using Case = testsupport::WorkCase;

// ODASSL: LIW NT + 22, LRW (b + 3) N + NT (NT + 3) + 40, or + 3 NZ + 50 with
// indicator functions. MEXX: LIW D, LRW D (D + c + 5) + 1 for an ODE model
// (D = N), c = 24 unless ordmax limits it, at least 2.
TEST_F(HdaeLengths, CatalogueAllocatesTheMethodsLengths) {
    const Case cases[] = {
        {9, 3, 2, 2, 0, 25, 98},  {9, 0, 0, 0, 0, 22, 40},   {9, 4, 0, 0, 0, 26, 100},
        {9, 2, 0, 0, 2, 24, 60},  {10, 3, 2, 2, 0, 3, 97},   {10, 0, 0, 0, 0, 0, 1},
        {10, 2, 0, 0, 1, 2, 19},  {10, 2, 0, 0, 30, 2, 63},  {10, 2, 0, 0, 16, 2, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::workCaseLabel(c));
        auto& s = state();
        ASSERT_NO_FATAL_FAILURE(testsupport::expectWorkArrays(s, c));
        if (c.nx == 0) continue;
        if (c.method == 9 && c.nz == 0) {
            const int maxord = c.ordmax > 0 ? std::min(c.ordmax, 5) : 5;
            const integrators::OdasslNeeds needs = integrators::odasslNeeds(c.nx, c.nx, maxord);
            EXPECT_EQ(needs.lrw, c.lrw);
            EXPECT_EQ(needs.liw, c.liw);
        }
        if (c.method == 10) {
            const int kmax = integrators::mexxColumnLimit(c.ordmax > 0 ? 1 : 0,
                                                          std::max(c.ordmax, 2));
            if (kmax < 5) continue;  // the driver refuses such a column limit
            const integrators::MexxNeeds needs = integrators::mexxNeeds(c.nx, 0, 0, kmax);
            EXPECT_LE(needs.lrw, c.lrw);
            EXPECT_EQ(needs.liw, c.liw);
        }
    }
}

// With constraint parts the split record sizes MEXX's arrays, and the
// driver's need stays within them.
TEST(MexxLengths, ConstraintPartsStayWithinTheAllocation) {
    for (int ordmax : {0, 10, 11, 16, 24, 30}) {
        for (const auto& sizes : {std::array<int, 3>{4, 1, 1}, std::array<int, 3>{3, 2, 0},
                                  std::array<int, 3>{1, 0, 3}}) {
            SCOPED_TRACE(ordmax);
            kernel::WorkLengthInputs in;
            in.method = kernel::kMethodMexx;
            in.ordmax = ordmax;
            in.hdae[0] = sizes[0];
            in.hdae[3] = sizes[1];
            in.hdae[4] = sizes[2];
            const kernel::WorkLengths w = integrators::mexxWorkLengths(in);
            const int kmax = integrators::mexxColumnLimit(ordmax > 0 ? 1 : 0, std::max(ordmax, 2));
            const integrators::MexxNeeds needs =
                integrators::mexxNeeds(sizes[0], sizes[1], sizes[2], kmax);
            EXPECT_LE(needs.lrw, w.lrw);
            EXPECT_EQ(needs.liw, w.liw);
        }
    }
}

}  // namespace
