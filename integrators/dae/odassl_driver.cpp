// The ODASSL driver without indicator functions: argument checks, work-array
// partition, first step size, the stepping loop with its stop tests (no
// interpolation at TSTOP) and the event query.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "integrators/common/input_errors.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dae_root_check.h"
#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

constexpr int kStepsPerCall = 5000;
constexpr int kRootStepsPerCall = 500;
constexpr double kUround = 1.0e-14;
constexpr int kIwFixed = 22;
constexpr int kRwFixed = 40;
constexpr int kRootRwFixed = 50;  // the root-finding driver's fixed part
constexpr int kLastBinaryInfo = 12;
// The result of a driver's step that does not end the call.
constexpr int kGoOn = -1;

using namespace kernel::info;
namespace idid = kernel::idid;
namespace opt = kernel::options;
namespace st = kernel::stats;
namespace start = kernel::start;
namespace msg = kernel::rpderr;
namespace own = integrators::odassl;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// The indicator functions of an RPDAB1O call.
struct RootArgs {
    kernel::IndicatorFn G = nullptr;
    int* NG = nullptr;
    int* JCROSS = nullptr;
    int* JROOT = nullptr;
};

// RPDAB1O's lengths: 50 + 3 NG + (MAXORD + 3) NY + NE (NE + 3) and NE + 22.
OdasslNeeds rootNeeds(int ne, int ny, int maxord, int ng) {
    const std::int64_t e = ne, y = ny;
    return {kRootRwFixed + 3LL * ng + (maxord + 3LL) * y + e * (e + 3), e + kIwFixed};
}

}  // namespace

OdasslNeeds odasslNeeds(int ne, int ny, int maxord) {
    const std::int64_t e = ne, y = ny;
    OdasslNeeds d;
    d.lrw = kRwFixed + e + (maxord + 3LL) * y + e * (e + 2);
    d.liw = e + kIwFixed;
    return d;
}

kernel::WorkLengths odasslWorkLengths(const kernel::WorkLengthInputs& in) {
    const int maxord = in.ordmax > 0 ? std::min(in.ordmax, kDasslMaxOrder) : kDasslMaxOrder;
    const std::int64_t ne = in.NT, ny = in.N;
    kernel::WorkLengths w;
    w.liw = ne + kIwFixed;
    w.lrw = in.NZ >= 1 ? kRootRwFixed + 3 * in.NZ + (maxord + 3) * ny + ne * (ne + 3)
                       : kRwFixed + ne + (maxord + 3) * ny + ne * (ne + 2);
    return w;
}

namespace {

// One call of both drivers. Without roots (RPDAC1): 5000 steps per call, no
// interpolation at TSTOP, the record of the model call in the ODASSL group.
// With roots (RPDAB1O): the root checks of the DASSL driver with roots, 500
// steps, TSTOP as DASSL's, everything else in locals and the work arrays.
class OdasslDrive {
public:
    OdasslDrive(const char* tag, const kernel::IntegratorCall& a, const RootArgs* roots)
        : tag_(tag), F_(a.residual), NE_(a.NE), NEQ_(a.NEQ), T_(a.T), Y_(a.Y), YPRIME_(a.YPRIME),
          TOUT_(a.TOUT), RTOL_(a.RTOL), ATOL_(a.ATOL), OPTIONS_(a.OPTIONS), IDID_(a.IDID),
          RWORK_(a.RWORK), LRW_(a.LRW), IWORK_(a.IWORK), LIW_(a.LIW), RPAR_(a.RPAR),
          IPAR_(a.IPAR), JAC_(a.daeJacobian), roots_(roots),
          info_{a.INFO, kernel::info::kLength}, options_{a.OPTIONS, opt::kLength},
          stats_{a.STATS, st::kLength}, rwork_{a.RWORK, std::max(*a.LRW, 0)},
          iwork_{a.IWORK, std::max(*a.LIW, 0)}, og_(odasslGroup()), withRoots_(roots != nullptr),
          ng_(withRoots_ ? *roots->NG : 0), ctx_(withRoots_ ? localCtx_ : og_.ctx),
          stepsPerCall_(withRoots_ ? kRootStepsPerCall : kStepsPerCall),
          iphasePos_(withRoots_ ? kObIPhase : kOwIPhase),
          jcalcPos_(withRoots_ ? kObJCalc : kOwJCalc), ne_(*a.NE), ny_(*a.NEQ),
          hasRoots_(withRoots_ && ng_ > 0) {}

