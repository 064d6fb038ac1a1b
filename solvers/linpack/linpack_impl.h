#pragma once
// Helpers shared by the LINPACK routines of this folder.

#include <cstddef>

namespace solvers::detail {

inline constexpr int kUnitStride = 1;

// Element (i, j), 1-based, of a column-major matrix with leading dimension ld.
inline double* at(double* a, int ld, int i, int j) {
    return a + (i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld;
}
inline const double* at(const double* a, int ld, int i, int j) {
    return a + (i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld;
}

}  // namespace solvers::detail
