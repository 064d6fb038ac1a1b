#pragma once
// The explicit Prince-Dormand pairs with local extrapolation: DOPRI5, the
// 5(4) pair (method 5), and DOPRI8, the 8(7) pair RK8(7)13M (method 6), for
// non-stiff ODEs. Both run in one interval routine that integrates from T to
// TOUT in steps and answers a status IFLAG, behind a driver that maps the
// integrator call onto it.

#include "kernel/state/integrator_call.h"

namespace integrators {

// DOPRI's own positions (methods 5, 6).
namespace dopri {
namespace options {
inline constexpr int kLastStep = 5;  // out: the last accepted step
inline constexpr int kNextStep = 6;  // out: the step for the next step
}  // namespace options
}  // namespace dopri

// The work lengths of methods 5 and 6: 12 NEQ + 3 doubles (the 5(4) pair
// uses 6 NEQ + 4 of them, the 8(7) pair 8 NEQ + 4) and 6 ints.
kernel::WorkLengths dopriWorkLengths(const kernel::WorkLengthInputs& in);

using OdeRhs = int (*)(int*, double*, double*, double*, double*, int*);

// RPDOL1 (DOPRI5) and RPDOM1 (DOPRI8): integrate from T towards TOUT (the
// call record's members by reference, vectors 1-based).
// F        [rightHandSide] right-hand side F(request, t, y, ydot, RPAR, IPAR); 1 = failure.
// INFO     in: 1 start (0) or continuation (1); 3 one step per call;
//          18 ask the model after each step whether an event is pending.
//          out: 1 is 1 once started, -1 with every negative IDID.
// RTOL(1), ATOL(1)  scalar tolerances (vector tolerances are not read);
//          an RTOL(1) below 3e-14 is raised to it (IDID -2).
// OPTIONS  out: 5 the last accepted step, 6 the next step.
// STATS    out: 7 evaluations, 11 accepted steps since the start.
// RWORK    at least 6 NEQ + 4 (DOPRI5) or 8 NEQ + 4 (DOPRI8) doubles;
// IWORK    at least 6 ints; LRW and LIW are not compared with them.
// IDID     out: 1 one step (INFO(3) = 1), 2 TOUT reached, 5 an event is
//          pending after a step; -1 more than 500 steps in this call, -2
//          RTOL(1) raised, -3 a zero weight with ATOL(1) = 0, -5 the steps
//          are far longer than the output intervals, -6 the error test
//          cannot be met with a step above the smallest.
// Result: 0, or 1 after a refused call or a failed evaluation (the message
// reported, the tags traced, INFO(1) := -1).
int RPDOL1(const kernel::IntegratorCall& call);
int RPDOM1(const kernel::IntegratorCall& call);

// One step of each pair from (T, Y) with the step H and the first stage YP
// (NEQ values per array); Y, T and YP are not changed. Result 1 when a call
// of F failed (the step is abandoned).
// DOPRI5: F1..F5 stage work; afterwards F1 the sixth stage, F2 f(T + H, Y1)
// (the first stage of the next step), F4 the error estimate (with the
// factor H), F5 the fifth-order solution Y1.
int dopri5Stages(int* request, OdeRhs F, int* NEQ, double* Y, double* T, double* H, double* YP,
                 double* F1, double* F2, double* F3, double* F4, double* F5, double* RPAR,
                 int* IPAR);
// DOPRI8: K1..K7 and SCRATCH (6 NEQ) stage work; afterwards K4 the
// eighth-order solution, K7 the error estimate (without the factor H).
int dopri8Stages(int* request, OdeRhs F, int* NEQ, double* Y, double* T, double* H, double* YP,
                 double* K1, double* K2, double* K3, double* K4, double* K5, double* K6,
                 double* K7, double* RPAR, int* IPAR, double* SCRATCH);
// The initialization entries: they do nothing and return 0.
int dopri5Stages();
int dopri8Stages();

// The records of methods 5 (RPDOL1) and 6 (RPDOM1).
kernel::IntegrationMethod dopri5Method();
kernel::IntegrationMethod dopri8Method();

}  // namespace integrators
