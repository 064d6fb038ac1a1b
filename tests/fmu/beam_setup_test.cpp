// The beam through the kernel's DSblock set-up and routers, with the real
// entry table of the unit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/dsmodel.h"
#include "model/model_instance.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// Drives the generated beam through the DSblock routers: set-up, start, then auxiliary requests
// after the parameters change. The fixture keeps the storage indexes that the set-up hands out,
// and the later calls turn them into pointers, so setUpBlock has to come first. Parameter writes
// go straight into the kernel's storage and are announced through a counter among the run flags.
// The tests check the declared tables, the exact deflection, when it is recomputed, and how a zero
// or NaN denominator is treated.
constexpr double kBeamDeflection = 0x1.fca0555555555p+16;
const std::string kErrorHeader = "Error: The following error was detected at time: 0";
const std::string kDivisionText =
    "\nModel error - division by zero: (F*L*L*L) / (3.0*(E*I)) = (4.6875e+09) / (0)\n";

class BeamModel : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::resetKernelState(1);
        model::restoreBeamProgram();
        model::defaultModelInstance() = model::ModelInstance{};
        kernel::installModelEntryTable(*model::modelEntryTable());
        // Event iteration without logging and with the default limit.
        const double reals[5] = {0, 0, 0, 1e-10, 1e-4};
        const int ints[4] = {2, 0, 25, 0};
        kernel::blo3StoreRunSettings(reals, ints);
    }
    void TearDown() override {
        model::restoreBeamProgram();
        model::resetModelInstance();
        FreshKernelState::TearDown();
    }

    // Fills the fixture's info, dimension and index members and returns the error code. The code
    // starts at -7, so a call that leaves it unwritten does not pass for success.
    int setUpBlock() {
        const int id = 1, mode = -1;
        int ierr = -7;
        kernel::dsblockSetup(&id, &mode, info_, dim_, &state().experiment.StartTime, &x_, &xd_,
                             &xScale_, reals_, ints_, &gxd_, &kxd_, &ierr);
        return ierr;
    }

    // Runs the start call at time 0 with the state and derivative storage from setUpBlock. A null
    // pointer stands in the argument between the derivatives and the event time, and the event
    // outputs are dropped because the tests look at the error code alone.
    int start() {
        double t = 0, tevent = 0;
        int jcross = 0, dimnew = 0, ierr = -7;
        kernel::dsblockStart(&kId, &t, x(), xd(), nullptr, &tevent, &jcross, &dimnew, &ierr);
        return ierr;
    }

    // Mode 3 at time 0; the deflection into y.
    int auxiliary(double& y) {
        double t = 0;
        int request[3] = {};
        int ierr = -7;
        kernel::dsblockAuxiliary(&kId, request, &t, x(), xd(), nullptr, &y, &ierr);
        return ierr;
    }

    // The index is resolved at each use instead of keeping a pointer. Before setUpBlock has run,
    // the index is still 0.
    double* x() { return kernel::storageDoubles(x_).data(); }
    double* xd() { return kernel::storageDoubles(xd_).data(); }
    double* dp() { return kernel::storageDoubles(state().storage.realParameters).data(); }
    // Returned by reference so that a test can raise the count after writing through dp(). Without
    // the raise the model keeps its earlier result.
    int& hostWrites() { return kernel::getRunFlagsBlock()[8]; }

    static constexpr int kId = 1;
    int info_[3] = {}, dim_[20] = {};
    std::int64_t x_ = 0, xd_ = 0, xScale_ = 0;
    double reals_[8] = {};
    int ints_[6] = {};
    int gxd_ = 0, kxd_ = 0;
};

TEST_F(BeamModel, DeclaresItsSignalsParametersAndRows) {
    CapturedLog log;
    ASSERT_EQ(setUpBlock(), 0) << log.all();
    EXPECT_EQ(log.all(), "");

    std::vector<std::string> names;
    for (const auto& r : state().signals.records) names.push_back(r.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Time", "_dummy", "_derdummy", "y", "F", "E", "L", "I"}));
    // Record 3 is y, after Time and the two dummy signals.
    const auto& y = state().signals.records[3];
    EXPECT_EQ(y.category, kernel::kCategoryAuxiliary);
    EXPECT_EQ(y.constantMark, 1);
    EXPECT_EQ(y.flags, 256);
    // Records 4 to 7 are F, E, L and I, and their index counts from 0 within the parameters. This
    // gives the order used with dp(): 0 is F, 1 is E, 2 is L, 3 is I.
    for (int r = 4; r < 8; ++r) {
        EXPECT_EQ(state().signals.records[r].category, kernel::kCategoryParameter) << r;
        EXPECT_EQ(state().signals.records[r].flags, 280) << r;
        EXPECT_EQ(state().signals.records[r].index, r - 4) << r;
    }
    EXPECT_EQ(dim_[8], 7);

    const double starts[] = {300, 3e9, 250, 4e-6};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dp()[k], starts[k]) << k;

    // Rows keep their kinds: the parameters fixed, the auxiliary free.
    ASSERT_EQ(state().signals.initialRowCount, 7);
    const auto& rows = state().signals.initialRows;
    // The rows leave out Time, so each signal sits one place earlier than in the records: y is
    // record 3 but row 2, and parameter k is row 3 + k.
    EXPECT_EQ(rows[2].category, kernel::kCategoryAuxiliary);
    EXPECT_EQ(rows[2].kind, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rows[3 + k].kind, 0) << k;
        EXPECT_EQ(rows[3 + k].value, starts[k]) << k;
    }

    // The work parts and the TimeEventBlock behind them.
    const auto iw = kernel::storageInts(state().storage.integerWork);
    EXPECT_EQ((std::vector<int>(iw.begin(), iw.begin() + 4)), (std::vector<int>{0, 0, 1, 0}));
    const double* teb = kernel::getTimeEventBlock();
    ASSERT_NE(teb, nullptr);
    // The block starts one double into the real work storage, because the first double there holds
    // y.
    EXPECT_EQ(teb, kernel::storageDoubles(state().storage.realWork).data() + 1);
    EXPECT_EQ(teb[1], 1.0);
}

