// The starting step size RPDOA5 (after the published DHSTRT): derivative
// bounds from a few evaluations near the start, then the step the
// tolerances allow.

#include "integrators/common/start_step.h"

#include <algorithm>
#include <cmath>

#include "integrators/common/max_norm.h"
#include "integrators/common/step_size.h"

namespace integrators {

int startStepSize(const StartStepRhs& F, int n, double a, double b, const double* y,
                  const double* yprime, const double* etol, int morder, int& nfe, double small,
                  double big, double* spy, double* pv, double* yp, double* sf, double& h) {
    const double dx = b - a;
    const double absdx = std::fabs(dx);
    // The relative size of the perturbations: SMALL = 1e-16 gives 1e-6.
    const double relper = std::pow(small, 0.375);
    // The increment scales with |A|, stays within the interval where it can, and is large enough
    // to change A in floating point. For A = 0 it vanishes, and the interval length sets it
    // instead.
    double da = withSignOf(std::max(std::min(relper * std::fabs(a), absdx), 100 * small * std::fabs(a)), dx);
    if (da == 0) da = relper * dx;
    double t = a + da;
    if (F.evaluate(F.context, &t, const_cast<double*>(y), sf) != 0) return 1;
    ++nfe;
    for (int j = 0; j < n; ++j) yp[j] = sf[j] - yprime[j];
    double delf = VMAXAB(yp, &n);
    double dfdxb = big;
    // The comparison comes before the division, so the quotient stays below BIG and cannot
    // overflow.
    if (delf < big * std::fabs(da)) dfdxb = delf / std::fabs(da);
    double fbnd = VMAXAB(sf, &n);

    double dely = relper * VMAXAB(y, &n);
    if (dely == 0) dely = relper;
    dely = withSignOf(dely, dx);
    delf = VMAXAB(yprime, &n);
    fbnd = std::max(fbnd, delf);
    // The first perturbation follows the derivative. If that is zero, a vector of ones serves, and
    // SPY stays 0 to leave the signs open.
    if (delf != 0) {
        for (int j = 0; j < n; ++j) spy[j] = yp[j] = yprime[j];
    } else {
        for (int j = 0; j < n; ++j) {
            spy[j] = 0;
            yp[j] = 1;
        }
        delf = VMAXAB(yp, &n);
    }
    double dfdub = 0;
    const int lk = std::min(n + 1, 3);
    bool overflow = false;
    for (int k = 1; k <= lk; ++k) {
        // DELF is the norm of YP here, so the perturbation has the maximum norm |DELY| whatever
        // the direction.
        for (int j = 0; j < n; ++j) pv[j] = y[j] + dely * (yp[j] / delf);
        // The second pass evaluates at A + DA and subtracts SF, the others at A and subtract
        // YPRIME: both values of each difference share one time, so it shows the influence of Y
        // alone.
        if (k == 2) {
            double ta = a + da;
            if (F.evaluate(F.context, &ta, pv, yp) != 0) return 1;
            ++nfe;
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - sf[j];
        } else {
            double ta = a;
            if (F.evaluate(F.context, &ta, pv, yp) != 0) return 1;
            ++nfe;
            for (int j = 0; j < n; ++j) pv[j] = yp[j] - yprime[j];
        }
        fbnd = std::max(fbnd, VMAXAB(yp, &n));
        delf = VMAXAB(pv, &n);
        if (delf >= big * std::fabs(dely)) {
            overflow = true;
            break;
        }
        dfdub = std::max(dfdub, delf / std::fabs(dely));
        if (k == lk) break;
        // With no change in f, 1 replaces the zero so that the next direction is not a zero
        // vector.
        if (delf == 0) delf = 1;
        for (int j = 0; j < n; ++j) {
            double dy = 0;
            if (k == 2) {
                dy = y[j];
                if (dy == 0) dy = dely / relper;
            } else {
                dy = std::fabs(pv[j]);
                if (dy == 0) dy = delf;
            }
            // YP still holds the latest derivative here; its first nonzero value fixes the sign of
            // the component for the later passes.
            if (spy[j] == 0) spy[j] = yp[j];
            if (spy[j] != 0) dy = withSignOf(dy, spy[j]);
            yp[j] = dy;
        }
        delf = VMAXAB(yp, &n);
    }
    if (overflow) dfdub = big;
    // Bounds the second derivative by the chain rule: |df/dt| + |df/dy| |f|.
    const double ydpb = dfdxb + dfdub * fbnd;

    double tolmin = big, tolsum = 0;
    for (int k = 0; k < n; ++k) {
        const double tolexp = std::log10(etol[k]);
        tolmin = std::min(tolmin, tolexp);
        tolsum += tolexp;
    }
    // The exponent is halfway between the mean and the smallest log10 tolerance: ETOL of 1e-4 and
    // 1e-8 give -7, and MORDER = 6 makes TOLP 0.1.
    const double tolp = std::pow(10.0, 0.5 * (tolsum / n + tolmin) / (morder + 1));

    h = absdx;
    if (ydpb == 0 && fbnd == 0) {
        if (tolp < 1) h = absdx * tolp;
    } else if (ydpb == 0) {
        if (tolp < fbnd * absdx) h = tolp / fbnd;
    } else {
        // For YDPB = 8 the root is 2, so TOLP = 0.1 gives H = 0.05.
        const double srydpb = std::sqrt(0.5 * ydpb);
        if (tolp < srydpb * absdx) h = tolp / srydpb;
    }
    if (h * dfdub > 1) h = 1 / dfdub;
    // The lower bound comes after the Lipschitz limit and overrides it, so that A + H differs from
    // A.
    h = std::max(h, 100 * small * std::fabs(a));
    if (h == 0) h = small * std::fabs(b);
    h = withSignOf(h, dx);
    return 0;
}

}  // namespace integrators
