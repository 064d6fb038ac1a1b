#pragma once
// The beam model as a scripted DSblock model: its blockB declares the tip
// deflection y and the parameters F, E, L, I (no state of its own, so the
// kernel adds a dummy state), and its DSblock call evaluates y in modes 1 and
// 3. Tests change single entries of the BeamModel before the set-up.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace testsupport {

// The beam model's answers. Tests change single entries before the set-up.
struct BeamModel {
    int instantiationType = 0;  // INFO(1) at IOPT 1
    int info[3] = {0, 0, 0};
    int sig[8] = {1, 0, 0, 0, 1, 4, 0, 0};
    int dim[20] = {};
    int parts[4] = {0, 0, 1, 0};
    double startTimeAtDeclaration = -1;  // >= 0: the model moves StartTime there
    double modelReals[2] = {0, 0};       // BLO3DD 1 (StopTime), 2 (Increment); 0: not set
    int nInterval = 0;                   // BLO3DI 6; 0: not set
    bool ownState = false;               // declares the state "s" in place of the dummy
    bool stringParameter = false;        // declares the string parameter "file"
    bool failDeclaration = false;        // IOPT 3 fails after writing nonsense parts
    // The DSblock call: the derivative of an own state (parts[0] > 0), a mode
    // that fails with code 1, and what the model writes into its run flags and
    // time-event block at its declarations.
    double derivative = 0;
    int failMode = -1;
    int integrationMode = 0;    // RunFlagsBlock element 5
    double samplingPeriod = 0;  // TimeEventBlock element 0
    double modelStep = 0;       // TimeEventBlock element 4
    std::vector<int> modes;     // modes of the DSblock calls
    std::vector<int> ioptCalls;
    // The views the model saw at its declarations.
    double* realWork = nullptr;
    int* integerWork = nullptr;

    BeamModel() {
        dim[0] = 1;     // the dummy state
        dim[4] = 1;     // y
        dim[5] = 4;     // F, E, L, I
        dim[8] = 7;     // real work: parts plus the TimeEventBlock
        dim[9] = 1234;  // build identities, overwritten by the kernel
        dim[10] = 5678;
        dim[14] = 91;
    }
};

inline BeamModel*& activeModel() {
    static BeamModel* m = nullptr;
    return m;
}

struct Declaration {
    const char* name;
    const char* description;
    double start;
};
inline const Declaration kParameters[] = {{"F", "force", 300},
                                   {"E", "Young's modulus", 3e9},
                                   {"L", "length", 250},
                                   {"I", "second moment of area", 4e-6}};

inline int len(const char* s) { return static_cast<int>(std::strlen(s)); }

inline char kFileName[] = "beam.txt";

inline void beamBlockB(int* iopt, int* info, int* sig, int* dim, double* time, double* /*x*/,
                double* /*xd*/, double* dp, int* /*ip*/, int* /*lp*/, double* rw, int* iw,
                char** sp, int* ierr) {
    BeamModel& m = *activeModel();
    m.ioptCalls.push_back(*iopt);
    switch (*iopt) {
        case 1:
            info[0] = m.instantiationType;
            break;
        case 2:
            std::memcpy(info, m.info, sizeof m.info);
            std::memcpy(sig, m.sig, sizeof m.sig);
            std::memcpy(dim, m.dim, sizeof m.dim);
            if (m.stringParameter) dim[15] = 1;
            break;
        case 3: {
            m.realWork = rw;
            m.integerWork = iw;
            if (m.failDeclaration) {
                iw[0] = iw[1] = INT_MAX;
                *ierr = 1;
                break;
            }
            std::memcpy(iw, m.parts, sizeof m.parts);
            const int offset = m.parts[0] + m.parts[1] + m.parts[2] + m.parts[3];
            if (offset + 5 <= m.dim[8]) {  // a model that misreports its parts writes nothing
                double* teb = rw + offset;
                teb[0] = m.samplingPeriod;
                teb[3] = 0;
                teb[4] = m.modelStep;
                teb[1] = 1;
            }
            iw[4 + 5] = m.integrationMode;
            if (m.startTimeAtDeclaration >= 0) *time = m.startTimeAtDeclaration;
            if (m.ownState) {
                kernel::BLO3SX("s", "own state", 1, 9);
                kernel::BLO3SD("der(s)", "", 6, 0);
            }
            kernel::BLO3SW("y", "tip deflection", 1, 14);
            if (m.stringParameter) {
                kernel::dsDefineParameterName("file", "input file", 4, 10);
                sp[0] = kFileName;
            }
            for (int k = 0; k < 4; ++k) {
                kernel::BLO3PD(kParameters[k].name, kParameters[k].description,
                               len(kParameters[k].name), len(kParameters[k].description));
                dp[k] = kParameters[k].start;
            }
            kernel::SettingsArgs a;
            int e = 0;
            a.ierr = &e;
            for (int t = 1; t <= 2; ++t) {
                if (m.modelReals[t - 1] == 0) continue;
                a.type = &t;
                a.dval = &m.modelReals[t - 1];
                kernel::blo3Settings(kernel::kSelectBLO3DD, a);
            }
            if (m.nInterval != 0) {
                const int t = 6;
                a.type = &t;
                a.ival = &m.nInterval;
                kernel::blo3Settings(kernel::kSelectBLO3DI, a);
            }
            break;
        }
        case 4:
            kernel::setInitialRow(6, 1, 0.5, -1, 1, 2, 3);
            for (int k = 0; k < 4; ++k)
                kernel::setInitialRow(1, k + 1, kParameters[k].start, 0, 1e10, 1, 1);
            break;
        default:
            break;
    }
}

// The beam's evaluations: mode 2 the derivative of an own state, modes 1 and
// 3 the tip deflection F L^3 / (3 E I) into the auxiliaries.
inline void beamDsblockCall(int* mode, int* /*request*/, double* /*time*/, double* /*x*/,
                            double* /*xd*/, double* /*u*/, double* dp, int* /*ip*/, int* /*lp*/,
                            double* f, double* /*y*/, double* w, double* /*z*/,
                            double* /*timeEventBlock*/, int* /*runFlagsBlock*/, void* /*extra*/,
                            int* ierr) {
    BeamModel& m = *activeModel();
    m.modes.push_back(*mode);
    *ierr = *mode == m.failMode ? 1 : 0;
    if (*ierr != 0) return;
    if (*mode == 2 && m.parts[0] > 0 && f != nullptr) f[0] = m.derivative;
    if ((*mode == 1 || *mode == 3) && m.parts[2] > 0 && w != nullptr && dp != nullptr)
        w[0] = dp[0] * dp[2] * dp[2] * dp[2] / (3 * dp[1] * dp[3]);
}

// A fresh current state with the beam model installed as the run's model.
class BeamFixture : public FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        model = BeamModel{};
        activeModel() = &model;
        kernel::ModelEntryTable table;
        table.version = 12;
        table.blockB = &beamBlockB;
        table.dsblockCall = &beamDsblockCall;
        table.modelIdentifier = "marvektolenbusk";
        kernel::installModelEntryTable(table);
    }
    void TearDown() override {
        kernel::clearStorageFailure();
        activeModel() = nullptr;
        FreshKernelState::TearDown();
    }

    BeamModel model;
};

}  // namespace testsupport
