/*
 * Fills and searches a table of named records for the signals, parameters and aliases of a run.
 * setParameterCounts comes first, then createSignalTable sizes the records and the per-slot index
 * arrays, and the declaration routines append at nextRecord after checking the room left. The
 * fields lastFirst, lastDeclaration and lastCount link a declaration to the calls for constants
 * and flags that follow it. Lookups by name walk the declared records in order and turn a match
 * into slot, 0-based element and sign. releaseSignalTable empties the table again.
 */
#include "kernel/storage/signal_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/instance.h"
#include "kernel/state/signals.h"

namespace kernel {
namespace {

constexpr std::array<int, kSignalSlots> kSlotToCategory = {2, 5, 4, 0, 6, 3, 1};
// Gives the slot back for codes 1 to 6: slot 1 has code 5 above, and entry 5 here is 1. The two
// arrays must be changed together.
constexpr std::array<int, kSignalSlots> kCategoryToSlot = {0, 6, 0, 5, 2, 1, 4};

SignalGroup& table() { return currentGroup<SignalGroup>(); }

// A length of 0 or less means a terminated text, taken whole. A positive length is an upper limit,
// and the search for the terminator stays inside it, so an unterminated buffer is not read past
// its end: "abcdef" with length 3 gives "abc", "ab" with length 3 gives "ab".
std::string textOf(const char* text, int length = 0) {
    if (text == nullptr) return {};
    if (length <= 0) return text;
    const auto n = static_cast<std::size_t>(length);
    const void* end = std::memchr(text, '\0', n);
    return {text, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text)
                                 : n};
}

void reportError(const std::string& text) { kernelMessage(kError, text.c_str()); }
void reportWarning(const std::string& text) { kernelMessage(kWarning, text.c_str()); }

// Callers pass three integers for this format and four for the two below, in the order of the %d
// fields; format and list must change together.
constexpr std::string_view kWrongCounters =
    "Error should never occur. Wrong counters.\ntyp = %d, ndim = %d, idim = %d, name = %s\n";
constexpr std::string_view kWrongArrayCounters =
    "Error should never occur. Wrong counters.\ntyp = %d, ndim = %d, idim = %d, nelem = %d, "
    "name = %s\n";
constexpr std::string_view kWrongParameterCounters =
    "Error should never occur. Wrong counters.\ntyp = %d, npdim = %d, ipdim = %d, nelem = %d, "
    "name = %s\n";

// A counter error of a declaration routine; the name is printed as it stands.
void wrongCounters(const char* routine, std::string_view format, std::initializer_list<int> ints,
                   const char* name) {
    // A string_view must not be built from a null pointer, so a missing name is printed as an
    // empty one.
    const std::string_view texts[] = {name != nullptr ? name : ""};
    formatRoutineMessage(kError, routine, format,
                         MessageValues{{}, std::span<const int>(ints.begin(), ints.size()), texts});
}

// Wide arithmetic: a huge count from the model must not wrap around.
bool tableFull(const SignalGroup& t, int more) {
    return static_cast<long long>(t.nextRecord) + more > static_cast<long long>(t.records.size());
}

// A null dims or a negative ndim leaves no subscripts, and the result is the name followed by
// "()". With dims {2,3}, element 4 of "a" becomes "a(2,2)".
std::string elementName(const char* name, int ndim, const int* dims, int e) {
    if (dims == nullptr || ndim < 0) ndim = 0;
    std::vector<int> sub(static_cast<std::size_t>(ndim));
    elementSubscripts(e, ndim, dims, sub.data());
    return formatSubscripts(name, ndim, sub.data());
}

// Adds one element of slot k (a signal or a parameter) at the next record.
SignalRecord& addSlotElement(SignalGroup& t, int k, std::string name, const char* description,
                             bool owned) {
    // No bounds are tested here. Callers have checked both the record table and the slot's element
    // count; without that the writes below would run past the arrays.
    SignalRecord& rec = t.records[static_cast<std::size_t>(t.nextRecord)];
    rec = SignalRecord{};
    rec.name = std::move(name);
    rec.description = textOf(description);
    rec.nameOwned = owned ? 1 : 0;
    rec.category = static_cast<std::int8_t>(kSlotToCategory[static_cast<std::size_t>(k)]);
    const auto slot = static_cast<std::size_t>(k);
    const auto j = static_cast<std::size_t>(t.declared[slot]);
    // Signals share one numbering that starts at 1 and runs on from slot to slot: with two
    // elements in slot 0, the first of slot 1 gets 3. Parameters count on their own from 0.
    rec.index = k == kSlotParameters ? t.declared[slot] : t.firstIndex[slot] + t.declared[slot];
    t.recordIndex[slot][j] = t.nextRecord;
    // Rows are numbered in declaration order across the slots. Slot 3 has the same category code
    // as Time, so its elements use up no row and keep the 0 set by createSignalTable.
    if (rec.category != kCategoryTime) t.rowIndex[slot][j] = t.storedCounter++;
    // Both counters move last, since the record number and the element position above are taken
    // from their old values.
    ++t.nextRecord;
    ++t.declared[slot];
    return rec;
}

// Adds an alias record at the next record; slot -1 makes it invalid.
void addAlias(SignalGroup& t, std::string name, const char* description, bool owned, int slot,
              int index, int sign) {
    // An alias takes a record but leaves declared and storedCounter alone, so it shifts neither
    // the element numbering nor the rows of later declarations. As in addSlotElement, the caller
    // must have made sure of a free record.
    SignalRecord& rec = t.records[static_cast<std::size_t>(t.nextRecord)];
    rec = SignalRecord{};
    rec.name = std::move(name);
    rec.description = textOf(description);
    rec.nameOwned = owned ? 1 : 0;
    rec.category = kCategoryAlias;
    rec.targetSlot = static_cast<std::int16_t>(slot);
    rec.targetIndex = index;
    // Sign 0 goes with slot -1, so an invalid alias can also be told by its sign.
    rec.sign = static_cast<std::int16_t>(slot < 0 ? 0 : sign);
    ++t.nextRecord;
}

// Target slot of an alias of type 1..maxType whose target elements first..last
// (1-based) must exist; -1 after the warning (none for the silent type).
template <class IndexWarning>
int aliasTargetSlot(const SignalGroup& t, int type, int maxType, const std::string& name,
                    long long first, long long last, IndexWarning indexWarning) {
    if (type < 1 || type > maxType) {
        if (type != kSilentInvalidAliasType) {
            reportWarning(base::formatC("Type (= %d) of alias signal \"%s\" not in range 1..%d\n", type,
                                  name.c_str(), maxType));
        }
        return -1;
    }
    // The limit is the count reserved by createSignalTable, not the number declared so far, so an
    // alias may come before its target. An alias array with offset 1 and three elements arrives as
    // 2..4 and needs a count of at least 4.
    const int count = t.elementCount[static_cast<std::size_t>(type - 1)];
    if (first < 1 || last > count) {
        reportWarning(indexWarning(count));
        return -1;
    }
    return type - 1;
}

// Slot, element and sign of a record, as the lookups answer them.
void recordPosition(const SignalGroup& t, const SignalRecord& rec, int* slot, int* index,
                    int* sign) {
    // The target was resolved when the alias was declared, so one step is enough and there is no
    // chain to follow.
    if (rec.category == kCategoryAlias) {
        *slot = rec.targetSlot;
        *index = rec.targetSlot < 0 ? -1 : rec.targetIndex;
        if (sign != nullptr) *sign = rec.sign;
        return;
    }
    // For categories with a slot, the subtraction below undoes the shared numbering: a record
    // index of 4 in a slot whose firstIndex is 3 is element 1.
    const int k = categorySlot(rec.category);
    // A string parameter has no slot; it must not index the slot table.
    if (k < 0) {
        *slot = -1;
        *index = -1;
        // The sign is left as the caller had it, which is why signalInfo presets its own to 1.
        return;
    }
    *slot = k;
    *index = rec.index - t.firstIndex[static_cast<std::size_t>(k)];
    if (sign != nullptr) *sign = 1;
}

const char* slotElementName(int k, int i) {
    const SignalGroup& t = table();
    const auto slot = static_cast<std::size_t>(k);
    // Tested against the elements declared, not those reserved: entries of recordIndex beyond that
    // still hold 0 and would give the name of record 0.
    if (i < 0 || i >= t.declared[slot]) return nullptr;
    const int r = t.recordIndex[slot][static_cast<std::size_t>(i)];
    return t.records[static_cast<std::size_t>(r)].name.c_str();
}

// Names of all records of the given categories, group after group.
std::unique_ptr<const char*[]> namesOfCategories(std::initializer_list<int> categories) {
    // One pass counts the matches to size the array, then one pass per category fills it. The
    // names thus follow the order of the category list, and the declaration order within each
    // category.
    const SignalGroup& t = table();
    std::size_t n = 0;
    for (int r = 0; r < t.nextRecord; ++r) {
        const int c = t.records[static_cast<std::size_t>(r)].category;
        if (std::find(categories.begin(), categories.end(), c) != categories.end()) ++n;
    }
    // The nothrow form returns null instead of throwing. At least one entry is requested, so a
    // null result means lack of memory and not an empty selection.
    std::unique_ptr<const char*[]> names(new (std::nothrow) const char*[std::max<std::size_t>(n, 1)]);
    if (!names) return names;
    // This stays in place when nothing matches. Otherwise it is overwritten and the array has no
    // end mark, so the caller must know the count from elsewhere.
    names[0] = nullptr;
    std::size_t j = 0;
    for (int c : categories) {
        for (int r = 0; r < t.nextRecord; ++r) {
            const SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
            if (rec.category == c) names[j++] = rec.name.c_str();
        }
    }
    return names;
}

void lastDeclarationIs(SignalGroup& t, int first, int slot, int count) {
    // A count of 0 leaves no records for the flag calls to touch, and markLastConstant decides by
    // the slot whether marking is possible.
    t.lastFirst = first;
    t.lastDeclaration = slot;
    t.lastCount = count;
}

}  // namespace

