// The description part of the result file, derived from the signal table:
// names, descriptions, dataInfo, the constants matrix data_1 and the index
// vector of the time-varying columns.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"
#include "matfiles/atraj.h"

namespace kernel {
namespace {

SignalGroup& table() { return currentGroup<SignalGroup>(); }

// The two bits under 0x600 are compared as one field, so a signal is either hidden outright or
// hidden unless performance signals are wanted. The onlyMarked rule drops unmarked derivatives,
// auxiliaries and aliases, but never parameters, states, inputs or outputs.
bool hiddenByFlags(int flags, int category, bool performance, bool onlyMarked) {
    if ((flags & 0x600) == kFlagHidden) return true;
    if (!performance && (flags & 0x600) == kFlagPerformance) return true;
    return onlyMarked && (flags & kFlagAlwaysStored) == 0 &&
           (category == kCategoryDerivative || category == kCategoryAuxiliary ||
            category == kCategoryAlias);
}

// What setupResultInfo computed, before it goes into the trajectory.
struct ResultLayout {
    int rows = 0;
    int constantColumns = 1;  // data_1 columns, time included
    int varyingColumns = 1;   // data_2 columns, time included
    std::vector<double> constants;  // value per data_1 column (index 0 unused)
};

}  // namespace

// Keeps the pointers, not copies, so both vectors must stay alive until setupResultInfo has read
// the constants. A null vector gets count 0.
void setResultValueViews(const double* signalVector, int signalCount,
                         const double* realParameters, int parameterCount) {
    SignalGroup& t = table();
    t.values.signals = signalVector;
    t.values.signalCount = signalVector != nullptr ? signalCount : 0;
    t.values.parameters = realParameters;
    t.values.parameterCount = realParameters != nullptr ? parameterCount : 0;
}

// Applies the flag rules alone, not the per-category output switches. A record number outside the
// table counts as not hidden.
int isHiddenSignal(const SignalGroup& t, int record, int performanceFlag, int onlyMarkedFlag) {
    if (record < 0 || record >= static_cast<int>(t.records.size())) return 0;
    const SignalRecord& rec = t.records[static_cast<std::size_t>(record)];
    return hiddenByFlags(rec.flags, rec.category, performanceFlag != 0, onlyMarkedFlag != 0) ? 1
                                                                                            : 0;
}

namespace detail {

// Record of the target element of an alias; -1 when there is none.
int aliasTargetRecord(const SignalGroup& t, const SignalRecord& alias) {
    // The slot is checked before it selects an array, then the element is checked against the
    // number declared in that slot; either failure makes the alias unresolvable.
    const int k = alias.targetSlot;
    if (k < 0 || k >= kSignalSlots) return -1;
    const auto slot = static_cast<std::size_t>(k);
    if (alias.targetIndex < 0 || alias.targetIndex >= t.declared[slot]) return -1;
    return t.recordIndex[slot][static_cast<std::size_t>(alias.targetIndex)];
}

// Fills the row arrays, dataInfo, the index vector and the constants of the
// signal group from the records and the output flags.
bool buildResultLayout(SignalGroup& t, const ExperimentGroup& e, int indexFlag,
                       std::span<const double> signals, std::span<const double> parameters,
                       ResultLayout& out);

}  // namespace detail

bool detail::buildResultLayout(SignalGroup& t, const ExperimentGroup& e, int indexFlag,
                               std::span<const double> signals,
                               std::span<const double> parameters, ResultLayout& out) {
    const int n = t.nextRecord;
    if (n < 1 || t.records.empty()) return false;
    // Categories not set below stay false. An alias whose target is itself an alias is therefore
    // left out rather than followed further.
    bool stored[9] = {};
    stored[kCategoryParameter] = true;
    stored[kCategoryState] = e.lx != 0;
    stored[kCategoryDerivative] = e.lxd != 0;
    stored[kCategoryOutput] = e.ly != 0;
    stored[kCategoryInput] = e.lu != 0;
    stored[kCategoryAuxiliary] = e.lw != 0;
    bool onlyMarked = false;
    // The restriction applies only if lz is off and some record is marked; without a marked record
    // the normal selection stays in force. Record 0 is the time and is skipped here and in the
    // next loop.
    if (e.lz == 0) {
        for (int r = 1; r < n; ++r) {
            if ((t.records[static_cast<std::size_t>(r)].flags & kFlagAlwaysStored) != 0) {
                onlyMarked = true;
                break;
            }
        }
    }
    std::vector<int> included;
    for (int r = 1; r < n; ++r) {
        const SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
        const int c = rec.category;
        if (c == kCategoryTime || c == kCategoryStringParameter || rec.name.empty()) continue;
        if (hiddenByFlags(rec.flags, c, e.lperf != 0, onlyMarked)) continue;
        // An alias is admitted by the category of its target, so an alias of a state depends on
        // lx. The target may itself be hidden and still serve its alias.
        int targetCategory = c;
        if (c == kCategoryAlias) {
            if (e.la == 0) continue;
            const int target = aliasTargetRecord(t, rec);
            if (target < 0) continue;
            targetCategory = t.records[static_cast<std::size_t>(target)].category;
        }
        if (targetCategory < 0 || targetCategory > 8 || !stored[targetCategory]) continue;
        included.push_back(r);
    }
    // Column 0 means that no column has been given yet, which the alias pass below tests. Numbers
    // left from an earlier set-up would make it point at columns that no longer fit.
    for (SignalRecord& rec : t.records) {
        if (rec.category != kCategoryAlias && rec.category != kCategoryStringParameter) {
            rec.resultColumn = 0;
            rec.resultMatrix = 0;
        }
    }
    const int rows = 1 + static_cast<int>(included.size());
    out.rows = rows;
    out.constantColumns = 1;
    out.varyingColumns = 1;
    // Entry 0 stands in for the time column, so constants[j] belongs to column j + 1 and the
    // vector length follows constantColumns.
    out.constants.assign(1, 0.0);
    t.resultNames.assign(static_cast<std::size_t>(rows), "");
    t.resultDescriptions.assign(static_cast<std::size_t>(rows), "");
    t.dataInfo.assign(4 * static_cast<std::size_t>(rows), 0);
    t.resultIndex.assign(1, 0);
    // dataInfo is stored column by column, with four columns of length rows. For 10 rows, row 3
    // occupies entries 3, 13, 23 and 33.
    const auto info = [&](int row, int matrix, int column) {
        const auto nr = static_cast<std::size_t>(rows);
        const auto i = static_cast<std::size_t>(row);
        t.dataInfo[i] = matrix;
        t.dataInfo[nr + i] = column;
        t.dataInfo[2 * nr + i] = 0;
        t.dataInfo[3 * nr + i] = matrix == 1 ? 0 : -1;
    };
    const auto giveColumn = [&](SignalRecord& rec) {
        if (rec.constantMark != 0) {
            // The column number is raised before use because column 1 is the time, so the first
            // constant gets column 2. Its value is read now, and an index outside the vector gives
            // 0.
            rec.resultMatrix = 1;
            rec.resultColumn = ++out.constantColumns;
            const bool parameter = rec.category == kCategoryParameter;
            const std::span<const double> v = parameter ? parameters : signals;
            out.constants.push_back(
                rec.index >= 0 && static_cast<std::size_t>(rec.index) < v.size() ? v[rec.index]
                                                                                 : 0.0);
        } else {
            rec.resultMatrix = 2;
            // Pushed in step with the column count, so resultIndex[column - 1] is the source index
            // of that column.
            rec.resultColumn = ++out.varyingColumns;
            t.resultIndex.push_back(rec.index);
        }
    };
    const SignalRecord& time = t.records[0];
    // These arrays hold pointers into the records' own strings, so the names and descriptions must
    // not be changed or moved while the trajectory uses them.
    t.resultNames[0] = indexFlag != 0 ? "Index" : time.name.c_str();
    t.resultDescriptions[0] = time.description.c_str();
    // Matrix 0 marks the time row; the time is column 1 of both data matrices.
    info(0, 0, 1);
    for (std::size_t i = 0; i < included.size(); ++i) {
        SignalRecord& rec = t.records[static_cast<std::size_t>(included[i])];
        const int row = static_cast<int>(i) + 1;
        t.resultNames[static_cast<std::size_t>(row)] = rec.name.c_str();
        t.resultDescriptions[static_cast<std::size_t>(row)] = rec.description.c_str();
        if (rec.category == kCategoryAlias) continue;
        giveColumn(rec);
        info(row, rec.resultMatrix, rec.resultColumn);
    }
    // Aliases need a second pass because one may come before its target in the table, when the
    // target's column is not yet known.
    for (std::size_t i = 0; i < included.size(); ++i) {
        const SignalRecord& alias = t.records[static_cast<std::size_t>(included[i])];
        if (alias.category != kCategoryAlias) continue;
        SignalRecord& target =
            t.records[static_cast<std::size_t>(aliasTargetRecord(t, alias))];
        // A target left out by itself gets a column for its aliases, once.
        if (target.resultColumn == 0) giveColumn(target);
        // The sign is carried by the column number: sign -1 and column 7 store -7. Several aliases
        // can share one column this way.
        info(static_cast<int>(i) + 1, target.resultMatrix, alias.sign * target.resultColumn);
    }
    t.resultColumns = out.varyingColumns;
    return true;
}

bool detail::createResultTrajectory() {
    SignalGroup& t = table();
    // The group holds one trajectory at a time, so the old one is released first; if creation then
    // fails, the group is left with none.
    deleteResultTrajectory();
    matfiles::Atrajectory* traj = matfiles::atrajNew(2, matfiles::AtrajDataType::kDouble);
    if (traj == nullptr) return false;
    // setupResultInfo fills the matrices at index 0 and 1, so any other count is treated as a
    // failure.
    if (traj->nData != 2) {
        matfiles::atrajDelete(traj);
        return false;
    }
    t.resultTrajectory = traj;
    return true;
}

namespace {

// Releases what the trajectory itself holds in a matrix we are about to fill.
void releaseOwnData(matfiles::AmatMatrix& m) {
    if (m.data == nullptr) return;
    // Text matrices hold one string per row and need the row count for their release, so type and
    // nrow must still describe the old data at this point.
    if (m.type == matfiles::charMatrix) {
        matfiles::amatFreeStrings(static_cast<char**>(m.data), m.nrow);
    } else {
        std::free(m.data);
    }
    m.data = nullptr;
    m.nrow = 0;
    m.ncol = 0;
}

int longestText(const std::vector<const char*>& texts) {
    std::size_t n = 0;
    for (const char* text : texts) n = std::max(n, std::strlen(text));
    return static_cast<int>(n);
}

// data_1: the constants at StartTime (and StopTime), column 1 the time.
bool fillConstants(matfiles::AmatMatrix& m, const ResultLayout& layout, const ExperimentGroup& e) {
    const bool doubles = e.lprec != 0;
    // Must come before the type is changed, since the release is chosen by the old type.
    releaseOwnData(m);
    m.type = doubles ? matfiles::doubleMatrix : matfiles::realMatrix;
    if (layout.constantColumns < 2) return true;  // no constant signal: an empty matrix
    // Two rows describe a constant over the whole interval. When the start is not before the stop,
    // one row is enough.
    const int rows = e.StartTime >= e.StopTime ? 1 : 2;
    const int cols = layout.constantColumns;
    const auto count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // Taken from malloc to match the std::free in releaseOwnData, which drops this block at the
    // next set-up.
    void* data = std::malloc(count * (doubles ? sizeof(double) : sizeof(float)));
    if (data == nullptr) return false;
    for (int j = 0; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            const double v = j == 0 ? (i == 0 ? e.StartTime : e.StopTime)
                                    : layout.constants[static_cast<std::size_t>(j)];
            // Elements run down the columns: with 2 rows, row 1 of column index 3 is element 7.
            const auto k = static_cast<std::size_t>(i + j * rows);
            if (doubles) {
                static_cast<double*>(data)[k] = v;
            } else {
                // Values too large for a float are limited instead of being converted directly.
                static_cast<float*>(data)[k] = dsClampToFloat(v);
                // Said once per variable: at its first row.
                if (i == 0 && dsBeyondFloat(v)) warnValueBeyondFloat(1, j + 1, v);
            }
        }
    }
    m.data = data;
    m.nrow = rows;
    m.ncol = cols;
    return true;
}

}  // namespace

