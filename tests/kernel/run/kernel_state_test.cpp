/*
 * Checks how the kernel finds its state record and what a reset does to that record. One pointer
 * for the whole process names the current record, with a standalone record as the fallback, and
 * the group accessors and resetKernelState work through that pointer. The tests without a fixture
 * install a record of their own and clear the pointer before the record is destroyed. The
 * ResetDefaults tests get theirs through state(), change it, reset it and compare. The later ones
 * cover groups kept in slots or under keys, which the reset frees, and the callbacks that resetRun
 * adds to the record's reset.
 */
#include "kernel/state/kernel_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/messages/messages.h"
#include "kernel/run/run_reset.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::KernelState;

TEST(CurrentInstance, FallsBackToStaticInstanceAndFollowsThePointer) {
    kernel::clearCurrentKernelState();
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());

    auto instance = std::make_unique<KernelState>();
    kernel::setCurrentKernelState(instance.get());
    EXPECT_EQ(&kernel::currentKernelState(), instance.get());

    // The pointer does not own the record. It has to be cleared while instance is still alive, or
    // the next user of the current state would reach freed memory.
    kernel::clearCurrentKernelState();
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
}

TEST(StateGroups, GroupAccessorsFollowTheCurrentInstance) {
    auto instance = std::make_unique<KernelState>();
    kernel::setCurrentKernelState(instance.get());
    EXPECT_EQ(&kernel::currentGroup<kernel::ExperimentGroup>(), &instance->experiment);
    EXPECT_EQ(&kernel::currentGroup<kernel::RunDimensions>(), &instance->sizes);
    // groupOf gets the record as an argument instead of through the pointer, and for a const
    // record it must still name the member itself, not a copy.
    const KernelState& view = *instance;
    EXPECT_EQ(&kernel::groupOf<kernel::SignalLayout>(view), &instance->layout);
    kernel::clearCurrentKernelState();
    EXPECT_EQ(&kernel::currentGroup<kernel::ExperimentGroup>(),
              &kernel::standaloneKernelState().experiment);
}

// Two owners on one slot would read one group as the other's type.
TEST(StateGroups, EveryOwnerHasItsOwnSlot) {
    using kernel::SlotOwner;
    // Each row pairs an owner with the member it must map to. The loop checks just the listed
    // pairs, so a new owner needs a row here.
    const struct {
        SlotOwner owner;
        kernel::OwnedSlot KernelState::*member;
    } cases[] = {
        {SlotOwner::kDelays, &KernelState::delays},
        {SlotOwner::kOptimizer, &KernelState::optimizer},
        {SlotOwner::kSparse, &KernelState::sparse},
        {SlotOwner::kRunfiles, &KernelState::runfiles},
        {SlotOwner::kUnit, &KernelState::unit},
    };
    auto s = std::make_unique<KernelState>();
    std::set<const kernel::OwnedSlot*> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.owner));
        const kernel::OwnedSlot* slot = &kernel::ownedSlot(*s, c.owner);
        EXPECT_EQ(slot, &(s.get()->*c.member));
        // insert reports false for an address that is already in the set, which catches two owners
        // on one slot even if the table names one member twice.
        EXPECT_TRUE(seen.insert(slot).second);
    }
}

TEST(CurrentInstance, PointerIsPerProcessNotPerThread) {
    auto instance = std::make_unique<KernelState>();
    kernel::setCurrentKernelState(instance.get());
    KernelState* seen = nullptr;
    // join() makes the write to seen visible here and ends the thread before the pointer is
    // cleared. With a thread-local pointer the new thread would see the standalone record instead.
    std::thread([&] { seen = &kernel::currentKernelState(); }).join();
    kernel::clearCurrentKernelState();
    EXPECT_EQ(seen, instance.get());
}

