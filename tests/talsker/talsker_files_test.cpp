// The program talsker run as a child: the files of the folder it must never
// lose (two roles on one file, a mistyped input, a help request), the status
// files that tell one story, and a requested stop.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "matfiles/amat.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"
#include "tests/talsker/talsker_child.h"

namespace {

using talskertest::Child;
using talskertest::fileText;
using talskertest::folderFiles;
using talskertest::kRunStatusFiles;
using talskertest::runInSmallFileSystem;
using talskertest::setValue;
using talskertest::talsker;
using talskertest::writeText;

class KeptFiles : public ::testing::Test {
protected:
    // The beam's input and the files of one good run: dsres.mat, dsfinal.txt, dslog.txt.
    void SetUp() override {
        talskertest::beamInput();
        ASSERT_EQ(talsker({}).exit, 0);
        ASSERT_TRUE(std::filesystem::exists("dsres.mat"));
    }
    testsupport::TempDir dir_;
};

TEST_F(KeptFiles, TwoRolesOnOneFileAreRefusedBeforeAnythingIsTouched) {
    // -t writes dsres.txt; with lform 0 it is the result a run from it would write.
    setValue("dsin.txt", "lform", "0");
    ASSERT_EQ(talsker({"-t", "dsin.txt", "trim.txt"}).exit, 0);
    std::filesystem::rename("trim.txt", "dsres.txt");
    setValue("dsin.txt", "lform", "1");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"-s", "dsin.txt", "dsin.txt"}, "The input file \"dsin.txt\" and the result file \"dsin.txt\""},
        {{"-s", "dsin.txt", "./dsin.txt"}, "The input file \"dsin.txt\" and the result file \"./dsin.txt\""},
        {{"-w", "dsin.txt"}, "The input file \"dsin.txt\" and the log file \"dsin.txt\""},
        {{"dsin.txt", "dsfinal.txt"}, "The final-states file \"dsfinal.txt\" and the result file \"dsfinal.txt\""},
        {{"-f", "dsin.txt"}, "The input file \"dsin.txt\" and the final-states file \"dsin.txt\""},
        {{"dsfinal.txt", "next.mat"}, "The input file \"dsfinal.txt\" and the final-states file \"dsfinal.txt\""},
        {{"-w", "dsres.mat"}, "The log file \"dsres.mat\" and the result file \"dsres.mat\""},
        {{"-l", "-w", "dslin.txt"}, "The log file \"dslin.txt\" and the linearization file \"dslin.txt\""},
        {{"-i", "-w", "dsin.txt"}, "The generated input file \"dsin.txt\" and the log file \"dsin.txt\""},
        {{"-m", "-1", "dsin.txt"}, "The input file \"dsin.txt\" and the multi-simulation input file \"dsin.txt\""},
        {{"-m", "-3", "./multIn.csv"},
         "The multi-simulation input file \"multIn.csv\" and the multi-simulation output file \"./multIn.csv\""},
        // Neither exists: the same path once normalized.
        {{"-w", "new.txt", "dsin.txt", "sub/../new.txt"},
         "The log file \"new.txt\" and the result file \"sub/../new.txt\""},
        // Known once the input is read: its lform makes dsres.txt the result.
        {{"dsres.txt"}, "The input file \"dsres.txt\" and the result file \"dsres.txt\""},
    };
    std::filesystem::create_directory("sub");
    writeText("multIn.csv", "F\n300\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The refusal after reading the input has its log; every other leaves the folder as it was.
        std::set<std::string> except = kRunStatusFiles;
        if (c.args.front() == "dsres.txt") except.insert("dslog.txt");
        const auto before = folderFiles(except);
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.text + " are the same file.\nGive each its own name; no file was read, written or "
                                      "deleted.\n"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(folderFiles(except), before);
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_FALSE(std::filesystem::exists("success."));
    }
}

