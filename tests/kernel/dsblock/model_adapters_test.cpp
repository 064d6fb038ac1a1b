/*
 * Checks the adapters between the integrator's calling form and the model's single evaluation
 * entry. A scripted model records what it sees on entry, fills the four result parts with known
 * values and answers with a code from a list. The tests then compare the recorded mode and level,
 * the values copied out of the work vector and the code or info the adapter made of the answer.
 * Work blocks, views and dimensions must agree, so setParts() sets them together; global hooks set
 * by a test are removed in TearDown.
 */
#include "kernel/dsblock/model_adapters.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using testsupport::CapturedLog;

// What the scripted model saw at one call.
struct Call {
    int mode = 0;
    int level = 0;         // request[0] on entry
    double nextEvent = 0;  // TimeEventBlock element 2 on entry
    double firstPart = 0;  // part 1 element 0 on entry
    int inside = 0;        // the adapters' inside flag on entry
    bool jacobianSet = false;
};

// A model whose calls are recorded and whose answers are scripted.
struct ScriptedModel {
    // One entry per call, in order. The length of the list is also the index of the next answer in
    // codes, so an empty list proves that an adapter answered without the model.
    std::vector<Call> calls;
    std::vector<int> codes;        // IERR per call; 0 once exhausted
    double lowerEventTo = 0;       // > 0: the model's next time event
    // Element i of part k gets fill[k] + i, so a shifted copy shows up: with 100 in part 1 the
    // elements are 100 and 101.
    std::array<double, 4> fill{};  // value written to every element of part k
    int raiseLevelTo = 0;
    // Jacobian arguments as the model instance held them.
    double* jacobianA = nullptr;
    int jacobianNx = -1;
    int jacobianSets = 0;
};

// The entry table holds plain functions without a pointer to the fixture, so they reach the script
// through this static pointer.
ScriptedModel*& model() {
    static ScriptedModel* m = nullptr;
    return m;
}

void scriptedCall(int* mode, int* request, double*, double*, double*, double*, double*, int*, int*,
                  double* f, double* y, double* w, double* z, double* teb, int*, void*, int* ierr) {
    ScriptedModel& m = *model();
    Call c;
    c.mode = *mode;
    c.level = request[0];
    c.nextEvent = teb[2];
    // Entry values are taken before the parts and the time event block are overwritten below,
    // since what the adapter prepared would otherwise be lost.
    c.firstPart = f[0];
    c.inside = kernel::currentKernelState().impulses.insideStartOrEvent;
    c.jacobianSet = m.jacobianA != nullptr;
    const std::size_t k = m.calls.size();
    m.calls.push_back(c);
    double* parts[4] = {f, y, w, z};
    // The four part sizes lie directly in front of the run flags in the integer work vector, which
    // is why stepping back four elements finds them.
    const int* sizes = kernel::currentKernelState().views.runFlagsBlock - 4;  // DsblockParts
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < sizes[p]; ++i) parts[p][i] = m.fill[static_cast<std::size_t>(p)] + i;
    // Written only when scripted. Otherwise the value the adapter put there stays and shows up as
    // "no time event".
    if (m.lowerEventTo > 0) teb[2] = m.lowerEventTo;
    if (m.raiseLevelTo > 0) request[0] = m.raiseLevelTo;
    *ierr = k < m.codes.size() ? m.codes[k] : 0;
}

// Keeps the last arguments and counts the calls. A set followed by a clear thus leaves a null
// pointer and a count of 2.
void recordJacobianArgs(model::ModelInstance*, double* a, double*, double*, double*, int nx, int, int,
                        double*, int*, int*, int) {
    model()->jacobianA = a;
    model()->jacobianNx = nx;
    ++model()->jacobianSets;
}

