#pragma once
// The illegal-input reporter of the integrators' argument checks.

#include <initializer_list>

namespace integrators {

// Reports integrator message `number` (rpderr_, kernel::rpderr) with the
// values that fill its %e and %d fields in order, into the message buffer.
void reportIllegalInput(int number, std::initializer_list<double> doubles,
                        std::initializer_list<int> ints);

}  // namespace integrators
