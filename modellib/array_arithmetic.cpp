/*
 * Element-wise arithmetic, reductions and logical operations on the real and integer arrays of the
 * model. The named Real and Integer functions forward to templates, which check sizes and then run
 * one of a few shared loops with the operation passed in. The Into forms write to storage the
 * caller supplies; the plain forms allocate a result shaped like the first operand and then take
 * the same path. Logical operations use integer arrays and have a loop of their own. Each array
 * result is both stored through the result pointer and returned.
 */
#include "modellib/array_arithmetic.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "modellib/array_construction.h"
#include "modellib/array_element_ops_impl.h"
#include "modellib/arrays_impl.h"

namespace modellib {
namespace {

using detail::minus;
using detail::plus;
using detail::times;

// For doubles the subtraction starts from -0.0 because 0.0 - 0.0 would give +0.0, whereas negating
// +0.0 has to give -0.0. Integers have no signed zero and must not pass through double, so they
// use minus.
template <class T>
T negated(T a) {
    if constexpr (std::is_same_v<T, int>)
        return minus(0, a);
    else
        return -0.0 - a;
}
// The strict comparison is false for zero and NaN, so both go through minus like the negative
// values.
template <class T>
T magnitude(T v) {
    return v > 0 ? v : minus(T(0), v);
}

// Comparing a with b and res with a covers all three arrays. The loops in combineInto take their
// length from a alone and index the others without a test, so these checks have to come first.
template <class T>
void checkOperands(const ArrayDescriptor<T>& res, const ArrayDescriptor<T>& a,
                   const ArrayDescriptor<T>& b, const char* argumentsMessage,
                   const char* resultMessage) {
    detail::check(matchingSizes(a, b) != 0, detail::familyTexts<T>().matchingAB, argumentsMessage);
    detail::check(matchingSizes(res, a) != 0, detail::familyTexts<T>().matchingResA,
                  resultMessage);
}

// The const on res covers only the descriptor; the elements behind res.data are overwritten. Each
// index is read before it is written, so res may use the very storage of a or b, but not an
// overlapping range shifted against it. The result pointer is assigned after the loop, so it may
// point to an operand's descriptor.
template <class T, class Op>
ArrayDescriptor<T> combineInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                               const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b, Op op) {
    const int n = nrElements(a);
    T* r = res.data;
    const T* x = a.data;
    const T* y = b.data;
    for (int i = 0; i < n; ++i) r[i] = op(x[i], y[i]);
    *result = res;
    return res;
}

// The one-operand counterpart of combineInto, with the same rules for shared storage; the caller
// must have matched res to a.
template <class T, class Op>
ArrayDescriptor<T> mapInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                           const ArrayDescriptor<T>& a, Op op) {
    const int n = nrElements(a);
    T* r = res.data;
    const T* x = a.data;
    for (int i = 0; i < n; ++i) r[i] = op(x[i]);
    *result = res;
    return res;
}

// Applies op from the first element to the last, starting with start, so an empty array returns
// start. The order matters for doubles, where another grouping can round differently.
template <class T, class Op>
T fold(const ArrayDescriptor<T>& a, T start, Op op) {
    const int n = nrElements(a);
    T acc = start;
    for (int i = 0; i < n; ++i) acc = op(acc, a.data[i]);
    return acc;
}

// Any nonzero element counts as true and the result holds only 0 and 1. The size check has to
// stand before the loop, which indexes b by the element count of a.
template <class Op>
IntegerArray booleanCombine(IntegerArray* result, const IntegerArray& a, const IntegerArray& b,
                            const char* message, Op op) {
    IntegerArray res;
    allocLike(&res, a);
    detail::check(matchingSizes(a, b) != 0, "IntegerMatchingSizes(a,b)", message);
    const int n = nrElements(a);
    for (int i = 0; i < n; ++i) res.data[i] = op(a.data[i] != 0, b.data[i] != 0) ? 1 : 0;
    *result = res;
    return res;
}

}  // namespace

// The checks run before the first write, so a size mismatch leaves the elements of res as they
// were.
template <class T>
ArrayDescriptor<T> arrayAddInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    checkOperands(res, a, b, "Add of arrays require arguments of matching size",
                  "Add of arrays require result of matching size");
    return combineInto(result, res, a, b, plus<T>);
}

template <class T>
ArrayDescriptor<T> arraySubtractInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                     const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& b) {
    checkOperands(res, a, b, "Subtract of arrays require arguments of matching size",
                  "Subtract of arrays require result of matching size");
    return combineInto(result, res, a, b, minus<T>);
}

// Only the result needs a size check here, as the other operand is a scalar. The lambda captures x
// by value and passes it as the left factor.
template <class T>
ArrayDescriptor<T> arrayScaleInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                  const ArrayDescriptor<T>& a, T x) {
    detail::check(matchingSizes(res, a) != 0, detail::familyTexts<T>().matchingResA,
                  "Array times scalar require result of matching size");
    return mapInto(result, res, a, [x](T v) { return times(x, v); });
}

