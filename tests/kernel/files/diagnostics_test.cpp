/*
 * Checks the text files and messages of the kernel's solver diagnostics: the per-step table, its
 * summary, the event log, the names of iteration variables and the corrector failure report. The
 * fixture works in a temporary directory, registers three named states and initializes the
 * diagnostics for them; a test then sets flag bits, feeds steps or events and compares whole
 * files. Counters, streams and name tables live in the shared kernel state, so the calls within a
 * test build on each other. The output files are held open between calls, which is why tests close
 * them through a free, an initialization or a state reset before reading them.
 */
#include "kernel/files/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using testsupport::readFile;

// Three states a, b, c in a temporary working directory.
class Diagnostics : public testsupport::FreshKernelState {
protected:
    // The directory comes first so that every file is created inside it, and the signal table must
    // exist before names are added to it. dsDiagnosticsInit runs last, once the three states are
    // known.
    void SetUp() override {
        FreshKernelState::SetUp();
        dir_ = std::make_unique<testsupport::TempDir>();
        // The kernel keeps looking at this array, so it is a member that lives as long as the test
        // and not a local of SetUp.
        kernel::setModelViews(nullptr, runFlags_);
        kernel::setParameterCounts(0, 0, 0, 0);
        const int counts[7] = {3, 0, 0, 0, 0, 0, 0};
        // Preset to a failure value, so the check below passes only if the call really writes 0.
        int ierr = 1;
        kernel::createSignalTable(4, counts, &ierr);
        ASSERT_EQ(ierr, 0);
        const int x = 1;
        for (const char* name : {"a", "b", "c"}) kernel::aadcs_s__(name, "", &x, &ierr);
        kernel::dsDiagnosticsInit(3);
    }
    void TearDown() override {
        // Closes the streams while their directory still exists; the directory is dropped next and
        // the kernel state last.
        kernel::dsDiagnosticsFree();
        dir_.reset();
        FreshKernelState::TearDown();
    }
    // Replaces the whole word, so bits set by an earlier call are lost unless they are passed
    // again.
    void setFlags(int flags) { runFlags_[1] = flags; }

private:
    int runFlags_[13] = {};
    std::unique_ptr<testsupport::TempDir> dir_;
};

// Feeds one step for three components. All weights are 1, so the values in v count unscaled: 3
// against an error E of 4 is listed as 75 %. The list must hold three values, because the count is
// fixed at 3.
void step(double t, double h, int order, int rejected, std::initializer_list<double> v, double E) {
    const double w[3] = {1, 1, 1};
    const std::vector<double> errors(v);
    kernel::dsDiagnosticsStep(t, h, order, rejected, 3, w, errors.data(), E, 1.0, 1);
}

