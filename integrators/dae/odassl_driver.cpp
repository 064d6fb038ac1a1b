// The ODASSL driver without indicator functions: argument checks, work-array
// partition, first step size, the stepping loop with its stop tests (no
// interpolation at TSTOP) and the event query.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_impl.h"
#include "integrators/dae/odassl.h"
#include "kernel/kernel_state.h"
#include "kernel/numbered_messages.h"

namespace integrators {

namespace {

constexpr int kInfoSize = 25;
constexpr int kOptionsSize = 15;
constexpr int kStatsSize = 16;
constexpr int kDefaultMaxOrd = 5;
constexpr int kStepsPerCall = 5000;
constexpr double kUround = 1.0e-14;
constexpr int kIwFixed = 22;
constexpr int kRwFixed = 40;

// Numbers of the argument messages.
constexpr int kMsgInfo = 1;
constexpr int kMsgMaxOrd = 3;
constexpr int kMsgLrw = 4;
constexpr int kMsgLiw = 5;
constexpr int kMsgRtol = 6;
constexpr int kMsgAtol = 7;
constexpr int kMsgTolZero = 8;
constexpr int kMsgTstopTout = 9;
constexpr int kMsgHmax = 10;
constexpr int kMsgToutBehind = 11;
constexpr int kMsgH0Zero = 12;
constexpr int kMsgWeight = 13;
constexpr int kMsgToutClose = 14;
constexpr int kMsgTstopT = 15;
constexpr int kMsgRow1 = 16;
constexpr int kMsgRow2 = 17;
constexpr int kMsgToutEqualsT = 18;
constexpr int kMsgInfoMinusOne = 21;
constexpr int kMsgDimensions = 37;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

void report(int number, std::initializer_list<double> doubles, std::initializer_list<int> ints) {
    const int nd = static_cast<int>(doubles.size());
    const int ni = static_cast<int>(ints.size());
    kernel::rpderr_(&number, std::data(doubles), &nd, std::data(ints), &ni);
}

}  // namespace

OdasslNeeds odasslNeeds(int ne, int ny, int maxord) {
    const std::int64_t e = ne, y = ny;
    OdasslNeeds d;
    d.lrw = kRwFixed + e + (maxord + 3LL) * y + e * (e + 2);
    d.liw = e + kIwFixed;
    return d;
}

int RPDAC1(DaeResidualFn F, int* NE, int* NEQ, double* T, double* Y, double* YPRIME,
           double* TOUT, int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS,
           int* IDID, double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
           DaeJacobianFn JAC) {
    Vec1<int> info{INFO, kInfoSize};
    Vec1<double> options{OPTIONS, kOptionsSize};
    Vec1<int> stats{STATS, kStatsSize};
    Vec1<double> rwork{RWORK, std::max(*LRW, 0)};
    Vec1<int> iwork{IWORK, std::max(*LIW, 0)};
    kernel::OdasslGroup& og = kernel::currentKernelState().odassl;
    int* ctx = og.ctx;

    auto fatalReturn = [&]() {
        kernel::traceRoutine("RPDAC1", 6);
        info(1) = -1;
        *IDID = 0;
        ctx[1] = ctx[2] = 0;
        return 1;
    };
    auto refuse = [&](int number, std::initializer_list<double> doubles,
                      std::initializer_list<int> ints) {
        report(number, doubles, ints);
        return fatalReturn();
    };

    *IDID = 0;
    ctx[0] = ctx[1] = ctx[2] = 0;
    og.rowscale = info(12);
    if (F == nullptr) return fatalReturn();  // nothing to integrate with
    // Too short a RWORK for even its fixed part is the length error below.
    if (*LRW >= kRwTstop) rwork(kRwTstop) = options(1);

    const int ne = *NE;
    const int ny = *NEQ;
    if (info(1) == 0) {
        if (*LIW >= kOwMaxOrd) {
            iwork(kOwIrow1) = stats(1);
            iwork(kOwIrow2) = stats(2);
            iwork(kOwMaxOrd) = stats(3);
        }
        if (*LRW >= kRwH) {
            rwork(kRwHmax) = options(2);
            rwork(kRwH) = options(3);
        }
        for (int i = 2; i <= 12; ++i)
            if (info(i) != 0 && info(i) != 1) return refuse(kMsgInfo, {}, {});
        if (info(18) != 0 && info(18) != 1) return refuse(kMsgInfo, {}, {});
        if (ne < 1 || ny < 1 || ne < ny) return refuse(kMsgDimensions, {}, {});
        int maxord = kDefaultMaxOrd;
        if (info(9) == 1) {
            maxord = stats(3);
            if (maxord < 1 || maxord > kDefaultMaxOrd) return refuse(kMsgMaxOrd, {}, {maxord});
        }
        const int irow1 = stats(1), irow2 = stats(2);
        if (info(12) == 1) {
            if (irow1 < 1 || irow2 > ne) return refuse(kMsgRow1, {}, {irow1});
            if (irow2 < irow1) return refuse(kMsgRow2, {}, {irow2});
        }
        const OdasslNeeds needs = odasslNeeds(ne, ny, maxord);
        // A need beyond the int range can never be met; it is printed clamped.
        if (needs.lrw > *LRW) return refuse(kMsgLrw, {}, {clampToInt(needs.lrw), *LRW});
        if (needs.liw > *LIW) return refuse(kMsgLiw, {}, {clampToInt(needs.liw), *LIW});
        iwork(kOwMaxOrd) = maxord;
        iwork(kOwMType) = info(5) == 1 ? kMTypeDenseUser : kMTypeDenseDiff;
        if (*TOUT == *T) return refuse(kMsgToutEqualsT, {*T}, {});
        if (info(7) == 1 && !(rwork(kRwHmax) > 0.0)) return refuse(kMsgHmax, {rwork(kRwHmax)}, {});
        iwork(kOwStepsAtCall) = 0;
        iwork(kOwSteps) = 0;
        iwork(kOwResiduals) = 0;
        iwork(kOwJacobians) = 0;
        *IDID = 1;
    } else if (info(1) == 1) {
        iwork(kOwStepsAtCall) = iwork(kOwSteps);
    } else if (info(1) == -1) {
        return refuse(kMsgInfoMinusOne, {*T}, {});
    } else {
        return refuse(kMsgInfo, {}, {});
    }

    // Tolerances over the NY solution components, on every call.
    {
        bool anyPositive = false;
        for (int i = 0; i < ny; ++i) {
            const double r = info(2) == 1 ? RTOL[i] : RTOL[0];
            const double a = info(2) == 1 ? ATOL[i] : ATOL[0];
            if (r > 0.0 || a > 0.0) anyPositive = true;
            if (r < 0.0) return refuse(kMsgRtol, {}, {});
            if (a < 0.0) return refuse(kMsgAtol, {}, {});
        }
        if (!anyPositive) return refuse(kMsgTolZero, {}, {});
    }

    const int maxord = iwork(kOwMaxOrd);
    og.delta = kRwDelta;
    og.e = og.delta + ne;
    og.wt = og.e + ny;
    og.phi = og.wt + ny;
    og.wm = og.phi + (maxord + 1LL) * ny;
    og.pivots = kOwPivots;
    double* delta = &rwork(og.delta);
    double* e = &rwork(og.e);
    double* wt = &rwork(og.wt);
    double* phi = &rwork(og.phi);
    double* wm = &rwork(og.wm);
    double* psi = &rwork(kRwPsi);
    Vec1<double> y{Y, ny};
    Mat1<double> phiM{phi, ny, maxord + 1};

    double tn = 0.0;
    double h = 0.0;
    double uround = 0.0;
    double tstop = rwork(kRwTstop);
    double hmin = 0.0;
    const double hmax = rwork(kRwHmax);
    auto limitByHmax = [&](double& step) {
        const double rh = std::fabs(step) / hmax;
        if (rh > 1.0) step /= rh;
    };
    auto statistics = [&]() {
        stats(5) = iwork(kOwKOld);
        stats(6) = iwork(kOwK);
        stats(7) = iwork(kOwResiduals);
        stats(9) = iwork(kOwJacobians);
        stats(11) = iwork(kOwSteps);
        stats(13) = iwork(kOwErrorFails);
        stats(14) = iwork(kOwCorrectorFails);
        options(4) = rwork(kRwHold);
        options(5) = rwork(kRwH);
        options(7) = rwork(kRwTn);
    };
    auto errorReturn = [&]() {
        info(1) = -1;
        *T = tn;
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        statistics();
        ctx[1] = ctx[2] = 0;
        return 0;
    };
    // IDID 1, 2, 3 or 5. Result 1 when the event query failed fatally.
    auto regularReturn = [&]() {
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        if (*IDID <= 3 && info(18) == 1) {
            iwork(kOwEventCheckPending) = 0;
            int ires = 0;
            ctx[2] = 1;
            if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
            if (ctx[2] == 1) *IDID = 5;
        }
        ctx[1] = ctx[2] = 0;
        statistics();
        return 0;
    };
    auto returnAt = [&](double xout, int idid) {
        DDATRP(&tn, &xout, Y, YPRIME, NEQ, &iwork(kOwKOld), phi, psi);
        *T = xout;
        *IDID = idid;
        return regularReturn();
    };
    // TSTOP is reached without interpolation: Y and YPRIME stay as they are.
    auto returnAtTstop = [&]() {
        *T = tstop;
        *IDID = 2;
        return regularReturn();
    };
    auto nearTstop = [&]() {
        return std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h));
    };
    // The step that would pass TSTOP ends just before it.
    auto shortenBeforeTstop = [&]() {
        if ((tn + (1.0 + 4.0 * uround) * h - tstop) * h > 0.0) {
            h = (tstop - tn) * (1.0 - 4.0 * uround);
            rwork(kRwH) = h;
        }
    };

    if (info(1) == 1) {
        tn = rwork(kRwTn);
        h = rwork(kRwH);
        uround = rwork(kRwUround);
        if (info(7) == 1) limitByHmax(h);
        if (*TOUT == *T) return refuse(kMsgToutEqualsT, {*T}, {});
        if ((*T - *TOUT) * h > 0.0) return refuse(kMsgToutBehind, {*TOUT, *T}, {});
        if (info(4) == 1) {
            tstop = rwork(kRwTstop);
            if ((tn - tstop) * h > 0.0) return refuse(kMsgTstopT, {tstop, *T}, {});
            if ((tstop - *TOUT) * h < 0.0) return refuse(kMsgTstopTout, {tstop, *TOUT}, {});
        }
        if (info(3) == 0) {
            if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, 3);
        } else if ((tn - *T) * h > 0.0) {
            if ((tn - *TOUT) * h > 0.0) return returnAt(*TOUT, 3);
            return returnAt(tn, 1);
        }
        if (info(4) == 1) {
            if (nearTstop()) return returnAtTstop();
            shortenBeforeTstop();
        }
    } else {
        tn = *T;
        *IDID = 1;
        iwork(kOwEventCheckPending) = 0;
        DDAWTS(NEQ, &info(2), RTOL, ATOL, Y, wt);
        for (int i = 0; i < ny; ++i)
            if (!(wt[i] > 0.0)) return refuse(kMsgWeight, {}, {});
        uround = kUround;
        rwork(kRwUround) = uround;
        hmin = 4.0 * uround * std::max(std::fabs(*T), std::fabs(*TOUT));
        if (std::fabs(*TOUT - *T) < hmin) return refuse(kMsgToutClose, {*TOUT, *T}, {});
        double h0 = 0.0;
        if (info(8) == 1) {
            h0 = rwork(kRwH);
            if ((*TOUT - *T) * h0 < 0.0) return refuse(kMsgToutBehind, {*TOUT, *T}, {});
            if (h0 == 0.0) return refuse(kMsgH0Zero, {}, {});
        } else {
            h0 = 0.001 * std::fabs(*TOUT - *T);
            const double ypnorm = DDANRM(NEQ, YPRIME, wt, RPAR, IPAR);
            if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
            h0 = detail::withSignOf(h0, *TOUT - *T);
        }
        if (info(7) == 1) limitByHmax(h0);
        if (info(4) == 1) {
            tstop = rwork(kRwTstop);
            if ((tstop - *T) * h0 < 0.0) return refuse(kMsgTstopT, {tstop, *T}, {});
            if ((*T + h0 - tstop) * h0 > 0.0) h0 = tstop - *T;
            if ((tstop - *TOUT) * h0 < 0.0) return refuse(kMsgTstopTout, {tstop, *TOUT}, {});
        }
        h = h0;
        rwork(kRwH) = h;
        for (int i = 1; i <= ny; ++i) {
            phiM(i, 1) = y(i);
            phiM(i, 2) = h * YPRIME[i - 1];
        }
    }

    // The stepping loop.
    iwork(kOwEventCheckPending) = 0;
    for (;;) {
        if (iwork(kOwSteps) - iwork(kOwStepsAtCall) >= kStepsPerCall) {
            *IDID = -1;
            return errorReturn();
        }
        if (iwork(kOwEventCheckPending) == 1) {
            if (info(18) == 1) {
                iwork(kOwEventCheckPending) = 0;
                int ires = 0;
                ctx[2] = 1;
                if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
                if (ctx[2] == 1) {
                    *T = tn;
                    *IDID = 5;
                    return regularReturn();
                }
            }
            ctx[1] = 0;
            ctx[2] = 0;
        }
        DDAWTS(NEQ, &info(2), RTOL, ATOL, phi, wt);
        for (int i = 0; i < ny; ++i)
            if (!(wt[i] > 0.0)) {
                *IDID = -3;
                return errorReturn();
            }
        const double r = DDANRM(NEQ, phi, wt, RPAR, IPAR) * 100.0 * uround;
        if (r > 1.0) {
            const int n = info(2) == 1 ? ny : 1;
            for (int i = 0; i < n; ++i) {
                RTOL[i] *= r;
                ATOL[i] *= r;
            }
            *IDID = -2;
            return errorReturn();
        }
        hmin = 4.0 * uround * std::max(std::fabs(tn), std::fabs(*TOUT));

        if (RPDAC2(&tn, Y, YPRIME, NE, NEQ, ctx, F, JAC, &h, wt, &info(1), IDID, RPAR, IPAR, phi,
                   delta, e, wm, IWORK, &rwork(kRwAlpha), &rwork(kRwBeta), &rwork(kRwGamma), psi,
                   &rwork(kRwSigma), &rwork(kRwCj), &rwork(kRwCjOld), &rwork(kRwHold),
                   &rwork(kRwS), &hmin, &uround, &iwork(kOwIPhase), &iwork(kOwJCalc),
                   &iwork(kOwK), &iwork(kOwKOld), &iwork(kOwNS)) == 1)
            return fatalReturn();
        if (*IDID < 0) return errorReturn();

        if (info(7) == 1) limitByHmax(h);
        iwork(kOwEventCheckPending) = 1;

        if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, 3);
        if (info(4) == 1 && nearTstop()) return returnAtTstop();
        if (info(3) == 1) {
            *T = tn;
            *IDID = 1;
            return regularReturn();
        }
        if (info(4) == 1) shortenBeforeTstop();
    }
}

}  // namespace integrators
