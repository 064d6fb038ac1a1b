#pragma once
// A small DSblock model behind the kernel's entry table, for the tests of the
// initial-value calculation: parameters p1 and p2, a state x with
// der(x) = p1 - x (+ u with the input), an output y = p1*p2 (+ cx*x + cu*u),
// an optional pair of indicator functions (both the value `indicator`, whose
// sign a test sets) and scripted answers (terminate, failure, event codes).
// It is set up through the kernel's own DSblock set-up, so the run's vectors,
// signal table and initial-value table are the real ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/dsblock_signals.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace testsupport {

// The run's initial-value table copied into a run record: rows and names.
inline void copyKernelTable(kernel::Atalsker& record) {
    const auto& table = kernel::currentKernelState().signals;
    const std::size_t n = table.initialRows.size();
    record.initialValues = std::make_unique<kernel::InitialValueRow[]>(n);
    std::copy(table.initialRows.begin(), table.initialRows.end(), record.initialValues.get());
    record.initialName = std::make_unique<std::string[]>(n);
    for (std::size_t r = 0; r < n; ++r) record.initialName[r] = table.initialNames[r];
    record.ni = static_cast<int>(n);
}

struct TrimModel {
    // Shape and start values, read at the set-up.
    int ftype = 0;  // INFO(1): 0 ODE, 1 DAE
    bool input = false;
    bool output = true;
    bool indicators = false;
    std::string p1Name = "p1";
    double p1 = 2, p2 = 3, x0 = 2, u0 = 0;
    // Answers.
    double indicator = 1;  // both indicator functions
    bool flipIndicator = false;  // each indicator evaluation negates indicator afterwards
    double cx = 0, cu = 0;  // output terms in x and u
    int terminateMode = -1;  // this mode answers -999
    int failMode = -1;       // this mode answers 1
    int derivativeCode = 0;  // mode 2 answers this code when it succeeds
    // What the model saw.
    std::vector<int> modes;
    std::vector<double> seenP1;  // p1 at every call
    std::vector<double> seenY;   // y at the entry of every call (NaN: none)
    int eventCalls = 0;
    double* jacobianA = nullptr;
    double *jacobianB = nullptr, *jacobianC = nullptr, *jacobianD = nullptr;

    int nu() const { return input ? 1 : 0; }
    int ny() const { return output ? 1 : 0; }
    int nz() const { return indicators ? 2 : 0; }

    static TrimModel*& active() {
        static TrimModel* m = nullptr;
        return m;
    }

    static int len(const char* s) { return static_cast<int>(std::strlen(s)); }

    static void blockB(int* iopt, int* info, int* sig, int* dim, double* /*time*/, double* x,
                       double* /*xd*/, double* dp, int* /*ip*/, int* /*lp*/, double* rw, int* iw,
                       char** /*sp*/, int* /*ierr*/) {
        TrimModel& m = *active();
        switch (*iopt) {
            case 1:
                info[0] = 0;
                break;
            case 2: {
                info[0] = m.ftype;
                const int s[8] = {1, m.nu(), m.ny(), m.indicators ? 1 : 0, 0, 2, 0, 0};
                std::memcpy(sig, s, sizeof s);
                dim[0] = 1;
                dim[1] = m.nu();
                dim[2] = m.ny();
                dim[3] = m.nz();
                dim[5] = 2;
                dim[8] = 1 + m.ny() + m.nz() + 5;
                dim[11] = 1;  // the state is the model's own
                break;
            }
            case 3: {
                const int parts[4] = {1, m.ny(), 0, m.nz()};
                std::memcpy(iw, parts, sizeof parts);
                double* teb = rw + 1 + m.ny() + m.nz();
                teb[1] = 1;
                kernel::BLO3SX("x", "state", 1, 5);
                kernel::BLO3SD("der(x)", "", 6, 0);
                if (m.input) kernel::BLO3SU("u", "input", 1, 5);
                if (m.output) kernel::BLO3SY("y", "output", 1, 6);
                kernel::BLO3PD(m.p1Name.c_str(), "first", len(m.p1Name.c_str()), 5);
                kernel::BLO3PD("p2", "second", 2, 6);
                x[0] = m.x0;
                dp[0] = m.p1;
                dp[1] = m.p2;
                break;
            }
            case 4:
                kernel::setInitialRow(2, 1, m.x0, 0, 0, 0, 1);
                kernel::setInitialRow(1, 1, m.p1, 0, 0, 0, 1);
                kernel::setInitialRow(1, 2, m.p2, 0, 0, 0, 1);
                break;
            default:
                break;
        }
    }

