#pragma once
// What the kernel and the model function library need of the layers above
// them (the co-simulation unit, the stand-alone simulator and the generated
// model) beyond the model's entry table. The layer that owns the model fills
// one per-process table of entries; the calls below go through it, and an
// empty entry answers as a run without a model instance does.
//
// The model itself is reached through the entry-table copy of the run's
// state (kernel/state/model_entry_table.h), never through this table.

#include "kernel/state/model_entry_table.h"

namespace kernel {

struct ModelServices {
    // Time of the current evaluation of the generated model.
    double (*modelTime)() = nullptr;
    // The generated model's status word.
    int* (*modelStatusAddress)() = nullptr;
    // The clock of the model-side elapsed time (see timerCounter below).
    double (*timerCounter)(double* start, int elapsed) = nullptr;
    // Resets the default model instance; releases all delay buffers.
    void (*resetModelInstance)() = nullptr;
    // Nonlinear-system statistics (see modelNonlinearCounters below).
    void (*modelNonlinearCounters)(int* m, const int** residues, const int** jacobians,
                                     const int** calls, int* timersFlag) = nullptr;
    // Nonzero while the model is evaluated in its initial, event or terminal mode.
    int (*modelEventFlag)() = nullptr;
    // Model time of the last evaluation in initial mode.
    double (*modelPreviousTime)() = nullptr;
    // Resets what the model side keeps of a run per process (besides the
    // model instance, which resetModelInstance resets).
    void (*resetRunState)() = nullptr;
};

// Replaces the table of the process; entries left null take the answers below.
void installModelServices(const ModelServices& services);
// The table in force.
const ModelServices& modelServices();

// Time of the current evaluation; 0 without the entry.
double modelTime();
// The model's status word: the kernel writes 1 before a model error unwinds,
// -999 for terminate() and -998 to ask for another evaluation. Without the
// entry, a cell of the process.
int* modelStatusAddress();
// With a host timer: its result. Else elapsed 0 stores the millisecond clock
// into *start (when start is not null) and returns it; elapsed nonzero
// returns the seconds since *start. Without the entry: the millisecond clock.
double timerCounter(double* start, int elapsed);
// Resets the default model instance; nothing without the entry.
void resetModelInstance();
// Number m of nonlinear systems, per-system counters (A residues, B Jacobians,
// C calls, each of length m) and the block-timers flag; every pointer may be
// null. Without the entry: no systems, null counters, flag 0.
void modelNonlinearCounters(int* m, const int** residues, const int** jacobians,
                              const int** calls, int* timersFlag);
// 0 without the entry.
int modelEventFlag();
// 0 without the entry.
double modelPreviousTime();

}  // namespace kernel