// The model's work blocks with parts of the sizes given, and the current
// state's views on them.
class AdapterTest : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        model() = &scripted;
        kernel::ModelEntryTable table;
        table.version = 12;
        table.dsblockCall = &scriptedCall;
        table.setJacobianArgs = &recordJacobianArgs;
        kernel::installModelEntryTable(table);
        setParts(2, 1, 1, 0);
    }
    void TearDown() override {
        // The hooks are set through kernel functions rather than in the fixture, so they are taken
        // back here before the scripted model goes away.
        kernel::setEventHook(nullptr);
        kernel::setStopCallback(nullptr);
        kernel::setOutputHook(nullptr);
        model() = nullptr;
        FreshKernelState::TearDown();
    }

    // Lays out both work vectors and points the kernel's views at them. assign() may move the
    // storage, so the views have to be installed after it. It also clears the run flags, which
    // tests that set one must keep in mind.
    void setParts(int p1, int p2, int p3, int p4, int nx = 2, int nIndicators = 0) {
        // The fill value -7 marks elements no one has written; a test that reads it back knows the
        // work vector was copied without an evaluation. The five extra elements are the time event
        // block.
        rw.assign(static_cast<std::size_t>(p1 + p2 + p3 + p4 + 5), -7.0);
        iw.assign(17, 0);
        iw[0] = p1;
        iw[1] = p2;
        iw[2] = p3;
        iw[3] = p4;
        // The time event block starts after the last part, for instance at rw + 4 for parts 2, 1,
        // 1 and 0.
        kernel::setModelViews(rw.data() + p1 + p2 + p3 + p4, iw.data() + 4);
        auto& d = state().dims.definitions.description;
        d.dim[0] = nx;
        // The number of indicators allocated by the caller. It is separate from p4, the number the
        // model reports, so a test can make the two differ.
        d.dim[3] = nIndicators;
    }
    int* runFlags() { return iw.data() + 4; }
    double* timeEvents() { return kernel::getTimeEventBlock(); }

    ScriptedModel scripted;
    std::vector<double> rw;
    std::vector<int> iw;
    double t = 0.5;
    double x[2] = {1, 2};
    double xd[2] = {10, 20};
    double u[1] = {0};
    double dp[1] = {0};
    int request[3] = {0, 0, 0};
    int ierr = 0;
};

