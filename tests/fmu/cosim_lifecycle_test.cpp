// The internal co-simulation entries: instances that fail half-way, steps
// and their end times, failures the driver carries to the step end, the
// fixed-step rules and the runs to an absolute time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu/cosim.h"
#include "fmu/export_layer.h"
#include "fmu/unit_state.h"
#include "fmu/value_access.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "matfiles/amat.h"
#include "matfiles/atraj.h"
#include "model/model_instance.h"
#include "runfiles/cosim_records.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::KernelState;

std::string logText;
void collect(int, const char* text, void*) { logText += text != nullptr ? text : ""; }

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { logText.clear(); }
    void TearDown() override {
        kernel::clearStorageFailure();
        if (c_ != nullptr) (void)fmu::fmuFreeInstance(c_, 1, nullptr, 0);
        testsupport::activeModel() = nullptr;
    }
    KernelState* beam() {
        c_ = fmu::fmuInstantiate(model::modelEntryTable(), nullptr, nullptr, "beam", nullptr,
                                 nullptr, &collect, 1, nullptr, 1);
        return c_;
    }
    KernelState* scripted() {
        testsupport::activeModel() = &model_;
        kernel::ModelEntryTable table;
        table.version = 12;
        table.blockB = &testsupport::beamBlockB;
        table.dsblockCall = &testsupport::beamDsblockCall;
        table.modelIdentifier = "scripted";
        c_ = fmu::fmuInstantiate(&table, nullptr, nullptr, "scripted", nullptr, nullptr,
                                 &collect, 1, nullptr, 1);
        return c_;
    }
    // The experiment a host sets up: 0 to stopTime with the algorithm.
    void experiment(double stopTime, int algorithm = kernel::kMethodDassl, double fixedStep = 0) {
        kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
        e.StartTime = 0;
        e.StopTime = stopTime;
        e.Algorithm = algorithm;
        e.MaxFixedStep = fixedStep;
        runfiles::fmuSetExperiment(c_, e);
    }

    KernelState* c_ = nullptr;
    testsupport::BeamModel model_;
    testsupport::TempDir dir_;
};

// Every storage request of the set-up can fail: the instance is then freed
// whole and none is returned (the sanitizer build checks nothing leaks).
TEST_F(Lifecycle, AnInstanceThatFailsHalfWayIsFreedWhole) {
    int failed = 0;
    for (int succeed = 0; succeed < 40; ++succeed) {
        SCOPED_TRACE(succeed);
        kernel::injectStorageFailure(succeed);
        KernelState* c = fmu::fmuInstantiate(model::modelEntryTable(), nullptr, nullptr, "beam",
                                             nullptr, nullptr, &collect, 1, nullptr, 1);
        kernel::clearStorageFailure();
        EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
        if (c == nullptr) {
            ++failed;
            continue;
        }
        EXPECT_EQ(fmu::fmuEnterInitialization(c), 1);
        EXPECT_EQ(fmu::fmuFreeInstance(c, 1, nullptr, 0), 1);
    }
    EXPECT_GT(failed, 0);
}

TEST_F(Lifecycle, AFailingDeclarationGivesNoInstance) {
    model_.failDeclaration = true;
    EXPECT_EQ(scripted(), nullptr);
    EXPECT_EQ(fmu::fmuFreeInstance(nullptr, 1, nullptr, 0), 2);
    EXPECT_EQ(fmu::fmuEnterInitialization(nullptr), 0);
    EXPECT_EQ(fmu::fmuDoStep(nullptr, 0.1), fmu::kStepFailed);
    EXPECT_EQ(fmu::fmuReset(nullptr, 0), 0);
}

TEST_F(Lifecycle, StepsReachTheirEndOrTheStopTime) {
    ASSERT_NE(beam(), nullptr);
    experiment(0.25);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1);
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached);
    EXPECT_EQ(c_->experiment.time, 0.1);
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.2), fmu::kStepReached);
    EXPECT_EQ(c_->experiment.time, 0.25);
    EXPECT_NE(fmu::fmuDoStep(c_, 0.1), fmu::kStepFailed);
    EXPECT_EQ(c_->experiment.time, 0.25);
    // The driver's own end time is kept between the steps.
    EXPECT_EQ(c_->driver.tGridEnd, 0.25);
}

