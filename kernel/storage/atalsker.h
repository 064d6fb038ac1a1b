#pragma once
// Creating, copying and clearing run records (kernel/state/atalsker.h).
//
// When storage cannot be had, atalskerNew and atalskerCopy leave
// "Not possible to allocate enough storage for talsker input:\n<system text>\n"
// in the matrix-file message buffer (matfiles::amatMessage) and return none;
// the caller decides how to report it.

#include <memory>

#include "kernel/state/atalsker.h"

namespace kernel {

struct ExperimentGroup;
struct KernelState;

// A new record with the defaults, or null when out of storage.
[[nodiscard]] std::unique_ptr<Atalsker> atalskerNew();
// Every field takes its default: the dimensions and ntgrid 0, the four arrays
// none (what they held is freed). A null record is ignored.
void atalskerDefaults(Atalsker* record);
// Frees the time grid, the names, the descriptions and the rows and sets
// ntgrid and the nine dimensions to 0; the experiment, method and flags stay.
// A null record is ignored; clearing twice is harmless.
void atalskerClear(Atalsker* record);
// A deep copy: the values, then the time grid, then (ni > 0) the names, the
// rows and, only when the source has them, the descriptions. An array the
// source lacks stays none. A null source gives null without a message; a
// storage failure frees the partial copy and gives null.
[[nodiscard]] std::unique_ptr<Atalsker> atalskerCopy(const Atalsker* source);

// The record's experiment, method and output flags into the run's
// experiment group, the time at StartTime. jac is only switched off: a model
// without a Jacobian of its own keeps 0.
void atalskerSettingsToKernel(const Atalsker& record, ExperimentGroup& e);
// The experiment group's settings as the record's experiment, method and
// flags.
void atalskerSettingsFromKernel(const ExperimentGroup& e, Atalsker& record);
// The record's time grid as one storage block of the run s (the current
// instance), replacing an earlier one; no block when the record has no grid.
// false when the block cannot be had (not reported; the run then has no grid).
[[nodiscard]] bool atalskerGridToKernel(const Atalsker& record, KernelState& s);

// Test hook: of the storage requests of atalskerNew and atalskerCopy (the
// record, the grid, each array and each text), the next `succeed` succeed and
// the one after them fails. A negative value disarms.
void injectAtalskerStorageFailure(int succeed);

}  // namespace kernel