TEST_F(AdapterTest, StartTranslatesTheModelsCodes) {
    struct Case {
        const char* name;
        int code;
        int trimming;  // RunFlagsBlock element 10
        int expectedIerr;
        const char* line;  // information line written, "" for none
    };
    // Codes from -995 to -990 count as success, with -996 and -989 as the nearest failures on
    // either side. Failures keep the model's code in ierr, while accepted ones become 0. The
    // trimming flag turns a terminate into a success with a different message.
    const Case cases[] = {
        {"success", 0, 0, 0, ""},
        {"terminate", -999, 0, -999, "Error: Terminate command at starting point.\n"},
        {"terminate while trimming", -999, 1, 0,
         "Ignoring terminate at starting point and continuing simulating.\n"},
        {"evaluate again", -998, 0, 0, ""},
        {"event continue", -995, 0, 0, ""},
        {"last accepted code", -990, 0, 0, ""},
        {"below the accepted codes", -996, 0, -996, "Error: Integrator failed to start model.\n"},
        {"above the accepted codes", -989, 0, -989, "Error: Integrator failed to start model.\n"},
        {"failure", 1, 0, 1, "Error: Integrator failed to start model.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted = ScriptedModel{};
        scripted.codes = {c.code};
        runFlags()[10] = c.trimming;
        CapturedLog log;
        double tevent[2] = {0, 0};
        ierr = 0;
        kernel::modelStart(&t, x, xd, u, dp, nullptr, nullptr, tevent, nullptr, nullptr, rw.data(),
                           iw.data(), nullptr, &ierr);
        EXPECT_EQ(ierr, c.expectedIerr);
        EXPECT_EQ(log.all(), c.line);
        for (const auto& entry : log.entries) EXPECT_EQ(entry.first, 0);  // information
    }
}

TEST_F(AdapterTest, StartPreparesTheModelAndCollectsItsTimeEvent) {
    setParts(2, 1, 1, 5, 2, 5);
    scripted.lowerEventTo = 3.25;
    double tevent[2] = {0, 0};
    std::vector<int> hcross(5, 9);
    // The parts now include five indicators, all five allocated. The seed 9 in hcross shows which
    // entries the start wrote.
    kernel::modelStart(&t, x, xd, u, dp, nullptr, nullptr, tevent, hcross.data(), nullptr,
                       rw.data(), iw.data(), nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    const Call& c = scripted.calls[0];
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.level, -1);
    // The adapter puts 1e37 in before the call, so the model only has to lower it. The value 3.25
    // then comes back through tevent[0].
    EXPECT_EQ(c.nextEvent, 1e37);
    EXPECT_EQ(c.firstPart, 10.0);  // part 1 started from xd
    EXPECT_EQ(c.inside, 1);
    EXPECT_EQ(tevent[0], 3.25);
    // Directions are written in pairs of 1 and -1. Five functions hold two whole pairs, so the
    // fifth entry keeps its 9.
    EXPECT_EQ(hcross, (std::vector<int>{1, -1, 1, -1, 9}));
    EXPECT_EQ(state().impulses.insideStartOrEvent, 0);
    EXPECT_EQ(request[0], 0);  // the kernel's request is not the start's
}

TEST_F(AdapterTest, StartWritesNoMoreCrossingDirectionsThanWereAllocated) {
    setParts(2, 1, 1, 6, 2, 4);  // the model reports six functions, four were allocated
    std::vector<int> hcross(6, 9);
    double tevent[2] = {0, 0};
    kernel::modelStart(&t, x, xd, u, dp, nullptr, nullptr, tevent, hcross.data(), nullptr,
                       rw.data(), iw.data(), nullptr, &ierr);
    // Six functions are reported but four are allocated, and writing stops after four. The vector
    // has six elements so that an overrun would change a 9 instead of leaving the buffer.
    EXPECT_EQ(hcross, (std::vector<int>{1, -1, 1, -1, 9, 9}));
    EXPECT_EQ(tevent[0], 1e37);  // no time event requested
}

TEST_F(AdapterTest, EventTranslatesTheModelsCodes) {
    struct Case {
        const char* name;
        std::vector<int> codes;
        int grid;
        int expectedInfo;
        std::vector<int> modes;
        int continued;
        int info3;  // INFO(3) of the integrator afterwards
    };
    // Info 0 continues, 1 restarts, 2 fails and 3 terminates. A -998 brings one further pass in
    // mode 0, whose answer decides; a second -998 counts as success, so there is no third pass.
    // Only -995 continues, and only on grid 3 does it also clear INFO(3).
    const std::vector<Case> cases = {
        {"restart", {0}, 3, 1, {5}, 0, 1},
        {"evaluate again, then success", {-998, 0}, 3, 1, {5, 0}, 0, 1},
        {"evaluate again twice", {-998, -998}, 3, 1, {5, 0}, 0, 1},
        {"evaluate again, then terminate", {-998, -999}, 3, 3, {5, 0}, 0, 1},
        {"continue on grid 1", {-995}, 1, 0, {5}, 1, 1},
        {"continue on grid 3", {-995}, 3, 0, {5}, 1, 0},
        {"accepted code", {-992}, 3, 1, {5}, 0, 1},
        {"terminate", {-999}, 3, 3, {5}, 0, 1},
        {"failure", {1}, 3, 2, {5}, 0, 1},
        {"homotopy code is a failure", {-997}, 3, 2, {5}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted = ScriptedModel{};
        scripted.codes = c.codes;
        state().experiment.grid = c.grid;
        state().driver.eventContinued = 0;
        int integratorInfo[4] = {0, 1, 1, 1};
        state().entry.adapters.integratorInfo = integratorInfo;
        // The pending event flag goes in as 1 and must come out as 0 for each answer, failures
        // included, so that the same event is not reported again.
        runFlags()[6] = 1;
        request[0] = 3;
        int info = -5;
        double tevent[2] = {t, t};
        kernel::modelEvent(request, nullptr, &t, x, xd, u, dp, nullptr, nullptr, nullptr, nullptr,
                           tevent, nullptr, nullptr, nullptr, &info, rw.data(), iw.data(), nullptr,
                           &ierr);
        EXPECT_EQ(info, c.expectedInfo);
        std::vector<int> modes;
        for (const Call& call : scripted.calls) modes.push_back(call.mode);
        EXPECT_EQ(modes, c.modes);
        // The kernel's request says 3, yet the model sees 0 in the first pass and -1 in the
        // second. The event evaluates with levels of its own, so results computed earlier cannot
        // suppress it.
        EXPECT_EQ(scripted.calls[0].level, 0);
        if (c.modes.size() > 1) {
            EXPECT_EQ(scripted.calls[1].level, -1);
        }
        EXPECT_EQ(state().driver.eventContinued, c.continued);
        EXPECT_EQ(integratorInfo[2], c.info3);
        EXPECT_EQ(runFlags()[6], 0);
        EXPECT_EQ(state().impulses.insideStartOrEvent, 0);
        // A failed event is told through info alone; ierr stays 0 even when the model answered 1.
        EXPECT_EQ(ierr, 0);
        // The array ends with this pass of the loop, so the kernel state must not keep pointing at
        // it.
        state().entry.adapters.integratorInfo = nullptr;
    }
}

// Always claims that the host changed something, so the counter in the run flags shows how often
// the hook was called.
int hostChangedValues(double*, double*, double*, double*, double*) { return 1; }

TEST_F(AdapterTest, EventHookCountsHostChangesAndTheNextEventIsCollected) {
    kernel::setEventHook(&hostChangedValues);
    scripted.codes = {-998, 0};
    scripted.lowerEventTo = 2.5;
    int info = 0;
    double tevent[2] = {t, t};
    kernel::modelEvent(request, nullptr, &t, x, xd, u, dp, nullptr, nullptr, nullptr, nullptr,
                       tevent, nullptr, nullptr, nullptr, &info, rw.data(), iw.data(), nullptr,
                       &ierr);
    EXPECT_EQ(runFlags()[8], 2);  // once per pass
    ASSERT_EQ(scripted.calls.size(), 2u);
    // The first pass had already lowered the element to 2.5. Finding 1e37 again shows that it is
    // reset before each pass, so a time event from the first pass cannot outlive the second.
    EXPECT_EQ(scripted.calls[1].nextEvent, 1e37);
    EXPECT_EQ(scripted.calls[1].inside, 1);
    EXPECT_EQ(tevent[0], 2.5);
    EXPECT_EQ(info, 1);
}

TEST_F(AdapterTest, OutputsAreEvaluatedOnlyAboveTheComputedLevel) {
    scripted.fill = {0, 42, 0, 0};
    double y[1] = {0};
    // Level 1 means that outputs are already computed at this point, so the adapter copies them
    // without asking the model.
    request[0] = 1;
    kernel::modelOutputs(request, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                         nullptr, &ierr);
    EXPECT_TRUE(scripted.calls.empty());
    EXPECT_EQ(y[0], -7.0);  // copied from the work vector as it stands

    request[0] = 0;
    kernel::modelOutputs(request, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                         nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 1);
    EXPECT_EQ(y[0], 42.0);

    // An empty output part also avoids the call, even though level 0 alone would require it.
    setParts(2, 0, 1, 0);  // no outputs: nothing to evaluate
    request[0] = 0;
    kernel::modelOutputs(request, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                         nullptr, &ierr);
    EXPECT_EQ(scripted.calls.size(), 1u);
}

TEST_F(AdapterTest, DerivativesByModelForm) {
    scripted.fill = {100, 0, 0, 0};
    double f[2] = {0, 0};

    kernel::modelDerivatives(request, &t, x, xd, u, dp, nullptr, nullptr, f, rw.data(), iw.data(),
                             nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 2);
    EXPECT_EQ(f[0], 100);
    EXPECT_EQ(f[1], 101);

    // A DAE: residuals of the explicit part DIM(12) subtract xd.
    state().dims.ftype = 1;
    // One explicit equation: the first residual becomes 100 - 10 = 90 and the second keeps its
    // 101.
    state().dims.definitions.description.dim[11] = 1;
    kernel::modelDerivatives(request, &t, x, xd, u, dp, nullptr, nullptr, f, rw.data(), iw.data(),
                             nullptr, &ierr);
    EXPECT_EQ(f[0], 100 - 10);
    EXPECT_EQ(f[1], 101);

    // Derivatives already computed at this point: copied, not evaluated.
    request[0] = 2;
    kernel::modelDerivatives(request, &t, x, xd, u, dp, nullptr, nullptr, f, rw.data(), iw.data(),
                             nullptr, &ierr);
    EXPECT_EQ(scripted.calls.size(), 2u);
    EXPECT_EQ(f[0], 100 - 10);

    // No part 1 (a model without states): F(1) is cleared.
    setParts(0, 1, 1, 2);
    // The 55 in the second element tells clearing one element from clearing the array. A model
    // without states still has to give the integrator a defined F(1).
    f[0] = f[1] = 55;
    request[0] = 0;
    kernel::modelDerivatives(request, &t, x, xd, u, dp, nullptr, nullptr, f, rw.data(), iw.data(),
                             nullptr, &ierr);
    EXPECT_EQ(scripted.calls.size(), 2u);
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], 55);
}

