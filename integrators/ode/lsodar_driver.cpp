// The LSODAR driver: argument checks, work layout, first step size, the step
// loop with automatic Adams/BDF switching, the root checks around each step,
// interpolation, the event query and the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/one_based.h"
#include "integrators/common/root_locator.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/lsode.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

using base::Vec1;
namespace k = kernel;

namespace {

// This limit is counted from NSLAST, which resume sets to the current step count, so it applies to
// one call and not to the whole problem.
constexpr int kStepsPerCall = 500;
constexpr int kHnilWarnings = 5;

constexpr int kMsgNg = roots::rpderr::kNgNegative;
constexpr int kMsgRootAtStart = roots::rpderr::kRootNearStart;
constexpr int kMsgJcross = roots::rpderr::kJcrossRange;

// Only the upper end is clamped. That is enough for the work lengths stored in IWORK, which are
// positive.
int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// These are 1-based positions in RWORK. They are 64-bit because a dense matrix soon outgrows an
// int: n = 50000 gives n * n = 2500000000, above 2147483647.
struct LsodarLayout {
    std::int64_t lyh = 0, lwm = 0, lewt = 0, lsavf = 0, lacor = 0;
    LsodeNeeds needs;
};

LsodarLayout lsodarLayout(int neq, int mxordn, int mxords, int jt, int ml, int mu, int ng,
                          bool sparse) {
    const std::int64_t n = neq;
    LsodarLayout l;
    // The Nordsieck array starts after the fixed part and the three root vectors g0, g1 and gx,
    // each ng long.
    l.lyh = kLsRwFixed + 1 + 3LL * ng;
    const std::int64_t len1n = l.lyh + (mxordn + 1LL) * n - 1;
    std::int64_t len1s = l.lyh + (mxords + 1LL) * n - 1;
    // The matrix follows the mxords + 1 BDF columns and so shares storage with the higher Adams
    // columns when mxordn is larger. Only one method is in use at a time, so the two uses may
    // overlap.
    l.lwm = len1s + 1;
    const bool band = jt == 4 || jt == 5;
    // The band form has ml extra rows for the fill-in of pivoting, and the band test goes before
    // the sparse one. Each form includes two words besides the matrix; with a sparse solver only
    // those two remain.
    const std::int64_t lenwm = band ? (2LL * ml + mu + 1) * n + 2 : sparse ? 2 : n * n + 2;
    len1s += lenwm;
    // The larger of the two needs places the vectors behind it, so a method switch moves none of
    // them. With n = 3, orders 12 and 5, ng = 0 and a dense matrix, Adams takes 13 * 3 = 39 words
    // and BDF 6 * 3 + 11 = 29, so the weights start at the 40th word after the fixed part.
    const std::int64_t len1 = std::max(len1n, len1s);
    l.lewt = len1 + 1;
    l.lsavf = l.lewt + n;
    l.lacor = l.lsavf + n;
    l.needs.lrw = len1 + 3 * n;
    l.needs.liw = kLsIwFixed + n;
    return l;
}

}  // namespace

LsodeNeeds lsodarNeeds(int neq, int mxordn, int mxords, int jt, int ml, int mu, int ng,
                       bool sparse) {
    return lsodarLayout(neq, mxordn, mxords, jt, ml, mu, ng, sparse).needs;
}

kernel::WorkLengths lsodarWorkLengths(const kernel::WorkLengthInputs& in) {
    // The catalogue's lengths: the BDF part holds room for a second matrix
    // beyond the driver's need unless a sparse solver takes the matrix.
    const std::int64_t a = in.ordmax > 0 ? std::min(in.ordmax, 12) : 12;
    const std::int64_t b = in.ordmax > 0 ? std::min(in.ordmax, 5) : 5;
    const std::int64_t n = in.N;
    const std::int64_t ng = in.NG;
    const std::int64_t adams = (a + 4) * n + 3 * ng + 20;
    // For n = 10, ng = 0 and default orders this gives (5 + 20 + 4) * 10 + 22 = 312 against 16 *
    // 10 + 20 = 180 for Adams, so BDF decides. For n = 3 it is 67 against 68, and Adams decides.
    const std::int64_t bdf = in.sparse ? (b + 4) * n + 3 * ng + 22 : (b + 2 * n + 4) * n + 3 * ng + 22;
    return {n + kLsIwFixed, std::max(adams, bdf)};
}

