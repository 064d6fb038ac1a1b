#pragma once
// Block settings of the DSblock utilities: the values a model proposes while
// its blockB runs and the run settings the kernel hands back to it, all behind
// the master blo3Settings (kernel/dsblock/dsblock_utilities.h describes the families).

#include <cstdint>

#include "kernel/dsblock/dsblock_utilities.h"
#include "kernel/state/settings.h"

namespace kernel {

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

// Selectors of blo3Settings, one per entry.
inline constexpr int kSettingsReset = 0;
inline constexpr int kSettingsArmScaling = 1;
inline constexpr int kSettingsGetModel = 2;
inline constexpr int kSettingsGetInputs = 3;
inline constexpr int kSettingsStoreRun = 4;
inline constexpr int kSetBlockTexts = 5;
inline constexpr int kSetBlockHelp = 6;
inline constexpr int kSetModelTexts = 7;
inline constexpr int kSetModelHelp = 8;
inline constexpr int kSelectBLO3DD = 9;
inline constexpr int kSelectBLO3DE = 10;
inline constexpr int kSelectBLO3DI = 11;
inline constexpr int kSettingsSetGridStep = 12;
inline constexpr int kSettingsGetGridStep = 13;
inline constexpr int kSelectBLO3UX = 14;
inline constexpr int kSelectBLO3SID = 15;
inline constexpr int kSelectBLO3SII = 16;
inline constexpr int kSettingsGetBlockTexts = 17;
inline constexpr int kSettingsGetModelTexts = 18;
inline constexpr int kSettingsGetBlockHelp = 19;
inline constexpr int kSettingsGetModelHelp = 20;
inline constexpr int kSettingsGetModelText = 21;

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

}  // namespace kernel