TEST(CurrentInstance, ResetActsOnTheCurrentInstanceOnly) {
    auto a = std::make_unique<KernelState>();
    auto b = std::make_unique<KernelState>();
    kernel::setCurrentKernelState(a.get());
    kernel::resetKernelState(1);
    // Written after the reset of a, so 7.0 is lost if the later reset of b reaches a as well.
    a->experiment.StopTime = 7.0;
    kernel::setCurrentKernelState(b.get());
    kernel::resetKernelState(0);
    EXPECT_EQ(a->files.fmuMode, 1);
    EXPECT_EQ(a->experiment.StopTime, 7.0);
    EXPECT_EQ(b->files.fmuMode, 0);
    kernel::clearCurrentKernelState();
}

class ResetDefaults : public testsupport::FreshKernelState {};

TEST_F(ResetDefaults, ClosesTheOpenLogFile) {
    // The log is opened by a relative name and read back from dir.path(), so dir has to exist
    // before openLog runs.
    testsupport::TempDir dir;
    ASSERT_EQ(kernel::openLog("/bin/simulator", "run.log"), 1);
    // This copy dangles once the reset has closed the stream; afterwards only the member in the
    // record may be looked at.
    std::FILE* log = state().output.logFile;
    ASSERT_NE(log, nullptr);
    ASSERT_GE(std::fputs("kept\n", log), 0);  // still buffered
    kernel::resetKernelState(0);
    EXPECT_EQ(state().output.logFile, nullptr);
    // Closing wrote the buffered line; a file left open would not show it yet.
    const std::string text = testsupport::readFile(dir.path() / "run.log");
    // Only the last five characters, the length of "kept\n", are compared, so text written to the
    // log earlier does not matter.
    EXPECT_EQ(text.substr(text.size() - 5), "kept\n");
}

TEST_F(ResetDefaults, NamesStreamsAndNonZeroDefaults) {
    KernelState& s = state();
    // These fields are moved away from their defaults first, so that the checks below show the
    // work of the reset and not just a fresh record.
    s.output.outputStream = stdout;
    s.output.linePrefix = 1;
    s.experiment.Tolerance = 1e-3;
    // Any non-null address will do, as the test only wants to see it replaced by null.
    s.views.runFlagsBlock = reinterpret_cast<int*>(&s);
    kernel::resetKernelState(1);

    EXPECT_EQ(s.output.outputStream, nullptr);
    EXPECT_EQ(s.output.errorStream, nullptr);
    EXPECT_EQ(s.output.linePrefix, 0);
    EXPECT_EQ(s.output.programName, "?????");
    EXPECT_EQ(s.output.logFileName, "?????");
    EXPECT_EQ(s.files.finalStatesName, "dsfinal.txt");
    // fmuMode comes from the argument of the reset, 1 here and 0 in other tests.
    EXPECT_EQ(s.files.fmuMode, 1);
    EXPECT_EQ(s.experiment.Tolerance, 0.0);
    EXPECT_EQ(s.signals.lastDeclaration, -1);
    EXPECT_EQ(s.requests.inputsLoading, 1);
    EXPECT_EQ(s.impulses.probedImpulse, -1);
    EXPECT_EQ(s.dims.blockName[0], '\0');
    EXPECT_EQ(kernel::getRunFlagsBlock(), nullptr);
    EXPECT_EQ(kernel::getTimeEventBlock(), nullptr);
}

// A group of a layer above, as its accessor sees it: counts its destructions.
struct SlotProbe {
    // Shared by all probes of the process, so the test notes a starting value and compares
    // differences.
    static inline int destroyed = 0;
    int value = 7;
    ~SlotProbe() { ++destroyed; }
};

// The reset frees the groups of the layers above; their next use starts from
// the defaults, and reading a group never made gives the defaults too.
TEST_F(ResetDefaults, OwnedSlotsAreFreedWithTheRecord) {
    KernelState& s = state();
    const KernelState& readOnly = s;
    // The slot is still empty here, and the const get must answer with the default 7. The
    // non-const get that follows makes the stored object, which is why its 5 then shows through
    // readOnly.
    EXPECT_EQ(readOnly.delays.get<SlotProbe>().value, 7);
    s.delays.get<SlotProbe>().value = 5;
    EXPECT_EQ(readOnly.delays.get<SlotProbe>().value, 5);
    const int before = SlotProbe::destroyed;
    kernel::resetKernelState(0);
    EXPECT_EQ(SlotProbe::destroyed, before + 1);
    // This get fills the emptied slot again, so the clear() below has an object to destroy and the
    // count goes from before + 1 to before + 2.
    EXPECT_EQ(s.delays.get<SlotProbe>().value, 7);
    s.delays.clear();
    EXPECT_EQ(SlotProbe::destroyed, before + 2);
    {
        auto* own = new KernelState();
        // Called for its side effect: with an empty slot, deleting the record would leave the
        // count at before + 2.
        own->unit.get<SlotProbe>();
        delete own;
    }
    EXPECT_EQ(SlotProbe::destroyed, before + 3);
}

