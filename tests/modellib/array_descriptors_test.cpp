/*
 * Exercises array descriptors, which pair a dimension vector with a pointer to row-major elements:
 * sizes are counted and compared, elements indexed, parts viewed, caller data wrapped, reals
 * converted and arrays printed. Element indices and dimension numbers count from 1, while offsets
 * into data count from 0. Calls that must be refused run inside evaluate, and the error text of
 * its outcome is compared with what failedCondition builds. Several tests compare pointers rather
 * than values, because that is what tells shared storage from a copy.
 */
#include "modellib/array_descriptors.h"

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
using arraytest::ints;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using Descriptors = arraytest::ArrayTest;

TEST_F(Descriptors, ElementCountsAndMatchingSizes) {
    const int s23[] = {2, 3};
    const int s32[] = {3, 2};
    const int s30[] = {3, 0};
    // The product is 4295032832, which would wrap to 65536 in 32 bits and pass for a plausible
    // count.
    const int big[] = {65536, 65537};
    EXPECT_EQ(productOfSizes(0, nullptr), 1);
    EXPECT_EQ(productOfSizes(-1, nullptr), 1);
    EXPECT_EQ(productOfSizes(2, s23), 6);
    EXPECT_EQ(productOfSizes(2, s30), 0);
    EXPECT_EQ(productOfSizes(2, big), INT_MAX);  // capped, never wrapped
    RealArray scalar;  // ndims 0 holds one element
    EXPECT_EQ(RealNrElements(scalar), 1);

    EXPECT_EQ(sameSizes(2, s23, 2, s32), 0);
    EXPECT_EQ(sameSizes(2, s23, 2, s23), 1);
    // Neither side has sizes to read, so null vectors are acceptable and the counts 0 and -1 match
    // as two scalars.
    EXPECT_EQ(sameSizes(0, nullptr, -1, nullptr), 1);
    // The leading size 2 agrees, but one dimension against two is already a mismatch.
    EXPECT_EQ(sameSizes(1, s23, 2, s23), 0);
    const RealArray a = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    const RealArray b = reals({2, 3}, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(RealMatchingSizes(a, b), 1);
    EXPECT_EQ(IntegerMatchingSizes(ints({2}, {1, 2}), ints({1, 2}, {1, 2})), 0);
}

TEST_F(Descriptors, LinearIndexChecksEveryIndexBeforeUsingIt) {
    const std::string outOfBounds = failedCondition("Index out of bounds", "(j>=1)&&(j<=dim)");
    const int dims[] = {2, 3};
    // With dims {2, 3} the offset is (i1-1)*3 + (i2-1), so (2, 1) gives 3 and (2, 3) gives 5. The
    // pair (2, 0) would give 2, an offset inside the array, so checking the final offset could not
    // catch it; each index needs its own check. INT_MIN must be refused before 1 is subtracted
    // from it, as that subtraction overflows.
    struct Case {
        int i1, i2;
        int expected;  // -1: refused
    } cases[] = {{1, 1, 0}, {2, 1, 3}, {1, 3, 2}, {2, 3, 5}, {2, 0, -1}, {2, 4, -1},
                 {0, 1, -1}, {3, 1, -1}, {INT_MIN, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.i1) + "," + std::to_string(c.i2));
        const int indices[] = {c.i1, c.i2};
        // Starts at -2, which is neither a valid offset nor the table's -1, so a call that
        // assigned nothing cannot match.
        int r = -2;
        const auto outcome = evaluate([&] { r = linearIndex(2, dims, indices); });
        if (c.expected >= 0) {
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(r, c.expected);
        } else {
            EXPECT_EQ(outcome.error, outOfBounds);
        }
    }
}

