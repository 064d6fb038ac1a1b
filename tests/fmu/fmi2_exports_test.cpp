// The exported functions on the beam, linked into the test: the state
// machine, value references, conversions, refusals of bad arguments and the
// per-process rules of the export layer.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fmu/cosim.h"
#include "fmu/export_guard.h"
#include "fmu/export_layer.h"
#include "integrators/dae/dassl.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/state/kernel_state.h"
#include "tests/fmu/unit_host.h"

namespace {

using namespace unittest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kNoSetup = "fmi2SetupExperiment must be called before fmi2EnterInitializationMode";
const char* const kNoEnter = "fmi2EnterInitializationMode must be called before fmi2ExitInitializationMode";
const char* const kNoStepYet = "fmi2EnterInitializationMode must be called before fmi2DoStep";
const char* const kNotInstantiation = "FMU is not in instantiation mode";

enum class Call { Setup, Enter, Exit, Step, Terminate, Reset };

fmi2Status perform(fmi2Component c, Call call) {
    switch (call) {
        case Call::Setup: return fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1);
        case Call::Enter: return fmi2EnterInitializationMode(c);
        case Call::Exit: return fmi2ExitInitializationMode(c);
        case Call::Step: return fmi2DoStep(c, 0, 0.1, fmi2True);
        case Call::Terminate: return fmi2Terminate(c);
        case Call::Reset: return fmi2Reset(c);
    }
    return fmi2Fatal;
}

struct StateCase {
    int from;  // 0 instantiated, 1 set up, 2 initializing, 3 ready
    Call call;
    fmi2Status status;
    const char* text;  // the refusal, or null for none
    int to;
};

const StateCase kStateCases[] = {
    {0, Call::Setup, fmi2OK, nullptr, 1},
    {0, Call::Enter, fmi2Error, kNoSetup, 0},
    {0, Call::Exit, fmi2Error, kNoEnter, 0},
    {0, Call::Step, fmi2Error, kNoStepYet, 0},
    {1, Call::Setup, fmi2Error, kNotInstantiation, 1},
    {1, Call::Enter, fmi2OK, nullptr, 2},
    {1, Call::Exit, fmi2Error, kNoEnter, 1},
    {1, Call::Step, fmi2Error, kNoStepYet, 1},
    {2, Call::Setup, fmi2Error, kNotInstantiation, 2},
    {2, Call::Enter, fmi2Error, kNoSetup, 2},
    {2, Call::Exit, fmi2OK, nullptr, 3},
    {2, Call::Step, fmi2Error, kNoStepYet, 2},
    {3, Call::Setup, fmi2Error, kNotInstantiation, 3},
    {3, Call::Enter, fmi2Error, kNoSetup, 3},
    {3, Call::Exit, fmi2Error, kNoEnter, 3},
    {3, Call::Step, fmi2OK, nullptr, 3},
    {0, Call::Terminate, fmi2OK, nullptr, 0},
    {3, Call::Terminate, fmi2OK, nullptr, 3},
    {1, Call::Reset, fmi2OK, nullptr, 0},
    {3, Call::Reset, fmi2OK, nullptr, 0},
};

using StateMachine = UnitTest;

TEST_F(StateMachine, EveryCallInEveryState) {
    for (const StateCase& k : kStateCases) {
        SCOPED_TRACE(testing::Message() << "state " << k.from << ", call " << int(k.call));
        fmi2Component c = instantiate();
        ASSERT_NE(c, nullptr);
        const Call path[] = {Call::Setup, Call::Enter, Call::Exit};
        for (int i = 0; i < k.from; ++i) ASSERT_EQ(perform(c, path[i]), fmi2OK);
        ASSERT_EQ(state(), k.from);
        logged().clear();
        EXPECT_EQ(perform(c, k.call), k.status);
        EXPECT_EQ(state(), k.to);
        if (k.text != nullptr) {
            ASSERT_EQ(logged().size(), 1u);
            EXPECT_EQ(logged()[0].text, k.text);
            EXPECT_EQ(logged()[0].status, fmi2Error);
        } else {
            EXPECT_FALSE(anyError()) << lastText();
        }
        fmi2FreeInstance(c);
    }
}

TEST_F(StateMachine, EnterInitializationRunsTheInitializationOnce) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_EQ(lastText(), "beam started");
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    logged().clear();
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_GE(logged().size(), 2u);
    EXPECT_EQ(logged()[0].text, "results will NOT be written since no file given.");
    EXPECT_EQ(logged().back().text.rfind("Integration started at T = 0 using integration method DASSL\n", 0), 0u)
        << logged().back().text;
    fmi2FreeInstance(c);
}

TEST_F(StateMachine, StepsMoveTimeAndHostWritesReachTheNextStep) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, kY), kDeflection);
    ASSERT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.1);
    ASSERT_EQ(set(c, kF, 600), fmi2OK);
    EXPECT_EQ(get(c, kF), 600);
    ASSERT_EQ(fmi2DoStep(c, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kY), 260416.66666666666);
    fmi2FreeInstance(c);
}

// A read between steps gives what the parameters in force give: y with F
// read in the same call, also after a call that answered fmi2Error and after
// fmi2Terminate; the next step goes on from there.
TEST_F(StateMachine, AReadBetweenStepsAgreesWithTheParametersInForce) {
    const fmi2ValueReference vr[] = {kF, kY};
    const auto read = [&](fmi2Component c) {
        std::vector<double> v(2, -1);
        EXPECT_EQ(fmi2GetReal(c, vr, 2, v.data()), fmi2OK) << lastText();
        return v;
    };
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK);
    ASSERT_EQ(set(c, kF, 600), fmi2OK);
    EXPECT_EQ(read(c), (std::vector<double>{600, 2 * kDeflection}));
    ASSERT_EQ(fmi2DoStep(c, 0.5, 0.25, fmi2True), fmi2OK);
    EXPECT_EQ(read(c), (std::vector<double>{600, 2 * kDeflection}));
    // A failed call after the write: the read still agrees.
    ASSERT_EQ(set(c, kF, 900), fmi2OK);
    int something = 0;
    fmi2FMUstate state = &something;
    EXPECT_EQ(fmi2FreeFMUstate(c, &state), fmi2Error);
    EXPECT_EQ(read(c), (std::vector<double>{900, 3 * kDeflection}));
    fmi2FreeInstance(c);
    c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kF, 150), fmi2OK);
    ASSERT_EQ(fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(read(c), (std::vector<double>{150, kDeflection / 2}));
    fmi2FreeInstance(c);
}

// A null state is no state: freeing it answers fmi2OK, says nothing and
// leaves the instance able to step and terminate.
TEST_F(StateMachine, FreeingANullStateChangesNothing) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    logged().clear();
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(fmi2FreeFMUstate(c, &state), fmi2OK);
    EXPECT_EQ(fmi2FreeFMUstate(c, nullptr), fmi2OK);
    EXPECT_EQ(state, nullptr);
    EXPECT_TRUE(logged().empty()) << lastText();
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.1);
    EXPECT_EQ(fmi2Terminate(c), fmi2OK);
    EXPECT_EQ(fmi2FreeFMUstate(nullptr, &state), fmi2Error);
    fmi2FreeInstance(c);
}

