// Weighted LU beside LAPACK's own factorizations, the minimum-norm solve on
// regular and singular systems and QORLIN: median microseconds per call and
// heap allocations per call. Targets: DGETRFW within 1.25x DGETRF, DGETF2W
// within 1.1x DGETF2, no allocation.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bench/count_new_allocations.h"
#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/weighted_lu.h"
#include "solvers/linear/linear_systems.h"

namespace {

using Clock = std::chrono::steady_clock;

// us is a median, allocationsPerCall a mean, so a single allocating call among many still shows as
// a fraction above zero.
struct Timing {
    double us;
    double allocationsPerCall;
};

// Median of repeated calls of prepare() (untimed) then run() (timed).
template <class Prepare, class Run>
Timing measure(Prepare prepare, Run run, int minCalls, double budgetMs) {
    std::vector<double> us;
    long allocated = 0;
    const auto start = Clock::now();
    // Runs at least minCalls times, then goes on until the budget is spent or 2000 samples are in.
    // The budget is wall time and includes prepare(). A budget of 0 with minCalls 3 gives exactly
    // 3 samples. minCalls must be at least 1, because the median needs a sample.
    while (static_cast<int>(us.size()) < minCalls ||
           (us.size() < 2000 &&
            std::chrono::duration<double, std::milli>(Clock::now() - start).count() < budgetMs)) {
        prepare();
        // Read after prepare() and outside the two clock readings, so neither the allocations of
        // the preparation nor the reading itself enters the result.
        const long before = benchsupport::newAllocations.load();
        const auto t0 = Clock::now();
        run();
        const auto t1 = Clock::now();
        allocated += benchsupport::newAllocations.load() - before;
        // May allocate as the vector grows, so it has to follow the second reading of the counter.
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // Puts just the middle element in place, without a full sort. For an even count it is the
    // upper of the two middle values: index 2 of 4 samples.
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
    return {us[us.size() / 2], static_cast<double>(allocated) / static_cast<double>(us.size())};
}

// Entries from -1 to 1. The generator is shared by reference, so the matrix depends on the draws
// made before.
std::vector<double> randomMatrix(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (double& v : a) v = u(rng);
    return a;
}

void factorizations(std::mt19937& rng) {
    for (const int n : {100, 400, 1000}) {
        const std::vector<double> a0 = randomMatrix(n, rng);
        std::vector<double> a = a0;
        std::vector<int> piv(n), flags(n), flags0(n);
        // Sets entries 0, 3, 6 and so on: 34 of 100 for n = 100.
        for (int i = 0; i < n; ++i) flags0[i] = i % 3 == 0 ? 1 : 0;
        int info = 0;
        const int calls = n >= 1000 ? 3 : 5;
        // At n = 1000 the zero budget holds each measurement to its 3 calls; the smaller sizes run
        // at least 5 and may fill 300 ms.
        const double budget = n >= 1000 ? 0.0 : 300.0;
        // The factorizations overwrite the matrix, so without this a second call would factor the
        // factors of the first. Running as prepare(), the copying stays out of the time.
        auto reset = [&] {
            a = a0;
            flags = flags0;
        };
        const Timing lapackBlocked = measure(reset, [&] { dgetrf_(&n, &n, a.data(), &n, piv.data(), &info); }, calls, budget);
        const Timing ours = measure(reset, [&] { numerics::DGETRFW(&n, &n, a.data(), &n, piv.data(), nullptr, &info); }, calls, budget);
        const Timing oursFlags = measure(reset, [&] { numerics::DGETRFW(&n, &n, a.data(), &n, piv.data(), flags.data(), &info); }, calls, budget);
        // allocations is the sum of the two per-call means, so it is 0 only if neither variant
        // allocates.
        std::printf("case=DGETRFW n=%d us=%.1f flags_us=%.1f ref_DGETRF_us=%.1f ratio=%.3f flags_ratio=%.3f allocations=%.1f\n",
                    n, ours.us, oursFlags.us, lapackBlocked.us, ours.us / lapackBlocked.us,
                    oursFlags.us / lapackBlocked.us, ours.allocationsPerCall + oursFlags.allocationsPerCall);
        // DGETF2 is LAPACK's unblocked factorization, the fitting reference for the unblocked
        // weighted one.
        const Timing lapackPlain = measure(reset, [&] { dgetf2_(&n, &n, a.data(), &n, piv.data(), &info); }, calls, budget);
        const Timing plain = measure(reset, [&] { numerics::DGETF2W(&n, &n, a.data(), &n, piv.data(), nullptr, &info); }, calls, budget);
        const Timing plainFlags = measure(reset, [&] { numerics::DGETF2W(&n, &n, a.data(), &n, piv.data(), flags.data(), &info); }, calls, budget);
        std::printf("case=DGETF2W n=%d us=%.1f flags_us=%.1f ref_DGETF2_us=%.1f ratio=%.3f flags_ratio=%.3f allocations=%.1f\n",
                    n, plain.us, plainFlags.us, lapackPlain.us, plain.us / lapackPlain.us,
                    plainFlags.us / lapackPlain.us, plain.allocationsPerCall + plainFlags.allocationsPerCall);
    }
}

void minimumNorm(std::mt19937& rng) {
    for (const int n : {10, 100}) {
        const std::vector<double> regular = randomMatrix(n, rng);
        std::vector<double> singular = regular;
        // Columns are stored one after another, so the last one starts at (n - 1) * n.
        for (int i = 0; i < n; ++i) singular[i + (n - 1) * n] = singular[i];  // two equal columns
        std::vector<double> a, x, rwork(n * n + 4 * n);
        std::vector<int> flags(n), iwork(2 * n);
        const double tol = solvers::kLinearSystemTolerance;
        const int mode = 0;
        int status = 0;
        for (const bool isSingular : {false, true}) {
            const std::vector<double>& m = isSingular ? singular : regular;
            const Timing t = measure(
                [&] {
                    a = m;
                    // x carries the right-hand side in and the solution out, so it is rebuilt
                    // before each call. With b the row sums, the vector of ones solves both
                    // systems. In the singular one it is also orthogonal to (1, 0, ..., 0, -1),
                    // the null vector of the equal columns, as a minimum-norm solution must be.
                    x.assign(n, 0.0);
                    for (int j = 0; j < n; ++j) x[0] += m[j * n];  // b = A*e consistent
                    for (int i = 1; i < n; ++i) {
                        for (int j = 0; j < n; ++j) x[i] += m[i + j * n];
                    }
                },
                [&] {
                    solvers::linSolveMinNorm(&mode, a.data(), &n, &n, x.data(), &tol, flags.data(),
                                             rwork.data(), iwork.data(), &status);
                },
                21, 200.0);
            // status is that of the last call measured.
            std::printf("case=linSolveMinNorm n=%d system=%s status=%d us=%.2f allocations=%.1f\n", n,
                        isSingular ? "singular" : "regular", status, t.us, t.allocationsPerCall);
        }
    }
}

void qorlin(std::mt19937& rng) {
    const int n = 50;
    std::vector<double> m = randomMatrix(n, rng);
    for (int i = 0; i < n; ++i) m[i + i * n] += 4.0;
    std::vector<double> x(n), f(n), a(n * n), w(n * n + 5 * n);
    std::vector<int> iwork(3 * n);
    const double time = 0;
    const int zero = 0, sys = 1;
    int error = 0;
    // Nothing to prepare: m is only read, and each run starts a new solve by itself.
    const Timing t = measure([] {},
                             [&] {
                                 // Reverse communication: -1 starts the solve, and QORLIN returns
                                 // whenever it wants the residual f at its current x. The caller
                                 // fills f and calls again with invRev as it was left.
                                 int invRev = -1;
                                 for (;;) {
                                     solvers::QORLIN(&invRev, &n, x.data(), f.data(), a.data(), &n,
                                                     w.data(), iwork.data(), &time, &zero, &zero,
                                                     &sys, &error);
                                     // Tested before the residual is formed, since x is final by
                                     // then.
                                     if (invRev == solvers::kQorlinDone) break;
                                     for (int i = 0; i < n; ++i) {
                                         // Row i of m * x - 1, so the system solved has a
                                         // right-hand side of ones. These products, 2500
                                         // multiplications per residual, are part of the measured
                                         // time.
                                         double s = -1.0;
                                         for (int j = 0; j < n; ++j) s += m[i + j * n] * x[j];
                                         f[i] = s;
                                     }
                                 }
                             },
                             21, 200.0);
    std::printf("case=QORLIN n=%d error=%d us=%.1f allocations=%.1f\n", n, error, t.us,
                t.allocationsPerCall);
}

}  // namespace

int main() {
    // One generator with a fixed seed serves the three benchmarks in turn, so reordering them or
    // adding a draw changes the later matrices.
    std::mt19937 rng(1);
    factorizations(rng);
    minimumNorm(rng);
    qorlin(rng);
    return 0;
}
