// One ODASSL step: the fixed-leading-coefficient BDF step on the NY
// solution components with the overdetermined corrector, the local error
// test, order and step-size choice and the recovery after a failed step.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

// Advances the solution by one variable-order BDF step, repeating the attempt with a smaller step
// until it is accepted or given up. An attempt sets the coefficients and moves X, predicts Y and
// Y' from the history in PHI, corrects them through RPDAC3 and tests the error estimated from the
// accumulated correction E. After that either accept() folds E into PHI and picks the next order
// and step, or fail() undoes what coefficients() changed, which must happen before the next
// attempt rescales PHI. The history and step data live in the caller's arrays; the object itself
// lasts for a single call.
constexpr int kMaxIterations = 4;
// Bounds how far CJ may drift from the value in the matrix: (1 - 0.25) / (1 + 0.25) = 0.6 below
// and 1 / 0.6 = 1.667 above.
constexpr double kXRate = 0.25;
constexpr double kRateAfterNewMatrix = 100.0;
namespace idid = kernel::idid;

// The coefficients of one attempt at a step.
struct Attempt {
    // The order is kept here because accept() and fail() change the caller's K while they still
    // need the order that was tried.
    int k = 1, kp1 = 2, kp2 = 3, km1 = 0;
    double xold = 0.0;
    // First PHI column that coefficients() rescales; fail() must undo exactly the same range.
    int nsp1 = 1;
    double ck = 0.0;  // the error constant of the test
};
// The error estimates of a converged corrector at orders K, K-1 and K-2.
struct Estimates {
    int knew = 1;  // the order the estimates suggest
    // The estimate that belongs to knew, from which the next step size follows. The terk values
    // are the estimates times order + 1, the form in which orders are compared.
    double est = 0.0;
    double terk = 0.0;
    double terkm1 = 0.0;
    double erkm1 = 0.0;
    bool passed = false;
};

// One ODASSL step: attempts with the coefficients of the current order and
// step size, predictor, corrector and error test, until one is accepted or
// the recovery gives up.
class OdasslStep {
public:
    OdasslStep(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
               DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* JSTART,
               int* IDID, double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E,
               double* WM, int* IWM, double* ALPHA, double* BETA, double* GAMMA, double* PSI,
               double* SIGMA, double* CJ, double* CJOLD, double* HOLD, double* S, double* HMIN,
               double* UROUND, int* IPHASE, int* JCALC, int* K, int* KOLD, int* NS, int rowscale,
               const DasslMatrixModel* model, const char* tag)
        : model_(model), X_(X), Y_(Y), YPRIME_(YPRIME), NE_(NE), NY_(NY), CTX_(CTX), F_(F), JAC_(JAC), H_(H),
          WT_(WT), JSTART_(JSTART), IDID_(IDID), RPAR_(RPAR), IPAR_(IPAR), PHI_(PHI),
          DELTA_(DELTA), E_(E), WM_(WM), PSI_(PSI), CJ_(CJ), CJOLD_(CJOLD), HOLD_(HOLD), S_(S),
          HMIN_(HMIN), UROUND_(UROUND), IPHASE_(IPHASE), JCALC_(JCALC), K_(K), KOLD_(KOLD),
          NS_(NS), rowscale_(rowscale), tag_(tag), ne_(*NE), ny_(*NY),
          controlled_(detail::controlledOf(model, ny_)),
          iwm_{IWM, kOwPivots - 1 + std::int64_t{ne_}}, maxord_(iwm_(kOwMaxOrd)), y_{Y, ny_},
          yp_{YPRIME, ny_}, delta_{DELTA, ne_}, e_{E, ny_}, phi_{PHI, ny_, maxord_ + 1},
          alpha_{ALPHA, 6}, beta_{BETA, 6}, gamma_{GAMMA, 6}, psi_{PSI, 6}, sigma_{SIGMA, 6} {}

    int run();

private:
    // A new problem: order 1, the first step size's history.
    void firstStep();
    // The coefficients of the attempt, PHI scaled to the new step, X advanced.
    Attempt coefficients();
    // Y and YPRIME predicted from the history.
    void predict(const Attempt& a);
    // The estimates at orders K, K-1, K-2 and the error test; a failed
    // corrector only records its diagnostics line.
    Estimates errorTest(const Attempt& a, bool converged);
    // The accepted step: the order and step size of the next one, the
    // history updated.
    void accept(const Attempt& a, Estimates q);
    // The failed attempt taken back and the order and step size of the next
    // try; the IDID that ends the step, or 0 to try again.
    int fail(const Attempt& a, const Estimates& q, bool converged);
    int fatal() const {
        kernel::traceRoutine(tag_, 6);
        return 1;
    }

