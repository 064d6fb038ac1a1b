/*
 * Lets a test decide what the model answers and then inspect what the kernel asked of it. Setting
 * up a run clears the script, publishes its address through a static pointer and installs an entry
 * table of plain functions, which reach the script through that pointer. The dimensions, work
 * arrays and signal blocks are then written straight into the kernel state, so no model set-up
 * code runs. Each model call is recorded first and answered afterwards. The Jacobian buffers
 * handed over beforehand decide whether a mode 2 call yields derivatives or a matrix.
 */
#pragma once
// A scripted model behind the kernel's entry table and a run laid out as the
// run set-up lays it out (signal vector, previous signals, F vector, xScale,
// the model's work blocks), for the tests of the code that calls the model
// once per integrator evaluation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/state/run.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace testsupport {

// What the scripted model computes and what it saw.
struct ModelScript {
    using Derivatives = std::function<void(const double* x, const double* xd, const double* u,
                                           double* part1)>;
    using Indicators = std::function<void(const double* x, double* z)>;
    using Jacobian = std::function<void(const double* x, const double* xd, double* a, int lda)>;
    // Triplets (indices from 0) into values, rows, columns; returns the count.
    using SparseJacobian = std::function<int(const double* x, double* values, int* rows,
                                             int* columns)>;
    Derivatives derivatives;
    Indicators indicators;
    Jacobian jacobian;
    SparseJacobian sparseJacobian;
    int failWith = 0;  // nonzero: every evaluation answers this code
    // The number of states copied from x at each call, so x must hold at least this many values.
    int nx = 0;
    int calls = 0;
    std::vector<int> modes;
    std::vector<int> levels;    // request element 1 at each call
    std::vector<int> seenFlag;  // request element 2 at each call
    std::vector<std::vector<double>> seenX;
    // Jacobian arguments of the next mode-2 call.
    double* jacobianA = nullptr;
    int jacobianLda = 0;
    double* sparseValues = nullptr;
    int* sparseRows = nullptr;
    int* sparseColumns = nullptr;
    int setPointerCalls = 0;
    double* setPointerFirst = nullptr;

    // The entry table's functions carry no context argument, so they find their script here. It
    // must be set before the kernel calls any of them, as they use it without a null check.
    static ModelScript*& active() {
        static ModelScript* s = nullptr;
        return s;
    }

    static void dsblockCall(int* mode, int* request, double*, double* x, double* xd, double* u,
                            double*, int*, int*, double* f, double*, double*, double* z, double*,
                            int*, void*, int* ierr) {
        // Recording comes before the failure answer, so failed calls are counted too, and the
        // request elements are kept as the caller passed them.
        ModelScript& m = *active();
        ++m.calls;
        m.modes.push_back(*mode);
        m.levels.push_back(request[0]);
        m.seenFlag.push_back(request[1]);
        m.seenX.emplace_back(x, x + m.nx);
        if (m.failWith != 0) {
            *ierr = m.failWith;
            return;
        }
        // A dense buffer takes precedence over a sparse one. While either is set, mode 2 leaves f
        // untouched, even when the matching function is empty.
        if (*mode == 2 && m.jacobianA != nullptr) {
            if (m.jacobian) m.jacobian(x, xd, m.jacobianA, m.jacobianLda);
        } else if (*mode == 2 && m.sparseValues != nullptr) {
            if (m.sparseJacobian) m.sparseJacobian(x, m.sparseValues, m.sparseRows, m.sparseColumns);
        } else if (*mode == 2) {
            if (m.derivatives) m.derivatives(x, xd, u, f);
            // Raises the request level to at least 2 without lowering a higher one: 0 becomes 2, 3
            // stays 3.
            request[0] = std::max(request[0], 2);
        } else if (*mode == 4 && m.indicators) {
            m.indicators(x, z);
        }
    }

    // The buffers stay in force until the next call here; passing null for both a and values
    // returns mode 2 to derivatives. The dense matrix takes nx as its leading dimension.
    static void setJacobianArgs(model::ModelInstance*, double* a, double*, double*, double*, int nx,
                                int, int, double* values, int* rows, int* columns, int) {
        active()->jacobianA = a;
        active()->jacobianLda = nx;
        active()->sparseValues = values;
        active()->sparseRows = rows;
        active()->sparseColumns = columns;
    }

    static void setPointers(double*, double*, double*, double*, double*, int*, int*, double* f,
                            double*, double*, double*, double*, int*, void*, int, int, int) {
        ++active()->setPointerCalls;
        active()->setPointerFirst = f;
    }
};

// The shape of a scripted run.
struct RunShape {
    int nx = 0;
    int nu = 0;
    int nz = 0;
    int ftype = 0;
    int nf1 = 0;  // DIM(12), the explicit part of a DAE
    std::vector<double> xScale;
    int fLength = 0;  // 0: nx
    int ny = 0;
    int nw = 0;
};

class ScriptedRun : public FreshKernelState {
protected:
    // The pointer refers to a member of this fixture, so it is cleared before the fixture goes
    // away.
    void TearDown() override {
        ModelScript::active() = nullptr;
        FreshKernelState::TearDown();
    }

