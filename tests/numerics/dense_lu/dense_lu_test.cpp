#include "numerics/dense_lu/dense_lu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "numerics/linpack/linpack.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A column-major n x n matrix in storage of leading dimension ld >= n.
struct Matrix {
    int n, ld;
    std::vector<double> v;
    Matrix(int order, int lead) : n(order), ld(lead), v(static_cast<std::size_t>(lead) * order) {}
    double& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * ld]; }
    double operator()(int i, int j) const {
        return v[(i - 1) + static_cast<std::size_t>(j - 1) * ld];
    }
};

// Random entries within the band of half-width `band` (all for n), zeros outside.
Matrix randomMatrix(int n, int ld, unsigned seed, int band = -1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(n, ld);
    if (band < 0) band = n;
    for (int j = 1; j <= n; ++j)
        for (int i = std::max(1, j - band); i <= std::min(n, j + band); ++i) a(i, j) = u(rng);
    return a;
}

std::vector<double> randomVector(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& x : b) x = u(rng);
    return b;
}

struct Factors {
    Matrix lu;
    std::vector<int> ipvt;
    int info = -1;
};

Factors denseFactors(const Matrix& a) {
    Factors f{a, std::vector<int>(static_cast<std::size_t>(a.n)), -1};
    numerics::denseLuFactor(f.lu.v.data(), &f.lu.ld, &f.lu.n, f.ipvt.data(), &f.info);
    return f;
}

Factors linpackFactors(const Matrix& a) {
    Factors f{a, std::vector<int>(static_cast<std::size_t>(a.n)), -1};
    numerics::DGEFA(f.lu.v.data(), &f.lu.ld, &f.lu.n, f.ipvt.data(), &f.info);
    return f;
}

std::vector<double> denseSolve(const Factors& f, std::vector<double> b, int job) {
    numerics::denseLuSolve(f.lu.v.data(), &f.lu.ld, &f.lu.n, f.ipvt.data(), b.data(), &job);
    return b;
}

std::vector<double> linpackSolve(const Factors& f, std::vector<double> b, int job) {
    numerics::DGESL(f.lu.v.data(), &f.lu.ld, &f.lu.n, f.ipvt.data(), b.data(), &job);
    return b;
}

// The 1-norm condition number as DGECO estimates it.
double conditionEstimate(const Matrix& a) {
    Matrix w = a;
    std::vector<int> ipvt(static_cast<std::size_t>(a.n));
    std::vector<double> z(static_cast<std::size_t>(a.n));
    double rcond = 0.0;
    numerics::DGECO(w.v.data(), &w.ld, &w.n, ipvt.data(), &rcond, z.data());
    return 1.0 / rcond;
}

