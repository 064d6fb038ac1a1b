#pragma once
// The derivatives a co-simulation instance gives its host: directional
// derivatives from the linearization A = dxd/dx, B = dxd/du, C = dy/dx,
// D = dy/du (kept in the instance's buffers and computed again only when
// they are stale), output derivatives from the latest integrator step, and
// the input derivatives the host gives for the Taylor continuation of the
// inputs inside a step.
//
// The entries taking value references have the argument lists of their FMI
// functions; they return 1 success or 0 (the export answers fmi2Error).

#include <cstddef>

#include "kernel/state/host_exchange.h"

namespace kernel {
struct KernelState;
}

namespace fmu {

// Results of computeJacobians.
inline constexpr int kJacobianOk = 0;
inline constexpr int kJacobianNoMemory = -1;
inline constexpr int kJacobianFailed = -2;      // analytic Jacobian, or both sides of a column
inline constexpr int kJacobianNoComponent = -3;
inline constexpr int kJacobianGroupFailed = -4;  // both sides of a column group

// The highest input-derivative order the instance keeps.
inline constexpr int kMaxInputDerivativeOrder = kernel::HostExchangeGroup::kMaxInputOrder;

// Makes the matrices (and, for difference Jacobians, the work vectors) fit
// nx, nu, ny; a reallocation marks them stale. 0, or -1 out of memory.
[[nodiscard]] int allocJacobians(kernel::KernelState* component, int nx, int nu, int ny);
// Releases the matrices and the work vectors; the sizes become 0.
void freeJacobians(kernel::KernelState* component);
// The matrices at the current point, computed when stale: from the model's
// analytic Jacobian when the kernel's jac is set, else by central
// differences (grouped by the model's column groups when it has them).
// States and inputs are restored on every path. Results kJacobian*.
[[nodiscard]] int computeJacobians(kernel::KernelState* component);

// result[i] := sum over j of M(unknown i, known j) * seed[j]; unknowns are
// state derivatives or outputs, knowns states or inputs.
int fmuGetDirectionalDerivative(kernel::KernelState* component, const unsigned int* unknownRefs,
                                std::size_t nUnknown, const unsigned int* knownRefs,
                                std::size_t nKnown, const double* seed, double* result);

// One input derivative without messages; orders outside 1..12 and inputs at
// or beyond nu are ignored.
void storeInputDerivative(kernel::KernelState* component, int order, int input, double value);
// Releases every stored order and the Taylor work; order and times become 0.
void freeInputDerivatives(kernel::KernelState* component);

// Stores the host's input derivatives; a bad entry (order outside 1..12, not
// an input) is reported and skipped, and makes the result 0.
int SetRealInputDerivatives(kernel::KernelState* component, const unsigned int* refs,
                            std::size_t n, const int* orders, const double* values);
// First-order output derivatives over the latest integrator step; a bad entry
// (an order other than 1, an invalid output) is reported and skipped, and
// makes the result 0.
int GetRealOtuputDerivatives(kernel::KernelState* component, const unsigned int* refs,
                             std::size_t n, const int* orders, double* values);

}  // namespace fmu
