// The multi-simulation header tokens: quotes, separators, line ends and the
// length limit.

#include "runfiles/multi_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

class Tokens : public testsupport::FreshKernelState {};

// The results of reading tokens until the end of the stream: each token as
// its text ("<q>" before a quoted one), a line end (or the end) as "|".
std::vector<std::string> tokens(const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    std::vector<std::string> out;
    char buffer[runfiles::kMultiSimTokenSize];
    for (int guard = 0; guard < 50; ++guard) {
        int quoted = 0;
        const int rc = runfiles::multiSimReadToken(f, buffer, sizeof buffer, &quoted);
        if (rc == runfiles::kTokenRead) {
            out.push_back((quoted != 0 ? "<q>" : "") + std::string(buffer));
            continue;
        }
        if (rc == runfiles::kTokenTooLong) {
            out.push_back("<too long>");
            break;
        }
        out.push_back("|");
        if (std::feof(f)) break;
    }
    std::fclose(f);
    return out;
}

TEST_F(Tokens, SeparatorsQuotesAndLineEnds) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        V expected;
    } cases[] = {
        {"semicolons", "F;L\n300", {"F", "L", "|", "300", "|"}},
        {"blanks, tabs and commas", "a b\t c,,d ;e\n", {"a", "b", "c", "d", "e", "|"}},
        {"a run of CR and LF ends one line", "F\r\n\r\n\nL", {"F", "|", "L", "|"}},
        {"quoted names keep blanks and separators", "\"a b;c\" \"time\";y", {"<q>a b;c", "<q>time", "y", "|"}},
        {"leading separators give no empty name", "  ;F\n", {"F", "|"}},
        {"the end of the file ends a token", "last", {"last", "|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokens(c.text), c.expected);
    }
}

TEST_F(Tokens, LengthLimit) {
    testsupport::CapturedLog log;
    const std::string name897(897, 'n');
    EXPECT_EQ(tokens(name897 + ";F\n"), (std::vector<std::string>{name897, "F", "|"}));
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(tokens(std::string(898, 'n') + ";F\n"), (std::vector<std::string>{"<too long>"}));
    EXPECT_EQ(log.all(), "Too long variable name for multi-simulation\n");
    EXPECT_EQ(runfiles::multiSimReadToken(nullptr, nullptr, 0, nullptr), runfiles::kTokenLineEnd);
}

}  // namespace

namespace {

// A record of the given rows: names and categories, values 0.
kernel::Atalsker recordOf(const std::vector<std::pair<std::string, int>>& rows) {
    kernel::Atalsker r;
    r.ni = static_cast<int>(rows.size());
    r.initialName = std::make_unique<std::string[]>(rows.size());
    r.initialValues = std::make_unique<kernel::InitialValueRow[]>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        r.initialName[i] = rows[i].first;
        r.initialValues[i].category = static_cast<std::int8_t>(rows[i].second);
    }
    return r;
}

class Files : public testsupport::FreshKernelState {
protected:
    testsupport::TempDir dir_;
    runfiles::MultiSimState state_;
    void TearDown() override {
        runfiles::multiSimFree(&state_);
        testsupport::FreshKernelState::TearDown();
    }
};

