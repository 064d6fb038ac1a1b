#pragma once
// Shared by the two families of redundant linear systems.

namespace solvers::detail {

// The position that index r reaches by the interchanges piv(1..k), applied in
// order up to the first zero entry.
int finalPosition(int r, int k, const int* piv);

}  // namespace solvers::detail
