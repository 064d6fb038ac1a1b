// The iteration matrices P = I - H EL(1) J of the Nordsieck integrators:
// PREPJ for LSODE and PRJA for LSODAR are one implementation. LSODE retries a
// failed difference column with smaller increments; LSODAR perturbs the
// model's column groups together and keeps the norm of J for its method
// switch.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/common/column_groups.h"
#include "integrators/common/input_errors.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/integrator_call.h"
#include "numerics/dense_lu/dense_lu.h"
#include "numerics/linpack/linpack.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace {

// Supplies the corrector in lsode_step.cpp with its factored matrix. run() chooses a path by
// MITER; the banded and full paths store the Jacobian already multiplied by -H*EL0, in WM from
// element 3 or in the sparse solver, then add the identity and factor. Where a norm of J is kept,
// it is taken before the identity goes in. The difference paths expect Y to hold the prediction,
// column 1 of YH, and use FTEM as scratch. A return of 1 ends the step, while IERPJ = 1 with
// return 0 lets the step code retry with a smaller H.
constexpr int kColumnAttempts = 4;

// Block 1 of the model's column-group tables, when it is usable for N
// columns: 1 <= G < N groups of valid column numbers.
struct ColumnGroups {
    // For three columns, {2, 2, 1, 3, 1, 2} means two groups: the first has size 2 with columns 1
    // and 3, the second has size 1 with column 2.
    const int* groups = nullptr;  // G, then per group its size and its columns
    // Entry i of a group's block names the column of that group that row i depends on; a value
    // outside 1..N means none.
    const int* rows = nullptr;    // G blocks of N entries
    double* saved = nullptr;      // N doubles
    int count = 0;
};

// A missing function, a null table or an unusable group list all give count 0, so callers need to
// test only count.
ColumnGroups columnGroups(int n, kernel::JacobianTablesFn tables) {
    ColumnGroups t;
    if (tables == nullptr) return t;
    const kernel::JacobianTables table = tables();
    if (table.groups == nullptr || table.rows == nullptr || table.saved == nullptr) return t;
    const int* g = table.groups;
    const int count = usableGroupCount(g, n);
    if (count == 0) return t;
    t.groups = g;
    t.rows = table.rows;
    t.saved = table.saved;
    t.count = count;
    return t;
}

// The iteration matrix of one step, by the corrector's MITER: the diagonal
// approximation (3), the banded matrix (4 from the model, 5 by differences)
// and the full one (1 from the model or a sparse solver, 2 by differences).
template <bool kLsodar>
class IterationMatrix {
public:
    // The initialisers depend on the member order: s_ comes before n_, and n_ before the views
    // sized by it. Only two columns of YH are viewed, the solution and the H-scaled derivative.
    IterationMatrix(const kernel::IntegratorCall& call, double* Y, double* YH, int* NYH,
                    double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM, int* CTX,
                    RhsFn F, JacFn JAC, double* RPAR, int* IPAR, kernel::JacobianTablesFn table)
        : table_(table),
          Y_(Y),
          EWT_(EWT),
          FTEM_(FTEM),
          SAVF_(SAVF),
          WM_(WM),
          IWM_(IWM),
          CTX_(CTX),
          F_(F),
          JAC_(JAC),
          RPAR_(RPAR),
          IPAR_(IPAR),
          runFlags_(call.runFlags),
          s_(lsodeGroup(*call.methodStates)),
          n_(s_.N),
          y_{Y, n_},
          ftem_{FTEM, n_},
          savf_{SAVF, n_},
          ewt_{EWT, n_},
          yh_{YH, *NYH, 2},
          sparseGroup_(kLsodar ? solvers::sparseSolverGroupOf(call.sparseSolver) : nullptr),
          sparse_(sparseGroup_ != nullptr ? sparseGroup_->solver : nullptr),
          sparseJacobian_(call.services.sparseJacobian) {}

