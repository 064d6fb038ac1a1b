#pragma once
// KernelState group "vectorViews": views of the run's vectors for the code
// that runs once per model evaluation (callbacks, input signals, result
// rows), fixed once the set-up has allocated them. They are taken again
// whenever the typed storage generation moved (it moves with the indices).

#include <cstdint>

namespace kernel {

struct RunViews {
    std::uint64_t generation = 0;  // 0: never taken
    double* signals = nullptr;     // the signal vector from its time element
    double* x = nullptr;
    double* u = nullptr;
    double* z = nullptr;
    double* xd = nullptr;
    double* extra = nullptr;     // inline work after xd (nExtra elements)
    double* previous = nullptr;  // the previous signals from their time element
    double* previousXd = nullptr;
    double* F = nullptr;
    double* xScale = nullptr;
    int* iw = nullptr;       // the model's integer work: DsblockParts first
    int signalLength = 0;    // elements of the signal vector
    int previousLength = 0;  // elements of the previous signals
    int fLength = 0;         // elements of the F vector
    int xScaleLength = 0;
};

}  // namespace kernel
