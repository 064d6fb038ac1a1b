// Values by category and index on an instance made by the internal entries,
// the host's view of the variables, and the string parameters (on the
// scripted beam, which can declare one).

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "fmu/cosim.h"
#include "fmu/unit_state.h"
#include "fmu/value_access.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/model_instance.h"
#include "model/timer_counter.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"

extern "C" void setTimerCounterCB(double (*)(double*, int));

namespace {

using kernel::KernelState;

// Works on a KernelState directly, below the fmi2 functions. A test makes its instance with beam()
// or scriptedWithString() and must check the result for null before using c_, which TearDown
// frees.
class Values : public ::testing::Test {
protected:
    void TearDown() override {
        if (c_ != nullptr) (void)fmu::fmuFreeInstance(c_, 1, nullptr, 0);
        // activeModel() is global and may point at model_, a member of this fixture; left set, it
        // would dangle once the fixture is destroyed.
        testsupport::activeModel() = nullptr;
    }
    KernelState* beam() {
        c_ = fmu::fmuInstantiate(model::modelEntryTable(), nullptr, nullptr, "beam", nullptr,
                                 nullptr, nullptr, 1, nullptr, 1);
        return c_;
    }
    // The scripted beam with one string parameter.
    KernelState* scriptedWithString() {
        // Set before the model is made active and instantiated, so that the instance has its
        // string parameter from the start.
        model_.stringParameter = true;
        testsupport::activeModel() = &model_;
        kernel::ModelEntryTable table;
        table.version = 12;
        table.blockB = &testsupport::beamBlockB;
        table.dsblockCall = &testsupport::beamDsblockCall;
        table.modelIdentifier = "scripted";
        c_ = fmu::fmuInstantiate(&table, nullptr, nullptr, "scripted", nullptr, nullptr, nullptr,
                                 1, nullptr, 1);
        return c_;
    }
    // The tests below rely on this counter rising by one for an accepted write after
    // initialization and staying put for a refused one.
    int hostWrites() { return c_->views.runFlagsBlock[8]; }

    KernelState* c_ = nullptr;
    testsupport::BeamModel model_;
    testsupport::TempDir dir_;
};

TEST_F(Values, ByCategoryAndIndex) {
    ASSERT_NE(beam(), nullptr);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1);
    EXPECT_EQ(fmu::fmuGetValue(c_, 1, 0), 300);
    EXPECT_EQ(fmu::fmuGetValue(c_, 1, 3), 4e-6);
    // Category 1 holds indices 0 to 3 here. An index outside them, like an unknown pair, reads as
    // 0.0, so the result alone does not tell a bad reference from a true zero.
    EXPECT_EQ(fmu::fmuGetValue(c_, 1, 4), 0.0);
    EXPECT_EQ(fmu::fmuGetValue(c_, 1, -1), 0.0);
    EXPECT_EQ(fmu::fmuGetValue(c_, 15, 0), 0.0);
    // Written straight into the state, without a step: the time reference must give the current
    // field. Category 15 answers to index 0xFFFFFF, not to 0 as tried above.
    c_->experiment.time = 0.75;
    EXPECT_EQ(fmu::fmuGetValue(c_, 15, 0xFFFFFF), 0.75);
    EXPECT_EQ(fmu::fmuGetValue(c_, 6, 0), 130208.33333333333);
    // y is an output, yet the write is accepted and the next read gives 1.5: no evaluation comes
    // in between to put 130208.33 back.
    EXPECT_EQ(fmu::fmuSetValue(c_, 6, 0, 1.5), 1);
    EXPECT_EQ(fmu::fmuGetValue(c_, 6, 0), 1.5);
    EXPECT_EQ(fmu::fmuGetValue(nullptr, 1, 0), 0.0);
    EXPECT_EQ(fmu::fmuSetValue(nullptr, 1, 0, 1), 0);
    // Reads and writes leave the current instance alone.
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
}

