// The program talsker run as a child in a temporary folder: the usage and
// option errors, generating input files, simulating the beam with its result
// and final states, continuing from them, the options around a run, and the
// results 0, 1 and 2.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "integrators/registration.h"
#include "kernel/driver/method_table.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"
#include "tests/talsker/talsker_child.h"

namespace {

using talskertest::Child;
using talskertest::fileText;
using talskertest::kBeamY;
using talskertest::setValue;
using talskertest::talsker;
using talskertest::writeText;

class Program : public ::testing::Test {
protected:
    // dsin.txt of the beam for StopTime 1, nInterval 10 with DASSL.
    void beamInput(const std::string& lprec = "1") {
        talskertest::beamInput();
        if (HasFatalFailure()) return;
        setValue("dsin.txt", "lprec", lprec);
    }
    testsupport::TempDir dir_;
};

const char* kUsageHead = "  Usage: talsker [-ehilst] [-bdfoprvc] [file_in [file_out]]\n";

TEST_F(Program, UsageAndExamples) {
    Child c = talsker({"-h"});
    EXPECT_EQ(c.exit, 0);
    EXPECT_EQ(c.out.rfind("talsker started\n", 0), 0u) << c.out;
    const std::string usage = c.out.substr(std::string("talsker started\n").size());
    EXPECT_EQ(usage.rfind(kUsageHead, 0), 0u) << usage;
    EXPECT_NE(usage.find("    -f file  store final states on \"file\" (default: \"dsfinal.txt\"; no log for "
                         "file=\"nolog\" only for -s)\n"),
              std::string::npos);
    EXPECT_TRUE(usage.ends_with("    -w file  write log output (default: \"dslog.txt\"; no log for file=\"nolog\")"))
        << usage;
    // Every option the program takes has its line.
    for (const char letter : std::string("ehilstmMR123bcdfnopruvw"))
        EXPECT_NE(usage.find(std::string("\n    -") + letter + ' '), std::string::npos) << letter;
    // A help request leaves the folder as it was.
    EXPECT_FALSE(std::filesystem::exists("success."));
    EXPECT_FALSE(std::filesystem::exists("status."));
    EXPECT_FALSE(std::filesystem::exists("dslog.txt"));

    c = talsker({"-e"});
    EXPECT_EQ(c.exit, 0);
    EXPECT_NE(c.out.find("  Examples for using talsker:\n\n    talsker -i                     -- generate talsker "
                         "input file dsin.txt\n"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(c.out.find("Usage"), std::string::npos);
}

TEST_F(Program, OptionErrorsEndWithTheUsageAndFailure) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"-is"}, "only ONE of the action options \"ehilst\" is allowed.\n"},
        {{"-i", "-t"}, "only ONE of the action options \"ehilst\" is allowed.\n"},
        {{"-w"}, "talsker: argument for option -w is missing.\n"},
        {{"-sc"}, "talsker: argument for option -c is missing.\n"},
        {{"-f"}, "talsker: argument for option -f is missing.\n"},
        {{"-q"}, "talsker: illegal option \"q\".\n"},
        {{"-s", "a.txt", "b.mat", "c"}, "talsker: more than two file names given\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove("failure.");
        const Child r = talsker(c.args);
        EXPECT_EQ(r.exit, 2);
        // Each is an error: on standard error (the usage follows on standard output).
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find(kUsageHead), std::string::npos);
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
        EXPECT_NE(fileText("dslog.txt").find(c.text), std::string::npos);
    }
}

