/*
 * Builds, fills, joins and reshapes arrays for three element types: double, int and String. The
 * templates do the work, and the Real, Integer and String members are thin wrappers that fix the
 * type or open a variable argument list for them. New arrays draw their size vector and then their
 * elements from the pools, and most templates write the caller's descriptor once both are there.
 * Descriptors refer to storage without owning it: the copying operations take new elements,
 * whereas fill, assign, promote, vector and matrix conversions work on or share the elements they
 * are given.
 */
#include "modellib/array_construction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "modellib/arrays_impl.h"

#if defined(__clang__)
// Descriptors are read from "..." by value: trivially copyable records, which
// only Clang's rule for POD types (their default member values) objects to.
#pragma clang diagnostic ignored "-Wnon-pod-varargs"
#endif

namespace modellib {
namespace {

template <class T>
T* takeElements(std::int64_t count, bool persistent) {
    return persistent ? poolAllocateNon<T>(count) : poolAllocate<T>(count);
}

// memmove lets source and target overlap, as they may when an array is assigned to part of itself.
// The test on count also keeps a negative value from turning into a huge size_t.
template <class T>
void copyElements(T* to, const T* from, std::int64_t count) {
    if (count > 0) std::memmove(to, from, static_cast<std::size_t>(count) * sizeof(T));
}

// A dimension vector of n entries; n beyond the pool (or negative) is refused
// by the pool itself.
int* takeSizes(std::int64_t n) {
    return SizeAllocate(n < 0 || n > INT_MAX ? -1 : static_cast<int>(n));
}

// A new vector of n elements; a count beyond the pool (or -1) is refused by it
// before the size is stored.
template <class T>
ArrayDescriptor<T> rangeVector(ArrayDescriptor<T>* result, std::int64_t n) {
    int* dims = SizeAllocate(1);
    T* data = poolAllocate<T>(n);
    dims[0] = static_cast<int>(n);
    result->ndims = 1;
    result->dims = dims;
    result->data = data;
    return *result;
}

// 2^-53: the relative slack of a range count.
constexpr double kRangeSlack = 1.0 / 9007199254740992.0;

}  // namespace

// The element count is taken from the new copy of the sizes, and *result is written last. The
// sizes may therefore come from the descriptor that result points to, which allocLike and
// arrayCopy rely on.
template <class T>
ArrayDescriptor<T> allocDims(ArrayDescriptor<T>* result, int n, const int* sizes) {
    int* dims = SizeAllocate(n);
    for (int k = 0; k < n; ++k) dims[k] = sizes[k];
    T* data = poolAllocate<T>(detail::allocationCount(n, dims));
    result->ndims = n;
    result->dims = dims;
    result->data = data;
    return *result;
}

// Unlike allocDims, this fills in the size vector through *result before the elements are taken,
// so the old contents of *result are gone by then. The persistent flag goes to both steps, so that
// sizes and elements get the same kind of storage.
template <class T>
ArrayDescriptor<T> arrayCreateFromList(ArrayDescriptor<T>* result, int n, va_list sizes,
                                       bool persistent) {
    makeDimsFromList(result, n, sizes, persistent);
    result->data = takeElements<T>(detail::allocationCount(n, result->dims), persistent);
    return *result;
}

template <class T>
ArrayDescriptor<T> allocLike(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    return allocDims(result, a.ndims, a.dims);
}

template <class T>
ArrayDescriptor<T> allocMatrix(ArrayDescriptor<T>* result, int r, int c) {
    const int sizes[2] = {r, c};
    return allocDims(result, 2, sizes);
}

template <class T>
ArrayDescriptor<T> allocVector(ArrayDescriptor<T>* result, int n) {
    return allocDims(result, 1, &n);
}

// Each variable argument must have exactly type T, since va_arg converts nothing. For double, a
// caller has to write 1.0 and not 1: an int in the list is undefined behaviour. With n = 0 no
// argument is read.
template <class T>
ArrayDescriptor<T> vectorFromList(ArrayDescriptor<T>* result, int n, va_list values) {
    allocVector(result, n);
    for (int i = 0; i < n; ++i) result->data[i] = va_arg(values, T);
    return *result;
}

// All n sizes are 1, so their product is 1 and a single element is enough whatever n is; x = 7
// with n = 3 gives sizes {1, 1, 1} and the data {7}.
template <class T>
ArrayDescriptor<T> promoteScalar(ArrayDescriptor<T>* result, T x, int n) {
    int* dims = SizeAllocate(n);
    std::fill_n(dims, n, 1);
    T* data = poolAllocate<T>(1);
    data[0] = x;
    result->ndims = n;
    result->dims = dims;
    result->data = data;
    return *result;
}

template <class T>
ArrayDescriptor<T> arrayCopy(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    const ArrayDescriptor<T> source = a;  // result may be a
    allocDims(result, source.ndims, source.dims);
    copyElements(result->data, source.data, nrElements(source));
    return *result;
}

// Overwrites the elements of a in place and takes no storage. The descriptor handed back shares
// its data with a, so a later write through either one shows in both.
template <class T>
ArrayDescriptor<T> arrayFill(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, T x) {
    std::fill_n(a.data, std::max(nrElements(a), 0), x);
    *result = a;
    return a;
}

template <class T>
ArrayDescriptor<T> fillNewFromList(ArrayDescriptor<T>* result, T x, int n, va_list sizes) {
    arrayCreateFromList(result, n, sizes, false);
    // Passing *result as the array to fill is harmless: arrayFill changes only the elements and
    // then assigns the descriptor to itself.
    return arrayFill(result, *result, x);
}

// Puts n new leading dimensions in front of those of v and repeats v's elements once for each
// combination of them. With v of sizes {3} and the list 2, the result has sizes {2, 3} and 6
// elements, copy j = 1 starting at element 3.
template <class T>
ArrayDescriptor<T> fillArrayFromList(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& v,
                                     int n, va_list sizes) {
    const ArrayDescriptor<T> value = v;
    const int valueDims = std::max(value.ndims, 0);
    // A negative n is turned into -1 before the sum is formed; otherwise n = -1 with a
    // two-dimensional v would ask for 1 size and look valid. The sum is 64-bit so that it cannot
    // wrap.
    int* dims = takeSizes(n < 0 ? -1 : static_cast<std::int64_t>(n) + valueDims);
    for (int k = 0; k < n; ++k) dims[k] = va_arg(sizes, int);
    for (int k = 0; k < valueDims; ++k) dims[n + k] = value.dims[k];
    T* data = poolAllocate<T>(detail::allocationCount(n + valueDims, dims));
    // Only the n leading sizes are multiplied here, which gives the number of copies. For n = 0
    // the code counts on an empty size list yielding 1, so that v is copied once.
    const std::int64_t copies = detail::allocationCount(n, dims);
    const int perCopy = nrElements(value);
    for (std::int64_t j = 0; j < copies; ++j) copyElements(data + j * perCopy, value.data, perCopy);
    result->ndims = n + valueDims;
    result->dims = dims;
    result->data = data;
    return *result;
}

// Copies into the storage a already has, so every descriptor sharing that storage sees the new
// elements. The sizes must match before the copy, because the length is taken from b and nothing
// else bounds the write into a.
template <class T>
void arrayAssign(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    detail::check(matchingSizes(a, b) != 0, detail::familyTexts<T>().matchingAB,
                  "Array dimensions did not match");
    copyElements(a.data, b.data, nrElements(b));
}

// Stacks n arrays of equal sizes along a new first dimension. Three vectors of 4 elements give
// sizes {3, 4}, and the array at i = 2 is copied to offset 2 * 4 = 8. The variable arguments must
// be descriptors of the same element type, passed by value.
template <class T>
ArrayDescriptor<T> arrayOfArraysFromList(ArrayDescriptor<T>* result, int n, va_list arrays) {
    // Without arrays there is no first one to take the sizes from: an empty vector.
    if (n <= 0) return allocVector(result, n);
    const ArrayDescriptor<T> first = va_arg(arrays, ArrayDescriptor<T>);
    const int innerDims = std::max(first.ndims, 0);
    int* dims = takeSizes(static_cast<std::int64_t>(innerDims) + 1);
    dims[0] = n;
    for (int k = 0; k < innerDims; ++k) dims[k + 1] = first.dims[k];
    T* data = poolAllocate<T>(detail::allocationCount(innerDims + 1, dims));
    const int perArray = nrElements(first);
    for (int i = 0; i < n; ++i) {
        const ArrayDescriptor<T> next = i == 0 ? first : va_arg(arrays, ArrayDescriptor<T>);
        // Each array is compared with the first before its elements are read, since perArray comes
        // from the first alone. A mismatch fails before *result is written, though the storage has
        // been taken by then.
        detail::check(matchingSizes(first, next) != 0, detail::familyTexts<T>().matchingFirstNext,
                      "Arrays in array must be of equal sizes");
        copyElements(data + static_cast<std::int64_t>(i) * perArray, next.data, perArray);
    }
    result->ndims = innerDims + 1;
    result->dims = dims;
    result->data = data;
    return *result;
}

// Joins n arrays along dimension k, counted from 1; the other sizes must agree. The first pass
// checks the sizes and adds up dimension k, the second copies blocks. With n <= 0 the result is an
// empty vector and k is not looked at.
template <class T>
ArrayDescriptor<T> catFromList(ArrayDescriptor<T>* result, int k, int n, va_list arrays) {
    if (n <= 0) return allocVector(result, 0);
    // The list is walked twice: once for the sizes, once for the elements.
    va_list again;
    // The copy has to be made before the first va_arg, so that both lists start at the first
    // array. That array is then read from each of them, which leaves both standing at the second
    // one.
    va_copy(again, arrays);
    detail::ListEnd endAgain(again);
    const ArrayDescriptor<T> first = va_arg(arrays, ArrayDescriptor<T>);
    (void)va_arg(again, ArrayDescriptor<T>);
    detail::check(k >= 1 && k <= first.ndims, "(k>=1)&&(k<=first.ndims)",
                  "Dimension for cat out of range");
    const int d = first.ndims;
    const int c = k - 1;
    int* dims = SizeAllocate(d);
    for (int j = 0; j < d; ++j) dims[j] = first.dims[j];
    std::int64_t sizeK = first.dims[c];
    // Negative sizes are remembered separately because the sum can hide them: 5 and -2 would add
    // up to a plausible 3.
    bool negative = first.dims[c] < 0;
    for (int i = 1; i < n; ++i) {
        const ArrayDescriptor<T> a = va_arg(arrays, ArrayDescriptor<T>);
        detail::check(a.ndims == first.ndims, "a.ndims==first.ndims",
                      "Number of dimensions must match for cat");
        for (int j = 0; j < d; ++j)
            if (j != c)
                detail::check(first.dims[j] == a.dims[j], "first.dims[j]==a.dims[j]",
                              "Sizes must match for cat");
        sizeK += a.dims[c];
        negative = negative || a.dims[c] < 0;
    }
    // A joined size beyond int is refused like any other count that does not fit.
    dims[c] = negative || sizeK > INT_MAX ? -1 : static_cast<int>(sizeK);
    T* data = poolAllocate<T>(detail::allocationCount(d, dims));
    // outer is the product of the sizes before dimension k, inner the product of those after it.
    // At k = 1 or k = d one of these lists is empty, and the copying relies on its count being 1.
    const std::int64_t outer = detail::allocationCount(c, dims);
    const std::int64_t inner = detail::allocationCount(d - k, dims + k);
    const std::int64_t total = dims[c];
    std::int64_t offset = 0;
    for (int i = 0; i < n; ++i) {
        const ArrayDescriptor<T> a = i == 0 ? first : va_arg(again, ArrayDescriptor<T>);
        const std::int64_t ki = a.dims[c];
        // Each pass copies one contiguous block of ki * inner elements. Joining {2, 3} and {2, 5}
        // along k = 2 gives total = 8, outer = 2 and inner = 1. For the second array offset is 3,
        // so its row o = 1 goes from source element 5 to target element 1 * 8 + 3 = 11, 5 elements
        // long.
        for (std::int64_t o = 0; o < outer; ++o)
            copyElements(data + (o * total + offset) * inner, a.data + o * ki * inner, ki * inner);
        // offset counts positions along dimension k, not elements; the multiplication by inner
        // happens when the address is formed.
        offset += ki;
    }
    result->ndims = d;
    result->dims = dims;
    result->data = data;
    return *result;
}

// Appends sizes of 1 until there are n, so {3, 4} with n = 4 becomes {3, 4, 1, 1}. The element
// count stays the same, which is why the data can be shared with a; only the size vector is new.
template <class T>
ArrayDescriptor<T> promote(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, int n) {
    detail::check(n >= a.ndims, "n>=a.ndims", "Promote cannot decrease number of dimensions");
    const ArrayDescriptor<T> source = a;
    int* dims = SizeAllocate(n);
    const int kept = std::max(source.ndims, 0);
    for (int k = 0; k < n; ++k) dims[k] = k < kept ? source.dims[k] : 1;
    result->ndims = n;
    result->dims = dims;
    result->data = source.data;
    return *result;
}

// The number of dimensions does not matter, only the element count: an array of sizes {1, 1, 1} is
// accepted, an empty one is not.
template <class T>
T scalar(const ArrayDescriptor<T>& a) {
    detail::check(nrElements(a) == 1, detail::familyTexts<T>().oneElement,
                  "scalar requires exactly one element");
    return a.data[0];
}

// Sizes {1, 5, 1} become {5}, while {2, 3} fails at its second size above 1. An array with no size
// above 1 passes too, so {1, 1} gives a vector of length 1. The elements are shared with a.
template <class T>
ArrayDescriptor<T> toVector(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    const ArrayDescriptor<T> source = a;
    bool found = false;
    for (int k = 0; k < source.ndims; ++k) {
        if (source.dims[k] > 1) {
            detail::check(!found, "!found_non_one",
                          "vector requires exactly one vector non-unit dimension");
            found = true;
        }
    }
    int* dims = SizeAllocate(1);
    dims[0] = nrElements(source);
    result->ndims = 1;
    result->dims = dims;
    result->data = source.data;
    return *result;
}

// Keeps the first two sizes and fills in 1 where there are fewer: {5} becomes {5, 1}, and no
// dimensions give {1, 1}. The elements are shared with a.
template <class T>
ArrayDescriptor<T> toMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    ArrayDescriptor<T> res;
    res.ndims = 2;
    res.dims = SizeAllocate(2);
    res.dims[0] = a.ndims >= 1 ? a.dims[0] : 1;
    res.dims[1] = a.ndims > 1 ? a.dims[1] : 1;
    res.data = a.data;
    // Comparing counts shows whether the dropped sizes mattered: {3, 4, 1} has 12 elements like
    // {3, 4}, but {3, 4, 2} has 24 and fails. The new descriptor is kept in res until then, so a
    // may be *result.
    detail::check(nrElements(a) == nrElements(res), detail::familyTexts<T>().sameCount,
                  "matrix requires size(x,i)=1 for i>2");
    *result = res;
    return res;
}

