#pragma once
// Error weights and the weighted norm that the variable-step integrators
// measure their local errors with. Vectors are 0-based spans of n values in
// memory order; n <= 0 reads nothing.

#include <cmath>
#include <cstring>

namespace integrators {

// Two doubles in one register (the compiler's vector extension), for the
// norms that divide or multiply element by element.
using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));
inline Pair loadPair(const double* p) {
    Pair x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// WT(i) := RTOL_i |Y(i)| + ATOL_i for i = 1..n, with RTOL_i, ATOL_i the i-th
// elements when vectorTolerances is set, else the first elements. A weight
// <= 0 is left for the caller to refuse.
// Inline: the drivers weigh a one-equation system on every step.
inline void errorWeights(int n, bool vectorTolerances, const double* rtol, const double* atol,
                         const double* y, double* wt) {
    if (n == 1) {  // the same weight either way, without a loop
        wt[0] = rtol[0] * std::fabs(y[0]) + atol[0];
        return;
    }
    double rtoli = rtol[0];
    double atoli = atol[0];
    for (int i = 0; i < n; ++i) {
        if (vectorTolerances) {
            rtoli = rtol[i];
            atoli = atol[i];
        }
        wt[i] = rtoli * std::fabs(y[i]) + atoli;
    }
}

// The weighted root-mean-square norm sqrt(sum (V(i)/WT(i))^2 / n), summed
// after scaling by the largest quotient so that large values do not
// overflow. 0 for n <= 0 or an all-zero V; NaN when some quotient is NaN, so
// that no test accepts it.
// Each quotient is computed once and kept in the process's buffer; a norm of
// a system larger than any before grows it.
double weightedRmsNorm(int n, const double* v, const double* wt);

// Systems up to this size keep their quotients on the stack.
inline constexpr int kNormQuotientsOnStack = 64;
void growWeightedNorm(int n);
// Makes room for the quotients of a norm of n equations; the drivers call it
// with their weights at the start, so that no norm of a step allocates.
inline void reserveWeightedNorm(int n) {
    if (n > kNormQuotientsOnStack) growWeightedNorm(n);
}

}  // namespace integrators
