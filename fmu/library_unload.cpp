// What the library does when it is unloaded from the process.

#include "base/text_c.h"

#if defined(__GLIBCXX__) && defined(__linux__)
// The C++ run-time's release of its emergency exception pool. The library
// carries its own copy of the run-time, whose pool would otherwise stay
// behind at every unload.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace {

// Stands in for the process-detach hook: the "C" locale object is released.
// A live instance is not freed here; the host frees it.
__attribute__((destructor)) void releaseAtUnload() {
    base::freeCLocale();
#if defined(__GLIBCXX__) && defined(__linux__)
    __gnu_cxx::__freeres();
#endif
}

}  // namespace