void elementSubscripts(int e, int ndim, const int* dims, int* sub) {
    if (dims == nullptr || sub == nullptr) return;
    // With dims {2,3} and e = 4, r starts at 3. The first step gives 3 % 2 + 1 = 2 and leaves 1,
    // the second gives 1 % 3 + 1 = 2.
    int r = e - 1;
    for (int d = 0; d < ndim; ++d) {
        // A dimension below 1 would divide by zero; it takes the whole rest.
        if (dims[d] < 1) {
            // With dims {0,3} and e = 5 the subscripts are 5 and 1, since nothing is left for the
            // later dimensions.
            sub[d] = r + 1;
            r = 0;
            continue;
        }
        sub[d] = r % dims[d] + 1;
        r /= dims[d];
    }
}

std::string formatSubscripts(const char* name, int ndim, const int* sub) {
    std::string s = textOf(name);
    s += '(';
    // Testing sub in the loop condition makes a null array print as "name()".
    for (int d = 0; sub != nullptr && d < ndim; ++d) {
        if (d > 0) s += ',';
        s += std::to_string(sub[d]);
    }
    s += ')';
    return s;
}

// Hands over this object instead of going through table(), so the destruction does not depend on
// which group is current.
SignalGroup::~SignalGroup() { detail::destroyResultTrajectory(*this); }

