/*
 * Checks the conversion from row-major to column-major storage for Real, Integer and String
 * arrays. The result has the sizes in reverse order and the elements rearranged to match, so a
 * matrix becomes its transpose. Vectors and scalars need no rearranging and share the argument's
 * storage, which the pool marks confirm. Three dimensions are compared with an index formula and
 * with numpy.
 */
#include "modellib/storage_order.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/modellib/array_test_build.h"
#include "tests/solvers/python_numbers.h"

namespace {

using namespace modellib;
using arraytest::ints;
using arraytest::make;
using arraytest::realVector;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;

using StorageOrder = arraytest::ArrayTest;

TEST_F(StorageOrder, VectorsAndScalarsComeBackAsTheSameDescriptor) {
    const PoolPlaces before = arrayPools().currentMark.place;
    const RealArray v = realVector({1, 2, 3});
    const PoolPlaces afterV = arrayPools().currentMark.place;
    RealArray r;
    const RealArray returned = RealToColumnMajor(&r, v);
    EXPECT_EQ(r.dims, v.dims);
    EXPECT_EQ(r.data, v.data);
    EXPECT_EQ(returned.data, v.data);
    IntegerArray s;
    // A scalar is built by hand with no dimensions and its data pointing at a local variable, so
    // returning the same address proves that nothing was copied.
    s.ndims = 0;
    int one = 7;
    s.data = &one;
    IntegerArray rs;
    IntegerToColumnMajor(&rs, s);
    EXPECT_EQ(rs.ndims, 0);
    EXPECT_EQ(rs.data, &one);
    // Nothing was allocated for either.
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, afterV.Realbuffer);
    EXPECT_EQ(arrayPools().currentMark.place.Sizebuffer, afterV.Sizebuffer);
    // Creating v did move the Real mark, so the equal marks above are a meaningful sign that the
    // conversion took nothing.
    EXPECT_NE(afterV.Realbuffer, before.Realbuffer);
}

TEST_F(StorageOrder, MatrixBecomesItsTranspose) {
    const RealArray a = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    RealArray r;
    RealToColumnMajor(&r, a);
    EXPECT_EQ(sizesOf(r), (std::vector<int>{3, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(sizesOf(a), (std::vector<int>{2, 3}));  // the argument's sizes stay
    // In place through the same descriptor.
    IntegerArray m = ints({2, 2}, {1, 2, 3, 4});
    // Argument and result are one descriptor, so the source must still be readable while the
    // result is formed. The rows 1 2 and 3 4 become 1 3 and 2 4.
    IntegerToColumnMajor(&m, m);
    EXPECT_EQ(valuesOf(m), (std::vector<int>{1, 3, 2, 4}));
}

TEST_F(StorageOrder, ThreeDimensionsMatchFortranOrder) {
    std::vector<double> values(24);
    std::iota(values.begin(), values.end(), 1.0);
    const RealArray a = reals({2, 3, 4}, values);
    RealArray r;
    RealToColumnMajor(&r, a);
    EXPECT_EQ(sizesOf(r), (std::vector<int>{4, 3, 2}));
    // Element (1, 0, 2) sits at (1 * 3 + 0) * 4 + 2 = 14 in the source and at (2 * 3 + 0) * 2 + 1
    // = 13 in the result.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(r.data[(k * 3 + j) * 2 + i], a.data[(i * 3 + j) * 4 + k]);
    // numpy flattens the same array with the first index running fastest, a check that does not
    // depend on the index formula above.
    const std::vector<double> fortran = testsupport::numpyNumbers(
        "a = np.loadtxt(sys.argv[1]).reshape(2, 3, 4)\n"
        "print(' '.join(repr(float(v)) for v in a.ravel(order='F')))\n",
        testsupport::numbersText(values));
    EXPECT_EQ(valuesOf(r), fortran);
}

TEST_F(StorageOrder, EmptyArraysKeepTheirReversedSizes) {
    const RealArray a = reals({2, 0, 3}, {});
    RealArray r;
    RealToColumnMajor(&r, a);
    EXPECT_EQ(sizesOf(r), (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(RealNrElements(r), 0);
    // Sizes whose products pass the int range before the zero are not walked.
    const IntegerArray big = ints({0, 100000, 100000}, {});
    IntegerArray rb;
    IntegerToColumnMajor(&rb, big);
    EXPECT_EQ(sizesOf(rb), (std::vector<int>{100000, 100000, 0}));
}

TEST_F(StorageOrder, StringElementsArePointersCopied) {
    const char* texts[] = {"a", "b", "c", "d", "e", "f"};
    const StringArray a = make<String>({3, 2}, {texts[0], texts[1], texts[2], texts[3], texts[4],
                                                texts[5]});
    StringArray r;
    StringToColumnMajor(&r, a);
    EXPECT_EQ(sizesOf(r), (std::vector<int>{2, 3}));
    // The rows a b, c d and e f are read down the columns, giving a c e b d f. The comparison is
    // by address, so the texts must not have been duplicated.
    EXPECT_EQ(valuesOf(r), (std::vector<String>{texts[0], texts[2], texts[4], texts[1], texts[3],
                                                texts[5]}));
    EXPECT_NE(r.data, a.data);
}

}  // namespace
