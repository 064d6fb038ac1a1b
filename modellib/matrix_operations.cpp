/*
 * Dense linear algebra over array descriptors: reshaping, products, integer powers and the
 * inverse, written once as templates and exposed through named functions for Real, Integer and
 * String arrays. A typical operation checks the operand shapes, fills newly allocated row-major
 * storage and stores the descriptor in *result last, returning the same descriptor as its value.
 * The allocating products only size their result and leave the checking and arithmetic to the
 * matching Into form, and matrixPower is built on them in turn. Element arithmetic goes through
 * plus, minus and times, so one body serves both int and double. The inverse stands apart: it
 * exists for Real only and hands each row to a linear solver, with work space held between a pool
 * mark and its reset.
 */
#include "modellib/matrix_operations.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "modellib/array_construction.h"
#include "modellib/array_element_ops_impl.h"
#include "modellib/arrays_impl.h"
#include "modellib/matrix_inverse_impl.h"
#include "solvers/linear/linear_systems.h"

namespace modellib {
namespace {

using std::ptrdiff_t;

using detail::minus;
using detail::plus;
using detail::times;

// Integers go through minus, so an overflowing negation is treated like the other integer
// arithmetic here. Floating-point values use the sign operator, since 0 - a would turn a zero into
// +0 where -a gives -0.
template <class T>
T negated(T a) {
    if constexpr (std::is_same_v<T, int>)
        return minus(0, a);
    else
        return -a;
}

// sums[j] += x * row[j] for every j, each element on its own: unrolled by
// four, which keeps the loop's branch cost off the per-element work.
template <class T>
void addScaledRow(T* __restrict sums, T x, const T* __restrict row, int n) {
    // With n = 10 the first loop handles j = 0..7 in two rounds and the second loop handles 8 and
    // 9; with n = 0 neither runs. Each sum is touched once per call, so the unrolling does not
    // change the order of additions into any element. The __restrict qualifiers oblige callers to
    // pass a sums range that does not overlap row.
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        sums[j] = plus(sums[j], times(x, row[j]));
        sums[j + 1] = plus(sums[j + 1], times(x, row[j + 1]));
        sums[j + 2] = plus(sums[j + 2], times(x, row[j + 2]));
        sums[j + 3] = plus(sums[j + 3], times(x, row[j + 3]));
    }
    for (; j < n; ++j) sums[j] = plus(sums[j], times(x, row[j]));
}

// A size of the operand, or 0 where it has no such dimension.
template <class T>
int sizeOrZero(const ArrayDescriptor<T>& a, int k) {
    // The ndims test guards the read, so dims[k] is looked at only when the dimension exists. The
    // allocating products need this because they size their result before any operand has been
    // checked.
    return a.ndims > k ? a.dims[k] : 0;
}

// The dimension count is checked first because dims[1] has meaning only for a matrix. This relies
// on check not returning when its condition is false.
template <class T>
void checkSquare(const ArrayDescriptor<T>& a, const char* notMatrix, const char* notSquare) {
    detail::check(a.ndims == 2, "a.ndims==2", notMatrix);
    detail::check(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]", notSquare);
}

}  // namespace

// Exchanges the first two dimensions and moves everything behind them as one contiguous block, so
// arrays of more than two dimensions work too. Elements are only copied, never computed with,
// which is why this template also serves String.
template <class T>
ArrayDescriptor<T> transposeArray(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    detail::check(a.ndims >= 2, "a.ndims>=2", "transpose requires ndims>=2");
    const ArrayDescriptor<T> source = a;
    ArrayDescriptor<T> r;
    // allocLike takes over all sizes of the source. Swapping the first two afterwards leaves the
    // number of elements, and so the storage needed, unchanged.
    allocLike(&r, source);
    std::swap(r.dims[0], r.dims[1]);
    if (nrElements(r) > 0) {
        const int d1 = source.dims[0];
        const int d2 = source.dims[1];
        // The number of elements behind one (row, column) pair: 1 for a plain matrix, 4 for a 2 x
        // 3 x 4 array.
        const ptrdiff_t block = productOfSizes(source.ndims - 2, source.dims + 2);
        for (int i = 0; i < d2; ++i) {
            for (int j = 0; j < d1; ++j) {
                // Source position (j, i) goes to result position (i, j), with row lengths d2 and
                // d1. For a 2 x 3 x 4 source, j = 0 and i = 2 copy elements 8..11 to 16..19. The
                // widening casts come before the multiplications so that the offsets are not
                // computed in int.
                std::copy_n(source.data + (static_cast<ptrdiff_t>(j) * d2 + i) * block, block,
                            r.data + (static_cast<ptrdiff_t>(i) * d1 + j) * block);
            }
        }
    }
    *result = r;
    return r;
}

