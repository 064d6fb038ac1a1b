// The core iteration of the nonlinear solver: Powell's hybrid method as a
// reverse-communication state machine whose state lives in the caller's
// arrays, with row scaling, nominal-value scaling, difference Jacobians,
// recovery from residuals that are not finite, an escape from singular
// Jacobians by perturbation, bracketing for a single equation and a
// diagnostic search along a failed step.
//
// Scratch vectors: wa1 qtf; wa2 the step p (kept for the searches); wa3 the
// saved iterate x, the diagonal of R from qrfac, the base point of a search;
// wa4 the saved residual, the base residual of a difference Jacobian or a
// search; wa5 the predicted residual, the displacement of a search.

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/run/console.h"
#include "kernel/messages/messages.h"
#include "kernel/dsblock/model_errors.h"
#include "base/text_c.h"
#include "solvers/numeric_base.h"
#include "solvers/printers.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/nonlinear/qornl_impl.h"

namespace solvers::detail {

namespace {

// Request codes.
constexpr int kEvaluate = 1;
constexpr int kJacobian = 2;
constexpr int kDifferencePoint = 3;
constexpr int kTrialPoint = 4;
constexpr int kSearchPoint = 5;
constexpr int kSignPoint = 6;
constexpr int kHalvingPoint = 88;
constexpr int kFailed = 100;  // added by the caller when f could not be evaluated

constexpr int kInfoImproper = 0;
constexpr int kInfoConverged = 1;
constexpr int kInfoUnderWay = 10;

int defaultPoll(int nfev, int n, const double* x, const char* const* names) {
    return kernel::dsConsolePollIfPending(nfev, n, x, names);
}

struct QorNLProcessState {
    ConsolePoll poll = &defaultPoll;
    int staticState[kQorNLStateInts] = {};
};

QorNLProcessState& processState() {
    static QorNLProcessState s;
    return s;
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

class Iteration {
public:
    Iteration(int* ido, int mode, int n, double* x, double* fvec, double* fjac, int ldfjac,
              double xtol, double tolc, int maxfev, int ml, int mu, const double* nominal,
              double* diag, double* rscale, double factor, int* info, double* R, int lr,
              double* wa1, double* wa2, double* wa3, double* wa4, double* wa5,
              int firstJacobianGiven, double* persistent, int* state, const char* const* names,
              int* P, int flags, int forceNewton)
            : ido_(*ido), mode_(mode), n_(n), x_(x, n), f_(fvec, n), fjac_(fjac, ldfjac, n),
              fjacData_(fjac), ldfjac_(ldfjac), xtol_(xtol), tolc_(tolc), maxfev_(maxfev), ml_(ml),
              mu_(mu), nominal_(nominal), diag_(diag, n), rscale_(rscale, n), factor_(factor),
              info_(*info), R_(R, lr), lr_(lr), qtf_(wa1, n), p_(wa2, n), w3_(wa3, n), w4_(wa4, n),
              w5_(wa5, n), firstJacobianGiven_(firstJacobianGiven), d_(persistent), s_(state),
              names_(names), P_(P), flags_(flags), forceNewton_(forceNewton),
              debug_((flags & kFlagDebug) != 0), verbose_(debug_ && (flags & kFlagIterates) != 0) {}

    void run() {
        code_ = ido_;
        if (!resumesSolve(code_)) {
            code_ = starting(code_);
            initializeSolve();
        }
        if (arraysUsable() && processState().poll(s_[kNfev], n_, x_.data(), names_) != 0) {
            consoleStop();
            return;
        }
        dispatch();
    }

private:
    // A positive code that continues the solve under way; every other value
    // starts a new one.
    static bool resumesSolve(int code) {
        return inRange(code, 1, 6) || inRange(code, 11, 19) || code == kHalvingPoint ||
               inRange(code, 101, 106) || inRange(code, 111, 119) || code == 188;
    }
    static int starting(int code) { return code > 0 ? 0 : code; }
    bool resuming() const { return inRange(code_, -40, -20); }

    bool arraysUsable() const {
        return n_ >= 1 && x_.data() != nullptr && f_.data() != nullptr && fjacData_ != nullptr &&
               diag_.data() != nullptr && rscale_.data() != nullptr && R_.data() != nullptr &&
               qtf_.data() != nullptr && p_.data() != nullptr && w3_.data() != nullptr &&
               w4_.data() != nullptr && w5_.data() != nullptr;
    }

    double nominal(int j) const { return nominal_ != nullptr ? nominal_[j - 1] : 1.0; }
    double& d(int k) { return d_[k]; }
    int& s(int k) { return s_[k]; }

    // Call entry of a starting call.
    void initializeSolve() {
        s(kNfev) = s(kNjev) = 0;
        for (int k = kActred; k <= kStartResidual; ++k) d(k) = 0.0;
        s(kIter) = s(kNcfail) = s(kNcsuc) = s(kNslow1) = s(kNslow2) = 0;
        s(kPerturbIndex) = s(kBracket) = 0;
        s(kDiagSearch) = s(kPendingInfo) = 0;
        s(kKeepResidual) = 0;
        s(kJeval) = 0;
        s(kConvergenceCheck) = 0;
        if (!resuming()) {
            if (rscale_.data() != nullptr)
                for (int i = 1; i <= n_; ++i) rscale_(i) = 1.0;
            d(kUnused13) = 0.0;
        } else if (code_ < -30) {
            code_ += 10;
            if (n_ != 1) s(kBracket) = 1;
        }
        // A search after a failure before any step must see no step at all.
        if (p_.data() != nullptr)
            for (int i = 1; i <= n_; ++i) p_(i) = 0.0;
    }

    void dispatch() {
        const int c = code_;
        if (c == kEvaluate) {
            ++s(kNfev);
            evaluateAtX();
        } else if (c == kJacobian) {
            ++s(kNjev);
            factorize();
        } else if (c == kDifferencePoint) {
            continueDifferenceJacobian(false);
        } else if (c == kTrialPoint || inRange(c, 11, 19)) {
            evaluateStep(false);
        } else if (c == kSearchPoint) {
            searchPoint();
        } else if (c == kSignPoint) {
            signPoint(false);
        } else if (c == kHalvingPoint) {
            halving();
        } else if (c == kFailed + kEvaluate) {
            failedEvaluation();
        } else if (c == kFailed + kJacobian) {
            code_ = kJacobian;
            startDifferenceJacobian();
        } else if (c == kFailed + kDifferencePoint) {
            code_ = kDifferencePoint;
            if (verbose_) kernel::messageLine("Error for numeric Jacobian");
            continueDifferenceJacobian(true);
        } else if (c == kFailed + kTrialPoint || inRange(c, 111, 119)) {
            // A failed trial point of a counted sequence counts on like any other.
            code_ = c - kFailed;
            evaluateStep(true);
        } else if (c == kFailed + kSearchPoint) {
            endSearch();
        } else if (c == kFailed + kSignPoint) {
            code_ = kSignPoint;
            signPoint(true);
        } else if (c == kFailed + kHalvingPoint) {
            code_ = kHalvingPoint;
            ++s(kNfev);
            d(kFnorm) = kLargest;
            halvingDecision();
        } else {
            start();
        }
    }

    // ---- requests and the end of a solve

    void request(int code) {
        ido_ = code;
        info_ = kInfoUnderWay;
    }

    void finish(int info, bool unscale) {
        info_ = info;
        if (unscale)
            for (int i = 1; i <= n_; ++i) f_(i) /= rscale_(i);
        ido_ = 0;
    }

    // Ends the solve; a failure under the debug flag first walks the
    // diagnostic search along the failed step.
    void end(int info, bool unscale = true) {
        if (info != kInfoConverged && debug_) {
            s(kPendingInfo) = info;
            s(kKeepResidual) = unscale ? 0 : 1;
            startSearch(false);
            return;
        }
        finish(info, unscale);
    }

    void scaleResidual() {
        for (int i = 1; i <= n_; ++i) f_(i) *= rscale_(i);
    }
    void unscaleResidual() {
        for (int i = 1; i <= n_; ++i) f_(i) /= rscale_(i);
    }
    double residualNorm() { return normOrLargest(n_, f_.data()); }

    // ---- Start and the outer iteration

    void start() {
        s(kNfev) = s(kNjev) = 0;
        info_ = kInfoImproper;
        if (improperInput()) {
            ido_ = 0;
            return;
        }
        s(kIter) = 1;
        s(kNcsuc) = s(kNcfail) = s(kNslow1) = s(kNslow2) = 0;
        info_ = kInfoUnderWay;
        s(kFirstJacobian) = 1;
        if (inRange(code_, -40, -10)) {
            ++s(kNfev);
            evaluateAtX();
            return;
        }
        request(kEvaluate);
    }

    bool improperInput() const {
        if ((mode_ != 1 && mode_ != 2) || n_ <= 0 || xtol_ < 0.0 || maxfev_ <= 0 || ml_ < 0 ||
            mu_ < 0 || factor_ <= 0.0 || ldfjac_ < n_ ||
            static_cast<long long>(lr_) < static_cast<long long>(n_) * (n_ + 1) / 2)
            return true;
        if (!arraysUsable()) return true;
        if (nominal_ != nullptr)
            for (int j = 1; j <= n_; ++j)
                if (!(nominal_[j - 1] > 0.0)) return true;
        return false;
    }

    void bookkeeping(double xv, double fv) {
        if (fv < 0.0) {
            d(kLastNegative) = xv;
            s(kBracket) |= kBracketNegative;
        } else if (fv > 0.0) {
            d(kLastPositive) = xv;
            s(kBracket) |= kBracketPositive;
        }
    }
    bool bracketComplete() const {
        return n_ == 1 && (s_[kBracket] & (kBracketNegative | kBracketPositive)) ==
                              (kBracketNegative | kBracketPositive);
    }
    double lo() const { return std::min(d_[kLastNegative], d_[kLastPositive]); }
    double hi() const { return std::max(d_[kLastNegative], d_[kLastPositive]); }

    // fvec holds the unscaled f(x) here.
    void evaluateAtX() {
        if (s(kFirstJacobian) != 0) d(kStartResidual) = residualNorm();
        if (n_ == 1) bookkeeping(x_(1), f_(1));
        s(kJeval) = 1;
        if (inRange(code_, -30, -20)) {
            scaleResidual();
            d(kFnorm) = residualNorm();
            for (int j = 1; j <= n_; ++j) {
                double sum = 0.0;
                for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * f_(i);
                qtf_(j) = sum;
            }
            d(kDelta) = factor_;
            code_ = code_ == -20 ? kJacobian : -code_ - 10;
            step();
            return;
        }
        if (mode_ == 2 || s(kPerturbIndex) == -1) {
            if (firstJacobianGiven_ != 0 && s(kFirstJacobian) != 0) {
                factorize();
                return;
            }
            if (verbose_) kernel::messageLine("Compute numeric Jacobian");
            startDifferenceJacobian();
            return;
        }
        if (code_ == -11) {
            code_ = kJacobian;
            ++s(kNjev);
            factorize();
        } else if (inRange(code_, -19, -12)) {
            code_ = -code_ - 1;
            ++s(kNjev);
            factorize();
        } else {
            request(kJacobian);
        }
    }

    // ---- difference Jacobian

    void differenceStep(int status) {
        const int central = s(kNslow2) > 5 ? 1 : 0;
        s(kJacStatus) = status;
        fdjacRev(&s(kJacStatus), &n_, x_.data(), f_.data(), fjacData_, &ldfjac_, &ml_, &mu_,
                 nominal_, w4_.data(), w3_.data(), &d(kJacSaved), &s(kJacSavedInts), central,
                 debug_ ? 1 : 0, names_, mode_ == 1 ? 1 : 0);
        if (s(kJacStatus) == kJacEvaluated) {
            request(kDifferencePoint);
        } else if (s(kJacStatus) == kJacDone) {
            s(kNfev) += std::min(n_, ml_ + mu_ + 1);
            factorize();
        } else {
            if (debug_) kernel::messageLine("Cannot evaluate numeric Jacobian");
            scaleResidual();
            end(4);
        }
    }
    void startDifferenceJacobian() { differenceStep(kJacStart); }
    void continueDifferenceJacobian(bool failed) {
        differenceStep(failed ? kJacFailed : kJacEvaluated);
    }

    // ---- factorization

    void factorize() {
        s(kFirstJacobian) = 0;
        if (n_ == 1 && derivativeSignChanged()) {
            s(kConvergenceCheck) = 0;  // the search moves x: nothing is left to confirm
            startSignSearch(false);
            return;
        }
        const int zeroRows = scaleRows();
        scaleResidual();
        d(kFnorm) = residualNorm();
        // A point judged converged with the scales of an earlier point: its
        // own scales and the Newton step from its own Jacobian confirm it, or
        // the iteration goes on from there.
        const bool confirming =
            s(kConvergenceCheck) != 0 && d(kFnorm) <= tolc_ &&
            (!quotientAcrossSignChange() || unscaledNorm() <= tolc_);
        s(kConvergenceCheck) = 0;

        int one = 1;
        qrfac(&n_, &n_, fjacData_, &ldfjac_, P_ != nullptr ? 1 : 0, P_ != nullptr ? P_ : &one,
              P_ != nullptr ? &n_ : &one, w3_.data(), w4_.data(), w5_.data(), names_, x_.data(),
              flags_);
        if (confirming) {
            storeFactorization();
            // One equation across a sign change: only a step shows whether
            // the Jacobian given there is a derivative or a quotient across a jump.
            if (!bracketComplete() && newtonStepWithin(tolc_) && notAboveStart(unscaledNorm())) {
                finish(kInfoConverged, true);
                return;
            }
            step();
            return;
        }

        int z = 0;
        if (code_ >= 0) {
            double dmax = 0.0;
            double dmin = kLargest;
            for (int j = 1; j <= n_; ++j) {
                const double a = std::fabs(w3_(j));
                if (a == 0.0) ++z;
                dmax = std::max(dmax, a);
                dmin = std::min(dmin, a);
            }
            if (z == 0 && verbose_)
                kernel::printValue("Condition estimate of Jacobian matrix", dmax / dmin);
            if (z > 0 && debug_) kernel::messageLine("Singular Jacobian matrix");
        }
        if (singularHandling(z, zeroRows)) return;
        completeFactorization();
    }

    bool derivativeSignChanged() {
        const double j = fjac_(1, 1);
        int& flags = s(kBracket);
        if ((flags & kBracketSignKnown) == 0) {
            if (j != 0.0) flags |= kBracketSignKnown | (j > 0.0 ? kBracketSignPositive : 0);
            return false;
        }
        if (bracketComplete() || j == 0.0) return false;
        const bool positive = (flags & kBracketSignPositive) != 0;
        return (j > 0.0) != positive;
    }

    // Row scaling; returns the zero-row count (n + 1 when a zero row has a
    // nonzero residual).
    int scaleRows() {
        int zeroRows = 0;
        bool unsolvable = false;
        char line[120];
        for (int i = 1; i <= n_; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= n_; ++j)
                sum += (std::fabs(x_(j)) + nominal(j)) * std::fabs(fjac_(i, j));
            if (verbose_) {
                base::sprintfC(line, sizeof line, "Residual scale row %d, J_sum=%g", i, sum);
                kernel::messageLine(line);
            } else if (debug_ && sum == 0.0) {
                base::sprintfC(line, sizeof line, "Row %d of Jacobian is zero", i);
                kernel::messageLine(line);
            }
            if (sum == 0.0) {
                ++zeroRows;
                if (f_(i) != 0.0) unsolvable = true;
            }
            rscale_(i) = 1.0 / (sum + 1.0);
            for (int j = 1; j <= n_; ++j) fjac_(i, j) *= rscale_(i);
        }
        return unsolvable ? n_ + 1 : zeroRows;
    }

    bool singularHandling(int z, int zeroRows) {
        int& k = s(kPerturbIndex);
        if (z > 0 && d(kFnorm) != 0.0 && z != zeroRows && k != -1 && !bracketComplete()) {
            // The search's evaluations count against the limit like any other:
            // a full cycle costs far more than the limit once n passes 10.
            if (s(kNfev) >= maxfev_) {
                end(2);
                return true;
            }
            if (k > 0) {
                x_(k) -= d(kPerturbation);
            } else {
                d(kFnormAtSearch) = d(kFnorm);
                d(kPerturbSize) = 1e-5;
                k = 0;
            }
            ++k;
            if (k > n_) {
                k = 1;
                double& r = d(kPerturbSize);
                if (r > 0.0)
                    r = -r;
                else
                    r = std::fabs(r) < 1.5e-4 ? -10.0 * r : -2.0 * r;
                if (std::fabs(r) > 0.2) {
                    k = -1;
                    if (mode_ != 2 && debug_) kernel::messageLine("Using Numeric Jacobian");
                }
            }
            if (k > 0) {
                d(kPerturbation) = std::max(1.0, std::fabs(x_(k))) * d(kPerturbSize);
                x_(k) += d(kPerturbation);
            }
            request(kEvaluate);
            return true;
        }
        if (k > 0 && d(kFnorm) > d(kFnormAtSearch)) {
            d(kPerturbation) *= 0.5;
            x_(k) -= d(kPerturbation);
            request(kHalvingPoint);
            if (debug_) kernel::messageLine("Have found non-singular matrix, but larger error");
            return true;
        }
        return false;
    }

    // Code 88 answered.
    void halving() {
        ++s(kNfev);
        for (int i = 1; i <= n_; ++i) qtf_(i) = rscale_(i) * f_(i);
        d(kFnorm) = normOrLargest(n_, qtf_.data());
        halvingDecision();
    }

    void halvingDecision() {
        const int k = s(kPerturbIndex);
        if (k <= 0) {  // nothing perturbed: take the point as a new start
            evaluateAtX();
            return;
        }
        if (d(kFnorm) >= d(kFnormAtSearch)) {
            if (std::fabs(d(kPerturbation)) >= std::max(1.0, std::fabs(x_(k))) * 1e-14) {
                d(kPerturbation) *= 0.5;
                if (d(kFnorm) > d(kFnormAtSearch))
                    x_(k) -= d(kPerturbation);
                else
                    x_(k) += d(kPerturbation);
                request(kHalvingPoint);
                return;
            }
            s(kPerturbIndex) = -1;
            evaluateAtX();
            return;
        }
        s(kPerturbIndex) = 0;
        scaleResidual();
        completeFactorization();
    }

    // Steps 7 to 9 of the factorization: R, qtf, Q and the variable scaling;
    // then the next step.
    void completeFactorization() {
        storeFactorization();
        step();
    }

    void storeFactorization() {
        if (s(kPerturbIndex) > 0) s(kPerturbIndex) = 0;
        if (s(kIter) == 1) {
            for (int j = 1; j <= n_; ++j) diag_(j) = 1.0 / (std::fabs(x_(j)) + nominal(j));
            d(kDelta) = factor_;
        }
        for (int i = 1; i <= n_; ++i) qtf_(i) = f_(i);
        for (int j = 1; j <= n_; ++j) {
            if (fjac_(j, j) == 0.0) continue;
            double sum = 0.0;
            for (int i = j; i <= n_; ++i) sum += fjac_(i, j) * qtf_(i);
            const double temp = -sum / fjac_(j, j);
            for (int i = j; i <= n_; ++i) qtf_(i) += fjac_(i, j) * temp;
        }
        s(kSing) = 0;
        for (int j = 1; j <= n_; ++j) {
            int l = j;
            for (int i = 1; i <= j - 1; ++i) {
                R_(l) = fjac_(i, j);
                l += n_ - i;
            }
            R_(l) = w3_(j);
            if (w3_(j) == 0.0) s(kSing) = 1;
        }
        qform(&n_, &n_, fjacData_, &ldfjac_, w5_.data());
        for (int j = 1; j <= n_; ++j) {
            const double v = 1.0 / (std::fabs(x_(j)) + nominal(j));
            if (s(kNslow2) < 6 || v < diag_(j)) diag_(j) = v;
        }
    }

    // ---- the inner iteration

    int position(int j) const { return P_ != nullptr ? P_[j - 1] : j; }

    void step() {
        const int force = forceNewton_ != 0 && s(kNslow1) < 5 ? 1 : 0;
        dogleg(&n_, R_.data(), &lr_, diag_.data(), qtf_.data(), &d(kDelta), p_.data(), w3_.data(),
               w4_.data(), P_, force);
        for (int j = 1; j <= n_; ++j) p_(j) = -p_(j);
        if (n_ == 1) bisection();

        for (int j = 1; j <= n_; ++j) w5_(j) = diag_(j) * p_(j);
        d(kPnorm) = finiteNorm(n_, w5_.data());
        if (s(kIter) == 1) d(kDelta) = std::min(d(kDelta), d(kPnorm));

        for (int j = 1; j <= n_; ++j) {
            w3_(j) = x_(j);
            x_(j) += p_(j);
            w4_(j) = f_(j);
        }
        if (inRange(code_, 10, 19)) {
            --code_;
            if (code_ == 10) {
                // The last step of a counted sequence is not evaluated.
                finish(kInfoConverged, false);
                return;
            }
            request(code_);
            return;
        }
        request(kTrialPoint);
    }

    void bisection() {
        if (!bracketComplete()) return;
        const double proposed = x_(1) + p_(1);
        const double a = lo();
        const double b = hi();
        if (!(proposed < a || proposed > b)) return;
        if (verbose_) kernel::messageLine("Using bisection");
        int& flags = s(kBracket);
        double point;
        if (b - a < 1e-13 && (flags & kBracketTookEnd) == 0) {
            point = proposed < a ? a : b;
            flags |= kBracketTookEnd;
        } else {
            point = 0.5 * (a + b);
            flags &= ~kBracketTookEnd;
        }
        flags |= kBracketBisected;
        p_(1) = point - x_(1);
    }

    // The caller has f at the trial point (or could not evaluate it).
    void evaluateStep(bool failed) {
        if (failed) {
            for (int j = 1; j <= n_; ++j) {
                x_(j) = w3_(j);
                f_(j) = w4_(j);
            }
            if (verbose_) kernel::messageLine("Handled error by setting error to max");
            ++s(kNfev);
            d(kFnorm1) = kLargest;
        } else {
            if (n_ == 1) bookkeeping(x_(1), f_(1));
            scaleResidual();
            // wa3, wa4 take the trial point and its scaled residual.
            for (int j = 1; j <= n_; ++j) {
                std::swap(x_(j), w3_(j));
                std::swap(f_(j), w4_(j));
            }
            ++s(kNfev);
            d(kFnorm1) = normOrLargest(n_, w4_.data());
            if (verbose_) kernel::printValue("Scaled residual", d(kFnorm1));
        }
        const double fnorm = d(kFnorm);
        const double fnorm1 = d(kFnorm1);
        double& pnorm = d(kPnorm);
        double& delta = d(kDelta);

        bool acceptAtOnce = false;
        int& flags = s(kBracket);
        const int bisected = kBracketNegative | kBracketPositive | kBracketBisected;
        if (n_ == 1 && (flags & bisected) == bisected) {
            flags &= ~kBracketBisected;
            if (fnorm1 < kLargest && fnorm1 >= fnorm)
                pnorm = std::min(pnorm, (hi() - lo()) * diag_(1));
            const double trial = failed ? x_(1) + p_(1) : w3_(1);
            if (!failed && (trial < lo() || trial > hi())) acceptAtOnce = true;
        }

        double& actred = d(kActred);
        double& prered = d(kPrered);
        double& ratio = d(kRatio);
        actred = fnorm1 < fnorm ? 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm) : -1.0;
        int l = 1;
        for (int i = 1; i <= n_; ++i) {
            double sum = 0.0;
            for (int j = i; j <= n_; ++j) sum += R_(l++) * p_(position(j));
            w5_(i) = qtf_(i) + sum;
        }
        d(kTemp) = safeNorm2(n_, w5_.data());
        prered = d(kTemp) < fnorm ? 1.0 - (d(kTemp) / fnorm) * (d(kTemp) / fnorm) : 0.0;
        ratio = prered > 0.0 ? actred / prered : 0.0;

        if (!acceptAtOnce) {
            if (verbose_) {
                kernel::printValue("Old Residual", fnorm);
                kernel::printValue("Predicted relative decrease", 1.0 - std::sqrt(1.0 - prered));
                if (fnorm1 == kLargest)
                    kernel::messageLine("Failed to evaluate");
                else
                    kernel::printValue("Actual relative decrease", 1.0 - fnorm1 / fnorm);
            }
            if (ratio < 0.1) {
                ++s(kNcfail);
                s(kNcsuc) = 0;
                delta *= s(kIter) == 1 && fnorm1 > 1e30 ? 0.01 : 0.5;
            } else {
                s(kNcfail) = 0;
                ++s(kNcsuc);
                if (ratio >= 0.5 || s(kNcsuc) > 1) delta = std::max(delta, 2.0 * pnorm);
                if (std::fabs(ratio - 1.0) <= 0.1) delta = 2.0 * pnorm;
            }
        }

        const bool accepted = !failed && (acceptAtOnce || ratio >= 1e-4);
        if (accepted) {
            for (int j = 1; j <= n_; ++j) {
                x_(j) = w3_(j);
                f_(j) = w4_(j);
            }
            d(kFnorm) = fnorm1;
            ++s(kIter);
            info_ = kInfoUnderWay;
        }

        ++s(kNslow1);
        if (actred >= 0.001) s(kNslow1) = 0;
        if (s(kJeval) != 0) ++s(kNslow2);
        if (actred >= 0.1) s(kNslow2) = 0;

        if (terminationTests(accepted)) return;

        if (s(kNcfail) == 3) {
            if (n_ > 1 && s(kBracket) != 0) {
                end(4);
                return;
            }
            unscaleResidual();
            evaluateAtX();
            return;
        }

        // No update from a failed evaluation or a zero step: both would put
        // garbage or a division by zero into the factors.
        if (!failed && pnorm > 0.0 && (actred > -1.0 || fnorm1 < 10.0 * d(kFnorm)) &&
            d(kFnorm) > 5e-12) {
            broydenUpdate(accepted);
            if (n_ == 1 && !bracketComplete() && s(kNslow1) > 4) {
                startSignSearch(true);
                return;
            }
            if (s(kSing) != 0) {
                unscaleResidual();
                evaluateAtX();
                return;
            }
        } else if (accepted) {
            // Without an update qtf must still follow the accepted residual, or
            // the next dogleg step repeats the old one.
            for (int j = 1; j <= n_; ++j) {
                double sum = 0.0;
                for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * f_(i);
                qtf_(j) = sum;
            }
        }
        s(kJeval) = 0;
        step();
    }

