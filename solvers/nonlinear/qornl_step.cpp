// QorNL's iteration: the dogleg step, bisection for one equation, the
// step's acceptance, the root and termination tests and Broyden's update.

#include <algorithm>
#include <cfloat>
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

bool Iteration::bracketComplete() const {
    return n_ == 1 && (s_[kBracket] & (kBracketNegative | kBracketPositive)) ==
                          (kBracketNegative | kBracketPositive);
}

void Iteration::step() {
    const int force = forceNewton_ != 0 && s(kNslow1) < 5 ? 1 : 0;
    dogleg(&n_, R_.data(), &lr_, diag_.data(), qtf_.data(), &d(kDelta), p_.data(), w3_.data(),
           w4_.data(), P_, force);
    for (int j = 1; j <= n_; ++j) p_(j) = -p_(j);
    if (n_ == 1) bisection();

    for (int j = 1; j <= n_; ++j) w5_(j) = diag_(j) * p_(j);
    d(kPnorm) = finiteNorm(n_, w5_.data());
    // Only whole Newton steps tell the rate at which the steps shrink; the
    // trust region's radius sets the others.
    s(kFullStep) = d(kPnorm) < d(kDelta) ? 1 : 0;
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

void Iteration::bisection() {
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
void Iteration::trialResidual(bool failed) {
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
}

void Iteration::updateRadius() {
    const double fnorm = d(kFnorm);
    const double fnorm1 = d(kFnorm1);
    const double pnorm = d(kPnorm);
    const double prered = d(kPrered);
    const double ratio = d(kRatio);
    double& delta = d(kDelta);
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

void Iteration::followAcceptedResidual() {
    for (int j = 1; j <= n_; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * f_(i);
        qtf_(j) = sum;
    }
}

void Iteration::evaluateStep(bool failed) {
    trialResidual(failed);
    const double fnorm = d(kFnorm);
    const double fnorm1 = d(kFnorm1);
    double& pnorm = d(kPnorm);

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
    d(kTemp) = numerics::safeNorm2(n_, w5_.data());
    prered = d(kTemp) < fnorm ? 1.0 - (d(kTemp) / fnorm) * (d(kTemp) / fnorm) : 0.0;
    ratio = prered > 0.0 ? actred / prered : 0.0;

    if (!acceptAtOnce) updateRadius();

    const bool accepted = !failed && (acceptAtOnce || ratio >= 1e-4);
    if (accepted) {
        for (int j = 1; j <= n_; ++j) {
            x_(j) = w3_(j);
            f_(j) = w4_(j);
        }
        d(kFnorm) = fnorm1;
        const double step = s(kFullStep) != 0 ? stepAtX() : 0.0;
        d(kLastRate) = step > 0.0 && d(kLastStep) > 0.0 ? step / d(kLastStep) : 0.0;
        d(kLastStep) = step;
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
        followAcceptedResidual();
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
constexpr double kHiddenRowShare = 1e-6;

bool Iteration::isRootAtX(double tol, bool accepted) {
    const bool ownJacobian = s(kJeval) != 0 && !accepted;
    const double unscaled = unscaledNorm();
    if ((!ownJacobian || quotientAcrossSignChange() || stepContradictsModel()) && unscaled > tol)
        return false;
    // Factors from the point before judge x only when the step from there
    // is within tol in the measure of x, and factors from elsewhere only
    // when their row scales do not hide the largest residual: in equations
    // of a tiny unit every residual is small, and a row that weighs a
    // millionth of the others is not seen at any tolerance.
    if (accepted && stepAtX() > tol) return false;
    if (!ownJacobian && rowScaleHidesResidual(std::max(tol, kHiddenRowShare))) return false;
    return newtonStepWithin(tol) && notAboveStart(unscaled);
}

// The residual's largest row, in the caller's units, weighs less than tol
// against the others in the scaled residual: whether it is small then rests
// on row scales from the point where the factors were formed (a row whose
// derivatives have fallen by as much since would pass unseen).
bool Iteration::rowScaleHidesResidual(double tol) const {
    int worst = 1;
    double largestScale = 0.0;
    for (int i = 1; i <= n_; ++i) {
        if (std::fabs(f_(i) / rscale_(i)) > std::fabs(f_(worst) / rscale_(worst))) worst = i;
        largestScale = std::max(largestScale, rscale_(i));
    }
    return rscale_(worst) < tol * largestScale;
}

// One equation whose sign change has been seen, scaled by a difference
// quotient: across a jump of f that quotient is no derivative, and the
// scale it gives hides a residual that is not small at all.
bool Iteration::quotientAcrossSignChange() const {
    return n_ == 1 && bracketComplete() && (mode_ == 2 || s_[kPerturbIndex] == -1);
}

// The same with a Jacobian from the caller: the step just taken, longer
// than rounding, failed where its linear model promised a decrease. A
// jump of f looks so, whatever Jacobian the caller gives for it.
bool Iteration::stepContradictsModel() const {
    return n_ == 1 && bracketComplete() && d_[kRatio] < 0.1 && d_[kPnorm] > 100.0 * kEpsilon;
}

// The norm of the residual without its row scales (fvec holds it scaled);
// wa3 is free wherever a convergence test runs.
double Iteration::unscaledNorm() {
    for (int i = 1; i <= n_; ++i) w3_(i) = f_(i) / rscale_(i);
    return normOrLargest(n_, w3_.data());
}

// Whether the Newton step from x with the current factors, R^-1 Q^T fvec,
// is within tol in the variable scaling diag. Row scales cancel in it. A
// zero pivot with a nonzero right-hand side: no step reaches a root. wa3
// holds the step.
bool Iteration::newtonStepWithin(double tol) {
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
    return finiteNorm(n_, w3_.data()) <= tol && stepWithinAtX(tol);
}

// diag is the scaling of an earlier point; the step must also be within tol
// measured at x itself. wa3 holds the step in the scaling diag.
bool Iteration::stepWithinAtX(double tol) {
    const double unit = unitAtX();
    const double typical = typicalColumn();
    for (int j = 1; j <= n_; ++j) {
        const int k = position(j);
        w3_(j) = (w3_(j) / diag_(k)) / sizeAtX(k, unit * columnShare(j, typical));
    }
    const double next = finiteNorm(n_, w3_.data());
    if (next > tol) return false;
    // Near a singular root the steps shrink only linearly, and the distance
    // left is the sum of all steps still to come: next / (1 - rate) with the
    // rate of the last steps to the next (a new Jacobian's first step says
    // nothing of the rate alone). Steps that do not shrink bound nothing.
    const double last = d_[kLastStep];
    if (!(last > 0.0) || next == 0.0) return true;
    const double rate = std::max(next / last, d_[kLastRate]);
    slowSteps_ = rate >= 1.0 || next / (1.0 - rate) > tol;
    return !slowSteps_;
}

// The step p just taken, measured at the point x it reached; wa3 is free
// once the step is accepted and wherever a convergence test runs.
double Iteration::stepAtX() {
    const double unit = unitAtX();
    const double typical = typicalColumn();
    for (int j = 1; j <= n_; ++j) {
        const int k = position(j);
        w3_(k) = p_(k) / sizeAtX(k, unit * columnShare(j, typical));
    }
    return finiteNorm(n_, w3_.data());
}

// The length of column j (a position) of R, which is that of the row-scaled
// Jacobian's column: an unknown whose column is far longer than the
// others' is far smaller in its own units.
double Iteration::columnLength(int j) const {
    double sum = 0.0;
    int l = j;  // R(1, j)
    for (int i = 1; i <= j; ++i) {
        sum += R_(l) * R_(l);
        l += n_ - i;
    }
    return std::sqrt(sum);
}

// The geometric mean of the nonzero column lengths; 0 (no shrinking) where
// nominal values give the units.
double Iteration::typicalColumn() const {
    if (nominal_ != nullptr) return 0.0;
    double logSum = 0.0;
    int count = 0;
    for (int j = 1; j <= n_; ++j) {
        const double c = columnLength(j);
        if (c > 0.0 && std::isfinite(c)) {
            logSum += std::log(c);
            ++count;
        }
    }
    return count > 0 ? std::exp(logSum / count) : 0.0;
}

// Without nominal values the floor of an unknown near 0 is the system's
// unit, shrunk for an unknown whose column is longer than the typical one.
double Iteration::columnShare(int j, double typical) const {
    if (!(typical > 0.0)) return 1.0;
    const double c = columnLength(j);
    return c > typical && std::isfinite(c) ? typical / c : 1.0;
}

// Without nominal values the scaling 1/(|x| + 1) would take the step of
// small unknowns as absolute, and any step of unknowns far below 1 would
// pass: they are measured by their own magnitude then, or by the system's
// (the point's, or a tenth of the start's) where they are near 0, never by
// more than 1. A start far out from the root would loosen the test by as
// much, hence the tenth.
double Iteration::unitAtX() const {
    if (nominal_ != nullptr) return 0.0;
    double size = 0.1 * d_[kStartSize];
    for (int k = 1; k <= n_; ++k) size = std::max(size, std::fabs(x_(k)));
    return std::min(1.0, size);
}

// A point and start all 0 leave the smallest positive double.
double Iteration::sizeAtX(int j, double unit) const {
    const double own = nominal_ != nullptr ? nominal_[j - 1] : unit;
    return std::max(std::fabs(x_(j)) + own, DBL_TRUE_MIN);
}

// Returns true when the solve ended, or when a new Jacobian at x is to
// confirm that it has converged.
bool Iteration::terminationTests(bool accepted) {
    slowSteps_ = false;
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
        // With the Jacobian of x at hand, or with steps that are within tol
        // but shrink too slowly to bound the distance left, the iteration
        // goes on; else a new Jacobian at x confirms the point or goes on
        // from there.
        if ((s(kJeval) != 0 && !accepted) || slowSteps_) return false;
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
void Iteration::broydenUpdate(bool accepted) {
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

}  // namespace solvers::detail