    int run();

private:
    // The arguments every call checks first; kGoOn, or the call's result.
    int enter();
    // INFO(1): a new problem's sizes, orders, lengths and first settings, or
    // a continuation's step count; kGoOn, or the refusal.
    int acceptStart();
    int acceptNewProblem();
    // The crossing directions and the tolerances of the NY components, on
    // every call; kGoOn, or the refusal.
    int acceptVectors();
    // The positions of the work arrays for this call.
    void layout();
    // A continuation: the root check at TN and the returns due before any
    // further step; kGoOn, or the call's result.
    int resume();
    // A new problem: weights, the first step size and the history, the root
    // check at the start; kGoOn, or the call's result.
    int start();
    // Steps until TOUT, TSTOP, a root, an event or a failure.
    int steps();

    int fatalReturn();
    int refuse(int number, std::initializer_list<double> doubles, std::initializer_list<int> ints);
    void limitByHmax(double& step) const;
    void statistics();
    int errorReturn();
    // IDID 1, 2, 3 or 5. Result 1 when the event query failed fatally.
    int regularReturn();
    int returnAt(double xout, int idid);
    // RPDAC1 reaches TSTOP without interpolation: Y and YPRIME stay as they are.
    int returnAtTstop();
    bool nearTstop() const;
    // RPDAC1's step that would pass TSTOP ends just before it.
    void shortenBeforeTstop();
    // The root check. A check without a root at T0 (IRT 0, or 14, which this
    // driver counts as none) leaves the Y it had before: the check
    // interpolates into Y at points short of TN.
    int rootCheck(int job, double time, int& irt);
    // At the root T0 the check has left Y there and YPRIME's interpolation in E.
    int rootReturn();

