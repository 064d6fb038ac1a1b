/*
 * Exercises the Ctrl-C console, the report of fatal signals, and two printed reports, the
 * nonlinear solver summary and the block profile. A console test calls the signal handler directly
 * at a chosen fake time, queues the command lines, polls, and then compares the return value and
 * the captured log. The clock, the queued lines and the report data sit in function-local statics,
 * because the kernel reaches them through plain function pointers that cannot carry a fixture.
 * Paths that end the process run inside death tests, so only the child exits and the parent checks
 * its exit code, error output and files.
 */
#include "kernel/run/console.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/files/diagnostics.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using testsupport::CapturedLog;

// The injected timer (seconds) and the console lines to come.
double& fakeNow() {
    static double t = 0;
    return t;
}
double fakeTimer() { return fakeNow(); }

std::deque<std::string>& lines() {
    static std::deque<std::string> l;
    return l;
}
// Stands in for terminal input. An empty queue returns false, which the console takes as end of
// input, so a script that runs out ends the process instead of hanging the test.
bool scriptedReader(char* buffer, std::size_t size) {
    if (lines().empty()) return false;
    std::snprintf(buffer, size, "%s", lines().front().c_str());
    lines().pop_front();
    return true;
}

// The clock must be set before the handler runs, since the handler is judged by the time of the
// press. No signal is raised: the handler is called as an ordinary function and has finished when
// this returns.
void press(double at) {
    fakeNow() = at;
    kernel::dsCtrlCHandler(SIGINT);
}

// Passing a null new action makes sigaction only query, so looking at the handler does not change
// it.
void (*currentSigint())(int) {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

class ConsoleTest : public testsupport::FreshKernelState {
protected:
    // The SIGINT action is saved before any kernel console call here, so that TearDown can give
    // the test runner its own handler back. The queue and clock are statics that outlive a test
    // and have to be cleared by hand.
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        sigaction(SIGINT, nullptr, &savedSigint_);
        kernel::resetCtrlCState();
        kernel::setConsoleTimer(&fakeTimer);
        kernel::setConsoleLineReader(&scriptedReader);
        lines().clear();
        fakeNow() = 100;
        iw.assign(kernel::kIntegerWorkLength, 0);
        // The kernel keeps a pointer into iw, so iw must not be resized after this. Flags switched
        // by console commands then show up through flags().
        kernel::setModelViews(nullptr, iw.data() + kernel::kRunFlagsOffset);
        state().output.programName = "simulator";
        state().consolePoll = &kernel::detail::pollConsole;
    }
    // The saved SIGINT action goes back only after the kernel has reset its own Ctrl-C state, so
    // nothing done by that reset can override it.
    void TearDown() override {
        kernel::setConsoleTimer(nullptr);
        kernel::setConsoleLineReader(nullptr);
        kernel::resetCtrlCState();
        sigaction(SIGINT, &savedSigint_, nullptr);
        FreshKernelState::TearDown();
    }
    int* flags() { return iw.data() + kernel::kRunFlagsOffset; }

    std::vector<int> iw;

private:
    struct sigaction savedSigint_ {};
};

