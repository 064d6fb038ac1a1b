#pragma once
// Signal definitions of the DSblock utilities: the signals a model declares
// while its blockB runs, behind the master blo3Signals.

#include "kernel/dsblock/dsblock_utilities.h"
#include "kernel/state/dsblock_definitions.h"

namespace kernel {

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

// Selectors of blo3Signals, one per entry.
inline constexpr int kSignalsInit = 0;
inline constexpr int kSignalsRelease = 1;
inline constexpr int kSelectBLO3SX = 2;
inline constexpr int kSelectBLO3SD = 3;
inline constexpr int kSelectBLO3SU = 4;
inline constexpr int kSelectBLO3SY = 5;
inline constexpr int kSelectBLO3SZ = 6;
inline constexpr int kSelectBLO3SW = 7;
inline constexpr int kSelectBLO3SA = 8;
inline constexpr int kSelectBLO3SN = 9;
inline constexpr int kSelectBLO3CO = 10;
inline constexpr int kSignalsSetFlags = 11;
inline constexpr int kSelectBLO3TX = 12;
inline constexpr int kSelectBLO3TD = 13;
inline constexpr int kSelectBLO3TU = 14;
inline constexpr int kSelectBLO3TY = 15;
inline constexpr int kSelectBLO3TZ = 16;
inline constexpr int kSelectBLO3TW = 17;
inline constexpr int kSelectBLO3TA = 18;
inline constexpr int kSignalsCheck = 19;
inline constexpr int kSignalsPrint = 20;
inline constexpr int kSignalsPrintStates = 21;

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

}  // namespace kernel
