#pragma once
// DEABM (method 1, and every Algorithm that names no other method): the
// variable-order (1 to 12), variable-step Adams-Bashforth-Moulton
// predictor-corrector method in modified divided differences, for non-stiff
// ODEs, with output by interpolation.

#include "kernel/state/integrator_call.h"

namespace integrators {

// The work lengths of method 1: 130 + 21 NEQ doubles and 50 ints.
kernel::WorkLengths deabmWorkLengths(const kernel::WorkLengthInputs& in);

// RPDOA1: integrates from T towards TOUT (the call record's members by
// reference: rightHandSide, NEQ, T, Y, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS,
// IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR; vectors 1-based; positions and codes by their names in
// kernel/codes/integrator_codes.h).
// INFO     in: 1 start (0) or continuation; 2 vector tolerances; 3 return
//          after every step; 4 never step past TSTOP = OPTIONS(1); 18 ask
//          the model after each step whether an event is pending.
// RTOL, ATOL  tolerances (scalars or NEQ each); raised on IDID -2.
// OPTIONS  out: 4 the last step, 5 the next step, 6 the factor the
//          tolerances were raised by, 7 the time of the last step point.
// STATS    out: 5 and 6 the last and the next order, 7 evaluations,
//          11 steps attempted since the last IDID -1 or -4.
// RWORK    at least 130 + 21 NEQ doubles; IWORK at least 50 ints; both
//          kept unchanged between the calls of one problem.
// IDID     out: 1 a step (INFO(3) = 1), 2 TOUT reached at a step point (or
//          T = TOUT at a start), 3 TOUT reached by interpolation, 5 an event
//          is pending; -1 more than 500 steps, -4 the same and the problem
//          seems stiff, -2 tolerances raised, -3 an error weight <= 0 or a
//          solution that is not finite.
// Result: 0, or 1 after a refused call or a failed evaluation (the message
// reported, the tags traced, INFO(1) := -1).
int RPDOA1(const kernel::IntegratorCall& call);

// The record of method 1: RPDOA1.
kernel::IntegrationMethod deabmMethod();

// DEABM's own group in the run: its calls in a row that made no progress.
struct DeabmState {
    int noProgress = 0;
};
inline constexpr kernel::MethodState<DeabmState> kDeabmState = kernel::methodState<DeabmState>();
inline DeabmState& deabmState(kernel::MethodStates& s) { return s.get(kDeabmState); }

}  // namespace integrators