// Rebuilds the descriptive half of the trajectory and needs one made by createResultTrajectory;
// otherwise it returns null. The returned trajectory and the index array remain the group's
// property, and the index is valid only until the next set-up rebuilds it.
matfiles::Atrajectory* setupResultInfo(int* columns, const int** index, int indexFlag) {
    KernelState& s = currentKernelState();
    SignalGroup& t = groupOf<SignalGroup>(s);
    const ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    matfiles::Atrajectory* traj = t.resultTrajectory;
    if (traj == nullptr || traj->data.size() < 2) return nullptr;
    // The arrays are rebuilt below; the trajectory must not keep the old ones.
    clearResultInfo();
    // Parameter constants come from the run's real parameter vector unless the
    // set-up named another one.
    const std::span<const double> signals =
        t.values.signals != nullptr
            ? std::span<const double>(t.values.signals,
                                      static_cast<std::size_t>(std::max(t.values.signalCount, 0)))
            : std::span<const double>();
    const std::span<const double> parameters =
        t.values.parameters != nullptr
            ? std::span<const double>(
                  t.values.parameters,
                  static_cast<std::size_t>(std::max(t.values.parameterCount, 0)))
            : std::span<const double>(storageDoubles(groupOf<StorageGroup>(s).realParameters));
    ResultLayout layout;
    try {
        // False means the signal table has no records; unlike the storage failures, this returns
        // null without a message.
        if (!detail::buildResultLayout(t, e, indexFlag, signals, parameters, layout)) {
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        kernelMessage(kError, "Not enough storage for result data\n");
        return nullptr;
    }
    if (!fillConstants(traj->data[0], layout, e)) {
        kernelMessage(kError, "Not enough storage for result data\n");
        return nullptr;
    }
    matfiles::AmatMatrix& varying = traj->data[1];
    releaseOwnData(varying);
    // Only element type and width are set for data_2, time column included; no row values are
    // written here.
    varying.type = e.lprec != 0 ? matfiles::doubleMatrix : matfiles::realMatrix;
    varying.ncol = layout.varyingColumns;

    releaseOwnData(traj->names);
    releaseOwnData(traj->descriptions);
    releaseOwnData(traj->dataInfo);
    traj->names.type = matfiles::charMatrix;
    traj->names.nrow = layout.rows;
    traj->names.ncol = longestText(t.resultNames);
    // The matrix borrows the vector's array of pointers, which therefore must not be resized until
    // detachArrays has cut the link.
    traj->names.data = const_cast<char**>(t.resultNames.data());
    traj->descriptions.type = matfiles::charMatrix;
    traj->descriptions.nrow = layout.rows;
    traj->descriptions.ncol = longestText(t.resultDescriptions);
    traj->descriptions.data = const_cast<char**>(t.resultDescriptions.data());
    traj->dataInfo.type = matfiles::integerMatrix;
    traj->dataInfo.nrow = layout.rows;
    traj->dataInfo.ncol = 4;
    traj->dataInfo.data = t.dataInfo.data();

    if (columns != nullptr) *columns = t.resultColumns;
    if (index != nullptr) *index = t.resultIndex.data();
    return traj;
}

namespace {

// Cuts only the three borrowed arrays loose; the two data matrices stay with the trajectory.
void detachArrays(matfiles::Atrajectory* traj) {
    if (traj == nullptr) return;
    for (matfiles::AmatMatrix* m : {&traj->names, &traj->descriptions, &traj->dataInfo}) {
        m->nrow = 0;
        m->ncol = 0;
        m->data = nullptr;
    }
}

}  // namespace

// Has to run before the group's result arrays or the signal names change, as the trajectory would
// otherwise keep dangling pointers.
void clearResultInfo() { detachArrays(table().resultTrajectory); }

void detail::destroyResultTrajectory(SignalGroup& group) {
    if (group.resultTrajectory == nullptr) return;
    // The name, description and dataInfo arrays belong to the signal group.
    detachArrays(group.resultTrajectory);
    matfiles::atrajDelete(group.resultTrajectory);
    // Nulling the pointer lets a repeated call return at once, so createResultTrajectory can
    // delete without asking whether a trajectory exists.
    group.resultTrajectory = nullptr;
}

void deleteResultTrajectory() { detail::destroyResultTrajectory(table()); }

}  // namespace kernel
