// Cost of the matrix operations: the matrix product beside a plain i-k-j loop,
// and the inverse with the number of factorizations it makes.
//
// Timing uses std::chrono::steady_clock: the system's millisecond clock is too
// coarse for nanoseconds per call. The factorizations are counted through the
// inverse's solver seam (modellib/matrix_inverse_impl.h).

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "modellib/array_construction.h"
#include "modellib/array_pools.h"
#include "modellib/matrix_inverse_impl.h"
#include "modellib/matrix_operations.h"
#include "solvers/linear/linear_systems.h"

namespace {

// The elements live in the array pool, not in the returned struct, so a matrix stays valid only
// while the pool mark isn't set back below it.
modellib::RealArray randomMatrix(int n, std::mt19937& gen) {
    std::uniform_real_distribution<double> dist(-1, 1);
    modellib::RealArray a;
    modellib::RealAllocMatrix(&a, n, n);
    for (int i = 0; i < n * n; ++i) a.data[i] = dist(gen);
    // For n = 3 the diagonal lies between 2 and 4, while the other two entries of a row add up to
    // at most 2 in size.
    for (int i = 0; i < n; ++i) a.data[i * n + i] += n;  // well conditioned
    return a;
}

// Rows that found no stored factors: each of them factors the matrix.
int factorizations = 0;
int countingSolve(const int* sys, const int* method, const double* A, const int* lda,
                  const int* n, double* x, const double* time, const int* reportSwitch,
                  const int* reportLevel, double* rwork, int* iwork, int* state, int* error) {
    // Looked at before the call is passed on, because the solver gets state through a non-const
    // pointer and may change it.
    if ((*state & solvers::kLinStateFactorMask) == 0) ++factorizations;
    return solvers::linSolveSimple(sys, method, A, lda, n, x, time, reportSwitch, reportLevel,
                                   rwork, iwork, state, error);
}

// The k loop sits outside the j loop so that the innermost loop runs along rows of b and r, which
// are contiguous in this row-major storage.
void plainProduct(const double* a, const double* b, double* r, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) r[i * n + j] = 0;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) r[i * n + j] += a[i * n + k] * b[k * n + j];
    }
}

}  // namespace

int main() {
    using namespace modellib;
    std::mt19937 gen(11);

    for (int n : {3, 100}) {
        const RealArray a = randomMatrix(n, gen);
        const RealArray b = randomMatrix(n, gen);
        // A product takes n * n * n multiplications, 27 against 1,000,000, hence the far fewer
        // repetitions for the large size.
        const long repetitions = n == 3 ? 2000000 : 2000;
        // Taken after both operands are allocated: going back to it releases the result of each
        // repetition but keeps a and b.
        const PoolMark operands = getCurrentMark();
        const double ours = benchsupport::bestNsPer(repetitions, 1, [&] {
            RealArray r;
            RealMatrixMultiply(&r, a, b);
            benchsupport::keep(r.data);
            setCurrentMark(operands);
        });
        // Allocated once outside the timing, whereas the time of our product includes its pool
        // allocation.
        std::vector<double> out(static_cast<std::size_t>(n) * n);
        const double plain = benchsupport::bestNsPer(repetitions, 1, [&] {
            plainProduct(a.data, b.data, out.data(), n);
            benchsupport::keep(out.data());
        });
        std::printf("case=real_matrix_multiply_%dx%d ns_per_call=%.1f plain_loop_ns=%.1f "
                    "ratio=%.3f target_ratio=1.5\n",
                    n, n, ours, plain, ours / plain);
    }

    for (int n : {3, 50}) {
        const RealArray a = randomMatrix(n, gen);
        const long repetitions = n == 3 ? 200000 : 200;
        const PoolMark operands = getCurrentMark();
        const double ns = benchsupport::bestNsPer(repetitions, 1, [&] {
            RealArray r;
            RealInverse(&r, a);
            benchsupport::keep(r.data);
            setCurrentMark(operands);
        });
        // Counting is a separate, untimed inverse, so the counter doesn't weigh on ns. It must
        // restart for each size, or the second line would include the first. An inverse that
        // factored anew for each of 50 rows would show 50 here instead of 1.
        factorizations = 0;
        RealArray r;
        detail::invertWith(&r, a, countingSolve);
        setCurrentMark(operands);
        std::printf("case=real_inverse_%dx%d ns_per_call=%.1f factorizations_per_inverse=%d "
                    "target_factorizations=1%s\n",
                    n, n, ns, factorizations, n == 3 ? " target_ns=10000" : "");
    }
    return 0;
}
