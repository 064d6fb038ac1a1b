#pragma once
// KernelState group "rootCheck": the DASSL root check evaluated the model at
// `time`; the output point at that time skips its extra evaluation and clears
// the mark.

namespace kernel {

struct RootCheckGroup {
    int evaluated = 0;
    double time = 0;
};

}  // namespace kernel
