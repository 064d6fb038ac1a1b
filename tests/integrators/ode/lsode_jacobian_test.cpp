// The LSODAR iteration matrix by the model's column groups against the plain
// column-by-column differences.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

int evaluations = 0;

// f1 = -y1^2 + y2, f2 = -3 y2, f3 = -y3^3 + y2: columns 1 and 3 share no row.
int rhs(int*, double*, double* y, double* f, double*, int*) {
    ++evaluations;
    f[0] = -y[0] * y[0] + y[1];
    f[1] = -3.0 * y[1];
    f[2] = -y[2] * y[2] * y[2] + y[1];
    return 0;
}

class LsodarMatrix : public testsupport::FreshKernelState {
protected:
    // PRJA at y = (1, 2, 3); the factored matrix, PDNORM and NFE.
    struct Result {
        std::vector<double> wm;
        double pdnorm = 0;
        int nfe = 0;
    };
    Result form() {
        integrators::LsodeGroup& s = integrators::lsodeGroup(
            kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()));
        s.N = 3;
        s.H = 0.1;
        s.EL0 = 1.0;
        s.UROUND = 1e-14;
        s.MITER = 2;
        s.NFE = 0;
        s.TN = 0;
        int neq = 3, nyh = 3;
        std::vector<double> y = {1, 2, 3}, yh(6, 0.0), ewt = {1e6, 1e6, 1e6}, ftem(3), savf(3);
        int ctx[3] = {};
        double t = 0;
        (void)rhs(ctx, &t, y.data(), savf.data(), nullptr, nullptr);
        Result r;
        r.wm.assign(11, 0.0);
        r.wm[0] = std::sqrt(1e-14);
        std::vector<int> iwm(23, 0);
        kernel::IntegratorCall call{.methodStates = &kernel::groupOf<kernel::MethodStates>(state())};
        call.services.jacobianTables = &kernel::modelJacobianTables;
        EXPECT_EQ(integrators::PRJA(call, &neq, y.data(), yh.data(), &nyh, ewt.data(), ftem.data(),
                                    savf.data(), r.wm.data(), iwm.data(), nullptr, nullptr, ctx,
                                    rhs, nullptr),
                  0);
        EXPECT_EQ(s.IERPJ, 0);
        EXPECT_EQ(y, (std::vector<double>{1, 2, 3}));  // restored
        r.pdnorm = s.PDNORM;
        r.nfe = s.NFE;
        return r;
    }
};

TEST_F(LsodarMatrix, GroupedDifferencesGiveThePlainMatrixWithFewerEvaluations) {
    // The evaluation at the point and one per column, or per group.
    const Result plain = form();
    EXPECT_EQ(plain.nfe, 4);
    // Groups {1, 3} and {2}; per group the column of each row.
    std::vector<int> groups = {2, 2, 1, 3, 1, 2};
    std::vector<int> rows = {1, 0, 3, 2, 2, 2};
    std::vector<double> saved(3);
    auto& table = kernel::currentKernelState().entry.table;
    table.jacobianGroups = groups.data();
    table.jacobianRows = rows.data();
    table.jacobianSave = saved.data();
    const Result grouped = form();
    EXPECT_EQ(grouped.nfe, 3);
    for (std::size_t i = 2; i < 11; ++i) EXPECT_NEAR(grouped.wm[i], plain.wm[i], 1e-8) << i;
    EXPECT_NEAR(grouped.pdnorm, plain.pdnorm, 1e-8 * plain.pdnorm);
    // Row sums of |J| weighted alike: max(2 + 1, 3, 27 + 1) = 28.
    EXPECT_NEAR(plain.pdnorm, 28.0, 1e-5);
    // G = N is no grouping.
    groups[0] = 3;
    EXPECT_EQ(form().nfe, 4);
    table = {};
}

}  // namespace
