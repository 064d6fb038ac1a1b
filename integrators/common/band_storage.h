#pragma once
// The band storage of the integrators' iteration matrices.

#include <cstdint>

namespace integrators {

// Rows of a band matrix stored for LU with partial pivoting: 2 ML + MU + 1
// (ML extra rows for the fill-in of the pivoting).
inline std::int64_t bandRows(int ml, int mu) { return 2LL * ml + mu + 1; }

}  // namespace integrators
