/*
 * Turns a value reference, split into category and index, into the address of a double inside the
 * instance's typed storage blocks, and reads or writes there. Lookups go through two views kept in
 * the unit group, one for signals and one for parameters, which are found again when the storage
 * generation moves. A write takes one of two paths: before initialization it changes the cell and
 * its start-value row, afterwards it also passes the change on to the model driver or the
 * integrator. The later functions list the signal table for a host, with a position the caller
 * keeps between calls.
 */
#include "fmu/value_access.h"

#include <algorithm>
#include <iterator>

#include "fmu/unit_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/host_exchange.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "runfiles/cosim_records.h"

namespace fmu {
namespace {

using kernel::KernelState;

// An element of the component's typed storage, or null. Reads go to the
// component's own blocks, never through the current instance, so a host may
// read any instance at any time.
template <class T>
T* elementAt(KernelState& s, std::int64_t index) {
    // Index 0 stands for no element, so a layout entry that is still 0 gives null instead of the
    // first block's data.
    if (index == 0) return nullptr;
    constexpr int widthClass = sizeof(T) == 8 ? 2 : 1;  // 8-byte and 4-byte blocks
    auto& blocks = s.storage.blocks[widthClass];
    // The blocks are keyed by their first index, so the entry before upper_bound is the last one
    // starting at or below the index. With blocks at 1 (length 10) and 100 (length 5), index 7
    // lands in the first at offset 6, while index 50 gives offset 49, past its length, and so
    // null.
    auto it = blocks.upper_bound(index);
    if (it == blocks.begin()) return nullptr;
    --it;
    const std::int64_t offset = index - it->first;
    if (offset < 0 || offset >= it->second.length) return nullptr;
    return reinterpret_cast<T*>(it->second.first) + offset;
}
double* doubleAt(KernelState& s, std::int64_t index) { return elementAt<double>(s, index); }

// Element `offset` after `base`: within base's block from the view found at
// the same storage generation, else looked up. Every host call reaches a
// cell; the blocks move only with the generation.
void takeView(KernelState& s, HostBlockView& v, std::int64_t base) {
    // The key is stored before the search, so a base that lies in no block is remembered as well:
    // first stays null, and viewedAt then looks up each element singly until the generation or the
    // base changes.
    v = {&s, s.storage.generation, base, nullptr, 0};
    if (base == 0) return;
    auto& blocks = s.storage.blocks[2];
    auto it = blocks.upper_bound(base);
    if (it == blocks.begin()) return;
    --it;
    const std::int64_t from = base - it->first;
    if (from < 0 || from >= it->second.length) return;
    // The view starts at the base, not at the block's start. For a block at 100 of length 20 and
    // base 105, from is 5 and length 15, so offsets 0 to 14 are served without a search.
    v.first = reinterpret_cast<double*>(it->second.first) + from;
    v.length = it->second.length - from;
}

inline double* viewedAt(KernelState& s, HostBlockView& v, std::int64_t base,
                        std::int64_t offset) {
    // Owner, generation and base must all match. The address is stale once the generation moves,
    // and a base that moved would shift each offset.
    if (v.owner != &s || v.generation != s.storage.generation || v.index != base)
        takeView(s, v, base);
    // The last test repeats elementAt's rule that index 0 is no element, so both paths give the
    // same answer.
    if (v.first != nullptr && offset >= 0 && offset < v.length && base + offset != 0)
        return v.first + offset;
    // An offset before the base or past the end of its block may still lie in another block, so it
    // gets the full search.
    return doubleAt(s, base + offset);
}

// The signal slot of a value-reference category 2 to 6, else -1.
int slotOf(int category) {
    switch (category) {
        case kVrState: return kernel::kSlotX;
        case kVrDerivative: return kernel::kSlotD;
        case kVrOutput: return kernel::kSlotY;
        case kVrInput: return kernel::kSlotU;
        case kVrAuxiliary: return kernel::kSlotW;
        default: return -1;
    }
}

// The count is tested here because the block behind the view may reach further than the parameters
// do; the view alone would not refuse such an index.
double* parameterCell(KernelState& s, int index) {
    if (index < 0 || index >= s.signals.parameterCount) return nullptr;
    return viewedAt(s, unitGroup(s).hostParameters, s.storage.realParameters, index);
}

// The signal of the slot's element index, or null outside the group.
double* signalCell(KernelState& s, int slot, int index) {
    // A slot of -1 becomes a huge number here, but the test of the slot on the next line comes
    // first and returns before k is used as a subscript.
    const auto k = static_cast<std::size_t>(slot);
    if (slot < 0 || index < 0 || index >= s.signals.elementCount[k]) return nullptr;
    // The five signal slots share one view: its base is the layout's current time entry, and the
    // slot's first index plus the element index is the offset from there.
    return viewedAt(s, unitGroup(s).hostSignals, s.layout.current.time,
                    std::int64_t{s.signals.firstIndex[k]} + index);
}

// The start-value row of the index-th variable of the category, or null.
kernel::InitialValueRow* startRow(KernelState& s, int category, int index) {
    // Rows are matched by their order within the category, not by a stored index: index 2 means
    // the third row of that category. The table must therefore keep each category's rows in index
    // order. The scan is linear in the number of rows.
    const kernel::Atalsker& run = s.files.run;
    if (run.initialValues == nullptr) return nullptr;
    int seen = 0;
    for (int r = 0; r < run.ni; ++r) {
        kernel::InitialValueRow& row = run.initialValues[r];
        if (row.category != category) continue;
        if (seen++ == index) return &row;
    }
    return nullptr;
}

// Writes the cell, then whatever copy or mark the category needs for the running integration to
// notice. Answers 0 before any change when the cell cannot be found.
int writeInitialized(KernelState& s, int category, int index, double value) {
    if (category == kVrParameter) {
        double* p = parameterCell(s, index);
        if (p == nullptr) return 0;
        // The model driver reads the counter as a parameter change.
        if (s.views.runFlagsBlock != nullptr)
            ++s.views.runFlagsBlock[kernel::runflag::kChangeCounter];
        *p = value;
        // A parameter returns here without asking for an integrator restart; the counter raised
        // above is the signal it leaves.
        return 1;
    }
    // A category without a slot gives -1, which signalCell answers with null, so the switch below
    // sees categories 2 to 6 only.
    const int slot = slotOf(category);
    double* cell = signalCell(s, slot, index);
    if (cell == nullptr) return 0;
    *cell = value;
    switch (category) {
        case kVrState: {
            // The integrator's own state vector holds the scaled value: writing 6 with a scale of
            // 2 stores 3 in Y, while the signal cell keeps 6. A missing or zero scale counts as 1,
            // which avoids a division by zero.
            double* y = doubleAt(s, s.layout.Y + index);
            const double* scale = doubleAt(s, s.experiment.xScale + index);
            if (y != nullptr) *y = value / (scale != nullptr && *scale != 0 ? *scale : 1.0);
            break;
        }
        case kVrDerivative:
            // Derivatives are not inputs of this kernel's integrators: kept
            // in the signals only.
            return 1;
        // An output is a result too: the cell changes, and neither the input mark nor the restart
        // below is reached.
        case kVrOutput:
            return 1;
        case kVrInput:
            kernel::markInputChanged(s);
            break;
        case kVrAuxiliary: {
            kernel::markInputChanged(s);
            // The model's work begins with the derivative and output parts.
            const std::int64_t iw = s.storage.integerWork;
            // The auxiliary's second copy lies behind the two leading parts of the work vector.
            // With part sizes 3 and 2, index 1 is found at realWork + 6.
            const int* parts = elementAt<int>(s, iw + kernel::part::kDerivatives);
            const int* outputs = elementAt<int>(s, iw + kernel::part::kOutputs);
            const int offset = parts != nullptr && outputs != nullptr ? *parts + *outputs : 0;
            if (double* w = doubleAt(s, s.storage.realWork + offset + index); w != nullptr)
                *w = value;
            break;
        }
        default:
            break;
    }
    // Reached by states, inputs and auxiliaries, whose new values make the integrator's present
    // course invalid.
    kernel::requestIntegratorRestart(s);
    return 1;
}

// Stores into the cell first and the start-value row second. An answer of 0 can therefore mean two
// things: no cell and nothing changed, or a changed cell whose variable has no row.
int writeBeforeInitialization(KernelState& s, int category, int index, double value) {
    double* cell = category == kVrParameter ? parameterCell(s, index)
                                            : signalCell(s, slotOf(category), index);
    if (cell == nullptr) return 0;
    *cell = value;
    kernel::InitialValueRow* row = startRow(s, category, index);
    if (row == nullptr) return 0;
    row->value = value;
    return 1;
}

// Non-alias records of the signal table, from position on.
int nextNonAlias(const KernelState& s, int position) {
    // A position outside the table comes back unchanged, and a tail of aliases gives the table's
    // size, so the caller has to test the range before using the result as a subscript.
    const auto& records = s.signals.records;
    const int n = static_cast<int>(records.size());
    while (position >= 0 && position < n && records[static_cast<std::size_t>(position)].category ==
                                                kernel::kCategoryAlias)
        ++position;
    return position;
}

// Accepts a null out, which lets a host step through the table without taking the data. The name
// is not copied: it points into the record and lives as long as the record's string does.
void fill(const KernelState& s, const kernel::SignalRecord& rec, HostVariable* out) {
    if (out == nullptr) return;
    out->category = rec.category;
    out->flags = rec.flags;
    out->name = rec.name.c_str();
    const int slot = slotOf(rec.category);
    // Records number the signals across the slots, while a host counts within the category: record
    // index 12 in a slot that starts at 10 becomes 2. Categories without a slot keep the record's
    // own index.
    out->index = slot >= 0 ? rec.index - s.signals.firstIndex[static_cast<std::size_t>(slot)]
                           : rec.index;
}

// The aliased record of an alias, or null when the alias is invalid.
const kernel::SignalRecord* aliasTarget(const KernelState& s, const kernel::SignalRecord& alias) {
    // The target is found in two steps, slot and index to a record position, then position to the
    // record. Both are range-checked, since either may hold a negative or too large number.
    if (alias.targetSlot < 0 || alias.targetSlot >= kernel::kSignalSlots || alias.targetIndex < 0)
        return nullptr;
    const auto& index = s.signals.recordIndex[static_cast<std::size_t>(alias.targetSlot)];
    if (static_cast<std::size_t>(alias.targetIndex) >= index.size()) return nullptr;
    const int r = index[static_cast<std::size_t>(alias.targetIndex)];
    if (r < 0 || static_cast<std::size_t>(r) >= s.signals.records.size()) return nullptr;
    return &s.signals.records[static_cast<std::size_t>(r)];
}

void fillAlias(const KernelState& s, const kernel::SignalRecord& alias, HostVariable* out,
               const char** aliasName, int* aliasSign) {
    // Name and sign come from the alias itself, whereas out describes the target under the
    // target's own name. When the target is invalid, name and sign are still given and out is left
    // as the caller had it.
    if (aliasName != nullptr) *aliasName = alias.name.c_str();
    if (aliasSign != nullptr) *aliasSign = alias.sign;
    if (const kernel::SignalRecord* target = aliasTarget(s, alias); target != nullptr)
        fill(s, *target, out);
}

// The n-th record of the category, aliases counted, or null.
const kernel::SignalRecord* nthOfCategory(const KernelState& s, int category, int n) {
    int seen = 0;
    // The counter moves only on a record of the category, because the first test cuts off the
    // second; n therefore counts from 0.
    for (const auto& rec : s.signals.records)
        if (rec.category == category && seen++ == n) return &rec;
    return nullptr;
}

}  // namespace

// Tests against the counts without looking up a cell, so it leaves the views alone and works on a
// const component.
bool fmuKnownValue(const KernelState* component, int category, int index) {
    if (component == nullptr || index < 0) return false;
    const auto& t = component->signals;
    const auto within = [&](int slot) {
        return index < t.elementCount[static_cast<std::size_t>(slot)];
    };
    switch (category) {
        case kVrParameter:
        case kVrParameterAlias:
            return index < t.parameterCount;
        case kVrInputAlias:
            return within(kernel::kSlotU);
        case kVrTime:
            return index == kVrTimeIndex;
        default:
            // The first test must stay in front: within would turn a slot of -1 into a subscript.
            return slotOf(category) >= 0 && within(slotOf(category));
    }
}

bool fmuKnownString(const KernelState* component, int category, int index) {
    return component != nullptr && category == kVrStringParameter && index >= 0 &&
           index < component->signals.stringParameterCount;
}

// The alias categories 10 and 14 are left out, so an input or parameter reached through one of
// them can be read but not written.
bool fmuHostWritable(const KernelState* component, int category, int index) {
    return (category == kVrParameter || category == kVrInput) &&
           fmuKnownValue(component, category, index);
}

void resolveHostReads(KernelState& s, HostReadTable& t) {
    // Counts that a reference is never below, and always below.
    static constexpr int kNone = 0, kAll = kVrTimeIndex + 1;
    static constexpr double kNoCell = 0.0;
    // The table is stamped with the generation its addresses belong to; declaredCell resolves anew
    // as soon as the storage shows another.
    t.generation = s.storage.generation;
    for (std::size_t i = 0; i < t.reads.size(); ++i) {
        const int category = valueCategory(kDeclaredReferences[i]);
        const int index = valueIndex(kDeclaredReferences[i]);
        const int slot = category == kVrInputAlias ? kernel::kSlotU : slotOf(category);
        // Each entry keeps the address of the live count, not its value, so a count that changes
        // without a new generation still takes effect at the next read.
        HostRead& r = t.reads[i];
        r.index = index;
        if (category == kVrParameter || category == kVrParameterAlias)
            r.count = &s.signals.parameterCount;
        else if (category == kVrTime)
            r.count = index == kVrTimeIndex ? &kAll : &kNone;
        else if (slot >= 0)
            r.count = &s.signals.elementCount[static_cast<std::size_t>(slot)];
        else
            r.count = &kNone;
        // Null marks a reference that is not known at this moment. Should its count grow later,
        // declaredCell meets the null and resolves the table once more.
        r.cell = nullptr;
        if (!fmuKnownValue(&s, category, index)) continue;
        if (category == kVrTime) {
            r.cell = &s.experiment.time;
        } else {
            r.cell = slot >= 0 ? signalCell(s, slot, index) : parameterCell(s, index);
            // A known reference without a cell reads 0.0, as fmuGetValue gives. The constant is
            // static, so its address stays valid in the table, and null keeps its one meaning of
            // not known.
            if (r.cell == nullptr) r.cell = &kNoCell;
        }
    }
}

// Chooses the cell by category; the two alias categories read the very cells of the parameters and
// inputs. An unknown category or an index out of range ends as a null cell and so as 0.0.
double fmuGetValue(KernelState* component, int category, int index) {
    if (component == nullptr) return 0.0;
    KernelState& s = *component;
    const double* cell = nullptr;
    switch (category) {
        case kVrParameter:
        case kVrParameterAlias:
            cell = parameterCell(s, index);
            break;
        case kVrInputAlias:
            cell = signalCell(s, kernel::kSlotU, index);
            break;
        case kVrTime:
            return index == kVrTimeIndex ? s.experiment.time : 0.0;
        default:
            cell = signalCell(s, slotOf(category), index);
            break;
    }
    return cell != nullptr ? *cell : 0.0;
}

int fmuSetValue(KernelState* component, int category, int index, double value) {
    if (component == nullptr) return 0;
    KernelState& s = *component;
    // Marked before the reference is examined, so a refused write also has the linearization
    // computed again.
    unitGroup(s).jacobianStale = 1;
    // Refuses strings, the time and the alias categories, none of which has a slot.
    if (category != kVrParameter && slotOf(category) < 0) return 0;
    return s.files.initialized != 0 ? writeInitialized(s, category, index, value)
                                    : writeBeforeInitialization(s, category, index, value);
}

const char* fmuGetString(KernelState* component, int category, int index) {
    if (component == nullptr || category != kVrStringParameter || index < 0 ||
        index >= component->signals.stringParameterCount)
        return nullptr;
    // The instance's own buffer comes first, as that is where fmuSetString writes; the views'
    // table serves when there is none. Either way the host gets a pointer, not a copy.
    if (const char* buffer = runfiles::stringParameterBuffer(*component, index); buffer != nullptr)
        return buffer;
    return component->views.stringParameters != nullptr ? component->views.stringParameters[index]
                                                        : nullptr;
}

int fmuSetString(KernelState* component, int category, int index, const char* text) {
    if (component == nullptr) return 0;
    // The destructor clears the current instance on each return path, refusals included. It does
    // not put back an instance that was current before the call, so a caller that needs one has to
    // set it again.
    struct Current {
        explicit Current(KernelState* s) { kernel::setCurrentKernelState(s); }
        ~Current() { kernel::clearCurrentKernelState(); }
    } current(component);
    KernelState& s = *component;
    unitGroup(s).jacobianStale = 1;
    // The buffer is checked along with the arguments, so a refused text changes neither the buffer
    // nor the change counter.
    if (category != kVrStringParameter || text == nullptr || index < 0 ||
        index >= s.signals.stringParameterCount || !runfiles::hasStringParameterBuffer(s, index))
        return 0;
    if (s.files.initialized != 0 && s.views.runFlagsBlock != nullptr)
        ++s.views.runFlagsBlock[kernel::runflag::kChangeCounter];
    runfiles::setStringParameterText(s, index, text);
    return 1;
}

int fmuMessage(KernelState* component, int type, const char* text) {
    if (component == nullptr) return type;
    // The message goes out with the component as the current instance, and what was current before
    // is put back afterwards. The standalone state is put back by clearing, since it is not an
    // instance that was set.
    KernelState* previous = &kernel::currentKernelState();
    const bool wasStandalone = previous == &kernel::standaloneKernelState();
    kernel::setCurrentKernelState(component);
    kernel::kernelMessage(type, text != nullptr ? text : "");
    if (wasStandalone)
        kernel::clearCurrentKernelState();
    else
        kernel::setCurrentKernelState(previous);
    return type;
}

// The position is the caller's cursor, starting at 0. For a variable, an alias and a variable, the
// first call gives record 0 and leaves 1, the second skips the alias, gives record 2 and leaves 3,
// and the third answers 0. A negative position ends the walk at once.
int fmuNextVariable(KernelState* component, HostVariable* out, int* position) {
    if (component == nullptr || position == nullptr) return 0;
    const int p = nextNonAlias(*component, *position);
    const auto& records = component->signals.records;
    if (p < 0 || p >= static_cast<int>(records.size())) {
        *position = static_cast<int>(records.size());
        return 0;
    }
    fill(*component, records[static_cast<std::size_t>(p)], out);
    *position = p + 1;
    return 1;
}

int fmuNextAlias(KernelState* component, HostVariable* out, const char** aliasName,
                 int* aliasSign, int* position) {
    if (component == nullptr || position == nullptr) return 0;
    const auto& records = component->signals.records;
    // A negative position starts from the first record here, unlike in fmuNextVariable.
    for (int p = std::max(*position, 0); p < static_cast<int>(records.size()); ++p) {
        const auto& rec = records[static_cast<std::size_t>(p)];
        if (rec.category != kernel::kCategoryAlias) continue;
        fillAlias(*component, rec, out, aliasName, aliasSign);
        *position = p + 1;
        return 1;
    }
    *position = static_cast<int>(records.size());
    return 0;
}

int fmuVariableAt(KernelState* component, HostVariable* out, const char** aliasName,
                  int* aliasSign, int* position) {
    if (component == nullptr || position == nullptr) return 0;
    const auto& records = component->signals.records;
    // At the end the position is left as it is; the other two walks set it to the table's size.
    if (*position < 0 || *position >= static_cast<int>(records.size())) return 0;
    const auto& rec = records[static_cast<std::size_t>(*position)];
    if (rec.category == kernel::kCategoryAlias) {
        fillAlias(*component, rec, out, aliasName, aliasSign);
    } else {
        fill(*component, rec, out);
        // A null name tells the caller that this record is a variable of its own; the sign of 1
        // lets both kinds be treated alike.
        if (aliasName != nullptr) *aliasName = nullptr;
        if (aliasSign != nullptr) *aliasSign = 1;
    }
    ++*position;
    return 1;
}

int fmuFindVariable(KernelState* component, const char* name, HostVariable* out) {
    if (component == nullptr || name == nullptr) return 0;
    for (const auto& rec : component->signals.records) {
        // Aliases are passed over, so an alias name is not found here. The comparison is exact,
        // and the first match wins.
        if (rec.category == kernel::kCategoryAlias || rec.name != name) continue;
        fill(*component, rec, out);
        return 1;
    }
    return 0;
}

int fmuNthVariableOfCategory(KernelState* component, int category, int n, HostVariable* out) {
    if (component == nullptr) return 0;
    int seen = 0;
    for (const auto& rec : component->signals.records) {
        if (rec.category == kernel::kCategoryAlias) continue;
        // Each variable passed on the way is written to out, so its content means something only
        // when the answer is 1.
        fill(*component, rec, out);
        if (rec.category == category && seen++ == n) return 1;
    }
    return 0;
}

int fmuCategoryCount(KernelState* component, int category) {
    if (component == nullptr) return 0;
    // The sizes come from the signal table's counts, without walking the records.
    const auto& t = component->signals;
    switch (category) {
        case kVrParameter: return t.parameterCount;
        case kVrState: return t.elementCount[kernel::kSlotX];
        case kVrOutput: return t.elementCount[kernel::kSlotY];
        case kVrInput: return t.elementCount[kernel::kSlotU];
        case kVrAuxiliary: return t.elementCount[kernel::kSlotW];
        default: return 0;
    }
}

const char* fmuNthVariableName(KernelState* component, int category, int n) {
    if (component == nullptr) return nullptr;
    int seen = 0;
    // Counts n from 0 over the variables of the category; asking for the alias category gives
    // null.
    for (const auto& rec : component->signals.records)
        if (rec.category != kernel::kCategoryAlias && rec.category == category && seen++ == n)
            return rec.name.c_str();
    return nullptr;
}

const char* fmuVariableDescriptionAt(KernelState* component, int category, int n, int position) {
    if (component == nullptr) return nullptr;
    const auto& records = component->signals.records;
    // The position is the one an enumeration leaves, one past the record just given: 4 stands for
    // record 3. This saves the search, and a position of 0 or a record of another category falls
    // back to counting.
    if (position > 0 && position <= static_cast<int>(records.size()) &&
        records[static_cast<std::size_t>(position - 1)].category == category)
        return records[static_cast<std::size_t>(position - 1)].description.c_str();
    const kernel::SignalRecord* rec = nthOfCategory(*component, category, n);
    return rec != nullptr ? rec->description.c_str() : nullptr;
}

const char* fmuNthVariableDescription(KernelState* component, int category, int n) {
    if (component == nullptr) return nullptr;
    // Aliases count as a category of their own here, so their descriptions can be asked for, which
    // fmuNthVariableName does not allow for their names.
    const kernel::SignalRecord* rec = nthOfCategory(*component, category, n);
    return rec != nullptr ? rec->description.c_str() : nullptr;
}

}  // namespace fmu
