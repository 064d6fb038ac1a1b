/*
 * Checks dense and band LU factorizations, their solves and a condition estimate in several
 * independent ways: against LAPACK's own factors, against the residual, band against dense,
 * in-line loops against BLAS, and against small cases worked by hand. A factor call overwrites the
 * matrix and fills the pivots and INFO; the solve then reads both and overwrites the right-hand
 * side with the solution. So the tests keep the original matrix and vector in copies, and check
 * INFO before they solve. Random data come from generators with fixed seeds, so a failure repeats
 * with the same numbers.
 */
#include "numerics/linpack/linpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack_impl.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A column-major matrix with 1-based access.
struct Matrix {
    // The routines take their integers by address, so these members are passed directly as order
    // and leading dimension. Storage has no padding: the leading dimension is the row count.
    int rows, cols;
    std::vector<double> v;
    Matrix(int r, int c, double fill = 0.0) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, fill) {}
    // The cast widens the column offset before the multiplication, so that it is not done in int.
    double& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows]; }
    double operator()(int i, int j) const { return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows]; }
    double* data() { return v.data(); }
};

// Draws from the caller's generator and advances it. Adding, removing or reordering draws in a
// test changes the data of what follows.
Matrix randomMatrix(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(n, n);
    for (double& x : a.v) x = u(rng);
    return a;
}

std::vector<double> randomVector(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& x : b) x = u(rng);
    return b;
}

// Puts a zero at every third index, negative at even ones: index 0 gets -0.0, 3 gets 0.0, 6 gets
// -0.0. Both signs are needed to notice an update by zero that should have been skipped.
std::vector<double> signedZerosVector(int n, std::mt19937& rng) {
    std::vector<double> b = randomVector(n, rng);
    for (int i = 0; i < n; i += 3) b[i] = i % 2 == 0 ? -0.0 : 0.0;
    return b;
}

// Distance in units of the last place; equal values (and both zero) give 0.
std::int64_t ulpDistance(double a, double b) {
    // Reads the bits as an integer and mirrors the negative half, so that neighbouring doubles map
    // to neighbouring integers across zero. The bits of -0.0 are the integer minimum, which maps
    // to 0 just as 0.0 does; the smallest negative subnormal maps to -1.
    auto ordered = [](double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof x);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

double normInf(const std::vector<double>& x) {
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

// ||A x - b|| / (n ||A|| ||x|| eps), with A' for a transposed solve.
double residualRatio(const Matrix& a, const std::vector<double>& x, const std::vector<double>& b,
                     bool transposed) {
    // Square matrices are assumed. The solution must not be the zero vector, since its norm is a
    // divisor below.
    const int n = a.rows;
    double rmax = 0, anorm = 0;
    for (int i = 1; i <= n; ++i) {
        // Starting at -b and adding the products leaves row i of A x - b in r. The same pass sums
        // the row's magnitudes, whose maximum is the infinity norm of the matrix actually applied,
        // A or A'.
        double r = -b[i - 1], rowSum = 0;
        for (int j = 1; j <= n; ++j) {
            const double aij = transposed ? a(j, i) : a(i, j);
            r += aij * x[j - 1];
            rowSum += std::fabs(aij);
        }
        rmax = std::max(rmax, std::fabs(r));
        anorm = std::max(anorm, rowSum);
    }
    return rmax / (n * anorm * normInf(x) * kEps);
}

// The library's factorization, and the same solved by the library.
struct LapackLu {
    // Starts as a copy of the input and is overwritten by the factors; the caller's matrix stays
    // as it was for residuals.
    Matrix lu;
    std::vector<int> ipiv;
    int info = 0;
    explicit LapackLu(const Matrix& a) : lu(a), ipiv(static_cast<std::size_t>(a.rows)) {
        // The row count serves twice, as the order and as the leading dimension.
        dgetf2_(&lu.rows, &lu.cols, lu.data(), &lu.rows, ipiv.data(), &info);
    }
    std::vector<double> solve(std::vector<double> b, bool transposed) {
        const int one = 1;
        int info2 = 0;
        // The trailing 1 is the length of the character argument, which Fortran compilers expect
        // by value after the declared arguments. The vector b is this method's own copy and comes
        // back as the solution.
        dgetrs_(transposed ? "T" : "N", &lu.rows, &one, lu.data(), &lu.rows, ipiv.data(), b.data(),
                &lu.rows, &info2, 1);
        EXPECT_EQ(info2, 0);
        return b;
    }
};

TEST(Dgefa, MatchesTheLibraryFactorization) {
    std::mt19937 rng(20240611);
    for (int n = 1; n <= 8; ++n) {
        for (int rep = 0; rep < 4; ++rep) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " rep=" << rep);
            const Matrix a = randomMatrix(n, rng);
            Matrix ours = a;
            std::vector<int> ipvt(static_cast<std::size_t>(n));
            int info = -1;
            numerics::DGEFA(ours.data(), &n, &n, ipvt.data(), &info);
            LapackLu ref(a);
            ASSERT_EQ(info, 0);
            ASSERT_EQ(ref.info, 0);
            EXPECT_EQ(ipvt, ref.ipiv);
            // Our multipliers stay where their step left them; the library's
            // move with every later interchange.
            for (int k = 1; k < n; ++k) {
                // Replays on column k the interchanges of the later steps j = k+1 to n-1, in the
                // order they were made. Step n has none. For n = 3 and k = 1 this is the single
                // swap of step 2: if ipvt[1] is 3, the multipliers in rows 2 and 3 trade places.
                for (int j = k + 1; j < n; ++j) {
                    const int l = ipvt[j - 1];
                    if (l != j) std::swap(ours(j, k), ours(l, k));
                }
            }
            for (int j = 1; j <= n; ++j) {
                for (int i = 1; i <= n; ++i) {
                    // Below the diagonal the two conventions differ in sign: these routines store
                    // the negated multipliers, ready to be added, while LAPACK stores them as they
                    // stand in L.
                    const double mine = i <= j ? ours(i, j) : -ours(i, j);
                    EXPECT_LE(ulpDistance(mine, ref.lu(i, j)), 4) << "(" << i << "," << j << ")";
                }
            }
        }
    }
}

