#include "base/platform/platform.h"

#include <windows.h>

namespace base::platform {
namespace {

// UTF-8 to UTF-16; a text that is not UTF-8 gives an empty one.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n);
    return out;
}

}  // namespace

void* openLibrary(const std::string& path) {
    const std::wstring name = wide(path);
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