    const DasslMatrixModel* model_;  // for the iteration matrix
    double* X_;
    double* Y_;
    double* YPRIME_;
    const int* NE_;
    const int* NY_;
    int* CTX_;
    DaeResidualFn F_;
    DaeJacobianFn JAC_;
    double* H_;
    double* WT_;
    int* JSTART_;
    int* IDID_;
    double* RPAR_;
    int* IPAR_;
    double* PHI_;
    double* DELTA_;
    double* E_;
    double* WM_;
    double* PSI_;
    double* CJ_;
    double* CJOLD_;
    double* HOLD_;
    double* S_;
    double* HMIN_;
    double* UROUND_;
    int* IPHASE_;
    int* JCALC_;
    int* K_;
    int* KOLD_;
    int* NS_;
    int rowscale_;
    const char* tag_;
    // Members are initialized in the order they are declared, so these sizes have to stay ahead of
    // controlled_, iwm_, maxord_ and the array views built from them.
    const int ne_;
    const int ny_;
    const int controlled_;  // the components the error norms run over
    base::Vec1<int> iwm_;
    const int maxord_;
    base::Vec1<double> y_;
    base::Vec1<double> yp_;
    base::Vec1<double> delta_;
    base::Vec1<double> e_;
    base::Mat1<double> phi_;
    base::Vec1<double> alpha_, beta_, gamma_, psi_, sigma_;
    int nc_ = 0;
    int ldc_ = 1;
    // Failures within this call alone; the running totals are kept in IWM.
    int nef_ = 0;
    int ncf_ = 0;
    int ires_ = 0;
    int convflag_ = 0;
};

// Returns 1 for a fatal residual code and 0 otherwise, with IDID telling an accepted step from one
// that was given up.
int OdasslStep::run() {
    OdasslGroup& og = odasslGroup(*model_->states);
    og.nc = ne_ - ny_;
    // The leading dimension stays at least 1 so that the constraint blocks have a valid shape when
    // there are no constraints.
    og.ldc = std::max(1, og.nc);
    nc_ = og.nc;
    ldc_ = og.ldc;
    const int maxit = kMaxIterations;
    if (*JSTART_ == 0) firstStep();
    for (;;) {
        const Attempt a = coefficients();
        predict(a);
        if (RPDAC3(NE_, NY_, &nc_, &ldc_, X_, Y_, YPRIME_, RPAR_, IPAR_, JCALC_, H_, CJ_, CJOLD_,
                   UROUND_, &iwm_(kOwResiduals), &iwm_(kOwJacobians), &maxit, CTX_, F_, WT_,
                   &iwm_(kOwMType), &rowscale_, &iwm_(kOwIrow1), &iwm_(kOwIrow2), E_, DELTA_,
                   WM_, &iwm_(kOwPivots), &convflag_, &ires_, JAC_, model_) == 1)
            return fatal();
        // Both conditions are needed: when the residual refuses a point, RPDAC3 comes back with
        // convflag_ at converged and the refusal in ires_ only.
        const bool converged = convflag_ == kCorrectorConverged && ires_ == 0;
        const Estimates q = errorTest(a, converged);
        if (q.passed) {
            accept(a, q);
            return 0;
        }
        if (const int failure = fail(a, q, converged); failure != 0) {
            *IDID_ = failure;
            // X is already back at the last accepted point; interpolating there replaces the
            // values of the failed attempt in Y and YPRIME by the accepted solution.
            DDATRP(X_, X_, Y_, YPRIME_, NY_, K_, PHI_, PSI_);
            return 0;
        }
    }
}

// H must be nonzero, as CJ starts at 1/H. HOLD = 0 makes coefficients() see a changed step, JCALC
// = -1 forces a first matrix, and IPHASE = 0 opens the start phase in which order and step grow
// quickly.
void OdasslStep::firstStep() {
    odasslGroup(*model_->states).derivativeConstraints = -1;
    iwm_(kOwErrorFails) = 0;
    iwm_(kOwCorrectorFails) = 0;
    *K_ = 1;
    *KOLD_ = 0;
    *HOLD_ = 0.0;
    *JSTART_ = 1;
    psi_(1) = *H_;
    *CJOLD_ = 1.0 / *H_;
    *CJ_ = *CJOLD_;
    *S_ = kRateAfterNewMatrix;
    *JCALC_ = -1;
    *IPHASE_ = 0;
    *NS_ = 0;
}