TEST(Dgesl, SolvesLikeTheLibraryBothWays) {
    std::mt19937 rng(7);
    for (int n = 1; n <= 8; ++n) {
        // Any nonzero job asks for the transposed system, not just 1; -3 holds the routine to
        // that.
        for (const int job : {0, 1, -3}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " job=" << job);
            const Matrix a = randomMatrix(n, rng);
            const std::vector<double> b = randomVector(n, rng);
            Matrix lu = a;
            std::vector<int> ipvt(static_cast<std::size_t>(n));
            int info = -1;
            numerics::DGEFA(lu.data(), &n, &n, ipvt.data(), &info);
            ASSERT_EQ(info, 0);
            std::vector<double> x = b;
            numerics::DGESL(lu.data(), &n, &n, ipvt.data(), x.data(), &job);
            LapackLu ref(a);
            const std::vector<double> expected = ref.solve(b, job != 0);
            // The residual bounds the backward error whatever the conditioning; the comparison
            // with the library's solution below also catches a solve of the wrong system.
            EXPECT_LT(residualRatio(a, x, b, job != 0), 10.0);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(x[i], expected[i], 1e-10 * std::max(1.0, normInf(expected)));
            }
        }
    }
}

TEST(Dgesl, WorksWithALeadingDimensionAboveN) {
    // Rows 4..5 of each column are not part of the matrix.
    const int lda = 5, n = 3;
    // The padding is huge so that reading it as matrix data would ruin the pivots or the solution
    // visibly.
    std::vector<double> a(static_cast<std::size_t>(lda) * n, 1e300);
    const double m[3][3] = {{2, 1, 0}, {4, 3, 1}, {0, 1, 5}};  // rows
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i + j * lda] = m[i][j];
    std::vector<int> ipvt(3);
    int info = -1;
    numerics::DGEFA(a.data(), &lda, &n, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    std::vector<double> b = {3, 8, 6};  // x = (1, 1, 1)
    const int job = 0;
    numerics::DGESL(a.data(), &lda, &n, ipvt.data(), b.data(), &job);
    for (double x : b) EXPECT_NEAR(x, 1.0, 1e-14);
    // The first padding row must come back unchanged, which shows that the column operations stop
    // at n and not at lda.
    for (int j = 0; j < n; ++j) EXPECT_EQ(a[3 + j * lda], 1e300);
}

