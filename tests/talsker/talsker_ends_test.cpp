// The program talsker run as a child, on its unlucky roads: a refusal that
// must touch nothing, files that are no files of a folder (devices, pipes),
// writes that fail, and the ways a run ends (a closed pipe, a kill, the
// machine's limits), each leaving status files that tell the truth.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "tests/talsker/talsker_child.h"

namespace {

namespace fs = std::filesystem;
using talskertest::Child;
using talskertest::fileText;
using talskertest::folderFiles;
using talskertest::setValue;
using talskertest::talsker;
using talskertest::writeText;

class Ends : public ::testing::Test {
protected:
    // The beam's input (10 intervals) and the files of one good run.
    void SetUp() override {
        talskertest::beamInput();
        ASSERT_EQ(talsker({}).exit, 0);
        ASSERT_EQ(fileText("success."), "Finished\n\n");
    }
    testsupport::TempDir dir_;
};

// Rows every millisecond of model time, written as fast as the program can.
void endlessRows() {
    setValue("dsin.txt", "StopTime", "1e6");
    setValue("dsin.txt", "nInterval", "1000000000");
}

// Waits until the file has grown past size bytes (at most 10 s).
void waitForGrowth(const char* name, std::uintmax_t size) {
    std::error_code e;
    for (int wait = 0; wait < 2000 && !(fs::file_size(name, e) > size && !e); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Every line ends with its line end and holds the header's three numbers,
// y whole: the beam's for the force of its row (1-based after the header).
void expectWholeLines(const std::string& text, const std::function<double(int)>& force) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time;y;terminal");
    for (int row = 1; std::getline(lines, line); ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + ": " + line);
        ASSERT_EQ(std::count(line.begin(), line.end(), ';'), 2);
        const double y = std::stod(line.substr(line.find(';') + 1));
        const double expected = talskertest::kBeamY * force(row) / 300;
        ASSERT_NEAR(y, expected, 1e-12 * expected);
    }
}

// The force of a row of multiInput's sweep.
double sweepForce(int row) { return 100 + row % 500; }

void multiInput(int runs) {
    std::string in = "F\n";
    for (int k = 1; k <= runs; ++k) in += std::to_string(100 + k % 500) + "\n";
    writeText("multIn.csv", in);
    writeText("multOutHeader.csv", "time;y;terminal\n");
}

TEST_F(Ends, ARefusalForItsFileNamesTouchesNoFileItWasGiven) {
    const std::string input = fileText("dsin.txt");
    struct Case {
        std::vector<std::string> args;
        std::string named;  // the user's file, named like a status file
        std::string text;
        bool logged = false;  // refused after the log was opened
    };
    const Case cases[] = {
        {{"success."}, "success.", "The input file \"success.\" and the status file \"success.\" are the same file."},
        {{"status."}, "status.", "The input file \"status.\" and the status file \"status.\""},
        {{"failure."}, "failure.", "The input file \"failure.\" and the status file \"failure.\""},
        {{"-w", "status."}, "status.", "The log file \"status.\" and the status file \"status.\""},
        {{"dsin.txt", "success."}, "success.", "The status file \"success.\" and the result file \"success.\""},
        {{"-q", "failure."}, "failure.", "illegal option \"q\"", true},
        {{"a", "b", "status."}, "status.", "more than two file names given", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named + " " + c.text);
        writeText(c.named, input);
        // Only the other status files may change.
        std::set<std::string> except = {"child.out", "child.err", "success.", "failure.", "status."};
        except.erase(c.named);
        if (c.logged) except.insert("dslog.txt");
        const auto before = folderFiles(except);
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(folderFiles(except), before);
        EXPECT_EQ(fileText(c.named), input);
        fs::remove(c.named);
    }
}

TEST_F(Ends, DevicesAndPipesAreWrittenAsStreamsAndNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes are made only by root (mknod); this test runs as a user";
    // The null device's numbers, as a node of the test's own folder.
    ASSERT_EQ(mknod("node", S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    writeText("multIn.csv", "F\n300\n");
    writeText("multOutHeader.csv", "time;y;terminal\n");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string text;  // on standard error; empty: none expected
    };
    const std::string refused = "is a device or a pipe, which cannot hold a result: its header is written last.\n";
    const Case cases[] = {
        {{"dsin.txt", "node"}, 2, "The result file \"node\" " + refused},
        {{"dsin.txt", "fifo"}, 2, "The result file \"fifo\" " + refused},
        {{"-m", "-3", "node"}, 0, ""},  // removes the old result, as every sweep does
        {{"-f", "node"}, 0, ""},
        {{"-w", "node"}, 0, ""},
        {{"-t", "dsin.txt", "node"}, 0, ""},
        {{"-l", "dsin.txt", "node"}, 0, ""},
    };
    const auto before = folderFiles(talskertest::kRunStatusFiles);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;  // an empty text is found at 0
        EXPECT_TRUE(fs::is_character_file("node"));
        EXPECT_TRUE(fs::is_fifo("fifo"));
        EXPECT_EQ(fileText(c.exit == 0 ? "success." : "failure."), c.exit == 0 ? "Finished\n\n" : "Failed\n\n");
    }
    // The refused runs removed no old result; the others wrote theirs into the node.
    std::set<std::string> after;
    for (const auto& [name, sum] : folderFiles(talskertest::kRunStatusFiles)) after.insert(name);
    std::set<std::string> expected;
    for (const auto& [name, sum] : before) expected.insert(name);
    EXPECT_EQ(after, expected);
}

TEST_F(Ends, AFileThatTakesNoByteFailsTheRun) {
    multiInput(3);
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"-w", "/dev/full"}, "The log file \"/dev/full\" could not be written whole: No space left on device.\nThe run "
                              "counts as failed.\n"},
        {{"-m", "-3", "/dev/full"}, "The multi-simulation output file \"/dev/full\" could not take its header line: No "
                                    "space left on device.\nThe multi-simulation ends as failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, 2) << r.out;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_EQ(fileText("status."), "Failed\n\n");
        EXPECT_FALSE(fs::exists("success."));
    }
}