// A NaN, infinite or negative step is refused before anything moves; a step
// of length 0 is a step to where the run stands.
TEST_F(StateMachine, StepSizesThatCannotBeTaken) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    for (double h : {kNaN, kInf, -kInf, -0.1}) {
        SCOPED_TRACE(h);
        logged().clear();
        EXPECT_EQ(fmi2DoStep(c, 0, h, fmi2True), fmi2Error);
        EXPECT_EQ(lastText(), "fmi2DoStep: communicationStepSize must be finite and not negative");
        EXPECT_EQ(get(c, kTime), 0);
        again(c);
    }
    // An infinite point would make the tolerance around it infinite.
    for (double point : {kInf, -kInf}) {
        SCOPED_TRACE(point);
        EXPECT_EQ(fmi2DoStep(c, point, 0.1, fmi2True), fmi2Error);
        EXPECT_EQ(lastText(), "fmi2DoStep: currentCommunicationPoint " +
                                  std::string(point > 0 ? "inf" : "-inf") + " is not finite");
        EXPECT_EQ(get(c, kTime), 0);
        again(c);
    }
    EXPECT_EQ(fmi2DoStep(c, 0, 0, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.25, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.25);
    fmi2FreeInstance(c);
}

// A step that would end past the stop time is refused before it moves; one
// that ends on it is a normal step.
TEST_F(StateMachine, AStepPastTheStopTimeIsRefused) {
    fmi2Component c = ready(0.25);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.2, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(lastText(), "fmi2DoStep: the step from 0.20000000000000001 by 0.10000000000000001 "
                          "ends after the stop time 0.25");
    EXPECT_EQ(get(c, kTime), 0.2);
    fmi2FreeInstance(c);
    c = ready(0.25);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.2, 0.05, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.25);
    fmi2FreeInstance(c);
}

// Without a stop time, steps are never clipped; after a reset the next
// set-up says again whether there is one.
TEST_F(StateMachine, AStopTimeAfterResetIsEnforcedAsInAFirstRun) {
    fmi2Component c = ready(-1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2DoStep(c, 0, 5, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 5);
    ASSERT_EQ(fmi2Reset(c), fmi2OK);
    EXPECT_EQ(state(), 0);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 0.25), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.2, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(lastText(), "fmi2DoStep: the step from 0.20000000000000001 by 0.10000000000000001 "
                          "ends after the stop time 0.25");
    // And once more without one.
    again(c, -1);
    ASSERT_EQ(fmi2DoStep(c, 0, 5, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 5);
    fmi2FreeInstance(c);
}

// The run starts again from the record: a write after initialization is gone.
TEST_F(StateMachine, ResetStartsAgainFromTheStartValues) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kF, 600), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0);
    EXPECT_EQ(get(c, kF), 300);
    EXPECT_EQ(get(c, kY), kDeflection);
    fmi2FreeInstance(c);
}

// A host's tolerance below what DASSL takes: the unit raises it with a
// warning and steps on; the model is never blamed.
TEST_F(StateMachine, AToleranceTooTightIsRaisedAndTheStepsGoOn) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2True, 1e-13, 0, fmi2True, 1), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK) << lastText();
    EXPECT_NEAR(get(c, kTime), 1.0, 1e-12);
    EXPECT_EQ(get(c, kY), kDeflection);
    bool raised = false;
    for (const auto& e : logged()) {
        EXPECT_NE(e.status, fmi2Error) << e.text;
        if (e.text.find("tolerances were") != std::string::npos) raised = e.status == fmi2Warning;
    }
    EXPECT_TRUE(raised);
    fmi2FreeInstance(c);
}

TEST_F(StateMachine, ADivisionByZeroFailsTheInitializationOrTheStep) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    logged().clear();
    EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2Error);
    EXPECT_EQ(state(), 2);
    std::string all;
    for (const auto& e : logged()) all += e.text;
    EXPECT_NE(all.find("division by zero"), std::string::npos) << all;
    EXPECT_EQ(lastText(), "Initialization Failed");
    // The run cannot go on: only diagnosis, reset and free.
    EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2Error);
    EXPECT_EQ(lastText(), "fmi2ExitInitializationMode: illegal call sequence (an earlier call "
                          "answered fmi2Error; only the getters, fmi2Reset and fmi2FreeInstance "
                          "are allowed)");
    EXPECT_EQ(fmi2Terminate(c), fmi2Error);
    EXPECT_EQ(get(c, kE), 0);
    fmi2FreeInstance(c);

    c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
    fmi2FreeInstance(c);
}

// Finite parameters whose deflection is not (L = 1e103 makes F L^3
// infinite): the step answers fmi2Error with the error naming y and T, after
// a write in a ready instance and after a start with it (the start itself
// reaches no point).
TEST_F(StateMachine, ADeflectionThatIsNotFiniteFailsTheStep) {
    const std::string text = "... Error message from beam\nAt time T = 0.000000e+00 auxiliary "
                             "variable 1 (y) is not finite\n(value inf).\nIntegration will be "
                             "terminated.";
    auto said = [&text] {
        for (const auto& e : logged())
            if (e.text == text) return e.status == fmi2Error;
        return false;
    };
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kL, 1e103), fmi2OK);
    logged().clear();
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
    EXPECT_TRUE(said()) << lastText();
    fmi2FreeInstance(c);

    c = instantiate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kL, 1e103), fmi2OK);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    logged().clear();
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_FALSE(said());
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
    EXPECT_TRUE(said()) << lastText();
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);  // the run cannot go on
    fmi2FreeInstance(c);

    // A read between steps evaluates the write first: y is not read as inf.
    c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kL, 1e103), fmi2OK);
    logged().clear();
    double y = 0;
    EXPECT_EQ(fmi2GetReal(c, &kY, 1, &y), fmi2Error);
    EXPECT_TRUE(said()) << lastText();
    fmi2FreeInstance(c);
}

// ---------------------------------------------------------------------------
// Value references

struct RefCase {
    const char* name;
    fmi2ValueReference vr;
    bool known;          // readable after initialization
    double after;        // its value then
    fmi2Status write;    // before and after initialization
};

constexpr fmi2ValueReference vr(int category, int index) {
    return static_cast<fmi2ValueReference>(category) << 24 | static_cast<fmi2ValueReference>(index);
}

// Only parameters (and inputs, which the beam has none of) take a host's
// value; outputs and the time are the unit's own.
const RefCase kRefCases[] = {
    {"F", kF, true, 300, fmi2OK},
    {"E", kE, true, 3e9, fmi2OK},
    {"L", kL, true, 250, fmi2OK},
    {"I", kI, true, 4e-6, fmi2OK},
    {"y", kY, true, kDeflection, fmi2Error},
    {"time", kTime, true, 0, fmi2Error},
    {"parameter past the end", vr(1, 4), false, 0, fmi2Error},
    {"parameter read alias", vr(14, 3), false, 0, fmi2Error},
    {"time category, index 0", vr(15, 0), false, 0, fmi2Error},
    {"no input", vr(5, 0), false, 0, fmi2Error},
    {"input read alias", vr(10, 0), false, 0, fmi2Error},
    {"unknown category", vr(9, 0), false, 0, fmi2Error},
    {"auxiliary past the end", vr(6, 1), false, 0, fmi2Error},
    {"string category", vr(8, 0), false, 0, fmi2Error},
    {"bits above the category", 0xF1000000u, false, 0, fmi2Error},
    {"one bit above the category", 0x11000000u, false, 0, fmi2Error},
    {"the dummy state", vr(2, 0), false, 0, fmi2Error},
};

using ValueReferences = UnitTest;

