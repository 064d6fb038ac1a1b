/*
 * Asks the dynamic loader which file holds the address of this very function, then resolves that
 * name to an absolute path.
 */
#include "base/platform/platform.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace base::platform {

std::string ownModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownModulePath), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    return resolved;
}

}  // namespace base::platform
