#pragma once
// What the kernel needs of the equation solvers. The solvers library defines
// the functions declared in namespace solvers; the kernel itself reaches them
// only through the table below, which the solvers fill
// (solvers/services/registration.h), because the kernel links below them.

namespace solvers {

// n values as information lines. Without names one vector line with an empty
// label; with names one line per value: min(indentation, 100) blanks, the name
// (cut at column 140 of the line, with "..." in its place beyond), " = " and
// the value in " %G".
void printNamedVector(int n, const double* values, const char* const* names, unsigned indentation);

}  // namespace solvers

namespace kernel {

using PrintNamedVectorFn = void (*)(int n, const double* values, const char* const* names,
                                    unsigned indentation);

struct SolverServices {
    PrintNamedVectorFn printNamedVector = nullptr;
    // 1 when the run's DAE solver set-up made a sparse solver.
    int (*sparseSolverInUse)() = nullptr;
    // Resets what the solvers keep of a run per process.
    void (*resetRunState)() = nullptr;
};

// The per-process table; entries stay null until the solvers register.
SolverServices& solverServices();

// solvers::printNamedVector when registered; without it the values as one
// vector line, so a console report never depends on the link.
void printNamedVector(int n, const double* values, const char* const* names, unsigned indentation);

// Whether the run has a sparse solver; false without the entry.
bool sparseSolverInUse();

// The DAE structure the solver set-up measured in the model's Jacobian
// tables (0, 0: none), where the DAE paths find their column groups.
void setDaeStructure(int length, int total);

}  // namespace kernel
