#pragma once
// Typed storage: the vectors of a run live in heap blocks addressed by a
// signed 64-bit element index relative to one anchor inside the run's
// KernelState. An element of width w with index v lies at
// anchor + (v - 1) * w; the three widths 8, 4 and 1 share the anchor.
//
// Storage types: 1 integers (4 bytes), 2 flags (4 bytes), 3 doubles,
// 4 string pointers, 5 storage indices (8 bytes each), 6 characters (1 byte).
//
// Every block allocated is recorded in the storage group, so that element
// views are handed out only for indices that lie inside a live block, and a
// release acts only on what was allocated (a second release does nothing).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "kernel/state/storage.h"

namespace kernel {

inline constexpr int kStorageInteger = 1;
inline constexpr int kStorageFlag = 2;
inline constexpr int kStorageDouble = 3;
inline constexpr int kStorageString = 4;
inline constexpr int kStorageIndex = 5;
inline constexpr int kStorageChar = 6;

// Codes of allocateStorage.
inline constexpr int kStorageOk = 0;
inline constexpr int kStorageBadLength = 1;
inline constexpr int kStorageBadType = 2;
inline constexpr int kStorageNoRoom = 3;

// Element width of a type; 0 for a code outside 1..6.
int storageWidth(int type);

// Allocates n zero-filled blocks of the type, block i with length[i] elements,
// and stores the element index of its first element in index[i].
// ierr: 0 success; 1 a length below 1; 2 a type outside 1..6; 3 no heap room.
// On a failure (reported on the standard error stream) the earlier blocks
// stay allocated with their indices stored; later entries are untouched.
void allocateStorage(std::int64_t* index, const int* length, const int* n, const int* type,
                     int* ierr);
// Frees the n blocks of the type whose first-element indices are given. An
// index that names no live block of that width is skipped. `lengths` is not
// read (callers pass their length array).
void releaseStorage(const std::int64_t* index, const int* lengths, const int* n,
                    const int* type);
// Releases the one block of the type at index (when not 0) and clears the index.
void releaseBlock(std::int64_t& index, int type);

// Views from an element index to the end of the block holding it; an empty
// span (null data) when no live block of that width holds the index.
std::span<int> storageInts(std::int64_t index);  // types 1 and 2
std::span<double> storageDoubles(std::int64_t index);
std::span<char*> storageStrings(std::int64_t index);
std::span<std::int64_t> storageIndices(std::int64_t index);
std::span<char> storageChars(std::int64_t index);
// The address of element `index` of the width; null when no live block holds it.
void* storageElement(int width, std::int64_t index);
// The storage generation of the current state (see StorageGroup).
std::uint64_t storageGeneration();
// Moves the generation on: for a change of the stored indices that no
// allocation or release goes with, so that views taken from them are taken
// again.
void storageMoved();
// Number of live blocks of the current state (all widths).
std::size_t storageBlockCount();

// Test hook: the next `succeed` block allocations (of any state) succeed, the
// `fail` ones after them fail as if the heap had no room. fail 0 disarms.
void injectStorageFailure(int succeed, int fail = 1);
void clearStorageFailure();

// The 1-based position of the first non-blank of the len characters; 0 when
// all are blanks or len < 1.
int firstNonBlank(const char* text, int len);
// The position of the last non-blank; 0 when all are blanks or len < 1.
int trimmedLength(const char* text, int len);

// Character storage: empty in this system; each returns 0 and does nothing.
int charStoreAllocate(std::int64_t* nameIndex, const int* nameWidth, const int* count,
                      const int* flag);
int charStoreRelease(std::int64_t* nameIndex, const int* nameWidth, const int* count,
                     const int* flag);
int charStoreWords(const int* count);
int charStorePack(std::int64_t* target, const char* text, const int* count, int textLength);

}  // namespace kernel
