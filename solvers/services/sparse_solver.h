#pragma once
// The sparse linear solver service for the integrators' iteration matrices
// (DASSL's G = dF/dy + cj dF/dy', LSODAR's I - h el0 J), of order n, held in
// triplet form. This system has no sparse solver: the create operation
// answers null and callers take their dense or banded path. The remaining
// operations give fixed answers, so that a caller reaching them with some
// handle sees a failure, never a success.

namespace kernel {
struct KernelState;
}  // namespace kernel

namespace solvers {

struct SparseSolver;  // opaque

// A handle, or null (always): null selects the dense path.
[[nodiscard]] SparseSolver* sparseSolverNew(int n, int analytic, int analyticCount, int neq,
                                            int structureLength, int structureTotal);
// 0 success; nonzero makes the solver set-up fail. Answers 1.
[[nodiscard]] int sparseSolverInit(SparseSolver* solver);
// Cores used, for the set-up message. Answers 0.
int sparseSolverCores(SparseSolver* solver);
// Stored entries: the length of the triplet arrays. Answers 0.
int sparseSolverNonzeros(SparseSolver* solver);
// Called once before the first factorisation. Answers 0.
int sparseSolverReset(SparseSolver* solver);
// Stores one difference column. Answers 1.
int sparseSolverSetColumn(SparseSolver* solver, int column, double scale, const double* values,
                          const double* reference);
// Weighted norm of the iteration matrix. Answers -1.0.
double sparseSolverNorm(SparseSolver* solver);
// Adds the value to every diagonal entry; nonzero is a failure. Answers 1.
[[nodiscard]] int sparseSolverAddDiagonal(SparseSolver* solver, double value);
// Hands out the triplet storage for an analytic Jacobian; 0 available. Answers 1.
[[nodiscard]] int sparseSolverMatrix(SparseSolver* solver, double** values, int** rows,
                                     int** columns);
// First analysis of the structure; nonzero is a failure. Answers 1.
[[nodiscard]] int sparseSolverAnalyse(SparseSolver* solver);
// New values for an analysed structure. Answers 1.
[[nodiscard]] int sparseSolverRefill(SparseSolver* solver, void* first, void* second);
// After analysis or refill on the analytic path; the result is not used. Answers 1.
int sparseSolverMatrixDone(SparseSolver* solver, void* second);
// Numeric factorisation; nonzero is a failure. Answers 1.
[[nodiscard]] int sparseSolverFactorize(SparseSolver* solver);
// Solves with the factors, rhs overwritten; nonzero is a failure. Answers 1.
[[nodiscard]] int sparseSolverSolve(SparseSolver* solver, double* rhs, void* further);
// Destroys the solver; the owner clears its handle. Does nothing.
void sparseSolverDelete(SparseSolver* solver);
// Deletes the run's solver of the state's group, if it has one.
void sparseSolverRelease(kernel::KernelState& s);

struct SparseSolverGroup;
// The sparse-solver group of the state (sparse_solver_state.h).
SparseSolverGroup& sparseSolverGroup(kernel::KernelState& s);

}  // namespace solvers
