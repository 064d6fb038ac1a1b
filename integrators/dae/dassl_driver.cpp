// The DASSL driver: argument checks, work-array partition, first step size,
// the stepping loop with its stop tests, the event query and the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "integrators/common/input_errors.h"
#include "integrators/common/root_locator.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dae_root_check.h"
#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/idassl.h"
#include "integrators/dae/idassl_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

namespace {

namespace idid = kernel::idid;
namespace info = kernel::info;
namespace options = kernel::options;
namespace request = kernel::request;
namespace rpderr = kernel::rpderr;
namespace start = kernel::start;
namespace stats = kernel::stats;

constexpr int kStepsPerCall = 500;
constexpr double kUround = 1.0e-14;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// The inline arguments of an RPDAA1I call.
struct InlineArgs {
    kernel::InlineResidualFn FI = nullptr;
    int nint = 0;
};

// The three drivers: RPDAA1, RPDAB1 (root functions), RPDAA1I (inline work).
enum class DasslForm { kPlain, kRoots, kInline };

// One call of a DASSL driver, step by step. Every value kept between calls
// lives in RWORK and IWORK; this record lives for the call only. The form is
// fixed at compile time: the plain driver, called on every step of a run,
// asks for none of the others' work; kOneEquation: the plain driver with
// NEQ = 1 (a model's placeholder state), whose loops over the components are
// one pass.
template <DasslForm kForm, bool kOneEquation = false>
class DasslCall {
    static constexpr bool kRoots = kForm == DasslForm::kRoots;
    static constexpr bool kInline = kForm == DasslForm::kInline;

public:
    // The call's own record (its indicator functions for the form with
    // roots) and the inline form's arguments (null for the others) are read in
    // place; IDASSL's has NEQ at DIMS(1).
    DasslCall(const char* tag, const kernel::IntegratorCall& call,
              const InlineArgs* inlineArgs = nullptr)
        : tag_(tag), a_(call), inline_(inlineArgs), model_(dasslMatrixModel(call)) {
        if constexpr (kRoots) ng_ = *call.NG;
    }

    int run();

private:
    // --- returns
    int fatalReturn() {
        kernel::traceRoutine(tag_, 6);
        info_(info::kStart) = start::kFailed;
        *a_.IDID = idid::kRefused;
        return 1;
    }
    int refuse(int number, std::initializer_list<double> doubles, std::initializer_list<int> ints) {
        reportIllegalInput(number, doubles, ints);
        return fatalReturn();
    }
    void statistics() {
        stats_(stats::kLastOrder) = iwork_(kIwKOld);
        stats_(stats::kNextOrder) = iwork_(kIwK);
        stats_(stats::kEvaluations) = iwork_(kIwResiduals);
        stats_(stats::kJacobians) = iwork_(kIwJacobians);
        stats_(stats::kSteps) = iwork_(kIwSteps);
        stats_(stats::kErrorTestFailures) = iwork_(kIwErrorFails);
        stats_(stats::kCorrectorFailures) = iwork_(kIwCorrectorFails);
        options_(options::kLastStep) = rwork_(kRwHold);
        options_(options::kNextStep) = rwork_(kRwH);
        options_(options::kTime) = rwork_(kRwTn);
        if (kRoots) {
            rwork_(kRwRootTlast) = *a_.T;
            stats_(stats::kIndicatorEvaluations) = iwork_(kIwRootNge);
        }
    }
    int errorReturn() {
        info_(info::kStart) = start::kFailed;
        *a_.T = w_.tn;
        rwork_(kRwTn) = w_.tn;
        rwork_(kRwH) = w_.h;
        statistics();
        return 0;
    }
    // IDID 1, 2, 3, 4, 5 or 14; the event query only for IDID <= 3. Result 1
    // when the query failed fatally.
    int regularReturn() {
        rwork_(kRwTn) = w_.tn;
        rwork_(kRwH) = w_.h;
        if (*a_.IDID <= idid::kToutReached && info_(info::kStopAtEvents) == 1) {
            iwork_(kIwEventCheckPending) = 0;
            int ires = 0;
            ctx_[request::kAccepted] = 1;
            if (a_.residual(ctx_, a_.T, a_.Y, a_.YPRIME, w_.delta, &ires, a_.RPAR, a_.IPAR) == 1)
                return fatalReturn();
            if (ctx_[request::kAccepted] == 1) *a_.IDID = idid::kEventStop;
        }
        statistics();
        return 0;
    }
    int returnAt(double xout, int idid) {
        interpolate(xout);
        *a_.T = xout;
        *a_.IDID = idid;
        return regularReturn();
    }
    // At the root T0 the check has left Y there and YPRIME's interpolation in E.
    int rootReturn(int irt) {
        iwork_(kIwRootFound) = 1;
        *a_.IDID = irt == kRootLastEvaluable ? idid::kRootRestart : idid::kRoot;
        *a_.T = rwork_(kRwRootT0);
        std::copy(w_.e, w_.e + neq(), a_.YPRIME);
        return regularReturn();
    }