TEST_F(ValueReferences, KnownAndUnknownBeforeAndAfterInitialization) {
    for (const RefCase& k : kRefCases) {
        SCOPED_TRACE(k.name);
        fmi2Component c = instantiate();
        ASSERT_NE(c, nullptr);
        double v = -1;
        EXPECT_EQ(fmi2GetReal(c, &k.vr, 1, &v), fmi2Error) << "no values before initialization";
        EXPECT_EQ(lastText(),
                  "fmi2GetReal: illegal call sequence (fmi2EnterInitializationMode was not called)");
        ASSERT_EQ(fmi2Reset(c), fmi2OK);
        ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        logged().clear();
        v = -1;
        EXPECT_EQ(fmi2GetReal(c, &k.vr, 1, &v), k.known ? fmi2OK : fmi2Error);
        EXPECT_EQ(v, k.known ? k.after : -1);
        if (!k.known) {
            EXPECT_EQ(lastText(), "fmi2GetReal: unknown value reference " + std::to_string(k.vr));
        }
        fmi2FreeInstance(c);

        c = instantiate();
        EXPECT_EQ(set(c, k.vr, k.after), k.write);
        fmi2FreeInstance(c);
        c = ready();
        logged().clear();
        EXPECT_EQ(set(c, k.vr, k.after), k.write);
        if (k.write != fmi2OK) {
            EXPECT_EQ(lastText(), "fmi2SetReal: " +
                                      (k.known ? "value reference " + std::to_string(k.vr) +
                                                     " is not a parameter or an input and cannot "
                                                     "be set"
                                               : "unknown value reference " + std::to_string(k.vr)));
        }
        fmi2FreeInstance(c);
    }
}

TEST_F(ValueReferences, ARefusedWriteDoesNotStopTheOthers) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference refs[] = {kF, vr(1, 9), kL};
    const double values[] = {1, 2, 3};
    EXPECT_EQ(fmi2SetReal(c, refs, 3, values), fmi2Error);
    EXPECT_EQ(get(c, kF), 1);
    EXPECT_EQ(get(c, kL), 3);
    fmi2FreeInstance(c);
}

// An unknown reference among known ones is said once and leaves its value
// alone; the ones before and after it are read.
TEST_F(ValueReferences, AnUnknownReadDoesNotStopTheOthers) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kL, 300), fmi2OK);
    const fmi2ValueReference refs[] = {kF, vr(1, 9), kL, kTime};
    double values[] = {-1, -1, -1, -1};
    logged().clear();
    EXPECT_EQ(fmi2GetReal(c, refs, 4, values), fmi2Error);
    EXPECT_EQ(values[0], get(c, kF));
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 300);
    EXPECT_EQ(values[3], 0);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(lastText(), "fmi2GetReal: unknown value reference " + std::to_string(vr(1, 9)));
    fmi2FreeInstance(c);
}

// Each value is set before the start and read in initialization mode: a
// force that is not finite makes the deflection so too, and the first
// evaluation at a point fails then (see ADeflectionThatIsNotFiniteFailsTheStep).
TEST_F(ValueReferences, IntegersAndBooleansTravelAsReals) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    struct Conversion {
        double value;
        int integer;
        int boolean;
    };
    const Conversion cases[] = {{2.9, 2, 1},        {-2.9, -2, 1},        {0, 0, 0},
                                {3e9, INT_MAX, 1},  {-3e9, INT_MIN, 1},   {kNaN, 0, 1},
                                {kInf, INT_MAX, 1}, {-0.0, 0, 0}};
    for (const Conversion& k : cases) {
        SCOPED_TRACE(k.value);
        ASSERT_EQ(set(c, kF, k.value), fmi2OK);
        int i = -7, b = -7;
        EXPECT_EQ(fmi2GetInteger(c, &kF, 1, &i), fmi2OK);
        EXPECT_EQ(i, k.integer);
        EXPECT_EQ(fmi2GetBoolean(c, &kF, 1, &b), fmi2OK);
        EXPECT_EQ(b, k.boolean);
    }
    const int five = 5, minusSeven = -7;
    EXPECT_EQ(fmi2SetBoolean(c, &kF, 1, &five), fmi2OK);
    EXPECT_EQ(get(c, kF), 5.0);
    EXPECT_EQ(fmi2SetInteger(c, &kL, 1, &minusSeven), fmi2OK);
    EXPECT_EQ(get(c, kL), -7.0);
    fmi2FreeInstance(c);

    // A force that is not finite is taken and read as it stands, but the
    // deflection it gives is no value: the read of y answers fmi2Error and
    // names it.
    for (const double force : {kNaN, kInf}) {
        SCOPED_TRACE(force);
        c = ready();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(set(c, kF, force), fmi2OK);
        logged().clear();
        double y = 0;
        EXPECT_EQ(fmi2GetReal(c, &kY, 1, &y), fmi2Error);
        EXPECT_TRUE(std::any_of(logged().begin(), logged().end(), [](const auto& e) {
            return e.text.find("auxiliary variable 1 (y) is not finite") != std::string::npos;
        })) << lastText();
        fmi2FreeInstance(c);
    }
}

// ---------------------------------------------------------------------------
// Bad arguments

using BadArguments = UnitTest;

TEST_F(BadArguments, NullOrForeignComponentsAreRefused) {
    fmi2Component live = ready();
    ASSERT_NE(live, nullptr);
    int foreign = 0;
    for (fmi2Component c : {fmi2Component{nullptr}, fmi2Component{&foreign}}) {
        double v = 0;
        int i = 0;
        fmi2String s = nullptr;
        EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2Error);
        EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2Error);
        EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2Error);
        EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
        EXPECT_EQ(fmi2Terminate(c), fmi2Error);
        EXPECT_EQ(fmi2Reset(c), fmi2Error);
        EXPECT_EQ(fmi2SetDebugLogging(c, fmi2True, 0, nullptr), fmi2Error);
        EXPECT_EQ(fmi2GetReal(c, &kF, 1, &v), fmi2Error);
        EXPECT_EQ(fmi2GetInteger(c, &kF, 1, &i), fmi2Error);
        EXPECT_EQ(fmi2GetBoolean(c, &kF, 1, &i), fmi2Error);
        EXPECT_EQ(fmi2GetString(c, &kF, 1, &s), fmi2Error);
        EXPECT_EQ(fmi2SetReal(c, &kF, 1, &v), fmi2Error);
        EXPECT_EQ(fmi2SetString(c, &kF, 1, &s), fmi2Error);
        EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &i), fmi2Error);
        fmi2FreeInstance(c);  // no effect
    }
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(get(live, kY), kDeflection);
    EXPECT_EQ(fmi2DoStep(live, 0, 0.1, fmi2True), fmi2OK);
    fmi2FreeInstance(live);
}

TEST_F(BadArguments, NullArraysWithAPositiveCount) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    double v = 0;
    const fmi2String none = nullptr;
    // One at a time, each said by its own call and followed by a reset.
    const std::function<fmi2Status(fmi2Component)> calls[] = {
        [&](fmi2Component d) { return fmi2GetReal(d, nullptr, 1, &v); },
        [&](fmi2Component d) { return fmi2SetReal(d, &kF, 1, nullptr); },
        [&](fmi2Component d) { return fmi2GetInteger(d, &kF, 2, nullptr); },
        [&](fmi2Component d) { return fmi2SetBoolean(d, nullptr, 3, nullptr); },
        [&](fmi2Component d) { return fmi2GetString(d, &kF, 1, nullptr); },
        [&](fmi2Component d) { return fmi2SetString(d, nullptr, 1, nullptr); },
        [&](fmi2Component d) { return fmi2GetBooleanStatus(d, fmi2Terminated, nullptr); },
        [&](fmi2Component d) { return fmi2GetRealStatus(d, fmi2LastSuccessfulTime, nullptr); },
        // A null text among the strings is refused.
        [&](fmi2Component d) { return fmi2SetString(d, &kF, 1, &none); },
    };
    for (std::size_t k = 0; k < std::size(calls); ++k) {
        SCOPED_TRACE(k);
        logged().clear();
        EXPECT_EQ(calls[k](c), fmi2Error);
        ASSERT_EQ(logged().size(), 1u);
        EXPECT_EQ(logged()[0].status, fmi2Error);
        EXPECT_EQ(lastText().find("illegal call sequence"), std::string::npos) << lastText();
        again(c);
    }
    // Nothing to read or write: nothing to refuse.
    EXPECT_EQ(fmi2GetReal(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmi2SetReal(c, nullptr, 0, nullptr), fmi2OK);
    fmi2FreeInstance(c);
}