TEST_F(KeptFiles, OldResultsStayUntilTheInputIsRead) {
    const std::set<std::string> changing = {"success.", "failure.", "status.", "child.out", "child.err", "dslog.txt"};
    const auto before = folderFiles(changing);
    for (const char* input : {"dsin.tx", "broken.txt"}) {
        SCOPED_TRACE(input);
        if (std::string(input) == "broken.txt") writeText("broken.txt", fileText("dsin.txt").substr(0, 300));
        const auto files = folderFiles(changing);
        const Child r = talsker({input});
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(folderFiles(changing), files);
        EXPECT_NE(fileText("dslog.txt").find(input), std::string::npos);
    }
    EXPECT_TRUE(before.count("dsres.mat") == 1 && folderFiles().count("dsres.mat") == 1);

    // A help request, or the examples, leave every file as it was.
    const auto all = folderFiles({"child.out", "child.err"});
    for (const char* option : {"-h", "-e"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(talsker({option, "-w", "dslog.txt"}).exit, 0);
        EXPECT_EQ(folderFiles({"child.out", "child.err"}), all);
    }
}

TEST_F(KeptFiles, SuccessAndFailureExcludeEachOther) {
    EXPECT_EQ(fileText("success."), "Finished\n\n");
    EXPECT_EQ(talsker({"none.txt"}).exit, 2);
    EXPECT_EQ(fileText("failure."), "Failed\n\n");
    EXPECT_FALSE(std::filesystem::exists("success."));
    EXPECT_EQ(talsker({}).exit, 0);
    EXPECT_EQ(fileText("success."), "Finished\n\n");
    EXPECT_FALSE(std::filesystem::exists("failure."));
}

TEST_F(KeptFiles, AFileThatCannotBeWrittenFailsTheRunAndLeavesNoPartOfIt) {
    std::filesystem::create_directory("folder");
    writeText("locked.txt", "kept\n");
    std::filesystem::permissions("locked.txt", std::filesystem::perms::owner_read);
    std::filesystem::permissions("dsfinal.txt", std::filesystem::perms::owner_read);
    struct Case {
        std::vector<std::string> args;
        std::string text;
        bool runs;  // the run goes on to its end (a new result and log)
    };
    const Case cases[] = {
        {{"-f", "folder"}, "The final states could not be stored on \"folder\": Is a directory.\n", true},
        {{"-f", "none/final.txt"}, "The final states could not be stored on \"none/final.txt\": No such file", true},
        {{}, "The final states could not be stored on \"dsfinal.txt\": the file is read-only.\n", true},
        {{"-w", "folder"}, "The log file \"folder\" cannot be written: Is a directory.\nThe run is not started.\n",
         false},
        {{"-w", "none/log.txt"}, "The log file \"none/log.txt\" cannot be written: No such file", false},
        {{"-w", "locked.txt"}, "The log file \"locked.txt\" cannot be written: the file is read-only.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::set<std::string> except = kRunStatusFiles;
        if (c.runs) except.insert({"dsres.mat", "dslog.txt"});
        const auto before = folderFiles(except);
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(folderFiles(except), before);
        EXPECT_TRUE(std::filesystem::is_empty("folder"));
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_EQ(fileText("status."), "Failed\n\n");
        EXPECT_FALSE(std::filesystem::exists("success."));
    }
}

TEST_F(KeptFiles, StatusFilesReplaceALinkAndRefuseOneToAFileOfTheRun) {
    writeText("other.txt", "another program's file\n");
    const std::string input = fileText("dsin.txt");
    // A link to a file that is no other role of the run is replaced.
    std::filesystem::remove("status.");
    std::filesystem::create_symlink("other.txt", "status.");
    std::filesystem::create_symlink("other.txt", "failure.");
    ASSERT_EQ(talsker({}).exit, 0);
    EXPECT_EQ(fileText("other.txt"), "another program's file\n");
    EXPECT_FALSE(std::filesystem::is_symlink("status."));
    EXPECT_EQ(fileText("status."), "Finished\n\n");
    EXPECT_FALSE(std::filesystem::exists("failure."));
    // A link to the input is refused like any two roles on one file.
    for (const char* name : {"success.", "status."}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(name);
        std::filesystem::create_symlink("dsin.txt", name);
        const Child r = talsker({});
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("The input file \"dsin.txt\" and the status file \"" + std::string(name) +
                             "\" are the same file."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(fileText("dsin.txt"), input);
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_FALSE(std::filesystem::is_symlink(name));
    }
}

// A run long enough for the once-a-second check: it ends only when stopped.
void longRun() {
    setValue("dsin.txt", "StopTime", "1e9");
    setValue("dsin.txt", "nInterval", "2000000000");
    setValue("dsin.txt", "lres", "0");
}

TEST_F(KeptFiles, ARequestedStopIsANormalEndShortOfStopTime) {
    longRun();
    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case c : {Case{"stop.", ""}, Case{"request.", "Stop"}}) {
        SCOPED_TRACE(c.file);
        writeText(c.file, c.text);
        const Child r = talsker({});
        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const std::string log = fileText("dslog.txt");
        EXPECT_NE(log.find("Integration stopped by request at T = "), std::string::npos) << log;
        EXPECT_NE(log.find("Integration terminated before reaching \"StopTime\" at T = "), std::string::npos);
        EXPECT_EQ(fileText("status."), "Finished\n\n");
        EXPECT_EQ(fileText("success."), "Finished\n\n");
        EXPECT_FALSE(std::filesystem::exists("failure."));
        EXPECT_FALSE(std::filesystem::exists(c.file));
        // The final states continue from the stop.
        EXPECT_NE(fileText("dsfinal.txt").find("Final state generated by Talsker"), std::string::npos);
    }
}

// The matrices of a text matrix file in order, as our reader finds them;
// the last code tells how the reading ended (3: at the end of the file).
struct TextFileMatrices {
    std::vector<matfiles::AmatMatrix> matrices;
    int last = 0;
    ~TextFileMatrices() {
        for (auto& m : matrices) matfiles::amatFreeMatrix(&m);
    }
};

void readTextMatrices(const char* path, TextFileMatrices& f) {
    matfiles::AmatGetFile file{};
    ASSERT_EQ(matfiles::amatGetOpen(path, "Atrajectory", nullptr, &file), 0) << matfiles::amatMessage();
    for (;;) {
        matfiles::AmatMatrix m{};
        f.last = matfiles::amatGetNext(&file, &m);
        if (f.last != 0) break;
        f.matrices.push_back(m);
    }
    matfiles::amatGetClose(&file);
}

// The time column of a result's data_2 (a path from the test's folder dir),
// read back by an independent reader
// (scipy) for the MAT form, by ours for the text form; every row must be
// whole: the grid's times (one every millisecond) in order.
void expectWholeRows(const std::filesystem::path& dir, const std::string& result) {
    std::vector<double> time;
    if (result.ends_with(".mat")) {
        // The header declares exactly the rows in the file.
        auto vars = testsupport::loadMat(dir, std::filesystem::absolute(result));
        const testsupport::LoadedVar& d2 = vars["data_2"];
        ASSERT_EQ(d2.rows, 2);
        time.assign(d2.values.begin(), d2.values.begin() + d2.cols);
    } else {
        TextFileMatrices f;
        readTextMatrices(result.c_str(), f);
        EXPECT_EQ(f.last, matfiles::kAmatEndOfFile) << matfiles::amatMessage();
        ASSERT_FALSE(f.matrices.empty());
        const matfiles::AmatMatrix& d2 = f.matrices.back();
        EXPECT_STREQ(d2.name, "data_2");
        ASSERT_EQ(d2.ncol, 2);
        for (int r = 0; r < d2.nrow; ++r) time.push_back(static_cast<const float*>(d2.data)[r]);
    }
    ASSERT_GT(time.size(), 1u);
    for (std::size_t k = 0; k < time.size(); ++k)
        ASSERT_NEAR(time[k], static_cast<float>(1e-3 * static_cast<double>(k)), 1e-7 * (1.0 + k)) << k;
}

// Rows every millisecond of model time, written as fast as the program can.
void endlessRows() {
    setValue("dsin.txt", "StopTime", "1e6");
    setValue("dsin.txt", "nInterval", "1000000000");
}

TEST_F(KeptFiles, EverySignalThatEndsTheRunLeavesAResultOfTheRowsWrittenWhole) {
    endlessRows();
    struct Case {
        int sig;
        const char* form;  // lform
        int ms;            // into the rows; SIGXFSZ comes from the file-size limit instead
        std::string text;
    };
    const std::string term = "terminated since signal 15 raised (= SIGTERM; kill <process-ID>).\n";
    const Case cases[] = {
        {SIGTERM, "1", 0, term},  {SIGTERM, "1", 25, term}, {SIGTERM, "1", 70, term},
        {SIGTERM, "0", 0, term},  {SIGTERM, "0", 25, term}, {SIGTERM, "0", 70, term},
        {SIGHUP, "1", 10, "terminated since signal 1 raised.\n"},
        {SIGHUP, "0", 40, "terminated since signal 1 raised.\n"},
        {SIGQUIT, "1", 10, "terminated since signal 3 raised.\n"},
        {SIGQUIT, "0", 40, "terminated since signal 3 raised.\n"},
        {SIGXFSZ, "1", 0, "terminated since signal 25 raised.\n"},
        {SIGXFSZ, "0", 0, "terminated since signal 25 raised.\n"},
    };
    for (const Case& c : cases) {
        setValue("dsin.txt", "lform", c.form);
        const std::string result = std::string(c.form) == "1" ? "dsres.mat" : "dsres.txt";
        SCOPED_TRACE(result + ", signal " + std::to_string(c.sig) + ", " + std::to_string(c.ms) + " ms into the rows");
        std::filesystem::remove(result);
        pid_t pid = -1;
        if (c.sig == SIGXFSZ) {
            // The limit as `ulimit -f` sets it, for the child alone.
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = 300000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            pid = talskertest::startTalsker({"-f", "nolog"});
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        } else {
            pid = talskertest::startTalsker({"-f", "nolog"});
            ASSERT_GT(pid, 0);
            // Into the rows, however busy the machine: the file has grown past its head.
            std::error_code e;
            for (int wait = 0; wait < 2000 && !(std::filesystem::file_size(result, e) > 4096 && !e); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));
            kill(pid, c.sig);
        }
        ASSERT_GT(pid, 0);
        const Child r = talskertest::waitTalsker(pid);
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        // The reason is an error: on standard error, not among the progress on standard output.
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("terminated since signal"), std::string::npos) << r.out;
        EXPECT_NE(fileText("dslog.txt").find(c.text), std::string::npos);
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_EQ(fileText("status."), "Failed\n\n");
        EXPECT_FALSE(std::filesystem::exists("success."));
        expectWholeRows(dir_.path(), result);
    }
}

