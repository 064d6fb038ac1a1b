/*
 * Pins down the numeric helpers to exact values: machine constants, the error hook, a guarded
 * Euclidean norm, the unit-stride dot and axpy kernels, and rounding to a count. Most checks use
 * tables or bit comparison, since the order of additions and the answers for NaN, infinity and
 * empty input are part of the contract. The dlamch_, dlamc3_ and xerbla_ entries are called in the
 * Fortran manner, with pointers for numbers and the text length as a trailing argument.
 */
#include "numerics/numeric_base.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "numerics/linpack/fortran_entries.h"

namespace {

constexpr double kHuge = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first letter selects, in either case, so "e", "E" and "Epsilon" agree. "p" is epsilon times
// the base, 2 * 2^-52 = 2^-51. "m" and "l" are decimal exponents, -307 and 308, not binary ones.
// An unknown letter or a null pointer gives 0.
TEST(MachineConstant, TableOfSelectors) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"e", 0x1p-52},       {"Epsilon", 0x1p-52}, {"E", 2.220446049250313e-16},
        {"p", 0x1p-51},       {"Safe minimum", 2.2250738585072014e-308},
        {"u", 0x1p-1022},     {"m", -307.0},        {"L", 308.0},
        {"o", 1.7976931348623157e308},              {"B", 2.0},
        {"n", 53.0},          {"R", 1.0},           {"X", 0.0},
        {"", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numerics::machineConstant(c.text), c.expected);
    }
    EXPECT_EQ(numerics::machineConstant(nullptr), 0.0);
}

TEST(MachineConstant, LapackReachesOursThroughDlamch) {
    // The library's own would answer 2^-53 for "E" and -1021 for "M".
    EXPECT_EQ(dlamch_("E", 1), 0x1p-52);
    EXPECT_EQ(dlamch_("Precision", 9), 0x1p-51);
    EXPECT_EQ(dlamch_("M", 1), -307.0);
    // Only the first character is read: the rest may be anything.
    const char notTerminated[1] = {'S'};
    EXPECT_EQ(dlamch_(notTerminated, 1), 0x1p-1022);
    const double a = 1.0, b = 0x1p-53;
    // 1 + 2^-53 lies halfway between two doubles and rounds to the even one, 1.0. A sum kept in a
    // wider register would differ, so this shows that the result is rounded to double.
    EXPECT_EQ(dlamc3_(&a, &b), 1.0);
}