// Drives one flag, bit 0x2, of a word. Only that bit may change: "e=0" on 0x3 leaves 0x1. A bare
// name or an unknown value such as "maybe" changes nothing and reports the present state. "reset"
// also leaves the word alone, but returns 1 so that the caller can do the actual resetting.
TEST_F(ConsoleTest, LogFlagCommands) {
    struct Case {
        const char* text;
        int before;
        int after;
        int result;
        const char* output;
    };
    const char* label = "Write event status";
    const Case cases[] = {
        {"event true", 0, 0x2, 0, "Write event status =  true\n"},
        {"e = 1", 0, 0x2, 0, "Write event status =  true\n"},
        {"e=0", 0x3, 0x1, 0, "Write event status = false\n"},
        {"event false", 0x2, 0, 0, "Write event status = false\n"},
        {"e reset", 0x2, 0x2, 1, "Write event status was reset\n"},
        {"event", 0x2, 0x2, 0, "Write event status =  true\n"},
        {"e maybe", 0, 0, 0, "Write event status = false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CapturedLog log;
        int word = c.before;
        EXPECT_EQ(kernel::dsLogFlagCommand(c.text, &word, 0x2, label), c.result);
        EXPECT_EQ(word, c.after);
        EXPECT_EQ(log.all(), c.output);
    }
}

// The first argument -1 means the poll comes from outside the nonlinear solver, which is why no
// solver text may appear. A single press gives the hint without opening the prompt.
TEST_F(ConsoleTest, OnePressReportsAndTheRunGoesOn) {
    press(100);
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    const std::string out = log.all();
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(out.rfind("\n\n", 0), 0u);
    EXPECT_NE(out.find("Press CTRL-C twice to interrupt talsker.exe\n\n"), std::string::npos);
    EXPECT_EQ(out.find("Enter command"), std::string::npos);
    EXPECT_EQ(out.find("In non-linear solver"), std::string::npos);
    // Nothing pending any more: the next poll is silent.
    log.entries.clear();
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(log.all(), "");
}

// Two presses open the console if they are close together, or if no poll has dealt with the first
// one yet. The second case is 3 s apart and still counts as a double press for that reason.
TEST_F(ConsoleTest, PressesOpenTheConsole) {
    struct Case {
        const char* name;
        double first;
        double second;
    };
    const Case cases[] = {
        {"within 2 s", 100, 101.5},
        {"3 s apart with no poll between", 100, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case left behind, so that each case counts its own two presses.
        kernel::resetCtrlCState();
        press(c.first);
        press(c.second);
        // "x" is no command and must bring the prompt back, and "c" then leaves the console.
        // Without the "c" the reader would report end of input, and that ends the process.
        lines() = {"x", "c"};
        CapturedLog log;
        EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
        const std::string out = log.all();
        // Two prompts: the unknown command asks again.
        const std::string prompt = "Enter command: continue(c), quit(q),\n";
        const auto first = out.find(prompt);
        ASSERT_NE(first, std::string::npos) << out;
        EXPECT_NE(out.find(prompt, first + 1), std::string::npos);
        EXPECT_EQ(out.find("Press CTRL-C twice"), std::string::npos);
        EXPECT_TRUE(lines().empty());
        // "continue" leaves SIGINT with the fatal handler until the next poll.
        EXPECT_EQ(currentSigint(), &kernel::dsFatalSignalHandler);
        // This poll finds no press pending; its job here is to put the Ctrl-C handler back in
        // place.
        EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(currentSigint(), &kernel::dsCtrlCHandler);
    }
}

// The poll at 100 uses up the first press, so the one at 105 stands alone: 5 s is beyond the 2 s
// limit, and the hint comes again instead of the prompt.
TEST_F(ConsoleTest, TwoSeparatedPressesWithAPollBetweenOnlyReport) {
    press(100);
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    press(105);  // more than 2 s after the last press
    log.entries.clear();
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    EXPECT_NE(log.all().find("Press CTRL-C twice"), std::string::npos);
}

// A poll from inside the solver passes the evaluation count, 7, and the two current values. Only
// then does the prompt offer "s", and the return value 1 tells the solver to stop, where "c" gives
// 0.
TEST_F(ConsoleTest, StopInsideTheNonlinearSolver) {
    press(100);
    press(100.5);
    lines() = {"s"};
    const double x[2] = {1.5, -2};
    const char* names[2] = {"a", "b"};
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(7, 2, x, names), 1);
    const std::string out = log.all();
    EXPECT_NE(out.find("In non-linear solver after 7 function evaluations:\n"), std::string::npos);
    // Without the solvers' printer registered, the values as one vector line.
    EXPECT_NE(out.find(" = {1.5, -2}"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter command: continue(c), quit(q), stop non-linear with diagnostics(s),\n"),
              std::string::npos);
}

TEST_F(ConsoleTest, LogCommandsOfTheConsoleSwitchTheRunFlags) {
    press(100);
    press(100.5);
    lines() = {"log norm true", "ls 1", "lo event on", "lz", "c"};
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    // Equality, not a bit test: "log norm true" set its flag and "lo event on" added nothing to
    // the word, because "on" is not accepted as true. "ls 1" acts on a separate word, checked
    // next.
    EXPECT_EQ(flags()[kernel::runflag::kFlagsWord], kernel::kFlagDominatingComponent);
    EXPECT_EQ(flags()[kernel::runflag::kSingular], 0x1);
    const std::string out = log.all();
    EXPECT_NE(out.find("Write dominating component in norm =  true\n"), std::string::npos);
    EXPECT_NE(out.find("Allow inconsistent singular systems =  true\n"), std::string::npos);
    EXPECT_NE(out.find("Write event status = false\n"), std::string::npos);
    EXPECT_NE(out.find("How to use: log event true, log norm false, and log norm reset\n"),
              std::string::npos);
}

// "reset" clears the collected counts but keeps the flag, so logging goes on from zero. The
// counters start nonzero, otherwise the check would pass without any reset.
TEST_F(ConsoleTest, NormResetClearsTheDiagnosticsCounters) {
    state().diagnostics.counters.assign(2, kernel::DiagnosticsCounter{3, 4, 5});
    state().diagnostics.n = 2;
    flags()[kernel::runflag::kFlagsWord] = kernel::kFlagDominatingComponent;
    press(100);
    press(100.5);
    lines() = {"ln reset", "c"};
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    EXPECT_NE(log.all().find("Write dominating component in norm was reset\n"), std::string::npos);
    EXPECT_EQ(flags()[kernel::runflag::kFlagsWord], kernel::kFlagDominatingComponent);
    for (const auto& c : state().diagnostics.counters) {
        EXPECT_EQ(c.limitStepsize, 0);
        EXPECT_EQ(c.dominateError, 0);
    }
}

// A buffer of 100 takes 99 characters and the terminator. The other 21 "x" and the "q" must be
// thrown away up to the newline; if they came back as the next line, the tail of an overlong line
// could run as a command. A line that fits keeps its newline.
TEST_F(ConsoleTest, LongLinesAreCutAndTheirRestDiscarded) {
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs((std::string(120, 'x') + "q\nc\n").c_str(), in);
    // A stream used for both writing and reading needs repositioning between the two.
    std::rewind(in);
    char buffer[100];
    ASSERT_TRUE(kernel::readConsoleLine(in, buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), std::string(99, 'x'));
    ASSERT_TRUE(kernel::readConsoleLine(in, buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), "c\n");
    EXPECT_FALSE(kernel::readConsoleLine(in, buffer, sizeof buffer));
    std::fclose(in);
}

// With no poll function set, even a double press is ignored. No lines are queued, so a console
// that opened by mistake would meet end of input and end the process.
TEST_F(ConsoleTest, WithoutTheConsoleFlagNothingHappens) {
    state().consolePoll = nullptr;
    press(100);
    press(100.5);
    CapturedLog log;
    EXPECT_EQ(kernel::dsConsolePoll(-1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kernel::dsConsolePollIfPending(3, 0, nullptr, nullptr), 0);
    EXPECT_EQ(log.all(), "");
}

// A run in co-simulation mode leaves the host's SIGINT handler alone, even
// with presses pending.
void hostHandler(int) {}
// Reports success and touches nothing else, which is enough for the start and event calls below to
// run without a real model.
void emptyModel(int*, int*, double*, double*, double*, double*, double*, int*, int*, double*,
                double*, double*, double*, double*, int*, void*, int* ierr) {
    *ierr = 0;
}

TEST_F(ConsoleTest, AHostsSigintHandlerSurvivesACoSimulationRun) {
    kernel::resetKernelState(1);
    struct sigaction host {};
    host.sa_handler = &hostHandler;
    sigemptyset(&host.sa_mask);
    // The host's handler is in place before the model starts, so a kernel that installed its own
    // during start, event or poll would be caught by the last check.
    ASSERT_EQ(sigaction(SIGINT, &host, nullptr), 0);
    kernel::ModelEntryTable table;
    table.version = 12;
    table.dsblockCall = &emptyModel;
    kernel::installModelEntryTable(table);
    std::vector<double> rw(1 + 5, 0.0);
    std::vector<int> work(kernel::kIntegerWorkLength, 0);
    work[0] = 1;
    // The views and the calls below refer to the same two arrays, the views from an offset and the
    // calls from the beginning. Both arrays must stay alive and unresized during the loop.
    kernel::setModelViews(rw.data() + 1, work.data() + kernel::kRunFlagsOffset);
    press(100);
    press(100.5);
    double t = 0, x[1] = {0}, xd[1] = {0}, u[1] = {0}, dp[1] = {0}, tevent[2] = {0, 0};
    int ierr = 0, info = 0, request[3] = {0, 0, 0};
    for (int step = 0; step < 3; ++step) {
        kernel::modelStart(&t, x, xd, u, dp, nullptr, nullptr, tevent, nullptr, nullptr, rw.data(),
                           work.data(), nullptr, &ierr);
        kernel::modelEvent(request, nullptr, &t, x, xd, u, dp, nullptr, nullptr, nullptr, nullptr,
                           tevent, nullptr, nullptr, nullptr, &info, rw.data(), work.data(),
                           nullptr, &ierr);
        EXPECT_EQ(kernel::dsConsolePollIfPending(1, 0, nullptr, nullptr), 0);
    }
    EXPECT_EQ(currentSigint(), &hostHandler);
}

// ---- The fatal path ends the process: death tests in a temporary directory.

class FatalSignalTest : public ConsoleTest {
protected:
    // The "fast" style forks and goes straight on in the child, which therefore inherits the state
    // prepared by the fixture. Changes the child makes in memory never reach the parent, but files
    // it writes do.
    void SetUp() override {
        ConsoleTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    // Routes the information texts to standard error, where the death test looks.
    static void toStderr() {
        kernel::currentKernelState().views.logCallback = nullptr;
        kernel::currentKernelState().output.outputStream = stderr;
        kernel::currentKernelState().output.errorStream = stderr;
    }
    testsupport::TempDir dir;
};

TEST_F(FatalSignalTest, SignalTextsAndStatusFiles) {
    struct Case {
        const char* name;
        int sig;
        const char* text;  // a regular expression of the report
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM,
         "simulator terminated since signal 15 raised \\(= SIGTERM; kill <process-ID>\\)\\."},
        {"SIGSEGV", SIGSEGV,
         "signal 11 raised \\(= SIGSEGV; illegal storage access\\)\\.\nIf you want to figure out"
         ".*\"dbx simulator\"\\)\\."},
        {"another signal", SIGABRT, "simulator terminated since signal 6 raised\\.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case would satisfy the checks below even if this signal wrote
        // none.
        std::remove("failure.");
        std::remove("status.");
        // The handler is called directly and must leave through a normal exit with code 2; a child
        // killed by a signal would not match ExitedWithCode.
        EXPECT_EXIT(
            {
                toStderr();
                kernel::dsFatalSignalHandler(c.sig);
            },
            ::testing::ExitedWithCode(2), c.text);
        EXPECT_EQ(testsupport::readFile(dir.path() / "failure."), "Failed\n\n");
        EXPECT_EQ(testsupport::readFile(dir.path() / "status."), "Failed\n\n");
    }
}

// A program name of 2000 characters makes the usual report too long. The fallback is a fixed line
// that uses neither that name nor the signal number.
TEST_F(FatalSignalTest, ATextThatDoesNotFitTakesTheFallback) {
    state().output.programName = std::string(2000, 'p');
    EXPECT_EXIT(
        {
            toStderr();
            kernel::dsFatalSignalHandler(SIGTERM);
        },
        ::testing::ExitedWithCode(2), "\ntalsker terminated since a signal was raised\\.\n");
}

// Presses at 100 to 104 with no poll in between: the handler itself must end the process, so a run
// that never reaches a poll can still be interrupted.
TEST_F(FatalSignalTest, FivePressesWithoutAPollEndTheProcess) {
    EXPECT_EXIT(
        {
            toStderr();
            for (int i = 0; i < 5; ++i) press(100 + i);
        },
        ::testing::ExitedWithCode(2), "signal 2 raised \\(= SIGINT; <CTRL> C\\)\\.");
    EXPECT_EQ(testsupport::readFile(dir.path() / "failure."), "Failed\n\n");
}

// The empty script is end of input. "s" is not offered outside the solver, and as nothing follows
// it in the script, the process ends whether it is refused or obeyed. The queue is filled in the
// child, so the parent's stays empty.
TEST_F(FatalSignalTest, QuitEndOfInputAndStopOutsideTheSolverEndTheProcess) {
    const std::vector<std::deque<std::string>> scripts = {{"q"}, {}, {"s"}};
    for (const auto& script : scripts) {
        EXPECT_EXIT(
            {
                toStderr();
                press(100);
                press(100.5);
                lines() = script;
                (void)kernel::dsConsolePoll(-1, 0, nullptr, nullptr);
            },
            ::testing::ExitedWithCode(2), "signal 2 raised");
    }
}

// ---- The two reports.

struct Statistics {
    int m = 0;
    std::vector<int> residues, jacobians, calls;
    int timers = 0;
};
Statistics& statistics() {
    static Statistics s;
    return s;
}
// Hands out pointers into the static vectors; they hold only until statistics() is next assigned.
void statisticsService(int* m, const int** a, const int** b, const int** c, int* timers) {
    Statistics& s = statistics();
    *m = s.m;
    *a = s.residues.data();
    *b = s.jacobians.data();
    *c = s.calls.data();
    *timers = s.timers;
}

class ReportTest : public ConsoleTest {
protected:
    // The base SetUp resets the model services, so the counter service has to be installed after
    // it. Changing one entry of a copy keeps the other stubs.
    void SetUp() override {
        ConsoleTest::SetUp();
        kernel::ModelServices services = kernel::modelServices();
        services.modelNonlinearCounters = &statisticsService;
        kernel::installModelServices(services);
    }
    void TearDown() override {
        teststub::resetModelServices();
        ConsoleTest::TearDown();
    }
    // Replaces the tags of the previous case completely and keeps both counts equal to the number
    // of names.
    void tags(const std::vector<std::string>& names) {
        auto& d = state().diagnostics;
        d.tagNames.assign(names.size(), std::nullopt);
        for (std::size_t i = 0; i < names.size(); ++i) d.tagNames[i] = names[i];
        d.tagCount = static_cast<int>(names.size());
        d.tagsRegistered = static_cast<int>(names.size());
    }
};

// A negative Jacobian count is added to the residues to give the iterations and is itself printed
// as 0: 12 and -3 give 9 iterations. With a count of 5 the iterations equal the residues. Columns
// grow with their widest entry but never get narrower than the heading. The last three cases print
// nothing, as there are no systems, no tags, or unequal numbers of them.
TEST_F(ReportTest, NonlinearSummaryColumns) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        Statistics stats;
        std::string expected;
    };
    const std::string noTimers =
        "To also log used CPU-times enable the translation setting GenerateBlockTimers.\n";
    const std::string head = "\nNonlinear solver summary, accumulated amounts:\n";
    const std::vector<Case> cases = {
        {"least widths", {"loop1"}, {1, {12}, {-3}, {4}, 0},
         head + " Tag  , Calls, Residues, Iterations, Jacobians\n" +
             " loop1:     4,       12,          9,         0\n" + noTimers + "\n"},
        {"wide numbers, timers present", {"ab", "cd"}, {2, {1234567890, 1}, {5, 2}, {123456, 1}, 1},
         head + " Tag ,  Calls,   Residues, Iterations, Jacobians\n" +
             " ab  : 123456, 1234567890, 1234567890,         5\n" +
             " cd  :      1,          1,          1,         2\n" + "\n"},
        {"a tag is cut at 100", {std::string(120, 't')}, {1, {1}, {1}, {1}, 1},
         head + " Tag" + std::string(97, ' ') + ", Calls, Residues, Iterations, Jacobians\n" +
             " " + std::string(100, 't') + ":     1,        1,          1,         1\n" + "\n"},
        {"systems differ from the tags", {"a", "b"}, {1, {1}, {1}, {1}, 1}, ""},
        {"no systems", {"a"}, {0, {}, {}, {}, 0}, ""},
        {"no tags", {}, {1, {1}, {1}, {1}, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tags(c.tags);
        statistics() = c.stats;
        CapturedLog log;
        kernel::dsPrintNonlinearSummary();
        EXPECT_EQ(log.all(), c.expected);
    }
}

std::vector<kernel::ModelProfilingRecord>& profile() {
    static std::vector<kernel::ModelProfilingRecord> p;
    return p;
}
// The returned pointer is valid until profile() is assigned again, so the test fills it before
// printing.
kernel::ModelProfilingRecord* profilingRecords(model::ModelInstance*, int* count) {
    *count = static_cast<int>(profile().size());
    return profile().data();
}

// The overhead per call is the smallest minimum among the called blocks, 1 us. blockA has 2 calls,
// maximum 3, minimum 1 and total 5 us: the total becomes 5 - 2*1 = 3, the mean 1.50, and the range
// 0.00 to 2.00. The uncalled block must not count, or its zero minimum would make the overhead 0.
// It gets no row and does not widen the name column, yet keeps its index, so "b" is block 2.
TEST_F(ReportTest, BlockProfileSubtractsTheOverhead) {
    kernel::ModelEntryTable table;
    table.version = 12;
    table.profilingRecords = &profilingRecords;
    kernel::installModelEntryTable(table);
    profile() = {{2, 3e-6, 1e-6, 5e-6, "blockA"},
                 {0, 0, 0, 0, "an uncalled block with a long name"},
                 {1, 4e-6, 2e-6, 4e-6, "b"}};
    CapturedLog log;
    kernel::dsPrintBlockProfile();
    EXPECT_EQ(log.all(),
              "\nProfiling information for the blocks.\n"
              "Estimated overhead per call        1.00[us] total        0.000[s]\n"
              "the estimated overhead has been subtracted below.\n"
              "Name of block , Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),   "
              "Called\n"
              "blockA        :     0,        0.000,        1.50 (       0.00 to        2.00),        2\n"
              "b             :     2,        0.000,        3.00 (       1.00 to        3.00),        1\n");

    // No block called: nothing at all.
    profile() = {{0, 0, 0, 0, "blockA"}};
    log.entries.clear();
    kernel::dsPrintBlockProfile();
    EXPECT_EQ(log.all(), "");
}

}  // namespace
