/*
 * Exercises the kernel's typed storage: zeroed heap blocks that callers address by integer index,
 * counted from an anchor inside the current KernelState. The tests allocate and release through
 * the fixture's helpers, then follow the same indices through the element lookup and the typed
 * views. An index has meaning together with the element width and the state it was allocated
 * under, so the tests vary both. The current state is shared by these calls, so a test that
 * installs another one puts the fixture's back before it ends.
 */
#include "kernel/storage/typed_storage.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class TypedStorage : public testsupport::FreshKernelState {
protected:
    void TearDown() override {
        // Disarms the failure hook even when a failed ASSERT leaves a test before its own clearing
        // call; a hook still armed could make a later allocation fail for no visible reason.
        kernel::clearStorageFailure();
        FreshKernelState::TearDown();
    }

    // Address that index 1 names in each width, because element v lies (v - 1) * w bytes further.
    // It is an integer because the anchor and a heap block are separate objects, between which
    // pointer subtraction is undefined.
    std::intptr_t anchor() {
        return reinterpret_cast<std::intptr_t>(&state().storage.storageAnchor[0]);
    }

    // Allocates with the given lengths; returns ierr.
    int allocate(std::vector<std::int64_t>& index, const std::vector<int>& lengths, int type) {
        // The count comes from lengths, so index needs at least that many entries; surplus ones
        // are not part of the request. ierr starts at -1 so that a call which never writes it
        // cannot pass for success, which is 0.
        const int n = static_cast<int>(lengths.size());
        int ierr = -1;
        kernel::allocateStorage(index.data(), lengths.data(), &n, &type, &ierr);
        return ierr;
    }

    void release(const std::vector<std::int64_t>& index, int type) {
        const int n = static_cast<int>(index.size());
        kernel::releaseStorage(index.data(), nullptr, &n, &type);
    }
};

TEST_F(TypedStorage, EveryTypeAllocatesZeroFilledBlocksAddressedFromTheAnchor) {
    const int widths[7] = {0, 4, 4, 8, 8, 8, 1};
    const std::vector<int> lengths = {1, 17, 3};
    for (int type = 1; type <= 6; ++type) {
        SCOPED_TRACE(type);
        const int w = widths[type];
        ASSERT_EQ(kernel::storageWidth(type), w);
        std::vector<std::int64_t> index(3, 0);
        ASSERT_EQ(allocate(index, lengths, type), kernel::kStorageOk);
        for (std::size_t b = 0; b < index.size(); ++b) {
            auto* e = static_cast<unsigned char*>(kernel::storageElement(w, index[b]));
            ASSERT_NE(e, nullptr);
            // Element v lies at anchor + (v - 1) * w, naturally aligned.
            EXPECT_EQ(reinterpret_cast<std::intptr_t>(e), anchor() + (index[b] - 1) * w);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e) % static_cast<unsigned>(w), 0u);
            // The allocation starts a whole number of elements below the first
            // element, so the shift is w (never 0) and lies inside it.
            EXPECT_EQ(static_cast<int>(static_cast<signed char>(e[-1])), w);
            for (int k = 0; k < lengths[b] * w; ++k) ASSERT_EQ(e[k], 0) << k;
            // The last element belongs to the block, the one after it does not.
            EXPECT_NE(kernel::storageElement(w, index[b] + lengths[b] - 1), nullptr);
        }
        EXPECT_EQ(kernel::storageBlockCount(), 3u);
        release(index, type);
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
        for (auto v : index) EXPECT_EQ(kernel::storageElement(w, v), nullptr);
    }
}

