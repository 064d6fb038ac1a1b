// A shared library with one export that writes an event line built by the
// Fortran run-time's concatenation. The isolation test checks that it links
// without undefined symbols and exports nothing of that run-time.

#include "kernel/codes/dsblock_layout.h"
#include "modellib/event_expressions.h"

extern "C" __attribute__((visibility("default"))) int probeDiscreteChange() {
    const double previous = 0, current = 1;
    const int flags = kernel::kFlagLogEvents;
    int changed = 0;
    modellib::discreteVariableChange("b", &previous, &current, &flags, &changed, 1);
    return changed;
}