Attempt OdasslStep::coefficients() {
    Attempt a;
    a.k = *K_;
    a.kp1 = a.k + 1;
    a.kp2 = a.k + 2;
    a.km1 = a.k - 1;
    a.xold = *X_;
    const int k = a.k;
    const int kp1 = a.kp1;
    // NS counts the steps taken at one order and step size, capped at KOLD + 2. Once it exceeds k
    // + 1 the coefficients have settled and the block below is skipped.
    if (*H_ != *HOLD_ || k != *KOLD_) *NS_ = 0;
    *NS_ = std::min(*NS_ + 1, *KOLD_ + 2);
    a.nsp1 = *NS_ + 1;
    if (kp1 >= *NS_) {
        beta_(1) = 1.0;
        alpha_(1) = 1.0;
        double temp1 = *H_;
        gamma_(1) = 0.0;
        sigma_(1) = 1.0;
        for (int i = 2; i <= kp1; ++i) {
            // The old psi(i-1) must be saved before it is overwritten, since it enters both
            // beta(i) and the next psi. On the first step psi(1) = H gives beta(2) = 1, alpha(2) =
            // 0.5, sigma(2) = 0.5 and gamma(2) = 1/H.
            const double temp2 = psi_(i - 1);
            psi_(i - 1) = temp1;
            beta_(i) = beta_(i - 1) * psi_(i - 1) / temp2;
            temp1 = temp2 + *H_;
            alpha_(i) = *H_ / temp1;
            sigma_(i) = (i - 1) * sigma_(i - 1) * alpha_(i);
            gamma_(i) = gamma_(i - 1) + alpha_(i - 1) / *H_;
        }
        psi_(kp1) = temp1;
    }
    double alphas = 0.0;
    double alpha0 = 0.0;
    // At order 2 alphas is -1.5, so CJ = 1.5/H whatever the earlier step sizes were. alpha0
    // follows the actual steps and equals alphas once the step has been constant; the error
    // constant picks up the difference.
    for (int i = 1; i <= k; ++i) {
        alphas -= 1.0 / i;
        alpha0 -= alpha_(i);
    }
    const double cjlast = *CJ_;
    *CJ_ = -alphas / *H_;
    a.ck = std::max(std::fabs(alpha_(kp1) + alphas - alpha0), alpha_(kp1));
    const double lowRatio = (1.0 - kXRate) / (1.0 + kXRate);
    const double highRatio = 1.0 / lowRatio;
    // At the same order a halved step doubles CJ and forces a new matrix, while a step cut to 0.9
    // gives a ratio of 1.11 and keeps the old one, with RPDAC3 rescaling the residual. A step
    // quartered after a failure gets its new matrix through this test.
    if (*CJ_ / *CJOLD_ < lowRatio || *CJ_ / *CJOLD_ > highRatio) *JCALC_ = -1;
    if (*CJ_ != cjlast) *S_ = kRateAfterNewMatrix;
    // Columns before nsp1 have a factor of 1 and are skipped; with NS above k the loop is empty.
    for (int j = a.nsp1; j <= kp1; ++j)
        for (int i = 1; i <= ny_; ++i) phi_(i, j) *= beta_(j);
    *X_ += *H_;
    return a;
}

// Evaluates the history polynomial and its slope at the new X. At order 1 this is y = phi1 + phi2
// and y' = phi2/H, so on a first step the second column must hold H times Y'.
void OdasslStep::predict(const Attempt& a) {
    for (int i = 1; i <= ny_; ++i) {
        y_(i) = phi_(i, 1);
        yp_(i) = 0.0;
    }
    for (int j = 2; j <= a.kp1; ++j)
        for (int i = 1; i <= ny_; ++i) {
            y_(i) += phi_(i, j);
            yp_(i) += gamma_(j) * phi_(i, j);
        }
}

