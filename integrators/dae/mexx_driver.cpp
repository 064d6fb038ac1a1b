// The MEXX driver: argument checks, the first-call set-up, the step loop with
// its column and step-size control, one extrapolation column and the
// weighted error norm.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/start_step.h"
#include "integrators/common/step_size.h"
#include "integrators/dae/mexx.h"
#include "integrators/dae/mexx_impl.h"
#include "integrators/dae/mexx_state.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

using base::Vec1;

namespace info = kernel::info;
namespace idid = kernel::idid;
namespace opt = kernel::options;
namespace st = kernel::stats;
namespace start = kernel::start;
namespace msg = kernel::rpderr;
namespace own = integrators::mexx;
constexpr int kStepsPerCall = 500;
constexpr int kMaxReductions = 20;
constexpr int kSmallestColumnLimit = 5;
constexpr double kNormCap = 1e20;
constexpr double kSafety = 0.8;
constexpr double kFacBase = 0.1;
constexpr double kFacGrowth = 4.0;
constexpr double kFacSafety = 0.93;
constexpr double kHalve = 0.5;
constexpr double kStartRate = 100000.0;
constexpr double kProjectionLimit = 10.0;
constexpr double kStableSecondDifference = 1.0;  // in the weighted norm
// A step below this many units of eps |T| no longer moves T.
constexpr double kResolvableSteps = 10.0;
// The smallest RTOL the method takes is above 100 eps; a smaller one is
// raised to twice that bound.
constexpr double kRtolBound = 100.0;
constexpr double kRtolRaised = 2.0 * kRtolBound;
constexpr int kSequence[kMexxMaxColumns] = {2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48};

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

int seq(int j) { return kSequence[j - 1]; }

// The error scale of component i: its scale times RTOL plus ATOL, scalar or
// vector by ITOL.
double toleranceScale(const detail::MexxCall& c, int i) {
    const MexxGroup& g = *c.g;
    const double rt = g.itol == 1 ? c.rtol[i] : c.rtol[0];
    const double at = g.itol == 1 ? c.atol[i] : c.atol[0];
    return g.scales[static_cast<std::size_t>(i)] * rt + at;
}

// ATOL/RTOL as a lower bound of a scale; a component without relative
// control has none (the scale is multiplied by its RTOL of 0).
double absoluteFloor(double rtol, double atol) { return rtol > 0.0 ? atol / rtol : 0.0; }

// The starting step of the Adams method on the differential part (na
// components at the order of the first step's last column), from the
// derivative at (t, Y) and its change; the other components stay at Y's
// values. Uses the tableau, the substep vectors and r as scratch before the
// first step; result 1 when the model failed.
int firstStepFromScale(const detail::MexxCall& c, double t, double tout, const double* Y,
                       double& h) {
    const int na = c.na, n = c.n;
    struct Rhs {
        const detail::MexxCall& c;
        double* full;  // N values: the point evaluated
        double* out;   // N values: what the model gives
    } rhs{c, c.at(c.lay.v), c.at(c.lay.v + n)};
    std::copy(Y, Y + n, rhs.full);
    const StartStepRhs F{[](void* self, double* time, double* y, double* f) {
                             auto& r = *static_cast<Rhs*>(self);
                             std::copy(y, y + r.c.na, r.full);
                             if (r.c.evaluate(detail::kPartsDerivatives, *time, r.full, r.out) != 0)
                                 return 1;
                             std::copy(r.out, r.out + r.c.na, f);
                             return 0;
                         },
                         &rhs};
    double* f0 = c.at(c.lay.f);
    double* work = c.at(c.lay.tableau);  // four times na, within kmax (nb + 2 na)
    double* etol = c.at(c.lay.r);
    const MexxGroup& g = *c.g;
    for (int i = 0; i < na; ++i) etol[i] = toleranceScale(c, i);
    if (c.evaluate(detail::kPartsDerivatives, t, rhs.full, rhs.out) != 0) return 1;
    std::copy(rhs.out, rhs.out + na, f0);
    int evaluations = 0;  // counted by the model call
    return startStepSize(F, na, t, tout, Y, f0, etol, 2 * g.kopt, evaluations, g.eps,
                         std::sqrt(std::numeric_limits<double>::max()), work, work + na,
                         work + 2 * na, work + 3 * na, h);
}

enum class Column { kOk, kRejected, kModelFailed };
enum class Step { kAccepted, kAgain, kDone };

