/*
 * Checks how the kernel reports and unwinds model errors, assertions, warnings and termination
 * requests, and how it formats printed values, using lambdas that stand for a model's equations.
 * Most tests pass their lambda to testDsblockEntry, which parks it in pendingEquations and calls
 * the output router; the router reaches modelEntry, which runs the lambda guarded and hands the
 * status back as IERR. The description test takes the same path through dsblockDescribe and
 * modelBlockB. SetUp must have installed the entry table and the storage views first. CapturedLog
 * records the log as pairs of level and text, which the tests compare exactly.
 */
#include "kernel/dsblock/model_errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using Entries = std::vector<std::pair<int, std::string>>;
using testsupport::CapturedLog;

// The equations the model's entries run at their next call.
std::function<void()>& pendingEquations() {
    // The entry points have fixed argument lists, so the lambda reaches them through this one
    // shared object instead of a parameter.
    static std::function<void()> equations;
    return equations;
}

// The equations run guarded as the generated model runs them: a model error
// unwinds to here and becomes status 1; a status word set by terminate() or
// an evaluate-again request is handed on.
int guardedEquations() {
    // Cleared before each run; otherwise a -999 or 1 left by an earlier run would be returned as
    // the result of this one.
    teststub::modelStatus() = 0;
    kernel::modelCallHook(nullptr);
    const int status = kernel::runModelEvaluation(pendingEquations());
    // A nonzero status from the guarded run takes precedence. The status word counts only when the
    // equations ran to their end, which is how a request made without unwinding still reaches the
    // caller.
    return status == 0 ? teststub::modelStatus() : status;
}

// The model's DSblock entry and description routine, as in the entry table.
void modelEntry(int*, int*, double*, double*, double*, double*, double*, int*, int*, double*,
                double*, double*, double*, double*, int*, void*, int* ierr) {
    *ierr = guardedEquations();
}
void modelBlockB(int*, int*, int*, int*, double*, double*, double*, double*, int*, int*, double*,
                 int*, char**, int* ierr) {
    *ierr = guardedEquations();
}

// Runs the equations as the model's output evaluation, from the router of
// block 1 through the adapter down to the model's entry; the router's IERR.
int testDsblockEntry(const std::function<void()>& equations) {
    // Set only for the duration of the call and cleared below, because the lambdas capture locals
    // of the test by reference and must not be run after it returns.
    pendingEquations() = equations;
    const int block = 1;
    int request[3] = {};
    double t = 0, x[1] = {}, xd[1] = {}, u[1] = {}, y[1] = {};
    // The tests expect 0 or 1, so the preset -1 shows up if the router never writes its result.
    int ierr = -1;
    kernel::dsblockOutputs(&block, request, &t, x, xd, u, y, &ierr);
    pendingEquations() = nullptr;
    return ierr;
}

// Block 1 with one output and the model's entries in the entry table.
class ModelErrors : public testsupport::FreshKernelState {
protected:
    // The order matters: the base class provides a fresh kernel state, the entry table and work
    // storage go into it, and the model views are taken last because they are raw pointers into
    // that storage.
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        kernel::ModelEntryTable table;
        table.version = 12;
        table.dsblockCall = &modelEntry;
        table.blockB = &modelBlockB;
        kernel::installModelEntryTable(table);
        auto& st = state().storage;
        // One double more than the time event area, since the view set below starts at element 1
        // and so skips element 0.
        allocate(st.realWork, 1 + kernel::timeevent::kLength, kernel::kStorageDouble);
        allocate(st.integerWork, kernel::kIntegerWorkLength, kernel::kStorageInteger);
        int* iw = kernel::storageInts(st.integerWork).data();
        iw[kernel::part::kOutputs] = 1;
        kernel::setModelViews(kernel::storageDoubles(st.realWork).data() + 1,
                              iw + kernel::kRunFlagsOffset);
        teststub::setModelTime(1.5);
        kernel::clearFunctionStack();
    }
    static void allocate(std::int64_t& index, int length, int type) {
        const int one = 1;
        int ierr = 0;
        kernel::allocateStorage(&index, &length, &one, &type, &ierr);
        ASSERT_EQ(ierr, 0);
    }
    // Returns a reference into the live run flags, so a test can switch flags by assignment.
    int& flagsWord() { return kernel::getRunFlagsBlock()[kernel::runflag::kFlagsWord]; }
};

