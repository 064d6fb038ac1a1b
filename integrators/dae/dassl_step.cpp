// One step of the fixed-leading-coefficient BDF method: predictor from the
// modified divided differences, modified Newton corrector, local error test,
// order and step-size choice, recovery after a failed step. DASSL's step and
// IDASSL's copy (reciprocal coefficient, derivative unknowns, the inline
// corrector of the model) are one implementation with the form as parameter.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/idassl_state.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

constexpr int kMaxIterations = 4;
constexpr double kXRate = 0.25;
constexpr double kRateAfterNewMatrix = 100.0;

// ALPHAS = -sum 1/i, i = 1..K, summed in that order (at compile time, to the
// same bits as at run time).
constexpr std::array<double, 7> kAlphas = [] {
    std::array<double, 7> a{};
    double sum = 0.0;
    for (int k = 1; k < 7; ++k) {
        sum -= 1.0 / k;
        a[static_cast<std::size_t>(k)] = sum;
    }
    return a;
}();

// 2^-(p+1) for the exponents p of the step-size rate (K + 1 and 20).
constexpr std::array<double, 21> kSurelyDoubles = [] {
    std::array<double, 21> a{};
    for (std::size_t p = 0; p < a.size(); ++p) a[p] = 1.0 / static_cast<double>(1L << (p + 1));
    return a;
}();

// Outcome of the corrector.
enum class Corrector { kConverged, kFailed };

int fatal() {
    kernel::traceRoutine("RPDAZ5", 6);
    return 1;
}

void updateSlowConvergence(SlowConvergence& slow) {
    slow.slowConvergence =
        slow.orderOneTestCount >= 4 && 4 * slow.slowRateCount >= slow.orderOneTestCount ? 1 : 0;
}

// The IDASSL form of a step: NINT leading components solved for their
// derivative and, on the inline path, the model's own corrector.
struct InlineForm {
    int nint = 0;
    bool inlinePath = false;
    double* iw = nullptr;
    int* nwiter = nullptr;
    kernel::InlineResidualFn fi = nullptr;
};

// Coefficients of one attempt at a step (block 2).
struct Attempt {
    int k = 0, kp1 = 0, kp2 = 0, km1 = 0, nsp1 = 0;
    double xold = 0.0;
    double ck = 0.0;
    double alphas = 0.0;
};

// Error estimates of block 4, read by the order choice of block 5.
struct Estimates {
    int knew = 0;
    double est = 0.0;
    double terk = 0.0;
    double terkm1 = 0.0;
    double erkm1 = 0.0;
    bool passed = false;
};

// Fixed at compile time, as the step asks for them at every turn: kIdassl,
// the IDASSL form (form given), else DASSL's (no form); kOneEquation, a
// system of one equation (a model's placeholder state), where every loop
// over the components is one pass without the set-up of a loop.
template <bool kIdassl, bool kOneEquation>
class BdfStep {
public:
    BdfStep(const InlineForm* form, const BdfStepArgs& args)
        : c_(args),
          neq_(kOneEquation ? 1 : *args.NEQ),
          maxord_(args.IWM[kIwMaxOrd - 1]),
          states_(*args.MODEL->states),
          slow_(slowConvergence(states_)),
          form_(form),
          nsf_(kIdassl ? idasslInline(states_).NSF : localNsf_) {
        nint_ = kIdassl ? std::clamp(form->nint, 0, neq_) : neq_;
    }

    int run();

private:
    static constexpr bool idassl() { return kIdassl; }
    // NEQ as the core routines take it; a constant for one equation.
    static constexpr int kOne = 1;
    const int* neqArg() const { return kOneEquation ? &kOne : c_.NEQ; }
    int neq() const { return kOneEquation ? 1 : neq_; }
    void firstStep();
    Attempt coefficients();
    double predict();
    int correct(const Attempt& a, Corrector& outcome);
    int correctStandard(const Attempt& a, double pnorm, bool& retry, Corrector& outcome);
    int correctInline(const Attempt& a, bool& retry, Corrector& outcome);
    int formMatrix();
    Estimates errorTest(const Attempt& a, Corrector outcome);
    void accept(const Attempt& a, Estimates est);
    bool fail(const Attempt& a, const Estimates& est, Corrector outcome);

