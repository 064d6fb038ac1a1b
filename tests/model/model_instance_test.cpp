// The model's entry table, the default model instance and its accessors,
// and the clock of the model-side elapsed time.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/dsblock/model_errors.h"
#include "kernel/state/kernel_state.h"
#include "model/declarations.h"
#include "model/model_instance.h"
#include "model/timer_counter.h"
#include "modellib/delay.h"
#include "modellib/delay_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

// The default model instance and the host timer belong to the process, not to a test, so the
// fixture gives each test a new record and takes back what the test put into either.
class ModelInstance : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        model::defaultModelInstance() = model::ModelInstance{};
    }
    void TearDown() override {
        // Both resets come before the base class takes its own state down, in the reverse order of
        // SetUp.
        model::resetModelInstance();
        // Without this the fake clock set by the timer test would go on answering 40 and 2.5 in
        // later tests of the same process.
        model::hostTimerState().hostTimer = nullptr;
        FreshKernelState::TearDown();
    }
};

TEST_F(ModelInstance, EntryTableNamesTheModel) {
    const model::ModelEntryTable* t = model::modelEntryTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, model::modelEntryTable());  // one table, completed on every call
    EXPECT_EQ(t->version, 12);
    EXPECT_STREQ(t->modelIdentifier, "marvektolenbusk");
    ASSERT_NE(t->libraryNames, nullptr);
    // The list itself exists but its first entry is null, so a reader that walks it up to a null
    // finds no names.
    EXPECT_EQ(t->libraryNames[0], nullptr);
    EXPECT_EQ(t->stopHook, nullptr);
    for (const void* slot :
         {reinterpret_cast<const void*>(t->registerTimeEvent),
          reinterpret_cast<const void*>(t->modelErrorHook),
          reinterpret_cast<const void*>(t->dsblockCall), reinterpret_cast<const void*>(t->blockB),
          reinterpret_cast<const void*>(t->dimensions),
          reinterpret_cast<const void*>(t->setPointers), reinterpret_cast<const void*>(t->reset),
          reinterpret_cast<const void*>(t->setJacobianArgs),
          reinterpret_cast<const void*>(t->profilingRecords),
          reinterpret_cast<const void*>(t->setJacobianArgsWithStatus)})
        EXPECT_NE(slot, nullptr);
    // Readers take the first count of each block; the save area holds the run's
    // one (dummy) state.
    ASSERT_NE(t->jacobianGroups, nullptr);
    EXPECT_EQ((std::vector<int>(t->jacobianGroups, t->jacobianGroups + 3)),
              (std::vector<int>{0, 0, 0}));
    EXPECT_NE(t->jacobianRows, nullptr);
    ASSERT_NE(t->jacobianSave, nullptr);
    // Writing and reading back shows that the save area is real storage and not just a non-null
    // address.
    t->jacobianSave[0] = 1.5;
    EXPECT_EQ(t->jacobianSave[0], 1.5);
}

TEST_F(ModelInstance, ErrorHookRaisesAModelErrorWithAnEmptyText) {
    CapturedLog log;
    // The hook raises its error inside runModelEvaluation, which turns it into the return value 1,
    // so the test goes on and can inspect the log.
    const int status = kernel::runModelEvaluation([] { model::modelEntryTable()->modelErrorHook(); });
    EXPECT_EQ(status, 1);
    // One raised error leaves two log entries, and the message text is in the second, at index 1.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].second, "");
    EXPECT_EQ(*model::modelStatusAddress(), 1);
}

