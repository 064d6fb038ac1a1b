#pragma once
// DSblock utilities: block settings, the block description and name services,
// and the signal and parameter definitions a model makes while its blockB runs.
//
// Each family is one master routine with a selector (blo3Settings,
// blo3Signals, blo3Parameters, dsblockNames, dsblockDescription) taking the
// union of its entries' arguments as one record; every named entry fills that
// record and passes its selector. Arguments follow the numerical core:
// scalars and vectors by pointer, blank-padded texts with their lengths as
// trailing arguments, 1-based TYPE codes as the model uses them.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "kernel/state/dsblock_definitions.h"
#include "kernel/state/settings.h"

namespace kernel {

// The text of a blank-padded argument: its first `length` characters (a NUL
// ends it earlier), without trailing blanks. A null text or a length below 1
// is empty.
std::string_view readPadded(const char* text, int length);
// Copies the source into the `length` characters of the target, cut or padded
// with blanks.
void writePadded(char* target, int length, std::string_view source);

namespace detail {
// Reports DSblock usage message `number` (dserru_) with the type and lists;
// the texts travel as consecutive blank-padded fields of fieldLength characters.
void usageMessage(int type, int number, std::span<const int> ints,
                  std::span<const double> doubles = {},
                  std::initializer_list<std::string_view> texts = {}, int fieldLength = 80);
}  // namespace detail

// ---------------------------------------------------------------------------
// Block settings

// The union of the arguments of every settings entry. Unused members stay null.
struct SettingsArgs {
    int* ierr = nullptr;
    const int* type = nullptr;
    const double* dval = nullptr;
    const int* ival = nullptr;
    double* dvalOut = nullptr;
    int* ivalOut = nullptr;                     // 16: IVAL; 3: GU
    const int* dim = nullptr;                   // selector 1: DIM(1..)
    const std::int64_t* xScaleIndex = nullptr;  // selector 1
    const int* length = nullptr;                // BLO3DE
    const double* vector = nullptr;             // BLO3DE
    double* reals = nullptr;                    // 2: 8 out
    int* ints = nullptr;                        // 2: 6 out
    const double* realsIn = nullptr;            // 4: 5 values
    const int* intsIn = nullptr;                // 4: 4 values
    int* gxd = nullptr;
    int* kxd = nullptr;
    const int* gu = nullptr;                    // BLO3UX inputs
    const int* gxdIn = nullptr;
    const int* kxdIn = nullptr;
    const double* step = nullptr;
    int* flag = nullptr;                        // 13: grid-step flag; 3: the further setting
    double* stepOut = nullptr;
    const char* text1 = nullptr;  // description or help text
    const char* text2 = nullptr;  // version
    char* text1Out = nullptr;
    char* text2Out = nullptr;
    int* textLengthOut = nullptr;
    int* kindOut = nullptr;
    int length1 = 0;
    int length2 = 0;
};

// The master of the settings; selectors as the entries below give them.
void blo3Settings(int selector, SettingsArgs& args);

// 0: all defaults, texts blank; ierr := 0.
void blo3ResetSettings(int* ierr);
// 1: arms BLO3DE for DIM(1) states and keeps the xScale vector's index.
void blo3SetScaling(const int* dim, const std::int64_t* xScaleIndex);
// 2: the BLO3DD values (8), the BLO3DI values (6), GXD and KXD.
void blo3GetModelSettings(double* reals, int* ints, int* gxd, int* kxd);
// 3: GU and the further integer setting.
void blo3GetInputSettings(int* gu, int* value);
// 4: the run settings that BLO3SID (5 doubles) and BLO3SII (4 ints) answer.
void blo3StoreRunSettings(const double* reals, const int* ints);
// 12, 13: the grid step the model fixes for a sampled run.
void blo3SetGridStep(const double* step);
void blo3GetGridStep(int* flag, double* step);
// 15: a double run setting, TYPE 1..5; otherwise warning 1034, 0 and IERR 1.
void BLO3SID(const int* type, double* dval, int* ierr);
// 16: an integer run setting, TYPE 1..4; otherwise warning 1035, 0 and IERR 1.
void BLO3SII(const int* type, int* ival, int* ierr);
// 17, 18: the description and version, blank-padded to the caller's lengths.
void blo3GetBlockTexts(char* description, char* version, int descriptionLength,
                       int versionLength);
void blo3GetModelTexts(char* description, char* version, int descriptionLength,
                       int versionLength);
// 19, 20: the stored help text (kind 1), "++++" for a help list (kind 2), else " ".
void blo3GetBlockHelp(char* text, int textLength);
void blo3GetModelHelp(char* text, int textLength);
// 21: the model text with its trimmed length (at least 1) and kind 1; "++++"
// with kind 2 when only a list exists; else " ", length 1, kind 0.
void blo3GetModelText(char* text, int* length, int* kind, int textLength);

// Selectors reached only through the master.
inline constexpr int kSetBlockTexts = 5;
inline constexpr int kSetBlockHelp = 6;
inline constexpr int kSetModelTexts = 7;
inline constexpr int kSetModelHelp = 8;
inline constexpr int kSelectBLO3DD = 9;   // type, dval
inline constexpr int kSelectBLO3DE = 10;  // type, length, vector
inline constexpr int kSelectBLO3DI = 11;  // type, ival
inline constexpr int kSelectBLO3UX = 14;  // gu, gxdIn, kxdIn

// ---------------------------------------------------------------------------
// DSblock description, names and subroutine list

inline constexpr int kBlockNameLength = 8;
inline constexpr int kBlockCount = 1;
inline constexpr int kSubroutineCount = 11;

struct NamesArgs {
    int identifier = 0;
    int* identifierOut = nullptr;
    const char* name = nullptr;
    char* nameOut = nullptr;
    char* names = nullptr;  // subroutine names, nameLength characters each
    int capacity = 0;
    int* ierr = nullptr;
    int nameLength = 0;
    int* value1 = nullptr;  // library text integers
    int* value2 = nullptr;
};

void dsblockNames(int selector, NamesArgs& args);
// 0: the identifier of a block name (an all-blank name: the last block);
// error 1011 and ierr 1 when no block has the name.
void dsblockIdentifier(const char* name, int* identifier, int* ierr, int nameLength);
// 1: a blank text and 0, 0.
void dsblockLibraryText(char* text, int* value1, int* value2, int textLength);
// 2: the block name of an identifier; error 1010 and ierr 1 outside 1..1.
void dsblockName(const int* identifier, char* name, int* ierr, int nameLength);
// 3: the subroutine names of the block into names[capacity]; error 1009 when
// capacity is below 11, 1010 for a wrong identifier (ierr 1 for both).
void dsblockSubroutines(const int* identifier, char* names, const int* capacity, int* ierr,
                        int nameLength);

// The first entry of the list equal to the name under blank-padded
// comparison; an all-blank name selects the last entry.
void findBlockName(const char* name, int* identifier, const char* list, const int* count,
                   int* ierr, int nameLength, int entryLength);
void blockNameOf(const int* identifier, char* name, const char* list, const int* count,
                 int* ierr, int nameLength, int entryLength);
void listSubroutineNames(const int* identifier, char* names, const int* capacity,
                         const int* blocks, const char* list, const int* subroutines,
                         int* ierr, int nameLength, int entryLength);

// Status of uniqueName.
inline constexpr int kUniqueSame = 0;
inline constexpr int kUniqueChanged = 1;
inline constexpr int kUniqueUnusable = 2;
// An upper-case name without '_' of at most resultLength characters that
// differs from the count existing names, numbered 1, 2, ... when needed.
void uniqueName(const char* name, const int* count, const char* existing, char* result,
                int* status, int nameLength, int entryLength, int resultLength);

struct DescriptionArgs {
    const char* blockName = nullptr;
    int nameLength = 0;
    const int* instantiationType = nullptr;
    const int* modelType = nullptr;
    const int* stepEvents = nullptr;
    const int* analyticJacobian = nullptr;
    const int* sig = nullptr;  // SIG(1..6)
    const int* dim = nullptr;  // DIM(1..16)
    const void* printContext = nullptr;
    int* status = nullptr;
};

void dsblockDescription(int selector, DescriptionArgs& args);
// 0: copies the description of the block into the description group.
void dsblockStoreDescription(const char* blockName, const int* instantiationType,
                             const int* modelType, const int* stepEvents,
                             const int* analyticJacobian, const int* sig, const int* dim,
                             int nameLength);
// 1: lists the stored description in the log; status := 0.
void dsblockPrintDescription(const void* printContext, int* status);

// ---------------------------------------------------------------------------
// Signal definitions

// Letters of the categories G = 1..7.
inline constexpr char kSignalLetters[] = "XUYZWDA";

struct SignalArgs {
    const int* signals = nullptr;   // init: announced signals[7]
    const int* elements = nullptr;  // init: announced elements[7]
    const int* mode = nullptr;
    int* ierr = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    const char* targetName = nullptr;
    int nameLength = 0;
    int descriptionLength = 0;
    int targetNameLength = 0;
    const int* targetType = nullptr;
    const int* targetIndex = nullptr;  // BLO3SA: 1-based; BLO3TA: 0-based offset
    const int* sign = nullptr;
    const int* ndim = nullptr;
    const int* dims = nullptr;
    const double* value = nullptr;
    const int* flags = nullptr;
    const void* printContext = nullptr;
};

void blo3Signals(int selector, SignalArgs& args);

// 0: takes the announced counts; mode -1 also creates the signal table. ierr 1
// (and the error flag) when the table cannot be made or the mode is not 0 or -1.
void blo3SignalsInit(const int* signals, const int* elements, const int* mode, int* ierr);
// 1: releases the signal table of mode -1; a second call does nothing.
void blo3SignalsRelease();
// 2..9: scalar signals X, D, U, Y, W and aliases; a failure is reported and
// sets the error flag, which skips every later definition.
void BLO3SX(const char* name, const char* description, int nameLength, int descriptionLength);
void BLO3SD(const char* name, const char* description, int nameLength, int descriptionLength);
void BLO3SU(const char* name, const char* description, int nameLength, int descriptionLength);
void BLO3SY(const char* name, const char* description, int nameLength, int descriptionLength);
void BLO3SW(const char* name, const char* description, int nameLength, int descriptionLength);
// An alias of element `targetIndex` (1-based) of category targetType (7: parameters).
void BLO3SA(const char* name, const char* description, const int* targetType,
            const int* targetIndex, const int* sign, int nameLength, int descriptionLength);
// An alias of the signal named targetName.
void BLO3SN(const char* name, const char* description, const char* targetName,
            const int* sign, int nameLength, int descriptionLength, int targetNameLength);
// 10: marks the input, output or auxiliary just defined as constant.
void blo3co(const double* value);
// 11: the attribute word of the signal just defined (ignored when <= 0).
void blo3SetSignalFlags(const int* flags);
// 16: an array of indicator signals.
void BLO3TZ(const char* name, const char* description, const int* ndim, const int* dims,
            int nameLength, int descriptionLength);
// 18: an array alias of consecutive target elements from `offset` (0-based).
void BLO3TA(const char* name, const char* description, const int* ndim, const int* dims,
            const int* targetType, const int* offset, const int* sign, int nameLength,
            int descriptionLength);
// 19: ierr := the error flag; else errors 1051/1052 for the first of X, U, Y,
// Z, W whose signals or elements are not all defined.
void blo3SignalsCheck(int* ierr);
// 20, 21: listings of the description-storage mode; nothing to print in the
// modes this system supports. ierr := 0.
void blo3PrintSignals(const void* printContext, int* ierr);
void blo3PrintStates(const void* printContext, int* ierr);

// Selectors reached only through the master.
inline constexpr int kSelectBLO3SZ = 6;
inline constexpr int kSelectBLO3TX = 12;
inline constexpr int kSelectBLO3TD = 13;
inline constexpr int kSelectBLO3TU = 14;
inline constexpr int kSelectBLO3TY = 15;
inline constexpr int kSelectBLO3TW = 17;

// ---------------------------------------------------------------------------
// Parameter definitions

// Parameter types.
inline constexpr int kParameterDouble = 3;
inline constexpr int kParameterInteger = 1;
inline constexpr int kParameterLogical = -1;
// Index of an empty parameter vector; it names no storage.
inline constexpr std::int64_t kNoParameterVector = 10000;

struct ParameterArgs {
    const char* blockName = nullptr;
    int blockNameLength = 0;
    const int* blockIdentifier = nullptr;
    const int* sig6 = nullptr;
    const int* dim6 = nullptr;  // DIM(6..8); DIM(14) is dim6[8]
    const int* mode = nullptr;
    int* ierr = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    int nameLength = 0;
    int descriptionLength = 0;
    const int* ndim = nullptr;
    const int* dims = nullptr;
    const int* flags = nullptr;
    const double* values = nullptr;  // BLO3MD
    const int* intValues = nullptr;  // BLO3MI
    const int* extraInts = nullptr;  // BLO3MD/BLO3MI
    const void* printContext = nullptr;
};

void blo3Parameters(int selector, ParameterArgs& args);

// 0: takes the announced counts and allocates the parameter vectors (cleared),
// storing their indices (10000 for an empty vector) in the storage group.
// ierr 1 and the error flag when a vector cannot be allocated or the mode is
// not 0 or -1; a negative count sets only the error flag (the set-up has
// reported it), so that the check fails.
void blo3ParametersInit(const char* blockName, const int* blockIdentifier, const int* sig6,
                        const int* dim6, const int* mode, int* ierr, int blockNameLength);
// 1: frees the vectors that were allocated; a second call does nothing.
void blo3ParametersRelease();
// 4: a scalar DOUBLE parameter.
void BLO3PD(const char* name, const char* description, int nameLength, int descriptionLength);
// 10: the attribute word of the parameter just defined (ignored when <= 0).
void blo3SetParameterFlags(const int* flags);
// 11: ierr := the error flag; else errors 1042/1043 for missing parameters or
// elements; on success the logical values are appended to the integer vector
// and both to the real vector.
void blo3ParametersCheck(int* ierr);
// 12: the integer and logical values as doubles into the real vector.
void blo3ParametersToReal();
// 13: listing of the description-storage mode; nothing here. ierr := 0.
void blo3PrintParameters(const void* printContext, int* ierr);
// A string parameter, declared straight into the signal table; a refusal is
// only reported.
void dsDefineParameterName(const char* name, const char* description, int nameLength,
                           int descriptionLength);
// Moves `rows` rows of `width` ints stored with stride `stride` together so
// that they follow each other with stride `width`, in place.
void compactRows(int* values, const int* stride, const int* width, const int* rows);

// Selectors reached only through the master.
inline constexpr int kSelectBLO3MD = 2;
inline constexpr int kSelectBLO3MI = 3;
inline constexpr int kSelectBLO3PI = 5;
inline constexpr int kSelectBLO3PL = 6;
inline constexpr int kSelectBLO3RD = 7;
inline constexpr int kSelectBLO3RI = 8;
inline constexpr int kSelectBLO3RL = 9;

}  // namespace kernel
