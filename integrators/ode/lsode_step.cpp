// One step of the Nordsieck integrators: STODE for LSODE and STODA for
// LSODAR are one implementation; LSODAR adds maximum norms, the stability
// limits of the Adams orders, the Adams/BDF switch test and the diagnostics.

#include <algorithm>
#include <cmath>

#include "base/one_based.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/files/diagnostics.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/messages.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace {

// Stability limits |H| * (Lipschitz estimate) of the Adams orders 1..12.
constexpr double kSm1[13] = {0.0,  0.5,  0.575, 0.55, 0.45,  0.35, 0.25,
                             0.2, 0.15, 0.1,   0.075, 0.05, 0.025};

constexpr int kDiagnosticsAccepted = 0;
constexpr int kDiagnosticsErrorTest = 1;
constexpr int kDiagnosticsCorrector = 2;

enum class At {
    Load,           // coefficients of the order NQ into EL
    HChanged,       // the driver changed H
    Rescale,        // to the ratio RH, bounded below by HMIN
    RescaleNoHmin,  // to the ratio RH
    Predict,
    Corrector,
    Iterate,
    Diverged,    // with a possibly stale matrix
    ConvFailed,  // with a current matrix
    ErrorTest,
    ChooseNext,  // step size and order after a successful step
    ChooseRatios,
    EndScaled,  // ACOR scaled for the next order test
    End
};

// A step-size ratio 1 / (k D^e + k 1e-6); a NaN estimate gives 0, so that
// it is never the largest.
double ratioOf(double d, double e, double k) {
    const double r = 1.0 / (k * std::pow(d, e) + k * 1.0e-6);
    return std::isnan(r) ? 0.0 : r;
}