// One call of the driver: the step loop over the group's persistent state.
class StepLoop {
public:
    StepLoop(detail::MexxCall& c, double* T, double* Y, double* YPRIME, double TOUT, int* INFO,
             double* OPTIONS, int* STATS, int* IDID)
        : c_(c), g_(*c.g), T_(T), Y_(Y), YP_(YPRIME), tout_(TOUT), info_(INFO, info::kLength),
          options_(OPTIONS, opt::kLength), stats_(STATS, st::kLength), idid_(IDID) {}

    // Result 1 for the fatal endings (-8, -11).
    int run() {
        int callSteps = 0;
        while (tout_ - *T_ > g_.eps) {
            g_.h = std::min({g_.h, tout_ - *T_, g_.hmax});
            g_.lastStep = g_.h >= tout_ - *T_ - g_.eps ? 1 : 0;
            // A solution that explodes shrinks h until T stands still: the
            // step cannot be taken, and the calls would return -1 for ever.
            if (g_.lastStep == 0 && !(g_.h >= kResolvableSteps * g_.eps * std::fabs(*T_)))
                return finish(idid::kErrorTest);
            if (g_.projectionDue == 1) {
                if (!project(*T_, Y_)) return result_;
                g_.projectionDue = 0;
            }
            if (g_.startStepDue == 1) {
                // From the projected start; then h and the last-step flag again.
                double h = 0.0;
                if (firstStepFromScale(c_, *T_, tout_, Y_, h) != 0)
                    return finish(idid::kResidualFailed);
                g_.startStepDue = 0;
                g_.h = std::min(g_.h, h);
                continue;
            }
            g_.steps += 1;
            ++callSteps;
            if (g_.firstStep == 0 && g_.lastStep == 0 && callSteps >= kStepsPerCall)
                return finish(idid::kManySteps);
            const Step s = step();
            if (s == Step::kDone) return result_;
            if (s == Step::kAgain) continue;
            if (info_(info::kStopAtEvents) == 1) {
                c_.ctx[kernel::request::kAccepted] = 1;
                int parts[3] = {detail::kPartsDerivatives[0], detail::kPartsDerivatives[1],
                                detail::kPartsDerivatives[2]};
                if (c_.F(c_.ctx, parts, T_, Y_, c_.at(c_.lay.r)) != 0) return finish(idid::kResidualFailed);
                const bool event = c_.ctx[kernel::request::kAccepted] == 1;
                c_.ctx[kernel::request::kFlag] = 0;
                c_.ctx[kernel::request::kAccepted] = 0;
                if (event) return finish(idid::kEventStop);
            }
            if (info_(info::kIntermediateOutput) == 1) break;
        }
        return finish(*T_ >= tout_ - g_.eps ? idid::kTstopReached : idid::kStep);
    }

private:
    int finish(int code) {
        *idid_ = code;
        // The step that could not be taken, for the failure's text.
        if (code < 0) options_(opt::kNextStep) = g_.h;
        if (code < 0) info_(info::kStart) = start::kFailed;
        return code == idid::kSingularMatrix || code == idid::kResidualFailed ? 1 : 0;
    }

    // The projection with the codes of the step loop; false when it failed
    // (result_ is then the call's result). A failed projection leaves G B
    // unfactored: the next call projects again before it steps.
    bool project(double t, double* y) {
        const int rc = detail::mexxProject(c_, t, y, c_.at(c_.lay.v + c_.n),
                                           c_.at(c_.lay.v + 2LL * c_.n));
        if (rc == detail::kProjectOk) return true;
        g_.projectionDue = 1;
        result_ = finish(rc == detail::kProjectNoConvergence ? idid::kCorrector
                         : rc == detail::kProjectSingular    ? idid::kSingularMatrix
                                                             : idid::kResidualFailed);
        return false;
    }

    double& A(int j) { return g_.work[j - 1]; }
    double& hj(int j) { return g_.proposal[j - 1]; }
    double& W(int j) { return g_.workRate[j - 1]; }
    const double* row(int l) const { return detail::mexxTableauRow(c_, l); }

    Column column(int j) {
        switch (detail::mexxColumn(c_, *T_, Y_, j)) {
            case detail::kColumnOk: return Column::kOk;
            case detail::kColumnRejected: return Column::kRejected;
            default: return Column::kModelFailed;
        }
    }