// Gives the n x m matrix whose element (i, j) is a[i] * b[j]. The vectors may differ in length, so
// no size check is needed, and an empty one leaves the loops with nothing to write.
template <class T>
ArrayDescriptor<T> outerProduct(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                const ArrayDescriptor<T>& b) {
    detail::check(a.ndims == 1, "a.ndims==1", "Outerproduct require a vector as first argument");
    detail::check(b.ndims == 1, "b.ndims==1", "Outerproduct require a vector as second argument");
    const ArrayDescriptor<T> x = a;
    const ArrayDescriptor<T> y = b;
    const int n = x.dims[0];
    const int m = y.dims[0];
    ArrayDescriptor<T> r;
    allocMatrix(&r, n, m);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            r.data[static_cast<ptrdiff_t>(i) * m + j] = times(x.data[i], y.data[j]);
    *result = r;
    return r;
}

// Builds the full matrix from the upper triangle and the diagonal of a. Elements below the
// diagonal of a are never read, so they may hold anything.
template <class T>
ArrayDescriptor<T> symmetricMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    detail::check(a.ndims == 2, "a.ndims==2", "symmetric requires ndims==2");
    detail::check(a.dims[0] == a.dims[1], "a.dims[0]==a.dims[1]",
                  "symmetric requires square matrix");
    const ArrayDescriptor<T> source = a;
    const int n = source.dims[0];
    ArrayDescriptor<T> r;
    allocMatrix(&r, n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // On or right of the diagonal the element is taken from its own place, left of it from
            // the mirrored place. With n = 3, element (2, 0) at offset 6 is read from offset 0 * 3
            // + 2 = 2.
            const ptrdiff_t from =
                j >= i ? static_cast<ptrdiff_t>(i) * n + j : static_cast<ptrdiff_t>(j) * n + i;
            r.data[static_cast<ptrdiff_t>(i) * n + j] = source.data[from];
        }
    }
    *result = r;
    return r;
}

// Places the vector on the diagonal of an otherwise zero n x n matrix. An empty vector gives a 0 x
// 0 matrix.
template <class T>
ArrayDescriptor<T> diagonalMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& v) {
    detail::check(v.ndims == 1, "a.ndims==1", "diagonal requires vector input");
    const ArrayDescriptor<T> d = v;
    const int n = d.dims[0];
    ArrayDescriptor<T> r;
    allocMatrix(&r, n, n);
    // The zeros must be written before the diagonal, since the fill covers the diagonal places as
    // well. With n = 3 the loop below then overwrites offsets 0, 4 and 8.
    if (n > 0) std::fill_n(r.data, static_cast<ptrdiff_t>(n) * n, T(0));
    for (int i = 0; i < n; ++i) r.data[static_cast<ptrdiff_t>(i) * n + i] = d.data[i];
    *result = r;
    return r;
}

// There is no operand to take a size or type from, only n. matrixPower uses this for the exponent
// 0.
template <class T>
ArrayDescriptor<T> identityMatrix(ArrayDescriptor<T>* result, int n) {
    ArrayDescriptor<T> r;
    allocMatrix(&r, n, n);
    if (n > 0) std::fill_n(r.data, static_cast<ptrdiff_t>(n) * n, T(0));
    for (int i = 0; i < n; ++i) r.data[static_cast<ptrdiff_t>(i) * n + i] = T(1);
    *result = r;
    return r;
}

