#pragma once
// KernelState group "files": the files of the run and its run record.

#include <string>

#include "kernel/state/atalsker.h"

namespace kernel {

struct FilesGroup {
    std::string finalStatesName = "dsfinal.txt";  // empty: none
    int finalStatesFormat = 0;
    std::string resultFileName;  // empty: none (always so in the co-simulation unit)
    int initialized = 0;         // 1 once the run has been initialized
    Atalsker run;                // the run's experiment, method, flags and start values
    int fmuMode = 0;             // 1 inside the co-simulation unit
};

}  // namespace kernel