TEST_F(Lifecycle, RunsToAnAbsoluteTime) {
    ASSERT_NE(beam(), nullptr);
    experiment(1.0);
    EXPECT_EQ(fmu::fmuRunTo(c_, 0.35), fmu::kStepReached);
    EXPECT_NEAR(c_->experiment.time, 0.35, 1e-12);
    double end = 0.8;
    EXPECT_EQ(fmu::fmuRunUntil(c_, &end, 1), fmu::kStepStoppedEarly);
    EXPECT_LT(end, 0.8);
    EXPECT_EQ(end, c_->experiment.time);
    EXPECT_EQ(fmu::fmuRunTo(c_, 5.0), fmu::kStepReached);
    EXPECT_NEAR(c_->experiment.time, 1.0, 1e-12);
}

// An instance given a result file writes one row per output point of its
// steps, the start point first; the file is whole once the instance is freed.
TEST_F(Lifecycle, AResultFileTakesARowPerPointOfTheSteps) {
    c_ = fmu::fmuInstantiate(model::modelEntryTable(), nullptr, "dsres.mat", "beam", nullptr,
                             nullptr, &collect, 1, nullptr, 1);
    ASSERT_NE(c_, nullptr) << logText;
    kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
    e.StartTime = 0;
    e.StopTime = 1;
    e.Increment = 0;
    e.nInterval = 4;  // the grid's points are the steps' ends
    runfiles::fmuSetExperiment(c_, e);
    kernel::OutputFlags flags;
    runfiles::fmuGetOutputFlags(&flags, c_);
    flags.lres = flags.lprec = flags.lform = 1;
    runfiles::fmuSetOutputFlags(c_, &flags);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(fmu::fmuDoStep(c_, 0.25), fmu::kStepReached) << logText;
    const double y = fmu::fmuGetValue(c_, fmu::kVrAuxiliary, 0);
    EXPECT_EQ(fmu::fmuFreeInstance(c_, 1, nullptr, 0), 1);
    c_ = nullptr;
    matfiles::Atrajectory* result = matfiles::atrajReadFile("dsres.mat", matfiles::AtrajDataType::kDouble);
    ASSERT_NE(result, nullptr) << matfiles::amatMessage();
    EXPECT_EQ(matfiles::atrajRowCount(result), 5) << logText;
    const int signals = matfiles::atrajSignalCount(result);
    int yColumn = -1;
    for (int i = 0; i < signals; ++i)
        if (std::string(matfiles::atrajSignalName(result, i)) == "y") yColumn = i;
    ASSERT_GE(yColumn, 0);
    std::vector<double> row(static_cast<std::size_t>(signals));
    for (int k = 0; k < matfiles::atrajRowCount(result); ++k) {
        ASSERT_EQ(matfiles::atrajGetRowD(result, k, row.data()), 0);
        EXPECT_EQ(row[0], 0.25 * k);
        EXPECT_EQ(row[static_cast<std::size_t>(yColumn)], y);
    }
    matfiles::atrajDelete(result);
}

// A failure found at the step end is carried to the next driver call; the
// step that ends there must not read as a success.
TEST_F(Lifecycle, AFailureCarriedToTheStepEndFailsTheStep) {
    ASSERT_NE(scripted(), nullptr);
    experiment(1.0);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached) << logText;
    model_.failMode = 3;  // the auxiliaries of the next output point fail
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepFailed) << logText;
    EXPECT_EQ(c_->gridState.outputStatus, 2);  // carried, not yet reported by the driver
}

TEST_F(Lifecycle, FixedStepMethodsTakeTheCommunicationStep) {
    ASSERT_NE(beam(), nullptr);
    experiment(1.0, kernel::kMethodEuler, 0.01);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    logText.clear();
    (void)fmu::fmuDoStep(c_, 0.025);
    const std::string notMultiple =
        "Error: Communication step-size 0.025 is not an exact multiple of fixed step-size 0.01\n";
    EXPECT_EQ(logText.find(notMultiple), 0u) << logText;
    logText.clear();
    (void)fmu::fmuDoStep(c_, 0.025);
    EXPECT_EQ(logText.find("not an exact multiple"), std::string::npos) << logText;
    // The step ends are the start and the sum of the steps, without drift.
    EXPECT_EQ(fmu::unitGroup(*c_).fixedStepEnd, 0.05);
    EXPECT_EQ(fmu::unitGroup(*c_).fixedStepStarted, 1);
}