TEST_F(Diagnostics, StepLinesCountersAndSummary) {
    setFlags(kernel::kFlagDominatingComponent);
    step(1, 0.1, 2, 0, {0.5, 3, 2}, 4);   // all above 10 %, sorted b, c, a
    // Keep the rest of the steps inside the second of that first flush.
    const std::int64_t flushed = state().diagnostics.diagnosticsFlushTime;
    ASSERT_GE(flushed, static_cast<std::int64_t>(std::time(nullptr)) - 1);
    // Moved an hour ahead, so the summary file keeps the counts of step 1 however slowly steps 2
    // to 5 run.
    state().diagnostics.diagnosticsFlushTime = flushed + 3600;
    step(2, 0.1, 2, 0, {2, 0, 0}, 0);     // E = 0: counted, no component line
    step(3, 0.05, 1, 2, {9, 9, 9}, 4);    // failure record only
    step(4, 0.1, 2, 0, {1, 1, 0}, 20);    // exactly 1 below 10 %: nothing listed
    step(5, 0.1, 3, 1, {2, 2, 0}, 8);     // equal values keep their order

    // Within one wall-clock second only the first step rewrote the summary.
    EXPECT_EQ(readFile("diagnostics_summary.txt"),
              "Component;Number;Limit stepsize;Dominate error;Exceeds 10% of error;"
              "Simulation time;Simulation terminated\n"
              "\"a\";1;0;0;1\n\"b\";2;1;1;1\n\"c\";3;1;0;1\n;;;;;1;0\n");
    CapturedLog log;
    // Step 3 adds nothing to the counts. Component a exceeds 10 % in steps 1, 2 and 5, and limits
    // and dominates in steps 2 and 5, hence 2 2 3. In step 5 a and b tie at 2, and the first one
    // is counted as dominating.
    kernel::dsPrintDominatingSummary(6);
    EXPECT_EQ(log.all(),
              "  Limit stepsize, Dominate error, Exceeds 10% of error, Component (#number)\n"
              "  2 2 3 a (#  1) \n"
              "  2 1 2 b (#  2) \n"
              "  1 0 1 c (#  3) \n");
    // Printing also rewrote the file despite the flush time, now with all steps counted, the end
    // time 6 and the termination mark 1.
    EXPECT_EQ(readFile("diagnostics_summary.txt"),
              "Component;Number;Limit stepsize;Dominate error;Exceeds 10% of error;"
              "Simulation time;Simulation terminated\n"
              "\"a\";1;2;2;3\n\"b\";2;2;1;2\n\"c\";3;1;0;1\n;;;;;6;1\n");
    // Closes the step table, so that buffered lines are in the file before it is read.
    kernel::dsDiagnosticsFree();
    EXPECT_EQ(readFile("diagnostics.txt"),
              "Time;Step size;Order;Rejected;Error;Component;Number;% of error;Limits stepsize\n\n"
              "1;0.1;2;0;4;\"b\";2;75;1\n;;;;;\"c\";3;50;1\n;;;;;\"a\";1;12.5;0\n\n"
              "2;0.1;2;0;0\n\n"
              "3;0.05;1;2\n\n"
              "4;0.1;2;0;20\n\n"
              "5;0.1;3;1;8;\"a\";1;25;1\n;;;;;\"b\";2;25;1\n\n");
}

TEST_F(Diagnostics, NothingWithoutTheFlagAndAZeroSummaryKeepsTheOldFile) {
    // With the flag clear the step is not counted either, so the summary call after it has nothing
    // to print and creates no file.
    step(1, 0.1, 1, 0, {5, 5, 5}, 1);
    kernel::dsPrintDominatingSummary(1);
    EXPECT_FALSE(std::filesystem::exists("diagnostics.txt"));
    EXPECT_FALSE(std::filesystem::exists("diagnostics_summary.txt"));

    setFlags(kernel::kFlagDominatingComponent);
    step(1, 0.1, 1, 0, {5, 0, 0}, 1);
    kernel::dsWriteDiagnosticsSummary(1, 1);
    const std::string before = readFile("diagnostics_summary.txt");
    // Guards the comparison below, which would also hold for two empty texts.
    ASSERT_NE(before, "");
    kernel::dsDiagnosticsResetCounters();
    // All counters are zero now. Writing them would replace useful results with an empty table, so
    // the file must stay exactly as it was.
    kernel::dsWriteDiagnosticsSummary(1, 2);
    EXPECT_EQ(readFile("diagnostics_summary.txt"), before);
    CapturedLog log;
    kernel::dsPrintDominatingSummary(3);
    EXPECT_EQ(log.all(), "");
}

