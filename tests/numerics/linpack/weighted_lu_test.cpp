/*
 * Checks the weighted LU routines against LAPACK, against each other and against small matrices
 * whose pivots can be worked out by hand. Matrices are column-major, pivot indices count from 1
 * and factors overwrite their input, so the random tests factor copies and keep the original.
 * DGETF2W and DGETRFW run without flags, where their bits must equal those of dgetf2_ and dgetrf_,
 * and with row flags, which handicap a row in the pivot search. DGEFF2 pivots on rows and columns;
 * its tests cover the leading block of MSQ rows, the refusal of small pivots after it, the weights
 * and the error codes.
 */
#include "numerics/linpack/weighted_lu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numerics/linpack/fortran_entries.h"

namespace {

using Matrix = std::vector<double>;  // column-major

// Each test seeds its own generator, so its matrices do not depend on which other tests ran
// before. The cast comes before the product so that the size is computed in size_t, not in int.
Matrix randomMatrix(int m, int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(m) * n);
    for (double& x : a) x = u(rng);
    return a;
}

// Stricter than ==: 0.0 and -0.0 count as different, and NaNs with the same bits as equal. It
// passes only if both routines round alike everywhere, so a reordered update can fail here even
// when the factors are just as accurate.
bool sameBits(const Matrix& a, const Matrix& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Size {
    int m, n;
};

TEST(WeightedLu, WithoutFlagsTheFactorsOfLapack) {
    std::mt19937 rng(11);
    const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {10, 10}, {7, 12}, {12, 7},
                          {150, 150}, {200, 130}, {130, 200}};
    for (const Size s : sizes) {
        SCOPED_TRACE(std::to_string(s.m) + "x" + std::to_string(s.n));
        const Matrix a = randomMatrix(s.m, s.n, rng);
        const int k = std::min(s.m, s.n);
        // LAPACK and the weighted routines each get their own copy, because the factors are
        // written over the input.
        Matrix ref2 = a, ref = a, ours2 = a, ours = a;
        std::vector<int> pref2(k), pref(k), p2(k), p(k);
        int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
        dgetf2_(&s.m, &s.n, ref2.data(), &s.m, pref2.data(), &i1);
        dgetrf_(&s.m, &s.n, ref.data(), &s.m, pref.data(), &i2);
        numerics::DGETF2W(&s.m, &s.n, ours2.data(), &s.m, p2.data(), nullptr, &i3);
        numerics::DGETRFW(&s.m, &s.n, ours.data(), &s.m, p.data(), nullptr, &i4);
        EXPECT_TRUE(sameBits(ours2, ref2));
        EXPECT_EQ(p2, pref2);
        EXPECT_TRUE(sameBits(ours, ref));
        EXPECT_EQ(p, pref);
        // The blocked and the unblocked form agree with each other too.
        EXPECT_TRUE(sameBits(ours, ours2));
        EXPECT_EQ(i3, 0);
        EXPECT_EQ(i4, 0);
    }
}

TEST(WeightedLu, BlockedEqualsUnblockedWithFlags) {
    std::mt19937 rng(5);
    for (const Size s : {Size{150, 150}, Size{190, 140}}) {
        const Matrix a = randomMatrix(s.m, s.n, rng);
        std::vector<int> flags(static_cast<std::size_t>(s.m));
        // About one row in three is flagged, so flagged and unflagged rows compete for the pivots.
        for (int& f : flags) f = static_cast<int>(rng() % 3 == 0);
        Matrix blocked = a, plain = a;
        // The flags are exchanged together with their rows, so they are output as well as input
        // and each routine needs its own copy. The final order is compared below too.
        std::vector<int> fb = flags, fp = flags;
        const int k = std::min(s.m, s.n);
        std::vector<int> pb(k), pp(k);
        int ib = 0, ip = 0;
        numerics::DGETRFW(&s.m, &s.n, blocked.data(), &s.m, pb.data(), fb.data(), &ib);
        numerics::DGETF2W(&s.m, &s.n, plain.data(), &s.m, pp.data(), fp.data(), &ip);
        EXPECT_TRUE(sameBits(blocked, plain));
        EXPECT_EQ(pb, pp);
        EXPECT_EQ(fb, fp);
        // Flags changed the choice somewhere.
        Matrix unflagged = a;
        std::vector<int> pu(k);
        numerics::DGETF2W(&s.m, &s.n, unflagged.data(), &s.m, pu.data(), nullptr, &ip);
        // Without this check the test could pass with flags that are ignored by both routines,
        // since they would still agree with each other.
        EXPECT_NE(pu, pp);
    }
}