// DELTA serves as work space here. Without convergence the result keeps the current order and
// passed = false, and the estimates stay 0.
Estimates OdasslStep::errorTest(const Attempt& a, bool converged) {
    const int k = a.k;
    const int kp1 = a.kp1;
    Estimates q;
    q.knew = k;
    if (!converged) {
        detail::servicesOf(model_).diagnosticsStep(a.xold, *H_, k, 2, controlled_, WT_, E_, 0.0,
                                                   0.0, 1);
        return q;
    }
    const double enorm = DDANRM(&controlled_, E_, WT_, RPAR_, IPAR_);
    const double erk = sigma_(k + 1) * enorm;
    q.terk = (k + 1) * erk;
    q.est = erk;
    if (k > 1) {
        // Adding the last history column to E gives the difference that measures the error at
        // order k - 1.
        for (int i = 1; i <= ny_; ++i) delta_(i) = phi_(i, kp1) + e_(i);
        q.erkm1 = sigma_(k) * DDANRM(&controlled_, DELTA_, WT_, RPAR_, IPAR_);
        q.terkm1 = k * q.erkm1;
        bool lower = false;
        if (k > 2) {
            // Builds on the DELTA of the k - 1 estimate, so the two sums have to stay in this
            // order.
            for (int i = 1; i <= ny_; ++i) delta_(i) = phi_(i, k) + delta_(i);
            const double erkm2 = sigma_(k - 1) * DDANRM(&controlled_, DELTA_, WT_, RPAR_, IPAR_);
            const double terkm2 = (k - 1) * erkm2;
            lower = std::max(q.terkm1, terkm2) <= q.terk;
        } else {
            // At order 2 there is no k - 2 estimate to confirm the trend, so the order drops only
            // if the lower one is at least twice as good.
            lower = q.terkm1 <= 0.5 * q.terk;
        }
        if (lower) {
            q.knew = a.km1;
            q.est = q.erkm1;
        }
    }
    const double err = a.ck * enorm;
    // The test is on the order that was tried, even if a lower one is suggested; a NaN error fails
    // it.
    q.passed = err <= 1.0;
    detail::servicesOf(model_).diagnosticsStep(a.xold, *H_, k, q.passed ? 0 : 1, controlled_, WT_,
                                               E_, err, std::sqrt(1.0 / controlled_) * a.ck, 1);
    return q;
}

void OdasslStep::accept(const Attempt& a, Estimates q) {
    const int k = a.k;
    const int kp1 = a.kp1;
    const int kp2 = a.kp2;
    const int km1 = a.km1;
    double est = q.est;
    *IDID_ = idid::kStep;
    iwm_(kOwSteps) += 1;
    // A difference of 1 means the order was raised just now, and another raise is then held off.
    const int kdiff = k - *KOLD_;
    *KOLD_ = k;
    *HOLD_ = *H_;
    // The start phase ends when a lower order looks better or the highest is reached; until then
    // an accepted step raises the order and doubles H without consulting the estimates.
    if (q.knew == km1 || k == maxord_) *IPHASE_ = 1;
    if (*IPHASE_ == 0) {
        *K_ = kp1;
        *H_ *= 2.0;
    } else {
        if (q.knew == km1) {
            *K_ = km1;
            est = q.erkm1;
        } else if (k != maxord_ && kp1 < *NS_ && kdiff != 1) {
            // Column k + 2 still holds the E of the previous step, so this difference estimates
            // the error one order higher. That needs a constant step, which the test on NS
            // ensures.
            for (int i = 1; i <= ny_; ++i) delta_(i) = e_(i) - phi_(i, kp2);
            const double erkp1 = (1.0 / (k + 2)) * DDANRM(&controlled_, DELTA_, WT_, RPAR_, IPAR_);
            const double terkp1 = (k + 2) * erkp1;
            bool raise = false;
            if (k == 1) {
                raise = terkp1 < 0.5 * q.terk;
            } else if (q.terkm1 <= std::min(q.terk, terkp1)) {
                *K_ = km1;
                est = q.erkm1;
            } else {
                raise = terkp1 < q.terk && k != maxord_;
            }
            if (raise) {
                *K_ = kp1;
                est = erkp1;
            }
        }
        // The exponent uses the order just chosen. At order 1 an estimate of 0.005 gives
        // 0.0101^(-1/2) = 9.95, so H doubles; the 0.0001 keeps the power finite when the estimate
        // is 0. Between 1 and 2 H is left alone, which keeps the coefficients and the matrix
        // usable.
        const double r = std::pow(2.0 * est + 0.0001, -1.0 / (*K_ + 1.0));
        if (r >= 2.0) {
            *H_ *= 2.0;
        } else if (!(r > 1.0)) {
            *H_ *= limitFactor(r, 0.5, 0.9);
        }
    }
    // E is saved for the next step's look at a higher order. At the highest order PHI has no such
    // column.
    if (*KOLD_ != maxord_)
        for (int i = 1; i <= ny_; ++i) phi_(i, kp2) = e_(i);
    for (int i = 1; i <= ny_; ++i) phi_(i, kp1) += e_(i);
    // Running downwards lets a column add the already updated one after it, so column 1 ends as
    // the prediction plus E, the corrected Y.
    for (int j = kp1 - 1; j >= 1; --j)
        for (int i = 1; i <= ny_; ++i) phi_(i, j) += phi_(i, j + 1);
}

