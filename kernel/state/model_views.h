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

// Views into the model's work storage; null until the DSblock set-up has run.
int* getRunFlagsBlock();
double* getTimeEventBlock();
void setModelViews(double* timeEventBlock, int* runFlagsBlock);

}  // namespace kernel