    // Lays the run out in the current state and installs the scripted model.
    void setUpRun(const RunShape& shape) {
        // Discards earlier functions and records, so a test fills in the script after this call.
        script_ = ModelScript{};
        script_.nx = shape.nx;
        ModelScript::active() = &script_;
        kernel::KernelState& s = state();
        kernel::ModelEntryTable table;
        table.version = 12;
        table.dsblockCall = &ModelScript::dsblockCall;
        table.setJacobianArgs = &ModelScript::setJacobianArgs;
        table.setPointers = &ModelScript::setPointers;
        kernel::installModelEntryTable(table);

        const int nx = shape.nx, nu = shape.nu, nz = shape.nz, ny = shape.ny, nw = shape.nw;
        auto& dim = s.dims.definitions.description.dim;
        dim[0] = nx;
        dim[1] = nu;
        dim[3] = nz;
        dim[11] = shape.nf1;
        s.dims.ftype = shape.ftype;
        kernel::RunDimensions& d = s.sizes;
        d.nx = d.NEQ = nx;
        d.nu = nu;
        d.nzMax = d.NG = nz;
        d.ny = ny;
        d.nw = nw;
        // Time, x and xd, then u, y, z and w. With nx = 2, nu = 1, nz = 1 and no y or w this gives
        // 1 + 4 + 1 + 1 = 7, and 11 extra elements follow.
        d.nSignals = 1 + 2 * nx + nu + ny + nz + nw;
        d.nExtra = 5 * nx + 1;
        d.current[0] = shape.nf1;
        s.integrator.hdaeSizes[0] = s.integrator.NT = nx;

        // The model's work: parts (nx, 0, 0, nz), the time-event block, room to grow.
        s.storage.integerWork = allocate(4 + 13, kernel::kStorageInteger);
        s.storage.realWork = allocate(nx + nz + 5 + 16, kernel::kStorageDouble);
        int* iw = kernel::storageInts(s.storage.integerWork).data();
        iw[0] = nx;
        iw[3] = nz;
        double* rw = kernel::storageDoubles(s.storage.realWork).data();
        // The time-event block begins right behind the parts, at rw[3] for nx = 2 and nz = 1; the
        // integer block begins behind the four part sizes.
        kernel::setModelViews(rw + nx + nz, iw + 4);

        kernel::SignalLayout& l = s.layout;
        l.signals = allocate(d.nSignals + d.nExtra, kernel::kStorageDouble);
        l.current = layOut(l.signals, nx, nu, ny, nz, nw);
        // xd is the last signal block, so the extra elements start at offset nSignals: in the
        // example xd is at 5 and this at 7.
        l.extra = l.current.xd + nx;
        l.previousSignals = allocate(d.nSignals, kernel::kStorageDouble);
        l.previous = layOut(l.previousSignals, nx, nu, ny, nz, nw);
        // At least one element is allocated, so a model without states still has an F vector.
        l.F = allocate(shape.fLength > 0 ? shape.fLength : std::max(nx, 1), kernel::kStorageDouble);
        s.experiment.xScale = allocate(std::max(nx, 1), kernel::kStorageDouble);
        std::vector<double> scale = shape.xScale;
        // Missing scale factors become 1 and surplus ones are dropped, so the copy fits the
        // allocation.
        scale.resize(static_cast<std::size_t>(nx), 1.0);
        std::copy(scale.begin(), scale.end(), kernel::storageDoubles(s.experiment.xScale).data());
    }

    // Back to a fresh state for the next shape.
    void tearDownRun() { kernel::resetKernelState(0); }

    // Each block starts where the one before it ends, so an empty block shares its index with its
    // successor. The order must agree with the nSignals sum.
    static kernel::SignalBlockIndices layOut(std::int64_t first, int nx, int nu, int ny, int nz,
                                             int nw) {
        kernel::SignalBlockIndices b;
        b.time = first;
        b.x = first + 1;
        b.u = b.x + nx;
        b.y = b.u + nu;
        b.z = b.y + ny;
        b.w = b.z + nz;
        b.xd = b.w + nw;
        return b;
    }

    std::int64_t allocate(int n, int type) {
        std::int64_t index = 0;
        const int one = 1;
        int ierr = 0;
        kernel::allocateStorage(&index, &n, &one, &type, &ierr);
        // A failure is reported without ending the test, and the index is returned regardless.
        EXPECT_EQ(ierr, 0);
        return index;
    }

    // Changes only the recorded size, with part counted from 0. Neither the storage nor the
    // time-event view moves.
    void setPartSize(int part, int n) {
        kernel::storageInts(state().storage.integerWork).data()[part] = n;
    }

    ModelScript& model() { return script_; }
    int* runFlags() { return kernel::getRunFlagsBlock(); }
    const kernel::RunViews& views() { return kernel::runViews(state()); }
    // Returns a copy, so a test can compare the values before and after a later call.
    std::vector<double> previousVector() {
        const kernel::RunViews& v = views();
        return std::vector<double>(v.previous, v.previous + v.previousLength);
    }
    std::vector<double> signalVector() {
        const kernel::RunViews& v = views();
        return std::vector<double>(v.signals, v.signals + v.signalLength);
    }

private:
    ModelScript script_;
};

}  // namespace testsupport
