/*
 * Checks how setupDaeSolver classifies a model and measures its Jacobian structure, and what the
 * sparse solver operations answer. The beam model goes through the real kernel set-up and gives
 * the plain ODE case. DaeSolverSetup instead writes form, sizes and column groups straight into
 * the kernel state, so that each table can be chosen freely. The walk cases run twice, through
 * setupDaeSolver and through countDaeStructure directly, and both must give the same counts.
 */
#include "solvers/services/dae_solver_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/messages.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using Entries = std::vector<std::pair<int, std::string>>;

const std::string kDae = "\nThe translated model is a DAE. Integrating using DAE solver.\n";
const std::string kOde = "\nThe translated model is an ODE. Integrating using DAE solver.\n";
const std::string kAnalytic =
    "\nAnalytic Jacobians are not supported when integrating using DAE solver.\n";

class BeamSolverSetup : public testsupport::BeamFixture {
protected:
    // The kernel's allocations go first, while the model is still installed: the base TearDown
    // sets activeModel() to null, and the beam callbacks dereference that pointer.
    void TearDown() override {
        kernel::aadsFreeAll();
        BeamFixture::TearDown();
    }
};

TEST_F(BeamSolverSetup, AnOdeModelIsSilentAndDense) {
    const int id = 1, option = -1;
    // A value the call does not leave behind on success, so the 0 checked below must have been
    // written by aadsInitModel.
    int ierr = -7;
    kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(state().dims.ftype, kernel::kFormOde);
    // Stale non-zero counts, so that the zeros expected later prove setupDaeSolver cleared them.
    state().dims.daeStructureLength = state().dims.daeStructureTotal = 5;
    CapturedLog log;
    EXPECT_EQ(solvers::setupDaeSolver(&state().files.run), 0);
    EXPECT_EQ(log.entries, Entries{});
    EXPECT_EQ(state().dims.daeStructureLength, 0);
    EXPECT_EQ(state().dims.daeStructureTotal, 0);
    EXPECT_EQ(solvers::sparseSolverGroup(state()).solver, nullptr);
    EXPECT_EQ(solvers::sparseSolverGroup(state()).flags[0] + solvers::sparseSolverGroup(state()).flags[1], 0);
}

class DaeSolverSetup : public testsupport::FreshKernelState {
protected:
    void daeModel(const std::vector<int>& groups, int nx, int neq, int ny, int extra) {
        // The entry table stores only a raw pointer, so the groups are copied into a member that
        // outlives the set-up call. The pointer is taken after the assignment, which may
        // reallocate the vector.
        groups_ = groups;
        auto& s = state();
        s.dims.ftype = kernel::kFormDae;
        s.entry.table.jacobianGroups = groups_.data();
        s.sizes.nx = nx;
        s.sizes.NEQ = neq;
        s.sizes.ny = ny;
        s.sizes.currentDim(13) = extra;
    }
    std::vector<int> groups_;
};

TEST_F(DaeSolverSetup, AnalyticJacobiansAreRefusedInDaeForm) {
    daeModel({0, 0, 0}, 2, 2, 0, 0);
    state().dims.info3 = 1;
    // A marker that must survive: the refusal returns 1 before any counting.
    state().dims.daeStructureLength = 9;
    CapturedLog log;
    EXPECT_EQ(solvers::setupDaeSolver(nullptr), 1);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[1], (std::pair<int, std::string>{kernel::kError, kAnalytic}));
    EXPECT_EQ(state().dims.daeStructureLength, 9);  // nothing measured
}

struct WalkCase {
    const char* name;
    std::vector<int> groups;  // block 1, block 2, then the third block's count
    int nx, neq, ny, extra;
    // In the DAE cases length is the number of ints ahead of the third block's count. For "a third
    // block", 2,1,1,1,2 is block 1 and 1,2,1,2 is block 2, which makes 9. A non-zero third count,
    // extra equations or neq below nx makes the model a DAE; otherwise both results are 0.
    int length, total;
    const std::string* text;
};

