// The exported functions on the beam, linked into the test: the state
// machine, value references, conversions, refusals of bad arguments and the
// per-process rules of the export layer.

#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "fmu/cosim.h"
#include "fmu/export_layer.h"
#include "integrators/dae/dassl.h"
#include "kernel/dsblock_layout.h"
#include "kernel/integrator_drivers.h"
#include "kernel/kernel_state.h"
#include "kernel/model_errors.h"
#include "kernel/solver_services.h"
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
    EXPECT_EQ(lastText(), "beam started\n");
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
    logged().clear();
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_GE(logged().size(), 2u);
    EXPECT_EQ(logged()[0].text, "results will NOT be written since no file given.\n");
    EXPECT_EQ(logged().back().text.rfind("\nIntegration started at T = 0 using integration method DASSL\n", 0), 0u)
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

// A NaN, infinite or negative step is refused before anything moves; a step
// of length 0 is a step to where the run stands.
TEST_F(StateMachine, StepSizesThatCannotBeTaken) {
    fmi2Component c = ready();
    ASSERT_NE(c, nullptr);
    for (double h : {kNaN, kInf, -kInf, -0.1}) {
        SCOPED_TRACE(h);
        logged().clear();
        EXPECT_EQ(fmi2DoStep(c, 0, h, fmi2True), fmi2Error);
        EXPECT_EQ(lastText(), "fmi2DoStep: communicationStepSize must be positive and finite");
        EXPECT_EQ(get(c, kTime), 0);
    }
    EXPECT_EQ(fmi2DoStep(c, 0, 0, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.25, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.25);
    fmi2FreeInstance(c);
}

TEST_F(StateMachine, AStepPastTheStopTimeEndsThere) {
    fmi2Component c = ready(0.25);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.1, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0.2, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.25);
    EXPECT_EQ(fmi2DoStep(c, 0.25, 0.1, fmi2True), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0.25);
    fmi2FreeInstance(c);
}

// Without a stop time, steps are never clipped, for the life of the instance.
TEST_F(StateMachine, AnUndefinedStopTimeSurvivesReset) {
    fmi2Component c = ready(-1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK);
    ASSERT_EQ(fmi2Reset(c), fmi2OK);
    EXPECT_EQ(state(), 0);
    ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 0.25), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(get(c, kTime), 0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK);
    EXPECT_NEAR(get(c, kTime), 0.3, 1e-15);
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
    fmi2FreeInstance(c);

    c = ready();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(set(c, kE, 0), fmi2OK);
    EXPECT_EQ(fmi2DoStep(c, 0, 0.1, fmi2True), fmi2Error);
    fmi2FreeInstance(c);
}

// ---------------------------------------------------------------------------
// Value references

struct RefCase {
    const char* name;
    fmi2ValueReference vr;
    double before;  // after instantiation
    double after;   // after initialization
    fmi2Status writeBefore;
    fmi2Status writeAfter;
};

constexpr fmi2ValueReference vr(int category, int index) {
    return static_cast<fmi2ValueReference>(category) << 24 | static_cast<fmi2ValueReference>(index);
}

const RefCase kRefCases[] = {
    {"F", kF, 300, 300, fmi2OK, fmi2OK},
    {"E", kE, 3e9, 3e9, fmi2OK, fmi2OK},
    {"L", kL, 250, 250, fmi2OK, fmi2OK},
    {"I", kI, 4e-6, 4e-6, fmi2OK, fmi2OK},
    {"y", kY, 0, kDeflection, fmi2OK, fmi2OK},
    {"time", kTime, 0, 0, fmi2Error, fmi2Error},
    {"parameter past the end", vr(1, 4), 0, 0, fmi2Error, fmi2Error},
    {"parameter read alias", vr(14, 3), 4e-6, 4e-6, fmi2Error, fmi2Error},
    {"time category, index 0", vr(15, 0), 0, 0, fmi2Error, fmi2Error},
    {"no input", vr(5, 0), 0, 0, fmi2Error, fmi2Error},
    {"input read alias", vr(10, 0), 0, 0, fmi2Error, fmi2Error},
    {"unknown category", vr(9, 0), 0, 0, fmi2Error, fmi2Error},
    {"auxiliary past the end", vr(6, 1), 0, 0, fmi2Error, fmi2Error},
    {"string category", vr(8, 0), 0, 0, fmi2Error, fmi2Error},
    {"bits above the category", 0xF1000000u, 300, 300, fmi2OK, fmi2OK},
};