    const BdfStepArgs& c_;   // the call's own record, read in place
    int neq_;  // read through neq()
    int maxord_;
    // The record's vectors, 1-based, viewed where they are read: a step
    // builds no views of its own.
    int& iwm_(int i) const {
        return base::Vec1<int>{c_.IWM, kIwPivots - 1 + std::int64_t{neq()}}(i);
    }
    double& y_(int i) const { return base::Vec1<double>{c_.Y, neq()}(i); }
    double& yp_(int i) const { return base::Vec1<double>{c_.YPRIME, neq()}(i); }
    double& delta_(int i) const { return base::Vec1<double>{c_.DELTA, neq()}(i); }
    double& e_(int i) const { return base::Vec1<double>{c_.E, neq()}(i); }
    double& phi_(int i, int j) const {
        return base::Mat1<double>{c_.PHI, neq(), maxord_ + 1}(i, j);
    }
    double& alpha_(int i) const { return base::Vec1<double>{c_.ALPHA, 6}(i); }
    double& beta_(int i) const { return base::Vec1<double>{c_.BETA, 6}(i); }
    double& gamma_(int i) const { return base::Vec1<double>{c_.GAMMA, 6}(i); }
    double& psi_(int i) const { return base::Vec1<double>{c_.PSI, 6}(i); }
    double& sigma_(int i) const { return base::Vec1<double>{c_.SIGMA, 6}(i); }
    kernel::MethodStates& states_;
    SlowConvergence& slow_;
    const InlineForm* form_;
    int localNsf_ = 0;
    int& nsf_;  // IDASSL keeps it in the inline record
    int nint_ = 0;
    int nef_ = 0;
    int ncf_ = 0;
    int ier_ = 0;
    int ires_ = 0;
};

// Block 1: the first step of a problem.
template <bool kIdassl, bool kOneEquation>
void BdfStep<kIdassl, kOneEquation>::firstStep() {
    iwm_(kIwErrorFails) = 0;
    iwm_(kIwCorrectorFails) = 0;
    *c_.K = 1;
    *c_.KOLD = 0;
    *c_.HOLD = 0.0;
    *c_.JSTART = 1;
    psi_(1) = *c_.H;
    *c_.CJOLD = idassl() ? *c_.H : 1.0 / *c_.H;
    *c_.CJ = *c_.CJOLD;
    *c_.S = kRateAfterNewMatrix;
    *c_.JCALC = -1;
    *c_.IPHASE = 0;
    *c_.NS = 0;
}

