// The DAE root check RPDAB2: the root locator driven from the BDF history of
// the DASSL family.

#include "integrators/dae/dae_root_check.h"

#include <algorithm>
#include <cmath>

#include "base/one_based.h"
#include "integrators/dae/dassl_core.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

// The check's tolerances: HMIN = (|H| + |TN|) UROUND kRootTolerance, and a
// trial point within kSnapFactor max(|TN|, |TOUT|) of TOUT snaps onto it.
constexpr double kRootTolerance = 100.0;
constexpr double kSnapFactor = 6.0e-14;

// The state one RPDAB2 call works with.
class RootCheck {
public:
    RootCheck(int* ctx, kernel::IndicatorFn g, int ng, const int* neq, double* tn, double* y,
              double* yp, double* phi, double* psi, const int* kold, double* rpar, int* ipar)
        : ctx_(ctx), g_(g), ng_(ng), neq_(neq), tn_(tn), y_(y), yp_(yp), phi_(phi), psi_(psi),
          kold_(kold), rpar_(rpar), ipar_(ipar) {}

    // G sees whatever Y holds, so Y has to be brought to time t first, by interpolate,
    // shiftAlongDerivative or solutionAtTn. G gets a copy of the time and cannot alter the
    // caller's.
    bool evaluate(double t, double* out) {
        double tt = t;
        return g_(ctx_, &tt, y_, out, rpar_, ipar_) == 0;
    }
    void interpolate(double t) {
        double xout = t;
        DDATRP(tn_, &xout, y_, yp_, neq_, kold_, phi_, psi_);
    }
    // Y := Y + (step/H) PHI(., 2): the first-order move off a zero at T0.
    void shiftAlongDerivative(double step, double h) {
        // PHI is stored in columns of NEQ values, so its second column starts NEQ after the first.
        // YP keeps its earlier value, and h must not be zero.
        const double f = step / h;
        const double* phi2 = phi_ + *neq_;
        for (int i = 0; i < *neq_; ++i) y_[i] += f * phi2[i];
    }
    // The first column of PHI is the solution at TN, so no interpolation is needed; YP is left
    // unchanged.
    void solutionAtTn() { std::copy(phi_, phi_ + *neq_, y_); }
    // One failure sets status 1, and the next success turns it into 2, not 0. Only the locator
    // clears it again, when it sees a counted change.
    void updateStatus(bool ok, int& status) const {
        if (!ok)
            status = kRootEvalFailed;
        else if (status != kRootEvalOk)
            status = kRootEvalRecovered;
    }
    int ng() const { return ng_; }

private:
    int* ctx_;
    kernel::IndicatorFn g_;
    int ng_;
    const int* neq_;
    double* tn_;
    double* y_;
    double* yp_;
    double* phi_;
    double* psi_;
    const int* kold_;
    double* rpar_;
    int* ipar_;
};

bool anyZero(int ng, const double* g) {
    return std::any_of(g, g + ng, [](double v) { return std::fabs(v) <= 0.0; });
}

void setCrossingSearch(const RootCheckRun& run, int value) {
    kernel::setRunFlagIn(run.runFlags, kernel::runflag::kRootCheck, value);
}

}  // namespace

RootCheckRun rootCheckRun(const kernel::IntegratorCall& call, bool notesEvaluation) {
    return {kernel::modelFormOf(call) != 0,
            notesEvaluation ? call.services.rootCheckEvaluation : nullptr, call.runFlags};
}

