/*
 * Exercises the temporary pools for reals, integers, sizes and strings, along with the character
 * area for simple strings. An allocation returns the current place and moves it forward; nothing
 * is freed singly, and space comes back by restoring a mark, releasing to it or resetting the
 * whole set. The tests check the exact limits, what a refusal leaves untouched, how marks nest and
 * which strings are copied when they must outlive a reset. Because the state is shared by the
 * process, tests measure from a start address they read first or reset the pools themselves.
 */
#include "modellib/array_pools.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modellib/array_descriptors.h"
#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using testsupport::evaluate;
using testsupport::failedCondition;

// These four texts are compared in full, so any change of wording in the library has to be
// repeated here character for character.
const char* const kReals =
    "Out of memory for reals\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can change the memory size by setting the translation setting "
    "RealBufferSize.";
const char* const kIntegers =
    "Out of memory for integers\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Integerbuffer' in "
    "korvel/source/matrixop.h.";
const char* const kSizes =
    "Out of memory for array dimensions\nIt could due to too many matrices, infinite recursion, "
    "or uninitialized variables.\nYou can increase the size of 'Sizebuffer' in "
    "korvel/source/matrixop.h.";
const char* const kStrings =
    "Out of memory for strings\nIt could due to too large matrices, infinite recursion, or "
    "uninitialized variables.\nYou can increase the size of 'Stringbuffer' in "
    "korvel/source/matrixop.h.";

using Pools = arraytest::ArrayTest;

// One temporary pool: its size, an allocation returning the address as an
// integer, and the texts of its refusal.
struct PoolCase {
    const char* name;
    int size;
    // Takes an element count, not a byte count.
    std::function<std::uintptr_t(int)> allocate;
    // Converts element counts into byte distances, as the addresses are compared as plain
    // integers.
    std::size_t elementSize;
    const char* message;
    // The source text of the failed check, which is part of the expected error.
    const char* condition;
};

// The allocation functions capture addr by value, since it is a local that is gone by the time the
// returned cases are used.
std::vector<PoolCase> temporaryPools() {
    auto addr = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    return {
        {"reals", kRealBufferSize, [=](int n) { return addr(RealAllocate(n)); }, sizeof(double),
         kReals, "currentMark.place.Realbuffer<EndRealbuffer"},
        {"integers", kIntegerBufferSize, [=](int n) { return addr(IntegerAllocate(n)); },
         sizeof(int), kIntegers, "currentMark.place.Integerbuffer<EndIntegerbuffer"},
        {"sizes", kSizeBufferSize, [=](int n) { return addr(SizeAllocate(n)); }, sizeof(int),
         kSizes, "currentMark.place.Sizebuffer<EndSizebuffer"},
        {"strings", kStringBufferSize, [=](int n) { return addr(StringAllocate(n)); },
         sizeof(String), kStrings, "currentMark.place.Stringbuffer<EndStringbuffer"},
    };
}