// One explicit instantiation per operation and family; other folders' files see
// only the declarations.
#define MODELLIB_CONSTRUCTION_FOR(T)                                                           \
    template ArrayDescriptor<T> allocDims(ArrayDescriptor<T>*, int, const int*);               \
    template ArrayDescriptor<T> arrayCreateFromList(ArrayDescriptor<T>*, int, va_list, bool);  \
    template ArrayDescriptor<T> allocLike(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);     \
    template ArrayDescriptor<T> allocMatrix(ArrayDescriptor<T>*, int, int);                    \
    template ArrayDescriptor<T> allocVector(ArrayDescriptor<T>*, int);                         \
    template ArrayDescriptor<T> vectorFromList(ArrayDescriptor<T>*, int, va_list);             \
    template ArrayDescriptor<T> promoteScalar(ArrayDescriptor<T>*, T, int);                    \
    template ArrayDescriptor<T> arrayCopy(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);     \
    template ArrayDescriptor<T> arrayFill(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, T);  \
    template ArrayDescriptor<T> fillNewFromList(ArrayDescriptor<T>*, T, int, va_list);         \
    template ArrayDescriptor<T> fillArrayFromList(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, \
                                                  int, va_list);                               \
    template void arrayAssign(const ArrayDescriptor<T>&, const ArrayDescriptor<T>&);           \
    template ArrayDescriptor<T> arrayOfArraysFromList(ArrayDescriptor<T>*, int, va_list);      \
    template ArrayDescriptor<T> catFromList(ArrayDescriptor<T>*, int, int, va_list);           \
    template ArrayDescriptor<T> promote(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, int);  \
    template T scalar(const ArrayDescriptor<T>&);                                              \
    template ArrayDescriptor<T> toVector(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);      \
    template ArrayDescriptor<T> toMatrix(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);
