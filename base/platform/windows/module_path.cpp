#include "base/platform/platform.h"

#include <windows.h>

#include <vector>

namespace base::platform {

std::string ownModulePath() {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ownModulePath), &module) == 0)
        return {};
    // A long path needs a larger buffer than MAX_PATH; the name is cut when
    // the buffer is full, so it grows until the name fits.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::vector<char> name(size);
        const DWORD n = GetModuleFileNameA(module, name.data(), size);
        if (n == 0) return {};
        if (n < size) return std::string(name.data(), n);
    }
    return {};
}

}  // namespace base::platform