TEST_F(Descriptors, ElementAccessGoesThroughTheCheckedIndex) {
    RealArray a = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(RealElement(a, 2, 1), 4);
    RealSetElement(9.5, a, 1, 3);
    EXPECT_EQ(a.data[2], 9.5);
    EXPECT_EQ(RealElementAddress(&a, 2, 2), a.data + 4);
    IntegerArray i = ints({3}, {7, 8, 9});
    EXPECT_EQ(IntegerElement(i, 3), 9);
    // The setter returns the address of the element it wrote, here the first one.
    EXPECT_EQ(IntegerSetElement(-1, i, 1), i.data);
    EXPECT_EQ(i.data[0], -1);
    const std::string outOfBounds = failedCondition("Index out of bounds", "(j>=1)&&(j<=dim)");
    EXPECT_EQ(evaluate([&] { RealSetElement(0, a, 3, 1); }).error, outOfBounds);
    EXPECT_EQ(evaluate([&] { IntegerElement(i, 0); }).error, outOfBounds);
    // Holds the 9.5 written at (1, 3) and is otherwise unchanged, so the refused write to (3, 1)
    // stored nothing.
    EXPECT_EQ(valuesOf(a), (std::vector<double>{1, 2, 9.5, 4, 5, 6}));
}

TEST_F(Descriptors, SizesAndTheirBounds) {
    const std::string refused = failedCondition("Size must be between 1 and ndims of array",
                                                "(i>=1)&&(i<=a.ndims)");
    RealArray a = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(RealSize(a, 1), 2);
    EXPECT_EQ(RealSizeByRef(&a, 2), 3);
    EXPECT_EQ(IntegerSize(ints({4}, {1, 2, 3, 4}), 1), 4);
    EXPECT_EQ(evaluate([&] { RealSize(a, 0); }).error, refused);
    EXPECT_EQ(evaluate([&] { RealSize(a, 3); }).error, refused);
    EXPECT_EQ(evaluate([&] { RealSizeByRef(&a, -1); }).error, refused);

    const IntegerArray s = RealSizes(a);
    EXPECT_EQ(sizesOf(s), std::vector<int>{2});
    EXPECT_EQ(valuesOf(s), (std::vector<int>{2, 3}));
    // A default descriptor has no dimensions, so its size vector is still one-dimensional but
    // holds zero elements.
    const IntegerArray none = IntegerSizes(IntegerArray{});
    EXPECT_EQ(sizesOf(none), std::vector<int>{0});
}