TEST_F(Diagnostics, EventLogLines) {
    setFlags(kernel::kFlagLogEvents);
    // Adds no row of its own, but the rows after it carry iteration 1.
    // ReinitializationClosesOpenFiles leaves this record out and gets 0.
    kernel::dsEventLogRecord(1, 0, 0, nullptr, 0, 0);
    struct Condition {
        int kind;
        const char* expression;
        int subkind;
        double value;
    };
    // Newlines inside an expression are dropped without a space, so "and\ny" becomes "andy". For
    // kind 4 the subkind picks the result text: 2 prints the value, 3 to 5 a comparison with 0, 0
    // false and 9 true. Kind 4 without an expression and kind 16 leave no row.
    const Condition conditions[] = {
        {1, "x > 1\n and\ny", 1, 0}, {1, nullptr, 1, 0}, {1, nullptr, 0, 0.5},
        {1, nullptr, -1, 2},         {1, nullptr, 7, 0}, {2, nullptr, 0, 0},
        {4, "h", 2, 1.5},            {4, "h", 3, 0},     {4, "h", 4, 0},
        {4, "h", 5, 0},              {4, "h", 0, 0},     {4, "h", 9, 0},
        {4, nullptr, 9, 0},          {8, "s", 0, 0},     {16, "never", 0, 0},
    };
    for (const Condition& c : conditions) {
        kernel::dsEventLogRecord(kernel::kEventLogCondition, 0.5, c.kind, c.expression, c.subkind,
                                 c.value);
    }
    // The failure is remembered and shown as the 1 that ends the next iteration row, at time 0.5.
    // The row at 0.7 shows 0 again, so the mark lasts for one row.
    kernel::dsEventLogRecord(kernel::kEventLogFailure, 0.5, 0, nullptr, 0, 0);
    kernel::dsEventLogRecord(kernel::kEventLogIterationEnd, 0.5, 5, nullptr, 0, 0);
    // Suppresses exactly one iteration end, whichever of the two calls reports it: the ends at 0.6
    // and 0.8 are missing from the file, those at 0.7 and 0.9 are there.
    kernel::dsEventLogRecord(kernel::kEventLogSkipNext, 0.6, 0, nullptr, 0, 0);
    kernel::dsEventLogIterationEnd(0.6, 1, 0, 0);  // suppressed
    kernel::dsEventLogIterationEnd(0.7, 1, 2, 3);
    kernel::dsEventLogRecord(kernel::kEventLogSkipNext, 0.8, 0, nullptr, 0, 0);
    kernel::dsEventLogRecord(kernel::kEventLogIterationEnd, 0.8, 1, nullptr, 0, 0);
    kernel::dsEventLogRecord(kernel::kEventLogIterationEnd, 0.9, 1, nullptr, 0, 0);
    // The second to last argument tells the two apart: 0 is logged as "Initialization (off)", 1 as
    // "Initialization".
    kernel::dsEventLogRecord(kernel::kEventLogInitialization, 0, 0, nullptr, 0, 0);
    kernel::dsEventLogRecord(kernel::kEventLogInitialization, 0, 0, nullptr, 1, 0);
    kernel::dsEventLogRecord(kernel::kEventLogTermination, 1, 0, nullptr, 0, 0);
    kernel::dsDiagnosticsFree();
    EXPECT_EQ(readFile("eventlog.txt"),
              "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
              "Iteration;Event type;Expression;Result\n\n"
              "1;1;x > 1 andy;\n"
              "1;1;time >= 0.5;\n"
              "1;1;time < 2;\n"
              "1;1;Time event;\n"
              "1;2;U time event;\n"
              "1;4;h;1.5\n1;4;h; == 0\n1;4;h; > 0\n1;4;h; < 0\n1;4;h;false\n1;4;h;true\n"
              ";8;State select;s\n"
              ";;;;0.5;5;1\n\n"
              ";;;;0.7;12;0\n\n"
              ";;;;0.9;1;0\n\n"
              ";;;;0;Initialization (off);0\n\n"
              ";;;;0;Initialization;0\n\n"
              ";;;;1;Termination;0\n\n");
}

TEST_F(Diagnostics, EventLogNeedsItsFlagAndReportsAFailedOpenOnce) {
    kernel::dsEventLogRecord(kernel::kEventLogTermination, 1, 0, nullptr, 0, 0);
    EXPECT_FALSE(std::filesystem::exists("eventlog.txt"));
    // A directory with the name of the log makes the open fail in a way that does not depend on
    // file permissions.
    std::filesystem::create_directory("eventlog.txt");
    setFlags(kernel::kFlagLogEvents);
    CapturedLog log;
    kernel::dsEventLogRecord(kernel::kEventLogTermination, 1, 0, nullptr, 0, 0);
    // The failed open is remembered, so this second record neither tries again nor repeats the
    // message.
    kernel::dsEventLogRecord(kernel::kEventLogTermination, 2, 0, nullptr, 0, 0);
    EXPECT_EQ(log.all(), "Could not write to file \"eventlog.txt\": Is a directory.\n");
}