    // Whether x is a root to the tolerance in a sense that the units of the
    // variables and equations do not change: the Newton step from x is within
    // it and the residual is not larger than at the start. Only the
    // Jacobian at x itself (fresh, the step rejected) makes the scaled
    // residual count; after an earlier point's scales, or where the
    // quotient is no derivative, the residual itself must pass.
    bool isRootAtX(double tol, bool accepted) {
        const bool ownJacobian = s(kJeval) != 0 && !accepted;
        const double unscaled = unscaledNorm();
        if ((!ownJacobian || quotientAcrossSignChange() || stepContradictsModel()) && unscaled > tol)
            return false;
        return newtonStepWithin(tol) && notAboveStart(unscaled);
    }
    // One equation whose sign change has been seen, scaled by a difference
    // quotient: across a jump of f that quotient is no derivative, and the
    // scale it gives hides a residual that is not small at all.
    bool quotientAcrossSignChange() const {
        return n_ == 1 && bracketComplete() && (mode_ == 2 || s_[kPerturbIndex] == -1);
    }
    // The same with a Jacobian from the caller: the step just taken, longer
    // than rounding, failed where its linear model promised a decrease. A
    // jump of f looks so, whatever Jacobian the caller gives for it.
    bool stepContradictsModel() const {
        return n_ == 1 && bracketComplete() && d_[kRatio] < 0.1 && d_[kPnorm] > 100.0 * kEpsilon;
    }
    bool notAboveStart(double unscaled) const { return unscaled <= d_[kStartResidual]; }
    // The norm of the residual without its row scales (fvec holds it scaled);
    // wa3 is free wherever a convergence test runs.
    double unscaledNorm() {
        for (int i = 1; i <= n_; ++i) w3_(i) = f_(i) / rscale_(i);
        return normOrLargest(n_, w3_.data());
    }
    // Whether the Newton step from x with the current factors, R^-1 Q^T fvec,
    // is within tol in the variable scaling diag. Row scales cancel in it. A
    // zero pivot with a nonzero right-hand side: no step reaches a root. wa3
    // holds the step.
    bool newtonStepWithin(double tol) {
        for (int j = 1; j <= n_; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * f_(i);
            w3_(j) = sum;
        }
        int l = n_ * (n_ + 1) / 2 + 1;  // one past R(n,n)
        for (int i = n_; i >= 1; --i) {
            l -= n_ - i + 1;  // R(i,i)
            double sum = w3_(i);
            for (int j = i + 1; j <= n_; ++j) sum -= R_(l + j - i) * w3_(j);
            if (R_(l) != 0.0)
                w3_(i) = sum / R_(l);
            else if (sum == 0.0)
                w3_(i) = 0.0;
            else
                return false;
        }
        for (int j = 1; j <= n_; ++j) w3_(j) *= diag_(position(j));
        return finiteNorm(n_, w3_.data()) <= tol;
    }