TEST(Dgefa, ZeroPivotsAreFlaggedAndTheFactorizationGoesOn) {
    struct Case {
        const char* name;
        int n;
        std::vector<double> a;  // column-major
        int info;
    };
    // INFO names the step of the zero pivot. In "last pivot zero" the columns are (1, 2) and (2,
    // 4): row 2 is the pivot, the multiplier is -0.5, and 2 - 0.5 * 4 leaves exactly 0 at step 2.
    // In "regular" the zero on the diagonal is cured by the interchange, so INFO is 0.
    const Case cases[] = {
        {"zero second column", 3, {1, 2, 3, 0, 0, 0, 4, 5, 7}, 2},
        {"zero first column", 3, {0, 0, 0, 1, 2, 3, 4, 5, 7}, 1},
        {"last pivot zero", 2, {1, 2, 2, 4}, 2},
        {"single zero", 1, {0.0}, 1},
        {"single nonzero", 1, {5.0}, 0},
        {"regular", 2, {0, 1, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> a = c.a;
        // The fill of -7 is no valid pivot, so the check on the last entry proves that the routine
        // wrote it, even for n = 1 and for singular matrices.
        std::vector<int> ipvt(static_cast<std::size_t>(c.n), -7);
        int info = -1;
        numerics::DGEFA(a.data(), &c.n, &c.n, ipvt.data(), &info);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(ipvt[c.n - 1], c.n);
    }
}

TEST(Dgefa, ZeroColumnKeepsItsPivotSlotAndLaterStepsRun) {
    // Column 1 is zero: step 1 is skipped, step 2 still eliminates.
    const int n = 3;
    // By hand: step 2 finds 4 on the diagonal as the largest of (4, 2), so nothing moves. The
    // multiplier is -2/4 = -0.5, and the last entry becomes 3 - 0.5 * 1 = 2.5.
    std::vector<double> a = {0, 0, 0, 1, 4, 2, 2, 1, 3};
    std::vector<int> ipvt(3);
    int info = -1;
    numerics::DGEFA(a.data(), &n, &n, ipvt.data(), &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(ipvt, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a[4], 4.0);
    EXPECT_EQ(a[5], -0.5);
    EXPECT_EQ(a[8], 2.5);
}

// Band storage of a dense matrix: A(i, j) in ABD(i - j + m, j), m = ml + mu + 1.
std::vector<double> toBand(const Matrix& a, int ml, int mu, int lda, double fillRows) {
    // The diagonal lands in row m, and the first ml rows are left for fill-in from interchanges.
    // With ml = 1 and mu = 2, m is 4: A(1, 3) goes to row 2, A(2, 1) to row 5, and row 1 keeps
    // fillRows. So do the corner slots that match no matrix entry. lda must be at least 2 ml + mu
    // + 1.
    const int n = a.rows, m = ml + mu + 1;
    std::vector<double> abd(static_cast<std::size_t>(lda) * n, fillRows);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            if (i - j + m > ml && i - j + m <= lda && i >= j - mu && i <= j + ml) {
                abd[(i - j + m - 1) + static_cast<std::size_t>(j - 1) * lda] = a(i, j);
            }
        }
    }
    return abd;
}

TEST(Dgbfa, BandSolveMatchesTheDenseSolve) {
    std::mt19937 rng(99);
    const std::pair<int, int> widths[] = {{0, 0}, {1, 2}, {3, 1}};
    for (const auto& [ml, mu] : widths) {
        // Starts at the smallest order for which both bandwidths are below n.
        for (int n = std::max(ml, mu) + 1; n <= 8; ++n) {
            for (const int job : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "ml=" << ml << " mu=" << mu << " n=" << n
                                                << " job=" << job);
                Matrix a = randomMatrix(n, rng);
                for (int j = 1; j <= n; ++j)
                    for (int i = 1; i <= n; ++i)
                        if (i > j + ml || i < j - mu) a(i, j) = 0.0;
                const std::vector<double> b = randomVector(n, rng);
                const int lda = 2 * ml + mu + 1;
                // The fill-in rows hold NaN: the factorization must clear them itself.
                std::vector<double> abd = toBand(a, ml, mu, lda, std::nan(""));
                std::vector<int> ipvt(static_cast<std::size_t>(n));
                int info = -1;
                numerics::DGBFA(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
                ASSERT_EQ(info, 0);
                std::vector<double> x = b;
                numerics::DGBSL(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), x.data(), &job);

                // The dense reference factors the same matrix with its zeros outside the band
                // written out.
                Matrix lu = a;
                std::vector<int> dense(static_cast<std::size_t>(n));
                numerics::DGEFA(lu.data(), &n, &n, dense.data(), &info);
                std::vector<double> y = b;
                numerics::DGESL(lu.data(), &n, &n, dense.data(), y.data(), &job);
                // Entries below the band are exact zeros in the dense matrix, so the dense search
                // finds its largest element within the band and both choose the same rows.
                EXPECT_EQ(ipvt, dense);
                EXPECT_LT(residualRatio(a, x, b, job != 0), 10.0);
                for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], y[i], 1e-10 * std::max(1.0, normInf(y)));
            }
        }
    }
}

