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

// The run record's settings as an owner of a run (the unit's host) gives
// them; the record goes into the kernel at the initialization.
inline void setRunExperiment(FilesGroup& f, const ExperimentRecord& x) { f.run.experiment = x; }
inline void setRunMethod(FilesGroup& f, const MethodRecord& m) { f.run.method = m; }
inline void setRunFlags(FilesGroup& f, const OutputFlags& o) { f.run.flags = o; }
// A run record loaded anew: the next run initializes from it.
inline void clearInitialized(FilesGroup& f) { f.initialized = 0; }

}  // namespace kernel
