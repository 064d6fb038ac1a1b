// Rank test, minimum-norm back substitution and the printer shorthands of the
// linear-system routines.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack_impl.h"
#include "solvers/linear/linear_systems_impl.h"
#include "solvers/printers.h"

namespace solvers::detail {

using numerics::detail::at;

namespace {
constexpr int kLargestEstimate = 1;   // DLAIC1 job
constexpr int kSmallestEstimate = 2;  // DLAIC1 job
constexpr int kUnit = 1;
}  // namespace

// Grows the leading triangle of R by one column per pass and updates estimates of its largest and
// smallest singular values from the previous ones, so no singular value decomposition is needed.
// vmin and vmax carry the matching approximate singular vectors from pass to pass.
RankEstimate estimateRank(const double* a, int lda, int n, double tol, double tolEps,
                          double* vmin, double* vmax) {
    RankEstimate r;
    if (n <= 0) return r;
    // A zero leading element of R means a zero matrix: rank 0. Both estimates
    // would be 0 and the test below would pass every column.
    if (*at(a, lda, 1, 1) == 0.0) return r;
    // For the 1 x 1 block both singular values are |R(1,1)| and the vector is 1, which starts the
    // recurrence.
    vmin[0] = 1.0;
    vmax[0] = 1.0;
    double smax = std::fabs(*at(a, lda, 1, 1));
    double smin = smax;
    r.rank = 1;
    r.rankEps = 1;
    bool leading = true;
    while (r.rankEps < n) {
        const int i = r.rankEps + 1;
        const int j = r.rankEps;
        double sminpr = 0.0, s1 = 0.0, c1 = 0.0;
        double smaxpr = 0.0, s2 = 0.0, c2 = 0.0;
        // DLAIC1 gets the estimate for the first j columns, the new column above the diagonal and
        // its diagonal element, and returns the estimate for j + 1 columns with the factors s and
        // c of the new vector.
        dlaic1_(&kSmallestEstimate, &j, vmin, &smin, at(a, lda, 1, i), at(a, lda, i, i), &sminpr,
                &s1, &c1);
        dlaic1_(&kLargestEstimate, &j, vmax, &smax, at(a, lda, 1, i), at(a, lda, i, i), &smaxpr,
                &s2, &c2);
        // The negated form also ends the loop when an estimate is NaN.
        if (!(smaxpr * tolEps <= sminpr)) break;
        // The vector for j + 1 columns is the old one times s, with c appended; both must be
        // updated before the next pass reads them.
        for (int k = 0; k < j; ++k) {
            vmin[k] *= s1;
            vmax[k] *= s2;
        }
        vmin[j] = c1;
        vmax[j] = c2;
        smin = sminpr;
        smax = smaxpr;
        ++r.rankEps;
        // One failure ends the count for good. If column 2 passes tol, 3 fails and 4 passes, while
        // all three pass tolEps, rank is 2 and rankEps is 4.
        if (leading && smaxpr * tol <= sminpr) {
            ++r.rank;
        } else {
            leading = false;
        }
    }
    return r;
}

double matrixInfNorm(const double* a, int lda, int n) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += std::fabs(a[i + static_cast<std::ptrdiff_t>(j) * lda]);
        // std::max would drop a NaN sum and return the old value, so a NaN is turned into infinity
        // here.
        if (std::isnan(sum)) return std::numeric_limits<double>::infinity();
        largest = std::max(largest, sum);
    }
    return largest;
}

// Works on a single column, so one double of work is enough. The trailing 4 and 9 are the lengths
// of the two text arguments.
void applyQTransposed(double* a, int lda, int n, const double* tau, double* x, double* work) {
    constexpr int oneColumn = 1;
    int info = 0;
    dorm2r_("Left", "Transpose", &n, &oneColumn, &n, a, &lda, tau, x, &n, work, &info, 4, 9);
}

void minNormBackSolve(double* a, int lda, int n, int rank, bool reduce, double* tau2,
                      const int* jpvt, double* x, int* flags, double* work, double* marks) {
    // With rank 0 the precondition leaves x all zero, so there is nothing to solve or to permute.
    if (rank <= 0) return;
    int info = 0;
    // Factors already reduced must not pass through here again: the part right of T11 then holds
    // the vectors of Z, and tau2 would be overwritten.
    if (rank < n && reduce) dtzrqf_(&rank, &n, a, &lda, tau2, &info);
    constexpr int oneColumn = 1;
    constexpr double one = 1.0;
    dtrsm_("Left", "Upper", "No transpose", "Non-unit", &rank, &oneColumn, &one, a, &lda, x, &n,
           4, 5, 12, 8);
    if (rank < n) {
        // Each reflector touches x(i) and the tail x(rank+1..n). For n = 5 and rank = 3 that is 1
        // + 2 = 3 elements.
        const int rows = n - rank + 1;
        for (int i = 1; i <= rank; ++i) {
            dlatzm_("Left", &rows, &oneColumn, at(a, lda, i, rank + 1), &lda, &tau2[i - 1],
                    &x[i - 1], &x[rank], &n, work, 4);
        }
    }
    // x(jpvt(k)) := x(k) cycle by cycle; a mark of 1.0 is a position not yet
    // moved.
    constexpr double notDone = 1.0;
    constexpr double done = 0.0;
    std::fill(marks, marks + n, notDone);
    // With jpvt = {2, 3, 1}, x = (a, b, c) becomes (c, a, b): a goes to position 2, b to 3 and c
    // to 1. The t and f pairs save each target before it is overwritten.
    for (int i = 1; i <= n; ++i) {
        if (marks[i - 1] != notDone || jpvt[i - 1] == i) continue;
        int k = i;
        double t1 = x[k - 1];
        int f1 = flags[k - 1];
        double t2 = x[jpvt[k - 1] - 1];
        int f2 = flags[jpvt[k - 1] - 1];
        for (;;) {
            x[jpvt[k - 1] - 1] = t1;
            flags[jpvt[k - 1] - 1] = f1;
            marks[k - 1] = done;
            t1 = t2;
            f1 = f2;
            k = jpvt[k - 1];
            t2 = x[jpvt[k - 1] - 1];
            f2 = flags[jpvt[k - 1] - 1];
            if (jpvt[k - 1] == i) break;
        }
        // Closes the cycle: the last value saved belongs to the position where the cycle began.
        x[i - 1] = t1;
        flags[i - 1] = f1;
        marks[k - 1] = done;
    }
}

void printWarningText(std::string_view text) {
    // The length goes along because a string_view need not end in a null character.
    printText(kUnit, text.data(), static_cast<int>(text.size()));
}

void printWarningReal(std::string_view label, double value) {
    printTextReal(kUnit, label.data(), &value, static_cast<int>(label.size()));
}

void printWarningInt(std::string_view label, int value) {
    printTextInt(kUnit, label.data(), &value, static_cast<int>(label.size()));
}

void logInfoInt(std::string_view label, int value) {
    logTextInt(label.data(), &value, static_cast<int>(label.size()));
}

}  // namespace solvers::detail