TEST_F(Pools, TheLastElementIsNeverHandedOutAndARefusalMovesNothing) {
    for (const PoolCase& c : temporaryPools()) {
        SCOPED_TRACE(c.name);
        resetTemporaryPools();
        const std::string refused = failedCondition(c.message, c.condition);
        std::uintptr_t start = 0;
        EXPECT_EQ(evaluate([&] { start = c.allocate(0); }).status, 0);

        // Taking the full size would put the place on the end itself, and the condition demands
        // that it stay strictly before it. One element fewer is the largest request that succeeds.
        EXPECT_EQ(evaluate([&] { c.allocate(c.size); }).error, refused);
        std::uintptr_t first = 0;
        EXPECT_EQ(evaluate([&] { first = c.allocate(c.size - 1); }).status, 0);
        EXPECT_EQ(first, start);  // the refusal left the place where it was
        EXPECT_EQ(evaluate([&] { c.allocate(1); }).error, refused);
        // Once full, only requests that still fit are served.
        std::uintptr_t none = 0;
        EXPECT_EQ(evaluate([&] { none = c.allocate(0); }).status, 0);
        // The place now stands on the last element. Its address is returned for a request of zero,
        // but no request that would use the element is granted.
        EXPECT_EQ(none, start + (c.size - 1) * c.elementSize);

        // A negative count is refused too and hands out nothing twice.
        resetTemporaryPools();
        // A negative count would satisfy the quoted comparison, since it moves the place
        // backwards, so it has to be caught separately although the text is the same.
        EXPECT_EQ(evaluate([&] { c.allocate(-1); }).error, refused);
        std::uintptr_t p = 0, q = 0;
        EXPECT_EQ(evaluate([&] { p = c.allocate(2); q = c.allocate(2); }).status, 0);
        EXPECT_EQ(p, start);
        // Had the refused -1 moved the place back, the first block would begin before start; had
        // blocks overlapped, the second would be closer than two elements.
        EXPECT_EQ(q, start + 2 * c.elementSize);
    }
}

// A zero request can be repeated without effect, so it serves here to read the place. After 3 and
// 1 elements the place is at p + 4, and a reset returns it to p because the fixture began with
// empty pools.
TEST_F(Pools, ZeroReturnsThePlaceAndAllocationsFollowEachOther) {
    double* p = RealAllocate(0);
    EXPECT_EQ(RealAllocate(0), p);
    EXPECT_EQ(RealAllocate(3), p);
    EXPECT_EQ(RealAllocate(1), p + 3);
    EXPECT_EQ(arrayPools().currentMark.place.Realbuffer, p + 4);
    resetTemporaryPools();
    EXPECT_EQ(RealAllocate(0), p);
}

// Compares the position in all four pools, so a mark that misses one of them is noticed.
bool samePlaces(const PoolPlaces& a, const PoolPlaces& b) {
    return a.Realbuffer == b.Realbuffer && a.Integerbuffer == b.Integerbuffer &&
           a.Sizebuffer == b.Sizebuffer && a.Stringbuffer == b.Stringbuffer;
}

TEST_F(Pools, NestedMarksRestorePlacesAndTheEnclosingMarks) {
    const PoolMark atLoad = arrayPools().currentMark;
    RealAllocate(5);
    IntegerAllocate(3);
    // The returned value pairs the present places with the marks that were in force before, while
    // the current mark moves up to the present places. Keeping the old marks in the returned value
    // is what lets pairs nest.
    const PoolMark outer = getCurrentMark();
    const PoolPlaces level1 = arrayPools().currentMark.place;
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.mark, level1));
    RealAllocate(7);
    SizeAllocate(2);
    StringAllocate(4);
    PoolPlaces recorded;
    // Also writes the present places to the caller's variable; the returned value still carries
    // the enclosing marks, here those of level 1.
    const PoolMark inner = getCurrentPlaces(&recorded);
    const PoolPlaces level2 = arrayPools().currentMark.place;
    EXPECT_TRUE(samePlaces(recorded, level2));
    EXPECT_TRUE(samePlaces(inner.mark, level1));
    // Moves three of the pools beyond level 2 so that restoring has something to undo.
    RealAllocate(11);
    IntegerAllocate(1);
    StringAllocate(1);

    // The inner pair: places back to level 2, marks back to level 1.
    setCurrentMark(inner);
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.place, level2));
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.mark, level1));
    // Releasing to the mark now frees what was taken since the outer mark.
    releaseToCurrentMark();
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.place, level1));
    // The outer pair: everything as it was at the start.
    setCurrentMark(outer);
    // Level 1 already includes the 5 reals and 3 integers taken before the outer mark, so those
    // stay allocated. The marks, in contrast, return to what they were before it.
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.place, level1));
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.mark, atLoad.mark));
    // The output argument is optional; with null the places are available from the returned value.
    EXPECT_EQ(getCurrentPlaces(nullptr).place.Realbuffer, level1.Realbuffer);
}

