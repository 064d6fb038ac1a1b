/*
 * Copies one field out of each record of a flat record array into a new temporary array, and
 * formats enumeration names. The exported slice functions only choose the element type: fieldSlice
 * handles values stored in the record itself, arrayFieldSlice handles descriptors that point to
 * their elements. Both build the result's sizes with leadingSizes, locate the records with
 * recordsOf and read through Records::field at a byte offset, which is not checked against the
 * record length.
 */
#include "modellib/record_slices.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "modellib/array_construction.h"
#include "modellib/arrays_impl.h"

namespace modellib {
namespace {

constexpr std::ptrdiff_t kWordBytes = 8;

template <class T>
constexpr const char* homogeneityCondition() {
    if constexpr (std::is_same_v<T, double>)
        return "RealMatchingSizes(elemi,elem)";
    else if constexpr (std::is_same_v<T, int>)
        return "IntegerMatchingSizes(elemi,elem)";
    else
        return "StringMatchingSizes(elemi,elem)";
}

// The records of a record array: where they start, how long each is.
struct Records {
    const unsigned char* first;
    std::ptrdiff_t bytes;  // one record
    int count;

    // Record r starts at r * bytes: with 24-byte records, r = 2 and offset 8 read from byte 56.
    // memcpy is used because the storage is typed as double and may not be accessed as an int or a
    // pointer.
    template <class V>
    V field(int r, int offset) const {
        V v;
        std::memcpy(&v, first + r * bytes + offset, sizeof v);
        return v;
    }
};

Records recordsOf(const RealArray& a) {
    // A record of no words holds no field, and the record count would divide
    // by 0; without dimensions there is no record length at all.
    detail::check(a.ndims > 0 && a.dims[a.ndims - 1] > 0, "a.ndims>0 && a.dims[a.ndims-1]>0",
                  "Error in record logic");
    const int length = a.dims[a.ndims - 1];
    // Sizes {2, 3, 4} give 24 / 4 = 6 records of 32 bytes.
    return {reinterpret_cast<const unsigned char*>(a.data), length * kWordBytes,
            nrElements(a) / length};
}

// Result dims: a's leading sizes, then extra.
int* leadingSizes(const RealArray& a, int extraCount, const int* extra) {
    int* dims = SizeAllocate(a.ndims - 1 + extraCount);
    for (int k = 0; k < a.ndims - 1; ++k) dims[k] = a.dims[k];
    for (int k = 0; k < extraCount; ++k) dims[a.ndims - 1 + k] = extra[k];
    return dims;
}

template <class T>
ArrayDescriptor<T> fieldSlice(ArrayDescriptor<T>* result, const RealArray& a, int offset) {
    ArrayDescriptor<T> r;
    r.dims = leadingSizes(a, 0, nullptr);  // refuses a.ndims < 1 before a size is read
    r.ndims = a.ndims - 1;
    const Records records = recordsOf(a);
    r.data = poolAllocate<T>(records.count);
    for (int i = 0; i < records.count; ++i) r.data[i] = records.field<T>(i, offset);
    *result = r;
    return r;
}

template <class T>
ArrayDescriptor<T> arrayFieldSlice(ArrayDescriptor<T>* result, const RealArray& a, int offset) {
    // Record 0 supplies the field's shape, so there must be one to read.
    detail::check(nrElements(a) > 0, "RealNrElements(a)>0",
                  "Can only make record slices of non-empty arrays");
    const Records records = recordsOf(a);
    const auto first = records.field<ArrayDescriptor<T>>(0, offset);
    const int fieldDims = first.ndims > 0 ? first.ndims : 0;
    ArrayDescriptor<T> r;
    r.ndims = a.ndims - 1 + fieldDims;
    r.dims = leadingSizes(a, fieldDims, first.dims);
    const int n = nrElements(first);
    const std::int64_t total = detail::allocationCount(r.ndims, r.dims);
    // Leading sizes {2, 3} and a field of size {4} give 24 elements, 4 for each of 6 records.
    // Equality here means that the copies below fill r.data exactly.
    detail::check(total == static_cast<std::int64_t>(n) * records.count, "lenTemp==lenA*lenElem",
                  "Consistency");
    r.data = poolAllocate<T>(total);
    for (int i = 0; i < records.count; ++i) {
        const auto f = records.field<ArrayDescriptor<T>>(i, offset);
        // This must precede the copy, which takes n elements from f whatever its own sizes are; a
        // smaller field would be read past its end.
        detail::check(matchingSizes(f, first) != 0, homogeneityCondition<T>(),
                      "Can only slice homogenous record arrays");
        // Record i fills the n elements from i * n on, which keeps the row-major order. The cast
        // comes before the product so that it is not computed in int.
        std::copy_n(f.data, n, r.data + static_cast<std::ptrdiff_t>(i) * n);
    }
    *result = r;
    return r;
}

}  // namespace

IntegerArray RecordArraySizes(IntegerArray* result, RealArray a) {
    IntegerArray b = RealSizes(a);
    detail::check(b.ndims > 0 && b.dims[0] > 0, "b.ndims>0 && b.dims[0]>0",
                  "Error in record logic");
    // Shortening the vector by one drops its last entry, the record length: sizes {2, 3, 4} become
    // {2, 3}.
    --b.dims[0];
    *result = b;
    return b;
}

RealArray RealRecordFieldSlice(RealArray* result, RealArray a, int offset) {
    return fieldSlice(result, a, offset);
}
IntegerArray IntegerRecordFieldSlice(IntegerArray* result, RealArray a, int offset) {
    return fieldSlice(result, a, offset);
}
StringArray StringRecordFieldSlice(StringArray* result, RealArray a, int offset) {
    return fieldSlice(result, a, offset);
}
RealArray RealRecordArrayFieldSlice(RealArray* result, RealArray a, int offset) {
    return arrayFieldSlice(result, a, offset);
}
IntegerArray IntegerRecordArrayFieldSlice(IntegerArray* result, RealArray a, int offset) {
    return arrayFieldSlice(result, a, offset);
}
StringArray StringRecordArrayFieldSlice(StringArray* result, RealArray a, int offset) {
    return arrayFieldSlice(result, a, offset);
}

const char* EnumerationString(int x, int leftJustified, int minwidth, StringArray names) {
    // The width is checked by its magnitude: a negative one pads on the right
    // just as far.
    const std::int64_t width = minwidth < 0 ? -static_cast<std::int64_t>(minwidth) : minwidth;
    detail::check(width < 40, "minwidth<40", "");
    detail::check(names.ndims == 1 && x >= 1 && x <= names.dims[0],
                  "names.ndims==1 && x>=1 && x<=names.dims[0]", "");
    const char* name = nonNullString(names.data[x - 1]);
    // printf takes a negative width as left justification: minwidth -5 turns "ab" into "ab" and
    // three blanks even when leftJustified is 0.
    const auto format = [&](char* to, std::size_t size) {
        return leftJustified == 0 ? std::snprintf(to, size, "%*s", minwidth, name)
                                  : std::snprintf(to, size, "%-*s", minwidth, name);
    };
    // Sized by the formatted length, so a long name comes back whole.
    const int length = format(nullptr, 0);
    char* text = allocSimpleString(length);
    // The count from snprintf leaves out the terminating NUL, so the buffer size is one more;
    // without it the last character would be cut.
    format(text, static_cast<std::size_t>(length) + 1);
    return text;
}

}  // namespace modellib