TEST_F(Program, SimulatesTheBeamWithResultAndFinalStates) {
    beamInput();
    const Child c = talsker({});
    ASSERT_EQ(c.exit, 0) << c.out << c.err;
    auto vars = testsupport::loadMat(dir_.path(), dir_.path() / "dsres.mat");
    // data_2: time and the state, one column per row written; the terminal
    // section adds the end point once more.
    const testsupport::LoadedVar& d2 = vars["data_2"];
    ASSERT_EQ(d2.cols, 12);
    for (int k = 0; k < d2.cols; ++k)
        EXPECT_NEAR(d2.values[static_cast<std::size_t>(k)], std::min(k, 10) / 10.0, 1e-12) << k;
    // y is constant: data_1 holds it at the start and the end.
    const testsupport::LoadedVar& d1 = vars["data_1"];
    ASSERT_EQ(d1.cols, 2);
    EXPECT_EQ(d1.values[2], kBeamY);
    EXPECT_EQ(d1.values[3], kBeamY);
    EXPECT_EQ(fileText("success."), "Finished\n\n");

    const std::string log = fileText("dslog.txt");
    for (const char* note :
         {"talsker started\n", "Model: marvektolenbusk\n", "... \"dsin.txt\" loading (talsker input file)\n",
          "... \"dsres.mat\" creating (simulation result file)\n", "Integration started at T = 0",
          "Integration terminated successfully at T = 1", "   Number of result points       : 12\n",
          "Calling terminal section\n",
          "... \"dsfinal.txt\" creating (final states)\n"})
        EXPECT_NE(log.find(note), std::string::npos) << note << "\n" << log;

    // The final states continue the run: StartTime 1, the state and y fixed
    // when continuing.
    const std::string final = fileText("dsfinal.txt");
    EXPECT_NE(final.find("Final state generated by Talsker\n"), std::string::npos);
    EXPECT_NE(final.find("\n       1                   # StartTime"), std::string::npos) << final;
    EXPECT_NE(final.find("\n       2                   # StopTime"), std::string::npos);
    EXPECT_NE(final.find("\n -2       1 "), std::string::npos) << final;        // _dummy
    EXPECT_NE(final.find("\n -2 1.3020833333333333E+005"), std::string::npos);  // y
    // The final states of the continued run need a name of their own.
    const Child next = talsker({"-f", "dsfinal2.txt", "dsfinal.txt", "next.mat"});
    ASSERT_EQ(next.exit, 0) << next.out << next.err;
    auto more = testsupport::loadMat(dir_.path(), dir_.path() / "next.mat");
    EXPECT_EQ(more["data_2"].values.front(), 1);
    EXPECT_NEAR(more["data_2"].values[static_cast<std::size_t>(more["data_2"].cols) - 1], 2, 1e-12);
}

TEST_F(Program, AValueBeyondSinglePrecisionIsAWarningInAFloatResult) {
    struct Case {
        const char* lprec;
        const char* force;
        std::size_t forF, forY;  // warnings
    };
    // y = F L^3 / (3 E I) is 4.3e2 F.
    for (const Case c : {Case{"0", "1e39", 1, 1}, Case{"1", "1e39", 0, 0}, Case{"0", "3e38", 0, 1},
                         Case{"0", "3e35", 0, 0}}) {
        SCOPED_TRACE(std::string(c.lprec) + " " + c.force);
        beamInput(c.lprec);
        std::string text = fileText("dsin.txt");
        const std::size_t row = text.find("\n -1     300 ");
        ASSERT_NE(row, std::string::npos);
        text.replace(row, 14, std::string("\n -1     ") + c.force + " ");
        writeText("dsin.txt", text);
        const Child r = talsker({});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        for (const char* name : {"F", "y"}) {
            const std::size_t expected = name[0] == 'F' ? c.forF : c.forY;
            const std::string said = std::string("\"") + name + "\" at T = 0 is beyond single precision";
            std::size_t n = 0;
            for (std::size_t p = r.err.find(said); p != std::string::npos; p = r.err.find(said, p + 1)) ++n;
            EXPECT_EQ(n, expected) << name << "\n" << r.err;
        }
    }
}

// A result that is not finite is no success: F = nan, inf or 1e308 makes
// y = F L^3 / (3 E I) NaN or infinite, and the run fails at its first point
// with an error naming y and T, in float and in double results alike.
TEST_F(Program, AResultThatIsNotFiniteFailsTheRun) {
    struct Case {
        const char* lprec;
        const char* force;
        const char* value;  // y as the error prints it
    };
    for (const Case c : {Case{"1", "nan", "nan"}, Case{"1", "inf", "inf"}, Case{"1", "1e308", "inf"},
                         Case{"0", "inf", "inf"}}) {
        SCOPED_TRACE(std::string(c.lprec) + " " + c.force);
        beamInput(c.lprec);
        std::string text = fileText("dsin.txt");
        const std::size_t row = text.find("\n -1     300 ");
        ASSERT_NE(row, std::string::npos);
        text.replace(row, 14, std::string("\n -1     ") + c.force + " ");
        writeText("dsin.txt", text);
        std::filesystem::remove("success.");
        std::filesystem::remove("failure.");
        const Child r = talsker({});
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("At time T = 0.000000e+00 auxiliary variable 1 (y) is not "
                                         "finite\n(value ") +
                             c.value + ").\nIntegration will be terminated.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists("success."));
        EXPECT_TRUE(std::filesystem::exists("failure."));
        EXPECT_NE(fileText("dslog.txt").find("Integration terminated before reaching \"StopTime\""),
                  std::string::npos);
    }
}

