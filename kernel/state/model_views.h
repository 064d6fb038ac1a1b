#pragma once
// KernelState group "views": views into the model's work storage, and the log
// callback.

namespace kernel {

// Every text of the system is handed to this callback when it is set.
using LogCallback = void (*)(int type, const char* text, void* extra);

struct ModelViews {
    double* timeEventBlock = nullptr;
    int* runFlagsBlock = nullptr;
    char** stringParameters = nullptr;
    LogCallback logCallback = nullptr;
    // 1: a warning or an error reaches the callback as one text (header,
    // text and line end joined), not as three pieces.
    int wholeMessages = 0;
};

// The text string parameter k (0-based, below the signal table's count)
// reads; the caller keeps it alive.
inline void setStringParameterValue(ModelViews& v, int k, char* text) { v.stringParameters[k] = text; }
// Element `flag` of the model's run flags (kernel/codes/dsblock_layout.h),
// when the block exists.
inline void setRunFlag(ModelViews& v, int flag, int value) {
    if (v.runFlagsBlock != nullptr) v.runFlagsBlock[flag] = value;
}
// Views into the model's work storage; null until the DSblock set-up has run.
int* getRunFlagsBlock();
double* getTimeEventBlock();
void setModelViews(double* timeEventBlock, int* runFlagsBlock);

}  // namespace kernel