// A new template needs an entry in the macro, and a new element type a line here; otherwise users
// in other source files compile but fail to link.
MODELLIB_CONSTRUCTION_FOR(double)
MODELLIB_CONSTRUCTION_FOR(int)
MODELLIB_CONSTRUCTION_FOR(String)
#undef MODELLIB_CONSTRUCTION_FOR

// --- Real members ---

RealArray RealArrayCreate(RealArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    // The return value is formed before end goes out of scope, so the list is still open while the
    // sizes are read. The other variadic members follow the same pattern.
    return RealArrayCreateFromList(result, n, ap);
}
// The caller opens and ends the list. After the call it must not read further arguments from
// sizes, because the position of a va_list that a called function has read from is indeterminate.
RealArray RealArrayCreateFromList(RealArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, false);
}
RealArray RealArrayCreateNon(RealArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return RealArrayCreateNonFromList(result, n, ap);
}
RealArray RealArrayCreateNonFromList(RealArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, true);
}
RealArray RealAllocLike(RealArray* result, RealArray a) { return allocLike(result, a); }
RealArray RealAllocMatrix(RealArray* result, int r, int c) { return allocMatrix(result, r, c); }
RealArray RealAllocVector(RealArray* result, int n) { return allocVector(result, n); }
RealArray RealVector(RealArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return vectorFromList(result, n, ap);
}
RealArray RealPromoteScalar(RealArray* result, double x, int n) {
    return promoteScalar(result, x, n);
}
RealArray RealCopy(RealArray* result, RealArray a) { return arrayCopy(result, a); }
RealArray RealFill(RealArray* result, RealArray a, double x) { return arrayFill(result, a, x); }
RealArray RealFillNew(RealArray* result, double x, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillNewFromList(result, x, n, ap);
}
RealArray RealFillArray(RealArray* result, RealArray v, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillArrayFromList(result, v, n, ap);
}
void RealAssign(RealArray a, RealArray b) { arrayAssign(a, b); }
RealArray RealArrayOfArrays(RealArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return arrayOfArraysFromList<double>(result, n, ap);
}
RealArray RealCat(RealArray* result, int k, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return catFromList<double>(result, k, n, ap);
}
RealArray RealPromote(RealArray* result, RealArray a, int n) { return promote(result, a, n); }
double RealScalar(RealArray a) { return scalar(a); }
RealArray RealToVector(RealArray* result, RealArray a) { return toVector(result, a); }
RealArray RealToMatrix(RealArray* result, RealArray a) { return toMatrix(result, a); }

