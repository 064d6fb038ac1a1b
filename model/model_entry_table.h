#pragma once
// The model's entry table is declared on the kernel side, which keeps a copy
// of it in the run's state; the model-side runtime fills it under these names.

#include "kernel/state/model_entry_table.h"

namespace model {

using kernel::BlockBFn;
using kernel::DimensionsFn;
using kernel::DsblockCallArgs;
using kernel::DsblockCallFn;
using kernel::DsblockRecordCallFn;
using kernel::ModelEntryTable;
using kernel::ModelErrorHookFn;
using kernel::ModelProfilingRecord;
using kernel::ProfilingRecordsFn;
using kernel::RegisterTimeEventFn;
using kernel::ResetFn;
using kernel::SetJacobianArgsFn;
using kernel::SetJacobianArgsWithStatusFn;
using kernel::SetPointersFn;
using kernel::StopHookFn;

}  // namespace model
