// The iteration matrix PD = dG/dy + CJ dG/dy' of the DASSL corrector: from the
// model's Jacobian or by differences (column groups of the generated model,
// plain columns with retries, band columns), factored by LU.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "integrators/common/column_groups.h"
#include "integrators/common/input_errors.h"
#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/dassl_linalg.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

namespace {

// The limit covers all evaluations of one column, the first included. Without the fallback to a
// smaller scale, the increments run del, -del/5, del/25, -del/125.
constexpr int kPlainAttempts = 4;
// Floor for the scale of a retried increment, so that a nearly zero component does not shrink it
// to nothing.
constexpr double kTinyScale = 1e-100;

// The column groups the generated model supplies for this model form.
struct GroupTables {
    const int* groups = nullptr;  // from the group count G
    const int* rows = nullptr;    // G blocks of NEQ column numbers
    double* saved = nullptr;      // NEQ doubles, may be null
    int count = 0;                // G
    int diagonalRows = 0;         // rows that carry -CJ (dG/dy' = -I there)
};

// The tables when they are usable: 1 <= G < NEQ and every group lists valid
// columns. Anything else means the plain differences.
GroupTables findGroups(int neq, const DasslMatrixModel* model) {
    // The default count of 0 is what tells the caller that there are no usable tables, so each
    // early return hands back this state.
    GroupTables t;
    if (model == nullptr) return t;
    const kernel::JacobianTables table = model->services->jacobianTables();
    if (table.groups == nullptr || table.rows == nullptr) return t;
    std::int64_t s = 0;
    std::int64_t r = 0;
    // Outside the DAE form every row is a derivative row, and all of them get -CJ on the diagonal.
    int m = neq;
    // The DAE form has its own tables, reached by offsets into the same arrays.
    if (detail::daeForm(model)) {
        s = table.daeGroupOffset;
        r = table.daeRowOffset;
        m = std::clamp(table.derivativeRows, 0, neq);  // rows with dG/dy' = -I
    }
    const int* g = table.groups + s;
    const int count = usableGroupCount(g, neq);
    if (count == 0) return t;
    t.groups = g;
    t.rows = table.rows + r;
    t.saved = table.saved;
    t.count = count;
    t.diagonalRows = m;
    return t;
}

// The entry points set the evaluation state to Jacobian on entry, so every exit has to go through
// here or through done() to set it back to normal.
int fatal(const DasslMatrixModel* MODEL) {
    kernel::traceRoutine("RPDAZ8", 6);
    detail::setEvaluationState(MODEL, kernel::kEvaluationNormal);
    return 1;
}

// A return of 0 does not mean that a matrix exists: after a failed evaluation IRES is negative,
// and after a failed factorization IER is nonzero.
int done(const DasslMatrixModel* MODEL) {
    detail::setEvaluationState(MODEL, kernel::kEvaluationNormal);
    return 0;
}

// The matrix is stored by columns, so column i starts (i - 1) * neq elements into WM.
bool lostIncrement(const double* WM, int neq, int i, double used, double weight) {
    return detail::incrementLost(WM + std::int64_t{i - 1} * neq, neq, used, weight);
}

// Column i formed once more at the raised increment inc (see
// detail::incrementLost), YPRIME(i) moved by ypShift times the increment as
// stored, the quotients times scale. Returns 1 when fatal (or a failed
// attempt for the inline copy), else 0; the column stays as it was where the
// evaluation failed.
int redoColumn(int neq, int i, double inc, double ypShift, double scale, double* X, double* Y,
               double* YPRIME, const double* DELTA, double* E, double* WM, int* CTX,
               DaeResidualFn RES, int* IRES, double* RPAR, int* IPAR, int& evaluations) {
    const detail::RaisedColumn r = detail::evaluateRaised(i, inc, ypShift, X, Y, YPRIME, E, CTX,
                                                          RES, IRES, RPAR, IPAR, evaluations);
    if (r.rc == 1) return 1;
    if (r.formed) {
        base::Mat1<double> pd{WM, neq, neq};
        // The quotient uses the increment as stored in Y, not the requested inc, because rounding
        // can make them differ.
        const double factor = scale / r.del;
        for (int l = 1; l <= neq; ++l) pd(l, i) = (E[l - 1] - DELTA[l - 1]) * factor;
    }
    return 0;
}

// Grouped differences. Returns 1 fatal, 0 formed, -1 a model evaluation
// failed (the plain differences take over).
int groupedDifferences(const GroupTables& t, int neq, double* X, double* Y, double* YPRIME,
                       const double* DELTA, double cj, double h, const double* WT, double* E,
                       double* WM, int* CTX, DaeResidualFn RES, int* IRES, double squr,
                       double* RPAR, int* IPAR, int& evaluations, const DasslMatrixModel* MODEL) {
    base::Vec1<double> y{Y, neq};
    base::Vec1<const double> yp{YPRIME, neq};
    base::Vec1<const double> wt{WT, neq};
    base::Vec1<const double> delta{DELTA, neq};
    base::Vec1<const double> e{E, neq};
    base::Mat1<double> pd{WM, neq, neq};
    std::vector<double> ownSaved;
    double* savedData = t.saved;
    // When the model supplies no save area, a local one takes its place and lives until the
    // function returns.
    if (savedData == nullptr) {
        ownSaved.assign(static_cast<std::size_t>(neq), 0.0);
        savedData = ownSaved.data();
    }
    base::Vec1<double> saved{savedData, neq};

    *IRES = 0;
    // Only entries named by the row map are written below, so the others must already be zero.
    std::fill(WM, WM + std::int64_t{neq} * neq, 0.0);
    for (int i = 1; i <= neq; ++i) saved(i) = y(i);
    detail::setEvaluationState(MODEL, kernel::kEvaluationJacobian);

    // The table reads as the group count, then for each group its size and its columns. For
    // example 2, 2, 1, 3, 1, 2 means two groups: columns 1 and 3, then column 2.
    std::int64_t pos = 1;
    for (int g = 1; g <= t.count; ++g) {
        const int n = t.groups[pos];
        const int* cols = t.groups + pos + 1;
        pos += n + 1;
        for (int c = 0; c < n; ++c) {
            const int j = cols[c];
            // The increment follows the largest of |Y|, |H * YPRIME| and the weight, and points
            // the way the solution is moving. With squr = 1e-8, Y = 2, H * YPRIME = -0.5 and a
            // weight of 1e-3, it is -2e-8.
            const double hyp = h * yp(j);
            const double del =
                squr * std::max({std::fabs(y(j)), std::fabs(hyp), std::fabs(wt(j))});
            y(j) += withSignOf(del, hyp);
        }
        ++evaluations;
        const int rc = RES(CTX, X, Y, YPRIME, E, IRES, RPAR, IPAR);
        if (rc == 1 || *IRES >= 0) {
            // For this group, entry l names the column that the change in row l belongs to. With
            // columns 1 and 3 moved, a map of 1, 0, 3 fills PD(1,1) and PD(3,3) and skips row 2.
            const int* rowMap = t.rows + std::int64_t{g - 1} * neq;
            if (rc != 1) {
                for (int l = 1; l <= neq; ++l) {
                    const int k = rowMap[l - 1];
                    // Y(k) - saved(k) is the increment as stored, so the quotients must be formed
                    // before Y is restored below.
                    if (k > 0 && k <= neq) pd(l, k) = (e(l) - delta(l)) * (1.0 / (y(k) - saved(k)));
                }
            }
        }
        // Y is restored before either failure return, so the plain differences can start from the
        // unperturbed point.
        for (int c = 0; c < n; ++c) y(cols[c]) = saved(cols[c]);
        if (rc == 1) return 1;
        if (*IRES < 0) return -1;
    }
    // The groups moved only Y, so the YPRIME part is added here: dG/dy' = -I in these rows
    // contributes -CJ on the diagonal.
    for (int i = 1; i <= t.diagonalRows; ++i) pd(i, i) -= cj;
    for (int i = 1; i <= neq; ++i) {
        const double hyp = h * yp(i);
        const double del = squr * std::max({std::fabs(y(i)), std::fabs(hyp), std::fabs(wt(i))});
        if (lostIncrement(WM, neq, i, del, wt(i)) &&
            redoColumn(neq, i, detail::raisedIncrement(wt(i), hyp), 0.0, 1.0, X, Y, YPRIME, DELTA,
                       E, WM, CTX, RES, IRES, RPAR, IPAR, evaluations) == 1)
            return 1;
    }
    detail::setEvaluationState(MODEL, kernel::kEvaluationNormal);
    return 0;
}

// Plain differences, column by column. Returns 1 fatal, 0 formed, -1 a column
// whose model evaluation failed four times.
int plainDifferences(int neq, double* X, double* Y, double* YPRIME, const double* DELTA, double cj,
                     double h, const double* WT, double* E, double* WM, int* CTX, DaeResidualFn RES,
                     int* IRES, double squr, bool perturbDerivative, double* RPAR, int* IPAR,
                     int& evaluations, const DasslMatrixModel* MODEL) {
    base::Vec1<double> y{Y, neq};
    base::Vec1<double> yp{YPRIME, neq};
    base::Vec1<const double> wt{WT, neq};
    base::Vec1<const double> delta{DELTA, neq};
    base::Vec1<const double> e{E, neq};
    base::Mat1<double> pd{WM, neq, neq};
    *IRES = 0;
    for (int i = 1; i <= neq; ++i) {
        detail::setEvaluationState(MODEL, kernel::kEvaluationJacobian);
        const double hyp = h * yp(i);
        const double a = std::max(std::fabs(y(i)), std::fabs(hyp));
        const double w = std::fabs(wt(i));
        // True when the weight alone sets the increment although the component has a scale of its
        // own. The first failure then falls back to that smaller scale instead of dividing by -5.
        bool widen = w > a && a > 0.0;
        double del = withSignOf(squr * std::max(a, w), hyp);
        double DEL = 0.0;
        for (int attempt = 1;; ++attempt) {
            const double ysave = y(i);
            y(i) = ysave + del;
            const double ypsave = yp(i);
            // DEL is the change that Y really took after rounding; the quotient and the YPRIME
            // shift both use it.
            DEL = y(i) - ysave;
            // Moving YPRIME by CJ * DEL in the same evaluation makes one difference give dG/dy +
            // CJ dG/dy' for the column.
            if (perturbDerivative) yp(i) = ypsave + cj * DEL;
            *IRES = 0;
            ++evaluations;
            const int rc = RES(CTX, X, Y, YPRIME, E, IRES, RPAR, IPAR);
            // Both values are put back before the result is looked at, so every exit and every
            // retry starts from the original point.
            y(i) = ysave;
            yp(i) = ypsave;
            if (rc == 1) return 1;
            if (*IRES >= 0) break;
            reportJacobianColumnRetry();
            if (widen) {
                widen = false;
                // With squr = 1e-8, Y = 1e-6, a zero YPRIME and a weight of 1e-3, the first
                // increment is 1e-11 and this one 1e-14. Further failures give -2e-15 and then
                // 4e-16.
                del = squr * (a < kTinyScale ? kTinyScale : a);
            } else if (attempt >= kPlainAttempts) {
                // IRES is still negative here, which is how the caller's caller learns that no
                // matrix was formed.
                return -1;
            } else {
                // The sign flips as the size shrinks, so the retries probe both sides of the point
                // in case the model fails on one side only.
                del = DEL / -5.0;
            }
        }
        const double delinv = 1.0 / DEL;
        for (int l = 1; l <= neq; ++l) pd(l, i) = (e(l) - delta(l)) * delinv;
        if (!perturbDerivative) pd(i, i) -= cj;
        if (lostIncrement(WM, neq, i, DEL, w) &&
            redoColumn(neq, i, detail::raisedIncrement(w, hyp), perturbDerivative ? cj : 0.0, 1.0, X, Y,
                       YPRIME, DELTA, E, WM, CTX, RES, IRES, RPAR, IPAR, evaluations) == 1)
            return 1;
    }
    return 0;
}

// Band differences: the columns n = j, j + MBAND, ... share one evaluation;
// YPRIME(n) moves by cj times the increment. Columns beyond nint are scaled by
// highScale as well (IDASSL's solution columns). Returns 1 fatal, 0 formed,
// -1 a model evaluation failed.
int bandDifferences(int neq, int ml, int mu, double* X, double* Y, double* YPRIME,
                    const double* DELTA, double cj, double h, const double* WT, double* E,
                    double* WM, int* CTX, DaeResidualFn RES, int* IRES, double squr,
                    std::int64_t ntemp, double* RPAR, int* IPAR, int nint, double highScale,
                    int& evaluations) {
    base::Vec1<double> y{Y, neq};
    base::Vec1<double> yp{YPRIME, neq};
    base::Vec1<const double> wt{WT, neq};
    base::Vec1<const double> delta{DELTA, neq};
    base::Vec1<const double> e{E, neq};
    // Columns this far apart have no rows in common, so one evaluation serves them all. With ml =
    // mu = 1 the distance is 3: column 1 reaches rows 1 to 2 and column 4 rows 3 to 5.
    const int mband = ml + mu + 1;
    const int mba = std::min(mband, neq);
    // Each stored column has ml rows beyond the band itself, which the LU factorization needs for
    // fill-in from row exchanges.
    const std::int64_t meband = mband + ml;
    const std::int64_t meb1 = meband - 1;
    // Upper bound for the columns in one group: 10 equations at distance 3 give 4, for columns 1,
    // 4, 7 and 10.
    const std::int64_t msave = neq / mband + 1;
    // The saved Y and YPRIME values lie in WM itself from element NTEMP on, msave elements each,
    // so NTEMP must point past the band matrix.
    const std::int64_t isave = ntemp - 1;
    const std::int64_t ipsave = isave + msave;
    base::Vec1<double> wm{WM, ipsave + msave};
    // Depends on the current Y(n) and YPRIME(n), so it gives the same value again only once both
    // have been restored.
    auto increment = [&](int n) {
        const double hyp = h * yp(n);
        double del = squr * std::max({std::fabs(y(n)), std::fabs(hyp), std::fabs(wt(n))});
        del = withSignOf(del, hyp);
        return (y(n) + del) - y(n);
    };
    auto restore = [&](int j) {
        for (int n = j; n <= neq; n += mband) {
            const std::int64_t k = (n - j) / mband + 1;
            y(n) = wm(isave + k);
            yp(n) = wm(ipsave + k);
        }
    };
    // A column lost in rounding (see detail::incrementLost), formed once more
    // alone at the raised increment; a failed evaluation leaves it.
    auto redoLostBandColumn = [&](int n) {
        const int i1 = std::max(1, n - mu);
        const int i2 = std::min(neq, n + ml);
        // Row i of column n is at wm(ii + i), which puts the diagonal in band row ml + mu + 1.
        // With ml = mu = 1, column 2 has ii = 5, so its diagonal is element 7, the third of its
        // four rows.
        const std::int64_t ii = std::int64_t{n} * meb1 - ml;
        if (!detail::incrementLost(&wm(ii + i1), i2 - i1 + 1, increment(n), wt(n))) return 0;
        const detail::RaisedColumn r =
            detail::evaluateRaised(n, detail::raisedIncrement(wt(n), h * yp(n)), cj, X, Y, YPRIME,
                                   E, CTX, RES, IRES, RPAR, IPAR, evaluations);
        if (r.rc == 1) return 1;
        if (r.formed) {
            // The raised column needs the same extra scaling as in the main loop, or it would not
            // match its neighbours.
            const double delinv = (n > nint ? highScale : 1.0) / r.del;
            for (int i = i1; i <= i2; ++i) wm(ii + i) = (e(i) - delta(i)) * delinv;
        }
        return 0;
    };
    *IRES = 0;
    for (int j = 1; j <= mba; ++j) {
        for (int n = j; n <= neq; n += mband) {
            const std::int64_t k = (n - j) / mband + 1;
            wm(isave + k) = y(n);
            wm(ipsave + k) = yp(n);
            // The increment is taken before either value moves, since it depends on both.
            const double del = increment(n);
            y(n) += del;
            yp(n) += cj * del;
        }
        ++evaluations;
        const int rc = RES(CTX, X, Y, YPRIME, E, IRES, RPAR, IPAR);
        if (rc == 1 || *IRES < 0) {
            // The whole group is put back, so a failure leaves Y and YPRIME unchanged for the
            // caller.
            restore(j);
            return rc == 1 ? 1 : -1;
        }
        for (int n = j; n <= neq; n += mband) {
            const std::int64_t k = (n - j) / mband + 1;
            // Restoring must come first, because increment(n) below has to reproduce the value
            // used for the evaluation.
            y(n) = wm(isave + k);
            yp(n) = wm(ipsave + k);
            double delinv = 1.0 / increment(n);
            if (n > nint) delinv *= highScale;
            const int i1 = std::max(1, n - mu);
            const int i2 = std::min(neq, n + ml);
            const std::int64_t ii = std::int64_t{n} * meb1 - ml;
            for (int i = i1; i <= i2; ++i) wm(ii + i) = (e(i) - delta(i)) * delinv;
        }
    }
    // Columns are redone only after all groups are finished: each redo overwrites E, which the
    // columns of a group share.
    for (int n = 1; n <= neq; ++n)
        if (redoLostBandColumn(n) == 1) return 1;
    return 0;
}

// IDASSL's plain differences: Y(i) moves by DEL, YPRIME(i) of a DAE model by
// DEL/CJI; columns beyond NINT are scaled by 1/CJI as well. A RES result of 1
// marks a failed attempt. Returns 1 fatal (four failures), 0 formed.
int plainDifferencesInline(int neq, int nint, double* X, double* Y, double* YPRIME,
                           const double* DELTA, double cji, double h, const double* WT, double* E,
                           double* WM, int* CTX, DaeResidualFn RES, int* IRES, double squr,
                           bool dae, double* RPAR, int* IPAR, int& evaluations) {
    base::Vec1<double> y{Y, neq};
    base::Vec1<double> yp{YPRIME, neq};
    base::Vec1<const double> wt{WT, neq};
    base::Vec1<const double> delta{DELTA, neq};
    base::Vec1<const double> e{E, neq};
    base::Mat1<double> pd{WM, neq, neq};
    *IRES = 0;
    for (int i = 1; i <= neq; ++i) {
        const double hyp = h * yp(i);
        double del = withSignOf(
            squr * std::max({std::fabs(y(i)), std::fabs(hyp), std::fabs(wt(i))}), hyp);
        const double ysave = y(i);
        const double ypsave = yp(i);
        double DEL = 0.0;
        for (int attempt = 1;; ++attempt) {
            y(i) = ysave + del;
            DEL = y(i) - ysave;
            // CJI is the reciprocal of the usual coefficient, so this is the same shift as CJ *
            // DEL in plainDifferences.
            if (dae) yp(i) = ypsave + DEL / cji;
            ++evaluations;
            const int rc = RES(CTX, X, Y, YPRIME, E, IRES, RPAR, IPAR);
            // The failed column leaves the solution as it was, also when fatal.
            y(i) = ysave;
            yp(i) = ypsave;
            if (rc != 1) break;
            // Y and YPRIME are already restored here. The increments tried are del, -del/5, del/25
            // and -del/125.
            if (attempt >= kPlainAttempts) return 1;
            reportJacobianColumnRetry();
            del = DEL / -5.0;
        }
        // With CJI = 0.1, a column beyond NINT is ten times the plain quotient, and the others are
        // not scaled.
        const double scale = i <= nint ? 1.0 / DEL : 1.0 / (DEL * cji);
        for (int l = 1; l <= neq; ++l) pd(l, i) = (e(l) - delta(l)) * scale;
        // Without the DAE form YPRIME was not moved, so its share of the matrix goes onto the
        // diagonal here.
        if (!dae) pd(i, i) -= 1.0 / cji;
        // A failed evaluation leaves the zero column to the factorization.
        if (lostIncrement(WM, neq, i, DEL, wt(i)))
            (void)redoColumn(neq, i, detail::raisedIncrement(wt(i), hyp), dae ? 1.0 / cji : 0.0,
                             i <= nint ? 1.0 : 1.0 / cji, X, Y, YPRIME, DELTA, E, WM, CTX, RES,
                             IRES, RPAR, IPAR, evaluations);
    }
    return 0;
}

}  // namespace

