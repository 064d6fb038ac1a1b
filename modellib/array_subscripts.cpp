/*
 * Variadic subscript lists are turned into array reads and assignments for three element types. A
 * call walks its argument list several times, each time on a fresh copy: first to check the
 * subscripts against the sizes, then to decode them into a table on the stack. A recursive copy
 * follows that table, one record per level, and moves a contiguous block when it meets the end
 * record. The recursion does no bounds checks of its own, so it must run only after the checking
 * passes. Reads take their result from the temporary pools, and the named functions at the end
 * only wrap the templates.
 */
#include "modellib/array_subscripts.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "modellib/array_construction.h"
#include "modellib/arrays_impl.h"

namespace modellib {
namespace {

using std::ptrdiff_t;

[[noreturn]] void unknownCode() {
    // Reading on would take the following arguments with the wrong types.
    detail::raiseAssertion("(code>=0)&&(code<=5)",
                           "Internal error in subscripting: unknown subscript code");
}

// Reads one code and its values.
SubscriptRecord readSubscript(va_list* list) {
    // The values must be taken in exactly the order and types the caller passed them, since a
    // variadic list carries no type information. Each va_arg is a separate statement, which fixes
    // that order.
    SubscriptRecord s;
    s.code = va_arg(*list, int);
    switch (s.code) {
        case kSubscriptColon:
        case kSubscriptEnd:
            break;
        case kSubscriptRange:
            s.start = va_arg(*list, int);
            // This form carries no step in the list, so the step is filled in here and later code
            // can treat both range codes alike.
            s.step = 1;
            s.stop = va_arg(*list, int);
            break;
        case kSubscriptStepRange:
            s.start = va_arg(*list, int);
            s.step = va_arg(*list, int);
            s.stop = va_arg(*list, int);
            break;
        case kSubscriptVector:
            // Only the descriptor is copied; its dims and data pointers still refer to the
            // caller's index vector, which must stay valid until the copy is done.
            s.vector = *va_arg(*list, const IntegerArray*);
            break;
        case kSubscriptIndex:
            s.index = va_arg(*list, int);
            break;
        default:
            unknownCode();
    }
    return s;
}

// A copy of the caller's list for one pass over it, ended with the pass.
class ListPass {
public:
    // Reading a va_list consumes it. Working on a copy leaves the caller's list at its first
    // subscript, so that the next pass can start there again.
    explicit ListPass(va_list list) { va_copy(list_, list); }
    ~ListPass() { va_end(list_); }
    ListPass(const ListPass&) = delete;
    ListPass& operator=(const ListPass&) = delete;
    SubscriptRecord next() { return readSubscript(&list_); }
    va_list* list() { return &list_; }

private:
    va_list list_;
};

// Subscripts are 1-based: for size 3 the values 1, 2 and 3 pass, and for size 0 none does.
bool inside(int i, int size) { return i >= 1 && i <= size; }

}  // namespace

// The end record is stored too, and gatherStep and scatterStep rely on it to stop. The capacity
// check comes before each store, so a list that is too long raises the assertion without writing
// past the table.
SubscriptRecord* decodeSubscripts(va_list* list, SubscriptRecord* records, int capacity) {
    for (int i = 0;; ++i) {
        detail::check(i + 4 < capacity, "i+4<num_VA_handler", "Out of memory for va_list");
        records[i] = readSubscript(list);
        if (records[i].code == kSubscriptEnd) return records;
    }
}

int subscriptRangeCount(int start, int step, int stop) {
    detail::check(step != 0, "stride!=0", "range requires non-zero stride");
    // The difference is taken in 64 bits because stop - start can exceed the int range, for
    // example with a large positive stop and a large negative start.
    const std::int64_t diff = static_cast<std::int64_t>(stop) - start;
    std::int64_t steps = diff / step;
    // Division in C++ truncates toward zero, which would give one element too many for some empty
    // ranges. For 5:2:4, diff is -1 and -1 / 2 gives 0; the signs differ and a remainder is left,
    // so steps becomes -1 and the count 0. For 1:2:6, 5 / 2 gives 2 with equal signs, so the count
    // is 3 (elements 1, 3, 5).
    if (diff % step != 0 && (diff < 0) != (step < 0)) --steps;  // floor, not truncation
    const std::int64_t count = steps + 1;
    // A count past INT_MAX cannot fit any dimension; its range check fails.
    return count <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(count, INT_MAX));
}