int slotCategory(int slot) {
    return slot >= 0 && slot < kSignalSlots ? kSlotToCategory[static_cast<std::size_t>(slot)] : -1;
}

int categorySlot(int category) {
    return category >= 0 && category < kSignalSlots
               ? kCategoryToSlot[static_cast<std::size_t>(category)]
               : -1;
}

void setParameterCounts(int realCount, int integerCount, int logicalCount, int stringCount) {
    SignalGroup& t = table();
    t.parameterCount = realCount + integerCount + logicalCount;
    t.stringParameterCount = stringCount;
}

void createSignalTable(int total, const int counts[kSignalSlots], int* ierr) {
    SignalGroup& t = table();
    if (ierr != nullptr) *ierr = 0;
    // Held in locals across the release of an earlier table and written back once the new one
    // stands.
    const int parameterCount = t.parameterCount;
    const int stringCount = t.stringParameterCount;
    // A table built before is released, not leaked.
    if (!t.records.empty() || t.resultTrajectory != nullptr) releaseSignalTable();
    // counts holds the six signal slots and then the aliases. A total of 8 with 3 aliases, 4
    // parameters and 1 string parameter gives 8 - 3 + 4 + 1 = 10 other records and a table of 13.
    t.aliasCount = counts != nullptr ? counts[kSignalSlots - 1] : 0;
    // Summed wide: counts near INT_MAX are refused, not wrapped.
    const long long nonAlias =
        static_cast<long long>(total) - t.aliasCount + parameterCount + stringCount;
    // Becomes the number that would follow the last signal in the shared numbering. It is checked
    // on its own because total and counts come separately from the caller and need not agree.
    long long firstAfter = 1;
    for (int k = 0; counts != nullptr && k < kSignalSlots - 1; ++k) firstAfter += counts[k];
    if (nonAlias + t.aliasCount > INT_MAX || firstAfter > INT_MAX) {
        reportError(base::formatC("Too many signal elements (%lld records); at most %d.\n",
                            std::max(nonAlias + t.aliasCount, firstAfter - 1), INT_MAX));
        t.aliasCount = 0;
        if (ierr != nullptr) *ierr = 1;
        return;
    }
    t.nonAliasCount = static_cast<int>(nonAlias);
    const int sum = t.nonAliasCount + t.aliasCount;
    if (counts == nullptr || sum <= 0) {
        reportError("No signal elements defined.\n");
        if (ierr != nullptr) *ierr = 1;
        return;
    }
    for (int k = 0; k < kSignalSlots - 1; ++k) {
        // A negative count would carve the index arrays out of range.
        if (counts[k] < 0) {
            reportError("No signal elements defined.\n");
            if (ierr != nullptr) *ierr = 1;
            return;
        }
    }
    try {
        t.records.assign(static_cast<std::size_t>(sum), SignalRecord{});
        int first = 1;
        for (int k = 0; k < kSignalSlots; ++k) {
            const auto slot = static_cast<std::size_t>(k);
            // The last entry of counts is the alias number, so the size of the parameter slot
            // comes from setParameterCounts instead.
            const int count = k < kSignalSlots - 1 ? counts[k] : std::max(parameterCount, 0);
            t.elementCount[slot] = count;
            t.declared[slot] = 0;
            if (k == kSignalSlots - 1) {
                t.firstIndex[slot] = 0;
            } else {
                // Counts of 2, 1 and 1 for the first three slots give the first numbers 1, 3 and
                // 4.
                t.firstIndex[slot] = first;
                first += count;
            }
            t.recordIndex[slot].assign(static_cast<std::size_t>(count), 0);
            t.rowIndex[slot].assign(static_cast<std::size_t>(count), 0);
        }
    } catch (const std::bad_alloc&) {
        reportError("Not enough storage in order to store all the signal names\n");
        // Some vectors may already have their new size when the allocation fails; the release
        // empties them, so that no half-built table is left.
        releaseSignalTable();
        if (ierr != nullptr) *ierr = 1;
        return;
    }
    if (!detail::createResultTrajectory()) {
        reportError("Not enough storage in order to store all the signal names\n");
        releaseSignalTable();
        if (ierr != nullptr) *ierr = 1;
        return;
    }
    t.parameterCount = parameterCount;
    t.stringParameterCount = stringCount;
    t.stringParametersDeclared = 0;
    // The sum was found to be above 0, so record 0 exists. Declarations start behind it at record
    // 1.
    SignalRecord& time = t.records[0];
    time.name = "Time";
    time.description = "Time in [s]";
    t.nextRecord = 1;
    t.storedCounter = 0;
    // Slot -1 lies outside the range that markLastConstant accepts, so a call before the first
    // declaration ends in the warning.
    lastDeclarationIs(t, 0, -1, 0);
}