TEST(WeightedLu, FlaggedRowsCompeteWithNineTenths) {
    struct Case {
        const char* name;
        std::vector<double> column;
        std::vector<int> flags;
        int pivot;
        std::vector<int> flagsAfter;
    };
    const Case cases[] = {
        {"row 2 flagged: 0.945 < 1", {1.0, 1.05}, {0, 1}, 1, {0, 1}},
        {"row 1 flagged", {1.0, 1.05}, {1, 0}, 2, {0, 1}},
        {"unweighted tie takes the first", {-2.0, 2.0, 1.0}, {0, 0, 0}, 1, {0, 0, 0}},
        {"weighted tie takes the first", {0.9, 1.0, 0.5}, {0, 1, 0}, 1, {0, 1, 0}},
        {"a zero column stays", {0.0, 0.0}, {1, 0}, 1, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int m = static_cast<int>(c.column.size());
        const int n = 1;
        Matrix a = c.column;
        std::vector<int> flags = c.flags;
        // Starts at a value no case expects, so a call that leaves info unwritten fails.
        int pivot = 0, info = -7;
        numerics::DGETF2W(&m, &n, a.data(), &m, &pivot, flags.data(), &info);
        EXPECT_EQ(pivot, c.pivot);
        EXPECT_EQ(flags, c.flagsAfter);
        // The weight affects the choice alone: the interchange brings the original value to the
        // top, for example 1.05 and not a scaled one.
        EXPECT_EQ(a[0], c.column[c.pivot - 1]);
        // An exactly zero pivot is reported by its step number, here 1, and is not an argument
        // error, which would be negative.
        EXPECT_EQ(info, c.column[c.pivot - 1] == 0.0 ? 1 : 0);
    }
}

TEST(WeightedLu, ArgumentErrorsLeaveTheMatrixAlone) {
    struct Case {
        const char* name;
        int m, n, msq, k, lda;
        // Zero marks the cases that concern K, which these two routines do not take; the loop then
        // skips them, because their other arguments are valid and the matrix would be factored.
        int info;     // DGETF2W and DGETRFW
        // The codes leave MSQ out of the count: K is the fourth argument but gives -3, and LDA the
        // sixth but gives -5.
        int infoFull; // DGEFF2
    };
    const Case cases[] = {
        {"M < 0", -1, 2, 0, 0, 2, -1, -1},
        {"N < 0", 2, -1, 0, 0, 2, -2, -2},
        {"LDA < M", 2, 2, 0, 1, 1, -4, -5},
        {"K < 0", 2, 2, 0, -1, 2, 0, -3},
        {"K > M", 2, 3, 0, 3, 2, 0, -3},
        {"K > N", 3, 2, 0, 3, 3, 0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve elements cover the largest shape in the table, and one repeated value makes any
        // write easy to detect.
        Matrix a(12, 3.5);
        const Matrix before = a;
        std::vector<int> p(4, 0), q(4, 0);
        int info = 1;
        if (c.info != 0) {
            numerics::DGETF2W(&c.m, &c.n, a.data(), &c.lda, p.data(), nullptr, &info);
            EXPECT_EQ(info, c.info);
            numerics::DGETRFW(&c.m, &c.n, a.data(), &c.lda, p.data(), nullptr, &info);
            EXPECT_EQ(info, c.info);
        }
        numerics::DGEFF2(&c.m, &c.n, &c.msq, &c.k, a.data(), &c.lda, p.data(), q.data(), nullptr,
                        nullptr, &info);
        EXPECT_EQ(info, c.infoFull);
        EXPECT_EQ(a, before);
        EXPECT_EQ(p, std::vector<int>(4, 0));
    }
    // K = 0 returns at once.
    const int m = 2, n = 2, msq = 1, k = 0;
    Matrix a{1, 2, 3, 4};
    int info = 9;
    int p = 0, q = 0;
    numerics::DGEFF2(&m, &n, &msq, &k, a.data(), &m, &p, &q, nullptr, nullptr, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(a, (Matrix{1, 2, 3, 4}));
}

// P*A*Q = L*U from the factors and pivots of DGEFF2.
double reconstructionError(const Matrix& a, const Matrix& lu, int m, int n, int k,
                           const std::vector<int>& ip, const std::vector<int>& jp) {
    // The interchanges must be replayed in step order, a row and a column per step, because a
    // later index refers to positions already changed by earlier steps.
    Matrix pa = a;  // rows and columns interchanged like the factorization did
    for (int i = 1; i <= k; ++i) {
        for (int j = 0; j < n; ++j) std::swap(pa[(i - 1) + j * m], pa[(ip[i - 1] - 1) + j * m]);
        for (int r = 0; r < m; ++r) std::swap(pa[r + (i - 1) * m], pa[r + (jp[i - 1] - 1) * m]);
    }
    double worst = 0;
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            // L and U share one array: the unit diagonal of L is not stored and is supplied here.
            // Terms end at min(i, j, K) because L is zero above its diagonal, U is zero below, and
            // only K steps were made.
            for (int l = 1; l <= std::min({i, j, k}); ++l) {
                const double lil = l == i ? 1.0 : lu[(i - 1) + (l - 1) * m];
                s += lil * lu[(l - 1) + (j - 1) * m];
            }
            if (i > k && j > k) s += lu[(i - 1) + (j - 1) * m];  // the untouched remainder
            worst = std::max(worst, std::fabs(s - pa[(i - 1) + (j - 1) * m]));
        }
    }
    return worst;
}

TEST(CompletePivoting, FactorsAndLeadingBlock) {
    std::mt19937 rng(3);
    const int m = 6, n = 5, msq = 3, k = 5;
    const Matrix a = randomMatrix(m, n, rng);
    Matrix lu = a;
    std::vector<int> ip(k), jp(k);
    int info = -9;
    numerics::DGEFF2(&m, &n, &msq, &k, lu.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 0);
    // While a step lies within the first MSQ, its pivot row must come from those rows too,
    // although the matrix has six.
    for (int i = 1; i <= msq; ++i) EXPECT_LE(ip[i - 1], msq) << i;
    EXPECT_LT(reconstructionError(a, lu, m, n, k, ip, jp), 1e-14);
    // Every pivot is the largest candidate of its step: |L| <= 1 within the block.
    for (int j = 1; j <= msq; ++j) {
        for (int i = j + 1; i <= msq; ++i) EXPECT_LE(std::fabs(lu[(i - 1) + (j - 1) * m]), 1.0);
    }
}

TEST(CompletePivoting, RowsBelowTheBlockWaitAndNeedATruePivot) {
    // Row 3 holds the largest values but is not part of the leading block.
    const int m = 3, n = 2, msq = 2, k = 2;
    Matrix a{1, 2, 9, 3, 1, 8};
    std::vector<int> ip(2), jp(2);
    int info = -1;
    // Step 1 sees 1, 2, 3 and 1 in rows 1 and 2 and takes the 3, which moves column 2 to the
    // front. Step 2 has row 2 alone left in the block, with 2 - 1/3 = 5/3, and takes it despite
    // the larger values in row 3.
    numerics::DGEFF2(&m, &n, &msq, &k, a.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ip, (std::vector<int>{1, 2}));  // (1,2) = 3 first, then row 2
    EXPECT_EQ(jp, (std::vector<int>{2, 2}));

    // Step 2 > MSQ = 1 with a largest candidate of 5e-9: refused, nothing moved.
    const int msq1 = 1;
    Matrix b{1, 0, 0, 0, 5e-9, -4e-9};
    Matrix before = b;
    // Step 1 takes the 1 in row 1; the entries below it are zero, so elimination changes nothing
    // and b can be compared with its input. The refused step gives its number, 2, as info.
    numerics::DGEFF2(&m, &n, &msq1, &k, b.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 2);
    EXPECT_EQ(b, before);
    EXPECT_EQ(ip[1], 2);
    // The same value inside the leading block is a pivot.
    const int msq2 = 2;
    // b is still in its initial state after the refusal, so the same values are judged again with
    // only MSQ changed.
    numerics::DGEFF2(&m, &n, &msq2, &k, b.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(b[4], 5e-9);
}

// The pivot threshold outside the leading block is relative to the largest
// coefficient: the same system in any unit gives the same choice.
TEST(CompletePivoting, PivotThresholdFollowsTheUnitOfTheMatrix) {
    const int m = 3, n = 2, msq = 1, k = 2;
    struct Case {
        const char* name;
        Matrix a;  // column-major 3 x 2
        int info;
    };
    // Rows (1, 2), (2, 4 + d), (0, 0): dependent to within d.
    const auto rows = [](double scale, double d) {
        // Elimination leaves a remainder of the order of d * scale in row 2. For 1e9 and 1e-12
        // that is about 1e-3, large in itself but tiny beside coefficients of 4e9, so it has to be
        // refused; 0.5 at scale 1e-9 has to be accepted.
        return Matrix{scale, 2 * scale, 0, 2 * scale, (4 + d) * scale, 0};
    };
    const Case cases[] = {
        {"unit 1, dependent to 1e-12", rows(1, 1e-12), 2},
        {"unit 1e9, dependent to 1e-12", rows(1e9, 1e-12), 2},  // was a pivot of 1e-3
        {"unit 1e-9, dependent to 1e-12", rows(1e-9, 1e-12), 2},
        {"unit 1, independent", rows(1, 0.5), 0},
        {"unit 1e9, independent", rows(1e9, 0.5), 0},
        {"unit 1e-9, independent", rows(1e-9, 0.5), 0},  // was refused: a pivot of 5e-10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix a = c.a;
        std::vector<int> ip(2), jp(2);
        int info = -1;
        numerics::DGEFF2(&m, &n, &msq, &k, a.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
        EXPECT_EQ(info, c.info);
    }
}

TEST(CompletePivoting, FlagWeights) {
    struct Case {
        const char* name;
        double flagged;  // in a flagged row and a flagged column
        int pivotRow, pivotCol;
    };
    // (1,1) is in a flagged row and column; (2,2) = 0.805 in neither.
    const Case cases[] = {{"0.81 wins over 0.805", 1.0, 1, 1}, {"0.81*0.99 loses", 0.99, 2, 2}};
    // Both weights multiply: 1.0 * 0.9 * 0.9 = 0.81 beats 0.805, while 0.99 gives 0.8019 and
    // loses. K = 1 stops after the one choice under test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int m = 2, n = 2, msq = 2, k = 1;
        Matrix a{c.flagged, 0.0, 0.0, 0.805};
        std::vector<int> rf{1, 0}, cf{1, 0};
        int ip = 0, jp = 0, info = -1;
        numerics::DGEFF2(&m, &n, &msq, &k, a.data(), &m, &ip, &jp, rf.data(), cf.data(), &info);
        EXPECT_EQ(ip, c.pivotRow);
        EXPECT_EQ(jp, c.pivotCol);
        // When (2,2) wins, row 1 and column 1 change places with row 2 and column 2 and take their
        // flags along, so the first flag becomes 0.
        EXPECT_EQ(rf[0], c.pivotRow == 1 ? 1 : 0);
        EXPECT_EQ(cf[0], c.pivotCol == 1 ? 1 : 0);
    }
}

TEST(CompletePivoting, ALeadingBlockLargerThanTheMatrixEndsAtItsLastRow) {
    // Exactly M x N doubles: a scan past row M would leave the buffer.
    const int m = 3, n = 3, msq = 10, k = 3;
    std::vector<double> a{1, 2, 3, 0, 1, 7, 5, 0, 2};
    std::vector<int> ip(3), jp(3);
    int info = -1;
    // The matrix is regular (its determinant is 57), so info must be 0 even though MSQ = 10
    // exceeds both dimensions.
    numerics::DGEFF2(&m, &n, &msq, &k, a.data(), &m, ip.data(), jp.data(), nullptr, nullptr, &info);
    EXPECT_EQ(info, 0);
    for (int p : ip) EXPECT_LE(p, m);
}

}  // namespace
