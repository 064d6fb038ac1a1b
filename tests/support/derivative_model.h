#pragma once
// A DSblock model for the derivatives of a co-simulation instance: inputs F,
// E, L, I, the beam's deflection y = F L^3 / (3 E I) as output 0, a state x
// with x' = -2x + 3F and z = 4x + 5F as output 1. It has an analytic
// Jacobian (through the Jacobian arguments of a mode-2 call), column groups
// {x, E}, {F}, {L}, {I} for the linearization, and fails on demand. It counts
// its evaluations.

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"

namespace testsupport {

struct DerivativeModel {
    // Start values of x and the inputs F, E, L, I.
    double x0 = 0.5;
    double u0[4] = {300, 3e9, 250, 4e-6};
    // Failures of mode 2: all calls, or those where column failColumn
    // (0 x, 1 F, 2 E, 3 L, 4 I) lies above (failSide 1), below (-1) or off
    // (2) failAt, or the mode-2 calls numbered in failCalls (from 1).
    bool failAll = false;
    std::vector<int> failCalls;
    int failColumn = -1;
    int failSide = 0;
    double failAt = 0;
    // What the model saw.
    int evaluations = 0;  // mode-2 calls
    std::vector<int> runFlag3;  // RunFlagsBlock element 3 at each mode-2 call
    double *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;

    static DerivativeModel*& active() {
        static DerivativeModel* m = nullptr;
        return m;
    }

    static int len(const char* s) { return static_cast<int>(std::strlen(s)); }

    static void blockB(int* iopt, int* info, int* sig, int* dim, double* /*time*/, double* x,
                       double* /*xd*/, double* /*dp*/, int* /*ip*/, int* /*lp*/, double* rw,
                       int* iw, char** /*sp*/, int* /*ierr*/) {
        DerivativeModel& m = *active();
        switch (*iopt) {
            case 1:
                info[0] = 0;
                break;
            case 2: {
                const int s[8] = {1, 4, 2, 0, 0, 0, 0, 0};
                std::memcpy(sig, s, sizeof s);
                dim[0] = 1;
                dim[1] = 4;
                dim[2] = 2;
                dim[8] = 1 + 2 + 5;
                dim[11] = 1;
                break;
            }
            case 3: {
                const int parts[4] = {1, 2, 0, 0};
                std::memcpy(iw, parts, sizeof parts);
                rw[3 + 1] = 1;  // the TimeEventBlock's step factor
                kernel::BLO3SX("x", "state", 1, 5);
                kernel::BLO3SD("der(x)", "", 6, 0);
                const char* inputs[4] = {"F", "E", "L", "I"};
                for (const char* name : inputs) kernel::BLO3SU(name, "input", len(name), 5);
                kernel::BLO3SY("y", "tip deflection", 1, 14);
                kernel::BLO3SY("z", "mixed output", 1, 12);
                x[0] = m.x0;
                break;
            }
            case 4:
                kernel::setInitialRow(2, 1, m.x0, 0, 0, 0, 1);
                for (int k = 0; k < 4; ++k) kernel::setInitialRow(5, k + 1, m.u0[k], 0, 0, 0, 1);
                break;
            default:
                break;
        }
    }

    bool fails(const double* x, const double* u) const {
        if (failAll) return true;
        for (const int n : failCalls)
            if (n == evaluations) return true;
        if (failColumn < 0) return false;
        const double v = failColumn == 0 ? x[0] : u[failColumn - 1];
        return (failSide == 1 && v > failAt) || (failSide == -1 && v < failAt) ||
               (failSide == 2 && v != failAt);
    }

    static void dsblockCall(int* mode, int* /*request*/, double* /*time*/, double* x,
                            double* /*xd*/, double* u, double*, int*, int*, double* f, double* y,
                            double*, double*, double*, int* runFlags, void*, int* ierr) {
        DerivativeModel& m = *active();
        *ierr = 0;
        if (*mode == 5 || *mode == 7) return;
        if (*mode == 2) {
            ++m.evaluations;
            m.runFlag3.push_back(runFlags != nullptr ? runFlags[3] : -1);
            if (m.fails(x, u)) {
                *ierr = 1;
                return;
            }
        }
        const double F = u[0], E = u[1], L = u[2], I = u[3];
        if (*mode == 2 && m.a != nullptr) {
            m.a[0] = -2;
            m.b[0] = 3;
            m.c[1] = 4;
            const double l3 = L * L * L;
            m.d[0 + 2 * 0] = l3 / (3 * E * I);
            m.d[0 + 2 * 1] = -F * l3 / (3 * E * E * I);
            m.d[0 + 2 * 2] = F * L * L / (E * I);
            m.d[0 + 2 * 3] = -F * l3 / (3 * E * I * I);
            m.d[1 + 2 * 0] = 5;
            return;
        }
        f[0] = -2 * x[0] + 3 * F;
        y[0] = F * L * L * L / (3 * E * I);
        y[1] = 4 * x[0] + 5 * F;
    }

    static void setJacobianArgs(model::ModelInstance*, double* a, double* b, double* c, double* d,
                                int, int, int, double*, int*, int*, int) {
        DerivativeModel& m = *active();
        m.a = a;
        m.b = b;
        m.c = c;
        m.d = d;
    }

    // Column groups: block 1 the state Jacobian ({x}), block 2 the
    // linearization ({x, E}, {F}, {L}, {I}; columns x 1, F 2, E 3, L 4, I 5),
    // no DAE block. Rows: block 1 one entry per state, block 2 one per
    // derivative and output (x', y, z).
    std::vector<int> groups{1, 1, 1, 4, 2, 1, 3, 1, 2, 1, 4, 1, 5, 0};
    std::vector<int> rows{1, 1, 3, 1, 2, 2, 2, 0, 4, 0, 0, 5, 0};
    std::vector<double> save = std::vector<double>(5, -1.0);

    kernel::ModelEntryTable table(bool withGroups) {
        kernel::ModelEntryTable t;
        t.version = 12;
        t.blockB = &DerivativeModel::blockB;
        t.dsblockCall = &DerivativeModel::dsblockCall;
        t.setJacobianArgs = &DerivativeModel::setJacobianArgs;
        t.modelIdentifier = "derivatives";
        if (withGroups) {
            t.jacobianGroups = groups.data();
            t.jacobianRows = rows.data();
            t.jacobianSave = save.data();
        }
        return t;
    }
};

}  // namespace testsupport