// Block 2: coefficients of this step.
template <bool kIdassl, bool kOneEquation>
Attempt BdfStep<kIdassl, kOneEquation>::coefficients() {
    Attempt a;
    a.k = *c_.K;
    a.kp1 = a.k + 1;
    a.kp2 = a.k + 2;
    a.km1 = a.k - 1;
    a.xold = *c_.X;
    const double h = *c_.H;
    if (h != *c_.HOLD || a.k != *c_.KOLD) *c_.NS = 0;
    *c_.NS = std::min(*c_.NS + 1, *c_.KOLD + 2);
    a.nsp1 = *c_.NS + 1;
    if (a.kp1 >= *c_.NS) {
        beta_(1) = 1.0;
        alpha_(1) = 1.0;
        double temp1 = h;
        gamma_(1) = 0.0;
        sigma_(1) = 1.0;
        for (int i = 2; i <= a.kp1; ++i) {
            const double temp2 = psi_(i - 1);
            psi_(i - 1) = temp1;
            beta_(i) = beta_(i - 1) * psi_(i - 1) / temp2;
            temp1 = temp2 + h;
            alpha_(i) = h / temp1;
            sigma_(i) = (i - 1) * sigma_(i - 1) * alpha_(i);
            gamma_(i) = gamma_(i - 1) + alpha_(i - 1) / h;
        }
        psi_(a.kp1) = temp1;
    }
    double alpha0 = 0.0;
    for (int i = 1; i <= a.k; ++i) alpha0 -= alpha_(i);
    a.alphas = a.k >= 1 && a.k < static_cast<int>(kAlphas.size())
                   ? kAlphas[static_cast<std::size_t>(a.k)]
                   : 0.0;
    const double cjlast = *c_.CJ;
    *c_.CJ = idassl() ? -h / a.alphas : -a.alphas / h;
    a.ck = std::max(std::fabs(alpha_(a.kp1) + a.alphas - alpha0), alpha_(a.kp1));
    const double lowRatio = (1.0 - kXRate) / (1.0 + kXRate);
    const double highRatio = 1.0 / lowRatio;
    const double ratio = idassl() ? *c_.CJOLD / *c_.CJ : *c_.CJ / *c_.CJOLD;
    if (ratio < lowRatio || ratio > highRatio) *c_.JCALC = -1;
    if (*c_.CJ != cjlast) *c_.S = kRateAfterNewMatrix;
    for (int j = a.nsp1; j <= a.kp1; ++j)
        for (int i = 1; i <= neq(); ++i) phi_(i, j) *= beta_(j);
    *c_.X += h;
    return a;
}

// Block 3, step 1: the predictor; returns the weighted norm of Y.
template <bool kIdassl, bool kOneEquation>
double BdfStep<kIdassl, kOneEquation>::predict() {
    // Column by column; each sum keeps its order of additions.
    const int kp1 = *c_.K + 1;
    for (int i = 1; i <= neq(); ++i) {
        y_(i) = phi_(i, 1);
        yp_(i) = 0.0;
    }
    for (int j = 2; j <= kp1; ++j)
        for (int i = 1; i <= neq(); ++i) {
            y_(i) += phi_(i, j);
            yp_(i) += gamma_(j) * phi_(i, j);
        }
    return DDANRM(neqArg(), c_.Y, c_.WT, c_.RPAR, c_.IPAR);
}

// A new iteration matrix at the predictor. Result 1 fatal; ires_, ier_ say
// whether it was formed.
template <bool kIdassl, bool kOneEquation>
int BdfStep<kIdassl, kOneEquation>::formMatrix() {
    iwm_(kIwJacobians) += 1;
    *c_.JCALC = 0;
    const BdfStepArgs& c = c_;
    const int rc = idassl()
                       ? RPDAZ8I(c.NEQ, &nint_, c.X, c.Y, c.YPRIME, c.DELTA, c.CJ, c.H, &ier_, c.WT,
                                 c.E, c.WM, c.IWM, c.CTX, c.RES, &ires_, c.UROUND, c.JAC, c.RPAR,
                                 c.IPAR, c.NTEMP, c.MODEL)
                       : RPDAZ8(c.NEQ, c.X, c.Y, c.YPRIME, c.DELTA, c.CJ, c.H, &ier_, c.WT, c.E,
                                c.WM, c.IWM, c.CTX, c.RES, &ires_, c.UROUND, c.JAC, c.RPAR, c.IPAR,
                                c.NTEMP, c.MODEL);
    if (rc == 1) return 1;
    *c_.CJOLD = *c_.CJ;
    *c_.S = kRateAfterNewMatrix;
    return 0;
}