// Both operands must be vectors of exactly three elements. The result is allocated before these
// checks, but no operand element or size is read until the dimension counts have passed.
template <class T>
ArrayDescriptor<T> crossProduct(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& x,
                                const ArrayDescriptor<T>& y) {
    const ArrayDescriptor<T> u = x;
    const ArrayDescriptor<T> v = y;
    ArrayDescriptor<T> r;
    allocVector(&r, 3);
    detail::check(u.ndims == 1 && v.ndims == 1, "(x.ndims==1)&&(y.ndims==1)",
                  "cross requires vector input");
    detail::check(u.dims[0] == 3, "x.dims[0]==3",
                  "cross requires 3-vector input for first argument");
    detail::check(v.dims[0] == 3, "y.dims[0]==3",
                  "cross requires 3-vector input for second argument");
    const T* p = u.data;
    const T* q = v.data;
    // The usual right-handed cross product with the factors of some terms exchanged. For x = (1,
    // 0, 0) and y = (0, 1, 0) only the last line is non-zero: 1 * 1 - 0 * 0 = 1, giving (0, 0, 1).
    r.data[0] = minus(times(p[1], q[2]), times(q[1], p[2]));
    r.data[1] = minus(times(q[0], p[2]), times(q[2], p[0]));
    r.data[2] = minus(times(q[1], p[0]), times(p[1], q[0]));
    *result = r;
    return r;
}

// Builds the 3 x 3 matrix S for which S * y equals the cross product of x and y. The signs must
// therefore stay in step with crossProduct: row 0 times y is p[1] * y[2] - p[2] * y[1], its first
// component.
template <class T>
ArrayDescriptor<T> skewMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& x) {
    const ArrayDescriptor<T> u = x;
    ArrayDescriptor<T> r;
    allocMatrix(&r, 3, 3);
    detail::check(u.ndims == 1, "x.ndims==1", "skew requires vector input");
    detail::check(u.dims[0] == 3, "x.dims[0]==3", "skew requires 3-vector input");
    const T* p = u.data;
    // Listed row by row, matching the row-major storage it is copied into. The empty trailing
    // comments keep the three rows on separate lines when the code is formatted.
    const T rows[9] = {T(0),          negated(p[2]), p[1],           //
                       p[2],          T(0),          negated(p[0]),  //
                       negated(p[1]), p[0],          T(0)};
    std::copy_n(rows, 9, r.data);
    *result = r;
    return r;
}

// Multiplies into storage the caller has already sized as rows of a by columns of b; nothing is
// allocated. The old contents of res do not matter, as each row is cleared before it is summed.
template <class T>
ArrayDescriptor<T> matrixMultiplyInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                      const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    // The three dimension counts are verified before any size is compared, because dims[1] of a
    // vector must not be read. This order also decides which message appears when several
    // conditions fail.
    detail::check(res.ndims == 2, "res.ndims==2", "Matrix multiply gives a matrix as result");
    detail::check(a.ndims == 2, "a.ndims==2",
                  "Matrix multiply requires that first operand is a matrix");
    detail::check(b.ndims == 2, "b.ndims==2",
                  "Matrix multiply requires that second operand is a matrix");
    detail::check(
        res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
        "Matrix multiply requires that first dimension of result and first argument match");
    detail::check(res.dims[1] == b.dims[1], "res.dims[1]==b.dims[1]",
                  "Matrix multiply requires that second dimension of result and second argument "
                  "match");
    detail::check(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                  "Matrix multiply requires that inner dimensions of operands match");
    // Only the descriptor of the result is copied. The operands are used through their references
    // to the end, so *result must not be assigned before the loops are done.
    const ArrayDescriptor<T> out = res;
    const int rows = a.dims[0];
    const int inner = a.dims[1];
    const int columns = b.dims[1];
    // Row by row in i-k-j order: every element still sums k = 0, 1, ... from
    // 0, and the innermost loop runs along contiguous rows.
    // The result shares no storage with the operands (see the header).
    for (int i = 0; i < rows; ++i) {
        T* __restrict row = out.data + static_cast<ptrdiff_t>(i) * columns;
        const T* __restrict ai = a.data + static_cast<ptrdiff_t>(i) * inner;
        // Clearing the row here also covers an inner dimension of 0: a 2 x 0 matrix times a 0 x 3
        // matrix gives a 2 x 3 matrix of zeros.
        std::fill_n(row, columns, T(0));
        for (int k = 0; k < inner; ++k) {
            // A zero factor is not skipped, so a NaN or an infinity in b still reaches the sums,
            // as it would in the plain element-by-element formula.
            const T aik = ai[k];
            const T* __restrict bk = b.data + static_cast<ptrdiff_t>(k) * columns;
            addScaledRow(row, aik, bk, columns);
        }
    }
    *result = out;
    return out;
}