void releaseSignalTable() {
    SignalGroup& t = table();
    // The detaching has to come before the deletion: names, descriptions and dataInfo belong to
    // the group, and the trajectory must not free them as well.
    clearResultInfo();
    deleteResultTrajectory();
    // The initial-value names point into the records.
    freeInitialTable();
    t.records = {};
    t.resultNames = {};
    t.resultDescriptions = {};
    t.dataInfo = {};
    t.resultIndex = {};
    t.resultColumns = 0;
    // The vectors named for the constants belong to the run that ends here.
    t.values = ResultValueViews{};
    for (int k = 0; k < kSignalSlots; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        t.recordIndex[slot] = {};
        t.rowIndex[slot] = {};
        // With declared back at 0, slotElementName answers null for every index.
        t.declared[slot] = 0;
        t.elementCount[slot] = 0;
        t.firstIndex[slot] = 0;
    }
    // The lookups loop up to nextRecord, so from here on they find nothing, and signalCount gives
    // 0 until a new table is built.
    t.nextRecord = 0;
    t.storedCounter = 0;
    t.stringParametersDeclared = 0;
    lastDeclarationIs(t, 0, -1, 0);
}

int releaseParameterEntries() { return 0; }

void aadcs_s__(const char* name, const char* description, const int* type, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    const int ty = type != nullptr ? *type : 0;
    const int k = ty - 1;
    // The type number is slot + 1. Type 7, the parameters, is refused here because parameters have
    // their own declaration routines.
    if (k < 0 || k >= kSignalSlots - 1) {
        wrongCounters("aadcs_s__", kWrongCounters, {ty, 0, 0}, name);
        *ierr = 1;
        return;
    }
    const auto slot = static_cast<std::size_t>(k);
    // Two limits apply: the slot count guards recordIndex and rowIndex, while tableFull guards the
    // records, which aliases and string parameters use up too.
    if (t.declared[slot] >= t.elementCount[slot] || tableFull(t, 1)) {
        wrongCounters("aadcs_s__", kWrongCounters, {ty, t.elementCount[slot], t.declared[slot]},
                      name);
        *ierr = 1;
        return;
    }
    // Must run before the element is added, while nextRecord is still the number of the first new
    // record.
    lastDeclarationIs(t, t.nextRecord, k, 1);
    addSlotElement(t, k, textOf(name), description, false);
}

