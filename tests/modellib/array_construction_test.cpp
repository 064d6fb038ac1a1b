/*
 * Checks how arrays are taken from the memory pools and how they are filled, copied, joined,
 * reshaped and converted. There are two sets of pools, a temporary one behind currentMark and a
 * persistent one behind currentMarkNon, with separate places for sizes and for the elements of
 * each type. Tests save these places before a call and compare them afterwards to see what was
 * taken. Many checks compare data or dims pointers, because some functions return new storage and
 * others a view of the operand. Failing calls go through evaluate, and the whole error text is
 * compared.
 */
#include "modellib/array_construction.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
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

using Construction = arraytest::ArrayTest;

// The full text for a real pool that cannot serve a request. Negative sizes, products beyond int
// and range counts without an int value are expected to give this same text.
const std::string kRealsRefused = failedCondition(
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can change the memory size by setting the translation setting "
    "RealBufferSize.",
    "currentMark.place.Realbuffer<EndRealbuffer");
// The integer pool has its own text with different advice, so a test also shows which pool
// refused.
const std::string kIntegersRefused = failedCondition(
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
    "korvel/source/matrixop.h.",
    "currentMark.place.Integerbuffer<EndIntegerbuffer");

TEST_F(Construction, CreationTakesSizesThenElementsFromTheTemporaryPools) {
    // A copy of the places, so it stays put while the mark moves on.
    const PoolPlaces before = arrayPools().currentMark.place;
    RealArray a;
    // The first number is the count of dimensions and the sizes follow: 2 x 3 x 4 takes 24
    // elements.
    RealArrayCreate(&a, 3, 2, 3, 4);
    EXPECT_EQ(sizesOf(a), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(a.dims, before.Sizebuffer);
    EXPECT_EQ(a.data, before.Realbuffer);
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, before.Realbuffer + 24);
    IntegerArray m;
    IntegerAllocMatrix(&m, 2, 5);
    EXPECT_EQ(sizesOf(m), (std::vector<int>{2, 5}));
    // Elements of each type come from their own pool, so the 24 reals above did not move the
    // integer place.
    EXPECT_EQ(m.data, before.Integerbuffer);
    RealArray v;
    RealAllocVector(&v, 0);
    EXPECT_EQ(sizesOf(v), std::vector<int>{0});
    RealArray like;
    RealAllocLike(&like, a);
    EXPECT_EQ(sizesOf(like), sizesOf(a));
    // The new array gets its own copy of the sizes, so the two headers do not depend on each
    // other.
    EXPECT_NE(like.dims, a.dims);
    // Directly behind the 24 elements of a: the vector of length 0 created in between took no
    // elements.
    EXPECT_EQ(like.data, a.data + 24);
    IntegerArray scalar;
    // With no dimensions the product of the sizes is empty and equals 1, so a scalar still has one
    // element.
    IntegerArrayCreate(&scalar, 0);
    EXPECT_EQ(IntegerNrElements(scalar), 1);
}

TEST_F(Construction, PersistentArraysComeFromThePersistentSet) {
    const PoolPlaces before = arrayPools().currentMarkNon.place;
    RealArray r;
    IntegerArray i;
    StringArray s;
    RealArrayCreateNon(&r, 2, 2, 3);
    IntegerArrayCreateNon(&i, 1, 4);
    StringArrayCreateNon(&s, 2, 1, 2);
    EXPECT_EQ(r.data, before.Realbuffer);
    EXPECT_EQ(i.data, before.Integerbuffer);
    EXPECT_EQ(s.data, before.Stringbuffer);
    EXPECT_EQ(r.dims, before.Sizebuffer);
    EXPECT_EQ(arrayPools().currentMarkNon.place.Realbuffer, before.Realbuffer + 6);
    // The three arrays store 2 + 1 + 2 sizes, five in all, in one shared size pool.
    EXPECT_EQ(arrayPools().currentMarkNon.place.Sizebuffer, before.Sizebuffer + 5);
    EXPECT_EQ((std::vector<int>{r.dims[0], r.dims[1], i.dims[0], s.dims[0], s.dims[1]}),
              (std::vector<int>{2, 3, 4, 1, 2}));
    const PoolPlaces temporary = arrayPools().currentMark.place;
    RealArray t;
    RealArrayCreate(&t, 1, 5);
    EXPECT_EQ(t.data, temporary.Realbuffer);
    // A temporary array leaves the persistent place at the 6 elements of the 2 x 3 array.
    EXPECT_EQ(arrayPools().currentMarkNon.place.Realbuffer, before.Realbuffer + 6);
}

