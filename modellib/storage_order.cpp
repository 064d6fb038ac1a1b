/*
 * Rearranges an array so that its storage, read from start to end, gives the source's elements in
 * column-major order. A conversion allocates an array, reverses its sizes and then fills it by
 * recursion; the reversal must come first, since the recursion takes its loop bounds from the
 * result. The Real, Integer and String functions forward to the same templates.
 */
#include "modellib/storage_order.h"

#include <algorithm>

#include "modellib/array_construction.h"

namespace modellib {

template <class T>
ArrayDescriptor<T> toColumnMajor(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    if (a.ndims <= 1) {
        *result = a;
        return a;
    }
    const ArrayDescriptor<T> source = a;  // result may be a
    ArrayDescriptor<T> r;
    allocLike(&r, source);
    // Reversing keeps the product of the sizes, so the storage allocated for the source's shape
    // still fits: 2 by 3 becomes 3 by 2, six elements either way.
    std::reverse(r.dims, r.dims + r.ndims);
    reverseCopy(r, source);
    *result = r;
    return r;
}

template <class T>
void reverseCopy(const ArrayDescriptor<T>& result, const ArrayDescriptor<T>& a) {
    // An empty array has nothing to visit; the walk over the sizes before a
    // zero could still be long, and its strides could pass the int range.
    if (nrElements(a) <= 0) return;
    // The recursion cannot take an array without dimensions, because it reads dims[level] at once.
    if (a.ndims <= 0) {
        result.data[0] = a.data[0];
        return;
    }
    reverseCopyStep(result, 0, a, 0, 1, 0);
}

// With a of sizes (2, 3), level 0 runs i from 0 to 2 and calls level 1 with position i, offset i
// and stride 3. There the run starts at result.data + 2 * i and receives a.data[i] and a.data[i +
// 3], column i of a.
template <class T>
void reverseCopyStep(const ArrayDescriptor<T>& result, int position, const ArrayDescriptor<T>& a,
                     int offset, int stride, int level) {
    const int c = result.dims[level];
    if (level < a.ndims - 1) {
        for (int i = 0; i < c; ++i) {
            reverseCopyStep(result, position * c + i, a, offset, stride * c, level + 1);
            offset += stride;
        }
        return;
    }
    T* to = result.data + static_cast<std::ptrdiff_t>(position) * c;
    for (int k = 0; k < c; ++k) to[k] = a.data[offset + static_cast<std::ptrdiff_t>(k) * stride];
}

// The template bodies stand in this source file, so other files can link only the element types
// instantiated here.
#define MODELLIB_STORAGE_ORDER_FOR(T)                                                             \
    template ArrayDescriptor<T> toColumnMajor(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);    \
    template void reverseCopy(const ArrayDescriptor<T>&, const ArrayDescriptor<T>&);              \
    template void reverseCopyStep(const ArrayDescriptor<T>&, int, const ArrayDescriptor<T>&, int, \
                                  int, int);
MODELLIB_STORAGE_ORDER_FOR(double)
MODELLIB_STORAGE_ORDER_FOR(int)
MODELLIB_STORAGE_ORDER_FOR(String)
#undef MODELLIB_STORAGE_ORDER_FOR

RealArray RealToColumnMajor(RealArray* result, RealArray a) { return toColumnMajor(result, a); }
void RealReverseCopy(RealArray result, RealArray a) { reverseCopy(result, a); }
void RealReverseCopyStep(RealArray result, int position, RealArray a, int offset, int stride,
                         int level) {
    reverseCopyStep(result, position, a, offset, stride, level);
}
IntegerArray IntegerToColumnMajor(IntegerArray* result, IntegerArray a) {
    return toColumnMajor(result, a);
}
void IntegerReverseCopy(IntegerArray result, IntegerArray a) { reverseCopy(result, a); }
void IntegerReverseCopyStep(IntegerArray result, int position, IntegerArray a, int offset,
                            int stride, int level) {
    reverseCopyStep(result, position, a, offset, stride, level);
}
StringArray StringToColumnMajor(StringArray* result, StringArray a) {
    return toColumnMajor(result, a);
}
void StringReverseCopy(StringArray result, StringArray a) { reverseCopy(result, a); }
void StringReverseCopyStep(StringArray result, int position, StringArray a, int offset, int stride,
                           int level) {
    reverseCopyStep(result, position, a, offset, stride, level);
}

}  // namespace modellib