double normInf(const std::vector<double>& x) {
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

// ||A x - b|| / (n ||A|| ||x|| eps), with A' for a transposed solve.
double residualRatio(const Matrix& a, const std::vector<double>& x, const std::vector<double>& b,
                     bool transposed) {
    double rmax = 0, anorm = 0;
    for (int i = 1; i <= a.n; ++i) {
        double r = -b[i - 1], rowSum = 0;
        for (int j = 1; j <= a.n; ++j) {
            const double aij = transposed ? a(j, i) : a(i, j);
            r += aij * x[j - 1];
            rowSum += std::fabs(aij);
        }
        rmax = std::max(rmax, std::fabs(r));
        anorm = std::max(anorm, rowSum);
    }
    return rmax / (a.n * anorm * normInf(x) * kEps);
}

// The comparisons below would pass trivially without it. (A Windows build
// from a cache without the library says so when it is configured.)
TEST(DenseLu, TheBlockedFormIsLinkedIn) {
#ifdef _WIN32
    if (!numerics::blockedLuLinked()) GTEST_SKIP() << "the cache has no libopenblas.a";
#endif
    EXPECT_TRUE(numerics::blockedLuLinked());
}

enum class Form { Linpack, Band, Blocked };

// Below the threshold the factors and solutions are DGEFA's and DGESL's bit
// for bit; within a narrow band they are DGEFA's and DGESL's values; else
// the solutions agree within a few units of the last place times the
// condition number. All are backward stable.
TEST(DenseLu, SolvesAsTheColumnByColumnLuOnBothSidesOfTheThresholds) {
    struct Case {
        int n, ld, band;
        Form form;
    };
    constexpr int n0 = numerics::kBlockedLuFrom;
    // The widest band that stays within the band's LU at n = 200 (both half-widths).
    constexpr int narrow = (200 * numerics::kBandedNumerator / numerics::kBandedDenominator - 1) / 2;
    const Case cases[] = {{n0 - 1, n0 - 1, -1, Form::Linpack}, {n0 - 1, n0 - 1, 2, Form::Linpack},
                          {n0, n0, -1, Form::Blocked},         {n0 + 1, n0 + 1, -1, Form::Blocked},
                          {200, 200, -1, Form::Blocked},       {100, 113, -1, Form::Blocked},
                          {n0, n0, 0, Form::Band},             {200, 200, 2, Form::Band},
                          {150, 161, 7, Form::Band},           {200, 200, narrow, Form::Band},
                          {200, 200, narrow + 1, Form::Blocked}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " ld=" << c.ld << " band=" << c.band);
        const Matrix a = randomMatrix(c.n, c.ld, 17u + static_cast<unsigned>(c.n), c.band);
        const std::vector<double> b = randomVector(c.n, 5u);
        const Factors ours = denseFactors(a);
        const Factors ref = linpackFactors(a);
        ASSERT_EQ(ours.info, 0);
        ASSERT_EQ(ref.info, 0);
        const double cond = conditionEstimate(a);
        for (const int job : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "job=" << job);
            const std::vector<double> x = denseSolve(ours, b, job);
            const std::vector<double> xRef = linpackSolve(ref, b, job);
            EXPECT_LT(residualRatio(a, x, b, job != 0), 4.0);
            if (c.form != Form::Blocked) {
                EXPECT_EQ(ours.lu.v, ref.lu.v);
                EXPECT_EQ(x, xRef);
                continue;
            }
            double diff = 0;
            for (std::size_t i = 0; i < x.size(); ++i) diff = std::max(diff, std::fabs(x[i] - xRef[i]));
            EXPECT_LE(diff / normInf(xRef), 8.0 * kEps * cond) << "cond " << cond;
        }
        // The last entry tells the solve the form; the others are the pivots,
        // DGEFA's but in the blocked form, each on or below its step.
        const int lastPivot = c.form == Form::Linpack ? c.n
                              : c.form == Form::Band  ? c.n + 2 * c.band
                                                      : -c.n;
        EXPECT_EQ(ours.ipvt.back(), lastPivot);
        for (int k = 1; k < c.n; ++k) {
            if (c.form != Form::Blocked) {
                EXPECT_EQ(ours.ipvt[k - 1], ref.ipvt[k - 1]);
            }
            EXPECT_GE(ours.ipvt[k - 1], k);
            EXPECT_LE(ours.ipvt[k - 1], c.n);
        }
    }
}

// The bandwidths are the matrix's exactly: one entry far from the diagonal,
// below or above it, anywhere in its column, widens the band.
TEST(DenseLu, OneFarEntryWidensTheBand) {
    constexpr int n = 200;
    struct Case {
        int i, j;
        int lastPivot;
    };
    const Case cases[] = {{n, 1, -n}, {1, n, -n}, {150, 3, -n}, {5, 190, -n},
                          {9, 1, n + 8 + 2}, {1, 12, n + 2 + 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.i << "," << c.j << ")");
        Matrix a = randomMatrix(n, n, 21u, 2);
        a(c.i, c.j) = 0.5;
        const Factors ours = denseFactors(a);
        EXPECT_EQ(ours.ipvt.back(), c.lastPivot);
        const std::vector<double> b = randomVector(n, 22u);
        EXPECT_LT(residualRatio(a, denseSolve(ours, b, 0), b, false), 4.0);
    }
}

