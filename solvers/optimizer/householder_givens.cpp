// The Householder and Givens steps of the least-squares subsolvers.

#include <cmath>

#include "solvers/optimizer/least_squares.h"

namespace solvers {

// Builds and applies orthogonal transformations that zero chosen elements of a vector. H12 in mode
// 1 leaves the reflection in u and up, so a later mode 2 call with the same pivot and range can
// apply it to further vectors. G1 derives a rotation from two numbers, and G2 applies such a pair
// to two others in place.
void H12(const int* mode, const int* lpivot, const int* l1, const int* m, double* u,
         const int* iue, double* up, double* c, const int* ice, const int* icv, const int* ncv) {
    const int p = *lpivot;
    const int first = *l1;
    const int last = *m;
    if (p <= 0 || p >= first || first > last) return;
    const long long ue = *iue;
    auto U = [&](long long j) -> double& { return u[(j - 1) * ue]; };
    double cl = std::fabs(U(p));
    if (*mode != 2) {
        for (int j = first; j <= last; ++j) cl = std::fmax(std::fabs(U(j)), cl);
        if (cl <= 0.0) return;
        // Scaled sum of squares: no overflow for large elements.
        const double clinv = 1.0 / cl;
        double sm = (U(p) * clinv) * (U(p) * clinv);
        for (int j = first; j <= last; ++j) sm += (U(j) * clinv) * (U(j) * clinv);
        cl *= std::sqrt(sm);
        // The new pivot takes the sign opposite to the old one, so the subtraction below cannot
        // cancel: u = (3, 4) gives cl = -5 and up = 8.
        if (U(p) > 0.0) cl = -cl;
        *up = U(p) - cl;
        U(p) = cl;
    } else if (cl <= 0.0) {
        return;
    }
    if (*ncv <= 0) return;
    double b = *up * U(p);
    // b is not positive here; b = 0 means the identity.
    if (b >= 0.0) return;
    b = 1.0 / b;
    const long long ce = *ice;
    const long long cv = *icv;
    // One vector stride early, since the loop adds cv before its first use.
    long long i2 = 1 - cv + ce * (p - 1);
    const long long incr = ce * (first - p);
    for (int j = 1; j <= *ncv; ++j) {
        i2 += cv;
        long long i3 = i2 + incr;
        long long i4 = i3;
        double sm = c[i2 - 1] * *up;
        for (int i = first; i <= last; ++i) {
            sm += c[i3 - 1] * U(i);
            i3 += ce;
        }
        if (sm == 0.0) continue;
        sm *= b;
        c[i2 - 1] += sm * *up;
        for (int i = first; i <= last; ++i) {
            c[i4 - 1] += sm * U(i);
            i4 += ce;
        }
    }
}

void G1(const double* a, const double* b, double* c, double* s, double* sig) {
    // Dividing by the larger magnitude keeps |xr| at most 1, so its square cannot overflow: a = 3,
    // b = 4 gives s = 0.8, c = 0.6, sig = 5.
    if (std::fabs(*a) > std::fabs(*b)) {
        const double xr = *b / *a;
        const double yr = std::sqrt(1.0 + xr * xr);
        *c = std::copysign(1.0 / yr, *a);
        *s = *c * xr;
        *sig = std::fabs(*a) * yr;
    } else if (*b != 0.0) {
        const double xr = *a / *b;
        const double yr = std::sqrt(1.0 + xr * xr);
        *s = std::copysign(1.0 / yr, *b);
        *c = *s * xr;
        *sig = std::fabs(*b) * yr;
    } else {
        *sig = 0.0;
        *c = 0.0;
        *s = 1.0;
    }
}

void G2(const double* c, const double* s, double* x, double* y) {
    // Held back because the new y still needs the old x.
    const double xr = *c * *x + *s * *y;
    *y = -*s * *x + *c * *y;
    *x = xr;
}

}  // namespace solvers