TEST_F(Program, GeneratedFilesReadBackUnchanged) {
    // -v stores what was read: the same bytes as the generated file.
    ASSERT_EQ(talsker({"-i"}).exit, 0);
    ASSERT_EQ(talsker({"-v", "-f", "nolog"}).exit, 0);
    EXPECT_EQ(fileText("dsinver.txt"), fileText("dsin.txt"));
    EXPECT_FALSE(std::filesystem::exists("dsfinal.txt"));

    ASSERT_EQ(talsker({"-io", "old.txt"}).exit, 0);
    const std::string old = fileText("old.txt");
    EXPECT_NE(old.find("Atalsker\n1.1\n"), std::string::npos);
    EXPECT_NE(old.find("char param_names(4,1)\nF\nE\nL\nI\n"), std::string::npos) << old;
    EXPECT_NE(old.find("char x_names(1,6)\n_dummy\n"), std::string::npos) << old;
    ASSERT_EQ(talsker({"-vo", "old.txt"}).exit, 0);
    EXPECT_EQ(fileText("dsinver.txt"), old);
    // -o does not change the final states' layout.
    EXPECT_NE(fileText("dsfinal.txt").find("Atalsker\n1.4\n"), std::string::npos);

    ASSERT_EQ(talsker({"-ib", "dsin.mat"}).exit, 0);
    auto vars = testsupport::loadMat(dir_.path(), dir_.path() / "dsin.mat");
    EXPECT_EQ(vars["initialName"].text.size(), 7u);
    EXPECT_EQ(vars["experiment"].values.size(), 7u);
    const Child run = talsker({"dsin.mat", "res.txt"});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
}

TEST_F(Program, OptionsAroundARun) {
    beamInput();
    // No log, no final states; the command runs at the end.
    std::filesystem::remove("dslog.txt");
    Child c = talsker({"-w", "nolog", "-f", "nolog", "-c", "touch ran"});
    EXPECT_EQ(c.exit, 0) << c.out << c.err;
    EXPECT_FALSE(std::filesystem::exists("dslog.txt"));
    EXPECT_FALSE(std::filesystem::exists("dsfinal.txt"));
    EXPECT_TRUE(std::filesystem::exists("ran"));

    // Trimming writes the record; -n resets the kinds.
    c = talsker({"-tn", "dsin.txt", "trimmed.txt"});
    EXPECT_EQ(c.exit, 0) << c.out << c.err;
    EXPECT_NE(fileText("trimmed.txt").find("Generated by initial value calculation of Talsker\n"), std::string::npos);

    // -p prefixes the lines with the program name once the run is set up.
    c = talsker({"-p", "-f", "nolog"});
    EXPECT_EQ(c.exit, 0);
    EXPECT_NE(fileText("dslog.txt").find("talsker | ... \"dsin.txt\" loading (talsker input file)\n"),
              std::string::npos);

    // A missing input file fails with the reader's text.
    c = talsker({"none.txt"});
    EXPECT_EQ(c.exit, 2);
    EXPECT_NE(fileText("dslog.txt").find("none.txt"), std::string::npos);
    EXPECT_EQ(fileText("failure."), "Failed\n\n");

    // Real time is not available.
    setValue("dsin.txt", "grid", "5");
    c = talsker({});
    EXPECT_EQ(c.exit, 2) << c.out;
    EXPECT_EQ(fileText("status."), "Failed\n\n");
}

TEST_F(Program, InputDefaultsAndTimerDefaults) {
    // -d merges a defaults file into the model's record before -i writes it.
    writeText("defaults.txt",
              "#1\nchar Aclass(3,8)\nAtalsker\n1.4\nx\n\ndouble experiment(2,1)\n 0\n 7\n\n"
              "char initialName(2,1)\nF\nq\n\ndouble initialValue(2,6)\n -1 650 0 0 1 0\n 0 0 0 0 1 0\n\n");
    Child c = talsker({"-i", "-d", "defaults.txt"});
    EXPECT_EQ(c.exit, 0) << c.out << c.err;
    EXPECT_NE(c.out.find("... \"defaults.txt\" loading (talsker default input file)\n"), std::string::npos);
    EXPECT_NE(c.out.find("... initial variable \"q\" in file \"defaults.txt\" ignored (not in model).\n"),
              std::string::npos)
        << c.out;
    std::string text = fileText("dsin.txt");
    EXPECT_NE(text.find("\n       7                   # StopTime"), std::string::npos);
    EXPECT_NE(text.find("\n -1     650 "), std::string::npos) << text;
    c = talsker({"-i", "-d", "none.txt"});
    EXPECT_EQ(c.exit, 2);
    EXPECT_NE(fileText("dslog.txt").find("none.txt"), std::string::npos);

    // -r: Euler on a real-time grid of 0.1 with the shared-memory file.
    ASSERT_EQ(talsker({"-ir"}).exit, 0);
    text = fileText("dsin.txt");
    EXPECT_NE(text.find("\n 1.0000000000000001E-001   # Increment"), std::string::npos) << text;
    EXPECT_NE(text.find("\n       0                   # nInterval"), std::string::npos);
    EXPECT_NE(text.find("\n      11                   # Algorithm"), std::string::npos);
    EXPECT_NE(text.find("\n       5                   # grid"), std::string::npos);
    EXPECT_NE(text.find("\n 1                         # lshare"), std::string::npos);
}

