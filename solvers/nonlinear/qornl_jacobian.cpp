// QorNL's iteration: the difference Jacobian, the row scaling, the factors
// and the escape from a singular Jacobian.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/text_c.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "kernel/run/console.h"
#include "numerics/numeric_base.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/nonlinear/qornl_impl.h"
#include "solvers/nonlinear/qornl_iteration.h"
#include "solvers/printers.h"

namespace solvers::detail {

void Iteration::differenceStep(int status) {
    // Central differences cost two points a column: none that would carry
    // the solve past its limit by more than a forward Jacobian.
    const int central = s(kNslow2) > 5 && s(kNfev) + n_ <= maxfev_ ? 1 : 0;
    s(kJacStatus) = status;
    // Without nominal values the increments follow the system's size at x:
    // unknowns far below 1 moved by 1.5e-8 would give no derivative.
    fdjacRev(&s(kJacStatus), &n_, x_.data(), f_.data(), fjacData_, &ldfjac_, &ml_, &mu_,
             nominal_, w4_.data(), w3_.data(), &d(kJacSaved), &s(kJacSavedInts), central,
             debug_ ? 1 : 0, names_, mode_ == 1 ? 1 : 0, unitAtX());
    // Every point asked for counts: central differences take two a column.
    if (s(kJacStatus) == kJacEvaluated) {
        ++s(kNfev);
        request(kDifferencePoint);
    } else if (s(kJacStatus) == kJacDone) {
        factorize();
    } else {
        if (debug_) kernel::messageLine("Cannot evaluate numeric Jacobian");
        scaleResidual();
        end(4);
    }
}

void Iteration::continueDifferenceJacobian(bool failed) {
    differenceStep(failed ? kJacFailed : kJacEvaluated);
}

void Iteration::factorize() {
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

bool Iteration::derivativeSignChanged() {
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
int Iteration::scaleRows() {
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

bool Iteration::singularHandling(int z, int zeroRows) {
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
void Iteration::halving() {
    ++s(kNfev);
    // The halving counts against the limit like the search before it; fvec
    // holds f at x, unscaled.
    if (s(kNfev) >= maxfev_) {
        end(2, false);
        return;
    }
    for (int i = 1; i <= n_; ++i) qtf_(i) = rscale_(i) * f_(i);
    d(kFnorm) = normOrLargest(n_, qtf_.data());
    halvingDecision();
}

void Iteration::halvingDecision() {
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
void Iteration::completeFactorization() {
    storeFactorization();
    step();
}

void Iteration::storeFactorization() {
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

}  // namespace solvers::detail
