#pragma once
// Euler and the fixed-step Runge-Kutta methods of orders 2 to 4 (methods 11
// to 14): explicit one-step methods without error control on the grid
// T0 + k h, with the indicator and time-event checks after every step.

#include "kernel/state/integrator_call.h"

namespace integrators {

// The fixed-step methods' own positions (11..14).
namespace fixedstep {
namespace info {
inline constexpr int kGridCounter = 21;  // in/out: k of the grid point T0 + k h reached
}  // namespace info
}  // namespace fixedstep

// The work lengths of methods 11 to 14: (2 order - 1) NEQ doubles of stage
// work with the order method - 10; no ints.
kernel::WorkLengths fixedStepWorkLengths(const kernel::WorkLengthInputs& in);

// RPDOF1: integrates from T towards TOUT (the call record's members by
// reference, vectors 1-based; the record's names in brackets).
// F        [rightHandSide] right-hand side, F(request, t, y, ydot, RPAR, IPAR); 1 = failure.
// NEQ      in: number of equations (>= 1).
// T        in/out: time; out: the end of the last step taken (on a failure
//          the start of the step that failed, where Y belongs).
// Y        in/out: NEQ values.
// TOUT     in: end of the call.
// INFO     in: 1 start (0) or continuation (1); 7 the fixed step in
//          OPTIONS(2) (grid mode), else one step to TOUT; 9 the order in
//          STATS(3) (above 4 taken as 4), else 4; 18 ask the model after each
//          step whether an event is pending. in/out: 21 the grid counter k.
//          out: 1 is 1 after a normal return, -1 after a failure.
// OPTIONS  in: 2 the fixed step; out: 4 the last step.
// STATS    in: 3 the order; out: 5 the order, 7 evaluations, 11 steps.
// IDID     out: 2 TOUT, the grid point at or beyond it, or the next time
//          event reached; 4 an indicator changed sign (against its value at
//          the call's start) or is zero; 5 an event is pending.
// RWORK    work: (2 order - 1) NEQ doubles, LRW its length.
// GNEW     [Z] out: the indicator values after the last step (NG doubles).
// GOLD     [ZPREVIOUS] in: the indicator values at the call's start.
// NHEVAL   [HEVALUATIONS] in/out: +1 per indicator evaluation.
// T0       [TGRIDSTART] in/out: origin of the grid; moved to T when the step changed.
// Result: 0, or 1 after a refused call or a failed evaluation (the message
// reported, "RPDOF1" traced, INFO(1) := -1).
int RPDOF1(const kernel::IntegratorCall& call);

// The record of methods 11..14: RPDOF1.
kernel::IntegrationMethod fixedStepMethod();

// The fixed-step methods' own group in the run: 1 when the last step ended
// with an event query, so that the outputs saved at the next step's end are
// those of its start.
struct FixedStepState {
    int outputsCurrent = 0;
};
inline constexpr kernel::MethodState<FixedStepState> kFixedStepState =
    kernel::methodState<FixedStepState>();
inline FixedStepState& fixedStepState(kernel::MethodStates& s) { return s.get(kFixedStepState); }

}  // namespace integrators
