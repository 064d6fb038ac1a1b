#pragma once
// Linearization at the initial point of a run: the matrices of
// dx/dt = A x + B u, y = C x + D u from the model's analytic Jacobian when
// the method asks for it and it succeeds, else from differences of the
// derivatives and outputs with a step that respects each variable's range;
// and their file (class "AlinearSystem": "dslin.mat" or "dslin.txt").

#include <cstdint>
#include <vector>

#include "kernel/state/atalsker.h"

namespace runfiles {

struct AlinearSystem {
    std::int32_t nx = 0;
    std::int32_t nu = 0;
    std::int32_t ny = 0;
    // The names of the states, inputs and outputs in that order; the texts
    // are the kernel's (not owned).
    std::vector<const char*> names;
    // [A B; C D], column-major with leading dimension nx + ny.
    std::vector<double> ABCD;
};

// The perturbation of one variable: central difference or one-sided, with
// the signed step h.
struct LinearizeStep {
    int central = 1;
    double h = 0;
};

// The step for a variable of value x within [minimum, maximum] (a range only
// when minimum < maximum) and relative step r: c = scale * 0.001 + |x|; near
// a bound the difference becomes one-sided (r := +-1e-7) away from it.
LinearizeStep linearizeStep(double minimum, double maximum, double nominal, double x, double r);

// All fields zero or empty.
void alinearSystemInit(AlinearSystem* system);
// Frees the matrix and clears the fields.
void alinearSystemFree(AlinearSystem* system);

// Linearizes the current instance at its current point, the states and
// inputs taken from the record's rows. The placeholder state "_dummy" of a
// model without states is left out of the result. The run's evaluation
// state is "linearizing" while the differences are taken and normal again
// on every return. 0 success (result filled); 1 failure, reported as an
// error (result cleared).
[[nodiscard]] int linearize(const kernel::Atalsker& record, AlinearSystem& result);

// Writes nx, xuyName and ABCD (format 0 text, 1 MAT) with class
// "AlinearSystem" 1.0. 0 written; 1 failure (the text in the matrix-file
// message buffer).
[[nodiscard]] int linearizeWrite(const char* path, int format, const AlinearSystem& system,
                                 const char* description);

}  // namespace runfiles
