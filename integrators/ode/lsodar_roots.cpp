// The root check of LSODAR: indicator values at the ends of the interval the
// last step covered, the shared locator between them, and the step off a
// root found on the previous call.

#include <cmath>

#include "base/one_based.h"
#include "integrators/common/root_locator.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

using base::Mat1;

namespace {

// Whether some function, heading for 0 from t0 to t1 without reaching it,
// would by its secant cross within ten times the locator's tolerance beyond
// t1 in a counted direction: only then is it worth an evaluation there.
bool crossingNear(int ng, double t0, double t1, const double* g0, const double* g1,
                  const int* jcross, double hmin) {
    const double width = std::fabs(t1 - t0);
    for (int i = 0; i < ng; ++i) {
        const double a = g0[i];
        const double b = g1[i];
        if (b == 0.0 || (a > 0.0) != (b > 0.0) || std::fabs(b) >= std::fabs(a)) continue;
        if (!crossingCounts(jcross[i], b)) continue;
        if (std::fabs(b) * width <= 10.0 * hmin * std::fabs(a - b)) return true;
    }
    return false;
}

}  // namespace

int RPDOC4(LsodeGroup& s, const int* JOB, int* CTX, kernel::IndicatorFn G, int* /*NEQ*/, double* Y,
           double* YH, int* NYH, double* G0, double* G1, double* GX, const int* JCROSS, int* JROOT,
           int* IRT, double* RPAR, int* IPAR) {
    const int n = s.N;
    const int ng = s.NGC;
    base::Mat1<double> yh{YH, *NYH, 2};
    auto fatal = [] {
        kernel::traceRoutine("RPDOC4", 6);
        return 1;
    };
    auto interpolate = [&](double t) {
        const int k = 0;
        return RPDOZ3(s, &t, &k, YH, NYH, Y) == 0;
    };
    auto anyZero = [&] {
        for (int i = 0; i < ng; ++i)
            if (G0[i] == 0.0) return true;
        return false;
    };
    *IRT = kRootIrtNone;
    for (int i = 0; i < ng; ++i) JROOT[i] = 0;
    const double hming = (std::fabs(s.TN) + std::fabs(s.H)) * s.UROUND * 100.0;
    const double tsnap = 3.0 * s.UROUND * std::fmax(std::fabs(s.TN), std::fabs(s.TOUTC));
    const double stepOff = s.H >= 0.0 ? hming : -hming;

    const int job = *JOB;
    if (job != kRootJobContinue && job != kRootJobStep) {
        s.T0 = s.TN;
        if (G(CTX, &s.T0, Y, G0, RPAR, IPAR) == 1) return fatal();
        s.NGE = 1;
        if (!anyZero()) return 0;
        s.T0 += stepOff;
        for (int i = 1; i <= n; ++i) Y[i - 1] += (stepOff / s.H) * yh(i, 2);
        if (G(CTX, &s.T0, Y, G0, RPAR, IPAR) == 1) return fatal();
        ++s.NGE;
        if (anyZero()) *IRT = kRootIrtNearStart;
        return 0;
    }

    if (job == kRootJobContinue) {
        if (s.IRFND == 1) {
            if (!interpolate(s.T0)) return fatal();
            if (G(CTX, &s.T0, Y, G0, RPAR, IPAR) == 1) return fatal();
            ++s.NGE;
            if (anyZero()) {
                s.T0 += stepOff;
                if ((s.T0 - s.TN) * s.H >= 0.0) {
                    for (int i = 1; i <= n; ++i) Y[i - 1] += (stepOff / s.H) * yh(i, 2);
                } else if (!interpolate(s.T0)) {
                    return fatal();
                }
                if (G(CTX, &s.T0, Y, G0, RPAR, IPAR) == 1) return fatal();
                ++s.NGE;
                bool zero = false;
                for (int i = 0; i < ng; ++i) {
                    if (G0[i] != 0.0) continue;
                    JROOT[i] = 1;
                    zero = true;
                }
                if (zero) {
                    s.TROOT = s.T0;
                    *IRT = kRootIrtFound;
                    return 0;
                }
            }
        }
        if (s.TN == s.TLAST) return 0;
    }

    // The search over the interval of the last step (or up to TOUTC).
    double t1 = s.TN;
    const bool toTout = (s.ITASKC == 1 || s.ITASKC == 4) && (s.TOUTC - s.TN) * s.H < 0.0;
    if (toTout) {
        t1 = s.TOUTC;
        if ((t1 - s.T0) * s.H <= 0.0) return 0;
        if (!interpolate(t1)) return fatal();
    } else {
        for (int i = 1; i <= n; ++i) Y[i - 1] = yh(i, 1);
    }
    int evst = kRootEvalOk;
    if (G(CTX, &t1, Y, G1, RPAR, IPAR) == 1) evst = kRootEvalFailed;
    ++s.NGE;
    int jflag = kRootStart;
    double x = t1;
    for (;;) {
        (void)DROOTS(&ng, &hming, &jflag, &s.T0, &t1, G0, G1, GX, &x, JCROSS, JROOT, &s.IMAX,
                     &s.LAST, &s.ALPHA, &s.X2, &tsnap, &s.TOUTC, &evst, kLsodarRootRules);
        if (jflag != kRootEvaluate) break;
        if (!interpolate(x)) return fatal();
        if (G(CTX, &x, Y, GX, RPAR, IPAR) == 1)
            evst = kRootEvalFailed;
        else if (evst != kRootEvalOk)
            evst = kRootEvalRecovered;
        ++s.NGE;
    }
    if (jflag == kRootNone && toTout && crossingNear(ng, s.T0, t1, G0, G1, JCROSS, hming)) {
        // A root within the locator's tolerance beyond TOUTC is the root at
        // TOUTC, reported in this call; the search goes on past it.
        double ahead = t1 + stepOff;
        if ((ahead - s.TN) * s.H > 0.0) ahead = s.TN;
        if (!interpolate(ahead)) return fatal();
        ++s.NGE;
        bool found = false;
        if (G(CTX, &ahead, Y, GX, RPAR, IPAR) == 0) {
            for (int i = 0; i < ng; ++i) {
                if (!rootBetween(G1[i], GX[i], JCROSS[i])) continue;
                JROOT[i] = 1;
                found = true;
            }
        }
        if (found) {
            s.T0 = ahead;
            for (int i = 0; i < ng; ++i) G0[i] = GX[i];
            s.TROOT = t1;
            if (!interpolate(t1)) return fatal();
            *IRT = kRootIrtFound;
            return 0;
        }
        for (int i = 0; i < ng; ++i) GX[i] = G1[i];
    }
    s.T0 = x;
    s.TROOT = x;
    for (int i = 0; i < ng; ++i) G0[i] = GX[i];
    if (jflag == kRootNone) return 0;
    if (!interpolate(x)) return fatal();
    *IRT = evst == kRootEvalRecovered ? kRootIrtFailedEvaluations : kRootIrtFound;
    return 0;
}

}  // namespace integrators
