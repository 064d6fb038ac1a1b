#pragma once
// IDASSL, integration method 15: DASSL for models in the inline form, whose
// generated code solves its own discretized state equations with the inline
// corrector below while the BDF step predicts and tests the error.

#include "integrators/dae/dassl_core.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

// The driver: RPDAA1's members with the inline residual FI (inlineResidual)
// and DIMS = (NEQ, NINT) in the place of NEQ (NINT leading components are
// solved for their derivative). INFO(20) = 1 takes the inline path. RWORK:
// DELTA at 41, the inline work area (5 NEQ + 1 doubles) at 41 + NEQ, then E,
// WT, PHI, WM; LRW at least 40 + (MAXORD + 4) NEQ + NPD + 5 NEQ + 1. IDID
// and result as RPDAA1; tag "RPDAA1".
int RPDAA1I(const kernel::IntegratorCall& call);

// The model's corrector by reverse communication, on the run's method store
// (the model reaches it through kernel::idasslInlineCorrector): a modified
// Newton iteration on N variables X, MAP(i) = k >= 1 the solution component
// k, -k its derivative. REQUEST < 0 starts; on return 1 (first residual), 3
// (a Jacobian column) or 4 (after a correction) the caller puts F(X) into F
// and calls again; 0: the solve has ended. PD (N x N) and IPVT (N) are the
// caller's, kept between calls; IW the inline work area the step handed to
// the model (its record in the store says where its parts start).
// RESULT (3 ints): 1 converged, -1 failed, 0 running; residual and matrix
// evaluations. Returns 0.
inline constexpr int kInlineSolveDone = 0;  // REQUEST out: the solve has ended
inline constexpr int kInlineAskStart = 1;   // F at the start point
inline constexpr int kInlineAskColumn = 3;  // F with one variable perturbed
inline constexpr int kInlineAskNext = 4;    // F after a correction
int runInlineCorrector(kernel::MethodStates& states, int* REQUEST, const int* N, const int* MAP,
                       double* X, double* F, double* PD, int* IPVT, double* IW, int* RESULT);

// The record of method 15: RPDAA1I with AADSFI behind AADSFD.
kernel::IntegrationMethod idasslMethod();

}  // namespace integrators