    // The columns of one step attempt.
    Step step() {
        const int kopt = g_.kopt;
        auto compute = [&](int j) {
            g_.k = j;
            return column(j);
        };
        // A column that failed ends the attempt: -11, or a new attempt with
        // the halved step (-6 once the reductions in a row pass the limit, so
        // that a substep that never converges cannot halve h forever).
        auto failed = [&](Column col, Step& out) {
            if (col == Column::kOk) return false;
            out = Step::kDone;
            if (col == Column::kModelFailed)
                result_ = finish(idid::kResidualFailed);
            else if (g_.reductions > kMaxReductions)
                result_ = finish(idid::kErrorTest);
            else
                out = Step::kAgain;
            return true;
        };
        Step out = Step::kAgain;
        bool tryNext = true;  // go on to the test of d
        if (g_.firstStep == 1 || g_.lastStep == 1) {
            for (int j = 1; j <= kopt; ++j) {
                if (failed(compute(j), out)) return out;
                if (j > 1 && g_.err <= 1.0) return accept();
            }
        } else {
            for (int j = 1; j <= kopt - 1; ++j)
                if (failed(compute(j), out)) return out;
            g_.k = kopt - 1;
            if (kopt != 2 && g_.stepRejected == 0) {
                if (g_.err <= 1.0) return accept();
                const double limit = static_cast<double>(seq(kopt)) * seq(kopt + 1);
                if (g_.err > limit * limit) tryNext = false;
            }
            if (tryNext) {
                if (failed(compute(kopt), out)) return out;
                if (g_.err <= 1.0) return accept();
            }
        }
        if (tryNext) {
            const double limit = seq(kopt + 1);
            if (!(g_.err > limit * limit)) {
                if (failed(compute(kopt + 1), out)) return out;
                if (g_.err <= 1.0) return accept();
            }
        }
        return reject();
    }

    Step reject() {
        int kopt = std::min(g_.kopt, g_.k);
        if (kopt > 2 && W(kopt - 1) < 0.9 * W(kopt)) kopt -= 1;
        g_.kopt = kopt;
        g_.rejected += 1;
        g_.reductions += 1;
        if (g_.reductions > kMaxReductions) {
            result_ = finish(idid::kErrorTest);
            return Step::kDone;
        }
        g_.h = hj(kopt);
        g_.lastStep = 0;
        g_.stepRejected = 1;
        return Step::kAgain;
    }

    Step accept() {
        const int na = c_.na, nb = c_.nb, n = c_.n, k = g_.k;
        const double* top = row(k);
        double* y = c_.at(c_.lay.v);
        std::copy(top, top + na + nb, y);
        std::copy(Y_ + na + nb, Y_ + n, y + na + nb);
        const double tnew = g_.lastStep == 1 ? tout_ : *T_ + g_.h;
        // A value that is not finite is no solution to go on from.
        if (!std::all_of(y, y + na + nb, [](double v) { return std::isfinite(v); })) {
            result_ = finish(idid::kErrorTest);
            return Step::kDone;
        }
        if (!project(tnew, y)) return Step::kDone;
        double sum = 0.0;
        for (int i = 0; i < na; ++i) {
            const double q = (y[i] - top[i]) / toleranceScale(c_, i);
            sum += q * q;
        }
        const double e = std::sqrt(sum / na);
        if (!(e <= kProjectionLimit)) {
            g_.rejected += 1;
            // Counted as a reduction too, so that a projection that never
            // comes close ends with -6 instead of shrinking h forever.
            g_.reductions += 1;
            if (g_.reductions > kMaxReductions) {
                result_ = finish(idid::kErrorTest);
                return Step::kDone;
            }
            g_.h *= std::max(0.45, 0.9 / e);
            g_.stepRejected = 1;
            return Step::kAgain;
        }

        g_.reductions = 0;
        options_(opt::kLastStep) = g_.h;
        noteAcceptedStep(&options_(1), g_.h);
        stats_(st::kLastOrder) = 2 * k;
        *T_ = tnew;
        std::copy(y, y + na, Y_);
        std::copy(top + na, top + na + nb, Y_ + na);
        if (YP_ != nullptr) std::copy(top + na + nb, top + 2 * na + nb, YP_);
        g_.firstStep = 0;

        int koptNew = 0;
        if (k == 2) {
            koptNew = g_.stepRejected == 1 ? 2 : 3;
        } else if (k > g_.kopt) {
            koptNew = k - 1;
            if (k > 3 && W(k - 2) < 0.9 * W(k - 1)) koptNew = k - 2;
            if (W(koptNew) > W(k)) koptNew = std::min(g_.kmax - 1, k);
        } else {
            koptNew = k;
            if (W(k - 1) < 0.9 * W(k)) koptNew = k - 1;
            if (W(k - 1) > W(k)) koptNew = std::min(g_.kmax - 1, k + 1);
        }
        if (g_.stepRejected == 1) {
            g_.kopt = std::min(koptNew, k);
            g_.h = std::min(g_.h, hj(g_.kopt));
            g_.stepRejected = 0;
        } else {
            g_.kopt = koptNew;
            g_.h = g_.kopt <= k ? hj(g_.kopt) : hj(k) * A(k + 1) / A(k);
        }
        options_(opt::kNextStep) = g_.h;
        stats_(st::kNextOrder) = 2 * g_.kopt;
        return Step::kAccepted;
    }

