#pragma once
// Parameter definitions of the DSblock utilities: the parameters a model
// declares while its blockB runs, behind the master blo3Parameters.

#include <cstdint>

#include "kernel/dsblock/dsblock_utilities.h"
#include "kernel/state/dsblock_definitions.h"

namespace kernel {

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

// Selectors of blo3Parameters, one per entry.
inline constexpr int kParametersInit = 0;
inline constexpr int kParametersRelease = 1;
inline constexpr int kSelectBLO3MD = 2;
inline constexpr int kSelectBLO3MI = 3;
inline constexpr int kSelectBLO3PD = 4;
inline constexpr int kSelectBLO3PI = 5;
inline constexpr int kSelectBLO3PL = 6;
inline constexpr int kSelectBLO3RD = 7;
inline constexpr int kSelectBLO3RI = 8;
inline constexpr int kSelectBLO3RL = 9;
inline constexpr int kParametersSetFlags = 10;
inline constexpr int kParametersCheck = 11;
inline constexpr int kParametersToReal = 12;
inline constexpr int kParametersPrint = 13;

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

}  // namespace kernel
