/*
 * Prepares the solver side of a run from the current kernel state. The set-up measures the
 * column-group table when the model is in DAE form, stores the two counts, reports the kind of
 * model, and then creates and starts a sparse solver sized by the same counts. The measuring walk
 * is shared with a second entry that works on a table given by the caller.
 */
#include "solvers/services/dae_solver_setup.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/text_c.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/solver_services.h"
#include "kernel/messages/messages.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/instance.h"
#include "kernel/state/run.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"

namespace solvers {
namespace {

struct DaeStructure {
    int length = 0;
    int total = 0;
};

// Both ends are limited, so a count too large for an int becomes INT_MAX and a negative one 0.
int clampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, 0, INT_MAX)); }

// Blocks 1 and 2 of the table: each a group count G, then G groups of a size
// n and n column numbers. The table is the model's own and has no length of
// its own; a negative count or size is taken as 0 so that the walk only goes
// forward.
DaeStructure measure(const int* table, int nx, int neq, int ny, int extra) {
    std::int64_t pos = 0;
    long long groups[2] = {};
    for (long long& g : groups) {
        g = std::max(0, table[pos++]);
        // Steps over the size and the column numbers of a group. For the table 2, 1, 5, 2, 3, 4,
        // 1, 1, 7, 0 the first block ends at position 6 and the second at 9, which is the length.
        for (long long k = 0; k < g; ++k) pos += 1 + std::max(0, table[pos]);
    }
    // With group counts 2 and 1, neq = 3 and ny = 1, the total is 2 * 3 + 1 * (3 + 1) = 10.
    const long long total = groups[0] * neq + groups[1] * (static_cast<long long>(neq) + ny);
    // The walk has stopped at the group count of the third block. All three conditions must hold
    // for a plain ODE, which is marked by two zeros.
    if (table[pos] == 0 && nx == neq && extra == 0) return {};
    return {clampToInt(pos), clampToInt(total)};
}

}  // namespace

int setupDaeSolver(const kernel::Atalsker* /*run*/) {
    kernel::KernelState& s = kernel::currentKernelState();
    const kernel::DimensionGroup& dims = kernel::groupOf<kernel::DimensionGroup>(s);
    kernel::RunDimensions& n = kernel::groupOf<kernel::RunDimensions>(s);
    const bool daeForm = dims.ftype == kernel::kFormDae;
    DaeStructure d;
    if (daeForm) {
        // Refused before anything is stored, so the earlier counts and solver handle remain.
        if (dims.info3 > 0) {
            kernel::kernelMessage(
                kernel::kError,
                "\nAnalytic Jacobians are not supported when integrating using DAE solver.\n");
            return 1;
        }
        const int* table = kernel::groupOf<kernel::EntryTableGroup>(s).table.jacobianGroups;
        if (table != nullptr) d = measure(table, n.nx, n.NEQ, n.ny, n.currentDim(13));
    }
    // Stored for a model in ODE form too, so that the counts of an earlier run do not survive.
    kernel::setDaeStructure(d.length, d.total);
    if (d.length != 0 || d.total != 0) {
        kernel::kernelMessage(kernel::kInfo,
                              "\nThe translated model is a DAE. Integrating using DAE solver.\n");
    } else if (daeForm) {
        kernel::kernelMessage(kernel::kInfo,
                              "\nThe translated model is an ODE. Integrating using DAE solver.\n");
    }

    SparseSolver* solver =
        sparseSolverNew(n.nx, dims.info3, dims.definitions.description.analyticJacobian, n.NEQ,
                        d.length, d.total);
    // Stored even when null, because the handle in the group is what tells others whether a sparse
    // solver is in use.
    sparseSolverGroup(s).solver = solver;
    // No solver is not an error: the run goes on with the dense path.
    if (solver == nullptr) return 0;
    if (sparseSolverInit(solver) != 0) {
        kernel::kernelMessage(kernel::kInfo, "Failed to initialize sparse solver\n");
        return 1;
    }
    sparseSolverGroup(s).flags[0] = sparseSolverGroup(s).flags[1] = 1;
    const int cores = sparseSolverCores(solver);
    char text[80];
    base::sprintfC(text, sizeof text, "\nUsing the sparse solver on %d core%s.\n", cores,
                     cores > 1 ? "s" : "");
    kernel::kernelMessage(kernel::kInfo, text);
    return 0;
}

void countDaeStructure(int* length, int* total, const int* table, int flag, int nx, int neq,
                       int ny, int extra) {
    // The outputs are written only after all checks, so a caller must set them beforehand if it
    // reads them regardless.
    if (length == nullptr || total == nullptr || table == nullptr || flag == 0) return;
    const DaeStructure d = measure(table, nx, neq, ny, extra);
    *length = d.length;
    *total = d.total;
}

}  // namespace solvers