// Each result element is the product of one row of a with the vector b, summed in a local before
// it is stored. An inner dimension of 0 gives zeros.
template <class T>
ArrayDescriptor<T> matrixTimesVectorInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                         const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    detail::check(a.ndims == 2, "a.ndims==2",
                  "Matrix times vector requires a matrix as first operand");
    detail::check(b.ndims == 1, "b.ndims==1",
                  "Matrix times vector requires a vector as second operand");
    detail::check(res.ndims == 1, "res.ndims==1", "Matrix times vector gives a vector result");
    detail::check(res.dims[0] == a.dims[0], "res.dims[0]==a.dims[0]",
                  "Matrix times vector: requires size(M*v,1)=size(M,1)");
    detail::check(a.dims[1] == b.dims[0], "a.dims[1]==b.dims[0]",
                  "Matrix times vector: requires size(M,2)==size(v,1)");
    const ArrayDescriptor<T> out = res;
    const int rows = a.dims[0];
    const int inner = a.dims[1];
    for (int i = 0; i < rows; ++i) {
        const T* ai = a.data + static_cast<ptrdiff_t>(i) * inner;
        T sum = T(0);
        for (int k = 0; k < inner; ++k) sum = plus(sum, times(ai[k], b.data[k]));
        out.data[i] = sum;
    }
    *result = out;
    return out;
}

// Treats a as a row vector. Instead of walking down the columns of b, it adds a[k] times row k of
// b to all sums at once, so b is read along contiguous memory.
template <class T>
ArrayDescriptor<T> vectorTimesMatrixInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                         const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    detail::check(a.ndims == 1, "a.ndims==1",
                  "Vector times matrix requires a vector as first operand");
    detail::check(b.ndims == 2, "b.ndims==2",
                  "Vector times matrix requires a matrix as second operand");
    detail::check(res.ndims == 1, "res.ndims==1", "Vector times matrix gives a vector result");
    detail::check(res.dims[0] == b.dims[1], "res.dims[0]==b.dims[1]",
                  "Vector times matrix: requires size(v*M,1)=size(M,2)");
    detail::check(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]",
                  "Vector times matrix: requires size(v,1)=size(M,1)");
    const ArrayDescriptor<T> out = res;
    const int inner = b.dims[0];
    const int columns = b.dims[1];
    T* __restrict sums = out.data;
    // The sums start from zero because addScaledRow only adds to what is there. For a = (1, 2) and
    // b with rows (3, 4) and (5, 6) they go from (0, 0) to (3, 4) and then to (13, 16).
    std::fill_n(sums, columns, T(0));
    for (int k = 0; k < inner; ++k)
        addScaledRow(sums, a.data[k], b.data + static_cast<ptrdiff_t>(k) * columns, columns);
    *result = out;
    return out;
}

// Allocates the result and leaves all checks to matrixMultiplyInto. A vector passed for b yields a
// column count of 0 here and is then refused there with the message about the second operand.
template <class T>
ArrayDescriptor<T> matrixMultiply(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                  const ArrayDescriptor<T>& b) {
    ArrayDescriptor<T> r;
    allocMatrix(&r, sizeOrZero(a, 0), sizeOrZero(b, 1));
    return matrixMultiplyInto(result, r, a, b);
}

// The length of the result is the row count of a. If a is wrongly a vector, its length is used for
// the allocation and the Into form then rejects it.
template <class T>
ArrayDescriptor<T> matrixTimesVector(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     const ArrayDescriptor<T>& b) {
    ArrayDescriptor<T> r;
    allocVector(&r, sizeOrZero(a, 0));
    return matrixTimesVectorInto(result, r, a, b);
}

// The length of the result is the column count of b, or 0 when b has no second dimension, in which
// case the Into form fails its check on b.
template <class T>
ArrayDescriptor<T> vectorTimesMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     const ArrayDescriptor<T>& b) {
    ArrayDescriptor<T> r;
    allocVector(&r, sizeOrZero(b, 1));
    return vectorTimesMatrixInto(result, r, a, b);
}