// Notes through the pointer that its destructor ran. This tells C++ unwinding, which destroys the
// locals of the equations, from a jump that would skip them.
struct Guard {
    bool* destroyed;
    ~Guard() { *destroyed = true; }
};

TEST_F(ModelErrors, ErrorReportsTimeTextAndStackThenUnwindsToTheEntry) {
    CapturedLog log;
    bool destroyed = false;
    bool continuedAfterError = false;
    const int ierr = testDsblockEntry([&] {
        kernel::FunctionScope outer("outer");
        kernel::FunctionScope middle("middle");
        Guard guard{&destroyed};
        kernel::FunctionScope inner("inner");
        kernel::modelError("division by zero");
        continuedAfterError = true;
    });
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(teststub::modelStatus(), 1);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(continuedAfterError);
    // The three scopes were left by unwinding, and each must have removed itself; a leftover entry
    // would point at a dead stack frame.
    EXPECT_EQ(kernel::functionStack().top, nullptr);
    // The functions are listed innermost first. The list has to be written before unwinding
    // starts, since the scopes pop themselves on the way out.
    EXPECT_EQ(log.entries, (Entries{{2, "Error: The following error was detected at time: 1.5"},
                                    {2, "division by zero"},
                                    {2, "The stack of functions is:"},
                                    {2, "inner"},
                                    {2, "middle"},
                                    {2, "outer"}}));
}

TEST_F(ModelErrors, ErrorWithEmptyStackPrintsNoStackHeader) {
    CapturedLog log;
    teststub::setModelTime(0.1);
    // No FunctionScope is open here, so the report ends after the message text and the header line
    // is left out too.
    EXPECT_EQ(testDsblockEntry([] { kernel::modelError("x"); }), 1);
    EXPECT_EQ(log.entries, (Entries{{2, "Error: The following error was detected at time: 0.1"},
                                    {2, "x"}}));
}

TEST_F(ModelErrors, QuietFlagSilencesErrorsAndWarningsButStillUnwinds) {
    CapturedLog log;
    flagsWord() = 0x400;
    // The level 1 assertion does not stop the equations, so the run goes on to modelError, which
    // produces the status 1 even though neither call logs anything.
    EXPECT_EQ(testDsblockEntry([] {
                  kernel::assertModelLevel(0, "a > 0", "check", 1, nullptr);
                  kernel::modelError("hidden");
              }),
              1);
    EXPECT_EQ(teststub::modelStatus(), 1);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ModelErrors, AssertionFormatsMessageAndConditionCutAt400) {
    CapturedLog log;
    const std::string longMessage(450, 'm');
    // Only the message is cut, from 450 to 400 characters; the failed condition is appended after
    // the cut and stays complete. Entry 0 is the time line, so the formatted text is entry 1.
    EXPECT_EQ(testDsblockEntry([&] { kernel::assertModel(0, "x < 3", longMessage.c_str()); }), 1);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].second,
              "  " + std::string(400, 'm') + "\n  Failed condition: x < 3\n");
    log.entries.clear();
    // A nonzero first argument means that the condition holds, so nothing is logged and the run
    // returns 0.
    EXPECT_EQ(testDsblockEntry([] { kernel::assertModel(1, "x < 3", "fine"); }), 0);
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ModelErrors, WarningOnceCellReportsOnlyTheFirstTimeAndDoesNotUnwind) {
    CapturedLog log;
    int once = 0;
    int reached = 0;
    // Opened outside the equations, so the same function stays active across all three runs and
    // appears in the stack listing of the warning.
    kernel::FunctionScope active("f");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(testDsblockEntry([&] {
                      // The caller owns the cell. It starts at 0 and the first report sets it to
                      // 1; the second and third run find it set and stay silent, yet still reach
                      // the increment.
                      kernel::assertModelLevel(0, "p >= 0", "negative p", 1, &once);
                      ++reached;
                  }),
                  0);
    }
    EXPECT_EQ(reached, 3);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(log.entries, (Entries{{1, "Warning: The following was detected at time: 1.5"},
                                    {1, "  negative p\n  Failed condition: p >= 0\n"},
                                    {1, "The stack of functions is:"},
                                    {1, "f"}}));
    // The warning leaves the still running function on the stack.
    EXPECT_NE(kernel::functionStack().top, nullptr);
}

