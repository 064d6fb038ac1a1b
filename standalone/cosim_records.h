#pragma once
// The run record of a co-simulation instance and its exchange with the
// kernel: atalskerFromKernel fills it after the model set-up, atalskerToKernel
// copies it into the kernel at every initialization, atalskerFinalValues
// refreshes it at the end of a run. The entries on a component serve the
// exported functions: the experiment and method records (with the
// no-stop-time bit), the output flags, the two hooks, the time and the row
// kinds.
//
// Rows are matched to the kernel's vectors by counting per category (the
// k-th parameter row is parameter k, and so on); rows beyond a vector's
// length touch nothing.

#include "kernel/kernel_state.h"

namespace standalone {

// On this interface, grid bit 8 means that the host gave no stop time.
inline constexpr int kGridStopTimeUndefined = 8;

// ---- Exchange with the current instance ----

// Experiment, method and flags from the kernel's copies; dimensions, names,
// descriptions and rows from its start-value table; parameters, states and
// derivatives from their current values (each state's scale := 1.0). A
// string parameter's row takes its current value as description. No time
// grid. 0 success; 1 out of storage (reported; the record keeps its old
// table). A null record: 0, nothing done.
[[nodiscard]] int atalskerFromKernel(kernel::Atalsker* record);
// Time := StartTime; the experiment, method and flags into the kernel's
// copies, except jac, which is taken only when the kernel's jac is already
// nonzero; the time grid into one storage block of the run (replacing an
// earlier one; none for ntgrid 0); the rows into the parameters, start
// states with their nominal scales, start derivatives and string values;
// then the integer and logical parameters into the real vector. A string
// value points at the instance's buffer for it when there is one (the text
// copied, at most 500 characters), else at the record's text. 0 success; 1
// when the grid cannot be stored (reported). A null record: 0, nothing done.
[[nodiscard]] int atalskerToKernel(kernel::Atalsker* record);
// The record at the end of a run: StartTime := the current time, StopTime
// moved by as much; the table as atalskerFromKernel takes it, each row's
// value := the current value of its variable, kind 0 for parameters and
// inputs, 3 for states, derivatives, outputs and auxiliaries. 0 or 1 as
// atalskerFromKernel.
[[nodiscard]] int atalskerFinalValues(kernel::Atalsker* record);

// ---- Entries on a component (null: all zero, null or nothing) ----

kernel::ExperimentRecord fmuGetExperiment(const kernel::KernelState* component);
void fmuSetExperiment(kernel::KernelState* component, const kernel::ExperimentRecord& experiment);
// grid OR 8 while the stop time is undefined.
kernel::MethodRecord fmuGetMethod(const kernel::KernelState* component);
// grid with bit 8 sets stopTimeUndefined (for the life of the instance) and is
// stored without it.
void fmuSetMethod(kernel::KernelState* component, kernel::MethodRecord method);
// A null out is ignored.
void fmuGetOutputFlags(kernel::OutputFlags* out, const kernel::KernelState* component);
// A null flags is ignored.
void fmuSetOutputFlags(kernel::KernelState* component, const kernel::OutputFlags* flags);

void setBeforeWriteHook(kernel::KernelState* component, kernel::RunRecordHook hook);
void setAfterLoadHook(kernel::KernelState* component, kernel::RunRecordHook hook);
kernel::RunRecordHook beforeWriteHook(const kernel::KernelState* component);
kernel::RunRecordHook afterLoadHook(const kernel::KernelState* component);

// The current time once the run is initialized, else the record's StartTime;
// sets and clears the current instance. A null component: 0.0.
double fmuTime(kernel::KernelState* component);
// Before initialization: the kind of every row of the record: parameters,
// inputs and string parameters 0; states 3 when continuing, else 0; all
// others 3 when both flags are set, else 1; returns 0. Once initialized (or
// for a null component): 1, nothing changed.
int fmuSetRowKinds(kernel::KernelState* component, int steady, int continuing);

}  // namespace standalone
