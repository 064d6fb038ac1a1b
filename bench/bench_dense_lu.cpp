// The dense LU: factor and solve alone, DGEFA/DGESL against the LU by order
// (the blocked LU from its threshold on), at n = 50 to 1000 and around the
// threshold, in GFLOP/s; then DASSL, LSODE's BDF and LSODAR with a dense
// difference Jacobian on the Brusselator of 1000 equations and on a stiff
// system with a full Jacobian, y' = A y - 0.1 y^3 + 1 with A = -Q D Q'
// (Q orthogonal, D log-spaced in [1, 1e5]) of 200 and 500 equations, rtol =
// atol = 1e-6, with the work and the digits reached against a reference
// solution (rtol = atol = 1e-11). Times are medians of the thread's
// processor time. One key=value line per case.
//
// bench_dense_lu lu | integrators   runs one part only.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "numerics/dense_lu/dense_lu.h"
#include "numerics/linpack/linpack.h"
#include "tests/integrators/brusselator_problem.h"

namespace {

// The machine is shared: the thread's processor time, not the wall clock.
double cpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The median processor time of `runs` calls of body().
template <class Body>
double medianCpuUs(int runs, Body body) {
    std::vector<double> us;
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpuUs();
        body();
        us.push_back(cpuUs() - t0);
    }
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2),
                     us.end());
    return us[us.size() / 2];
}

using Matrix = std::vector<double>;  // column-major, n x n

Matrix randomMatrix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(n) * n);
    for (double& x : a) x = u(rng);
    return a;
}

double luGflop(int n) { return (2.0 / 3.0 * n * n * n + 2.0 * n * n) * 1e-9; }

// The median of one factorization and one solve, from a fresh copy of a.
template <class Factor, class Solve>
double luUs(const Matrix& a, int n, Factor factor, Solve solve) {
    Matrix w(a.size());
    std::vector<double> b(static_cast<std::size_t>(n));
    std::vector<int> ipvt(static_cast<std::size_t>(n));
    const int job = 0;
    return medianCpuUs(n >= 500 ? 9 : 101, [&] {
        std::copy(a.begin(), a.end(), w.begin());
        std::fill(b.begin(), b.end(), 1.0);
        int info = 0;
        factor(w.data(), &n, &n, ipvt.data(), &info);
        solve(w.data(), &n, &n, ipvt.data(), b.data(), &job);
        benchsupport::keep(b.data());
    });
}

void luAlone() {
    for (const int n : {24, 32, 40, 48, 50, 56, 64, 72, 80, 100, 200, 500, 1000}) {
        const Matrix a = randomMatrix(n, 1234u + static_cast<unsigned>(n));
        const double old = luUs(a, n, numerics::DGEFA, numerics::DGESL);
        const double now = luUs(a, n, numerics::denseLuFactor, numerics::denseLuSolve);
        std::printf("case=lu_solve n=%d path=%s old_cpu_us=%.1f new_cpu_us=%.1f old_gflops=%.2f "
                    "new_gflops=%.2f speedup=%.2f\n",
                    n,
                    numerics::blockedLuLinked() && n >= numerics::kBlockedLuFrom ? "blocked"
                                                                                 : "linpack",
                    old, now, luGflop(n) / old * 1e6, luGflop(n) / now * 1e6, old / now);
    }
}

// --- The stiff system -----------------------------------------------------

struct Stiff {
    int n = 0;
    Matrix a;
};
Stiff& stiff() {
    static Stiff s;
    return s;
}

// A = -Q D Q' with Q from the modified Gram-Schmidt process on a random matrix.
void makeStiff(int n) {
    Matrix q = randomMatrix(n, 99u);
    auto col = [&](int j) { return q.data() + static_cast<std::ptrdiff_t>(j) * n; };
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < j; ++k) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i) dot += col(k)[i] * col(j)[i];
            for (int i = 0; i < n; ++i) col(j)[i] -= dot * col(k)[i];
        }
        double norm = 0.0;
        for (int i = 0; i < n; ++i) norm += col(j)[i] * col(j)[i];
        norm = std::sqrt(norm);
        for (int i = 0; i < n; ++i) col(j)[i] /= norm;
    }
    Stiff& s = stiff();
    s.n = n;
    s.a.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) {
        const double d = std::pow(10.0, 5.0 * k / (n - 1));
        for (int j = 0; j < n; ++j) {
            const double t = -d * col(k)[j];
            for (int i = 0; i < n; ++i) s.a[static_cast<std::size_t>(j) * n + i] += t * col(k)[i];
        }
    }
}

void stiffRates(int n, const double* y, double* f) {
    const Matrix& a = stiff().a;
    for (int i = 0; i < n; ++i) f[i] = 1.0 - 0.1 * y[i] * y[i] * y[i];
    for (int j = 0; j < n; ++j) {
        const double yj = y[j];
        const double* aj = a.data() + static_cast<std::ptrdiff_t>(j) * n;
        for (int i = 0; i < n; ++i) f[i] += aj[i] * yj;
    }
}

// --- The integrators ------------------------------------------------------

constexpr double kTolerance = 1e-6;
constexpr double kReferenceTolerance = 1e-11;

// Significant digits of y against the reference, norm-wise.
double digits(const std::vector<double>& y, const std::vector<double>& ref) {
    double err = 0.0, size = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        err = std::max(err, std::fabs(y[i] - ref[i]));
        size = std::max(size, std::fabs(ref[i]));
    }
    return err == 0.0 ? 99.0 : -std::log10(err / size);
}

void integratorCase(const char* problem, brusselator::Rates f, const std::vector<double>& y0,
                    const std::vector<double>& ref) {
    using brusselator::Method;
    for (const Method method : {Method::Dassl, Method::Lsode, Method::Lsodar}) {
        const brusselator::Result r = brusselator::solveSystem(method, f, y0, false, kTolerance);
        const double us = medianCpuUs(
            3, [&] { (void)brusselator::solveSystem(method, f, y0, false, kTolerance); });
        std::printf("method=%s problem=%s jac=dense cpu_us_per_run=%.0f steps=%d nres=%d njac=%d "
                    "idid_failure=%d digits=%.2f\n",
                    brusselator::methodName(method), problem, us, r.steps, r.evaluations,
                    r.jacobians, r.negativeIdid, digits(r.y, ref));
    }
}

void integratorsDense() {
    using brusselator::Method;
    {
        constexpr int n = 1000;
        const std::vector<double> y0 = brusselator::initialState(n);
        // The band form, whose LU is the same at every order, for the reference.
        const std::vector<double> ref =
            brusselator::solveSystem(Method::Dassl, brusselator::rates, y0, true,
                                     kReferenceTolerance).y;
        integratorCase("bruss1000", brusselator::rates, y0, ref);
    }
    for (const int n : {200, 500}) {
        makeStiff(n);
        const std::vector<double> y0(static_cast<std::size_t>(n), 0.0);
        const std::vector<double> ref =
            brusselator::solveSystem(Method::Dassl, stiffRates, y0, false, kReferenceTolerance).y;
        char name[32];
        std::snprintf(name, sizeof name, "stiff%d", n);
        integratorCase(name, stiffRates, y0, ref);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool all = argc < 2;
    if (all || std::strcmp(argv[1], "lu") == 0) luAlone();
    if (all || std::strcmp(argv[1], "integrators") == 0) integratorsDense();
    return 0;
}
