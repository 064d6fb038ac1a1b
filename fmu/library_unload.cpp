// What the library does when it is unloaded from the process.

#include "base/platform/platform.h"
#include "base/text_c.h"

#if defined(__GLIBCXX__)
// The C++ run-time's release of its emergency exception pool. The library
// carries its own copy of the run-time, whose pool would otherwise stay
// behind at every unload (some 70 KB a cycle for a host that loads, frees and
// loads the library again).
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace {

// The process-detach hook: it runs when the library is unloaded (dlclose, or
// FreeLibrary, whose DLL_PROCESS_DETACH runs a DLL's destructors) and at the
// process's end. The "C" locale object is released; a live instance is not
// freed here, the host frees it; what the library keeps for the calling
// thread is.
__attribute__((destructor)) void releaseAtUnload() {
    base::freeCLocale();
    base::platform::releaseThreadRecords();
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
}

}  // namespace
