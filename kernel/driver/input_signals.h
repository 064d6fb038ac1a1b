#pragma once
// The model's inputs u(t): read from an input-signal file (a trajectory whose
// signals are named like the inputs, "dsu.txt" unless another name is given)
// and evaluated at every time the integrator asks for, or continued inside a
// communication step from the host's input derivatives as a Taylor
// polynomial.

#include "kernel/state/atalsker.h"
#include "kernel/state/kernel_state.h"

namespace kernel {

// Once per run before integration: the start values of the input rows into u,
// the file loaded, its next discontinuity checked against the current time,
// u evaluated there and copied back into the input rows. indexFlag := 1 when
// the file's first signal is named "Index". Returns 0 ok; 1 no run record or
// no initial-value rows, or a discontinuity at or before the current time
// (reported); -1 the file could not be read.
int stepInputSignals(const char* fileName, Atalsker* run, int warning, int* indexFlag);
// Loads the file (null or empty: "dsu.txt") for the model's inputs from the
// start time on. status := 0 loaded or nothing to load, -1 unreadable (the
// inputs keep their values; a warning when asked for). Missing inputs and a
// failed evaluation set-up are warnings. Returns 1 when an out pointer is
// missing, else 0.
int loadInputSignals(const char* fileName, void* unused1, const double* startTime, void* unused2,
                     int* status, int warning, int* indexFlag);
// u at time t: from the host's derivatives when given, 0 under grid 5, else
// from the input file; without either u is left alone. Returns 0.
int getInputSignals(void* context, const double* t, double* u);
// getInputSignals with its first test inline, for the calls of every
// evaluation: a model without inputs and without the host's input
// derivatives has nothing to read.
inline void updateInputSignals(const KernelState& s, const double* t, double* u) {
    if (s.requests.nInputs <= 0 && s.exchange.inputDerivativeOrder <= 0) return;
    (void)getInputSignals(nullptr, t, u);
}
// The next discontinuity of the input file into time (found set from the
// file); nothing while no file is in use or under grid 5. Returns 0.
int nextInputDiscontinuity(void* context, double* time, int* found);
// Moves the file's evaluation past its current discontinuity. Returns 0.
int updateInputDiscontinuity(void* context);
// Releases the input file; the inputs then keep their values.
void freeInputSignals();
// out := the Taylor polynomial of the host's input derivatives at t; nothing
// changes for t at or before the base time, at the last time evaluated, or
// without derivatives.
void inputTaylorValues(double t, double* out);

}  // namespace kernel
