// One step of the Nordsieck integrators: STODE for LSODE and STODA for
// LSODAR are one implementation; LSODAR adds maximum norms, the stability
// limits of the Adams orders, the Adams/BDF switch test and the diagnostics.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/one_based.h"
#include "integrators/common/error_weights.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/messages/numbered_messages.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace {

void storePair(double* p, Pair x) { std::memcpy(p, &x, sizeof x); }

// YH times the Pascal triangle matrix of order Q, two rows at a time with
// their history in registers. Each element gets the same operations in the
// same order as in passes over whole columns: a row's columns do not depend
// on other rows.
template <int Q>
void shiftRows(double* yh, int nyh, double sign) {
    const std::int64_t ld = nyh;
    const Pair by = {sign, sign};
    int i = 0;
    for (; i + 1 < nyh; i += 2) {
        Pair z[Q + 1];
#pragma GCC unroll 8
        for (int c = 0; c <= Q; ++c) z[c] = loadPair(yh + i + c * ld);
#pragma GCC unroll 8
        for (int pass = 1; pass <= Q; ++pass)
#pragma GCC unroll 8
            for (int c = Q - pass; c < Q; ++c) z[c] += by * z[c + 1];
#pragma GCC unroll 8
        for (int c = 0; c < Q; ++c) storePair(yh + i + c * ld, z[c]);
    }
    for (; i < nyh; ++i)
        for (int pass = 1; pass <= Q; ++pass)
            for (int c = Q - pass; c < Q; ++c) yh[i + c * ld] += sign * yh[i + (c + 1) * ld];
}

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
    End,
    Failed  // an evaluation failed fatally
};

// A step-size ratio 1 / (k D^e + k 1e-6); a NaN estimate gives 0, so that
// it is never the largest.
double ratioOf(double d, double e, double k) {
    const double r = 1.0 / (k * std::pow(d, e) + k * 1.0e-6);
    return std::isnan(r) ? 0.0 : r;
}

// One step of STODE or STODA as the published method's flow: each named
// step returns the one it hands on to, until the step ends (End) or an
// evaluation fails fatally (Failed).
template <bool kLsodar, class Pjac>
class NordsieckStep {
public:
    NordsieckStep(const kernel::IntegratorCall& call, double* Y, double* YH, int* NYH, double* YH1,
                  double* EWT, double* SAVF, double* ACOR, int* CTX, RhsFn F, double* RPAR,
                  int* IPAR, Pjac pjac, SolsyFn SLVS, double* WM, int* IWM)
        : call_(call),
          Y_(Y),
          YH1_(YH1),
          EWT_(EWT),
          SAVF_(SAVF),
          ACOR_(ACOR),
          CTX_(CTX),
          F_(F),
          RPAR_(RPAR),
          IPAR_(IPAR),
          pjac_(pjac),
          SLVS_(SLVS),
          WM_(WM),
          IWM_(IWM),
          s_(lsodeGroup(*call.methodStates)),
          n_(s_.N),
          nyh_(*NYH),
          y_{Y, n_},
          yh1_{YH1, static_cast<std::int64_t>(nyh_) * 13},
          yh_{YH, nyh_, 13},
          savf_{SAVF, n_},
          acor_{ACOR, n_},
          elco_{s_.ELCO, 13, 12},
          tesco_{s_.TESCO, 3, 12},
          el_{s_.EL, 13} {}

    // 0, KFLAG telling how the step ended; 1 when an evaluation failed.
    int run();

private:
    // The step's first stop by JSTART: a new problem, changed parameters
    // (order, method, H) or a changed H only.
    At begin();
    // The coefficients of the order NQ into EL.
    At load();
    // The driver changed H: rescale to it.
    At hChanged();
    // YH rescaled to the ratio RH (bounded below by HMIN unless the driver
    // set H), within RMAX, HMAX and, for Adams in LSODAR, the stability limit.
    At rescale(bool boundedByHmin);
    At predict();
    // The corrector's start: F at the prediction, a new matrix when due.
    At corrector();
    // One corrector iteration and its convergence test.
    At iterate();
    // A correction that is not finite: no smaller step gets a solution
    // from it, so the step is taken back and cannot be taken (KFLAG -1).
    At notFinite() {
        s_.TN = told_;
        shiftPrediction(-1.0);
        return cannotBeTaken();
    }
    At cannotBeTaken() {
        s_.KFLAG = -1;
        return At::End;
    }
    // The corrector diverged with a possibly stale matrix.
    At diverged();
    // The corrector failed with a current matrix.
    At convergenceFailed();
    // The local error test.
    At errorTest();
    // The accepted step: the history corrected, the method switch test.
    At accepted();
    // LSODAR's Adams/BDF switch test; true when it switches (RH, NQ set).
    bool switchMethod();
    // The failed error test: the step taken back, a smaller step or order 1.
    At errorTestFailed();
    // Step size and order after a successful step, from the estimate one
    // order up.
    At chooseNext();
    // The ratios of the orders NQ - 1, NQ, NQ + 1 and the choice among them.
    At chooseRatios();
    // ACOR scaled for the next order test.
    At endScaled();