namespace {

// One call of RPDOC1: as RPDOB1 (a new problem is checked, laid out and
// given its first step; a continuation first returns what is due), with the
// root checks of the indicator functions around the steps and the automatic
// switch between Adams and BDF.
class LsodarDriver : detail::NordsieckCall {
public:
    explicit LsodarDriver(const kernel::IntegratorCall& call)
        : NordsieckCall("RPDOC1", call),
          G_(call.indicators),
          NG_(call.NG),
          JCROSS_(call.JCROSS),
          JROOT_(call.JROOT) {}

    int run();

private:
    // The Jacobian type and the order limits from INFO and STATS, recorded
    // in IWORK; false: fatal() is due.
    bool chooseMethod();
    // A new problem: the checks, the work layout, the first step size and
    // the root check at the start.
    int start();
    // The indicator functions' number and crossing directions; kGoOn or fatal.
    int acceptRoots();
    // A continuation: the root check at the point reached and the returns
    // due before any further step.
    int resume();
    // Steps until the task of the call is done; `fresh`: the first step of
    // a new problem, its weights just computed.
    int steps(bool fresh);

    // LG0, LG1 and LGX are 1-based, hence the - 1 for a plain pointer. The three vectors lie next
    // to each other, so with NGC = 0 they are empty and share one address.
    double* g0() const { return a_.RWORK + (s_.LG0 - 1); }
    double* g1() const { return a_.RWORK + (s_.LG1 - 1); }
    double* gx() const { return a_.RWORK + (s_.LGX - 1); }
    bool rootCheck(int job, int& irt);
    // The model's answer whether it has an event pending at the accepted
    // step: -1 fatal, 1 pending, 0 none.
    int eventQuery();
    void statistics();
    int finish();
    int errorReturn(int idid);
    // A positive IDID; a due event query turns a step end into 5 (a root
    // return is an event of its own and stays). Result 1 fatal.
    int regularReturn(int idid);
    int returnAtTout();
    int returnAtRoot(int irt);
    int returnAtPoint(double t, int idid);
    // The event query at the start of a pass; true when the call ends with 5.
    bool queryEnds(int& rc);