// These requests would look harmless to a plain 32-bit product: 65536 * 65537 wraps to 65536, -2 *
// -3 gives 6, and 0 * -1 gives 0. Accepting one would hand out an array whose sizes do not match
// its storage, so each size and the true product must be checked.
TEST_F(Construction, CountsThatWrapOrSizesBelowZeroAreRefusedLikeAFullPool) {
    const PoolPlaces before = arrayPools().currentMark.place;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string refused;
    } cases[] = {
        {"65536 x 65537", [] { RealArray a; RealArrayCreate(&a, 2, 65536, 65537); }, kRealsRefused},
        {"2^31 over 4 dims",
         [] { IntegerArray a; IntegerArrayCreate(&a, 4, 256, 256, 256, 128); }, kIntegersRefused},
        {"negative size", [] { RealArray a; RealArrayCreate(&a, 2, -2, -3); }, kRealsRefused},
        {"negative with zero", [] { RealArray a; RealArrayCreate(&a, 2, 0, -1); }, kRealsRefused},
        {"vector of -1", [] { IntegerArray a; IntegerAllocVector(&a, -1); }, kIntegersRefused},
        {"linspace of -1", [] { RealArray a; RealLinspace(&a, 0, 1, -1); }, kRealsRefused},
        {"fill of -4", [] { RealArray a; RealFillNew(&a, 1.0, 1, -4); }, kRealsRefused},
        {"matrix over int", [] { RealArray a; RealAllocMatrix(&a, INT_MAX, 2); }, kRealsRefused},
        {"like caller sizes",
         [] {
             double x = 0;
             RealArray big, like;
             // An array over caller data takes no elements from the pool, so this header can claim
             // 65536 x 65537 over a single double. The refusal then has to come from
             // RealAllocLike, which must not trust sizes it only copies.
             RealArrayOverData(&big, &x, 2, 65536, 65537);
             RealAllocLike(&like, big);
         },
         kRealsRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(c.call).error, c.refused);
        // Nothing was handed out twice: the element pools did not move.
        EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, before.Realbuffer);
        EXPECT_EQ(arrayPools().currentMark.place.Integerbuffer, before.Integerbuffer);
    }
    RealArray ok;
    RealArrayCreate(&ok, 2, 65536, 0);  // an empty array is fine whatever the other size
    EXPECT_EQ(RealNrElements(ok), 0);
}