TEST_F(Diagnostics, ReinitializationClosesOpenFiles) {
    setFlags(kernel::kFlagLogEvents | kernel::kFlagDominatingComponent);
    kernel::dsEventLogRecord(kernel::kEventLogCondition, 0, 2, nullptr, 0, 0);
    step(1, 0.1, 1, 2, {0, 0, 0}, 0);
    // Initializing again while both streams are open must close them and clear the pointers; the
    // files read below then hold everything written so far.
    kernel::dsDiagnosticsInit(3);
    EXPECT_EQ(state().diagnostics.eventLogStream, nullptr);
    EXPECT_EQ(state().diagnostics.diagnosticsStream, nullptr);
    EXPECT_EQ(readFile("eventlog.txt"),
              "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
              "Iteration;Event type;Expression;Result\n\n0;2;U time event;\n");
    EXPECT_EQ(readFile("diagnostics.txt"),
              "Time;Step size;Order;Rejected;Error;Component;Number;% of error;Limits stepsize\n\n"
              "1;0.1;1;2\n\n");

    kernel::dsEventLogRecord(kernel::kEventLogCondition, 0, 2, nullptr, 0, 0);
    // A negative count closes the log but keeps the current size of 3, while the 0 further down is
    // raised to 1.
    kernel::dsDiagnosticsReinit(-1);
    EXPECT_EQ(state().diagnostics.eventLogStream, nullptr);
    EXPECT_EQ(state().diagnostics.eventLogOpened, 0);
    EXPECT_EQ(state().diagnostics.n, 3);
    kernel::dsDiagnosticsReinit(0);
    EXPECT_EQ(state().diagnostics.n, 1);

    // Resetting the run state closes what is still open.
    kernel::dsEventLogRecord(kernel::kEventLogTermination, 3, 0, nullptr, 0, 0);
    // The log was opened anew for the termination record, and opening starts the file over: the U
    // time event row logged before the reinitialization is gone.
    kernel::resetKernelState(0);
    EXPECT_EQ(readFile("eventlog.txt"),
              "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
              "Iteration;Event type;Expression;Result\n\n;;;;3;Termination;0\n\n");
}

TEST_F(Diagnostics, IterationNamesAndTags) {
    EXPECT_STREQ(kernel::dsDiagnosticsName(1), "b");
    EXPECT_STREQ(kernel::dsDiagnosticsName(7), "");
    const char* names[] = {"i1", "i2", "i3"};
    kernel::dsRegisterIterationNames(3, 2, 3, 1, names);   // entry 0
    kernel::dsRegisterIterationNames(3, 2, 40, 3, names);  // outside the table: skipped
    kernel::dsRegisterIterationNames(3, 2, 1, 1, names);   // before the table: skipped
    // A name that is already set is not replaced, so entry 0 stays i1.
    kernel::dsRegisterIterationNames(3, 2, 3, 3, names + 1);  // entry 0 kept, entry 1 := i3
    EXPECT_STREQ(kernel::dsDiagnosticsName(2), "c");
    // Indices 0 to 2 are the states a, b and c, so entry 0 of the iteration variables is index 3.
    // Index 5 received no name and falls back to a general text.
    EXPECT_STREQ(kernel::dsDiagnosticsName(3), "i1");
    EXPECT_STREQ(kernel::dsDiagnosticsName(4), "i3");
    EXPECT_STREQ(kernel::dsDiagnosticsName(5), "Iteration variable");
    EXPECT_EQ(state().diagnostics.namesRegistered, 2);

    kernel::dsRegisterNonlinearTag(2, 1, "Tag: x");  // without the flag: nothing
    EXPECT_EQ(kernel::dsNonlinearTag(1), nullptr);
    setFlags(kernel::kFlagNonlinearSummary);
    // The first five characters are removed as the prefix without being compared. "x = F" has
    // exactly five and leaves an empty tag; "abcd" is too short and registers nothing.
    kernel::dsRegisterNonlinearTag(2, 1, "x = F");
    kernel::dsRegisterNonlinearTag(2, 2, "abcd");
    // None of the next five calls changes a tag: the total differs from 2, index 3 is beyond it,
    // indices start at 1, tag 1 is already taken, and the text is null.
    kernel::dsRegisterNonlinearTag(3, 2, "Tag: other total");
    kernel::dsRegisterNonlinearTag(2, 3, "Tag: beyond");
    kernel::dsRegisterNonlinearTag(2, 0, "Tag: zero");
    kernel::dsRegisterNonlinearTag(2, 1, "Tag: again");
    kernel::dsRegisterNonlinearTag(2, 2, nullptr);
    EXPECT_STREQ(kernel::dsNonlinearTag(1), "");
    EXPECT_EQ(kernel::dsNonlinearTag(2), nullptr);
    // Slot 2 is still free after the rejected attempts, so a proper text can take it.
    kernel::dsRegisterNonlinearTag(2, 2, "Tag: loop 2");
    EXPECT_STREQ(kernel::dsNonlinearTag(2), "loop 2");
    EXPECT_EQ(state().diagnostics.tagsRegistered, 2);
}

