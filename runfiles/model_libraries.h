#pragma once
// The external libraries a model names: loaded before a run (by the unit at
// instantiation, by the stand-alone program before it reads its input) and
// released at the end of the run.

#include <vector>

namespace kernel {
struct KernelState;
}  // namespace kernel

namespace runfiles {

// Loads (load 1) or releases (load 0) the libraries of the null-terminated
// list. A name that starts with "./" or ".\" is taken relative to the folder
// of `folder` (a file path); any other name goes to the loader as it stands.
// A library that fails to load keeps handle null, without a message. The
// handles are made on the first load of a non-empty list; releasing frees
// them.
void loadModelLibraries(const char* const* names, std::vector<void*>& handles, int load,
                        const char* folder);
// The run's libraries (the group's list) loaded into its handles, names
// taken as loadModelLibraries takes them.
void loadRunLibraries(kernel::KernelState& s, const char* folder);
// Releases the libraries of the current instance.
void freeModelLibraries();

}  // namespace runfiles
