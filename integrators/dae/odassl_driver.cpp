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
#include "integrators/common/root_locator.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/dae_root_check.h"
#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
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

// An HDAE model's split (DIMS): the states of F_1, whose rows hold F_1 - Y',
// then the multipliers of the rows of F_4 behind the states. The model reads
// a multiplier where the kernel places it, in its row's element of F_4: with
// it the constraints' forces act (index 2, the position constraints of F_5 as
// constraint rows). They are solved for with the states, not error
// controlled. Other forms: no multipliers, every row with its Y'.
const int* hdaeSplit(const kernel::IntegratorCall& a) {
    const bool hdae = kernel::modelFormOf(a) == kernel::kFormHdae;
    return hdae ? a.DIMS : nullptr;
}
DasslMatrixModel matrixModel(const kernel::IntegratorCall& a) {
    DasslMatrixModel m = dasslMatrixModel(a);
    if (const int* split = hdaeSplit(a); split != nullptr) {
        m.controlled = *a.NEQ;
        m.derivativeRows = std::max(split[0], 0);
    }
    return m;
}
int multipliersOf(const kernel::IntegratorCall& a) {
    const int* split = hdaeSplit(a);
    return split != nullptr ? std::max(split[1], 0) : 0;
}

// The multipliers ODASSL takes behind an HDAE model's states: one per row
// of F_4 where the model has no algebraic states of its own (a model with
// them carries its multipliers there). sizes: the working part sizes.
template <typename Size>
int hdaeMultipliers(const Size* sizes) {
    return sizes[1] == 0 ? static_cast<int>(std::max<Size>(sizes[3], 0)) : 0;
}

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
    const std::int64_t ne = in.NT, ny = in.N + hdaeMultipliers(in.hdae);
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
    OdasslDrive(const char* tag, const kernel::IntegratorCall& a, bool withRoots)
        : tag_(tag),
          a_(a),
          model_(matrixModel(a)),
          info_{a.INFO, kernel::info::kLength},
          options_{a.OPTIONS, opt::kLength},
          stats_{a.STATS, st::kLength},
          rwork_{a.RWORK, std::max(*a.LRW, 0)},
          iwork_{a.IWORK, std::max(*a.LIW, 0)},
          og_(odasslGroup(*a.methodStates)),
          withRoots_(withRoots),
          ng_(withRoots_ ? *a.NG : 0),
          ctx_(withRoots_ ? localCtx_ : og_.ctx),
          stepsPerCall_(withRoots_ ? kRootStepsPerCall : kStepsPerCall),
          iphasePos_(withRoots_ ? kObIPhase : kOwIPhase),
          jcalcPos_(withRoots_ ? kObJCalc : kOwJCalc),
          ne_(*a.NE),
          na_(*a.NEQ),
          ny_(na_ + multipliersOf(a)),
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
    // The error weights at v: the states' from their tolerances, the
    // multipliers' (for their difference increments) from the first ones.
    void weights(const double* v);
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
    const kernel::IntegratorCall& a_;  // the call's own record, read in place
    const DasslMatrixModel model_;     // for the iteration matrix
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
    const int na_;  // the states, under error control (NEQ)
    const int ny_;  // the solution components: the states and the multipliers
    const bool hasRoots_;
    // The work arrays' positions (layout()).
    int maxord_ = 0;
    std::int64_t deltaAt_ = 0, g0At_ = 0, g1At_ = 0, gxAt_ = 0, eAt_ = 0, wtAt_ = 0, phiAt_ = 0,
                 wmAt_ = 0;
    // The work arrays' views and the integration's scalars.
    detail::BdfCallWork w_;
    std::vector<double> savedY_;
};

int OdasslDrive::run() {
    clearStepRange(a_.OPTIONS);
    if (const int rc = enter(); rc != kGoOn) return rc;
    if (const int rc = acceptStart(); rc != kGoOn) return rc;
    if (const int rc = acceptVectors(); rc != kGoOn) return rc;
    layout();
    const int rc = info_(kStart) == start::kContinue ? resume() : start();
    if (rc != kGoOn) return rc;
    return steps();
}

