// IDASSL's inline corrector: the model's discretized equations solved by a
// modified Newton iteration whose residuals the caller evaluates between the
// calls. The matrix and the residual are scaled by the standard coefficient
// 1/CJ, CJ being the reciprocal one of the step.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/dassl_linalg.h"
#include "integrators/dae/idassl.h"
#include "integrators/dae/idassl_state.h"

namespace integrators {

namespace {

// S right after a new matrix, when no rate is known yet: the first correction then passes the test
// in correct() only if its norm is at most kConvergence / 100.
constexpr double kRateAfterNewMatrix = 100.0;

// An object lives for one call only. What must outlast the return to the caller sits in the two
// store records, and phase says where run() resumes; the caller keeps X, F, PD, IPVT and IW
// between calls.
class InlineCorrector {
public:
    InlineCorrector(kernel::MethodStates& states, int* request, const int* n, const int* map,
                    double* x, double* f, double* pd, int* ipvt, double* iw, int* result)
        : request_(request),
          n_(*n),
          map_(map),
          x_(x),
          f_(f),
          pd_(pd),
          ipvt_(ipvt),
          iw_(iw),
          result_(result),
          states_(states),
          c_(idasslCorrector(states_)),
          r_(idasslInline(states_)) {}

    int run() {
        if (*request_ < 0) start();
        switch (c_.phase) {
            case kCorrectorStart:
                return ask(kInlineAskStart, kCorrectorFirstResidual);
            case kCorrectorFirstResidual: return firstResidual();
            case kCorrectorColumn: return columnDone();
            case kCorrectorColumnRaised: return columnDone(true);
            case kCorrectorIterating: return iterate();
            default:
                result_[0] = 0;
                result_[1] = c_.residualEvaluations;
                result_[2] = c_.matrixEvaluations;
                return 0;
        }
    }

private:
    int component(int i) const { return std::abs(map_[i - 1]); }
    // A negative entry makes X(i) a derivative, tied to its solution component k by y = cj X(i) +
    // IW(k).
    bool derivative(int i) const { return map_[i - 1] < 0; }
    double& iw(int position) { return iw_[position - 1]; }
    // Indexed by iteration variable, unlike the step's weights at weightBase, which go by solution
    // component.
    double& weight(int i) { return iw(c_.iterationWeightBase + i); }
    double& accumulator(int k) { return iw(c_.accumulatorBase + k); }
    double& base(int l) { return iw(c_.baseResidualBase + l); }
    double norm(const double* v) {
        return DDANRM(&n_, v, &weight(1), &c_.normRpar, &c_.normIpar);
    }

    // Suspends the solve: REQUEST tells the caller which F is wanted, phase which branch takes it
    // up on the next call.
    int ask(int request, int phase) {
        result_[0] = 0;
        *request_ = request;
        c_.phase = phase;
        return 0;
    }

    void start() {
        c_.phase = kCorrectorStart;
        c_.residualEvaluations = 0;
        c_.matrixEvaluations = 0;
        c_.iteration = 0;
        c_.cj = iw(r_.o2);
        c_.weightBase = r_.o3 - 1;
        c_.accumulatorBase = r_.o4 - 1;
        c_.iterationWeightBase = r_.o5 - 1;
        c_.baseResidualBase = r_.o6 - 1;
        for (int i = 1; i <= n_; ++i) {
            const int k = component(i);
            // F is only scratch here: it holds the start point as solution values, so that pnorm
            // has the same units as the weights.
            f_[i - 1] = derivative(i) ? c_.cj * x_[i - 1] + iw(k) : x_[i - 1];
            weight(i) = iw(c_.weightBase + k);
        }
        c_.pnorm = norm(f_);
    }

