#pragma once
// KernelState group "output": where the texts of the run go.

#include <cstdio>
#include <string>

namespace kernel {

inline constexpr const char* kUnsetName = "?????";

struct OutputGroup {
    std::FILE* outputStream = nullptr;  // information; null: none
    std::FILE* errorStream = nullptr;   // warnings and errors; null: none
    std::string logFileName = kUnsetName;  // "nolog": no log file is kept
    std::string programName = kUnsetName;  // header and line-prefix name
    std::FILE* logFile = nullptr;          // the file openLog opened, if any
    int logWriteError = 0;                 // errno of the log's first failed write; 0 none
    int linePrefix = 0;                    // 1: every line starts with "name | "
    int instantiationMode = 0;             // read by the co-simulation layer only
};

}  // namespace kernel