int RPDAB2(const int* JOB, int* CTX, kernel::IndicatorFn G, const int* NG, const int* NEQ,
           double* TN, double* TOUT, double* Y, double* YP, double* PHI, double* PSI,
           const int* KOLD, double* G0, double* G1, double* GX, const int* JCROSS, int* JROOT,
           int* IRT, const double* UROUND, const int* INFO3, double* RWORK, int* IWORK,
           double* RPAR, int* IPAR, const RootCheckRun& RUN) {
    const int ng = std::max(*NG, 0);
    base::Vec1<double> rwork{RWORK, kRwRootX2};
    base::Vec1<int> iwork{IWORK, kIwRootImax};
    RootCheck check(CTX, G, ng, NEQ, TN, Y, YP, PHI, PSI, KOLD, RPAR, IPAR);
    const double h = PSI[0];
    const double tn = *TN;
    // A reference into RWORK: moving t0 below also moves the left end that the next check starts
    // from.
    double& t0 = rwork(kRwRootT0);
    int& nge = iwork(kIwRootNge);
    *IRT = kRootNoRoot;
    std::fill(JROOT, JROOT + ng, 0);
    // The tolerance follows the rounding error of the time: |H| = 0.5 and |TN| = 1.5 give 200
    // UROUND.
    const double hmin = (std::fabs(h) + std::fabs(tn)) * *UROUND * kRootTolerance;
    const double touttol = kSnapFactor * std::max(std::fabs(tn), std::fabs(*TOUT));
    const double temp = h >= 0.0 ? hmin : -hmin;
    const bool dae = RUN.daeForm;
    // DASSL's model gets one extra evaluation per time: the output point at
    // the same time skips its own.
    auto endOfCheck = [&RUN](double x) {
        if (RUN.endEvaluation != nullptr) RUN.endEvaluation(x);
    };
    auto fatal = [&]() {
        kernel::traceRoutine("RPDAB2", 6);
        return 1;
    };

    const int job = *JOB;
    // A zero at the very start is not reported as a root. The left end moves by one tolerance in
    // the direction of integration, and G0 is taken there; only a second zero is an error.
    if (job != kRootCheckContinue && job != kRootCheckStep) {
        check.interpolate(t0);
        if (!check.evaluate(t0, G0)) return fatal();
        nge = 1;
        if (!anyZero(ng, G0)) return 0;
        t0 += temp;
        check.shiftAlongDerivative(temp, h);
        if (!check.evaluate(t0, G0)) return fatal();
        ++nge;
        if (anyZero(ng, G0)) *IRT = kRootTooNearStart;
        return 0;
    }

    if (job == kRootCheckContinue) {
        // After a return at a root, G0 would still show that root. Its zero is stepped over here,
        // so that the same root is not found again.
        if (iwork(kIwRootFound) == 1) {
            check.interpolate(t0);
            if (!check.evaluate(t0, G0)) return fatal();
            ++nge;
            if (anyZero(ng, G0)) {
                // If the moved T0 is still short of TN, the history is interpolated there; at TN
                // or beyond it, Y is moved to first order from its value at the old T0.
                t0 += temp;
                if ((t0 - tn) * h >= 0.0)
                    check.shiftAlongDerivative(temp, h);
                else
                    check.interpolate(t0);
                if (!check.evaluate(t0, G0)) return fatal();
                ++nge;
                // A function that is still zero one tolerance further on is returned as a root at
                // once, without a search.
                bool found = false;
                for (int i = 0; i < ng; ++i)
                    if (std::fabs(G0[i]) <= 0.0) {
                        JROOT[i] = 1;
                        found = true;
                    }
                if (found) {
                    *IRT = kRootAtT0;
                    return 0;
                }
            }
        }
        // No step since the latest return: nothing new to search.
        if (tn == rwork(kRwRootTlast)) {
            endOfCheck(tn);
            return 0;
        }
    }

    // The interval (T0, T1]: to the step's end, or to TOUT inside the step.
    double t1 = tn;
    // Multiplying by H makes the test hold in both directions: with TN = 2, H = 0.5 and TOUT = 1.8
    // the product is negative, so the search ends at 1.8. Intermediate output mode searches the
    // whole step.
    if (*INFO3 == 1 || (*TOUT - tn) * h >= 0.0) {
        check.solutionAtTn();
        if (dae) setCrossingSearch(RUN, 0);
    } else {
        t1 = *TOUT;
        // T0 has already reached TOUT, so the interval is empty.
        if ((t1 - t0) * h <= 0.0) {
            endOfCheck(t0);
            return 0;
        }
        check.interpolate(t1);
    }
    int status = kRootEvalOk;
    // Unlike at T0, a failure here is not fatal: it goes into the status, and the locator retreats
    // from this end.
    check.updateStatus(check.evaluate(t1, G1), status);

    bool firstRequest = true;
    bool noTrial = true;
    int jflag = kRootStart;
    double x0 = t0;
    double x1 = t1;
    double x = t1;
    for (;;) {
        // Counts the evaluation made just before this pass: G1 the first time, later the repeated
        // right end or a trial point.
        ++nge;
        DROOTS(&ng, &hmin, &jflag, &x0, &x1, G0, G1, GX, &x, JCROSS, JROOT, &iwork(kIwRootImax),
               &iwork(kIwRootLast), &rwork(kRwRootAlpha), &rwork(kRwRootX2), &touttol, TOUT,
               &status);
        if (jflag > kRootEvaluate) break;
        if (dae && firstRequest) {
            // The model evaluates the right end again in crossing-search mode.
            firstRequest = false;
            // Y still belongs to T1, since no trial point has been interpolated yet. The new G1
            // may change the signs, so the locator starts over; its first call left X0, X1 and G0
            // as they were.
            setCrossingSearch(RUN, 1);
            check.updateStatus(check.evaluate(t1, G1), status);
            jflag = kRootStart;
            continue;
        }
        if (dae) noTrial = false;
        // Y must be at the trial time before G is evaluated there.
        check.interpolate(x);
        check.updateStatus(check.evaluate(x, GX), status);
    }

    // The flag is cleared only when no trial point was evaluated; otherwise it keeps the value set
    // for the search.
    if (dae && noTrial) setCrossingSearch(RUN, 0);
    // The end of this search and its values become the left end of the next one, so successive
    // checks join without a gap.
    t0 = x;
    std::copy(GX, GX + ng, G0);
    if (jflag == kRootNone) {
        // With a failure behind it the check ends without the extra model evaluation.
        if (status == kRootEvalOk) endOfCheck(x);
        return 0;
    }
    // The latest trial point need not be the root: when it became the left end, X is the right
    // one. Y and YP are therefore interpolated again at X.
    check.interpolate(x);
    *IRT = kRootAtT0;
    // Here the search stopped for lack of a change after failures, so X is the last evaluable
    // point, not a root.
    if (status == kRootEvalRecovered) {
        *IRT = kRootLastEvaluable;
        return 0;
    }
    if (status == kRootEvalOk) endOfCheck(x);
    return 0;
}

}  // namespace integrators
