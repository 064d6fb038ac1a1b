/*
 * Checks the small files through which a run reports its progress and takes orders: status files
 * the kernel writes, and stop and request files it picks up. The fixture hands the kernel pointers
 * to its own arrays, and each test sets a few fields of the request state, drops a file if needed,
 * calls the kernel and then looks at the files, the arrays and the log. Files are named relative
 * to the working directory. What a call does depends on counters and flags left by earlier calls,
 * so the order of steps within a test matters.
 */
#include "kernel/files/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "tests/support/kernel_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CapturedLog;
using testsupport::readFile;

// The temporary stream is destroyed at the end of the statement, so the text is on disk before the
// kernel looks for the file. Binary mode keeps a line end at one byte, which the character counts
// of the long request lines rely on.
void writeText(const char* name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

class RunControl : public testsupport::FreshKernelState {
protected:
    // After the base set-up the kernel shares timeEvents_ and runFlags_ with the fixture, so a
    // test can steer it through runFlags_[5] and see its answer in runFlags_[8].
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::setModelViews(timeEvents_, runFlags_);
    }
    // The callback and the signal table are dropped before the base class tears down, so that
    // neither reaches the next test.
    void TearDown() override {
        kernel::setRequestCallback(nullptr);
        kernel::releaseSignalTable();
        FreshKernelState::TearDown();
    }
    kernel::RequestsGroup& requests() { return state().requests; }
    // Returns 1 when the run has to stop and 0 when it goes on.
    int report(double t) { return kernel::reportProgressAndCheckStop(&t); }

    // States x (and its negated alias mx), auxiliary w, parameter y.
    void declareSignals() {
        int ierr = 0;
        kernel::setParameterCounts(1, 0, 0, 0);
        const int counts[7] = {1, 0, 0, 0, 1, 0, 1};
        kernel::createSignalTable(4, counts, &ierr);
        // ASSERT_EQ returns from the enclosing function, so this helper has to stay void.
        ASSERT_EQ(ierr, 0);
        const int x = 1, w = 5, index = 1;
        // The sign makes mx the negative of x: setting mx to 3 leaves -3 in states_[0].
        const std::int16_t minus = -1;
        kernel::aadcs_s__("x", "state", &x, &ierr);
        kernel::aadcs_s__("w", "auxiliary", &w, &ierr);
        kernel::declareScalarParameter("y", "parameter", 3, &ierr);
        kernel::aadcs_sa__("mx", "alias", &x, &index, &minus, &ierr);
        ASSERT_EQ(ierr, 0);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans all file work
    // of a test.
    testsupport::TempDir dir_;
    double timeEvents_[5] = {};
    int runFlags_[13] = {};
    // One element each, to match the single state, parameter and auxiliary of declareSignals.
    double first_ = 0, states_[1] = {}, parameters_[1] = {}, auxiliaries_[1] = {};
};

TEST_F(RunControl, FinalStatusFilesNameTheOutcome) {
    const int success = 1, failure = 2;
    kernel::writeFinalStatus(&success);
    EXPECT_EQ(readFile("success."), "Finished\n\n");
    EXPECT_EQ(readFile("status."), "Finished\n\n");
    EXPECT_FALSE(fs::exists("failure."));
    // Removed by hand, so that the last check proves that a failure does not write this file
    // again.
    fs::remove("success.");
    kernel::writeFinalStatus(&failure);
    EXPECT_EQ(readFile("failure."), "Failed\n\n");
    EXPECT_EQ(readFile("status."), "Failed\n\n");
    EXPECT_FALSE(fs::exists("success."));
}

TEST_F(RunControl, AStatusFileTheCallerKeepsIsLeftAndARunningRunHasNoEndStatus) {
    const int failure = 2;
    std::ofstream("success.") << "a file of the user's\n";
    // The predicate answers true for a name the kernel must leave alone, here a success file that
    // a failed run would otherwise clear away.
    kernel::writeFinalStatus(&failure, [](const char* name) { return std::string(name) == "success."; });
    EXPECT_EQ(readFile("success."), "a file of the user's\n");
    EXPECT_EQ(readFile("failure."), "Failed\n\n");
    // A run under way: no earlier end status beside it.
    kernel::writeRunningStatus(0.5);
    // No predicate is passed this time, so the file kept above goes as well.
    EXPECT_FALSE(fs::exists("success."));
    EXPECT_FALSE(fs::exists("failure."));
    // The time is left-aligned in ten characters: "0.5" is followed by seven blanks.
    EXPECT_EQ(readFile("status."), "Simulating: Time= 0.5       \n\n");
}

TEST_F(RunControl, PollingWritesTheProgressLineOnlyOnceResultsAreWritten) {
    // With this flag the files are looked at on each call, without waiting for the tenth.
    requests().pollEveryCall = 1;
    EXPECT_EQ(report(1.5), 0);
    EXPECT_FALSE(fs::exists("status."));
    requests().resultRowWritten = 1;
    EXPECT_EQ(report(1.5), 0);
    EXPECT_EQ(readFile("status."), "Simulating: Time= 1.5       \n\n");
    // Four significant digits turn this value into -1.235e+05, which fills the ten characters
    // exactly.
    EXPECT_EQ(report(-123456.789), 0);
    EXPECT_EQ(readFile("status."), "Simulating: Time= -1.235e+05\n\n");
}

TEST_F(RunControl, TimedCheckRunsOnTheTenthCallAfterASecondAndTakesStop) {
    requests().resultRowWritten = 1;
    writeText("stop.", "");
    // Nine calls stay below the count, so neither is the status written nor the stop file taken.
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(report(i), 0) << i;
    EXPECT_FALSE(fs::exists("status."));
    EXPECT_TRUE(fs::exists("stop."));
    // The margin of 100 ms carries the tenth call clearly past the one-second mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(report(10), 1);
    EXPECT_EQ(readFile("status."), "Simulating: Time= 10        \n\n");
    EXPECT_FALSE(fs::exists("stop."));
    EXPECT_FALSE(fs::exists("stop.bak"));
    // The count starts again at zero after a check.
    EXPECT_EQ(requests().statusCallCounter, 0);
}

TEST_F(RunControl, GateSkipsSuppressedRunsAndFastFixedStepModels) {
    requests().resultRowWritten = 1;
    // The count is already past ten, so only the gate can hold the next calls back.
    requests().statusCallCounter = 20;
    requests().statusSuppressed = 1;
    EXPECT_EQ(report(1), 0);
    EXPECT_EQ(requests().statusCallCounter, 21);  // returned at the gate
    requests().statusSuppressed = 0;
    runFlags_[5] = 2;
    requests().fixedStepRate = 100;
    EXPECT_EQ(report(1), 0);
    EXPECT_EQ(requests().statusCallCounter, 22);
    // The flag is unchanged; the lower rate alone lets the call through, and the counter goes from
    // 22 to 0 instead of 23.
    requests().fixedStepRate = 10;
    report(1);
    EXPECT_EQ(requests().statusCallCounter, 0);  // got past the gate
}

TEST_F(RunControl, StopRequestWithoutLineEndStopsNowAndLater) {
    requests().pollEveryCall = 1;
    writeText("request.", "Stop");
    EXPECT_EQ(report(0), 1);
    EXPECT_FALSE(fs::exists("request."));
    EXPECT_FALSE(fs::exists("request.bak"));
    // No file is left by now: the stop is remembered in the state, and the next line shows that it
    // holds without vectors too.
    EXPECT_EQ(report(0), 1);
    EXPECT_EQ(kernel::checkStopRequest(nullptr, nullptr, nullptr, nullptr), 1);
}

void expectTakenWhileRead(const char* line, double*, double*, double*, double*) {
    EXPECT_TRUE(fs::exists("request.bak")) << line;
    EXPECT_FALSE(fs::exists("request.")) << line;
}

TEST_F(RunControl, RequestFileIsRenamedBeforeItIsReadAndRemovedAfterwards) {
    // There is no file yet, so the callback must not run; its first check would fail if it did.
    EXPECT_EQ(kernel::processRequestFile("request.", nullptr, nullptr, nullptr, nullptr,
                                         &expectTakenWhileRead, nullptr),
              0);
    // A leftover .bak from an earlier request must not block the rename.
    writeText("request.bak", "old");
    writeText("request.", "a\nStop\nb\n");
    EXPECT_EQ(kernel::processRequestFile("request.", nullptr, nullptr, nullptr, nullptr,
                                         &expectTakenWhileRead, &kernel::stopLineCheck),
              1);
    EXPECT_EQ(requests().stopRequested, 1);
    EXPECT_FALSE(fs::exists("request.bak"));
}

TEST_F(RunControl, TwoSetCommandsPokeStateAndParameterAndNumberTheProgressLine) {
    declareSignals();
    CapturedLog log;
    // One line carries two commands parted by a semicolon. The greater of the numbers 3 and 4 is
    // kept and later leads the progress line as "4l".
    kernel::requestLineParser("set 3l x 2.5;set 4l y 1\n", &first_, states_, parameters_,
                              auxiliaries_);
    EXPECT_EQ(states_[0], 2.5);
    EXPECT_EQ(parameters_[0], 1.0);
    EXPECT_EQ(requests().highestRequest, 4u);
    EXPECT_EQ(requests().pollEveryCall, 1);
    EXPECT_EQ(runFlags_[8], 1);
    EXPECT_EQ(log.all(), "Poke: x = 2.5\n\nPoke: y = 1\n\n");
    requests().resultRowWritten = 1;
    report(2);
    EXPECT_EQ(readFile("status."), "4l Simulating: Time= 2         \n\n");
}

TEST_F(RunControl, RequestLinesAreParsedWithTheirTexts) {
    declareSignals();
    // The three doubles are the values expected in the arrays afterwards, and poll is the expected
    // pollEveryCall.
    struct Case {
        const char* line;
        const char* log;
        double state, parameter, auxiliary;
        int poll;
    };
    // An unknown name still counts as a well-formed command and sets poll to 1, while a bad number
    // or a missing "l" leaves it at 0. The last row holds two malformed commands and so logs two
    // messages.
    const Case cases[] = {
        {"set 5l mx 3\n", "Poke: mx = 3\n\n", -3, 0, 0, 1},
        {"set 6l w 7", "Poke: w = 7\n\n", 0, 0, 7, 1},
        {"set 2l y -0.25", "Poke: y = -0.25\n\n", 0, -0.25, 0, 1},
        {"set 7l Time 1", "Unknown parameter Time\n\n", 0, 0, 0, 1},
        {"set 8l nosuch 1", "Unknown parameter nosuch\n\n", 0, 0, 0, 1},
        {"set 9l x abc", "Incorrectly formatted\n\n", 0, 0, 0, 0},
        {"set 9 x 1", "Incorrectly formatted\n\n", 0, 0, 0, 0},
        {"tscale_=2;realtime_=1", "", 0, 0, 0, 1},
        {"hello", "Incorrectly formatted\n\n", 0, 0, 0, 0},
        {"%s%n;%x", "Incorrectly formatted\n\nIncorrectly formatted\n\n", 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The arrays and the poll flag are shared by all rows and have to be cleared, whereas
        // highestRequest is left to build up for the check after the loop.
        states_[0] = parameters_[0] = auxiliaries_[0] = 0;
        requests().pollEveryCall = 0;
        CapturedLog log;
        kernel::requestLineParser(c.line, &first_, states_, parameters_, auxiliaries_);
        EXPECT_EQ(log.all(), c.log);
        EXPECT_EQ(states_[0], c.state);
        EXPECT_EQ(parameters_[0], c.parameter);
        EXPECT_EQ(auxiliaries_[0], c.auxiliary);
        EXPECT_EQ(requests().pollEveryCall, c.poll);
    }
    // The later 2 does not lower the 6, and the rejected requests 7, 8 and 9 do not raise it.
    EXPECT_EQ(requests().highestRequest, 6u);
    CapturedLog log;
    kernel::requestLineParser("set 1l x 1\n", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(log.all(), "Ignoring message set 1l x 1\n since no vectors\n\n");
}

TEST_F(RunControl, HostileRequestLinesAreNeitherFormatsNorSplitIntoCommands) {
    declareSignals();
    kernel::setRequestCallback(&kernel::requestLineParser);
    // 11 + 2989 + 5 characters make 3005, or 3004 without the line end, the number the log
    // reports.
    const std::string longLine = "set 1l x 1;" + std::string(2989, '%') + "Stop\n";
    ASSERT_EQ(longLine.size(), 3005u);
    const std::string specifiers = "set 2l %s%n%s%n 5\n";
    // The last line has no line end at all; it is counted, not held.
    const std::string endless = "set 3l x 2;" + std::string(999989, ' ');
    writeText("request.", longLine + specifiers + "Stop\n" + endless);
    CapturedLog log;
    // The 1 comes from the separate "Stop" line, which also goes to the parser and is logged there
    // as incorrectly formatted.
    EXPECT_EQ(kernel::checkStopRequest(&first_, states_, parameters_, auxiliaries_), 1);
    // Still zero, so the set commands at the head of both overlong lines were not carried out.
    EXPECT_EQ(states_[0], 0.0);
    EXPECT_EQ(log.all(),
              "Ignoring a request line of 3004 characters (at most 1999 are read)\n"
              "Unknown parameter %s%n%s%n\n\n"
              "Incorrectly formatted\n\n"
              "Ignoring a request line of 1000000 characters (at most 1999 are read)\n");
    EXPECT_FALSE(fs::exists("request.bak"));
}

TEST_F(RunControl, OneLineFilesAreWrittenAndTaken) {
    EXPECT_EQ(kernel::writeOneLineFile("note.", "hello"), 1);
    EXPECT_EQ(readFile("note."), "hello\n");
    char buffer[101];
    // A missing file gives 0 and an empty text, so the buffer is readable either way.
    EXPECT_EQ(kernel::takeOneLineFile("missing.", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    writeText("long.", std::string(150, 'a') + "\nsecond\n");
    // A buffer of 101 takes 100 characters and the closing NUL. The rest of the line and the
    // second line are dropped with the file.
    EXPECT_EQ(kernel::takeOneLineFile("long.", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), std::string(100, 'a'));
    EXPECT_FALSE(fs::exists("long."));
    EXPECT_FALSE(fs::exists("long.bak"));
    char small[4];
    writeText("s.", "abcdef");
    EXPECT_EQ(kernel::takeOneLineFile("s.", small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");
}

}  // namespace
