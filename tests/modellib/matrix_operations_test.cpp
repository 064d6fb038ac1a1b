/*
 * Exercises the Real, Integer and String matrix routines for values, shapes, failure texts, pool
 * use and numerical accuracy. Operands come from small array builders, and calls that may fail run
 * inside evaluate, which hands back a status, an error text and the logged entries. Expected
 * values are hand-computed, summed by plainProduct, or obtained from numpy through text that must
 * keep the same order on both sides. Inverse tests that count solver calls pass loggedSolve to
 * invertWith and read the global solveLog, which has to be cleared before each counted inverse.
 * Tests of pool use read currentMark before the call and compare it afterwards, so operands whose
 * storage should not count must be built first.
 */
#include "modellib/matrix_operations.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modellib/matrix_inverse_impl.h"
#include "solvers/linear/linear_systems.h"
#include "tests/modellib/array_test_build.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using arraytest::intVector;
using arraytest::ints;
using arraytest::make;
using arraytest::realVector;
using arraytest::reals;
using arraytest::sizesOf;
using arraytest::valuesOf;
using testsupport::evaluate;
using testsupport::failedCondition;

using MatrixOperations = arraytest::ArrayTest;

using Values = std::vector<double>;
using Sizes = std::vector<int>;

TEST_F(MatrixOperations, ShapeOperations) {
    // Transpose exchanges the first two indices of every trailing block.
    Values v(12);
    // Twelve distinct values, so an element that lands in the wrong place cannot match by chance.
    for (int i = 0; i < 12; ++i) v[i] = i + 1;
    const RealArray a = reals({2, 3, 2}, v);
    RealArray t;
    RealTranspose(&t, a);
    // Stops the test on a wrong shape, because the loops below compute flat offsets from these
    // sizes.
    ASSERT_EQ(sizesOf(t), (Sizes{3, 2, 2}));
    // The last index stays with its block while i and j trade places. For i=1, j=0, k=0 this
    // compares t.data[4] with a.data[2], which is 3.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(t.data[(i * 2 + j) * 2 + k], a.data[(j * 3 + i) * 2 + k]);

    RealArray r;
    // The upper triangle wins: the 2 at row 0, column 1 is mirrored below the diagonal and the 3
    // is dropped.
    RealSymmetric(&r, reals({2, 2}, {1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(r), (Values{1, 2, 2, 4}));
    RealOuterProduct(&r, realVector({1, 2}), realVector({3, 4, 5}));
    EXPECT_EQ(sizesOf(r), (Sizes{2, 3}));
    EXPECT_EQ(valuesOf(r), (Values{3, 4, 5, 6, 8, 10}));
    RealDiagonal(&r, realVector({7, 8}));
    EXPECT_EQ(valuesOf(r), (Values{7, 0, 0, 8}));
    RealIdentity(&r, 3);
    EXPECT_EQ(valuesOf(r), (Values{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Order 0 is a valid request and gives a 0 x 0 result instead of a failure.
    RealIdentity(&r, 0);
    EXPECT_EQ(sizesOf(r), (Sizes{0, 0}));
    RealCross(&r, realVector({1, 0, 0}), realVector({0, 1, 0}));
    EXPECT_EQ(valuesOf(r), (Values{0, 0, 1}));
    // By components: 2*6-3*5 = -3, 3*4-1*6 = 6 and 1*5-2*4 = -3.
    RealCross(&r, realVector({1, 2, 3}), realVector({4, 5, 6}));
    EXPECT_EQ(valuesOf(r), (Values{-3, 6, -3}));
    // The skew matrix times a vector y equals the cross product with y. Its first row (0, -3, 2)
    // times (4, 5, 6) gives -15+12 = -3, the first component found above.
    RealSkew(&r, realVector({1, 2, 3}));
    EXPECT_EQ(sizesOf(r), (Sizes{3, 3}));
    EXPECT_EQ(valuesOf(r), (Values{0, -3, 2, 3, 0, -1, -2, 1, 0}));

    // The Integer routines are separate entry points, so the same small cases are repeated for
    // them.
    IntegerArray m;
    IntegerTranspose(&m, ints({2, 3}, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{1, 4, 2, 5, 3, 6}));
    IntegerSymmetric(&m, ints({2, 2}, {1, 2, 3, 4}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{1, 2, 2, 4}));
    IntegerCross(&m, intVector({1, 2, 3}), intVector({4, 5, 6}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{-3, 6, -3}));
    IntegerSkew(&m, intVector({1, 2, 3}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{0, -3, 2, 3, 0, -1, -2, 1, 0}));
    IntegerOuterProduct(&m, intVector({2}), intVector({3, 4}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{6, 8}));
    IntegerDiagonal(&m, intVector({5}));
    EXPECT_EQ(valuesOf(m), (std::vector<int>{5}));
    IntegerIdentity(&m, 2);
    EXPECT_EQ(valuesOf(m), (std::vector<int>{1, 0, 0, 1}));
}

TEST_F(MatrixOperations, StringTransposeAndSymmetricSharePointers) {
    const char* s[] = {"a", "b", "c", "d", "e", "f"};
    StringArray r;
    StringTranspose(&r, make<String>({2, 3}, {s[0], s[1], s[2], s[3], s[4], s[5]}));
    EXPECT_EQ(sizesOf(r), (Sizes{3, 2}));
    // Column by column from the 2 x 3 input: a, d, then b, e, then c, f.
    EXPECT_EQ(valuesOf(r), (std::vector<String>{s[0], s[3], s[1], s[4], s[2], s[5]}));
    StringSymmetric(&r, make<String>({2, 2}, {s[0], s[1], s[2], s[3]}));
    EXPECT_EQ(valuesOf(r), (std::vector<String>{s[0], s[1], s[1], s[3]}));
    // Both arrays live inside the lambda, as only the error text is needed after the failed
    // evaluation.
    const std::string fails = evaluate([] {
        StringArray x;
        StringSymmetric(&x, make<String>({1, 2}, {"a", "b"}));
    }).error;
    EXPECT_EQ(fails, failedCondition("symmetric requires square matrix", "a.dims[0]==a.dims[1]"));
}

TEST_F(MatrixOperations, FailuresComeInCheckOrder) {
    // The digits in these names are the sizes: m23 has 2 rows and 3 columns. The table's lambdas
    // capture the operands by reference, so they must stay in scope until the loop has run.
    const RealArray v3 = realVector({1, 2, 3});
    const RealArray v2 = realVector({1, 2});
    const RealArray m23 = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    const RealArray m22 = reals({2, 2}, {1, 2, 3, 4});
    const RealArray m32 = reals({3, 2}, {1, 2, 3, 4, 5, 6});
    const IntegerArray i23 = ints({2, 3}, {1, 2, 3, 4, 5, 6});
    RealArray r;
    // A row may break several conditions at once, and its expected text then names the one tested
    // first. In "multiply result" the result and both operands are vectors, yet only the result's
    // rank is reported. "integer power" asks for exponent 0 of a 2 x 3 matrix, which shows that
    // the square check comes before the identity is returned; "power square" does the same for
    // exponent 1.
    struct Case {
        const char* name;
        // Nothing runs while the table is built; the loop below makes each call inside evaluate.
        std::function<void()> call;
        // Compared as a whole, so both the message and the condition's source text count, down to
        // names and parentheses: the inverse checks speak of A, the products of a and b.
        std::string error;
    } cases[] = {
        {"transpose", [&] { RealTranspose(&r, v3); },
         failedCondition("transpose requires ndims>=2", "a.ndims>=2")},
        {"outer 1", [&] { RealOuterProduct(&r, m22, m22); },
         failedCondition("Outerproduct require a vector as first argument", "a.ndims==1")},
        {"outer 2", [&] { RealOuterProduct(&r, v3, m22); },
         failedCondition("Outerproduct require a vector as second argument", "b.ndims==1")},
        {"symmetric", [&] { RealSymmetric(&r, v3); },
         failedCondition("symmetric requires ndims==2", "a.ndims==2")},
        {"symmetric square", [&] { RealSymmetric(&r, m23); },
         failedCondition("symmetric requires square matrix", "a.dims[0]==a.dims[1]")},
        {"diagonal", [&] { RealDiagonal(&r, m22); },
         failedCondition("diagonal requires vector input", "a.ndims==1")},
        {"cross", [&] { RealCross(&r, m22, v3); },
         failedCondition("cross requires vector input", "(x.ndims==1)&&(y.ndims==1)")},
        {"cross 1", [&] { RealCross(&r, v2, v3); },
         failedCondition("cross requires 3-vector input for first argument", "x.dims[0]==3")},
        {"cross 2", [&] { RealCross(&r, v3, v2); },
         failedCondition("cross requires 3-vector input for second argument", "y.dims[0]==3")},
        {"skew", [&] { RealSkew(&r, m22); },
         failedCondition("skew requires vector input", "x.ndims==1")},
        {"skew 3", [&] { RealSkew(&r, v2); },
         failedCondition("skew requires 3-vector input", "x.dims[0]==3")},
        {"multiply inner", [&] { RealMatrixMultiply(&r, m23, m23); },
         failedCondition("Matrix multiply requires that inner dimensions of operands match",
                         "a.dims[1]==b.dims[0]")},
        {"multiply result", [&] { RealMatrixMultiplyInto(&r, v3, v3, v3); },
         failedCondition("Matrix multiply gives a matrix as result", "res.ndims==2")},
        {"multiply first", [&] { RealMatrixMultiplyInto(&r, m22, v3, v3); },
         failedCondition("Matrix multiply requires that first operand is a matrix", "a.ndims==2")},
        {"multiply second", [&] { RealMatrixMultiplyInto(&r, m22, m23, v3); },
         failedCondition("Matrix multiply requires that second operand is a matrix", "b.ndims==2")},
        {"multiply rows", [&] { RealMatrixMultiplyInto(&r, m32, m23, m32); },
         failedCondition(
             "Matrix multiply requires that first dimension of result and first argument match",
             "res.dims[0]==a.dims[0]")},
        {"multiply columns", [&] { RealMatrixMultiplyInto(&r, m23, m23, m32); },
         failedCondition(
             "Matrix multiply requires that second dimension of result and second argument match",
             "res.dims[1]==b.dims[1]")},
        // The plain form reads the sizes it can before the checks.
        {"multiply vector", [&] { RealMatrixMultiply(&r, v3, v3); },
         failedCondition("Matrix multiply requires that first operand is a matrix", "a.ndims==2")},
        {"times vector matrix", [&] { RealMatrixTimesVector(&r, v3, v3); },
         failedCondition("Matrix times vector requires a matrix as first operand", "a.ndims==2")},
        {"times vector vector", [&] { RealMatrixTimesVector(&r, m23, m23); },
         failedCondition("Matrix times vector requires a vector as second operand", "b.ndims==1")},
        {"times vector result", [&] { RealMatrixTimesVectorInto(&r, m22, m23, v3); },
         failedCondition("Matrix times vector gives a vector result", "res.ndims==1")},
        {"times vector rows", [&] { RealMatrixTimesVectorInto(&r, v3, m23, v3); },
         failedCondition("Matrix times vector: requires size(M*v,1)=size(M,1)",
                         "res.dims[0]==a.dims[0]")},
        {"times vector inner", [&] { RealMatrixTimesVector(&r, m23, v2); },
         failedCondition("Matrix times vector: requires size(M,2)==size(v,1)",
                         "a.dims[1]==b.dims[0]")},
        {"vector times vector", [&] { RealVectorTimesMatrix(&r, m22, m22); },
         failedCondition("Vector times matrix requires a vector as first operand", "a.ndims==1")},
        {"vector times matrix", [&] { RealVectorTimesMatrix(&r, v2, v2); },
         failedCondition("Vector times matrix requires a matrix as second operand", "b.ndims==2")},
        {"vector times result", [&] { RealVectorTimesMatrixInto(&r, m22, v2, m23); },
         failedCondition("Vector times matrix gives a vector result", "res.ndims==1")},
        {"vector times columns", [&] { RealVectorTimesMatrixInto(&r, v2, v2, m23); },
         failedCondition("Vector times matrix: requires size(v*M,1)=size(M,2)",
                         "res.dims[0]==b.dims[1]")},
        {"vector times inner", [&] { RealVectorTimesMatrix(&r, v3, m23); },
         failedCondition("Vector times matrix: requires size(v,1)=size(M,1)",
                         "a.dims[0]==b.dims[0]")},
        {"scalar 1", [&] { RealScalarProduct(m22, v2); },
         failedCondition("Scalar product requires vector as first operand", "a.ndims==1")},
        {"scalar 2", [&] { RealScalarProduct(v2, m22); },
         failedCondition("Scalar product requires vector as second operand", "b.ndims==1")},
        {"scalar sizes", [&] { RealScalarProduct(v2, v3); },
         failedCondition("Scalar product requires vectors of matching size",
                         "a.dims[0]==b.dims[0]")},
        {"power negative", [&] { RealMatrixPower(&r, m22, -1); },
         failedCondition("Matrices can only be raised to positive integer", "n>=0")},
        {"power vector", [&] { RealMatrixPower(&r, v2, 2); },
         failedCondition("Matrix raised to a positive integer requires a matrix as first operand",
                         "a.ndims==2")},
        {"power square", [&] { RealMatrixPower(&r, m23, 1); },
         failedCondition(
             "Matrix raised to a positive integer requires a square matrix as first operand",
             "a.dims[0]==a.dims[1]")},
        {"inverse vector", [&] { RealInverse(&r, v2); },
         failedCondition("Can only invert matrices", "A.ndims==2")},
        {"inverse square", [&] { RealInverse(&r, m23); },
         failedCondition("Can only invert square matrices", "A.dims[0]==A.dims[1]")},
        {"integer multiply", [&] { IntegerArray x; IntegerMatrixMultiply(&x, i23, i23); },
         failedCondition("Matrix multiply requires that inner dimensions of operands match",
                         "a.dims[1]==b.dims[0]")},
        {"integer power", [&] { IntegerArray x; IntegerMatrixPower(&x, i23, 0); },
         failedCondition(
             "Matrix raised to a positive integer requires a square matrix as first operand",
             "a.dims[0]==a.dims[1]")},
    };
    for (const Case& c : cases) {
        // Names the table row in a failure, since the rows share the same two expectations.
        SCOPED_TRACE(c.name);
        const auto outcome = evaluate(c.call);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(MatrixOperations, ResultsAreTakenBeforeTheChecks) {
    // The shared operands take their storage before any row reads the pool position, so they add
    // nothing to the counts.
    const RealArray v3 = realVector({1, 2, 3});
    const RealArray m23 = reals({2, 3}, {1, 2, 3, 4, 5, 6});
    struct Case {
        const char* name;
        std::function<void()> call;
        // Number of Real elements by which the pool has grown after the failed call. For
        // "multiply" that is 2 rows x 3 columns = 6, although the inner sizes 3 and 2 do not
        // match; "multiply vector" gets 2 x 0 = 0.
        std::ptrdiff_t reals;
    } cases[] = {
        // a-rows x b-columns; a size an operand lacks counts as 0.
        {"multiply", [&] { RealArray r; RealMatrixMultiply(&r, m23, m23); }, 6},
        {"multiply vector", [&] { RealArray r; RealMatrixMultiply(&r, m23, v3); }, 0},
        {"times vector", [&] { RealArray r; RealMatrixTimesVector(&r, m23, m23); }, 2},
        {"vector times", [&] { RealArray r; RealVectorTimesMatrix(&r, m23, m23); }, 3},
        {"cross", [&] { RealArray r; RealCross(&r, m23, v3); }, 3},
        {"skew", [&] { RealArray r; RealSkew(&r, m23); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The difference below shows the result's size only because a failed evaluation leaves the
        // pool where the call had moved it.
        const double* before = arrayPools().currentMark.place.Realbuffer;
        EXPECT_EQ(evaluate(c.call).status, 1);
        EXPECT_EQ(arrayPools().currentMark.place.Realbuffer - before, c.reals);
    }
}

// Products summed from 0 in increasing k, as a plain loop does it.
Values plainProduct(const Values& a, const Values& b, int rows, int inner, int columns) {
    // The cast makes the multiplication run in std::size_t. A vector operand is passed as a matrix
    // with one row or one column.
    Values r(static_cast<std::size_t>(rows) * columns);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            double sum = 0;
            // Both operands are row-major: k steps along row i of a and down column j of b. The
            // order of these additions fixes the rounding that the tests compare bit by bit.
            for (int k = 0; k < inner; ++k) sum += a[i * inner + k] * b[k * columns + j];
            r[i * columns + j] = sum;
        }
    }
    return r;
}

// Compares the bytes, not the numbers: +0 and -0 count as different, which == would hide, and NaNs
// with the same bits count as equal.
bool sameBits(const Values& x, const Values& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return false;
    return true;
}

TEST_F(MatrixOperations, ProductsSumFromZeroInIncreasingK) {
    // The fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1e3, 1e3);
    // Three different sizes, so a routine that confuses two of them cannot get the right shape or
    // offsets.
    const int rows = 7, inner = 13, columns = 5;
    Values a(rows * inner), b(inner * columns), x(inner), y(rows);
    for (double& v : a) v = dist(gen);
    for (double& v : b) v = dist(gen);
    for (double& v : x) v = dist(gen);
    for (double& v : y) v = dist(gen);
    RealArray r;
    RealMatrixMultiply(&r, reals({rows, inner}, a), reals({inner, columns}, b));
    EXPECT_EQ(sizesOf(r), (Sizes{rows, columns}));
    // No tolerance is allowed: adding the thirteen products in another order, or fusing multiply
    // and add, could change the last bits.
    EXPECT_TRUE(sameBits(valuesOf(r), plainProduct(a, b, rows, inner, columns)));
    // The vector acts as a 13 x 1 matrix, hence the column count of 1.
    RealMatrixTimesVector(&r, reals({rows, inner}, a), realVector(x));
    EXPECT_TRUE(sameBits(valuesOf(r), plainProduct(a, x, rows, inner, 1)));
    // Here y is a 1 x 7 matrix, so rows takes the place of the inner size and inner becomes the
    // column count.
    RealVectorTimesMatrix(&r, realVector(y), reals({rows, inner}, a));
    EXPECT_TRUE(sameBits(valuesOf(r), plainProduct(y, a, 1, rows, inner)));
    const double dot = RealScalarProduct(realVector(x), realVector(x));
    EXPECT_TRUE(sameBits({dot}, plainProduct(x, x, 1, inner, 1)));

    // The sum starts at +0: a product of -0 contributes nothing to it.
    RealMatrixMultiply(&r, reals({1, 1}, {-0.0}), reals({1, 1}, {1}));
    // An ordinary comparison cannot tell -0 from +0, so the sign bit is read. The product is -0,
    // and adding it to +0 gives +0.
    EXPECT_FALSE(std::signbit(r.data[0]));
    // Empty inner dimension: zeros.
    RealMatrixMultiply(&r, reals({2, 0}, {}), reals({0, 2}, {}));
    // With no terms to add, the 2 x 2 result must still be filled with zeros and not left as the
    // storage was.
    EXPECT_EQ(valuesOf(r), (Values{0, 0, 0, 0}));
    EXPECT_EQ(RealScalarProduct(realVector({}), realVector({})), 0);

    // Into writes into the given result and returns it.
    const RealArray res = reals({1, 1}, {99});
    RealArray out;
    // out starts as a separate descriptor, so equal data pointers show that the result's elements
    // are those of res.
    EXPECT_EQ(RealMatrixMultiplyInto(&out, res, reals({1, 2}, {1, 2}), reals({2, 1}, {3, 4})).data,
              res.data);
    // 1*3+2*4 = 11: the old 99 is overwritten, not added to.
    EXPECT_EQ(res.data[0], 11);
}

TEST_F(MatrixOperations, IntegerProductsWrapLikeInt32) {
    // These values overflow 32 bits in most of the products. In the scalar product of x with
    // itself, 65536 squared wraps to 0, INT_MAX squared to 1, and 9 is added, giving 10.
    const std::vector<int> a{INT_MAX, 3, -7, 65536, INT_MIN, 2, 123456789, -987654321, 5};
    const std::vector<int> x{65536, INT_MAX, -3};
    IntegerArray r;
    IntegerMatrixMultiply(&r, ints({3, 3}, a), ints({3, 3}, a));
    // Results are gathered as doubles, which hold each 32-bit integer exactly, to match what
    // numpyNumbers returns. The order of the appends must stay that of the list named out in the
    // script.
    std::vector<double> got;
    for (int v : valuesOf(r)) got.push_back(v);
    IntegerMatrixTimesVector(&r, ints({3, 3}, a), intVector(x));
    for (int v : valuesOf(r)) got.push_back(v);
    IntegerVectorTimesMatrix(&r, intVector(x), ints({3, 3}, a));
    for (int v : valuesOf(r)) got.push_back(v);
    got.push_back(IntegerScalarProduct(intVector(x), intVector(x)));
    // Arithmetic modulo 2^32 is associative, so the way the power groups its factors cannot change
    // the answer compared with a @ a @ a.
    IntegerMatrixPower(&r, ints({3, 3}, a), 3);
    for (int v : valuesOf(r)) got.push_back(v);
    IntegerCross(&r, intVector(x), intVector({INT_MAX, 2, 3}));
    for (int v : valuesOf(r)) got.push_back(v);

    // Nine matrix elements first, then the vector: the script splits its input at index 9.
    Values input;
    for (int v : a) input.push_back(v);
    for (int v : x) input.push_back(v);
    const Values want = testsupport::numpyNumbers(
        "v = np.loadtxt(sys.argv[1]).astype(np.int64).astype(np.int32)\n"
        "a = v[:9].reshape(3, 3); x = v[9:]\n"
        "with np.errstate(over='ignore'):\n"
        "    out = [a @ a, a @ x, x @ a, np.array([np.dot(x, x)]), a @ a @ a,\n"
        "           np.cross(x, np.array([2147483647, 2, 3], dtype=np.int32))]\n"
        "print(' '.join(str(int(e)) for o in out for e in np.ravel(o).astype(np.int32)))\n",
        testsupport::numbersText(input));
    EXPECT_EQ(got, want);
}

TEST_F(MatrixOperations, PowersByHalving) {
    // Powers of this matrix hold Fibonacci numbers: a^n is F(n+1), F(n), F(n), F(n-1). For n = 5
    // that gives 8, 5, 5, 3.
    const RealArray a = reals({2, 2}, {1, 1, 1, 0});
    RealArray r;
    RealMatrixPower(&r, a, 0);
    EXPECT_EQ(valuesOf(r), (Values{1, 0, 0, 1}));
    RealMatrixPower(&r, a, 1);
    EXPECT_EQ(r.dims, a.dims);  // the argument's own descriptor
    // For exponent 1 no elements are copied, so writing through r.data would change a as well.
    EXPECT_EQ(r.data, a.data);
    // r still refers to the elements of a here. The call must give r another array and not write
    // through the old pointer, or the later powers would start from a changed matrix.
    RealMatrixPower(&r, a, 5);
    RealArray p = a;
    // p already holds the first power, so four more factors make the fifth. It is both operand and
    // result, which works because the product goes to a new array.
    for (int i = 1; i < 5; ++i) RealMatrixMultiply(&p, p, a);
    EXPECT_EQ(valuesOf(r), valuesOf(p));
    EXPECT_EQ(valuesOf(r), (Values{8, 5, 5, 3}));
    RealMatrixPower(&r, a, 10);
    EXPECT_EQ(valuesOf(r), (Values{89, 55, 55, 34}));
    IntegerArray m;
    // F(47) is 2971215073, above INT_MAX; less 2^32 it becomes -1323752223. The other three
    // elements still fit.
    IntegerMatrixPower(&m, ints({2, 2}, {1, 1, 1, 0}), 46);
    // Fibonacci numbers 47, 46, 46, 45; the 47th wraps.
    EXPECT_EQ(valuesOf(m), (std::vector<int>{-1323752223, 1836311903, 1836311903, 1134903170}));
}

// The inverse's solver calls, seen through a wrapper of the real solve.
struct SolveLog {
    int calls = 0;
    int factorizations = 0;  // calls that found no stored factors
};
// Global because loggedSolve has the solver's own parameter list, with no room for a counter.
// Without a reset to {} the counts of successive inverses would add up.
SolveLog solveLog;
int loggedSolve(const int* sys, const int* method, const double* A, const int* lda, const int* n,
                double* x, const double* time, const int* reportSwitch, const int* reportLevel,
                double* rwork, int* iwork, int* state, int* error) {
    ++solveLog.calls;
    // These expectations pin the arguments that the inverse passes on each solve. The same method
    // flags are used on the first call, when no factors are stored yet, as on the later ones.
    EXPECT_EQ(*sys, 0);
    EXPECT_EQ(*method, solvers::kLinMethodSkipLu | solvers::kLinMethodEquilibrate);
    EXPECT_EQ(*time, 0.0);
    EXPECT_EQ(*reportSwitch, 0);
    EXPECT_EQ(*reportLevel, 0);
    // The leading dimension equals the order, so the matrix is packed without padding.
    EXPECT_EQ(*lda, *n);
    // Read before the call is forwarded, because the solve may store factors and set these bits in
    // state.
    if ((*state & solvers::kLinStateFactorMask) == 0) ++solveLog.factorizations;
    // Everything is passed through unchanged, so the inverse gets the real solver's solution,
    // state and error.
    return solvers::linSolveSimple(sys, method, A, lda, n, x, time, reportSwitch, reportLevel,
                                   rwork, iwork, state, error);
}

TEST_F(MatrixOperations, InverseOfSmallMatrices) {
    RealArray r;
    RealInverse(&r, reals({2, 2}, {1, 2, 3, 4}));
    // The determinant is 1*4-2*3 = -2, so the inverse is (4, -2, -3, 1) divided by -2.
    const Values want{-2, 1, 1.5, -0.5};
    ASSERT_EQ(sizesOf(r), (Sizes{2, 2}));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.data[i], want[i], 1e-14) << i;
    RealInverse(&r, reals({1, 1}, {2}));
    EXPECT_EQ(valuesOf(r), (Values{0.5}));
    RealInverse(&r, reals({0, 0}, {}));
    EXPECT_EQ(sizesOf(r), (Sizes{0, 0}));

    // A singular 1 x 1 matrix inverts to 0; the solver's refusal is still
    // reported, but the evaluation goes on.
    const auto zero = evaluate([&] { RealInverse(&r, reals({1, 1}, {0})); });
    // Status 0 together with logged entries: a message alone does not end the evaluation. r is
    // captured by reference, so its 0 can be read afterwards.
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(valuesOf(r), (Values{0}));
    EXPECT_NE(zero.entries.size(), 0u);

    // A non-finite matrix is no singular one: the inverse fails.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        const auto failed = evaluate([&] { RealInverse(&r, reals({1, 1}, {bad})); });
        EXPECT_EQ(failed.status, 1);
        // The entries are joined because the failure text is searched for wherever it stands in
        // the log.
        std::string all;
        for (const auto& e : failed.entries) all += e.second;
        EXPECT_NE(all.find(failedCondition("Inverse failed", "IError==0")), std::string::npos) << all;
    }
    // A NaN in a larger matrix must fail too, so the rule is not limited to the 1 x 1 case.
    const auto nan2 = evaluate([&] { RealInverse(&r, reals({2, 2}, {1, 0, 0, std::nan("")})); });
    EXPECT_EQ(nan2.status, 1);
}

TEST_F(MatrixOperations, SingularInverseFailsAfterTheSolversLines) {
    const auto outcome = evaluate([] {
        RealArray r;
        RealInverse(&r, reals({2, 2}, {1, 1, 1, 1}));
    });
    EXPECT_EQ(outcome.status, 1);
    // Joined in the order of logging, so a position in this string tells which message came first.
    std::string all;
    for (const auto& e : outcome.entries) all += e.second;
    // The minimum-norm answer to a^T x = e_1 is (1/4, 1/4); its residual is
    // (1/2, -1/2).
    const std::size_t residual = all.find(
        "Residual component 1 of system 0 is 5.000000e-01\n"
        "Residual component 2 of system 0 is -5.000000e-01\n");
    const std::size_t singular = all.find("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ");
    const std::size_t refused = all.find("NOT ACCEPTING SINCE TOO LARGE RESDIUAL");
    const std::size_t failed = all.find(failedCondition("Inverse failed", "IError==0"));
    // These must stop the test before the order is compared: npos is the largest position, so a
    // missing later message would pass EXPECT_LT unnoticed.
    ASSERT_NE(residual, std::string::npos) << all;
    ASSERT_NE(singular, std::string::npos) << all;
    ASSERT_NE(refused, std::string::npos) << all;
    ASSERT_NE(failed, std::string::npos) << all;
    // Expected sequence: the residual lines, the report of singularity, the refusal, and last the
    // failed condition of the inverse itself.
    EXPECT_LT(residual, singular);
    EXPECT_LT(singular, refused);
    EXPECT_LT(refused, failed);
    // The first row is refused: no further solve is made.
    EXPECT_EQ(all.find("Residual component 1 of system 0", residual + 1), std::string::npos);
}

TEST_F(MatrixOperations, InverseFactorsOnceAndReleasesItsWork) {
    const RealArray a = reals({3, 3}, {4, 1, 0, 2, 5, 1, 0, 3, 6});
    // Copied after a has taken its storage, so the differences below belong to the inverse alone.
    const PoolMark before = arrayPools().currentMark;
    solveLog = {};
    RealArray r;
    detail::invertWith(&r, a, loggedSolve);
    // One solve for each of the three unit vectors; the second and third reuse the factors stored
    // by the first.
    EXPECT_EQ(solveLog.calls, 3);
    EXPECT_EQ(solveLog.factorizations, 1);
    // Only the result stays taken; the marks of the enclosing level are back.
    const PoolMark after = arrayPools().currentMark;
    EXPECT_EQ(after.place.Realbuffer, before.place.Realbuffer + 9);
    // The result starts exactly at the old pool position, so it must be taken before any work
    // space. Releasing the work then leaves just its 9 elements.
    EXPECT_EQ(r.data, before.place.Realbuffer);
    EXPECT_EQ(after.place.Integerbuffer, before.place.Integerbuffer);
    // place is the current position and mark the level to return to. If the inverse opened a level
    // of its own without restoring this one, a later release would go back to the wrong position.
    EXPECT_EQ(after.mark.Realbuffer, before.mark.Realbuffer);
    RealArray product;
    // The definition of an inverse serves as the check here, without a table of expected digits.
    RealMatrixMultiply(&product, a, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(product.data[i * 3 + j], i == j ? 1 : 0, 1e-15);
}

// numpy's inverses of row-major square matrices, one after the other.
Values numpyInverses(const std::vector<Values>& matrices) {
    Values input;
    for (const Values& a : matrices) {
        // Each matrix is preceded by its order, found as the rounded root of its element count.
        // Nine elements give 3, and the script then moves on by 1+9 = 10 numbers to the next
        // matrix.
        input.push_back(std::lround(std::sqrt(a.size())));
        input.insert(input.end(), a.begin(), a.end());
    }
    // repr prints enough digits to read back the same double, so the text format costs no
    // accuracy.
    return testsupport::numpyNumbers(
        "v = np.loadtxt(sys.argv[1]); p = 0\n"
        "while p < len(v):\n"
        "    n = int(v[p]); a = v[p + 1:p + 1 + n * n].reshape(n, n); p += 1 + n * n\n"
        "    print(' '.join(repr(float(e)) for e in np.linalg.inv(a).ravel()))\n",
        testsupport::numbersText(input));
}

// The largest difference of count values from the wanted ones, relative to
// the largest wanted magnitude.
double relativeDifference(const double* got, const double* want, int count) {
    // The largest error is divided by the largest wanted magnitude, not element by element. Wanted
    // 100 and 1 against 99 and 1.5 gives 1/100 = 0.01. At least one wanted value must be nonzero,
    // as it provides the divisor.
    double largest = 0, error = 0;
    for (int i = 0; i < count; ++i) {
        largest = std::max(largest, std::fabs(want[i]));
        error = std::max(error, std::fabs(got[i] - want[i]));
    }
    return error / largest;
}

TEST_F(MatrixOperations, InverseAgreesWithNumpy) {
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<Values> matrices;
    for (int n = 1; n <= 10; ++n) {
        Values a(n * n);
        for (double& v : a) v = dist(gen);
        // The diagonal element is then at least n-1, while the other n-1 elements of its row add
        // up to at most n-1 in magnitude.
        for (int i = 0; i < n; ++i) a[i * n + i] += n;  // well conditioned
        matrices.push_back(a);
    }
    // One script run inverts all ten matrices; p below marks where the current one starts in the
    // joined output.
    const Values want = numpyInverses(matrices);
    std::size_t p = 0;
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        solveLog = {};
        RealArray r;
        detail::invertWith(&r, reals({n, n}, matrices[n - 1]), loggedSolve);
        EXPECT_EQ(solveLog.factorizations, 1);
        // Guards the pointer arithmetic below: short output from the script must not lead to
        // reading past the end of want.
        ASSERT_LE(p + n * n, want.size());
        EXPECT_LT(relativeDifference(r.data, want.data() + p, n * n), 1e-12);
        p += n * n;
    }
}

// Ill-conditioned but invertible matrices are inverted to numpy's digits;
// singular ones, also those whose rounding hides the singularity, fail.
TEST_F(MatrixOperations, IllConditionedInverseAgreesWithNumpy) {
    // Row-major n x n matrices.
    const auto hilbert = [](int n) {
        // With indices from 0 the first element is 1/1. Neighbouring rows are nearly proportional,
        // which is what makes the matrix ill-conditioned.
        Values a(n * n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a[i * n + j] = 1.0 / (i + j + 1);
        return a;
    };
    // H1 diag(s) H2 with Householder reflections of seeded vectors and
    // singular values from 1 down to 1e-10 in geometric steps.
    const auto geometric = [](int n, unsigned seed) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> dist(-1, 1);
        // Builds I - 2*v*v^T/(v^T*v), which is orthogonal, so multiplying by it leaves singular
        // values unchanged. The generator is captured by reference, so the second call continues
        // the sequence and gives a different reflection.
        const auto reflection = [&]() {
            Values v(n), h(n * n);
            double vv = 0;
            for (double& e : v) {
                e = dist(gen);
                vv += e * e;
            }
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) h[i * n + j] = (i == j ? 1 : 0) - 2 * v[i] * v[j] / vv;
            return h;
        };
        const Values h1 = reflection(), h2 = reflection();
        // Starts at zero because the loops add to it. The k-th singular value is 1e-10 to the
        // power k/(n-1): for n = 6 that is 1, 1e-2 and so on down to 1e-10. The 1.0 keeps the
        // division in floating point, and n must be above 1.
        Values a(n * n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    a[i * n + j] += h1[i * n + k] * std::pow(1e-10, k / (n - 1.0)) * h2[k * n + j];
        return a;
    };
    const std::vector<Values> invertible = {hilbert(6), hilbert(8), geometric(6, 1),
                                            geometric(8, 2)};
    const Values want = numpyInverses(invertible);
    std::size_t p = 0;
    for (const Values& a : invertible) {
        const int n = static_cast<int>(std::lround(std::sqrt(a.size())));
        // The offset identifies the matrix, as orders 6 and 8 both occur twice: the four start at
        // 0, 36, 100 and 136.
        SCOPED_TRACE(p);
        RealArray r;
        const auto outcome = evaluate([&] { RealInverse(&r, reals({n, n}, a)); });
        // Without a successful evaluation r has no usable elements to compare.
        ASSERT_EQ(outcome.status, 0) << outcome.error;
        ASSERT_LE(p + n * n, want.size());
        // Looser than for the well-conditioned matrices: a condition number near 1e10 can magnify
        // rounding of about 1e-16 to about 1e-6, in numpy's answer as well as here.
        EXPECT_LT(relativeDifference(r.data, want.data() + p, n * n), 1e-6);
        p += n * n;
    }

    // Exactly singular: rank 2 in integers, and a Hilbert matrix whose last
    // column repeats the first.
    Values repeated = hilbert(6);
    // Column 5 becomes an exact copy of column 0, so the matrix is singular despite its rounded
    // fractions.
    for (int i = 0; i < 6; ++i) repeated[i * 6 + 5] = repeated[i * 6];
    // In the 3 x 3 matrix the last row is 1.5 times the second minus 0.5 times the first: 12-0,
    // -1.5-5.5 and 10.5+2.5. Elimination has to divide by pivots such as 12 or 11, so rounding may
    // leave a tiny nonzero pivot where exact arithmetic gives 0.
    for (const auto& [size, values] : {std::pair<int, Values>{3, {0, 11, -5, 8, -1, 7, 12, -7, 13}},
                                         std::pair<int, Values>{6, repeated}}) {
        const int n = size;
        const Values& a = values;  // a lambda captures variables, not the pair's bindings
        SCOPED_TRACE(n);
        RealArray r;
        const auto failed = evaluate([&] { RealInverse(&r, reals({n, n}, a)); });
        EXPECT_EQ(failed.status, 1);
        std::string all;
        for (const auto& e : failed.entries) all += e.second;
        EXPECT_NE(all.find(failedCondition("Inverse failed", "IError==0")), std::string::npos) << all;
    }
}

}  // namespace
