// z := a x + y with increments.

#include "solvers/optimizer/least_squares.h"

namespace solvers {

// Computes a scaled vector plus another into a third, by an unrolled loop when all three strides
// are 1 and by separate running offsets otherwise.
void RPAXPZ(const int* n, const double* a, const double* x, const int* incx, const double* y,
            const int* incy, double* z, const int* incz) {
    const int count = *n;
    if (count <= 0) return;
    const double alpha = *a;
    if (*incx == 1 && *incy == 1 && *incz == 1) {
        // The remainder goes first so that the unrolled loop gets a multiple of four: count = 7
        // does 3 singly, then 4.
        const int lead = count % 4;
        for (int i = 0; i < lead; ++i) z[i] = alpha * x[i] + y[i];
        for (int i = lead; i < count; i += 4) {
            z[i] = alpha * x[i] + y[i];
            z[i + 1] = alpha * x[i + 1] + y[i + 1];
            z[i + 2] = alpha * x[i + 2] + y[i + 2];
            z[i + 3] = alpha * x[i + 3] + y[i + 3];
        }
        return;
    }
    // A negative increment walks the vector from its far end.
    auto start = [count](int inc) { return inc < 0 ? static_cast<long long>(1 - count) * inc : 0LL; };
    // With count = 4 and an increment of -2 the offset starts at 6 and visits 6, 4, 2, 0.
    long long ix = start(*incx);
    long long iy = start(*incy);
    long long iz = start(*incz);
    for (int i = 0; i < count; ++i) {
        z[iz] = alpha * x[ix] + y[iy];
        ix += *incx;
        iy += *incy;
        iz += *incz;
    }
}

}  // namespace solvers
