#pragma once
// The plain maximum norm of a vector, shared by the Nordsieck and the Adams
// integrators' starting-step code.

namespace integrators {

// max |V(i)| over i = 1..N; 0 for N < 1 (vector first, then its length).
double VMAXAB(const double* V, const int* N);

}  // namespace integrators
