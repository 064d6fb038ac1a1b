// linSolveEquilibrated: the full linear-system core. Factoring (only while the
// state word holds no factors): optional row and column equilibration, an LU
// attempt with a condition check, else QR with column pivoting and a rank test
// with two thresholds. Solving (every call): with the stored factors, then the
// residual check of a rank-deficient solve (with one retry at the larger rank)
// or the finiteness check of any other.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "numerics/linpack/fortran_entries.h"
#include "solvers/linear/linear_systems.h"
#include "solvers/linear/linear_systems_impl.h"

namespace solvers {

namespace {

using detail::notFinite;
using detail::within;

constexpr int kOneColumn = 1;
constexpr int kUnitStride = 1;
constexpr int kOptionNoRefusal = 2;  // options[2]
constexpr std::size_t kNameLimit = 140;

// Real work of N*N + 6N doubles (0-based offsets); see the layout of the
// public header. Areas shared by phases that never overlap.
struct EquilibratedWork {
    double* base;
    std::size_t nn;
    int n;
    double* copy() const { return base; }
    double* tau() const { return base + nn; }               // kept (QR)
    double* luScratch() const { return base + nn; }         // 4N, LU attempt only
    double* tau2() const { return base + nn + n; }          // kept (RZ)
    double* qrScratch() const { return base + nn + n; }     // 3N, while DGEQPF runs
    double* smallest() const { return base + nn + 2 * n; }  // rank test
    double* marks() const { return base + nn + 2 * n; }     // solve: permutation
    double* oneElement() const { return base + nn + 2 * n; }  // solve: DORM2R, DLATZM
    double* residual() const { return base + nn + 2 * n; }  // after the solve
    double* largest() const { return base + nn + 3 * n; }   // rank test
    double* rhsCopy() const { return base + nn + 3 * n; }   // residual-tested solve
    double* rowScale() const { return base + nn + 4 * n; }  // kept
    double* colScale() const { return base + nn + 5 * n; }  // kept
};

struct Equilibration {
    double rowcnd = 0.0;
    double colcnd = 0.0;
    double amax = 0.0;
    bool on = false;
};

void reportValue(const char* format, int index, int systemNumber, double value) {
    char line[160];
    base::sprintfC(line, sizeof line, format, index, systemNumber, value);
    kernel::messageLine(line);
}

void reportNamedValue(int systemNumber, const char* name, double value) {
    if (name == nullptr) name = "";
    const char* more = std::strlen(name) > kNameLimit ? "..." : "";
    char line[240];
    base::sprintfC(line, sizeof line, "In system %d %.140s%s = %e", systemNumber, name, more,
                     value);
    kernel::messageLine(line);
}

void copyMatrix(const double* A, int lda, int n, double* to) {
    for (int j = 0; j < n; ++j) {
        std::copy_n(A + static_cast<std::ptrdiff_t>(j) * lda, n,
                    to + static_cast<std::ptrdiff_t>(j) * n);
    }
}

// Scales the working copy with R and C; returns the state's scaling bits.
int scaleCopy(const EquilibratedWork& w, const Equilibration& e) {
    char equed = 'N';
    const int n = w.n;
    dlaqge_(&n, &n, w.copy(), &n, w.rowScale(), w.colScale(), &e.rowcnd, &e.colcnd, &e.amax,
            &equed, 1);
    switch (equed) {
        case 'R': return kLinStateRowsScaled;
        case 'C': return kLinStateColumnsScaled;
        case 'B': return kLinStateRowsScaled | kLinStateColumnsScaled;
        default: return 0;
    }
}

// The factoring phase. Leaves the state word and, for QR factors, the rank in
// pivots(n+1). rankOverride >= 0 is a retry: no rank test, that rank.
// Returns rankEps of the rank test (n for LU factors).
int factor(int methodFlags, const double* A, int lda, double tol, int rankOverride,
           int rankEpsBefore, int* pivots, int* flags, int* state, const EquilibratedWork& w) {
    const int n = w.n;
    copyMatrix(A, lda, n, w.copy());
    Equilibration e;
    int scaleBits = 0;
    bool tryLu = (methodFlags & kLinMethodSkipLu) == 0;
    if ((methodFlags & kLinMethodEquilibrate) != 0) {
        int info = 0;
        dgeequ_(&n, &n, A, &lda, w.rowScale(), w.colScale(), &e.rowcnd, &e.colcnd, &e.amax,
                &info);
        if (info == 0) {
            e.on = true;
            scaleBits = scaleCopy(w, e);
        } else {
            // A zero row or column: unscaled, and no LU attempt.
            tryLu = false;
        }
    }
    if (tryLu) {
        int info = 0;
        dgetrf_(&n, &n, w.copy(), &n, pivots, &info);
        if (info == 0) {
            const double anorm = dlange_("1", &n, &n, w.copy(), &n, w.luScratch(), 1);
            double rcond = 0.0;
            dgecon_("1", &n, w.copy(), &n, &anorm, &rcond, w.luScratch(), flags, &info, 1);
            if (info == 0 && rcond > tol) {
                *state = scaleBits | kLinStateLu;
                std::fill(flags, flags + n, 0);
                return n;
            }
        }
        copyMatrix(A, lda, n, w.copy());
        if (e.on) scaleBits = scaleCopy(w, e);
    }

    std::fill(pivots, pivots + n, 0);
    int info = 0;
    dgeqpf_(&n, &n, w.copy(), &n, pivots, w.tau(), w.qrScratch(), &info);
    detail::RankEstimate r;
    if (rankOverride >= 0) {
        r.rank = rankOverride;
        r.rankEps = rankEpsBefore;
    } else {
        r = detail::estimateRank(w.copy(), n, n, tol, detail::kLinEps, w.smallest(), w.largest());
    }
    if (r.rank > 0 && r.rank < n) dtzrqf_(&r.rank, &n, w.copy(), &n, w.tau2(), &info);
    *state = scaleBits | kLinStateQr;
    pivots[n] = r.rank;
    return r.rankEps;
}

}  // namespace

int linSolveEquilibrated(const int* methodFlags, const double* A, const int* LDA, const int* N,
                         double* x, const double* x0, const double* tol, int* pivots,
                         double* rwork, int* flags, int* state, int* status,
                         const int* systemNumber, const char* const* names, const int* options) {
    const int n = *N;
    const int lda = *LDA;
    *status = 0;
    if (n < 0 || lda < std::max(1, n)) {
        // Sizes LAPACK would refuse leave nothing to factor: refused.
        *status = 2;
        return 0;
    }
    if (n == 0) return 0;
    const EquilibratedWork w{rwork, static_cast<std::size_t>(n) * n, n};
    const bool mayRefuse = options == nullptr || options[kOptionNoRefusal] == 0;
    constexpr double one = 1.0;
    constexpr double minusOne = -1.0;

    // The first pass factors with the rank test; a rank-deficient solve that
    // fails its residual test is retried once at rankEps. A retry that cannot
    // explain far more of b than the lower rank did (a singular matrix, whose
    // full-rank answer is rounding blown up) is dropped: the rank-deficient
    // solve is made again and its refusal stands.
    enum class Pass { kFirst, kRetry, kFallback };
    Pass pass = Pass::kFirst;
    int rankOverride = -1;
    int rankEps = n;
    int firstRank = n;
    double firstUnexplained = 0.0;  // the largest residual component of the first pass
    for (;;) {
        *status = 0;
        for (int i = 1; i <= n; ++i) {
            if (notFinite(x[i - 1])) {
                reportValue("Rhs component %d of system %d is %e", i, *systemNumber, x[i - 1]);
            }
        }
        bool factored = false;
        const int stored = *state & kLinStateFactorMask;
        if (stored != kLinStateLu && stored != kLinStateQr) {
            rankEps = factor(*methodFlags, A, lda, *tol, rankOverride, rankEps, pivots, flags,
                             state, w);
            factored = true;
        }
        const bool lu = (*state & kLinStateFactorMask) == kLinStateLu;
        const int rank = lu ? n : pivots[n];
        const bool residualTested = !lu && (rank < n || pass == Pass::kRetry);

        if (residualTested) {
            std::copy_n(x, n, w.rhsCopy());
            if (x0 != nullptr) {
                dgemv_("No transpose", &n, &n, &minusOne, A, &lda, x0, &kUnitStride, &one, x,
                       &kUnitStride, 12);
            }
        }
        if ((*state & kLinStateRowsScaled) != 0) {
            for (int i = 0; i < n; ++i) x[i] *= w.rowScale()[i];
        }
        if (lu) {
            int info = 0;
            dgetrs_("No transpose", &n, &kOneColumn, w.copy(), &n, pivots, x, &n, &info, 12);
        } else {
            *status = 1;
            std::fill(flags, flags + n, 0);
            detail::applyQTransposed(w.copy(), n, n, w.tau(), x, w.oneElement());
            if (rank >= n) *status = 0;
            for (int i = rank + 1; i <= n; ++i) {
                flags[i - 1] = 1;
                x[i - 1] = 0.0;
            }
            detail::minNormBackSolve(w.copy(), n, n, rank, false, w.tau2(), pivots, x, flags,
                                     w.oneElement(), w.marks());
        }
        if ((*state & kLinStateColumnsScaled) != 0) {
            for (int i = 0; i < n; ++i) x[i] *= w.colScale()[i];
        }

        if (!residualTested) {
            for (int i = 1; i <= n; ++i) {
                if (!notFinite(x[i - 1])) continue;
                if (names != nullptr) {
                    reportNamedValue(*systemNumber, names[i - 1], x[i - 1]);
                } else {
                    reportValue("Solution component %d of system %d is %e", i, *systemNumber,
                                x[i - 1]);
                }
                if (mayRefuse) *status = 2;
            }
            return 0;
        }

        // r = b0 - A*x0 - A*x with the caller's A.
        double* r = w.residual();
        std::copy_n(w.rhsCopy(), n, r);
        if (x0 != nullptr) {
            dgemv_("No transpose", &n, &n, &minusOne, A, &lda, x0, &kUnitStride, &one, r,
                   &kUnitStride, 12);
        }
        dgemv_("No transpose", &n, &n, &minusOne, A, &lda, x, &kUnitStride, &one, r,
               &kUnitStride, 12);
        // Within tol of b or the rounding of the solution's size (x0 counts
        // in it); a NaN residual never is.
        const double aNorm = detail::matrixInfNorm(A, lda, n);
        const double xNorm =
            detail::largestMagnitude(x, n) + (x0 != nullptr ? detail::largestMagnitude(x0, n) : 0.0);
        const double bound =
            detail::residualBound(*tol, detail::largestMagnitude(w.rhsCopy(), n), aNorm, xNorm, n);
        if (pass == Pass::kRetry) {
            constexpr double kRetryGain = 0.01;
            const double explained = kRetryGain * firstUnexplained;
            if (detail::largestMagnitude(r, n) > std::min(bound, explained) ||
                detail::roundingLevel(aNorm, xNorm, n) > explained) {
                std::copy_n(w.rhsCopy(), n, x);
                *state = 0;
                rankOverride = firstRank;
                pass = Pass::kFallback;
                continue;
            }
        }
        bool retry = false;
        for (int i = 1; i <= n; ++i) {
            if (within(r[i - 1], bound)) continue;
            if (pass == Pass::kFirst && factored && rank < rankEps) {
                retry = true;
                break;
            }
            reportValue("Residual component %d of system %d is %e", i, *systemNumber, r[i - 1]);
            if (mayRefuse) *status = 2;
        }
        if (retry) {
            firstRank = rank;
            firstUnexplained = detail::largestMagnitude(r, n);
            std::copy_n(w.rhsCopy(), n, x);
            *state = 0;
            rankOverride = rankEps;
            pass = Pass::kRetry;
            continue;
        }
        if (x0 != nullptr) {
            for (int i = 0; i < n; ++i) x[i] += x0[i];
        }
        return 0;
    }
}

}  // namespace solvers