namespace detail {
// Evaluates the model with component i raised by inc and leaves the result in E, where the caller
// forms the quotients. Y, YPRIME and IRES come back unchanged, so a failure shows only in the
// returned record; the evaluation is counted in any case.
RaisedColumn evaluateRaised(int i, double inc, double ypShift, double* X, double* Y,
                            double* YPRIME, double* E, int* CTX, DaeResidualFn RES, int* IRES,
                            double* RPAR, int* IPAR, int& evaluations) {
    double& y = Y[i - 1];
    double& yp = YPRIME[i - 1];
    const double ysave = y;
    const double ypsave = yp;
    y = ysave + inc;
    RaisedColumn r;
    r.del = y - ysave;
    if (ypShift != 0.0) yp = ypsave + ypShift * r.del;
    // IRES is kept aside so that a failed extra evaluation does not look like a failure of the
    // matrix already formed.
    const int ires = *IRES;
    *IRES = 0;
    ++evaluations;
    r.rc = RES(CTX, X, Y, YPRIME, E, IRES, RPAR, IPAR);
    y = ysave;
    yp = ypsave;
    r.formed = r.rc != 1 && *IRES >= 0;
    *IRES = ires;
    return r;
}

// A missing model or form pointer counts as not DAE, which selects the path that leaves YPRIME
// alone and puts -CJ on the diagonal.
bool daeForm(const DasslMatrixModel* model) {
    return model != nullptr && model->form != nullptr && *model->form == kernel::kFormDae;
}
}  // namespace detail