// The callback takes no arguments, so its answer is passed through this variable.
int stopAnswer = 0;
int stopCallback() { return stopAnswer; }

TEST_F(AdapterTest, AcceptedStepAnswersWithoutEvaluating) {
    struct Case {
        const char* name;
        int pending;
        bool callback;
        int callbackAnswer;
        int expected;
    };
    // The pending flag alone is enough for a 1, and a callback answer of 0 does not cancel it. Any
    // nonzero callback answer is reported as 1, as the 5 shows.
    const Case cases[] = {
        {"model has an event pending", 1, false, 0, 1},
        {"nothing pending", 0, false, 0, 0},
        {"stop callback asks to stop", 0, true, 5, 1},
        {"stop callback lets go", 0, true, 0, 0},
        {"pending event wins over the callback", 1, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::setStopCallback(c.callback ? &stopCallback : nullptr);
        stopAnswer = c.callbackAnswer;
        for (int form = 0; form < 2; ++form) {
            // Set again for each form because the first form clears the flag while answering.
            runFlags()[6] = c.pending;
            // A 1 here asks whether to stop after an accepted step; the answer comes back in the
            // same element. The derivative adapter then leaves f untouched, and modelStopRequest
            // must give the same answer without any f.
            request[2] = 1;
            double f[2] = {3, 3};
            if (form == 0) {
                kernel::modelDerivatives(request, &t, x, xd, u, dp, nullptr, nullptr, f, rw.data(),
                                         iw.data(), nullptr, &ierr);
                EXPECT_EQ(f[0], 3);
            } else {
                EXPECT_EQ(kernel::modelStopRequest(request, iw.data()), 0);
            }
            EXPECT_EQ(request[2], c.expected);
            EXPECT_EQ(runFlags()[6], 0);
        }
    }
    EXPECT_TRUE(scripted.calls.empty());
}

struct HookSeen {
    double y = 0, w = 0;
    int ierr = -1;
    int calls = 0;
};
HookSeen hookSeen;
void outputHook(double*, double*, double*, double*, double*, double* y, double* w, double*,
                int* ierr) {
    // The new record is built before the old one is replaced, so the count carries on from the
    // earlier calls.
    hookSeen = {y[0], w[0], *ierr, hookSeen.calls + 1};
}

TEST_F(AdapterTest, AuxiliariesAlwaysEvaluateAndReachTheOutputHook) {
    state().files.fmuMode = 1;  // no progress file polling
    kernel::setOutputHook(&outputHook);
    hookSeen = {};
    scripted.fill = {0, 7, 8, 0};
    scripted.codes = {0, 3};
    double w[1] = {0};
    // Level 3 would let the other adapters skip the model, but this one evaluates anyway.
    request[0] = 3;
    kernel::modelAuxiliaries(request, &t, x, xd, u, dp, nullptr, nullptr, w, rw.data(), iw.data(),
                             nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 3);
    EXPECT_EQ(w[0], 8);
    EXPECT_EQ(hookSeen.calls, 1);
    EXPECT_EQ(hookSeen.y, 7);
    EXPECT_EQ(hookSeen.w, 8);
    EXPECT_EQ(hookSeen.ierr, 0);

    // The second scripted answer is 3. The hook is still called after this failure and gets the
    // code, so it can tell a failed point from a good one.
    kernel::modelAuxiliaries(request, &t, x, xd, u, dp, nullptr, nullptr, w, rw.data(), iw.data(),
                             nullptr, &ierr);
    EXPECT_EQ(ierr, 3);
    EXPECT_EQ(hookSeen.ierr, 3);
}

int recordCalls = 0;

// The entry a record form stands for after the slot was given scriptedCall.
void replacedEntry(int*, int*, double*, double*, double*, double*, double*, int*, int*, double*,
                   double*, double*, double*, double*, int*, void*, int*) {
    // The function serves as an address to compare with; any call to it is an error.
    ADD_FAILURE() << "the replaced entry was called";
}

// The record form of scriptedCall.
void scriptedRecordCall(kernel::DsblockCallArgs& a) {
    // Both routes end in scriptedCall, so this counter is the only trace of which one was taken.
    ++recordCalls;
    scriptedCall(a.mode, a.level, a.time, a.x, a.xd, a.u, a.dp, a.ip, a.lp, a.f, a.y, a.w, a.z,
                 a.timeEvents, a.runFlags, a.extra, a.status);
}

// The record form stands for one 17-argument entry: a slot that holds
// another one (a caller's replacement) is called as it stands.
TEST_F(AdapterTest, TheRecordFormIsTakenOnlyWhileTheSlotHoldsItsEntry) {
    struct Case {
        const char* name;
        kernel::DsblockRecordCallFn record;
        kernel::DsblockCallFn recordFor;
        int recordCalls;
    };
    // The table's slot holds scriptedCall throughout. In the second case the record form belongs
    // to another entry, so it must be passed over and the slot called directly.
    const Case cases[] = {
        {"the slot holds its entry", &scriptedRecordCall, &scriptedCall, 1},
        {"the slot was replaced", &scriptedRecordCall, &replacedEntry, 0},
        {"no record form", nullptr, nullptr, 0},
    };
    state().files.fmuMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted = ScriptedModel{};
        scripted.fill = {0, 0, 8, 0};
        scripted.codes = {4};
        recordCalls = 0;
        kernel::ModelEntryTable& table = state().entry.table;
        table.dsblockRecordCall = c.record;
        table.dsblockRecordCallFor = c.recordFor;
        double w[1] = {0};
        ierr = 0;
        kernel::modelAuxiliaries(request, &t, x, xd, u, dp, nullptr, nullptr, w, rw.data(),
                                 iw.data(), nullptr, &ierr);
        ASSERT_EQ(scripted.calls.size(), 1u);
        EXPECT_EQ(scripted.calls[0].mode, 3);
        EXPECT_EQ(w[0], 8);
        // The code 4 has to come back by either route, which covers the status pointer in the
        // argument record as well.
        EXPECT_EQ(ierr, 4);
        EXPECT_EQ(recordCalls, c.recordCalls);
    }
}