TEST_F(Descriptors, DimensionVectorsComeFromTheSizePools) {
    RealArray d;
    double data = 0;
    d.data = &data;
    // The next free slot of the temporary size pool; the new dimension vector has to start exactly
    // here.
    const int* place = arrayPools().currentMark.place.Sizebuffer;
    RealMakeDims(&d, 3, 4, 5, 6);
    EXPECT_EQ(d.dims, place);
    EXPECT_EQ(sizesOf(d), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(d.data, &data);  // left as it was
    IntegerArray e;
    IntegerMakeDims(&e, 0);
    EXPECT_EQ(e.ndims, 0);
    // Dimension vectors of every element type used here come from one persistent size pool: the
    // string array takes two slots, so the real array starts at +2 and the integer array at +3.
    const int* persistent = arrayPools().currentMarkNon.place.Sizebuffer;
    StringArray s;
    StringMakeDimsNon(&s, 2, 1, 7);
    RealArray r;
    RealMakeDimsNon(&r, 1, 3);
    IntegerMakeDimsNon(&e, 1, 2);
    EXPECT_EQ(s.dims, persistent);
    EXPECT_EQ(r.dims, persistent + 2);
    EXPECT_EQ(e.dims, persistent + 3);
    EXPECT_EQ(sizesOf(s), (std::vector<int>{1, 7}));
    // A negative dimension count is refused by the size pool, so the message is about memory for
    // dimensions.
    const std::string refused = evaluate([&] { RealMakeDims(&d, -1); }).error;
    EXPECT_EQ(refused.substr(0, 37), "  Out of memory for array dimensions\n");
}

TEST_F(Descriptors, ViewsShareTheStorageOfTheirArray) {
    RealArray a = reals({3, 4}, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    RealArray row;
    // The first number drops that many leading dimensions and the second, counted from 0, picks a
    // block of what remains. Block 1 of four-element rows starts at offset 4, and the view's dims
    // simply point one entry further into those of a.
    RealArrayView(&row, 1, 1, a);
    EXPECT_EQ(sizesOf(row), std::vector<int>{4});
    EXPECT_EQ(row.dims, a.dims + 1);
    EXPECT_EQ(row.data, a.data + 4);
    RealSetElement(-5, row, 3);
    EXPECT_EQ(RealElement(a, 2, 3), -5);

    RealArray whole;
    RealArrayViewByRef(&whole, 0, 0, &a);
    EXPECT_EQ(whole.data, a.data);
    EXPECT_EQ(whole.ndims, 2);
    IntegerArray i = ints({2, 2}, {1, 2, 3, 4});
    IntegerArray element;
    // Dropping both dimensions leaves blocks of one element, so position 3 is the last element and
    // the view is a scalar.
    IntegerArrayView(&element, 2, 3, i);
    EXPECT_EQ(element.ndims, 0);
    EXPECT_EQ(element.data, i.data + 3);
    String texts[4] = {"a", "b", "c", "d"};
    StringArray s;
    StringArrayOverData(&s, texts, 2, 2, 2);
    StringArray second;
    StringArrayView(&second, 1, 1, s);
    EXPECT_EQ(second.data, texts + 2);
}

TEST_F(Descriptors, CallerDataIsWrappedAndCopiedOut) {
    double values[6] = {1, 2, 3, 4, 5, 6};
    RealArray a;
    EXPECT_EQ(RealArrayOverData(&a, values, 2, 3, 2).data, values);
    EXPECT_EQ(sizesOf(a), (std::vector<int>{3, 2}));
    double out[6] = {};
    // Element (3, 2) lies at offset (3-1)*2 + (2-1) = 5. The write goes into values itself, since
    // the descriptor only wraps it.
    RealSetElement(7, a, 3, 2);
    RealCopyOut(out, a);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 2, 3, 4, 5, 7}));
    int numbers[2] = {4, 5};
    IntegerArray i;
    IntegerArrayOverData(&i, numbers, 1, 2);
    EXPECT_EQ(IntegerElement(i, 2), 5);
}

TEST_F(Descriptors, IntegerArrayFromRealsTruncatesAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut towards zero, values beyond the int range stop at its ends and NaN becomes
    // 0. A plain C++ cast of an out-of-range or NaN double to int is undefined, so these cases
    // need explicit handling.
    const double values[] = {1.9, -1.9, 3e9, -3e9, nan, inf, -inf, 2147483647.5, -2147483648.5};
    IntegerArray a;
    IntegerArrayFromReals(&a, values, 2, 3, 3);
    EXPECT_EQ(sizesOf(a), (std::vector<int>{3, 3}));
    EXPECT_EQ(valuesOf(a), (std::vector<int>{1, -1, INT_MAX, INT_MIN, 0, INT_MAX, INT_MIN,
                                             INT_MAX, INT_MIN}));
    EXPECT_NE(a.data, nullptr);
    // Floor and truncation differ only for negative fractions, which is why -1.5 is used for both.
    EXPECT_EQ(realFloorToInt(-1.5), -2);
    EXPECT_EQ(realTruncToInt(-1.5), -1);
}

TEST_F(Descriptors, PrintWritesDimsSizesAndElements) {
    const RealArray a = reals({1, 2}, {1.5, 2});
    const auto printed = evaluate([&] { RealPrint(a); });
    std::vector<std::string> lines;
    for (const auto& e : printed.entries) lines.push_back(e.second);
    // The dimension count comes first, then one line for each size, then one for each element. The
    // first number in the brackets is the element's position counted from 0.
    EXPECT_EQ(lines, (std::vector<std::string>{"Dims:  2", "  1", "  2", "  [0, 1] = 1.5",
                                                "  [1, 1] = 2"}));
    const auto printedInts = evaluate([&] { IntegerPrint(ints({2}, {-3, 40})); });
    lines.clear();
    for (const auto& e : printedInts.entries) lines.push_back(e.second);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Dims:  1", "  2", "  [0, 1] = -3", "  [1, 1] = 40"}));
}

}  // namespace
