// The LSODE driver: argument checks, work layout, first step size, the step
// loop towards TOUT or TCRIT, interpolation, the event query after steps and
// the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/lsode.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace k = kernel;

namespace {

constexpr int kInfoSize = k::info::kLength;
constexpr int kOptionsSize = k::options::kLength;
constexpr int kStatsSize = k::stats::kLength;
// The count starts at NSLAST, which start() and resume() set, so each call that goes on to step
// has the full 500 again.
constexpr int kStepsPerCall = 500;
constexpr int kHnilWarnings = 10;
// The fifth refusal in a row is the first to get the repeated-input message; a return through
// errorReturn() or regularReturn() sets the count back to 0.
constexpr int kIllegalRepeat = 5;
// Four starts with TOUT equal to T are answered quietly; the fifth in succession is refused.
constexpr int kTrepLimit = 5;

// Message numbers.
constexpr int kMsgInfo = k::rpderr::kInfoNotZeroOne;
constexpr int kMsgMaxOrd = k::rpderr::kMaxOrderRange;
constexpr int kMsgLrw = k::rpderr::kRealWorkShort;
constexpr int kMsgLiw = k::rpderr::kIntegerWorkShort;
constexpr int kMsgRtol = k::rpderr::kRtolNegative;
constexpr int kMsgAtol = k::rpderr::kAtolNegative;
constexpr int kMsgTcritTout = k::rpderr::kTstopBeforeTout;
constexpr int kMsgHmax = k::rpderr::kHmaxNotPositive;
constexpr int kMsgToutBehind = k::rpderr::kToutBehindT;
constexpr int kMsgToutClose = k::rpderr::kToutTooClose;
constexpr int kMsgTcritTn = k::rpderr::kTstopBehindT;
constexpr int kMsgMl = k::rpderr::kLowerBandwidthRange;
constexpr int kMsgMu = k::rpderr::kUpperBandwidthRange;
constexpr int kMsgInfoMinusOne = k::rpderr::kInfoMinusOne;
constexpr int kMsgRepeatedIllegal = 22;
constexpr int kMsgToutEqualsT = 24;
constexpr int kMsgNotInitialized = 28;
constexpr int kMsgWeightRun = 34;
constexpr int kMsgTooSmallStep = 36;
constexpr int kMsgHmin = 42;
constexpr int kMsgWeightStart = 43;
constexpr int kMsgSuppressed = 50;

// The messages take int values while the needs are 64-bit; a need beyond the int range is shown as
// INT_MAX instead of wrapping to a negative number.
int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

namespace detail {

void lsodeReport(int number, std::initializer_list<double> doubles,
                 std::initializer_list<int> ints) {
    reportIllegalInput(number, doubles, ints);
}

// Counts and reports only. INFO(1) is left alone here, so a caller must still end the call through
// fatal().
void illegalInput(LsodeGroup& s, int number, std::initializer_list<double> doubles,
                  std::initializer_list<int> ints) {
    ++s.ILLIN;
    if (s.ILLIN >= kIllegalRepeat)
        lsodeReport(kMsgRepeatedIllegal, {}, {});
    else
        lsodeReport(number, doubles, ints);
}

// Balances the scale of t against the weighted size of the derivative. With t = 0, tout = 10, tol
// = 1e-4 and a zero derivative, sum is 1 / (1e-4 * 100) = 100 and h is 0.1; a derivative norm of
// 1000 adds another 100 and gives about 0.071. False means tout cannot be told from t within
// roundoff. EWT must already hold reciprocal weights.
bool initialStep(int n, double t, double tout, bool vectorTolerances, const double* RTOL,
                 const double* ATOL, const double* Y, const double* F0, const double* EWT,
                 bool maxNorm, double& h0) {
    const double tdist = std::fabs(tout - t);
    const double w0 = std::max(std::fabs(t), std::fabs(tout));
    if (tdist < 2.0 * kUround * w0) return false;
    double tol = RTOL[0];
    if (vectorTolerances)
        for (int i = 1; i < n; ++i) tol = std::max(tol, RTOL[i]);
    // With purely absolute tolerances a relative one is derived from ATOL / |Y|. Components at 0
    // are skipped to avoid the division; if all are 0, tol stays 0 and the lower bound below lifts
    // it.
    if (tol <= 0.0) {
        for (int i = 0; i < n; ++i) {
            const double atoli = vectorTolerances ? ATOL[i] : ATOL[0];
            if (Y[i] != 0.0) tol = std::max(tol, atoli / std::fabs(Y[i]));
        }
    }
    tol = std::min(std::max(tol, 100.0 * kUround), 0.001);
    const double f0norm = maxNorm ? VMNORM(&n, F0, EWT) : VNORM(&n, F0, EWT);
    const double sum = 1.0 / (tol * w0 * w0) + tol * f0norm * f0norm;
    // A NaN derivative leaves the whole distance; the step then fails its tests.
    double h = 1.0 / std::sqrt(sum);
    if (!(h <= tdist)) h = tdist;
    h0 = tout - t >= 0.0 ? h : -h;
    return true;
}

// EWT holds reciprocals, so the product is the weighted error. The result is 1-based; of equal
// errors the first wins, and 1 is also the answer when every error is 0.
int largestComponent(int n, const double* ACOR, const double* EWT) {
    int imxer = 1;
    double big = 0.0;
    for (int i = 0; i < n; ++i) {
        const double size = std::fabs(ACOR[i] * EWT[i]);
        if (size > big) {
            big = size;
            imxer = i + 1;
        }
    }
    return imxer;
}

// Returns 0, or the 1-based index of the first unusable weight. That weight and those after it are
// not inverted, so callers can still print EWT[i - 1] as computed. The stored weights are
// reciprocals, which lets the norms multiply instead of divide.
int reciprocalWeights(LsodeGroup& s, int itol, const double* RTOL, const double* ATOL,
                      const double* YH1, double* EWT) {
    (void)EWSET(&s.N, &itol, RTOL, ATOL, YH1, EWT);
    // The first weight not > 0, then the reciprocals before it in a loop of
    // their own, which the compiler does two at a time.
    int bad = 0;
    // The negated comparison also catches a NaN weight, which a test for <= 0 would let through.
    for (int i = 1; i <= s.N && bad == 0; ++i)
        if (!(EWT[i - 1] > 0.0)) bad = i;
    const int good = bad == 0 ? s.N : bad - 1;
    for (int i = 0; i < good; ++i) EWT[i] = 1.0 / EWT[i];
    return bad;
}

// With MXHNIL = 10, warnings 1 to 10 are written, the tenth followed by the notice that further
// ones are suppressed; from the eleventh on the result is false and nothing is written.
bool warnTooSmallStep(LsodeGroup& s) {
    ++s.NHNIL;
    if (s.NHNIL > s.MXHNIL) return false;
    lsodeReport(kMsgTooSmallStep, {s.TN, s.H}, {});
    if (s.NHNIL == s.MXHNIL) lsodeReport(kMsgSuppressed, {}, {s.MXHNIL});
    return true;
}

// Works on the caller's own arrays, so the raised values stay in force for later calls. Scalar
// tolerances have just one element to touch.
void raiseTolerances(int n, bool vectorTolerances, double* RTOL, double* ATOL, double factor) {
    const int count = vectorTolerances ? n : 1;
    for (int i = 0; i < count; ++i) {
        RTOL[i] *= factor;
        ATOL[i] *= factor;
    }
}

// An option whose INFO flag is not set becomes 0, which the later checks take as not given: no H0
// means a computed first step, no HMAX means no upper bound.
LsodeOptions readOptions(const base::Vec1<int>& info, const base::Vec1<double>& options,
                         const base::Vec1<int>& stats) {
    LsodeOptions o;
    const bool band = info(k::info::kBanded) == 1;
    const bool oneStep = info(k::info::kIntermediateOutput) == 1;
    o.itol = info(k::info::kVectorTolerances) == 1 ? 4 : 1;
    // 1 runs to TOUT, 2 takes one step, 4 and 5 are the same two with TCRIT as a barrier. TSTOP
    // together with intermediate output therefore gives 5.
    o.itask = info(k::info::kTstop) == 1 ? (oneStep ? 5 : 4) : (oneStep ? 2 : 1);
    o.ml = band ? stats(k::stats::kLowerBandwidth) : 0;
    o.mu = band ? stats(k::stats::kUpperBandwidth) : 0;
    o.tcrit = info(k::info::kTstop) == 1 ? options(k::options::kTstop) : 0.0;
    o.h0 = info(k::info::kH0) == 1 ? options(k::options::kH0) : 0.0;
    o.hmax = info(k::info::kHmax) == 1 ? options(k::options::kHmax) : 0.0;
    o.hmin = info(k::info::kHmin) == 1 ? options(k::options::kHmin) : 0.0;
    return o;
}

// Runs before start() has checked the work lengths, so each block is written only if its array
// holds the whole fixed part.
void recordOptions(const LsodeOptions& o, int lrw, int liw, const base::Vec1<double>& rwork,
                   const base::Vec1<int>& iwork) {
    if (liw >= kLsIwFixed) {
        iwork(kLsIwMl) = o.ml;
        iwork(kLsIwMu) = o.mu;
    }
    if (lrw >= kLsRwFixed) {
        rwork(kLsRwTcrit) = o.tcrit;
        rwork(kLsRwH0) = o.h0;
        rwork(kLsRwHmax) = o.hmax;
        rwork(kLsRwHmin) = o.hmin;
    }
}

// INIT is cleared at a start and set again by an accepted step or by raised tolerances. A
// continuation after a start that was refused therefore finds 0 and is refused too.
Entry enterCall(LsodeGroup& s, bool first, double t, double tout) {
    if (!first) {
        if (s.INIT != 0) return Entry::Go;
        illegalInput(s, kMsgNotInitialized, {}, {});
        return Entry::Refused;
    }
    s.INIT = 0;
    if (tout == t) {
        ++s.NTREP;
        if (s.NTREP < kTrepLimit) return Entry::Stay;
        illegalInput(s, kMsgToutEqualsT, {t}, {});
        return Entry::Refused;
    }
    s.NTREP = 0;
    return Entry::Go;
}

// INFO(1) = -1 is left behind by fatal() and errorReturn(); the caller has to change it before
// going on. It is tested first because the loop, whose list may hold the start flag, would report
// it as an ordinary bad flag.
bool acceptFlags(LsodeGroup& s, const base::Vec1<int>& info, double t,
                 std::initializer_list<int> flags) {
    if (info(k::info::kStart) == -1) {
        illegalInput(s, kMsgInfoMinusOne, {t}, {});
        return false;
    }
    for (int i : flags)
        if (info(i) != 0 && info(i) != 1) {
            illegalInput(s, kMsgInfo, {}, {});
            return false;
        }
    return true;
}

bool acceptBandwidths(LsodeGroup& s, int neq, int ml, int mu) {
    if (ml < 0 || ml >= neq) {
        illegalInput(s, kMsgMl, {}, {ml});
        return false;
    }
    if (mu < 0 || mu >= neq) {
        illegalInput(s, kMsgMu, {}, {mu});
        return false;
    }
    return true;
}

// 0 means no order was asked for; 100 stands in for it and is cut to the method's limit. A request
// of 7 with limit 5 becomes 5 without a message.
bool acceptOrder(LsodeGroup& s, int in, int limit, int& out) {
    if (in < 0) {
        illegalInput(s, kMsgMaxOrd, {}, {in});
        return false;
    }
    out = std::min(in == 0 ? 100 : in, limit);
    return true;
}

// Besides checking, this sets HMXI and HMIN in the group. HMXI is the reciprocal of the largest
// step, so 0 means unbounded. An h0 of 0 passes the direction test because the product is then 0.
bool acceptStepBounds(LsodeGroup& s, double t, double tout, double h0, double hmax, double hmin) {
    if ((tout - t) * h0 < 0.0) {
        illegalInput(s, kMsgToutBehind, {tout, t}, {});
        return false;
    }
    if (hmax < 0.0) {
        illegalInput(s, kMsgHmax, {hmax}, {});
        return false;
    }
    s.HMXI = hmax > 0.0 ? 1.0 / hmax : 0.0;
    if (hmin < 0.0) {
        illegalInput(s, kMsgHmin, {hmin}, {});
        return false;
    }
    s.HMIN = hmin;
    return true;
}

bool acceptLengths(LsodeGroup& s, const LsodeNeeds& needs, int lrw, int liw) {
    if (needs.lrw > lrw) {
        illegalInput(s, kMsgLrw, {}, {clampToInt(needs.lrw), lrw});
        return false;
    }
    if (needs.liw > liw) {
        illegalInput(s, kMsgLiw, {}, {clampToInt(needs.liw), liw});
        return false;
    }
    return true;
}

bool acceptTolerances(LsodeGroup& s, int itol, int neq, const double* RTOL, const double* ATOL) {
    const int ntol = itol == 4 ? neq : 1;
    for (int i = 0; i < ntol; ++i)
        if (RTOL[i] < 0.0) {
            illegalInput(s, kMsgRtol, {}, {});
            return false;
        }
    for (int i = 0; i < ntol; ++i)
        if (ATOL[i] < 0.0) {
            illegalInput(s, kMsgAtol, {}, {});
            return false;
        }
    return true;
}

// TCRIT may not lie before TOUT as seen from T. A given first step that would pass it is cut to
// the distance: t = 0, tcrit = 2 and h0 = 3 give 2. A computed first step needs no cut, since
// initialStep() never goes beyond TOUT.
bool acceptTcrit(LsodeGroup& s, int itask, double t, double tout, double tcrit, double& h0) {
    if (itask != 4 && itask != 5) return true;
    if ((tcrit - tout) * (tout - t) < 0.0) {
        illegalInput(s, kMsgTcritTout, {tcrit, tout}, {});
        return false;
    }
    if (h0 != 0.0 && (t + h0 - tcrit) * h0 > 0.0) h0 = tcrit - t;
    return true;
}

// On a continuation the direction is the sign of H and the position is TN, which may already lie
// past the T last returned. TOUT matters only for task 4; task 5 stops after each step.
bool acceptTcritAhead(LsodeGroup& s, int itask, double tout, double tcrit) {
    if ((s.TN - tcrit) * s.H > 0.0) {
        illegalInput(s, kMsgTcritTn, {tcrit, s.TN}, {});
        return false;
    }
    if (itask == 4 && (tcrit - tout) * s.H < 0.0) {
        illegalInput(s, kMsgTcritTout, {tcrit, tout}, {});
        return false;
    }
    return true;
}

// The order matters: F0, the second column of YH, must hold the plain derivative while
// initialStep() takes its norm, and is scaled by the final step only at the end. The weights come
// before that norm because it uses them.
bool firstStep(LsodeGroup& s, RhsFn F, int* CTX, double* T, double* Y, double tout, double* RPAR,
               int* IPAR, double* F0, double* YH1, double* EWT, int itol, const double* RTOL,
               const double* ATOL, bool maxNorm, double h0) {
    const int neq = s.N;
    if (F(CTX, T, Y, F0, RPAR, IPAR) == 1) return false;
    s.NFE = 1;
    std::copy(Y, Y + neq, YH1);
    s.NQ = 1;
    s.H = 1.0;
    if (const int i = reciprocalWeights(s, itol, RTOL, ATOL, YH1, EWT); i > 0) {
        illegalInput(s, kMsgWeightStart, {EWT[i - 1]}, {i});
        return false;
    }
    if (h0 == 0.0) {
        if (!initialStep(neq, *T, tout, itol == 4, RTOL, ATOL, Y, F0, EWT, maxNorm, h0)) {
            illegalInput(s, kMsgToutClose, {tout, *T}, {});
            return false;
        }
    }
    // HMXI is 1 / HMAX, so rh is the ratio of the step to its bound. With h0 = 3 and HMAX = 2, rh
    // is 1.5 and h0 becomes 2; dividing by the positive ratio keeps the sign.
    const double rh = std::fabs(h0) * s.HMXI;
    if (rh > 1.0) h0 /= rh;
    s.H = h0;
    // The Nordsieck array keeps h * y' in its second column, not y'.
    for (int i = 0; i < neq; ++i) F0[i] *= h0;
    return true;
}

// A weight that fails during the run is reported without counting in ILLIN, since the input of the
// call was accepted; steps() then ends the call as fatal.
bool stepWeights(LsodeGroup& s, int itol, const double* RTOL, const double* ATOL, const double* YH1,
                 double* EWT) {
    const int i = reciprocalWeights(s, itol, RTOL, ATOL, YH1, EWT);
    if (i == 0) return true;
    lsodeReport(kMsgWeightRun, {s.TN, EWT[i - 1]}, {i});
    return false;
}

// The tolerance grows with |TN| and |H|, so a step that ends a few roundoff units from TCRIT
// counts as having arrived.
bool nearTcrit(LsodeGroup& s, double tcrit) {
    return std::fabs(s.TN - tcrit) <= 100.0 * s.UROUND * (std::fabs(s.TN) + std::fabs(s.H));
}

// Cuts a step that would pass TCRIT to end just short of it: TN = 0.9, H = 0.3 and TCRIT = 1 give
// about 0.1. The factors with 4 UROUND keep rounding from carrying TN across.
void adjustTowardsTcrit(LsodeGroup& s, double tcrit, double* YH2) {
    if (((1.0 + 4.0 * s.UROUND) * s.H + s.TN - tcrit) * s.H > 0.0) {
        const double h = (tcrit - s.TN) * (1.0 - 4.0 * s.UROUND);
        // JSTART is still 0 if raised tolerances ended the call before the first step. The second
        // column is then rescaled here, before H is overwritten, as the ratio needs the old H.
        // Otherwise -2 tells STODE that only H has changed, and it rescales the history itself.
        if (s.JSTART == 0) {
            for (int i = 0; i < s.N; ++i) YH2[i] *= h / s.H;
        } else {
            s.JSTART = -2;
        }
        s.H = h;
    }
}

// Leaves the index of the worst component in IWORK, from where recordStatistics() copies it to
// STATS.
int failedStep(LsodeGroup& s, const base::Vec1<int>& iwork, const double* ACOR, const double* EWT) {
    iwork(kLsIwImxer) = largestComponent(s.N, ACOR, EWT);
    return s.KFLAG == -1 ? k::idid::kErrorTest : k::idid::kCorrector;
}

void recordStatistics(LsodeGroup& s, int lrw, const base::Vec1<double>& rwork,
                      const base::Vec1<int>& iwork, const base::Vec1<int>& stats,
                      const base::Vec1<double>& options) {
    if (lrw >= kLsRwFixed) {
        rwork(kLsRwHu) = s.HU;
        rwork(kLsRwH) = s.H;
        rwork(kLsRwTn) = s.TN;
    }
    iwork(kLsIwNst) = s.NST;
    iwork(kLsIwNfe) = s.NFE;
    iwork(kLsIwNje) = s.NJE;
    iwork(kLsIwNqu) = s.NQU;
    iwork(kLsIwNq) = s.NQ;
    stats(k::stats::kLastOrder) = s.NQU;
    stats(k::stats::kNextOrder) = s.NQ;
    stats(k::stats::kEvaluations) = s.NFE;
    stats(k::stats::kJacobians) = s.NJE;
    stats(k::stats::kSteps) = s.NST;
    stats(lsode::stats::kLargestErrorComponent) = iwork(kLsIwImxer);
    options(k::options::kLastStep) = s.HU;
    options(k::options::kNextStep) = s.H;
    options(k::options::kToleranceFactor) = rwork(kLsRwTolsf);
    options(k::options::kTime) = s.TN;
}

}  // namespace detail

namespace detail {

// Full matrices take n * n words, a diagonal n, band matrices 2 ml + mu + 1 rows; the second ml is
// room for fill-in from pivoting. Two words precede each matrix. For n = 10, ml = 1, mu = 2 this
// is 5 * 10 + 2 = 52. Functional iteration needs nothing.
std::int64_t matrixLength(int neq, int miter, int ml, int mu) {
    const std::int64_t n = neq;
    if (miter == 1 || miter == 2) return n * n + 2;
    if (miter == 3) return n + 2;
    if (miter == 4 || miter == 5) return (2LL * ml + mu + 1) * n + 2;
    return 0;
}

}  // namespace detail

// Must agree with the layout in start(): the fixed part, maxord + 1 columns of YH, the matrix,
// then EWT, SAVF and ACOR. For neq = 3, maxord = 5, miter = 2 that is 20 + 18 + 11 + 9 = 58 reals
// and 20 + 3 = 23 integers, the 3 being pivots.
LsodeNeeds lsodeNeeds(int neq, int maxord, int miter, int ml, int mu) {
    const std::int64_t n = neq;
    LsodeNeeds d;
    d.lrw = kLsRwFixed + (maxord + 1LL) * n + detail::matrixLength(neq, miter, ml, mu) + 3 * n;
    d.liw = (miter == 0 || miter == 3) ? kLsIwFixed : kLsIwFixed + n;
    return d;
}

// An order limit of 0 or less counts as none given. The result lists the integer length before the
// real one, the reverse of LsodeNeeds.
kernel::WorkLengths lsodeWorkLengths(const kernel::WorkLengthInputs& in) {
    const bool bdf = in.method == kernel::kMethodLsode2;
    const int limit = bdf ? 5 : 12;
    const int maxord = in.ordmax > 0 ? std::min(in.ordmax, limit) : limit;
    const int neq = static_cast<int>(std::min<std::int64_t>(in.N, INT_MAX));
    const LsodeNeeds d = lsodeNeeds(neq, maxord, bdf ? 2 : 0, 0, 0);
    return {d.liw, d.lrw};
}

namespace detail {

// A negative LRW or LIW gives an empty view instead of a negative size; the length checks refuse
// it later.
NordsieckCall::NordsieckCall(const char* tag, const kernel::IntegratorCall& a)
    : tag_(tag),
      s_(lsodeGroup(*a.methodStates)),
      a_(a),
      info_{a.INFO, kInfoSize},
      options_{a.OPTIONS, kOptionsSize},
      stats_{a.STATS, kStatsSize},
      rwork_{a.RWORK, std::max(*a.LRW, 0)},
      iwork_{a.IWORK, std::max(*a.LIW, 0)} {}

// As in enter(), start() and resume(), kGoOn means carry on, and any other value is the finished
// result of the call.
int NordsieckCall::takeSize() {
    const int neq = *a_.NEQ;
    if (neq <= 0) return illegal(k::rpderr::kNeqNotPositive, {}, {neq});
    s_.N = neq;
    return kGoOn;
}

// TOLSF above the limit means more accuracy is asked for than roundoff allows. With tolsf = 3 and
// factor = 2, RWORK(14) becomes 6 and the caller's tolerances are multiplied by 6, so the problem
// can be continued with them.
bool NordsieckCall::tolerancesRaised(double tolsf, double limit, double factor) {
    if (!(tolsf > limit)) return false;
    rwork_(kLsRwTolsf) = factor * tolsf;
    detail::raiseTolerances(s_.N, o_.itol == 4, a_.RTOL, a_.ATOL, factor * tolsf);
    // Set up before its first step, the problem goes on from its start with
    // the raised tolerances.
    s_.INIT = 1;
    return true;
}

bool NordsieckCall::stepAccepted() {
    // Set before KFLAG is looked at, so a failed step also leaves the query due if the caller
    // continues.
    iwork_(kLsIwQuery) = 1;
    if (s_.KFLAG < 0) return false;
    s_.INIT = 1;
    noteAcceptedStep(a_.OPTIONS, s_.HU);
    return true;
}

// The -1 makes acceptFlags() refuse the next call until the caller sets INFO(1) anew.
int NordsieckCall::fatal() {
    kernel::traceRoutine(tag_, 6);
    info_(k::info::kStart) = -1;
    return 1;
}

int NordsieckCall::illegal(int number, std::initializer_list<double> doubles,
                           std::initializer_list<int> ints) {
    detail::illegalInput(s_, number, doubles, ints);
    return fatal();
}

// A call without a right-hand side fails without a numbered message. The step range is cleared
// first so that it covers the steps of this call alone.
bool NordsieckCall::acceptCall(std::initializer_list<int> flags) {
    if (a_.rightHandSide == nullptr) return false;
    clearStepRange(a_.OPTIONS);
    return detail::acceptFlags(s_, info_, *a_.T, flags);
}

void NordsieckCall::takeOptions() {
    o_ = detail::readOptions(info_, options_, stats_);
    detail::recordOptions(o_, *a_.LRW, *a_.LIW, rwork_, iwork_);
}

// On Stay INFO(1) keeps its 0, so the next call is again a start.
int NordsieckCall::enter(bool first) {
    switch (detail::enterCall(s_, first, *a_.T, *a_.TOUT)) {
        case detail::Entry::Stay:
            // A stale 4 or 5 would read as a new root or event.
            *a_.IDID = k::idid::kToutReached;
            return 0;
        case detail::Entry::Refused: return fatal();
        case detail::Entry::Go: break;
    }
    return kGoOn;
}

void NordsieckCall::copyYh1ToY() const { std::copy(yh1(), yh1() + s_.N, a_.Y); }

// Derivative order 0 asks RPDOZ3 for the solution itself, which it writes to Y; YH and TN stay as
// they are.
bool NordsieckCall::interpolate(double tout) const {
    const int k = 0;
    return RPDOZ3(s_, &tout, &k, yh1(), &s_.NYH, a_.Y) == 0;
}

}  // namespace detail

namespace {

// One call of RPDOB1: a new problem is checked, laid out and given its first
// step; a continuation first returns what is due; then the steps run until
// the call's task is done.
class LsodeDriver : detail::NordsieckCall {
public:
    explicit LsodeDriver(const kernel::IntegratorCall& call) : NordsieckCall("RPDOB1", call) {}

