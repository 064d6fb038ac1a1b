#pragma once
// The String members of the array operations, and the element-wise when of
// Boolean arrays. A String array holds pointers to NUL-terminated texts; every
// operation copies pointers, never the texts, so results share their strings
// with their sources. Sizes, indices and values are variadic arguments as for
// the Real members (modellib/array_construction.h), with the same checks and
// texts; new elements come from the temporary String pool and are not set.

#include <cstdarg>

#include "modellib/array_construction.h"
#include "modellib/array_descriptors.h"

namespace modellib {

int StringMatchingSizes(StringArray a, StringArray b);
int StringNrElements(StringArray a);
StringArray StringMakeDims(StringArray* d, int n, ...);

StringArray StringArrayCreate(StringArray* result, int n, ...);
StringArray StringArrayCreateFromList(StringArray* result, int n, va_list sizes);
StringArray StringAllocLike(StringArray* result, StringArray a);
StringArray StringAllocMatrix(StringArray* result, int r, int c);
StringArray StringAllocVector(StringArray* result, int n);

String StringElement(StringArray a, ...);
// Stores the pointer s at the listed indices; returns a's element vector.
String* StringSetElement(String s, StringArray a, ...);
int StringSize(StringArray a, int i);
IntegerArray StringSizes(StringArray a);
// "Dims: " and the size lines as for Real arrays, then one information line
// per element: the text as it stands.
void StringPrint(StringArray a);

void StringAssign(StringArray a, StringArray b);
StringArray StringArrayOfArrays(StringArray* result, int n, ...);
StringArray StringVector(StringArray* result, int n, ...);
StringArray StringCat(StringArray* result, int k, int n, ...);
StringArray StringPromote(StringArray* result, StringArray a, int n);
StringArray StringPromoteScalar(StringArray* result, String x, int n);
StringArray StringCopy(StringArray* result, StringArray a);
StringArray StringFill(StringArray* result, StringArray a, String x);
StringArray StringFillNew(StringArray* result, String x, int n, ...);
StringArray StringFillArray(StringArray* result, StringArray v, int n, ...);
String StringScalar(StringArray a);
StringArray StringToVector(StringArray* result, StringArray a);
StringArray StringToMatrix(StringArray* result, StringArray a);

// Element-wise when over Boolean (Integer) arrays of equal sizes: an element
// whose cond is 0 gets res 1; one whose cond and other are set while active is
// nonzero gets res 0 and sets *fired. Returns 1 when an element fired, else 0;
// other elements leave res alone. Unequal sizes fail the array assertion.
int BooleanArrayWhen(IntegerArray cond, IntegerArray other, IntegerArray res, int active,
                     int* fired);

}  // namespace modellib
