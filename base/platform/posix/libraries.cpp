#include "base/platform/platform.h"

#include <dlfcn.h>

namespace base::platform {

void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void closeLibrary(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

// The run-time's records of a thread are the system's thread-local storage,
// which goes with the library.
void releaseThreadRecords() {}

}  // namespace base::platform