TEST_F(TypedStorage, TypedViewsReachTheirOwnBlockOnly) {
    std::vector<std::int64_t> d(2), i(1), s(1), c(1);
    ASSERT_EQ(allocate(d, {4, 3}, kernel::kStorageDouble), 0);
    ASSERT_EQ(allocate(i, {5}, kernel::kStorageInteger), 0);
    ASSERT_EQ(allocate(s, {2}, kernel::kStorageString), 0);
    ASSERT_EQ(allocate(c, {9}, kernel::kStorageChar), 0);

    auto x = kernel::storageDoubles(d[0]);
    ASSERT_EQ(x.size(), 4u);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = 1.0 + static_cast<double>(k);
    // A view from an inner element runs to the end of the block.
    auto tail = kernel::storageDoubles(d[0] + 2);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], 3.0);
    EXPECT_EQ(kernel::storageDoubles(d[1]).size(), 3u);
    EXPECT_EQ(kernel::storageDoubles(d[1])[0], 0.0);

    auto n = kernel::storageInts(i[0]);
    ASSERT_EQ(n.size(), 5u);
    n[4] = 42;
    // i[0] + 4 is the fifth and last integer, so this view has one element, and it sees the 42
    // because both views refer to the block itself and not to a copy.
    EXPECT_EQ(kernel::storageInts(i[0] + 4)[0], 42);
    EXPECT_EQ(kernel::storageStrings(s[0]).size(), 2u);
    EXPECT_EQ(kernel::storageStrings(s[0])[1], nullptr);
    EXPECT_EQ(kernel::storageChars(c[0]).size(), 9u);
    EXPECT_EQ(kernel::storageIndices(s[0]).size(), 2u);  // same width as the strings

    // Indices that name no block give no view.
    for (std::int64_t bad : {d[0] - 1, d[0] + 4, std::int64_t{0}, std::int64_t{10000}}) {
        // Where the heap puts the second double block is not known in advance, so a guess such as
        // d[0] - 1 or 10000 may happen to name one of its elements. Such guesses are skipped,
        // since a view for them would be correct.
        bool inside = false;
        for (auto v : d) inside = inside || (bad >= v && bad < v + 4);
        if (inside) continue;
        EXPECT_TRUE(kernel::storageDoubles(bad).empty()) << bad;
        EXPECT_EQ(kernel::storageDoubles(bad).data(), nullptr) << bad;
    }
    EXPECT_EQ(kernel::storageElement(2, d[0]), nullptr);  // no such width
    release(d, kernel::kStorageDouble);
    EXPECT_TRUE(kernel::storageDoubles(d[0] + 1).empty());
}

TEST_F(TypedStorage, AZeroLengthLeavesTheEarlierBlocksAndTheLaterIndicesAlone) {
    // -5 marks entries that the call has not written. The lengths are handled in order: 2 and 3
    // give blocks, 0 stops the request, and the valid 4 after it is no longer tried, so the last
    // two entries keep the mark. The two blocks stay allocated for the caller to release.
    std::vector<std::int64_t> index = {-5, -5, -5, -5};
    CaptureStderr();
    const int ierr = allocate(index, {2, 3, 0, 4}, kernel::kStorageDouble);
    EXPECT_EQ(GetCapturedStderr(), "Storage to be allocated is zero or negativ (len=0).\n");
    EXPECT_EQ(ierr, kernel::kStorageBadLength);
    EXPECT_EQ(kernel::storageDoubles(index[0]).size(), 2u);
    EXPECT_EQ(kernel::storageDoubles(index[1]).size(), 3u);
    EXPECT_EQ(index[2], -5);
    EXPECT_EQ(index[3], -5);
    EXPECT_EQ(kernel::storageBlockCount(), 2u);

    CaptureStderr();
    EXPECT_EQ(allocate(index, {-3}, kernel::kStorageInteger), kernel::kStorageBadLength);
    EXPECT_EQ(GetCapturedStderr(), "Storage to be allocated is zero or negativ (len=-3).\n");
}