// Forms and factors the matrix with the coefficient given as CJI = 1/CJ, and multiplies the
// columns beyond NINT by 1/CJI. With NINT equal to NEQ, as RPDAZ3I passes it, no column is scaled.
int RPDAZ8I(const int* NEQ, const int* NINT, double* X, double* Y, double* YPRIME,
            double* DELTA, double* CJI, double* H, int* IER, double* WT, double* E, double* WM,
            int* IWM, int* CTX, DaeResidualFn RES, int* IRES, double* UROUND, DaeJacobianFn JAC,
            double* RPAR, int* IPAR, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL) {
    detail::setEvaluationState(MODEL, kernel::kEvaluationJacobian);
    *IER = 0;
    int neq = *NEQ;
    // Clamping keeps the column loops within the matrix for any NINT: 0 scales all columns, NEQ
    // none.
    const int nint = std::clamp(*NINT, 0, neq);
    base::Vec1<int> iwm{IWM, kIwPivots - 1 + std::int64_t{neq}};
    int* ipvt = &iwm(kIwPivots);
    const double squr = std::sqrt(*UROUND);
    const bool dae = detail::daeForm(MODEL);
    const int mtype = iwm(kIwMType);
    // The model's Jacobian takes the standard coefficient 1/CJI; its
    // solution columns are then scaled as the differences scale them.
    double cj = 1.0 / *CJI;
    // Covers the full stored height of each column: NEQ rows for a dense matrix, the band rows for
    // a band matrix. It must run before the factorization.
    auto scaleSolutionColumns = [&](std::int64_t rows) {
        for (int i = nint + 1; i <= neq; ++i)
            for (std::int64_t l = 0; l < rows; ++l) WM[(i - 1) * rows + l] *= cj;
    };

    // No matrix is formed or factored here for this type; IER stays 0.
    if (mtype == kMTypeOutside) return done(MODEL);
    if (mtype == kMTypeBandUser || mtype == kMTypeBandDiff) {
        int ml = iwm(kIwML);
        int mu = iwm(kIwMU);
        int meband = static_cast<int>(bandRows(ml, mu));
        if (mtype == kMTypeBandUser) {
            // Clearing first means that entries the callback does not set count as zero rather
            // than keeping values of the previous factorization.
            std::fill(WM, WM + std::int64_t{meband} * neq, 0.0);
            if (JAC == nullptr || JAC(CTX, X, Y, YPRIME, WM, &neq, &cj, RPAR, IPAR) == 1)
                return fatal(MODEL);
            scaleSolutionColumns(meband);
        } else {
            // cj goes in twice, as the shift of YPRIME and as the extra scale of the columns
            // beyond nint. The counter is a reference into IWM, so each evaluation is recorded
            // there directly.
            const int rc = bandDifferences(neq, ml, mu, X, Y, YPRIME, DELTA, cj, *H, WT, E, WM,
                                           CTX, RES, IRES, squr, *NTEMP, RPAR, IPAR, nint, cj,
                                           iwm(kIwResiduals));
            if (rc == 1) return fatal(MODEL);
            // The matrix is incomplete, so it is not factored. The caller sees a return of 0 with
            // a negative IRES.
            if (rc < 0) return done(MODEL);
        }
        // The factors replace the matrix in WM and the pivots go into IWM, the two arrays that the
        // corrector hands to DDASLV. A nonzero IER reports a matrix that could not be factored.
        detail::bandFactor(WM, &meband, &neq, &ml, &mu, ipvt, IER);
        return done(MODEL);
    }
    if (mtype == kMTypeDenseDiff) {
        if (plainDifferencesInline(neq, nint, X, Y, YPRIME, DELTA, *CJI, *H, WT, E, WM, CTX, RES,
                                   IRES, squr, dae, RPAR, IPAR, iwm(kIwResiduals)) == 1)
            return fatal(MODEL);
    } else {
        std::fill(WM, WM + std::int64_t{neq} * neq, 0.0);
        if (JAC == nullptr || JAC(CTX, X, Y, YPRIME, WM, &neq, &cj, RPAR, IPAR) == 1)
            return fatal(MODEL);
        scaleSolutionColumns(neq);
    }
    detail::denseFactor(WM, &neq, &neq, ipvt, IER);
    return done(MODEL);
}

