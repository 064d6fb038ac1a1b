/*
 * Drives the routers through which a caller reaches a model block, with a recording model in place
 * of a real one. A router checks the block number and the error argument, cuts the block's work
 * storage into parts, calls the model entry with a mode and hands the matching part back to the
 * caller. The fixture builds that storage by hand and installs the recorders in the model entry
 * table; they leave what they got in file-level objects, which the tests compare with the storage
 * and with their own arguments. SetUp clears the main record, while the marking model's two
 * globals are reset by the tests that use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/dsblock_parameters.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using testsupport::CapturedLog;

// What the fixture model saw.
struct Seen {
    int dsblockCalls = 0;
    int blockBCalls = 0;
    // Starts at -1 because 0 is a real mode; a model that was not called can't be mistaken for one
    // called with mode 0.
    int mode = -1;
    double* dp = nullptr;
    int* ip = nullptr;
    int* lp = nullptr;
    double* f = nullptr;
    double* w = nullptr;
    double* teb = nullptr;
    int* runFlags = nullptr;
    void* extra = nullptr;
    // Holds info[1] as blockB finds it on entry, which shows that the router set it before the
    // model described itself.
    int info2AtDescription = -1;
    double* rw = nullptr;
    int* iw = nullptr;
    char** sp = nullptr;
    int setPointersCalls = 0;
    double* firstPart = nullptr;
    int flags[3] = {};
    double* jacobianA = nullptr;
    double* jacobianB = nullptr;
    int jacobianN[3] = {};
    int resetCalls = 0;
};

// The model entries are plain function pointers and can't carry a fixture with them, so the
// recorders reach their record through this function. The object outlives a test and has to be
// cleared by SetUp.
Seen& seen() {
    static Seen s;
    return s;
}

// The beam: the tip deflection F L^3 / (3 E I) from the parameters.
void beamCall(int* mode, int*, double*, double*, double*, double*, double* dp, int* ip, int* lp,
              double* f, double*, double* w, double*, double* teb, int* runFlags, void* extra,
              int* ierr) {
    Seen& s = seen();
    ++s.dsblockCalls;
    s.mode = *mode;
    s.dp = dp;
    s.ip = ip;
    s.lp = lp;
    s.f = f;
    s.w = w;
    s.teb = teb;
    s.runFlags = runFlags;
    s.extra = extra;
    // Empty vectors arrive as null pointers, so the deflection is worked out only when there are
    // real parameters. They are read by position: force, modulus, length and moment of inertia.
    if (dp != nullptr) w[0] = dp[0] * std::pow(dp[2], 3) / (3 * dp[1] * dp[3]);
    *ierr = 0;
}

// Overwrites the parameter pointers that beamCall recorded, so a test that uses both has to
// compare those of the first call before it asks for the description.
void beamBlockB(int*, int* info, int*, int*, double*, double*, double*, double* dp, int* ip,
                int* lp, double* rw, int* iw, char** sp, int* ierr) {
    Seen& s = seen();
    ++s.blockBCalls;
    s.info2AtDescription = info[1];
    s.dp = dp;
    s.ip = ip;
    s.lp = lp;
    s.rw = rw;
    s.iw = iw;
    s.sp = sp;
    *ierr = 0;
}

// Records without evaluating anything. A test can therefore tell an extra evaluation, which comes
// through here, from an ordinary one, which raises the count of dsblock calls.
void recordPointers(double*, double*, double*, double*, double*, int*, int*, double* f, double*,
                    double*, double*, double*, int*, void*, int flag1, int flag2, int flag3) {
    Seen& s = seen();
    ++s.setPointersCalls;
    s.firstPart = f;
    s.flags[0] = flag1;
    s.flags[1] = flag2;
    s.flags[2] = flag3;
}

void recordJacobianArgs(model::ModelInstance*, double* a, double* b, double*, double*, int nx, int nu,
                        int ny, double*, int*, int*, int) {
    if (a == nullptr) return;  // the clearing call
    // Reached only with a matrix at hand, so a clearing call can't overwrite the pointers and
    // sizes that the test compares.
    seen().jacobianA = a;
    seen().jacobianB = b;
    seen().jacobianN[0] = nx;
    seen().jacobianN[1] = nu;
    seen().jacobianN[2] = ny;
}

// The step event test only needs these two to be installed; what counts there is that the pointers
// are not null.
int stopHook() { return 0; }
int stopCallback() { return 0; }

// Block 1 with hand-made storage: four real parameters, the beam's work
// parts (0, 0, 1, 0) and one string parameter.
class DsblockRouterTest : public testsupport::FreshKernelState {
protected:
    // The base class comes first because the entry table and the storage below are placed in the
    // state it prepares.
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        seen() = Seen{};
        kernel::ModelEntryTable table;
        table.version = 12;
        table.dsblockCall = &beamCall;
        table.blockB = &beamBlockB;
        table.setPointers = &recordPointers;
        table.setJacobianArgs = &recordJacobianArgs;
        // A lambda without captures converts to the plain function pointer the table holds, so it
        // counts through the shared record.
        table.reset = [](void*, double*, int*, void*) { ++seen().resetCalls; };
        kernel::installModelEntryTable(table);

        auto& st = state().storage;
        allocate(st.realParameters, 4, kernel::kStorageDouble);
        // One auxiliary value and the TimeEventBlock, which takes five reals, use six of these
        // seven.
        allocate(st.realWork, 7, kernel::kStorageDouble);
        allocate(st.integerWork, 17, kernel::kStorageInteger);
        allocate(st.stringParameters, 1, kernel::kStorageString);
        // Marks both vectors as absent, which the model has to see as null pointers.
        st.integerParameters = st.logicalParameters = kernel::kNoParameterVector;
        const double parameters[] = {300, 3e9, 250, 4e-6};
        std::copy(parameters, parameters + 4, dp().begin());
        // The first four integers are the lengths of the parts f, y, w and z, and the run flags
        // follow from offset 4. Only w gets a length here.
        iw()[2] = 1;
    }
    void TearDown() override {
        // The last case of the step event test leaves a callback installed; it must not reach the
        // tests that follow.
        kernel::setStopCallback(nullptr);
        FreshKernelState::TearDown();
    }

    // ASSERT_EQ needs a function that returns void, and it leaves only this helper, not the SetUp
    // that called it.
    static void allocate(std::int64_t& index, int length, int type) {
        const int one = 1;
        int ierr = 0;
        kernel::allocateStorage(&index, &length, &one, &type, &ierr);
        ASSERT_EQ(ierr, 0);
    }
    std::span<double> dp() { return kernel::storageDoubles(state().storage.realParameters); }
    std::span<double> rw() { return kernel::storageDoubles(state().storage.realWork); }
    std::span<int> iw() { return kernel::storageInts(state().storage.integerWork); }
    std::span<char*> sp() { return kernel::storageStrings(state().storage.stringParameters); }

    int request[3] = {0, 0, 0};
    double t = 0;
    double x[1] = {1};
    double xd[1] = {0};
    double u[1] = {0};
    double v[8] = {};
    int ierr = -1;
};

TEST_F(DsblockRouterTest, EveryCheckedRouterRefusesAnotherBlockOrAMissingIerr) {
    using Router = std::function<void(const int*, int*)>;
    // Placeholders for the remaining arguments. Their values don't matter, since the routers have
    // to refuse before the model gets to see them.
    int iopt = 2, info[3] = {}, sig[8] = {}, dim[20] = {}, n = 1, jcross[2] = {}, dimnew[2] = {};
    int kinds[4] = {}, jroot[1] = {}, iprior = 50, eventInfo = 0, rows[1] = {}, mode = 0;
    double a[1] = {}, tevent[2] = {};
    // Lambdas bring the differing signatures to one shape with the block number and ierr. The
    // extra evaluation and the stop request are not in the list because they take neither.
    const std::vector<std::pair<const char*, Router>> routers = {
        {"describe",
         [&](const int* id, int* e) {
             kernel::dsblockDescribe(id, &iopt, info, sig, dim, &t, x, xd, e);
         }},
        {"close", [&](const int* id, int* e) { kernel::dsblockClose(id, &mode, e); }},
        {"derivatives",
         [&](const int* id, int* e) {
             kernel::dsblockDerivatives(id, request, &t, x, xd, u, v, e);
         }},
        {"outputs", [&, this](const int* id,
                              int* e) { kernel::dsblockOutputs(id, request, &t, x, xd, u, v, e); }},
        {"indicators",
         [&](const int* id, int* e) {
             kernel::dsblockIndicators(id, request, &t, x, xd, u, v, e);
         }},
        {"auxiliary",
         [&](const int* id, int* e) {
             kernel::dsblockAuxiliary(id, request, &t, x, xd, u, v, e);
         }},
        {"terminal",
         [&](const int* id, int* e) {
             int status = 1;
             kernel::dsblockTerminal(id, &status, &t, x, xd, u, v, e);
         }},
        {"jacobian",
         [&](const int* id, int* e) {
             kernel::dsblockJacobian(id, request, &t, x, xd, u, v, a, &n, a, &n, a, &n, a, e);
         }},
        {"jacobian A",
         [&](const int* id, int* e) {
             kernel::dsblockJacobianA(id, request, &t, x, xd, u, v, a, &n, e);
         }},
        {"sparse jacobian",
         [&](const int* id, int* e) {
             kernel::dsblockSparseJacobian(id, request, &t, x, xd, u, v, a, rows, rows, &n, e);
         }},
        {"idle", [&, this](const int* id,
                           int* e) { kernel::dsblockIdle(id, request, &t, x, xd, u, v, v, e); }},
        {"start",
         [&](const int* id, int* e) {
             kernel::dsblockStart(id, &t, x, xd, u, tevent, jcross, dimnew, e);
         }},
        {"event",
         [&](const int* id, int* e) {
             kernel::dsblockEvent(id, request, kinds, &t, x, xd, u, v, jroot, tevent, jcross,
                                  dimnew, &iprior, &eventInfo, e);
         }},
    };
    // With one block the valid range is 1 to 1, so 0 and 2 are its nearest neighbours on either
    // side.
    for (const int id : {2, 0}) {
        for (const auto& [name, route] : routers) {
            SCOPED_TRACE(std::string(name) + " with block " + std::to_string(id));
            CapturedLog log;
            int e = -1;
            route(&id, &e);
            EXPECT_EQ(e, 999);
            EXPECT_EQ(log.all(),
                      "\n... Error message from ?????\nError should never occur:\n"
                      "Block identifier IDBLO (= " +
                          std::to_string(id) + ") is not in the range\n1 <= IDBLO <= 1.\n\n");
        }
    }
    // Block 1 without an ierr: refused alike, as no failure could reach the caller.
    for (const auto& [name, route] : routers) {
        SCOPED_TRACE(std::string(name) + " without ierr");
        CapturedLog log;
        const int id = 1;
        // Without an ierr the log is the only place where the refusal can show.
        route(&id, nullptr);
        EXPECT_EQ(log.all(),
                  "\n... Error message from ?????\nA DSblock routine of block 1 was called "
                  "without its error argument; the model is not evaluated.\n\n");
    }
    // Across both loops no entry of the model was reached, neither for evaluation, description nor
    // reset.
    EXPECT_EQ(seen().dsblockCalls, 0);
    EXPECT_EQ(seen().blockBCalls, 0);
    EXPECT_EQ(seen().resetCalls, 0);
}

TEST_F(DsblockRouterTest, RoutersHandTheBlockStorageToTheModel) {
    const int id = 1;
    kernel::dsblockAuxiliary(&id, request, &t, x, xd, u, v, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(seen().mode, 3);
    EXPECT_EQ(seen().dp, dp().data());
    EXPECT_EQ(seen().ip, nullptr);  // empty vectors name no storage
    EXPECT_EQ(seen().lp, nullptr);
    EXPECT_EQ(seen().f, rw().data());
    EXPECT_EQ(seen().w, rw().data());  // parts 1 and 2 are empty
    // The block starts behind all four parts: 0 + 0 + 1 + 0 = 1.
    EXPECT_EQ(seen().teb, rw().data() + 1);
    EXPECT_EQ(seen().runFlags, iw().data() + 4);
    EXPECT_EQ(seen().extra, static_cast<void*>(sp().data()));
    // The router copies w into the caller's vector after the call: 4.6875e9 / 36000 gives about
    // 130208.33.
    EXPECT_NEAR(v[0], 300.0 * 250 * 250 * 250 / (3 * 3e9 * 4e-6), 1e-6);

    int iopt = 3, info[3] = {}, sig[8] = {}, dim[20] = {};
    kernel::dsblockDescribe(&id, &iopt, info, sig, dim, &t, x, xd, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(seen().rw, rw().data());
    EXPECT_EQ(seen().iw, iw().data());
    EXPECT_EQ(seen().sp, sp().data());
}

// What a model call received, and part k element 0 := 10 (k + 1) + mode.
struct Received {
    int mode = -1;
    int level = -9;
    double* t = nullptr;
    double* x = nullptr;
    double* xd = nullptr;
    double* u = nullptr;
    int calls = 0;
};
// Global for the same reason as the main record, but SetUp does not touch it: a test has to clear
// it before each call it wants to count.
Received received;
int modelAnswer = 0;  // IERR of markingCall

void markingCall(int* mode, int* request, double* t, double* x, double* xd, double* u, double*,
                 int*, int*, double* f, double* y, double* w, double* z, double*, int* runFlags,
                 void*, int* ierr) {
    // The right side is built from the old count before the assignment takes effect, so the
    // counter goes on while the other fields are replaced.
    received = {*mode, request[0], t, x, xd, u, received.calls + 1};
    double* parts[4] = {f, y, w, z};
    // The part lengths lie just before the run flags, so runFlags[k - 4] is the length of part k.
    // An empty part must not be marked: its pointer is where the next part begins, and the mark
    // would land there.
    for (int k = 0; k < 4; ++k)
        if (runFlags[k - 4] > 0) parts[k][0] = 10.0 * (k + 1) + *mode;
    *ierr = modelAnswer;
}

TEST_F(DsblockRouterTest, EachVectorRouterReachesItsModeWithTheCallersArguments) {
    // Parts (1, 1, 1, 0) and the TimeEventBlock need eight reals.
    auto& st = state().storage;
    const int one = 1, eight = 8, doubles = kernel::kStorageDouble;
    kernel::releaseStorage(&st.realWork, &eight, &one, &doubles);
    allocate(st.realWork, 8, kernel::kStorageDouble);
    iw()[0] = iw()[1] = iw()[2] = 1;
    iw()[4 + 5] = 1;  // inline integration: indicators are asked without functions
    state().entry.table.dsblockCall = &markingCall;
    state().files.fmuMode = 1;
    using Router = void (*)(const int*, int*, double*, double*, double*, double*, double*, int*);
    struct Case {
        const char* name;
        Router router;
        int level;  // request[0], or the run status for the terminal router
        int mode;
        double vector;  // the caller's vector afterwards (-1: untouched)
    };
    // The tens tell the part and the units the mode: derivatives come from f as 10 + 2, outputs
    // from y as 20 + 1, auxiliaries from w as 30 + 3, and the terminal call returns y as 20 + 7.
    // The indicator part is empty, so that vector keeps its -1.
    const Case cases[] = {
        {"derivatives", &kernel::dsblockDerivatives, 0, 2, 12},
        {"outputs", &kernel::dsblockOutputs, 0, 1, 21},
        {"indicators", &kernel::dsblockIndicators, 0, 4, -1},
        {"auxiliary", &kernel::dsblockAuxiliary, 0, 3, 33},
        {"terminal after a normal end", &kernel::dsblockTerminal, 1, 7, 27},
    };
    const int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received = {};
        // The terminal router takes the run status in the place where the others take the request,
        // so one array serves both.
        request[0] = c.level;
        double vector[1] = {-1};
        ierr = -1;
        c.router(&id, request, &t, x, xd, u, vector, &ierr);
        EXPECT_EQ(ierr, 0);
        ASSERT_EQ(received.calls, 1);
        EXPECT_EQ(received.mode, c.mode);
        // Addresses are compared, not values: the model must work on the caller's own arrays and
        // not on copies.
        EXPECT_EQ(received.t, &t);
        EXPECT_EQ(received.x, x);
        EXPECT_EQ(received.xd, xd);
        EXPECT_EQ(received.u, u);
        EXPECT_EQ(vector[0], c.vector);
    }
}

TEST_F(DsblockRouterTest, StartAndEventRoutersPlaceTheirArguments) {
    state().entry.table.dsblockCall = &markingCall;
    state().dims.definitions.description.dim[3] = 2;  // two indicator functions allocated
    iw()[2] = 0;  // parts (0, 0, 0, 2) and the TimeEventBlock fill the seven reals
    iw()[3] = 2;
    const int id = 1;
    int jcross[2] = {0, 0}, dimnew[2] = {7, 8};
    // Starts at a value that the router has to replace. dimnew works the other way round: its 7 is
    // expected back, so the start must leave it alone.
    double tevent[2] = {-1, -1};
    received = {};
    modelAnswer = -998;  // accepted at the start
    kernel::dsblockStart(&id, &t, x, xd, u, tevent, jcross, dimnew, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(received.mode, 0);
    EXPECT_EQ(received.level, -1);
    EXPECT_EQ(received.x, x);
    EXPECT_EQ(tevent[0], 1e37);
    EXPECT_EQ(jcross[0], 1);
    EXPECT_EQ(jcross[1], -1);
    EXPECT_EQ(dimnew[0], 7);

    int kinds[4] = {1, 0, 0, 0}, jroot[2] = {}, iprior = 50, info = -1;
    double z[2] = {5, 5};
    // Both time events are due at the present time; the first is expected to be replaced by 1e37
    // during the event.
    tevent[0] = tevent[1] = t;
    received = {};
    modelAnswer = -995;
    ierr = -1;
    kernel::dsblockEvent(&id, request, kinds, &t, x, xd, u, z, jroot, tevent, jcross, dimnew,
                         &iprior, &info, &ierr);
    // Put back before the expectations because the variable is global and would otherwise carry
    // the answer into later tests.
    modelAnswer = 0;
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(info, 0);  // continue without restart
    EXPECT_EQ(received.mode, 5);
    EXPECT_EQ(received.xd, xd);
    EXPECT_EQ(tevent[0], 1e37);
    // The model marked its own z part with 40 + 5 = 45, since that part has length 2. The caller's
    // 5 shows that the event router does not copy the part out.
    EXPECT_EQ(z[0], 5);
    EXPECT_EQ(iprior, 50);
}

TEST_F(DsblockRouterTest, StepEventsAreAnnouncedForAStopHookOrCallback) {
    struct Case {
        const char* name;
        bool hook, callback;
        int iopt;
        int expected;
    };
    const Case cases[] = {
        {"neither", false, false, 2, 0},
        {"model stop hook", true, false, 2, 1},
        {"kernel stop callback", false, true, 2, 1},
        {"only for the description", true, true, 3, 0},
    };
    const int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().entry.table.stopHook = c.hook ? &stopHook : nullptr;
        kernel::setStopCallback(c.callback ? &stopCallback : nullptr);
        // The info array is zeroed for each case, so a 1 seen by the model can only come from the
        // router.
        int iopt = c.iopt, info[3] = {}, sig[8] = {}, dim[20] = {};
        kernel::dsblockDescribe(&id, &iopt, info, sig, dim, &t, x, xd, &ierr);
        EXPECT_EQ(seen().info2AtDescription, c.expected);
    }
}

TEST_F(DsblockRouterTest, ExtraEvaluationNeedsAFirstPart) {
    kernel::dsblockExtra(&t, x, xd, u, v);
    EXPECT_EQ(seen().setPointersCalls, 0);
    // With no first part the router returns early and leaves the run flag at offset 4 clear.
    EXPECT_EQ(iw()[4 + 4], 0);

    // Moves the single element from w to f. The total length stays 1 and f now begins at the start
    // of the real work storage.
    iw()[0] = 1;
    iw()[2] = 0;
    kernel::dsblockExtra(&t, x, xd, u, v);
    EXPECT_EQ(seen().setPointersCalls, 1);
    EXPECT_EQ(iw()[4 + 4], 1);
    EXPECT_EQ(seen().firstPart, rw().data());
    EXPECT_EQ(seen().flags[0], 1);
    EXPECT_EQ(seen().flags[1], 0);
    EXPECT_EQ(seen().flags[2], 0);
    // The extra evaluation goes through setPointers alone and bypasses the ordinary model entry.
    EXPECT_EQ(seen().dsblockCalls, 0);

    state().dims.ftype = 1;  // a DAE hands the caller's vector as part 1
    kernel::dsblockExtra(&t, x, xd, u, v);
    EXPECT_EQ(seen().firstPart, v);
}

TEST_F(DsblockRouterTest, JacobianAPassesOnlyTheStateMatrix) {
    const int id = 1;
    double a[4] = {};
    int lda = 2;
    kernel::dsblockJacobianA(&id, request, &t, x, xd, u, v, a, &lda, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(seen().mode, 2);
    EXPECT_EQ(seen().jacobianA, a);
    EXPECT_EQ(seen().jacobianB, nullptr);
    // The size handed on equals lda, not the one element that x has here. The input and output
    // sizes are 0 to go with the null input matrix.
    EXPECT_EQ(seen().jacobianN[0], 2);
    EXPECT_EQ(seen().jacobianN[1], 0);
    EXPECT_EQ(seen().jacobianN[2], 0);
}

TEST_F(DsblockRouterTest, StopRequestAndCloseReachTheModel) {
    iw()[4 + 6] = 1;  // the model has an event pending
    request[2] = 1;
    EXPECT_EQ(kernel::dsblockStopRequest(request), 0);
    EXPECT_EQ(request[2], 1);
    // The call uses up the pending event in the run flags but leaves the caller's request
    // standing.
    EXPECT_EQ(iw()[4 + 6], 0);

    const int id = 1;
    int mode = 0;
    kernel::dsblockClose(&id, &mode, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(seen().resetCalls, 1);
}

}  // namespace