TEST_F(BadArguments, InstantiateWithoutNameOrCallbacks) {
    EXPECT_EQ(fmi2Instantiate("beam", fmi2CoSimulation, "", "", nullptr, 0, 0), nullptr);
    EXPECT_EQ(fmi2Instantiate(nullptr, fmi2CoSimulation, "", "", &callbacks_, 0, 0), nullptr);
    EXPECT_EQ(lastText(), "fmi2Instantiate: instanceName must not be null");
    EXPECT_EQ(fmu::exportLayerState().liveComponent, nullptr);
}

// The name is cut to 399 characters; a '%' in a text reaches the host as it is.
TEST_F(BadArguments, LongNamesAndPercentSigns) {
    const std::string name = std::string(600, 'n') + "%d%s";
    fmi2Component c = instantiate(name.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(fmu::exportLayerState().fmuInstanceName), name.substr(0, 399));
    EXPECT_EQ(lastText(), name.substr(0, 399) + " started");
    fmu::fmuLogMessage(0, "50%d %s done", nullptr);
    EXPECT_EQ(lastText(), "50%d %s done");
    fmi2FreeInstance(c);
}

// Line ends around a text are the kernel's layout, not the message: they stay
// out of the host's log, whatever the severity; those inside stay.
TEST_F(BadArguments, LineEndsAroundAMessageAreDropped) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    struct Case {
        int type;
        const char* text;
        const char* shown;
        fmi2Status status;
    };
    const Case cases[] = {
        {0, "\nIntegration started at T = 0\n(DASSL)\n", "Integration started at T = 0\n(DASSL)", fmi2OK},
        {0, "\r\n\r\nError: x\r\n", "Error: x", fmi2Error},
        {1, "\n\nlate\n", "late", fmi2Warning},
        {2, "\nfailed", "failed", fmi2Error},
        {0, "  indented\n", "  indented", fmi2OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        logged().clear();
        fmu::fmuLogMessage(k.type, k.text, nullptr);
        ASSERT_EQ(logged().size(), 1u);
        EXPECT_EQ(logged()[0].text, k.shown);
        EXPECT_EQ(logged()[0].status, k.status);
    }
    logged().clear();
    fmu::fmuLogMessage(0, "\n\r\n", nullptr);
    EXPECT_TRUE(logged().empty());
    fmi2FreeInstance(c);
}

// Whatever an entry throws stays inside the export: one text, the failure status.
TEST_F(BadArguments, NoExceptionLeavesAnExport) {
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    struct Thrower {
        const char* text;
        void (*raise)();
    };
    const Thrower throwers[] = {
        {"fmi2Test: the call ended with a model error", [] { kernel::modelError("outside"); }},
        {"fmi2Test: out of memory", [] { throw std::bad_alloc(); }},
        {"fmi2Test: broken", [] { throw std::runtime_error("broken"); }},
        {"fmi2Test: unexpected failure", [] { throw 42; }},
    };
    for (const Thrower& t : throwers) {
        SCOPED_TRACE(t.text);
        logged().clear();
        kernel::setCurrentKernelState(static_cast<kernel::KernelState*>(c));
        const fmi2Status s = fmu::guardedExport("fmi2Test", fmi2Error, [&] {
            t.raise();
            return fmi2OK;
        });
        EXPECT_EQ(s, fmi2Error);
        EXPECT_EQ(lastText(), t.text);
        EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
    }
    fmi2FreeInstance(c);
}

// ---------------------------------------------------------------------------
// Per-process rules

using ProcessRules = UnitTest;

// One instance per process: a second is refused and the first keeps its
// name, its logger and its run; once it is freed a new one works.
TEST_F(ProcessRules, OneInstancePerProcess) {
    fmi2Component a = ready();
    ASSERT_NE(a, nullptr);
    logged().clear();
    EXPECT_EQ(instantiate("second"), nullptr);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(lastText(), "fmi2Instantiate: an instance of this unit lives already; it can be "
                          "instantiated only once per process");
    EXPECT_EQ(std::string(fmu::exportLayerState().fmuInstanceName), "beam");
    EXPECT_EQ(fmi2DoStep(a, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(a, kY), kDeflection);
    fmi2FreeInstance(a);
    // After free every export refuses the stale component with fmi2Error:
    // fmi2Fatal would tell the host that all its instances are lost.
    EXPECT_EQ(fmi2GetReal(a, &kF, 1, nullptr), fmi2Error);
    EXPECT_EQ(fmi2DoStep(a, 0, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(fmi2SetupExperiment(a, fmi2False, 0, 0, fmi2True, 1), fmi2Error);
    EXPECT_EQ(fmi2EnterInitializationMode(nullptr), fmi2Error);
    EXPECT_EQ(fmi2SetRealInputDerivatives(a, nullptr, 0, nullptr, nullptr), fmi2Error);
    EXPECT_EQ(fmu::exportLayerState().liveComponent, nullptr);

    fmi2Component b = ready();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fmi2DoStep(b, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(b, kY), kDeflection);
    fmi2FreeInstance(b);
}

// The unit fills the kernel's tables of the layers above it when it
// instantiates: the method records and the solvers' services.
TEST_F(ProcessRules, InstantiationFillsTheIntegratorAndSolverTables) {
    kernel::clearMethodTable();
    kernel::solverServices() = kernel::SolverServices{};
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kernel::solverServices().printNamedVector, &solvers::printNamedVector);
    const kernel::IntegrationMethod* dassl = kernel::integrationMethod(kernel::kMethodDassl);
    ASSERT_NE(dassl, nullptr);
    EXPECT_EQ(dassl->workLengths, &integrators::dasslWorkLengths);
    fmi2FreeInstance(c);
}

TEST_F(ProcessRules, StatusFilesTellWhetherTerminateWasCalled) {
    fmi2Component c = ready();
    ASSERT_EQ(fmi2Terminate(c), fmi2OK);
    fmi2FreeInstance(c);
    EXPECT_EQ(testsupport::readText("success."), "Finished\n\n");
    EXPECT_EQ(testsupport::readText("status."), "Finished\n\n");
    std::filesystem::remove("success.");

    c = ready();
    fmi2FreeInstance(c);
    EXPECT_EQ(testsupport::readText("failure."), "Failed\n\n");
    EXPECT_EQ(testsupport::readText("status."), "Failed\n\n");
    EXPECT_FALSE(std::filesystem::exists("success."));
}

// A step the model ends answers fmi2Discard, and the terminated status stays
// for the life of the process, later instances included.
TEST_F(ProcessRules, ATerminatedStepStaysTerminatedForTheProcess) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    fmu::exportLayerState().entries.doStep = [](kernel::KernelState*, double) {
        return fmu::kStepTerminated;
    };
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Discard);
    int terminated = 0;
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 1);
    fmi2FreeInstance(c);
    c = ready();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    terminated = 0;
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 1);
    fmi2FreeInstance(c);
}

