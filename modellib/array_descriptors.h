#pragma once
// Array values of generated model code: a descriptor names a dimension vector
// and a row-major element vector (the last index varies fastest), both in the
// pools of modellib/array_pools.h or in caller memory. A descriptor owns
// nothing; copies share dims and data.
//
// Every operation exists once as a template over the element type (double,
// int, String; Boolean arrays are int arrays of 0 and 1), instantiated for the
// three families; the Real..., Integer... and String... names are thin entries.
// Sizes and indices are variadic int arguments, one per value. Failures raise a
// model assertion (kernel/dsblock/model_errors.h).

#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "modellib/array_pools.h"

namespace modellib {

template <class T>
struct ArrayDescriptor {
    int ndims = 0;
    int* dims = nullptr;
    T* data = nullptr;
};
using RealArray = ArrayDescriptor<double>;
using IntegerArray = ArrayDescriptor<int>;
using StringArray = ArrayDescriptor<String>;

// Product of the first n sizes (1 for n <= 0), computed in 64 bits and capped
// at INT_MAX.
int productOfSizes(int n, const int* sizes);
// 1 when both have the same ndims and equal sizes (ndims <= 0 matches ndims <= 0).
int sameSizes(int na, const int* da, int nb, const int* db);
// 0-based row-major position of the 1-based indices; every index is checked
// against its size ("Index out of bounds").
int linearIndex(int n, const int* dims, const int* indices);
int linearIndexFromList(int n, const int* dims, va_list indices);

// Descriptors travel through "..." by value (model code builds arrays of
// arrays so): they stay trivially copyable records.
static_assert(std::is_trivially_copyable_v<RealArray> && std::is_trivially_copyable_v<IntegerArray> &&
              std::is_trivially_copyable_v<StringArray>);

template <class T>
int nrElements(const ArrayDescriptor<T>& a) {
    return productOfSizes(a.ndims, a.dims);
}
template <class T, class U>
int matchingSizes(const ArrayDescriptor<T>& a, const ArrayDescriptor<U>& b) {
    return sameSizes(a.ndims, a.dims, b.ndims, b.dims);
}

int RealNrElements(RealArray a);
int IntegerNrElements(IntegerArray a);
int RealMatchingSizes(RealArray a, RealArray b);
int IntegerMatchingSizes(IntegerArray a, IntegerArray b);

// Dimension vectors: d.ndims = n and d.dims = the n listed sizes, from the
// temporary (or, for Non, the persistent) Sizebuffer; d.data is left alone.
template <class T>
ArrayDescriptor<T> makeDimsFromList(ArrayDescriptor<T>* d, int n, va_list sizes, bool persistent);
RealArray RealMakeDims(RealArray* d, int n, ...);
IntegerArray IntegerMakeDims(IntegerArray* d, int n, ...);
RealArray RealMakeDimsNon(RealArray* d, int n, ...);
IntegerArray IntegerMakeDimsNon(IntegerArray* d, int n, ...);
StringArray StringMakeDimsNon(StringArray* d, int n, ...);

// Element access with exactly a.ndims 1-based indices, each checked.
template <class T>
T* elementAddressFromList(const ArrayDescriptor<T>& a, va_list indices) {
    return a.data + linearIndexFromList(a.ndims, a.dims, indices);
}
double RealElement(RealArray a, ...);
int IntegerElement(IntegerArray a, ...);
void RealSetElement(double x, RealArray a, ...);
// Returns a.data.
int* IntegerSetElement(int x, IntegerArray a, ...);
double* RealElementAddress(const RealArray* pa, ...);

// Size i (1-based) of an array; i outside 1..ndims raises an assertion.
int sizeOf(int ndims, const int* dims, int i);
int RealSize(RealArray a, int i);
int IntegerSize(IntegerArray a, int i);
int RealSizeByRef(const RealArray* pa, int i);
// A new temporary Integer vector of the ndims sizes.
IntegerArray sizesVector(int ndims, const int* dims);
IntegerArray RealSizes(RealArray a);
IntegerArray IntegerSizes(IntegerArray a);

// Information lines: "Dims:  <ndims>", one line per size, then one
// "  [<position>, 1] = <value>" line per element.
void RealPrint(RealArray a);
void IntegerPrint(IntegerArray a);

// The i-th (0-based) block of the last a.ndims - k dimensions, sharing a's
// dims and data; k and i are not checked.
template <class T>
ArrayDescriptor<T> arrayView(ArrayDescriptor<T>* result, int k, int i, const ArrayDescriptor<T>& a) {
    result->ndims = a.ndims - k;
    result->dims = a.dims + k;
    result->data = a.data + static_cast<std::ptrdiff_t>(i) * nrElements(*result);
    return *result;
}
RealArray RealArrayView(RealArray* result, int k, int i, RealArray a);
IntegerArray IntegerArrayView(IntegerArray* result, int k, int i, IntegerArray a);
StringArray StringArrayView(StringArray* result, int k, int i, StringArray a);
RealArray RealArrayViewByRef(RealArray* result, int k, int i, const RealArray* pa);

// Descriptors over caller elements (nothing copied): temporary dims, data = p.
RealArray RealArrayOverData(RealArray* result, double* p, int n, ...);
IntegerArray IntegerArrayOverData(IntegerArray* result, int* p, int n, ...);
StringArray StringArrayOverData(StringArray* result, String* p, int n, ...);
// A new temporary Integer array of the listed sizes holding p[0..count-1]
// truncated toward zero; values beyond the int range saturate, NaN gives 0.
IntegerArray IntegerArrayFromReals(IntegerArray* result, const double* p, int n, ...);
// Copies the elements of a to p in storage order.
void RealCopyOut(double* p, RealArray a);

// Replaces every element in place by makeStringPersistent of it; returns a.
StringArray StringArrayMakePersistent(StringArray a);

// Conversions to int defined for every double: truncation toward zero (or
// floor), saturation at the int limits, NaN to 0.
int realTruncToInt(double x);
int realFloorToInt(double x);

}  // namespace modellib
