/*
 * Checks the text that reportIntegration logs at the start, end, failure and probe of a run, and
 * the driver state it leaves behind. A test first calls setUpRun, then pokes counters, flags or
 * times straight into the shared kernel state, so a report can be provoked without an integration
 * that really behaves that way. The report is captured as one string and compared whole, or split
 * into lines with the measured CPU times masked. The last two tests leave the report aside and
 * check the text field helpers and the hand-over of the model's grid step.
 */
#include "kernel/driver/integration_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"

namespace {

using kernel::KernelState;
using testsupport::CapturedLog;

class ReportTest : public testsupport::DriverFixture {
protected:
    // A new CapturedLog for each call keeps earlier reports out of the returned text, so callers
    // can compare it exactly. The EXPECT inside is non-fatal: on a non-zero return the text still
    // comes back.
    std::string report(int mode) {
        CapturedLog log;
        EXPECT_EQ(kernel::reportIntegration(&mode), 0);
        return log.all();
    }
    // The lines of a text; the CPU-time lines lose their number.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            const std::string cpu = "   CPU-time for ";
            if (l.rfind(cpu, 0) == 0) {
                const std::size_t colon = l.find(':');
                // The search starts two past the colon, on the first digit, so it finds the blank
                // after the number. ": 0.01 seconds" becomes ": # seconds". A number padded with
                // further blanks would not be masked, because the search would stop at the
                // padding.
                const std::size_t unit = l.find(' ', colon + 2);
                l = l.substr(0, colon + 2) + "#" + l.substr(unit);
            }
            out.push_back(l);
        }
        return out;
    }
};

TEST_F(ReportTest, StartLineByGrid) {
    ASSERT_EQ(setUpRun(), 0);
    // The method description is taken from the catalogue, so rewording it there does not break
    // this test.
    const std::string head = base::formatC(
        "\nIntegration started at T = 0 using integration method DASSL\n(%s)\n",
        std::string(kernel::methodDescriptionOf(kernel::kMethodDassl)).c_str());
    EXPECT_EQ(report(kernel::kReportStart), head);
    EXPECT_EQ(state().results.integrationStarted, 1);
    EXPECT_LT(kernel::cpuTimer(1), 1.0);  // restarted

    struct Case {
        int grid;
        int shared;
        std::string tail;
    };
    const Case cases[] = {
        {4, 0, "   Integration runs forever under control of model (grid = 4)\n"},
        {5, 0, "   Integration runs forever under control of\n   realtime interface (grid = 5)\n"
               "   There is no process communication/shared memory (shared = 0)\n"},
        {5, 1, "   Integration runs forever under control of\n   realtime interface (grid = 5)\n"
               "   Using hardware clock, but no process communication (shared = 1)\n"},
        {5, 2, "   Integration runs forever under control of\n   realtime interface (grid = 5)\n"
               "   Process communication takes place via shared memory (memkey = 2473)\n"},
    };
    // The rows share one run, so each sets both grid and shared. The head must stay the same, with
    // only the tail depending on the two values. The trace number joins them: grid 5 with shared 2
    // shows as 52.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid * 10 + c.shared);
        state().experiment.grid = c.grid;
        state().experiment.shared = c.shared;
        EXPECT_EQ(report(kernel::kReportStart), head + c.tail);
    }
}

TEST_F(ReportTest, EndOfANormalRun) {
    ASSERT_EQ(setUpRun(), 0);
    state().sizes.NEQ = 0;
    runToEnd();
    // Set after runToEnd so that the run cannot overwrite them. The three values differ, which
    // exposes a mixed-up index: 3 must arrive in hEvaluations, 2 in the Jacobian line and 7 in the
    // steps line.
    state().integrator.stats(8) = 3;
    state().integrator.stats(9) = 2;
    state().integrator.stats(11) = 7;
    const std::vector<std::string> expected = {
        "Integration terminated successfully at T = 1",
        "   CPU-time for integration      : # seconds on node dsblock",
        "   CPU-time for one GRID interval: # milliseconds",
        "   Number of result points       : 5",
        "   Number of GRID   points       : 5",
        "   Number of (successful) steps  : 7",
        "   Number of F-evaluations       : 0",
        "   Number of Jacobian-evaluations: 2",
        "   Number of (model) time events : 0",
        "   Number of (U) time events     : 0",
        "   Number of state    events     : 0",
        "   Number of step     events     : 0",
        // The smallest step never fell below the whole interval.
        "   Minimum integration stepsize  : 0",
        "   Maximum integration stepsize  : 0",
        "   Maximum integration order     : 0",
    };
    EXPECT_EQ(lines(report(kernel::kReportEnd)), expected);
    EXPECT_EQ(state().driver.runStatus, 1);
    EXPECT_EQ(state().driver.hEvaluations, 3);  // no indicator functions: not printed
    EXPECT_GE(state().experiment.cpuTime, 0.0);
}

TEST_F(ReportTest, AFailedRunListsItsStatesUnlessQuiet) {
    ASSERT_EQ(setUpRun(), 0);
    state().experiment.time = 0.5;
    // This value must reappear as the second number of the state line, "=1 0.25". The 1 before it
    // is not set here and comes from the set-up.
    kernel::storageDoubles(state().layout.current.xd)[0] = 0.25;
    // Copies exactly eight characters, blanks included and without a terminating zero. With this
    // name in place the CPU-time line expected below has no "on node" part.
    std::memcpy(state().dims.blockName, "++++    ", 8);
    const std::string name = kernel::stateName(0);
    std::vector<std::string> text = lines(report(kernel::kReportFailure));
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text[0], "Integration terminated before reaching \"StopTime\" at T = 0.5");
    EXPECT_EQ(text[1], "States and derivatives:");
    EXPECT_EQ(text[2], name + "=1 0.25");
    EXPECT_EQ(text[3], "   CPU-time for integration      : # seconds");
    EXPECT_EQ(state().driver.runStatus, 2);

    // The flag is or-ed in so the other bits of the word survive. The heading and the state line
    // then disappear, which moves the CPU-time line from index 3 up to index 1.
    kernel::getRunFlagsBlock()[kernel::runflag::kFlagsWord] |= kernel::kFlagQuiet;
    text = lines(report(kernel::kReportFailure));
    EXPECT_EQ(text[1], "   CPU-time for integration      : # seconds");
    // A grid beyond 3 always ends successfully.
    state().experiment.grid = 4;
    EXPECT_EQ(lines(report(kernel::kReportFailure))[0],
              "Integration terminated successfully at T = 0.5");
}

