/*
 * Measures, indexes, prints and wraps row-major arrays whose descriptors hold a number of
 * dimensions and two pointers. The variadic entries open their argument list and hand it to one
 * shared list function, which reads the sizes or indices as int. New temporary dimension vectors
 * and elements come from the pools and last until the pool marks are set back, while views and
 * wrapped caller data share memory with their source. Descriptors are passed by value, yet a write
 * through data is seen by every copy.
 */
#include "modellib/array_descriptors.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/dsblock/model_errors.h"
#include "modellib/arrays_impl.h"

namespace modellib {
namespace {

// A size of 0 or below accepts no index, so access to an empty array raises here before an address
// is formed.
void checkIndex(int j, int dim) {
    detail::check(j >= 1 && j <= dim, "(j>=1)&&(j<=dim)", "Index out of bounds");
}

template <class T>
void printArray(const ArrayDescriptor<T>& a) {
    kernel::printInteger("Dims: ", a.ndims);
    for (int k = 0; k < a.ndims; ++k) kernel::printInteger(" ", a.dims[k]);
    // With ndims 0 the product is 1, so data must then point to one element; a zero or negative
    // count prints no elements.
    const int count = nrElements(a);
    for (int i = 0; i < count; ++i)
        kernel::printMatrixElement("", i, 1, static_cast<double>(a.data[i]));
}

// p is stored without a copy: the caller's elements must outlive the descriptor and number at
// least the product of the sizes.
template <class T>
ArrayDescriptor<T> overData(ArrayDescriptor<T>* result, T* p, int n, va_list sizes) {
    makeDimsFromList(result, n, sizes, false);
    result->data = p;
    return *result;
}

}  // namespace

int productOfSizes(int n, const int* sizes) {
    std::int64_t count = 1;
    for (int k = 0; k < n; ++k) {
        // count lies within the int range here, so the product stays within 2^62. Sizes 65536,
        // 65536, 2 give 2^32, capped to INT_MAX, then twice that, capped again.
        count *= sizes[k];
        // A cap does not hide a later zero size: INT_MAX times 0 still ends here.
        if (count == 0) return 0;
        // Capped so that the 64-bit product cannot overflow either.
        if (count > INT_MAX) count = INT_MAX;
        if (count < INT_MIN) count = INT_MIN;
    }
    return static_cast<int>(count);
}

int sameSizes(int na, const int* da, int nb, const int* db) {
    // Neither dims is read in this case, so both may be null.
    if (na <= 0 && nb <= 0) return 1;
    // Equal element counts are not enough: sizes (3) and (3, 1) do not match.
    if (na != nb) return 0;
    for (int k = 0; k < na; ++k)
        if (da[k] != db[k]) return 0;
    return 1;
}

int linearIndex(int n, const int* dims, const int* indices) {
    std::int64_t r = 0;
    for (int k = 0; k < n; ++k) {
        checkIndex(indices[k], dims[k]);
        // Each step scales the position so far by the next size. For sizes (2, 3) and indices (2,
        // 1), r becomes 1, then 1 * 3 + 0 = 3, the first element of the second row.
        r = r * dims[k] + (indices[k] - 1);
    }
    return static_cast<int>(r);
}

// Reads n ints from the list, which the caller must not read further afterwards, only end.
int linearIndexFromList(int n, const int* dims, va_list indices) {
    std::int64_t r = 0;
    for (int k = 0; k < n; ++k) {
        const int j = va_arg(indices, int);
        checkIndex(j, dims[k]);
        r = r * dims[k] + (j - 1);
    }
    return static_cast<int>(r);
}

int RealNrElements(RealArray a) { return nrElements(a); }
int IntegerNrElements(IntegerArray a) { return nrElements(a); }
int RealMatchingSizes(RealArray a, RealArray b) { return matchingSizes(a, b); }
int IntegerMatchingSizes(IntegerArray a, IntegerArray b) { return matchingSizes(a, b); }

template <class T>
ArrayDescriptor<T> makeDimsFromList(ArrayDescriptor<T>* d, int n, va_list sizes, bool persistent) {
    int* dims = persistent ? SizeAllocateNon(n) : SizeAllocate(n);
    for (int k = 0; k < n; ++k) dims[k] = va_arg(sizes, int);
    d->ndims = n;
    d->dims = dims;
    return *d;
}
// The template body is visible only in this file, so another element type needs its own line here
// to link.
template RealArray makeDimsFromList(RealArray*, int, va_list, bool);
template IntegerArray makeDimsFromList(IntegerArray*, int, va_list, bool);
template StringArray makeDimsFromList(StringArray*, int, va_list, bool);

RealArray RealMakeDims(RealArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, false);
}
IntegerArray IntegerMakeDims(IntegerArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, false);
}
RealArray RealMakeDimsNon(RealArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, true);
}
IntegerArray IntegerMakeDimsNon(IntegerArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, true);
}
StringArray StringMakeDimsNon(StringArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, true);
}