// The beam with a terminate request from 0.35 on in its auxiliaries, as a
// model's terminate() in its equations answers.
kernel::DsblockCallFn beamCall = nullptr;
void terminatingBeam(int* mode, int* request, double* time, double* x, double* xd, double* u,
                     double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                     double* timeEvents, int* runFlags, void* extra, int* ierr) {
    beamCall(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z, timeEvents, runFlags, extra,
             ierr);
    if (*mode == kernel::kModeAuxiliaries && *time >= 0.35) *ierr = kernel::kModelTerminate;
}

TEST_F(ProcessRules, AModelThatTerminatesDiscardsItsStep) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    kernel::ModelEntryTable& table = static_cast<kernel::KernelState*>(c)->entry.table;
    beamCall = table.dsblockCall;
    table.dsblockCall = &terminatingBeam;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fmi2DoStep(c, k * 0.1, 0.1, fmi2True), fmi2OK) << k;
    EXPECT_EQ(fmi2DoStep(c, 0.3, 0.1, fmi2True), fmi2Discard);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);
    // What a host asks next: where the step ended, with fmi2OK.
    double last = -1;
    EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_EQ(last, get(c, kTime));
    EXPECT_GT(last, 0.3);
    EXPECT_LE(last, 0.4);
    EXPECT_EQ(fmi2Terminate(c), fmi2OK);
    table.dsblockCall = beamCall;
    fmi2FreeInstance(c);
}

TEST_F(ProcessRules, StatusQueriesAndDerivativeEntries) {
    fmi2Component c = ready();
    int terminated = -1;
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmu::exportLayerState().fmuTerminated);  // 0 unless a step was ended
    // A kind the unit cannot give is discarded, and the run goes on.
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2DoStepStatus, &terminated), fmi2Discard);
    EXPECT_EQ(lastText(), "fmi2GetBooleanStatus: marvektolenbusk gives no status of kind 0 (only "
                          "fmi2Terminated)");
    EXPECT_EQ(logged().back().status, fmi2Discard);
    double t = -1;
    EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t), fmi2OK);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.25, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t), fmi2OK);
    EXPECT_EQ(t, 0.25);
    // The derivative entries forward; null arrays with a positive count are refused.
    const fmi2ValueReference yRef = kY, fRef = kF;
    const int order = 1;
    double seed = 1, out = -1;
    EXPECT_EQ(fmi2GetDirectionalDerivative(c, nullptr, 0, nullptr, 0, nullptr, nullptr), fmi2OK);
    EXPECT_EQ(fmi2SetRealInputDerivatives(c, nullptr, 0, nullptr, nullptr), fmi2OK);
    EXPECT_EQ(fmi2SetDebugLogging(c, fmi2True, 0, nullptr), fmi2OK);
    const std::function<fmi2Status()> refused[] = {
        [&] { return fmi2GetDirectionalDerivative(c, &yRef, 1, &fRef, 1, nullptr, &out); },
        [&] { return fmi2GetDirectionalDerivative(c, &yRef, 1, nullptr, 1, &seed, &out); },
        [&] { return fmi2SetRealInputDerivatives(c, &fRef, 1, nullptr, &seed); },
        [&] { return fmi2SetRealInputDerivatives(c, nullptr, 1, &order, &seed); },
    };
    for (const auto& call : refused) {
        logged().clear();
        EXPECT_EQ(call(), fmi2Error);
        EXPECT_NE(lastText().find("a null array was passed with a positive count"),
                  std::string::npos)
            << lastText();
        again(c);
    }
    // After a failed step the last successful time stays that of the step
    // before, and the inquiry is allowed in the error state.
    EXPECT_EQ(fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.5, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t), fmi2OK);
    EXPECT_EQ(t, 0.5);
    fmi2FreeInstance(c);
}

// ---------------------------------------------------------------------------
// Host call sequences: what careful hosts do when something is off, each
// call with its status and the text it logs.

enum class Op {
    Instantiate,  // vr: 0 as a host should, 1 model exchange, 2 a foreign GUID
    Setup,        // a: the stop time, negative for none
    Enter,
    Exit,
    Step,       // a: currentCommunicationPoint, b: communicationStepSize
    Set,        // vr := a
    Get,        // vr, expecting a (when the status is fmi2OK)
    GetOthers,  // GetInteger, GetBoolean and GetString of vr, each with the status
    Terminate,
    Reset,
    Free,
    Statuses,     // the five status queries with kind vr
    OutputOrder,  // GetRealOutputDerivatives of vr with order a
    InputOrder,   // SetRealInputDerivatives of vr with order a
    LastTime,     // GetRealStatus(fmi2LastSuccessfulTime), expecting a
};

struct Act {
    Op op;
    fmi2ValueReference vr = 0;
    double a = 0, b = 0;
    fmi2Status status = fmi2OK;
    const char* text = nullptr;  // the last logged text, or null: no text
};

struct Sequence {
    const char* name;
    std::vector<Act> acts;
};

Act instantiate(int how = 0, const char* text = nullptr) {
    return {Op::Instantiate, static_cast<fmi2ValueReference>(how), 0, 0,
            text != nullptr ? fmi2Error : fmi2OK, text};
}
Act setup(double stop = 1) { return {Op::Setup, 0, stop}; }
Act step(double point, double h, fmi2Status status = fmi2OK, const char* text = nullptr) {
    return {Op::Step, 0, point, h, status, text};
}
Act setValue(fmi2ValueReference r, double v, fmi2Status status = fmi2OK,
             const char* text = nullptr) {
    return {Op::Set, r, v, 0, status, text};
}
Act getValue(fmi2ValueReference r, double v, fmi2Status status = fmi2OK,
             const char* text = nullptr) {
    return {Op::Get, r, v, 0, status, text};
}
Act simple(Op op, fmi2Status status = fmi2OK, const char* text = nullptr) {
    return {op, 0, 0, 0, status, text};
}

extern "C" {
fmi2Status fmi2GetStatus(fmi2Component, int, fmi2Status*);
fmi2Status fmi2GetRealStatus(fmi2Component, int, fmi2Real*);
fmi2Status fmi2GetIntegerStatus(fmi2Component, int, fmi2Integer*);
fmi2Status fmi2GetStringStatus(fmi2Component, int, fmi2String*);
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component, const fmi2ValueReference[], std::size_t,
                                        const fmi2Integer[], fmi2Real[]);
}

constexpr double kDoubled = 260416.66666666666;  // y with F = 600

const char* const kAfterError =
    "illegal call sequence (an earlier call answered fmi2Error; only the getters, fmi2Reset and "
    "fmi2FreeInstance are allowed)";

std::string named(const char* exportName, const char* text) {
    return std::string(exportName) + ": " + text;
}

// A text made for the table, kept for the life of the program.
const char* keep(std::string text) {
    static std::deque<std::string> kept;
    return kept.emplace_back(std::move(text)).c_str();
}

Act failing(Op op, const std::string& text) { return {op, 0, 0, 0, fmi2Error, keep(text)}; }
Act setupFailing(const std::string& text) {
    Act a = failing(Op::Setup, text);
    a.a = 1;
    return a;
}
Act again() { return simple(Op::Reset); }
// The reset of a run whose model fails meets the failure once more in the
// last output point: it says so, and works.
Act againAfterDivisionByZero() {
    return {Op::Reset, 0, 0, 0, fmi2OK,
            "Model error - division by zero: (F*L*L*L) / (3.0*(E*I)) = (4.6875e+09) / (0)"};
}