// A sixteenth method that steps by the fixed step the driver hands it (its
// row says it is a fixed-step method): explicit Euler by OPTIONS(HMAX), to
// TOUT.
struct FixedStepEuler {
    static inline std::vector<double> steps;
    static int call(const kernel::IntegratorCall& a) {
        const double h = a.OPTIONS[kernel::options::kHmax - 1];
        double f = 0;
        int request[3] = {};
        while (*a.T < *a.TOUT) {
            if (a.rightHandSide(request, a.T, a.Y, &f, a.RPAR, a.IPAR) != 0) return 1;
            a.Y[0] += h * f;
            *a.T += h;
            steps.push_back(h);
        }
        *a.T = *a.TOUT;
        *a.IDID = kernel::idid::kToutReached;
        a.INFO[kernel::info::kStart - 1] = kernel::start::kContinue;
        return 0;
    }
    static constexpr kernel::MethodRow kRow{
        .number = 16,
        .name = "FIXEDEU",
        .description = "Explicit Euler with the fixed step",
        .properties = {.modelForm = 0, .methodOrder = 1, .fixedStep = 1},
        .stiff = kernel::Stiffness::kNo,
        .orders = "1",
        .denseOutput = false,
        .findsRoots = false,
        .defaultFor = kernel::DefaultFor::kNone,
        .traits = {}};
    static kernel::IntegrationMethod record() {
        return {&kRow, 1, "FIXEDEU", nullptr, &call, nullptr, {}};
    }
};

// The step takes a fixed-step method by its row, not by its number: a step
// shorter than the fixed step is taken whole, in that call only.
TEST_F(Lifecycle, AFixedStepMethodOfItsOwnTakesAShorterStepWhole) {
    model_.ownState = true;
    model_.dim[11] = 1;  // DIM(12): the state is the model's own
    model_.parts[0] = 1;
    model_.derivative = 1;
    ASSERT_NE(scripted(), nullptr) << logText;
    kernel::registerMethod(FixedStepEuler::record());
    FixedStepEuler::steps.clear();
    experiment(1.0, 16, 0.1);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    const double x0 = fmu::fmuGetValue(c_, fmu::kVrState, 0);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.05), fmu::kStepReached) << logText;
    EXPECT_EQ(c_->experiment.time, 0.05);
    EXPECT_EQ(fmu::fmuGetValue(c_, fmu::kVrState, 0), x0 + 0.05);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached) << logText;
    EXPECT_EQ(c_->experiment.time, 0.15000000000000002);
    EXPECT_EQ(FixedStepEuler::steps, (std::vector<double>{0.05, 0.1}));
    EXPECT_EQ(fmu::unitGroup(*c_).fixedStepEnd, 0.15000000000000002);
}

TEST_F(Lifecycle, ResetThenStepInitializesAgain) {
    ASSERT_NE(beam(), nullptr);
    experiment(1.0);
    ASSERT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached);  // initializes on the way
    EXPECT_EQ(c_->files.initialized, 1);
    logText.clear();
    EXPECT_EQ(fmu::fmuReset(c_, 0), 1);
    EXPECT_EQ(logText, "Calling terminal section\n");
    EXPECT_EQ(c_->files.initialized, 0);
    EXPECT_EQ(&kernel::currentKernelState(), &kernel::standaloneKernelState());
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached);
    EXPECT_EQ(c_->experiment.time, 0.1);
    EXPECT_EQ(c_->files.initialized, 1);
}

// A step's work is bounded: one that needs more driver calls than the
// limit (here through an output grid far finer than the step) fails with a
// text instead of holding the host.
TEST_F(Lifecycle, AStepThatNeedsTooManyDriverCallsFails) {
    ASSERT_NE(beam(), nullptr);
    kernel::ExperimentRecord e = runfiles::fmuGetExperiment(c_);
    e.StartTime = 0;
    e.StopTime = 1;
    e.nInterval = 50000;
    e.Algorithm = kernel::kMethodDassl;
    runfiles::fmuSetExperiment(c_, e);
    ASSERT_EQ(fmu::fmuEnterInitialization(c_), 1) << logText;
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.1), fmu::kStepReached) << logText;
    logText.clear();
    EXPECT_EQ(fmu::fmuDoStep(c_, 0.5), fmu::kStepFailed);
    EXPECT_NE(logText.find("The communication step to 0.59999999999999998 ended at "),
              std::string::npos)
        << logText;
    EXPECT_NE(logText.find("it needed more than 10000 calls of the integration driver."),
              std::string::npos)
        << logText;
    EXPECT_LT(c_->experiment.time, 0.6);
}

}  // namespace