TEST_F(TypedStorage, TypesOutsideOneToSixAreRefused) {
    struct Case {
        int type;
        int ierr;
        std::string text;
    } cases[] = {
        {0, kernel::kStorageBadType, "Storage type (= 0) to be allocated must be 1, 2, 3, 4.\n"},
        {7, kernel::kStorageBadType, "Storage type (= 7) to be allocated must be 1, 2, 3, 4.\n"},
        {5, kernel::kStorageOk, ""},
        {6, kernel::kStorageOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<std::int64_t> index = {0};
        CaptureStderr();
        EXPECT_EQ(allocate(index, {2}, c.type), c.ierr);
        EXPECT_EQ(GetCapturedStderr(), c.text);
    }
    EXPECT_EQ(kernel::storageBlockCount(), 2u);

    // No blocks asked: success, nothing allocated.
    std::vector<std::int64_t> none;
    // Type 9 is outside the accepted range, yet a count of zero returns success: with nothing to
    // allocate, the type is not refused.
    EXPECT_EQ(allocate(none, {}, 9), kernel::kStorageOk);
    EXPECT_EQ(kernel::storageBlockCount(), 2u);
}

TEST_F(TypedStorage, InjectedFailureReportsNoRoomAndReleaseAfterItIsClean) {
    // The argument is the number of allocations let through before one fails. With 1, the block of
    // 4 integers is made and the block of 5 fails, which is the number in the message; the block
    // of 6 is not tried.
    kernel::injectStorageFailure(1);
    std::vector<std::int64_t> index = {7, 7, 7};
    CaptureStderr();
    EXPECT_EQ(allocate(index, {4, 5, 6}, kernel::kStorageInteger), kernel::kStorageNoRoom);
    EXPECT_EQ(GetCapturedStderr(), "Not possible to allocate storage for 5 numeric elements.\n");
    EXPECT_EQ(kernel::storageInts(index[0]).size(), 4u);
    EXPECT_EQ(index[1], 7);
    EXPECT_EQ(index[2], 7);
    // The caller releases its whole list: only the block that exists is freed.
    release(index, kernel::kStorageInteger);
    EXPECT_EQ(kernel::storageBlockCount(), 0u);

    // The hook is used up: the next request succeeds.
    EXPECT_EQ(allocate(index, {1, 1, 1}, kernel::kStorageInteger), kernel::kStorageOk);
    // Two failures in a row, then the hook is disarmed by clearing it.
    kernel::injectStorageFailure(0, 2);
    std::vector<std::int64_t> more = {0};
    CaptureStderr();
    EXPECT_EQ(allocate(more, {1}, kernel::kStorageChar), kernel::kStorageNoRoom);
    EXPECT_EQ(allocate(more, {1}, kernel::kStorageChar), kernel::kStorageNoRoom);
    kernel::injectStorageFailure(0, 5);
    kernel::clearStorageFailure();
    EXPECT_EQ(allocate(more, {1}, kernel::kStorageChar), kernel::kStorageOk);
    GetCapturedStderr();
    EXPECT_EQ(kernel::storageBlockCount(), 4u);
}

TEST_F(TypedStorage, SecondReleaseAndMismatchedReleasesDoNothing) {
    std::vector<std::int64_t> index(2);
    ASSERT_EQ(allocate(index, {3, 3}, kernel::kStorageDouble), 0);
    // Another width names other elements: nothing is freed.
    release(index, kernel::kStorageInteger);
    release(index, kernel::kStorageChar);
    release(index, 0);
    EXPECT_EQ(kernel::storageBlockCount(), 2u);
    // An inner element is not the start of a block.
    release({index[0] + 1}, kernel::kStorageDouble);
    EXPECT_EQ(kernel::storageBlockCount(), 2u);
    // A type of the same width names the same memory.
    release({index[0]}, kernel::kStorageIndex);
    EXPECT_EQ(kernel::storageBlockCount(), 1u);
    release(index, kernel::kStorageDouble);
    release(index, kernel::kStorageDouble);
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
}

TEST_F(TypedStorage, IndicesBelongToTheInstanceThatAllocatedThem) {
    std::vector<std::int64_t> mine(1);
    ASSERT_EQ(allocate(mine, {8}, kernel::kStorageDouble), 0);
    auto other = std::make_unique<kernel::KernelState>();
    kernel::setCurrentKernelState(other.get());
    // The same number is now counted from the other state's anchor and looked up among that
    // state's blocks, of which there are none yet.
    EXPECT_TRUE(kernel::storageDoubles(mine[0]).empty());
    std::vector<std::int64_t> theirs(1);
    ASSERT_EQ(allocate(theirs, {2}, kernel::kStorageDouble), 0);
    // Has to come before other is destroyed, or the current-state pointer would be left pointing
    // at freed memory for the calls below.
    kernel::setCurrentKernelState(&state());
    EXPECT_EQ(kernel::storageDoubles(mine[0]).size(), 8u);
    // Destroying a state frees what it still holds.
    other.reset();
    kernel::resetKernelState(0);
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
}

TEST_F(TypedStorage, BlockBelowTheStateGetsANonPositiveIndex) {
    // Place a state high in the address space so that heap blocks lie below it.
    constexpr std::size_t kSize = sizeof(kernel::KernelState);
    void* mem = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Placement new puts the state into the mapped pages, so no delete applies: the destructor is
    // called by hand further down, and only then may the pages be unmapped.
    auto* high = new (mem) kernel::KernelState();
    kernel::setCurrentKernelState(high);
    std::vector<std::int64_t> index(1);
    const int ierr = allocate(index, {3}, kernel::kStorageDouble);
    const auto highAnchor = reinterpret_cast<std::intptr_t>(&high->storage.storageAnchor[0]);
    auto* e = static_cast<double*>(kernel::storageElement(8, index[0]));
    const bool below = e != nullptr && reinterpret_cast<std::intptr_t>(e) < highAnchor;
    if (ierr == 0 && below) {
        // For a block below the anchor the distance is negative, and so is v - 1: 8 bytes below
        // gives index 0, 16 bytes below gives index -1. Zero and negative indices can therefore be
        // valid names and are not error marks.
        EXPECT_LE(index[0], 0);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(e), highAnchor + (index[0] - 1) * 8);
        kernel::storageDoubles(index[0])[2] = 5.0;
        EXPECT_EQ(kernel::storageDoubles(index[0] + 2)[0], 5.0);
        release(index, kernel::kStorageDouble);
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
    }
    // What the final checks need is already in ierr and below. Between the unmapping and the
    // switch back the current pointer refers to vanished memory, so no storage call may be put
    // there.
    high->~KernelState();
    munmap(mem, kSize);
    kernel::setCurrentKernelState(&state());
    EXPECT_EQ(ierr, 0);
    // GTEST_SKIP returns from the test, so it stands after the cleanup and the check of ierr.
    if (!below) GTEST_SKIP() << "the heap block did not lie below the state";
}