using ValueReferences = UnitTest;

TEST_F(ValueReferences, KnownAndUnknownBeforeAndAfterInitialization) {
    for (const RefCase& k : kRefCases) {
        SCOPED_TRACE(k.name);
        fmi2Component c = instantiate();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(get(c, k.vr), k.before);
        ASSERT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2True, 1), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(get(c, k.vr), k.after);
        fmi2FreeInstance(c);

        c = instantiate();
        EXPECT_EQ(set(c, k.vr, k.before), k.writeBefore);
        fmi2FreeInstance(c);
        c = ready();
        EXPECT_EQ(set(c, k.vr, k.after), k.writeAfter);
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
    EXPECT_EQ(fmi2GetReal(c, nullptr, 1, &v), fmi2Error);
    EXPECT_EQ(fmi2GetReal(c, &kF, 1, nullptr), fmi2Error);
    EXPECT_EQ(fmi2SetReal(c, &kF, 1, nullptr), fmi2Error);
    EXPECT_EQ(fmi2GetInteger(c, &kF, 2, nullptr), fmi2Error);
    EXPECT_EQ(fmi2SetBoolean(c, nullptr, 3, nullptr), fmi2Error);
    EXPECT_EQ(fmi2GetString(c, &kF, 1, nullptr), fmi2Error);
    EXPECT_EQ(fmi2SetString(c, nullptr, 1, nullptr), fmi2Error);
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, nullptr), fmi2Error);
    // Nothing to read or write: nothing to refuse.
    EXPECT_EQ(fmi2GetReal(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmi2SetReal(c, nullptr, 0, nullptr), fmi2OK);
    // A null text among the strings is refused like an unknown reference.
    const fmi2String none = nullptr;
    EXPECT_EQ(fmi2SetString(c, &kF, 1, &none), fmi2Error);
    fmi2FreeInstance(c);
}

TEST_F(BadArguments, InstantiateWithoutNameOrCallbacks) {
    EXPECT_EQ(fmi2Instantiate("beam", fmi2CoSimulation, "", "", nullptr, 0, 0), nullptr);
    EXPECT_EQ(fmi2Instantiate(nullptr, fmi2CoSimulation, "", "", &callbacks_, 0, 0), nullptr);
    EXPECT_EQ(lastText(), "fmi2Instantiate: instanceName must not be null");
    EXPECT_TRUE(fmu::exportLayerState().liveComponents.empty());
}

// The name is cut to 399 characters; a '%' in a text reaches the host as it is.
TEST_F(BadArguments, LongNamesAndPercentSigns) {
    const std::string name = std::string(600, 'n') + "%d%s";
    fmi2Component c = instantiate(name.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(fmu::exportLayerState().fmuInstanceName), name.substr(0, 399));
    EXPECT_EQ(lastText(), name.substr(0, 399) + " started\n");
    fmu::fmuLogMessage(0, "50%d %s done", nullptr);
    EXPECT_EQ(lastText(), "50%d %s done");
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

// The forwarding table belongs to the process: freeing one instance stops
// the cleared exports of the other until the next instantiation, and only
// then can the other be freed.
TEST_F(ProcessRules, FreeingOneInstanceClearsTheTableForAll) {
    fmi2Component a = ready();
    fmi2Component b = ready();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    fmi2FreeInstance(a);
    EXPECT_EQ(fmi2GetReal(b, &kF, 1, nullptr), fmi2Fatal);
    EXPECT_EQ(fmi2DoStep(b, 0, 0.1, fmi2True), fmi2Fatal);
    EXPECT_EQ(fmi2SetupExperiment(b, 0, 0, 0, 1, 1), fmi2Fatal);
    EXPECT_EQ(fmi2EnterInitializationMode(b), fmi2Fatal);
    EXPECT_EQ(fmi2GetDirectionalDerivative(b, nullptr, 0, nullptr, 0, nullptr, nullptr), fmi2Fatal);
    // The input and output derivatives keep their entries.
    EXPECT_EQ(fmi2SetRealInputDerivatives(b, nullptr, 0, nullptr, nullptr), fmi2OK);
    EXPECT_EQ(fmi2Terminate(b), fmi2OK);
    fmi2FreeInstance(b);  // no effect: the table has no free entry
    ASSERT_EQ(fmu::exportLayerState().liveComponents.size(), 1u);

    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(b, kY), kDeflection);
    fmi2FreeInstance(b);
    ASSERT_EQ(fmu::exportLayerState().liveComponents.size(), 1u);
    EXPECT_EQ(fmu::exportLayerState().liveComponents[0], c);
    EXPECT_EQ(fmi2GetReal(c, &kF, 1, nullptr), fmi2Fatal);
    // The last one stays until another instantiation; release it past the table.
    EXPECT_EQ(fmu::fmuFreeInstance(static_cast<kernel::KernelState*>(c), 0, nullptr, 0), 0);
    fmu::exportLayerState().liveComponents.clear();
    EXPECT_TRUE(fmu::exportLayerState().liveComponents.empty());
}