void declareSignalArray(const char* name, const char* description, int type, int ndim,
                        const int* dims, int nelem, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    const int k = type - 1;
    const bool badType = k < 0 || k >= kSignalSlots - 1;
    // A bad type borrows slot 0 just to keep the index valid; count and declared are then set to 0
    // for the message.
    const auto slot = static_cast<std::size_t>(badType ? 0 : k);
    const int count = badType ? 0 : t.elementCount[slot];
    const int declared = badType ? 0 : t.declared[slot];
    // The whole array is checked before the first element is added, so a refusal leaves the table
    // as it was. The sum is formed wide, since a large nelem could overflow an int.
    if (badType || nelem < 0 || static_cast<long long>(declared) + nelem > count ||
        tableFull(t, nelem)) {
        wrongCounters("aadcs_s__", kWrongArrayCounters, {type, count, declared, nelem}, name);
        *ierr = 1;
        return;
    }
    lastDeclarationIs(t, t.nextRecord, k, nelem);
    for (int e = 1; e <= nelem; ++e) {
        // nelem alone decides how many records are made; dims serves only to form the names and is
        // not compared with it.
        addSlotElement(t, k, elementName(name, ndim, dims, e), description, true);
    }
}

void aadcs_sa__(const char* name, const char* description, const int* type, const int* index,
                const std::int16_t* sign, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    if (tableFull(t, 1)) {
        wrongCounters("aadcs_sa__", kWrongCounters,
                      {7, static_cast<int>(t.records.size()), t.nextRecord}, name);
        *ierr = 1;
        return;
    }
    const int ty = type != nullptr ? *type : 0;
    const int idx = index != nullptr ? *index : 0;
    std::string aliasName = textOf(name);
    // Type 7 is allowed here, so a scalar alias can refer to a parameter. A null index arrives as
    // 0, fails the range test and gives an invalid alias.
    const int slot = aliasTargetSlot(t, ty, 7, aliasName, idx, idx, [&](int count) {
        return base::formatC("Index (= %d) of alias signal \"%s\" is not in\nrange 1..%d\n", idx,
                       aliasName.c_str(), count);
    });
    // The slot of the last declaration is left unchanged. Flag calls therefore reach the alias
    // record, while markLastConstant still goes by the earlier slot and passes the alias over.
    t.lastFirst = t.nextRecord;
    t.lastCount = 1;
    // The caller's index is 1-based and the stored one 0-based. The name may be moved away now,
    // because the warning text that refers to it has already been built if it was needed.
    addAlias(t, std::move(aliasName), description, false, slot, slot < 0 ? -1 : idx - 1,
             sign != nullptr ? *sign : 1);
}

