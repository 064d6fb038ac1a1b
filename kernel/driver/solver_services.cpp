/*
 * Lets the kernel call solver functions through a per-process table of pointers, testing both
 * entries it calls for null and falling back when unset; setDaeStructure just records two sizes in
 * the current dimension group.
 */
#include "kernel/driver/solver_services.h"

#include "kernel/dsblock/model_errors.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/instance.h"

namespace kernel {

SolverServices& solverServices() {
    // Built on the first call, so it exists whichever source file registers first.
    static SolverServices table;
    return table;
}

void printNamedVector(int n, const double* values, const char* const* names, unsigned indentation) {
    if (const PrintNamedVectorFn print = solverServices().printNamedVector; print != nullptr) {
        print(n, values, names, indentation);
        return;
    }
    printVector("", values, n);
}

bool sparseSolverInUse() {
    const auto inUse = solverServices().sparseSolverInUse;
    return inUse != nullptr && inUse() != 0;
}

void setDaeStructure(int length, int total) {
    DimensionGroup& dims = currentGroup<DimensionGroup>();
    dims.daeStructureLength = length;
    dims.daeStructureTotal = total;
}

}  // namespace kernel
