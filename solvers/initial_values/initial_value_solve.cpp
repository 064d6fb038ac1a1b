// The solve paths of the initial-value calculation with free start values:
// the square system of residue equations with the nonlinear solver, and the
// tuning problem (a weighted least-squares criterion under the residue
// equations) with the min-max optimizer. Both evaluate the model by reverse
// communication and solve again after an event at the solution.

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/messages/messages.h"
#include "matfiles/amat.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "solvers/initial_values/initial_value_calculation_impl.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers {
namespace {

using detail::ivcMessage;
using kernel::kError;
using kernel::kInfo;

// Finds start values by a dialogue: the solver or optimizer proposes tuners, the model is
// evaluated with them, and the scaled residues go back until it stops. ivcSolveNonlinear solves as
// many residue equations as there are tuners; ivcOptimize keeps the residues as equality
// constraints and minimizes a criterion stored behind them. Each pass first saves the event
// indicators and, once a point is reached, looks for crossings, which lead to another pass from
// those tuners. The record carries tuners, residues and message text between the helpers, with the
// tuners in physical units except around the optimizer call.
constexpr int kFlagSummary = kernel::kFlagLogNonlinearResults;
// Tested with != 0, so either of the two bits switches the log on.
constexpr int kFlagLog = kernel::kFlagLogNonlinearResults | kernel::kFlagLogNonlinearIterations;
constexpr int kFlagDataPrint = kernel::kFlagNonlinearDebug;
constexpr int kNonlinearPasses = 10;
constexpr int kOptimizerPasses = 11;
constexpr int kOptimizerIterations = 200;
constexpr double kFailedCriterion = 1e100;
// The limit given to the optimizer for a tuner without a range. kRangeLimit is the separate test
// of whether a given range counts as finite.
constexpr double kUnbounded = 1e20;
constexpr double kRangeLimit = 1e30;
constexpr int kEvaluationFailed = 100;

template <class T>
std::unique_ptr<T[]> newArray(std::int64_t n) {
    // The solvers take their lengths as int, so a longer array is refused like a failed
    // allocation. Length 0 also gives null, so both solve paths need at least one tuner.
    if (n <= 0 || n > INT32_MAX) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

// The run's solver flags (the DSblock integer setting 2); 0 when unset.
int solverFlags() {
    const int type = 2;
    int flags = 0;
    int ierr = 0;
    kernel::BLO3SII(&type, &flags, &ierr);
    return ierr == 0 ? flags : 0;
}

void setNameWidths(InitialValueData& d) {
    d.tunerNameWidth = longestText(d.tunerNames.get(), d.nTuner);
    d.residueNameWidth = longestText(d.residueNames.get(), d.nResidue);
}

// The scaled deviation of a value from its required value.
double scaledDeviation(double value, double required, double scale) {
    // Relative to the required value unless that is close to zero, where the division would blow
    // up. With scale 1, a value of 2.1 for 2 gives 0.05, and 0.003 for 0 gives 0.003 by the second
    // form, which needs a nonzero scale.
    return std::fabs(required) > 1e-4 * scale ? value / required - 1.0
                                              : (value - required) / scale;
}

// Reads the model's values through the references, so the model must have been evaluated with the
// current tuners first. The element behind the residues is not touched.
void scaledResidues(InitialValueData& d) {
    for (int i = 0; i < d.nResidue; ++i) {
        d.residue[i] = scaledDeviation(detail::referenceValue(d.residueReference[i]),
                                       d.fixedOutput[i], d.residueScale[i]);
    }
}

// Needs the tuners in physical units, as the desired values are. A tuner at 1.1 with desired value
// 1, scale 1 and weight 2 adds 2 * 0.1 * 0.1 = 0.02.
double criterion(const InitialValueData& d) {
    double sum = 0.0;
    for (int i = 0; i < d.nTuner; ++i) {
        const double e = scaledDeviation(d.tuner[i], d.desiredTuner[i], d.tunerScale[i]);
        sum += d.tunerWeight[i] * e * e;
    }
    for (int j = 0; j < d.nDesired; ++j) {
        const double e = scaledDeviation(detail::referenceValue(d.desiredReference[j]),
                                         d.desiredOutput[j], d.outputScale[j]);
        sum += d.outputWeight[j] * e * e;
    }
    return sum;
}

// Leaves out the criterion behind the residues. The shift by 1 made for the optimizer must be
// undone before, or it would be summed too.
double residueSum(const InitialValueData& d) {
    double sum = 0.0;
    for (int i = 0; i < d.nResidue; ++i) sum += std::fabs(d.residue[i]);
    return sum;
}

// A tuner with a finite range is optimized on [-1, 1]; any other as it is.
bool scaledTuner(const InitialValueData& d, int i) {
    // Equal limits, such as the two zeros of a fresh record, count as no range.
    return d.tunerMin[i] < d.tunerMax[i] && d.tunerMax[i] < kRangeLimit &&
           d.tunerMin[i] > -kRangeLimit;
}

void scaleTuners(InitialValueData& d) {
    for (int i = 0; i < d.nTuner; ++i) {
        if (!scaledTuner(d, i)) continue;
        // Maps the minimum to -1 and the maximum to 1: for limits 2 and 6 a tuner of 5 becomes (10
        // - 2 - 6) / 4 = 0.5.
        d.tuner[i] = (2.0 * d.tuner[i] - d.tunerMin[i] - d.tunerMax[i]) /
                     (d.tunerMax[i] - d.tunerMin[i]);
    }
}

void unscaleTuners(InitialValueData& d) {
    for (int i = 0; i < d.nTuner; ++i) {
        if (!scaledTuner(d, i)) continue;
        // The inverse, 0.5 becoming (4 * 0.5 + 2 + 6) / 2 = 5. Both directions use the same test,
        // so the limits must not change between them.
        d.tuner[i] = ((d.tunerMax[i] - d.tunerMin[i]) * d.tuner[i] + d.tunerMin[i] +
                      d.tunerMax[i]) /
                     2.0;
    }
}

constexpr const char* kFoundSoFar =
    "\n... Solution to initial value problem found so far (before error occured):\n";
constexpr const char* kSolved = "\nINITIAL VALUE PROBLEM SUCCESSFULLY SOLVED\n  Solution:\n";

void reportNonlinear(InitialValueData& d, int info, int evaluations, int flags) {
    const double sum = residueSum(d);
    if (info == 1) {
        if ((flags & kFlagSummary) != 0) {
            ivcMessage(d, kInfo, "%s", kSolved);
            initialValueDataTable(0, d);
            ivcMessage(d, kInfo,
                       "  Number of model evaluations                      = %d\n"
                       "  Norm of residue vector (should be close to zero) = %e\n",
                       evaluations, sum);
        } else {
            ivcMessage(d, kInfo,
                       "... initial value problem successfully solved with %d model "
                       "evaluations\n",
                       evaluations);
        }
        return;
    }
    ivcMessage(d, kInfo, "%s", kFoundSoFar);
    initialValueDataTable(0, d);
    // A separate buffer, because ivcMessage formats into the record's text and the header is one
    // of its arguments.
    char header[kIvcTextLength];
    (void)base::sprintfC(header, sizeof header,
                           "SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n"
                           "   Number of model evaluations                      = %d\n"
                           "   Norm of residue vector (should be close to zero) = %e\n",
                           evaluations, sum);
    switch (info) {
        case 0:
            ivcMessage(d, kError, "%sImproper input parameters (wrong initialization).\n", header);
            break;
        case 2:
            ivcMessage(d, kError,
                       "%sNumber of calls to nonlinear equation solver has reached or exceeded\n"
                       "the maximum allowed number of function calls = %d\n",
                       header, evaluations);
            break;
        case 3:
            ivcMessage(d, kError,
                       "%sThe tolerance of %e is too small. No further improvement\n"
                       "in the approximate solution is possible.\n",
                       header, d.tolerance);
            break;
        case 4:
            ivcMessage(d, kError, "%sIteration is not making good progress.\n", header);
            break;
        default:
            ivcMessage(d, kError, "%sInternal error (argument info=%d of solver is wrong)\n",
                       header, info);
            break;
    }
}

// The optimizer's end without a solution: the point so far and the reason;
// -1 at the iteration limit, else 1.
int reportOptimizerFailure(InitialValueData& d, int result, const char* ownReason, int iterations,
                           int evaluations, double value, double sum) {
    ivcMessage(d, kInfo, "%s", kFoundSoFar);
    initialValueDataTable(1, d);
    char header[kIvcTextLength];
    (void)base::sprintfC(header, sizeof header,
                           "SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n"
                           "  Number of iterations for optimization            = %d\n"
                           "  Number of model evaluations                      = %d\n"
                           "  Value of scaled criteria                         = %e\n"
                           "  Norm of scaled residue vector (should be near 0) = %e\n",
                           iterations, evaluations, value, sum);
    if (result == -1) {
        ivcMessage(d, kError,
                   "%s  Number of iterations (=%d) exceeded maximum number of iterations.\n",
                   header, iterations);
        return -1;
    }
    // A reason from the caller goes before the result, which is then a plain 1 and must not be
    // looked up as an optimizer code.
    const char* reason = ownReason != nullptr ? ownReason : "";
    if (ownReason == nullptr) {
        switch (result) {
            case kSls1Incompatible:
            case kLdpiIncompatible:
                reason = "  Initial value problem not well-defined\n  (equality constraints "
                         "are incompatible)\n";
                break;
            case kSls1Singular:
            case kSqpSingular:
            case kLdpcSingular:
                reason =
                    "  Initial value problem not well-defined (residue equations singular)\n";
                break;
            case kSqpPositiveDirectional:
                reason = "  Positive directional derivative\n";
                break;
            case kSqpUpdateDivision:
                reason = "  Division by zero in LDL update\n";
                break;
            default:
                // A code without a text here is explained by this separate message; reason stays
                // empty and the header follows alone.
                kernel::kernelMessage(kError, matfiles::amatMessage());
                break;
        }
    }
    ivcMessage(d, kError, "%s%s", header, reason);
    return 1;
}

// The optimizer's solution: the summary table, or one line.
void reportOptimizerSuccess(InitialValueData& d, int flags, int iterations, int evaluations,
                            double value, double sum) {
    if ((flags & kFlagSummary) != 0) {
        ivcMessage(d, kInfo, "%s", kSolved);
        initialValueDataTable(1, d);
        ivcMessage(d, kInfo,
                   "  Number of iterations for optimization            = %d\n"
                   "  Number of model evaluations                      = %d\n"
                   "  Value of scaled criteria                         = %e\n"
                   "  Norm of scaled residue vector (should be near 0) = %e\n",
                   iterations, evaluations, value, sum);
    } else {
        ivcMessage(d, kInfo,
                   "... initial value problem successfully solved\n    (%d iterations, %d model "
                   "evaluations)\n",
                   iterations, evaluations);
    }
}

// The tuners' scales as the solver's nominal values; null where the model
// gives none (every scale the default 1), so that the solver measures the
// tuners by their own magnitude.
const double* tunerNominals(const InitialValueData& d) {
    bool given = false;
    for (int i = 0; i < d.nTuner; ++i) {
        const double scale = d.tunerScale[i];
        // One scale that is zero, negative, infinite or NaN rejects them all; the negated
        // comparison is what catches NaN.
        if (!(scale > 0.0) || !std::isfinite(scale)) return nullptr;
        given = given || scale != 1.0;
    }
    // Scales 1 and 50 give the array, 1 and 1 give null.
    return given ? d.tunerScale : nullptr;
}

}  // namespace

// Returns 0 when solved, -1 when the solver stopped with info 2 to 4, and 1 otherwise. The number
// of tuners is passed as the size of both vectors, so there must be as many residues as tuners.
int ivcSolveNonlinear(InitialValueData* record) {
    if (record == nullptr) return 1;
    InitialValueData& d = *record;
    const std::int64_t n = d.nTuner;
    // The division leaves no remainder, since one of n and n + 15 is even. Four tuners need 4 * 19
    // / 2 + 20 = 58 elements.
    const std::int64_t workLength = n * (n + 15) / 2 + 20;
    std::unique_ptr<double[]> work = newArray<double>(workLength);
    std::unique_ptr<double[]> jacobian = newArray<double>(n * n);
    if (!work || !jacobian) {
        ivcMessage(d, kError, "Not enough memory to solve %d non-linear equations.\n", d.nTuner);
        return 1;
    }
    const int flags = solverFlags();
    setNameWidths(d);
    const int type = 2;
    const int size = d.nTuner;
    const int lwork = static_cast<int>(workLength);
    // Together with work and jacobian this is handed to the solver at each call, so all three must
    // outlive the loop and stay untouched between calls.
    int state[kQorNLStateInts] = {};
    const double* nominal = tunerNominals(d);
    int info = 0;
    int evaluations = 0;

    for (int pass = 1; pass <= kNonlinearPasses; ++pass) {
        (void)ivcSaveIndicators();
        // -1 opens a new solve; after that the solver sets the code, and a positive one asks for
        // another evaluation.
        int code = -1;
        do {
            const bool failed = ivcEvaluateTuners(0, &d) != 0;
            if (!failed) {
                scaledResidues(d);
            } else {
                // The first evaluation of the pass failed, so the solver has no earlier point to
                // step back to and the calculation ends.
                if (code == -1) return 1;
                if ((flags & kFlagLog) != 0)
                    ivcMessage(d, kInfo, "\n... Communicating error to non-linear solver: %d\n", code);
            }
            if (evaluations == 0 && (flags & kFlagDataPrint) != 0) initialValueDataPrint(d);
            ++evaluations;
            if ((flags & kFlagLog) != 0 && code != 3) {
                ivcMessage(d, kInfo, "\n... model evaluation %d of initial value calculation:\n",
                           evaluations);
                initialValueDataTable(0, d);
            }
            // The failure travels in the code: a request 1 goes back as 101. The residues still
            // hold the values from before.
            if (failed) code += kEvaluationFailed;
            (void)QorNLPlain(&code, type, size, d.tuner, d.residue, jacobian.get(), d.tolerance,
                             d.tolerance, &info, work.get(), lwork, state, nominal);
        } while (code > 0);
        int event = 0;
        // The tuners of the solution go into the model here.
        if (ivcHandleEvents(&event, &d) != 0) return 1;
        // An event can change the model's equations, so the next pass solves again from the tuners
        // reached. The evaluation count runs on over the passes.
        if (event == 0) break;
    }
    reportNonlinear(d, info, evaluations, flags);
    if (info == 1) return 0;
    return info >= 2 && info <= 4 ? -1 : 1;
}

// Returns 0 when solved, -1 at an iteration limit and 1 for other failures. Each turn evaluates
// the model, passes residues and criterion to RPMMOS and goes on by the mode and the error code it
// leaves.
int ivcOptimize(InitialValueData* record) {
    if (record == nullptr) return 1;
    InitialValueData& d = *record;
    const std::int64_t n = d.nTuner;
    const std::int64_t m = d.nResidue + 1;
    const std::int64_t doubles = mmosRealWorkLength(n, m);
    const std::int64_t ints = mmosIntWorkLength(n, m);
    std::unique_ptr<double[]> w = newArray<double>(doubles);
    std::unique_ptr<int[]> iw = newArray<int>(ints);
    std::unique_ptr<int[]> types = newArray<int>(m);
    if (!w || !iw || !types) {
        ivcMessage(d, kError,
                   "Not enough memory for %lld double and %lld int values\nfor initial value "
                   "problem (optimization with %d tuners)\n",
                   static_cast<long long>(doubles), static_cast<long long>(ints + m), d.nTuner);
        return 1;
    }
    const int nn = d.nTuner;
    const int mm = static_cast<int>(m);
    for (int i = 0; i < d.nResidue; ++i) types[i] = kMmosEquality;
    // The criterion is the last function: with 2 residues mm is 3, and residue[2] is minimized
    // while the first two are equalities.
    types[mm - 1] = kMmosMinimized;
    for (int i = 0; i < d.nTuner; ++i) {
        const bool bounded = scaledTuner(d, i);
        // The optimizer sees scaled tuners, so a tuner with a range has the limits -1 and 1
        // whatever its physical ones.
        d.tunerLower[i] = bounded ? -1.0 : -kUnbounded;
        d.tunerUpper[i] = bounded ? 1.0 : kUnbounded;
        d.tunerFactor[i] = 1.0;
    }
    // Refers to the optimizer's shared state, where its error code is read after each call; it is
    // cleared for each pass so that an old code does not end the new one.
    int& lastError = optimizerGroup().lastError;
    const double delta = 0.0;
    const int diffKind = 1;
    const int banner = 1;
    int flags = 0;
    int iterations = 0;
    int evaluations = 0;
    int result = 0;
    bool shifted = false;
    bool lastFailed = false;
    const char* ownReason = nullptr;

    for (int pass = 1; pass <= kOptimizerPasses; ++pass) {
        (void)ivcSaveIndicators();
        flags = solverFlags();
        // Carries the limit in and a count out, so it has to be set again for each pass.
        iterations = kOptimizerIterations;
        int mode = kMmosStart;
        setNameWidths(d);
        lastError = 0;
        result = 0;
        for (;;) {
            // Evaluating before the test for the end means that the last point is evaluated too,
            // and the residues belong to the tuners in the record.
            lastFailed = ivcEvaluateTuners(0, &d) != 0;
            shifted = false;
            if (!lastFailed) {
                scaledResidues(d);
                d.residue[mm - 1] = criterion(d);
            } else {
                if ((flags & kFlagLog) != 0)
                    ivcMessage(d, kInfo, "\n... Communicating error to optimizer: %d\n", evaluations);
                // A failed point shows no constraint deviation but a criterion of 1e100, which
                // makes it look far worse than an ordinary point.
                for (int i = 0; i < d.nResidue; ++i) d.residue[i] = 0.0;
                d.residue[mm - 1] = kFailedCriterion;
            }
            if (mode > kMmosDifference || result == -1) break;
            ++evaluations;
            if (evaluations == 1 && (flags & kFlagDataPrint) != 0) initialValueDataPrint(d);
            if (evaluations == 2 && (flags & kFlagLog) != 0) {
                ivcMessage(d, kInfo, "\n... initial call of optimizer for initial value calculation\n");
                initialValueDataTable(1, d);
            }
            if (mode == kMmosNewIteration && (flags & kFlagLog) != 0) {
                ivcMessage(d, kInfo, "\n... iteration %d of initial value calculation\n", iterations);
                initialValueDataTable(1, d);
            }
            // The optimizer gets each residue plus 1, so a fulfilled equation reads 1; the
            // criterion is not shifted. The flag tells the code after the loop that the shift is
            // still in the array.
            for (int i = 0; i < d.nResidue; ++i) d.residue[i] += 1.0;
            shifted = true;
            // Scaled for this one call and converted back right after it, since the model, the
            // criterion and the log work with physical values.
            scaleTuners(d);
            (void)RPMMOS(d.tuner, &nn, d.residue, &mm, types.get(), &d.tolerance, &iterations,
                         &delta, d.tunerFactor, d.tunerLower, d.tunerUpper, &diffKind, &banner,
                         &mode, w.get(), iw.get());
            unscaleTuners(d);
            const int number = lastError;
            // An iteration limit does not leave the loop at once: the next turn evaluates the
            // point reached and then breaks on -1. Other codes leave immediately, with the
            // residues still shifted.
            if (number == kSls1NnlsIterations || number == kSqpIterationLimit ||
                number == kNnlsIterationLimit) {
                result = -1;
            } else if (number >= 1) {
                result = number;
                break;
            }
        }
        if (result > 0) break;
        // The point reached could not be evaluated: no solution, whatever the optimizer said.
        if (lastFailed) {
            result = 1;
            ownReason = "  The model could not be evaluated at the point reached\n";
            break;
        }
        int event = 0;
        if (ivcHandleEvents(&event, &d) != 0) {
            result = 1;
            ownReason = "  Event handling failed at the point reached\n";
            break;
        }
        // After an event the next pass starts from these tuners and clears result, so an iteration
        // limit from this pass no longer counts.
        if (event == 0) break;
    }
    // True just after an exit on an error code; the other exits follow a new evaluation, which
    // left unshifted residues.
    if (shifted)
        for (int i = 0; i < d.nResidue; ++i) d.residue[i] -= 1.0;
    const double sum = residueSum(d);
    const double value = d.residue[mm - 1];
    if (result != 0)
        return reportOptimizerFailure(d, result, ownReason, iterations, evaluations, value, sum);
    reportOptimizerSuccess(d, flags, iterations, evaluations, value, sum);
    return 0;
}

}  // namespace solvers
