// Signal definitions: the model names its states, inputs, outputs, indicator
// signals, auxiliaries, derivatives and aliases while its blockB runs; each
// definition is checked against the announced counts and declared into the
// signal table. The first failure sets the error flag and blocks the rest.

#include "kernel/dsblock/dsblock_signals.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/instance.h"
#include "kernel/storage/signal_table.h"

namespace kernel {

namespace {

// Rank 0 stands for a scalar, so define accepts ranks 0 to 6.
constexpr int kMaxNdim = 6;
// Categories are 1-based, so aliases use slot 6 of the count arrays, after X, U, Y, Z, W and D in
// slots 0 to 5.
constexpr int kAliasCategory = 7;

// Fetches the counts from the current kernel instance on each call, so the definition steps share
// their state through that instance and not through file-level variables.
SignalDefinitionGroup& group() {
    return currentGroup<DimensionGroup>().definitions.signalDefinitions;
}

// The span points into the initializer list's temporary array, which lives only until the calling
// statement ends; it must not be kept beyond this call.
void usageError(int number, std::initializer_list<int> ints,
                std::initializer_list<std::string_view> texts) {
    detail::usageMessage(kError, number, std::span<const int>(ints.begin(), ints.size()), {},
                         texts);
}

// Takes the 1-based category, so g = 1 gives the first letter. The view is one character long and
// not NUL-terminated.
std::string_view letter(int g) { return std::string_view(kSignalLetters + g - 1, 1); }

// A text of the model as the signal table takes it: NUL-terminated, or null.
struct TableText {
    // Owns the copy that get() points into, so a TableText must outlive the table call that
    // receives the pointer.
    std::string text;
    // Keeps a null argument distinct from a blank one: null stays null in get(), while a blank
    // text becomes a valid string.
    bool present = false;
    TableText(const char* t, int length) : text(base::readPadded(t, length)), present(t != nullptr) {}
    const char* get() const { return present ? text.c_str() : nullptr; }
};

// What a definition declares besides its name, description and dimensions.
struct AliasTarget {
    // Null pointers mean "not given"; for a missing sign define takes 1.
    const int* type = nullptr;
    const int* index = nullptr;  // 1-based, or the 0-based offset of an array alias
    const int* sign = nullptr;
    // When set, it takes precedence over type and index, which define then does not read.
    const char* name = nullptr;  // by name
    int nameLength = 0;
    bool zeroBased = false;  // the index is an array alias's offset
};

// Checks rank, dimensions, signal count and element count in that order, then books the counts
// and, in mode -1 only, writes the table entry. Each refused check returns before the counts
// change. For the alias category the caller must pass a non-null alias.
void define(int g, const SignalArgs& a, int ndim, const int* dims, const AliasTarget* alias) {
    SignalDefinitionGroup& s = group();
    // After a first failure later definitions are dropped silently, so one mistake does not set
    // off a chain of follow-up messages.
    if (s.errorFlag != 0) return;
    const std::string_view name = base::readPadded(a.name, a.nameLength);
    if (ndim < 0 || ndim > kMaxNdim) {
        usageError(1045, {ndim}, {letter(g), name});
        s.errorFlag = 1;
        return;
    }
    // A scalar keeps this 1; dimensions {3, 4} give 12. Both factors stay within the int range at
    // each step, so the 64-bit product cannot overflow before it is capped.
    std::int64_t nelem = 1;
    for (int i = 0; i < ndim; ++i) {
        // A missing dimension array reads as 0 and is refused below as an invalid dimension.
        const int d = dims != nullptr ? dims[i] : 0;
        if (d < 1) {
            usageError(1046, {i + 1, d}, {letter(g), name});
            s.errorFlag = 1;
            return;
        }
        // Past the int range the count can only exceed what was announced.
        nelem = std::min<std::int64_t>(nelem * d, std::numeric_limits<int>::max());
    }
    const int k = g - 1;
    // Equality is enough because the count grows by one per definition and stops here. With 0
    // signals announced, the first definition is already refused.
    if (s.signalsDefined[k] == s.signalsAnnounced[k]) {
        usageError(1047, {s.signalsAnnounced[k]}, {letter(g), name});
        s.errorFlag = 1;
        return;
    }
    // The sum is formed in 64 bits, so a capped nelem cannot wrap it. With 8 elements announced
    // and 5 defined, an array of 3 still fits and one of 4 is refused.
    if (s.elementsDefined[k] + nelem > s.elementsAnnounced[k]) {
        usageError(1048, {s.elementsDefined[k]}, {name});
        s.errorFlag = 1;
        return;
    }
    s.signalsDefined[k] += 1;
    // The narrowing loses nothing, since the check above bounds the new total by an announced int.
    s.elementsDefined[k] += static_cast<int>(nelem);
    // In mode 0 a definition is only checked and counted; there is no table to write to.
    if (s.mode != -1) return;

    const TableText n(a.name, a.nameLength);
    const TableText desc(a.description, a.descriptionLength);
    const int count = static_cast<int>(nelem);
    int ierr = 0;
    // An alias takes one of three forms: by target name, as an array with an offset, or as a
    // scalar with an index.
    if (g == kAliasCategory) {
        const int sign = alias->sign != nullptr ? *alias->sign : 1;
        if (alias->name != nullptr) {
            const TableText target(alias->name, alias->nameLength);
            declareAliasByName(n.get(), desc.get(), target.get(), sign, &ierr, 0, 0);
        } else if (ndim > 0) {
            // The offset is handed over 0-based as given; only the scalar form below converts it.
            declareAliasArray(n.get(), desc.get(), alias->type != nullptr ? *alias->type : 0,
                              ndim, dims, count, alias->index != nullptr ? *alias->index : 0,
                              sign, &ierr);
        } else {
            // A scalar array alias carries a 0-based offset; the scalar form a 1-based index.
            // Computed wide: an offset of INT_MAX stays out of range instead of
            // wrapping; no table reaches INT_MAX elements, so the saturated index
            // is refused as out of range like any other.
            const int given = alias->index != nullptr ? *alias->index : 0;
            // An array alias of rank 0 with offset 4 becomes index 5, while a scalar alias with
            // index 5 stays 5.
            const long long wide = alias->zeroBased ? given + 1LL : given;
            const int index = static_cast<int>(std::min<long long>(wide, INT_MAX));
            // The scalar entry takes the sign by address as a 16-bit integer, so it needs a local
            // of that type.
            const auto sign16 = static_cast<std::int16_t>(sign);
            aadcs_sa__(n.get(), desc.get(), alias->type, &index, &sign16, &ierr);
        }
    } else if (ndim > 0) {
        declareSignalArray(n.get(), desc.get(), g, ndim, dims, count, &ierr);
    } else {
        aadcs_s__(n.get(), desc.get(), &g, &ierr);
    }
    // The counts booked above are not taken back when the table refuses the entry; the flag blocks
    // further definitions and makes the final check fail anyway.
    if (ierr != 0) s.errorFlag = 1;
}

// Can be called repeatedly: clearing tableCreated makes a second call do nothing to the table. The
// counts and the mode stay as they are.
void releaseSignals() {
    SignalDefinitionGroup& s = group();
    if (s.mode == -1 && s.tableCreated != 0) releaseSignalTable();
    s.tableCreated = 0;
}

// Both arrays must hold kSignalCategories entries in the order X, U, Y, Z, W, D, A. On failure the
// error flag is set along with ierr, so definitions made afterwards are ignored.
void initSignals(const int* signals, const int* elements, const int* mode, int* ierr) {
    // A table of an earlier initialisation would otherwise outlive its counts.
    releaseSignals();
    SignalDefinitionGroup& s = group();
    // Must follow the release, which still needs the old mode and tableCreated to know whether
    // there is a table to free.
    s = SignalDefinitionGroup{};
    *ierr = 0;
    s.mode = *mode;
    // The totals are summed wide: announced counts near INT_MAX are refused,
    // not wrapped.
    long long totalSignals = 1;
    // Both totals start at 1, one more than announced: 3 announced elements give a total of 4. The
    // message below subtracts it again.
    long long totalElements = 1;
    for (int k = 0; k < kSignalCategories; ++k) {
        s.signalsAnnounced[k] = signals[k];
        s.elementsAnnounced[k] = elements[k];
        totalSignals += signals[k];
        totalElements += elements[k];
    }
    if (totalSignals > INT_MAX || totalElements > INT_MAX) {
        char text[160];
        base::sprintfC(text, sizeof text,
                 "DSblock signal definitions: %lld signals and %lld elements announced; at "
                 "most %d of each.\n",
                 totalSignals - 1, totalElements - 1, INT_MAX - 1);
        kernelMessage(kError, text);
        *ierr = 1;
        s.errorFlag = 1;
        return;
    }
    s.totalSignals = static_cast<int>(totalSignals);
    s.totalElements = static_cast<int>(totalElements);
    // Running sums over the first six categories, aliases left out: 2 X, 1 U and 3 Y signals give
    // 2, 3 and 6 in the first three slots.
    long long sum = 0;
    for (int k = 0; k < 6; ++k) {
        sum += signals[k];
        s.cumulativeSignals[k] = static_cast<int>(sum);
    }
    // Mode 0 is complete here: the counts are ready and no table is created.
    if (s.mode == 0) return;
    if (s.mode == -1) {
        // Set before the creation is tried, so that a later release also covers a table whose
        // creation failed.
        s.tableCreated = 1;
        createSignalTable(s.totalElements, elements, ierr);
        if (*ierr != 0) {
            *ierr = 1;
            // Without the flag, definitions would go on to write into a table that could not be
            // created.
            s.errorFlag = 1;
        }
        return;
    }
    // The description storage needs a character storage this kernel does not keep.
    char text[120];
    base::sprintfC(text, sizeof text,
             "DSblock signal definitions: mode %d is not supported (0 or -1 required).\n",
             s.mode);
    kernelMessage(kError, text);
    *ierr = 1;
    s.errorFlag = 1;
}

// Demands that the announced counts are met exactly. Since define already refuses any excess, what
// shows up here is a shortfall. An earlier failure is passed on through ierr without a second
// message.
void checkSignals(int* ierr) {
    const SignalDefinitionGroup& s = group();
    *ierr = s.errorFlag;
    if (s.errorFlag != 0) return;
    // Covers X, U, Y, Z and W. Derivatives and aliases may stay below their announced counts;
    // define still enforces their upper limit.
    for (int g = 1; g <= 5; ++g) {
        const int k = g - 1;
        if (s.signalsDefined[k] != s.signalsAnnounced[k]) {
            usageError(1051, {s.signalsDefined[k], s.signalsAnnounced[k]}, {letter(g)});
            *ierr = 1;
            return;
        }
        // The number of signals can match while elements are short: one announced signal of 4
        // elements, defined as a vector of 3, fails here.
        if (s.elementsDefined[k] != s.elementsAnnounced[k]) {
            usageError(1052, {s.elementsDefined[k], s.elementsAnnounced[k]}, {letter(g)});
            *ierr = 1;
            return;
        }
    }
}

// The category of the scalar and array entries by selector; 0 for the others.
int categoryOf(int selector) {
    // Real categories start at 1, which leaves 0 free to mean "not handled here". The alias
    // selectors also give 0, as they need a target that the dispatcher builds.
    switch (selector) {
        case kSelectBLO3SX: case kSelectBLO3TX: return 1;   // X
        case kSelectBLO3SD: case kSelectBLO3TD: return 6;   // D
        case kSelectBLO3SU: case kSelectBLO3TU: return 2;   // U
        case kSelectBLO3SY: case kSelectBLO3TY: return 3;   // Y
        case kSelectBLO3SZ: case kSelectBLO3TZ: return 4;   // Z
        case kSelectBLO3SW: case kSelectBLO3TW: return 5;   // W
        default: return 0;
    }
}

}  // namespace

// All entries below pack their arguments into a SignalArgs and come through here. Plain signals go
// straight to define; the rest is sorted out by the switch.
void blo3Signals(int selector, SignalArgs& a) {
    SignalDefinitionGroup& s = group();
    if (const int g = categoryOf(selector); g != 0) {
        // Relies on the array selectors being numbered from kSelectBLO3TX upwards, above the
        // scalar ones; renumbering them would send scalars down the array path.
        if (selector >= kSelectBLO3TX) {  // the array entries
            // The array entries must supply ndim, which is read without a null test; a rank of 0
            // is declared as a scalar.
            define(g, a, *a.ndim, a.dims, nullptr);
        } else {
            define(g, a, 0, nullptr, nullptr);
        }
        return;
    }
    switch (selector) {
        case kSignalsInit: initSignals(a.signals, a.elements, a.mode, a.ierr); break;
        case kSignalsRelease: releaseSignals(); break;
        case kSelectBLO3SA: {
            // The target index is 1-based here, so define passes it on unchanged.
            AliasTarget t{a.targetType, a.targetIndex, a.sign, nullptr, 0, false};
            define(kAliasCategory, a, 0, nullptr, &t);
            break;
        }
        case kSelectBLO3SN: {
            AliasTarget t{nullptr, nullptr, a.sign, a.targetName, a.targetNameLength, false};
            // A target without a name still resolves through the table (to nothing).
            if (t.name == nullptr) t.name = "";
            define(kAliasCategory, a, 0, nullptr, &t);
            break;
        }
        case kSelectBLO3CO:
            // Acts on the entry declared last, so it belongs directly after its definition. After
            // a refused definition the last entry would be an earlier signal, hence the test of
            // the error flag; without mode -1 there is no entry at all.
            if (s.errorFlag == 0 && s.mode == -1) {
                int ierr = 0;
                markLastConstant(*a.value, &ierr);
            }
            break;
        case kSignalsSetFlags:
            // The same conditions hold as for marking a constant: a table must exist and the
            // latest definition must have reached it.
            if (s.errorFlag == 0 && s.mode == -1) setLastSignalFlags(*a.flags);
            break;
        case kSelectBLO3TA: {
            // The true marks the index as a 0-based offset, which matters when the rank is 0 and
            // define falls through to the scalar form.
            AliasTarget t{a.targetType, a.targetIndex, a.sign, nullptr, 0, true};
            define(kAliasCategory, a, *a.ndim, a.dims, &t);
            break;
        }
        case kSignalsCheck: checkSignals(a.ierr); break;
        case kSignalsPrint:
        case kSignalsPrintStates:
            // Only the description storage has listings.
            if (a.ierr != nullptr) *a.ierr = 0;
            break;
        default: break;
    }
}

void blo3SignalsInit(const int* signals, const int* elements, const int* mode, int* ierr) {
    SignalArgs a;
    a.signals = signals;
    a.elements = elements;
    a.mode = mode;
    a.ierr = ierr;
    blo3Signals(kSignalsInit, a);
}

void blo3SignalsRelease() {
    SignalArgs a;
    blo3Signals(kSignalsRelease, a);
}

namespace {
// The argument record of a definition, with its name and description.
SignalArgs named(const char* name, const char* description, int nameLength,
                 int descriptionLength) {
    // Fields not set here keep their defaults; each entry adds only what its selector reads.
    SignalArgs a;
    a.name = name;
    a.description = description;
    a.nameLength = nameLength;
    a.descriptionLength = descriptionLength;
    return a;
}

void scalar(int selector, const char* name, const char* description, int nameLength,
            int descriptionLength) {
    SignalArgs a = named(name, description, nameLength, descriptionLength);
    blo3Signals(selector, a);
}
}  // namespace

// The lengths count the characters of each text. Set-up passes empty texts with length 0 for
// states without a name, and these count like any other state.
void BLO3SX(const char* name, const char* description, int nameLength, int descriptionLength) {
    scalar(kSelectBLO3SX, name, description, nameLength, descriptionLength);
}
void BLO3SD(const char* name, const char* description, int nameLength, int descriptionLength) {
    scalar(kSelectBLO3SD, name, description, nameLength, descriptionLength);
}
void BLO3SU(const char* name, const char* description, int nameLength, int descriptionLength) {
    scalar(kSelectBLO3SU, name, description, nameLength, descriptionLength);
}
void BLO3SY(const char* name, const char* description, int nameLength, int descriptionLength) {
    scalar(kSelectBLO3SY, name, description, nameLength, descriptionLength);
}
void BLO3SW(const char* name, const char* description, int nameLength, int descriptionLength) {
    scalar(kSelectBLO3SW, name, description, nameLength, descriptionLength);
}

void BLO3SA(const char* name, const char* description, const int* targetType,
            const int* targetIndex, const int* sign, int nameLength, int descriptionLength) {
    SignalArgs a = named(name, description, nameLength, descriptionLength);
    a.targetType = targetType;
    a.targetIndex = targetIndex;
    a.sign = sign;
    blo3Signals(kSelectBLO3SA, a);
}

// The target is given by name alone, so no type or index is passed along.
void BLO3SN(const char* name, const char* description, const char* targetName,
            const int* sign, int nameLength, int descriptionLength, int targetNameLength) {
    SignalArgs a = named(name, description, nameLength, descriptionLength);
    a.targetName = targetName;
    a.targetNameLength = targetNameLength;
    a.sign = sign;
    blo3Signals(kSelectBLO3SN, a);
}

void blo3co(const double* value) {
    SignalArgs a;
    a.value = value;
    blo3Signals(kSelectBLO3CO, a);
}

void blo3SetSignalFlags(const int* flags) {
    SignalArgs a;
    a.flags = flags;
    blo3Signals(kSignalsSetFlags, a);
}

// However many elements it has, the array counts as one signal: dims {3} books one Z signal and
// three elements.
void BLO3TZ(const char* name, const char* description, const int* ndim, const int* dims,
            int nameLength, int descriptionLength) {
    SignalArgs a = named(name, description, nameLength, descriptionLength);
    a.ndim = ndim;
    a.dims = dims;
    blo3Signals(kSelectBLO3TZ, a);
}

void BLO3TA(const char* name, const char* description, const int* ndim, const int* dims,
            const int* targetType, const int* offset, const int* sign, int nameLength,
            int descriptionLength) {
    SignalArgs a = named(name, description, nameLength, descriptionLength);
    a.ndim = ndim;
    a.dims = dims;
    a.targetType = targetType;
    // The offset travels in the same field as a scalar alias's index; the selector decides which
    // of the two it is.
    a.targetIndex = offset;
    a.sign = sign;
    blo3Signals(kSelectBLO3TA, a);
}

void blo3SignalsCheck(int* ierr) {
    SignalArgs a;
    a.ierr = ierr;
    blo3Signals(kSignalsCheck, a);
}

// Prints nothing in this kernel: the dispatcher only sets ierr to 0, and a null ierr is accepted.
void blo3PrintSignals(const void* printContext, int* ierr) {
    SignalArgs a;
    a.printContext = printContext;
    a.ierr = ierr;
    blo3Signals(kSignalsPrint, a);
}

void blo3PrintStates(const void* printContext, int* ierr) {
    SignalArgs a;
    a.printContext = printContext;
    a.ierr = ierr;
    blo3Signals(kSignalsPrintStates, a);
}

}  // namespace kernel