TEST_F(ModelInstance, JacobianArgumentsRecordWhetherAStatusWasAsked) {
    double a[1] = {}, b[1] = {};
    // A start value that the call does not produce, so the 0 seen later must have been written by
    // setJacobianArgs.
    int status = -5;
    model::setJacobianArgs(nullptr, a, b, nullptr, nullptr, 1, 1, 0, nullptr, nullptr, nullptr, 0,
                         &status);
    // This is a reference into the live record, so the checks after the second call see the new
    // values without fetching it again.
    const model::JacobianArgs& j = model::defaultModelInstance().jacobian;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(j.statusAsked, 1);
    EXPECT_EQ(j.a, a);
    EXPECT_EQ(j.nu, 1);
    // Passing nulls and zeros shows that the earlier arguments are replaced and not kept:
    // statusAsked falls from 1 to 0 and the pointer to the local array is gone.
    model::setJacobianArgsNoStatus(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr,
                                 nullptr, nullptr, 0);
    EXPECT_EQ(j.statusAsked, 0);
    EXPECT_EQ(j.a, nullptr);
}

TEST_F(ModelInstance, ProfilingRecordsWithoutACount) {
    int count = -1;
    model::ModelProfilingRecord* withCount = model::modelProfilingRecords(nullptr, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(model::modelProfilingRecords(nullptr, nullptr), withCount);
}

// The destructor stored in an external slot is a plain function pointer, so its lambda cannot
// capture anything. It reports through this shared list instead.
std::vector<int>& destroyed() {
    static std::vector<int> d;
    return d;
}

// Sets one or two entries in several parts of the record to values a reset must change, resets
// through the entry table, then checks that times return to -1e33 and counters and flags to zero.
TEST_F(ModelInstance, ResetClearsTheInstanceAndReleasesWhatItHolds) {
    model::ModelInstance& m = model::defaultModelInstance();
    m.undefinedTimes[0] = m.undefinedTimes[1] = 4;
    m.moreUndefinedTimes[2] = 4;
    // An index this far into the event memory would expose a reset that clears only the beginning
    // of it.
    m.eventMemory[9999] = 3;
    m.samples[0].counter = 7;
    m.crossings[0].hysteresis = 1;
    m.profiling[0].calls = 5;
    int object = 1;
    // The object is a local variable, so the registered function must not free it; it only notes
    // the value 1.
    m.externals[0] = {&object, [](void* p) { destroyed().push_back(*static_cast<int*>(p)); }};
    m.externalCount = 1;
    // The list outlives a test, so entries from a repeated run have to go before the count is
    // checked.
    destroyed().clear();
    double timeEvents[5] = {0, 1, 1e37, 0, 0};
    kernel::setModelViews(timeEvents, nullptr);
    const double row = modellib::delayCreate(1, 10, 0, 0);
    // Proves that the delay exists first; otherwise the -1 expected after the reset could simply
    // be the starting value.
    ASSERT_EQ(modellib::delayGroup(state()).lastDelay, static_cast<int>(row));

    // The kernel's reset slot passes the run's blocks; they are not needed.
    model::modelEntryTable()->reset(&state(), nullptr, nullptr, nullptr);

    EXPECT_EQ(m.undefinedTimes[0], -1e33);
    EXPECT_EQ(m.undefinedTimes[1], -1e33);
    EXPECT_EQ(m.moreUndefinedTimes[2], -1e33);
    EXPECT_EQ(m.eventMemory[9999], 0.0);
    EXPECT_EQ(m.samples[0].counter, 0.0);
    EXPECT_EQ(m.crossings[0].hysteresis, 0);
    EXPECT_EQ(m.profiling[0].calls, 0);
    EXPECT_EQ(destroyed(), (std::vector<int>{1}));
    EXPECT_EQ(m.externals[0].object, nullptr);
    EXPECT_EQ(modellib::delayGroup(state()).lastDelay, -1);
    // A second reset calls no destructor again.
    model::resetModelInstance();
    // The first reset emptied the slot, so the second finds no object to hand to a destructor.
    EXPECT_EQ(destroyed().size(), 1u);
}

// A null instance argument stands for the default record, which the direct reads of
// defaultModelInstance confirm.
TEST_F(ModelInstance, AccessorsReachTheDefaultRecord) {
    model::setModelPhase(nullptr, 3);
    EXPECT_EQ(model::modelPhase(nullptr), 3);
    model::setModelCrossingCheck(nullptr, 1);
    EXPECT_EQ(model::defaultModelInstance().crossingCheck, 1);
    // Null is accepted for all the block pointers. Among the trailing integers the 7 is unique, so
    // finding it in modelFlag shows which one ends up there.
    model::modelSetPointers(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 7, 1);
    EXPECT_EQ(model::modelEventFlag(), 1);
    EXPECT_EQ(model::defaultModelInstance().modelFlag, 7);
    // The event memory alone has at least 10000 entries, so the copy goes on the heap and not on
    // the stack.
    auto copy = std::make_unique<model::ModelInstance>();
    model::copyModelInstance(copy.get());
    EXPECT_EQ(copy->phase, 3);
    // A caller that sizes its own record by modelInstanceSize can hold a copy
    // (a size too small shows as an overflow under the sanitizers).
    {
        const auto size = static_cast<std::size_t>(model::modelInstanceSize());
        // The alignment is passed explicitly so that the storage suits the type even if it needs
        // more than plain new gives; the matching delete must receive the same value.
        const auto alignment = std::align_val_t{alignof(model::ModelInstance)};
        void* raw = ::operator new(size, alignment);
        auto* held = new (raw) model::ModelInstance();
        model::copyModelInstance(held);
        EXPECT_EQ(held->phase, 3);
        EXPECT_EQ(held->modelFlag, 7);
        // An object made by placement new needs its destructor called by hand, before the raw
        // storage is released.
        held->~ModelInstance();
        ::operator delete(raw, alignment);
    }
    // Without a block of its own the record uses the kernel's.
    double timeEvents[5] = {};
    kernel::setModelViews(timeEvents, nullptr);
    EXPECT_EQ(model::modelTimeEventBlock(nullptr), timeEvents);
    double own[5] = {};
    // Setting the pointer in the copy redirects that record alone; the null argument above went to
    // the kernel's block.
    copy->timeEvents = own;
    EXPECT_EQ(model::modelTimeEventBlock(copy.get()), own);
}

TEST_F(ModelInstance, NonlinearStatisticsOfAModelWithoutSystems) {
    int m = -1, timers = -1;
    const int* residues = nullptr;
    // The two null outputs show that a caller may ask for only some of the counters.
    model::modelNonlinearCounters(&m, &residues, nullptr, nullptr, &timers);
    EXPECT_EQ(m, 0);
    EXPECT_NE(residues, nullptr);
    EXPECT_EQ(timers, 0);
}

TEST_F(ModelInstance, DsblockCallWithoutItsArgumentsFails) {
    // The error output starts at -7, so the 1 can only come from the call, which has nothing but
    // the mode and this output to work with.
    int mode = 3, ierr = -7;
    model::modelDsblockCall(&mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &ierr);
    EXPECT_EQ(ierr, 1);
}

// A fake clock with the two uses of timerCounter: elapsed 0 stores and returns the start time, any
// other value returns the time passed. The 2.5 ignores the start value, so it is recognizable when
// passed through unchanged.
double hostClock(double* start, int elapsed) {
    if (elapsed == 0) {
        *start = 40;
        return 40;
    }
    return 2.5;
}

TEST_F(ModelInstance, TimerCounterUsesTheHostClockWhenSet) {
    double start = 0;
    const double t0 = model::timerCounter(&start, 0);
    EXPECT_EQ(start, t0);
    // A coarse clock may not have advanced between the two calls, so zero is a valid elapsed time.
    EXPECT_GE(model::timerCounter(&start, 1), 0.0);
    // The pointer takes effect on the next call, even though timing has already begun with the
    // built-in clock.
    model::hostTimerState().hostTimer = &hostClock;
    EXPECT_EQ(model::timerCounter(&start, 0), 40.0);
    EXPECT_EQ(start, 40.0);
    EXPECT_EQ(model::timerCounter(&start, 1), 2.5);
}

}  // namespace