template <bool kLsodar, class Pjac>
int nordsieckStep(int* /*NEQ*/, double* Y, double* YH, int* NYH, double* YH1, double* EWT,
                  double* SAVF, double* ACOR, int* CTX, RhsFn F, double* RPAR, int* IPAR,
                  Pjac pjac, SolsyFn SLVS, double* WM, int* IWM) {
    LsodeGroup& s = lsodeGroup();
    int n = s.N;
    const int nyh = *NYH;
    base::Vec1<double> y{Y, n};
    base::Vec1<double> yh1{YH1, static_cast<std::int64_t>(nyh) * 13};
    base::Mat1<double> yh{YH, nyh, 13};
    base::Vec1<double> savf{SAVF, n};
    base::Vec1<double> acor{ACOR, n};
    base::Mat1<double> elco{s.ELCO, 13, 12};
    base::Mat1<double> tesco{s.TESCO, 3, 12};
    base::Vec1<double> el{s.EL, 13};
    auto norm = [&](const double* v) {
        return kLsodar ? VMNORM(&n, v, EWT) : VNORM(&n, v, EWT);
    };
    auto diagnostics = [&](double told, int kind, double error, double scale) {
        if constexpr (kLsodar)
            kernel::dsDiagnosticsStep(told, s.H, s.NQ, kind, n, EWT, ACOR, error, scale, 0);
    };
    auto shiftPrediction = [&](double sign) {
        // YH times the Pascal triangle matrix (or its inverse), in place.
        std::int64_t i1 = static_cast<std::int64_t>(s.NQNYH) + 1;
        for (int jb = 1; jb <= s.NQ; ++jb) {
            i1 -= nyh;
            for (std::int64_t i = i1; i <= s.NQNYH; ++i) yh1(i) += sign * yh1(i + nyh);
        }
    };

    s.KFLAG = 0;
    const double told = s.TN;
    int ncf = 0;
    s.IERPJ = s.IERSL = s.JCUR = s.ICF = 0;
    double delp = 0.0;
    double del = 0.0;
    double dsm = 0.0;
    double rh = 0.0;
    double rhup = 0.0;
    double pnorm = 0.0;
    double pdh = 0.0;
    double rate = 0.0;
    int m = 0;
    int iret = 3;
    int iredo = 3;
    int newq = s.NQ;
    At at = At::Predict;

    if (s.JSTART == 0) {
        s.LMAX = s.MAXORD + 1;
        s.NQ = 1;
        s.L = 2;
        s.IALTH = 2;
        s.RMAX = 10000.0;
        s.RC = 0.0;
        s.EL0 = 1.0;
        s.CRATE = 0.7;
        s.HOLD = s.H;
        s.MEO = s.METH;
        s.NSLP = 0;
        s.IPUP = s.MITER;
        iret = 3;
        if constexpr (kLsodar) {
            s.ICOUNT = 20;
            s.IRFLAG = 0;
            s.PDEST = 0.0;
            s.PDLAST = 0.0;
            s.RATIO = 5.0;
            const int bdf = 2;
            const int adams = 1;
            (void)CFODE(&bdf, s.ELCO, s.TESCO);
            for (int i = 1; i <= 5; ++i) s.CM2[i - 1] = tesco(2, i) * elco(i + 1, i);
            (void)CFODE(&adams, s.ELCO, s.TESCO);
            for (int i = 1; i <= 12; ++i) s.CM1[i - 1] = tesco(2, i) * elco(i + 1, i);
        } else {
            (void)CFODE(&s.METH, s.ELCO, s.TESCO);
        }
        at = At::Load;
    } else if (s.JSTART == -1) {
        s.IPUP = s.MITER;
        s.LMAX = s.MAXORD + 1;
        if (s.IALTH == 1) s.IALTH = 2;
        if constexpr (kLsodar) {
            at = At::HChanged;
            if (s.METH != s.MUSED) {
                (void)CFODE(&s.METH, s.ELCO, s.TESCO);
                s.IALTH = s.L;
                iret = 1;
                at = At::Load;
            }
        } else {
            bool cut = s.NQ > s.MAXORD;
            at = At::HChanged;
            if (s.METH != s.MEO) {
                (void)CFODE(&s.METH, s.ELCO, s.TESCO);
                s.MEO = s.METH;
                if (!cut) {
                    s.IALTH = s.L;
                    iret = 1;
                    at = At::Load;
                }
            }
            if (cut) {
                s.NQ = s.MAXORD;
                s.L = s.LMAX;
                for (int i = 1; i <= s.L; ++i) el(i) = elco(i, s.NQ);
                s.NQNYH = s.NQ * nyh;
                s.RC = s.RC * el(1) / s.EL0;
                s.EL0 = el(1);
                s.CONIT = 0.5 / (s.NQ + 2);
                const double ddn = VNORM(&n, SAVF, EWT) / tesco(1, s.L);
                rh = std::min(ratioOf(ddn, 1.0 / s.L, 1.3), 1.0);
                iredo = 3;
                if (s.H == s.HOLD) {
                    at = At::Rescale;
                } else {
                    rh = std::min(rh, std::fabs(s.H / s.HOLD));
                    s.H = s.HOLD;
                    at = At::RescaleNoHmin;
                }
            }
        }
    } else if (s.JSTART == -2) {
        at = At::HChanged;
    }

    for (;;) {
        switch (at) {
            case At::Load:
                for (int i = 1; i <= s.L; ++i) el(i) = elco(i, s.NQ);
                s.NQNYH = s.NQ * nyh;
                s.RC = s.RC * el(1) / s.EL0;
                s.EL0 = el(1);
                s.CONIT = 0.5 / (s.NQ + 2);
                at = iret == 1 ? At::HChanged : iret == 2 ? At::Rescale : At::Predict;
                break;

            case At::HChanged:
                if (s.H == s.HOLD) {
                    at = At::Predict;
                    break;
                }
                rh = s.H / s.HOLD;
                s.H = s.HOLD;
                iredo = 3;
                at = At::RescaleNoHmin;
                break;

            case At::Rescale:
                rh = std::max(rh, s.HMIN / std::fabs(s.H));
                [[fallthrough]];
            case At::RescaleNoHmin: {
                rh = std::min(rh, s.RMAX);
                rh = rh / std::max(1.0, std::fabs(s.H) * s.HMXI * rh);
                if constexpr (kLsodar) {
                    if (s.METH == 1) {
                        s.IRFLAG = 0;
                        pdh = std::max(std::fabs(s.H) * s.PDLAST, 1.0e-6);
                        if (rh * pdh * 1.00001 >= kSm1[s.NQ]) {
                            rh = kSm1[s.NQ] / pdh;
                            s.IRFLAG = 1;
                        }
                    }
                }
                double r = 1.0;
                for (int j = 2; j <= s.L; ++j) {
                    r *= rh;
                    for (int i = 1; i <= n; ++i) yh(i, j) *= r;
                }
                s.H *= rh;
                s.RC *= rh;
                s.IALTH = s.L;
                if (iredo == 0) {
                    s.RMAX = 10.0;
                    at = At::EndScaled;
                } else {
                    at = At::Predict;
                }
                break;
            }

            case At::Predict:
                if (std::fabs(s.RC - 1.0) > s.CCMAX) s.IPUP = s.MITER;
                if (s.NST >= s.NSLP + s.MSBP) s.IPUP = s.MITER;
                s.TN += s.H;
                shiftPrediction(1.0);
                if constexpr (kLsodar) pnorm = VMNORM(&n, YH1, EWT);
                at = At::Corrector;
                break;

            case At::Corrector:
                m = 0;
                rate = 0.0;
                del = 0.0;
                for (int i = 1; i <= n; ++i) y(i) = yh(i, 1);
                if (F(CTX, &s.TN, Y, SAVF, RPAR, IPAR) == 1) return 1;
                ++s.NFE;
                if (s.IPUP > 0) {
                    s.IPUP = 0;
                    s.RC = 1.0;
                    s.NSLP = s.NST;
                    s.CRATE = 0.7;
                    if (pjac() == 1) return 1;
                    if (s.IERPJ != 0) {
                        at = At::ConvFailed;
                        break;
                    }
                }
                for (int i = 1; i <= n; ++i) acor(i) = 0.0;
                at = At::Iterate;
                break;

            case At::Iterate: {
                if (s.MITER == 0) {
                    for (int i = 1; i <= n; ++i) {
                        savf(i) = s.H * savf(i) - yh(i, 2);
                        y(i) = savf(i) - acor(i);
                    }
                    del = norm(Y);
                    for (int i = 1; i <= n; ++i) {
                        y(i) = yh(i, 1) + el(1) * savf(i);
                        acor(i) = savf(i);
                    }
                } else {
                    for (int i = 1; i <= n; ++i) y(i) = s.H * savf(i) - (yh(i, 2) + acor(i));
                    (void)SLVS(WM, IWM, Y, SAVF);
                    if (s.IERSL < 0) {
                        at = At::ConvFailed;
                        break;
                    }
                    if (s.IERSL > 0) {
                        at = At::Diverged;
                        break;
                    }
                    del = norm(Y);
                    for (int i = 1; i <= n; ++i) {
                        acor(i) += y(i);
                        y(i) = yh(i, 1) + el(1) * acor(i);
                    }
                }
                bool converged = false;
                if constexpr (kLsodar) {
                    if (del <= 100.0 * pnorm * s.UROUND) {
                        converged = true;
                    } else if (!(m == 0 && s.METH == 1)) {
                        if (m != 0) {
                            double rm = 1024.0;
                            if (del <= 1024.0 * delp) rm = del / delp;
                            rate = std::max(rate, rm);
                            s.CRATE = std::max(0.2 * s.CRATE, rm);
                        }
                        const double dcon = del * std::min(1.0, 1.5 * s.CRATE) /
                                            (tesco(2, s.NQ) * s.CONIT);
                        if (dcon <= 1.0) {
                            s.PDEST = std::max(s.PDEST, rate / std::fabs(s.H * el(1)));
                            if (s.PDEST != 0.0) s.PDLAST = s.PDEST;
                            converged = true;
                        }
                    }
                } else {
                    if (m != 0) s.CRATE = std::max(0.2 * s.CRATE, del / delp);
                    const double dcon =
                        del * std::min(1.0, 1.5 * s.CRATE) / (tesco(2, s.NQ) * s.CONIT);
                    converged = dcon <= 1.0;
                }
                if (converged) {
                    at = At::ErrorTest;
                    break;
                }
                ++m;
                if (m == s.MAXCOR || (m >= 2 && del > 2.0 * delp)) {
                    at = At::Diverged;
                    break;
                }
                delp = del;
                if (F(CTX, &s.TN, Y, SAVF, RPAR, IPAR) == 1) {
                    // The model could not be evaluated at the iterate: a smaller
                    // step or a new matrix may get past it.
                    kernel::messageLine("Solver will attempt to handle this problem.");
                    at = At::Diverged;
                    break;
                }
                ++s.NFE;
                break;
            }

            case At::Diverged:
                diagnostics(told, kDiagnosticsCorrector, 0.0, 0.0);
                if (s.MITER == 0 || s.JCUR == 1) {
                    at = At::ConvFailed;
                    break;
                }
                s.ICF = 1;
                s.IPUP = s.MITER;
                at = At::Corrector;
                break;

            case At::ConvFailed:
                s.ICF = 2;
                ++ncf;
                s.RMAX = 2.0;
                s.TN = told;
                shiftPrediction(-1.0);
                if (s.IERPJ < 0 || s.IERSL < 0) {
                    s.KFLAG = -3;
                    at = At::End;
                    break;
                }
                if (std::fabs(s.H) <= s.HMIN * 1.00001 || ncf == s.MXNCF) {
                    s.KFLAG = -2;
                    at = At::End;
                    break;
                }
                rh = 0.25;
                s.IPUP = s.MITER;
                iredo = 1;
                at = At::Rescale;
                break;

            case At::ErrorTest: {
                s.JCUR = 0;
                dsm = (m == 0 ? del : norm(ACOR)) / tesco(2, s.NQ);
                diagnostics(told, dsm > 1.0 ? kDiagnosticsErrorTest : kDiagnosticsAccepted, dsm,
                            1.0 / tesco(2, s.NQ));
                // At HMIN a failed test is accepted; a NaN estimate never is.
                const bool atHmin = std::fabs(s.H) <= s.HMIN * 1.00001 && !std::isnan(dsm);
                if (dsm <= 1.0 || atHmin) {
                    s.KFLAG = 0;
                    iredo = 0;
                    ++s.NST;
                    s.HU = s.H;
                    s.NQU = s.NQ;
                    if constexpr (kLsodar) s.MUSED = s.METH;
                    for (int j = 1; j <= s.L; ++j)
                        for (int i = 1; i <= n; ++i) yh(i, j) += el(j) * acor(i);
                    if constexpr (kLsodar) {
                        --s.ICOUNT;
                        if (s.ICOUNT < 0) {
                            // The method switch test.
                            const double exsm = 1.0 / s.L;
                            bool doSwitch = false;
                            double rhNew = 0.0;
                            int nqNew = s.NQ;
                            if (s.METH == 1) {
                                if (s.NQ <= 5) {
                                    if (dsm > 100.0 * pnorm * s.UROUND && s.PDEST != 0.0) {
                                        double rh1 = ratioOf(dsm, exsm, 1.2);
                                        double rh1it = 2.0 * rh1;
                                        const double pdhs = s.PDLAST * std::fabs(s.H);
                                        if (pdhs * rh1 > 1.0e-5) rh1it = kSm1[s.NQ] / pdhs;
                                        rh1 = std::min(rh1, rh1it);
                                        double rh2 = 0.0;
                                        if (s.NQ > s.MXORDS) {
                                            nqNew = s.MXORDS;
                                            const double dm2 =
                                                VMNORM(&n, yh.col(s.MXORDS + 2), EWT) /
                                                s.CM2[s.MXORDS - 1];
                                            rh2 = ratioOf(dm2, 1.0 / (s.MXORDS + 1), 1.2);
                                        } else {
                                            const double dm2 =
                                                dsm * (s.CM1[s.NQ - 1] / s.CM2[s.NQ - 1]);
                                            rh2 = ratioOf(dm2, exsm, 1.2);
                                            nqNew = s.NQ;
                                        }
                                        if (rh2 >= s.RATIO * rh1) {
                                            doSwitch = true;
                                            rhNew = rh2;
                                        }
                                    } else if (s.IRFLAG != 0) {
                                        doSwitch = true;
                                        rhNew = 2.0;
                                        nqNew = std::min(s.NQ, s.MXORDS);
                                    }
                                }
                                if (doSwitch) {
                                    s.METH = 2;
                                    s.MITER = s.JTYP;
                                }
                            } else {
                                double dm1 = 0.0;
                                double exm1 = exsm;
                                if (s.MXORDN < s.NQ) {
                                    nqNew = s.MXORDN;
                                    exm1 = 1.0 / (s.MXORDN + 1);
                                    dm1 = VMNORM(&n, yh.col(s.MXORDN + 2), EWT) /
                                          s.CM1[s.MXORDN - 1];
                                } else {
                                    nqNew = s.NQ;
                                    dm1 = dsm * (s.CM2[s.NQ - 1] / s.CM1[s.NQ - 1]);
                                }
                                double rh1 = ratioOf(dm1, exm1, 1.2);
                                double rh1it = 2.0 * rh1;
                                const double pdhs = s.PDNORM * std::fabs(s.H);
                                if (pdhs * rh1 > 1.0e-5) rh1it = kSm1[nqNew] / pdhs;
                                rh1 = std::min(rh1, rh1it);
                                const double rh2 = ratioOf(dsm, exsm, 1.2);
                                if (!(rh1 * s.RATIO < 5.0 * rh2)) {
                                    const double alpha = std::max(0.001, rh1);
                                    dm1 = std::pow(alpha, exm1) * dm1;
                                    if (dm1 > 1000.0 * s.UROUND * pnorm) {
                                        doSwitch = true;
                                        rhNew = rh1;
                                        s.METH = 1;
                                        s.MITER = 0;
                                    }
                                }
                            }
                            if (doSwitch) {
                                rh = rhNew;
                                s.ICOUNT = 20;
                                s.PDLAST = 0.0;
                                s.NQ = nqNew;
                                s.L = s.NQ + 1;
                                at = At::Rescale;
                                break;
                            }
                        }
                    }
                    --s.IALTH;
                    if (s.IALTH == 0) {
                        at = At::ChooseNext;
                        break;
                    }
                    if (s.IALTH == 1 && s.L != s.LMAX)
                        for (int i = 1; i <= n; ++i) yh(i, s.LMAX) = acor(i);
                    at = At::EndScaled;
                    break;
                }
                // The error test failed.
                --s.KFLAG;
                s.TN = told;
                shiftPrediction(-1.0);
                s.RMAX = 2.0;
                if (s.KFLAG <= -3) {
                    if (s.KFLAG == -10) {
                        s.KFLAG = -1;
                        at = At::End;
                        break;
                    }
                    rh = std::max(0.1, s.HMIN / std::fabs(s.H));
                    s.H *= rh;
                    for (int i = 1; i <= n; ++i) y(i) = yh(i, 1);
                    if (F(CTX, &s.TN, Y, SAVF, RPAR, IPAR) == 1) return 1;
                    ++s.NFE;
                    for (int i = 1; i <= n; ++i) yh(i, 2) = s.H * savf(i);
                    s.IPUP = s.MITER;
                    s.IALTH = 5;
                    if (s.NQ == 1) {
                        at = At::Predict;
                        break;
                    }
                    s.NQ = 1;
                    s.L = 2;
                    iret = 3;
                    at = At::Load;
                    break;
                }
                iredo = 2;
                rhup = 0.0;
                at = At::ChooseRatios;
                break;
            }

            case At::ChooseNext:
                rhup = 0.0;
                if (s.L != s.LMAX) {
                    for (int i = 1; i <= n; ++i) savf(i) = acor(i) - yh(i, s.LMAX);
                    const double dup = norm(SAVF) / tesco(3, s.NQ);
                    rhup = ratioOf(dup, 1.0 / (s.L + 1), 1.4);
                }
                at = At::ChooseRatios;
                break;

            case At::ChooseRatios: {
                double rhsm = ratioOf(dsm, 1.0 / s.L, 1.2);
                // A failed step without any usable estimate is cut to a tenth.
                if (rhsm == 0.0 && std::isnan(dsm)) rhsm = 0.1;
                double rhdn = 0.0;
                if (s.NQ != 1) {
                    const double ddn = norm(yh.col(s.L)) / tesco(1, s.NQ);
                    rhdn = ratioOf(ddn, 1.0 / s.NQ, 1.3);
                }
                if constexpr (kLsodar) {
                    if (s.METH == 1) {
                        pdh = std::max(std::fabs(s.H) * s.PDLAST, 1.0e-6);
                        if (s.L < s.LMAX) rhup = std::min(rhup, kSm1[s.L] / pdh);
                        rhsm = std::min(rhsm, kSm1[s.NQ] / pdh);
                        if (s.NQ > 1) rhdn = std::min(rhdn, kSm1[s.NQ - 1] / pdh);
                        s.PDEST = 0.0;
                    }
                }
                bool raise = false;
                if (rhsm >= rhup) {
                    if (rhsm >= rhdn) {
                        newq = s.NQ;
                        rh = rhsm;
                    } else {
                        newq = s.NQ - 1;
                        rh = rhdn;
                        if (s.KFLAG < 0 && rh > 1.0) rh = 1.0;
                    }
                } else if (rhup > rhdn) {
                    raise = true;
                } else {
                    newq = s.NQ - 1;
                    rh = rhdn;
                    if (s.KFLAG < 0 && rh > 1.0) rh = 1.0;
                }
                if (raise) {
                    newq = s.L;
                    rh = rhup;
                    if (rh < 1.1) {
                        s.IALTH = 3;
                        at = At::EndScaled;
                        break;
                    }
                    const double r = el(s.L) / s.L;
                    for (int i = 1; i <= n; ++i) yh(i, newq + 1) = acor(i) * r;
                } else {
                    bool stabilityBound = false;
                    if constexpr (kLsodar)
                        stabilityBound = s.METH == 1 && rh * pdh * 1.00001 >= kSm1[newq];
                    if (!stabilityBound && s.KFLAG == 0 && rh < 1.1) {
                        s.IALTH = 3;
                        at = At::EndScaled;
                        break;
                    }
                    if (s.KFLAG <= -2) rh = std::min(rh, 0.2);
                    if (newq == s.NQ) {
                        at = At::Rescale;
                        break;
                    }
                }
                s.NQ = newq;
                s.L = s.NQ + 1;
                iret = 2;
                at = At::Load;
                break;
            }

            case At::EndScaled: {
                const double r = 1.0 / tesco(2, s.NQU);
                for (int i = 1; i <= n; ++i) acor(i) *= r;
                at = At::End;
                break;
            }

            case At::End:
                s.HOLD = s.H;
                s.JSTART = 1;
                return 0;
        }
    }
}

}  // namespace

