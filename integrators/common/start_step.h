#pragma once
// The starting step size of a problem from the size of its derivative and of
// the derivative's change along t and along the solution (RPDOA5, after the
// published DHSTRT), shared by the Adams method and the extrapolation method.

namespace integrators {

// The right-hand side the estimate evaluates: f := F(t, y) for the n
// components it is given; nonzero when the evaluation failed.
struct StartStepRhs {
    int (*evaluate)(void* context, double* t, double* y, double* f) = nullptr;
    void* context = nullptr;
};

// The starting step H from A towards B for the solution Y with the
// derivative YPRIME, the tolerances ETOL (n each, > 0) and the method's order
// MORDER: the tolerance over the estimated second derivative, bounded by the
// reciprocal of the estimated Lipschitz constant, by |B - A| and from below by
// 100 SMALL |A|. BIG bounds the estimates; SPY, PV, YP, SF: work of n each.
// Counts its evaluations (two to four) in nfe; result 1 when one failed.
int startStepSize(const StartStepRhs& F, int n, double a, double b, const double* y,
                  const double* yprime, const double* etol, int morder, int& nfe, double small,
                  double big, double* spy, double* pv, double* yp, double* sf, double& h);

}  // namespace integrators