// A host's read of a declared reference is the value fmuGetValue gives, also
// after the signals moved to another block, and nothing while the count of
// its category leaves it out.
TEST_F(Values, DeclaredReadsFollowTheStorage) {
    ASSERT_NE(beam(), nullptr);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1);
    const auto readAsGetValue = [&](const char* when) {
        for (std::size_t p = 0; p < std::size(fmu::kDeclaredReferences); ++p) {
            const unsigned vr = fmu::kDeclaredReferences[p];
            // Asked anew on each pass, because the address goes stale when the signals move. The
            // ASSERT below leaves just this lambda, not the test.
            const double* cell = fmu::declaredCell(*c_, static_cast<int>(p));
            ASSERT_NE(cell, nullptr) << when << " " << vr;
            EXPECT_EQ(*cell, fmu::fmuGetValue(c_, fmu::valueCategory(vr), fmu::valueIndex(vr)))
                << when << " " << vr;
        }
    };
    readAsGetValue("initialized");
    // declaredPosition gives the place in kDeclaredReferences, or -1. The two misses are near y on
    // purpose: 0x06000001 is the next index in its category, and 0x16000000 differs in one bit
    // above the category, which must not be masked away.
    const int y = fmu::declaredPosition(0x06000000u);
    ASSERT_GE(y, 0);
    EXPECT_EQ(fmu::declaredPosition(0x06000001u), -1);
    EXPECT_EQ(fmu::declaredPosition(0x16000000u), -1);

    // storageDoubles and allocateStorage take no instance, so c_ has to be the current one while
    // they are used.
    kernel::setCurrentKernelState(c_);
    const std::int64_t before = c_->layout.current.time;
    const std::span<const double> old = kernel::storageDoubles(before);
    std::int64_t index = 0;
    const int length = static_cast<int>(old.size()), one = 1, type = kernel::kStorageDouble;
    int code = 0;
    kernel::allocateStorage(&index, &length, &one, &type, &code);
    ASSERT_EQ(code, 0);
    const std::span<double> copy = kernel::storageDoubles(index);
    // All signals are copied and then y alone is changed to 7.5, so a read that still went to the
    // old block would show up as 130208.33.
    std::copy(old.begin(), old.end(), copy.begin());
    copy[static_cast<std::size_t>(c_->signals.firstIndex[kernel::kSlotW])] = 7.5;
    // The index is all that changes, with no storageMoved() call after it; the reads that follow
    // must find the new block from the layout.
    c_->layout.current.time = index;
    kernel::clearCurrentKernelState();
    readAsGetValue("moved");
    EXPECT_EQ(*fmu::declaredCell(*c_, y), 7.5);

    auto& auxiliaries = c_->signals.elementCount[kernel::kSlotW];
    // With a count of 0 even index 0 is out of range, so the cell is null. Putting the 1 back must
    // bring the same cell back, which shows that the refusal is not remembered.
    auxiliaries = 0;
    EXPECT_EQ(fmu::declaredCell(*c_, y), nullptr);
    auxiliaries = 1;
    EXPECT_EQ(*fmu::declaredCell(*c_, y), 7.5);
    kernel::setCurrentKernelState(c_);
    // Back to the block the instance was made with before TearDown frees it, and storageMoved()
    // announces the change.
    c_->layout.current.time = before;
    kernel::storageMoved();
    kernel::clearCurrentKernelState();
}

TEST_F(Values, AParameterWrittenAfterInitializationCountsOnce) {
    ASSERT_NE(beam(), nullptr);
    EXPECT_EQ(fmu::fmuSetValue(c_, 1, 0, 400), 1);
    EXPECT_EQ(c_->files.run.initialValues[3].value, 400);  // F's start-value row
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1);
    // Taken after initialization, so that the earlier write of 400 does not enter the comparison.
    const int before = hostWrites();
    EXPECT_EQ(fmu::fmuSetValue(c_, 1, 0, 600), 1);
    EXPECT_EQ(hostWrites(), before + 1);
    EXPECT_EQ(c_->files.run.initialValues[3].value, 400);  // the record keeps the start
    // Index 7 is past the four parameters: the write returns 0 and must leave the counter alone.
    EXPECT_EQ(fmu::fmuSetValue(c_, 1, 7, 600), 0);
    EXPECT_EQ(hostWrites(), before + 1);
    EXPECT_EQ(fmu::unitGroup(*c_).jacobianStale, 1);
}

// A write after initialization asks the driver for a new evaluation, but a
// failure it carries to its next call stays.
TEST_F(Values, HostWritesMarkTheInputsChanged) {
    ASSERT_NE(beam(), nullptr);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1);
    c_->driver.ACTION = 3;
    // Preset to 0, so the 1 expected below can come only from the write.
    c_->gridState.outputStatus = 0;
    EXPECT_EQ(fmu::fmuSetValue(c_, 6, 0, 2), 1);
    EXPECT_EQ(c_->gridState.outputStatus, 1);
    // 2 is the carried failure. If the write replaced it with 1, the driver's next call would no
    // longer see it.
    c_->gridState.outputStatus = 2;
    EXPECT_EQ(fmu::fmuSetValue(c_, 6, 0, 3), 1);
    EXPECT_EQ(c_->gridState.outputStatus, 2);
}