    double norm(const double* v) { return kLsodar ? VMNORM(&n_, v, EWT_) : VNORM(&n_, v, EWT_); }
    void diagnostics(double told, int kind, double error, double scale) {
        if constexpr (kLsodar)
            call_.services.diagnosticsStep(told, s_.H, s_.NQ, kind, n_, EWT_, ACOR_, error, scale,
                                           0);
    }
    // YH times the Pascal triangle matrix (or its inverse), in place.
    void shiftPrediction(double sign) {
        switch (s_.NQ) {
        case 1: return shiftRows<1>(YH1_, nyh_, sign);
        case 2: return shiftRows<2>(YH1_, nyh_, sign);
        case 3: return shiftRows<3>(YH1_, nyh_, sign);
        case 4: return shiftRows<4>(YH1_, nyh_, sign);
        case 5: return shiftRows<5>(YH1_, nyh_, sign);
        default: break;
        }
        std::int64_t i1 = static_cast<std::int64_t>(s_.NQNYH) + 1;
        for (int jb = 1; jb <= s_.NQ; ++jb) {
            i1 -= nyh_;
            for (std::int64_t i = i1; i <= s_.NQNYH; ++i) yh1_(i) += sign * yh1_(i + nyh_);
        }
    }

    const kernel::IntegratorCall& call_;
    double* Y_;
    double* YH1_;
    double* EWT_;
    double* SAVF_;
    double* ACOR_;
    int* CTX_;
    RhsFn F_;
    double* RPAR_;
    int* IPAR_;
    Pjac pjac_;
    SolsyFn SLVS_;
    double* WM_;
    int* IWM_;
    LsodeGroup& s_;
    int n_;
    const int nyh_;
    base::Vec1<double> y_;
    base::Vec1<double> yh1_;
    base::Mat1<double> yh_;
    base::Vec1<double> savf_;
    base::Vec1<double> acor_;
    base::Mat1<double> elco_;
    base::Mat1<double> tesco_;
    base::Vec1<double> el_;
    // The step's working values across its named steps.
    double told_ = 0.0;
    int ncf_ = 0;
    double delp_ = 0.0;
    double del_ = 0.0;
    double dsm_ = 0.0;
    double rh_ = 0.0;
    double rhup_ = 0.0;
    double pnorm_ = 0.0;
    double pdh_ = 0.0;
    double rate_ = 0.0;
    int m_ = 0;
    int iret_ = 3;
    int iredo_ = 3;
    int newq_ = 0;
};

