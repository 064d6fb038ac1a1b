#pragma once
// Helper shared by the weighted LU factorizations (DGETF2W, DGETRFW).

#include <algorithm>
#include <string_view>

#include "numerics/linpack/fortran_entries.h"

namespace numerics::detail {

// Checks M, N and LDA in argument order: INFO = -1, -2 or -4 for the first
// bad one, reported to xerbla_ under `routine`. Returns INFO (0: all good).
inline int checkWeightedLuArguments(int m, int n, int lda, std::string_view routine, int* INFO) {
    *INFO = 0;
    if (m < 0) {
        *INFO = -1;
    } else if (n < 0) {
        *INFO = -2;
    } else if (lda < std::max(1, m)) {
        *INFO = -4;
    }
    if (*INFO != 0) {
        const int arg = -*INFO;
        xerbla_(routine.data(), &arg, routine.size());
    }
    return *INFO;
}

}  // namespace numerics::detail
