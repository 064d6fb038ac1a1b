#pragma once
// The solver set-up before a run is integrated: refuses analytic Jacobians
// for a model in DAE form, measures the model's DAE structure from its
// Jacobian column-group tables (the offsets at which the DAE integrators find
// the groups of the iteration matrix), reports whether the model is an ODE or
// a DAE, and tries to create a sparse solver.

namespace kernel {
struct Atalsker;
}

namespace solvers {

// On the current run (the record is not read). Stores the two DAE structure
// counts (0 unless the model is in DAE form) and the sparse-solver handle.
// 0 success (the dense path when no sparse solver can be made); 1 failure:
// analytic Jacobians in DAE form, or a sparse solver that fails to start
// (both reported).
[[nodiscard]] int setupDaeSolver(const kernel::Atalsker* run);

// The same measure on a given table: length := the ints of the first two
// blocks, total := G1 neq + G2 (neq + ny); both 0 when the third block is
// empty, nx == neq and extra == 0 (an ODE in DAE form). Null pointers or a
// zero flag leave the outputs untouched.
void countDaeStructure(int* length, int* total, const int* table, int flag, int nx, int neq,
                       int ny, int extra);

}  // namespace solvers
