#pragma once
// A linear DSblock model behind the kernel's entry table, for the tests of
// linearization: states x (two, or the placeholder "_dummy" alone), inputs
// u and outputs y with der(x) = A x + B u, y = C x + D u for matrices a test
// sets, an analytic Jacobian that can fail, and evaluations that fail on a
// chosen side of the first variable's start value. Set up through the
// kernel's own DSblock set-up, so the run's vectors and tables are the real
// ones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/trim_model.h"

namespace testsupport {

struct LinearModel {
    // Shape: nx states (names x1, x2, ... or "_dummy" for one), nu inputs,
    // ny outputs; matrices column-major.
    int nx = 2, nu = 1, ny = 1;
    bool dummy = false;
    std::vector<double> A = {-1, 0.5, 2, -3};  // [-1 2; 0.5 -3]
    std::vector<double> B = {1, -2};
    std::vector<double> C = {4, 5};
    std::vector<double> D = {6};
    std::vector<double> x0 = {0.5, -1.5};
    std::vector<double> u0 = {2};
    // Start-value rows of the first state: range and nominal.
    double minimum = 0, maximum = 0, nominal = 0;
    // Answers.
    bool jacobianFails = false;
    double failAbove = std::numeric_limits<double>::infinity();   // x1 above it fails
    double failBelow = -std::numeric_limits<double>::infinity();  // x1 below it fails
    // What the model saw.
    int jacobianCalls = 0;
    std::vector<double> seenX1;   // x1 at every evaluation
    std::vector<int> seenState;   // the run's evaluation state at every evaluation
    double *ja = nullptr, *jb = nullptr, *jc = nullptr, *jd = nullptr;

    static LinearModel*& active() {
        static LinearModel* m = nullptr;
        return m;
    }

    static void blockB(int* iopt, int* info, int* sig, int* dim, double*, double* x, double*,
                       double* dp, int*, int*, double* rw, int* iw, char**, int*) {
        LinearModel& m = *active();
        switch (*iopt) {
            case 1:
                info[0] = 0;
                break;
            case 2: {
                info[0] = 0;
                info[2] = 1;  // a Jacobian
                const int s[8] = {m.nx, m.nu, m.ny, 0, 0, 1, 0, 0};
                std::memcpy(sig, s, sizeof s);
                dim[0] = m.nx;
                dim[1] = m.nu;
                dim[2] = m.ny;
                dim[5] = 1;
                dim[8] = m.nx + m.ny + 5;
                dim[11] = m.nx;
                break;
            }
            case 3: {
                const int parts[4] = {m.nx, m.ny, 0, 0};
                std::memcpy(iw, parts, sizeof parts);
                rw[m.nx + m.ny + 1] = 1;
                for (int i = 0; i < m.nx; ++i) {
                    const std::string name = m.dummy ? "_dummy" : "x" + std::to_string(i + 1);
                    const std::string der = "der(" + name + ")";
                    kernel::BLO3SX(name.c_str(), "state", static_cast<int>(name.size()), 5);
                    kernel::BLO3SD(der.c_str(), "", static_cast<int>(der.size()), 0);
                    x[i] = m.x0[static_cast<std::size_t>(i)];
                }
                for (int i = 0; i < m.nu; ++i) {
                    const std::string name = "u" + std::to_string(i + 1);
                    kernel::BLO3SU(name.c_str(), "input", static_cast<int>(name.size()), 5);
                }
                for (int i = 0; i < m.ny; ++i) {
                    const std::string name = "y" + std::to_string(i + 1);
                    kernel::BLO3SY(name.c_str(), "output", static_cast<int>(name.size()), 6);
                }
                kernel::BLO3PD("k", "unused", 1, 6);
                dp[0] = 1;
                break;
            }
            case 4:
                for (int i = 0; i < m.nx; ++i)
                    kernel::setInitialRow(2, i + 1, m.x0[static_cast<std::size_t>(i)], i == 0 ? m.minimum : 0,
                                          i == 0 ? m.maximum : 0, i == 0 ? m.nominal : 0, 1);
                for (int i = 0; i < m.nu; ++i)
                    kernel::setInitialRow(5, i + 1, m.u0[static_cast<std::size_t>(i)], 0, 0, 0, 1);
                break;
            default:
                break;
        }
    }

