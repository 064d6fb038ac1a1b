#pragma once
// Matrix operations of generated model code: transpose, outer product,
// symmetric, diagonal, identity, cross and skew matrices, the products, matrix
// powers with a non-negative exponent and the inverse of a Real matrix.
//
// Operands and results are row-major arrays; results are new temporary arrays
// unless an Into form writes into a result the caller provides (which must not
// share storage with an operand). Every element of a product is a sum over k
// from 0 in increasing k, in our own loops, so results do not depend on a
// library's blocking. Integer arithmetic is 32-bit and wraps on overflow.
// Failures raise a model assertion (kernel/dsblock/model_errors.h).

#include "modellib/array_descriptors.h"

namespace modellib {

// --- the templates (T = double or int; transpose and symmetric also String) ---

template <class T>
ArrayDescriptor<T> transposeArray(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
template <class T>
ArrayDescriptor<T> outerProduct(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> symmetricMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a);
template <class T>
ArrayDescriptor<T> diagonalMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& v);
template <class T>
ArrayDescriptor<T> identityMatrix(ArrayDescriptor<T>* result, int n);
template <class T>
ArrayDescriptor<T> crossProduct(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& x,
                                const ArrayDescriptor<T>& y);
template <class T>
ArrayDescriptor<T> skewMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& x);
template <class T>
ArrayDescriptor<T> matrixMultiplyInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                      const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> matrixTimesVectorInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                         const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> vectorTimesMatrixInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                         const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
// The plain forms take their result before the Into form checks; a size the
// operand does not have is read as 0 (the check then names the operand).
template <class T>
ArrayDescriptor<T> matrixMultiply(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                  const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> matrixTimesVector(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     const ArrayDescriptor<T>& b);
template <class T>
ArrayDescriptor<T> vectorTimesMatrix(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     const ArrayDescriptor<T>& b);
template <class T>
T scalarProduct(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b);
// a^n by halving; n = 1 gives a's own descriptor, n = 0 the identity.
template <class T>
ArrayDescriptor<T> matrixPower(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, int n);

// --- Real members ---

RealArray RealTranspose(RealArray* result, RealArray a);
RealArray RealOuterProduct(RealArray* result, RealArray a, RealArray b);
RealArray RealSymmetric(RealArray* result, RealArray a);
RealArray RealDiagonal(RealArray* result, RealArray v);
RealArray RealIdentity(RealArray* result, int n);
RealArray RealCross(RealArray* result, RealArray x, RealArray y);
RealArray RealSkew(RealArray* result, RealArray x);
RealArray RealMatrixMultiplyInto(RealArray* result, RealArray res, RealArray a, RealArray b);
RealArray RealMatrixTimesVectorInto(RealArray* result, RealArray res, RealArray a, RealArray b);
RealArray RealVectorTimesMatrixInto(RealArray* result, RealArray res, RealArray a, RealArray b);
RealArray RealMatrixMultiply(RealArray* result, RealArray a, RealArray b);
RealArray RealMatrixTimesVector(RealArray* result, RealArray a, RealArray b);
RealArray RealVectorTimesMatrix(RealArray* result, RealArray a, RealArray b);
double RealScalarProduct(RealArray a, RealArray b);
RealArray RealMatrixPower(RealArray* result, RealArray a, int n);
// The rows of the inverse are the solutions of a^T x = e_i, from the linear
// solver with one factorization for all rows. The result is taken before the
// solver's work, which is released afterwards. A singular 1 x 1 matrix inverts
// to 0; any other matrix the solver refuses raises "Inverse failed".
RealArray RealInverse(RealArray* result, RealArray a);

// --- Integer members ---

IntegerArray IntegerTranspose(IntegerArray* result, IntegerArray a);
IntegerArray IntegerOuterProduct(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray IntegerSymmetric(IntegerArray* result, IntegerArray a);
IntegerArray IntegerDiagonal(IntegerArray* result, IntegerArray v);
IntegerArray IntegerIdentity(IntegerArray* result, int n);
IntegerArray IntegerCross(IntegerArray* result, IntegerArray x, IntegerArray y);
IntegerArray IntegerSkew(IntegerArray* result, IntegerArray x);
IntegerArray IntegerMatrixMultiplyInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                       IntegerArray b);
IntegerArray IntegerMatrixTimesVectorInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                          IntegerArray b);
IntegerArray IntegerVectorTimesMatrixInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                          IntegerArray b);
IntegerArray IntegerMatrixMultiply(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray IntegerMatrixTimesVector(IntegerArray* result, IntegerArray a, IntegerArray b);
IntegerArray IntegerVectorTimesMatrix(IntegerArray* result, IntegerArray a, IntegerArray b);
int IntegerScalarProduct(IntegerArray a, IntegerArray b);
IntegerArray IntegerMatrixPower(IntegerArray* result, IntegerArray a, int n);

// --- String members ---

StringArray StringTranspose(StringArray* result, StringArray a);
StringArray StringSymmetric(StringArray* result, StringArray a);

}  // namespace modellib