// Block 3, steps 2 to 9, with the step's own Newton iteration. retry: a rate
// failure with an old matrix, to be predicted again with a new one.
template <bool kIdassl, bool kOneEquation>
int BdfStep<kIdassl, kOneEquation>::correctStandard(const Attempt& a, double pnorm, bool& retry, Corrector& outcome) {
    retry = false;
    outcome = Corrector::kFailed;
    iwm_(kIwResiduals) += 1;
    ires_ = 0;
    if (c_.RES(c_.CTX, c_.X, c_.Y, c_.YPRIME, c_.DELTA, &ires_, c_.RPAR, c_.IPAR) == 1) return 1;
    if (ires_ < 0) return 0;
    if (*c_.JCALC == -1) {
        if (formMatrix() == 1) return 1;
        if (ires_ < 0 || ier_ != 0) return 0;
        nsf_ = 0;
    }
    std::fill(c_.E, c_.E + neq(), 0.0);

    const bool plain = idassl();  // no slow-convergence rules in IDASSL
    const double cj = *c_.CJ;
    double oldnrm = 0.0;
    for (int m = 0;;) {
        if (idassl()) {
            const double scale = 2.0 / (1.0 + *c_.CJOLD / cj) / cj;
            for (int i = 1; i <= neq(); ++i) delta_(i) *= scale;
            DDASLV(neqArg(), c_.DELTA, c_.WM, c_.IWM);
            for (int i = 1; i <= nint_; ++i) {
                const double d = delta_(i);
                yp_(i) -= d;
                y_(i) -= cj * d;
                e_(i) -= cj * d;
                delta_(i) = cj * d;
            }
            for (int i = nint_ + 1; i <= neq(); ++i) {
                y_(i) -= delta_(i);
                e_(i) -= delta_(i);
            }
        } else {
            const double scale = 2.0 / (1.0 + cj / *c_.CJOLD);
            for (int i = 1; i <= neq(); ++i) delta_(i) *= scale;
            DDASLV(neqArg(), c_.DELTA, c_.WM, c_.IWM);
            for (int i = 1; i <= neq(); ++i) {
                y_(i) -= delta_(i);
                e_(i) -= delta_(i);
                yp_(i) -= cj * delta_(i);
            }
        }
        const double delnrm = DDANRM(neqArg(), c_.DELTA, c_.WT, c_.RPAR, c_.IPAR);
        if (delnrm <= 100.0 * *c_.UROUND * pnorm) {
            outcome = Corrector::kConverged;
            break;
        }
        bool sTest = true;
        if (m == 0) {
            oldnrm = delnrm;
        } else {
            const double rate = meanRate(delnrm / oldnrm, m);
            if (rate <= kRateLimit) {
                *c_.S = rate / (1.0 - rate);
            } else if (plain) {
                retry = *c_.JCALC != 0;
                return 0;
            } else {
                if (m == 1 && a.k == 1) slow_.slowRateCount += 1;
                // A slow corrector is tolerated only once the slow
                // convergence is known and the first correction was small.
                if (!(oldnrm <= 0.01 && slow_.slowConvergence == 1)) {
                    retry = *c_.JCALC != 0;
                    return 0;
                }
                if (m > 1 && oldnrm <= 1.0e-4 && rate < 1.1) {
                    outcome = Corrector::kConverged;
                    break;
                }
                sTest = false;
            }
        }
        if (sTest && *c_.S * delnrm <= kConvergence &&
            !(!plain && slow_.slowConvergence == 1 && m == 0)) {
            outcome = Corrector::kConverged;
            break;
        }
        ++m;
        if (m >= kMaxIterations) {
            retry = *c_.JCALC != 0;
            return 0;
        }
        iwm_(kIwResiduals) += 1;
        ires_ = 0;
        if (c_.RES(c_.CTX, c_.X, c_.Y, c_.YPRIME, c_.DELTA, &ires_, c_.RPAR, c_.IPAR) == 1)
            return 1;
        if (ires_ < 0) return 0;
    }
    return 0;
}