int OdasslDrive::enter() {
    *a_.IDID = idid::kRefused;
    std::fill(ctx_, ctx_ + kernel::request::kLength, 0);
    if (!withRoots_) og_.rowscale = info_(own::info::kRowScaling);
    if (a_.residual == nullptr) return fatalReturn();  // nothing to integrate with
    if (withRoots_ && (a_.indicators == nullptr || (ng_ > 0 && (a_.JCROSS == nullptr ||
                                                              a_.JROOT == nullptr))))
        return fatalReturn();
    // Too short a RWORK for even its fixed part is the length error below.
    if (*a_.LRW >= kRwTstop) rwork_(kRwTstop) = options_(opt::kTstop);
    return kGoOn;
}

int OdasslDrive::acceptStart() {
    if (info_(kStart) == start::kNewProblem) return acceptNewProblem();
    if (info_(kStart) == start::kContinue) {
        iwork_(kOwStepsAtCall) = iwork_(kOwSteps);
        return kGoOn;
    }
    if (info_(kStart) == start::kFailed) return refuse(msg::kInfoMinusOne, {*a_.T}, {});
    return refuse(msg::kInfoNotZeroOne, {}, {});
}

int OdasslDrive::acceptNewProblem() {
    if (*a_.LIW >= kOwMaxOrd) {
        iwork_(kOwIrow1) = stats_(own::stats::kFirstScaledRow);
        iwork_(kOwIrow2) = stats_(own::stats::kLastScaledRow);
        iwork_(kOwMaxOrd) = stats_(st::kMaxOrder);
    }
    if (*a_.LRW >= kRwH) {
        rwork_(kRwHmax) = options_(opt::kHmax);
        rwork_(kRwH) = options_(opt::kH0);
    }
    for (int i = kVectorTolerances; i <= kLastBinaryInfo; ++i)
        if (info_(i) != 0 && info_(i) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
    if (info_(kStopAtEvents) != 0 && info_(kStopAtEvents) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
    if (ne_ < 1 || ny_ < 1 || ne_ < ny_) return refuse(own::rpderr::kDimensions, {}, {});
    if (withRoots_ && ng_ < 0) return refuse(roots::rpderr::kNgNegative, {}, {ng_});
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
    if (needs.lrw > *a_.LRW) return refuse(msg::kRealWorkShort, {}, {clampToInt(needs.lrw), *a_.LRW});
    if (needs.liw > *a_.LIW) return refuse(msg::kIntegerWorkShort, {}, {clampToInt(needs.liw), *a_.LIW});
    iwork_(kOwMaxOrd) = maxord;
    iwork_(kOwMType) = info_(kJacobian) == 1 ? kMTypeDenseUser : kMTypeDenseDiff;
    if (withRoots_) iwork_(kObMatrixSize) = clampToInt(std::int64_t{ne_} * (ne_ + 2LL));
    if (*a_.TOUT == *a_.T) return refuse(msg::kToutEqualsT, {*a_.T}, {});
    if (info_(kHmax) == 1 && !(rwork_(kRwHmax) > 0.0)) return refuse(msg::kHmaxNotPositive, {rwork_(kRwHmax)}, {});
    static_assert(kOwStepsAtCall == kIwStepsAtCall && kOwSteps == kIwSteps && kOwK == kIwK &&
                  kOwResiduals == kIwResiduals && kOwJacobians == kIwJacobians);
    detail::clearProblemCounters(iwork_, withRoots_, kIwRootNge);
    *a_.IDID = idid::kStep;
    return kGoOn;
}

int OdasslDrive::acceptVectors() {
    if (const int i = detail::badCrossing(ng_, a_.JCROSS); i >= 0)
        return refuse(roots::rpderr::kJcrossRange, {static_cast<double>(a_.JCROSS[i])}, {i + 1});
    if (const int refusal = detail::toleranceRefusal(na_, info_(kVectorTolerances) == 1, a_.RTOL, a_.ATOL);
        refusal != 0)
        return refuse(refusal, {}, {});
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
    w_.delta = &rwork_(deltaAt_);
    w_.e = &rwork_(eAt_);
    w_.wt = &rwork_(wtAt_);
    w_.phi = &rwork_(phiAt_);
    w_.wm = &rwork_(wmAt_);
    w_.psi = &rwork_(kRwPsi);
    w_.tstop = rwork_(kRwTstop);
    w_.hmax = rwork_(kRwHmax);
}

int OdasslDrive::fatalReturn() {
    kernel::traceRoutine(tag_, 6);
    info_(kStart) = start::kFailed;
    *a_.IDID = idid::kRefused;
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    return 1;
}

int OdasslDrive::refuse(int number, std::initializer_list<double> doubles,
                        std::initializer_list<int> ints) {
    reportIllegalInput(number, doubles, ints);
    return fatalReturn();
}

void OdasslDrive::weights(const double* v) {
    DDAWTS(&na_, &info_(kVectorTolerances), a_.RTOL, a_.ATOL, v, w_.wt);
    for (int i = na_; i < ny_; ++i) {
        const double w = a_.RTOL[0] * std::fabs(v[i]) + a_.ATOL[0];
        w_.wt[i] = w > 0.0 ? w : 1.0;
    }
}

void OdasslDrive::limitByHmax(double& step) const {
    const double rh = std::fabs(step) / w_.hmax;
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
        rwork_(kRwRootTlast) = *a_.T;
        stats_(st::kIndicatorEvaluations) = iwork_(kIwRootNge);
    }
}

int OdasslDrive::errorReturn() {
    info_(kStart) = start::kFailed;
    *a_.T = w_.tn;
    rwork_(kRwTn) = w_.tn;
    rwork_(kRwH) = w_.h;
    statistics();
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    return 0;
}

int OdasslDrive::regularReturn() {
    rwork_(kRwTn) = w_.tn;
    rwork_(kRwH) = w_.h;
    if (*a_.IDID <= idid::kToutReached && info_(kStopAtEvents) == 1) {
        iwork_(kOwEventCheckPending) = 0;
        int ires = 0;
        ctx_[kernel::request::kAccepted] = 1;
        if (a_.residual(ctx_, a_.T, a_.Y, a_.YPRIME, w_.delta, &ires, a_.RPAR, a_.IPAR) == 1) return fatalReturn();
        if (ctx_[kernel::request::kAccepted] == 1) *a_.IDID = idid::kEventStop;
    }
    ctx_[kernel::request::kFlag] = ctx_[kernel::request::kAccepted] = 0;
    statistics();
    return 0;
}

int OdasslDrive::returnAt(double xout, int idid) {
    DDATRP(&w_.tn, &xout, a_.Y, a_.YPRIME, &ny_, &iwork_(kOwKOld), w_.phi, w_.psi);
    *a_.T = xout;
    *a_.IDID = idid;
    return regularReturn();
}

int OdasslDrive::returnAtTstop() {
    if (withRoots_) return returnAt(w_.tstop, idid::kTstopReached);
    *a_.T = w_.tstop;
    *a_.IDID = idid::kTstopReached;
    return regularReturn();
}

bool OdasslDrive::nearTstop() const {
    return std::fabs(w_.tn - w_.tstop) <= 100.0 * w_.uround * (std::fabs(w_.tn) + std::fabs(w_.h));
}

void OdasslDrive::shortenBeforeTstop() {
    if (withRoots_) {
        if ((w_.tn + w_.h - w_.tstop) * w_.h > 0.0) {
            w_.h = w_.tstop - w_.tn;
            rwork_(kRwH) = w_.h;
        }
        return;
    }
    if ((w_.tn + (1.0 + 4.0 * w_.uround) * w_.h - w_.tstop) * w_.h > 0.0) {
        w_.h = (w_.tstop - w_.tn) * (1.0 - 4.0 * w_.uround);
        rwork_(kRwH) = w_.h;
    }
}

int OdasslDrive::rootCheck(int job, double time, int& irt) {
    savedY_.assign(a_.Y, a_.Y + ny_);
    double at = time;
    const int rc = RPDAB2(&job, ctx_, a_.indicators, a_.NG, &ny_, &at, a_.TOUT, a_.Y, w_.e, w_.phi, w_.psi,
                          &iwork_(kOwKOld), &rwork_(g0At_), &rwork_(g1At_), &rwork_(gxAt_),
                          a_.JCROSS, a_.JROOT, &irt, &rwork_(kRwUround),
                          &info_(kIntermediateOutput), a_.RWORK, a_.IWORK, a_.RPAR, a_.IPAR,
                          rootCheckRun(a_, false));
    if (rc == 0 && irt != kRootAtT0) std::copy(savedY_.begin(), savedY_.end(), a_.Y);
    return rc;
}

int OdasslDrive::rootReturn() {
    iwork_(kIwRootFound) = 1;
    *a_.IDID = idid::kRoot;
    *a_.T = rwork_(kRwRootT0);
    std::copy(w_.e, w_.e + ny_, a_.YPRIME);
    return regularReturn();
}

int OdasslDrive::resume() {
    w_.tn = rwork_(kRwTn);
    w_.h = rwork_(kRwH);
    w_.uround = rwork_(kRwUround);
    if (hasRoots_) {
        int irt = 0;
        if (rootCheck(kRootCheckContinue, w_.tn, irt) == 1) return fatalReturn();
        if (irt == kRootAtT0) return rootReturn();
    }
    if (info_(kHmax) == 1) limitByHmax(w_.h);
    if (*a_.TOUT == *a_.T) return refuse(msg::kToutEqualsT, {*a_.T}, {});
    if ((*a_.T - *a_.TOUT) * w_.h > 0.0) return refuse(msg::kToutBehindT, {*a_.TOUT, *a_.T}, {});
    if (info_(kTstop) == 1) {
        w_.tstop = rwork_(kRwTstop);
        if ((w_.tn - w_.tstop) * w_.h > 0.0) return refuse(msg::kTstopBehindT, {w_.tstop, *a_.T}, {});
        if ((w_.tstop - *a_.TOUT) * w_.h < 0.0) return refuse(msg::kTstopBeforeTout, {w_.tstop, *a_.TOUT}, {});
    }
    if (info_(kIntermediateOutput) == 0) {
        if ((w_.tn - *a_.TOUT) * w_.h >= 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
    } else if ((w_.tn - *a_.T) * w_.h > 0.0) {
        if ((w_.tn - *a_.TOUT) * w_.h > 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
        return returnAt(w_.tn, idid::kStep);
    }
    if (info_(kTstop) == 1) {
        if (nearTstop()) return returnAtTstop();
        shortenBeforeTstop();
    }
    return kGoOn;
}

int OdasslDrive::start() {
    base::Vec1<double> y{a_.Y, ny_};
    base::Mat1<double> phiM{w_.phi, ny_, maxord_ + 1};
    w_.tn = *a_.T;
    *a_.IDID = idid::kStep;
    iwork_(kOwEventCheckPending) = 0;
    weights(a_.Y);
    for (int i = 0; i < ny_; ++i)
        if (!(w_.wt[i] > 0.0)) return refuse(msg::kWeightNotPositive, {}, {});
    w_.uround = kUround;
    rwork_(kRwUround) = w_.uround;
    w_.hmin = 4.0 * w_.uround * std::max(std::fabs(*a_.T), std::fabs(*a_.TOUT));
    if (std::fabs(*a_.TOUT - *a_.T) < w_.hmin) return refuse(msg::kToutTooClose, {*a_.TOUT, *a_.T}, {});
    double h0 = 0.0;
    if (info_(kH0) == 1) {
        h0 = rwork_(kRwH);
        if ((*a_.TOUT - *a_.T) * h0 < 0.0) return refuse(msg::kToutBehindT, {*a_.TOUT, *a_.T}, {});
        if (h0 == 0.0) return refuse(msg::kH0Zero, {}, {});
    } else {
        h0 = 0.001 * std::fabs(*a_.TOUT - *a_.T);
        const double ypnorm = DDANRM(&na_, a_.YPRIME, w_.wt, a_.RPAR, a_.IPAR);
        if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
        h0 = withSignOf(h0, *a_.TOUT - *a_.T);
    }
    if (info_(kHmax) == 1) limitByHmax(h0);
    if (info_(kTstop) == 1) {
        w_.tstop = rwork_(kRwTstop);
        if ((w_.tstop - *a_.T) * h0 < 0.0) return refuse(msg::kTstopBehindT, {w_.tstop, *a_.T}, {});
        if ((*a_.T + h0 - w_.tstop) * h0 > 0.0) h0 = w_.tstop - *a_.T;
        if ((w_.tstop - *a_.TOUT) * h0 < 0.0) return refuse(msg::kTstopBeforeTout, {w_.tstop, *a_.TOUT}, {});
    }
    w_.h = h0;
    rwork_(kRwH) = w_.h;
    for (int i = 1; i <= ny_; ++i) {
        phiM(i, 1) = y(i);
        phiM(i, 2) = w_.h * a_.YPRIME[i - 1];
    }
    if (withRoots_) {
        // The history of a first-order step of size H, for the check's interpolation.
        rwork_(kRwRootT0) = *a_.T;
        iwork_(kIwRootFound) = 0;
        w_.psi[0] = w_.h;
        w_.psi[1] = 2.0 * w_.h;
        iwork_(kOwKOld) = 1;
    }
    if (hasRoots_) {
        int irt = 0;
        if (rootCheck(kRootCheckStart, *a_.T, irt) == 1) return fatalReturn();
        if (irt != kRootNoRoot && irt != kRootLastEvaluable)
            return refuse(roots::rpderr::kRootNearStart, {}, {});
    }
    return kGoOn;
}

int OdasslDrive::steps() {
    iwork_(kOwEventCheckPending) = 0;
    for (;;) {
        if (iwork_(kOwSteps) - iwork_(kOwStepsAtCall) >= stepsPerCall_) {
            *a_.IDID = idid::kManySteps;
            return errorReturn();
        }
        if (iwork_(kOwEventCheckPending) == 1) {
            if (info_(kStopAtEvents) == 1) {
                iwork_(kOwEventCheckPending) = 0;
                int ires = 0;
                ctx_[kernel::request::kAccepted] = 1;
                if (a_.residual(ctx_, a_.T, a_.Y, a_.YPRIME, w_.delta, &ires, a_.RPAR, a_.IPAR) == 1) return fatalReturn();
                if (ctx_[kernel::request::kAccepted] == 1) {
                    *a_.T = w_.tn;
                    *a_.IDID = idid::kEventStop;
                    return regularReturn();
                }
            }
            ctx_[kernel::request::kFlag] = 0;
            ctx_[kernel::request::kAccepted] = 0;
        }
        weights(w_.phi);
        for (int i = 0; i < ny_; ++i)
            if (!(w_.wt[i] > 0.0)) {
                *a_.IDID = idid::kWeightNotPositive;
                return errorReturn();
            }
        const double r = DDANRM(&na_, w_.phi, w_.wt, a_.RPAR, a_.IPAR) * 100.0 * w_.uround;
        if (r > 1.0) {
            const int n = info_(kVectorTolerances) == 1 ? na_ : 1;
            for (int i = 0; i < n; ++i) {
                a_.RTOL[i] *= r;
                a_.ATOL[i] *= r;
            }
            *a_.IDID = idid::kToleranceRaised;
            return errorReturn();
        }
        w_.hmin = 4.0 * w_.uround * std::max(std::fabs(w_.tn), std::fabs(*a_.TOUT));

        // A first call that raised the tolerances before its first step left
        // the step unstarted; the continuation starts it.
        if (iwork_(kOwK) == 0) info_(kStart) = start::kNewProblem;
        double unused = 0.0;
        const int stepResult =
            withRoots_
                ? RPDAC2R(&w_.tn, a_.Y, a_.YPRIME, a_.NE, &ny_, ctx_, a_.residual, a_.daeJacobian, &w_.h, w_.wt, &info_(kStart), a_.IDID, a_.RPAR,
                          a_.IPAR, w_.phi, w_.delta, w_.e, w_.wm, a_.IWORK, &rwork_(kRwAlpha), &rwork_(kRwBeta),
                          &rwork_(kRwGamma), w_.psi, &rwork_(kRwSigma), &rwork_(kRwCj),
                          &rwork_(kRwCjOld), &rwork_(kRwHold), &rwork_(kRwS), &w_.hmin, &w_.uround,
                          &iwork_(iphasePos_), &iwork_(jcalcPos_), &iwork_(kOwK), &iwork_(kOwKOld),
                          &iwork_(kOwNS), &unused, &info_(own::info::kRowScaling), &model_)
                : RPDAC2(&w_.tn, a_.Y, a_.YPRIME, a_.NE, &ny_, ctx_, a_.residual, a_.daeJacobian, &w_.h, w_.wt, &info_(kStart), a_.IDID, a_.RPAR,
                         a_.IPAR, w_.phi, w_.delta, w_.e, w_.wm, a_.IWORK, &rwork_(kRwAlpha), &rwork_(kRwBeta),
                         &rwork_(kRwGamma), w_.psi, &rwork_(kRwSigma), &rwork_(kRwCj),
                         &rwork_(kRwCjOld), &rwork_(kRwHold), &rwork_(kRwS), &w_.hmin, &w_.uround,
                         &iwork_(iphasePos_), &iwork_(jcalcPos_), &iwork_(kOwK), &iwork_(kOwKOld),
                         &iwork_(kOwNS), &model_);
        if (stepResult == 1) return fatalReturn();
        if (*a_.IDID < 0) return errorReturn();
        noteAcceptedStep(a_.OPTIONS, rwork_(kRwHold));

        if (info_(kHmax) == 1) limitByHmax(w_.h);
        iwork_(kOwEventCheckPending) = 1;
        if (hasRoots_) {
            int irt = 0;
            if (rootCheck(kRootCheckStep, w_.tn, irt) == 1) return fatalReturn();
            if (irt == kRootAtT0) return rootReturn();
            // The locator kept its LAST in the event-check flag: the step's
            // event query is still due.
            iwork_(kOwEventCheckPending) = 1;
        }

        if ((w_.tn - *a_.TOUT) * w_.h >= 0.0) return returnAt(*a_.TOUT, idid::kToutReached);
        if (info_(kTstop) == 1 && nearTstop()) return returnAtTstop();
        if (info_(kIntermediateOutput) == 1) {
            *a_.T = w_.tn;
            *a_.IDID = idid::kStep;
            return regularReturn();
        }
        if (info_(kTstop) == 1) shortenBeforeTstop();
    }
}

}  // namespace

int RPDAC1(const kernel::IntegratorCall& call) {
    return OdasslDrive("RPDAC1", call, false).run();
}
int RPDAB1O(const kernel::IntegratorCall& call) {
    if (call.NG == nullptr) {
        kernel::traceRoutine("RPDAB1", 6);
        *call.IDID = idid::kRefused;
        return 1;
    }
    return OdasslDrive("RPDAB1", call, true).run();
}

namespace {
int odasslCall(const kernel::IntegratorCall& a) { return a.roots ? RPDAB1O(a) : RPDAC1(a); }
// The split of an HDAE model (see hdaeSplit): the F_1 states and the
// multipliers of F_4; no multipliers in any other form.
void odasslNewRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
    const bool hdae = in.form == kernel::kFormHdae;
    out.splitRecord[0] = hdae ? in.hdaeSizes[0] : in.neq;
    out.splitRecord[1] = hdae ? hdaeMultipliers(in.hdaeSizes) : 0;
    out.splitRecord[2] = 0;
}
constexpr kernel::MethodRow kOdasslRows[] = {
    {kernel::kMethodOdassl, "ODASSL", "HDAE multi-step solver (odassl, based on dassl)",
     {2, -5, 1, 1, 0, 1, 1, 0}, kernel::Stiffness::kYes, "1-5", true, true,
     kernel::DefaultFor::kHdae, {.returnsMultipliers = true}},
};
}  // namespace

kernel::IntegrationMethod odasslMethod() {
    return {kOdasslRows, 1, "ODASSL", &odasslWorkLengths, &odasslCall, &odasslNewRun,
            {&kOdasslState.type}};
}

}  // namespace integrators
