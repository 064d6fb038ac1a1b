#pragma once
// Request, stop and status files of the working directory.

namespace kernel {

struct RequestsGroup {
    int inputsLoading = 1;
};

}  // namespace kernel