    detail::MexxCall& c_;
    MexxGroup& g_;
    double* T_;
    double* Y_;
    double* YP_;
    double tout_;
    base::Vec1<int> info_;
    base::Vec1<double> options_;
    base::Vec1<int> stats_;
    int* idid_;
    int result_ = 0;
};

}  // namespace

MexxNeeds mexxNeeds(int na, int nb, int nc, int kmax) {
    const std::int64_t a = na, b = nb, c = nc, n = a + b + c;
    MexxNeeds d;
    d.lrw = n + a + b * b + a * (b + c) + n * n + kmax * (b + 2 * a) + 1 + 3 * n;
    d.liw = n;
    return d;
}

kernel::WorkLengths mexxWorkLengths(const kernel::WorkLengthInputs& in) {
    // D (D + c + 5) + P1 (P4 + P5) + P4^2 + 1 with c = 2..24 from the maximum
    // order: at least mexxNeeds for every column limit the driver accepts.
    const int m = in.ordmax;
    const std::int64_t c = m > 0 ? std::max(std::min(m, 24), 2) : 24;
    const std::int64_t p1 = in.hdae[0], p4 = in.hdae[3], p5 = in.hdae[4];
    const std::int64_t d = p1 + p4 + p5;
    return {d, d * (d + c + 5) + p1 * (p4 + p5) + p4 * p4 + 1};
}

int mexxColumnLimit(int info9, int maxOrder) {
    if (info9 != 1) return kMexxMaxColumns;
    return maxOrder / 2 < 3 ? 2 : std::min(kMexxMaxColumns, maxOrder / 2);
}

double mexxErrorNorm(int na, const double* y, const double* scale, const double* RTOL,
                     const double* ATOL, int itol) {
    double sum = 0.0;
    for (int i = 0; i < na; ++i) {
        const double rt = itol == 1 ? RTOL[i] : RTOL[0];
        const double at = itol == 1 ? ATOL[i] : ATOL[0];
        double q = std::fabs(y[i]) / (scale[i] * rt + at);
        // The cap keeps a NaN: a NaN compares false with the cap.
        if (q > kNormCap) q = kNormCap;
        sum += q * q;
    }
    return na > 0 ? std::sqrt(sum / na) : 0.0;
}