template <class T>
ArrayDescriptor<T> arrayNegateInto(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& res,
                                   const ArrayDescriptor<T>& a) {
    detail::check(matchingSizes(res, a) != 0, detail::familyTexts<T>().matchingResA,
                  "Negating a matrix require result of matching size");
    return mapInto(result, res, a, negated<T>);
}

// The new array takes its shape from a, so the result check in arrayAddInto compares like with
// like and a mismatch can come only from b.
template <class T>
ArrayDescriptor<T> arrayAdd(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                            const ArrayDescriptor<T>& b) {
    ArrayDescriptor<T> res;
    allocLike(&res, a);
    return arrayAddInto(result, res, a, b);
}

template <class T>
ArrayDescriptor<T> arraySubtract(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                 const ArrayDescriptor<T>& b) {
    ArrayDescriptor<T> res;
    allocLike(&res, a);
    return arraySubtractInto(result, res, a, b);
}

// Allocates first and leaves the loop to arrayScaleInto, so that both forms compute elements in
// the same way.
template <class T>
ArrayDescriptor<T> arrayScale(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a, T x) {
    ArrayDescriptor<T> res;
    allocLike(&res, a);
    return arrayScaleInto(result, res, a, x);
}

template <class T>
ArrayDescriptor<T> arrayNegate(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a) {
    ArrayDescriptor<T> res;
    allocLike(&res, a);
    return arrayNegateInto(result, res, a);
}

template <class T>
T arraySum(const ArrayDescriptor<T>& a) {
    return fold(a, T(0), plus<T>);
}

// Takes the magnitude before adding, so opposite signs do not cancel: 3 and -4 give 7, where
// arraySum gives -1.
template <class T>
T arraySumAbs(const ArrayDescriptor<T>& a) {
    return fold(a, T(0), [](T acc, T v) { return plus(acc, magnitude(v)); });
}

// Starts from 1, the neutral factor, which is therefore the product of an empty array.
template <class T>
T arrayProduct(const ArrayDescriptor<T>& a) {
    return fold(a, T(1), times<T>);
}

// Starts from lowest() because min() of a floating-point type is its smallest positive normal
// value, which would beat every negative element. An empty array returns that start value, and a
// NaN element is passed over since its comparison is false.
template <class T>
T arrayMax(const ArrayDescriptor<T>& a) {
    return fold(a, std::numeric_limits<T>::lowest(), [](T acc, T v) { return v > acc ? v : acc; });
}

// The mirror of arrayMax: an empty array returns the largest value of the type, and NaN elements
// are passed over.
template <class T>
T arrayMin(const ArrayDescriptor<T>& a) {
    return fold(a, std::numeric_limits<T>::max(), [](T acc, T v) { return v < acc ? v : acc; });
}

// One explicit instantiation per operation and family; other files see only
// the declarations.
#define MODELLIB_ARITHMETIC_FOR(T)                                                               \
    template ArrayDescriptor<T> arrayAddInto(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,    \
                                             const ArrayDescriptor<T>&,                         \
                                             const ArrayDescriptor<T>&);                        \
    template ArrayDescriptor<T> arraySubtractInto(                                              \
        ArrayDescriptor<T>*, const ArrayDescriptor<T>&, const ArrayDescriptor<T>&,              \
        const ArrayDescriptor<T>&);                                                             \
    template ArrayDescriptor<T> arrayScaleInto(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,  \
                                               const ArrayDescriptor<T>&, T);                   \
    template ArrayDescriptor<T> arrayNegateInto(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, \
                                                const ArrayDescriptor<T>&);                     \
    template ArrayDescriptor<T> arrayAdd(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,        \
                                         const ArrayDescriptor<T>&);                            \
    template ArrayDescriptor<T> arraySubtract(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,   \
                                              const ArrayDescriptor<T>&);                       \
    template ArrayDescriptor<T> arrayScale(ArrayDescriptor<T>*, const ArrayDescriptor<T>&, T);  \
    template ArrayDescriptor<T> arrayNegate(ArrayDescriptor<T>*, const ArrayDescriptor<T>&);    \
    template T arraySum(const ArrayDescriptor<T>&);                                             \
    template T arraySumAbs(const ArrayDescriptor<T>&);                                          \
    template T arrayProduct(const ArrayDescriptor<T>&);                                         \
    template T arrayMax(const ArrayDescriptor<T>&);                                             \
    template T arrayMin(const ArrayDescriptor<T>&);
// The template bodies are visible only here, so an element type without its own line fails to link
// when another file uses it. The lines must follow the definitions above.
MODELLIB_ARITHMETIC_FOR(double)
MODELLIB_ARITHMETIC_FOR(int)
#undef MODELLIB_ARITHMETIC_FOR

// --- Real members ---