// Works in three passes: count the subscripts and the remaining dimensions, check each subscript
// while filling in the result's sizes, then decode the table for the copy. The sizes must be
// complete before the data can be allocated, and *result is written only once everything has
// succeeded.
template <class T>
ArrayDescriptor<T> subscriptFromList(ArrayDescriptor<T>* result, const ArrayDescriptor<T>& a,
                                     va_list list) {
    const ArrayDescriptor<T> source = a;
    int nargs = 0;
    int ndims = source.ndims;
    {
        ListPass pass(list);
        for (SubscriptRecord s = pass.next(); s.code != kSubscriptEnd; s = pass.next()) {
            ++nargs;
            if (s.code == kSubscriptIndex) {
                // Each single index removes one dimension from the result. With more indices than
                // dimensions this check fires before the one on nargs below.
                detail::check(ndims > 0, "ndims>0", "Internal error in subscriptring of array");
                --ndims;
            }
        }
    }
    // Must precede the second pass, which reads source.dims[ad] for each subscript without a
    // further check.
    detail::check(nargs <= source.ndims, "nargs<=a.ndims", "Too many subscripts for array");

    ArrayDescriptor<T> r;
    r.ndims = ndims;
    // When every dimension is indexed away, ndims is 0: no sizes are stored, and the element count
    // of an empty product is 1, so the result holds a single element.
    r.dims = SizeAllocate(ndims);
    int od = 0;
    {
        ListPass pass(list);
        int ad = 0;
        for (SubscriptRecord s = pass.next(); s.code != kSubscriptEnd; s = pass.next(), ++ad) {
            const int size = source.dims[ad];
            switch (s.code) {
                case kSubscriptColon:
                    r.dims[od++] = size;
                    break;
                case kSubscriptRange:
                case kSubscriptStepRange: {
                    const int count = subscriptRangeCount(s.start, s.step, s.stop);
                    // An empty range such as 1:0 is accepted whatever the size is, even 0. For a
                    // non-empty range it is enough to test both ends, since the other elements lie
                    // between them.
                    if (count > 0) {
                        detail::check(inside(s.start, size), "(start>=1)&&(start<=a.dims[a_dim])",
                                      "Range subscripting: start out of range");
                        // The stop itself must lie inside, also when the last
                        // element reached is smaller.
                        detail::check(inside(s.stop, size), "(stop >=1)&&(stop <=a.dims[a_dim])",
                                      "Range subscripting: end out of range");
                    }
                    r.dims[od++] = count;
                    break;
                }
                case kSubscriptVector: {
                    const IntegerArray& v = s.vector;
                    detail::check(v.ndims == 1, "v.ndims==1",
                                  "Array subscripting: only vectors (and scalars) allowed as "
                                  "indicies");
                    r.dims[od++] = v.dims[0];
                    // gatherStep uses these values directly as offsets, so each one is checked
                    // here. Repeated indices are allowed and repeat the element in the result.
                    for (int i = 0; i < v.dims[0]; ++i) {
                        detail::check(inside(v.data[i], size),
                                      "(v.data[i]>=1)&&(v.data[i]<=a.dims[a_dim])",
                                      "Array subscripting: vector index out of range");
                    }
                    break;
                }
                default:  // kSubscriptIndex
                    detail::check(inside(s.index, size), "(i>=1)&&(i<=a.dims[a_dim])",
                                  "Array subscripting: scalar index out of range");
                    break;
            }
        }
    }
    // Dimensions without a subscript keep their sizes. Their elements lie contiguously and are
    // copied as one block: for a 2x3x4 array with the single subscript 2, the result is 3x4 and
    // block is 12.
    for (int ad = nargs; ad < source.ndims; ++ad) r.dims[od++] = source.dims[ad];
    const int block = productOfSizes(source.ndims - nargs, source.dims + nargs);
    // The count comes from the result's sizes, not the source's: repeated vector indices can make
    // the result larger than the source. A product too large for int arrives as -1, which the pool
    // refuses.
    r.data = poolAllocate<T>(detail::allocationCount(r.ndims, r.dims));

    // The recursion visits the later records again for each element of an outer dimension, which a
    // forward-only va_list cannot offer; hence the table.
    SubscriptRecord table[kSubscriptTableSize];
    {
        ListPass pass(list);
        decodeSubscripts(pass.list(), table, kSubscriptTableSize);
    }
    if (nrElements(r) > 0) gatherStep(r, 0, 0, source, 0, 0, block, table);
    *result = r;
    return r;
}