void declareAliasArray(const char* name, const char* description, int type, int ndim,
                       const int* dims, int nelem, int offset, int sign, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    if (nelem < 0 || tableFull(t, nelem)) {
        wrongCounters("aadcs_sa__", kWrongArrayCounters,
                      {7, static_cast<int>(t.records.size()), t.nextRecord, nelem}, name);
        *ierr = 1;
        return;
    }
    const std::string base = textOf(name);
    const long long last = static_cast<long long>(offset) + nelem;
    // The range is tested once for the whole array, so its aliases are either all valid or all
    // invalid. Offset 2 with three elements tests 3..5 and then stores the targets 2, 3 and 4.
    const int slot = aliasTargetSlot(t, type, 6, base, static_cast<long long>(offset) + 1, last,
                                     [&](int count) {
                                         return base::formatC("Index (= %d..%lld) of alias signal "
                                                        "\"%s\" not in\nrange 1..%d\n",
                                                        offset, last, base.c_str(), count);
                                     });
    for (int e = 1; e <= nelem; ++e) {
        addAlias(t, elementName(name, ndim, dims, e), description, true, slot,
                 slot < 0 ? -1 : offset + e - 1, sign);
    }
}

void declareAliasByName(const char* name, const char* description, const char* targetName,
                        int sign, int* ierr, int nameLength, int descriptionLength) {
    if (ierr == nullptr) return;
    const SignalGroup& t = table();
    const std::string aliasName = textOf(name, nameLength);
    const std::string aliasDescription = textOf(description, descriptionLength);
    const std::string target = textOf(targetName);
    // Stays in place when no record matches. aadcs_sa__ then makes an invalid alias without a
    // range warning, and the unknown name below is the one message.
    int type = kSilentInvalidAliasType;
    int index = 0;
    for (int r = 0; r < t.nextRecord; ++r) {
        const SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
        // String parameters have no slot an alias could refer to.
        if (rec.category == kCategoryAlias || rec.category == kCategoryStringParameter) continue;
        // The comparison is exact, blanks included, and sees just the records declared so far:
        // unlike an alias by number, an alias by name needs its target declared first.
        if (rec.name != target) continue;
        const int k = categorySlot(rec.category);
        // Turns the record back into the 1-based numbers that aadcs_sa__ expects: record index 4
        // in slot 1 with firstIndex 3 gives type 2 and index 2.
        type = k + 1;
        index = rec.index - t.firstIndex[static_cast<std::size_t>(k)] + 1;
        break;
    }
    if (type == kSilentInvalidAliasType) {
        reportWarning(base::formatC("Reference name \"%s\" for alias \"%s\" is unknown.\n",
                              target.c_str(), aliasName.c_str()));
    }
    const auto s = static_cast<std::int16_t>(sign);
    // The check for a free record and the setting of ierr are left to this call.
    aadcs_sa__(aliasName.c_str(), aliasDescription.c_str(), &type, &index, &s, ierr);
}

namespace {

// Kind of a parameter type: 3 DOUBLE real, 1 INTEGER integer, -1 LOGICAL
// Boolean; -1 for any other type.
int parameterKind(int type) {
    // The results 0, 1 and 2 are the values under kFlagKindMask, so a caller can store them
    // directly as flags. The -1 accepted as a type has nothing to do with the -1 returned for an
    // unknown one.
    switch (type) {
        case 3: return 0;
        case 1: return 2;
        case -1: return 1;
        default: return -1;
    }
}

constexpr const char* kTooManyParameters = "Error should never occur, too many parameters.\n";
constexpr const char* kTooManyForParameters =
    "Error should never occur, too many of something detected for parameters\n";
constexpr const char* kWrongParameterType =
    "Error should never occur, typ information of parameter is wrong.\n";

}  // namespace

void declareScalarParameter(const char* name, const char* description, int type, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    // Until it succeeds the declaration has no records, so flag calls touch none.
    lastDeclarationIs(t, -1, kSlotParameters, 0);
    const auto slot = static_cast<std::size_t>(kSlotParameters);
    const char* failure = nullptr;
    // The tests run in this order and the first that fails supplies the message; no record has
    // been touched at that point.
    if (t.declared[slot] >= t.elementCount[slot]) {
        failure = kTooManyParameters;
    } else if (tableFull(t, 1)) {
        failure = kTooManyForParameters;
    } else if (parameterKind(type) < 0) {
        failure = kWrongParameterType;
    }
    if (failure != nullptr) {
        reportError(failure);
        *ierr = 1;
        return;
    }
    lastDeclarationIs(t, t.nextRecord, kSlotParameters, 1);
    SignalRecord& rec = addSlotElement(t, kSlotParameters, textOf(name), description, false);
    // This sets the whole flags word. A later setLastParameterFlags replaces it, so the value
    // given there must carry the kind bits again.
    rec.flags = parameterKind(type);
    rec.constantMark = 1;
}

