#pragma once
// New array values: creation from listed sizes, allocation shaped like another
// array, vectors, fill, assignment, array constructors, concatenation,
// promotion, the scalar/vector/matrix conversions, ranges and the Real/Integer
// conversions.
//
// Results are written into the descriptor the caller provides, which is also
// returned. Dimension vectors and elements come from the temporary pools, or
// from the persistent ones for the ...Non forms; new elements are not set
// unless stated. Each operation is one template over the element type (double,
// int, String), instantiated for the three families; element counts are
// computed in 64 bits and a negative size or a count above INT_MAX is refused
// as the element pool refuses a request that does not fit.

#include <cstdarg>

#include "modellib/array_descriptors.h"

namespace modellib {

// --- the templates (T = double, int or String) ---

// A new array with n dimensions of the given sizes (a new copy of them).
template <class T>
ArrayDescriptor<T> allocDims(ArrayDescriptor<T>* result, int n, const int* sizes);
template <class T>
ArrayDescriptor<T> arrayCreateFromList(ArrayDescriptor<T>* result, int n, va_list sizes,
                                       bool persistent);
template <class T>
ArrayDescriptor<T> allocLike(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
template <class T>
ArrayDescriptor<T> allocMatrix(ArrayDescriptor<T>* result, int r, int c);
template <class T>
ArrayDescriptor<T> allocVector(ArrayDescriptor<T>* result, int n);
// A vector of the n listed values.
template <class T>
ArrayDescriptor<T> vectorFromList(ArrayDescriptor<T>* result, int n, va_list values);
// ndims n, every size 1, one element x.
template <class T>
ArrayDescriptor<T> promoteScalar(ArrayDescriptor<T>* result, T x, int n);
template <class T>
ArrayDescriptor<T> arrayCopy(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
// Sets every element of a to x in place; returns a.
template <class T>
ArrayDescriptor<T> arrayFill(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, T x);
template <class T>
ArrayDescriptor<T> fillNewFromList(ArrayDescriptor<T>* result, T x, int n, va_list sizes);
// The listed sizes followed by v's, holding copies of v.
template <class T>
ArrayDescriptor<T> fillArrayFromList(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& v,
                                     int n, va_list sizes);
// Copies b's elements into a; unequal sizes raise "Array dimensions did not match".
template <class T>
void arrayAssign(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
// {a1, ..., an}: sizes (n, sizes of a1); n descriptors in the list.
template <class T>
ArrayDescriptor<T> arrayOfArraysFromList(ArrayDescriptor<T>* result, int n, va_list arrays);
// Concatenation of n arrays along dimension k (1-based).
template <class T>
ArrayDescriptor<T> catFromList(ArrayDescriptor<T>* result, int k, int n, va_list arrays);
// n dimensions, trailing sizes 1; shares a's data.
template <class T>
ArrayDescriptor<T> promote(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, int n);
template <class T>
T scalar(const ArrayDescriptor<T>& a);
// A vector over a's data; at most one size may exceed 1.
template <class T>
ArrayDescriptor<T> toVector(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
// A matrix over a's data: (first size, second size or 1); 1 x 1 for ndims 0.
template <class T>
ArrayDescriptor<T> toMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);

// --- Real members ---

RealArray RealArrayCreate(RealArray* result, int n, ...);
RealArray RealArrayCreateFromList(RealArray* result, int n, va_list sizes);
RealArray RealArrayCreateNon(RealArray* result, int n, ...);
RealArray RealArrayCreateNonFromList(RealArray* result, int n, va_list sizes);
RealArray RealAllocLike(RealArray* result, RealArray a);
RealArray RealAllocMatrix(RealArray* result, int r, int c);
RealArray RealAllocVector(RealArray* result, int n);
RealArray RealVector(RealArray* result, int n, ...);
RealArray RealPromoteScalar(RealArray* result, double x, int n);
RealArray RealCopy(RealArray* result, RealArray a);
RealArray RealFill(RealArray* result, RealArray a, double x);
RealArray RealFillNew(RealArray* result, double x, int n, ...);
RealArray RealFillArray(RealArray* result, RealArray v, int n, ...);
void RealAssign(RealArray a, RealArray b);
RealArray RealArrayOfArrays(RealArray* result, int n, ...);
RealArray RealCat(RealArray* result, int k, int n, ...);
RealArray RealPromote(RealArray* result, RealArray a, int n);
double RealScalar(RealArray a);
RealArray RealToVector(RealArray* result, RealArray a);
RealArray RealToMatrix(RealArray* result, RealArray a);
// start, start + step, ... up to stop, with a slack that keeps a last element
// lost to rounding (0 to 0.3 by 0.1 has 4); a count that is NaN or above
// INT_MAX is refused as the Real pool refuses a request.
RealArray RealRange(RealArray* result, double start, double stop, double step);
// n points from a to b (b exactly); n < 2 fails after the vector is taken.
RealArray RealLinspace(RealArray* result, double a, double b, int n);
// Share the argument's dimension vector; new elements.
RealArray IntegerToReal(RealArray* result, IntegerArray a);
// floor of each element; values beyond the int range saturate, NaN gives 0.
IntegerArray RealToInteger(IntegerArray* result, RealArray a);

// --- Integer members ---

IntegerArray IntegerArrayCreate(IntegerArray* result, int n, ...);
IntegerArray IntegerArrayCreateFromList(IntegerArray* result, int n, va_list sizes);
IntegerArray IntegerArrayCreateNon(IntegerArray* result, int n, ...);
IntegerArray IntegerArrayCreateNonFromList(IntegerArray* result, int n, va_list sizes);
IntegerArray IntegerAllocLike(IntegerArray* result, IntegerArray a);
IntegerArray IntegerAllocMatrix(IntegerArray* result, int r, int c);
IntegerArray IntegerAllocVector(IntegerArray* result, int n);
IntegerArray IntegerVector(IntegerArray* result, int n, ...);
IntegerArray IntegerPromoteScalar(IntegerArray* result, int x, int n);
IntegerArray IntegerCopy(IntegerArray* result, IntegerArray a);
IntegerArray IntegerFill(IntegerArray* result, IntegerArray a, int x);
IntegerArray IntegerFillNew(IntegerArray* result, int x, int n, ...);
IntegerArray IntegerFillArray(IntegerArray* result, IntegerArray v, int n, ...);
void IntegerAssign(IntegerArray a, IntegerArray b);
IntegerArray IntegerArrayOfArrays(IntegerArray* result, int n, ...);
IntegerArray IntegerCat(IntegerArray* result, int k, int n, ...);
IntegerArray IntegerPromote(IntegerArray* result, IntegerArray a, int n);
int IntegerScalar(IntegerArray a);
IntegerArray IntegerToVector(IntegerArray* result, IntegerArray a);
IntegerArray IntegerToMatrix(IntegerArray* result, IntegerArray a);
// start, start + step, ... while not past stop; elements computed in 64 bits.
IntegerArray IntegerRange(IntegerArray* result, int start, int stop, int step);

// --- String members of the persistent set ---

StringArray StringArrayCreateNon(StringArray* result, int n, ...);
StringArray StringArrayCreateNonFromList(StringArray* result, int n, va_list sizes);

}  // namespace modellib