int OdasslStep::fail(const Attempt& a, const Estimates& q, bool converged) {
    const int kp1 = a.kp1;
    *IPHASE_ = 1;
    *X_ = a.xold;
    for (int j = a.nsp1; j <= kp1; ++j) {
        const double temp1 = 1.0 / beta_(j);
        for (int i = 1; i <= ny_; ++i) phi_(i, j) *= temp1;
    }
    // Inverts psi(i) = psi(i-1) + H and therefore has to run before H is reduced below.
    for (int i = 2; i <= kp1; ++i) psi_(i - 1) = psi_(i) - *H_;

    int failure = 0;
    if (converged) {
        iwm_(kOwErrorFails) += 1;
        ++nef_;
        // The first failure trusts the estimates: order 2 with an estimate of 1 gives 0.9 *
        // 2.0001^(-1/3) = 0.71. The second keeps the suggested order but quarters H, and later
        // ones go down to order 1 as well.
        if (nef_ == 1) {
            *K_ = q.knew;
            const double r = 0.9 * std::pow(2.0 * q.est + 0.0001, -1.0 / (*K_ + 1));
            *H_ *= limitFactor(r, 0.25, 0.9);
        } else if (nef_ == 2) {
            *K_ = q.knew;
            *H_ *= 0.25;
        } else {
            *K_ = 1;
            *H_ *= 0.25;
        }
        // Written negated so that a NaN step size also ends the attempts.
        if (!(std::fabs(*H_) >= *HMIN_)) failure = idid::kErrorTest;
    } else {
        iwm_(kOwCorrectorFails) += 1;
        // Singular matrices are not counted in ncf_; their limit is the run of consecutive ones
        // that RPDAC3 keeps in the ODASSL group.
        if (convflag_ >= kCorrectorSingular) {
            *H_ *= 0.25;
            if (convflag_ == kCorrectorSingularAgain || !(std::fabs(*H_) >= *HMIN_))
                failure = idid::kSingularMatrix;
        } else if (ires_ <= -2) {
            failure = idid::kResidualFailed;
        } else {
            ++ncf_;
            *H_ *= 0.25;
            // The later assignments win: a refused residual outranks plain non-convergence, and
            // three or more error test failures in this call outrank both.
            if (ncf_ >= 10 || !(std::fabs(*H_) >= *HMIN_)) {
                failure = idid::kCorrector;
                if (ires_ < 0) failure = idid::kResidualRetry;
                if (nef_ >= 3) failure = idid::kCorrectorAfterErrorTest;
            }
        }
    }
    return failure;
}

// Both entries share this body; they differ only in where the row-scaling
// flag comes from and in the tag they trace.
int odasslStep(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
               DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* JSTART, int* IDID,
               double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM,
               int* IWM, double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA,
               double* CJ, double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND,
               int* IPHASE, int* JCALC, int* K, int* KOLD, int* NS, int rowscale,
               const DasslMatrixModel* model, const char* tag) {
    // A fresh object per call starts the failure counters at zero.
    return OdasslStep(X, Y, YPRIME, NE, NY, CTX, F, JAC, H, WT, JSTART, IDID, RPAR, IPAR, PHI,
                      DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN,
                      UROUND, IPHASE, JCALC, K, KOLD, NS, rowscale, model, tag)
        .run();
}

}  // namespace

int RPDAC2(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
           DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS, const DasslMatrixModel* MODEL) {
    // INFO is handed on as JSTART, so its first entry decides whether the history is started anew.
    // The scaling flag comes from the ODASSL group and must have been set there before.
    return odasslStep(X, Y, YPRIME, NE, NY, CTX, F, JAC, H, WT, INFO, IDID, RPAR, IPAR, PHI, DELTA,
                      E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN, UROUND,
                      IPHASE, JCALC, K, KOLD, NS, odasslGroup(*MODEL->states).rowscale, MODEL,
                      "RPDAC2");
}

int RPDAC2R(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
            DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
            double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
            double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
            double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
            int* JCALC, int* K, int* KOLD, int* NS, double* /*UNUSED*/, const int* ROWSCALE,
            const DasslMatrixModel* MODEL) {
    // Here the caller passes the scaling flag itself, and a null pointer means no row scaling.
    return odasslStep(X, Y, YPRIME, NE, NY, CTX, F, JAC, H, WT, INFO, IDID, RPAR, IPAR, PHI,
                      DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN,
                      UROUND, IPHASE, JCALC, K, KOLD, NS, ROWSCALE != nullptr ? *ROWSCALE : 0,
                      MODEL, "RPDAC2R");
}

}  // namespace integrators
