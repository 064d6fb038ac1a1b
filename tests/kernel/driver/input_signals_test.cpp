/*
 * Loads input signals from a trajectory file into the input vector u of a small scripted run and
 * checks the values, the log and the flags left behind. The fixture sets up the run and a signal
 * table with the input names; a test then writes a file, builds a run record with start values and
 * calls stepInputSignals, after which getInputSignals gives the values at a time. Inputs are
 * matched by name, and those the file lacks stay at their start values. The last test uses no file
 * and continues u from derivatives that the host put into the kernel state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/input_signals.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/atraj.h"
#include "tests/matfiles/atraj_test_build.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"

namespace {

using testsupport::CapturedLog;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A run whose model has the inputs u1, u2 (declared in the signal table) and
// one state, in a temporary working directory.
class InputRun : public testsupport::ScriptedRun {
protected:
    // The base set-up comes first, and TearDown goes the other way round: inputs, signal table,
    // then the run they belong to.
    void SetUp() override {
        ScriptedRun::SetUp();
        declareInputs(2);
    }
    void TearDown() override {
        kernel::freeInputSignals();
        kernel::releaseSignalTable();
        ScriptedRun::TearDown();
    }
    // Sets up a run with nu inputs and registers the names u1, u2 and so on, by which the loader
    // finds the columns of a file. With nu = 0 the table has no input names.
    void declareInputs(int nu) {
        setUpRun({.nx = 1, .nu = nu, .xScale = {1.0}});
        kernel::setParameterCounts(0, 0, 0, 0);
        const int counts[7] = {0, nu, 0, 0, 0, 0, 0};
        // Preset to a failing value, so that the 0 checked below must have been written by
        // createSignalTable.
        int ierr = 1;
        kernel::createSignalTable(1 + nu, counts, &ierr);
        ASSERT_EQ(ierr, 0);
        const int type = 2;
        for (int i = 1; i <= nu; ++i)
            kernel::aadcs_s__(("u" + std::to_string(i)).c_str(), "", &type, &ierr);
        ASSERT_EQ(ierr, 0);
    }
    // "dsu.txt" with the named columns over time.
    static void writeInputFile(const std::vector<std::string>& names, const atrajtest::Columns& data,
                               const char* file = "dsu.txt") {
        std::vector<atrajtest::InfoRow> info = {{0, 1, 0, -1}};
        // Column 1 holds the time, so name c lies in column c + 1: "u2" given as names[1] is read
        // from column 2.
        for (std::size_t c = 1; c < names.size(); ++c)
            info.push_back({1, static_cast<int>(c) + 1, 0, 0});
        auto traj = atrajtest::build(matfiles::AtrajDataType::kDouble, names, info, {data});
        ASSERT_EQ(matfiles::atrajWriteFile(file, traj.get(), 0), 0) << matfiles::amatMessage();
    }
    // Input rows of the run record with these start values (category 5),
    // behind one parameter row.
    kernel::Atalsker runRecord(const std::vector<double>& starts) {
        kernel::Atalsker run;
        run.ni = static_cast<int>(starts.size()) + 1;
        run.nu = static_cast<int>(starts.size());
        run.initialValues = std::make_unique<kernel::InitialValueRow[]>(run.ni);
        // The parameter row shifts the inputs by one, so input i, counted from 0, is row i + 1.
        // Its value -1 would show up in u if rows were taken without regard to their category.
        run.initialValues[0].category = kernel::kCategoryParameter;
        run.initialValues[0].value = -1;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            run.initialValues[i + 1].category = kernel::kCategoryInput;
            run.initialValues[i + 1].value = starts[i];
        }
        return run;
    }
    // Asks the views each time instead of keeping a pointer, so it also fits after declareInputs
    // has set up another run.
    double* u() { return views().u; }

    // Lives from the construction of the fixture to its destruction and so spans SetUp and
    // TearDown as well.
    testsupport::TempDir dir_;
};

TEST_F(InputRun, ModelWithoutInputsNeverOpensTheFile) {
    // SetUp has already declared two inputs; that run and its table are dropped and built again
    // with none.
    tearDownRun();
    kernel::releaseSignalTable();
    declareInputs(0);
    CapturedLog log;
    kernel::Atalsker run = runRecord({});
    int index = 5;
    EXPECT_EQ(kernel::stepInputSignals(nullptr, &run, 1, &index), 0);
    int status = 3;
    EXPECT_EQ(kernel::loadInputSignals("", nullptr, nullptr, nullptr, &status, 1, &index), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.all(), "");
    // The flag stays 1 when no trajectory was taken over; a successful load sets it to 0.
    EXPECT_EQ(state().requests.inputsLoading, 1);
}

TEST_F(InputRun, InputMissingFromTheFileKeepsItsStartValue) {
    // u1 has no column. u2 is 10, 11, 12 at 0, 1, 2, so the start gives 10 and the time 1.5 gives
    // 11.5 by linear interpolation.
    writeInputFile({"Index", "u2"}, {{0, 1, 2}, {10, 11, 12}});
    CapturedLog log;
    kernel::Atalsker run = runRecord({7, 8});
    int index = 0;
    ASSERT_EQ(kernel::stepInputSignals(nullptr, &run, 1, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(contains(log.all(), "... \"dsu.txt\" loading (input signals u)\n"));
    EXPECT_TRUE(contains(log.all(),
                         "The following model input signals are not defined by the trajectory on\n"
                         "file \"dsu.txt\" and are assumed to be at their start-value during "
                         "simulation:\n   u1\n"));
    EXPECT_EQ(state().requests.inputsLoading, 0);
    EXPECT_EQ(state().requests.nInputs, 2);
    EXPECT_DOUBLE_EQ(u()[0], 7.0);
    EXPECT_DOUBLE_EQ(u()[1], 10.0);
    EXPECT_DOUBLE_EQ(run.initialValues[2].value, 10.0);  // copied back into the run record
    const double t = 1.5;
    EXPECT_EQ(kernel::getInputSignals(nullptr, &t, u()), 0);
    EXPECT_DOUBLE_EQ(u()[0], 7.0);
    EXPECT_DOUBLE_EQ(u()[1], 11.5);
}

TEST_F(InputRun, MissingFileWarnsAndListsEveryInput) {
    CapturedLog log;
    kernel::Atalsker run = runRecord({7, 8});
    int index = 0;
    // A missing file answers -1, and the start values are still placed in u. A run record without
    // rows answers 1 instead.
    EXPECT_EQ(kernel::stepInputSignals(nullptr, &run, 1, &index), -1);
    EXPECT_TRUE(contains(log.all(),
                         "The following model input signals are assumed to be at their "
                         "start-value during\nsimulation, since file \"dsu.txt\" could not be "
                         "opened\n(No such file or directory):\n   u1\n   u2\n"))
        << log.all();
    EXPECT_EQ(state().requests.inputsLoading, 1);
    EXPECT_DOUBLE_EQ(u()[0], 7.0);
    EXPECT_DOUBLE_EQ(u()[1], 8.0);
    // Without the warning flag the same buffer is left, nothing is written.
    CapturedLog quiet;
    int status = 0;
    // The return value is 0 although the load failed: the outcome is in status, and the text waits
    // in amatMessage.
    EXPECT_EQ(kernel::loadInputSignals("other.txt", nullptr, nullptr, nullptr, &status, 0, &index),
              0);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(contains(matfiles::amatMessage(), "file \"other.txt\" could not be opened"));
    EXPECT_EQ(quiet.all(), "... \"other.txt\" loading (input signals u)\n");
}

TEST_F(InputRun, UnreadableFileIsReportedThenListed) {
    {
        // The file is closed before the load, because buffered text might otherwise not have been
        // written yet.
        std::FILE* f = std::fopen("dsu.txt", "w");
        // This file opens but does not parse, which selects the wording "could not be read"
        // instead of "could not be opened".
        std::fputs("#1\ngarbage here\n", f);
        std::fclose(f);
    }
    CapturedLog log;
    int status = 0, index = 0;
    // With a null file name "dsu.txt" is loaded, as the message shows.
    EXPECT_EQ(kernel::loadInputSignals(nullptr, nullptr, nullptr, nullptr, &status, 1, &index), 0);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(contains(log.all(), "since file \"dsu.txt\" could not be read:\n   u1\n   u2\n"));
}

// More input rows in the record than the model has inputs: only nu are taken.
TEST_F(InputRun, ExtraInputRowsStayOutsideTheInputs) {
    writeInputFile({"time", "u1", "u2"}, {{0, 1}, {1, 1}, {2, 2}});
    // The third start value, 9, has no input in the model. If it were copied by the record's row
    // count, it would land in u()[2], which is why that neighbour is compared before and after.
    kernel::Atalsker run = runRecord({7, 8, 9});
    const double after = u()[2];  // the element after u in the signal vector
    int index = 0;
    ASSERT_EQ(kernel::stepInputSignals(nullptr, &run, 0, &index), 0);
    EXPECT_EQ(u()[2], after);
    EXPECT_DOUBLE_EQ(run.initialValues[3].value, 9.0);
}

TEST_F(InputRun, DiscontinuitiesOfTheFile) {
    // The time 1 appears twice, and u1 goes from 0 to 5 between the two rows: that is how the file
    // expresses a jump. u2 stays at 1.
    writeInputFile({"time", "u1", "u2"}, {{0, 1, 1, 2}, {0, 0, 5, 5}, {1, 1, 1, 1}});
    kernel::Atalsker run = runRecord({0, 0});
    int index = 0;
    ASSERT_EQ(kernel::stepInputSignals(nullptr, &run, 0, &index), 0);
    EXPECT_EQ(state().driver.inputEventPending, 1);
    EXPECT_DOUBLE_EQ(state().driver.tU, 1.0);
    double t = 1.0;
    ASSERT_EQ(kernel::getInputSignals(nullptr, &t, u()), 0);
    EXPECT_DOUBLE_EQ(u()[0], 0.0);  // the left limit until the jump is passed
    // t is unchanged; this call moves on to the right-hand side of the jump, so the same time now
    // gives 5.
    ASSERT_EQ(kernel::updateInputDiscontinuity(nullptr), 0);
    ASSERT_EQ(kernel::getInputSignals(nullptr, &t, u()), 0);
    EXPECT_DOUBLE_EQ(u()[0], 5.0);
    double next = 0;
    // Preset against the expected result. No jump follows, so found becomes 0 and next is the last
    // time of the file, 2.
    int found = 1;
    ASSERT_EQ(kernel::nextInputDiscontinuity(nullptr, &next, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_DOUBLE_EQ(next, 2.0);
}

TEST_F(InputRun, RunRecordWithoutRowsFailsTheStart) {
    int index = 0;
    // No run record, or one without rows.
    EXPECT_EQ(kernel::stepInputSignals(nullptr, nullptr, 0, &index), 1);
    kernel::Atalsker empty;
    EXPECT_EQ(kernel::stepInputSignals(nullptr, &empty, 0, &index), 1);
}

TEST_F(InputRun, FreedInputsKeepTheirValues) {
    writeInputFile({"time", "u1", "u2"}, {{0, 1}, {3, 3}, {4, 4}});
    kernel::Atalsker run = runRecord({0, 0});
    int index = 0;
    ASSERT_EQ(kernel::stepInputSignals(nullptr, &run, 0, &index), 0);
    EXPECT_DOUBLE_EQ(u()[0], 3.0);
    kernel::freeInputSignals();
    EXPECT_EQ(state().requests.inputsLoading, 1);
    EXPECT_EQ(state().requests.inputTrajectory, nullptr);
    // The -1 marks u: with the trajectory still in use, the call at 0.5 would put the file's 3
    // back.
    u()[0] = -1;
    const double t = 0.5;
    EXPECT_EQ(kernel::getInputSignals(nullptr, &t, u()), 0);
    EXPECT_DOUBLE_EQ(u()[0], -1.0);
}

// The host's derivatives continue the inputs inside a step.
TEST_F(InputRun, TaylorContinuationOfHostDerivatives) {
    kernel::HostExchangeGroup& c = state().exchange;
    // The first index is the order, the second the input. u1 has the value 1 and the first
    // derivative 2 at the base time 0, which gives 1 + 2 * 0.5 = 2 at 0.5.
    c.inputDerivatives[0] = {1.0, 0.0};
    c.inputDerivatives[1] = {2.0, 0.0};
    c.inputDerivativeOrder = 1;
    c.inputDerivativeBaseTime = 0;
    u()[0] = u()[1] = -3;
    double t = 0;
    kernel::getInputSignals(nullptr, &t, u());
    EXPECT_DOUBLE_EQ(u()[0], -3.0);  // at the base time nothing changes
    t = 0.5;
    kernel::getInputSignals(nullptr, &t, u());
    EXPECT_DOUBLE_EQ(u()[0], 2.0);
    // Put in by hand, because a new evaluation at 0.5 would turn it back into 2.
    u()[0] = 9;
    kernel::getInputSignals(nullptr, &t, u());
    EXPECT_DOUBLE_EQ(u()[0], 9.0);  // the same time again: unchanged

    // Up to order 12 against the polynomial sum c_i h^i / i!.
    c.inputDerivativeOrder = 12;
    for (int i = 0; i <= 12; ++i) c.inputDerivatives[static_cast<std::size_t>(i)] = {1.0 + i, -1.0};
    // With the base at 1 and t at 1.75 the step h is 0.75.
    c.inputDerivativeBaseTime = 1.0;
    t = 1.75;
    kernel::getInputSignals(nullptr, &t, u());
    double expected = 0, factorial = 1;
    for (int i = 0; i <= 12; ++i) {
        if (i > 0) factorial *= i;
        expected += (1.0 + i) * std::pow(0.75, i) / factorial;
    }
    EXPECT_NEAR(u()[0], expected, 1e-13 * expected);
    // The coefficients of u2 are -1, so its sum is the series of -exp(h) cut after order 12. The
    // first omitted term, 0.75^13 / 13!, is about 4e-12 and well within the tolerance.
    EXPECT_NEAR(u()[1], -std::exp(0.75), 1e-9);
    // A missing order array changes nothing.
    c.inputDerivatives[7].clear();
    u()[0] = 5;
    // The time has to differ from 1.75, or u would keep its 5 merely because the time is repeated.
    t = 2;
    kernel::getInputSignals(nullptr, &t, u());
    EXPECT_DOUBLE_EQ(u()[0], 5.0);
}

}  // namespace
