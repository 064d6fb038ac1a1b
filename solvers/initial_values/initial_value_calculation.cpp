// The driver of the initial-value calculation: range checks, classification
// of the table's rows, the choice of the path, the tables of tuners, residues
// and desired values, the solve and the write-back.

#include "solvers/initial_values/initial_value_calculation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/messages.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "solvers/initial_values/initial_value_calculation_impl.h"

namespace solvers {
namespace {

using detail::ivcMessage;
using detail::KernelVector;
using detail::RunVectors;
using kernel::InitialValueRow;
using kernel::kError;
using kernel::kInfo;

// The meaning of a kind depends on the category: fixed makes a parameter, state or input a known
// value, but makes a derivative, output or auxiliary an equation to be met.
constexpr int kFixed = 0;
constexpr int kFree = 1;
constexpr int kDesired = 2;
constexpr int kContinuing = 3;

// A start value this close to its violated bound (relative to its scale) is
// moved onto it.
constexpr double kRangeSlack = 1e-4;

// Tuners are the unknowns, residues the equations, and desired rows are goals that enter neither
// count when the path is chosen. None takes no part in the solve.
enum class Role { None, Tuner, Residue, Desired };

// What a row stands for in the calculation, by its category and kind.
Role roleOf(const InitialValueRow& row) {
    switch (row.category) {
        case kernel::kCategoryParameter:
        case kernel::kCategoryInput:
            // A continuing parameter or input is a tuner too, unlike a continuing state. Its
            // starting value is the one calculate() reads from the kernel's vector, not the one in
            // the row.
            return row.kind != kFixed ? Role::Tuner : Role::None;
        case kernel::kCategoryState:
            return row.kind == kFixed || row.kind == kContinuing ? Role::None : Role::Tuner;
        case kernel::kCategoryDerivative:
        case kernel::kCategoryOutput:
        case kernel::kCategoryAuxiliary:
            // A fixed row is an equation whose required value is row.value. Free and continuing
            // rows fall through to None, as their values just follow from the model evaluation.
            if (row.kind == kFixed) return Role::Residue;
            return row.kind == kDesired ? Role::Desired : Role::None;
        default:
            return Role::None;
    }
}

// A range with equal or reversed bounds counts as no range, so a row with 0 and 0 is unlimited.
bool rangeCounts(const InitialValueRow& row) { return row.maximum > row.minimum; }

double rowScale(const InitialValueRow& row) {
    return dsNominalScale(row.minimum, row.maximum, row.nominal);
}

// The table of one calculation.
struct Table {
    kernel::Atalsker& record;
    int ni = 0;
    InitialValueRow& row(int r) { return record.initialValues[r]; }
    // A record without names gives every row "".
    const char* name(int r) const {
        // The pointer refers to the string in the record. The working record stores such pointers
        // for tuners and residues, so the names must stay unchanged until it is freed.
        return record.initialName ? record.initialName[r].c_str() : "";
    }
};

// The kernel vector of a category and, per category, the running element.
struct Elements {
    // Rows carry no element number: the n-th row of a category stands for the n-th element of its
    // vector. Rows parameter, state, state, parameter give parameters[0], x[0], x[1],
    // parameters[1]. Each pass over the table therefore needs a fresh Elements and must take every
    // row of a category it uses, in table order.
    RunVectors v = detail::runVectors();
    int next[kernel::kCategoryStringParameter + 1] = {};

