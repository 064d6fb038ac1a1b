// Reports of the nonlinear solver: the failure report of a system that did not
// solve and the short summary of one that did.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text_c.h"
#include "kernel/driver/solver_services.h"
#include "kernel/messages/messages.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/nonlinear/qornl_impl.h"
#include "solvers/printers.h"

namespace solvers {

namespace {

constexpr int kWarningUnit = 1;
// One of these flags is enough to add the stop reason and the evaluation counts to a failure
// report.
constexpr int kReportFlags = detail::kFlagSummary | detail::kFlagIterates | detail::kFlagDebug |
                             detail::kFlagRegisterTags;

// A text longer than a printer line (the help items, a long tag) goes out
// whole by the printers' output rule instead of being cut.
void line(const char* text) {
    constexpr std::size_t kPrinterLine = 199;
    if (std::strlen(text) <= kPrinterLine) {
        printLine(kWarningUnit, text);
        return;
    }
    kernel::writeMessageText(kWarningUnit, text);
    // The text carries no final line break, so it is written separately.
    kernel::writeMessageText(kWarningUnit, "\n");
}

void labelInt(const char* label, int value) {
    // The printer takes the label with an explicit length, counted here without the terminating
    // zero.
    printTextInt(kWarningUnit, label, &value, static_cast<int>(std::strlen(label)));
}

// The counts of the system, for 1 <= number <= numberOfSystems only.
const int* countOf(const int* counts, const int* number, const int* numberOfSystems) {
    if (counts == nullptr || number == nullptr || numberOfSystems == nullptr) return nullptr;
    // System numbers start at 1, so system 3 reads counts[2]. A number out of range gives null,
    // and callers test for that before they read the count.
    if (*number < 1 || *number > *numberOfSystems) return nullptr;
    return &counts[*number - 1];
}

// Prints the causes and options that suit the phase. The start-up variant adds hints on initial
// conditions and homotopy that would not help during a simulation.
void helpText(bool initialization) {
    line("  Common causes:");
    if (initialization) {
        line(
            "   * The system of equations has no solution - the residual will be above zero.\n"
            "     - This may be caused by initial conditions not being fully specified, check "
            "the translation log.\n"
            "     - In some cases the event-logic can cause this.");
        line(
            "   * Starting values are too far from the solution, see homotopy in the manual.\n"
            "     - In rare cases this could occur at events.");
    } else {
        line(
            "   * The system of equations has no solution - the residual will be above zero.\n"
            "     - In some cases the event-logic can cause this.");
        line(
            "   * Starting values are too far from the solution.\n"
            "     - In rare cases this could occur at events.");
    }
    line(
        "   * The equations are too discontinuous for the nonlinear solver - the residual will "
        "have knees.\n"
        "     - Likely caused by over-using noEvent.");
    // This sentence refers to the items by position, so the two causes printed first in the
    // initialization branch must stay first.
    if (initialization)
        line(
            "  Especially consider the first two items above when the nonlinear solver fails "
            "during initialization.");
    line("");
    line("  To get more information consider the options:");
    line("   * the translation setting: generate a listing of the translated model code");
    line("   * the translation setting: list non-linear iteration variables");
    if (initialization)
        line(
            "   * the debug setting: store variables after failed initialization\n"
            "     - If a failure to solve a nonlinear equation caused failed initialization.");
    line("   * The debug settings for nonlinear solver diagnostics");
}

// Turns the solver's INFO into words: 0 is improper input, 2 to 4 are the ways an iteration gives
// up, and other values are printed as a number.
void stopReason(int info, int n, int type, double tol) {
    char text[200];
    if (info == 0) {
        line("  The nonlinear solver stopped due to:");
        line("   * Improper input parameters (wrong initialization)");
    } else if (info >= 2 && info <= 4) {
        line("  The nonlinear solver stopped since:");
        if (info == 2) {
            line("   * Number of calls to nonlinear solver QorNL has reached or exceeded");
            // The limit shown is computed here from n and type and not passed in, so it has to
            // follow the rule by which the solver's limit is set. For n = 3 it is 400, or 800 for
            // type 2.
            labelInt("     the maximum allowed number of function calls=",
                     (type == 2 ? 200 : 100) * (n + 1));
        } else if (info == 3) {
            base::sprintfC(text, sizeof text,
                             "   * The tolerance of %G is too small. No further improvement", tol);
            line(text);
            line("     in the approximate solution is possible.");
        } else {
            line("   * Iteration is not making good progress.");
        }
    } else {
        base::sprintfC(text, sizeof text, "  Argument INFO = %d of solver QorNL is wrong.", info);
        line(text);
    }
}

// The condition estimate from the diagonal of R and the residual assessment.
void assessment(int n, const double* R, double res1, bool initialization) {
    char text[200];
    // Both stay zero without a factor; haveFactor below keeps them from being judged in that case.
    double dmin = 0.0;
    double dmax = 0.0;
    if (R != nullptr && n > 0) {
        // R(j,j) lies n - j + 2 elements after R(j-1,j-1) in the row-packed factor.
        std::size_t at = 0;
        // Seeds both extremes with the first diagonal element. For n = 3 the loop then reads R[3]
        // and R[5], because the packed rows hold 3, 2 and 1 elements.
        dmin = dmax = std::fabs(R[0]);
        for (int j = 2; j <= n; ++j) {
            at += static_cast<std::size_t>(n - j + 2);
            const double a = std::fabs(R[at]);
            dmin = std::min(dmin, a);
            dmax = std::max(dmax, a);
        }
        // Guards the divisions. A diagonal of 4, 0.5 and 2 gives an inverse norm estimate of 2 and
        // a condition estimate of 8; one zero on the diagonal is reported as singular instead.
        if (dmin != 0.0) {
            base::sprintfC(
                text, sizeof text,
                "  Jacobian inverse norm estimate: %g\n  Condition number estimate: %g", 1.0 / dmin,
                dmax / dmin);
            line(text);
        } else {
            line("  The Jacobian is estimated to be singular.");
        }
    }
    // Matches the fill that failedEvaluation leaves in fvec: a single such element lifts the sum
    // to this bound.
    if (res1 >= detail::kLargest) {
        line("  Failed to evaluate any residual. Try to give better start-values.");
    } else {
        base::sprintfC(text, sizeof text, "  1-norm of the residual = %G", res1);
        line(text);
    }
    const bool haveFactor = R != nullptr && n > 0;
    // The order of the tests decides the advice. A residual above 1e6 points to the start values,
    // whatever the factor looks like, and only a smaller one lets the diagonal of R be judged.
    if (res1 > 1e6) {
        line("  The residual is large, using better start values can be a solution.");
    } else if (haveFactor && ((n == 1 && dmin < 0.01) || dmax > 1e6 * dmin)) {
        line(
            "  The estimates indicate that the Jacobian is close to singular, suggesting that "
            "there is no solution.");
        if (res1 < 0.001) {
            line("   - Especially since the norm of the last residual vector is small.");
            if (!initialization) line("   - Check if any variable has reached its physical limit.");
        }
    } else if (res1 < 0.001) {
        line(
            "  The residual is small, but it is not clear that it is close to a singular point.\n"
            "   - It could be that there are discontinuities (knees).");
    }
}

}  // namespace

// Writes the report from general to specific: when and where it failed, help, the stop reason if a
// flag asks for it, the judgement of Jacobian and residual, then the last x and fvec. Pointers may
// be null, and the part that depends on a null one is left out or uses zero.
void reportNonlinearFailure(const double* time, const int* systemNumber, const int* info,
                            const int* n, const int* type, const double* tol, const double* x,
                            const double* fvec, const int* resCount, const int* jacCount,
                            const int* numberOfSystems, const char* const* names, const double* R,
                            const char* tag, int simulation, int flags, int* helpPrinted) {
    // With n missing the size is 0, so no element of x, fvec or R is read below.
    const int N = n != nullptr ? *n : 0;
    const bool initialization = simulation == 0;
    char text[600];

    line("\nERROR: Failed to solve nonlinear system using Newton solver.");
    const double t = time != nullptr ? *time : 0.0;
    // Both formats take exactly one floating-point argument, so the same t serves either; a
    // changed text must keep that.
    base::sprintfC(text, sizeof text,
                     initialization ? "  During initialization at time: %.16G" : "  Time: %.16G",
                     t);
    line(text);
    if (tag != nullptr) {
        // The precision cuts a long tag at 400 characters, which keeps it within the buffer;
        // line() then passes on what exceeds a printer line.
        base::sprintfC(text, sizeof text, "  %.400s", tag);
        line(text);
    }
    line("");
    // The flag belongs to the caller and outlives this call, so the long help appears once and
    // later reports refer back to it. Without the flag, each report prints the help.
    if (helpPrinted != nullptr && *helpPrinted != 0) {
        line("  For debugging help refer to the first error message of this type.");
    } else {
        helpText(initialization);
        if (helpPrinted != nullptr) *helpPrinted = 1;
    }
    line("");

    if ((flags & kReportFlags) != 0) {
        stopReason(info != nullptr ? *info : 0, N, type != nullptr ? *type : 0,
                   tol != nullptr ? *tol : 0.0);
        // countOf returns null for an unusable number or array, so the pointer is tested before
        // the value; a count of zero is left out as well.
        if (const int* c = countOf(resCount, systemNumber, numberOfSystems); c != nullptr && *c > 0)
            labelInt("  Accumulated number of residual calculations:", *c);
        if (const int* c = countOf(jacCount, systemNumber, numberOfSystems); c != nullptr && *c > 0)
            labelInt("  Accumulated number of symbolic Jacobian calculations:", *c);
        line("");
    }

    // This sum steers the rest of the report: it selects the advice in assessment and decides
    // whether the residual is printed at the end. Without fvec it stays zero.
    double res1 = 0.0;
    if (fvec != nullptr)
        for (int i = 0; i < N; ++i) res1 += std::fabs(fvec[i]);
    assessment(N, R, res1, initialization);

    line("");
    line("  Last value of the solution:");
    if (x != nullptr) {
        // Without names the values go out as a plain vector; otherwise each value is printed with
        // its name.
        if (names == nullptr) {
            int count = N;
            logTextVector("", x, &count, 0);
        } else {
            printNamedVector(N, x, names, 4);
        }
    }
    // A residual that was never evaluated holds only the fill value, so it is not listed.
    if (res1 < detail::kLargest && fvec != nullptr) {
        line("  Last value of the residual:");
        int count = N;
        printIndentedVector(0, "", fvec, &count, 0, 4);
        line(" ");
    }
}

// Short report of a solved system: the size of the residual, the accumulated counts, the solution
// and the residual vector. It goes through the log printers, while the failure report uses the
// warning unit.
void QorNLSummary(const int* systemNumber, const int* n, const double* x, const double* fvec,
                  const int* resCount, const int* jacCount, const int* numberOfSystems,
                  const char* const* names) {
    const int N = n != nullptr ? *n : 0;
    // The largest absolute element is taken here, unlike the sum in the failure report: a residual
    // of 1, -3 and 2 gives 3 and not 6. Without fvec it is printed as 0.
    double largest = 0.0;
    if (fvec != nullptr)
        for (int i = 0; i < N; ++i) largest = std::max(largest, std::fabs(fvec[i]));
    static constexpr char kNorm[] = "  Solution: Infinity-norm of residue = ";
    // The size without the terminating zero is the label length. This holds because kNorm is an
    // array; for a pointer sizeof would give the pointer's size.
    logTextReal(kNorm, &largest, sizeof kNorm - 1);

    const int* residues = countOf(resCount, systemNumber, numberOfSystems);
    const int* jacobians = countOf(jacCount, systemNumber, numberOfSystems);
    if (residues != nullptr && *residues > 0) {
        // The shorter wording is chosen when a line with the Jacobian count follows.
        const char* label = jacobians != nullptr && *jacobians > 0
                                ? "            Acc. number of residue     calc.:"
                                : "            Acc. number of residue calculations:";
        logTextInt(label, residues, static_cast<int>(std::strlen(label)));
    }
    if (jacobians != nullptr && *jacobians > 0) {
        static constexpr char kJac[] = "            Acc. number of symbolic Jacobian calc.:";
        logTextInt(kJac, jacobians, sizeof kJac - 1);
    }
    if (x != nullptr) printNamedVector(N, x, names, 0);
    // The second argument is the length of the text and must change with it.
    logText("Residual:", 9);
    if (fvec != nullptr) {
        int count = N;
        logTextVector("", fvec, &count, 0);
    }
}

}  // namespace solvers