// Sums in index order starting from 0, so two empty vectors give 0. The sizes are compared only
// after both operands are known to be vectors.
template <class T>
T scalarProduct(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    detail::check(a.ndims == 1, "a.ndims==1", "Scalar product requires vector as first operand");
    detail::check(b.ndims == 1, "b.ndims==1", "Scalar product requires vector as second operand");
    detail::check(a.dims[0] == b.dims[0], "a.dims[0]==b.dims[0]",
                  "Scalar product requires vectors of matching size");
    T sum = T(0);
    for (int k = 0; k < a.dims[0]; ++k) sum = plus(sum, times(a.data[k], b.data[k]));
    return sum;
}

// Raises by repeated squaring: an even n squares the power n / 2, an odd n multiplies the power n
// - 1 by the base once more. For n = 13 the exponents go 13, 12, 6, 3, 2, 1, which takes five
// multiplications instead of twelve. No pool mark is set or reset here, so the intermediate
// products are not given back by this function.
template <class T>
ArrayDescriptor<T> matrixPower(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, int n) {
    detail::check(n >= 0, "n>=0", "Matrices can only be raised to positive integer");
    checkSquare(a, "Matrix raised to a positive integer requires a matrix as first operand",
                "Matrix raised to a positive integer requires a square matrix as first operand");
    const ArrayDescriptor<T> base = a;
    // This is where the recursion ends: an even n of at least 2 halves to at least 1 and an odd n
    // of at least 3 drops to at least 2. No multiplication takes place, and the result is the
    // operand's own descriptor rather than a newly computed matrix.
    if (n == 1) {
        *result = base;
        return base;
    }
    // Reached only when the caller itself asks for the power 0, never from a recursive step. The
    // identity is returned without looking at the elements of a.
    if (n == 0) return identityMatrix(result, base.dims[0]);
    ArrayDescriptor<T> half;
    if (n % 2 != 0) {
        matrixPower(&half, base, n - 1);
        return matrixMultiply(result, half, base);
    }
    // half is a separate local, so passing it as both operands is fine: matrixMultiply allocates a
    // different matrix for the product.
    matrixPower(&half, base, n / 2);
    return matrixMultiply(result, half, half);
}

// The templates are defined in this source file, so each element type used elsewhere needs an
// explicit instantiation. This group only copies elements and can therefore include String.
#define MODELLIB_MATRIX_SHAPES_FOR(T)                                                           \
    template ArrayDescriptor<T> transposeArray(ArrayDescriptor<T>*, const ArrayDescriptor<T>&); \
    template ArrayDescriptor<T> symmetricMatrix(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);
// These templates need plus and times or the constants T(0) and T(1), so they are instantiated for
// the numeric types alone. A new arithmetic template has to be added to this list to be linkable
// from other source files.
#define MODELLIB_MATRIX_ARITHMETIC_FOR(T)                                                          \
    template ArrayDescriptor<T> outerProduct(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,       \
                                             const ArrayDescriptor<T>&);                           \
    template ArrayDescriptor<T> diagonalMatrix(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);    \
    template ArrayDescriptor<T> identityMatrix(ArrayDescriptor<T>*, int);                          \
    template ArrayDescriptor<T> crossProduct(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,       \
                                             const ArrayDescriptor<T>&);                           \
    template ArrayDescriptor<T> skewMatrix(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);        \
    template ArrayDescriptor<T> matrixMultiplyInto(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, \
                                                   const ArrayDescriptor<T>&,                      \
                                                   const ArrayDescriptor<T>&);                     \
    template ArrayDescriptor<T> matrixTimesVectorInto(                                             \
        ArrayDescriptor<T>*, const ArrayDescriptor<T>&, const ArrayDescriptor<T>&,                 \
        const ArrayDescriptor<T>&);                                                                \
    template ArrayDescriptor<T> vectorTimesMatrixInto(                                             \
        ArrayDescriptor<T>*, const ArrayDescriptor<T>&, const ArrayDescriptor<T>&,                 \
        const ArrayDescriptor<T>&);                                                                \
    template ArrayDescriptor<T> matrixMultiply(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,     \
                                               const ArrayDescriptor<T>&);                         \
    template ArrayDescriptor<T> matrixTimesVector(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,  \
                                                  const ArrayDescriptor<T>&);                      \
    template ArrayDescriptor<T> vectorTimesMatrix(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,  \
                                                  const ArrayDescriptor<T>&);                      \
    template T scalarProduct(const ArrayDescriptor<T>&, const ArrayDescriptor<T>&);                \
    template ArrayDescriptor<T> matrixPower(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, int);