    // 0, or 1 when an evaluation failed; IERPJ 1 for a singular matrix.
    int run();

private:
    // MITER 3: the diagonal of the difference quotient of one evaluation.
    int diagonal();
    // MITER 4 and 5: the banded matrix, factored.
    int banded();
    // MITER 1: the model's Jacobian, dense or into the sparse solver.
    int modelJacobian();
    // MITER 2: the columns by differences, in the model's column groups
    // when LSODAR has them, else one by one.
    int differenceJacobian();
    int groupedColumns(const ColumnGroups& groups, double r0, double srur);
    int singleColumns(double r0, double srur);
    // P := I + the scaled Jacobian, and its factors.
    int factor();
    // The base of the difference increments.
    double increment0() {
        // SAVF must still hold the derivative when this runs. The result over ewt(i) is the floor
        // of an increment: H = 0.01, UROUND = 1e-16, N = 10 and a norm of 5 give 5e-14. A zero
        // result becomes 1.0, since a component with y = 0 would otherwise get a zero increment
        // and a division by it.
        const double fac = kLsodar ? VMNORM(&n_, SAVF_, EWT_) : VNORM(&n_, SAVF_, EWT_);
        const double r0 = 1000.0 * std::fabs(s_.H) * s_.UROUND * n_ * fac;
        return r0 == 0.0 ? 1.0 : r0;
    }
    void setEvaluationState(int value) const {
        kernel::setRunFlagIn(runFlags_, kernel::runflag::kEvaluationState, value);
    }
    // Both exits put the evaluation state back to normal, so an early return from a difference
    // loop does not leave the model in the Jacobian state.
    int fatal() const {
        setEvaluationState(kernel::kEvaluationNormal);
        return 1;
    }
    int done() const {
        setEvaluationState(kernel::kEvaluationNormal);
        return 0;
    }

    kernel::JacobianTablesFn table_;  // the column groups (LSODAR)
    double* Y_;
    double* EWT_;
    double* FTEM_;
    double* SAVF_;
    double* WM_;
    int* IWM_;
    int* CTX_;
    RhsFn F_;
    JacFn JAC_;
    double* RPAR_;
    int* IPAR_;
    int* const* runFlags_;
    LsodeGroup& s_;
    int n_;
    base::Vec1<double> y_;
    base::Vec1<double> ftem_;
    base::Vec1<double> savf_;
    base::Vec1<double> ewt_;
    base::Mat1<double> yh_;
    solvers::SparseSolverGroup* sparseGroup_;
    solvers::SparseSolver* sparse_;
    kernel::SparseJacobianFn sparseJacobian_;  // the model's, into the sparse solver
    // H*EL0, set by run() before any path uses it.
    double hl0_ = 0.0;
    // Set for the full matrix only. It is 64 bits wide because N*N passes the range of a 32-bit
    // int from N = 46341.
    std::int64_t lenp_ = 0;
};

