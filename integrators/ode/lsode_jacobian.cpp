// The iteration matrices P = I - H EL(1) J of the Nordsieck integrators:
// PREPJ for LSODE and PRJA for LSODAR are one implementation. LSODE retries a
// failed difference column with smaller increments; LSODAR perturbs the
// model's column groups together and keeps the norm of J for its method
// switch.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/dsblock/dsblock_layout.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/messages.h"
#include "solvers/linpack/linpack.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

using base::Mat1;
using base::Vec1;

namespace {

constexpr int kColumnAttempts = 4;

void setEvaluationState(int value) {
    if (int* flags = kernel::getRunFlagsBlock(); flags != nullptr)
        flags[kernel::runflag::kEvaluationState] = value;
}

// Block 1 of the model's column-group tables, when it is usable for N
// columns: 1 <= G < N groups of valid column numbers.
struct ColumnGroups {
    const int* groups = nullptr;  // G, then per group its size and its columns
    const int* rows = nullptr;    // G blocks of N entries
    double* saved = nullptr;      // N doubles
    int count = 0;
};

ColumnGroups columnGroups(int n) {
    ColumnGroups t;
    const auto& table = kernel::currentKernelState().entry.table;
    if (table.jacobianGroups == nullptr || table.jacobianRows == nullptr ||
        table.jacobianSave == nullptr)
        return t;
    const int* g = table.jacobianGroups;
    const int count = g[0];
    if (count < 1 || count >= n) return t;
    std::int64_t pos = 1;
    for (int k = 0; k < count; ++k) {
        const int size = g[pos];
        if (size < 0 || size > n) return t;
        for (int c = 1; c <= size; ++c)
            if (g[pos + c] < 1 || g[pos + c] > n) return t;
        pos += size + 1;
    }
    t.groups = g;
    t.rows = table.jacobianRows;
    t.saved = table.jacobianSave;
    t.count = count;
    return t;
}

template <bool kLsodar>
int iterationMatrix(int* /*NEQ*/, double* Y, double* YH, int* NYH, double* EWT, double* FTEM,
                    double* SAVF, double* WM, int* IWM, int* CTX, RhsFn F, JacFn JAC,
                    double* RPAR, int* IPAR) {
    kernel::KernelState& st = kernel::currentKernelState();
    LsodeGroup& s = lsodeGroup(st);
    int n = s.N;
    base::Vec1<double> y{Y, n};
    base::Vec1<double> ftem{FTEM, n};
    base::Vec1<double> savf{SAVF, n};
    base::Vec1<double> ewt{EWT, n};
    base::Mat1<double> yh{YH, *NYH, 2};
    ++s.NJE;
    s.IERPJ = 0;
    s.JCUR = 1;
    const double hl0 = s.H * s.EL0;
    auto fatal = [] {
        setEvaluationState(kernel::kEvaluationNormal);
        return 1;
    };
    auto increment0 = [&] {
        const double fac = kLsodar ? VMNORM(&n, SAVF, EWT) : VNORM(&n, SAVF, EWT);
        const double r0 = 1000.0 * std::fabs(s.H) * s.UROUND * n * fac;
        return r0 == 0.0 ? 1.0 : r0;
    };
    solvers::SparseSolver* sparse = kLsodar ? solvers::sparseSolverGroup(st).solver : nullptr;
    const int miter = s.MITER;
    int ier = 0;

    if (miter == 3) {
        if constexpr (kLsodar) {
            setEvaluationState(kernel::kEvaluationNormal);
            return 0;
        }
        base::Vec1<double> wm{WM, n + 2};
        wm(2) = hl0;
        const double r = s.EL0 * 0.1;
        for (int i = 1; i <= n; ++i) y(i) += r * (s.H * savf(i) - yh(i, 2));
        if (F(CTX, &s.TN, Y, WM + 2, RPAR, IPAR) == 1) return fatal();
        ++s.NFE;
        for (int i = 1; i <= n; ++i) {
            const double r0 = s.H * savf(i) - yh(i, 2);
            const double di = 0.1 * r0 - s.H * (wm(i + 2) - savf(i));
            wm(i + 2) = 1.0;
            if (std::fabs(r0) < s.UROUND / ewt(i)) continue;
            if (di == 0.0) {
                s.IERPJ = 1;
                break;
            }
            wm(i + 2) = 0.1 * r0 / di;
        }
        setEvaluationState(kernel::kEvaluationNormal);
        return 0;
    }

    if (miter == 4 || miter == 5) {
        int ml = IWM[0];
        int mu = IWM[1];
        const int mband = ml + mu + 1;
        int meband = mband + ml;
        const std::int64_t lenp = static_cast<std::int64_t>(meband) * n;
        base::Vec1<double> wm{WM, lenp + 2};
        if (miter == 4) {
            for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) = 0.0;
            if (JAC(CTX, &s.TN, Y, WM + ml + 2, &meband, RPAR, IPAR) == 1) return fatal();
            for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) *= -hl0;
        } else {
            const double r0 = increment0();
            const double srur = wm(1);
            if (F(CTX, &s.TN, Y, SAVF, RPAR, IPAR) == 1) return fatal();
            ++s.NFE;
            setEvaluationState(kernel::kEvaluationJacobian);
            const int mba = std::min(mband, n);
            const int meb1 = meband - 1;
            for (int j = 1; j <= mba; ++j) {
                for (int i = j; i <= n; i += mband) {
                    const double r = std::max(srur * std::fabs(y(i)), r0 / ewt(i));
                    y(i) += r;
                }
                if (F(CTX, &s.TN, Y, FTEM, RPAR, IPAR) == 1) return fatal();
                for (int jj = j; jj <= n; jj += mband) {
                    y(jj) = yh(jj, 1);
                    const double r = std::max(srur * std::fabs(y(jj)), r0 / ewt(jj));
                    const double fac = -hl0 / r;
                    const int i1 = std::max(jj - mu, 1);
                    const int i2 = std::min(jj + ml, n);
                    const std::int64_t ii = static_cast<std::int64_t>(jj) * meb1 - ml + 2;
                    for (int i = i1; i <= i2; ++i) wm(ii + i) = (ftem(i) - savf(i)) * fac;
                }
            }
            s.NFE += mba;
        }
        if constexpr (kLsodar) s.PDNORM = BNORM(&n, WM + ml + 2, &meband, &ml, &mu, EWT) / std::fabs(hl0);
        std::int64_t ii = mband + 2;
        for (int i = 1; i <= n; ++i) {
            wm(ii) += 1.0;
            ii += meband;
        }
        (void)solvers::DGBFA(WM + 2, &meband, &n, &ml, &mu, IWM + 20, &ier);
        if (ier != 0) s.IERPJ = 1;
        setEvaluationState(kernel::kEvaluationNormal);
        return 0;
    }

    // The full matrix: MITER 1 (and any other value) and MITER 2.
    const std::int64_t lenp = static_cast<std::int64_t>(n) * n;
    base::Vec1<double> wm{WM, sparse != nullptr ? 2 : lenp + 2};
    base::Mat1<double> p{WM + 2, n, n};
    if (miter != 2) {
        if (sparse != nullptr) {
            int count = solvers::sparseSolverNonzeros(sparse);
            double* values = nullptr;
            int* rows = nullptr;
            int* columns = nullptr;
            if (solvers::sparseSolverMatrix(sparse, &values, &rows, &columns) != 0 ||
                values == nullptr || rows == nullptr || columns == nullptr)
                return fatal();
            int mode = 0;
            (void)kernel::aadsJacSparse(&mode, CTX, &s.TN, Y, values, rows, columns, &count, RPAR,
                                        IPAR, nullptr, nullptr);
            for (int k = 0; k < count; ++k) values[k] *= -hl0;
            if (solvers::sparseSolverGroup(st).flags[1] == 0) {
                (void)solvers::sparseSolverRefill(sparse, nullptr, nullptr);
            } else {
                if (solvers::sparseSolverAnalyse(sparse) != 0) return fatal();
                solvers::sparseSolverGroup(st).flags[1] = 0;
            }
            (void)solvers::sparseSolverMatrixDone(sparse, nullptr);
        } else {
            for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) = 0.0;
            if (JAC(CTX, &s.TN, Y, WM + 2, &n, RPAR, IPAR) == 1) return fatal();
            for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) *= -hl0;
        }
    } else {
        const double r0 = increment0();
        const double srur = wm(1);
        if (F(CTX, &s.TN, Y, SAVF, RPAR, IPAR) == 1) return fatal();
        ++s.NFE;
        setEvaluationState(kernel::kEvaluationJacobian);
        const ColumnGroups groups = kLsodar ? columnGroups(n) : ColumnGroups{};
        if (groups.count > 0) {
            if (sparse == nullptr)
                for (std::int64_t i = 3; i <= lenp + 2; ++i) wm(i) = 0.0;
            else
                (void)solvers::sparseSolverRefill(sparse, nullptr, nullptr);
            base::Vec1<double> saved{groups.saved, n};
            for (int i = 1; i <= n; ++i) saved(i) = y(i);
            const int* g = groups.groups + 1;
            for (int group = 1; group <= groups.count; ++group) {
                const int size = g[0];
                for (int c = 1; c <= size; ++c) {
                    const int k = g[c];
                    y(k) += std::max(srur * std::fabs(y(k)), r0 / ewt(k));
                }
                if (F(CTX, &s.TN, Y, FTEM, RPAR, IPAR) == 1) return fatal();
                if (sparse == nullptr) {
                    const int* map = groups.rows + static_cast<std::int64_t>(group - 1) * n;
                    for (int i = 1; i <= n; ++i) {
                        const int k = map[i - 1];
                        if (k <= 0 || k > n) continue;
                        p(i, k) = (ftem(i) - savf(i)) * (-hl0 / (y(k) - saved(k)));
                    }
                } else {
                    (void)solvers::sparseSolverSetColumn(sparse, group, -hl0, groups.saved, Y);
                }
                for (int c = 1; c <= size; ++c) y(g[c]) = saved(g[c]);
                ++s.NFE;
                g += size + 1;
            }
        } else {
            // With a sparse solver WM holds no matrix: the columns have no place.
            if (sparse != nullptr) return fatal();
            for (int j = 1; j <= n; ++j) {
                const double yj = y(j);
                double r = std::max(srur * std::fabs(yj), r0 / ewt(j));
                for (int attempt = 1;; ++attempt) {
                    y(j) = yj + r;
                    r = y(j) - yj;
                    ++s.NFE;
                    if (F(CTX, &s.TN, Y, FTEM, RPAR, IPAR) == 0) break;
                    if (kLsodar || attempt == kColumnAttempts) return fatal();
                    kernel::messageLine("Failed to evaluate model for ODE-Jacobian");
                    y(j) = yj;
                    r = r / -5.0;
                }
                const double fac = -hl0 / r;
                for (int i = 1; i <= n; ++i) p(i, j) = (ftem(i) - savf(i)) * fac;
                y(j) = yj;
            }
        }
    }
    if (sparse != nullptr) {
        s.PDNORM = solvers::sparseSolverNorm(sparse) / std::fabs(hl0);
        if (!(s.PDNORM >= 0.0)) return fatal();
        if (solvers::sparseSolverAddDiagonal(sparse, 1.0) != 0) return fatal();
        if (solvers::sparseSolverGroup(st).flags[0] != 0) {
            (void)solvers::sparseSolverReset(sparse);
            solvers::sparseSolverGroup(st).flags[0] = 0;
        }
        ier = solvers::sparseSolverFactorize(sparse);
    } else {
        if constexpr (kLsodar) s.PDNORM = FNORM(&n, WM + 2, EWT) / std::fabs(hl0);
        for (int j = 1; j <= n; ++j) p(j, j) += 1.0;
        (void)solvers::DGEFA(WM + 2, &n, &n, IWM + 20, &ier);
    }
    if (ier != 0) s.IERPJ = 1;
    setEvaluationState(kernel::kEvaluationNormal);
    return 0;
}

}  // namespace

int PREPJ(int* NEQ, double* Y, double* YH, int* NYH, double* EWT, double* FTEM, double* SAVF,
          double* WM, int* IWM, int* CTX, RhsFn F, JacFn JAC, double* RPAR, int* IPAR) {
    return iterationMatrix<false>(NEQ, Y, YH, NYH, EWT, FTEM, SAVF, WM, IWM, CTX, F, JAC, RPAR,
                                  IPAR);
}

int PRJA(int* NEQ, double* Y, double* YH, int* NYH, double* EWT, double* FTEM, double* SAVF,
         double* WM, int* IWM, double* RPAR, int* IPAR, int* CTX, RhsFn F, JacFn JAC) {
    return iterationMatrix<true>(NEQ, Y, YH, NYH, EWT, FTEM, SAVF, WM, IWM, CTX, F, JAC, RPAR,
                                 IPAR);
}

}  // namespace integrators