TEST_F(Ends, AFullFileSystemFailsTheLogAndTheSweepAndKeepsWholeRows) {
    // The log of a run on a full disk.
    setValue("dsin.txt", "lres", "0");
    Child r;
    if (!talskertest::runInSmallFileSystem("-f nolog", "dd if=/dev/zero of=fill bs=4096 2>/dev/null; true", r))
        GTEST_SKIP() << "no small file system here: " << fileText("small.log");
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("The log file \"dslog.txt\" could not be written whole: No space left on device.\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists("after/success."));

    // A sweep that fills the disk: its output keeps its whole rows and the run fails.
    fs::remove_all("after");
    fs::remove("exit");
    multiInput(20000);
    ASSERT_TRUE(talskertest::runInSmallFileSystem(
        "-m -w nolog -f nolog",
        "cp ../multIn.csv ../multOutHeader.csv . && { dd if=/dev/zero of=fill bs=4096 2>/dev/null; "
        "truncate -s -163840 fill; }",
        r));
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("The multi-simulation output file \"multOut.csv\" could not take row "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("No space left on device.\nThe file is cut back to its whole lines. The multi-simulation "
                         "ends as failed.\n"),
              std::string::npos)
        << r.err;
    expectWholeLines(fileText("after/multOut.csv"), sweepForce);
    EXPECT_EQ(fileText("after/failure."), "Failed\n\n");
    EXPECT_FALSE(fs::exists("after/success."));
}

// Starts talsker with its standard output on the write end of a pipe,
// whose read end (the child's is closed) the caller gets.
pid_t startIntoPipe(const std::vector<std::string>& args, int& readEnd) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    const pid_t pid = talskertest::startTalsker(args, {}, p[1]);
    close(p[1]);
    readEnd = p[0];
    return pid;
}

TEST_F(Ends, AClosedPipeEndsTheSweepAsFailed) {
    multiInput(10000);
    int readEnd = -1;
    const pid_t pid = startIntoPipe({"-m", "-3", "#1"}, readEnd);
    ASSERT_GT(pid, 0);
    // As `head -2` does: two lines, then the reader is gone.
    char c = 0;
    for (int lines = 0; lines < 2 && read(readEnd, &c, 1) == 1;)
        if (c == '\n') ++lines;
    close(readEnd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(fileText("child.err").find("terminated since signal 13 raised.\n"), std::string::npos)
        << fileText("child.err");
    EXPECT_NE(fileText("dslog.txt").find("terminated since signal 13 raised.\n"), std::string::npos);
    EXPECT_EQ(fileText("failure."), "Failed\n\n");
    EXPECT_EQ(fileText("status."), "Failed\n\n");
}

TEST_F(Ends, AKilledRunLeavesNoEarlierEndStatus) {
    endlessRows();
    const pid_t pid = talskertest::startTalsker({"-f", "nolog"});
    ASSERT_GT(pid, 0);
    waitForGrowth("dsres.mat", 4096);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists("success."));
    EXPECT_FALSE(fs::exists("failure."));
    EXPECT_EQ(fileText("status.").rfind("Simulating: Time= ", 0), 0u) << fileText("status.");
}