const std::vector<Sequence> kSequences = {
    {"a normal run",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), getValue(kY, kDeflection),
      step(0, 0.5), setValue(kF, 600), step(0.5, 0.5), getValue(kY, kDoubled),
      getValue(kTime, 1), simple(Op::Terminate), simple(Op::Free)}},
    {"free without terminate",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      simple(Op::Free)}},
    {"reset forgets a value set before initialization",
     {instantiate(), setup(), setValue(kF, 600), simple(Op::Enter), simple(Op::Exit),
      step(0, 0.1), getValue(kY, kDoubled), simple(Op::Reset), setup(), simple(Op::Enter),
      simple(Op::Exit), step(0, 0.1), getValue(kY, kDeflection), getValue(kF, 300)}},
    {"reset after terminate, then a normal run with defaults",
     {instantiate(), setup(), setValue(kE, 6e9), simple(Op::Enter), simple(Op::Exit),
      step(0, 0.1), simple(Op::Terminate), simple(Op::Reset), setup(), simple(Op::Enter),
      simple(Op::Exit), step(0, 0.1), getValue(kY, kDeflection), getValue(kTime, 0.1)}},
    {"outputs and the time cannot be set",
     {instantiate(),
      setValue(kY, 1, fmi2Error,
               "fmi2SetReal: value reference 100663296 is not a parameter or an input and "
               "cannot be set"),
      again(), setup(), simple(Op::Enter), simple(Op::Exit),
      setValue(kY, 1, fmi2Error,
               "fmi2SetReal: value reference 100663296 is not a parameter or an input and "
               "cannot be set"),
      again(), setup(), simple(Op::Enter), simple(Op::Exit),
      setValue(kTime, 5, fmi2Error,
               "fmi2SetReal: value reference 268435455 is not a parameter or an input and "
               "cannot be set"),
      again(), setup(), simple(Op::Enter), simple(Op::Exit),
      setValue(vr(1, 4), 5, fmi2Error, "fmi2SetReal: unknown value reference 16777220"),
      again(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      getValue(kY, kDeflection), getValue(kTime, 0.1)}},
    {"only the references of the model description are known",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit),
      // One bit above the category would otherwise name F.
      setValue(0x11000000u, 600, fmi2Error, "fmi2SetReal: unknown value reference 285212672"),
      getValue(kF, 300),
      getValue(0x11000000u, 0, fmi2Error, "fmi2GetReal: unknown value reference 285212672"),
      getValue(vr(14, 0), 0, fmi2Error, "fmi2GetReal: unknown value reference 234881024"),
      getValue(vr(2, 0), 0, fmi2Error, "fmi2GetReal: unknown value reference 33554432")}},
    {"reads need the initialization and a known reference",
     {instantiate(),
      getValue(kY, 0, fmi2Error,
               "fmi2GetReal: illegal call sequence (fmi2EnterInitializationMode was not called)"),
      again(), setup(),
      getValue(kF, 0, fmi2Error,
               "fmi2GetReal: illegal call sequence (fmi2EnterInitializationMode was not called)"),
      failing(Op::Enter, named("fmi2EnterInitializationMode", kAfterError)), again(), setup(),
      simple(Op::Enter), getValue(kF, 300),
      getValue(vr(9, 0), 0, fmi2Error, "fmi2GetReal: unknown value reference 150994944"),
      // The getters stay for diagnosis.
      {Op::GetOthers, vr(9, 0), 0, 0, fmi2Error,
       "fmi2GetString: unknown value reference 150994944"},
      {Op::GetOthers, vr(1, 7), 0, 0, fmi2Error,
       "fmi2GetString: unknown value reference 16777223"}}},
    {"a communication point that is not the unit's time",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      // A host's rounding is no reason to refuse: the step starts from the
      // host's point.
      step(0.1 + 1e-15, 0.1), step(0.2 * (1 + 1e-12), 0.1),
      step(0.5, 0.1, fmi2Error,
           "fmi2DoStep: currentCommunicationPoint 0.5 is not the unit's time "
           "0.3000000000002"),
      getValue(kTime, 0.2 * (1 + 1e-12) + 0.1)}},
    {"after a refused step only diagnosis, reset and free",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      step(0.5, 0.1, fmi2Error,
           "fmi2DoStep: currentCommunicationPoint 0.5 is not the unit's time "
           "0.10000000000000001"),
      failing(Op::Step, named("fmi2DoStep", kAfterError)),
      failing(Op::Terminate, named("fmi2Terminate", kAfterError)),
      setValue(kF, 600, fmi2Error, keep(named("fmi2SetReal", kAfterError))),
      setupFailing(named("fmi2SetupExperiment", kAfterError)),
      {Op::InputOrder, kF, 1, 0, fmi2Error, nullptr},
      getValue(kTime, 0.1), getValue(kY, kDeflection), {Op::LastTime, 0, 0.1},
      again(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      simple(Op::Terminate), simple(Op::Free)}},
    {"after a division by zero in the initialization",
     {instantiate(), setValue(kE, 0), setup(),
      failing(Op::Enter, "Initialization Failed"),
      failing(Op::Exit, named("fmi2ExitInitializationMode", kAfterError)),
      failing(Op::Terminate, named("fmi2Terminate", kAfterError)),
      getValue(kE, 0),
      // The reset brings the start values back.
      againAfterDivisionByZero(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      getValue(kY, kDeflection)}},
    {"a communication point that is not finite",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit),
      step(kInf, 0.1, fmi2Error, "fmi2DoStep: currentCommunicationPoint inf is not finite"),
      getValue(kTime, 0), again(), setup(), simple(Op::Enter), simple(Op::Exit),
      step(-kInf, 0.1, fmi2Error, "fmi2DoStep: currentCommunicationPoint -inf is not finite")}},
    {"the stop time",
     {instantiate(), setup(0.3), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      // The third step ends a rounding past the stop time: on it.
      step(0.1, 0.1), step(0.2, 0.1), getValue(kTime, 0.3),
      step(0.30000000000000004, 0.1, fmi2Error,
           "fmi2DoStep: the step from 0.30000000000000004 by 0.10000000000000001 ends after "
           "the stop time 0.29999999999999999"),
      getValue(kTime, 0.3)}},
    {"a step at the stop time evaluates the model",
     {instantiate(), setup(1), simple(Op::Enter), simple(Op::Exit), step(0, 1),
      setValue(kF, 600), step(1, 5e-10), getValue(kY, kDoubled), getValue(kTime, 1),
      setValue(kF, 300), step(1, 1e-12), getValue(kY, kDeflection), {Op::LastTime, 0, 1},
      setValue(kE, 0), step(1, 1e-12, fmi2Error, nullptr)}},
    {"a step at a large stop time evaluates the model",
     {instantiate(), setup(1e6 + 1), simple(Op::Enter), simple(Op::Exit), step(0, 1e6 + 1),
      setValue(kF, 600), step(1e6 + 1, 1e-6), getValue(kY, kDoubled),
      getValue(kTime, 1e6 + 1)}},
    {"a stop time after a reset of a run without one",
     {instantiate(), setup(-1), simple(Op::Enter), simple(Op::Exit), step(0, 2),
      getValue(kTime, 2), again(), setup(0.25), simple(Op::Enter), simple(Op::Exit),
      step(0, 0.1), step(0.1, 0.1),
      step(0.2, 0.1, fmi2Error,
           "fmi2DoStep: the step from 0.20000000000000001 by 0.10000000000000001 ends after "
           "the stop time 0.25")}},
    {"reads in initialization mode compute from the values set",
     {instantiate(), setup(), simple(Op::Enter), getValue(kY, kDeflection), setValue(kF, 600),
      getValue(kY, kDoubled), setValue(kF, 300), simple(Op::Exit), getValue(kY, kDeflection),
      step(0, 0.1), getValue(kY, kDeflection), simple(Op::Reset), setup(), simple(Op::Enter),
      setValue(kF, 600), simple(Op::Exit), getValue(kY, kDoubled), step(0, 0.1),
      getValue(kY, kDoubled),
      // Between steps a parameter's write reaches what it gives at once.
      setValue(kF, 300), getValue(kY, kDeflection), step(0.1, 0.1), getValue(kY, kDeflection)}},
    {"a read in initialization mode that cannot be evaluated",
     {instantiate(), setup(), simple(Op::Enter), setValue(kE, 0),
      getValue(kY, 0, fmi2Error, "fmi2GetReal: the model could not be evaluated with the values set"),
      failing(Op::Exit, named("fmi2ExitInitializationMode", kAfterError)),
      againAfterDivisionByZero(), setup(), simple(Op::Enter), getValue(kY, kDeflection)}},
    {"after terminate",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1),
      simple(Op::Terminate),
      step(0.1, 0.1, fmi2Error, "fmi2DoStep: illegal call sequence (fmi2Terminate was called)"),
      getValue(kTime, 0.1), getValue(kY, kDeflection), simple(Op::Free), instantiate(), setup(),
      simple(Op::Enter), simple(Op::Exit), simple(Op::Terminate),
      setValue(kF, 1, fmi2Error,
               "fmi2SetReal: illegal call sequence (fmi2Terminate was called)"),
      simple(Op::Free), instantiate(), setup(), simple(Op::Enter), simple(Op::Exit),
      simple(Op::Terminate),
      {Op::InputOrder, kF, 1, 0, fmi2Error,
       "fmi2SetRealInputDerivatives: illegal call sequence (fmi2Terminate was called)"},
      simple(Op::Free)}},
    {"a null component is an error, not the end of every instance",
     // (with the instance its logger is gone: nothing is said)
     {instantiate(), simple(Op::Free), step(0, 0.1, fmi2Error), getValue(kY, 0, fmi2Error),
      {Op::Setup, 0, 1, 0, fmi2Error}, simple(Op::Terminate, fmi2Error), instantiate(),
      setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.1)}},
    {"model exchange and a foreign GUID",
     {instantiate(1,
                  "fmi2Instantiate: fmuType 0 is not fmi2CoSimulation (1); this unit is for "
                  "co-simulation only"),
      instantiate(2,
                  "fmi2Instantiate: fmuGUID \"{00000000-0000-0000-0000-000000000000}\" is not "
                  "this unit's \"{6a3f1c52-8d0e-4b7a-9c21-5e4f0d9b7a13}\""),
      instantiate(), setup(), simple(Op::Enter), getValue(kY, kDeflection)}},
    {"a second instance",
     {instantiate(), setup(),
      instantiate(0,
                  "fmi2Instantiate: an instance of this unit lives already; it can be "
                  "instantiated only once per process"),
      simple(Op::Enter), simple(Op::Exit), step(0, 0.1), getValue(kY, kDeflection),
      simple(Op::Free), instantiate(), setup(), simple(Op::Enter), simple(Op::Exit),
      step(0, 0.1)}},
    {"derivatives that cannot be given or stored",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit),
      {Op::OutputOrder, kY, 1, 0, fmi2OK, nullptr},
      {Op::OutputOrder, kY, 2, 0, fmi2Error,
       "... Error message from beam\nGetRealOtuputDerivatives: order of #r100663296# is 2. "
       "Only Order 1 is suported for output derivatives, no otuput derivaive will be set for "
       "this variable"},
      again(), setup(), simple(Op::Enter), simple(Op::Exit),
      {Op::InputOrder, kF, 1, 0, fmi2Error,
       "... Error message from beam\nSetRealInputDerivatives: variable #r16777216# is not an "
       "input, no input derivaive will be set for this variable"},
      // The beam has no input 0: nothing to store it in.
      again(), setup(), simple(Op::Enter), simple(Op::Exit),
      {Op::InputOrder, vr(5, 0), 1, 0, fmi2Error,
       "... Error message from beam\nSetRealInputDerivatives: variable #r83886080# is not an "
       "input, no input derivaive will be set for this variable"}}},
    {"status kinds the unit cannot give are discarded",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), {Op::LastTime, 0, 0},
      step(0, 0.25), {Op::LastTime, 0, 0.25},
      {Op::Statuses, fmi2DoStepStatus, 0, 0, fmi2Discard,
       "fmi2GetBooleanStatus: marvektolenbusk gives no status of kind 0 (only fmi2Terminated)"},
      {Op::Statuses, 4, 0, 0, fmi2Discard,
       "fmi2GetBooleanStatus: marvektolenbusk gives no status of kind 4 (only fmi2Terminated)"},
      {Op::Statuses, 4294967295u, 0, 0, fmi2Discard,
       "fmi2GetBooleanStatus: marvektolenbusk gives no status of kind -1 (only "
       "fmi2Terminated)"},
      // None of them ends the run.
      step(0.25, 0.25), {Op::LastTime, 0, 0.5}}},
    {"a step too small to move the time evaluates the model",
     {instantiate(), setup(), simple(Op::Enter), simple(Op::Exit), step(0, 0.5),
      setValue(kF, 600), step(0.5, 1e-300), getValue(kY, kDoubled), getValue(kTime, 0.5),
      setValue(kE, 0), step(0.5, 1e-300, fmi2Error, nullptr)}},
};