TEST_F(Pools, ResetEmptiesTheTemporarySetAndTheStringArea) {
    const PoolMark initial = arrayPools().initialMark;
    char* start = getStringMark();
    RealAllocate(10);
    // Called for its side effect: it moves the marks away from their initial values, so the reset
    // has to restore marks as well as places.
    getCurrentMark();
    allocSimpleString(20);
    resetTemporaryPools();
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.place, initial.place));
    EXPECT_TRUE(samePlaces(arrayPools().currentMark.mark, initial.mark));
    EXPECT_EQ(getStringMark(), start);
}

TEST_F(Pools, SimpleStringsFitWhileLenPlusOneStaysBeforeTheEnd) {
    const std::string refused =
        failedCondition("Room to allocate string", "stringmark+len+1<Endsimplestring");
    char* start = getStringMark();
    // For 99999 characters the terminator would bring the mark to start + 100000, which is not
    // before the end. With 99998 it comes to start + 99999, the last position allowed.
    EXPECT_EQ(evaluate([] { allocSimpleString(99999); }).error, refused);
    EXPECT_EQ(getStringMark(), start);
    // For -1 the quoted expression compares the unmoved mark with the end and would hold, so the
    // refusal depends on a separate test for negative lengths.
    EXPECT_EQ(evaluate([] { allocSimpleString(-1); }).error, refused);
    EXPECT_EQ(evaluate([] { allocSimpleString(-5); }).error, refused);
    EXPECT_EQ(getStringMark(), start);
    char* p = nullptr;
    EXPECT_EQ(evaluate([&] { p = allocSimpleString(99998); }).status, 0);
    EXPECT_EQ(p, start);
    EXPECT_EQ(getStringMark(), start + 99999);
    // Even an empty string needs a byte for its terminator, and one more step would reach the end.
    EXPECT_EQ(evaluate([] { allocSimpleString(0); }).error, refused);
}

TEST_F(Pools, StringMarksAndConcatenation) {
    char* start = getStringMark();
    // Null leaves the mark alone and returns it, as the concatenation starting at the same address
    // confirms below.
    EXPECT_EQ(setStringMark(nullptr), start);
    char* s = concatSimpleStrings("ab", "cde");
    EXPECT_STREQ(s, "abcde");
    // Two and three characters plus the terminator make 6 bytes.
    EXPECT_EQ(getStringMark(), start + 6);
    // A null operand counts as an empty string.
    EXPECT_STREQ(concatSimpleStrings(nullptr, "x"), "x");
    EXPECT_EQ(setStringMark(start), start);
    EXPECT_STREQ(nonNullString(nullptr), "");
    const char* literal = "lit";
    EXPECT_EQ(nonNullString(literal), literal);
}

TEST_F(Pools, ReleaseStringsKeepingMovesTheKeptStringDown) {
    char* saved = getStringMark();
    char* scratch = allocSimpleString(9);
    std::strcpy(scratch, "scratch!!");
    char* kept = concatSimpleStrings("ke", "pt");
    // The scratch string takes 10 bytes, so the kept one starts at saved + 10. It is moved down to
    // saved, and the mark ends after its four characters and terminator, at saved + 5.
    const char* r = releaseStringsKeeping(kept, saved);
    EXPECT_EQ(r, saved);
    EXPECT_STREQ(r, "kept");
    EXPECT_EQ(getStringMark(), saved + 5);

    // A string outside the released stretch is returned as it is.
    const char* literal = "outside";
    // Gives the release something to free, so that the mark returning to saved is a visible
    // effect.
    allocSimpleString(30);
    EXPECT_EQ(releaseStringsKeeping(literal, saved), literal);
    EXPECT_EQ(getStringMark(), saved);

    // A string whose end lies past the place is left alone, place included.
    char* whole = allocSimpleString(6);
    std::strcpy(whole, "sixsix");
    // Puts the mark in the middle of the string, so its last three characters and terminator lie
    // in space that counts as free.
    setStringMark(whole + 3);
    EXPECT_EQ(releaseStringsKeeping(whole, saved), whole);
    EXPECT_EQ(getStringMark(), whole + 3);
}

