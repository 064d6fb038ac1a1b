// The entry points of the full linear-system core: the tolerance choice and
// the singular-system lines, then the forms with fewer arguments.

#include <algorithm>
#include <cstring>
#include <string>

#include "solvers/linear/linear_systems.h"
#include "solvers/linear/linear_systems_impl.h"

namespace solvers {

namespace {

constexpr int kOptionRelaxed = 0;  // options[0]
constexpr int kReportLevelSingular = 80;
constexpr std::size_t kNameLimit = 140;

// "name = " with the name cut to 140 characters and "..." after a longer one.
std::string valueLabel(const char* name) {
    // A null entry would be undefined in strlen, so it becomes an empty name and the line starts
    // with " = ".
    if (name == nullptr) name = "";
    const std::size_t length = std::strlen(name);
    // The cut happens before the dots are added: a name of 200 characters gives 140 characters,
    // "..." and " = ", while one of exactly 140 stays whole.
    std::string label(name, std::min(length, kNameLimit));
    if (length > kNameLimit) label += "...";
    label += " = ";
    return label;
}

}  // namespace

// Runs in three steps: choose the tolerance, let linSolveEquilibrated solve into x, then turn its
// status into lines and into error. The factors stay in rwork, iwork and state, so these must be
// passed back unchanged if a later call is to reuse them.
int linSolveReportNamed(const int* systemNumber, const int* methodFlags, const double* A,
                        const int* LDA, const int* N, double* x, const double* x0,
                        const double* time, const int* reportSwitch, const int* reportLevel,
                        double* rwork, int* iwork, int* state, const char* const* names,
                        int* error, const int* options) {
    const double tol = options != nullptr && options[kOptionRelaxed] != 0
                           ? kRelaxedLinearSystemTolerance
                           : kLinearSystemTolerance;
    *error = 0;
    // A negative N is clamped for the work offset and the loops here; the solver still receives
    // the caller's own N.
    const int n = std::max(*N, 0);
    // The n + 1 ints before the flags belong to the pivots and the stored rank. For n = 3 these
    // are iwork[0..3], and the flags are iwork[4..6], which makes up the 2N + 1 ints.
    int* flags = iwork + n + 1;
    int status = 0;
    linSolveEquilibrated(methodFlags, A, LDA, N, x, x0, &tol, iwork, rwork, flags, state, &status,
                         systemNumber, names, options);
    // A refusal gets past both switches. For status 1 a level of 79 stays silent and 80 prints.
    const bool report =
        status == 2 || (status == 1 && *reportSwitch == 1 && *reportLevel >= kReportLevelSingular);
    // A silent status 1 also leaves here: x then holds the minimum-norm solution and error stays
    // 0, so the caller sees no difference from a regular solve.
    if (!report) return 0;
    if (status == 1) {
        detail::printWarningReal("... System of equations is singular at Time = ", *time);
    } else {
        detail::printWarningReal("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ", *time);
    }
    detail::printWarningInt("...    Linear system of equations number = ", *systemNumber);
    if (names != nullptr) {
        detail::printWarningText("... Variables which cannot be uniquely computed:");
        for (int i = 1; i <= n; ++i) {
            // Flags and x both follow the caller's numbering, so the same index serves the name,
            // the flag and the computed value.
            if (flags[i - 1] != 0) detail::printWarningReal(valueLabel(names[i - 1]), x[i - 1]);
        }
    } else {
        detail::printWarningText("...    Variables X(i) which cannot be uniquely computed:");
        for (int i = 1; i <= n; ++i) {
            // Without names just the index is given, through the log routine instead of the unit-1
            // printer used for the headings.
            if (flags[i - 1] != 0) detail::logInfoInt("...     ", i);
        }
    }
    if (status == 1) {
        detail::printWarningText("... Simulation continues with minimum norm solution.");
    } else {
        detail::printWarningText("... NOT ACCEPTING SINCE TOO LARGE RESDIUAL");
        *error = 1;
    }
    return 0;
}

// The null x0 asks for the solution of smallest norm in the singular case, and null options select
// the stricter tolerance and leave the checks free to refuse.
int linSolveNamed(const int* systemNumber, const int* methodFlags, const double* A,
                  const int* LDA, const int* N, double* x, const double* time,
                  const int* reportSwitch, const int* reportLevel, double* rwork, int* iwork,
                  int* state, const char* const* names, int* error) {
    return linSolveReportNamed(systemNumber, methodFlags, A, LDA, N, x, nullptr, time,
                               reportSwitch, reportLevel, rwork, iwork, state, names, error,
                               nullptr);
}

// Options are passed through, so options[0] can relax the tolerance here while x0 stays null.
int linSolveNamedOptions(const int* systemNumber, const int* methodFlags, const double* A,
                         const int* LDA, const int* N, double* x, const double* time,
                         const int* reportSwitch, const int* reportLevel, double* rwork,
                         int* iwork, int* state, const char* const* names, int* error,
                         const int* options) {
    return linSolveReportNamed(systemNumber, methodFlags, A, LDA, N, x, nullptr, time,
                               reportSwitch, reportLevel, rwork, iwork, state, names, error,
                               options);
}

// Null names switch the singular-system lines from names with values to bare indices.
int linSolveSimple(const int* systemNumber, const int* methodFlags, const double* A,
                   const int* LDA, const int* N, double* x, const double* time,
                   const int* reportSwitch, const int* reportLevel, double* rwork, int* iwork,
                   int* state, int* error) {
    return linSolveReportNamed(systemNumber, methodFlags, A, LDA, N, x, nullptr, time,
                               reportSwitch, reportLevel, rwork, iwork, state, nullptr, error,
                               nullptr);
}

}  // namespace solvers
