// The root locator DROOTS.

#include "integrators/common/root_locator.h"

#include <algorithm>
#include <cmath>

#include "base/one_based.h"

namespace integrators {

namespace {

using base::Vec1;

// -0 counts as positive: signs are taken by comparison.
int signOf(double v) { return v >= 0.0 ? 1 : -1; }

// Scans the right values GR against G0: IMAX the counted change with the
// largest |GR/(GR - G0)| (the first on ties, 0 none); true when some GR is zero.
bool scanChanges(int ng, base::Vec1<const double> g0, base::Vec1<const double> gr, base::Vec1<const int> jcross,
                 int& imax) {
    bool zero = false;
    double best = -1.0;  // a change whose ratio underflows to 0 still leads
    imax = 0;
    for (int i = 1; i <= ng; ++i) {
        // A zero on the right only sets the flag and never competes for IMAX, although its sign of
        // +1 differs from that of a negative left value.
        if (std::fabs(gr(i)) <= 0.0) {
            zero = true;
        } else if (signOf(g0(i)) != signOf(gr(i)) && crossingCounts(jcross(i), g0(i))) {
            // The ratio is the distance of the secant root from the right end as a fraction of the
            // interval: G0 = -1 with GR = 3 gives 0.75, with GR = 1 only 0.5. The largest ratio
            // thus marks the earliest estimated root.
            const double ratio = std::fabs(gr(i) / (gr(i) - g0(i)));
            if (ratio > best) {
                best = ratio;
                imax = i;
            }
        }
    }
    return zero;
}

void copy(int ng, const double* from, double* to) { std::copy(from, from + ng, to); }

}  // namespace

// A left value of exactly 0 passes both tests, so a change away from it counts for JCROSS 1 and -1
// alike.
bool crossingCounts(int jcross, double left) {
    return !((jcross == 1 && left > 0.0) || (jcross == -1 && left < 0.0));
}

bool rootBetween(double left, double right, int jcross) {
    return std::fabs(right) <= 0.0 || (signOf(left) != signOf(right) && crossingCounts(jcross, left));
}

int DROOTS(const int* NG, const double* HMIN, int* JFLAG, double* X0, double* X1, double* G0,
           double* G1, double* GX, double* X, const int* JCROSS, int* JROOT, int* IMAX, int* LAST,
           double* ALPHA, double* X2, const double* TOUTTOL, const double* TOUT, int* STATUS,
           const RootLocatorRules& rules) {
    // A negative NG becomes 0 so that the copies below get a valid, empty range.
    const int ng = std::max(*NG, 0);
    const double hmin = *HMIN;
    base::Vec1<const double> g0{G0, ng};
    base::Vec1<const double> g1{G1, ng};
    base::Vec1<const double> gx{GX, ng};
    base::Vec1<const int> jcross{JCROSS, ng};
    base::Vec1<int> jroot{JROOT, ng};
    int nxlast = 0;

    auto noRoot = [&]() {
        copy(ng, G1, GX);
        *X = *X1;
        *JFLAG = kRootNone;
        return 0;
    };

    if (*JFLAG != kRootEvaluate) {
        *IMAX = 0;
        if (*STATUS != kRootEvalFailed) {
            if (*NG < 1) return noRoot();
            const bool zero = scanChanges(ng, g0, g1, jcross, *IMAX);
            if (*IMAX == 0) {
                if (!zero) return noRoot();
                *X = *X1;
                copy(ng, G1, GX);
                for (int i = 1; i <= ng; ++i) jroot(i) = std::fabs(g1(i)) <= 0.0 ? 1 : 0;
                *JFLAG = kRootZeroAtEnd;
                return 0;
            }
            *STATUS = kRootEvalOk;
        }
        *LAST = 1;
        nxlast = 0;
    } else {
        bool change = true;
        bool zero = false;
        // After a failed evaluation GX is not scanned and change stays true, so the trial point
        // becomes the new right end and the search retreats to the left.
        if (*STATUS != kRootEvalFailed) {
            const int imxold = *IMAX;
            zero = scanChanges(ng, g0, gx, jcross, *IMAX);
            if (*IMAX != 0) {
                *STATUS = kRootEvalOk;
            } else {
                // No change up to the trial point means that the change lies between it and X1, so
                // the function that led before keeps leading.
                change = false;
                *IMAX = imxold;
            }
        }
        // The end replaced last time must be saved before LAST is overwritten; the choice of ALPHA
        // compares the two.
        nxlast = *LAST;
        bool root = false;
        if (change) {
            *X1 = *X2;
            copy(ng, GX, G1);
            *LAST = 1;
        } else if (zero) {
            *X1 = *X2;
            copy(ng, GX, G1);
            // A zero without a counted change is accepted at once, however wide the interval still
            // is.
            root = true;
        } else if (*STATUS == kRootEvalRecovered) {
            copy(ng, GX, G1);
            if (rules.endAtFailedRightEnd)
                *X = *X1;
            else
                *X1 = *X;
            *JFLAG = kRootFound;
            return 0;
        } else {
            copy(ng, GX, G0);
            *X0 = *X2;
            *LAST = 0;
        }
        if (std::fabs(*X1 - *X0) <= hmin || root) {
            *JFLAG = kRootFound;
            *X = *X1;
            copy(ng, G1, GX);
            for (int i = 1; i <= ng; ++i)
                jroot(i) = (std::fabs(g1(i)) <= 0.0 || signOf(g0(i)) != signOf(g1(i))) ? 1 : 0;
            return 0;
        }
    }

    // The trial point.
    if (nxlast != *LAST)
        *ALPHA = 1.0;
    else if (*LAST == 1)
        *ALPHA *= 0.5;
    else
        *ALPHA *= 2.0;
    const int imax = *IMAX;
    // After a failure G1 may hold no usable values, so the midpoint is taken. Otherwise ALPHA
    // weights the left value: with G0 = -1 and G1 = 1 the trial point is the midpoint for ALPHA =
    // 1, but a third of the way from X0 for ALPHA = 0.5. Repeated replacement of one end thus
    // pulls the next point towards the other.
    if (*STATUS == kRootEvalFailed || imax < 1 || imax > ng) {
        *X2 = 0.5 * (*X0 + *X1);
    } else {
        *X2 = *X1 - (*X1 - *X0) * g1(imax) / (g1(imax) - *ALPHA * g0(imax));
    }
    // A trial point almost on X0 would hardly shrink the interval, so it is moved a tenth of the
    // way in, or by half the tolerance when the interval is already short.
    if (std::fabs(*X2 - *X0) < hmin) {
        if (std::fabs(*X1 - *X0) > 10.0 * hmin) {
            *X2 = *X0 + 0.1 * (*X1 - *X0);
        } else if (std::fabs(*X2 - *X0) < 0.5 * hmin) {
            // Half the tolerance towards X1, also when integrating backwards.
            const double step = 0.5 * hmin;
            *X2 = *X1 - *X0 >= 0.0 ? *X0 + step : *X0 - step;
        }
    }
    // X2 is at least HMIN/2 away from X0 here, so a snap shorter than that cannot put it back onto
    // X0.
    if (std::fabs(*X2 - *TOUT) < *TOUTTOL && *TOUTTOL < 0.5 * hmin) *X2 = *TOUT;
    *JFLAG = kRootEvaluate;
    *X = *X2;
    return 0;
}

}  // namespace integrators