TEST_F(AdapterTest, ProgressCheckStopsOnlyASuccessfulStandaloneEvaluation) {
    struct Case {
        const char* name;
        int code;
        int fmuMode;
        int stopRequested;
        int expectedIerr;
    };
    // A stop request turns a successful evaluation into 1 but does not replace the failure 3. With
    // fmuMode set, the same request has no effect.
    const Case cases[] = {
        {"stop asked", 0, 0, 1, 1},
        {"nothing asked", 0, 0, 0, 0},
        {"a failure stays", 3, 0, 1, 3},
        {"no check in the co-simulation unit", 0, 1, 1, 0},
    };
    testsupport::TempDir dir;  // the check looks for the request files here
    kernel::setOutputHook(&outputHook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted = ScriptedModel{};
        scripted.codes = {c.code};
        hookSeen = {};
        state().files.fmuMode = c.fmuMode;
        // Makes the check due at each call, so the single evaluation of a case is enough to reach
        // it.
        state().requests.pollEveryCall = 1;
        state().requests.stopRequested = c.stopRequested;
        double w[1] = {0};
        ierr = 0;
        kernel::modelAuxiliaries(request, &t, x, xd, u, dp, nullptr, nullptr, w, rw.data(),
                                 iw.data(), nullptr, &ierr);
        EXPECT_EQ(ierr, c.expectedIerr);
        EXPECT_EQ(hookSeen.ierr, c.expectedIerr);  // the hook sees the final code
    }
}