// Forms PD for the coefficient CJ by the method chosen in IWM and factors it in place. DELTA must
// hold the residual at the current X, Y and YPRIME, since the differences are taken against it,
// and E is overwritten. A return of 1 is fatal; after 0 the caller must still check IRES and IER.
int RPDAZ8(const int* NEQ, double* X, double* Y, double* YPRIME, double* DELTA, double* CJ,
           double* H, int* IER, double* WT, double* E, double* WM, int* IWM, int* CTX,
           DaeResidualFn RES, int* IRES, double* UROUND, DaeJacobianFn JAC, double* RPAR,
           int* IPAR, const std::int64_t* NTEMP, const DasslMatrixModel* MODEL) {
    detail::setEvaluationState(MODEL, kernel::kEvaluationJacobian);
    *IER = 0;
    int neq = *NEQ;
    base::Vec1<int> iwm{IWM, kIwPivots - 1 + std::int64_t{neq}};
    // The pivots take the last NEQ elements of the integer work array, after its fixed entries.
    int* ipvt = &iwm(kIwPivots);
    const double squr = std::sqrt(*UROUND);
    const bool dae = detail::daeForm(MODEL);
    const int mtype = iwm(kIwMType);

    if (mtype == kMTypeOutside) return done(MODEL);

    if (mtype == kMTypeBandUser || mtype == kMTypeBandDiff) {
        int ml = iwm(kIwML);
        int mu = iwm(kIwMU);
        int meband = static_cast<int>(bandRows(ml, mu));
        if (mtype == kMTypeBandUser) {
            std::fill(WM, WM + std::int64_t{meband} * neq, 0.0);
            if (JAC == nullptr || JAC(CTX, X, Y, YPRIME, WM, &neq, CJ, RPAR, IPAR) == 1)
                return fatal(MODEL);
        } else {
            // With neq as the limit no column lies beyond it, so the scale of 1.0 is never
            // applied.
            const int rc = bandDifferences(neq, ml, mu, X, Y, YPRIME, DELTA, *CJ, *H, WT, E, WM,
                                           CTX, RES, IRES, squr, *NTEMP, RPAR, IPAR, neq, 1.0,
                                           iwm(kIwResiduals));
            if (rc == 1) return fatal(MODEL);
            if (rc < 0) return done(MODEL);
        }
        detail::bandFactor(WM, &meband, &neq, &ml, &mu, ipvt, IER);
        return done(MODEL);
    }

    // The dense paths. The run's sparse-solver service is not reachable from
    // here, and with a handle the work array has no room for a dense matrix.
    if (MODEL != nullptr && solvers::sparseSolverOf(MODEL->sparse) != nullptr) return fatal(MODEL);

    if (mtype == kMTypeDenseDiff) {
        // Starting at -1 lets the plain differences run both when there are no usable groups and
        // when a grouped evaluation failed.
        int rc = -1;
        if (const GroupTables groups = findGroups(neq, MODEL); groups.count > 0) {
            rc = groupedDifferences(groups, neq, X, Y, YPRIME, DELTA, *CJ, *H, WT, E, WM, CTX, RES,
                                    IRES, squr, RPAR, IPAR, iwm(kIwResiduals), MODEL);
            if (rc == 1) return fatal(MODEL);
        }
        if (rc < 0) {
            rc = plainDifferences(neq, X, Y, YPRIME, DELTA, *CJ, *H, WT, E, WM, CTX, RES, IRES,
                                  squr, dae, RPAR, IPAR, iwm(kIwResiduals), MODEL);
            if (rc == 1) return fatal(MODEL);
            // Even the retries failed for some column, so the factorization is skipped and IRES
            // stays negative for the caller.
            if (rc < 0) return done(MODEL);
        }
    } else {
        std::fill(WM, WM + std::int64_t{neq} * neq, 0.0);
        // A missing Jacobian callback is a fatal failure, not a crash.
        if (JAC == nullptr || JAC(CTX, X, Y, YPRIME, WM, &neq, CJ, RPAR, IPAR) == 1)
            return fatal(MODEL);
    }
    // Reached only with a completely formed matrix; the failures above have already returned.
    detail::denseFactor(WM, &neq, &neq, ipvt, IER);
    return done(MODEL);
}

}  // namespace integrators