    double at(const std::vector<double>& M, int rows, int i, int j) const {
        return M[static_cast<std::size_t>(j * rows + i)];
    }

    static void dsblockCall(int* mode, int*, double*, double* x, double*, double* u, double*, int*,
                            int*, double* f, double* y, double*, double*, double*, int* runFlags, void*,
                            int* ierr) {
        LinearModel& m = *active();
        *ierr = 0;
        if (*mode == 2 && m.ja != nullptr) {
            ++m.jacobianCalls;
            if (m.jacobianFails) {
                *ierr = 1;
                return;
            }
            std::copy(m.A.begin(), m.A.end(), m.ja);
            if (m.jb != nullptr) std::copy(m.B.begin(), m.B.end(), m.jb);
            if (m.jc != nullptr) std::copy(m.C.begin(), m.C.end(), m.jc);
            if (m.jd != nullptr) std::copy(m.D.begin(), m.D.end(), m.jd);
            return;
        }
        if (*mode != 1 && *mode != 2) return;
        m.seenX1.push_back(x[0]);
        m.seenState.push_back(runFlags[kernel::runflag::kEvaluationState]);
        if (x[0] > m.failAbove || x[0] < m.failBelow) {
            *ierr = 1;
            return;
        }
        for (int i = 0; i < m.nx; ++i) {
            double v = 0;
            for (int j = 0; j < m.nx; ++j) v += m.at(m.A, m.nx, i, j) * x[j];
            for (int j = 0; j < m.nu; ++j) v += m.at(m.B, m.nx, i, j) * u[j];
            f[i] = v;
        }
        for (int i = 0; i < m.ny; ++i) {
            double v = 0;
            for (int j = 0; j < m.nx; ++j) v += m.at(m.C, m.ny, i, j) * x[j];
            for (int j = 0; j < m.nu; ++j) v += m.at(m.D, m.ny, i, j) * u[j];
            y[i] = v;
        }
    }

    static void setJacobianArgs(model::ModelInstance*, double* a, double* b, double* c, double* d, int,
                                int, int, double*, int*, int*, int) {
        LinearModel& m = *active();
        m.ja = a;
        m.jb = b;
        m.jc = c;
        m.jd = d;
    }
};

// A fresh state (stand-alone) with the linear model set up and its run
// record filled from the run's table.
class LinearModelFixture : public FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        model = LinearModel{};
        LinearModel::active() = &model;
    }
    void TearDown() override {
        kernel::aadsFreeAll();
        LinearModel::active() = nullptr;
        FreshKernelState::TearDown();
    }

    // The DSblock set-up, the parameter checks and the record; 0 on success.
    int setUpModel() {
        kernel::resetKernelState(0);
        kernel::ModelEntryTable table;
        table.version = 12;
        table.blockB = &LinearModel::blockB;
        table.dsblockCall = &LinearModel::dsblockCall;
        table.setJacobianArgs = &LinearModel::setJacobianArgs;
        table.modelIdentifier = "linear";
        kernel::installModelEntryTable(table);
        const int id = 1, option = -1;
        int ierr = -7;
        kernel::aadsInitModel(&id, &option, "linear", &ierr, 4);
        if (ierr != 0) return ierr;
        auto& e = state().experiment;
        e.StopTime = 1;
        e.nInterval = 10;
        e.Tolerance = 1e-6;
        int result = 0;
        kernel::aadsCheckParameters(&result);
        if (result != 0) return 10 + result;
        copyKernelTable(record);
        record.nx = model.nx;
        record.nu = model.nu;
        record.ny = model.ny;
        return 0;
    }

    LinearModel model;
    kernel::Atalsker record;
};

}  // namespace testsupport