    // --- helpers
    void interpolate(double xout) {
        // One equation inline; larger systems through DDATRP, built for few equations.
        if constexpr (kOneEquation)
            detail::interpolate<true>(w_.tn, xout, a_.Y, a_.YPRIME, 1, iwork_(kIwKOld), w_.phi, w_.psi);
        else
            DDATRP(&w_.tn, &xout, a_.Y, a_.YPRIME, a_.NEQ, &iwork_(kIwKOld), w_.phi, w_.psi);
    }
    void limitByHmax(double& step) const {
        const double rh = std::fabs(step) / w_.hmax;
        if (rh > 1.0) step /= rh;
    }
    bool nearTstop() const {
        return std::fabs(w_.tn - w_.tstop) <= 100.0 * w_.uround * (std::fabs(w_.tn) + std::fabs(w_.h));
    }
    bool hasRoots() const { return kRoots && ng_ > 0; }
    // The root check; result 1 fatal, irt its IRT.
    int rootCheck(int job, double time, int& irt) {
        double t = time;
        return RPDAB2(&job, ctx_, a_.indicators, a_.NG, a_.NEQ, &t, a_.TOUT, a_.Y, w_.e, w_.phi, w_.psi,
                      &iwork_(kIwKOld), g0_, g1_, gx_, a_.JCROSS, a_.JROOT, &irt,
                      &rwork_(kRwUround), &info_(info::kIntermediateOutput), a_.RWORK, a_.IWORK, a_.RPAR, a_.IPAR,
                      rootCheckRun(a_, a_.method == kernel::kMethodDassl));
    }

    // --- the steps of a call; each gives kGoOn or the call's result
    static constexpr int kGoOn = -1;
    int checkFirstCall();
    int checkEveryCall();
    void partition();
    int startContinuation();
    int startProblem();
    int takeStep();
    int takeSteps();