    // JCALC = -1 builds a new matrix; otherwise the factors left in PD and IPVT by an earlier
    // solve serve again.
    int firstResidual() {
        c_.residualEvaluations += 1;
        if (r_.JCALC == -1) {
            r_.JCALC = 0;
            // The column evaluations overwrite F, so the residual at the unperturbed point is kept
            // for the differences and for the first correction.
            for (int l = 1; l <= n_; ++l) base(l) = f_[l - 1];
            c_.columnOffset = 0;
            c_.squr = std::sqrt(r_.UROUND);
            c_.loopIndex = 1;
            return column();
        }
        for (int i = 1; i <= n_; ++i) accumulator(component(i)) = 0.0;
        return correct();
    }

    // Perturbs the variable of the current column; the caller evaluates F.
    int column() {
        const int i = c_.loopIndex;
        const int k = component(i);
        c_.component = k;
        double& xi = x_[i - 1];
        if (derivative(i)) {
            c_.solutionValue = c_.cj * xi + iw(k);
            c_.hy = r_.H * xi;
        } else {
            c_.solutionValue = xi;
            // H y' from the solution value: at order 1 ALPHAS is -1, which gives xi - IW(k).
            c_.hy = (iw(k) - xi) * r_.ALPHAS;
        }
        const double y = c_.solutionValue;
        // The increment follows the largest of value, H y' and weight, in the direction of H y'.
        // With squr = 1e-8, y = 2, hy = -0.5 and weight 1e-3 it is -2e-8.
        const double del =
            withSignOf(c_.squr * std::max({std::fabs(y), std::fabs(c_.hy), std::fabs(weight(i))}), c_.hy);
        c_.savedValue = xi;
        return perturb(i, del, kCorrectorColumn);
    }

    // The variable of column i moved by del (as stored in its solution
    // value); the caller evaluates F.
    int perturb(int i, double del, int phase) {
        const double y = c_.solutionValue;
        // Leaves the increment that y really takes after rounding, so the quotient divides by the
        // change made.
        del = (y + del) - y;
        c_.increment = del;
        double& xi = x_[i - 1];
        if (derivative(i)) {
            xi += del / c_.cj;
            // Either branch yields dF/dX divided by cj. With cj = 0.1 and del = 1e-3 a derivative
            // moves by 0.01, and 1 / (0.1 * 0.01) is 1 / del = 1000.
            c_.columnScale = 1.0 / del;
        } else {
            xi += del;
            c_.columnScale = 1.0 / (c_.cj * del);
        }
        return ask(kInlineAskColumn, phase);
    }

    // raised: the column's second evaluation, at the error weight.
    int columnDone(bool raised = false) {
        const int i = c_.loopIndex;
        double* col = pd_ + static_cast<std::ptrdiff_t>(i - 1) * n_;
        for (int l = 1; l <= n_; ++l) col[l - 1] = (f_[l - 1] - base(l)) * c_.columnScale;
        // Restored before a second try as well, because perturb() adds its increment to the X it
        // finds.
        x_[i - 1] = c_.savedValue;
        // The raised flag limits a column to one repetition.
        if (!raised && detail::incrementLost(col, n_, c_.increment, weight(i)))
            return perturb(i, detail::raisedIncrement(weight(i), c_.hy), kCorrectorColumnRaised);
        c_.columnOffset += n_;
        if (++c_.loopIndex <= n_) return column();
        int n = n_;
        detail::denseFactor(pd_, &n, &n, ipvt_, &c_.ier);
        c_.matrixEvaluations += 1;
        // Lets later solves that reuse this matrix correct for a changed coefficient.
        r_.CJOLD = c_.cj;
        r_.S = kRateAfterNewMatrix;
        if (c_.ier != 0) {
            // A singular matrix keeps its own status through the common end.
            r_.status = kInlineSingular;
            result_[0] = -1;
            return finish();
        }
        r_.NSF = 0;
        // F still holds the last column's residual, while X is back at the start point, so the
        // saved one is put back without another evaluation.
        for (int l = 1; l <= n_; ++l) f_[l - 1] = base(l);
        for (int i2 = 1; i2 <= n_; ++i2) accumulator(component(i2)) = 0.0;
        return correct();
    }

    int iterate() { return correct(); }