// Yields start, start + step and so on up to stop, or an empty vector when step leads away from
// stop. A negative step is handled by flipping the sign of span and dividing by |step|.
RealArray RealRange(RealArray* result, double start, double stop, double step) {
    detail::check(step != 0, "stride!=0", "range requires non-zero stride");
    double span = stop - start;
    const double s = std::fabs(step);
    if (step < 0) span = -span;
    // The slack stops rounding from losing the last point. From 0 to 0.3 by 0.1, the plain
    // quotient is 2.9999999999999996, which would give 3 points; the slack of 0.6 * 2^-53 lifts it
    // to at least 3, giving 4. When step and span are whole numbers the slack stays 0.
    double slack = 0;
    if (s != std::floor(s)) slack = std::fabs(span);
    if (span != std::floor(span)) slack += std::fabs(start) + std::fabs(stop);
    const double count = std::floor((span + slack * kRangeSlack) / s) + 1;
    // A count that is NaN or beyond int is refused as a request that does not fit.
    std::int64_t n = 0;
    if (std::isnan(count) || count > INT_MAX)
        n = -1;
    else if (count > 0)
        n = static_cast<std::int64_t>(count);
    rangeVector(result, n);
    // Each element is computed from start instead of from its predecessor, so rounding errors do
    // not build up. The last one may still differ from stop in its final digits.
    for (std::int64_t i = 0; i < n; ++i) result->data[i] = start + static_cast<double>(i) * step;
    return *result;
}

