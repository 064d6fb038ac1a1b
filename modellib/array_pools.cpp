/*
 * Hands out array elements, dimension vectors and characters from fixed static areas by moving a
 * pointer forward; nothing is freed singly. A temporary and a persistent set exist side by side,
 * and requests to either go through one bounds check. Temporary array memory is given back in
 * bulk: a caller saves the current mark, allocates, releases to the mark and finally restores the
 * saved one. Character areas have marks of their own, which the array marks do not cover. All
 * functions work on one static state without locking.
 */
#include "modellib/array_pools.h"

#include <cstring>

#include "modellib/arrays_impl.h"

namespace modellib {
namespace {

// The pool arrays: zero-initialised static storage, so loading the library
// makes none of it resident; a page is touched only when it is handed out and
// written.
struct PoolStorage {
    double real[kRealBufferSize];
    int integer[kIntegerBufferSize];
    int size[kSizeBufferSize];
    String string[kStringBufferSize];
    // The persistent Real pool has a size constant of its own; the other persistent pools share
    // theirs with the temporary ones.
    double realNon[kRealBufferSizeNon];
    int integerNon[kIntegerBufferSize];
    int sizeNon[kSizeBufferSize];
    String stringNon[kStringBufferSize];
    char simpleStrings[kSimpleStringSize];
    char simpleStringsNon[kSimpleStringSize];
};
PoolStorage storage;

constexpr PoolPlaces kTemporaryStarts{storage.real, storage.integer, storage.size,
                                      storage.string};
constexpr PoolPlaces kPersistentStarts{storage.realNon, storage.integerNon, storage.sizeNon,
                                       storage.stringNon};

// One past the last element of each pool.
constexpr PoolPlaces kTemporaryEnds{storage.real + kRealBufferSize,
                                    storage.integer + kIntegerBufferSize,
                                    storage.size + kSizeBufferSize,
                                    storage.string + kStringBufferSize};
constexpr PoolPlaces kPersistentEnds{storage.realNon + kRealBufferSizeNon,
                                     storage.integerNon + kIntegerBufferSize,
                                     storage.sizeNon + kSizeBufferSize,
                                     storage.stringNon + kStringBufferSize};
constexpr char* kStartSimpleString = storage.simpleStrings;
constexpr char* kEndSimpleString = storage.simpleStrings + kSimpleStringSize;
constexpr char* kEndSimpleStringNon = storage.simpleStringsNon + kSimpleStringSize;

// constinit has the pointers set before any dynamic initialisation runs, so static constructors
// elsewhere can already allocate. Each mark starts equal to its place, with nothing to release.
constinit ArrayPools pools{{kTemporaryStarts, kTemporaryStarts},
                           {kTemporaryStarts, kTemporaryStarts},
                           {kPersistentStarts, kPersistentStarts},
                           storage.simpleStrings,
                           storage.simpleStringsNon};

constexpr const char* kRealsMessage =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can change the memory size by setting the translation setting "
    "RealBufferSize.";
constexpr const char* kIntegersMessage =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
    "korvel/source/matrixop.h.";
constexpr const char* kSizesMessage =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, "
    "or uninitialized variables.\nYou can increase the size of 'Sizebuffer' in "
    "korvel/source/matrixop.h.";
constexpr const char* kStringsMessage =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
    "korvel/source/matrixop.h.";
constexpr const char* kRoomForString = "Room to allocate string";

// The count is compared with the room left, so a failed request moves nothing
// and forms no pointer beyond the pool.
template <class T>
T* take(T*& place, T* end, std::int64_t n, const char* condition, const char* message) {
    // The comparison is strict, so the last element of a pool is never handed out: with 10 left, 9
    // fit and 10 are refused. A request for 0 returns the current place without moving it, so the
    // next request gets the same pointer. Memory is not cleared, and after a release it still
    // holds old values.
    if (n >= 0 && n < end - place) {
        T* p = place;
        place += n;
        return p;
    }
    // Must not return, as no pointer follows. condition is only text; the test made is the one
    // above, so a change there needs the callers' strings changed too.
    detail::raiseAssertion(condition, message);
}

// Adds one byte for the terminator. Negative lengths are mapped to -1 first, because len = -1
// would otherwise become a request for 0 bytes, which take grants.
char* takeSimpleString(char*& place, char* end, std::int64_t len, const char* condition) {
    return take(place, end, len < 0 ? -1 : len + 1, condition, kRoomForString);
}

// Compares integers because ordering pointers into unrelated objects is unspecified. The whole
// area counts, including the part above the current string mark.
bool inTemporaryStringArea(const char* s) {
    const auto p = reinterpret_cast<std::uintptr_t>(s);
    return p >= reinterpret_cast<std::uintptr_t>(kStartSimpleString) &&
           p < reinterpret_cast<std::uintptr_t>(kEndSimpleString);
}

}  // namespace

ArrayPools& arrayPools() { return pools; }

template <>
double* poolAllocate<double>(std::int64_t n) {
    return take(pools.currentMark.place.Realbuffer, kTemporaryEnds.Realbuffer, n,
                "currentMark.place.Realbuffer<EndRealbuffer", kRealsMessage);
}
template <>
int* poolAllocate<int>(std::int64_t n) {
    return take(pools.currentMark.place.Integerbuffer, kTemporaryEnds.Integerbuffer, n,
                "currentMark.place.Integerbuffer<EndIntegerbuffer", kIntegersMessage);
}
template <>
String* poolAllocate<String>(std::int64_t n) {
    return take(pools.currentMark.place.Stringbuffer, kTemporaryEnds.Stringbuffer, n,
                "currentMark.place.Stringbuffer<EndStringbuffer", kStringsMessage);
}
template <>
double* poolAllocateNon<double>(std::int64_t n) {
    return take(pools.currentMarkNon.place.Realbuffer, kPersistentEnds.Realbuffer, n,
                "currentMarkNon.place.Realbuffer<EndRealbufferNon", kRealsMessage);
}
template <>
int* poolAllocateNon<int>(std::int64_t n) {
    return take(pools.currentMarkNon.place.Integerbuffer, kPersistentEnds.Integerbuffer, n,
                "currentMarkNon.place.Integerbuffer<EndIntegerbufferNon", kIntegersMessage);
}
template <>
String* poolAllocateNon<String>(std::int64_t n) {
    return take(pools.currentMarkNon.place.Stringbuffer, kPersistentEnds.Stringbuffer, n,
                "currentMarkNon.place.Stringbuffer<EndStringbufferNon", kStringsMessage);
}

// Makes the same request as poolAllocate<double>; keep the two in step.
double* RealAllocate(int n) {
    return take(pools.currentMark.place.Realbuffer, kTemporaryEnds.Realbuffer, n,
                "currentMark.place.Realbuffer<EndRealbuffer", kRealsMessage);
}
int* IntegerAllocate(int n) { return poolAllocate<int>(n); }
// Dimension vectors are int as well but have a separate pool, so poolAllocate<int> does not serve
// them.
int* SizeAllocate(int n) {
    return take(pools.currentMark.place.Sizebuffer, kTemporaryEnds.Sizebuffer, n,
                "currentMark.place.Sizebuffer<EndSizebuffer", kSizesMessage);
}
String* StringAllocate(int n) { return poolAllocate<String>(n); }
double* RealAllocateNon(int n) { return poolAllocateNon<double>(n); }
int* IntegerAllocateNon(int n) { return poolAllocateNon<int>(n); }
int* SizeAllocateNon(int n) {
    return take(pools.currentMarkNon.place.Sizebuffer, kPersistentEnds.Sizebuffer, n,
                "currentMarkNon.place.Sizebuffer<EndSizebufferNon", kSizesMessage);
}
String* StringAllocateNon(int n) { return poolAllocateNon<String>(n); }

// Opens a nested scope over the four temporary array pools. With place 10 and mark 0 it returns
// that pair and sets the mark to 10; after 5 more elements, releaseToCurrentMark goes back from 15
// to 10, and setCurrentMark with the returned value restores mark 0.
PoolMark getCurrentMark() {
    const PoolMark m = pools.currentMark;
    pools.currentMark.mark = pools.currentMark.place;
    return m;
}

// record may be null; otherwise it receives the places at which the new scope begins.
PoolMark getCurrentPlaces(PoolPlaces* record) {
    const PoolMark m = getCurrentMark();
    if (record != nullptr) *record = m.place;
    return m;
}

// The mark itself stays, so a loop can release after each pass. Arrays taken since the mark must
// no longer be used, as later requests overwrite them.
void releaseToCurrentMark() { pools.currentMark.place = pools.currentMark.mark; }

// Scopes must be closed in reverse order of opening, since m replaces both place and mark whatever
// was allocated in between.
void setCurrentMark(const PoolMark& m) { pools.currentMark = m; }

// Ends the life of all temporary arrays and strings at once; the persistent pools keep their
// contents and places.
void resetTemporaryPools() {
    pools.currentMark = pools.initialMark;
    pools.stringmark = kStartSimpleString;
}

// Reserves len characters plus the terminator but writes neither; the caller must end the text.
char* allocSimpleString(int len) {
    return takeSimpleString(pools.stringmark, kEndSimpleString, len,
                            "stringmark+len+1<Endsimplestring");
}

char* tryAllocSimpleString(std::int64_t len) {
    // The same limit as in take, written as its negation, but a request that does not fit yields
    // null instead of an assertion.
    if (len < 0 || len + 1 >= kEndSimpleString - pools.stringmark) return nullptr;
    char* p = pools.stringmark;
    pools.stringmark += len + 1;
    return p;
}

char* getStringMark() { return pools.stringmark; }

// Null leaves the mark alone and just reads it. Any other p is taken unchecked and must be a
// position in the temporary string area, normally one from getStringMark.
char* setStringMark(char* p) {
    if (p != nullptr) pools.stringmark = p;
    return pools.stringmark;
}

// Gives back the strings allocated since saved but keeps s. With saved at offset 100 and "abc" at
// 140, the 4 bytes move to 100 and the mark becomes 104. Callers must go on with the returned
// pointer, because the old place may be overwritten.
const char* releaseStringsKeeping(const char* s, char* saved) {
    const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    if (at(saved) <= at(s) && at(s) < at(pools.stringmark)) {
        const std::size_t n = std::strlen(s) + 1;
        // The text runs past the mark, so it is not wholly in the allocated part; nothing is moved
        // or released.
        if (at(s) + n > at(pools.stringmark)) return s;
        pools.stringmark = saved + n;
        std::memmove(saved, s, n);  // the areas may overlap; saved lies below s
        return saved;
    }
    // s lies outside the released range, so it keeps its address and everything from saved on is
    // given back.
    pools.stringmark = saved;
    return s;
}

const char* nonNullString(const char* s) { return s != nullptr ? s : ""; }

char* concatSimpleStrings(const char* a, const char* b) {
    a = nonNullString(a);
    b = nonNullString(b);
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    // Arguments allocated earlier lie below the string mark, so the new block cannot overlap them.
    // "ab" and "c" take 4 bytes, and two nulls take 1.
    char* p = takeSimpleString(pools.stringmark, kEndSimpleString,
                               static_cast<std::int64_t>(la + lb),
                               "stringmark+len+1<Endsimplestring");
    std::memcpy(p, a, la);
    std::memcpy(p + la, b, lb);
    p[la + lb] = '\0';
    return p;
}

// Literals and already persistent texts come back unchanged. Each call with a temporary text takes
// new persistent space, which no function here gives back.
const char* makeStringPersistent(const char* s) {
    if (!inTemporaryStringArea(s)) return s;
    // A text that runs to the end of the area without its terminator is cut there.
    const std::size_t n = strnlen(s, static_cast<std::size_t>(kEndSimpleString - s));
    char* p = takeSimpleString(pools.startstringmarkNon, kEndSimpleStringNon,
                               static_cast<std::int64_t>(n),
                               "startstringmarkNon+len+1<EndsimplestringNon");
    std::memcpy(p, s, n);
    // Written separately because a text cut at the end of the area has no terminator to copy.
    p[n] = '\0';
    return p;
}

}  // namespace modellib