TEST_F(Construction, VectorsScalarsCopiesAndFill) {
    RealArray v;
    RealVector(&v, 3, 1.5, -2.0, 4.0);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{1.5, -2, 4}));
    IntegerArray iv;
    IntegerVector(&iv, 2, 7, -8);
    EXPECT_EQ(valuesOf(iv), (std::vector<int>{7, -8}));

    RealArray s;
    // The value is followed by the number of dimensions, each of size 1.
    RealPromoteScalar(&s, 3.25, 3);
    EXPECT_EQ(sizesOf(s), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(valuesOf(s), std::vector<double>{3.25});
    EXPECT_EQ(RealScalar(s), 3.25);
    IntegerArray is;
    // Promoting to 0 dimensions is allowed and still stores one element, which IntegerScalar can
    // read back.
    IntegerPromoteScalar(&is, 9, 0);
    EXPECT_EQ(IntegerScalar(is), 9);
    EXPECT_EQ(evaluate([&] { RealScalar(v); }).error,
              failedCondition("scalar requires exactly one element", "RealNrElements(a)==1"));
    // An empty array is refused as well as one with several elements; exactly one is required.
    EXPECT_EQ(evaluate([&] { IntegerScalar(ints({0}, {})); }).error,
              failedCondition("scalar requires exactly one element", "IntegerNrElements(a)==1"));

    RealArray c;
    RealCopy(&c, v);
    EXPECT_NE(c.data, v.data);
    EXPECT_NE(c.dims, v.dims);
    // Changing the source after the copy shows that the copy has elements of its own.
    v.data[0] = 0;
    EXPECT_EQ(valuesOf(c), (std::vector<double>{1.5, -2, 4}));

    RealArray filled;
    // RealFill overwrites the given array and returns a header on the same elements, whereas the
    // FillNew form below takes a new array.
    EXPECT_EQ(RealFill(&filled, v, 6.0).data, v.data);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{6, 6, 6}));
    IntegerArray fresh;
    IntegerFillNew(&fresh, 5, 2, 2, 3);
    EXPECT_EQ(sizesOf(fresh), (std::vector<int>{2, 3}));
    EXPECT_EQ(valuesOf(fresh), (std::vector<int>(6, 5)));

    RealArray tiled;
    // The new dimensions go in front of those of the operand, whose elements are repeated as a
    // block: size 2 before a vector of 2 gives 2 x 2.
    RealFillArray(&tiled, realVector({1, 2}), 1, 2);
    EXPECT_EQ(sizesOf(tiled), (std::vector<int>{2, 2}));
    EXPECT_EQ(valuesOf(tiled), (std::vector<double>{1, 2, 1, 2}));
    IntegerArray tiledInts;
    // Two new dimensions, 2 x 1, before the 1 x 2 operand give 2 x 1 x 1 x 2, so the block 3, 4
    // appears 2 * 1 times.
    IntegerFillArray(&tiledInts, ints({1, 2}, {3, 4}), 2, 2, 1);
    EXPECT_EQ(sizesOf(tiledInts), (std::vector<int>{2, 1, 1, 2}));
    EXPECT_EQ(valuesOf(tiledInts), (std::vector<int>{3, 4, 3, 4}));
}