// Positions count from 1, and 0 means that there is nothing but blanks: "  ab" has its first
// nonblank at 3 and a trimmed length of 4. The len argument bounds the text, so "abc" with length
// 0 counts as empty, as does a negative length.
TEST(BlankTexts, FirstNonBlankAndTrimmedLength) {
    struct Case {
        const char* text;
        int len;
        int first;
        int trimmed;
    } cases[] = {
        {"  ab", 4, 3, 4}, {"ab  ", 4, 1, 2}, {"    ", 4, 0, 0},
        {"abcd", 4, 1, 4}, {"abc", 0, 0, 0},  {"x", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.len));
        EXPECT_EQ(kernel::firstNonBlank(c.text, c.len), c.first);
        EXPECT_EQ(kernel::trimmedLength(c.text, c.len), c.trimmed);
    }
}

// The generation stands for the stored indices in the views' caches: it
// moves with every allocation, release and storageMoved, and never to a value
// another state had, so a state made at a freed one's address cannot be
// taken for it.
TEST_F(TypedStorage, TheGenerationMovesAndNeverRepeatsAcrossStates) {
    const std::uint64_t start = kernel::storageGeneration();
    std::vector<std::int64_t> index(1);
    ASSERT_EQ(allocate(index, {3}, kernel::kStorageDouble), 0);
    const std::uint64_t allocated = kernel::storageGeneration();
    EXPECT_NE(allocated, start);
    kernel::storageMoved();
    const std::uint64_t moved = kernel::storageGeneration();
    EXPECT_NE(moved, allocated);
    release(index, kernel::kStorageDouble);
    EXPECT_NE(kernel::storageGeneration(), moved);

    // Each round makes, uses and destroys a state, so the allocator is free to hand the next one
    // the same address. The rounds take identical steps, so a counter that started anew with each
    // state would repeat its value here.
    std::vector<std::uint64_t> seen;
    for (int k = 0; k < 3; ++k) {
        auto other = std::make_unique<kernel::KernelState>();
        kernel::setCurrentKernelState(other.get());
        std::vector<std::int64_t> i(1);
        EXPECT_EQ(allocate(i, {3}, kernel::kStorageDouble), 0);
        seen.push_back(kernel::storageGeneration());
        release(i, kernel::kStorageDouble);
        kernel::setCurrentKernelState(&state());
    }
    for (std::size_t a = 0; a < seen.size(); ++a) {
        EXPECT_NE(seen[a], allocated);
        for (std::size_t b = a + 1; b < seen.size(); ++b) EXPECT_NE(seen[a], seen[b]);
    }
}

}  // namespace
