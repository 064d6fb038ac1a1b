#pragma once
// KernelState group "files": the files of the run.

#include <string>

namespace kernel {

struct FilesGroup {
    std::string finalStatesName = "dsfinal.txt";
    int finalStatesFormat = 0;
    std::string resultFileName;
    int initialized = 0;
    int fmuMode = 0;  // 1 inside the co-simulation unit
};

}  // namespace kernel
