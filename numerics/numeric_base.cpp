/*
 * Gives numerical routines their constants, vector arithmetic and rounding of step counts. Nothing
 * is kept between calls: a result depends on the arguments alone, and only daxpyUnit writes
 * through one of its pointers. The vector loops test the length before they touch an element, so
 * an empty vector may come with any pointer.
 */
#include "numerics/numeric_base.h"

#include <climits>
#include <cmath>
#include <limits>

namespace numerics {

double machineConstant(const char* cmach) {
    if (cmach == nullptr) return 0.0;
    switch (cmach[0]) {
    case 'B': case 'b': return 2.0;
    // Not the rounding epsilon 2^-53: the solvers' tolerances were tuned with these.
    case 'E': case 'e': return 0x1p-52;
    case 'P': case 'p': return 0x1p-51;
    case 'S': case 's':
    // The smallest normal number; its reciprocal 2^1022 is still finite.
    case 'U': case 'u': return std::numeric_limits<double>::min();
    case 'N': case 'n': return 53.0;
    case 'R': case 'r': return 1.0;
    // Decimal exponent limits, not the base-2 ones.
    case 'M': case 'm': return -307.0;
    case 'L': case 'l': return 308.0;
    case 'O': case 'o': return std::numeric_limits<double>::max();
    default: return 0.0;
    }
}

int XERBLA(const char* /*routineName*/, const int* /*argumentNumber*/) { return 0; }

double safeNorm2(int n, const double* x) {
    if (n <= 0) return 0.0;
    if (n == 1) return std::fabs(x[0]);
    double scale = 0.0;
    double ssq = 1.0;
    for (int i = 0; i < n; ++i) {
        // Tested before the zero test, so a NaN is never skipped.
        if (!std::isfinite(x[i])) return std::numeric_limits<double>::max();
        // Dividing by the largest magnitude so far keeps the squares from overflowing. For (3, 4):
        // scale 3 and ssq 1, then r = 0.75, ssq = 1.5625 and scale 4, so the result is 4 * 1.25 =
        // 5.
        if (x[i] != 0.0) {
            const double a = std::fabs(x[i]);
            if (scale < a) {
                const double r = scale / a;
                ssq = 1.0 + ssq * (r * r);
                scale = a;
            } else {
                const double r = a / scale;
                ssq = ssq + r * r;
            }
        }
    }
    return scale * std::sqrt(ssq);
}

void daxpyUnit(const int* n, const double* a, const double* x, double* y) {
    const int m = *n;
    const double s = *a;
    if (m <= 0 || s == 0.0) return;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        y[i] += s * x[i];
        y[i + 1] += s * x[i + 1];
        y[i + 2] += s * x[i + 2];
        y[i + 3] += s * x[i + 3];
    }
    for (; i < m; ++i) y[i] += s * x[i];
}

double ddotUnit(const int* n, const double* x, const double* y) {
    const int m = *n;
    double sum = 0.0;
    if (m <= 0) return sum;
    int i = 0;
    // Each block adds its products one by one, so the sum equals the plain loop.
    for (; i + 4 <= m; i += 4) {
        sum = sum + x[i] * y[i];
        sum = sum + x[i + 1] * y[i + 1];
        sum = sum + x[i + 2] * y[i + 2];
        sum = sum + x[i + 3] * y[i + 3];
    }
    for (; i < m; ++i) sum = sum + x[i] * y[i];
    return sum;
}

int roundedCount(double quotient) {
    const double r = std::floor(quotient + 0.5);
    // Written as a negation so that a NaN ends here too. Both tests must precede the cast, which
    // is undefined outside the int range.
    if (!(r >= 1)) return 1;
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(r);
}

int dsModelInitHook() { return 0; }

}  // namespace numerics
