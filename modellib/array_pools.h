#pragma once
// Bump-allocated pools for the array values and strings of generated model
// code: a temporary set, emptied when a model evaluation completes, and a
// persistent set that lives for the process. Nothing is freed one by one;
// marks save the places and restore them.
//
// The pools are static storage of the process, shared by every instance. An
// allocation that does not fit raises a model assertion (kernel/dsblock/model_errors.h)
// and leaves the pool as it was; the memory handed out is not cleared.

#include <cstdint>

namespace modellib {

// Element type of String arrays: a NUL-terminated text in a simple-string
// area or in caller memory.
using String = const char*;

inline constexpr int kRealBufferSize = 7000000;
inline constexpr int kRealBufferSizeNon = 70000;
inline constexpr int kIntegerBufferSize = 50000;
inline constexpr int kSizeBufferSize = 50000;
inline constexpr int kStringBufferSize = 10000;
inline constexpr int kSimpleStringSize = 100000;

// The next free element of each of the four array pools.
struct PoolPlaces {
    double* Realbuffer = nullptr;
    int* Integerbuffer = nullptr;
    int* Sizebuffer = nullptr;
    String* Stringbuffer = nullptr;
};

// Places, then the places as they were at the last getCurrentMark. A plain
// value: it owns nothing.
struct PoolMark {
    PoolPlaces place;
    PoolPlaces mark;
};

// Per process: the marks of both sets and the places of the two simple-string
// areas. At load every place and mark is at the start of its pool.
struct ArrayPools {
    PoolMark currentMark;          // temporary set
    PoolMark initialMark;          // currentMark at load; never changed
    PoolMark currentMarkNon;       // persistent set; only its places are used
    char* stringmark = nullptr;    // temporary simple-string area
    char* startstringmarkNon = nullptr;  // persistent simple-string area
};
ArrayPools& arrayPools();

// Array pools. n elements fit while place + n < end (the last element is never
// handed out). A negative n or one that does not fit raises the pool's
// assertion and moves nothing. n = 0 returns the place.
double* RealAllocate(int n);
int* IntegerAllocate(int n);
int* SizeAllocate(int n);
String* StringAllocate(int n);
double* RealAllocateNon(int n);
int* IntegerAllocateNon(int n);
int* SizeAllocateNon(int n);
String* StringAllocateNon(int n);

// Element pool of a family, for the array templates; counts are 64-bit so that
// a product of sizes cannot wrap on its way here. T is double, int or String.
template <class T>
T* poolAllocate(std::int64_t n);
template <class T>
T* poolAllocateNon(std::int64_t n);

// Marks of the temporary set. getCurrentMark returns currentMark and then sets
// its marks to its places; getCurrentPlaces does the same and also stores the
// returned places into *record when record is not null.
PoolMark getCurrentMark();
PoolMark getCurrentPlaces(PoolPlaces* record);
// Moves every place back to its mark.
void releaseToCurrentMark();
// Restores all eight pointers (a by-value mark binds here too; the reference
// spares the copy on the allocation path).
void setCurrentMark(const PoolMark& m);
// Empties the temporary set and the temporary simple-string area; run at the
// end of every completed model evaluation.
void resetTemporaryPools();

// Simple strings. allocSimpleString returns len + 1 uncleared bytes of the
// temporary area; len < 0 or no room raises "Room to allocate string".
char* allocSimpleString(int len);
// As allocSimpleString, but null where that would raise; nothing is reported.
char* tryAllocSimpleString(std::int64_t len);
char* getStringMark();
// Sets the place unless p is null; returns the place.
char* setStringMark(char* p);
// Releases the temporary strings above saved while keeping s: a string of the
// released stretch is moved down to saved. Returns where s now lies.
const char* releaseStringsKeeping(const char* s, char* saved);
// s, or "" for null.
const char* nonNullString(const char* s);
// A new temporary string a followed by b (null counts as "").
char* concatSimpleStrings(const char* a, const char* b);
// A temporary simple string is copied into the persistent area; any other s
// (null included) is returned unchanged.
const char* makeStringPersistent(const char* s);

}  // namespace modellib
