#pragma once
// The run's ODASSL group: what the overdetermined-DAE integrator of method
// 9 keeps between calls. Only singularCount carries meaning across steps and
// calls (consecutive singular iteration matrices; cleared by every matrix
// that factors and by a new run's method set-up, kept over event restarts);
// the rest is set before it is read within one call.
// Its type kOdasslState is named by ODASSL's record, which resets the group
// at a new run; reached through odasslGroup().

#include "kernel/state/integrator_call.h"

namespace integrators {

struct OdasslGroup {
    int singularCount = 0;
    // The constraint rows of a DAE-form model depend on Y': -1 not yet
    // known (every new problem), 0 no, 1 yes.
    int derivativeConstraints = -1;
    int ctx[3] = {};   // the driver's record of the model call
    int rowscale = 0;  // the driver's copy of INFO(12)
    int nc = 0;        // NE - NY of the step
    int ldc = 1;       // max(1, NC)
    // Layout indices of the driver's work arrays (1-based).
    long long delta = 0, e = 0, wt = 0, phi = 0, wm = 0;
    int pivots = 0;
};

inline constexpr kernel::MethodState<OdasslGroup> kOdasslState =
    kernel::methodState<OdasslGroup>(true);

inline OdasslGroup& odasslGroup(kernel::MethodStates& s) { return s.get(kOdasslState); }

}  // namespace integrators