// The call must pass exactly a.ndims ints; a double or 64-bit integer in their place is undefined
// behaviour, as nothing converts variadic arguments.
double RealElement(RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return *elementAddressFromList(a, ap);
}
int IntegerElement(IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return *elementAddressFromList(a, ap);
}
// a is a copy of the descriptor, but its data pointer is shared, so the caller's array changes.
void RealSetElement(double x, RealArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    *elementAddressFromList(a, ap) = x;
}
int* IntegerSetElement(int x, IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    *elementAddressFromList(a, ap) = x;
    return a.data;
}
double* RealElementAddress(const RealArray* pa, ...) {
    va_list ap;
    va_start(ap, pa);
    detail::ListEnd end(ap);
    return elementAddressFromList(*pa, ap);
}

int sizeOf(int ndims, const int* dims, int i) {
    detail::check(i >= 1 && i <= ndims, "(i>=1)&&(i<=a.ndims)",
                  "Size must be between 1 and ndims of array");
    return dims[i - 1];
}
int RealSize(RealArray a, int i) { return sizeOf(a.ndims, a.dims, i); }
int IntegerSize(IntegerArray a, int i) { return sizeOf(a.ndims, a.dims, i); }
int RealSizeByRef(const RealArray* pa, int i) { return sizeOf(pa->ndims, pa->dims, i); }

// For a 2 x 3 array the result has dims (2) and data (2, 3). A negative ndims counts as 0 and
// gives an empty vector.
IntegerArray sizesVector(int ndims, const int* dims) {
    const int n = ndims > 0 ? ndims : 0;
    IntegerArray b;
    b.dims = SizeAllocate(1);
    b.dims[0] = n;
    b.ndims = 1;
    b.data = IntegerAllocate(n);
    for (int k = 0; k < n; ++k) b.data[k] = dims[k];
    return b;
}
IntegerArray RealSizes(RealArray a) { return sizesVector(a.ndims, a.dims); }
IntegerArray IntegerSizes(IntegerArray a) { return sizesVector(a.ndims, a.dims); }

void RealPrint(RealArray a) { printArray(a); }
void IntegerPrint(IntegerArray a) { printArray(a); }

// With a of sizes (2, 3), k = 1 and i = 1, the result has sizes (3) and starts 3 elements into a's
// data: the second row.
RealArray RealArrayView(RealArray* result, int k, int i, RealArray a) {
    return arrayView(result, k, i, a);
}
IntegerArray IntegerArrayView(IntegerArray* result, int k, int i, IntegerArray a) {
    return arrayView(result, k, i, a);
}
StringArray StringArrayView(StringArray* result, int k, int i, StringArray a) {
    return arrayView(result, k, i, a);
}
RealArray RealArrayViewByRef(RealArray* result, int k, int i, const RealArray* pa) {
    return arrayView(result, k, i, *pa);
}

RealArray RealArrayOverData(RealArray* result, double* p, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return overData(result, p, n, ap);
}
IntegerArray IntegerArrayOverData(IntegerArray* result, int* p, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return overData(result, p, n, ap);
}
StringArray StringArrayOverData(StringArray* result, String* p, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return overData(result, p, n, ap);
}

IntegerArray IntegerArrayFromReals(IntegerArray* result, const double* p, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    makeDimsFromList(result, n, ap, false);
    // The sizes must already be stored in result->dims, since the count is taken from them; p must
    // hold at least that many values.
    const std::int64_t count = detail::allocationCount(n, result->dims);
    result->data = poolAllocate<int>(count);
    for (std::int64_t i = 0; i < count; ++i) result->data[i] = detail::truncToInt(p[i]);
    return *result;
}

void RealCopyOut(double* p, RealArray a) {
    const int count = nrElements(a);
    // Skips the copy for an empty array, whose data may be null, and for a negative count, which
    // would turn into a huge size_t.
    if (count > 0) std::memcpy(p, a.data, static_cast<std::size_t>(count) * sizeof(double));
}

// A repeated call makes no further copies, because texts outside the temporary area are kept as
// they are.
StringArray StringArrayMakePersistent(StringArray a) {
    const int count = nrElements(a);
    for (int i = 0; i < count; ++i) a.data[i] = makeStringPersistent(a.data[i]);
    return a;
}

int realTruncToInt(double x) { return detail::truncToInt(x); }
// Flooring first matters for negative values: -2.5 becomes -3 here, but -2 in realTruncToInt.
int realFloorToInt(double x) { return detail::truncToInt(std::floor(x)); }

}  // namespace modellib