TEST_F(BeamModel, StartComputesTheDeflectionBitExactly) {
    ASSERT_EQ(setUpBlock(), 0);
    CapturedLog log;
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(log.all(), "");
    const double y = kernel::storageDoubles(state().storage.realWork)[0];
    // Comparing the bit patterns demands the exact double, with no tolerance for a different order
    // of the operations.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(kBeamDeflection));
    EXPECT_EQ(y, 130208.33333333333);
    EXPECT_EQ(model::modelTime(), 0.0);
    EXPECT_EQ(model::modelPreviousTime(), 0.0);
}

TEST_F(BeamModel, RecomputesOnlyAfterAHostWrite) {
    ASSERT_EQ(setUpBlock(), 0);
    ASSERT_EQ(start(), 0);
    double y = 0;
    // Doubling F from 300 to 600 doubles the deflection: 9.375e9 / 36000 = 260416.67.
    dp()[0] = 600;
    ++hostWrites();
    EXPECT_EQ(auxiliary(y), 0);
    EXPECT_EQ(y, 260416.66666666666);
    // A value changed without the count raised is not seen.
    dp()[0] = 900;
    // F = 900 would give 390625, so the old value here shows that the equations were not evaluated
    // again.
    EXPECT_EQ(auxiliary(y), 0);
    EXPECT_EQ(y, 260416.66666666666);
    EXPECT_EQ(model::modelEventFlag(), 0);
}

// Records that a destructor ran. The flag is a static inside a function, so it outlives the probe
// and can be read after the equations have been left.
struct DestructorProbe {
    static bool& ran() {
        static bool r = false;
        return r;
    }
    ~DestructorProbe() { ran() = true; }
};

// The beam's equations with a local object, to see the unwinding.
void equationsWithLocal(model::DsblockArgs& a, model::ModelInstance& m) {
    // Destroyed on a normal return and when an exception passes through. A jump that skipped the
    // destructors would leave ran() false.
    DestructorProbe probe;
    model::dsmodelEquations(a, m);
}

TEST_F(BeamModel, ZeroDenominatorFailsUntilAValidValueIsWritten) {
    struct Case {
        const char* name;
        int parameter;
    };
    // The numbers are positions in dp(): 1 is E and 3 is I.
    for (const Case c : {Case{"E = 0", 1}, Case{"I = 0", 3}}) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh kernel. The pair stays balanced with the framework's own calls:
        // its SetUp is closed here, and its TearDown closes the last SetUp of the loop.
        TearDown();
        SetUp();
        ASSERT_EQ(setUpBlock(), 0);
        ASSERT_EQ(start(), 0);
        // Swapped in after the start, so the start still runs the equations the fixture installed.
        model::modelProgram().equations = &equationsWithLocal;
        const double valid = dp()[c.parameter];
        dp()[c.parameter] = 0;
        ++hostWrites();
        double y = -1;
        // The second attempt comes without a new host write and has to fail in the same way. A
        // failed evaluation must not count as done, or the stale y would be returned as a success.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            DestructorProbe::ran() = false;
            CapturedLog log;
            EXPECT_EQ(auxiliary(y), 1);
            ASSERT_EQ(log.entries.size(), 2u) << log.all();
            EXPECT_EQ(log.entries[0].first, 2);
            EXPECT_EQ(log.entries[0].second, kErrorHeader);
            EXPECT_EQ(log.entries[1].second, kDivisionText);
            EXPECT_TRUE(DestructorProbe::ran());
        }
        // Putting the value back is not enough by itself; the count has to be raised too before
        // the model looks at it.
        dp()[c.parameter] = valid;
        ++hostWrites();
        CapturedLog log;
        EXPECT_EQ(auxiliary(y), 0);
        EXPECT_EQ(y, kBeamDeflection);
        EXPECT_EQ(log.all(), "");
    }
}

TEST_F(BeamModel, ANaNDenominatorDivides) {
    ASSERT_EQ(setUpBlock(), 0);
    ASSERT_EQ(start(), 0);
    // A NaN compares unequal to zero, so it does not meet a test for a zero denominator. The
    // division goes ahead and the NaN reaches y without an error code.
    dp()[1] = std::numeric_limits<double>::quiet_NaN();
    ++hostWrites();
    double y = 0;
    EXPECT_EQ(auxiliary(y), 0);
    EXPECT_TRUE(std::isnan(y));
}

}  // namespace