MODELLIB_MATRIX_SHAPES_FOR(double)
MODELLIB_MATRIX_SHAPES_FOR(int)
MODELLIB_MATRIX_SHAPES_FOR(String)
MODELLIB_MATRIX_ARITHMETIC_FOR(double)
MODELLIB_MATRIX_ARITHMETIC_FOR(int)
#undef MODELLIB_MATRIX_SHAPES_FOR
#undef MODELLIB_MATRIX_ARITHMETIC_FOR

RealArray detail::invertWith(RealArray* result, const RealArray& a, LinearSolve solve) {
    // The matrix must be square before anything is allocated, because the single size n governs
    // the result, the work space and the solver arguments.
    check(a.ndims == 2, "A.ndims==2", "Can only invert matrices");
    check(a.dims[0] == a.dims[1], "A.dims[0]==A.dims[1]", "Can only invert square matrices");
    const RealArray source = a;
    RealArray r;
    allocLike(&r, source);  // before the mark: it outlives the work space
    const int n = source.dims[0];
    // Everything allocated from here on is work space, given back by the reset after the loop.
    // Moving the allocation of r below this line would release the result along with it.
    const PoolMark mark = getCurrentMark();
    // For n = 3 this is 3 * 9 + 4 = 31 doubles, and 2 * 3 + 1 = 7 integers for iwork. Both sizes
    // must match what the solver expects, and both blocks have to survive unchanged between the
    // calls, so they are allocated once outside the loop.
    double* rwork = RealAllocate(n * (n + 6) + 4);
    int* iwork = IntegerAllocate(2 * n + 1);
    constexpr int systemNumber = 0;
    constexpr int methodFlags = solvers::kLinMethodSkipLu | solvers::kLinMethodEquilibrate;
    constexpr int reportOff = 0;
    constexpr double time = 0.0;
    // A non-finite matrix has no inverse (nor is it a singular 1 x 1 matrix):
    // it fails like a refused solve.
    check(std::all_of(source.data, source.data + static_cast<ptrdiff_t>(n) * n,
                      [](double v) { return std::isfinite(v); }),
          "IError==0", "Inverse failed");
    // Factored at the first row; the factors stay in the work for the others.
    int state = 0;
    // state is declared outside this loop on purpose: resetting it for each row would lose the
    // link to the factors already held in the work arrays. For a 0 x 0 matrix the solver is never
    // called and the empty result is returned.
    for (int i = 0; i < n; ++i) {
        // a's row-major data read column-major is a^T: row i of the inverse
        // solves a^T x = e_i.
        double* row = r.data + static_cast<ptrdiff_t>(i) * n;
        // The row of the result doubles as right-hand side and solution: it goes in as a unit
        // vector and is overwritten by the solver. For a with rows (1, 2) and (3, 4), row 0 goes
        // in as (1, 0) and comes back as (-2, 1), the first row of the inverse.
        std::fill_n(row, n, 0.0);
        row[i] = 1.0;
        int error = 0;
        solve(&systemNumber, &methodFlags, source.data, &n, &n, row, &time, &reportOff, &reportOff,
              rwork, iwork, &state, &error);
        // Clearing error lets the check below pass for this one case; for n of 2 or more any
        // solver error ends in the assertion.
        if (error != 0 && n == 1) {
            row[0] = 0.0;  // a singular 1 x 1 matrix inverts to 0
            error = 0;
        }
        check(error == 0, "IError==0", "Inverse failed");
    }
    // Gives back rwork and iwork together. r was allocated before the mark was taken and stays
    // valid for the caller.
    setCurrentMark(mark);
    *result = r;
    return r;
}

// --- Real members ---

