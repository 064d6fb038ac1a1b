/*
 * Opens a null-terminated list of libraries into a handle vector, slot k for name k, and closes
 * them through the same function with load 0. Filled slots are skipped on loading, so a repeated
 * load with an unchanged count retries just the null ones. freeModelLibraries runs the closing
 * pass on the group's handles and returns at once when there are none.
 */
#include "runfiles/model_libraries.h"

#include <cstddef>
#include <string>

#include "base/platform/platform.h"
#include "runfiles/runfiles_state.h"

namespace runfiles {

void loadModelLibraries(const char* const* names, std::vector<void*>& handles, int load,
                        const char* folder) {
    if (names == nullptr) return;
    std::size_t count = 0;
    while (names[count] != nullptr) ++count;
    if (load != 0) {
        if (count == 0) return;
        if (handles.size() != count) handles.assign(count, nullptr);
    } else if (handles.empty()) {
        return;
    }
    for (std::size_t k = 0; k < count && k < handles.size(); ++k) {
        if (load == 0) {
            base::platform::closeLibrary(handles[k]);
            handles[k] = nullptr;
            continue;
        }
        if (handles[k] != nullptr) continue;
        const char* name = names[k];
        std::string path = name;
        const bool relative = (name[0] == '.' && (name[1] == '/' || name[1] == '\\'));
        if (relative && folder != nullptr && folder[0] != '\0') {
            const std::string dir = folder;
            const auto at = dir.find_last_of("/\\");
            // "./lib/a.so" with folder "work/dsin.txt" becomes "work/lib/a.so"; a folder without a
            // separator leaves the name as given.
            if (at != std::string::npos) path = dir.substr(0, at) + "/" + (name + 2);
        }
        handles[k] = base::platform::openLibrary(path);
    }
    if (load == 0) {
        handles.clear();
        handles.shrink_to_fit();
    }
}

void freeModelLibraries() {
    RunfilesGroup& c = runfilesGroup();
    if (c.libraryHandles.empty()) return;
    loadModelLibraries(c.libraryNames, c.libraryHandles, 0, nullptr);
    c.libraryHandles.clear();
}

}  // namespace runfiles
