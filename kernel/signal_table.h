#pragma once
// Signal table and declarations, initial-value table.

namespace kernel {

struct SignalGroup {
    int lastDeclaration = -1;
};

}  // namespace kernel