    // Returns true when the solve ended, or when a new Jacobian at x is to
    // confirm that it has converged.
    bool terminationTests(bool accepted) {
        const double fnorm = d(kFnorm);
        const double pnorm = d(kPnorm);
        const bool converged = fnorm <= tolc_ && pnorm <= tolc_;
        // A counted sequence keeps its count and its ending.
        if (converged && (inRange(code_, 11, 19) || isRootAtX(tolc_, accepted))) {
            end(kInfoConverged);
            return true;
        }
        int info = 0;
        if (s(kNfev) >= maxfev_) info = 2;
        const double bound = 0.1 * std::max(0.1 * d(kDelta), pnorm);
        if (bound <= kEpsilon) {
            info = 3;
            if (debug_) kernel::printValue("Cannot reach precision since step bound is", bound);
        }
        if (s(kNslow2) == 10) {
            info = 4;
            if (debug_) kernel::messageLine("Too many Jacobian evaluations due to slow iterations");
        }
        if (s(kNslow1) == 45) {
            info = 5;
            if (debug_) kernel::messageLine("Too many slow iterations with no progress");
        }
        if (converged && info == 0) {
            // With the Jacobian of x at hand the iteration goes on from it;
            // else a new Jacobian at x confirms the point or goes on from there.
            if (s(kJeval) != 0 && !accepted) return false;
            s(kConvergenceCheck) = 1;
            unscaleResidual();
            evaluateAtX();
            return true;
        }
        if (info == 0) return false;
        // With a limit reached there is no new Jacobian to confirm the point.
        if (fnorm <= xtol_ && pnorm <= xtol_ && isRootAtX(xtol_, accepted)) info = kInfoConverged;
        end(info);
        return true;
    }