// Two methods may keep groups of one type: each state constant is its own
// key. Only a type that says so is reset; the record frees them all.
struct ProbeState {
    int value = 7;
};
// The argument true is what makes store.reset act on kReset. kKept leaves it out, so its value
// outlives the same call.
constexpr kernel::MethodState<ProbeState> kKept = kernel::methodState<ProbeState>();
constexpr kernel::MethodState<ProbeState> kReset = kernel::methodState<ProbeState>(true);

TEST_F(ResetDefaults, MethodGroupsAreKeyedByTheirStateType) {
    // This reference is used again after resetKernelState, so the reset must renew the record in
    // place and not move the store.
    kernel::MethodStates& store = kernel::groupOf<kernel::MethodStates>(state());
    // find never makes a group, whereas get does; a null answer therefore means that the group was
    // not used yet or has been freed.
    EXPECT_EQ(store.find(kKept), nullptr);
    store.get(kKept).value = 1;
    store.get(kReset).value = 2;
    EXPECT_NE(&store.get(kKept), &store.get(kReset));
    EXPECT_EQ(store.find(kKept), &store.get(kKept));
    store.reset(kKept.type);
    store.reset(kReset.type);
    EXPECT_EQ(store.get(kKept).value, 1);
    EXPECT_EQ(store.get(kReset).value, 7);
    kernel::resetKernelState(0);
    EXPECT_EQ(store.find(kKept), nullptr);
    EXPECT_EQ(store.find(kReset), nullptr);
}

// A new run resets the record and the run's per-process data outside it,
// the solvers' and the model side's through their entries.
TEST_F(ResetDefaults, ResetsThePerProcessDataOfTheRun) {
    // Static variables need no capture, so the lambdas below can count with an empty capture list.
    static int solverResets = 0, modelResets = 0;
    // Copies, not references: the service tables outlive this test and are put back at the end, or
    // later tests would run these lambdas.
    const kernel::SolverServices solversBefore = kernel::solverServices();
    const kernel::ModelServices modelBefore = kernel::modelServices();
    kernel::solverServices().resetRunState = [] { ++solverResets; };
    kernel::ModelServices model = modelBefore;
    model.resetRunState = [] { ++modelResets; };
    kernel::installModelServices(model);
    kernel::resetKernelState(0);
    EXPECT_EQ(solverResets + modelResets, 0) << "the record's reset alone";
    kernel::resetRun(0);
    EXPECT_EQ(solverResets, 1);
    EXPECT_EQ(modelResets, 1);
    kernel::solverServices() = solversBefore;
    kernel::installModelServices(modelBefore);
    // The saved tables are back in place, so the lambdas are out of reach and the sum stays at 1 +
    // 1 = 2.
    kernel::resetRun(0);
    EXPECT_EQ(solverResets + modelResets, 2) << "without entries nothing is called";
}

TEST_F(ResetDefaults, ModelViewsAreStoredInTheCurrentState) {
    // The record keeps the addresses of these arrays and no copies, so they must live as long as
    // the views are read.
    double timeEvents[5] = {};
    int runFlags[13] = {};
    kernel::setModelViews(timeEvents, runFlags);
    EXPECT_EQ(kernel::getTimeEventBlock(), timeEvents);
    EXPECT_EQ(kernel::getRunFlagsBlock(), runFlags);
    EXPECT_EQ(state().views.timeEventBlock, timeEvents);
}

}  // namespace