    const char* tag_;
    const kernel::IntegratorCall& a_;
    const InlineArgs* inline_;
    const DasslMatrixModel model_;  // for the iteration matrix
    int ng_ = 0;  // NG of the root form
    // The form of the work arrays, known to the compiler but for NG.
    DasslShape shape() const { return {kRoots, ng_, kInline}; }
    // The record's vectors, 1-based, viewed where they are read.
    int& info_(int i) const { return base::Vec1<int>{a_.INFO, info::kLength}(i); }
    double& options_(int i) const { return base::Vec1<double>{a_.OPTIONS, options::kLength}(i); }
    int& stats_(int i) const { return base::Vec1<int>{a_.STATS, stats::kLength}(i); }
    double& rwork_(int i) const { return base::Vec1<double>{a_.RWORK, std::max(*a_.LRW, 0)}(i); }
    int& iwork_(int i) const { return base::Vec1<int>{a_.IWORK, std::max(*a_.LIW, 0)}(i); }
    int ctx_[request::kLength] = {0, 0, 0};
    int neq_ = 0;  // read through neq()
    int neq() const { return kOneEquation ? 1 : neq_; }
    // NEQ as the core routines take it.
    static constexpr int kOne = 1;
    const int* neqArg() const { return kOneEquation ? &kOne : a_.NEQ; }
    std::int64_t ntemp_ = 0;  // the layout's first WM position after the matrix
    detail::BdfCallWork w_;
    double* iw_ = nullptr;
    double* g0_ = nullptr;  // the root check's G0, G1, GX
    double* g1_ = nullptr;
    double* gx_ = nullptr;
    double hused_ = 0.0;
    // The step's own Y while the root check interpolates into Y.
    struct NoCopy {};
    std::conditional_t<kRoots, std::vector<double>, NoCopy> stepY_;
};

template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::checkFirstCall() {
    const int ml = stats_(stats::kLowerBandwidth);
    const int mu = stats_(stats::kUpperBandwidth);
    const int maxordIn = stats_(stats::kMaxOrder);
    for (int i = info::kVectorTolerances; i <= info::kConsistentStart; ++i)
        if (info_(i) != 0 && info_(i) != 1) return refuse(rpderr::kInfoNotZeroOne, {}, {});
    if (info_(info::kStopAtEvents) != 0 && info_(info::kStopAtEvents) != 1) return refuse(rpderr::kInfoNotZeroOne, {}, {});
    if (kInline && info_(info::kInline) != 0 && info_(info::kInline) != 1) return refuse(rpderr::kInfoNotZeroOne, {}, {});
    if (neq() <= 0) return refuse(rpderr::kNeqNotPositive, {}, {neq()});
    if (kRoots && ng_ < 0) return refuse(roots::rpderr::kNgNegative, {}, {ng_});
    int maxord = kDasslMaxOrder;
    if (info_(info::kMaxOrder) == 1) {
        maxord = maxordIn;
        if (maxord < 1 || maxord > kDasslMaxOrder) return refuse(rpderr::kMaxOrderRange, {}, {maxord});
    }
    if (info_(info::kBanded) == 1) {
        if (ml < 0 || ml >= neq()) return refuse(rpderr::kLowerBandwidthRange, {}, {ml});
        if (mu < 0 || mu >= neq()) return refuse(rpderr::kUpperBandwidthRange, {}, {mu});
    }
    const bool sparse = solvers::sparseSolverOf(a_.sparseSolver) != nullptr;
    const DasslNeeds needs = dasslNeeds(neq(), maxord, info_(info::kBanded) == 1, info_(info::kJacobian) == 1, ml, mu,
                                        sparse && info_(info::kBanded) != 1, shape());
    // A need beyond the int range can never be met; it is printed clamped.
    if (needs.lrw > *a_.LRW) return refuse(rpderr::kRealWorkShort, {}, {clampToInt(needs.lrw), *a_.LRW});
    if (needs.liw > *a_.LIW) return refuse(rpderr::kIntegerWorkShort, {}, {clampToInt(needs.liw), *a_.LIW});
    iwork_(kIwML) = ml;
    iwork_(kIwMU) = mu;
    iwork_(kIwMaxOrd) = maxord;
    iwork_(kIwMType) = needs.mtype;
    iwork_(dasslMatrixSizePosition(shape())) = clampToInt(needs.lenpd);
    rwork_(kRwHmax) = options_(options::kHmax);
    rwork_(kRwH) = options_(options::kH0);
    if (*a_.TOUT == *a_.T) return refuse(rpderr::kToutEqualsT, {*a_.T}, {});
    if (info_(info::kHmax) == 1 && !(rwork_(kRwHmax) > 0.0))
        return refuse(rpderr::kHmaxNotPositive, {rwork_(kRwHmax)}, {});
    detail::clearProblemCounters(base::Vec1<int>{a_.IWORK, std::max(*a_.LIW, 0)}, kRoots,
                                 kIwRootNge);
    *a_.IDID = idid::kStep;
    return kGoOn;
}

// Crossing directions and tolerances, on every call that got this far.
template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::checkEveryCall() {
    if (kRoots)
        if (const int i = detail::badCrossing(ng_, a_.JCROSS); i >= 0)
            return refuse(roots::rpderr::kJcrossRange, {static_cast<double>(a_.JCROSS[i])},
                          {i + 1});
    if (const int refusal = detail::toleranceRefusal(neq(), info_(info::kVectorTolerances) == 1,
                                                     a_.RTOL, a_.ATOL);
        refusal != 0)
        return refuse(refusal, {}, {});
    return kGoOn;
}

template <DasslForm kForm, bool kOneEquation>
void DasslCall<kForm, kOneEquation>::partition() {
    const int maxord = iwork_(kIwMaxOrd);
    const DasslLayout layout = dasslLayout(neq(), maxord, iwork_(dasslMatrixSizePosition(shape())), shape());
    w_.delta = &rwork_(layout.delta);
    w_.e = &rwork_(layout.e);
    w_.wt = &rwork_(layout.wt);
    w_.phi = &rwork_(layout.phi);
    w_.wm = a_.RWORK + (layout.wm - 1);  // empty with a sparse-solver handle
    w_.psi = &rwork_(kRwPsi);
    ntemp_ = layout.ntemp;
    if (kInline) iw_ = &rwork_(layout.iw);
    if (kRoots) {
        g0_ = &rwork_(layout.g0);
        g1_ = &rwork_(layout.g1);
        gx_ = &rwork_(layout.gx);
    }
    w_.tstop = rwork_(kRwTstop);
    w_.hmax = rwork_(kRwHmax);
}

// Continuation: the root check, then the stop tests before stepping.
template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::startContinuation() {
    w_.tn = rwork_(kRwTn);
    w_.h = rwork_(kRwH);
    w_.uround = rwork_(kRwUround);
    if (hasRoots()) {
        int irt = 0;
        if (rootCheck(kRootCheckContinue, w_.tn, irt) == 1) return fatalReturn();
        if (irt == kRootAtT0 || irt == kRootLastEvaluable) return rootReturn(irt);
    }
    if (info_(info::kHmax) == 1) limitByHmax(w_.h);
    if (*a_.TOUT == *a_.T) return refuse(rpderr::kToutEqualsT, {*a_.T}, {});
    if ((*a_.T - *a_.TOUT) * w_.h > 0.0) return refuse(rpderr::kToutBehindT, {*a_.TOUT, *a_.T}, {});
    if (info_(info::kTstop) == 1) {
        w_.tstop = rwork_(kRwTstop);
        if ((w_.tn - w_.tstop) * w_.h > 0.0) return refuse(rpderr::kTstopBehindT, {w_.tstop, *a_.T}, {});
        if ((w_.tstop - *a_.TOUT) * w_.h < 0.0) return refuse(rpderr::kTstopBeforeTout, {w_.tstop, *a_.TOUT}, {});
    }
    if (info_(info::kIntermediateOutput) == 0) {
        if ((w_.tn - *a_.TOUT) * w_.h >= 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
    } else if ((w_.tn - *a_.T) * w_.h > 0.0) {
        if ((w_.tn - *a_.TOUT) * w_.h > 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
        return returnAt(w_.tn, idid::kStep);
    }
    if (info_(info::kTstop) == 1) {
        if (nearTstop()) return returnAt(w_.tstop, idid::kTstopReached);
        if ((w_.tn + w_.h - w_.tstop) * w_.h > 0.0) {
            w_.h = w_.tstop - w_.tn;
            rwork_(kRwH) = w_.h;
        }
    }
    return kGoOn;
}

// First call: weights, the first step size, the consistent derivative if
// asked for, the history, and the root check at the start.
template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::startProblem() {
    w_.tn = *a_.T;
    *a_.IDID = idid::kStep;
    iwork_(kIwEventCheckPending) = 0;
    DDAWTS(neqArg(), &info_(info::kVectorTolerances), a_.RTOL, a_.ATOL, a_.Y, w_.wt);
    for (int i = 0; i < neq(); ++i)
        if (!(w_.wt[i] > 0.0)) return refuse(rpderr::kWeightNotPositive, {}, {});
    w_.uround = kUround;
    rwork_(kRwUround) = w_.uround;
    w_.hmin = 4.0 * w_.uround * std::max(std::fabs(*a_.T), std::fabs(*a_.TOUT));
    if (std::fabs(*a_.TOUT - *a_.T) < w_.hmin) return refuse(rpderr::kToutTooClose, {*a_.TOUT, *a_.T}, {});
    double h0 = 0.0;
    if (info_(info::kH0) == 1) {
        h0 = rwork_(kRwH);
        if ((*a_.TOUT - *a_.T) * h0 < 0.0) return refuse(rpderr::kToutBehindT, {*a_.TOUT, *a_.T}, {});
        if (h0 == 0.0) return refuse(rpderr::kH0Zero, {}, {});
    } else {
        h0 = 0.001 * std::fabs(*a_.TOUT - *a_.T);
        const double ypnorm = DDANRM(neqArg(), a_.YPRIME, w_.wt, a_.RPAR, a_.IPAR);
        if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
        h0 = withSignOf(h0, *a_.TOUT - *a_.T);
    }
    if (info_(info::kHmax) == 1) limitByHmax(h0);
    if (info_(info::kTstop) == 1) {
        w_.tstop = rwork_(kRwTstop);
        if ((w_.tstop - *a_.T) * h0 < 0.0) return refuse(rpderr::kTstopBehindT, {w_.tstop, *a_.T}, {});
        if ((*a_.T + h0 - w_.tstop) * h0 > 0.0) h0 = w_.tstop - *a_.T;
        if ((w_.tstop - *a_.TOUT) * h0 < 0.0) return refuse(rpderr::kTstopBeforeTout, {w_.tstop, *a_.TOUT}, {});
    }
    if (info_(info::kConsistentStart) == 1) {
        const auto initial = kInline ? &RPDAZ3I : &RPDAZ3;
        if (initial(&w_.tn, a_.Y, a_.YPRIME, a_.NEQ, ctx_, a_.residual, a_.daeJacobian, &h0, w_.wt, a_.IDID, a_.RPAR, a_.IPAR, w_.phi,
                    w_.delta, w_.e, w_.wm, a_.IWORK, &w_.hmin, &w_.uround, &info_(info::kNonNegative), &ntemp_,
                    &model_) == 1)
            return fatalReturn();
        if (*a_.IDID < 0) {
            w_.h = h0;
            return errorReturn();
        }
    }
    w_.h = h0;
    rwork_(kRwH) = w_.h;
    base::Mat1<double> phiM{w_.phi, neq(), iwork_(kIwMaxOrd) + 1};
    for (int i = 1; i <= neq(); ++i) {
        phiM(i, 1) = a_.Y[i - 1];
        phiM(i, 2) = w_.h * a_.YPRIME[i - 1];
    }
    if (kRoots) {
        // The history of a first-order step of size H, for the check's interpolation.
        rwork_(kRwRootT0) = *a_.T;
        iwork_(kIwRootFound) = 0;
        w_.psi[0] = w_.h;
        w_.psi[1] = 2.0 * w_.h;
        iwork_(kIwKOld) = 1;
    }
    if (hasRoots()) {
        int irt = 0;
        if (rootCheck(kRootCheckStart, *a_.T, irt) == 1) return fatalReturn();
        if (irt != kRootNoRoot) return refuse(roots::rpderr::kRootNearStart, {}, {});
        if (info_(info::kConsistentStart) == 1) {
            if (rootCheck(kRootCheckStep, w_.tn, irt) == 1) return fatalReturn();
            if (irt == kRootAtT0 || irt == kRootLastEvaluable) return rootReturn(irt);
        }
    }
    return kGoOn;
}

// Inline in the stepping loop: the step's record is filled in place.
template <DasslForm kForm, bool kOneEquation>
[[gnu::always_inline]] inline int DasslCall<kForm, kOneEquation>::takeStep() {
    // A first call that raised the tolerances before its first step left
    // the step unstarted; the continuation starts it.
    if (iwork_(kIwK) == 0) info_(info::kStart) = start::kNewProblem;
    const BdfStepArgs step{&w_.tn, a_.Y, a_.YPRIME, a_.NEQ, ctx_, a_.residual, a_.daeJacobian,
                           &w_.h, &hused_, w_.wt, &info_(info::kStart), a_.IDID, a_.RPAR, a_.IPAR, w_.phi, w_.delta, w_.e, w_.wm,
                           a_.IWORK, &rwork_(kRwAlpha), &rwork_(kRwBeta), &rwork_(kRwGamma), w_.psi,
                           &rwork_(kRwSigma), &rwork_(kRwCj), &rwork_(kRwCjOld),
                           &rwork_(kRwHold), &rwork_(kRwS), &w_.hmin, &w_.uround,
                           &iwork_(kIwIPhase), &iwork_(kIwJCalc), &iwork_(kIwK),
                           &iwork_(kIwKOld), &iwork_(kIwNS), &info_(info::kNonNegative),
                           &ntemp_, &model_};
    if (kInline) {
        int nwiter = static_cast<int>(inlineWorkLength(neq()));
        return bdfStepInline(step, &inline_->nint, &info_(info::kInline), iw_, &nwiter, inline_->FI);
    }
    return bdfStep(step);
}

template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::takeSteps() {
    iwork_(kIwEventCheckPending) = 0;
    for (;;) {
        if (*a_.IDID == idid::kInitialDerivative) return errorReturn();
        if (iwork_(kIwSteps) - iwork_(kIwStepsAtCall) >= kStepsPerCall) {
            *a_.IDID = idid::kManySteps;
            return errorReturn();
        }
        if (iwork_(kIwEventCheckPending) == 1) {
            if (info_(info::kStopAtEvents) == 1) {
                iwork_(kIwEventCheckPending) = 0;
                int ires = 0;
                ctx_[request::kAccepted] = 1;
                // IDASSL asks at TN, DASSL at the T of the call.
                double* at = kInline ? &w_.tn : a_.T;
                if (a_.residual(ctx_, at, a_.Y, a_.YPRIME, w_.delta, &ires, a_.RPAR, a_.IPAR) == 1)
                    return fatalReturn();
                if (ctx_[request::kAccepted] == 1) {
                    *a_.T = w_.tn;
                    *a_.IDID = idid::kEventStop;
                    return regularReturn();
                }
            }
            ctx_[request::kFlag] = 0;
            ctx_[request::kAccepted] = 0;
        }
        DDAWTS(neqArg(), &info_(info::kVectorTolerances), a_.RTOL, a_.ATOL, w_.phi, w_.wt);
        for (int i = 0; i < neq(); ++i)
            if (!(w_.wt[i] > 0.0)) {
                *a_.IDID = idid::kWeightNotPositive;
                return errorReturn();
            }
        const double r = DDANRM(neqArg(), w_.phi, w_.wt, a_.RPAR, a_.IPAR) * 100.0 * w_.uround;
        if (r > 1.0) {
            const int n = info_(info::kVectorTolerances) == 1 ? neq() : 1;
            for (int i = 0; i < n; ++i) {
                a_.RTOL[i] *= r;
                a_.ATOL[i] *= r;
            }
            *a_.IDID = idid::kToleranceRaised;
            return errorReturn();
        }
        w_.hmin = 4.0 * w_.uround * std::max(std::fabs(w_.tn), std::fabs(*a_.TOUT));
        if (!kInline) a_.services.keepOutputs(w_.tn);

        if (takeStep() == 1) return fatalReturn();
        if (*a_.IDID < 0) return errorReturn();

        // A step that passed TSTOP by less than HMIN ends on it; with roots
        // TN stays where the step and the root check left it.
        if (!kRoots && !kInline && info_(info::kTstop) == 1 && (w_.tn - w_.tstop) * hused_ > 0.0 &&
            std::fabs(w_.tn - w_.tstop) < w_.hmin)
            w_.tn = w_.tstop;
        noteAcceptedStep(&options_(1), hused_);
        if (info_(info::kHmax) == 1) limitByHmax(w_.h);
        iwork_(kIwEventCheckPending) = 1;
        if constexpr (kRoots) {
            if (hasRoots()) {
                // The check interpolates into Y; without a root the step's own Y stays.
                stepY_.assign(a_.Y, a_.Y + neq());
                int irt = 0;
                if (rootCheck(kRootCheckStep, w_.tn, irt) == 1) return fatalReturn();
                if (irt == kRootAtT0 || irt == kRootLastEvaluable) return rootReturn(irt);
                std::copy(stepY_.begin(), stepY_.end(), a_.Y);
            }
        }

        if ((w_.tn - *a_.TOUT) * w_.h >= 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
        if (info_(info::kTstop) == 1 && nearTstop()) return returnAt(w_.tstop, idid::kTstopReached);
        if (info_(info::kIntermediateOutput) == 1) {
            *a_.T = w_.tn;
            *a_.IDID = idid::kStep;
            return regularReturn();
        }
        if (info_(info::kTstop) == 1 && (w_.tn + w_.h - w_.tstop) * w_.h > 0.0) w_.h = w_.tstop - w_.tn;
    }
}

template <DasslForm kForm, bool kOneEquation>
int DasslCall<kForm, kOneEquation>::run() {
    *a_.IDID = idid::kRefused;
    if (a_.residual == nullptr) return fatalReturn();  // nothing to integrate with
    if (kRoots && (a_.indicators == nullptr ||
                   (ng_ > 0 && (a_.JCROSS == nullptr || a_.JROOT == nullptr))))
        return fatalReturn();
    if (kInline && inline_->FI == nullptr) return fatalReturn();
    clearStepRange(&options_(1));
    if (*a_.LRW >= kRwTstop) rwork_(kRwTstop) = options_(options::kTstop);
    neq_ = *a_.NEQ;
    if (info_(info::kStart) == start::kNewProblem) {
        if (const int rc = checkFirstCall(); rc != kGoOn) return rc;
    } else if (info_(info::kStart) == start::kContinue) {
        iwork_(kIwStepsAtCall) = iwork_(kIwSteps);
    } else if (info_(info::kStart) == start::kFailed) {
        return refuse(rpderr::kInfoMinusOne, {*a_.T}, {});
    } else {
        return refuse(rpderr::kInfoNotZeroOne, {}, {});
    }
    if (const int rc = checkEveryCall(); rc != kGoOn) return rc;
    partition();
    const int rc = info_(info::kStart) == start::kContinue ? startContinuation() : startProblem();
    if (rc != kGoOn) return rc;
    return takeSteps();
}

}  // namespace

int RPDAA1(const kernel::IntegratorCall& a) {
    if (a.NEQ != nullptr && *a.NEQ == 1) {
        DasslCall<DasslForm::kPlain, true> call("RPDAA1", a);
        return call.run();
    }
    DasslCall<DasslForm::kPlain> call("RPDAA1", a);
    return call.run();
}

int RPDAB1(const kernel::IntegratorCall& a) {
    if (a.NG == nullptr) {
        kernel::traceRoutine("RPDAB1", 6);
        *a.IDID = idid::kRefused;
        return 1;
    }
    DasslCall<DasslForm::kRoots> call("RPDAB1", a);
    return call.run();
}

int RPDAA1I(const kernel::IntegratorCall& call) {
    if (call.DIMS == nullptr) {
        kernel::traceRoutine("RPDAA1", 6);
        *call.IDID = idid::kRefused;
        return 1;
    }
    kernel::IntegratorCall a = call;
    a.NEQ = &call.DIMS[0];
    const InlineArgs inlineArgs{call.inlineResidual, call.DIMS[1]};
    DasslCall<DasslForm::kInline> driver("RPDAA1", a, &inlineArgs);
    return driver.run();
}

namespace {
// The driver makes this call on every step: DASSL reads the driver's record
// in place.
int dasslCall(const kernel::IntegratorCall& a) { return a.roots ? RPDAB1(a) : RPDAA1(a); }
constexpr kernel::MethodRow kDasslRows[] = {
    {kernel::kMethodDassl, "DASSL", "DAE multi-step solver (dassl/dasslrt, modified)",
     {1, -5, 1, 1, 0, 1, 1, 0}, kernel::Stiffness::kYes, "1-5", true, true,
     kernel::DefaultFor::kDae, {.evaluatesAtOutputPoints = true}},
};
constexpr kernel::MethodRow kIdasslRows[] = {
    {kernel::kMethodIdassl, "IDASSL",
     "DAE multi-step solver with inline integration (inline dassl)",
     {3, -5, 0, 1, 0, 1, 1, 0}, kernel::Stiffness::kYes, "1-5", true, false,
     kernel::DefaultFor::kInline, {}},
};
// IDASSL's split: all equations, and those with a derivative.
void idasslNewRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
    out.splitRecord[0] = in.neq;
    out.splitRecord[1] = in.form == kernel::kFormOde ? in.neq : in.neq - in.algebraic;
}
}  // namespace

kernel::IntegrationMethod dasslMethod() {
    return {kDasslRows, 1, "DASSL", &dasslWorkLengths, &dasslCall, nullptr,
            {&kSlowConvergenceState.type}};
}
kernel::IntegrationMethod idasslMethod() {
    return {kIdasslRows, 1, "IDASSL", &idasslWorkLengths, &RPDAA1I, &idasslNewRun,
            {&kIdasslInlineState.type, &kIdasslCorrectorState.type, &kSlowConvergenceState.type},
            &runInlineCorrector};
}

}  // namespace integrators