RealArray RealTranspose(RealArray* result, RealArray a) { return transposeArray(result, a); }
RealArray RealOuterProduct(RealArray* result, RealArray a, RealArray b) {
    return outerProduct(result, a, b);
}
RealArray RealSymmetric(RealArray* result, RealArray a) { return symmetricMatrix(result, a); }
RealArray RealDiagonal(RealArray* result, RealArray v) { return diagonalMatrix(result, v); }
RealArray RealIdentity(RealArray* result, int n) { return identityMatrix<double>(result, n); }
RealArray RealCross(RealArray* result, RealArray x, RealArray y) {
    return crossProduct(result, x, y);
}
RealArray RealSkew(RealArray* result, RealArray x) { return skewMatrix(result, x); }
// res supplies the storage to fill and must already have the right sizes; the descriptor stored in
// *result is that same res. The two vector forms below work alike.
RealArray RealMatrixMultiplyInto(RealArray* result, RealArray res, RealArray a, RealArray b) {
    return matrixMultiplyInto(result, res, a, b);
}
RealArray RealMatrixTimesVectorInto(RealArray* result, RealArray res, RealArray a, RealArray b) {
    return matrixTimesVectorInto(result, res, a, b);
}
RealArray RealVectorTimesMatrixInto(RealArray* result, RealArray res, RealArray a, RealArray b) {
    return vectorTimesMatrixInto(result, res, a, b);
}
RealArray RealMatrixMultiply(RealArray* result, RealArray a, RealArray b) {
    return matrixMultiply(result, a, b);
}
RealArray RealMatrixTimesVector(RealArray* result, RealArray a, RealArray b) {
    return matrixTimesVector(result, a, b);
}
RealArray RealVectorTimesMatrix(RealArray* result, RealArray a, RealArray b) {
    return vectorTimesMatrix(result, a, b);
}
double RealScalarProduct(RealArray a, RealArray b) { return scalarProduct(a, b); }
RealArray RealMatrixPower(RealArray* result, RealArray a, int n) {
    return matrixPower(result, a, n);
}
// Binds the shared inverse routine to the library solver; there is no Integer counterpart, as the
// inverse is computed in doubles.
RealArray RealInverse(RealArray* result, RealArray a) {
    return detail::invertWith(result, a, solvers::linSolveSimple);
}

// --- Integer members ---

IntegerArray IntegerTranspose(IntegerArray* result, IntegerArray a) {
    return transposeArray(result, a);
}
IntegerArray IntegerOuterProduct(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return outerProduct(result, a, b);
}
IntegerArray IntegerSymmetric(IntegerArray* result, IntegerArray a) {
    return symmetricMatrix(result, a);
}
IntegerArray IntegerDiagonal(IntegerArray* result, IntegerArray v) {
    return diagonalMatrix(result, v);
}
IntegerArray IntegerIdentity(IntegerArray* result, int n) { return identityMatrix<int>(result, n); }
IntegerArray IntegerCross(IntegerArray* result, IntegerArray x, IntegerArray y) {
    return crossProduct(result, x, y);
}
// Here the negated entries go through the integer minus, unlike in the Real version.
IntegerArray IntegerSkew(IntegerArray* result, IntegerArray x) { return skewMatrix(result, x); }
IntegerArray IntegerMatrixMultiplyInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                       IntegerArray b) {
    return matrixMultiplyInto(result, res, a, b);
}
IntegerArray IntegerMatrixTimesVectorInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                          IntegerArray b) {
    return matrixTimesVectorInto(result, res, a, b);
}
IntegerArray IntegerVectorTimesMatrixInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                          IntegerArray b) {
    return vectorTimesMatrixInto(result, res, a, b);
}
IntegerArray IntegerMatrixMultiply(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return matrixMultiply(result, a, b);
}
IntegerArray IntegerMatrixTimesVector(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return matrixTimesVector(result, a, b);
}
IntegerArray IntegerVectorTimesMatrix(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return vectorTimesMatrix(result, a, b);
}
int IntegerScalarProduct(IntegerArray a, IntegerArray b) { return scalarProduct(a, b); }
IntegerArray IntegerMatrixPower(IntegerArray* result, IntegerArray a, int n) {
    return matrixPower(result, a, n);
}

// --- String members ---

StringArray StringTranspose(StringArray* result, StringArray a) {
    return transposeArray(result, a);
}
// Like the transpose, this only copies elements, so the strings of the upper triangle appear
// mirrored below the diagonal.
StringArray StringSymmetric(StringArray* result, StringArray a) {
    return symmetricMatrix(result, a);
}

}  // namespace modellib