    // Rank-one update of Q and R from the scaled trial residual in wa4 and the
    // predicted residual in wa5. The step p becomes D^2 p / |D p|.
    void broydenUpdate(bool accepted) {
        const double pnorm = d(kPnorm);
        for (int j = 1; j <= n_; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * w4_(i);
            w5_(j) = (sum - w5_(j)) / pnorm;
            p_(j) = diag_(j) * ((diag_(j) * p_(j)) / pnorm);
            if (accepted) qtf_(j) = sum;
        }
        const int lr = lr_;
        int one = 1;
        r1updt(&n_, &n_, R_.data(), &lr, p_.data(), w5_.data(), w4_.data(), &s(kSing), P_);
        r1mpyq(&n_, &n_, fjacData_, &ldfjac_, w5_.data(), w4_.data());
        r1mpyq(&one, &n_, qtf_.data(), &one, w5_.data(), w4_.data());
    }

    // ---- non-finite residuals

    // Code 101: f(x) could not be evaluated at a point asked for by code 1.
    void failedEvaluation() {
        code_ = kEvaluate;
        ++s(kNfev);
        int& k = s(kPerturbIndex);
        if (k == 0) {
            if (verbose_) kernel::messageLine("Trying to modify values.");
            for (int j = 1; j <= n_; ++j) x_(j) += 1e-8 * (std::fabs(x_(j)) + nominal(j));
            k = -1;
            request(kEvaluate);
        } else if (k > 0) {
            d(kFnorm) = kLargest;
            evaluateAtX();
        } else {
            for (int i = 1; i <= n_; ++i) f_(i) = kLargest;
            end(5, false);
        }
    }

