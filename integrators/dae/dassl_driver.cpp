// The DASSL driver: argument checks, work-array partition, first step size,
// the stepping loop with its stop tests, the event query and the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_impl.h"
#include "kernel/dsblock_layout.h"
#include "kernel/kernel_state.h"
#include "kernel/numbered_messages.h"
#include "kernel/typed_storage.h"

namespace integrators {

namespace {

constexpr int kInfoSize = 25;
constexpr int kOptionsSize = 15;
constexpr int kStatsSize = 16;
constexpr int kDefaultMaxOrd = 5;
constexpr int kStepsPerCall = 500;
constexpr double kUround = 1.0e-14;
constexpr int kIwFixed = 20;

// Numbers of the argument messages.
constexpr int kMsgInfo = 1;
constexpr int kMsgNeq = 2;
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
constexpr int kMsgMl = 16;
constexpr int kMsgMu = 17;
constexpr int kMsgToutEqualsT = 18;
constexpr int kMsgInfoMinusOne = 21;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

void report(int number, std::initializer_list<double> doubles, std::initializer_list<int> ints) {
    const int nd = static_cast<int>(doubles.size());
    const int ni = static_cast<int>(ints.size());
    kernel::rpderr_(&number, std::data(doubles), &nd, std::data(ints), &ni);
}

// The outputs of the latest model evaluation, kept for the output derivatives
// of the co-simulation unit.
void recordPreviousOutputs(double tn) {
    kernel::KernelState& st = kernel::currentKernelState();
    if (st.files.fmuMode != 1) return;
    const Vec1<const int> dim{st.dims.definitions.description.dim, 16};
    const int ny = dim(3);
    if (ny <= 0) return;
    const std::span<double> rw = kernel::storageDoubles(st.storage.realWork);
    const std::span<int> iw = kernel::storageInts(st.storage.integerWork);
    if (rw.empty() || iw.size() < kernel::part::kCount) return;
    const std::size_t first = static_cast<std::size_t>(std::max(0, iw[kernel::part::kDerivatives]));
    const std::size_t count = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, iw[kernel::part::kOutputs])),
                                                    static_cast<std::size_t>(ny));
    if (first + count > rw.size()) return;
    st.cosim.previousOutputsTime = tn;
    st.cosim.previousOutputs.assign(rw.begin() + static_cast<std::ptrdiff_t>(first),
                                    rw.begin() + static_cast<std::ptrdiff_t>(first + count));
    st.cosim.previousOutputs.resize(static_cast<std::size_t>(ny), 0.0);
}

}  // namespace

DasslLayout dasslLayout(int neq, int maxord, std::int64_t lenpd) {
    DasslLayout l;
    const std::int64_t n = neq;
    l.e = l.delta + n;
    l.wt = l.e + n;
    l.phi = l.wt + n;
    l.wm = l.phi + (maxord + 1) * n;
    l.ntemp = lenpd + 1;
    return l;
}

DasslNeeds dasslNeeds(int neq, int maxord, bool band, bool jacobian, int ml, int mu, bool sparse) {
    DasslNeeds d;
    const std::int64_t n = neq;
    const std::int64_t base = 40 + (maxord + 4LL) * n;
    if (!band) {
        d.mtype = jacobian ? kMTypeDenseUser : kMTypeDenseDiff;
        d.lenpd = n * n;
        d.lrw = sparse ? base : base + d.lenpd;
    } else {
        d.mtype = jacobian ? kMTypeBandUser : kMTypeBandDiff;
        d.lenpd = detail::bandRows(ml, mu) * n;
        d.lrw = base + d.lenpd;
        if (!jacobian) d.lrw += 2 + 2 * (n / (std::int64_t{ml} + mu + 1));
    }
    d.liw = kIwFixed + n;
    return d;
}