// JCUR = 1 tells diverged() that the matrix is current, so a corrector failure then cuts the step
// instead of asking for the same matrix again. errorTest() clears it.
template <bool kLsodar>
int IterationMatrix<kLsodar>::run() {
    ++s_.NJE;
    s_.IERPJ = 0;
    s_.JCUR = 1;
    hl0_ = s_.H * s_.EL0;
    const int miter = s_.MITER;
    if (miter == 3) return diagonal();
    if (miter == 4 || miter == 5) return banded();
    // The full matrix: MITER 1 (and any other value) and MITER 2.
    lenp_ = static_cast<std::int64_t>(n_) * n_;
    const int rc = miter != 2 ? modelJacobian() : differenceJacobian();
    if (rc != 0) return rc;
    return factor();
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::diagonal() {
    // For LSODAR the path ends here, with WM unchanged and IERPJ 0.
    if constexpr (kLsodar) return done();
    const int n = n_;
    base::Vec1<double> wm{WM_, n + 2};
    wm(2) = hl0_;
    const double r = s_.EL0 * 0.1;
    // One move of all components along the predicted correction gives the whole diagonal for one
    // evaluation. Y is not restored, because iterate() overwrites it before reading it; F writes
    // into WM so that SAVF stays intact.
    for (int i = 1; i <= n; ++i) y_(i) += r * (s_.H * savf_(i) - yh_(i, 2));
    if (F_(CTX_, &s_.TN, Y_, WM_ + 2, RPAR_, IPAR_) == 1) return fatal();
    ++s_.NFE;
    for (int i = 1; i <= n; ++i) {
        const double r0 = s_.H * savf_(i) - yh_(i, 2);
        const double di = 0.1 * r0 - s_.H * (wm(i + 2) - savf_(i));
        wm(i + 2) = 1.0;
        // A component that hardly moved gives no usable quotient and keeps the identity's 1.0.
        if (std::fabs(r0) < s_.UROUND / ewt_(i)) continue;
        if (di == 0.0) {
            s_.IERPJ = 1;
            break;
        }
        // The stored value is the inverse of the diagonal element. With r0 = 1 and H*EL0*J = -3,
        // di is 0.1 + 0.3 = 0.4 and the result 0.1 / 0.4 = 0.25, which is 1 / (1 + 3).
        wm(i + 2) = 0.1 * r0 / di;
    }
    return done();
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::banded() {
    int n = n_;
    const double hl0 = hl0_;
    int ml = IWM_[0];
    int mu = IWM_[1];
    const int mband = ml + mu + 1;
    // The extra ML rows on top take the fill-in from row exchanges in DGBFA. ML = 1 and MU = 2
    // give a band of 4 rows stored in columns of 5.
    int meband = mband + ml;
    const std::int64_t lenp = static_cast<std::int64_t>(meband) * n;
    base::Vec1<double> wm{WM_, lenp + 2};
    if (s_.MITER == 4) {
        for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) = 0.0;
        // The model writes its band below the ML fill-in rows, hence the shifted start, with
        // MEBAND as the column stride. Zeroing first lets it set only the nonzero elements.
        if (JAC_(CTX_, &s_.TN, Y_, WM_ + ml + 2, &meband, RPAR_, IPAR_) == 1) return fatal();
        for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) *= -hl0;
    } else {
        const double r0 = increment0();
        const double srur = wm(1);
        if (F_(CTX_, &s_.TN, Y_, SAVF_, RPAR_, IPAR_) == 1) return fatal();
        ++s_.NFE;
        setEvaluationState(kernel::kEvaluationJacobian);
        const int mba = std::min(mband, n);
        const int meb1 = meband - 1;
        // Columns MBAND apart share no row, so one evaluation serves them all. With ML = MU = 1,
        // columns 1, 4, 7 and so on move together, and three evaluations are enough for any larger
        // N.
        for (int j = 1; j <= mba; ++j) {
            for (int i = j; i <= n; i += mband) {
                const double r = std::max(srur * std::fabs(y_(i)), r0 / ewt_(i));
                y_(i) += r;
            }
            if (F_(CTX_, &s_.TN, Y_, FTEM_, RPAR_, IPAR_) == 1) return fatal();
            for (int jj = j; jj <= n; jj += mband) {
                // Y must be restored before r is computed again; only then does r equal the
                // increment applied above.
                y_(jj) = yh_(jj, 1);
                const double r = std::max(srur * std::fabs(y_(jj)), r0 / ewt_(jj));
                const double fac = -hl0 / r;
                const int i1 = std::max(jj - mu, 1);
                const int i2 = std::min(jj + ml, n);
                // Puts J(i, jj) in band row i - jj + MBAND of column jj. With ML = MU = 1 and jj =
                // i = 2, ii is 2*3 - 1 + 2 = 7 and the element is wm(9), row 3 of the second
                // column of 4, which is the diagonal.
                const std::int64_t ii = static_cast<std::int64_t>(jj) * meb1 - ml + 2;
                for (int i = i1; i <= i2; ++i) wm(ii + i) = (ftem_(i) - savf_(i)) * fac;
            }
        }
        s_.NFE += mba;
    }
    // WM holds -H*EL0*J at this point, so dividing by |H*EL0| gives the norm of J itself, which
    // switchMethod() reads as PDNORM.
    if constexpr (kLsodar)
        s_.PDNORM = BNORM(&n, WM_ + ml + 2, &meband, &ml, &mu, EWT_) / std::fabs(hl0);
    // The diagonal is row MBAND of each stored column, so successive elements lie MEBAND apart.
    std::int64_t ii = mband + 2;
    for (int i = 1; i <= n; ++i) {
        wm(ii) += 1.0;
        ii += meband;
    }
    int ier = 0;
    (void)numerics::DGBFA(WM_ + 2, &meband, &n, &ml, &mu, IWM_ + 20, &ier);
    if (ier != 0) s_.IERPJ = 1;
    return done();
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::modelJacobian() {
    int n = n_;
    const double hl0 = hl0_;
    // With a sparse solver only the two leading elements of WM are viewed, as the matrix lives in
    // the solver.
    base::Vec1<double> wm{WM_, sparse_ != nullptr ? 2 : lenp_ + 2};
    if (sparse_ != nullptr) {
        int count = solvers::sparseSolverNonzeros(sparse_);
        double* values = nullptr;
        int* rows = nullptr;
        int* columns = nullptr;
        if (solvers::sparseSolverMatrix(sparse_, &values, &rows, &columns) != 0 ||
            values == nullptr || rows == nullptr || columns == nullptr ||
            sparseJacobian_ == nullptr)
            return fatal();
        int mode = 0;
        (void)sparseJacobian_(&mode, CTX_, &s_.TN, Y_, values, rows, columns, &count, RPAR_, IPAR_,
                              nullptr, nullptr);
        for (int k = 0; k < count; ++k) values[k] *= -hl0;
        // The structure analysis is marked done only after it succeeds, so a failed one stays due.
        if (!solvers::sparseWorkDue(*sparseGroup_, solvers::kSparseStructureAnalysis)) {
            (void)solvers::sparseSolverRefill(sparse_, nullptr, nullptr);
        } else {
            if (solvers::sparseSolverAnalyse(sparse_) != 0) return fatal();
            solvers::sparseWorkDone(*sparseGroup_, solvers::kSparseStructureAnalysis);
        }
        (void)solvers::sparseSolverMatrixDone(sparse_, nullptr);
    } else {
        for (std::int64_t i = 3; i <= lenp_ + 2; ++i) wm(i) = 0.0;
        if (JAC_(CTX_, &s_.TN, Y_, WM_ + 2, &n, RPAR_, IPAR_) == 1) return fatal();
        for (std::int64_t i = 3; i <= lenp_ + 2; ++i) wm(i) *= -hl0;
    }
    return 0;
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::differenceJacobian() {
    base::Vec1<double> wm{WM_, sparse_ != nullptr ? 2 : lenp_ + 2};
    // Must come before the evaluation below, which overwrites the SAVF that the norm is taken
    // from.
    const double r0 = increment0();
    const double srur = wm(1);
    if (F_(CTX_, &s_.TN, Y_, SAVF_, RPAR_, IPAR_) == 1) return fatal();
    ++s_.NFE;
    // Set after the base evaluation, so that only the perturbed evaluations run in the Jacobian
    // state.
    setEvaluationState(kernel::kEvaluationJacobian);
    // LSODE gets an empty table here and therefore takes the single columns.
    const ColumnGroups groups = kLsodar ? columnGroups(n_, table_) : ColumnGroups{};
    if (groups.count > 0) return groupedColumns(groups, r0, srur);
    return singleColumns(r0, srur);
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::groupedColumns(const ColumnGroups& groups, double r0,
                                              double srur) {
    const int n = n_;
    const double hl0 = hl0_;
    base::Vec1<double> wm{WM_, sparse_ != nullptr ? 2 : lenp_ + 2};
    base::Mat1<double> p{WM_ + 2, n, n};
    if (sparse_ == nullptr)
        for (std::int64_t i = 3; i <= lenp_ + 2; ++i) wm(i) = 0.0;
    else
        (void)solvers::sparseSolverRefill(sparse_, nullptr, nullptr);
    base::Vec1<double> saved{groups.saved, n};
    // The whole of Y is saved because the quotients need the unperturbed values and the sparse
    // solver is handed this array along with the perturbed Y.
    for (int i = 1; i <= n; ++i) saved(i) = y_(i);
    const int* g = groups.groups + 1;
    for (int group = 1; group <= groups.count; ++group) {
        const int size = g[0];
        for (int c = 1; c <= size; ++c) {
            const int k = g[c];
            y_(k) += std::max(srur * std::fabs(y_(k)), r0 / ewt_(k));
        }
        if (F_(CTX_, &s_.TN, Y_, FTEM_, RPAR_, IPAR_) == 1) return fatal();
        if (sparse_ == nullptr) {
            const int* map = groups.rows + static_cast<std::int64_t>(group - 1) * n;
            for (int i = 1; i <= n; ++i) {
                const int k = map[i - 1];
                // Rows that no column of this group touches are skipped, and their elements keep
                // the zero set above.
                if (k <= 0 || k > n) continue;
                // Divides by the change Y really made after rounding, not by the increment asked
                // for.
                p(i, k) = (ftem_(i) - savf_(i)) * (-hl0 / (y_(k) - saved(k)));
            }
        } else {
            (void)solvers::sparseSolverSetColumn(sparse_, group, -hl0, groups.saved, Y_);
        }
        // Copying the saved values back restores Y exactly; subtracting the increment could leave
        // rounding errors for the next group.
        for (int c = 1; c <= size; ++c) y_(g[c]) = saved(g[c]);
        ++s_.NFE;
        // Steps over the size and its columns to the next group's size: from a size of 2, three
        // entries on.
        g += size + 1;
    }
    return 0;
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::singleColumns(double r0, double srur) {
    const int n = n_;
    const double hl0 = hl0_;
    // With a sparse solver WM holds no matrix: the columns have no place.
    if (sparse_ != nullptr) return fatal();
    base::Mat1<double> p{WM_ + 2, n, n};
    for (int j = 1; j <= n; ++j) {
        const double yj = y_(j);
        double r = std::max(srur * std::fabs(yj), r0 / ewt_(j));
        for (int attempt = 1;; ++attempt) {
            y_(j) = yj + r;
            // Takes the increment that survived rounding in y + r, so that the quotient matches
            // the actual perturbation.
            r = y_(j) - yj;
            // Counted before the call, so failed attempts are included in NFE.
            ++s_.NFE;
            if (F_(CTX_, &s_.TN, Y_, FTEM_, RPAR_, IPAR_) == 0) break;
            // Any nonzero result counts as a failure here. LSODAR stops at the first one, LSODE at
            // the fourth for the same column.
            if (kLsodar || attempt == kColumnAttempts) return fatal();
            reportJacobianColumnRetry();
            y_(j) = yj;
            // Each retry goes to the other side of y with a fifth of the size: 1e-3, -2e-4, 4e-5,
            // -8e-6.
            r = r / -5.0;
        }
        const double fac = -hl0 / r;
        for (int i = 1; i <= n; ++i) p(i, j) = (ftem_(i) - savf_(i)) * fac;
        y_(j) = yj;
    }
    return 0;
}

template <bool kLsodar>
int IterationMatrix<kLsodar>::factor() {
    int n = n_;
    int ier = 0;
    if (sparse_ != nullptr) {
        s_.PDNORM = solvers::sparseSolverNorm(sparse_) / std::fabs(hl0_);
        // Written as a negated test so that a NaN norm is rejected as well as a negative one.
        if (!(s_.PDNORM >= 0.0)) return fatal();
        if (solvers::sparseSolverAddDiagonal(sparse_, 1.0) != 0) return fatal();
        // The reset runs only ahead of the first factorisation; later matrices go straight to the
        // factorisation.
        if (solvers::sparseWorkDue(*sparseGroup_, solvers::kSparseFirstFactorisation)) {
            (void)solvers::sparseSolverReset(sparse_);
            solvers::sparseWorkDone(*sparseGroup_, solvers::kSparseFirstFactorisation);
        }
        ier = solvers::sparseSolverFactorize(sparse_);
    } else {
        base::Mat1<double> p{WM_ + 2, n, n};
        if constexpr (kLsodar) s_.PDNORM = FNORM(&n, WM_ + 2, EWT_) / std::fabs(hl0_);
        // Completes P after the norm is taken. The factors replace P in WM, and the pivots go to
        // IWM from element 21.
        for (int j = 1; j <= n; ++j) p(j, j) += 1.0;
        (void)numerics::denseLuFactor(WM_ + 2, &n, &n, IWM_ + 20, &ier);
    }
    // A singular matrix is not a failed evaluation: corrector() sees IERPJ and goes to
    // convergenceFailed(), which takes the step back and, unless a limit is reached, tries a
    // quarter of H with a new matrix.
    if (ier != 0) s_.IERPJ = 1;
    return done();
}

// The object lives for a single call; what must outlast it goes into WM, IWM, the LSODE group or
// the sparse solver. N comes from the group, not from NEQ.
template <bool kLsodar>
int iterationMatrix(const kernel::IntegratorCall& call, int* /*NEQ*/, double* Y, double* YH,
                    int* NYH, double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM,
                    int* CTX, RhsFn F, JacFn JAC, double* RPAR, int* IPAR,
                    kernel::JacobianTablesFn table) {
    return IterationMatrix<kLsodar>(call, Y, YH, NYH, EWT, FTEM, SAVF, WM, IWM, CTX, F, JAC, RPAR,
                                    IPAR, table)
        .run();
}

}  // namespace

int PREPJ(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH,
          double* EWT, double* FTEM, double* SAVF, double* WM, int* IWM, int* CTX, RhsFn F,
          JacFn JAC, double* RPAR, int* IPAR) {
    return iterationMatrix<false>(CALL, NEQ, Y, YH, NYH, EWT, FTEM, SAVF, WM, IWM, CTX, F, JAC,
                                  RPAR, IPAR, nullptr);
}

// RPAR and IPAR come before CTX, F and JAC here, unlike in PREPJ, so the call below reorders them.
int PRJA(const kernel::IntegratorCall& CALL, int* NEQ, double* Y, double* YH, int* NYH, double* EWT,
         double* FTEM, double* SAVF, double* WM, int* IWM, double* RPAR, int* IPAR, int* CTX,
         RhsFn F, JacFn JAC) {
    return iterationMatrix<true>(CALL, NEQ, Y, YH, NYH, EWT, FTEM, SAVF, WM, IWM, CTX, F, JAC, RPAR,
                                 IPAR, CALL.services.jacobianTables);
}

}  // namespace integrators
