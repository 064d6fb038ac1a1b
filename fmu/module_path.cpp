#include "fmu/module_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/platform/platform.h"

namespace fmu {
namespace {

// Per process: the library's path and the resources folder derived from it
// or set by a host.
struct ModulePathState {
    char modulePath[kModulePathSize] = {};
    char folder[kProcessFolderSize] = {};
    bool folderSet = false;
    bool firstDerivation = true;  // the derivation from the path is tried once
    bool overridden = false;
};

ModulePathState& pathState() {
    static ModulePathState s;
    return s;
}

bool endsWithSeparator(const std::string& s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// Cuts the text at its last separator and returns that separator; 0 when
// there is none.
char cutAtLastSeparator(std::string& s) {
    const auto at = s.find_last_of("/\\");
    if (at == std::string::npos) return 0;
    const char separator = s[at];
    s.resize(at);
    return separator;
}

// Copies text into a buffer of `size` bytes with room for a "/" unless the
// text ends in a separator.
void storeFolder(char* buffer, std::size_t size, const char* path) {
    std::string s(path, strnlen(path, size - 2));
    if (!endsWithSeparator(s)) s += '/';
    std::snprintf(buffer, size, "%s", s.c_str());
}

}  // namespace

const char* modulePath() {
    ModulePathState& s = pathState();
    if (s.overridden) return s.modulePath;
    s.modulePath[0] = '\0';
    const std::string resolved = base::platform::ownModulePath();
    // A path that does not fit is no path: a cut one would name another file.
    if (const std::size_t n = resolved.size(); n < sizeof s.modulePath) {
        std::memcpy(s.modulePath, resolved.data(), n);
        s.modulePath[n] = '\0';
    }
    return s.modulePath;
}

const char* resourcesFolder(const model::ModelInstance* instance) {
    if (instance != nullptr && instance->resourcesFolder[0] != '\0')
        return instance->resourcesFolder;
    ModulePathState& s = pathState();
    if (s.firstDerivation && !s.folderSet) {
        s.firstDerivation = false;
        std::string folder = modulePath();
        // The library's folder, then two levels above it; the path's own
        // separator follows "resources" (a backslash on Windows).
        char separator = 0;
        if (!folder.empty() && cutAtLastSeparator(folder) != 0 && cutAtLastSeparator(folder) != 0 &&
            (separator = cutAtLastSeparator(folder)) != 0) {
            folder += separator;
            folder += "resources";
            folder += separator;
            if (folder.size() < sizeof s.folder) {
                std::snprintf(s.folder, sizeof s.folder, "%s", folder.c_str());
                s.folderSet = true;
            }
        }
    }
    return s.folderSet ? s.folder : kFallbackResources;
}

void setResourcesFolder(model::ModelInstance* instance, const char* path) {
    const bool given = path != nullptr && path[0] != '\0';
    if (instance != nullptr) {
        instance->resourcesFolder[0] = '\0';
        if (given) storeFolder(instance->resourcesFolder, sizeof instance->resourcesFolder, path);
        return;
    }
    ModulePathState& s = pathState();
    s.folderSet = given;
    s.folder[0] = '\0';
    if (given) storeFolder(s.folder, sizeof s.folder, path);
}

void setGlobalResourcesFolder(const char* path) { setResourcesFolder(nullptr, path); }

int startupHook() { return 0; }

void resetResourcesState() {
    ModulePathState& s = pathState();
    s.folder[0] = '\0';
    s.folderSet = false;
    s.firstDerivation = true;
}

void overrideModulePath(const char* path) {
    ModulePathState& s = pathState();
    s.overridden = path != nullptr;
    s.modulePath[0] = '\0';
    if (path != nullptr) std::snprintf(s.modulePath, sizeof s.modulePath, "%s", path);
}

}  // namespace fmu