// Block 3 on IDASSL's inline path: the model's code solves the discretized
// equations with the inline corrector, seeded through the inline record.
template <bool kIdassl, bool kOneEquation>
int BdfStep<kIdassl, kOneEquation>::correctInline(const Attempt& a, bool& retry, Corrector& outcome) {
    retry = false;
    outcome = Corrector::kFailed;
    ier_ = 0;
    IdasslInlineRecord& r = idasslInline(states_);
    double* iw = form_->iw;
    const double cj = *c_.CJ;
    r.CJOLD = *c_.CJOLD;
    r.S = *c_.S;
    r.H = *c_.H;
    r.ALPHAS = a.alphas;
    r.UROUND = *c_.UROUND;
    r.NEQ = neq();
    r.NINT = nint_;
    r.JCALC = *c_.JCALC;
    r.MAXIT = kMaxIterations;
    r.NTEMP = static_cast<int>(*c_.NTEMP);
    r.status = kInlineRunning;
    r.o1 = 1;
    r.o2 = 1 + nint_;
    r.o3 = r.o2 + 1;
    r.o4 = r.o3 + neq();
    r.o5 = r.o4 + neq();
    r.o6 = r.o5 + neq();
    for (int i = 1; i <= nint_; ++i) iw[r.o1 + i - 2] = y_(i) - cj * yp_(i);
    iw[r.o2 - 1] = cj;
    for (int i = 1; i <= neq(); ++i) {
        iw[r.o3 + i - 2] = c_.WT[i - 1];
        iw[r.o4 + i - 2] = 0.0;
        e_(i) = y_(i);
    }
    // The model's evaluations are the corrector's; they count as the step's.
    IdasslCorrectorState& corrector = idasslCorrector(states_);
    corrector.residualEvaluations = 0;
    corrector.matrixEvaluations = 0;
    ires_ = 0;
    if (form_->fi == nullptr ||
        form_->fi(c_.CTX, c_.X, c_.Y, c_.YPRIME, iw, form_->nwiter, &ires_, c_.RPAR, c_.IPAR) == 1)
        return 1;
    iwm_(kIwResiduals) += corrector.residualEvaluations;
    iwm_(kIwJacobians) += corrector.matrixEvaluations;
    *c_.CJOLD = r.CJOLD;
    *c_.S = r.S;
    *c_.JCALC = r.JCALC;
    for (int i = 1; i <= neq(); ++i) {
        const double acc = iw[r.o4 + i - 2];
        e_(i) = acc != 0.0 ? acc : y_(i) - e_(i);
    }
    if (ires_ < 0) return 0;
    const int status = r.status;
    if (status == kInlineNotConverged) {
        retry = *c_.JCALC != 0;
        return 0;
    }
    if (status == kInlineSingularStep || status == kInlineSingular) {
        ier_ = 1;
        return 0;
    }
    if (status <= 0) outcome = Corrector::kConverged;
    return 0;
}

// Block 3 as a whole: predictor and corrector, again with a new matrix after
// a rate failure with an old one; the NONNEG test.
template <bool kIdassl, bool kOneEquation>
int BdfStep<kIdassl, kOneEquation>::correct(const Attempt& a, Corrector& outcome) {
    for (;;) {
        const double pnorm = predict();
        bool retry = false;
        const int rc = idassl() && form_->inlinePath ? correctInline(a, retry, outcome)
                                                     : correctStandard(a, pnorm, retry, outcome);
        if (rc == 1) return 1;
        if (retry) {
            detail::servicesOf(c_.MODEL).diagnosticsStep(a.xold, *c_.H, a.k, 2, neq(), c_.WT, c_.E,
                                                         0.0, 0.0, 1);
            *c_.JCALC = -1;
            continue;
        }
        break;
    }
    if (outcome == Corrector::kConverged && *c_.NONNEG != 0) {
        for (int i = 1; i <= neq(); ++i) delta_(i) = std::fmin(y_(i), 0.0);
        if (DDANRM(neqArg(), c_.DELTA, c_.WT, c_.RPAR, c_.IPAR) <= kConvergence) {
            for (int i = 1; i <= neq(); ++i) e_(i) -= delta_(i);
        } else {
            outcome = Corrector::kFailed;
        }
    }
    // The solution components follow the BDF relation of the derivative ones.
    if (outcome == Corrector::kConverged && idassl())
        for (int i = nint_ + 1; i <= neq(); ++i) yp_(i) += e_(i) / *c_.CJ;
    *c_.JCALC = 1;
    return 0;
}

