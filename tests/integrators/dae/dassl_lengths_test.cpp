// DASSL's work lengths: what the catalogue allocates for method 8 once DASSL
// is registered, and that the driver accepts what was allocated.

#include <gtest/gtest.h>

#include <string>

#include "integrators/dae/dassl.h"
#include "integrators/registration.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "solvers/services/registration.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

class DasslLengths : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
        solvers::registerSolverServices();  // the catalogue asks them for the sparse solver
        state().experiment.Algorithm = kernel::kMethodDassl;
    }
    void TearDown() override {
        kernel::clearStorageFailure();
        kernel::aadsMethodFree();
        solvers::sparseSolverGroup(state()).solver = nullptr;
        FreshKernelState::TearDown();
    }
    void size(int nx, int nz, int ordmax) {
        auto& s = state();
        s.sizes.nx = s.sizes.NEQ = nx;
        s.sizes.NG = s.sizes.nzMax = nz;
        s.experiment.ordmax = ordmax;
    }
};

// Dense matrix: LIW N + 20, LRW N (N + b + 4) + 40 with b = min(ordmax, 5)
// (5 without ordmax); with indicator functions 3 NZ + 10 more and always the
// full matrix; with a sparse-solver handle and no indicators no matrix.
TEST_F(DasslLengths, CatalogueAllocatesDasslsLengths) {
    struct Case {
        const char* name;
        int nx, nz, ordmax;
        bool sparse;
        int liw, lrw;
    };
    const Case cases[] = {
        {"N 3, NZ 2", 3, 2, 0, false, 23, 92},
        {"no states", 0, 0, 0, false, 20, 40},
        {"the beam: one dummy state", 1, 0, 0, false, 21, 50},
        {"the beam with two indicators", 1, 2, 0, false, 21, 66},
        {"ordmax 3", 2, 0, 3, false, 22, 58},
        {"ordmax above 5", 2, 0, 7, false, 22, 62},
        {"sparse, N 3", 3, 0, 0, true, 23, 67},
        {"sparse with indicators keeps the matrix", 3, 2, 0, true, 23, 92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size(c.nx, c.nz, c.ordmax);
        int anchor = 0;
        solvers::sparseSolverGroup(state()).solver =
            c.sparse ? reinterpret_cast<solvers::SparseSolver*>(&anchor) : nullptr;
        int status = -1;
        kernel::aadsMethodWorkArrays(&status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(state().method.LIW, c.liw);
        EXPECT_EQ(state().method.LRW, c.lrw);
        EXPECT_EQ(kernel::storageDoubles(state().method.RWORK).size(),
                  static_cast<std::size_t>(c.lrw));
        // The driver's own requirement for a dense matrix (INFO kJacobian either
        // way) never exceeds what was allocated.
        const int maxord = c.ordmax > 0 && c.ordmax < 5 ? c.ordmax : 5;
        for (bool jacobian : {false, true}) {
            const integrators::DasslNeeds needs =
                integrators::dasslNeeds(c.nx, maxord, false, jacobian, 0, 0, c.sparse);
            EXPECT_LE(needs.lrw, c.lrw);
            EXPECT_EQ(needs.liw, c.liw);
        }
    }
}

TEST_F(DasslLengths, WorkArrayFailuresReturnTheStorageCode) {
    auto& s = state();
    s.sizes.nx = s.sizes.NEQ = 2;
    for (int succeed : {0, 1}) {
        SCOPED_TRACE(succeed);
        kernel::injectStorageFailure(succeed, 1);
        int status = 0;
        kernel::aadsMethodWorkArrays(&status);
        kernel::clearStorageFailure();
        EXPECT_EQ(status, kernel::kStorageNoRoom);
        EXPECT_EQ(s.method.RWORK, 0);
        EXPECT_EQ(s.method.IWORK != 0, succeed == 1);
        kernel::aadsMethodFree();
        kernel::aadsMethodFree();
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
        EXPECT_EQ(s.method.LIW, 0);
        EXPECT_EQ(s.method.LRW, 0);
    }
    // Sizes whose product passes an int are refused before any allocation.
    s.sizes.nx = s.sizes.NEQ = 100000;
    int status = 0;
    testsupport::CapturedLog log;
    kernel::aadsMethodWorkArrays(&status);
    EXPECT_EQ(status, kernel::kStorageBadLength);
    EXPECT_NE(log.all().find("The work arrays of integration method"), std::string::npos);
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
}

}  // namespace
