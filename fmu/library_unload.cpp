// What the library does when it is unloaded from the process.

#include "base/text_c.h"

namespace {

// Stands in for the process-detach hook: the "C" locale object is released.
// A live instance is not freed here; the host frees it.
__attribute__((destructor)) void releaseAtUnload() { base::freeCLocale(); }

}  // namespace
