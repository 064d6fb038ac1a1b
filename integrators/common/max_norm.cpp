/*
 * Folds absolute values into a running maximum with fmax, so NaN entries are ignored.
 */
#include "integrators/common/max_norm.h"

#include <cmath>

namespace integrators {

double VMAXAB(const double* V, const int* N) {
    double m = 0.0;
    for (int i = 0; i < *N; ++i) m = std::fmax(m, std::fabs(V[i]));
    return m;
}

}  // namespace integrators
