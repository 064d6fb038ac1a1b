#include "base/platform/platform.h"

#include <windows.h>

namespace base::platform {

// By the name's UTF-16 form: a name that is not UTF-8 loads nothing.
void* openLibrary(const std::string& path) {
    const std::wstring name = wideText(path);
    if (name.empty()) return nullptr;
    // The library's folder is where the DLLs it needs are looked for first.
    const auto at = name.find_last_of(L"/\\");
    const bool hasFolder = at != std::wstring::npos;
    if (hasFolder) SetDllDirectoryW(name.substr(0, at == 0 ? 1 : at).c_str());
    HMODULE module = LoadLibraryW(name.c_str());
    if (hasFolder) SetDllDirectoryW(nullptr);
    return reinterpret_cast<void*>(module);
}

void closeLibrary(void* handle) {
    if (handle != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

}  // namespace base::platform
