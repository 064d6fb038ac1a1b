/*
 * Checks element-wise arithmetic, reductions and boolean operations on real and integer arrays,
 * including the exact error text when sizes disagree. Plain forms take new storage from the
 * temporary pools and point the caller's header at it, while Into forms write to an array the
 * caller supplies. Calls that must fail run through evaluate, which returns the status and error
 * text so that the test can continue. Boolean operations work on integer arrays, and integer
 * arithmetic is expected to wrap instead of failing.
 */
#include "modellib/array_arithmetic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using arraytest::intVector;
using arraytest::ints;
using arraytest::realVector;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using Arithmetic = arraytest::ArrayTest;

TEST_F(Arithmetic, ElementWiseResultsInStorageOrder) {
    // This is only a header. A plain form points it at a new result, so it can be reused for
    // another shape, here 2 x 2 and then a vector of two.
    RealArray r;
    RealAdd(&r, reals({2, 2}, {1, 2, 3, 4}), reals({2, 2}, {10, 20, 30, 40}));
    EXPECT_EQ(sizesOf(r), (std::vector<int>{2, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<double>{11, 22, 33, 44}));
    RealSubtract(&r, realVector({5, 1}), realVector({2, 3}));
    EXPECT_EQ(valuesOf(r), (std::vector<double>{3, -2}));
    RealScale(&r, realVector({1, -2}), 0.5);
    EXPECT_EQ(valuesOf(r), (std::vector<double>{0.5, -1}));
    RealScaleDiv(&r, realVector({1, 3}), 4);
    EXPECT_EQ(valuesOf(r), (std::vector<double>{0.25, 0.75}));
    // The reciprocal is taken once: x * (1/3), not x / 3.
    RealScaleDiv(&r, realVector({5}), 3);
    // The comparison is exact on purpose: 5 * (1.0 / 3) is one unit in the last place below 5.0 /
    // 3, so it tells the two ways of computing apart.
    EXPECT_EQ(r.data[0], 5 * (1.0 / 3));
    // NaN passes the zero test, because NaN != 0 is true, and then spreads to the result.
    RealScaleDiv(&r, realVector({1}), std::nan(""));
    EXPECT_TRUE(std::isnan(r.data[0]));

    // Negation must flip the sign of zero as well, which 0 - x would not do for x = 0. Since 0 ==
    // -0.0, the sign has to be read with signbit.
    RealNegate(&r, realVector({0, -0.0, 2}));
    ASSERT_EQ(RealNrElements(r), 3);
    EXPECT_TRUE(r.data[0] == 0 && std::signbit(r.data[0]));
    EXPECT_TRUE(r.data[1] == 0 && !std::signbit(r.data[1]));
    EXPECT_EQ(r.data[2], -2);

    // Into forms write into the given array and hand it back.
    RealArray res = reals({2}, {0, 0});
    RealArray out;
    // The returned header, out and res all refer to the same elements; no new storage stands
    // behind any of them.
    EXPECT_EQ(RealAddInto(&out, res, realVector({1, 2}), realVector({3, 4})).data, res.data);
    EXPECT_EQ(out.data, res.data);
    EXPECT_EQ(valuesOf(res), (std::vector<double>{4, 6}));
    // Operand and result may be the same array, because an element depends only on the operand
    // element at its own place.
    RealNegateInto(&out, res, res);  // in place
    EXPECT_EQ(valuesOf(res), (std::vector<double>{-4, -6}));
}

// The 2 x 3, 3 x 2 and 6 arrays all hold six elements, so an equal count is not enough: the shapes
// themselves must agree. The expected text names both the message and the failed condition, which
// shows which check came first.
TEST_F(Arithmetic, SizeChecksComeInArgumentOrder) {
    const RealArray a23 = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    const RealArray a32 = reals({3, 2}, {1, 2, 3, 4, 5, 6});
    const RealArray r6 = reals({6}, {0, 0, 0, 0, 0, 0});
    const IntegerArray i23 = ints({2, 3}, {1, 2, 3, 4, 5, 6});
    const IntegerArray i6 = ints({6}, {1, 2, 3, 4, 5, 6});
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {"add", [&] { RealArray r; RealAdd(&r, a23, a32); },
         failedCondition("Add of arrays require arguments of matching size", "RealMatchingSizes(a,b)")},
        // Both checks fail: the arguments are reported.
        {"add into, both", [&] { RealArray r; RealAddInto(&r, r6, a23, a32); },
         failedCondition("Add of arrays require arguments of matching size", "RealMatchingSizes(a,b)")},
        {"add into", [&] { RealArray r; RealAddInto(&r, r6, a23, a23); },
         failedCondition("Add of arrays require result of matching size", "RealMatchingSizes(res,a)")},
        {"subtract", [&] { RealArray r; RealSubtract(&r, a23, a32); },
         failedCondition("Subtract of arrays require arguments of matching size",
                         "RealMatchingSizes(a,b)")},
        {"subtract into", [&] { RealArray r; RealSubtractInto(&r, r6, a23, a23); },
         failedCondition("Subtract of arrays require result of matching size",
                         "RealMatchingSizes(res,a)")},
        {"scale into", [&] { RealArray r; RealScaleInto(&r, r6, a23, 2); },
         failedCondition("Array times scalar require result of matching size",
                         "RealMatchingSizes(res,a)")},
        {"negate into", [&] { RealArray r; RealNegateInto(&r, r6, a23); },
         failedCondition("Negating a matrix require result of matching size",
                         "RealMatchingSizes(res,a)")},
        {"scale by 0", [&] { RealArray r; RealScaleDiv(&r, a23, 0.0); },
         failedCondition("Division by zero in function RealScaleDiv", "t!=0")},
        {"scale by -0", [&] { RealArray r; RealScaleDiv(&r, a23, -0.0); },
         failedCondition("Division by zero in function RealScaleDiv", "t!=0")},
        {"integer add", [&] { IntegerArray r; IntegerAdd(&r, i23, i6); },
         failedCondition("Add of arrays require arguments of matching size",
                         "IntegerMatchingSizes(a,b)")},
        {"integer subtract into", [&] { IntegerArray r; IntegerSubtractInto(&r, i6, i23, i23); },
         failedCondition("Subtract of arrays require result of matching size",
                         "IntegerMatchingSizes(res,a)")},
        {"integer scale into", [&] { IntegerArray r; IntegerScaleInto(&r, i6, i23, 2); },
         failedCondition("Array times scalar require result of matching size",
                         "IntegerMatchingSizes(res,a)")},
        {"integer negate into", [&] { IntegerArray r; IntegerNegateInto(&r, i6, i23); },
         failedCondition("Negating a matrix require result of matching size",
                         "IntegerMatchingSizes(res,a)")},
        {"and", [&] { IntegerArray r; BooleanAnd(&r, i23, i6); },
         failedCondition("and of arrays require arguments of matching size",
                         "IntegerMatchingSizes(a,b)")},
        {"or", [&] { IntegerArray r; BooleanOr(&r, i6, i23); },
         failedCondition("or of arrays require arguments of matching size",
                         "IntegerMatchingSizes(a,b)")},
        {"diff", [&] { RealDiff(realVector({1, 2, 3}), reals({2, 2}, {1, 2, 3, 4})); },
         failedCondition("Diff", "max_elem==RealNrElements(b)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An error ends only the evaluation of its own case, so the remaining cases still run.
        EXPECT_EQ(evaluate(c.call).error, c.error);
    }
    EXPECT_EQ(valuesOf(r6), std::vector<double>(6, 0));  // no Into form wrote
}

TEST_F(Arithmetic, PlainFormsTakeTheirResultBeforeTheCheck) {
    // Built before the pool place is read, so its two elements do not count in the difference
    // below.
    const RealArray a = realVector({1, 2});
    const double* place = arrayPools().currentMark.place.Realbuffer;
    EXPECT_EQ(evaluate([&] { RealArray r; RealAdd(&r, a, realVector({1})); }).status, 1);
    // The operand built inside the lambda takes one element and the result, sized like a, takes
    // two, which makes 3. The failed evaluation does not give them back.
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, place + 3);  // result and operand
}

TEST_F(Arithmetic, Reductions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A 2 x 0 array has no elements, so the reductions return their start values: 0 for the sum, 1
    // for the product and the finite extremes of double for maximum and minimum.
    const RealArray empty = reals({2, 0}, {});
    EXPECT_EQ(RealSum(realVector({1, 2, 3.5})), 6.5);
    EXPECT_EQ(RealSum(empty), 0);
    EXPECT_EQ(RealSumAbs(realVector({-1, 2, -3})), 6);
    // The absolute value of -0.0 must come out as +0, which only the sign bit can show.
    EXPECT_FALSE(std::signbit(RealSumAbs(realVector({-0.0}))));
    EXPECT_EQ(RealProduct(realVector({2, -3, 0.5})), -3);
    EXPECT_EQ(RealProduct(empty), 1);
    EXPECT_EQ(RealMax(empty), -1.7976931348623157e308);
    EXPECT_EQ(RealMin(empty), 1.7976931348623157e308);
    // NaN is skipped both as first and as last element. Starting from the first element instead of
    // the extreme value would let a leading NaN stay.
    EXPECT_EQ(RealMax(realVector({nan, 1})), 1);
    EXPECT_EQ(RealMax(realVector({1, nan})), 1);
    EXPECT_EQ(RealMin(realVector({2, 1, 1})), 1);
    EXPECT_EQ(RealMin(realVector({nan, 4, nan})), 4);

    EXPECT_EQ(RealDiff(realVector({1, 0}), realVector({0, 0})), 0.5);
    // The terms fit |a-b| / (1 + |a|), scaled by the first argument only: 1/2, 1/2, 3/4 and 2/1.
    // The 2 x 2 and the length 4 array are compared in storage order.
    EXPECT_EQ(RealDiff(reals({2, 2}, {1, -1, 3, 0}), realVector({0, 0, 0, 2})),
              0.5 + 0.5 + 0.75 + 2);  // only the counts must agree
}

TEST_F(Arithmetic, IntegerArithmeticWrapsIn32Bits) {
    IntegerArray r;
    IntegerAdd(&r, intVector({INT_MAX, 1}), intVector({1, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<int>{INT_MIN, 3}));
    IntegerSubtract(&r, intVector({INT_MIN}), intVector({1}));
    EXPECT_EQ(valuesOf(r), std::vector<int>{INT_MAX});
    // INT_MIN has no positive counterpart in 32 bits, so its negation wraps back to itself.
    IntegerNegate(&r, intVector({INT_MIN, 5, 0}));
    EXPECT_EQ(valuesOf(r), (std::vector<int>{INT_MIN, -5, 0}));
    // 65536 * 65536 is 2^32, whose low 32 bits are 0; the second product fits and is exact.
    IntegerScale(&r, intVector({65536, -3}), 65536);
    EXPECT_EQ(valuesOf(r), (std::vector<int>{0, -196608}));
    // INT_MAX + INT_MAX wraps to -2, and adding 2 gives 0.
    EXPECT_EQ(IntegerSum(intVector({INT_MAX, INT_MAX, 2})), 0);
    EXPECT_EQ(IntegerProduct(intVector({65536, 32768})), INT_MIN);
    // 46341 squared is 2147488281, just over INT_MAX; subtracting 2^32 leaves -2147479015.
    EXPECT_EQ(IntegerProduct(intVector({46341, 46341})), -2147479015);
    // The absolute value of INT_MIN wraps to INT_MIN, and the 1 from the second element is added
    // to that.
    EXPECT_EQ(IntegerSumAbs(intVector({INT_MIN, -1})), INT_MIN + 1);
    EXPECT_EQ(IntegerSum(ints({0}, {})), 0);
    EXPECT_EQ(IntegerProduct(ints({0}, {})), 1);
    // With no elements the integer extremes remain, the start values that any element can replace.
    EXPECT_EQ(IntegerMax(ints({0}, {})), INT_MIN);
    EXPECT_EQ(IntegerMin(ints({0}, {})), INT_MAX);
    EXPECT_EQ(IntegerMax(intVector({-4, 7, 7, -9})), 7);
    EXPECT_EQ(IntegerMin(intVector({-4, 7, 7, -9})), -9);
}

TEST_F(Arithmetic, BooleanOperationsGiveZeroOrOne) {
    IntegerArray r;
    BooleanAnd(&r, intVector({1, 0, 2}), intVector({3, 3, 0}));
    EXPECT_EQ(valuesOf(r), (std::vector<int>{1, 0, 0}));
    // Any nonzero value counts as true, negative ones included. A bitwise or would give -1 and 7
    // here instead of 1.
    BooleanOr(&r, intVector({-1, 0, 0}), intVector({0, 0, 7}));
    EXPECT_EQ(valuesOf(r), (std::vector<int>{1, 0, 1}));
    // The result keeps the 1 x 2 shape of its operand.
    BooleanNot(&r, ints({1, 2}, {0, 5}));
    EXPECT_EQ(sizesOf(r), (std::vector<int>{1, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<int>{1, 0}));
}

}  // namespace
