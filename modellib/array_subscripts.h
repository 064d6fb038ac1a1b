#pragma once
// Subscripted reads and assignments of arrays. The subscripts follow the fixed
// arguments as a coded variadic list: per dimension a code and its values
// (one int argument each; an index vector as a pointer to its descriptor),
// ended by kSubscriptEnd. Dimensions after the last subscript are taken whole.
//
// A read makes a new temporary array of the selected elements; an assignment
// copies the source first (so source and target may share storage) and checks
// every subscript before it writes anything. Failures raise a model assertion.

#include <cstdarg>
#include <cstddef>

#include "modellib/array_descriptors.h"

namespace modellib {

inline constexpr int kSubscriptColon = 0;      // the whole dimension; no values
inline constexpr int kSubscriptRange = 1;      // start, stop (step 1)
inline constexpr int kSubscriptStepRange = 2;  // start, step, stop
inline constexpr int kSubscriptVector = 3;     // const IntegerArray*: 1-based indices
inline constexpr int kSubscriptIndex = 4;      // index; drops the dimension
inline constexpr int kSubscriptEnd = 5;

// One decoded subscript.
struct SubscriptRecord {
    int code = kSubscriptEnd;
    int start = 0;  // ranges
    int step = 1;
    int stop = 0;
    IntegerArray vector;  // a copy of the index vector's descriptor
    int index = 0;        // single index
};

// The table a subscripting call decodes into, in its own frame.
inline constexpr int kSubscriptTableSize = 100;

// Reads the list up to and including its end code into records; record i is
// stored only while i + 4 < capacity ("Out of memory for va_list"), so a table
// of 100 takes at most 95 subscripts. An unknown code raises an assertion.
// Returns records.
SubscriptRecord* decodeSubscripts(va_list* list, SubscriptRecord* records, int capacity);

// Elements of a range start:step:stop: floor((stop - start) / step) + 1 in
// exact integers, 0 when not positive. A step of 0 raises "range requires
// non-zero stride".
int subscriptRangeCount(int start, int step, int stop);

// --- the templates (T = double, int or String) ---

template <class T>
ArrayDescriptor<T> subscriptFromList(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     va_list list);
template <class T>
void subscriptAssignFromList(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& out,
                             va_list list);
// The recursive copies: p and q are block positions in out and src, od and sd
// their current dimensions, L the trailing block length.
template <class T>
void gatherStep(const ArrayDescriptor<T>& out, std::ptrdiff_t p, int od,
                const ArrayDescriptor<T>& src, std::ptrdiff_t q, int sd, int L,
                const SubscriptRecord* record);
template <class T>
void scatterStep(const ArrayDescriptor<T>& out, std::ptrdiff_t p, int od,
                 const ArrayDescriptor<T>& src, std::ptrdiff_t q, int sd, int L,
                 const SubscriptRecord* record);

// --- the members: a[subscripts] and out[subscripts] = a ---

RealArray RealSubscript(RealArray* result, RealArray a, ...);
void RealSubscriptAssign(RealArray a, RealArray out, ...);
void RealGatherStep(RealArray out, int p, int od, RealArray src, int q, int sd, int L,
                    const SubscriptRecord* record);
void RealScatterStep(RealArray out, int p, int od, RealArray src, int q, int sd, int L,
                     const SubscriptRecord* record);

IntegerArray IntegerSubscript(IntegerArray* result, IntegerArray a, ...);
void IntegerSubscriptAssign(IntegerArray a, IntegerArray out, ...);
void IntegerGatherStep(IntegerArray out, int p, int od, IntegerArray src, int q, int sd, int L,
                       const SubscriptRecord* record);
void IntegerScatterStep(IntegerArray out, int p, int od, IntegerArray src, int q, int sd, int L,
                        const SubscriptRecord* record);

// String elements are pointers; the texts are shared, not copied.
StringArray StringSubscript(StringArray* result, StringArray a, ...);
void StringSubscriptAssign(StringArray a, StringArray out, ...);
void StringGatherStep(StringArray out, int p, int od, StringArray src, int q, int sd, int L,
                      const SubscriptRecord* record);
void StringScatterStep(StringArray out, int p, int od, StringArray src, int q, int sd, int L,
                       const SubscriptRecord* record);

}  // namespace modellib