TEST_F(Files, RowsIntoTheRecordAndStartValuesKept) {
    kernel::Atalsker r = recordOf({{"p", 1}, {"y", 4}, {"w", 6}});
    r.initialValues[1].value = 5;
    r.initialValues[2].value = 6;
    // More columns than the record has rows: the column array grows.
    std::ofstream("in.csv") << "p;a;b;c;linearize:;\"p\"\n1;0;0;0;3.9;11\n2,0,0,0,4.2,12\n";
    std::ofstream("head.csv") << "time;\"quoted\";terminal;a;b;c;d;e;f;g;h;i;j\n";
    testsupport::CapturedLog log;
    ASSERT_EQ(runfiles::multiSimNextRun("in.csv", "head.csv", "out.csv", &r, &state_), runfiles::kMultiSimRow);
    EXPECT_EQ(state_.inputColumnCount, 6);
    EXPECT_EQ(state_.inputColumns[4], runfiles::kMultiSimLinearize);
    EXPECT_EQ(state_.inputColumns[5], 0);  // the first match
    EXPECT_EQ(state_.linearize, 1);
    EXPECT_EQ(state_.linearizationNumber, 3);
    EXPECT_EQ(r.initialValues[0].value, 11);
    EXPECT_EQ(state_.columnCount, 13);
    EXPECT_EQ(state_.capacity, 21);
    EXPECT_EQ(state_.terminal, 1);
    // The run changed the output and the auxiliary; the next run starts from their start values.
    r.initialValues[1].value = -1;
    r.initialValues[2].value = -1;
    kernel::currentKernelState().experiment.time = 2.5;
    EXPECT_EQ(runfiles::multiSimWriteRow(1, &state_, 1), 1);
    ASSERT_EQ(runfiles::multiSimNextRun("in.csv", "head.csv", "out.csv", &r, &state_), runfiles::kMultiSimRow);
    EXPECT_EQ(r.initialValues[1].value, 5);
    EXPECT_EQ(r.initialValues[2].value, 6);
    EXPECT_EQ(r.initialValues[0].value, 12);
    EXPECT_EQ(state_.linearizationNumber, 4);
    EXPECT_EQ(runfiles::multiSimWriteRow(0, &state_, 0), 1);
    EXPECT_EQ(runfiles::multiSimNextRun("in.csv", "head.csv", "out.csv", &r, &state_), runfiles::kMultiSimEnd);
    EXPECT_EQ(testsupport::readFile("out.csv"),
              "time;\"quoted\";terminal;a;b;c;d;e;f;g;h;i;j\n2.5;0;1;0;0;0;0;0;0;0;0;0;0\n"
              "2.5;0;0;0;0;0;0;0;0;0;0;0;0\n");
    const std::string texts = log.all();
    EXPECT_EQ(texts.find("Files opened\n"), 0u);
    EXPECT_NE(texts.find("Ignoring unknown parameter for multi-simulation\n"), std::string::npos);
    EXPECT_NE(texts.find("Ignoring unknown output for multi-simulation\n"), std::string::npos);
    EXPECT_NE(texts.find("Completed one simulation.\n"), std::string::npos);
}

TEST_F(Files, EndFailureAndDescriptors) {
    kernel::Atalsker r = recordOf({{"p", 1}});
    std::ofstream("in.csv") << "p\n1\nx\n";
    std::ofstream("head.csv") << "p\n";
    testsupport::CapturedLog log;
    // A file that cannot be opened is a failure, named; no further row is an end.
    EXPECT_EQ(runfiles::multiSimNextRun("none.csv", "head.csv", "out.csv", &r, &state_),
              runfiles::kMultiSimFailed);
    EXPECT_NE(log.all().find("\"none.csv\""), std::string::npos);
    runfiles::multiSimFree(&state_);
    EXPECT_EQ(runfiles::multiSimNextRun("in.csv", "head.csv", "out.csv", nullptr, &state_),
              runfiles::kMultiSimEnd);
    EXPECT_EQ(runfiles::multiSimWriteRow(1, nullptr, 0), 0);
    // "#n" names descriptor n; a line that is no number ends the runs.
    std::FILE* in = std::fopen("in.csv", "r");
    std::FILE* out = std::fopen("fd.csv", "w");
    const std::string inName = "#" + std::to_string(fileno(in));
    const std::string outName = "#" + std::to_string(fileno(out));
    ASSERT_EQ(runfiles::multiSimNextRun(inName.c_str(), "head.csv", outName.c_str(), &r, &state_),
              runfiles::kMultiSimRow);
    EXPECT_EQ(state_.inputByName, 0);
    EXPECT_EQ(state_.outputByName, 0);
    EXPECT_EQ(runfiles::multiSimWriteRow(1, &state_, 0), 1);
    EXPECT_EQ(testsupport::readFile("fd.csv"), "p\n0\n");  // flushed at once
    EXPECT_EQ(runfiles::multiSimNextRun(inName.c_str(), "head.csv", outName.c_str(), &r, &state_),
              runfiles::kMultiSimEnd);
    runfiles::multiSimFree(&state_);
    std::fclose(in);
    std::fclose(out);
    // Without input columns there are no runs.
    std::ofstream("empty.csv") << "\n1\n";
    EXPECT_EQ(runfiles::multiSimNextRun("empty.csv", "head.csv", "out.csv", &r, &state_), runfiles::kMultiSimEnd);
}

}  // namespace