void aadcp_s__(const char* name, const char* description, int type, int ndim, const int* dims,
               int nelem, int* ierr) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    // Until it succeeds the declaration has no records, so flag calls touch none.
    lastDeclarationIs(t, -1, kSlotParameters, 0);
    const auto slot = static_cast<std::size_t>(kSlotParameters);
    if (parameterKind(type) < 0) {
        reportError(kWrongParameterType);
        *ierr = 1;
        return;
    }
    // A negative nelem counts as 0 here: the test passes, the loop below does not run and ierr
    // stays 0. declareSignalArray refuses such a value instead.
    const int count = std::max(nelem, 0);
    if (static_cast<long long>(t.declared[slot]) + count > t.elementCount[slot] ||
        tableFull(t, count)) {
        wrongCounters("aadcp_s__", kWrongParameterCounters,
                      {type, t.elementCount[slot], t.declared[slot], nelem}, name);
        *ierr = 1;
        return;
    }
    lastDeclarationIs(t, t.nextRecord, kSlotParameters, nelem);
    for (int e = 1; e <= nelem; ++e) {
        SignalRecord& rec =
            addSlotElement(t, kSlotParameters, elementName(name, ndim, dims, e), description, true);
        rec.constantMark = 1;
    }
}

void declareStringParameter(const char* name, const char* description, int* ierr,
                            int nameLength) {
    if (ierr == nullptr) return;
    *ierr = 0;
    SignalGroup& t = table();
    lastDeclarationIs(t, -1, kSlotX, 0);  // no records until it succeeds
    const char* failure = nullptr;
    // String parameters have a limit and a counter of their own, as elementCount and declared of
    // the parameter slot do not include them.
    if (t.stringParametersDeclared >= t.stringParameterCount) {
        failure = kTooManyParameters;
    } else if (tableFull(t, 1)) {
        failure = kTooManyForParameters;
    }
    if (failure != nullptr) {
        reportError(failure);
        *ierr = 1;
        return;
    }
    // Written directly and not through addSlotElement, which would need a slot and would enter the
    // record in that slot's index arrays.
    SignalRecord& rec = t.records[static_cast<std::size_t>(t.nextRecord)];
    rec = SignalRecord{};
    rec.name = textOf(name, nameLength);
    rec.description = textOf(description);
    rec.flags = kStringParameterFlags;
    rec.category = kCategoryStringParameter;
    rec.constantMark = 1;
    // Counts the string parameters alone, from 0, and must be read before the counter moves on.
    rec.index = t.stringParametersDeclared;
    // Slot X stands in because a string parameter has none. It lies outside the range U to W, so
    // markLastConstant answers with its warning.
    lastDeclarationIs(t, t.nextRecord, kSlotX, 1);
    ++t.stringParametersDeclared;
    ++t.storedCounter;  // an initial-value row, but no slot element
    ++t.nextRecord;
}

void markLastConstant(double value, int* ierr) {
    if (ierr != nullptr) *ierr = 0;
    SignalGroup& t = table();
    const int slot = t.lastDeclaration;
    // This covers slots 1 to 4. States, derivatives, parameters and the -1 of a fresh table go on
    // to the warning.
    if (slot >= kSlotU && slot <= kSlotW) {
        for (int r = t.lastFirst; r < t.lastFirst + t.lastCount && r < t.nextRecord; ++r) {
            if (r < 0) continue;
            SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
            // An alias declared since then keeps its target; only signals are marked.
            if (rec.category != kCategoryAlias) rec.constantMark = 1;
        }
        return;
    }
    // After a refused declaration there is no first record: the name is empty.
    const bool named = t.lastFirst >= 0 && t.lastFirst < t.nextRecord;
    const std::string name = named ? t.records[static_cast<std::size_t>(t.lastFirst)].name : "";
    reportWarning(base::formatC("Function \"blo3co\" in DSblock is called to define a\nstate or state "
                          "derivative constant (\"%s=%e\").\nThis is not possible.\n",
                          name.c_str(), value));
}