// The routines do short vectors in line and long ones through BLAS; with
// every vector sent to BLAS they must give the same bits. The matrices have
// exact zeros (the library skips an update by 0) and ties in magnitude (the
// first is the pivot), the right-hand sides zeros of both signs (an update
// by 0 would turn -0.0 into 0.0).
Matrix sparseRandomMatrix(int n, std::mt19937& rng) {
    Matrix a = randomMatrix(n, rng);
    // Of ten equally likely kinds, three make the entry zero and one makes it 0.5 with the sign it
    // had; the remaining six leave it random.
    std::uniform_int_distribution<int> kind(0, 9);
    for (double& x : a.v) {
        const int k = kind(rng);
        if (k < 3) x = 0.0;
        if (k == 3) x = x < 0 ? -0.5 : 0.5;
    }
    return a;
}

// Compares bytes because == would accept -0.0 for 0.0, the very difference these tests look for.
bool sameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

TEST(LinpackShortVectors, DenseGivesTheBitsOfTheLibraryPath) {
    using numerics::detail::kAlwaysBlas;
    std::mt19937 rng(50);
    for (const int n : {1, 2, 5, 16, 17, 40, 120}) {
        SCOPED_TRACE(n);
        Matrix a = sparseRandomMatrix(n, rng);
        for (int i = 1; i <= n; ++i) a(i, i) += 3.0;  // regular, so that the solves are finite
        const std::vector<double> b = signedZerosVector(n, rng);
        std::vector<double> lu = a.v, luBlas = a.v;
        std::vector<int> ipvt(static_cast<std::size_t>(n)), ipvtBlas(ipvt);
        // The two start values differ, so the comparison fails if neither call sets INFO.
        int info = -1, infoBlas = -2;
        numerics::DGEFA(lu.data(), &n, &n, ipvt.data(), &info);
        numerics::detail::dgefaWith<kAlwaysBlas>(luBlas.data(), &n, &n, ipvtBlas.data(), &infoBlas);
        EXPECT_EQ(info, infoBlas);
        EXPECT_EQ(ipvt, ipvtBlas);
        EXPECT_TRUE(sameBits(lu, luBlas));
        for (const int job : {0, 1}) {
            std::vector<double> x = b, xBlas = b;
            numerics::DGESL(lu.data(), &n, &n, ipvt.data(), x.data(), &job);
            // Both solves read the same factors, so a difference here comes from the solve and not
            // from the factorization.
            numerics::detail::dgeslWith<kAlwaysBlas>(lu.data(), &n, &n, ipvt.data(), xBlas.data(),
                                                    &job);
            EXPECT_TRUE(sameBits(x, xBlas)) << "job " << job;
        }
    }
}

