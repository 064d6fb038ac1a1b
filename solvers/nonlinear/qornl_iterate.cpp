// QorNL's iteration: the entry of a call, the dispatch of the caller's
// answer, the start of a solve and the evaluations at the iterate.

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

namespace {

// Turns each call into one move of a state machine: run decides whether the code starts or
// continues a solve, lets the console poll interrupt, and hands the answer to dispatch, which
// routes it to the handler for the point just evaluated. A handler asks for the next evaluation
// through request or ends the solve with an INFO. The Iteration object lives for one call, so
// progress crosses calls only in the caller's arrays. A new solve passes through start and
// evaluateAtX, which lead to a factorization, a Jacobian request or, when resuming, straight to a
// step.
int defaultPoll(int nfev, int n, const double* x, const char* const* names) {
    return kernel::dsConsolePollIfPending(nfev, n, x, names);
}

// The state record has room for the 20 persistent ints but not for a pivot permutation.
struct QorNLProcessState {
    ConsolePoll poll = &defaultPoll;
    int staticState[kQorNLStateInts] = {};
};

QorNLProcessState& processState() {
    static QorNLProcessState s;
    return s;
}

}  // namespace

void Iteration::run() {
    code_ = ido_;
    if (!resumesSolve(code_)) {
        code_ = starting(code_);
        initializeSolve();
    }
    // The arrays of a starting call are not validated yet, and the poll is given x. Initialization
    // has already run, so the poll sees zero evaluations instead of the count of an earlier solve.
    if (arraysUsable() && processState().poll(s_[kNfev], n_, x_.data(), names_) != 0) {
        consoleStop();
        return;
    }
    dispatch();
}

// A positive code that continues the solve under way; every other value
// starts a new one.
bool Iteration::resumesSolve(int code) {
    // The gaps matter: 7 or 107 is no continuation, so it would reset the counters and begin a new
    // solve.
    return inRange(code, 1, 6) || inRange(code, 11, 19) || code == kHalvingPoint ||
           inRange(code, 101, 106) || inRange(code, 111, 119) || code == 188;
}

bool Iteration::arraysUsable() const {
    return n_ >= 1 && x_.data() != nullptr && f_.data() != nullptr && fjacData_ != nullptr &&
           diag_.data() != nullptr && rscale_.data() != nullptr && R_.data() != nullptr &&
           qtf_.data() != nullptr && p_.data() != nullptr && w3_.data() != nullptr &&
           w4_.data() != nullptr && w5_.data() != nullptr;
}

// Call entry of a starting call.
void Iteration::initializeSolve() {
    // Runs before improperInput has seen the arguments, hence the null tests on rscale and p
    // below.
    s(kNfev) = s(kNjev) = 0;
    for (int k = kActred; k <= kStartResidual; ++k) d(k) = 0.0;
    s(kIter) = s(kNcfail) = s(kNcsuc) = s(kNslow1) = s(kNslow2) = 0;
    s(kPerturbIndex) = s(kBracket) = 0;
    s(kDiagSearch) = s(kPendingInfo) = 0;
    s(kKeepResidual) = 0;
    s(kJeval) = 0;
    s(kConvergenceCheck) = 0;
    d(kLastStep) = 0.0;
    if (!resuming()) {
        // A resumed solve keeps its stored row scales, because evaluateAtX applies them to the new
        // residual before multiplying by the stored Q.
        if (rscale_.data() != nullptr)
            for (int i = 1; i <= n_; ++i) rscale_(i) = 1.0;
    } else if (code_ < -30) {
        // Folds -31 to -40 onto -21 to -30, so -33 continues as -23. For n = 1 the flag stays
        // clear, since the same bit there means that a negative residual was seen.
        code_ += 10;
        if (n_ != 1) s(kBracket) = 1;
    }
    // A search after a failure before any step must see no step at all.
    if (p_.data() != nullptr)
        for (int i = 1; i <= n_; ++i) p_(i) = 0.0;
}

void Iteration::dispatch() {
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
        // Differences replace a Jacobian the caller could not evaluate; kNjev does not count the
        // failed attempt.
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
        // The largest double stands in for the missing norm, so the decision compares against the
        // worst value and not a stale one.
        d(kFnorm) = kLargest;
        halvingDecision();
    } else {
        start();
    }
}

void Iteration::request(int code) {
    ido_ = code;
    info_ = kInfoUnderWay;
}

void Iteration::finish(int info, bool unscale) {
    info_ = info;
    if (unscale)
        for (int i = 1; i <= n_; ++i) f_(i) /= rscale_(i);
    ido_ = 0;
}