// Block 4: error estimates at orders K, K-1, K-2 and the error test.
template <bool kIdassl, bool kOneEquation>
Estimates BdfStep<kIdassl, kOneEquation>::errorTest(const Attempt& a, Corrector outcome) {
    Estimates s;
    s.knew = a.k;
    const int k = a.k;
    if (outcome != Corrector::kConverged) {
        detail::servicesOf(c_.MODEL).diagnosticsStep(a.xold, *c_.H, k, 2, neq(), c_.WT, c_.E, 0.0,
                                                     0.0, 1);
        return s;
    }
    const double enorm = DDANRM(neqArg(), c_.E, c_.WT, c_.RPAR, c_.IPAR);
    const double erk = sigma_(k + 1) * enorm;
    s.terk = (k + 1) * erk;
    s.est = erk;
    if (k > 1) {
        for (int i = 1; i <= neq(); ++i) delta_(i) = phi_(i, a.kp1) + e_(i);
        s.erkm1 = sigma_(k) * DDANRM(neqArg(), c_.DELTA, c_.WT, c_.RPAR, c_.IPAR);
        s.terkm1 = k * s.erkm1;
        bool lower = false;
        if (k > 2) {
            for (int i = 1; i <= neq(); ++i) delta_(i) = phi_(i, k) + delta_(i);
            const double erkm2 = sigma_(k - 1) * DDANRM(neqArg(), c_.DELTA, c_.WT, c_.RPAR, c_.IPAR);
            const double terkm2 = (k - 1) * erkm2;
            lower = std::max(s.terkm1, terkm2) <= s.terk;
        } else {
            lower = s.terkm1 <= 0.5 * s.terk;
        }
        if (lower) {
            s.knew = a.km1;
            s.est = s.erkm1;
        }
    }
    const double err = a.ck * enorm;
    s.passed = err <= 1.0;
    if (detail::stepDiagnosticsWanted(*c_.MODEL))
        detail::servicesOf(c_.MODEL).diagnosticsStep(a.xold, *c_.H, k, s.passed ? 0 : 1, neq(),
                                                     c_.WT, c_.E, err,
                                                     a.ck * std::sqrt(1.0 / neq()), 1);
    if (!idassl()) {
        if (k == 1) slow_.orderOneTestCount += 1;
        updateSlowConvergence(slow_);
    }
    return s;
}