TEST_F(ModelErrors, WarningWithoutOnceCellRepeatsAndLevelTwoRaisesEveryTime) {
    CapturedLog log;
    // Called without the entry around it, which works because a warning returns normally. Each
    // call logs a time line and a text line, so two calls give 4 entries.
    for (int i = 0; i < 2; ++i)
        kernel::assertModelLevel(0, "c", "w", 1, nullptr);
    EXPECT_EQ(log.entries.size(), 4u);
    int once = 0;
    // At level 2 the cell does not suppress anything: both runs fail and add two entries each, 4 +
    // 4 = 8. Entry 4 is the first line of the first error.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(testDsblockEntry([&] { kernel::assertModelLevel(0, "c", "e", 2, &once); }), 1);
    EXPECT_EQ(log.entries.size(), 8u);
    EXPECT_EQ(log.entries[4].first, 2);
}

TEST_F(ModelErrors, ErrorInTheDeclarationsUnwindsToTheDescriptionRoutine) {
    // The depth is checked before and after, because an error that left it raised would make later
    // calls look nested in an evaluation.
    ASSERT_EQ(kernel::modelEvaluationDepth(), 0);
    CapturedLog log;
    bool continued = false;
    // testDsblockEntry only covers the output call, so the lambda is set here and cleared by hand
    // after dsblockDescribe.
    pendingEquations() = [&] {
        kernel::modelError("declaration failed");
        continued = true;
    };
    const int block = 1;
    int iopt = kernel::kDescribeDeclarations, info[3] = {}, sig[8] = {}, dim[20] = {};
    double t = 0, x[1] = {}, xd[1] = {};
    int ierr = -1;
    kernel::dsblockDescribe(&block, &iopt, info, sig, dim, &t, x, xd, &ierr);
    pendingEquations() = nullptr;
    EXPECT_EQ(ierr, 1);
    EXPECT_FALSE(continued);
    EXPECT_EQ(kernel::modelEvaluationDepth(), 0);
    EXPECT_EQ(log.entries, (Entries{{2, "Error: The following error was detected at time: 1.5"},
                                    {2, "declaration failed"}}));
}

TEST_F(ModelErrors, TerminateWritesItsLinesOnceAndRequestAgainSetsStatus) {
    CapturedLog log;
    // Termination returns to its caller instead of unwinding. The second call is therefore
    // reached, and it must not repeat the two lines.
    kernel::modelTerminate("end reached");
    kernel::modelTerminate("end reached");
    EXPECT_EQ(teststub::modelStatus(), -999);
    EXPECT_EQ(log.all(), "Simulation successfully terminated\nend reached\n");
    // A later request replaces the status word, here -999 by -998.
    kernel::modelRequestAgain();
    EXPECT_EQ(teststub::modelStatus(), -998);
}

TEST_F(ModelErrors, ValuePrintersFormatTheirLines) {
    CapturedLog log;
    kernel::printValue("x", 0.1);
    EXPECT_EQ(kernel::printValueResult("y", 2.0), 0);
    // The name is cut from 200 to 160 characters, while the value after it is kept whole. The
    // first argument is the log level.
    kernel::printValueAs(1, std::string(200, 'n').c_str(), 1e300);
    kernel::printInteger("k", -3);
    kernel::printMatrixElement("A", 2, 3, 0.5);
    const double v[3] = {1, 2.5, -1e-7};
    kernel::printVector("v", v, 3);
    EXPECT_EQ(log.entries, (Entries{{0, "x 0.1"},
                                    {0, "y 2"},
                                    {1, std::string(160, 'n') + " 1E+300"},
                                    {0, "k -3"},
                                    {0, "  A[2, 3] = 0.5"},
                                    {0, "v = {1, 2.5, -1E-07}"}}));
}

TEST_F(ModelErrors, MatrixRowsLongerThan200CharactersAreSplit) {
    CapturedLog log;
    // Each value prints as 11 characters, so the row has 60 * 11 + 59 * 2 for the separators + 2
    // braces = 780 characters and cannot fit in one line.
    std::vector<double> row(60, 1.23457e+06);
    kernel::printMatrix("M", row.data(), 1, 60, 1);
    ASSERT_GE(log.entries.size(), 6u);
    EXPECT_EQ(log.entries[0].second, "M = {");
    EXPECT_EQ(log.entries[1].second, "");
    EXPECT_EQ(log.entries[log.entries.size() - 2].second, "");
    EXPECT_EQ(log.entries.back().second, "};");
    std::string joined;
    // Four entries frame the rows: the opening line, a blank one, another blank one and the
    // closing line. The pieces of the row start at index 2.
    const std::size_t rowLines = log.entries.size() - 4;
    EXPECT_GT(rowLines, 1u);
    for (std::size_t i = 2; i < 2 + rowLines; ++i) {
        EXPECT_LE(log.entries[i].second.size(), 215u);
        // Joined without any separator, so the comparison below fails if a split drops or adds
        // even one character.
        joined += log.entries[i].second;
    }
    std::string expected = "{";
    for (int j = 0; j < 60; ++j) expected += (j ? ", " : "") + std::string("1.23457E+06");
    EXPECT_EQ(joined, expected + "}");
}

