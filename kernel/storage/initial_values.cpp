// The initial-value table: one row per stored quantity of the signal table.

#include <new>
#include <type_traits>
#include <vector>

#include "kernel/messages/messages.h"
#include "kernel/state/instance.h"
#include "kernel/state/signals.h"
#include "kernel/storage/signal_table.h"

namespace kernel {
namespace {

SignalGroup& table() { return currentGroup<SignalGroup>(); }

// States count twice because each has a row for its start value and one for its derivative. One
// string parameter, 2 states, 3 parameters and one each of W, Y and U give 1 + 4 + 3 + 3 = 11
// rows. Slot Z adds none.
int rowCountOf(const SignalGroup& t) {
    return t.stringParameterCount + 2 * t.elementCount[kSlotX] + t.parameterCount +
           t.elementCount[kSlotW] + t.elementCount[kSlotY] + t.elementCount[kSlotU];
}

// n copies of value into v; false after the error text when out of memory.
template <class T>
bool assignOrReport(std::vector<T>& v, std::size_t n, const std::type_identity_t<T>& value,
                    const char* failure) {
    try {
        v.assign(n, value);
        return true;
    } catch (const std::bad_alloc&) {
        kernelMessage(kError, failure);
        return false;
    }
}

}  // namespace

int allocateInitialTable() {
    SignalGroup& t = table();
    const int rows = rowCountOf(t);
    t.initialRowCount = rows;
    // A table that already exists is kept with the values set in it; to rebuild it from the
    // records, freeInitialTable has to be called first.
    if (t.initialNamesAllocated) return 0;
    const auto n = static_cast<std::size_t>(rows > 0 ? rows : 0);
    // Rows the records do not fill keep "" so that no row is ever without a name.
    if (!assignOrReport(t.initialNames, n, "", "Not enough storage for initial variable names\n")) {
        return 1;
    }
    t.initialNamesAllocated = true;
    if (!assignOrReport(t.initialRows, n, InitialValueRow{},
                        "Not enough storage for initial variable data\n")) {
        // Takes the names back so that the flag does not announce a table without rows, and a
        // later call starts afresh.
        t.initialNames = {};
        t.initialNamesAllocated = false;
        return 1;
    }
    if (!assignOrReport(t.initialDescriptions, n, "",
                        "Not enough storage for description strings\n")) {
        return 1;
    }
    t.initialDescriptionsAllocated = true;
    std::size_t row = 0;
    // Rows are given out in record order, starting at record 1 and skipping Time and aliases:
    // Time, a parameter, an alias and a state in records 1 to 4 fill row 0 with the parameter and
    // row 1 with the state. rowIndex, which setInitialRow uses to find a row, must follow the same
    // numbering.
    for (std::size_t r = 1; r < t.records.size() && row < n; ++r) {
        const SignalRecord& rec = t.records[r];
        if (rec.category == kCategoryTime || rec.category == kCategoryAlias) continue;
        // Only pointers into the records' strings are stored, so the records must not be resized
        // or renamed while the table is in use.
        t.initialNames[row] = rec.name.c_str();
        t.initialDescriptions[row] = rec.description.c_str();
        InitialValueRow& v = t.initialRows[row];
        v.category = rec.category;
        v.flags = static_cast<std::int16_t>(rec.flags & 0xFFFF);
        const int c = rec.category;
        // Parameters, states, inputs and string parameters start as fixed (0), the rest as free
        // (1); setInitialRow can change this later.
        v.kind = (c == kCategoryParameter || c == kCategoryState || c == kCategoryInput ||
                  c == kCategoryStringParameter)
                     ? 0
                     : 1;
        ++row;
    }
    return 0;
}

void setInitialRow(int category, int element, double start, double minimum, double maximum,
                   double nominal, int type) {
    SignalGroup& t = table();
    // Without a table the call does nothing, so allocateInitialTable has to come first.
    if (t.initialRows.empty()) return;
    const int slot = category >= 1 && category <= 6 ? categorySlot(category) : -1;
    if (slot < 0) return;
    const auto k = static_cast<std::size_t>(slot);
    // Element numbers come from the model; one outside the slot is ignored.
    if (element < 1 || element > t.declared[k]) return;
    const int r = t.rowIndex[k][static_cast<std::size_t>(element - 1)];
    if (r < 0 || r >= static_cast<int>(t.initialRows.size())) return;
    InitialValueRow& row = t.initialRows[static_cast<std::size_t>(r)];
    // The type is not the stored kind: 1 becomes fixed (0), 2 desired (2) and 3 free (1). Another
    // type keeps the kind the row had, but the four values below are still written.
    switch (type) {
        case 1: row.kind = 0; break;
        case 2:
            row.kind = 2;
            // A desired value needs a weight to count, so 0 becomes 1; a weight set earlier is
            // kept.
            if (row.weight == 0.0) row.weight = 1.0;
            break;
        case 3: row.kind = 1; break;
        default: break;
    }
    row.value = start;
    row.minimum = minimum;
    row.maximum = maximum;
    row.nominal = nominal;
}

// xd needs room for every declared derivative. Elements without a valid row keep what the caller
// had in them.
void copyDerivativeStartValues(double* xd) {
    const SignalGroup& t = table();
    if (xd == nullptr || t.initialRows.empty()) return;
    const int nx = t.declared[kSlotD];
    for (int j = 0; j < nx; ++j) {
        const int r = t.rowIndex[kSlotD][static_cast<std::size_t>(j)];
        if (r >= 0 && r < static_cast<int>(t.initialRows.size())) {
            xd[j] = t.initialRows[static_cast<std::size_t>(r)].value;
        }
    }
}

// Pointers handed out earlier by initialTableInfo and initialDescriptions must not be used after
// this. The signal records stay, so the table can be built again.
void freeInitialTable() {
    SignalGroup& t = table();
    t.initialNames = {};
    t.initialRows = {};
    t.initialDescriptions = {};
    t.initialNamesAllocated = false;
    t.initialDescriptionsAllocated = false;
}

// Each output pointer may be null. The counts are filled in even when there is no table. nx counts
// states only, so the rows number np + 2 nx + ny + nu + nw + nstring. The arrays still belong to
// the signal group, and writing through rows changes the table itself.
const char** initialTableInfo(int* np, int* nx, int* ny, int* nu, int* nw, int* nstring,
                              InitialValueRow** rows) {
    SignalGroup& t = table();
    if (np != nullptr) *np = t.parameterCount;
    if (nx != nullptr) *nx = t.elementCount[kSlotX];
    if (ny != nullptr) *ny = t.elementCount[kSlotY];
    if (nu != nullptr) *nu = t.elementCount[kSlotU];
    if (nw != nullptr) *nw = t.elementCount[kSlotW];
    if (nstring != nullptr) *nstring = t.stringParameterCount;
    if (rows != nullptr) *rows = t.initialRows.empty() ? nullptr : t.initialRows.data();
    return t.initialNamesAllocated && !t.initialNames.empty() ? t.initialNames.data() : nullptr;
}

const char** initialDescriptions() {
    SignalGroup& t = table();
    return t.initialDescriptionsAllocated && !t.initialDescriptions.empty()
               ? t.initialDescriptions.data()
               : nullptr;
}

}  // namespace kernel