    // ---- single equation: sign-change search

    double unit() const { return nominal_ != nullptr ? nominal_[0] : 1.0; }

    // fvec is scaled after a Broyden update, unscaled at the start of a
    // factorization.
    void startSignSearch(bool afterUpdate) {
        if (verbose_) kernel::messageLine("Line search to find interval with sign change");
        double dx = p_(1);
        if (std::fabs(dx) < 1e-10 * unit()) dx = 1e-10 * unit();
        w3_(1) = x_(1);
        w4_(1) = afterUpdate ? f_(1) : rscale_(1) * f_(1);
        w5_(1) = dx;
        x_(1) = w3_(1) + dx;
        request(kSignPoint);
    }

    void signPoint(bool failed) {
        ++s(kNfev);
        if (!failed) {
            if (f_(1) == 0.0) {
                finish(kInfoConverged, true);
                return;
            }
            bookkeeping(x_(1), f_(1));
            if (bracketComplete()) {
                evaluateAtX();
                return;
            }
        }
        double& dx = w5_(1);
        dx *= -1.2;
        if (std::fabs(dx) > 1e30 * unit()) {
            x_(1) = w3_(1);
            f_(1) = w4_(1);
            p_(1) = nominal_ != nullptr ? 0.001 * (std::fabs(x_(1)) + nominal_[0])
                                        : 0.001 * std::fabs(x_(1));
            end(5);
            return;
        }
        x_(1) = w3_(1) + dx;
        request(kSignPoint);
    }