TEST_F(AdapterTest, IndicatorsOnlyWhenTheModelHasThem) {
    scripted.fill = {0, 0, 0, 4};
    double g[2] = {0, 0};
    kernel::modelIndicators(request, &t, x, xd, u, dp, nullptr, nullptr, g, rw.data(), iw.data(),
                            nullptr, &ierr);
    EXPECT_TRUE(scripted.calls.empty());

    runFlags()[5] = 2;  // a sampled model is asked even without functions
    kernel::modelIndicators(request, &t, x, xd, u, dp, nullptr, nullptr, g, rw.data(), iw.data(),
                            nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 4);

    // setParts() has cleared the run flags, so it is now the two indicators alone that bring the
    // call. The results 4 and 5 are the fill value plus the index.
    setParts(2, 1, 1, 2);
    kernel::modelIndicators(request, &t, x, xd, u, dp, nullptr, nullptr, g, rw.data(), iw.data(),
                            nullptr, &ierr);
    EXPECT_EQ(scripted.calls.size(), 2u);
    EXPECT_EQ(g[0], 4);
    EXPECT_EQ(g[1], 5);
}

TEST_F(AdapterTest, TerminalOnlyAfterANormalEnd) {
    scripted.fill = {0, 9, 0, 0};
    double y[1] = {0};
    // Status 2 means no terminal evaluation, and y keeps its 0 instead of receiving the -7 from
    // the work vector. With status 1 the model is asked in mode 7.
    int status = 2;
    kernel::modelTerminal(&status, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                          nullptr, &ierr);
    EXPECT_TRUE(scripted.calls.empty());
    EXPECT_EQ(y[0], 0);

    status = 1;
    kernel::modelTerminal(&status, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                          nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 7);
    EXPECT_EQ(scripted.calls[0].level, 0);
    EXPECT_EQ(y[0], 9);
}

