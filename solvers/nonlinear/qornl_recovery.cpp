// QorNL's iteration: failed evaluations, the sign search, the diagnostic
// search along a failed step and the stop from the console.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/text_c.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "kernel/run/console.h"
#include "numerics/numeric_base.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/nonlinear/qornl_impl.h"
#include "solvers/nonlinear/qornl_iteration.h"
#include "solvers/printers.h"

namespace solvers::detail {

// Code 101: f(x) could not be evaluated at a point asked for by code 1.
void Iteration::failedEvaluation() {
    // From here on the call counts as an answer to code 1, so later tests of code_ see a plain
    // evaluation instead of 101.
    code_ = kEvaluate;
    ++s(kNfev);
    // The index selects the recovery: 0 means nothing has been tried yet, a positive k means
    // variable k is being perturbed to escape a singular Jacobian, and -1 means no attempt is
    // left.
    int& k = s(kPerturbIndex);
    if (k == 0) {
        if (verbose_) kernel::messageLine("Trying to modify values.");
        // The shift is relative to the size of each variable: with a nominal value of 1, x = 0
        // moves by 1e-8 and x = 100 by about 1e-6. Setting k to -1 allows this nudge once, so a
        // second failure ends the solve; it also keeps singularHandling from starting its
        // perturbation search.
        for (int j = 1; j <= n_; ++j) x_(j) += 1e-8 * (std::fabs(x_(j)) + nominal(j));
        k = -1;
        request(kEvaluate);
    } else if (k > 0) {
        // A failure inside the perturbation search does not end the solve. The point gets the
        // largest norm, and k stays positive.
        d(kFnorm) = kLargest;
        evaluateAtX();
    } else {
        // The fill marks a residual that was never computed. It is not a scaled residual, so the
        // solve ends without unscaling it; the failure report recognizes the size and prints no
        // residual.
        for (int i = 1; i <= n_; ++i) f_(i) = kLargest;
        end(5, false);
    }
}

// fvec is scaled after a Broyden update, unscaled at the start of a
// factorization.
void Iteration::startSignSearch(bool afterUpdate) {
    if (verbose_) kernel::messageLine("Line search to find interval with sign change");
    // The last step gives the first displacement. The floor matters because signPoint only
    // multiplies dx: from zero the search would never leave x.
    double dx = p_(1);
    if (std::fabs(dx) < 1e-10 * unit()) dx = 1e-10 * unit();
    w3_(1) = x_(1);
    // The saved residual must be scaled in both cases, since the final unscaling and
    // restoreIterate take it as scaled.
    w4_(1) = afterUpdate ? f_(1) : rscale_(1) * f_(1);
    w5_(1) = dx;
    x_(1) = w3_(1) + dx;
    request(kSignPoint);
}

// Tries points on alternating sides of the base point in wa3, at growing distances, until f is
// zero or both signs are known. A point where f failed is only skipped.
void Iteration::signPoint(bool failed) {
    ++s(kNfev);
    if (!failed) {
        // An exact zero needs no tolerance test, and unscaling it leaves it zero.
        if (f_(1) == 0.0) {
            finish(kInfoConverged, true);
            return;
        }
        bookkeeping(x_(1), f_(1));
        if (bracketComplete()) {
            // x stays at the point just evaluated, whose unscaled f is already in fvec, so no new
            // request is needed to go on.
            evaluateAtX();
            return;
        }
    }
    double& dx = w5_(1);
    // A first displacement of 1 is followed by -1.2, 1.44, -1.728 and so on, each measured from
    // the base point and not from the previous one.
    dx *= -1.2;
    // Bounds the search: from the smallest displacement, 1e-10 units, about 500 points reach this
    // limit.
    if (std::fabs(dx) > 1e30 * unit()) {
        x_(1) = w3_(1);
        f_(1) = w4_(1);
        // Replaces the step by one in proportion to x, because startSearch takes its direction and
        // first length from p.
        p_(1) = nominal_ != nullptr ? 0.001 * (std::fabs(x_(1)) + nominal_[0])
                                    : 0.001 * std::fabs(x_(1));
        end(5);
        return;
    }
    x_(1) = w3_(1) + dx;
    request(kSignPoint);
}

void Iteration::printRow(double alpha, double g, bool baseRow, bool last) {
    std::string line = base::formatC("{ %.16g, %.16g", alpha, g);
    for (int i = 1; i <= n_; ++i) {
        // The base row finds fvec scaled and divides the scales out; at the other points fvec
        // still holds the caller's unscaled values.
        const double r = baseRow ? f_(i) / rscale_(i) : f_(i);
        line += base::formatC(", %.16g", r);
        // Breaks the row after residuals 3, 8, 13 and so on. The first line also holds alpha and
        // the norm, so each full line has five numbers.
        if (i % 5 == 3) {
            kernel::messageLine(line.c_str());
            line.clear();
        }
    }
    line += last ? "}};" : "},";
    kernel::messageLine(line.c_str());
}

// fvec is scaled here, x the point the search starts from.
void Iteration::startSearch(bool fromConsole) {
    s(kDiagSearch) = fromConsole ? 2 : 1;
    // Starts at a thousandth of the failed step, so the table shows f close to the point first.
    for (int j = 1; j <= n_; ++j) w5_(j) = 0.001 * p_(j);
    if (bracketComplete()) {
        kernel::messageLine("Had interval with sign-change and still failed");
        char line[120];
        base::sprintfC(line, sizeof line, "Interval: [%g %g]", lo(), hi());
        kernel::messageLine(line);
    }
    logTextVector("Search direction ", w5_.data(), &n_, 17);
    static constexpr const char* kHeader[] = {
        "To investigate the properties of the function, you can plot the ",
        "function in the search direction by pasting the following ",
        "commands in the Korvel command window:",
        "  Amat={<...>};",
        "  plotArray(Amat[:,1],Amat[:,2],-1);",
        "The columns in Amat below are: {Line-search-alpha,scaled-residua-norm, "
        "residual[1] (unscaled), residual[2] (unscaled), ...}",
        "The search is done from the starting point in both direction along the "
        "search-direction, the line-search-alpha is 0 at the starting point.",
        "If the graph has discontinuities, local minima above zero,",
        " and/or knees that indicates the cause of the problem.",
        "",
        "Amat={",
    };
    for (const char* text : kHeader) kernel::messageLine(text);
    // Only a search after a failure has a base row. From the console kNfev stands at -1, so the
    // first answer gets count 0 and its norm becomes the reference.
    if (!fromConsole) {
        printRow(0.0, d(kFnorm), true, false);
        s(kNfev) = 0;
    }
    // The iterate and its scaled residual are kept in wa3 and wa4 for endSearch, so both must be
    // current before this loop.
    for (int j = 1; j <= n_; ++j) {
        w3_(j) = x_(j);
        w4_(j) = f_(j);
        x_(j) = w3_(j) + w5_(j);
    }
    request(kSearchPoint);
}

void Iteration::searchPoint() {
    const int count = ++s(kNfev);
    // qtf is free as scratch here: the solve is ending and the factors are not used again. fvec
    // stays unscaled for the table.
    for (int i = 1; i <= n_; ++i) qtf_(i) = rscale_(i) * f_(i);
    const double g = normOrLargest(n_, qtf_.data());
    const double length = numerics::safeNorm2(n_, w5_.data());
    if (count == 0) d(kFnorm) = g;
    const double reference = d(kFnorm);
    // A zero or non-finite displacement would ask for the same point forever.
    const bool goOn =
        (g < 1.1 * reference || count < 20 || (n_ == 1 && g < 1000.0 * reference)) &&
        length < 1e100 && length > 0.0;
    printRow(count % 2 != 0 ? -length : length, g, false, !goOn);
    if (goOn) {
        for (int j = 1; j <= n_; ++j) {
            // The side changes at each point and the distance grows by a tenth: 1, -1.1, 1.21.
            w5_(j) *= -1.1;
            x_(j) = w3_(j) + w5_(j);
        }
        request(kSearchPoint);
        return;
    }
    kernel::messageLine("plotArray(Amat[:,1],Amat[:,2],-1);");
    kernel::messageLine("");
    endSearch();
}

void Iteration::endSearch() {
    // fvec comes back scaled, which is what the unscaling in finish expects.
    for (int j = 1; j <= n_; ++j) {
        x_(j) = w3_(j);
        f_(j) = w4_(j);
    }
    s(kDiagSearch) = 0;
    finish(s(kPendingInfo), s(kKeepResidual) == 0);
}

// Brings x and fvec (scaled) back to the iterate that the request left.
void Iteration::restoreIterate() {
    const int c = code_;
    // A failed evaluation comes back as the request code plus 100, so 104 is undone like 4.
    const int base = c > kFailed ? c - kFailed : c;
    if (base == kTrialPoint || inRange(base, 11, 19) || base == kSearchPoint) {
        for (int j = 1; j <= n_; ++j) {
            x_(j) = w3_(j);
            f_(j) = w4_(j);
        }
    } else if (base == kSignPoint) {
        x_(1) = w3_(1);
        f_(1) = w4_(1);
    } else if (base == kDifferencePoint) {
        // With a band narrower than n, one request moves every msum-th column together. For ml =
        // mu = 1 and n = 10, column 2 means that 2, 5 and 8 are reset from wa3. Otherwise a single
        // column was moved and its old value is in kJacSaved.
        const int msum = ml_ + mu_ + 1;
        const int column = s(kJacSavedInts);
        if (msum < n_) {
            for (int j = column; j <= n_; j += msum) x_(j) = w3_(j);
        } else if (inRange(column, 1, n_)) {
            x_(column) = d(kJacSaved);
        }
        // wa4 holds the unscaled base residual during a difference Jacobian, so it is scaled after
        // the copy.
        for (int i = 1; i <= n_; ++i) f_(i) = w4_(i);
        scaleResidual();
    } else {
        scaleResidual();
    }
}

void Iteration::consoleStop() {
    // Must come first: startSearch overwrites wa3 and wa4, from which the iterate is restored.
    restoreIterate();
    // endSearch reads these two values when the table is complete, and so ends the solve with INFO
    // 5 and an unscaled residual.
    s(kPendingInfo) = 5;
    s(kKeepResidual) = 0;
    s(kNfev) = -1;
    startSearch(true);
}

}  // namespace solvers::detail