using HostSequences = UnitTest;

void perform(fmi2Component& c, const Act& a) {
    const fmi2ValueReference r = a.vr;
    switch (a.op) {
        case Op::Instantiate: {
            const int type = a.vr == 1 ? fmi2ModelExchange : fmi2CoSimulation;
            const char* guid =
                a.vr == 2 ? "{00000000-0000-0000-0000-000000000000}" : fmu::kModelGuid;
            fmi2CallbackFunctions callbacks{&recordingLogger, nullptr, nullptr, nullptr, nullptr};
            fmi2Component made =
                fmi2Instantiate("beam", type, guid, "", &callbacks, fmi2False, fmi2False);
            EXPECT_EQ(made != nullptr, a.status == fmi2OK);
            if (made != nullptr) c = made;
            return;
        }
        case Op::Setup:
            EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, a.a >= 0, a.a), a.status);
            return;
        case Op::LastTime: {
            double t = -1;
            EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t), a.status);
            EXPECT_EQ(t, a.a);
            return;
        }
        case Op::Enter: EXPECT_EQ(fmi2EnterInitializationMode(c), a.status); return;
        case Op::Exit: EXPECT_EQ(fmi2ExitInitializationMode(c), a.status); return;
        case Op::Step: EXPECT_EQ(fmi2DoStep(c, a.a, a.b, fmi2True), a.status); return;
        case Op::Set: EXPECT_EQ(fmi2SetReal(c, &r, 1, &a.a), a.status); return;
        case Op::Get: {
            double v = -1;
            EXPECT_EQ(fmi2GetReal(c, &r, 1, &v), a.status);
            EXPECT_EQ(v, a.status == fmi2OK ? a.a : -1);
            return;
        }
        case Op::GetOthers: {
            int i = -1;
            fmi2String text = "kept";
            EXPECT_EQ(fmi2GetInteger(c, &r, 1, &i), a.status);
            EXPECT_EQ(fmi2GetBoolean(c, &r, 1, &i), a.status);
            EXPECT_EQ(fmi2GetString(c, &r, 1, &text), a.status);
            EXPECT_EQ(i, -1);
            EXPECT_STREQ(text, "kept");
            return;
        }
        case Op::Terminate: EXPECT_EQ(fmi2Terminate(c), a.status); return;
        case Op::Reset: EXPECT_EQ(fmi2Reset(c), a.status); return;
        case Op::Free:
            fmi2FreeInstance(c);
            c = nullptr;
            return;
        case Op::Statuses: {
            // Only the time of the last step and the termination can be given.
            const int kind = static_cast<int>(a.vr);
            fmi2Status st;
            fmi2Real real;
            fmi2Integer integer;
            fmi2String text;
            EXPECT_EQ(fmi2GetStatus(c, kind, &st), fmi2Discard);
            EXPECT_EQ(fmi2GetRealStatus(c, kind, &real),
                      kind == fmi2LastSuccessfulTime ? fmi2OK : fmi2Discard);
            EXPECT_EQ(fmi2GetIntegerStatus(c, kind, &integer), fmi2Discard);
            EXPECT_EQ(fmi2GetStringStatus(c, kind, &text), fmi2Discard);
            EXPECT_EQ(fmi2GetBooleanStatus(c, kind, &integer), a.status);
            return;
        }
        case Op::OutputOrder: {
            const int order = static_cast<int>(a.a);
            double v = -1;
            EXPECT_EQ(fmi2GetRealOutputDerivatives(c, &r, 1, &order, &v), a.status);
            return;
        }
        case Op::InputOrder: {
            const int order = static_cast<int>(a.a);
            const double v = 1;
            EXPECT_EQ(fmi2SetRealInputDerivatives(c, &r, 1, &order, &v), a.status);
            return;
        }
    }
}

