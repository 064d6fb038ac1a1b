#pragma once
// What a co-simulation host changes in the kernel between its steps, through
// the kernel: the input derivatives it gives (the input signals continue the
// inputs from them inside a step), the outputs kept for its output
// derivatives, a written value that asks for a new evaluation or a new
// start of the integrator, and an evaluation where the run stands.

#include "kernel/state/kernel_state.h"

namespace kernel {

// The expansion point of the input derivatives: time t and the current
// inputs. Nothing while no derivative is stored.
void setInputDerivativeBase(KernelState& s, double t);
// Keeps the derivative of the given order (1..kMaxInputOrder, not checked)
// of input `input`; false when there is no such input or no memory.
bool keepInputDerivative(KernelState& s, int order, int input, double value);
// Releases every stored order and the Taylor work; order and times become 0.
void releaseInputDerivatives(KernelState& s);

// The outputs of the latest step start as ny zeros; false without memory.
bool startHostOutputs(KernelState& s);
// Releases the kept outputs.
void freeHostOutputs(KernelState& s);

// A host write changed the inputs of the next evaluation: the driver's next
// call evaluates at T first (a pending failure or end stays).
void markInputChanged(KernelState& s);
// A host write moved the states: the integrator starts again from them.
void requestIntegratorRestart(KernelState& s);

// The output point at the current time, as a step that does not move:
// kDriverPoint, kDriverTerminated or kDriverFailed (integration_driver.h).
int evaluateAtCurrentTime(KernelState& s);

}  // namespace kernel