namespace detail {

namespace {

// A rejection inside a column halves the step; it is a rejected step.
int rejectInColumn(MexxGroup& g) {
    g.rejected += 1;
    g.columnRejected = 1;
    g.stepRejected = 1;
    g.reductions += 1;
    g.h *= kHalve;
    return kColumnRejected;
}

}  // namespace

double* mexxTableauRow(const MexxCall& c, int l) {
    return c.at(c.lay.tableau + (l - 1) * static_cast<std::int64_t>(c.nb + 2 * c.na));
}

int mexxColumn(const MexxCall& c, double t, const double* y, int j) {
    MexxGroup& g = *c.g;
    auto row = [&](int l) { return mexxTableauRow(c, l); };
    auto hj = [&](int i) -> double& { return g.proposal[i - 1]; };
    auto W = [&](int i) -> double& { return g.workRate[i - 1]; };
    auto A = [&](int i) -> double& { return g.work[i - 1]; };
    const int na = c.na, nb = c.nb, n = c.n;
    const int nj = seq(j);
    const double h = g.h;
    const double hs = h / nj;
    double* base = c.at(c.lay.v);
    double* eval = base + n;
    double* next = eval + n;
    std::copy(y, y + n, base);
    double theta = kStartRate;
    int rc = mexxSubstep(c, t, t + hs, hs, base, base, eval, theta);
    if (rc == kSubstepModelFailed) return kColumnModelFailed;
    if (rc == kSubstepDiverged) {
        g.failedSubsteps += 1;
        return rejectInColumn(g);
    }
    // nj - 1 midpoint substeps and one more for the smoothing.
    double* r = c.at(c.lay.r);
    for (int m = 1; m <= nj; ++m) {
        rc = mexxSubstep(c, t + m * hs, t + (m + 1) * hs, 2.0 * hs, base, eval,
                                 next, theta);
        if (rc == kSubstepModelFailed) return kColumnModelFailed;
        if (rc == kSubstepDiverged) {
            g.failedSubsteps += 1;
            return rejectInColumn(g);
        }
        if (m == 1 && j <= 2) {
            for (int i = 0; i < na; ++i) r[i] = next[i] - 2.0 * eval[i] + base[i];
            const double second = c.norm(r);
            for (int i = 0; i < na; ++i) r[i] = eval[i] - base[i];
            // A first difference near zero (f(t, y) = 0 at the step's start)
            // tells nothing of stability; a second difference within the
            // tolerance then is no instability, and the error estimate
            // still judges the step.
            if (second > 2.0 * c.norm(r) && second > kStableSecondDifference)
                return rejectInColumn(g);
        }
        double* old = base;
        base = eval;
        eval = next;
        next = old;
    }
    // base = y_n (with the multipliers of its substep), eval = y_{n+1},
    // next = y_{n-1}.
    const double* f = c.at(c.lay.f);
    const int w = c.nb + 2 * na;
    for (int i = 0; i < w; ++i) {
        double cur = i < na        ? (2.0 * base[i] + next[i] + eval[i]) * 0.25
                     : i < na + nb ? base[i]
                                   : f[i - na - nb];
        for (int k = 1; k < j; ++k) {
            const double ratio = static_cast<double>(nj) / seq(j - k);
            const double nxt = cur + (cur - row(k)[i]) / (ratio * ratio - 1.0);
            row(k)[i] = cur;
            cur = nxt;
        }
        row(j)[i] = cur;
    }
    if (j == 1) return kColumnOk;

    // The error of the two most extrapolated values.
    double* diff = r;
    double* scale = next;
    for (int i = 0; i < na; ++i) {
        const double rt = g.itol == 1 ? c.rtol[i] : c.rtol[0];
        const double at = g.itol == 1 ? c.atol[i] : c.atol[0];
        diff[i] = row(j)[i] - row(j - 1)[i];
        scale[i] = std::max({std::fabs(row(j)[i]), std::fabs(row(1)[i]), absoluteFloor(rt, at)});
    }
    g.err = mexxErrorNorm(na, diff, scale, c.rtol, c.atol, g.itol);
    if (j >= 3 && !(g.err < g.errOld)) return rejectInColumn(g);
    g.errOld = std::max(g.err, kSafety);
    const double expo = 1.0 / (2.0 * j - 2.0);
    const double facmin = std::pow(kFacBase, expo);
    double fac = std::pow(g.err / kSafety, expo) / kFacSafety;
    fac = std::min(kFacGrowth / facmin, std::max(facmin, fac));
    hj(j) = std::min(g.hmax, h / fac);
    W(j) = A(j) / hj(j);
    return kColumnOk;
}

MexxLayout mexxLayout(int na, int nb, int nc, int kmax) {
    const std::int64_t a = na, b = nb, c = nc, n = a + b + c;
    MexxLayout l;
    l.r = 0;
    l.f = l.r + n;
    l.p = l.f + a;
    l.block = l.p + b * b;
    l.jac = l.block + a * (b + c);
    l.tableau = l.jac + n * n;
    l.v = l.tableau + kmax * (b + 2 * a) + 1;
    l.end = l.v + 3 * n;
    return l;
}

}  // namespace detail

