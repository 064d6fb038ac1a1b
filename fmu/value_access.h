#pragma once
// Values of an instance by value reference (category in bits 24 to 27, index
// in bits 0 to 23) and the host's view of the model's variables. Reads and
// the numeric writes work on the component given and leave the current
// instance alone; the string write sets and clears it.

#include <cstddef>

#include "fmu/model_guid.h"
#include "fmu/unit_state.h"
#include "kernel/state/kernel_state.h"

namespace fmu {

// Value-reference categories.
inline constexpr int kVrParameter = 1;
inline constexpr int kVrState = 2;
inline constexpr int kVrDerivative = 3;
inline constexpr int kVrOutput = 4;
inline constexpr int kVrInput = 5;
inline constexpr int kVrAuxiliary = 6;
inline constexpr int kVrStringParameter = 8;
inline constexpr int kVrInputAlias = 10;     // read as an input
inline constexpr int kVrParameterAlias = 14;  // read as a parameter
inline constexpr int kVrTime = 15;
inline constexpr int kVrTimeIndex = 0xFFFFFF;

inline int valueCategory(unsigned int vr) { return static_cast<int>(vr >> 24 & 0xF); }
inline int valueIndex(unsigned int vr) { return static_cast<int>(vr & 0xFFFFFF); }

// Whether the reference names a value of the model: readable by fmuGetValue
// (categories 1 to 6, 10, 14 within their groups, the time) or, for
// fmuGetString, a string parameter. A null component knows none.
bool fmuKnownValue(const kernel::KernelState* component, int category, int index);
bool fmuKnownString(const kernel::KernelState* component, int category, int index);
// Whether a host may write it: a parameter or an input (outputs, the
// auxiliaries the host sees as outputs, states and the time are the
// unit's own).
bool fmuHostWritable(const kernel::KernelState* component, int category, int index);

// The value, or 0.0 for anything unknown (and a null component).
double fmuGetValue(kernel::KernelState* component, int category, int index);

// The position of the reference among those the model description declares,
// or -1: a reference with bits besides the category and the index, or one
// the unit has but does not declare, names nothing a host can know.
inline int declaredPosition(unsigned int vr) {
    for (std::size_t i = 0; i < std::size(kDeclaredReferences); ++i)
        if (kDeclaredReferences[i] == vr) return static_cast<int>(i);
    return -1;
}

// declaredCell's cell when the table is resolved and has it, else null; no
// call on any path.
inline const double* resolvedCell(const kernel::KernelState& s, int position) {
    const UnitGroup* unit = s.unit.find<UnitGroup>();
    if (unit == nullptr) return nullptr;
    const HostReadTable& t = unit->hostReads;
    const HostRead& r = t.reads[static_cast<std::size_t>(position)];
    return t.generation == s.storage.generation && r.index < *r.count ? r.cell : nullptr;
}

// Resolves the cells of the declared references for the storage as it stands.
void resolveHostReads(kernel::KernelState& s, HostReadTable& t);

// The cell a read of the declared reference at `position` gives (the value
// fmuGetValue gives), or null when fmuKnownValue does not know it. One
// indexed read while the storage stays where it was resolved.
inline const double* declaredCell(kernel::KernelState& s, int position) {
    HostReadTable& t = unitGroup(s).hostReads;
    if (t.generation != s.storage.generation) resolveHostReads(s, t);
    const HostRead* r = &t.reads[static_cast<std::size_t>(position)];
    if (r->index >= *r->count) return nullptr;
    // Known now but not when resolved: its cell is found now.
    if (r->cell == nullptr) resolveHostReads(s, t);
    return r->cell;
}

// 1 accepted, 0 refused. Before initialization the start-value row of the
// variable is changed as well (a variable without one: stored, 0).
int fmuSetValue(kernel::KernelState* component, int category, int index, double value);
// The string parameter's buffer (category 8), else null.
const char* fmuGetString(kernel::KernelState* component, int category, int index);
// Copies at most 500 characters (kStringParameterBufferSize - 1,
// runfiles/runfiles_state.h) into the string parameter's buffer. 1 or 0.
int fmuSetString(kernel::KernelState* component, int category, int index, const char* text);

// A kernel message on behalf of the component; a null component writes
// nothing. Returns the type.
int fmuMessage(kernel::KernelState* component, int type, const char* text);

// One variable as the host sees it.
struct HostVariable {
    int category = 0;  // the signal table's category, 1 to 8
    int index = 0;     // within the category
    int flags = 0;
    const char* name = nullptr;
};

// Enumeration of the signal table (aliases are category 7). A null
// component answers 0 or null.
int fmuNextVariable(kernel::KernelState* component, HostVariable* out, int* position);
int fmuNextAlias(kernel::KernelState* component, HostVariable* out, const char** aliasName,
                 int* aliasSign, int* position);
int fmuVariableAt(kernel::KernelState* component, HostVariable* out, const char** aliasName,
                  int* aliasSign, int* position);
int fmuFindVariable(kernel::KernelState* component, const char* name, HostVariable* out);
int fmuNthVariableOfCategory(kernel::KernelState* component, int category, int n,
                             HostVariable* out);
int fmuCategoryCount(kernel::KernelState* component, int category);
const char* fmuNthVariableName(kernel::KernelState* component, int category, int n);
const char* fmuVariableDescriptionAt(kernel::KernelState* component, int category, int n,
                                     int position);
const char* fmuNthVariableDescription(kernel::KernelState* component, int category, int n);

}  // namespace fmu
