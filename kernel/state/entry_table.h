#pragma once
// KernelState group "entry": the model's entry table and what the kernel
// takes from it.

#include <string>

#include "kernel/state/atalsker.h"
#include "kernel/state/model_entry_table.h"

namespace kernel {

// Cells the model adapters write for other parts of the kernel.
struct AdapterCells {
    // INFO of the running integrator (0-based, as a plain vector);
    // the driver points it at its own vector, null: nothing to clear.
    int* integratorInfo = nullptr;
    // Completed model starts of the run: the delay library closes its maxid
    // allocation on its first use after each.
    int modelStarts = 0;
};

// Hook on the run's input-file record (after loading, before writing).
using RunRecordHook = void (*)(Atalsker* runRecord);

struct EntryTableGroup {
    ModelEntryTable table;         // copy taken at instantiation
    std::string modelIdentifier;   // copy of the table's identifier
    ResetFn reset = nullptr;       // called when the model is closed (version >= 2)
    RunRecordHook afterLoadHook = nullptr;
    RunRecordHook beforeWriteHook = nullptr;
    AdapterCells adapters;
};

// The hooks on the run's input-file record; null: none.
inline void setAfterLoadHook(EntryTableGroup& g, RunRecordHook hook) { g.afterLoadHook = hook; }
inline void setBeforeWriteHook(EntryTableGroup& g, RunRecordHook hook) { g.beforeWriteHook = hook; }

}  // namespace kernel