    // ---- the diagnostic search along the failed step

    void printRow(double alpha, double g, bool baseRow, bool last) {
        std::string line = base::formatC("{ %.16g, %.16g", alpha, g);
        for (int i = 1; i <= n_; ++i) {
            const double r = baseRow ? f_(i) / rscale_(i) : f_(i);
            line += base::formatC(", %.16g", r);
            if (i % 5 == 3) {
                kernel::messageLine(line.c_str());
                line.clear();
            }
        }
        line += last ? "}};" : "},";
        kernel::messageLine(line.c_str());
    }

    // fvec is scaled here, x the point the search starts from.
    void startSearch(bool fromConsole) {
        s(kDiagSearch) = fromConsole ? 2 : 1;
        for (int j = 1; j <= n_; ++j) w5_(j) = 0.001 * p_(j);
        if (bracketComplete()) {
            kernel::messageLine("Had interval with sign-change and still failed");
            char line[120];
            base::sprintfC(line, sizeof line, "Interval: [%g %g]", lo(), hi());
            kernel::messageLine(line);
        }
        logTextVector("Search direction ", w5_.data(), &n_, 17);
        static constexpr const char* kHeader[] = {
            "To investigate the properties of the function, you can plot the ",
            "function in the search direction by pasting the following ",
            "commands in the Korvel command window:",
            "  Amat={<...>};",
            "  plotArray(Amat[:,1],Amat[:,2],-1);",
            "The columns in Amat below are: {Line-search-alpha,scaled-residua-norm, "
            "residual[1] (unscaled), residual[2] (unscaled), ...}",
            "The search is done from the starting point in both direction along the "
            "search-direction, the line-search-alpha is 0 at the starting point.",
            "If the graph has discontinuities, local minima above zero,",
            " and/or knees that indicates the cause of the problem.",
            "",
            "Amat={",
        };
        for (const char* text : kHeader) kernel::messageLine(text);
        if (!fromConsole) {
            printRow(0.0, d(kFnorm), true, false);
            s(kNfev) = 0;
        }
        for (int j = 1; j <= n_; ++j) {
            w3_(j) = x_(j);
            w4_(j) = f_(j);
            x_(j) = w3_(j) + w5_(j);
        }
        request(kSearchPoint);
    }