// Two cursors run through the list together: od over the target's dimensions and ad over the
// source's. A range, colon or vector advances both, while a single index advances only od, because
// the source has no such dimension.
template <class T>
void subscriptAssignFromList(const ArrayDescriptor<T>& a, const ArrayDescriptor<T>& out,
                             va_list list) {
    ArrayDescriptor<T> c;
    arrayCopy(&c, a);
    const ArrayDescriptor<T> target = out;
    int od = 0;
    int ad = 0;
    int block = 1;
    {
        ListPass pass(list);
        for (SubscriptRecord s = pass.next();; s = pass.next()) {
            if (s.code == kSubscriptEnd) {
                // What is left after the last subscript must match in number and size. Assigning a
                // 3x4 source to a 2x3x4 target with one index gives 2 - 0 == 3 - 1, and then 3 and
                // 4 are compared.
                detail::check(c.ndims - ad == target.ndims - od, "a.ndims-a_dim==out.ndims-out_dim",
                              "Assignment array subscripting: unequal number of dimensions");
                for (int i = ad; i < c.ndims; ++i) {
                    detail::check(c.dims[i] == target.dims[(i - ad) + od],
                                  "a.dims[i]==out.dims[(i-a_dim)+out_dim]",
                                  "Internal error in subscripting");
                }
                // Can be computed only here, where ad has its final value. The target's trailing
                // sizes were just found equal, so the same block length serves both sides.
                block = productOfSizes(c.ndims - ad, c.dims + ad);
                break;
            }
            switch (s.code) {
                case kSubscriptColon:
                    detail::check(od < target.ndims, "out_dim<out.ndims",
                                  "Internal error in subscripting (:)");
                    // Guards the read of c.dims[ad] below: a list may hold more subscripts than
                    // the source has dimensions.
                    detail::check(ad < c.ndims, "a_dim<a.ndims",
                                  "Internal error in subscripting (:)");
                    detail::check(
                        target.dims[od] == c.dims[ad], "out.dims[out_dim]==a.dims[a_dim]",
                        "Assignment array subscripting: A[:]=B must have identical sizes");
                    ++od;
                    ++ad;
                    break;
                case kSubscriptRange:
                case kSubscriptStepRange: {
                    detail::check(od < target.ndims, "out_dim<out.ndims",
                                  "Internal error in subscripting: range");
                    detail::check(ad < c.ndims, "a_dim<a.ndims",
                                  "Internal error in subscripting: range ");
                    const int size = target.dims[od];
                    const int count = subscriptRangeCount(s.start, s.step, s.stop);
                    if (count > 0) {
                        detail::check(
                            inside(s.start, size), "(start>=1)&&(start<=out.dims[out_dim])",
                            "Assignment array subscripting: start of range out of bounds");
                        detail::check(inside(s.stop, size), "(stop>=1)&&(stop<=out.dims[out_dim])",
                                      "Assignment array subscripting: end of range out of bounds");
                    }
                    // Also for an empty range: the copy runs over the source's
                    // size, so a larger source would write unchecked places.
                    detail::check(count == c.dims[ad], "a.dims[a_dim]==num",
                                  "Assignment array subscripting: A[a:b]=B must have identical "
                                  "sizes");
                    ++od;
                    ++ad;
                    break;
                }
                case kSubscriptVector: {
                    detail::check(od < target.ndims, "out_dim<out.ndims",
                                  "Internal error in vector subscripting");
                    detail::check(ad < c.ndims, "a_dim<a.ndims",
                                  "Internal error in vector subscripting");
                    const IntegerArray& v = s.vector;
                    detail::check(v.ndims == 1, "v.ndims==1",
                                  "Assignment array subscripting: array index must be a vector");
                    // scatterStep loops over the vector's length while it reads the source, so a
                    // longer vector would read past the source's dimension.
                    detail::check(c.dims[ad] == v.dims[0], "a.dims[a_dim]==v.dims[0]",
                                  "Assignment array subscripting: A[vect]=B must have identical "
                                  "sizes");
                    // Duplicate indices pass this check. The copy runs in ascending order, so the
                    // last source element given for a place is the one that remains.
                    for (int i = 0; i < v.dims[0]; ++i) {
                        detail::check(inside(v.data[i], target.dims[od]),
                                      "(v.data[i]>=1)&&(v.data[i]<=out.dims[out_dim])",
                                      "Assignment array subscripting: vector index out of bounds");
                    }
                    ++od;
                    ++ad;
                    break;
                }
                default:  // kSubscriptIndex
                    detail::check(od < target.ndims, "out_dim<out.ndims",
                                  "Internal error in scalar subscripting");
                    detail::check(inside(s.index, target.dims[od]),
                                  "(i>=1)&&(i<=out.dims[out_dim])",
                                  "Assignment array subscripting: scalar index out of bounds");
                    ++od;
                    break;
            }
        }
    }

    SubscriptRecord table[kSubscriptTableSize];
    {
        ListPass pass(list);
        decodeSubscripts(pass.list(), table, kSubscriptTableSize);
    }
    // Reached only after the whole list has passed its checks, so a failed subscript leaves the
    // target untouched.
    if (nrElements(c) > 0) scatterStep(target, 0, 0, c, 0, 0, block, table);
}