TEST(LinpackShortVectors, BandGivesTheBitsOfTheLibraryPath) {
    using numerics::detail::kAlwaysBlas;
    std::mt19937 rng(51);
    const std::pair<int, int> widths[] = {{2, 2}, {0, 3}, {5, 1}, {1, 0}, {20, 18}};
    for (const auto& [ml, mu] : widths) {
        for (const int n : {std::max(ml, mu) + 1, 30, 500}) {
            SCOPED_TRACE(testing::Message() << "ml=" << ml << " mu=" << mu << " n=" << n);
            Matrix a = sparseRandomMatrix(n, rng);
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i)
                    if (i > j + ml || i < j - mu) a(i, j) = 0.0;
            // A zero pivot in the middle: the factorization goes on past it.
            if (n == 30)
                for (int i = 1; i <= n; ++i) a(i, 15) = 0.0;
            const int lda = 2 * ml + mu + 1;
            std::vector<double> abd = toBand(a, ml, mu, lda, 0.0), abdBlas = abd;
            std::vector<int> ipvt(static_cast<std::size_t>(n)), ipvtBlas(ipvt);
            int info = -1, infoBlas = -2;
            numerics::DGBFA(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
            numerics::detail::dgbfaWith<kAlwaysBlas>(abdBlas.data(), &lda, &n, &ml, &mu,
                                                    ipvtBlas.data(), &infoBlas);
            EXPECT_EQ(info, infoBlas);
            EXPECT_EQ(ipvt, ipvtBlas);
            EXPECT_TRUE(sameBits(abd, abdBlas));
            // A zero pivot would make the solve divide by zero. Besides the cleared column at n =
            // 30, random zeros can cause one: no diagonal shift is added here, and with ml = 0 the
            // diagonal itself is the pivot.
            if (info != 0) continue;
            const std::vector<double> b = signedZerosVector(n, rng);
            for (const int job : {0, 1}) {
                std::vector<double> x = b, xBlas = b;
                numerics::DGBSL(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), x.data(), &job);
                numerics::detail::dgbslWith<kAlwaysBlas>(abd.data(), &lda, &n, &ml, &mu,
                                                        ipvt.data(), xBlas.data(), &job);
                EXPECT_TRUE(sameBits(x, xBlas)) << "job " << job;
            }
        }
    }
}

// With no off-diagonals a column holds just its pivot, and the solve is 1/2, 1/-4, 1/0.5 and 3/3.
// These quotients are exact in binary, hence the comparison without a tolerance.
TEST(Dgbfa, DiagonalBandDividesByTheDiagonal) {
    const int n = 4, ml = 0, mu = 0, lda = 1;
    std::vector<double> abd = {2.0, -4.0, 0.5, 3.0};
    std::vector<int> ipvt(4);
    int info = -1;
    numerics::DGBFA(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipvt, (std::vector<int>{1, 2, 3, 4}));
    std::vector<double> b = {1.0, 1.0, 1.0, 3.0};
    const int job = 0;
    numerics::DGBSL(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), b.data(), &job);
    EXPECT_EQ(b, (std::vector<double>{0.5, -0.25, 2.0, 1.0}));
}