    int run();

private:
    // The method, the corrector iteration and the order limit from INFO and
    // STATS; false: fatal() is due.
    bool chooseMethod();
    // A new problem: the checks, the work layout and the first step size.
    int start();
    // A continuation: the returns due before any further step.
    int resume();
    // Steps until the task of the call is done; `fresh`: the first step of
    // a new problem, its weights just computed.
    int steps(bool fresh);

    // The model's answer whether it has an event pending at the point in
    // T and Y; -1 fatal, 1 pending, 0 none.
    int eventQuery();
    void statistics() { detail::recordStatistics(s_, *a_.LRW, rwork_, iwork_, stats_, options_); }
    int errorReturn(int idid);
    // A positive IDID; a due event query may turn it into 5. Result 1 fatal.
    int regularReturn(int idid);
    // TOUT reached: Y interpolated there; the query for the step beyond TOUT
    // is left to the next call.
    int returnAtTout();
    int returnAtTcrit();
    // The due event query before a step, at the point TN; true when the
    // call ends here, with its result in rc.
    bool queryEnds(int& rc);

    int meth_ = 1;
    int miter_ = 0;
    int maxordIn_ = 0;
};

// The flags are accepted before chooseMethod() and takeOptions() read them, and the options are
// recorded before start() or resume() uses them. Only a start goes into steps() with fresh
// weights.
int LsodeDriver::run() {
    if (!acceptCall({k::info::kStart, k::info::kVectorTolerances, k::info::kIntermediateOutput,
                     k::info::kTstop, k::info::kJacobian, k::info::kBanded, k::info::kHmax,
                     k::info::kH0, k::info::kMaxOrder, lsode::info::kBdf,
                     lsode::info::kOtherCorrector, k::info::kStopAtEvents, k::info::kHmin}))
        return fatal();
    if (!chooseMethod()) return fatal();
    takeOptions();
    if (*a_.LIW >= kLsIwFixed) {
        iwork_(kLsIwMaxOrd) = maxordIn_;
        iwork_(kLsIwMxStep) = 0;
        iwork_(kLsIwMxHnil) = 0;
    }
    const bool first = info_(k::info::kStart) == 0;
    if (const int rc = enter(first); rc != detail::kGoOn) return rc;
    if (const int rc = first ? start() : resume(); rc != detail::kGoOn) return rc;
    return steps(first);
}

// The other-corrector flag inverts the default: Adams iterates functionally and BDF uses Newton
// unless it is 1. BDF with a user Jacobian and a band matrix gives MITER 4, without the Jacobian
// 5; the full-matrix pair is 1 and 2, and 0 is functional iteration.
bool LsodeDriver::chooseMethod() {
    meth_ = info_(lsode::info::kBdf) == 1 ? 2 : 1;
    const bool newton = meth_ == 1 ? info_(lsode::info::kOtherCorrector) == 1
                                   : info_(lsode::info::kOtherCorrector) == 0;
    const bool banded = info_(k::info::kBanded) == 1;
    miter_ = !newton ? 0 : info_(k::info::kJacobian) == 1 ? (banded ? 4 : 1) : (banded ? 5 : 2);
    // These two kinds call the user's Jacobian, so its pointer must be there.
    if ((miter_ == 1 || miter_ == 4) && a_.odeJacobian == nullptr) return false;
    maxordIn_ = info_(k::info::kMaxOrder) == 1 ? stats_(k::stats::kMaxOrder) : 0;
    return true;
}

// The group's method settings are written only after sizes, orders, bounds and tolerances have
// passed. firstStep() comes last, since it needs the layout, UROUND and the checked h0.
int LsodeDriver::start() {
    if (const int rc = takeSize(); rc != detail::kGoOn) return rc;
    LsodeGroup& s = s_;
    const int neq = s.N;
    const int ml = o_.ml;
    const int mu = o_.mu;
    if (miter_ >= 4 && !detail::acceptBandwidths(s_, neq, ml, mu)) return fatal();
    int maxord = 0;
    if (!detail::acceptOrder(s_, maxordIn_, meth_ == 1 ? 12 : 5, maxord)) return fatal();
    s.MAXORD = maxord;
    s.MXSTEP = kStepsPerCall;
    s.MXHNIL = kHnilWarnings;
    if (!detail::acceptStepBounds(s_, *a_.T, *a_.TOUT, o_.h0, o_.hmax, o_.hmin)) return fatal();
    const LsodeNeeds needs = lsodeNeeds(neq, maxord, miter_, ml, mu);
    // This check must come before the layout: once the 64-bit need fits in LRW, int products such
    // as (maxord + 1) * neq cannot overflow.
    if (!detail::acceptLengths(s_, needs, *a_.LRW, *a_.LIW)) return fatal();
    s.NYH = neq;
    s.LYH = kLsRwFixed + 1;
    // For neq = 3, maxord = 5 and MITER 2 the 1-based positions are LYH 21, LWM 39, LEWT 50, LSAVF
    // 53 and LACOR 56, ending at 58, just as lsodeNeeds() counts.
    s.LWM = s.LYH + (maxord + 1) * neq;
    s.LEWT = s.LWM + static_cast<int>(detail::matrixLength(neq, miter_, ml, mu));
    s.LSAVF = s.LEWT + neq;
    s.LACOR = s.LSAVF + neq;
    s.LIWM = 1;
    iwork_(kLsIwLenrw) = clampToInt(needs.lrw);
    iwork_(kLsIwLeniw) = clampToInt(needs.liw);
    if (!detail::acceptTolerances(s_, o_.itol, neq, a_.RTOL, a_.ATOL)) return fatal();

    s.METH = meth_;
    s.MITER = miter_;
    s.UROUND = detail::kUround;
    iwork_(kLsIwQuery) = 0;
    iwork_(kLsIwImxer) = 0;
    rwork_(kLsRwTolsf) = 0.0;
    s.TN = *a_.T;
    double h0 = o_.h0;
    if (!detail::acceptTcrit(s_, o_.itask, *a_.T, *a_.TOUT, o_.tcrit, h0)) return fatal();
    s.JSTART = 0;
    // The first word of the matrix area is the relative increment for difference-quotient
    // Jacobians; without a matrix the area is empty and that position belongs to EWT.
    if (miter_ > 0) rwork_(s.LWM) = std::sqrt(s.UROUND);
    s.NHNIL = s.NST = s.NJE = s.NSLAST = 0;
    s.HU = 0.0;
    s.NQU = 0;
    // ODEPACK's usual corrector controls: the relative change of the step coefficient that forces
    // a new matrix, the iterations per attempt, the steps between matrix updates and the
    // convergence failures allowed in one step.
    s.CCMAX = 0.3;
    s.MAXCOR = 3;
    s.MSBP = 20;
    s.MXNCF = 10;
    if (!detail::firstStep(s_, a_.rightHandSide, ctx_, a_.T, a_.Y, *a_.TOUT, a_.RPAR, a_.IPAR,
                           a_.RWORK + (s.LYH + neq - 1), yh1(), ewt(), o_.itol, a_.RTOL, a_.ATOL,
                           false, h0))
        return fatal();
    return detail::kGoOn;
}

// May finish the call without a step: TN is often already past TOUT from the last step, and then
// interpolation is enough. One-step mode without TCRIT has nothing due and goes straight on.
int LsodeDriver::resume() {
    s_.NSLAST = s_.NST;
    switch (o_.itask) {
        case 1:
            if ((s_.TN - *a_.TOUT) * s_.H >= 0.0) {
                // When TOUT falls exactly on the end of a step, the query can be made there, so it
                // is marked as due for regularReturn().
                if (s_.TN == *a_.TOUT) iwork_(kLsIwQuery) = 1;
                return returnAtTout();
            }
            break;
        case 4:
        case 5:
            if (!detail::acceptTcritAhead(s_, o_.itask, *a_.TOUT, o_.tcrit)) return fatal();
            if (o_.itask == 4 && (s_.TN - *a_.TOUT) * s_.H >= 0.0) return returnAtTout();
            if (nearTcrit()) return returnAtTcrit();
            adjustTowardsTcrit();
            break;
        default: break;
    }
    return detail::kGoOn;
}

// Before each step but a new problem's first come the event query, the step limit and new weights,
// in that order, so a pending event is reported before the limit of 500.
int LsodeDriver::steps(bool fresh) {
    LsodeGroup& s = s_;
    // The first step of a new problem has its weights already.
    for (bool first = fresh;; first = false) {
        if (!first) {
            if (int rc = 0; queryEnds(rc)) return rc;
            if (s.NST - s.NSLAST >= s.MXSTEP) return errorReturn(-1);
            if (!stepWeights()) return fatal();
        }
        if (tolerancesRaised(s.UROUND * VNORM(&s.N, yh1(), ewt()), 1.0, 2.0)) return errorReturn(-2);
        if (stepUnresolvable()) return errorReturn(k::idid::kErrorTest);
        // YH is passed twice, as a matrix and as one long vector; STODE relies on both being the
        // same storage. A result of 1 is a fatal callback result.
        if (STODE(a_, a_.NEQ, a_.Y, a_.RWORK + (s.LYH - 1), &s.NYH, a_.RWORK + (s.LYH - 1), ewt(),
                  a_.RWORK + (s.LSAVF - 1), a_.RWORK + (s.LACOR - 1), a_.RWORK + (s.LWM - 1),
                  a_.IWORK, ctx_, a_.rightHandSide, a_.odeJacobian, a_.RPAR, a_.IPAR, &PREPJ,
                  &SOLSY) == 1)
            return fatal();
        if (!stepAccepted())
            return errorReturn(detail::failedStep(s_, iwork_, a_.RWORK + (s.LACOR - 1), ewt()));
        switch (o_.itask) {
            case 1:
                if ((s.TN - *a_.TOUT) * s.H < 0.0) continue;
                return returnAtTout();
            case 2:
                copyYh1ToY();
                *a_.T = s.TN;
                return regularReturn(3);
            case 4:
                // TOUT is tested before TCRIT, which may not lie before it. The query comes ahead
                // of the cut of H, and since it clears its mark, the one at the top of the loop
                // does nothing.
                if ((s.TN - *a_.TOUT) * s.H >= 0.0) return returnAtTout();
                if (nearTcrit()) return returnAtTcrit();
                if (int rc = 0; queryEnds(rc)) return rc;
                adjustTowardsTcrit();
                // Back to the step without a second query.
                continue;
            default:
                // Task 5 does not shorten the next step here; resume() does so when the caller
                // continues.
                copyYh1ToY();
                if (nearTcrit()) {
                    *a_.T = o_.tcrit;
                    return regularReturn(2);
                }
                *a_.T = s.TN;
                return regularReturn(3);
        }
    }
}

int LsodeDriver::eventQuery() {
    // The 1 is the question to the model; if it is still there after the call, an event is
    // pending.
    ctx_[2] = 1;
    if (a_.rightHandSide(ctx_, a_.T, a_.Y, a_.RWORK + (s_.LYH + s_.NYH - 1), a_.RPAR, a_.IPAR) == 1) return -1;
    return ctx_[2] == 1 ? 1 : 0;
}

// The result is 0 because the failure is told through IDID. Y and T are set to the last point
// reached, and INFO(1) = -1 makes the caller decide before continuing. Since the input was legal,
// the count of refusals starts again.
int LsodeDriver::errorReturn(int idid) {
    s_.ILLIN = 0;
    copyYh1ToY();
    *a_.T = s_.TN;
    *a_.IDID = idid;
    info_(k::info::kStart) = -1;
    statistics();
    return 0;
}

// Callers must have set T and Y already, because the query is made at that point.
int LsodeDriver::regularReturn(int idid) {
    s_.ILLIN = 0;
    *a_.IDID = idid;
    bool pending = false;
    if (iwork_(kLsIwQuery) == 1 && info_(k::info::kStopAtEvents) == 1) {
        iwork_(kLsIwQuery) = 0;
        const int q = eventQuery();
        if (q < 0) return fatal();
        pending = q == 1;
        // Without a pending event both entries go back to 0, so later evaluations are not taken
        // for queries; with one they are left as the model set them.
        if (!pending) ctx_[1] = ctx_[2] = 0;
    }
    if (pending)
        *a_.IDID = 5;
    else
        info_(k::info::kStart) = 1;
    statistics();
    return 0;
}

int LsodeDriver::returnAtTout() {
    if (!interpolate(*a_.TOUT)) return fatal();
    *a_.T = *a_.TOUT;
    const bool beyond = s_.TN != *a_.TOUT;
    // Y is interpolated inside the step, so the mark is hidden while regularReturn() runs and then
    // restored. With TN = 1.2 and TOUT = 1 the model is asked about 1.2 once the next call has to
    // step.
    if (beyond) iwork_(kLsIwQuery) = 0;
    const int rc = regularReturn(3);
    if (beyond) iwork_(kLsIwQuery) = 1;
    return rc;
}

// T gets TCRIT itself although Y belongs to TN; nearTcrit() has limited the difference to roundoff
// size.
int LsodeDriver::returnAtTcrit() {
    copyYh1ToY();
    *a_.T = o_.tcrit;
    return regularReturn(2);
}

// The mark is cleared even if the caller does not want event stops, and before the model is asked,
// so the same step is not queried again after a return with IDID 5.
bool LsodeDriver::queryEnds(int& rc) {
    if (iwork_(kLsIwQuery) != 1) return false;
    iwork_(kLsIwQuery) = 0;
    if (info_(k::info::kStopAtEvents) == 1) {
        copyYh1ToY();
        *a_.T = s_.TN;
        const int q = eventQuery();
        if (q < 0) {
            rc = fatal();
            return true;
        }
        if (q == 1) {
            *a_.IDID = 5;
            s_.ILLIN = 0;
            info_(k::info::kStart) = 1;
            statistics();
            rc = 0;
            return true;
        }
    }
    ctx_[1] = ctx_[2] = 0;
    return false;
}

}  // namespace

int RPDOB1(const kernel::IntegratorCall& call) { return LsodeDriver(call).run(); }

namespace {
// Both methods share RPDOB1; it tells them apart by INFO(16) alone, not by the method number.
constexpr kernel::MethodRow kLsodeRows[] = {
    {kernel::kMethodLsode1, "LSODE1", "Multi-step solver for non-stiff ODE's (lsode of ODEPACK)",
     {0, -5, 0, 1, 1, 0, 0, 0}, kernel::Stiffness::kNo, "1-12", true, false,
     kernel::DefaultFor::kNone, {}},
    {kernel::kMethodLsode2, "LSODE2", "Multi-step solver for stiff ODE's (lsode of ODEPACK)",
     {0, -5, 0, 1, 1, 1, 0, 0}, kernel::Stiffness::kYes, "1-5", true, false,
     kernel::DefaultFor::kStiffOde, {}},
};
// LSODE2 integrates with BDF.
void lsodeNewRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
    // INFO is a plain array here, so the 1-based position is reduced by one.
    if (in.method == kernel::kMethodLsode2) out.INFO[lsode::info::kBdf - 1] = 1;
}
}  // namespace

kernel::IntegrationMethod lsodeMethod() {
    // The 2 is the number of rows in kLsodeRows and has to change with the table.
    return {kLsodeRows, 2, "LSODE", &lsodeWorkLengths, &RPDOB1, &lsodeNewRun, {&kLsodeState.type}};
}

}  // namespace integrators
