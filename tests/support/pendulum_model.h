#pragma once
// The index-2 pendulum as an HDAE DSblock model, for MEXX through the
// integration driver: the states x, y, u, v with x' = u, y' = v,
// u' = -lambda x, v' = -lambda y - g (part F_1), the velocity constraint
// x u + y v (part F_4) and the position constraint x^2 + y^2 - 1 (part F_5).
// The multiplier lambda of the velocity constraint is read from the element
// of part F_4 in the model's first work part, where the kernel places it
// before each evaluation; the model then writes the residuals over it. It
// counts its derivative evaluations.

#include <cmath>
#include <cstring>

#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"

namespace testsupport {

struct PendulumModel {
    static constexpr double kGravity = 9.81;
    static constexpr double kAngle = 0.5;
    static constexpr int kStates = 4;
    static constexpr int kParts = kStates + 2;  // F_1, then F_4 and F_5
    int evaluations = 0;
    double multiplier = 0;  // the multiplier of the latest evaluation

    static PendulumModel*& active() {
        static PendulumModel* m = nullptr;
        return m;
    }

    static void blockB(int* iopt, int* info, int* sig, int* dim, double* /*time*/, double* x,
                       double* /*xd*/, double* /*dp*/, int* /*ip*/, int* /*lp*/, double* rw,
                       int* iw, char** /*sp*/, int* /*ierr*/) {
        static const char* const names[kStates] = {"x", "y", "u", "v"};
        static const char* const derivatives[kStates] = {"der(x)", "der(y)", "der(u)", "der(v)"};
        switch (*iopt) {
            case 1:
                info[0] = 0;
                break;
            case 2: {
                info[0] = 2;  // HDAE
                const int s[8] = {kStates, 0, 0, 0, 0, 0, 0, 0};
                std::memcpy(sig, s, sizeof s);
                dim[0] = kStates;
                dim[8] = kParts + 5;
                dim[11] = kStates;  // F_1
                dim[14] = 1;        // F_4
                dim[15] = 1;        // F_5
                break;
            }
            case 3: {
                const int parts[4] = {kParts, 0, 0, 0};
                std::memcpy(iw, parts, sizeof parts);
                rw[kParts + 1] = 1;  // the TimeEventBlock's step factor
                for (int k = 0; k < kStates; ++k) {
                    kernel::BLO3SX(names[k], "", 1, 0);
                    kernel::BLO3SD(derivatives[k], "", 6, 0);
                }
                const double start[kStates] = {std::sin(kAngle), -std::cos(kAngle), 0, 0};
                for (int k = 0; k < kStates; ++k) x[k] = start[k];
                break;
            }
            case 4: {
                const double start[kStates] = {std::sin(kAngle), -std::cos(kAngle), 0, 0};
                for (int k = 0; k < kStates; ++k) kernel::setInitialRow(2, k + 1, start[k], 0, 0, 0, 1);
                break;
            }
            default:
                break;
        }
    }

    static void dsblockCall(int* mode, int* /*request*/, double* /*time*/, double* x,
                            double* /*xd*/, double* /*u*/, double*, int*, int*, double* f,
                            double*, double*, double*, double*, int*, void*, int* ierr) {
        *ierr = 0;
        if (*mode != 2 || f == nullptr || x == nullptr) return;
        ++active()->evaluations;
        const double lambda = f[kStates];
        active()->multiplier = lambda;
        f[0] = x[2];
        f[1] = x[3];
        f[2] = -lambda * x[0];
        f[3] = -lambda * x[1] - kGravity;
        f[kStates] = x[0] * x[2] + x[1] * x[3];
        f[kStates + 1] = x[0] * x[0] + x[1] * x[1] - 1.0;
    }

    kernel::ModelEntryTable table() {
        kernel::ModelEntryTable t;
        t.version = 12;
        t.blockB = &PendulumModel::blockB;
        t.dsblockCall = &PendulumModel::dsblockCall;
        t.modelIdentifier = "pendulum";
        return t;
    }
};

}  // namespace testsupport
