#include "base/platform/platform.h"

#include <windows.h>

#include <vector>

namespace base::platform {

std::string ownModulePath() {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ownModulePath), &module) == 0)
        return {};
    // A long path needs a larger buffer than MAX_PATH; the name is cut when
    // the buffer is full, so it grows until the name fits. The wide name: the
    // ANSI one loses what the code page cannot spell.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::vector<wchar_t> name(size);
        const DWORD n = GetModuleFileNameW(module, name.data(), size);
        if (n == 0) return {};
        if (n < size) return utf8Text(std::wstring_view(name.data(), n));
    }
    return {};
}

}  // namespace base::platform