int mexxIntegrate(const kernel::IntegratorCall& a) {
    base::Vec1<int> info{a.INFO, info::kLength};
    base::Vec1<double> options{a.OPTIONS, opt::kLength};
    base::Vec1<int> stats{a.STATS, st::kLength};
    MexxGroup& g = mexxGroup(*a.methodStates);
    int ctx[kernel::request::kLength] = {};

    auto fatalReturn = [&]() {
        kernel::traceRoutine("MEXX", 4);
        info(info::kStart) = start::kFailed;
        return 1;
    };
    auto refuse = [&](int number, std::initializer_list<double> doubles,
                      std::initializer_list<int> ints) {
        reportIllegalInput(number, doubles, ints);
        return fatalReturn();
    };

    *a.IDID = idid::kRefused;
    if (a.rightHandSideParts == nullptr || a.DIMS == nullptr) return fatalReturn();  // nothing to integrate with
    const int na = a.DIMS[0], nb = a.DIMS[1], nc = a.DIMS[2];
    for (int i = 1; i <= own::info::kLastChecked; ++i)
        if (info(i) != 0 && info(i) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
    if (na < 1) return refuse(msg::kNeqNotPositive, {}, {na});
    if (nb < 0 || nc < 0) return refuse(msg::kNeqNotPositive, {}, {std::min(nb, nc)});
    const int kmax = mexxColumnLimit(info(info::kMaxOrder), stats(st::kMaxOrder));
    // Column 3 starts every step and kopt + 1 may follow: a smaller tableau
    // could not hold them.
    if (kmax < kSmallestColumnLimit) return refuse(msg::kMaxOrderRange, {}, {stats(st::kMaxOrder)});
    const int n = na + nb + nc;
    const MexxNeeds needs = mexxNeeds(na, nb, nc, kmax);
    if (needs.lrw > *a.LRW) return refuse(msg::kRealWorkShort, {}, {clampToInt(needs.lrw), *a.LRW});
    if (needs.liw > *a.LIW) return refuse(msg::kIntegerWorkShort, {}, {clampToInt(needs.liw), *a.LIW});
    {
        const int m = info(info::kVectorTolerances) == 1 ? na : 1;
        bool anyPositive = false;
        for (int i = 0; i < m; ++i) {
            if (a.RTOL[i] < 0.0) return refuse(msg::kRtolNegative, {}, {});
            if (a.RTOL[i] > 0.0 || a.ATOL[i] > 0.0) anyPositive = true;
        }
        for (int i = 0; i < m; ++i)
            if (a.ATOL[i] < 0.0) return refuse(msg::kAtolNegative, {}, {});
        if (!anyPositive) return refuse(msg::kTolerancesZero, {}, {});
    }
    // A zero HMAX would step by 0 until the step limit, and the caller would
    // call again forever.
    if (info(info::kHmax) == 1 && !(options(opt::kHmax) > 0.0)) return refuse(msg::kHmaxNotPositive, {options(opt::kHmax)}, {});
    if (!(*a.T < *a.TOUT)) return refuse(msg::kToutBehindT, {*a.TOUT, *a.T}, {});
    if (info(info::kH0) == 1 && !(options(opt::kH0) > 0.0)) return refuse(msg::kH0Zero, {}, {});
    if (info(info::kStart) == start::kContinue && (g.kmax != kmax || !(g.h > 0.0)))
        return refuse(own::rpderr::kNotInitialized, {}, {});

    detail::MexxCall c;
    c.F = a.rightHandSideParts;
    c.JAC = a.odeJacobian;
    c.ctx = ctx;
    c.na = na;
    c.nb = nb;
    c.nc = nc;
    c.n = n;
    c.rtol = a.RTOL;
    c.atol = a.ATOL;
    c.rpar = a.RPAR;
    c.ipar = a.IPAR;
    c.rwork = a.RWORK;
    c.iwork = a.IWORK;
    c.lay = detail::mexxLayout(na, nb, nc, kmax);
    c.g = &g;
    c.runFlags = a.runFlags;

    int toleranceCode = 0;
    if (info(info::kStart) == start::kNewProblem) {
        info(info::kStart) = start::kContinue;
        g = MexxGroup{};
        g.kmax = kmax;
        g.work[0] = 6.0;
        for (int j = 2; j <= kmax; ++j) g.work[j - 1] = g.work[j - 2] + seq(j);
        g.itol = info(info::kVectorTolerances);
        g.analytic = info(info::kJacobian);
        g.hmax = info(info::kHmax) == 1 ? options(opt::kHmax) : *a.TOUT - *a.T;
        g.h = info(info::kH0) == 1 ? options(opt::kH0) : std::min(g.hmax, *a.TOUT - *a.T);
        const int m = g.itol == 1 ? na : 1;
        double tolmin = g.itol == 1 ? 1.0 : std::numeric_limits<double>::infinity();
        // An RTOL of 0 asks for absolute control only; a positive one the
        // method cannot meet is raised, and -2 says so. An ATOL <= 0 is -3,
        // which ends the integration, so nothing is raised then.
        for (int i = 0; i < m; ++i)
            if (a.ATOL[i] <= 0.0) toleranceCode = idid::kWeightNotPositive;
        for (int i = 0; i < m && toleranceCode == 0; ++i) {
            if (a.RTOL[i] > 0.0 && a.RTOL[i] <= kRtolBound * g.eps) {
                a.RTOL[i] = kRtolRaised * g.eps;
                toleranceCode = idid::kToleranceRaised;
            }
        }
        for (int i = 0; i < m; ++i) tolmin = std::min(tolmin, a.ATOL[i] + a.RTOL[i]);
        // The whole set-up is done before a -2 or -3, so that a continuation
        // integrates with it.
        int kopt = tolmin > 0.0 ? static_cast<int>(1.5 - 0.6 * std::log10(tolmin)) : kmax - 2;
        kopt = std::min(kopt, kmax - 2);
        if (kopt < 4) kopt = 3;
        g.kopt = kopt;
        g.err = 0.0;
        g.workRate[0] = 0.0;
        g.scales.assign(static_cast<std::size_t>(na), 0.0);
        for (int i = 0; i < na; ++i) {
            const double rt = g.itol == 1 ? a.RTOL[i] : a.RTOL[0];
            const double at = g.itol == 1 ? a.ATOL[i] : a.ATOL[0];
            g.scales[static_cast<std::size_t>(i)] = std::max(std::fabs(a.Y[i]), absoluteFloor(rt, at));
        }
        // Without a given first step the problem's own scale chooses it: the
        // interval halved until a stiff problem's step is stable may take
        // more halvings than an attempt has.
        g.startStepDue = info(info::kH0) == 1 ? 0 : 1;
        g.firstStep = 1;
        g.projectionDue = 1;
    } else if (g.scales.size() != static_cast<std::size_t>(na)) {
        return refuse(own::rpderr::kNotInitialized, {}, {});
    }

    StepLoop loop(c, a.T, a.Y, a.YPRIME, *a.TOUT, a.INFO, a.OPTIONS, a.STATS, a.IDID);
    clearStepRange(a.OPTIONS);
    int result = 0;
    if (toleranceCode != 0) {
        *a.IDID = toleranceCode;
        info(info::kStart) = start::kFailed;
    } else {
        result = loop.run();
    }
    stats(st::kEvaluations) = g.evaluations;
    stats(st::kJacobians) = g.jacobians;
    stats(st::kSteps) = g.steps;
    stats(st::kErrorTestFailures) = g.rejected;
    if (*a.IDID > 0) stats(own::stats::kFailedSubsteps) = g.failedSubsteps;
    if (result == 1) kernel::traceRoutine("MEXX", 4);
    return result;
}

namespace {
constexpr kernel::MethodRow kMexxRows[] = {
    {kernel::kMethodMexx, "MEXX", "HDAE extrapolation solver (a variant of mexx)",
     {2, -24, 1, 1, 0, 0, 0, 0}, kernel::Stiffness::kNo, "2-24", false, false,
     kernel::DefaultFor::kSampled,
     {.reportsNoTime = true,
      .returnsMultipliers = true,
      .ownInvariantTolerances = true,
      .refusesAlgebraicHdae = true,
      .refusesIndexOneCondition = true}},
};
// The extrapolation needs at least order 2; the split: the parts 1, 4 and 5.
void mexxNewRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
    if (in.ordmax > 0) out.STATS[kernel::stats::kMaxOrder - 1] = std::max(in.ordmax, 2);
    out.splitRecord[0] = in.hdaeSizes[0];
    out.splitRecord[1] = in.hdaeSizes[3];
    out.splitRecord[2] = in.hdaeSizes[4];
}
}  // namespace

kernel::IntegrationMethod mexxMethod() {
    return {kMexxRows, 1, "MEXX", &mexxWorkLengths, &mexxIntegrate, &mexxNewRun,
            {&kMexxState.type}};
}

}  // namespace integrators
