#pragma once
// The extrapolation integrator of method 10 for higher-index DAEs:
// linearly implicit substeps (explicit Euler, then midpoint substeps whose
// multipliers are solved so that the constraints hold), Gragg smoothing,
// polynomial extrapolation in h^2 and a projection of every accepted
// solution onto the constraints.
//
// Sizes: a record of three ints in place of NEQ: na (components under error
// control, y' = f(t, y)), nb (constraint residuals of part 4, with as many
// multipliers in y(na+1..na+nb)) and nc (constraint residuals of part 5, with
// their projection variables in y(na+nb+1..N)); N = na + nb + nc.

#include <cstdint>

#include "kernel/state/integrator_call.h"

namespace integrators {

// MEXX's own positions (method 10): the split record (na, nb, nc) in place
// of NEQ.
namespace mexx {
namespace info {
inline constexpr int kLastChecked = 20;  // INFO(1..20) must each be 0 or 1
}  // namespace info
namespace stats {
inline constexpr int kFailedSubsteps = 14;  // out, on success: substep iterations that failed
}  // namespace stats
namespace rpderr {
inline constexpr int kNotInitialized = 28;  // a continuation without a first call
}  // namespace rpderr
}  // namespace mexx

// F(R, P, T, Y, OUT): P = (1, 0, 0) the derivatives into OUT(1..na), (0, 1, 0)
// the part-4 residuals into OUT(na+1..na+nb), (0, 1, 1) also the part-5
// residuals into OUT(na+nb+1..N), (1, 1, 1) all of them. R(3) = 1 asks only
// whether the model has an event pending (R(3) stays 1 then). Result 1: the
// evaluation failed. JAC(R, T, Y, PD, LD): the N x N Jacobian of OUT.
using MexxModelFn = kernel::RightHandSidePartsFn;
using MexxJacobianFn = kernel::OdeJacobianFn;

// Lengths of a problem, in 64 bits (N^2 overflows int).
struct MexxNeeds {
    std::int64_t lrw = 0;
    std::int64_t liw = 0;
};
MexxNeeds mexxNeeds(int na, int nb, int nc, int kmax);
// The lengths the catalogue allocates for method 10, from the split record
// (first, fourth and fifth working HDAE sizes) and the run's maximum order:
// never less than mexxNeeds for the columns the driver accepts.
kernel::WorkLengths mexxWorkLengths(const kernel::WorkLengthInputs& in);

// The largest column for INFO(9) = 1 and the maximum order STATS(3).
int mexxColumnLimit(int info9, int maxOrder);

// err := sqrt(sum_{i <= na} q_i^2 / na), q_i = |y_i| / (scale_i RTOL_i +
// ATOL_i) capped at 1e20 (a NaN stays NaN, so no test accepts it); scalar
// tolerances when itol = 0.
double mexxErrorNorm(int na, const double* y, const double* scale, const double* RTOL,
                     const double* ATOL, int itol);

// Integrates from T to TOUT (the call record's members by reference,
// 1-based: rightHandSideParts F, DIMS the sizes of parts 1, 4 and 5, T, Y,
// YPRIME, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK, LRW, IWORK,
// LIW, RPAR, IPAR, odeJacobian JAC).
// INFO: 1 start (0) or continue, 2 vector tolerances, 3 return after every
// step, 5 JAC supplies the Jacobian, 7 HMAX in OPTIONS(2), 8 H0 in OPTIONS(3),
// 9 maximum order in STATS(3), 18 stop at events; every INFO(1..20) is 0 or 1.
// OPTIONS out: 4 last step, 5 next step (after a failure: the step that
// failed). STATS out: 5 order used, 6 order proposed, 7 model evaluations, 9
// Jacobians, 11 steps (every attempt), 13 rejected steps (those a column
// rejects included), 14 failed substeps.
// IDID: 1 one step (INFO(3)), 2 TOUT reached, 5 event pending; -1 500 steps
// on this call, -2 an RTOL in (0, 100 eps] was raised to 200 eps (first call
// only), -3 an ATOL <= 0, -6 more than 20 reductions in a row, a step below
// 10 eps |T| or a solution that is not finite, -7 no convergence of a
// projection or a substep, -8 a singular matrix, -11 a model evaluation
// failed (INFO(1) := -1 with each).
// Result 1: a refused argument (numbered message, IDID 0), -8 or -11; else 0.
int mexxIntegrate(const kernel::IntegratorCall& a);

// The record of method 10: mexxIntegrate on the model by HDAE parts.
kernel::IntegrationMethod mexxMethod();

}  // namespace integrators