TEST(Dgbfa, ZeroPivotGivesItsStep) {
    // Tridiagonal with an exactly zero second column.
    const int n = 3, ml = 1, mu = 1, lda = 4;
    Matrix a(3, 3);
    // Step 1 leaves column 2 zero, so step 2 has no pivot. Step 3 finds a nonzero one, and INFO
    // stays at 2.
    a(1, 1) = 1; a(2, 1) = 1; a(3, 3) = 2; a(2, 3) = 1;
    std::vector<double> abd = toBand(a, ml, mu, lda, 0.0);
    std::vector<int> ipvt(3);
    int info = -1;
    numerics::DGBFA(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
    EXPECT_EQ(info, 2);
    EXPECT_EQ(ipvt[2], 3);
}

TEST(LinpackMends, EmptyMatricesTouchNothing) {
    for (const int n : {0, -2}) {
        SCOPED_TRACE(n);
        std::vector<int> ipvt(3, 77);
        std::vector<double> a(4, 9.0), z(3, 8.0);
        int info = 55;
        const int lda = 1, ml = 0, mu = 0;
        // The pointer is one past the start, so that for n = 0 a stray write to entry n of the
        // pivots would hit the guard value before it and be seen. The same holds for z below.
        numerics::DGEFA(a.data(), &lda, &n, ipvt.data() + 1, &info);
        EXPECT_EQ(info, 0);
        info = 55;
        numerics::DGBFA(a.data(), &lda, &n, &ml, &mu, ipvt.data() + 1, &info);
        EXPECT_EQ(info, 0);
        double rcond = -1.0;
        numerics::DGECO(a.data(), &lda, &n, ipvt.data() + 1, &rcond, z.data() + 1);
        // With nothing to estimate, the result is set to 0 rather than left at its old value.
        EXPECT_EQ(rcond, 0.0);
        EXPECT_EQ(ipvt, (std::vector<int>(3, 77)));
        EXPECT_EQ(a, (std::vector<double>(4, 9.0)));
        EXPECT_EQ(z, (std::vector<double>(3, 8.0)));
    }
}

// Hilbert matrix and the 1-norm of its exact inverse.
double binomial(int n, int k) {
    double r = 1;
    // Multiplying before dividing keeps each step a whole number, since after step i the value is
    // itself a binomial. For (4, 2): 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6.
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

double hilbertInverseNorm1(int n) {
    double best = 0;
    for (int j = 1; j <= n; ++j) {
        double col = 0;
        for (int i = 1; i <= n; ++i) {
            const double c = binomial(i + j - 2, i - 1);
            // The closed form of the inverse's entries without their alternating sign, as the norm
            // sums magnitudes. For n = 2 the columns are (4, 6) and (6, 12), and the norm is 18.
            col += (i + j - 1) * binomial(n + i - 1, n - j) * binomial(n + j - 1, n - i) * c * c;
        }
        best = std::max(best, col);
    }
    return best;
}

TEST(Dgeco, HilbertEstimateWithinAFactorOfTen) {
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        Matrix a(n, n);
        double norm1 = 0;
        for (int i = 1; i <= n; ++i) {
            // Entries shrink to the right along a row, so the first column, 1 + 1/2 + ... + 1/n,
            // has the largest sum and is the 1-norm. For n = 2 the exact reciprocal condition is 1
            // / (1.5 * 18) = 1/27.
            norm1 += 1.0 / i;
            for (int j = 1; j <= n; ++j) a(i, j) = 1.0 / (i + j - 1);
        }
        const double exact = 1.0 / (norm1 * hilbertInverseNorm1(n));
        std::vector<int> ipvt(static_cast<std::size_t>(n));
        std::vector<double> z(static_cast<std::size_t>(n));
        double rcond = -1;
        numerics::DGECO(a.data(), &n, &n, ipvt.data(), &rcond, z.data());
        // DGECO estimates the norm of the inverse instead of computing it, so the test asks for
        // the order of magnitude, on both sides.
        EXPECT_GT(rcond, exact / 10);
        EXPECT_LT(rcond, exact * 10);
    }
}

TEST(Dgeco, FactorsLikeDgefaAndZeroMatrixGivesZero) {
    std::mt19937 rng(3);
    const int n = 5;
    const Matrix a = randomMatrix(n, rng);
    Matrix viaGeco = a, viaGefa = a;
    std::vector<int> p1(5), p2(5);
    std::vector<double> z(5);
    double rcond = -1;
    int info = -1;
    numerics::DGECO(viaGeco.data(), &n, &n, p1.data(), &rcond, z.data());
    numerics::DGEFA(viaGefa.data(), &n, &n, p2.data(), &info);
    // Exact equality is meant: DGECO must leave factors and pivots that serve DGESL just as
    // DGEFA's do.
    EXPECT_EQ(viaGeco.v, viaGefa.v);
    EXPECT_EQ(p1, p2);
    EXPECT_GT(rcond, 0.0);
    EXPECT_LE(rcond, 1.0);

    // The order is now 3, so the pivot and work vectors of length 5 are long enough. The earlier
    // positive rcond must be replaced by 0.
    Matrix zero(3, 3);
    const int three = 3;
    numerics::DGECO(zero.data(), &three, &three, p1.data(), &rcond, z.data());
    EXPECT_EQ(rcond, 0.0);
}

}  // namespace