int RPDAA1(DaeResidualFn F, int* NEQ, double* T, double* Y, double* YPRIME, double* TOUT,
           int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID,
           double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
           DaeJacobianFn JAC) {
    Vec1<int> info{INFO, kInfoSize};
    Vec1<double> options{OPTIONS, kOptionsSize};
    Vec1<int> stats{STATS, kStatsSize};
    Vec1<double> rwork{RWORK, std::max(*LRW, 0)};
    Vec1<int> iwork{IWORK, std::max(*LIW, 0)};
    int ctx[3] = {0, 0, 0};
    bool firstStepOfCall = true;

    auto fatalReturn = [&]() {
        kernel::traceRoutine("RPDAA1", 6);
        info(1) = -1;
        *IDID = 0;
        return 1;
    };
    auto refuse = [&](int number, std::initializer_list<double> doubles,
                      std::initializer_list<int> ints) {
        report(number, doubles, ints);
        return fatalReturn();
    };

    *IDID = 0;
    if (F == nullptr) return fatalReturn();  // nothing to integrate with
    if (*LRW >= kRwTstop) rwork(kRwTstop) = options(1);

    const int neq = *NEQ;
    if (info(1) == 0) {
        const int ml = stats(1);
        const int mu = stats(2);
        const int maxordIn = stats(3);
        for (int i = 2; i <= 11; ++i)
            if (info(i) != 0 && info(i) != 1) return refuse(kMsgInfo, {}, {});
        if (info(18) != 0 && info(18) != 1) return refuse(kMsgInfo, {}, {});
        if (neq <= 0) return refuse(kMsgNeq, {}, {neq});
        int maxord = kDefaultMaxOrd;
        if (info(9) == 1) {
            maxord = maxordIn;
            if (maxord < 1 || maxord > kDefaultMaxOrd) return refuse(kMsgMaxOrd, {}, {maxord});
        }
        if (info(6) == 1) {
            if (ml < 0 || ml >= neq) return refuse(kMsgMl, {}, {ml});
            if (mu < 0 || mu >= neq) return refuse(kMsgMu, {}, {mu});
        }
        const bool sparse = kernel::currentKernelState().cosim.sparseSolver != nullptr;
        const DasslNeeds needs =
            dasslNeeds(neq, maxord, info(6) == 1, info(5) == 1, ml, mu, sparse && info(6) != 1);
        // A need beyond the int range can never be met; it is printed clamped.
        if (needs.lrw > *LRW) return refuse(kMsgLrw, {}, {clampToInt(needs.lrw), *LRW});
        if (needs.liw > *LIW) return refuse(kMsgLiw, {}, {clampToInt(needs.liw), *LIW});
        iwork(kIwML) = ml;
        iwork(kIwMU) = mu;
        iwork(kIwMaxOrd) = maxord;
        iwork(kIwMType) = needs.mtype;
        iwork(kIwMatrixSize) = clampToInt(needs.lenpd);
        rwork(kRwHmax) = options(2);
        rwork(kRwH) = options(3);
        if (*TOUT == *T) return refuse(kMsgToutEqualsT, {*T}, {});
        if (info(7) == 1 && !(rwork(kRwHmax) > 0.0)) return refuse(kMsgHmax, {rwork(kRwHmax)}, {});
        iwork(kIwStepsAtCall) = 0;
        iwork(kIwSteps) = 0;
        iwork(kIwResiduals) = 0;
        iwork(kIwJacobians) = 0;
        *IDID = 1;
    } else if (info(1) == 1) {
        iwork(kIwStepsAtCall) = iwork(kIwSteps);
    } else if (info(1) == -1) {
        return refuse(kMsgInfoMinusOne, {*T}, {});
    } else {
        return refuse(kMsgInfo, {}, {});
    }

    // Tolerances, on every call.
    {
        bool anyPositive = false;
        for (int i = 0; i < neq; ++i) {
            const double r = info(2) == 1 ? RTOL[i] : RTOL[0];
            const double a = info(2) == 1 ? ATOL[i] : ATOL[0];
            if (r > 0.0 || a > 0.0) anyPositive = true;
            if (r < 0.0) return refuse(kMsgRtol, {}, {});
            if (a < 0.0) return refuse(kMsgAtol, {}, {});
        }
        if (!anyPositive) return refuse(kMsgTolZero, {}, {});
    }

    const int maxord = iwork(kIwMaxOrd);
    const DasslLayout lay = dasslLayout(neq, maxord, iwork(kIwMatrixSize));
    double* delta = &rwork(lay.delta);
    double* e = &rwork(lay.e);
    double* wt = &rwork(lay.wt);
    double* phi = &rwork(lay.phi);
    double* wm = RWORK + (lay.wm - 1);  // empty with a sparse-solver handle
    double* psi = &rwork(kRwPsi);
    Vec1<double> y{Y, neq};
    Mat1<double> phiM{phi, neq, maxord + 1};

    double tn = 0.0;
    double h = 0.0;
    double uround = 0.0;
    double tstop = rwork(kRwTstop);
    double hmin = 0.0;
    double hused = 0.0;
    const double hmax = rwork(kRwHmax);
    auto limitByHmax = [&](double& step) {
        const double rh = std::fabs(step) / hmax;
        if (rh > 1.0) step /= rh;
    };
    auto interpolate = [&](double xout) {
        DDATRP(&tn, &xout, Y, YPRIME, NEQ, &iwork(kIwKOld), phi, psi);
    };
    auto statistics = [&]() {
        stats(5) = iwork(kIwKOld);
        stats(6) = iwork(kIwK);
        stats(7) = iwork(kIwResiduals);
        stats(9) = iwork(kIwJacobians);
        stats(11) = iwork(kIwSteps);
        stats(13) = iwork(kIwErrorFails);
        stats(14) = iwork(kIwCorrectorFails);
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
        return 0;
    };
    // IDID 1, 2, 3 or 5. Result 1 when the event query failed fatally.
    auto regularReturn = [&]() {
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        if (*IDID <= 3 && info(18) == 1) {
            iwork(kIwEventCheckPending) = 0;
            int ires = 0;
            ctx[2] = 1;
            if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
            if (ctx[2] == 1) *IDID = 5;
        }
        statistics();
        return 0;
    };
    auto returnAt = [&](double xout, int idid) {
        interpolate(xout);
        *T = xout;
        *IDID = idid;
        return regularReturn();
    };
    auto nearTstop = [&]() {
        return std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h));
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
            if (nearTstop()) return returnAt(tstop, 2);
            if ((tn + h - tstop) * h > 0.0) {
                h = tstop - tn;
                rwork(kRwH) = h;
            }
        }
    } else {
        tn = *T;
        *IDID = 1;
        iwork(kIwEventCheckPending) = 0;
        DDAWTS(NEQ, &info(2), RTOL, ATOL, Y, wt);
        for (int i = 0; i < neq; ++i)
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
        if (info(11) == 1) {
            if (RPDAZ3(&tn, Y, YPRIME, NEQ, ctx, F, JAC, &h0, wt, IDID, RPAR, IPAR, phi, delta, e,
                       wm, IWORK, &hmin, &uround, &info(10), &lay.ntemp) == 1)
                return fatalReturn();
            if (*IDID < 0) {
                h = h0;
                return errorReturn();
            }
        }
        h = h0;
        rwork(kRwH) = h;
        for (int i = 1; i <= neq; ++i) {
            phiM(i, 1) = y(i);
            phiM(i, 2) = h * YPRIME[i - 1];
        }
    }

    // The stepping loop.
    iwork(kIwEventCheckPending) = 0;
    for (;;) {
        if (*IDID == -12) return errorReturn();
        if (iwork(kIwSteps) - iwork(kIwStepsAtCall) >= kStepsPerCall) {
            *IDID = -1;
            return errorReturn();
        }
        if (iwork(kIwEventCheckPending) == 1) {
            if (info(18) == 1) {
                iwork(kIwEventCheckPending) = 0;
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
        for (int i = 0; i < neq; ++i)
            if (!(wt[i] > 0.0)) {
                *IDID = -3;
                return errorReturn();
            }
        const double r = DDANRM(NEQ, phi, wt, RPAR, IPAR) * 100.0 * uround;
        if (r > 1.0) {
            const int n = info(2) == 1 ? neq : 1;
            for (int i = 0; i < n; ++i) {
                RTOL[i] *= r;
                ATOL[i] *= r;
            }
            *IDID = -2;
            return errorReturn();
        }
        hmin = 4.0 * uround * std::max(std::fabs(tn), std::fabs(*TOUT));
        recordPreviousOutputs(tn);

        if (RPDAZ5(&tn, Y, YPRIME, NEQ, ctx, F, JAC, &h, &hused, wt, &info(1), IDID, RPAR, IPAR,
                   phi, delta, e, wm, IWORK, &rwork(kRwAlpha), &rwork(kRwBeta), &rwork(kRwGamma),
                   psi, &rwork(kRwSigma), &rwork(kRwCj), &rwork(kRwCjOld), &rwork(kRwHold),
                   &rwork(kRwS), &hmin, &uround, &iwork(kIwIPhase), &iwork(kIwJCalc),
                   &iwork(kIwK), &iwork(kIwKOld), &iwork(kIwNS), &info(10), &lay.ntemp) == 1)
            return fatalReturn();
        if (*IDID < 0) return errorReturn();

        // A step that passed TSTOP by less than HMIN ends on it.
        if (info(4) == 1 && (tn - tstop) * hused > 0.0 && std::fabs(tn - tstop) < hmin) tn = tstop;
        if (firstStepOfCall) {
            options(9) = hused;
            options(10) = hused;
            firstStepOfCall = false;
        } else {
            options(9) = std::min(options(9), hused);
            options(10) = std::max(options(10), hused);
        }
        if (info(7) == 1) limitByHmax(h);
        iwork(kIwEventCheckPending) = 1;

        if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, 3);
        if (info(4) == 1 && nearTstop()) return returnAt(tstop, 2);
        if (info(3) == 1) {
            *T = tn;
            *IDID = 1;
            return regularReturn();
        }
        if (info(4) == 1 && (tn + h - tstop) * h > 0.0) h = tstop - tn;
    }
}

}  // namespace integrators