TEST_F(Values, TheHostsViewOfTheVariables) {
    ASSERT_NE(beam(), nullptr);
    std::vector<std::string> names;
    fmu::HostVariable v;
    // p is the cursor: fmuNextVariable moves it on and returns 0 at the end, which is why the loop
    // has no step of its own.
    for (int p = 0; fmu::fmuNextVariable(c_, &v, &p) != 0;) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Time", "_dummy", "_derdummy", "y", "F", "E", "L",
                                               "I"}));
    ASSERT_EQ(fmu::fmuFindVariable(c_, "L", &v), 1);
    EXPECT_EQ(v.category, 1);
    EXPECT_EQ(v.index, 2);
    ASSERT_EQ(fmu::fmuFindVariable(c_, "y", &v), 1);
    EXPECT_EQ(v.category, 6);
    EXPECT_EQ(v.index, 0);
    // Names are case-sensitive: "y" is found, "Y" is not.
    EXPECT_EQ(fmu::fmuFindVariable(c_, "Y", &v), 0);
    EXPECT_STREQ(fmu::fmuNthVariableName(c_, 1, 3), "I");
    EXPECT_EQ(fmu::fmuNthVariableName(c_, 1, 4), nullptr);
    ASSERT_EQ(fmu::fmuNthVariableOfCategory(c_, 1, 1, &v), 1);
    EXPECT_STREQ(v.name, "E");
    EXPECT_EQ(fmu::fmuNthVariableOfCategory(c_, 4, 0, &v), 0);
    // Pairs of category and expected count; an empty category gives 0, just as a null instance
    // does at the end.
    const int counts[][2] = {{1, 4}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {8, 0}};
    for (const auto& k : counts) EXPECT_EQ(fmu::fmuCategoryCount(c_, k[0]), k[1]) << k[0];
    int alias = 0;
    EXPECT_EQ(fmu::fmuNextAlias(c_, &v, nullptr, nullptr, &alias), 0);
    EXPECT_EQ(fmu::fmuNextVariable(nullptr, &v, &alias), 0);
    EXPECT_EQ(fmu::fmuCategoryCount(nullptr, 1), 0);
}

TEST_F(Values, StringParametersKeepAtMost500Characters) {
    ASSERT_NE(scriptedWithString(), nullptr);
    ASSERT_STREQ(fmu::fmuGetString(c_, 8, 0), "beam.txt");
    EXPECT_EQ(fmu::fmuGetString(c_, 8, 1), nullptr);
    EXPECT_EQ(fmu::fmuGetString(c_, 1, 0), nullptr);
    const std::string text(600, 's');
    EXPECT_EQ(fmu::fmuSetString(c_, 8, 0, text.c_str()), 1);
    EXPECT_EQ(std::string(fmu::fmuGetString(c_, 8, 0)), text.substr(0, 500));
    // Compares addresses, not text: the view must point at the very characters fmuGetString
    // returns.
    EXPECT_EQ(c_->views.stringParameters[0], fmu::fmuGetString(c_, 8, 0));
    EXPECT_EQ(fmu::fmuSetString(c_, 8, 1, "x"), 0);
    EXPECT_EQ(fmu::fmuSetString(c_, 8, 0, nullptr), 0);
    // The string write sets the current instance and clears it again.
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
    // A short text after a 500-character one must end at its own end, with none of the old
    // characters behind it.
    EXPECT_EQ(fmu::fmuSetString(c_, 8, 0, "short"), 1);
    EXPECT_STREQ(fmu::fmuGetString(c_, 8, 0), "short");
}

// Fixed answers that a real clock would hardly give: 7 for a start, also stored in *start, and 42
// for an elapsed time.
double hostClock(double* start, int elapsed) {
    if (elapsed == 0 && start != nullptr) *start = 7;
    return elapsed == 0 ? 7 : 42;
}

TEST(TimerCounter, TheHostsClockReplacesOurs) {
    double start = 0;
    const double t = model::timerCounter(&start, 0);
    EXPECT_EQ(start, t);
    // Zero is allowed, since the two calls may fall within one tick of the clock.
    EXPECT_GE(model::timerCounter(&start, 1), 0.0);
    setTimerCounterCB(&hostClock);
    EXPECT_EQ(model::timerCounter(&start, 0), 7);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(model::timerCounter(&start, 1), 42);
    // The callback is global; taken out here so that later tests in this process do not run on
    // hostClock.
    setTimerCounterCB(nullptr);
}

}  // namespace
