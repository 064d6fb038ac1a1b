#pragma once
// KernelState group "numbered": the error-state cell and trace tag of the
// numbered messages.

namespace kernel {

struct NumberedMessageState {
    int errorState = 0;     // last error number stored by setErrorState
    char traceTag[9] = {};  // last routine tag handed to traceRoutine, NUL-terminated
};

}  // namespace kernel
