// The unit's library loaded and freed again and again in one process, as a
// host that runs a sweep does: what the library takes at load it gives back
// at unload, so the process does not grow.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// The memory the process holds that a leak at unload would grow: the bytes in
// use in its heaps (on Windows every heap of the process; under the address
// sanitizer, whose allocator malloc's statistics do not see, its own count).
std::size_t processMemory() {
#if defined(_WIN32)
    HANDLE heaps[256];
    const DWORD n = GetProcessHeaps(256, heaps);
    std::size_t used = 0;
    for (DWORD i = 0; i < n && i < 256; ++i) {
        PROCESS_HEAP_ENTRY e{};
        if (!HeapLock(heaps[i])) continue;
        while (HeapWalk(heaps[i], &e))
            if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) used += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return used;
#elif defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

bool loadAndFree() {
    void* unit = base::platform::openLibrary(MARVEK_UNIT_LIBRARY);
    if (unit == nullptr) return false;
    base::platform::closeLibrary(unit);
    return true;
}

TEST(LibraryUnload, LoadFreeCyclesLeaveTheProcessFlat) {
    constexpr int kCycles = 100;
    constexpr std::size_t kPage = 4096;
    // The first cycles settle what the loader itself keeps.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(loadAndFree()) << MARVEK_UNIT_LIBRARY;
    const std::size_t before = processMemory();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(loadAndFree());
    const std::size_t after = processMemory();
    const std::size_t growth = after > before ? after - before : 0;
    // Within one page per ten cycles; one pool left behind per cycle is some 70 KB.
    EXPECT_LE(growth, kPage * kCycles / 10) << "grew " << growth << " bytes in " << kCycles << " cycles";
}

}  // namespace