// Block 5: the step is accepted; order and step size of the next one, and
// the differences updated.
template <bool kIdassl, bool kOneEquation>
void BdfStep<kIdassl, kOneEquation>::accept(const Attempt& a, Estimates s) {
    const int k = a.k;
    if (!idassl()) detail::afterAcceptedStep(*c_.MODEL, *c_.X);
    *c_.IDID = kernel::idid::kStep;
    iwm_(kIwSteps) += 1;
    const int kdiff = k - *c_.KOLD;
    *c_.KOLD = k;
    *c_.HOLD = *c_.H;
    *c_.HUSED = *c_.H;
    if (s.knew == a.km1 || k == maxord_) *c_.IPHASE = 1;
    if (*c_.IPHASE == 0) {
        *c_.K = a.kp1;
        *c_.H *= 2.0;
    } else {
        if (s.knew == a.km1) {
            *c_.K = a.km1;
            s.est = s.erkm1;
        } else if (k != maxord_ && a.kp1 < *c_.NS && kdiff != 1) {
            for (int i = 1; i <= neq(); ++i) delta_(i) = e_(i) - phi_(i, a.kp2);
            const double erkp1 =
                (1.0 / (k + 2)) * DDANRM(neqArg(), c_.DELTA, c_.WT, c_.RPAR, c_.IPAR);
            const double terkp1 = (k + 2) * erkp1;
            bool raise = false;
            if (k == 1) {
                raise = terkp1 < 0.5 * s.terk;
            } else if (s.terkm1 <= std::min(s.terk, terkp1)) {
                *c_.K = a.km1;
                s.est = s.erkm1;
            } else {
                raise = terkp1 < s.terk && k != maxord_;
            }
            if (raise) {
                *c_.K = a.kp1;
                s.est = erkp1;
                if (!idassl() && *c_.K >= 3)
                    slow_.slowRateCount = slow_.orderOneTestCount = slow_.slowConvergence = 0;
            }
        }
        const bool slowOrderOne = !idassl() && *c_.K == 1 && slow_.slowConvergence == 1;
        const double p = slowOrderOne ? 20.0 : *c_.K + 1.0;
        // Below 2^-(p+1) the rate is at least 2^(1+1/p), far from 2 for any
        // rounding of pow: the doubling needs no pow.
        const double x = 2.0 * s.est + 0.0001;
        const double r = x <= kSurelyDoubles[static_cast<std::size_t>(p)] ? 2.0
                                                                          : std::pow(x, -1.0 / p);
        if (r >= 2.0) {
            *c_.H *= 2.0;
        } else if (!(r > 1.0)) {
            *c_.H *= limitFactor(r, 0.5, 0.9);
        }
    }
    if (*c_.KOLD != maxord_)
        for (int i = 1; i <= neq(); ++i) phi_(i, a.kp2) = e_(i);
    for (int i = 1; i <= neq(); ++i) phi_(i, a.kp1) += e_(i);
    for (int j = a.kp1 - 1; j >= 1; --j)
        for (int i = 1; i <= neq(); ++i) phi_(i, j) += phi_(i, j + 1);
}

// Block 6: the step failed; back to its start with a smaller step. True when
// the step gives up (IDID set, Y and YPRIME interpolated at X).
template <bool kIdassl, bool kOneEquation>
bool BdfStep<kIdassl, kOneEquation>::fail(const Attempt& a, const Estimates& s, Corrector outcome) {
    *c_.IPHASE = 1;
    *c_.X = a.xold;
    for (int j = a.nsp1; j <= a.kp1; ++j) {
        const double temp1 = 1.0 / beta_(j);
        for (int i = 1; i <= neq(); ++i) phi_(i, j) *= temp1;
    }
    for (int i = 2; i <= a.kp1; ++i) psi_(i - 1) = psi_(i) - *c_.H;

    int failure = 0;
    if (outcome == Corrector::kConverged) {
        iwm_(kIwErrorFails) += 1;
        ++nef_;
        if (nef_ == 1) {
            *c_.K = s.knew;
            const double r = 0.9 * std::pow(2.0 * s.est + 0.0001, -1.0 / (*c_.K + 1));
            *c_.H *= limitFactor(r, 0.25, 0.9);
        } else if (nef_ == 2) {
            *c_.K = s.knew;
            *c_.H *= 0.25;
        } else {
            *c_.K = 1;
            *c_.H *= 0.25;
        }
        if (!(std::fabs(*c_.H) >= *c_.HMIN)) failure = kernel::idid::kErrorTest;
    } else {
        iwm_(kIwCorrectorFails) += 1;
        if (ier_ != 0) {
            ++nsf_;
            *c_.H *= 0.25;
            if (nsf_ >= 3 || !(std::fabs(*c_.H) >= *c_.HMIN))
                failure = kernel::idid::kSingularMatrix;
        } else if (ires_ <= -2) {
            failure = kernel::idid::kResidualFailed;
        } else {
            ++ncf_;
            *c_.H *= 0.25;
            if (ncf_ >= 10 || !(std::fabs(*c_.H) >= *c_.HMIN)) {
                failure = kernel::idid::kCorrector;
                if (!idassl() && detail::daeForm(c_.MODEL))
                    detail::servicesOf(c_.MODEL).correctorFailure(
                        *c_.X, neq(), c_.WT, c_.E, DDANRM(neqArg(), c_.E, c_.WT, c_.RPAR, c_.IPAR),
                        1);
                if (ires_ < 0) failure = kernel::idid::kResidualRetry;
                if (nef_ >= 3) failure = kernel::idid::kCorrectorAfterErrorTest;
            }
        }
    }
    if (failure == 0) return false;
    *c_.IDID = failure;
    DDATRP(c_.X, c_.X, c_.Y, c_.YPRIME, c_.NEQ, c_.K, c_.PHI, c_.PSI);
    return true;
}