TEST(Xerbla, IsSilentAndReturnsZero) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int arg = 3;
    EXPECT_EQ(numerics::XERBLA("DGETF2", &arg), 0);
    // The name LAPACK passes has no terminator: the hook must not read it.
    const char name[6] = {'D', 'G', 'E', 'T', 'R', 'F'};
    xerbla_(name, &arg, sizeof name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// With two or more elements, a NaN or an infinity gives the largest finite double instead of
// spreading. A single element skips that test and returns its absolute value, so -Inf gives Inf.
TEST(SafeNorm2, Cases) {
    struct Case {
        const char* name;
        std::vector<double> x;
        double expected;
    };
    const Case cases[] = {
        {"3-4-5", {3, 4}, 5.0},
        {"all zero", {0, 0, 0}, 0.0},
        {"NaN after the first", {1, kNaN}, kHuge},
        {"Inf first", {kInf, 1}, kHuge},
        {"zero then Inf", {0, kInf}, kHuge},
        {"single -Inf is not tested", {-kInf}, kInf},
        {"single negative", {-2.5}, 2.5},
        {"empty", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numerics::safeNorm2(static_cast<int>(c.x.size()), c.x.data()), c.expected);
    }
    const double single[1] = {kNaN};
    // NaN compares unequal to itself, so this case cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(numerics::safeNorm2(1, single)));
    // A negative count gives 0 like an empty vector; the NaN behind the pointer does not show in
    // the result.
    EXPECT_EQ(numerics::safeNorm2(-1, single), 0.0);
}

TEST(SafeNorm2, LargeElementsDoNotOverflow) {
    // Plain squaring would fail at both ends: 1e200 squared exceeds the double range and gives
    // infinity, and 1e-300 squared underflows to 0. The expected results are sqrt(2) * 1e200 and
    // sqrt(4) * 1e-300.
    const double x[] = {1e200, 1e200};
    EXPECT_NEAR(numerics::safeNorm2(2, x) / 1e200, std::sqrt(2.0), 1e-15);
    const double tiny[] = {1e-300, 1e-300, 1e-300, 1e-300};
    EXPECT_NEAR(numerics::safeNorm2(4, tiny) / 1e-300, 2.0, 1e-15);
}

// Values whose sum depends on the order in which they are added.
std::vector<double> orderSensitive(int n) {
    // Near 1e16 neighbouring doubles are 2 apart, so small terms are lost or kept depending on
    // when they are added. The factor that grows with i keeps the large terms from cancelling
    // exactly.
    const double pattern[] = {1e16, 1.0, -1e16, 3.0, 0.5, 1e-3, -7.0, 2e15, 1.25};
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(pattern[i % 9] * (1.0 + 1e-3 * i));
    return v;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(UnitKernels, BitEqualToThePlainLoop) {
    // Lengths 0 to 9 include the empty vector and, for a kernel working in groups of up to five, a
    // full group with each possible leftover.
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const std::vector<double> x = orderSensitive(n);
        std::vector<double> y = orderSensitive(n);
        for (double& v : y) v = 1.0 / (v + 0.3);

        double plainDot = 0.0;
        // The reference adds strictly from the front, one product at a time; a kernel that keeps
        // partial sums and joins them later can differ in the last bits.
        for (int i = 0; i < n; ++i) plainDot = plainDot + x[i] * y[i];
        EXPECT_TRUE(sameBits(numerics::ddotUnit(&n, x.data(), y.data()), plainDot));

        const double a = -0.7;
        std::vector<double> plain = y;
        for (int i = 0; i < n; ++i) plain[i] = plain[i] + a * x[i];
        std::vector<double> got = y;
        numerics::daxpyUnit(&n, &a, x.data(), got.data());
        for (int i = 0; i < n; ++i) EXPECT_TRUE(sameBits(got[i], plain[i])) << i;
    }
}

TEST(UnitKernels, DotAddsFromTheFirstElementUpward) {
    // Added from the front each 1 is lost against 1e16 and the sum is 0;
    // with the two ones added first it would be 2.
    const double x[] = {1e16, 1.0, 1.0, -1e16, 0.5};
    const double ones[] = {1, 1, 1, 1, 1};
    const int n = 5;
    EXPECT_EQ(numerics::ddotUnit(&n, x, ones), 0.5);
    const int none = 0, negative = -3;
    EXPECT_EQ(numerics::ddotUnit(&none, x, ones), 0.0);
    EXPECT_EQ(numerics::ddotUnit(&negative, x, ones), 0.0);
}

TEST(UnitKernels, AxpyWithZeroFactorLeavesYEvenWithNaN) {
    const double x[] = {kNaN, kInf, 1.0, kNaN, 2.0};
    double y[] = {1, 2, 3, 4, 5};
    const int n = 5;
    const double zero = 0.0;
    // 0 * NaN is NaN, so y survives only if a zero factor skips the update altogether.
    numerics::daxpyUnit(&n, &zero, x, y);
    EXPECT_EQ(std::vector<double>(y, y + 5), (std::vector<double>{1, 2, 3, 4, 5}));
    const int negative = -1;
    const double one = 1.0;
    // x[0] is NaN, so a single pass of the loop would show in y[0].
    numerics::daxpyUnit(&negative, &one, x, y);
    EXPECT_EQ(y[0], 1.0);
}

// The result is held within 1 and INT_MAX: 0.4 would round to 0 and is raised to 1, and NaN gives
// 1 as well. The limits must be applied before the conversion, because converting a double outside
// the int range is undefined in C++.
TEST(RoundedCount, NearestWithinOneToIntMax) {
    struct Case {
        const char* name;
        double quotient;
        int expected;
    };
    const Case cases[] = {
        {"exact", 4.0, 4},
        {"half rounds up", 2.5, 3},
        {"just below a half", 2.4999999, 2},
        {"below one half is still one", 0.4, 1},
        {"zero", 0.0, 1},
        {"negative", -7.0, 1},
        {"NaN", kNaN, 1},
        {"beyond INT_MAX", 1e300, INT_MAX},
        {"Inf", kInf, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numerics::roundedCount(c.quotient), c.expected);
    }
}

}  // namespace
