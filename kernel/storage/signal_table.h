#pragma once
// Signal table of a run: one record per named quantity (time, states, inputs,
// outputs, indicator signals, auxiliaries, derivatives, parameters, string
// parameters, aliases), the declarations that fill it while the model's blockB
// runs, the name lookups, the initial-value table derived from it and the
// description part of the result file.
//
// Category slots 0..6 are X, U, Y, Z, W, D and the parameters; a record keeps
// the stored category code of its slot (2, 5, 4, 0, 6, 3, 1), 0 for Time, 7 for
// an alias and 8 for a string parameter. The DSblock type number of a slot is
// slot + 1; as an alias target type 7 names the parameters.
//
// Names and descriptions are copied into the records, so callers may pass
// temporary texts; a null text is stored as "".

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/state/signals.h"

namespace kernel {

inline constexpr int kSlotX = 0;
inline constexpr int kSlotU = 1;
inline constexpr int kSlotY = 2;
inline constexpr int kSlotZ = 3;
inline constexpr int kSlotW = 4;
inline constexpr int kSlotD = 5;
inline constexpr int kSlotParameters = 6;

// Stored category codes.
inline constexpr int kCategoryTime = 0;  // also indicator signals: never stored
inline constexpr int kCategoryParameter = 1;
inline constexpr int kCategoryState = 2;
inline constexpr int kCategoryDerivative = 3;
inline constexpr int kCategoryOutput = 4;
inline constexpr int kCategoryInput = 5;
inline constexpr int kCategoryAuxiliary = 6;
inline constexpr int kCategoryAlias = 7;
inline constexpr int kCategoryStringParameter = 8;

// Attribute bits of SignalRecord::flags.
inline constexpr int kFlagKindMask = 0x3;  // 0 real, 1 Boolean, 2 integer, 3 string
inline constexpr int kFlagHidden = 0x200;
inline constexpr int kFlagPerformance = 0x400;
inline constexpr int kFlagAlwaysStored = 0x800;
inline constexpr int kStringParameterFlags = 0x21B;

// Alias target type that makes an invalid alias without a message.
inline constexpr int kSilentInvalidAliasType = 9999;

// Stored category code of a slot, and the slot of a stored code 0..6; -1 for
// any other value (aliases and string parameters have no slot).
int slotCategory(int slot);
int categorySlot(int category);

// ---- Table life cycle ----

// Parameter element count := real + integer + logical; string-parameter count
// := strings. Runs before createSignalTable.
void setParameterCounts(int realCount, int integerCount, int logicalCount, int stringCount);
// Builds the table for total records (1 + the element counts of X, U, Y, Z, W,
// D and the aliases A, given in that order in counts[7]) plus the parameters and
// string parameters; record 0 is Time. ierr := 1 after an error text.
void createSignalTable(int total, const int counts[kSignalSlots], int* ierr);
// Frees the table, the result information and the result trajectory.
void releaseSignalTable();
// The parameter part of the release; nothing to free. Returns 0.
int releaseParameterEntries();

// ---- Declarations; ierr 0 success, 1 refused (a null ierr: nothing done) ----

// One scalar signal of type 1..6 (X, U, Y, Z, W, D).
void aadcs_s__(const char* name, const char* description, const int* type, int* ierr);
// nelem elements named name(i,j,...), the first subscript varying fastest.
void declareSignalArray(const char* name, const char* description, int type, int ndim,
                        const int* dims, int nelem, int* ierr);
// One alias of element index (1-based) of target type 1..7; an alias that
// cannot be resolved is made invalid after a warning and ierr stays 0.
void aadcs_sa__(const char* name, const char* description, const int* type, const int* index,
                const std::int16_t* sign, int* ierr);
// nelem aliases of the target elements offset (0-based) onwards, type 1..6.
void declareAliasArray(const char* name, const char* description, int type, int ndim,
                       const int* dims, int nelem, int offset, int sign, int* ierr);
// An alias of the signal or parameter named targetName. A length above 0
// limits a text to that many characters.
void declareAliasByName(const char* name, const char* description, const char* targetName,
                        int sign, int* ierr, int nameLength, int descriptionLength);
// Parameters of type 3 DOUBLE, 1 INTEGER or -1 LOGICAL.
void declareScalarParameter(const char* name, const char* description, int type, int* ierr);
void aadcp_s__(const char* name, const char* description, int type, int ndim, const int* dims,
               int nelem, int* ierr);
void declareStringParameter(const char* name, const char* description, int* ierr,
                            int nameLength);
// Marks the inputs, outputs, indicators or auxiliaries of the last declaration
// constant; after any other declaration only a warning. ierr := 0.
void markLastConstant(double value, int* ierr);
// value > 0 becomes the flags word of every record of the last declaration.
void setLastSignalFlags(int value);
void setLastParameterFlags(int value);

// Subscripts (1-based, the first varying fastest) of element e (1-based) of an
// array with ndim dimensions into sub[0..ndim-1]; a dimension below 1 takes
// the whole rest.
void elementSubscripts(int e, int ndim, const int* dims, int* sub);
// name(s1,s2,...) without blanks.
std::string formatSubscripts(const char* name, int ndim, const int* sub);

// ---- Lookups ----

// The first record whose name equals the given one when blanks are ignored.
// slot/index: the slot and 0-based element (aliases resolved, sign := the
// alias sign, else 1). Not found: -1, -1 and the sign untouched. A record
// without a slot (a string parameter, an invalid alias) answers -1, -1.
void findSignal(const char* name, int* slot, int* index, int* sign);
// Byte-exact names, aliases passed over; -1, -1 when not found.
void findSignalExact(const char* name, int* slot, int* index);
int namesEqualIgnoringBlanks(const char* a, const char* b);
// Records declared so far, Time included.
int signalCount();
// Record i: its name, slot, element and sign as findSignal would answer,
// stored := (category != 0), kind := flags & 3 (also returned; -1 and nothing
// set for i out of range).
int signalInfo(int i, const char** name, int* slot, int* stored, int* index, int* kind,
               int* sign);
// New arrays of name pointers (the texts stay with the table): all parameters,
// or the states, inputs and outputs in that order; at least one entry; null
// when out of memory.
std::unique_ptr<const char*[]> parameterNames();
std::unique_ptr<const char*[]> outputNames();
// Name of element i (0-based) of slot X, U, Y or W; null when there is none.
const char* stateName(int i);
const char* inputName(int i);
const char* outputName(int i);
const char* auxiliaryName(int i);
int inputCount();
// The result-row names; count := the time-varying result columns, Time
// included.
const char* const* resultRowNames(int* count);

// ---- Initial-value table ----

// Builds the table from the records (nothing when it exists already).
// Returns 0, or 1 after an error text.
int allocateInitialTable();
// Start values of element (1-based) of the stored category 1..6; type 1
// fixed, 2 desired, 3 free, other values keep the kind.
void setInitialRow(int category, int element, double start, double minimum, double maximum,
                   double nominal, int type);
// xd[0..nx-1] := the values of the derivative rows.
void copyDerivativeStartValues(double* xd);
void freeInitialTable();
// The counts and the rows; returns the names (null when there is no table).
const char** initialTableInfo(int* np, int* nx, int* ny, int* nu, int* nw, int* nstring,
                              InitialValueRow** rows);
const char** initialDescriptions();

// ---- Result information ----

// The run set-up names the vectors the constants are read from.
void setResultValueViews(const double* signalVector, int signalCount,
                         const double* realParameters, int parameterCount);
// Builds names, descriptions, dataInfo, data_1 and the data_2 type into the
// result trajectory and returns it (not handed over; null when there is none
// or data_1 cannot be allocated). columns := data_2 columns, time included;
// index := the signal-vector index per data_2 column (entry 0 is 0).
// indexFlag 1 names row 1 "Index".
matfiles::Atrajectory* setupResultInfo(int* columns, const int** index, int indexFlag);
// Detaches names, descriptions and dataInfo from the result trajectory without
// freeing them (they belong to the signal group).
void clearResultInfo();
// Deletes the result trajectory once; every later call finds nothing.
void deleteResultTrajectory();
// 1 when the flags keep the record out of the result.
int isHiddenSignal(const SignalGroup& table, int record, int performanceFlag,
                   int onlyMarkedFlag);

namespace detail {
// Creates the empty result trajectory of a new table; false when out of memory.
bool createResultTrajectory();
// Detaches the group's arrays from its result trajectory and deletes it.
void destroyResultTrajectory(SignalGroup& group);
}  // namespace detail

}  // namespace kernel
