#pragma once
// KernelState group "integrators": flags that integrators keep from one call
// to the next.

namespace kernel {

struct FurtherIntegratorGroup {
    int dopri5Flag = 1;
    int deabmNoProgress = 0;
    int idasslInlineStep = 1;
};

}  // namespace kernel
