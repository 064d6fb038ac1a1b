// The generated beam through the initial-value calculation as the
// co-simulation unit runs it: no reset of kinds, the table kept.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/dsmodel.h"
#include "model/model_instance.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/trim_model.h"

namespace {

// Takes the beam model from kernel initialization to calculated initial values and compares the
// deflection bit for bit. The kernel is initialized first, the experiment is then set and checked,
// and a record is copied from the kernel's table for the calculation to work on. The log has to
// stay empty and the record's rows have to come out as they went in.
constexpr double kBeamDeflection = 0x1.fca0555555555p+16;

class BeamInitialValues : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::resetKernelState(1);
        model::restoreBeamProgram();
        model::defaultModelInstance() = model::ModelInstance{};
        kernel::installModelEntryTable(*model::modelEntryTable());
    }
    // The kernel's blocks are freed before the base fixture ends, while the state that refers to
    // them is still there.
    void TearDown() override {
        kernel::aadsFreeAll();
        model::restoreBeamProgram();
        model::resetModelInstance();
        FreshKernelState::TearDown();
    }
};

TEST_F(BeamInitialValues, CoSimulationRoadIsSilentAndGivesTheDeflection) {
    testsupport::CapturedLog log;
    const int id = 1, option = -1;
    // A start value other than 0 makes the assertion below prove that the call wrote its result.
    int ierr = -7;
    kernel::aadsInitModel(&id, &option, "beam", &ierr, 4);
    ASSERT_EQ(ierr, 0) << log.all();
    auto& e = state().experiment;
    e.StopTime = 1;
    e.nInterval = 100;
    e.Tolerance = 1e-4;
    int result = 0;
    kernel::aadsCheckParameters(&result);
    ASSERT_EQ(result, 0) << log.all();

    kernel::Atalsker record;
    testsupport::copyKernelTable(record);
    ASSERT_EQ(record.ni, 7);
    // A copy rather than a reference, so that the comparison at the end has the rows as they were
    // before the calculation.
    const std::vector<kernel::InitialValueRow> before(state().signals.initialRows.begin(),
                                                      state().signals.initialRows.end());

    // Drops what the set-up may have logged, so that the empty log below speaks for the
    // calculation alone.
    log.entries.clear();
    EXPECT_EQ(solvers::initialValueCalculation(&record, 0, state().files.fmuMode), 0);
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(kernel::getRunFlagsBlock()[kernel::runflag::kTrimming], 0);

    // The first double of the current w block holds y: 300 * 250^3 / (3 * 3e9 * 4e-6) = 4.6875e9 /
    // 36000 = 130208.33.
    const double y = kernel::storageDoubles(state().layout.current.w)[0];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(kBeamDeflection));
    EXPECT_EQ(y, 130208.33333333333);
    for (std::size_t r = 0; r < before.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(record.initialValues[r].value, before[r].value);
        EXPECT_EQ(record.initialValues[r].kind, before[r].kind);
    }
}

}  // namespace