TEST_F(KeptFiles, AFullFileSystemFailsTheRunAndLeavesWholeFiles) {
    std::filesystem::remove_all("after");
    endlessRows();
    // The rows fill it: the result is cut back to its whole rows and the last files are written.
    Child r;
    if (!runInSmallFileSystem("-w dslog.txt", "", r)) GTEST_SKIP() << "no small file system here: " << fileText("small.log");
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    const std::string cut = "The result file \"dsres.mat\" could not take the row at T = ";
    EXPECT_NE(r.err.find(cut), std::string::npos) << r.err;
    EXPECT_NE(fileText("after/dslog.txt").find(cut), std::string::npos) << fileText("after/dslog.txt");
    EXPECT_EQ(fileText("after/failure."), "Failed\n\n");
    EXPECT_EQ(fileText("after/status."), "Failed\n\n");
    EXPECT_NE(fileText("after/dsfinal.txt").find("Final state generated by Talsker"), std::string::npos);
    expectWholeRows(dir_.path(), "after/dsres.mat");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("after")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"dsfinal.txt", "dsin.txt", "dslog.txt", "dsres.mat", "failure.",
                                            "status."}));

    // The final states do not fit (two pages are left): an earlier file stays as it was, none is partial.
    std::filesystem::remove_all("after");
    std::filesystem::remove("exit");
    setValue("dsin.txt", "StopTime", "1");
    setValue("dsin.txt", "nInterval", "10");
    setValue("dsin.txt", "lres", "0");
    ASSERT_TRUE(runInSmallFileSystem("-w nolog",
                                     "echo earlier > dsfinal.txt && { dd if=/dev/zero of=fill bs=4096 2>/dev/null; "
                                     "truncate -s -8192 fill; }",
                                     r));
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("The final states could not be stored on \"dsfinal.txt\": No space left on device.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fileText("after/dsfinal.txt"), "earlier\n");
    EXPECT_EQ(fileText("after/failure."), "Failed\n\n");
    names.clear();
    for (const auto& e : std::filesystem::directory_iterator("after")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"dsfinal.txt", "dsin.txt", "failure.", "fill", "status."}));
}

}  // namespace