    void searchPoint() {
        const int count = ++s(kNfev);
        for (int i = 1; i <= n_; ++i) qtf_(i) = rscale_(i) * f_(i);
        const double g = normOrLargest(n_, qtf_.data());
        const double length = safeNorm2(n_, w5_.data());
        if (count == 0) d(kFnorm) = g;
        const double reference = d(kFnorm);
        // A zero or non-finite displacement would ask for the same point forever.
        const bool goOn =
            (g < 1.1 * reference || count < 20 || (n_ == 1 && g < 1000.0 * reference)) &&
            length < 1e100 && length > 0.0;
        printRow(count % 2 != 0 ? -length : length, g, false, !goOn);
        if (goOn) {
            for (int j = 1; j <= n_; ++j) {
                w5_(j) *= -1.1;
                x_(j) = w3_(j) + w5_(j);
            }
            request(kSearchPoint);
            return;
        }
        kernel::messageLine("plotArray(Amat[:,1],Amat[:,2],-1);");
        kernel::messageLine("");
        endSearch();
    }

    void endSearch() {
        for (int j = 1; j <= n_; ++j) {
            x_(j) = w3_(j);
            f_(j) = w4_(j);
        }
        s(kDiagSearch) = 0;
        finish(s(kPendingInfo), s(kKeepResidual) == 0);
    }