TEST_F(ReportTest, EventWarnings) {
    struct Case {
        const char* name;
        int steps, time, state, input;
        bool fixed;
        int mode;
        std::string warning;  // the first line after the end line; empty: none
    };
    const std::string logHint = "  Enable logging of events during simulation in the debug settings";
    const Case cases[] = {
        {"10 steps, 5 state events: too few steps", 10, 0, 5, 0, false, 1, ""},
        {"30 steps, 4 state events", 30, 0, 4, 0, false, 1,
         "  WARNING: You have many state events. It might be due to chattering."},
        {"30 steps, 3 time events", 30, 3, 0, 0, false, 1,
         "  WARNING: You have many time events. This is probably due to fast sampling."},
        {"30 steps, 2 time events", 30, 2, 0, 0, false, 1, ""},
        {"a fixed-step method samples on purpose", 30, 3, 0, 0, true, 1, ""},
        {"30 steps, 3 input events", 30, 0, 0, 3, false, 1,
         "  WARNING: You have many input events. This is probably due to fast sampling of "
         "input."},
    };
    ASSERT_EQ(setUpRun(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::DriverState& d = state().driver;
        // Steps, the three event counts and the fixed-step property are rewritten for each row, so
        // no row inherits a warning from the one before. Rows three and five have the same counts,
        // 30 steps and 3 time events, and differ only in fixedStep, which suppresses the warning.
        d.steps = c.steps;
        d.eventCounts[0] = c.time;
        d.eventCounts[1] = c.state;
        d.eventCounts[3] = c.input;
        state().method.properties.fixedStep = c.fixed ? 1 : 0;
        const std::vector<std::string> text = lines(report(c.mode));
        ASSERT_GE(text.size(), 3u);
        // Without a warning the CPU-time line follows the end line directly, so finding it at
        // index 1 shows that nothing was put in between.
        if (c.warning.empty()) {
            EXPECT_EQ(text[1].rfind("   CPU-time", 0), 0u) << text[1];
        } else {
            EXPECT_EQ(text[1], c.warning);
            if (c.input == 0) {
                EXPECT_EQ(text[2], logHint);
            }
        }
    }
    // The console's probe names the console command.
    state().driver.eventCounts[1] = 4;
    const std::vector<std::string> probe = lines(report(kernel::kReportProbe));
    EXPECT_EQ(probe[0], "Integration status probed at T = 0");
    EXPECT_EQ(probe[2], "  Enable logging of events by pressing ctrl-c twice and then: log event true");
    EXPECT_EQ(probe[3], "continue");
}

TEST_F(ReportTest, SmallestStepIsReportedOnceItFellBelowTheInterval) {
    ASSERT_EQ(setUpRun(), 0);
    state().driver.smallestStep = 0.125;
    state().driver.largestStep = 0.5;
    state().driver.maximumOrderUsed = 3;
    const std::vector<std::string> text = lines(report(kernel::kReportEnd));
    ASSERT_GE(text.size(), 3u);
    // Counted from the end, because the number of lines before these three can vary, for example
    // with event warnings.
    EXPECT_EQ(text[text.size() - 3], "   Minimum integration stepsize  : 0.125");
    EXPECT_EQ(text[text.size() - 2], "   Maximum integration stepsize  : 0.5");
    EXPECT_EQ(text[text.size() - 1], "   Maximum integration order     : 3");
}

// Fields are blank-padded on the right and zero-terminated, so the buffer needs one character more
// than the width. Trimming an all-blank field gives an empty string.
TEST(ReportHelpers, TextFields) {
    char text[16];
    kernel::trimCopy(text, "DASSL   ", 8);
    EXPECT_STREQ(text, "DASSL");
    kernel::trimCopy(text, "        ", 8);
    EXPECT_STREQ(text, "");
    const int value = 42;
    EXPECT_EQ(kernel::formatIntField(&value, text, 5), 0);
    EXPECT_STREQ(text, "42   ");
    const int big = 1234567;
    kernel::formatIntField(&big, text, 4);
    // The leading digits are kept, so a number too wide for its field reads as a different,
    // smaller one.
    EXPECT_STREQ(text, "1234");  // cut at the field
    const double x = 1.5;
    const int precision = 2;
    EXPECT_EQ(kernel::formatRealField(&x, nullptr, &precision, text, 10), 0);
    // Precision 2 gives "1.50e+00", eight characters, and two blanks fill the field of ten. The
    // second argument may be null.
    EXPECT_STREQ(text, "1.50e+00  ");
}

TEST_F(ReportTest, ModelGridStepGoesToTheBlockSettings) {
    kernel::setModelGridStep(0.2);
    // Both start at zero, so the checks fail if the getter writes nothing. The exact comparison
    // with 0.2 holds only if the step is passed on without any arithmetic that changes it.
    int given = 0;
    double step = 0;
    kernel::blo3GetGridStep(&given, &step);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(step, 0.2);
}

}  // namespace