    static void dsblockCall(int* mode, int* /*request*/, double* /*time*/, double* x, double* xd,
                            double* u, double* dp, int*, int*, double* f, double* y, double*,
                            double* z, double*, int*, void*, int* ierr) {
        TrimModel& m = *active();
        m.modes.push_back(*mode);
        m.seenP1.push_back(dp[0]);
        m.seenY.push_back(m.output && y != nullptr ? y[0] : std::nan(""));
        *ierr = 0;
        if (*mode == m.terminateMode) {
            *ierr = -999;
            return;
        }
        if (*mode == m.failMode) {
            *ierr = 1;
            return;
        }
        if (*mode == 5) {
            ++m.eventCalls;
            return;
        }
        const double input = m.input && u != nullptr ? u[0] : 0;
        if (*mode == 2 && m.jacobianA != nullptr) {
            m.jacobianA[0] = -1;
            if (m.jacobianB != nullptr && m.input) m.jacobianB[0] = 1;
            if (m.jacobianC != nullptr && m.output) m.jacobianC[0] = m.cx;
            if (m.jacobianD != nullptr && m.input && m.output) m.jacobianD[0] = m.cu;
            return;
        }
        // The derivative, or for a DAE the part the kernel turns into a residual.
        f[0] = dp[0] - x[0] + input;
        (void)xd;
        if (m.output) y[0] = dp[0] * dp[1] + m.cx * x[0] + m.cu * input;
        if (m.indicators) z[0] = z[1] = m.indicator;
        if (*mode == 4 && m.flipIndicator) m.indicator = -m.indicator;
        if (*mode == 2) *ierr = m.derivativeCode;
    }

    static void setJacobianArgs(model::ModelInstance*, double* a, double* b, double* c, double* d,
                                int, int, int, double*, int*, int*, int) {
        TrimModel& m = *active();
        m.jacobianA = a;
        m.jacobianB = b;
        m.jacobianC = c;
        m.jacobianD = d;
    }
};

// A fresh state (co-simulation mode by default) with the trim model set up.
class TrimModelFixture : public FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        model = TrimModel{};
        TrimModel::active() = &model;
    }
    void TearDown() override {
        kernel::aadsFreeAll();
        TrimModel::active() = nullptr;
        FreshKernelState::TearDown();
    }

    // The DSblock set-up and the parameter checks; 0 on success.
    int setUpModel(int fmuMode = 1) {
        kernel::resetKernelState(fmuMode);
        kernel::ModelEntryTable table;
        table.version = 12;
        table.blockB = &TrimModel::blockB;
        table.dsblockCall = &TrimModel::dsblockCall;
        table.setJacobianArgs = &TrimModel::setJacobianArgs;
        table.modelIdentifier = "trim";
        kernel::installModelEntryTable(table);
        const int id = 1, option = -1;
        int ierr = -7;
        kernel::aadsInitModel(&id, &option, "trim", &ierr, 4);
        if (ierr != 0) return ierr;
        auto& e = state().experiment;
        e.StartTime = 0;
        e.StopTime = 1;
        e.nInterval = 100;
        e.Tolerance = 1e-6;
        int result = 0;
        kernel::aadsCheckParameters(&result);
        if (result != 0) return 10 + result;
        copyKernelTable(record_);
        record_.nu = model.nu();
        return 0;
    }

    // The run's record and its rows, in the table's order.
    kernel::Atalsker& record() { return record_; }
    kernel::InitialValueRow& row(const char* name) {
        const auto& names = state().signals.initialNames;
        for (std::size_t r = 0; r < names.size(); ++r)
            if (std::strcmp(names[r], name) == 0) return record_.initialValues[r];
        ADD_FAILURE() << "no row " << name;
        return record_.initialValues[0];
    }

    std::span<double> vec(std::int64_t index) { return kernel::storageDoubles(index); }
    double x() { return vec(state().experiment.x)[0]; }
    double xd() { return vec(state().experiment.xd)[0]; }
    double y() { return vec(state().layout.current.y)[0]; }
    double p(int k) { return vec(state().storage.realParameters)[k]; }
    int* runFlags() { return kernel::getRunFlagsBlock(); }

    TrimModel model;

private:
    kernel::Atalsker record_;
};

}  // namespace testsupport