TEST_F(Diagnostics, CorrectorFailureNamesTheJumpingIterationVariables) {
    const char* names[] = {"i1", "i2"};
    kernel::dsRegisterIterationNames(2, 2, 2, 2, names);
    const double w[4] = {1, 1, 1, 1};
    struct Case {
        const char* name;
        double d[4];
        std::string expected;
    };
    const std::string header =
        "\nDAE solver error message: Corrector could not converge at time = 1.5. There is a "
        "group\nof iteration variables that changed substantially during the corrector "
        "iteration:\n";
    const std::string footer =
        "The convergence problems may be caused by discontinuities in these iteration "
        "variables.\n";
    // The first two values belong to states, the last two to i1 and i2. With i1 at 50, a change of
    // 1e-9 in i2 names i1 alone and 2 names both, but 0.1 lies between the groups and nothing is
    // printed. In the last case the states changed by 1 themselves, and the message is withheld as
    // well.
    const Case cases[] = {
        {"one jumped", {1e-3, 1e-3, 50, 1e-9}, header + "i1\n" + footer},
        {"both jumped", {1e-3, 1e-3, 50, 2}, header + "i1\ni2\n" + footer},
        {"not separated", {1e-3, 1e-3, 50, 0.1}, ""},
        {"no jump", {1, 1, 50, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop, so each case starts with an empty log.
        CapturedLog log;
        kernel::dsReportCorrectorFailure(1.5, 4, w, c.d, 1e-4, 1);
        EXPECT_EQ(log.all(), c.expected);
    }
}

// Uses no fixture, because both functions work only on the buffers passed to them.
TEST(DiagnosticsText, RemoveSubstringAndCopyWithoutNewlines) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* expected;
    };
    // Matches are removed without overlap: "aaaa" holds "aa" twice and becomes empty, while "aaa"
    // keeps its last letter. An empty pattern or one longer than the text changes nothing.
    const Case cases[] = {
        {"aXbXc", "X", "abc"}, {"abc", "", "abc"}, {"aaaa", "aa", ""},
        {"aaa", "aa", "a"},    {"abc", "abcd", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[16];
        // The removal works in place, so each literal is first copied into a writable buffer.
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        kernel::dsRemoveSubstring(buffer, c.pattern);
        EXPECT_STREQ(buffer, c.expected);
    }
    char small[5];
    // Five bytes hold four characters and the terminator. The skipped newlines take no room, so
    // the copy gets as far as d.
    kernel::dsCopyWithoutNewlines(small, sizeof small, "a\nb\n\ncdef");
    EXPECT_STREQ(small, "abcd");
}

}  // namespace