// Builds row-major positions one dimension at a time: position = position * size + offset. For a
// 2x3 source read with (2, :), the index turns q into 0 * 2 + 2 - 1 = 1 and leaves p at 0; the
// colon then gives q = 3, 4, 5 and p = 0, 1, 2. With L = 1, the end record copies one element for
// each pair.
template <class T>
void gatherStep(const ArrayDescriptor<T>& out, ptrdiff_t p, int od, const ArrayDescriptor<T>& src,
                ptrdiff_t q, int sd, int L, const SubscriptRecord* record) {
    const SubscriptRecord& s = *record;
    switch (s.code) {
        case kSubscriptColon: {
            const int size = src.dims[sd];
            for (int i = 0; i < size; ++i)
                gatherStep(out, p * size + i, od + 1, src, q * size + i, sd + 1, L, record + 1);
            return;
        }
        case kSubscriptRange:
        case kSubscriptStepRange: {
            const int count = out.dims[od];
            const int size = src.dims[sd];
            // The result is packed, so p is scaled by the count, while q is scaled by the full
            // source size. For 5:-2:1 on a size of 5 the source offsets are 4, 2, 0.
            for (int i = 0; i < count; ++i) {
                gatherStep(out, p * count + i, od + 1, src,
                           q * size + s.start - 1 + static_cast<ptrdiff_t>(i) * s.step, sd + 1, L,
                           record + 1);
            }
            return;
        }
        case kSubscriptVector: {
            const int count = out.dims[od];
            const int size = src.dims[sd];
            for (int i = 0; i < count; ++i) {
                gatherStep(out, p * count + i, od + 1, src, q * size + s.vector.data[i] - 1, sd + 1,
                           L, record + 1);
            }
            return;
        }
        case kSubscriptIndex:
            // The result has no dimension for a single index, so p and od stay as they are and
            // only the source position moves on.
            gatherStep(out, p, od, src, q * src.dims[sd] + s.index - 1, sd + 1, L, record + 1);
            return;
        case kSubscriptEnd:
            // p and q count blocks, not elements, hence the factor L on both sides.
            std::copy_n(src.data + q * L, L, out.data + p * L);
            return;
        default:
            unknownCode();
    }
}

// The mirror of gatherStep: here the subscripts select places in out, and src is read densely from
// its start. Elements of out that no subscript selects keep their values.
template <class T>
void scatterStep(const ArrayDescriptor<T>& out, ptrdiff_t p, int od, const ArrayDescriptor<T>& src,
                 ptrdiff_t q, int sd, int L, const SubscriptRecord* record) {
    const SubscriptRecord& s = *record;
    switch (s.code) {
        case kSubscriptColon: {
            const int size = src.dims[sd];
            for (int i = 0; i < size; ++i)
                scatterStep(out, p * size + i, od + 1, src, q * size + i, sd + 1, L, record + 1);
            return;
        }
        case kSubscriptRange:
        case kSubscriptStepRange: {
            const int count = src.dims[sd];
            const int size = out.dims[od];
            for (int i = 0; i < count; ++i) {
                // For 2:2:4 on a target dimension of size 5, the source holds 2 elements, which go
                // to offsets 1 and 3.
                scatterStep(out, p * size + s.start - 1 + static_cast<ptrdiff_t>(i) * s.step,
                            od + 1, src, q * count + i, sd + 1, L, record + 1);
            }
            return;
        }
        case kSubscriptVector: {
            const int count = s.vector.dims[0];
            const int srcSize = src.dims[sd];
            const int size = out.dims[od];
            for (int i = 0; i < count; ++i) {
                scatterStep(out, p * size + s.vector.data[i] - 1, od + 1, src, q * srcSize + i,
                            sd + 1, L, record + 1);
            }
            return;
        }
        case kSubscriptIndex:
            // The source lacks this dimension, so q and sd stay and only the target position moves
            // on.
            scatterStep(out, p * out.dims[od] + s.index - 1, od + 1, src, q, sd, L, record + 1);
            return;
        case kSubscriptEnd:
            std::copy_n(src.data + q * L, L, out.data + p * L);
            return;
        default:
            unknownCode();
    }
}

