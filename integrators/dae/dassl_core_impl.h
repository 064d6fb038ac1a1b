#pragma once
// The DASSL core's internals (defined in dassl_core.cpp), shared by the
// DASSL family's files.

#include "integrators/common/band_storage.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dassl_core.h"
#include "base/one_based.h"

namespace integrators {
using base::Mat1;
using base::Vec1;
}  // namespace integrators

namespace integrators::detail {

// RunFlagsBlock element 3 (evaluation state): 1 while an iteration matrix is
// formed. Nothing when the model is not set up.
void setEvaluationState(int value);

// The model's extra evaluation after an accepted step.
inline void afterAcceptedStep(double x) { kernel::aadsExtraEvaluation(&x); }

}  // namespace integrators::detail
