#include "base/platform/platform.h"

#include <dlfcn.h>

namespace base::platform {

void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void closeLibrary(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

}  // namespace base::platform
