#pragma once
// Where the library lies on disk and what follows from it: the resources
// folder that model functions read data files from, and the external
// libraries that the model names, loaded at instantiation and released at
// the end of a run.


#include "model/model_runtime.h"

namespace fmu {

inline constexpr int kModulePathSize = 1000;
inline constexpr int kProcessFolderSize = 1000;
// The folder when the library's own path cannot be found (relative to the
// working folder).
inline constexpr const char* kFallbackResources = "TalskerResources/";

// The full path of the library's own file (symbolic links resolved), or an
// empty text when it cannot be found.
const char* modulePath();

// The instance's own folder when it has one; else the folder of the process:
// on the first call (and only when none was set) derived from the library's
// path, two folders above the library's folder, with "resources/" appended
// (.../fmu/binaries/linux64/marvektolenbusk.so -> .../fmu/resources/, with the
// separator of the path: D:\fmu\binaries\win64\m.dll -> D:\fmu\resources\); else
// kFallbackResources.
const char* resourcesFolder(const model::ModelInstance* instance);
// With an instance: its folder (at most 1022 characters and a "/" unless the
// path ends in '/' or '\'), or none for an empty or null path. Without one
// the same for the process folder, whose buffer is 1000 bytes; an empty or
// null path forgets it.
void setResourcesFolder(model::ModelInstance* instance, const char* path);
void setGlobalResourcesFolder(const char* path);

// Called before the libraries are loaded; does nothing. Returns 0.
int startupHook();

// Test hooks: the process folder forgotten and the first derivation still
// to come; the library path used in place of the real one (null: the real
// one again).
void resetResourcesState();
void overrideModulePath(const char* path);

}  // namespace fmu