    const KernelVector* vectorOf(int category) const {
        switch (category) {
            case kernel::kCategoryParameter: return &v.parameters;
            case kernel::kCategoryState: return &v.x;
            case kernel::kCategoryDerivative: return &v.xd;
            case kernel::kCategoryOutput: return &v.y;
            case kernel::kCategoryInput: return &v.u;
            case kernel::kCategoryAuxiliary: return &v.w;
            default: return nullptr;
        }
    }
    // The reference of the row's element (none for other categories or past
    // the vector's end); advances the category's running index.
    ValueReference take(const InitialValueRow& row) {
        // The null test comes first because it also keeps a category outside the known ones from
        // indexing the counters.
        const KernelVector* vector = vectorOf(row.category);
        if (vector == nullptr) return 0;
        return vector->reference(next[row.category]++);
    }
};

// ---- Step 1
void markResultOutput() {
    const kernel::ExperimentGroup& e = kernel::currentGroup<kernel::ExperimentGroup>();
    if (int* flags = kernel::getRunFlagsBlock(); flags != nullptr && e.lw != 0 && e.lres != 0)
        flags[kernel::runflag::kOutputFlag] = 1;
}

// ---- Step 3: false when a start value lies outside its range for good.
bool checkRanges(Table& t, InitialValueData& d) {
    // Stops at the first row that cannot be accepted. A violation is reported before its outcome
    // is known, so the text also appears for rows that are then kept or moved.
    for (int r = 0; r < t.ni; ++r) {
        InitialValueRow& row = t.row(r);
        if (!rangeCounts(row)) continue;
        const bool below = row.value < row.minimum;
        if (!below && !(row.value > row.maximum)) continue;
        ivcMessage(d, kError, "Initial value %.400s = %e is not in the\ndefined range %e ... %e\n",
                   t.name(r), row.value, row.minimum, row.maximum);
        if (row.kind == kContinuing) {
            ivcMessage(d, kError, "Ignoring the range for continue simulation.\n");
            continue;
        }
        const double bound = below ? row.minimum : row.maximum;
        // With minimum 0 and nominal 100 the slack is 1e-4 * 100 = 0.01: a value of -0.005 becomes
        // 0, while -0.02 ends the calculation.
        if (std::fabs(bound - row.value) < kRangeSlack * rowScale(row)) {
            row.value = bound;
            ivcMessage(d, kError, "Moving into range.\n");
            continue;
        }
        return false;
    }
    return true;
}

// ---- Step 4: the counts; returns the continue flag.
bool classify(Table& t, InitialValueData& d) {
    // The counts must start at zero, as initialValueDataInit leaves them. They size the vectors
    // made later, and buildTables sorts the rows by the same roleOf, so no row may change its kind
    // or category in between. One continuing row of whatever category sets the flag for the whole
    // run.
    bool continueFlag = false;
    for (int r = 0; r < t.ni; ++r) {
        const InitialValueRow& row = t.row(r);
        switch (roleOf(row)) {
            case Role::Tuner: ++d.nTuner; break;
            case Role::Residue: ++d.nResidue; break;
            case Role::Desired: ++d.nDesired; break;
            case Role::None: break;
        }
        if (row.kind == kContinuing) continueFlag = true;
    }
    // Written every time: a flag left from an earlier run would skip the solve.
    if (int* flags = kernel::getRunFlagsBlock())
        flags[kernel::runflag::kTrimming] = continueFlag ? 1 : 0;
    return continueFlag;
}

// ---- Step 5: false when the problem cannot be solved.
bool decide(InitialValueData& d, bool continueFlag) {
    const kernel::KernelState& s = kernel::currentKernelState();
    d.action = kActionEvaluate;
    // Tested before the counts and the model form, so a continued run is only evaluated, even if
    // it has tuners or residues or is no ODE.
    if (continueFlag) {
        ivcMessage(d, kInfo, "... starting from known values.\n");
        return true;
    }
    // Desired values alone do not lead to a solve: with no tuner there is nothing to vary.
    if (d.nTuner == 0 && d.nResidue == 0) return true;
    if (kernel::groupOf<kernel::DimensionGroup>(s).ftype != kernel::kFormOde) {
        ivcMessage(d, kError,
                   "Presently, initial value calculation via optimization or solution\nof a "
                   "non-linear equation is only possible for ODEs. Since the \nmodel is no ODE, "
                   "the initial value calculation is stopped\n");
        return false;
    }
    // As many equations as unknowns leave no freedom for the desired values, hence the note that
    // they are ignored. Two tuners with two residues end here, three with one go to the optimizer,
    // and one with two is rejected below.
    if (d.nTuner == d.nResidue) {
        d.action = kActionNonlinear;
        if (d.nDesired > 0) {
            ivcMessage(d, kInfo,
                       "... solving initial value problem with non-linear equation solver\n    "
                       "(%d non-linear equations, tolerance=%e,\n     %d desired values are "
                       "ignored).\n",
                       d.nTuner, d.tolerance, d.nDesired);
        } else {
            ivcMessage(d, kInfo,
                       "... solving initial value problem with non-linear equation solver\n    "
                       "(%d non-linear equations, tolerance=%e).\n",
                       d.nTuner, d.tolerance);
        }
        return true;
    }
    if (d.nTuner > d.nResidue) {
        d.action = kActionOptimize;
        ivcMessage(d, kInfo,
                   "... solving initial value problem via optimization with\n    %d tuners and "
                   "%d equality constraints (tolerance=%e).\n",
                   d.nTuner, d.nResidue, d.tolerance);
        return true;
    }
    ivcMessage(d, kError,
               "Initial value problem is not well-defined:\n"
               "   Number of free or desired\n"
               "       states, parameters and inputs     = %d (nTuner)\n"
               "   Number of fixed state derivatives,\n"
               "       outputs and auxiliary variables   = %d (nResidue)\n"
               "   Admissible relations are:\n"
               "       nTuner = 0 and nResidue = 0: directly solved\n"
               "       nTuner = nResidue          : non-linear equation\n"
               "       nTuner > nResidue          : optimization\n"
               "   With nTuner < nResidue the problem is overconstrained.\n",
               d.nTuner, d.nResidue);
    return false;
}

// The output or auxiliary part of the model's real work, cut as the adapters
// cut it.
std::span<double> workPart(int part) {
    // The leading integers of the integer work give the sizes of parts that lie one after another
    // in the real work. With sizes 3, 2, 4, part 2 starts at 3 + 2 = 5 and has 4 elements; if the
    // real work holds only 7, the span is cut to 2. Negative sizes count as 0, and an empty span
    // is returned when the sizes are incomplete or the part starts past the end.
    const kernel::StorageGroup& storage = kernel::currentGroup<kernel::StorageGroup>();
    const std::span<int> iw = kernel::storageInts(storage.integerWork);
    const std::span<double> rw = kernel::storageDoubles(storage.realWork);
    if (iw.size() < static_cast<std::size_t>(kernel::part::kCount)) return {};
    std::size_t offset = 0;
    for (int k = 0; k < part; ++k) offset += static_cast<std::size_t>(std::max(iw[k], 0));
    const auto size = static_cast<std::size_t>(std::max(iw[part], 0));
    if (offset >= rw.size()) return {};
    return rw.subspan(offset, std::min(size, rw.size() - offset));
}

// Writes an output or auxiliary value into the kernel's vector and the
// model's work part; other categories only into the vector.
void putValue(const InitialValueRow& row, ValueReference reference, int element, double value) {
    detail::setReferenceValue(reference, value);
    // The element index is the same in the kernel's vector and in the work part. An index outside
    // the part is skipped without a message, so only the vector is then written.
    int part = -1;
    if (row.category == kernel::kCategoryOutput) part = kernel::part::kOutputs;
    if (row.category == kernel::kCategoryAuxiliary) part = kernel::part::kAuxiliaries;
    if (part < 0) return;
    const std::span<double> work = workPart(part);
    if (element >= 0 && static_cast<std::size_t>(element) < work.size()) work[element] = value;
}

// ---- Step 7
void startOutputs(Table& t) {
    Elements e;
    for (int r = 0; r < t.ni; ++r) {
        const InitialValueRow& row = t.row(r);
        if (row.category != kernel::kCategoryOutput && row.category != kernel::kCategoryAuxiliary)
            continue;
        // Read before take(), which advances the counter to the next row's element. Skipping the
        // other categories above does no harm, since each category has its own counter.
        const int element = e.next[row.category];
        putValue(row, e.take(row), element, row.value);
    }
}

// ---- Step 9: false after an error text.
bool buildTables(Table& t, InitialValueData& d) {
    Elements e;
    int iTuner = 0, iResidue = 0, iDesired = 0;
    for (int r = 0; r < t.ni; ++r) {
        const InitialValueRow& row = t.row(r);
        // The range test guards the counter array, which has no place for a category outside it.
        // The index is read before take() moves on.
        const int element = row.category >= 0 && row.category <= kernel::kCategoryStringParameter
                                ? e.next[row.category]
                                : 0;
        const ValueReference reference = e.take(row);
        // Continuing states have no role, so this is where their table value reaches the kernel.
        // Continuing parameters and inputs are left out and keep the value the kernel holds.
        if (row.kind == kContinuing && row.category != kernel::kCategoryParameter &&
            row.category != kernel::kCategoryInput)
            putValue(row, reference, element, row.value);

        const Role role = roleOf(row);
        if (role == Role::None) continue;
        // Only rows with a role need an element, because the solve reaches them through the
        // reference. Rows such as a fixed state have already been passed over.
        if (reference == 0) {
            ivcMessage(d, kError,
                       "Initial value %.400s has no element in the model (category %d, "
                       "number %d).\n",
                       t.name(r), row.category, element + 1);
            return false;
        }
        if (role == Role::Tuner) {
            // Tested before the store, since the tuner vectors filled here have room for exactly
            // nTuner entries.
            if (++iTuner > d.nTuner) {
                ivcMessage(d, kError, "internal error: iTuner (=%d) > nTuner (=%d)\n", iTuner,
                           d.nTuner);
                return false;
            }
            const int i = iTuner - 1;
            d.tunerNames[i] = t.name(r);
            // The table's value is kept apart from d.tuner, which calculate() fills from the
            // kernel's vector.
            d.desiredTuner[i] = row.value;
            d.tunerWeight[i] = row.weight;
            d.tunerMin[i] = row.minimum;
            d.tunerMax[i] = row.maximum;
            d.tunerScale[i] = rowScale(row);
            d.tunerReference[i] = reference;
        } else if (role == Role::Desired) {
            if (++iDesired > d.nDesired) {
                ivcMessage(d, kError, "internal error: iDesired (=%d) > nDesired (=%d)\n",
                           iDesired, d.nDesired);
                return false;
            }
            const int i = iDesired - 1;
            d.desiredOutput[i] = row.value;
            d.outputWeight[i] = row.weight;
            d.outputScale[i] = rowScale(row);
            d.desiredReference[i] = reference;
        } else {
            if (++iResidue > d.nResidue) {
                ivcMessage(d, kError, "internal error: iResidue (=%d) > nResidue (=%d)\n",
                           iResidue, d.nResidue);
                return false;
            }
            const int i = iResidue - 1;
            d.residueNames[i] = t.name(r);
            d.fixedOutput[i] = row.value;
            d.residueScale[i] = rowScale(row);
            d.residueReference[i] = reference;
        }
    }
    // The tests above catch too many rows; this one also catches too few, which would leave
    // entries of the vectors unfilled for the solver.
    if (iTuner != d.nTuner || iResidue != d.nResidue || iDesired != d.nDesired) {
        ivcMessage(d, kError,
                   "internal error: one of iTuner (=%d), nTuner (=%d),\niResidue (=%d), nResidue "
                   "(=%d),\niDesired (=%d), nDesired (=%d) is wrong.\n",
                   iTuner, d.nTuner, iResidue, d.nResidue, iDesired, d.nDesired);
        return false;
    }
    return true;
}

// ---- Step 11
int solve(InitialValueData& d) {
    switch (d.action) {
        case kActionEvaluate:
            return ivcEvaluateTuners(1, &d) != 0 ? 1 : 0;
        // Any nonzero answer, no convergence (-1) as well as a hard failure (1), leads on to the
        // optimizer, which gets the record as the nonlinear path left it. The optimizer's answer
        // then decides: positive codes become 1, while 0 and -1 pass through.
        case kActionNonlinear: {
            if (ivcSolveNonlinear(&d) == 0) return 0;
            ivcMessage(d, kError, "NON LINEAR SOLVER FAILED TRYING OPTIMIZATION ROUTINE\n");
            const int result = ivcOptimize(&d);
            return result > 0 ? 1 : result;
        }
        case kActionOptimize: {
            const int result = ivcOptimize(&d);
            return result > 0 ? 1 : result;
        }
        default:
            ivcMessage(d, kError, "internal error: wrong action (=%d)\n", d.action);
            return 1;
    }
}

// These are kinds for which roleOf gives None. A table whose rows were all reset therefore has no
// tuners and no residues, and the next calculation on it only evaluates the model.
int standardKind(int category) {
    return category == kernel::kCategoryParameter || category == kernel::kCategoryState ||
                   category == kernel::kCategoryInput
               ? kFixed
               : kFree;
}

// ---- Step 13
void writeBack(Table& t, int resetKinds) {
    Elements e;
    for (int r = 0; r < t.ni; ++r) {
        InitialValueRow& row = t.row(r);
        // The state's index is saved before take() advances it, because the scale vector is
        // indexed in step with the states.
        const int element = row.category == kernel::kCategoryState ? e.next[row.category] : 0;
        const ValueReference reference = e.take(row);
        // Rows of categories without a numeric vector keep value, kind and weight, even when a
        // reset is asked for.
        if (e.vectorOf(row.category) == nullptr) continue;
        if (reference != 0) row.value = detail::referenceValue(reference);
        if (row.category == kernel::kCategoryState) {
            const KernelVector& scale = e.v.xScale;
            if (static_cast<std::size_t>(element) < scale.values.size())
                scale.values[static_cast<std::size_t>(element)] = rowScale(row);
        }
        // A continuing state becomes fixed and a fixed output becomes free, both with weight 0. A
        // row already of its standard kind keeps its weight.
        if (resetKinds != 0 && row.kind != standardKind(row.category)) {
            row.kind = static_cast<std::int8_t>(standardKind(row.category));
            row.weight = 0;
        }
    }
}

// ---- Step 14: the computed values, behind each row's element.
void checkComputedRanges(Table& t, InitialValueData& d) {
    Elements e;
    for (int r = 0; r < t.ni; ++r) {
        const InitialValueRow& row = t.row(r);
        // Taken before the range test, or a row without a range would shift every later row of its
        // category to the wrong element.
        const ValueReference reference = e.take(row);
        if (!rangeCounts(row)) continue;
        // Read from the kernel because the rows still hold the old values when the table is kept.
        // A violation is only a warning and does not change the result.
        const double value = reference != 0 ? detail::referenceValue(reference) : row.value;
        if (value < row.minimum || value > row.maximum)
            ivcMessage(d, kernel::kWarning,
                       "Calculated value %.400s = %e is not in the\nrequired range %e ... %e\n",
                       t.name(r), value, row.minimum, row.maximum);
    }
}

// Steps 6 to 15 on a classified record; the storage is freed by the caller.
int calculate(Table& t, InitialValueData& d, int resetKinds, int keepRecord) {
    // Needs the counts from classify(), and has to precede buildTables, which writes into the
    // vectors made here.
    if (initialValueDataAllocate(d) != 0) {
        ivcMessage(d, kError, "Not enough memory for initial value calculation.\n");
        return 1;
    }
    startOutputs(t);
    int ierr = 0;
    kernel::aadsCheckSettings(&ierr);
    if (ierr != 0) return 1;
    if (!buildTables(t, d)) return 1;
    // Possible only now, as the references were set by buildTables. These values are where the
    // solve starts.
    for (int i = 0; i < d.nTuner; ++i) d.tuner[i] = detail::referenceValue(d.tunerReference[i]);

    const int result = solve(d);

    // Done whatever the solve returned, and before writeBack and the range check, as both read the
    // kernel's vectors.
    for (int i = 0; i < d.nTuner; ++i) detail::setReferenceValue(d.tunerReference[i], d.tuner[i]);
    if (keepRecord == 0) writeBack(t, resetKinds);
    if (d.action != kActionEvaluate) checkComputedRanges(t, d);
    return result;
}

}  // namespace

int initialValueCalculation(kernel::Atalsker* record, int resetKinds, int keepRecord) {
    if (record == nullptr) return 1;
    // A missing table or a negative count is treated as an empty table: every pass then does
    // nothing and the model is just evaluated once.
    const int ni = record->initialValues != nullptr ? std::max(record->ni, 0) : 0;
    Table table{*record, ni};
    InitialValueData d;
    // Has to come before the tolerance is set, since it puts in the default of 1e-4, and before
    // classify(), which counts upwards.
    initialValueDataInit(d);
    d.tolerance = kernel::currentGroup<kernel::ExperimentGroup>().Tolerance;

    markResultOutput();
    // Comes before the rows are used, so a start value moved onto its bound is what the later
    // steps read. Both early returns happen before any storage is made.
    if (!checkRanges(table, d)) return 1;
    const bool continueFlag = classify(table, d);
    if (!decide(d, continueFlag)) return 1;
    const int result = calculate(table, d, resetKinds, keepRecord);
    initialValueDataFree(d);
    return result;
}

int initialValueCalculationRun(kernel::Atalsker* record, int resetKinds) {
    return initialValueCalculation(record, resetKinds, 0);
}

}  // namespace solvers
