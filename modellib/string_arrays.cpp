/*
 * Gives String arrays their typed entry points by forwarding to templates shared over the element
 * type, and adds an element-wise when for Boolean arrays. The variadic functions open their
 * argument list and pass it to a helper that reads it. The ListEnd object made right after
 * va_start lives until the function returns, so it outlasts the helper's reading; keep that order
 * in new functions.
 */
#include "modellib/string_arrays.h"

#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "modellib/arrays_impl.h"

namespace modellib {

int StringMatchingSizes(StringArray a, StringArray b) { return matchingSizes(a, b); }
int StringNrElements(StringArray a) { return nrElements(a); }
StringArray StringMakeDims(StringArray* d, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return makeDimsFromList(d, n, ap, false);
}

StringArray StringArrayCreate(StringArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return StringArrayCreateFromList(result, n, ap);
}
// For callers that already hold an open list. Closing sizes stays their task, and they must not
// read on from it after the call.
StringArray StringArrayCreateFromList(StringArray* result, int n, va_list sizes) {
    return arrayCreateFromList(result, n, sizes, false);
}
StringArray StringAllocLike(StringArray* result, StringArray a) { return allocLike(result, a); }
StringArray StringAllocMatrix(StringArray* result, int r, int c) {
    return allocMatrix(result, r, c);
}
StringArray StringAllocVector(StringArray* result, int n) { return allocVector(result, n); }

// The list carries neither a count nor types, so the caller must pass one int index for each
// dimension of a.
String StringElement(StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return *elementAddressFromList(a, ap);
}
// The value comes first because the indices, whose number varies, have to be the last arguments.
String* StringSetElement(String s, StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    *elementAddressFromList(a, ap) = s;
    return a.data;
}
int StringSize(StringArray a, int i) { return sizeOf(a.ndims, a.dims, i); }
IntegerArray StringSizes(StringArray a) { return sizesVector(a.ndims, a.dims); }

void StringPrint(StringArray a) {
    kernel::printInteger("Dims: ", a.ndims);
    for (int k = 0; k < a.ndims; ++k) kernel::printInteger(" ", a.dims[k]);
    const int count = nrElements(a);
    // Elements are printed in storage order. New ones from the temporary pool are not set, hence
    // the detour through nonNullString before the text is output.
    for (int i = 0; i < count; ++i) kernel::messageLine(nonNullString(a.data[i]));
}

void StringAssign(StringArray a, StringArray b) { arrayAssign(a, b); }
StringArray StringArrayOfArrays(StringArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return arrayOfArraysFromList<String>(result, n, ap);
}
StringArray StringVector(StringArray* result, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return vectorFromList(result, n, ap);
}
StringArray StringCat(StringArray* result, int k, int n, ...) {
    va_list ap;
    // The list begins after n, so the arrays to join follow it and k is not part of the list.
    va_start(ap, n);
    detail::ListEnd end(ap);
    return catFromList<String>(result, k, n, ap);
}
StringArray StringPromote(StringArray* result, StringArray a, int n) {
    return promote(result, a, n);
}
StringArray StringPromoteScalar(StringArray* result, String x, int n) {
    return promoteScalar(result, x, n);
}
StringArray StringCopy(StringArray* result, StringArray a) { return arrayCopy(result, a); }
StringArray StringFill(StringArray* result, StringArray a, String x) {
    return arrayFill(result, a, x);
}
StringArray StringFillNew(StringArray* result, String x, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillNewFromList(result, x, n, ap);
}
StringArray StringFillArray(StringArray* result, StringArray v, int n, ...) {
    va_list ap;
    va_start(ap, n);
    detail::ListEnd end(ap);
    return fillArrayFromList(result, v, n, ap);
}
String StringScalar(StringArray a) { return scalar(a); }
StringArray StringToVector(StringArray* result, StringArray a) { return toVector(result, a); }
StringArray StringToMatrix(StringArray* result, StringArray a) { return toMatrix(result, a); }

// For example, cond {0, 1, 1} and other {1, 1, 0} with active 1 give res {1, 0, unchanged}, set
// *fired to 1 and return 1. With active 0 only the first element is written and the result is 0.
int BooleanArrayWhen(IntegerArray cond, IntegerArray other, IntegerArray res, int active,
                     int* fired) {
    // Only cond and other are compared; res must have room for as many elements as cond.
    detail::check(matchingSizes(cond, other) != 0, "IntegerMatchingSizes(cond,eval)",
                  "Internal error in array when.");
    const int count = nrElements(cond);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (cond.data[i] == 0) {
            // This happens whatever active is, so a condition that has become false is recorded
            // even in calls where nothing may fire.
            res.data[i] = 1;
        } else if (active != 0 && other.data[i] != 0) {
            *fired = 1;
            res.data[i] = 0;
            result = 1;
        }
    }
    // *fired is set but not cleared here, so one flag can collect several calls and the caller has
    // to initialise it; the return value covers this call alone.
    return result;
}

}  // namespace modellib
