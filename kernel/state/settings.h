#pragma once
// The block-settings record of the DSblock utilities (part of the dimension
// group).

#include <cstdint>

#include "kernel/state/blank_text.h"

namespace kernel {

inline constexpr int kRunRealCount = 5;     // BLO3SID TYPE 1..5
inline constexpr int kModelRealCount = 8;   // BLO3DD TYPE 1..8
inline constexpr int kRunIntCount = 4;      // BLO3SII TYPE 1..4
inline constexpr int kModelIntCount = 6;    // BLO3DI TYPE 1..6

// Help-text kinds.
inline constexpr int kHelpNone = 0;
inline constexpr int kHelpText = 1;
inline constexpr int kHelpList = 2;

struct SettingsGroup {
    // teps, delaym, StopTime, eveps, Tolerance
    double runReals[kRunRealCount] = {0, 0, 0, 1e-10, 1e-4};
    // StopTime, Increment, h0, hmin, hmax, Tolerance, delaym, MaxFixedStep
    double modelReals[kModelRealCount] = {0, 0, 0, 0, 0, 1e-4, 0, 0};
    double gridStep = 0;
    int blockHelpKind = kHelpNone;
    int modelHelpKind = kHelpNone;
    // List heads; nonzero when a list exists. Nothing fills them in this system.
    int blockHelpList = 0;
    int modelHelpList = 0;
    int modelTextList = 0;
    int furtherList = 0;
    // result precision (3 double, 2 float), run flags word, eviter, fixed-step method
    int runInts[kRunIntCount] = {2, 100, 20, 0};
    // fmax, ordmax, stiffness choice, dense, result precision, nInterval
    int modelInts[kModelIntCount] = {0, 0, 0, 3, 2, 0};
    std::int64_t xScaleIndex = 0;
    int scalingState = -1;  // DIM(1) while BLO3DE may be called, else -1
    int GU = 1;
    int inputSetting = 0;  // set by nothing; answered with GU
    int GXD = 0;           // 1: the outputs need the state derivatives
    int KXD = 0;           // 1: derivatives are computed at every output point
    int gridStepSet = 0;
    BlankText<132> blockDescription;
    BlankText<8> blockVersion;
    BlankText<255> blockHelp;
    BlankText<132> modelDescription;
    BlankText<8> modelVersion;
    BlankText<255> modelHelp;
    BlankText<255> modelText;
};

}  // namespace kernel
