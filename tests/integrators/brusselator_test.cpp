#include "tests/integrators/brusselator_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel/state/kernel_state.h"

namespace {

using brusselator::Method;

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// The band difference Jacobian perturbs several columns at once; the
// integration must come out as with the dense one, and the three methods
// must agree on the solution.
TEST(Brusselator, BandAndDenseJacobiansAgreeForEveryMethod) {
    kernel::resetKernelState(0);
    for (const int n : {20, 100}) {
        const brusselator::Result reference = brusselator::solve(Method::Dassl, n, false, 1e-8);
        for (const Method method : {Method::Dassl, Method::Lsode, Method::Lsodar}) {
            SCOPED_TRACE(testing::Message() << brusselator::methodName(method) << " n=" << n);
            const brusselator::Result dense = brusselator::solve(method, n, false, 1e-6);
            const brusselator::Result band = brusselator::solve(method, n, true, 1e-6);
            ASSERT_EQ(dense.fatal, 0);
            ASSERT_EQ(band.fatal, 0);
            EXPECT_EQ(dense.negativeIdid, 0);
            EXPECT_EQ(band.negativeIdid, 0);
            EXPECT_EQ(band.steps, dense.steps);
            EXPECT_EQ(band.jacobians, dense.jacobians);
            // A band Jacobian takes 2 ML + MU + 1 evaluations instead of n.
            if (band.jacobians > 0) {
                EXPECT_LT(band.evaluations, dense.evaluations);
            }
            EXPECT_LT(largestDifference(band.y, dense.y), 1e-9);
            EXPECT_LT(largestDifference(band.y, reference.y), 1e-3);
        }
    }
}

}  // namespace
