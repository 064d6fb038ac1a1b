// The unit's library loaded and freed again and again in one process, as a
// host that runs a sweep does: what the library takes at load, and what an
// instance stepped in it takes on the calling thread, it gives back at
// unload, so the process does not grow.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/platform/platform.h"
#include "fmu/fmi2_types.h"
#include "fmu/model_guid.h"
#include "tests/support/kernel_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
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

void* symbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

template <class F>
F* bound(void* library, const char* name) {
    return reinterpret_cast<F*>(symbol(library, name));
}

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// An instance of the beam in the loaded library: instantiated, initialized,
// stepped twice and freed, as a host's run does it; with failing, E = 0 after
// the first step makes the second end in a model error (an exception inside
// the library).
bool runBeam(void* library, bool failing) {
    auto* instantiate = bound<fmi2InstantiateTYPE>(library, "fmi2Instantiate");
    auto* setup = bound<fmi2SetupExperimentTYPE>(library, "fmi2SetupExperiment");
    auto* enter = bound<fmi2EnterInitializationModeTYPE>(library, "fmi2EnterInitializationMode");
    auto* exit = bound<fmi2ExitInitializationModeTYPE>(library, "fmi2ExitInitializationMode");
    auto* doStep = bound<fmi2DoStepTYPE>(library, "fmi2DoStep");
    auto* setReal = bound<fmi2SetRealTYPE>(library, "fmi2SetReal");
    auto* terminate = bound<fmi2TerminateTYPE>(library, "fmi2Terminate");
    auto* freeInstance = bound<fmi2FreeInstanceTYPE>(library, "fmi2FreeInstance");
    if (instantiate == nullptr || setup == nullptr || enter == nullptr || exit == nullptr ||
        doStep == nullptr || setReal == nullptr || terminate == nullptr || freeInstance == nullptr)
        return false;
    const fmi2CallbackFunctions callbacks{&quietLogger, nullptr, nullptr, nullptr, nullptr};
    fmi2Component c = instantiate("beam", fmi2CoSimulation, fmu::kModelGuid, "", &callbacks,
                                  fmi2False, fmi2False);
    if (c == nullptr) return false;
    const fmi2ValueReference e = 16777217;
    const double zero = 0;
    const bool ran = setup(c, fmi2False, 0, 0, fmi2True, 1) == fmi2OK && enter(c) == fmi2OK &&
                     exit(c) == fmi2OK && doStep(c, 0, 0.1, fmi2True) == fmi2OK &&
                     (!failing || setReal(c, &e, 1, &zero) == fmi2OK) &&
                     doStep(c, 0.1, 0.1, fmi2True) == (failing ? fmi2Error : fmi2OK) &&
                     (failing || terminate(c) == fmi2OK);
    freeInstance(c);
    return ran;
}

// One cycle: load, with an instance run in it (every other one failing) or
// not, and free.
bool cycle(bool withInstance) {
    static int cycles = 0;
    void* unit = base::platform::openLibrary(MARVEK_UNIT_LIBRARY);
    if (unit == nullptr) return false;
    const bool ran = !withInstance || runBeam(unit, ++cycles % 2 == 0);
    base::platform::closeLibrary(unit);
    return ran;
}

// The growth of the process over the cycles, after a few that settle what
// the loader itself keeps.
std::size_t growthOver(int cycles, bool withInstance) {
    for (int i = 0; i < 10; ++i)
        if (!cycle(withInstance)) return SIZE_MAX;
    const std::size_t before = processMemory();
    for (int i = 0; i < cycles; ++i)
        if (!cycle(withInstance)) return SIZE_MAX;
    const std::size_t after = processMemory();
    return after > before ? after - before : 0;
}

TEST(LibraryUnload, LoadFreeCyclesLeaveTheProcessFlat) {
    constexpr int kCycles = 100;
    constexpr std::size_t kPage = 4096;
    ASSERT_GT(processMemory(), 0u);
    const std::size_t growth = growthOver(kCycles, false);
    ASSERT_NE(growth, SIZE_MAX) << MARVEK_UNIT_LIBRARY;
    RecordProperty("bytes_grown", static_cast<int>(std::min<std::size_t>(growth, INT_MAX)));
    // Within one page per ten cycles; one pool left behind per cycle is some 70 KB.
    EXPECT_LE(growth, kPage * kCycles / 10) << "grew " << growth << " bytes in " << kCycles << " cycles";
}

// An instance in every cycle, on the test's own thread, which outlives every
// load, every other one ending in a model error: what the library keeps for
// a thread it must free at its unload.
TEST(LibraryUnload, CyclesWithAnInstanceLeaveTheProcessFlat) {
#if defined(_WIN32)
    constexpr int kCycles = 1000;
#else
    constexpr int kCycles = 200;  // each run's status files are synced to the disk
#endif
    testsupport::TempDir dir;  // the unit's status files
    const std::size_t growth = growthOver(kCycles, true);
    ASSERT_NE(growth, SIZE_MAX) << MARVEK_UNIT_LIBRARY;
    RecordProperty("bytes_grown", static_cast<int>(std::min<std::size_t>(growth, INT_MAX)));
    // Less than 64 bytes a cycle: a record kept for the thread is some 800.
    EXPECT_LE(growth, 64u * kCycles) << "grew " << growth << " bytes in " << kCycles << " cycles";
}

}  // namespace