// Exactly zero columns give DGEFA's INFO, the last step whose pivot is zero
// (the blocked library itself reports the first).
TEST(DenseLu, ZeroPivotColumnsGiveTheInfoOfDgefa) {
    struct Case {
        const char* name;
        int n;
        std::vector<int> zeroColumns;
        int info;
    };
    const Case cases[] = {
        {"first", 100, {1}, 1},
        {"middle", 100, {50}, 50},
        {"last", 100, {100}, 100},
        {"two, the later wins", 100, {10, 70}, 70},
        {"below the threshold", 40, {7, 30}, 30},
        {"at the threshold", numerics::kBlockedLuFrom, {numerics::kBlockedLuFrom}, numerics::kBlockedLuFrom},
        {"within a band", 100, {20, 80}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix a = randomMatrix(c.n, c.n, 3u, std::string_view(c.name) == "within a band" ? 3 : -1);
        for (const int j : c.zeroColumns)
            for (int i = 1; i <= c.n; ++i) a(i, j) = 0.0;
        EXPECT_EQ(linpackFactors(a).info, c.info);
        EXPECT_EQ(denseFactors(a).info, c.info);
    }
}

// A nearly dependent column is no zero pivot: INFO = 0 as for DGEFA, and the
// solve stays backward stable.
TEST(DenseLu, NearlySingularMatricesFactorWithoutInfo) {
    for (const double scale : {1e-8, 1e-13}) {
        SCOPED_TRACE(testing::Message() << "scale=" << scale);
        constexpr int n = 120;
        Matrix a = randomMatrix(n, n, 11u);
        const std::vector<double> noise = randomVector(n, 12u);
        for (int i = 1; i <= n; ++i) a(i, 60) = a(i, 3) + scale * noise[i - 1];
        const Factors ours = denseFactors(a);
        EXPECT_EQ(ours.info, 0);
        EXPECT_EQ(linpackFactors(a).info, 0);
        const std::vector<double> b = randomVector(n, 13u);
        const std::vector<double> x = denseSolve(ours, b, 0);
        EXPECT_LT(residualRatio(a, x, b, false), 4.0);
    }
}

TEST(DenseLu, AnEmptyMatrixTouchesNothing) {
    for (const int n : {0, -1}) {
        int ipvt = 77, info = -5;
        double a = 3.0;
        const int lda = 1;
        numerics::denseLuFactor(&a, &lda, &n, &ipvt, &info);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(ipvt, 77);
        EXPECT_EQ(a, 3.0);
    }
}

// The bits of a solution, as one number for comparing runs.
std::uint64_t digest(const std::vector<double>& x) {
    std::uint64_t h = 1469598103934665603ull;
    for (const double v : x) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Every kernel set the processor runs, chosen through the library's own
// selection: each solves backward stably, the sets agree within the
// condition number, and a set the processor cannot run is refused. Prints
// the set chosen at load and each set's solutions' bits (kernels=...
// lines), which host_settings.py compares between runs and platforms.
TEST(DenseLuKernels, EachSetTheProcessorRunsSolvesAlike) {
    if (!numerics::blockedLuLinked()) GTEST_SKIP() << "the cache has no libopenblas.a";
    const std::string atLoad = numerics::blockedLuKernels();
    std::printf("kernels=%s at load\n", atLoad.c_str());
    ASSERT_TRUE(numerics::processorRuns(atLoad.c_str())) << atLoad;
    const int orders[] = {64, 100, 257, 500};
    std::vector<std::vector<double>> first;
    int sets = 0;
    for (const char* set : numerics::kBlockedLuKernelSets) {
        SCOPED_TRACE(set);
        if (!numerics::processorRuns(set)) {
            EXPECT_FALSE(numerics::selectBlockedLuKernels(set));
            EXPECT_EQ(numerics::blockedLuKernels(), atLoad);
            continue;
        }
        ASSERT_TRUE(numerics::selectBlockedLuKernels(set));
        EXPECT_STREQ(numerics::blockedLuKernels(), set);
        for (std::size_t k = 0; k < std::size(orders); ++k) {
            const int n = orders[k];
            SCOPED_TRACE(testing::Message() << "n=" << n);
            const Matrix a = randomMatrix(n, n, 31u + static_cast<unsigned>(n));
            const std::vector<double> b = randomVector(n, 7u);
            const Factors f = denseFactors(a);
            ASSERT_EQ(f.info, 0);
            ASSERT_EQ(f.ipvt.back(), -n);
            std::vector<double> x = denseSolve(f, b, 0);
            const std::vector<double> xt = denseSolve(f, b, 1);
            EXPECT_LT(residualRatio(a, x, b, false), 4.0);
            EXPECT_LT(residualRatio(a, xt, b, true), 4.0);
            x.insert(x.end(), xt.begin(), xt.end());
            std::printf("kernels=%s n=%d digest=%016llx\n", set, n,
                        static_cast<unsigned long long>(digest(x)));
            if (sets == 0) {
                first.push_back(x);
                continue;
            }
            double diff = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                diff = std::max(diff, std::fabs(x[i] - first[k][i]));
            EXPECT_LE(diff / normInf(first[k]), 8.0 * kEps * conditionEstimate(a));
        }
        ++sets;
    }
    EXPECT_GE(sets, 1);
    ASSERT_TRUE(numerics::selectBlockedLuKernels(nullptr));
    EXPECT_EQ(numerics::blockedLuKernels(), atLoad);
}

}  // namespace