    // One correction from the residual in F, then the convergence tests.
    int correct() {
        const double cj = c_.cj;
        // Dividing by cj matches the matrix scaling; the rest allows for a matrix formed at
        // another coefficient. CJOLD = 0.1 and cj = 0.3 give 1.5 / 0.3 = 5; equal ones give 1 /
        // cj.
        const double factor = (2.0 / (r_.CJOLD / cj + 1.0)) / cj;
        for (int i = 0; i < n_; ++i) f_[i] *= factor;
        int n = n_;
        int job = 0;
        // The solve replaces the residual in F by the correction.
        detail::denseSolve(pd_, &n, &n, ipvt_, f_, &job);
        for (int i = 1; i <= n_; ++i) {
            x_[i - 1] -= f_[i - 1];
            if (derivative(i)) f_[i - 1] *= cj;  // the change of the solution
            // Sums the corrections in solution units, so it ends as the component's total change
            // from the start point.
            accumulator(component(i)) -= f_[i - 1];
        }
        c_.delnrm = norm(f_);
        // A correction at rounding level is accepted before the rate test, where its ratio would
        // be mere noise. UROUND = 1e-16 and pnorm = 10 put the bound at 1e-13.
        if (c_.delnrm <= 100.0 * r_.UROUND * c_.pnorm) return converged();
        if (c_.iteration == 0) {
            // Stays the norm of the first correction throughout the solve; later rates are means
            // measured from it.
            c_.oldnrm = c_.delnrm;
        } else {
            c_.rate = meanRate(c_.delnrm / c_.oldnrm, c_.iteration);
            if (c_.rate > kRateLimit) return failed();
            // Estimates the error left from the last correction by a geometric series: a rate of
            // 0.5 gives 1, 0.8 gives 4. It stays in the record, so the next solve with this matrix
            // starts from it.
            r_.S = c_.rate / (1.0 - c_.rate);
        }
        if (r_.S * c_.delnrm <= kConvergence) return converged();
        c_.iteration += 1;
        // MAXIT counts corrections: with 4, the fourth must converge or the solve fails.
        if (c_.iteration >= r_.MAXIT) return failed();
        // Counts only first and iteration residuals; those for matrix columns are left out.
        c_.residualEvaluations += 1;
        return ask(kInlineAskNext, kCorrectorIterating);
    }

    int converged() {
        r_.status = kInlineConverged;
        result_[0] = 1;
        return finish();
    }
    int failed() {
        // The model sees -1 here as for a singular matrix; only status in the shared record tells
        // the step which it was.
        r_.status = kInlineNotConverged;
        result_[0] = -1;
        return finish();
    }
    int finish() {
        *request_ = kInlineSolveDone;
        result_[1] = c_.residualEvaluations;
        result_[2] = c_.matrixEvaluations;
        c_.phase = kCorrectorIdle;
        return 0;
    }

    int* request_;
    int n_;
    const int* map_;
    double* x_;
    double* f_;
    double* pd_;
    int* ipvt_;
    double* iw_;
    int* result_;
    // The run's store, which the model's entry found (the model calls the
    // corrector from inside its residual, outside any call record).
    kernel::MethodStates& states_;
    IdasslCorrectorState& c_;
    IdasslInlineRecord& r_;
};

}  // namespace

int runInlineCorrector(kernel::MethodStates& states, int* REQUEST, const int* N, const int* MAP,
                       double* X, double* F, double* PD, int* IPVT, double* IW, int* RESULT) {
    // Without these pointers no outcome can be reported, so nothing is touched.
    if (REQUEST == nullptr || N == nullptr || RESULT == nullptr) return 0;
    if (*N < 1 || MAP == nullptr || X == nullptr || F == nullptr || PD == nullptr ||
        IPVT == nullptr || IW == nullptr) {
        // Nothing to solve with: the solve ends as failed instead of reading nothing.
        *REQUEST = 0;
        RESULT[0] = -1;
        RESULT[1] = RESULT[2] = 0;
        return 0;
    }
    InlineCorrector c(states, REQUEST, N, MAP, X, F, PD, IPVT, IW, RESULT);
    return c.run();
}

}  // namespace integrators
