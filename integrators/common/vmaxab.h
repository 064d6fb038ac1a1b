#pragma once
// The plain maximum norm of the numerical core.

#include <cmath>

namespace integrators {

// max |V(i)| over i = 1..N; 0 for N < 1 (vector first).
inline double VMAXAB(const double* V, int N) {
    double m = 0;
    for (int i = 0; i < N; ++i) m = std::fmax(m, std::fabs(V[i]));
    return m;
}

}  // namespace integrators