// The unit fills the kernel's tables of the layers above it when it
// instantiates: the integrators' entries and the solvers' services.
TEST_F(ProcessRules, InstantiationFillsTheIntegratorAndSolverTables) {
    kernel::integratorEntries() = kernel::IntegratorEntries{};
    kernel::solverServices() = kernel::SolverServices{};
    fmi2Component c = instantiate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kernel::solverServices().printNamedVector, &solvers::printNamedVector);
    EXPECT_EQ(kernel::integratorEntries().RPDAA1, &integrators::RPDAA1);
    EXPECT_NE(kernel::integratorEntries().workLengths[kernel::kMethodDassl], nullptr);
    fmi2FreeInstance(c);
}

TEST_F(ProcessRules, StatusFilesTellWhetherTerminateWasCalled) {
    fmi2Component c = ready();
    ASSERT_EQ(fmi2Terminate(c), fmi2OK);
    fmi2FreeInstance(c);
    EXPECT_EQ(testsupport::readFile("success."), "Finished\n\n");
    EXPECT_EQ(testsupport::readFile("status."), "Finished\n\n");
    std::filesystem::remove("success.");

    c = ready();
    fmi2FreeInstance(c);
    EXPECT_EQ(testsupport::readFile("failure."), "Failed\n\n");
    EXPECT_EQ(testsupport::readFile("status."), "Failed\n\n");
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
    table.dsblockCall = beamCall;
    fmi2FreeInstance(c);
}

TEST_F(ProcessRules, StatusQueriesAndDerivativeEntries) {
    fmi2Component c = ready();
    int terminated = -1;
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmu::exportLayerState().fmuTerminated);  // 0 unless a step was ended
    EXPECT_EQ(fmi2GetBooleanStatus(c, fmi2DoStepStatus, &terminated), fmi2Error);
    EXPECT_EQ(lastText(),
              "fmi2GetBooleanStatus does only support fmi2Terminated for Co-Simulation with Korvel "
              "Solvers");
    // The derivative entries forward; null arrays with a positive count are refused.
    const fmi2ValueReference yRef = kY, fRef = kF;
    const int order = 1;
    double seed = 1, out = -1;
    EXPECT_EQ(fmi2GetDirectionalDerivative(c, nullptr, 0, nullptr, 0, nullptr, nullptr), fmi2OK);
    EXPECT_EQ(fmi2GetDirectionalDerivative(c, &yRef, 1, &fRef, 1, nullptr, &out), fmi2Error);
    EXPECT_EQ(fmi2GetDirectionalDerivative(c, &yRef, 1, nullptr, 1, &seed, &out), fmi2Error);
    EXPECT_EQ(fmi2SetRealInputDerivatives(c, &fRef, 1, nullptr, &seed), fmi2Error);
    EXPECT_EQ(fmi2SetRealInputDerivatives(c, nullptr, 1, &order, &seed), fmi2Error);
    EXPECT_EQ(fmi2SetRealInputDerivatives(c, nullptr, 0, nullptr, nullptr), fmi2OK);
    EXPECT_EQ(fmi2SetDebugLogging(c, fmi2True, 0, nullptr), fmi2OK);
    fmi2FreeInstance(c);
    EXPECT_EQ(fmi2Reset(c), fmi2Error);  // no longer a live instance
}

}  // namespace