template <bool kLsodar, class Pjac>
int NordsieckStep<kLsodar, Pjac>::run() {
    s_.KFLAG = 0;
    told_ = s_.TN;
    s_.IERPJ = s_.IERSL = s_.JCUR = s_.ICF = 0;
    newq_ = s_.NQ;
    for (At at = begin();;) {
        switch (at) {
            case At::Load: at = load(); break;
            case At::HChanged: at = hChanged(); break;
            case At::Rescale: at = rescale(true); break;
            case At::RescaleNoHmin: at = rescale(false); break;
            case At::Predict: at = predict(); break;
            case At::Corrector: at = corrector(); break;
            case At::Iterate: at = iterate(); break;
            case At::Diverged: at = diverged(); break;
            case At::ConvFailed: at = convergenceFailed(); break;
            case At::ErrorTest: at = errorTest(); break;
            case At::ChooseNext: at = chooseNext(); break;
            case At::ChooseRatios: at = chooseRatios(); break;
            case At::EndScaled: at = endScaled(); break;
            case At::End:
                s_.HOLD = s_.H;
                s_.JSTART = 1;
                return 0;
            case At::Failed: return 1;
        }
    }
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::begin() {
    At at = At::Predict;
    if (s_.JSTART == 0) {
        s_.LMAX = s_.MAXORD + 1;
        s_.NQ = 1;
        s_.L = 2;
        s_.IALTH = 2;
        s_.RMAX = 10000.0;
        s_.RC = 0.0;
        s_.EL0 = 1.0;
        s_.CRATE = 0.7;
        s_.HOLD = s_.H;
        s_.MEO = s_.METH;
        s_.NSLP = 0;
        s_.IPUP = s_.MITER;
        iret_ = 3;
        if constexpr (kLsodar) {
            s_.ICOUNT = 20;
            s_.IRFLAG = 0;
            s_.PDEST = 0.0;
            s_.PDLAST = 0.0;
            s_.RATIO = 5.0;
            const int bdf = 2;
            const int adams = 1;
            (void)CFODE(&bdf, s_.ELCO, s_.TESCO);
            for (int i = 1; i <= 5; ++i) s_.CM2[i - 1] = tesco_(2, i) * elco_(i + 1, i);
            (void)CFODE(&adams, s_.ELCO, s_.TESCO);
            for (int i = 1; i <= 12; ++i) s_.CM1[i - 1] = tesco_(2, i) * elco_(i + 1, i);
        } else {
            (void)CFODE(&s_.METH, s_.ELCO, s_.TESCO);
        }
        at = At::Load;
    } else if (s_.JSTART == -1) {
        s_.IPUP = s_.MITER;
        s_.LMAX = s_.MAXORD + 1;
        if (s_.IALTH == 1) s_.IALTH = 2;
        if constexpr (kLsodar) {
            at = At::HChanged;
            if (s_.METH != s_.MUSED) {
                (void)CFODE(&s_.METH, s_.ELCO, s_.TESCO);
                s_.IALTH = s_.L;
                iret_ = 1;
                at = At::Load;
            }
        } else {
            bool cut = s_.NQ > s_.MAXORD;
            at = At::HChanged;
            if (s_.METH != s_.MEO) {
                (void)CFODE(&s_.METH, s_.ELCO, s_.TESCO);
                s_.MEO = s_.METH;
                if (!cut) {
                    s_.IALTH = s_.L;
                    iret_ = 1;
                    at = At::Load;
                }
            }
            if (cut) {
                s_.NQ = s_.MAXORD;
                s_.L = s_.LMAX;
                for (int i = 1; i <= s_.L; ++i) el_(i) = elco_(i, s_.NQ);
                s_.NQNYH = s_.NQ * nyh_;
                s_.RC = s_.RC * el_(1) / s_.EL0;
                s_.EL0 = el_(1);
                s_.CONIT = 0.5 / (s_.NQ + 2);
                const double ddn = VNORM(&n_, SAVF_, EWT_) / tesco_(1, s_.L);
                rh_ = std::min(ratioOf(ddn, 1.0 / s_.L, 1.3), 1.0);
                iredo_ = 3;
                if (s_.H == s_.HOLD) {
                    at = At::Rescale;
                } else {
                    rh_ = std::min(rh_, std::fabs(s_.H / s_.HOLD));
                    s_.H = s_.HOLD;
                    at = At::RescaleNoHmin;
                }
            }
        }
    } else if (s_.JSTART == -2) {
        at = At::HChanged;
    }
    return at;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::load() {
    for (int i = 1; i <= s_.L; ++i) el_(i) = elco_(i, s_.NQ);
    s_.NQNYH = s_.NQ * nyh_;
    s_.RC = s_.RC * el_(1) / s_.EL0;
    s_.EL0 = el_(1);
    s_.CONIT = 0.5 / (s_.NQ + 2);
    return iret_ == 1 ? At::HChanged : iret_ == 2 ? At::Rescale : At::Predict;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::hChanged() {
    if (s_.H == s_.HOLD) return At::Predict;
    rh_ = s_.H / s_.HOLD;
    s_.H = s_.HOLD;
    iredo_ = 3;
    return At::RescaleNoHmin;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::rescale(bool boundedByHmin) {
    if (boundedByHmin) rh_ = std::max(rh_, s_.HMIN / std::fabs(s_.H));
    rh_ = std::min(rh_, s_.RMAX);
    rh_ = rh_ / std::max(1.0, std::fabs(s_.H) * s_.HMXI * rh_);
    if constexpr (kLsodar) {
        if (s_.METH == 1) {
            s_.IRFLAG = 0;
            pdh_ = std::max(std::fabs(s_.H) * s_.PDLAST, 1.0e-6);
            if (rh_ * pdh_ * 1.00001 >= kSm1[s_.NQ]) {
                rh_ = kSm1[s_.NQ] / pdh_;
                s_.IRFLAG = 1;
            }
        }
    }
    double r = 1.0;
    for (int j = 2; j <= s_.L; ++j) {
        r *= rh_;
        for (int i = 1; i <= n_; ++i) yh_(i, j) *= r;
    }
    s_.H *= rh_;
    s_.RC *= rh_;
    s_.IALTH = s_.L;
    if (iredo_ == 0) {
        s_.RMAX = 10.0;
        return At::EndScaled;
    }
    return At::Predict;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::predict() {
    // A retry cut below T's resolution counts as the driver's test does.
    if ((ncf_ > 0 || s_.KFLAG < 0) && s_.TN + s_.H == s_.TN && !detail::warnTooSmallStep(s_))
        return cannotBeTaken();
    if (std::fabs(s_.RC - 1.0) > s_.CCMAX) s_.IPUP = s_.MITER;
    if (s_.NST >= s_.NSLP + s_.MSBP) s_.IPUP = s_.MITER;
    s_.TN += s_.H;
    shiftPrediction(1.0);
    if constexpr (kLsodar) pnorm_ = VMNORM(&n_, YH1_, EWT_);
    return At::Corrector;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::corrector() {
    m_ = 0;
    rate_ = 0.0;
    del_ = 0.0;
    for (int i = 1; i <= n_; ++i) y_(i) = yh_(i, 1);
    if (F_(CTX_, &s_.TN, Y_, SAVF_, RPAR_, IPAR_) == 1) return At::Failed;
    ++s_.NFE;
    if (s_.IPUP > 0) {
        s_.IPUP = 0;
        s_.RC = 1.0;
        s_.NSLP = s_.NST;
        s_.CRATE = 0.7;
        if (pjac_() == 1) return At::Failed;
        if (s_.IERPJ != 0) return At::ConvFailed;
    }
    for (int i = 1; i <= n_; ++i) acor_(i) = 0.0;
    return At::Iterate;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::iterate() {
    if (s_.MITER == 0) {
        for (int i = 1; i <= n_; ++i) {
            savf_(i) = s_.H * savf_(i) - yh_(i, 2);
            y_(i) = savf_(i) - acor_(i);
        }
        del_ = norm(Y_);
        if (!std::isfinite(del_)) return notFinite();
        for (int i = 1; i <= n_; ++i) {
            y_(i) = yh_(i, 1) + el_(1) * savf_(i);
            acor_(i) = savf_(i);
        }
    } else {
        for (int i = 1; i <= n_; ++i) y_(i) = s_.H * savf_(i) - (yh_(i, 2) + acor_(i));
        (void)SLVS_(call_, WM_, IWM_, Y_, SAVF_);
        if (s_.IERSL < 0) return At::ConvFailed;
        if (s_.IERSL > 0) return At::Diverged;
        del_ = norm(Y_);
        if (!std::isfinite(del_)) return notFinite();
        for (int i = 1; i <= n_; ++i) {
            acor_(i) += y_(i);
            y_(i) = yh_(i, 1) + el_(1) * acor_(i);
        }
    }
    bool converged = false;
    if constexpr (kLsodar) {
        if (del_ <= 100.0 * pnorm_ * s_.UROUND) {
            converged = true;
        } else if (!(m_ == 0 && s_.METH == 1)) {
            if (m_ != 0) {
                double rm = 1024.0;
                if (del_ <= 1024.0 * delp_) rm = del_ / delp_;
                rate_ = std::max(rate_, rm);
                s_.CRATE = std::max(0.2 * s_.CRATE, rm);
            }
            const double dcon = del_ * std::min(1.0, 1.5 * s_.CRATE) /
                                (tesco_(2, s_.NQ) * s_.CONIT);
            if (dcon <= 1.0) {
                s_.PDEST = std::max(s_.PDEST, rate_ / std::fabs(s_.H * el_(1)));
                if (s_.PDEST != 0.0) s_.PDLAST = s_.PDEST;
                converged = true;
            }
        }
    } else {
        if (m_ != 0) s_.CRATE = std::max(0.2 * s_.CRATE, del_ / delp_);
        const double dcon =
            del_ * std::min(1.0, 1.5 * s_.CRATE) / (tesco_(2, s_.NQ) * s_.CONIT);
        converged = dcon <= 1.0;
    }
    if (converged) return At::ErrorTest;
    ++m_;
    if (m_ == s_.MAXCOR || (m_ >= 2 && del_ > 2.0 * delp_)) return At::Diverged;
    delp_ = del_;
    if (F_(CTX_, &s_.TN, Y_, SAVF_, RPAR_, IPAR_) == 1) {
        // The model could not be evaluated at the iterate: a smaller
        // step or a new matrix may get past it.
        kernel::runLine("Solver will attempt to handle this problem.");
        return At::Diverged;
    }
    ++s_.NFE;
    return At::Iterate;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::diverged() {
    diagnostics(told_, kDiagnosticsCorrector, 0.0, 0.0);
    if (s_.MITER == 0 || s_.JCUR == 1) return At::ConvFailed;
    s_.ICF = 1;
    s_.IPUP = s_.MITER;
    return At::Corrector;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::convergenceFailed() {
    s_.ICF = 2;
    ++ncf_;
    s_.RMAX = 2.0;
    s_.TN = told_;
    shiftPrediction(-1.0);
    if (s_.IERPJ < 0 || s_.IERSL < 0) {
        s_.KFLAG = -3;
        return At::End;
    }
    if (std::fabs(s_.H) <= s_.HMIN * 1.00001 || ncf_ == s_.MXNCF) {
        s_.KFLAG = -2;
        return At::End;
    }
    rh_ = 0.25;
    s_.IPUP = s_.MITER;
    iredo_ = 1;
    return At::Rescale;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::errorTest() {
    s_.JCUR = 0;
    dsm_ = (m_ == 0 ? del_ : norm(ACOR_)) / tesco_(2, s_.NQ);
    diagnostics(told_, dsm_ > 1.0 ? kDiagnosticsErrorTest : kDiagnosticsAccepted, dsm_,
                1.0 / tesco_(2, s_.NQ));
    // At HMIN a failed test is accepted; a NaN estimate never is.
    const bool atHmin = std::fabs(s_.H) <= s_.HMIN * 1.00001 && !std::isnan(dsm_);
    if (dsm_ <= 1.0 || atHmin) return accepted();
    return errorTestFailed();
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::accepted() {
    s_.KFLAG = 0;
    iredo_ = 0;
    ++s_.NST;
    s_.HU = s_.H;
    s_.NQU = s_.NQ;
    if constexpr (kLsodar) s_.MUSED = s_.METH;
    for (int j = 1; j <= s_.L; ++j)
        for (int i = 1; i <= n_; ++i) yh_(i, j) += el_(j) * acor_(i);
    if constexpr (kLsodar) {
        --s_.ICOUNT;
        if (s_.ICOUNT < 0 && switchMethod()) return At::Rescale;
    }
    --s_.IALTH;
    if (s_.IALTH == 0) return At::ChooseNext;
    if (s_.IALTH == 1 && s_.L != s_.LMAX)
        for (int i = 1; i <= n_; ++i) yh_(i, s_.LMAX) = acor_(i);
    return At::EndScaled;
}

template <bool kLsodar, class Pjac>
bool NordsieckStep<kLsodar, Pjac>::switchMethod() {
    const double exsm = 1.0 / s_.L;
    bool doSwitch = false;
    double rhNew = 0.0;
    int nqNew = s_.NQ;
    if (s_.METH == 1) {
        if (s_.NQ <= 5) {
            if (dsm_ > 100.0 * pnorm_ * s_.UROUND && s_.PDEST != 0.0) {
                double rh1 = ratioOf(dsm_, exsm, 1.2);
                double rh1it = 2.0 * rh1;
                const double pdhs = s_.PDLAST * std::fabs(s_.H);
                if (pdhs * rh1 > 1.0e-5) rh1it = kSm1[s_.NQ] / pdhs;
                rh1 = std::min(rh1, rh1it);
                double rh2 = 0.0;
                if (s_.NQ > s_.MXORDS) {
                    nqNew = s_.MXORDS;
                    const double dm2 =
                        VMNORM(&n_, yh_.col(s_.MXORDS + 2), EWT_) /
                        s_.CM2[s_.MXORDS - 1];
                    rh2 = ratioOf(dm2, 1.0 / (s_.MXORDS + 1), 1.2);
                } else {
                    const double dm2 =
                        dsm_ * (s_.CM1[s_.NQ - 1] / s_.CM2[s_.NQ - 1]);
                    rh2 = ratioOf(dm2, exsm, 1.2);
                    nqNew = s_.NQ;
                }
                if (rh2 >= s_.RATIO * rh1) {
                    doSwitch = true;
                    rhNew = rh2;
                }
            } else if (s_.IRFLAG != 0) {
                doSwitch = true;
                rhNew = 2.0;
                nqNew = std::min(s_.NQ, s_.MXORDS);
            }
        }
        if (doSwitch) {
            s_.METH = 2;
            s_.MITER = s_.JTYP;
        }
    } else {
        double dm1 = 0.0;
        double exm1 = exsm;
        if (s_.MXORDN < s_.NQ) {
            nqNew = s_.MXORDN;
            exm1 = 1.0 / (s_.MXORDN + 1);
            dm1 = VMNORM(&n_, yh_.col(s_.MXORDN + 2), EWT_) /
                  s_.CM1[s_.MXORDN - 1];
        } else {
            nqNew = s_.NQ;
            dm1 = dsm_ * (s_.CM2[s_.NQ - 1] / s_.CM1[s_.NQ - 1]);
        }
        double rh1 = ratioOf(dm1, exm1, 1.2);
        double rh1it = 2.0 * rh1;
        const double pdhs = s_.PDNORM * std::fabs(s_.H);
        if (pdhs * rh1 > 1.0e-5) rh1it = kSm1[nqNew] / pdhs;
        rh1 = std::min(rh1, rh1it);
        const double rh2 = ratioOf(dsm_, exsm, 1.2);
        if (!(rh1 * s_.RATIO < 5.0 * rh2)) {
            const double alpha = std::max(0.001, rh1);
            dm1 = std::pow(alpha, exm1) * dm1;
            if (dm1 > 1000.0 * s_.UROUND * pnorm_) {
                doSwitch = true;
                rhNew = rh1;
                s_.METH = 1;
                s_.MITER = 0;
            }
        }
    }
    if (doSwitch) {
        rh_ = rhNew;
        s_.ICOUNT = 20;
        s_.PDLAST = 0.0;
        s_.NQ = nqNew;
        s_.L = s_.NQ + 1;
    }
    return doSwitch;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::errorTestFailed() {
    --s_.KFLAG;
    s_.TN = told_;
    shiftPrediction(-1.0);
    s_.RMAX = 2.0;
    if (s_.KFLAG <= -3) {
        if (s_.KFLAG == -10) {
            s_.KFLAG = -1;
            return At::End;
        }
        rh_ = std::max(0.1, s_.HMIN / std::fabs(s_.H));
        s_.H *= rh_;
        for (int i = 1; i <= n_; ++i) y_(i) = yh_(i, 1);
        if (F_(CTX_, &s_.TN, Y_, SAVF_, RPAR_, IPAR_) == 1) return At::Failed;
        ++s_.NFE;
        for (int i = 1; i <= n_; ++i) yh_(i, 2) = s_.H * savf_(i);
        s_.IPUP = s_.MITER;
        s_.IALTH = 5;
        if (s_.NQ == 1) return At::Predict;
        s_.NQ = 1;
        s_.L = 2;
        iret_ = 3;
        return At::Load;
    }
    iredo_ = 2;
    rhup_ = 0.0;
    return At::ChooseRatios;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::chooseNext() {
    rhup_ = 0.0;
    if (s_.L != s_.LMAX) {
        for (int i = 1; i <= n_; ++i) savf_(i) = acor_(i) - yh_(i, s_.LMAX);
        const double dup = norm(SAVF_) / tesco_(3, s_.NQ);
        rhup_ = ratioOf(dup, 1.0 / (s_.L + 1), 1.4);
    }
    return At::ChooseRatios;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::chooseRatios() {
    double rhsm = ratioOf(dsm_, 1.0 / s_.L, 1.2);
    // A failed step without any usable estimate is cut to a tenth.
    if (rhsm == 0.0 && std::isnan(dsm_)) rhsm = 0.1;
    double rhdn = 0.0;
    if (s_.NQ != 1) {
        const double ddn = norm(yh_.col(s_.L)) / tesco_(1, s_.NQ);
        rhdn = ratioOf(ddn, 1.0 / s_.NQ, 1.3);
    }
    if constexpr (kLsodar) {
        if (s_.METH == 1) {
            pdh_ = std::max(std::fabs(s_.H) * s_.PDLAST, 1.0e-6);
            if (s_.L < s_.LMAX) rhup_ = std::min(rhup_, kSm1[s_.L] / pdh_);
            rhsm = std::min(rhsm, kSm1[s_.NQ] / pdh_);
            if (s_.NQ > 1) rhdn = std::min(rhdn, kSm1[s_.NQ - 1] / pdh_);
            s_.PDEST = 0.0;
        }
    }
    bool raise = false;
    if (rhsm >= rhup_) {
        if (rhsm >= rhdn) {
            newq_ = s_.NQ;
            rh_ = rhsm;
        } else {
            newq_ = s_.NQ - 1;
            rh_ = rhdn;
            if (s_.KFLAG < 0 && rh_ > 1.0) rh_ = 1.0;
        }
    } else if (rhup_ > rhdn) {
        raise = true;
    } else {
        newq_ = s_.NQ - 1;
        rh_ = rhdn;
        if (s_.KFLAG < 0 && rh_ > 1.0) rh_ = 1.0;
    }
    if (raise) {
        newq_ = s_.L;
        rh_ = rhup_;
        if (rh_ < 1.1) {
            s_.IALTH = 3;
            return At::EndScaled;
        }
        const double r = el_(s_.L) / s_.L;
        for (int i = 1; i <= n_; ++i) yh_(i, newq_ + 1) = acor_(i) * r;
    } else {
        bool stabilityBound = false;
        if constexpr (kLsodar)
            stabilityBound = s_.METH == 1 && rh_ * pdh_ * 1.00001 >= kSm1[newq_];
        if (!stabilityBound && s_.KFLAG == 0 && rh_ < 1.1) {
            s_.IALTH = 3;
            return At::EndScaled;
        }
        if (s_.KFLAG <= -2) rh_ = std::min(rh_, 0.2);
        if (newq_ == s_.NQ) return At::Rescale;
    }
    s_.NQ = newq_;
    s_.L = s_.NQ + 1;
    iret_ = 2;
    return At::Load;
}

template <bool kLsodar, class Pjac>
At NordsieckStep<kLsodar, Pjac>::endScaled() {
    const double r = 1.0 / tesco_(2, s_.NQU);
    for (int i = 1; i <= n_; ++i) acor_(i) *= r;
    return At::End;
}

template <bool kLsodar, class Pjac>
int nordsieckStep(const kernel::IntegratorCall& call, double* Y, double* YH, int* NYH, double* YH1,
                  double* EWT, double* SAVF, double* ACOR, int* CTX, RhsFn F, double* RPAR,
                  int* IPAR, Pjac pjac, SolsyFn SLVS, double* WM, int* IWM) {
    return NordsieckStep<kLsodar, Pjac>(call, Y, YH, NYH, YH1, EWT, SAVF, ACOR, CTX, F, RPAR, IPAR,
                                        pjac, SLVS, WM, IWM)
        .run();
}

}  // namespace

int STODE(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* YH1, double* EWT, double* SAVF, double* ACOR, double* WM, int* IWM, int* CTX,
          RhsFn F, JacFn JAC, double* RPAR, int* IPAR, PrepjFn PJAC, SolsyFn SLVS) {
    auto pjac = [&] {
        return PJAC(CALL, NEQ, Y, YH, NYH, EWT, ACOR, SAVF, WM, IWM, CTX, F, JAC, RPAR, IPAR);
    };
    return nordsieckStep<false>(CALL, Y, YH, NYH, YH1, EWT, SAVF, ACOR, CTX, F, RPAR, IPAR, pjac,
                                SLVS, WM, IWM);
}

int STODA(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* YH1, double* EWT, double* SAVF, double* ACOR, double* WM, int* IWM, double* RPAR,
          int* IPAR, int* CTX, RhsFn F, JacFn JAC, PrjaFn PJAC, SolsyFn SLVS) {
    auto pjac = [&] {
        return PJAC(CALL, NEQ, Y, YH, NYH, EWT, ACOR, SAVF, WM, IWM, RPAR, IPAR, CTX, F, JAC);
    };
    return nordsieckStep<true>(CALL, Y, YH, NYH, YH1, EWT, SAVF, ACOR, CTX, F, RPAR, IPAR, pjac,
                               SLVS, WM, IWM);
}

}  // namespace integrators