    // ---- a stop asked for at the console

    // Brings x and fvec (scaled) back to the iterate that the request left.
    void restoreIterate() {
        const int c = code_;
        const int base = c > kFailed ? c - kFailed : c;
        if (base == kTrialPoint || inRange(base, 11, 19) || base == kSearchPoint) {
            for (int j = 1; j <= n_; ++j) {
                x_(j) = w3_(j);
                f_(j) = w4_(j);
            }
        } else if (base == kSignPoint) {
            x_(1) = w3_(1);
            f_(1) = w4_(1);
        } else if (base == kDifferencePoint) {
            const int msum = ml_ + mu_ + 1;
            const int column = s(kJacSavedInts);
            if (msum < n_) {
                for (int j = column; j <= n_; j += msum) x_(j) = w3_(j);
            } else if (inRange(column, 1, n_)) {
                x_(column) = d(kJacSaved);
            }
            for (int i = 1; i <= n_; ++i) f_(i) = w4_(i);
            scaleResidual();
        } else {
            scaleResidual();
        }
    }

    void consoleStop() {
        restoreIterate();
        s(kPendingInfo) = 5;
        s(kKeepResidual) = 0;
        s(kNfev) = -1;
        startSearch(true);
    }

    int& ido_;
    int code_ = 0;
    int mode_;
    int n_;
    base::Vec1<double> x_;
    base::Vec1<double> f_;
    base::Mat1<double> fjac_;
    double* fjacData_;
    int ldfjac_;
    double xtol_;
    double tolc_;
    int maxfev_;
    int ml_;
    int mu_;
    const double* nominal_;
    base::Vec1<double> diag_;
    base::Vec1<double> rscale_;
    double factor_;
    int& info_;
    base::Vec1<double> R_;
    int lr_;
    base::Vec1<double> qtf_;
    base::Vec1<double> p_;
    base::Vec1<double> w3_;
    base::Vec1<double> w4_;
    base::Vec1<double> w5_;
    int firstJacobianGiven_;
    double* d_;
    int* s_;
    const char* const* names_;
    int* P_;
    int flags_;
    int forceNewton_;
    bool debug_;
    bool verbose_;
};

}  // namespace

ConsolePoll setConsolePoll(ConsolePoll poll) {
    ConsolePoll old = processState().poll;
    processState().poll = poll != nullptr ? poll : &defaultPoll;
    return old;
}

int* staticQorNLState() { return processState().staticState; }

int QorNLIterate(int* ido, int mode, int n, double* x, double* fvec, double* fjac, int ldfjac,
                 double xtol, double tolc, int maxfev, int ml, int mu, const double* nominal,
                 double* diag, double* rscale, double factor, int* info, int* nfev, int* njev,
                 double* R, int lr, double* wa1, double* wa2, double* wa3, double* wa4, double* wa5,
                 int firstJacobianGiven, double* persistent, int* state, const char* const* names,
                 int* P, int flags, int forceNewton) {
    if (ido == nullptr || info == nullptr || persistent == nullptr || state == nullptr) return 0;
    Iteration it{ido,        mode,   n,       x,    fvec,
                 fjac,       ldfjac, xtol,    tolc, maxfev,
                 ml,         mu,     nominal, diag, rscale,
                 factor,     info,   R,       lr,   wa1,
                 wa2,        wa3,    wa4,     wa5,  firstJacobianGiven,
                 persistent, state,  names,   P,    flags,
                 forceNewton};
    it.run();
    if (nfev != nullptr) *nfev = state[kNfev];
    if (njev != nullptr) *njev = state[kNjev];
    return state[kJeval];
}

}  // namespace solvers::detail