// The template definitions are visible only in this source file, so they are instantiated
// explicitly here. Another element type needs its own line below, or its users will not link.
#define MODELLIB_SUBSCRIPTS_FOR(T)                                                                 \
    template ArrayDescriptor<T> subscriptFromList(ArrayDescriptor<T>*, const ArrayDescriptor<T>&,  \
                                                  va_list);                                        \
    template void subscriptAssignFromList(const ArrayDescriptor<T>&, const ArrayDescriptor<T>&,    \
                                          va_list);                                                \
    template void gatherStep(const ArrayDescriptor<T>&, ptrdiff_t, int, const ArrayDescriptor<T>&, \
                             ptrdiff_t, int, int, const SubscriptRecord*);                         \
    template void scatterStep(const ArrayDescriptor<T>&, ptrdiff_t, int,                           \
                              const ArrayDescriptor<T>&, ptrdiff_t, int, int,                      \
                              const SubscriptRecord*);
MODELLIB_SUBSCRIPTS_FOR(double)
MODELLIB_SUBSCRIPTS_FOR(int)
MODELLIB_SUBSCRIPTS_FOR(String)
#undef MODELLIB_SUBSCRIPTS_FOR

RealArray RealSubscript(RealArray* result, RealArray a, ...) {
    // The passes in the template read copies, so ap itself is never advanced. The guard is
    // declared right after va_start, so that va_end runs on a normal return as well as when an
    // assertion throws.
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return subscriptFromList(result, a, ap);
}
void RealSubscriptAssign(RealArray a, RealArray out, ...) {
    va_list ap;
    // va_start has to name the last fixed parameter, which is out here and a in the reading form.
    // The source comes first and the target second.
    va_start(ap, out);
    detail::ListEnd end(ap);
    subscriptAssignFromList(a, out, ap);
}
// An entry to the recursion for callers that hold a decoded table. The subscripts must already be
// checked, out must have its sizes and storage, and the table must finish with kSubscriptEnd.
void RealGatherStep(RealArray out, int p, int od, RealArray src, int q, int sd, int L,
                    const SubscriptRecord* record) {
    gatherStep(out, p, od, src, q, sd, L, record);
}
void RealScatterStep(RealArray out, int p, int od, RealArray src, int q, int sd, int L,
                     const SubscriptRecord* record) {
    scatterStep(out, p, od, src, q, sd, L, record);
}

// The result lies in the temporary pools, so it can serve as an index vector in a later call only
// until those pools are released past it.
IntegerArray IntegerSubscript(IntegerArray* result, IntegerArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return subscriptFromList(result, a, ap);
}
void IntegerSubscriptAssign(IntegerArray a, IntegerArray out, ...) {
    va_list ap;
    va_start(ap, out);
    detail::ListEnd end(ap);
    subscriptAssignFromList(a, out, ap);
}
void IntegerGatherStep(IntegerArray out, int p, int od, IntegerArray src, int q, int sd, int L,
                       const SubscriptRecord* record) {
    gatherStep(out, p, od, src, q, sd, L, record);
}
// As in the other step functions, the int positions are widened to ptrdiff_t for the call, so the
// products formed in the recursion are not limited to int.
void IntegerScatterStep(IntegerArray out, int p, int od, IntegerArray src, int q, int sd, int L,
                        const SubscriptRecord* record) {
    scatterStep(out, p, od, src, q, sd, L, record);
}

// The result holds the same text pointers as a, so a selected text must outlive the use of the
// result as well.
StringArray StringSubscript(StringArray* result, StringArray a, ...) {
    va_list ap;
    va_start(ap, a);
    detail::ListEnd end(ap);
    return subscriptFromList(result, a, ap);
}
void StringSubscriptAssign(StringArray a, StringArray out, ...) {
    va_list ap;
    va_start(ap, out);
    detail::ListEnd end(ap);
    subscriptAssignFromList(a, out, ap);
}
void StringGatherStep(StringArray out, int p, int od, StringArray src, int q, int sd, int L,
                      const SubscriptRecord* record) {
    gatherStep(out, p, od, src, q, sd, L, record);
}
void StringScatterStep(StringArray out, int p, int od, StringArray src, int q, int sd, int L,
                       const SubscriptRecord* record) {
    scatterStep(out, p, od, src, q, sd, L, record);
}

}  // namespace modellib
