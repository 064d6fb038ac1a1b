#pragma once
// Storage-order conversion for matrix files: arrays are row-major, matrix
// files take column-major data. The result of a conversion has the argument's
// sizes reversed and element (i_d, ..., i_1) equal to the argument's
// (i_1, ..., i_d), so its row-major storage is the argument's column-major
// storage. For two dimensions this is the transpose.
//
// One template over the element type (double, int, String), with thin entries
// per family; String elements are pointers and are copied as pointers.

#include "modellib/array_descriptors.h"

namespace modellib {

// a itself for a.ndims <= 1 (no copy, no allocation: the caller must not
// assume a fresh array); otherwise a new temporary array of the reversed
// sizes, filled by reverseCopy.
template <class T>
ArrayDescriptor<T> toColumnMajor(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
// Fills result, whose sizes are a's reversed. An empty a copies nothing.
template <class T>
void reverseCopy(const ArrayDescriptor<T>& result, const ArrayDescriptor<T>& a);
// One level of the walk: visits the result in row-major order; offset is the
// position in a mirrored to the result's current index, stride the distance in
// a between neighbours of the result's dimension at this level. Started with
// (0, 0, 1, 0) by reverseCopy.
template <class T>
void reverseCopyStep(const ArrayDescriptor<T>& result, int position, const ArrayDescriptor<T>& a,
                     int offset, int stride, int level);

RealArray RealToColumnMajor(RealArray* result, RealArray a);
void RealReverseCopy(RealArray result, RealArray a);
void RealReverseCopyStep(RealArray result, int position, RealArray a, int offset, int stride,
                         int level);
IntegerArray IntegerToColumnMajor(IntegerArray* result, IntegerArray a);
void IntegerReverseCopy(IntegerArray result, IntegerArray a);
void IntegerReverseCopyStep(IntegerArray result, int position, IntegerArray a, int offset,
                            int stride, int level);
StringArray StringToColumnMajor(StringArray* result, StringArray a);
void StringReverseCopy(StringArray result, StringArray a);
void StringReverseCopyStep(StringArray result, int position, StringArray a, int offset, int stride,
                           int level);

}  // namespace modellib