TEST_F(Ends, ASignalDuringASweepLeavesItsWholeRows) {
    multiInput(2);
    endlessRows();
    for (const char* option : {"-m", "-M"}) {
        SCOPED_TRACE(option);
        const pid_t pid = talskertest::startTalsker({option, "-R", "-f", "nolog"});
        ASSERT_GT(pid, 0);
        waitForGrowth("multOut.csv", 100000);
        kill(pid, SIGTERM);
        const Child r = talskertest::waitTalsker(pid);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("terminated since signal 15 raised"), std::string::npos) << r.err;
        // One run, a row per output point: the first row's force throughout.
        expectWholeLines(fileText("multOut.csv"), [](int) { return sweepForce(1); });
        fs::remove("multOut.csv");
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
    }
}

TEST_F(Ends, ASignalAfterTheLogIsClosedIsStillSaid) {
    // The -c command runs after everything else: the log is closed by then.
    fs::remove("success.");
    const pid_t pid = talskertest::startTalsker({"-c", "sleep 3"});
    ASSERT_GT(pid, 0);
    for (int wait = 0; wait < 2000 && !fs::exists("success."); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGTERM);
    const Child r = talskertest::waitTalsker(pid);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("terminated since signal 15 raised"), std::string::npos) << r.err;
    // No temporary file of a replacement is left behind.
    for (const auto& [name, sum] : folderFiles())
        EXPECT_EQ(name.find(".new"), std::string::npos) << name;
}

TEST_F(Ends, LimitsOfTheMachineARunStaysUnderDoNotEndIt) {
    // A file-size limit below the spare space: the run is far below it.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 100 * 1024;  // `ulimit -f 100`
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = talskertest::startTalsker({});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    Child r = talskertest::waitTalsker(pid);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(fileText("success."), "Finished\n\n");

    // A final-states name of 254 bytes, legal in the folder: its new file beside it is short.
    const std::string name(254, 'f');
    r = talsker({"-f", name});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(fileText(name).find("Final state generated by Talsker"), std::string::npos);
}

// Makes the current folder refuse new files and removals, while its files
// stay writable; false where that cannot be done here.
bool lockFolder(bool lock) {
    if (geteuid() == 0) return std::system(lock ? "chattr +i . 2>/dev/null" : "chattr -i . 2>/dev/null") == 0;
    std::error_code e;
    fs::permissions(".", lock ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all, e);
    return !e;
}

TEST_F(Ends, AFolderThatTakesNoNewFileStillGetsTheTruthInItsStatusFiles) {
    if (!lockFolder(true)) GTEST_SKIP() << "this folder cannot be made to refuse new files (chattr +i as root)";
    const Child r = talsker({"none.txt"});
    ASSERT_TRUE(lockFolder(false));
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(fileText("status."), "Failed\n\n");
    // The earlier run's "success." cannot go: it tells the failure too.
    EXPECT_EQ(fileText("success."), "Failed\n\n");
    EXPECT_NE(r.err.find("The status file \"failure.\" could not be written: "), std::string::npos) << r.err;
}

TEST_F(Ends, GeneratingOverAnEditedInputKeepsTheEdits) {
    const std::string edited = fileText("dsin.txt");
    Child r = talsker({"-i"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("... \"dsin.txt\" differed from the generated file: the earlier one is kept as "
                         "\"dsin.txt.old\".\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(fileText("dsin.txt.old"), edited);
    const std::string generated = fileText("dsin.txt");
    // The same file again: nothing to keep.
    std::set<std::string> changing = talskertest::kRunStatusFiles;
    changing.insert("dslog.txt");
    const auto before = folderFiles(changing);
    EXPECT_EQ(talsker({"-i"}).exit, 0);
    EXPECT_EQ(folderFiles(changing), before);
    // A second edit goes beside the first.
    writeText("dsin.txt", generated + "\n");
    EXPECT_EQ(talsker({"-i"}).exit, 0);
    EXPECT_EQ(fileText("dsin.txt.old.2"), generated + "\n");
    EXPECT_EQ(fileText("dsin.txt.old"), edited);
    EXPECT_EQ(fileText("dsin.txt"), generated);
}

TEST_F(Ends, MultiSimulationDescriptorOneUnderMinusMIsRefused) {
    multiInput(2);
    const auto before = folderFiles(talskertest::kRunStatusFiles);
    const Child r = talsker({"-M", "-3", "#1"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("The multi-simulation file \"#1\" is standard output, which -M sends to the null device.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(folderFiles(talskertest::kRunStatusFiles), before);
}

}  // namespace