// The interval is cut into n - 1 equal steps: 0 to 1 with n = 5 gives delta = 0.25. At least 2
// points are required, as n = 1 would divide by zero.
RealArray RealLinspace(RealArray* result, double a, double b, int n) {
    allocVector(result, n);
    detail::check(n >= 2, "n>=2", "Linspace number of point>=2");
    const double delta = (b - a) / (n - 1);
    for (int i = 0; i < n - 1; ++i) result->data[i] = a + i * delta;
    // b is stored directly, so the end point is exact whatever rounding a + i * delta would bring.
    result->data[n - 1] = b;
    return *result;
}

// Only the elements are new; the result uses the size vector of a itself, so changing a size
// through one descriptor changes it for the other. RealToInteger shares sizes in the same way.
RealArray IntegerToReal(RealArray* result, IntegerArray a) {
    const int count = nrElements(a);
    double* data = poolAllocate<double>(count);
    for (int i = 0; i < count; ++i) data[i] = a.data[i];
    result->ndims = a.ndims;
    result->dims = a.dims;
    result->data = data;
    return *result;
}

IntegerArray RealToInteger(IntegerArray* result, RealArray a) {
    const int count = nrElements(a);
    int* data = poolAllocate<int>(count);
    for (int i = 0; i < count; ++i) data[i] = realFloorToInt(a.data[i]);
    result->ndims = a.ndims;
    result->dims = a.dims;
    result->data = data;
    return *result;
}