    const char* tag_;
    DaeResidualFn F_;
    int* NE_;
    int* NEQ_;
    double* T_;
    double* Y_;
    double* YPRIME_;
    double* TOUT_;
    double* RTOL_;
    double* ATOL_;
    double* OPTIONS_;
    int* IDID_;
    double* RWORK_;
    int* LRW_;
    int* IWORK_;
    int* LIW_;
    double* RPAR_;
    int* IPAR_;
    DaeJacobianFn JAC_;
    const RootArgs* roots_;
    base::Vec1<int> info_;
    base::Vec1<double> options_;
    base::Vec1<int> stats_;
    base::Vec1<double> rwork_;
    base::Vec1<int> iwork_;
    OdasslGroup& og_;
    const bool withRoots_;
    const int ng_;
    int localCtx_[kernel::request::kLength] = {};
    int* ctx_;
    const int stepsPerCall_;
    const int iphasePos_;
    const int jcalcPos_;
    const int ne_;
    const int ny_;
    const bool hasRoots_;
    // The work arrays' positions (layout()).
    int maxord_ = 0;
    std::int64_t deltaAt_ = 0, g0At_ = 0, g1At_ = 0, gxAt_ = 0, eAt_ = 0, wtAt_ = 0, phiAt_ = 0,
                 wmAt_ = 0;
    double* delta_ = nullptr;
    double* e_ = nullptr;
    double* wt_ = nullptr;
    double* phi_ = nullptr;
    double* wm_ = nullptr;
    double* psi_ = nullptr;
    // The integration's scalars.
    double tn_ = 0.0;
    double h_ = 0.0;
    double uround_ = 0.0;
    double tstop_ = 0.0;
    double hmin_ = 0.0;
    double hmax_ = 0.0;
    std::vector<double> savedY_;
};

int OdasslDrive::run() {
    clearStepRange(OPTIONS_);
    if (const int rc = enter(); rc != kGoOn) return rc;
    if (const int rc = acceptStart(); rc != kGoOn) return rc;
    if (const int rc = acceptVectors(); rc != kGoOn) return rc;
    layout();
    const int rc = info_(kStart) == start::kContinue ? resume() : start();
    if (rc != kGoOn) return rc;
    return steps();
}

int OdasslDrive::enter() {
    *IDID_ = idid::kRefused;
    std::fill(ctx_, ctx_ + kernel::request::kLength, 0);
    if (!withRoots_) og_.rowscale = info_(own::info::kRowScaling);
    if (F_ == nullptr) return fatalReturn();  // nothing to integrate with
    if (withRoots_ && (roots_->G == nullptr || (ng_ > 0 && (roots_->JCROSS == nullptr ||
                                                          roots_->JROOT == nullptr))))
        return fatalReturn();
    // Too short a RWORK for even its fixed part is the length error below.
    if (*LRW_ >= kRwTstop) rwork_(kRwTstop) = options_(opt::kTstop);
    return kGoOn;
}

int OdasslDrive::acceptStart() {
    if (info_(kStart) == start::kNewProblem) return acceptNewProblem();
    if (info_(kStart) == start::kContinue) {
        iwork_(kOwStepsAtCall) = iwork_(kOwSteps);
        return kGoOn;
    }
    if (info_(kStart) == start::kFailed) return refuse(msg::kInfoMinusOne, {*T_}, {});
    return refuse(msg::kInfoNotZeroOne, {}, {});
}

int OdasslDrive::acceptNewProblem() {
    if (*LIW_ >= kOwMaxOrd) {
        iwork_(kOwIrow1) = stats_(own::stats::kFirstScaledRow);
        iwork_(kOwIrow2) = stats_(own::stats::kLastScaledRow);
        iwork_(kOwMaxOrd) = stats_(st::kMaxOrder);
    }
    if (*LRW_ >= kRwH) {
        rwork_(kRwHmax) = options_(opt::kHmax);
        rwork_(kRwH) = options_(opt::kH0);
    }
    for (int i = kVectorTolerances; i <= kLastBinaryInfo; ++i)
        if (info_(i) != 0 && info_(i) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
    if (info_(kStopAtEvents) != 0 && info_(kStopAtEvents) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
    if (ne_ < 1 || ny_ < 1 || ne_ < ny_) return refuse(own::rpderr::kDimensions, {}, {});
    if (withRoots_ && ng_ < 0) return refuse(dassl::rpderr::kNgNegative, {}, {ng_});
    int maxord = kDasslMaxOrder;
    if (info_(kMaxOrder) == 1) {
        maxord = stats_(st::kMaxOrder);
        if (maxord < 1 || maxord > kDasslMaxOrder) return refuse(msg::kMaxOrderRange, {}, {maxord});
    }
    const int irow1 = stats_(own::stats::kFirstScaledRow), irow2 = stats_(own::stats::kLastScaledRow);
    if (info_(own::info::kRowScaling) == 1) {
        if (irow1 < 1 || irow2 > ne_) return refuse(msg::kLowerBandwidthRange, {}, {irow1});
        if (irow2 < irow1) return refuse(msg::kUpperBandwidthRange, {}, {irow2});
    }
    const OdasslNeeds needs =
        withRoots_ ? rootNeeds(ne_, ny_, maxord, ng_) : odasslNeeds(ne_, ny_, maxord);
    // A need beyond the int range can never be met; it is printed clamped.
    if (needs.lrw > *LRW_) return refuse(msg::kRealWorkShort, {}, {clampToInt(needs.lrw), *LRW_});
    if (needs.liw > *LIW_) return refuse(msg::kIntegerWorkShort, {}, {clampToInt(needs.liw), *LIW_});
    iwork_(kOwMaxOrd) = maxord;
    iwork_(kOwMType) = info_(kJacobian) == 1 ? kMTypeDenseUser : kMTypeDenseDiff;
    if (withRoots_) iwork_(kObMatrixSize) = clampToInt(std::int64_t{ne_} * (ne_ + 2LL));
    if (*TOUT_ == *T_) return refuse(msg::kToutEqualsT, {*T_}, {});
    if (info_(kHmax) == 1 && !(rwork_(kRwHmax) > 0.0)) return refuse(msg::kHmaxNotPositive, {rwork_(kRwHmax)}, {});
    iwork_(kOwStepsAtCall) = 0;
    iwork_(kOwSteps) = 0;
    iwork_(kOwK) = 0;  // no step begun: the first step sets up the step's history
    iwork_(kOwResiduals) = 0;
    iwork_(kOwJacobians) = 0;
    if (withRoots_) iwork_(kIwRootNge) = 0;
    *IDID_ = idid::kStep;
    return kGoOn;
}

int OdasslDrive::acceptVectors() {
    for (int i = 0; i < ng_; ++i) {
        const int jc = roots_->JCROSS[i];
        if (jc != -1 && jc != 0 && jc != 1)
            return refuse(dassl::rpderr::kJcrossRange, {static_cast<double>(jc)}, {i + 1});
    }
    {
        bool anyPositive = false;
        for (int i = 0; i < ny_; ++i) {
            const double r = info_(kVectorTolerances) == 1 ? RTOL_[i] : RTOL_[0];
            const double a = info_(kVectorTolerances) == 1 ? ATOL_[i] : ATOL_[0];
            if (r > 0.0 || a > 0.0) anyPositive = true;
            if (r < 0.0) return refuse(msg::kRtolNegative, {}, {});
            if (a < 0.0) return refuse(msg::kAtolNegative, {}, {});
        }
        if (!anyPositive) return refuse(msg::kTolerancesZero, {}, {});
    }
    return kGoOn;
}

void OdasslDrive::layout() {
    maxord_ = iwork_(kOwMaxOrd);
    deltaAt_ = withRoots_ ? kRootRwFixed + 1 : kRwDelta;
    g0At_ = deltaAt_ + ne_;
    g1At_ = g0At_ + ng_;
    gxAt_ = g1At_ + ng_;
    eAt_ = gxAt_ + ng_;
    wtAt_ = eAt_ + ny_;
    phiAt_ = wtAt_ + ny_;
    wmAt_ = phiAt_ + (maxord_ + 1LL) * ny_;
    if (!withRoots_) {
        og_.delta = deltaAt_;
        og_.e = eAt_;
        og_.wt = wtAt_;
        og_.phi = phiAt_;
        og_.wm = wmAt_;
        og_.pivots = kOwPivots;
    }
    delta_ = &rwork_(deltaAt_);
    e_ = &rwork_(eAt_);
    wt_ = &rwork_(wtAt_);
    phi_ = &rwork_(phiAt_);
    wm_ = &rwork_(wmAt_);
    psi_ = &rwork_(kRwPsi);
    tstop_ = rwork_(kRwTstop);
    hmax_ = rwork_(kRwHmax);
}

int OdasslDrive::fatalReturn() {
    kernel::traceRoutine(tag_, 6);
    info_(kStart) = start::kFailed;
    *IDID_ = idid::kRefused;
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    return 1;
}

int OdasslDrive::refuse(int number, std::initializer_list<double> doubles,
                        std::initializer_list<int> ints) {
    reportIllegalInput(number, doubles, ints);
    return fatalReturn();
}

void OdasslDrive::limitByHmax(double& step) const {
    const double rh = std::fabs(step) / hmax_;
    if (rh > 1.0) step /= rh;
}

void OdasslDrive::statistics() {
    stats_(st::kLastOrder) = iwork_(kOwKOld);
    stats_(st::kNextOrder) = iwork_(kOwK);
    stats_(st::kEvaluations) = iwork_(kOwResiduals);
    stats_(st::kJacobians) = iwork_(kOwJacobians);
    stats_(st::kSteps) = iwork_(kOwSteps);
    stats_(st::kErrorTestFailures) = iwork_(kOwErrorFails);
    stats_(st::kCorrectorFailures) = iwork_(kOwCorrectorFails);
    options_(opt::kLastStep) = rwork_(kRwHold);
    options_(opt::kNextStep) = rwork_(kRwH);
    options_(opt::kTime) = rwork_(kRwTn);
    if (withRoots_) {
        rwork_(kRwRootTlast) = *T_;
        stats_(st::kIndicatorEvaluations) = iwork_(kIwRootNge);
    }
}

int OdasslDrive::errorReturn() {
    info_(kStart) = start::kFailed;
    *T_ = tn_;
    rwork_(kRwTn) = tn_;
    rwork_(kRwH) = h_;
    statistics();
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    return 0;
}

int OdasslDrive::regularReturn() {
    rwork_(kRwTn) = tn_;
    rwork_(kRwH) = h_;
    if (*IDID_ <= idid::kToutReached && info_(kStopAtEvents) == 1) {
        iwork_(kOwEventCheckPending) = 0;
        int ires = 0;
        ctx_[kernel::request::kAccepted] = 1;
        if (F_(ctx_, T_, Y_, YPRIME_, delta_, &ires, RPAR_, IPAR_) == 1) return fatalReturn();
        if (ctx_[kernel::request::kAccepted] == 1) *IDID_ = idid::kEventStop;
    }
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    statistics();
    return 0;
}

int OdasslDrive::returnAt(double xout, int idid) {
    DDATRP(&tn_, &xout, Y_, YPRIME_, NEQ_, &iwork_(kOwKOld), phi_, psi_);
    *T_ = xout;
    *IDID_ = idid;
    return regularReturn();
}

int OdasslDrive::returnAtTstop() {
    if (withRoots_) return returnAt(tstop_, idid::kTstopReached);
    *T_ = tstop_;
    *IDID_ = idid::kTstopReached;
    return regularReturn();
}

bool OdasslDrive::nearTstop() const {
    return std::fabs(tn_ - tstop_) <= 100.0 * uround_ * (std::fabs(tn_) + std::fabs(h_));
}

void OdasslDrive::shortenBeforeTstop() {
    if (withRoots_) {
        if ((tn_ + h_ - tstop_) * h_ > 0.0) {
            h_ = tstop_ - tn_;
            rwork_(kRwH) = h_;
        }
        return;
    }
    if ((tn_ + (1.0 + 4.0 * uround_) * h_ - tstop_) * h_ > 0.0) {
        h_ = (tstop_ - tn_) * (1.0 - 4.0 * uround_);
        rwork_(kRwH) = h_;
    }
}

int OdasslDrive::rootCheck(int job, double time, int& irt) {
    savedY_.assign(Y_, Y_ + ny_);
    double at = time;
    const int rc = RPDAB2(&job, ctx_, roots_->G, roots_->NG, NEQ_, &at, TOUT_, Y_, e_, phi_, psi_,
                          &iwork_(kOwKOld), &rwork_(g0At_), &rwork_(g1At_), &rwork_(gxAt_),
                          roots_->JCROSS, roots_->JROOT, &irt, &rwork_(kRwUround),
                          &info_(kIntermediateOutput), RWORK_, IWORK_, RPAR_, IPAR_);
    if (rc == 0 && irt != kRootAtT0) std::copy(savedY_.begin(), savedY_.end(), Y_);
    return rc;
}

int OdasslDrive::rootReturn() {
    iwork_(kIwRootFound) = 1;
    *IDID_ = idid::kRoot;
    *T_ = rwork_(kRwRootT0);
    std::copy(e_, e_ + ny_, YPRIME_);
    return regularReturn();
}

int OdasslDrive::resume() {
    tn_ = rwork_(kRwTn);
    h_ = rwork_(kRwH);
    uround_ = rwork_(kRwUround);
    if (hasRoots_) {
        int irt = 0;
        if (rootCheck(kRootCheckContinue, tn_, irt) == 1) return fatalReturn();
        if (irt == kRootAtT0) return rootReturn();
    }
    if (info_(kHmax) == 1) limitByHmax(h_);
    if (*TOUT_ == *T_) return refuse(msg::kToutEqualsT, {*T_}, {});
    if ((*T_ - *TOUT_) * h_ > 0.0) return refuse(msg::kToutBehindT, {*TOUT_, *T_}, {});
    if (info_(kTstop) == 1) {
        tstop_ = rwork_(kRwTstop);
        if ((tn_ - tstop_) * h_ > 0.0) return refuse(msg::kTstopBehindT, {tstop_, *T_}, {});
        if ((tstop_ - *TOUT_) * h_ < 0.0) return refuse(msg::kTstopBeforeTout, {tstop_, *TOUT_}, {});
    }
    if (info_(kIntermediateOutput) == 0) {
        if ((tn_ - *TOUT_) * h_ >= 0.0) return returnAt(*TOUT_, idid::kToutReached);
    } else if ((tn_ - *T_) * h_ > 0.0) {
        if ((tn_ - *TOUT_) * h_ > 0.0) return returnAt(*TOUT_, idid::kToutReached);
        return returnAt(tn_, idid::kStep);
    }
    if (info_(kTstop) == 1) {
        if (nearTstop()) return returnAtTstop();
        shortenBeforeTstop();
    }
    return kGoOn;
}

int OdasslDrive::start() {
    base::Vec1<double> y{Y_, ny_};
    base::Mat1<double> phiM{phi_, ny_, maxord_ + 1};
    tn_ = *T_;
    *IDID_ = idid::kStep;
    iwork_(kOwEventCheckPending) = 0;
    DDAWTS(NEQ_, &info_(kVectorTolerances), RTOL_, ATOL_, Y_, wt_);
    for (int i = 0; i < ny_; ++i)
        if (!(wt_[i] > 0.0)) return refuse(msg::kWeightNotPositive, {}, {});
    uround_ = kUround;
    rwork_(kRwUround) = uround_;
    hmin_ = 4.0 * uround_ * std::max(std::fabs(*T_), std::fabs(*TOUT_));
    if (std::fabs(*TOUT_ - *T_) < hmin_) return refuse(msg::kToutTooClose, {*TOUT_, *T_}, {});
    double h0 = 0.0;
    if (info_(kH0) == 1) {
        h0 = rwork_(kRwH);
        if ((*TOUT_ - *T_) * h0 < 0.0) return refuse(msg::kToutBehindT, {*TOUT_, *T_}, {});
        if (h0 == 0.0) return refuse(msg::kH0Zero, {}, {});
    } else {
        h0 = 0.001 * std::fabs(*TOUT_ - *T_);
        const double ypnorm = DDANRM(NEQ_, YPRIME_, wt_, RPAR_, IPAR_);
        if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
        h0 = withSignOf(h0, *TOUT_ - *T_);
    }
    if (info_(kHmax) == 1) limitByHmax(h0);
    if (info_(kTstop) == 1) {
        tstop_ = rwork_(kRwTstop);
        if ((tstop_ - *T_) * h0 < 0.0) return refuse(msg::kTstopBehindT, {tstop_, *T_}, {});
        if ((*T_ + h0 - tstop_) * h0 > 0.0) h0 = tstop_ - *T_;
        if ((tstop_ - *TOUT_) * h0 < 0.0) return refuse(msg::kTstopBeforeTout, {tstop_, *TOUT_}, {});
    }
    h_ = h0;
    rwork_(kRwH) = h_;
    for (int i = 1; i <= ny_; ++i) {
        phiM(i, 1) = y(i);
        phiM(i, 2) = h_ * YPRIME_[i - 1];
    }
    if (withRoots_) {
        // The history of a first-order step of size H, for the check's interpolation.
        rwork_(kRwRootT0) = *T_;
        iwork_(kIwRootFound) = 0;
        psi_[0] = h_;
        psi_[1] = 2.0 * h_;
        iwork_(kOwKOld) = 1;
    }
    if (hasRoots_) {
        int irt = 0;
        if (rootCheck(kRootCheckStart, *T_, irt) == 1) return fatalReturn();
        if (irt != kRootNoRoot && irt != kRootLastEvaluable)
            return refuse(dassl::rpderr::kRootNearStart, {}, {});
    }
    return kGoOn;
}

int OdasslDrive::steps() {
    iwork_(kOwEventCheckPending) = 0;
    for (;;) {
        if (iwork_(kOwSteps) - iwork_(kOwStepsAtCall) >= stepsPerCall_) {
            *IDID_ = idid::kManySteps;
            return errorReturn();
        }
        if (iwork_(kOwEventCheckPending) == 1) {
            if (info_(kStopAtEvents) == 1) {
                iwork_(kOwEventCheckPending) = 0;
                int ires = 0;
                ctx_[kernel::request::kAccepted] = 1;
                if (F_(ctx_, T_, Y_, YPRIME_, delta_, &ires, RPAR_, IPAR_) == 1) return fatalReturn();
                if (ctx_[kernel::request::kAccepted] == 1) {
                    *T_ = tn_;
                    *IDID_ = idid::kEventStop;
                    return regularReturn();
                }
            }
            ctx_[kernel::request::kFlag] = 0;
            ctx_[kernel::request::kAccepted] = 0;
        }
        DDAWTS(NEQ_, &info_(kVectorTolerances), RTOL_, ATOL_, phi_, wt_);
        for (int i = 0; i < ny_; ++i)
            if (!(wt_[i] > 0.0)) {
                *IDID_ = idid::kWeightNotPositive;
                return errorReturn();
            }
        const double r = DDANRM(NEQ_, phi_, wt_, RPAR_, IPAR_) * 100.0 * uround_;
        if (r > 1.0) {
            const int n = info_(kVectorTolerances) == 1 ? ny_ : 1;
            for (int i = 0; i < n; ++i) {
                RTOL_[i] *= r;
                ATOL_[i] *= r;
            }
            *IDID_ = idid::kToleranceRaised;
            return errorReturn();
        }
        hmin_ = 4.0 * uround_ * std::max(std::fabs(tn_), std::fabs(*TOUT_));

        // A first call that raised the tolerances before its first step left
        // the step unstarted; the continuation starts it.
        if (iwork_(kOwK) == 0) info_(kStart) = start::kNewProblem;
        double unused = 0.0;
        const int stepResult =
            withRoots_
                ? RPDAC2R(&tn_, Y_, YPRIME_, NE_, NEQ_, ctx_, F_, JAC_, &h_, wt_, &info_(kStart), IDID_, RPAR_,
                          IPAR_, phi_, delta_, e_, wm_, IWORK_, &rwork_(kRwAlpha), &rwork_(kRwBeta),
                          &rwork_(kRwGamma), psi_, &rwork_(kRwSigma), &rwork_(kRwCj),
                          &rwork_(kRwCjOld), &rwork_(kRwHold), &rwork_(kRwS), &hmin_, &uround_,
                          &iwork_(iphasePos_), &iwork_(jcalcPos_), &iwork_(kOwK), &iwork_(kOwKOld),
                          &iwork_(kOwNS), &unused, &info_(own::info::kRowScaling))
                : RPDAC2(&tn_, Y_, YPRIME_, NE_, NEQ_, ctx_, F_, JAC_, &h_, wt_, &info_(kStart), IDID_, RPAR_,
                         IPAR_, phi_, delta_, e_, wm_, IWORK_, &rwork_(kRwAlpha), &rwork_(kRwBeta),
                         &rwork_(kRwGamma), psi_, &rwork_(kRwSigma), &rwork_(kRwCj),
                         &rwork_(kRwCjOld), &rwork_(kRwHold), &rwork_(kRwS), &hmin_, &uround_,
                         &iwork_(iphasePos_), &iwork_(jcalcPos_), &iwork_(kOwK), &iwork_(kOwKOld),
                         &iwork_(kOwNS));
        if (stepResult == 1) return fatalReturn();
        if (*IDID_ < 0) return errorReturn();
        noteAcceptedStep(OPTIONS_, rwork_(kRwHold));

        if (info_(kHmax) == 1) limitByHmax(h_);
        iwork_(kOwEventCheckPending) = 1;
        if (hasRoots_) {
            int irt = 0;
            if (rootCheck(kRootCheckStep, tn_, irt) == 1) return fatalReturn();
            if (irt == kRootAtT0) return rootReturn();
            // The locator kept its LAST in the event-check flag: the step's
            // event query is still due.
            iwork_(kOwEventCheckPending) = 1;
        }

        if ((tn_ - *TOUT_) * h_ >= 0.0) return returnAt(*TOUT_, idid::kToutReached);
        if (info_(kTstop) == 1 && nearTstop()) return returnAtTstop();
        if (info_(kIntermediateOutput) == 1) {
            *T_ = tn_;
            *IDID_ = idid::kStep;
            return regularReturn();
        }
        if (info_(kTstop) == 1) shortenBeforeTstop();
    }
}

}  // namespace

int RPDAC1(const kernel::IntegratorCall& call) {
    return OdasslDrive("RPDAC1", call, nullptr).run();
}
int RPDAB1O(const kernel::IntegratorCall& call) {
    if (call.NG == nullptr) {
        kernel::traceRoutine("RPDAB1", 6);
        *call.IDID = idid::kRefused;
        return 1;
    }
    const RootArgs roots{call.indicators, call.NG, call.JCROSS, call.JROOT};
    return OdasslDrive("RPDAB1", call, &roots).run();
}

namespace {
int odasslCall(const kernel::IntegratorCall& a) { return a.roots ? RPDAB1O(a) : RPDAC1(a); }
constexpr kernel::MethodRow kOdasslRows[] = {
    {kernel::kMethodOdassl, "ODASSL", "HDAE multi-step solver (odassl, based on dassl)",
     {2, -5, 1, 1, 0, 1, 1, 0}, kernel::Stiffness::kYes, "1-5", true, true,
     kernel::DefaultFor::kHdae, {}},
};
}  // namespace

kernel::IntegrationMethod odasslMethod() {
    return {kOdasslRows, 1, "ODASSL", &odasslWorkLengths, &odasslCall, nullptr,
            {&kOdasslState.type}};
}

}  // namespace integrators