TEST_F(HostSequences, EachCallWithItsStatusAndText) {
    for (const Sequence& q : kSequences) {
        SCOPED_TRACE(q.name);
        fmi2Component c = nullptr;
        int n = 0;
        for (const Act& a : q.acts) {
            SCOPED_TRACE(testing::Message() << "call " << ++n);
            logged().clear();
            perform(c, a);
            bool failed = false;
            for (const Logged& e : logged()) {
                failed = failed || e.status != fmi2OK;
                // A message neither begins nor ends with a line end.
                ASSERT_FALSE(e.text.empty());
                EXPECT_EQ(std::string_view("\r\n").find(e.text.front()), std::string_view::npos) << e.text;
                EXPECT_EQ(std::string_view("\r\n").find(e.text.back()), std::string_view::npos) << e.text;
            }
            if (a.text != nullptr) {
                EXPECT_EQ(lastText(), a.text);
                // A refusal is said with the severity of the answer.
                if (!logged().empty() && a.status != fmi2OK) {
                    EXPECT_EQ(logged().back().status, a.status);
                }
            } else if (a.status == fmi2OK) {
                EXPECT_FALSE(failed) << lastText();
            }
        }
        if (c != nullptr) fmi2FreeInstance(c);
        EXPECT_EQ(fmu::exportLayerState().liveComponent, nullptr);
    }
}

// Ten steps of 0.1 added up: every step ends where the host believes it, and
// the last one, a rounding short of the stop time, is a normal step.
TEST_F(HostSequences, TimeStaysTheHostsTime) {
    fmi2Component c = ready(1.0);
    ASSERT_NE(c, nullptr);
    double t = 0;
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(fmi2DoStep(c, t, 0.1, fmi2True), fmi2OK) << k;
        t += 0.1;
        EXPECT_EQ(get(c, kTime), t) << k;
    }
    EXPECT_EQ(t, 0.99999999999999989);
    fmi2FreeInstance(c);
    // A host whose steps end a rounding past the stop time ends on it.
    c = ready(0.3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.1, 0.2, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.3);
    fmi2FreeInstance(c);
}

// A point within the tolerance of the unit's time (1e-9 relative), on either
// side, starts the step from the host's point; one just outside is refused
// and nothing moves.
TEST_F(HostSequences, APointWithinTheToleranceStartsTheStep) {
    struct Case {
        double offset;
        fmi2Status status;
    };
    for (const Case& k : {Case{0.9e-9, fmi2OK}, Case{-0.9e-9, fmi2OK}, Case{1.1e-9, fmi2Error},
                          Case{-1.1e-9, fmi2Error}}) {
        SCOPED_TRACE(k.offset);
        fmi2Component c = ready(-1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmi2DoStep(c, 0, 1, fmi2True), fmi2OK);
        const double point = 1 + k.offset;
        logged().clear();
        EXPECT_EQ(fmi2DoStep(c, point, 0.5, fmi2True), k.status);
        if (k.status == fmi2OK) {
            EXPECT_FALSE(anyError()) << lastText();
            EXPECT_EQ(get(c, kTime), point + 0.5);
            EXPECT_EQ(get(c, kY), kDeflection);
        } else {
            char text[160];
            std::snprintf(text, sizeof text,
                          "fmi2DoStep: currentCommunicationPoint %.17g is not the unit's time 1",
                          point);
            EXPECT_EQ(lastText(), text);
            EXPECT_EQ(get(c, kTime), 1);
        }
        fmi2FreeInstance(c);
    }
}

// Points k*h against the unit's sum of steps, from a late start (the first
// step of 1e-6 at 60.348390): each step ends at the host's point plus the
// step, so the two cannot drift apart over any number of steps, and y is the
// summing host's.
TEST_F(HostSequences, PointsComputedExactlyNeverDriftFromTheUnitsTime) {
    constexpr double h = 1e-6;
    constexpr long first = 60348390, steps = 100000;
    for (bool summing : {false, true}) {
        SCOPED_TRACE(summing ? "summing host" : "points k*h");
        fmi2Component c = instantiate();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, first * h, fmi2False, 0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        double t = first * h;
        long moved = 0;
        const fmi2ValueReference vr[] = {kTime, kY};
        for (long k = first; k < first + steps; ++k) {
            const double point = summing ? t : static_cast<double>(k) * h;
            ASSERT_EQ(fmi2DoStep(c, point, h, fmi2True), fmi2OK) << k << ": " << lastText();
            double v[2] = {};
            ASSERT_EQ(fmi2GetReal(c, vr, 2, v), fmi2OK);
            ASSERT_EQ(v[0], point + h) << k;
            ASSERT_EQ(v[1], kDeflection) << k;
            moved += v[0] != static_cast<double>(k + 1) * h;
            t = v[0];
        }
        // The sum and the products part after the first few steps.
        if (summing) {
            EXPECT_GT(moved, steps / 2);
        }
        fmi2FreeInstance(c);
    }
}

// A model error reaches the host as fmi2Error texts, one logger call each,
// without the blank lines around them (a warning: see the directional
// derivatives of the beam).
TEST_F(HostSequences, OneMessageOneLoggerCall) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    logged().clear();
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
    std::vector<std::string> errors;
    for (const Logged& e : logged()) {
        if (e.status == fmi2OK) continue;
        EXPECT_EQ(e.status, fmi2Error);
        errors.push_back(e.text);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Error: The following error was detected at time: 0",
                          "Model error - division by zero: (F*L*L*L) / (3.0*(E*I)) = "
                          "(4.6875e+09) / (0)"}));
    fmi2FreeInstance(c);
}

}  // namespace