RealArray RealAddInto(RealArray* result, RealArray res, RealArray a, RealArray b) {
    // The named functions take descriptors by value, so even when result points to the caller's
    // own operand, the copies used here do not change.
    return arrayAddInto(result, res, a, b);
}
RealArray RealSubtractInto(RealArray* result, RealArray res, RealArray a, RealArray b) {
    return arraySubtractInto(result, res, a, b);
}
RealArray RealScaleInto(RealArray* result, RealArray res, RealArray a, double x) {
    return arrayScaleInto(result, res, a, x);
}
RealArray RealNegateInto(RealArray* result, RealArray res, RealArray a) {
    return arrayNegateInto(result, res, a);
}
RealArray RealAdd(RealArray* result, RealArray a, RealArray b) { return arrayAdd(result, a, b); }
RealArray RealSubtract(RealArray* result, RealArray a, RealArray b) {
    return arraySubtract(result, a, b);
}
RealArray RealScale(RealArray* result, RealArray a, double x) { return arrayScale(result, a, x); }
RealArray RealNegate(RealArray* result, RealArray a) { return arrayNegate(result, a); }

RealArray RealScaleDiv(RealArray* result, RealArray a, double x) {
    // Only an exact zero is refused, which includes -0.0. The elements are multiplied by the
    // reciprocal instead of being divided, so x = 4 scales by 0.25, and for a divisor such as 3
    // the last digit can differ from a true division.
    detail::check(x != 0, "t!=0", "Division by zero in function RealScaleDiv");
    return arrayScale(result, a, 1 / x);
}

double RealSum(RealArray a) { return arraySum(a); }
double RealSumAbs(RealArray a) { return arraySumAbs(a); }
double RealMax(RealArray a) { return arrayMax(a); }
double RealMin(RealArray a) { return arrayMin(a); }
double RealProduct(RealArray a) { return arrayProduct(a); }

// Sums |a - b| / (|a| + 1), which is close to a relative difference for large values and to an
// absolute one near zero; the 1 also keeps the divisor from being 0. For a = {0, 9} and b = {0.5,
// 4} it gives 0.5 / 1 + 5 / 10 = 1. The scale comes from a, so swapping the arguments changes the
// result.
double RealDiff(RealArray a, RealArray b) {
    const int n = nrElements(a);
    // Compares element counts, not shapes: arrays of different shape are paired in storage order.
    detail::check(n == nrElements(b), "max_elem==RealNrElements(b)", "Diff");
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += magnitude((a.data[i] - b.data[i]) / (magnitude(a.data[i]) + 1));
    return sum;
}

// --- Integer members ---

IntegerArray IntegerAddInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                            IntegerArray b) {
    // Integer arrays run through the same templates and checks as real ones; only the element type
    // and the texts chosen by familyTexts differ.
    return arrayAddInto(result, res, a, b);
}
IntegerArray IntegerSubtractInto(IntegerArray* result, IntegerArray res, IntegerArray a,
                                 IntegerArray b) {
    return arraySubtractInto(result, res, a, b);
}
IntegerArray IntegerScaleInto(IntegerArray* result, IntegerArray res, IntegerArray a, int x) {
    return arrayScaleInto(result, res, a, x);
}
IntegerArray IntegerNegateInto(IntegerArray* result, IntegerArray res, IntegerArray a) {
    return arrayNegateInto(result, res, a);
}
IntegerArray IntegerAdd(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return arrayAdd(result, a, b);
}
IntegerArray IntegerSubtract(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return arraySubtract(result, a, b);
}
IntegerArray IntegerScale(IntegerArray* result, IntegerArray a, int x) {
    return arrayScale(result, a, x);
}
IntegerArray IntegerNegate(IntegerArray* result, IntegerArray a) { return arrayNegate(result, a); }
int IntegerSum(IntegerArray a) { return arraySum(a); }
int IntegerSumAbs(IntegerArray a) { return arraySumAbs(a); }
// For an empty array this is the smallest int, and IntegerMin gives the largest, so a caller has
// to rule out emptiness before using either as an element value.
int IntegerMax(IntegerArray a) { return arrayMax(a); }
int IntegerMin(IntegerArray a) { return arrayMin(a); }
int IntegerProduct(IntegerArray a) { return arrayProduct(a); }

// --- Boolean operations ---

IntegerArray BooleanAnd(IntegerArray* result, IntegerArray a, IntegerArray b) {
    // Logical, not bitwise: elements 2 and 1 give 1, where 2 & 1 would be 0.
    return booleanCombine(result, a, b, "and of arrays require arguments of matching size",
                          [](bool x, bool y) { return x && y; });
}
IntegerArray BooleanOr(IntegerArray* result, IntegerArray a, IntegerArray b) {
    return booleanCombine(result, a, b, "or of arrays require arguments of matching size",
                          [](bool x, bool y) { return x || y; });
}
// Maps 0 to 1 and every other value to 0, so applying it twice turns a 5 into 1. With one operand
// that also sets the shape, no size check is needed.
IntegerArray BooleanNot(IntegerArray* result, IntegerArray a) {
    IntegerArray res;
    allocLike(&res, a);
    const int n = nrElements(a);
    for (int i = 0; i < n; ++i) res.data[i] = a.data[i] == 0 ? 1 : 0;
    *result = res;
    return res;
}

}  // namespace modellib