int STODE(int* NEQ, double* Y, double* YH, int* NYH, double* YH1, double* EWT, double* SAVF,
          double* ACOR, double* WM, int* IWM, int* CTX, RhsFn F, JacFn JAC, double* RPAR,
          int* IPAR, PrepjFn PJAC, SolsyFn SLVS) {
    auto pjac = [&] { return PJAC(NEQ, Y, YH, NYH, EWT, ACOR, SAVF, WM, IWM, CTX, F, JAC, RPAR, IPAR); };
    return nordsieckStep<false>(NEQ, Y, YH, NYH, YH1, EWT, SAVF, ACOR, CTX, F, RPAR, IPAR, pjac,
                                SLVS, WM, IWM);
}

int STODA(int* NEQ, double* Y, double* YH, int* NYH, double* YH1, double* EWT, double* SAVF,
          double* ACOR, double* WM, int* IWM, double* RPAR, int* IPAR, int* CTX, RhsFn F,
          JacFn JAC, PrjaFn PJAC, SolsyFn SLVS) {
    auto pjac = [&] { return PJAC(NEQ, Y, YH, NYH, EWT, ACOR, SAVF, WM, IWM, RPAR, IPAR, CTX, F, JAC); };
    return nordsieckStep<true>(NEQ, Y, YH, NYH, YH1, EWT, SAVF, ACOR, CTX, F, RPAR, IPAR, pjac,
                               SLVS, WM, IWM);
}

}  // namespace integrators