TEST_F(Pools, PersistentStringsSurviveTheReset) {
    const char* literal = "stays where it is";
    // Only strings in the temporary area need copying; a literal is returned by the same pointer,
    // and null stays null.
    EXPECT_EQ(makeStringPersistent(literal), literal);
    EXPECT_EQ(makeStringPersistent(nullptr), nullptr);
    char* temporary = concatSimpleStrings("per", "sistent");
    const char* kept = makeStringPersistent(temporary);
    EXPECT_NE(kept, temporary);
    resetTemporaryPools();
    // Reuses the space of the old temporary. Its 20 bytes cover the 11 that held the string, so a
    // result that still pointed there would no longer read correctly.
    std::memset(allocSimpleString(20), 'x', 20);  // overwrite the old temporary
    EXPECT_STREQ(kept, "persistent");
    EXPECT_EQ(makeStringPersistent(kept), kept);  // already persistent

    String elements[2] = {concatSimpleStrings("a", "b"), literal};
    StringArray a;
    StringArrayOverData(&a, elements, 1, 2);
    // The strings are made persistent inside the existing array: data and dims stay the same
    // pointers, and the first entry of elements is replaced by the address of its copy. The
    // literal in the second entry is left as it is.
    const StringArray same = StringArrayMakePersistent(a);
    EXPECT_EQ(same.data, a.data);
    EXPECT_EQ(same.dims, a.dims);
    resetTemporaryPools();
    std::memset(allocSimpleString(20), 'y', 20);
    EXPECT_STREQ(elements[0], "ab");
    EXPECT_EQ(elements[1], literal);
}

// Pages of [start, start + bytes) that are in memory.
std::size_t residentBytes(const void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore demands a page-aligned start, so the address is rounded down; the mask works because
    // page sizes are powers of two.
    const auto first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(start) + bytes;
    // Rounds up, so a partly covered last page gets a flag too. With 4096-byte pages, 8 bytes at
    // page offset 100 give (108 + 4095) / 4096 = 1 page.
    const std::size_t pages = (end - first + page - 1) / page;
    std::vector<unsigned char> flags(pages);
    // If the query fails, the huge result makes the upper-bound checks fail instead of passing
    // unnoticed.
    if (mincore(reinterpret_cast<void*>(first), end - first, flags.data()) != 0) return SIZE_MAX;
    std::size_t resident = 0;
    // Only the lowest bit of each flag has a defined meaning. Whole pages are added, so the total
    // can exceed the bytes asked about.
    for (unsigned char f : flags) resident += (f & 1) != 0 ? page : 0;
    return resident;
}

constexpr std::size_t kResidentBound = std::size_t{8} << 20;

TEST_F(Pools, TheRealPoolIsNotResidentUntilItIsWritten) {
    // Zero-initialised static storage: only pages that allocations wrote are
    // in memory, never the 56 MB of the pool as a whole. The bound leaves room
    // for the huge pages a kernel may back written stretches with.
    double* start = arrayPools().initialMark.place.Realbuffer;
    const std::size_t bytes = sizeof(double) * kRealBufferSize;
    EXPECT_LT(residentBytes(start, bytes), kResidentBound);
    double* p = RealAllocate(kRealBufferSize - 1);  // taking touches nothing either
    EXPECT_LT(residentBytes(start, bytes), kResidentBound);
    // Writes to the middle of the pool, far from the start where allocations begin.
    p[kRealBufferSize / 2] = 1;  // writing makes that one page resident
    EXPECT_GE(residentBytes(p + kRealBufferSize / 2, sizeof(double)), std::size_t{1});
}

}  // namespace