TEST_F(Construction, AssignmentNeedsEqualSizes) {
    RealArray a = reals({2, 2}, {0, 0, 0, 0});
    RealAssign(a, reals({2, 2}, {1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(a), (std::vector<double>{1, 2, 3, 4}));
    // Both sides have four elements, but 2 x 2 and a vector of 4 are different sizes, and
    // assignment does not reshape.
    EXPECT_EQ(evaluate([&] { RealAssign(a, realVector({1, 2, 3, 4})); }).error,
              failedCondition("Array dimensions did not match", "RealMatchingSizes(a,b)"));
    EXPECT_EQ(evaluate([&] { IntegerAssign(intVector({1}), intVector({1, 2})); }).error,
              failedCondition("Array dimensions did not match", "IntegerMatchingSizes(a,b)"));
    // The refused assignment must not have touched the target.
    EXPECT_EQ(valuesOf(a), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(Construction, ArrayOfArraysStacksEqualSizedArrays) {
    RealArray m;
    // The number of arrays becomes a new first dimension, so two vectors of 3 give a 2 x 3 matrix
    // with one vector per row.
    RealArrayOfArrays(&m, 2, realVector({1, 2, 3}), realVector({4, 5, 6}));
    EXPECT_EQ(sizesOf(m), (std::vector<int>{2, 3}));
    EXPECT_EQ(valuesOf(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    IntegerArray cube;
    IntegerArrayOfArrays(&cube, 3, ints({1, 1}, {1}), ints({1, 1}, {2}), ints({1, 1}, {3}));
    EXPECT_EQ(sizesOf(cube), (std::vector<int>{3, 1, 1}));
    EXPECT_EQ(valuesOf(cube), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(evaluate([] {
                  RealArray r;
                  RealArrayOfArrays(&r, 2, realVector({1, 2, 3}), realVector({4, 5}));
              }).error,
              failedCondition("Arrays in array must be of equal sizes",
                              "RealMatchingSizes(first,next)"));
    // Both operands hold one element, yet a vector and a 1 x 1 matrix differ in their number of
    // dimensions and are refused.
    EXPECT_EQ(evaluate([] {
                  IntegerArray r;
                  IntegerArrayOfArrays(&r, 2, intVector({1}), ints({1, 1}, {2}));
              }).error,
              failedCondition("Arrays in array must be of equal sizes",
                              "IntegerMatchingSizes(first,next)"));
}

TEST_F(Construction, CatJoinsAlongOneDimension) {
    const RealArray a = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    RealArray rows;
    // The arguments before the arrays are the dimension to join along, counted from 1, and the
    // number of arrays.
    RealCat(&rows, 1, 2, a, reals({1, 3}, {7, 8, 9}));
    EXPECT_EQ(sizesOf(rows), (std::vector<int>{3, 3}));
    EXPECT_EQ(valuesOf(rows), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    RealArray columns;
    // Elements are stored row by row, so joining columns interleaves the operands: row one of a,
    // then -1, then row two, then -2.
    RealCat(&columns, 2, 2, a, reals({2, 1}, {-1, -2}));
    EXPECT_EQ(sizesOf(columns), (std::vector<int>{2, 4}));
    EXPECT_EQ(valuesOf(columns), (std::vector<double>{1, 2, 3, -1, 4, 5, 6, -2}));
    // A middle dimension, three pieces, one of them empty.
    IntegerArray mid;
    // Sizes 1, 0 and 2 along dimension 2 add up to 3. For each index of the first dimension the
    // pieces follow one another: 1, 2 and then 5 to 8, next 3, 4 and then 9 to 12. The empty piece
    // adds nothing.
    IntegerCat(&mid, 2, 3, ints({2, 1, 2}, {1, 2, 3, 4}), ints({2, 0, 2}, {}),
               ints({2, 2, 2}, {5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(sizesOf(mid), (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(valuesOf(mid), (std::vector<int>{1, 2, 5, 6, 7, 8, 3, 4, 9, 10, 11, 12}));

    struct Failure {
        const char* name;
        int k;
        RealArray second;
        std::string error;
    } failures[] = {
        {"sizes", 1, reals({1, 2}, {0, 0}),
         failedCondition("Sizes must match for cat", "first.dims[j]==a.dims[j]")},
        {"ndims", 1, realVector({1, 2, 3}),
         failedCondition("Number of dimensions must match for cat", "a.ndims==first.ndims")},
        {"k = 0", 0, a, failedCondition("Dimension for cat out of range", "(k>=1)&&(k<=first.ndims)")},
        {"k = 3", 3, a, failedCondition("Dimension for cat out of range", "(k>=1)&&(k<=first.ndims)")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Read again for each case, because earlier cases and their operands have already moved
        // the pools.
        const PoolPlaces before = arrayPools().currentMark.place;
        EXPECT_EQ(evaluate([&] {
                      RealArray r;
                      RealCat(&r, f.k, 2, a, f.second);
                  }).error,
                  f.error);
        // The operand has two dimensions, so only k = 1 and k = 2 are valid. The other failures
        // show up while the operands are compared, and what they take is not checked here.
        if (f.k < 1 || f.k > 2) {  // refused before anything is taken
            EXPECT_EQ(arrayPools().currentMark.place.Sizebuffer, before.Sizebuffer);
        }
    }
}

TEST_F(Construction, PromoteAndTheVectorAndMatrixViewsShareData) {
    const RealArray v = realVector({1, 2, 3});
    RealArray p;
    // Promotion appends dimensions of size 1 at the end, so the element order is unchanged and the
    // data can be shared.
    RealPromote(&p, v, 3);
    EXPECT_EQ(sizesOf(p), (std::vector<int>{3, 1, 1}));
    EXPECT_EQ(p.data, v.data);
    EXPECT_EQ(evaluate([&] { RealArray r; RealPromote(&r, v, 0); }).error,
              failedCondition("Promote cannot decrease number of dimensions", "n>=a.ndims"));

    // The condition fails on meeting a second dimension whose size is not 1.
    const std::string notVector = failedCondition(
        "vector requires exactly one vector non-unit dimension", "!found_non_one");
    RealArray vec;
    RealToVector(&vec, reals({1, 3, 1}, {1, 2, 3}));
    EXPECT_EQ(sizesOf(vec), std::vector<int>{3});
    RealArray empty;
    // A size of 0 also counts as non-unit, so 1 x 0 becomes an empty vector and not a vector of 1.
    RealToVector(&empty, reals({1, 0}, {}));
    EXPECT_EQ(sizesOf(empty), std::vector<int>{0});
    EXPECT_EQ(evaluate([] { RealArray r; RealToVector(&r, reals({2, 3}, {1, 2, 3, 4, 5, 6})); })
                  .error,
              notVector);
    IntegerArray iv;
    const IntegerArray source = ints({1, 1, 4}, {1, 2, 3, 4});
    IntegerToVector(&iv, source);
    // Dropping unit dimensions does not reorder elements, so the vector is a view of its source.
    EXPECT_EQ(iv.data, source.data);

    RealArray m;
    // A vector becomes a column: the missing second dimension gets size 1.
    RealToMatrix(&m, realVector({1, 2, 3, 4}));
    EXPECT_EQ(sizesOf(m), (std::vector<int>{4, 1}));
    RealArray fromScalar;
    double x = 5;
    RealArray scalar;
    // A default header has no dimensions; pointing it at x makes a scalar without using the pool.
    // The 1 x 1 matrix made from it must refer to x itself.
    scalar.data = &x;
    RealToMatrix(&fromScalar, scalar);
    EXPECT_EQ(sizesOf(fromScalar), (std::vector<int>{1, 1}));
    EXPECT_EQ(fromScalar.data, &x);
    RealArray m3;
    // A third dimension of size 1 can be dropped, since 2 x 3 still covers all six elements.
    RealToMatrix(&m3, reals({2, 3, 1}, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sizesOf(m3), (std::vector<int>{2, 3}));
    // The matrix takes the first two sizes, 2 x 2, and its 4 elements do not match the 8 of the
    // operand.
    EXPECT_EQ(evaluate([] { RealArray r; RealToMatrix(&r, reals({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})); })
                  .error,
              failedCondition("matrix requires size(x,i)=1 for i>2",
                              "RealNrElements(a)==RealNrElements(res)"));
    // Leading unit dimensions are not skipped: the matrix would be 1 x 1 and cover only one of the
    // two elements.
    EXPECT_EQ(evaluate([] { IntegerArray r; IntegerToMatrix(&r, ints({1, 1, 2}, {1, 2})); }).error,
              failedCondition("matrix requires size(x,i)=1 for i>2",
                              "IntegerNrElements(a)==IntegerNrElements(res)"));
}

// In double, 0.3 / 0.1 is 2.9999999999999996, so cutting it off would lose the fourth element. The
// count therefore has to allow for rounding, and the last element, 3 * 0.1, may lie slightly above
// stop.
TEST_F(Construction, RealRangeKeepsTheLastElementLostToRounding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start, stop, step;
        std::vector<double> expected;
    } cases[] = {
        {0, 0.3, 0.1, {0, 0.1, 0.2, 0.30000000000000004}},
        {1, 4, 1, {1, 2, 3, 4}},
        {3, 1, 1, {}},
        {3, 1, -1, {3, 2, 1}},
        {0.5, 2, 0.5, {0.5, 1, 1.5, 2}},
        {1, 1, 5, {1}},
        {inf, 0, 1, {}},  // a span of -inf counts as negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.step) + ":" +
                     std::to_string(c.stop));
        RealArray r;
        RealRange(&r, c.start, c.stop, c.step);
        EXPECT_EQ(sizesOf(r), std::vector<int>{static_cast<int>(c.expected.size())});
        // Elements are compared exactly, so 0.30000000000000004 must not be replaced by the stop
        // value.
        EXPECT_EQ(valuesOf(r), c.expected);
    }
    RealArray seven;
    // The same effect with more steps: 0.7 / 0.1 comes out just below 7, yet eight elements are
    // expected.
    RealRange(&seven, 0, 0.7, 0.1);
    EXPECT_EQ(RealNrElements(seven), 8);
    EXPECT_EQ(evaluate([] { RealArray r; RealRange(&r, 0, 1, 0); }).error,
              failedCondition("range requires non-zero stride", "stride!=0"));
    // Counts that have no int value are refused as a request that does not fit.
    const std::vector<std::array<double, 3>> refused = {
        {0, nan, 1}, {0, inf, 1}, {0, 1, nan}, {0, 1e300, 1e-300}, {-1e10, 1e10, 1}};
    // These reach the limit in different ways: a NaN or infinite operand, a quotient that
    // overflows to infinity, and a finite count of about 2e10, which is more than an int can hold.
    for (const auto& args : refused) {
        SCOPED_TRACE(std::to_string(args[1]));
        EXPECT_EQ(evaluate([&] { RealArray r; RealRange(&r, args[0], args[1], args[2]); }).error,
                  kRealsRefused);
    }
}

// The span from INT_MIN to INT_MAX is 2^32 - 1 and does not fit an int, so neither the span nor
// the steps may be computed in 32 bits. With step INT_MAX the quotient is just above 2, which
// gives three elements: INT_MIN, -1 and INT_MAX - 1.
TEST_F(Construction, IntegerRangeCountsInDoubleAndStepsIn64Bits) {
    struct Case {
        int start, stop, step;
        std::vector<int> expected;
    } cases[] = {
        {1, 5, 2, {1, 3, 5}},
        {5, 1, -2, {5, 3, 1}},
        {5, 1, 1, {}},
        {INT_MIN, INT_MAX, INT_MAX, {INT_MIN, -1, INT_MAX - 1}},
        {INT_MAX, INT_MIN, INT_MIN, {INT_MAX, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.step) + ":" +
                     std::to_string(c.stop));
        IntegerArray r;
        IntegerRange(&r, c.start, c.stop, c.step);
        EXPECT_EQ(valuesOf(r), c.expected);
    }
    EXPECT_EQ(evaluate([] { IntegerArray r; IntegerRange(&r, 1, 2, 0); }).error,
              failedCondition("range requires non-zero stride", "stride!=0"));
    // With step 1 this range would have 2^32 elements, a count without an int value, so the pool's
    // refusal is expected.
    EXPECT_EQ(evaluate([] { IntegerArray r; IntegerRange(&r, INT_MIN, INT_MAX, 1); }).error,
              kIntegersRefused);
}

TEST_F(Construction, LinspaceEndsExactlyAtB) {
    RealArray r;
    RealLinspace(&r, 0, 1, 2);
    EXPECT_EQ(valuesOf(r), (std::vector<double>{0, 1}));
    // The inner points are a plus multiples of (0.7 - 0.1) / 3, while the last must equal b
    // exactly, without the rounding of such a sum.
    RealLinspace(&r, 0.1, 0.7, 4);
    ASSERT_EQ(RealNrElements(r), 4);
    EXPECT_EQ(r.data[1], 0.1 + (0.7 - 0.1) / 3);
    EXPECT_EQ(r.data[3], 0.7);
    const double* place = arrayPools().currentMark.place.Realbuffer;
    // One point is too few, but the pool can serve it, so the check on n reports the error. With
    // -1 points, in the test of refused counts, the pool refuses first.
    EXPECT_EQ(evaluate([] { RealArray x; RealLinspace(&x, 0, 1, 1); }).error,
              failedCondition("Linspace number of point>=2", "n>=2"));
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, place + 1);  // taken before the test
}

TEST_F(Construction, RealAndIntegerConversionsShareTheDimensionVector) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Conversion rounds towards minus infinity, so -2.5 gives -3 and -0.5 gives -1. Values beyond
    // the int range stop at INT_MAX or INT_MIN, and NaN becomes 0.
    const RealArray a = reals({2, 3}, {2.5, -2.5, 3e9, -3e9, nan, -0.5});
    IntegerArray i;
    RealToInteger(&i, a);
    // Only the elements are new. Both headers point to one size vector, so a change to the sizes
    // through either would show in the other.
    EXPECT_EQ(i.dims, a.dims);
    EXPECT_EQ(i.ndims, 2);
    EXPECT_EQ(valuesOf(i), (std::vector<int>{2, -3, INT_MAX, INT_MIN, 0, -1}));
    RealArray back;
    IntegerToReal(&back, i);
    EXPECT_EQ(back.dims, a.dims);
    // Converting back is exact, since a double holds every 32-bit integer, but what the first
    // conversion rounded or limited stays lost.
    EXPECT_EQ(valuesOf(back), (std::vector<double>{2, -3, INT_MAX, INT_MIN, 0, -1}));
}

}  // namespace
