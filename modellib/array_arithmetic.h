#pragma once
// Element-wise arithmetic, reductions and Boolean operations on arrays.
//
// Each arithmetic operation has an Into form, which writes into a result array
// the caller supplies after checking the sizes, and a plain form, which takes a
// new temporary result shaped like the first operand and calls the Into form.
// Elements are processed in storage order. Integer arithmetic is 32-bit
// two's complement and wraps on overflow. Failures raise a model assertion.

#include "modellib/array_descriptors.h"

namespace modellib {

// --- the templates (T = double or int) ---

template <class T>
ArrayDescriptor<T> arrayAddInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> arraySubtractInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                     const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> arrayScaleInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                  const ArrayDescriptor<T>& a, T x);
template <class T>
ArrayDescriptor<T> arrayNegateInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                   const ArrayDescriptor<T>& a);
template <class T>
ArrayDescriptor<T> arrayAdd(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                            const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> arraySubtract(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                 const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> arrayScale(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, T x);
template <class T>
ArrayDescriptor<T> arrayNegate(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
template <class T>
T arraySum(const ArrayDescriptor<T>& a);
// Sum of |v|, with |v| = v for v > 0, else 0 - v.
template <class T>
T arraySumAbs(const ArrayDescriptor<T>& a);
template <class T>
T arrayProduct(const ArrayDescriptor<T>& a);
// Start at the lowest (highest) value of T; only a greater (smaller) element
// replaces the running value, so NaN elements are passed over.
template <class T>
T arrayMax(const ArrayDescriptor<T>& a);
template <class T>
T arrayMin(const ArrayDescriptor<T>& a);

// --- Real members ---

RealArray RealAddInto(RealArray* result, RealArray res, RealArray a, RealArray b);
RealArray RealSubtractInto(RealArray* result, RealArray res, RealArray a, RealArray b);
RealArray RealScaleInto(RealArray* result, RealArray res, RealArray a, double x);
// res_i = -0.0 - a_i, so that the negation of 0 is -0.
RealArray RealNegateInto(RealArray* result, RealArray res, RealArray a);
RealArray RealAdd(RealArray* result, RealArray a, RealArray b);
RealArray RealSubtract(RealArray* result, RealArray a, RealArray b);
RealArray RealScale(RealArray* result, RealArray a, double x);
RealArray RealNegate(RealArray* result, RealArray a);
// Multiplies by 1/x (taken once); x == 0 fails, NaN does not.
RealArray RealScaleDiv(RealArray* result, RealArray a, double x);
double RealSum(RealArray a);
double RealSumAbs(RealArray a);
double RealMax(RealArray a);
double RealMin(RealArray a);
double RealProduct(RealArray a);
// Sum of |(a_i - b_i) / (|a_i| + 1)|; only the element counts must agree.
double RealDiff(RealArray a, RealArray b);

// --- Integer members ---

IntegerArray IntegerAddInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                            IntegerArray b);
IntegerArray IntegerSubtractInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                 IntegerArray b);
IntegerArray IntegerScaleInto(IntegerArray* result, IntegerArray res, IntegerArray a, int x);
IntegerArray IntegerNegateInto(IntegerArray* result, IntegerArray res, IntegerArray a);
IntegerArray IntegerAdd(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray IntegerSubtract(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray IntegerScale(IntegerArray* result, IntegerArray a, int x);
IntegerArray IntegerNegate(IntegerArray* result, IntegerArray a);
int IntegerSum(IntegerArray a);
int IntegerSumAbs(IntegerArray a);
int IntegerMax(IntegerArray a);
int IntegerMin(IntegerArray a);
int IntegerProduct(IntegerArray a);

// --- Boolean operations (Integer arrays; nonzero is true; results 0 or 1) ---

// New arrays shaped like a, taken before the sizes are checked.
IntegerArray BooleanAnd(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray BooleanOr(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray BooleanNot(IntegerArray* result, IntegerArray a);

}  // namespace modellib