    kernel::IndicatorFn G_;
    int* NG_;
    int* JCROSS_;
    int* JROOT_;
    int jt_ = 0;
    // The order limits as the caller gave them, 0 when no limit was set. start hands them to
    // acceptOrder with the limits 12 and 5 and works with the accepted values from then on.
    int mxordnIn_ = 0;
    int mxordsIn_ = 0;
};

// The order matters: chooseMethod fills o_, which recordOptions and ITASKC read, and enter comes
// before start or resume touches the problem. Any result other than kGoOn ends the call at once.
int LsodarDriver::run() {
    if (!acceptCall({k::info::kStart, k::info::kVectorTolerances, k::info::kIntermediateOutput,
                     k::info::kTstop, k::info::kJacobian, k::info::kBanded, k::info::kHmax,
                     k::info::kH0, k::info::kMaxOrder, k::info::kStopAtEvents, k::info::kHmin}))
        return fatal();
    if (!chooseMethod()) return fatal();
    const bool first = info_(k::info::kStart) == 0;
    detail::recordOptions(o_, *a_.LRW, *a_.LIW, rwork_, iwork_);
    // The work lengths have not been checked yet at this point; start does that later. The guards
    // here and at RWORK below keep a short array from being written past its end.
    if (*a_.LIW >= kLsIwFixed) {
        iwork_(kLsIwMaxOrdAdams) = mxordnIn_;
        iwork_(kLsIwMaxOrdBdf) = mxordsIn_;
        if (first) {
            iwork_(kLsIwMaxOrd) = 0;
            iwork_(kLsIwMxStep) = 0;
            iwork_(kLsIwMxHnil) = kHnilWarnings;
        }
    }
    if (*a_.LRW >= kLsRwFixed && first) rwork_(kLsRwTolsf) = 0.0;
    s_.ITASKC = o_.itask;
    if (const int rc = enter(first); rc != detail::kGoOn) return rc;
    if (const int rc = first ? start() : resume(); rc != detail::kGoOn) return rc;
    return steps(first);
}

bool LsodarDriver::chooseMethod() {
    const bool band = info_(k::info::kBanded) == 1;
    const bool modelJacobian = info_(k::info::kJacobian) == 1;
    // The codes are 1 for a full matrix from the model, 2 for a full one by differences, 4 for a
    // band from the model and 5 for a band by differences. Layout and bandwidth checks test for 4
    // and 5.
    jt_ = modelJacobian ? (band ? 4 : 1) : (band ? 5 : 2);
    if ((jt_ == 1 || jt_ == 4) && a_.odeJacobian == nullptr) return false;
    o_ = detail::readOptions(info_, options_, stats_);
    const bool orders = info_(k::info::kMaxOrder) == 1;
    mxordnIn_ = orders ? stats_(k::stats::kMaxOrder) : 0;
    mxordsIn_ = orders ? stats_(lsodar::stats::kMaxBdfOrder) : 0;
    return true;
}

// With no indicator functions JCROSS and JROOT may be null, since neither is then read here. Each
// crossing direction must be -1, 0 or 1; a bad one is reported with its 1-based index.
int LsodarDriver::acceptRoots() {
    // Missing root vectors mean no indicator functions.
    const int ng = (NG_ == nullptr || G_ == nullptr) ? 0 : *NG_;
    if (ng < 0) return illegal(kMsgNg, {}, {ng});
    if (ng > 0 && (JCROSS_ == nullptr || JROOT_ == nullptr)) return fatal();
    for (int j = 1; j <= ng; ++j) {
        const int c = JCROSS_[j - 1];
        if (c < -1 || c > 1) return illegal(kMsgJcross, {static_cast<double>(c)}, {j});
    }
    s_.NGC = ng;
    return detail::kGoOn;
}

// The checks run in the order of their dependencies: the size and the number of indicators first,
// then the orders, because the layout needs all of them, and the lengths before the first write
// behind the fixed part of RWORK.
int LsodarDriver::start() {
    if (const int rc = takeSize(); rc != detail::kGoOn) return rc;
    LsodeGroup& s = s_;
    const int neq = s.N;
    const int ml = o_.ml;
    const int mu = o_.mu;
    s.JTYP = jt_;
    if ((jt_ == 4 || jt_ == 5) && !detail::acceptBandwidths(s_, neq, ml, mu)) return fatal();
    if (const int rc = acceptRoots(); rc != detail::kGoOn) return rc;
    const int ng = s.NGC;
    s.MXSTEP = kStepsPerCall;
    s.MXHNIL = kHnilWarnings;
    if (!detail::acceptOrder(s_, mxordnIn_, 12, s.MXORDN)) return fatal();
    if (!detail::acceptOrder(s_, mxordsIn_, 5, s.MXORDS)) return fatal();
    if (!detail::acceptStepBounds(s_, *a_.T, *a_.TOUT, o_.h0, o_.hmax, o_.hmin)) return fatal();
    s.NYH = neq;
    // Every problem starts with Adams (METH 1), and MAXORD below is set to the Adams limit to
    // match. The switch to BDF is left to the step loop.
    s.METH = 1;
    const LsodarLayout lay = lsodarLayout(neq, s.MXORDN, s.MXORDS, jt_, ml, mu, ng,
                                          solvers::sparseSolverOf(a_.sparseSolver) != nullptr);
    if (!detail::acceptLengths(s_, lay.needs, *a_.LRW, *a_.LIW)) return fatal();
    s.INSUFR = s.INSUFI = 0;
    s.LG0 = kLsRwFixed + 1;
    s.LG1 = s.LG0 + ng;
    s.LGX = s.LG1 + ng;
    // The 64-bit positions are narrowed only after acceptLengths has let the layout pass against
    // LRW and LIW.
    s.LYH = static_cast<int>(lay.lyh);
    s.LWM = static_cast<int>(lay.lwm);
    s.LEWT = static_cast<int>(lay.lewt);
    s.LSAVF = static_cast<int>(lay.lsavf);
    s.LACOR = static_cast<int>(lay.lacor);
    s.LIWM = 1;
    // This is the second Nordsieck column, directly behind the solution in the first. firstStep
    // receives it together with the right-hand side.
    s.LF0 = s.LYH + neq;
    iwork_(kLsIwLenrw) = clampToInt(lay.needs.lrw);
    iwork_(kLsIwLeniw) = clampToInt(lay.needs.liw);
    if (!detail::acceptTolerances(s_, o_.itol, neq, a_.RTOL, a_.ATOL)) return fatal();

    s.UROUND = detail::kUround;
    iwork_(kLsIwQuery) = 0;
    iwork_(kLsIwImxer) = 0;
    s.TN = *a_.T;
    s.TSW = *a_.T;
    s.MAXORD = s.MXORDN;
    double h0 = o_.h0;
    if (!detail::acceptTcrit(s_, o_.itask, *a_.T, *a_.TOUT, o_.tcrit, h0)) return fatal();
    // JSTART 0 tells STODA that this is the first step of a problem. The counters go to zero with
    // it, so NST - NSLAST starts at 0 for the step limit.
    s.JSTART = 0;
    s.NHNIL = s.NST = s.NJE = s.NSLAST = 0;
    s.HU = 0.0;
    s.NQU = 0;
    s.MUSED = 0;
    s.MITER = 0;
    // The usual ODEPACK corrector settings: the relative change of the step coefficient and the
    // number of steps after which the matrix is renewed, the corrector iterations per try, and the
    // convergence failures allowed in a step.
    s.CCMAX = 0.3;
    s.MAXCOR = 3;
    s.MSBP = 20;
    s.MXNCF = 10;
    s.NGE = 0;
    if (!detail::firstStep(s_, a_.rightHandSide, ctx_, a_.T, a_.Y, *a_.TOUT, a_.RPAR, a_.IPAR,
                           a_.RWORK + (s.LF0 - 1), yh1(), ewt(), o_.itol, a_.RTOL, a_.ATOL, true,
                           h0))
        return fatal();
    s.IRFND = 0;
    // TOUTC is part of the state handed to the root locator, so it has to be set before the check
    // below. A root too close to the start is refused as illegal input rather than returned.
    s.TOUTC = *a_.TOUT;
    if (s.NGC > 0) {
        int irt = 0;
        if (!rootCheck(kRootJobStart, irt)) return fatal();
        if (irt != kRootIrtNone) return illegal(kMsgRootAtStart, {}, {});
    }
    return detail::kGoOn;
}

int LsodarDriver::resume() {
    LsodeGroup& s = s_;
    const int itask = o_.itask;
    // Restarts the count of steps for this call.
    s.NSLAST = s.NST;
    // IRFND is cleared below, so its old value is kept to tell whether the last call ended at a
    // root.
    const int irfp = s.IRFND;
    if (s.NGC > 0) {
        if (itask == 1 || itask == 4) s.TOUTC = *a_.TOUT;
        int irt = 0;
        if (!rootCheck(kRootJobContinue, irt)) return fatal();
        if (irt == kRootIrtFound || irt == kRootIrtFailedEvaluations) return returnAtRoot(irt);
    }
    s.IRFND = 0;
    // A root return reports a time inside the step, while the integrator already stands at its
    // end. With a root at 1.2 in a step ending at 1.5, TLAST is 1.2 and TN is 1.5; if no further
    // root is found, task 2 or 5 can return 1.5 without a new step.
    const bool steppedPastRoot = irfp == 1 && s.TLAST != s.TN;
    if (steppedPastRoot && itask == 2) return returnAtPoint(s.TN, k::idid::kStep);
    switch (itask) {
        case 1:
            // Multiplying by H makes the test hold in both directions. Going backwards with H =
            // -0.1, TN = -1.05 and TOUT = -1, the product is 0.005, so TOUT is already covered and
            // interpolation is enough.
            if ((s.TN - *a_.TOUT) * s.H >= 0.0) return returnAtTout();
            iwork_(kLsIwQuery) = 0;
            break;
        case 4:
        case 5:
            if (!detail::acceptTcritAhead(s_, itask, *a_.TOUT, o_.tcrit)) return fatal();
            if (itask == 4 && (s.TN - *a_.TOUT) * s.H >= 0.0) return returnAtTout();
            // T is set to TCRIT itself and not to TN, so the caller gets the exact stop time
            // although the step may end a rounding error away from it.
            if (nearTcrit()) return returnAtPoint(o_.tcrit, k::idid::kTstopReached);
            if (steppedPastRoot && itask == 5) return returnAtPoint(s.TN, k::idid::kStep);
            adjustTowardsTcrit();
            iwork_(kLsIwQuery) = 0;
            break;
        default: break;
    }
    return detail::kGoOn;
}

int LsodarDriver::steps(bool fresh) {
    LsodeGroup& s = s_;
    // The first step of a new problem has its weights already.
    for (bool first = fresh;; first = false) {
        // Each later pass first settles the event query of the last step, then checks the step
        // limit and renews the weights, which depend on the solution just reached.
        if (!first) {
            int rc = 0;
            if (queryEnds(rc)) return rc;
            a_.services.keepOutputs(s.TN);
            if (s.NST - s.NSLAST >= s.MXSTEP) return errorReturn(k::idid::kManySteps);
            if (!stepWeights()) return fatal();
        }
        // The argument is the roundoff in the weighted norm of the solution. When it is too large,
        // the tolerances ask for more than the arithmetic can hold, and no step is tried.
        if (tolerancesRaised(s.UROUND * VMNORM(&s.N, yh1(), ewt()), 0.01, 200.0))
            return errorReturn(k::idid::kToleranceRaised);
        if (stepUnresolvable()) return errorReturn(k::idid::kErrorTest);
        if (STODA(a_, a_.NEQ, a_.Y, yh1(), &s.NYH, yh1(), ewt(), a_.RWORK + (s.LSAVF - 1),
                  a_.RWORK + (s.LACOR - 1), a_.RWORK + (s.LWM - 1), a_.IWORK, a_.RPAR, a_.IPAR,
                  ctx_, a_.rightHandSide, a_.odeJacobian, &PRJA, &SOLSY) == 1)
            return fatal();
        if (!stepAccepted())
            return errorReturn(detail::failedStep(s_, iwork_, a_.RWORK + (s.LACOR - 1), ewt()));
        // STODA has chosen a method for the next step that differs from the one just used. The
        // test makes sense only after an accepted step, so it stands behind stepAccepted.
        if (s.METH != s.MUSED) {
            s.TSW = s.TN;
            s.MAXORD = s.METH == 2 ? s.MXORDS : s.MXORDN;
            // The first word of the matrix storage may have been overwritten by the higher Adams
            // columns, which overlap it in the layout, so it is set again at each change to BDF.
            if (s.METH == 2) rwork_(s.LWM) = std::sqrt(s.UROUND);
            // JSTART -1 makes STODA take over the changed method and maximum order at its next
            // call.
            s.JSTART = -1;
        }
        // Roots are checked before the task is looked at, so a root inside the step is returned
        // ahead of TOUT or TCRIT lying in the same step.
        if (s.NGC > 0) {
            int irt = 0;
            if (!rootCheck(kRootJobStep, irt)) return fatal();
            if (irt == kRootIrtFound || irt == kRootIrtFailedEvaluations) return returnAtRoot(irt);
        }
        switch (o_.itask) {
            case 1:
                if ((s.TN - *a_.TOUT) * s.H < 0.0) continue;
                return returnAtTout();
            case 2: return returnAtPoint(s.TN, k::idid::kStep);
            case 4: {
                if ((s.TN - *a_.TOUT) * s.H >= 0.0) return returnAtTout();
                if (nearTcrit()) return returnAtPoint(o_.tcrit, k::idid::kTstopReached);
                int rc = 0;
                // The query is made before the step size is fitted to TCRIT. If it ends the call,
                // the next call makes that adjustment in resume. It also lowers the flag, so the
                // next pass does not ask again.
                if (queryEnds(rc)) return rc;
                ctx_[k::request::kFlag] = ctx_[k::request::kAccepted] = 0;
                adjustTowardsTcrit();
                continue;
            }
            default:
                if (nearTcrit()) return returnAtPoint(o_.tcrit, k::idid::kTstopReached);
                return returnAtPoint(s.TN, k::idid::kStep);
        }
    }
}

bool LsodarDriver::rootCheck(int job, int& irt) {
    return RPDOC4(s_, &job, ctx_, G_, a_.NEQ, a_.Y, yh1(), &s_.NYH, g0(), g1(), gx(), JCROSS_,
                  JROOT_, &irt, a_.RPAR, a_.IPAR) == 0;
}

int LsodarDriver::eventQuery() {
    // Without the model's answer nothing asks for a stop.
    if (a_.services.stopRequest == nullptr) return 0;
    // The same word carries question and answer: it is set to 1 before the call, and a 1 still
    // there afterwards means that an event is pending. A result of 1 from the call itself is a
    // failure.
    ctx_[k::request::kAccepted] = 1;
    if (a_.services.stopRequest(ctx_) == 1) return -1;
    return ctx_[k::request::kAccepted] == 1 ? 1 : 0;
}

void LsodarDriver::statistics() {
    detail::recordStatistics(s_, *a_.LRW, rwork_, iwork_, stats_, options_);
    if (*a_.LRW >= kLsRwFixed) rwork_(kLsRwTsw) = s_.TSW;
    iwork_(kLsIwNge) = s_.NGE;
    iwork_(kLsIwMused) = s_.MUSED;
    iwork_(kLsIwMeth) = s_.METH;
    stats_(k::stats::kIndicatorEvaluations) = s_.NGE;
    stats_(lsodar::stats::kMethodUsed) = s_.MUSED;
    stats_(lsodar::stats::kMethod) = s_.METH;
    options_(lsodar::options::kSwitchTime) = s_.TSW;
}

int LsodarDriver::finish() {
    s_.ILLIN = 0;
    // resume compares TLAST with TN to detect a return at a root inside a step, so T must have its
    // final value before finish is called.
    s_.TLAST = *a_.T;
    statistics();
    return 0;
}

int LsodarDriver::errorReturn(int idid) {
    // After a failed step Y need not hold the solution at TN, so it is restored from the first
    // Nordsieck column. The start flag becomes -1, but the statistics are still recorded.
    copyYh1ToY();
    *a_.T = s_.TN;
    *a_.IDID = idid;
    info_(k::info::kStart) = -1;
    return finish();
}

int LsodarDriver::regularReturn(int idid) {
    *a_.IDID = idid;
    bool pending = false;
    // The model is asked only when the query flag is up, the caller wants stops at events, and the
    // return is not a root. The flag is lowered first, so one step point is not asked about twice.
    if (idid != k::idid::kRoot && idid != k::idid::kRootRestart && iwork_(kLsIwQuery) == 1 &&
        info_(k::info::kStopAtEvents) == 1) {
        iwork_(kLsIwQuery) = 0;
        const int q = eventQuery();
        if (q < 0) return fatal();
        pending = q == 1;
        if (!pending) ctx_[k::request::kFlag] = ctx_[k::request::kAccepted] = 0;
    }
    if (pending)
        *a_.IDID = k::idid::kEventStop;
    else
        info_(k::info::kStart) = 1;
    return finish();
}

int LsodarDriver::returnAtTout() {
    if (!interpolate(*a_.TOUT)) return fatal();
    *a_.T = *a_.TOUT;
    // When the step went past TOUT, as with TN = 1.03 and TOUT = 1, the returned values are
    // interpolated and no event query belongs to them. The flag stays down during regularReturn
    // and is raised afterwards for the step point; if TN equals TOUT, the query is made at once.
    const bool beyond = s_.TN != *a_.TOUT;
    iwork_(kLsIwQuery) = beyond ? 0 : 1;
    const int rc = regularReturn(k::idid::kToutReached);
    if (beyond) iwork_(kLsIwQuery) = 1;
    return rc;
}

// Y is not written here: it must already hold the solution at TROOT from the root check, which was
// given Y. IRFND tells the next call that it resumes from a root.
int LsodarDriver::returnAtRoot(int irt) {
    s_.IRFND = 1;
    *a_.T = s_.TROOT;
    return regularReturn(irt == kRootIrtFound ? k::idid::kRoot : k::idid::kRootRestart);
}

// Y := the step point's solution, T := t.
int LsodarDriver::returnAtPoint(double t, int idid) {
    copyYh1ToY();
    *a_.T = t;
    return regularReturn(idid);
}

// A failed query also returns true, with rc from fatal, so callers must return rc whenever the
// result is true. If no event is pending, the request words are cleared before the model is
// evaluated again.
bool LsodarDriver::queryEnds(int& rc) {
    if (iwork_(kLsIwQuery) != 1) return false;
    iwork_(kLsIwQuery) = 0;
    if (info_(k::info::kStopAtEvents) == 1) {
        const int q = eventQuery();
        if (q < 0) {
            rc = fatal();
            return true;
        }
        if (q == 1) {
            *a_.T = s_.TN;
            *a_.IDID = k::idid::kEventStop;
            info_(k::info::kStart) = 1;
            rc = finish();
            return true;
        }
    }
    ctx_[k::request::kFlag] = ctx_[k::request::kAccepted] = 0;
    return false;
}

}  // namespace

int RPDOC1(const kernel::IntegratorCall& call) { return LsodarDriver(call).run(); }

namespace {
constexpr kernel::MethodRow kLsodarRows[] = {
    {kernel::kMethodLsodar, "LSODAR",
     "Multi-step solver for stiff and non-stiff ODE's with root finder (lsodar of ODEPACK)",
     {0, -12, 1, 1, 1, 1, 0, 0}, kernel::Stiffness::kBoth, "1-12,1-5", true, true,
     kernel::DefaultFor::kOdeWithIndicators, {}},
};
// The run's maximum order limits the BDF part as well.
void lsodarNewRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
    // An ordmax of 0 leaves the entry as it is. A larger value, say 8, is stored unchanged; the
    // limit of 5 for BDF comes in when start calls acceptOrder.
    if (in.ordmax > 0) out.STATS[lsodar::stats::kMaxBdfOrder - 1] = in.ordmax;
}
}  // namespace

kernel::IntegrationMethod lsodarMethod() {
    // The 1 is the number of entries in kLsodarRows and has to grow with the table.
    return {kLsodarRows, 1, "LSODAR", &lsodarWorkLengths, &RPDOC1, &lsodarNewRun,
            {&kLsodeState.type}};
}

}  // namespace integrators