// Groups are (size, columns...); block 1 has G1 of them, block 2 G2.
const WalkCase kWalks[] = {
    {"empty tables: an ODE in DAE form", {0, 0, 0}, 2, 2, 1, 0, 0, 0, &kOde},
    {"groups, but no third block: still an ODE", {1, 1, 1, 1, 2, 1, 2, 0}, 2, 2, 1, 0, 0, 0, &kOde},
    {"a third block", {2, 1, 1, 1, 2, 1, 2, 1, 2, 1, 2, 0}, 2, 2, 1, 0, 9, 7, &kDae},
    {"extra equations", {0, 0, 0}, 2, 2, 1, 1, 2, 0, &kDae},
    {"fewer equations than states", {0, 1, 1, 1, 0}, 3, 2, 1, 0, 4, 3, &kDae},
    {"a negative count walks nothing", {-4, 0, 5}, 1, 1, 0, 0, 2, 0, &kDae},
};

TEST_F(DaeSolverSetup, TheWalkOverTheColumnGroups) {
    for (const WalkCase& c : kWalks) {
        SCOPED_TRACE(c.name);
        daeModel(c.groups, c.nx, c.neq, c.ny, c.extra);
        CapturedLog log;
        EXPECT_EQ(solvers::setupDaeSolver(nullptr), 0);
        EXPECT_EQ(state().dims.daeStructureLength, c.length);
        EXPECT_EQ(state().dims.daeStructureTotal, c.total);
        EXPECT_EQ(log.entries, (Entries{{kernel::kInfo, *c.text}}));
        EXPECT_EQ(solvers::sparseSolverGroup(state()).solver, nullptr);

        int length = -1, total = -1;
        // Starting from -1 shows that the zeros of the ODE cases are really stored.
        solvers::countDaeStructure(&length, &total, c.groups.data(), 1, c.nx, c.neq, c.ny, c.extra);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(total, c.total);
    }
}

TEST_F(DaeSolverSetup, CountingWithoutATableOrFlagTouchesNothing) {
    // This table has a third count of 3, so a walk would store a length of 4. A cleared flag or
    // any one null pointer must stop it, leaving even the other output alone.
    const int table[] = {1, 1, 1, 0, 3};
    int length = -1, total = -1;
    solvers::countDaeStructure(&length, &total, table, 0, 1, 1, 0, 0);
    solvers::countDaeStructure(&length, &total, nullptr, 1, 1, 1, 0, 0);
    solvers::countDaeStructure(nullptr, &total, table, 1, 1, 1, 0, 0);
    solvers::countDaeStructure(&length, nullptr, table, 1, 1, 1, 0, 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(total, -1);
}

TEST(SparseSolver, EveryOperationAnswersItsFixedValue) {
    using namespace solvers;
    EXPECT_EQ(sparseSolverNew(4, 1, 1, 4, 2, 8), nullptr);
    // Whatever handle a caller holds, no operation reports a success it
    // cannot have made.
    SparseSolver* h = nullptr;
    double* values = nullptr;
    int* rows = nullptr;
    int* columns = nullptr;
    double rhs[2] = {1, 2};
    const std::pair<const char*, int> answers[] = {
        {"Init", sparseSolverInit(h)},
        {"Cores", sparseSolverCores(h)},
        {"Nonzeros", sparseSolverNonzeros(h)},
        {"Reset", sparseSolverReset(h)},
        {"SetColumn", sparseSolverSetColumn(h, 1, 1.0, rhs, rhs)},
        {"AddDiagonal", sparseSolverAddDiagonal(h, -1.0)},
        {"Matrix", sparseSolverMatrix(h, &values, &rows, &columns)},
        {"Analyse", sparseSolverAnalyse(h)},
        {"Refill", sparseSolverRefill(h, nullptr, nullptr)},
        {"MatrixDone", sparseSolverMatrixDone(h, nullptr)},
        {"Factorize", sparseSolverFactorize(h)},
        {"Solve", sparseSolverSolve(h, rhs, nullptr)},
    };
    // Matched to answers by position, and the loop runs over the size of answers, so a new
    // operation needs its entry at the same place in both arrays.
    const int expected[] = {1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (std::size_t i = 0; i < std::size(answers); ++i)
        EXPECT_EQ(answers[i].second, expected[i]) << answers[i].first;
    EXPECT_EQ(sparseSolverNorm(h), -1.0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(rhs[0], 1.0);
    sparseSolverDelete(h);
}

}  // namespace
