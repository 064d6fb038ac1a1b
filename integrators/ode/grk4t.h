#pragma once
// GRK4T (method 7): the linearly implicit (Rosenbrock-type) generalized
// Runge-Kutta method of order 4 with an embedded order-3 estimate, for
// stiff and oscillating ODEs. Every step factors E = I/(gamma h) - J once and
// solves four systems with it.

#include "kernel/state/integrator_call.h"

namespace integrators {

// GRK4T's own positions (method 7).
namespace grk4t {
namespace stats {
inline constexpr int kLargestErrorComponent = 12;  // out: of the last attempt, or a zero weight
}  // namespace stats
}  // namespace grk4t

// The work lengths of method 7: 2 NEQ (NEQ + 3) + 3 doubles, NEQ + 13 ints.
kernel::WorkLengths grk4tWorkLengths(const kernel::WorkLengthInputs& in);

// RPDOR1: integrates from T towards TOUT (the call record's members by
// reference: rightHandSide, odeJacobian JAC, NEQ, T, Y, TOUT, INFO, RTOL,
// ATOL, OPTIONS, STATS, IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR; vectors
// 1-based; positions and codes by their names in
// kernel/codes/integrator_codes.h).
// INFO     in: 1 start (0) or continuation; 2 vector tolerances; 3 return
//          after every accepted step; 4 never pass TSTOP = OPTIONS(1); 5 J
//          from JAC, else by differences; 7 the largest step |OPTIONS(2)|;
//          8 the first step |OPTIONS(3)|; 18 ask the model after each step
//          whether an event is pending. out: 1 is 1 after IDID > 0, else -1.
// OPTIONS  out: 4 the last accepted step (0 after an extrapolation), 5 the
//          next step, 6 the factor the tolerances were raised by, 7 the
//          time of the last step.
// STATS    out: 7 evaluations, 9 Jacobians, 11 accepted steps, 12 the
//          component of the largest weighted error (or of a zero weight),
//          13 rejected steps.
// RWORK    at least 2 NEQ (NEQ + 3) + 3 doubles; IWORK at least NEQ + 13.
// IDID     out: 1 a step (INFO(3) = 1), 2 TOUT reached by a step, 3 TOUT
//          reached by a short last step or an extrapolation (the next call
//          goes on from the point before it), 5 an event is pending; -1 more
//          than 500 attempts, -2 tolerances raised, -3 a zero error weight,
//          -5 output points shorten too many steps, -6 too small a step.
// Result: 0, or 1 after a refused call or a failed evaluation (the message
// reported, "RPDOR1" traced; INFO(1) is left as it was).
int RPDOR1(const kernel::IntegratorCall& call);

// The record of method 7: RPDOR1 with the Jacobian AADSJ1.
kernel::IntegrationMethod grk4tMethod();

}  // namespace integrators