// Ends the solve; a failure under the debug flag first walks the
// diagnostic search along the failed step.
void Iteration::end(int info, bool unscale) {
    if (info != kInfoConverged && debug_) {
        // The search needs more evaluations from the caller, so INFO and the unscaling choice wait
        // in the persistent state.
        s(kPendingInfo) = info;
        s(kKeepResidual) = unscale ? 0 : 1;
        startSearch(false);
        return;
    }
    finish(info, unscale);
}

// Works in place, so scaling twice without unscaleResidual between would apply the factors twice.
void Iteration::scaleResidual() {
    for (int i = 1; i <= n_; ++i) f_(i) *= rscale_(i);
}

void Iteration::unscaleResidual() {
    for (int i = 1; i <= n_; ++i) f_(i) /= rscale_(i);
}

void Iteration::start() {
    s(kNfev) = s(kNjev) = 0;
    // Preset so that a rejected input only has to clear the request code.
    info_ = kInfoImproper;
    if (improperInput()) {
        ido_ = 0;
        return;
    }
    s(kIter) = 1;
    s(kNcsuc) = s(kNcfail) = s(kNslow1) = s(kNslow2) = 0;
    info_ = kInfoUnderWay;
    s(kFirstJacobian) = 1;
    d(kStartSize) = 0.0;
    // For x = (-3, 2) this stores 3. A NaN element is passed over, because std::max keeps its
    // first argument when the comparison is false.
    for (int j = 1; j <= n_; ++j) d(kStartSize) = std::max(d(kStartSize), std::fabs(x_(j)));
    // These codes bring f(x) along in fvec; it counts as one evaluation and is not requested
    // again.
    if (inRange(code_, -40, -10)) {
        ++s(kNfev);
        evaluateAtX();
        return;
    }
    request(kEvaluate);
}

bool Iteration::improperInput() const {
    // The packed length needs 64 bits: at n = 46341 the product n(n + 1) is 2147534622, beyond the
    // int limit of 2147483647.
    if ((mode_ != 1 && mode_ != 2) || n_ <= 0 || xtol_ < 0.0 || maxfev_ <= 0 || ml_ < 0 ||
        mu_ < 0 || factor_ <= 0.0 || ldfjac_ < n_ ||
        static_cast<long long>(lr_) < static_cast<long long>(n_) * (n_ + 1) / 2)
        return true;
    if (!arraysUsable()) return true;
    // The negated comparison rejects NaN along with zero and negative values.
    if (nominal_ != nullptr)
        for (int j = 1; j <= n_; ++j)
            if (!(nominal_[j - 1] > 0.0)) return true;
    return false;
}

// Keeps the latest point of each sign. After f(2) = -1 and f(5) = 3 both flags are set and the
// ends are 2 and 5; a zero or NaN residual changes nothing.
void Iteration::bookkeeping(double xv, double fv) {
    if (fv < 0.0) {
        d(kLastNegative) = xv;
        s(kBracket) |= kBracketNegative;
    } else if (fv > 0.0) {
        d(kLastPositive) = xv;
        s(kBracket) |= kBracketPositive;
    }
}

// fvec holds the unscaled f(x) here.
void Iteration::evaluateAtX() {
    // Must precede scaleResidual, as the start norm is kept unscaled.
    if (s(kFirstJacobian) != 0) d(kStartResidual) = residualNorm();
    if (n_ == 1) bookkeeping(x_(1), f_(1));
    s(kJeval) = 1;
    // On resuming, fjac holds Q, so the loop forms Q^T f for the new residual and no Jacobian is
    // needed.
    if (inRange(code_, -30, -20)) {
        scaleResidual();
        d(kFnorm) = residualNorm();
        for (int j = 1; j <= n_; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= n_; ++i) sum += fjac_(i, j) * f_(i);
            qtf_(j) = sum;
        }
        // initializeSolve cleared the radius, so a resumed solve begins with factor_ and not with
        // its former radius.
        d(kDelta) = factor_;
        // -20 becomes 2, -21 to -29 become 11 to 19, and -30 becomes 20.
        code_ = code_ == -20 ? kJacobian : -code_ - 10;
        step();
        return;
    }
    // A perturbation index of -1 moves even a type 1 solve to differences.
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
        // -12 becomes 11 for one step, and -19 becomes 18 for eight.
        code_ = -code_ - 1;
        ++s(kNjev);
        factorize();
    } else {
        request(kJacobian);
    }
}

ConsolePoll setConsolePoll(ConsolePoll poll) {
    ConsolePoll old = processState().poll;
    // Null maps to the default, so run can call the hook without testing it.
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
    // These four are dereferenced on every path; other null arrays are left to improperInput on a
    // starting call.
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