// --- Integer members ---

IntegerArray IntegerArrayCreate(IntegerArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return IntegerArrayCreateFromList(result, n, ap);
}
IntegerArray IntegerArrayCreateFromList(IntegerArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, false);
}
IntegerArray IntegerArrayCreateNon(IntegerArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return IntegerArrayCreateNonFromList(result, n, ap);
}
IntegerArray IntegerArrayCreateNonFromList(IntegerArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, true);
}
IntegerArray IntegerAllocLike(IntegerArray* result, IntegerArray a) { return allocLike(result, a); }
IntegerArray IntegerAllocMatrix(IntegerArray* result, int r, int c) {
    return allocMatrix(result, r, c);
}
IntegerArray IntegerAllocVector(IntegerArray* result, int n) { return allocVector(result, n); }
IntegerArray IntegerVector(IntegerArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return vectorFromList(result, n, ap);
}
IntegerArray IntegerPromoteScalar(IntegerArray* result, int x, int n) {
    return promoteScalar(result, x, n);
}
IntegerArray IntegerCopy(IntegerArray* result, IntegerArray a) { return arrayCopy(result, a); }
IntegerArray IntegerFill(IntegerArray* result, IntegerArray a, int x) {
    return arrayFill(result, a, x);
}
IntegerArray IntegerFillNew(IntegerArray* result, int x, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillNewFromList(result, x, n, ap);
}
IntegerArray IntegerFillArray(IntegerArray* result, IntegerArray v, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillArrayFromList(result, v, n, ap);
}
void IntegerAssign(IntegerArray a, IntegerArray b) { arrayAssign(a, b); }
IntegerArray IntegerArrayOfArrays(IntegerArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return arrayOfArraysFromList<int>(result, n, ap);
}
IntegerArray IntegerCat(IntegerArray* result, int k, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return catFromList<int>(result, k, n, ap);
}
IntegerArray IntegerPromote(IntegerArray* result, IntegerArray a, int n) {
    return promote(result, a, n);
}
int IntegerScalar(IntegerArray a) { return scalar(a); }
IntegerArray IntegerToVector(IntegerArray* result, IntegerArray a) { return toVector(result, a); }
IntegerArray IntegerToMatrix(IntegerArray* result, IntegerArray a) { return toMatrix(result, a); }

// Dividing by the signed step covers both directions: 5 to 1 by -2 gives -4 / -2 = 2 steps and the
// elements 5, 3, 1.
IntegerArray IntegerRange(IntegerArray* result, int start, int stop, int step) {
    detail::check(step != 0, "stride!=0", "range requires non-zero stride");
    // In double, so that stop - start cannot overflow; the count is at most 2^32.
    const double steps = std::floor((static_cast<double>(stop) - start) / step);
    // Rounding down matters for empty ranges: 1 to 0 by 5 gives -0.2, which floor takes to -1 and
    // so to n = 0, where truncation would leave one element.
    const std::int64_t n = std::max<std::int64_t>(static_cast<std::int64_t>(steps) + 1, 0);
    rangeVector(result, n);
    // The product is formed in 64 bits because i * step can exceed int even though each element,
    // lying between start and stop, fits.
    for (std::int64_t i = 0; i < n; ++i)
        result->data[i] = static_cast<int>(start + i * static_cast<std::int64_t>(step));
    return *result;
}

// --- String members of the persistent set ---

StringArray StringArrayCreateNon(StringArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return StringArrayCreateNonFromList(result, n, ap);
}
StringArray StringArrayCreateNonFromList(StringArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, true);
}

}  // namespace modellib
