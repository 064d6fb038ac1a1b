#pragma once
// The integrators' reporters: illegal input of the argument checks, and a
// model that could not be evaluated for a difference Jacobian column.

#include <initializer_list>

namespace integrators {

// Reports integrator message `number` (rpderr_, kernel::rpderr) with the
// values that fill its %e and %d fields in order, into the message buffer.
void reportIllegalInput(int number, std::initializer_list<double> doubles,
                        std::initializer_list<int> ints);

// The information line "Failed to evaluate model for ODE-Jacobian", before a
// column is tried again with a smaller increment.
void reportJacobianColumnRetry();

}  // namespace integrators
