#pragma once
// KernelState group "dims": dimensions, DSblock identity and the DSblock
// utility records.

#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/settings.h"

namespace kernel {

struct DimensionGroup {
    int idBlock = 0;  // the DSblock number, always 1 once set up
    int ftype = 0;    // 0 ODE, 1 DAE, 2 HDAE, 3 inline
    int info2 = 0, info3 = 0;
    char methodDescription[133] = {};
    char blockName[9] = {};
    char methodName[9] = {};
    // DAE structure counts of the solver set-up: the length of the first two
    // blocks of the Jacobian column groups and of their row maps, where the
    // DAE iteration matrix's groups start.
    int daeStructureLength = 0;
    int daeStructureTotal = 0;
    SettingsGroup settings;
    DsblockDefinitionGroups definitions;
};

}  // namespace kernel