template <bool kIdassl, bool kOneEquation>
int BdfStep<kIdassl, kOneEquation>::run() {
    if (idassl()) nsf_ = 0;
    if (*c_.JSTART == 0) firstStep();
    for (;;) {
        const Attempt a = coefficients();
        Corrector outcome = Corrector::kFailed;
        if (correct(a, outcome) == 1) return fatal();
        const Estimates s = errorTest(a, outcome);
        if (s.passed) {
            accept(a, s);
            return 0;
        }
        if (fail(a, s, outcome)) return 0;
    }
}

}  // namespace

int bdfStep(const BdfStepArgs& args) {
    if (*args.NEQ == 1) {
        BdfStep<false, true> step(nullptr, args);
        return step.run();
    }
    BdfStep<false, false> step(nullptr, args);
    return step.run();
}

int bdfStepInline(const BdfStepArgs& args, const int* NINT, const int* INLINE, double* IW,
                  int* NWITER, kernel::InlineResidualFn FI) {
    const InlineForm form{*NINT, *INLINE == 1, IW, NWITER, FI};
    BdfStep<true, false> step(&form, args);
    return step.run();
}

int RPDAZ5(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
           DaeJacobianFn JAC, double* H, double* HUSED, double* WT, int* JSTART, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS, const int* NONNEG, const std::int64_t* NTEMP,
           const DasslMatrixModel* MODEL) {
    return bdfStep({X, Y, YPRIME, NEQ, CTX, RES, JAC, H, HUSED, WT, JSTART, IDID, RPAR, IPAR, PHI,
                    DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN,
                    UROUND, IPHASE, JCALC, K, KOLD, NS, NONNEG, NTEMP, MODEL});
}

int RPDAZ5I(double* X, double* Y, double* YPRIME, const int* NEQ, const int* NINT,
            const int* INLINE, double* IW, int* NWITER, int* CTX, DaeResidualFn RES,
            kernel::InlineResidualFn FI, DaeJacobianFn JAC, double* H, double* HUSED, double* WT,
            int* JSTART, int* IDID, double* RPAR, int* IPAR, double* PHI, double* DELTA,
            double* E, double* WM, int* IWM, double* ALPHA, double* BETA, double* GAMMA,
            double* PSI, double* SIGMA, double* CJ, double* CJOLD, double* HOLD, double* S,
            double* HMIN, double* UROUND, int* IPHASE, int* JCALC, int* K, int* KOLD, int* NS,
            const int* NONNEG, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL) {
    return bdfStepInline({X, Y, YPRIME, NEQ, CTX, RES, JAC, H, HUSED, WT, JSTART, IDID, RPAR, IPAR,
                          PHI, DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD,
                          S, HMIN, UROUND, IPHASE, JCALC, K, KOLD, NS, NONNEG, NTEMP, MODEL},
                         NINT, INLINE, IW, NWITER, FI);
}

}  // namespace integrators
