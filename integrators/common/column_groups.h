#pragma once
// The generated model's Jacobian column groups, as the difference matrices
// check them before use.

#include <cstdint>

namespace integrators {

// The number G of groups of the table g for n columns: g(1) = G, then per
// group its column count and its columns, each in 1..n. 0 when the table
// cannot be used (G < 1, G >= n, or a count or column out of range): the
// plain differences then.
inline int usableGroupCount(const int* g, int n) {
    const int count = g[0];
    if (count < 1 || count >= n) return 0;
    std::int64_t pos = 1;
    for (int k = 0; k < count; ++k) {
        const int size = g[pos];
        if (size < 0 || size > n) return 0;
        for (int c = 1; c <= size; ++c)
            if (g[pos + c] < 1 || g[pos + c] > n) return 0;
        pos += size + 1;
    }
    return count;
}

}  // namespace integrators