TEST_F(AdapterTest, JacobianArgumentsLiveOnlyForTheCall) {
    double a[4] = {};
    int n = 2;
    request[0] = 2;
    kernel::modelJacobianA(request, &t, x, xd, u, dp, nullptr, nullptr, nullptr, a, &n, rw.data(),
                           iw.data(), nullptr, &ierr);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].mode, 2);
    EXPECT_EQ(scripted.calls[0].level, 0);  // a fresh request, not the kernel's
    EXPECT_TRUE(scripted.calls[0].jacobianSet);
    // The arguments are set before the evaluation and cleared after it, with a null pointer and
    // size 0. The model instance thus never keeps a pointer to the caller's matrix beyond the
    // call.
    EXPECT_EQ(scripted.jacobianSets, 2);
    EXPECT_EQ(scripted.jacobianA, nullptr);
    EXPECT_EQ(scripted.jacobianNx, 0);
    EXPECT_EQ(request[0], 2);
}

TEST_F(AdapterTest, CloseResetsTheModelByTableVersion) {
    int mode = 0;
    // The table version selects the route: version 1 resets the model instance directly, version
    // 12 goes through the entry's reset function, and each leaves the other route alone.
    state().entry.table.version = 1;
    kernel::modelClose(&mode, rw.data(), iw.data(), nullptr);
    EXPECT_EQ(teststub::resetModelInstanceCalls(), 1);

    static void* seenState = nullptr;
    static int* seenIw = nullptr;
    state().entry.table.version = 12;
    // A lambda without captures is needed to convert to a function pointer, hence the static
    // variables for what it saw.
    state().entry.reset = [](void* s, double*, int* i, void*) {
        seenState = s;
        seenIw = i;
    };
    kernel::modelClose(&mode, rw.data(), iw.data(), nullptr);
    EXPECT_EQ(teststub::resetModelInstanceCalls(), 1);
    EXPECT_EQ(seenState, &state());
    EXPECT_EQ(seenIw, iw.data());
}

TEST_F(AdapterTest, CopyResultsCutsThePartsApart) {
    // The work vector is ordered f, y, w, while the function takes y, f, w. With sizes 1, 2 and 3,
    // f gets the 1, y gets 2 and 3, and w gets 4 to 6.
    const double work[] = {1, 2, 3, 4, 5, 6};
    const int parts[] = {1, 2, 3, 0};
    double f[1] = {}, y[2] = {}, w[3] = {};
    kernel::modelCopyResults(y, f, w, work, parts);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(y[1], 3);
    EXPECT_EQ(w[0], 4);
    EXPECT_EQ(w[2], 6);
}

TEST_F(AdapterTest, WithoutAModelTheEvaluationFails) {
    // An empty slot must lead to an error code and a message, not to a call through a null
    // pointer.
    state().entry.table.dsblockCall = nullptr;
    CapturedLog log;
    double y[1] = {0};
    kernel::modelOutputs(request, &t, x, xd, u, dp, nullptr, nullptr, y, rw.data(), iw.data(),
                         nullptr, &ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(log.all(),
              "\n... Error message from ?????\nThe model cannot be evaluated: it is "
              "not set up.\n\n");
}

}  // namespace
