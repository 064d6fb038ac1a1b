#pragma once
// KernelState group "impulses".

namespace kernel {

struct ImpulseGroup {
    int nImpulses = 0;
    int initialized = 0;
    int probedImpulse = -1;
    int insideStartOrEvent = 0;  // 1 exactly while the start or event adapter runs
};

}  // namespace kernel