TEST_F(ModelErrors, MatrixUsesLeadingDimensionAndCommasBetweenRows) {
    CapturedLog log;
    // Storage is by columns: element (i, j) is a[i + 3 * j], so row 0 reads a[0] = 1 and a[3] = 3.
    // The 99s at indices 2 and 5 are padding and must not be printed.
    const double a[6] = {1, 2, 99, 3, 4, 99};  // 2x2 with leading dimension 3
    kernel::printMatrix("A", a, 2, 2, 3);
    EXPECT_EQ(log.entries, (Entries{{0, "A = {"}, {0, ""}, {0, "{1, 3},"}, {0, "{2, 4}"},
                                    {0, ""}, {0, "};"}}));
}

TEST_F(ModelErrors, ModelicaFunctionsFormatIntoTheirBufferAndCut) {
    CapturedLog log;
    ModelicaMessage("plain");
    ModelicaFormatMessage("%d-%s", 7, "x");
    const std::string big(5000, 'b');
    // 5000 characters are cut to 3999.
    ModelicaFormatMessage("%s", big.c_str());
    ModelicaWarning("careful");
    ASSERT_EQ(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[0], std::make_pair(0, std::string("plain")));
    EXPECT_EQ(log.entries[1], std::make_pair(0, std::string("7-x")));
    EXPECT_EQ(log.entries[2].second, std::string(3999, 'b'));
    EXPECT_EQ(log.entries[3], std::make_pair(0, std::string("Warning: careful\n")));
    log.entries.clear();
    EXPECT_EQ(testDsblockEntry([] { ModelicaFormatError("bad value %g", 2.5); }), 1);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1], std::make_pair(2, std::string("bad value 2.5")));
    EXPECT_EQ(testDsblockEntry([&] { ModelicaError(big.c_str()); }), 1);
}

// Encodes its arguments in the result: 41 can only come from a non-null start and an elapsed flag
// of 1.
double fakeHostTimer(double* start, int elapsed) {
    return start != nullptr ? 40.0 + elapsed : -1.0;
}

TEST_F(ModelErrors, ElapsedTimeStartsTheClockThenCountsSeconds) {
    const double before = static_cast<double>(base::monotonicMs());
    // The first call returns the clock reading itself, in milliseconds, so it must lie between two
    // direct readings. Later calls return seconds since that start.
    const double start = kernel::elapsedTime();
    EXPECT_GE(start, before);
    EXPECT_LE(start, static_cast<double>(base::monotonicMs()));
    const double seconds = kernel::elapsedTime();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 5.0);
    teststub::setHostTimer(&fakeHostTimer);
    EXPECT_EQ(kernel::elapsedTime(), 41.0);  // started: elapsed flag 1 goes to the host
    teststub::setHostTimer(nullptr);
}

TEST_F(ModelErrors, FillPointerColumnFillsTheNextColumnAndPadsWithNull) {
    int a = 1, b = 2;
    const void* sources[2] = {&a, &b};
    const void* matrix[3 * 2];
    // Every cell starts with a non-null marker, so a cell that was left alone can be told from one
    // that was padded with null.
    for (auto& p : matrix) p = &matrix;
    int column = 1;
    // Column 1 counts from zero and starts at index 3. Two sources fill indices 3 and 4, index 5
    // becomes null, and the counter moves to 2.
    EXPECT_EQ(kernel::fillPointerColumn(matrix, 3, 3, &column, sources, 2), 3);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(matrix[0], &matrix);
    EXPECT_EQ(matrix[3], &a);
    EXPECT_EQ(matrix[4], &b);
    EXPECT_EQ(matrix[5], nullptr);
    CapturedLog log;
    // The rejected call raises a model error and must leave the counter as it was.
    EXPECT_EQ(testDsblockEntry([&] { kernel::fillPointerColumn(matrix, 3, 4, &column, sources, 2); }),
              1);
    EXPECT_EQ(column, 2);
}

}  // namespace