TEST_F(Program, HostileInputFilesEndWithTheReadersText) {
    ASSERT_EQ(talsker({"-i"}).exit, 0);
    const std::string good = fileText("dsin.txt");
    // Merged into the model's record a file keeps the model's categories, so
    // an old version with seven experiment rows stands for a bad table.
    std::string oldVersion = good;
    oldVersion.replace(oldVersion.find("\n1.4\n"), 5, "\n1.2\n");
    // Cut after the third row of "initialValue".
    const std::size_t values = good.find("double initialValue(7,6)\n");
    std::size_t rowsEnd = values;
    for (int k = 0; k < 4; ++k) rowsEnd = good.find('\n', rowsEnd) + 1;
    std::string fraction = good;
    fraction.replace(fraction.find("       1                   # Algorithm"), 39, "     2.5                   # Algorithm");
    std::string unknown = good;
    unknown.replace(unknown.find("       1                   # Algorithm"), 39, "      16                   # Algorithm");
    // A typo of 2e5: not read as 2.
    std::string typo = good;
    typo.replace(typo.find("       0                   # StopTime"), 37, "      2e                   # StopTime");
    struct Case {
        std::string name, text, message;
    };
    const Case cases[] = {
        {"cut.txt", good.substr(0, good.size() / 2), "cut.txt"},
        {"typo.txt", typo, "The data of matrix \"experiment(7,1)\" on file \"typo.txt\":\n\"2e\" in row 2, column 1 is not a number.\n"},
        {"cutrows.txt", good.substr(0, rowsEnd),
         "The data of matrix \"initialValue(7,6)\" on file \"cutrows.txt\"\nend early: the file ends in row 4.\n"},
        {"fraction.txt", fraction,
         "has Algorithm = 2.5 in row 7\n(the integration method must be an integer, 1 ... 15).\n"},
        // The list of methods as built: dopri5 of order 5, dopri8 of order 8, and idassl.
        {"unknown.txt", unknown,
         "dopri5  |    5    |   ode |   no  |   5    |   no  |   no  |\ndopri8  |    6    |   ode |   no  |   8    |   "
         "no  |   no  |\n"},
        {"unknown.txt", unknown, "idassl  |   15    | inline|  yes  |  1-5   |  yes  |   no  |\n"},
        {"rows.txt", oldVersion, "has 7 instead of 6 rows (file version number < 1.3).\n"},
        {"version.txt", "#1\nchar Aclass(3,8)\nAtalsker\n1.4x\nx\n\n", "Version \"1.4x\""},
        {"huge.txt", "#1\nchar Aclass(3,8)\nAtalsker\n1.4\nx\n\ndouble initialValue(2147483647,6)\n1\n",
         "huge.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(c.name, c.text);
        const Child r = talsker({c.name});
        EXPECT_EQ(r.exit, 2) << r.out << r.err;
        EXPECT_NE(fileText("dslog.txt").find(c.message), std::string::npos) << fileText("dslog.txt");
        EXPECT_EQ(fileText("failure."), "Failed\n\n");
    }
}

TEST_F(Program, EveryBuiltMethodRunsTheBeam) {
    beamInput("0");
    const std::string base = fileText("dsin.txt");
    // The program registers the methods this process does.
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    for (int method = 1; method <= kernel::lastMethodNumber(); ++method) {
        SCOPED_TRACE(method);
        writeText("dsin.txt", base);
        setValue("dsin.txt", "Algorithm", std::to_string(method));
        setValue("dsin.txt", "MaxFixedStep", "0.01");
        const Child c = talsker({"-f", "nolog", "dsin.txt", "r.txt"});
        const std::string log = fileText("dslog.txt");
        const bool built = method == 8 || (method >= 11 && method <= 14);
        if (c.exit != 0 && !built) {
            // Not part of this build: refused with a text, never a crash.
            EXPECT_EQ(c.exit, 2);
            EXPECT_TRUE(log.find("is not part of this program") != std::string::npos ||
                        log.find("IDASSL is only allowed for an inline DAE model") != std::string::npos)
                << log;
            continue;
        }
        ASSERT_EQ(c.exit, 0) << log;
        EXPECT_NE(log.find("Integration terminated successfully at T = 1"), std::string::npos) << log;
    }
}

}  // namespace