void setLastSignalFlags(int value) {
    // A value of 0 or below leaves the flags as they are, so this call cannot clear them.
    if (value <= 0) return;
    SignalGroup& t = table();
    for (int r = t.lastFirst; r < t.lastFirst + t.lastCount && r < t.nextRecord; ++r) {
        // The word is replaced, not combined: kind bits set before are lost unless value contains
        // them. Alias records in the range are changed as well.
        if (r >= 0) t.records[static_cast<std::size_t>(r)].flags = value;
    }
}

// One routine serves both, because parameter declarations record their range in the same fields as
// signals do.
void setLastParameterFlags(int value) { setLastSignalFlags(value); }

// Blanks are skipped on both sides before each character is compared, so "a(1, 2)" equals
// "a(1,2)", and trailing blanks do not matter. Upper and lower case differ, and tabs are not
// skipped. The skipping stops at the terminator, so neither text is read past its end.
int namesEqualIgnoringBlanks(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    for (;;) {
        while (*a == ' ') ++a;
        while (*b == ' ') ++b;
        if (*a != *b) return 0;
        if (*a == '\0') return 1;
        ++a;
        ++b;
    }
}

void findSignal(const char* name, int* slot, int* index, int* sign) {
    if (slot == nullptr || index == nullptr) return;
    *slot = -1;
    *index = -1;
    if (name == nullptr) return;
    const SignalGroup& t = table();
    for (int r = 0; r < t.nextRecord; ++r) {
        const SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
        // Records with an empty name are passed over; otherwise a search text of nothing but
        // blanks would match them.
        if (rec.name.empty() || namesEqualIgnoringBlanks(rec.name.c_str(), name) == 0) continue;
        recordPosition(t, rec, slot, index, sign);
        return;
    }
}

void findSignalExact(const char* name, int* slot, int* index) {
    if (slot == nullptr || index == nullptr) return;
    *slot = -1;
    *index = -1;
    if (name == nullptr) return;
    const SignalGroup& t = table();
    for (int r = 0; r < t.nextRecord; ++r) {
        const SignalRecord& rec = t.records[static_cast<std::size_t>(r)];
        // Passing over aliases lets the search go on to a later record of the same name that holds
        // the quantity itself.
        if (rec.category == kCategoryAlias || rec.name.empty() || rec.name != name) continue;
        recordPosition(t, rec, slot, index, nullptr);
        return;
    }
}

int signalCount() { return table().nextRecord; }

int signalInfo(int i, const char** name, int* slot, int* stored, int* index, int* kind,
               int* sign) {
    const SignalGroup& t = table();
    if (i < 0 || i >= t.nextRecord) return -1;
    const SignalRecord& rec = t.records[static_cast<std::size_t>(i)];
    // These presets matter for a record without a slot: recordPosition then leaves the sign alone,
    // and 1 is answered.
    int s = -1;
    int idx = -1;
    int sg = 1;
    recordPosition(t, rec, &s, &idx, &sg);
    if (name != nullptr) *name = rec.name.c_str();
    if (slot != nullptr) *slot = s;
    if (index != nullptr) *index = idx;
    if (sign != nullptr) *sign = sg;
    // The test is on the category code alone, so an alias answers 1 even when its target is in
    // slot 3.
    if (stored != nullptr) *stored = rec.category != kCategoryTime ? 1 : 0;
    const int k = rec.flags & kFlagKindMask;
    if (kind != nullptr) *kind = k;
    return k;
}

std::unique_ptr<const char*[]> parameterNames() {
    // String parameters have a category of their own and are not in this list.
    return namesOfCategories({kCategoryParameter});
}

std::unique_ptr<const char*[]> outputNames() {
    return namesOfCategories({kCategoryState, kCategoryInput, kCategoryOutput});
}

const char* stateName(int i) { return slotElementName(kSlotX, i); }
const char* inputName(int i) { return slotElementName(kSlotU, i); }
const char* outputName(int i) { return slotElementName(kSlotY, i); }
const char* auxiliaryName(int i) { return slotElementName(kSlotW, i); }
// This is the number reserved when the table was built, so inputName can still give null for an
// index below it while declarations are under way.
int inputCount() { return table().elementCount[kSlotU]; }

const char* const* resultRowNames(int* count) {
    const SignalGroup& t = table();
    // The count is set even when there are no names and null is returned, so callers should test
    // the pointer too.
    if (count != nullptr) *count = t.resultColumns;
    return t.resultNames.empty() ? nullptr : t.resultNames.data();
}

}  // namespace kernel
