#pragma once
// Record slices: arrays of records are flat blocks of 8-byte words, described
// by an array whose last size is the record length in words. A slice takes
// the field at a byte offset from every record (row-major over the leading
// sizes) into an ordinary array. Also the padded text of an enumeration value.
// Failures raise a model assertion.

#include "modellib/array_descriptors.h"

namespace modellib {

// a's sizes without the record length, as a new temporary Integer vector.
IntegerArray RecordArraySizes(IntegerArray* result, RealArray a);

// A scalar field (double, int or string pointer) of every record; the result
// has a's leading sizes. The field is not checked; an array without a record
// length (no dimensions, or a last size below 1) raises "Error in record
// logic".
RealArray RealRecordFieldSlice(RealArray* result, RealArray a, int offset);
IntegerArray IntegerRecordFieldSlice(IntegerArray* result, RealArray a, int offset);
StringArray StringRecordFieldSlice(StringArray* result, RealArray a, int offset);

// An array-valued field (a descriptor at the offset) of every record: the
// leading sizes followed by the field's sizes, which must agree in every
// record.
RealArray RealRecordArrayFieldSlice(RealArray* result, RealArray a, int offset);
IntegerArray IntegerRecordArrayFieldSlice(IntegerArray* result, RealArray a, int offset);
StringArray StringRecordArrayFieldSlice(StringArray* result, RealArray a, int offset);

// Name x (1-based) of the String vector names, padded with blanks to
// |minwidth| characters: on the left when leftJustified is 0, else on the
// right (a negative minwidth pads on the right). |minwidth| must be below 40.
// The text, whatever the name's length, is a new temporary simple string.
const char* EnumerationString(int x, int leftJustified, int minwidth, StringArray names);

}  // namespace modellib
