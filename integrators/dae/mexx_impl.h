#pragma once
// What the MEXX files share: the work-array partition and the record of one
// call that the step loop, the substeps and the projection all work on.

#include <cstdint>

#include "integrators/dae/mexx.h"
#include "integrators/dae/mexx_state.h"

namespace integrators::detail {

// Outcomes of the inner pieces.
inline constexpr int kSubstepConverged = 0;
inline constexpr int kSubstepDiverged = 1;
inline constexpr int kSubstepModelFailed = 2;
inline constexpr int kProjectOk = 0;
inline constexpr int kProjectNoConvergence = 1;
inline constexpr int kProjectSingular = 2;
inline constexpr int kProjectModelFailed = 3;

// Part requests of the model callback.
inline constexpr int kPartsDerivatives[3] = {1, 0, 0};
inline constexpr int kPartsResidual[3] = {0, 1, 0};
inline constexpr int kPartsConstraints[3] = {0, 1, 1};
inline constexpr int kPartsAll[3] = {1, 1, 1};

inline constexpr int kColumnOk = 0;
inline constexpr int kColumnRejected = 1;  // h halved, the step starts again
inline constexpr int kColumnModelFailed = 2;

// Start positions (0-based offsets into RWORK) of the pieces.
struct MexxLayout {
    std::int64_t r = 0;        // N: residuals, corrections, scratch
    std::int64_t f = 0;        // na: derivatives of the latest substep
    std::int64_t p = 0;        // nb x nb: G B and its factors
    std::int64_t block = 0;    // na x (nb + nc): J(1..na, na+1..N) before factoring
    std::int64_t jac = 0;      // N x N
    std::int64_t tableau = 0;  // kmax rows of nb + 2 na values, then one spare
    std::int64_t v = 0;        // three N-vectors of substep values
    std::int64_t end = 0;      // one past the last
};
MexxLayout mexxLayout(int na, int nb, int nc, int kmax);

// One call's view of the problem.
struct MexxCall {
    MexxModelFn F = nullptr;
    MexxJacobianFn JAC = nullptr;
    int* ctx = nullptr;  // the integrator's three-int record
    int na = 0, nb = 0, nc = 0, n = 0;
    const double* rtol = nullptr;
    const double* atol = nullptr;
    double* rpar = nullptr;
    int* ipar = nullptr;
    double* rwork = nullptr;  // RWORK(1) at index 0
    int* iwork = nullptr;     // pivots
    MexxLayout lay;
    MexxGroup* g = nullptr;
    int* const* runFlags = nullptr;  // the model's, from the call

    double* at(std::int64_t offset) const { return rwork + offset; }
    // F with the part request; counts the evaluation. Result 1: failed.
    int evaluate(const int* parts, double t, double* y, double* out) const;
    // The weighted norm of the first na values of v with the group's scales.
    double norm(const double* v) const;
};

// Column j of the extrapolation tableau for the step of size g->h from
// (t, y): n(j) substeps, smoothing, extrapolation; for j > 1 the error g->err
// of the two most extrapolated values and the column's proposal h(j), W(j).
int mexxColumn(const MexxCall& c, double t, const double* y, int j);
// Row l of the tableau: na values, nb multipliers, na derivatives. After
// column j, row j holds its most extrapolated values.
double* mexxTableauRow(const MexxCall& c, int l);

// One linearly implicit substep of size h from yBase, f evaluated at
// (tEval, yEval) with the multipliers yEval(na+1..na+nb) solved so that the
// part-4 residuals hold at the new value yNew (at tNew). The final
// multipliers stay in yEval and are copied into yNew; f (na) holds the last
// derivatives. theta: the rate estimate carried from substep to substep.
int mexxSubstep(const MexxCall& c, double tEval, double tNew, double h, const double* yBase,
                double* yEval, double* yNew, double& theta);

// Projects y (N values) onto the constraints at t and factors G B for the
// substeps that follow; f0, f1 are N scratch values apart from y. Result one
// of kProject*.
int mexxProject(const MexxCall& c, double t, double* y, double* f0, double* f1);

// J(1..na, na+1..N) and J(na+1..N, 1..na) of the model at (t, y) by
// differences; f0, f1 are N scratch values. Result 1: an evaluation failed.
int mexxJacobian(const MexxCall& c, double t, double* y, double* f0, double* f1, double* J,
                 int ld);

}  // namespace integrators::detail
