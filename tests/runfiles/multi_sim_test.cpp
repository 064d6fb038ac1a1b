// The multi-simulation files: splitting a line (quotes and separators),
// the headers and lines into the record, and the lines that are refused
// with their file, line and column.

#include "runfiles/multi_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

// The fields of a line, "<q>" before a quoted one; or "bad quote in N".
std::vector<std::string> fields(const std::string& line) {
    std::vector<runfiles::MultiSimField> f;
    if (const int column = runfiles::multiSimSplitLine(line, f); column != 0)
        return {"bad quote in " + std::to_string(column)};
    std::vector<std::string> out;
    for (const auto& field : f) out.push_back((field.quoted != 0 ? "<q>" : "") + field.text);
    return out;
}

TEST(SplitLine, SeparatorsAndQuotes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string line;
        V expected;
    } cases[] = {
        {"semicolons", "F;L", {"F", "L"}},
        {"blanks, tabs and commas, a run of them one", "a b\t c,,d ;e", {"a", "b", "c", "d", "e"}},
        {"quoted names keep blanks and separators", "\"a b;c\" \"time\";y", {"<q>a b;c", "<q>time", "y"}},
        {"leading and trailing separators give no empty field", "  ;F; ", {"F"}},
        {"nothing but separators", " ;, ", {}},
        {"a quote not closed on its line", "F;\"L", {"bad quote in 2"}},
        {"a quote inside a name", "F;L\"x", {"bad quote in 2"}},
        {"a closing quote before more of the name", "\"F\"x;L", {"bad quote in 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields(c.line), c.expected);
    }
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
    // A byte-order mark before the input header is no part of its first name.
    std::ofstream("in.csv") << "\xEF\xBB\xBFp;a;b;c;linearize:;\"p\"\n1;0;0;0;3.9;11\n2,0,0,0,4.2,12\n";
    std::ofstream("head.csv") << "time;\"terminal\";terminal;time;time;time;time;time;time;time;time;time;time\n";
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
              "time;\"terminal\";terminal;time;time;time;time;time;time;time;time;time;time\n"
              "2.5;1;1;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5\n"
              "2.5;0;0;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5\n");
    const std::string texts = log.all();
    EXPECT_NE(texts.find("Files opened\n"), std::string::npos);
    EXPECT_NE(texts.find("Ignoring unknown parameter \"a\" (column 2) for multi-simulation\nin file \"in.csv\": no "
                         "parameter or start value has that name.\n"),
              std::string::npos)
        << texts;
    EXPECT_NE(texts.find("Completed one simulation.\n"), std::string::npos);
}

TEST_F(Files, EndFailureAndDescriptors) {
    kernel::Atalsker r = recordOf({{"p", 1}});
    std::ofstream("in.csv") << "p\n1\n";
    std::ofstream("head.csv") << "terminal\n";
    testsupport::CapturedLog log;
    // A file that cannot be opened is a failure, named; no further row is an end.
    EXPECT_EQ(runfiles::multiSimNextRun("none.csv", "head.csv", "out.csv", &r, &state_),
              runfiles::kMultiSimFailed);
    EXPECT_NE(log.all().find("\"none.csv\""), std::string::npos);
    runfiles::multiSimFree(&state_);
    EXPECT_EQ(runfiles::multiSimNextRun("in.csv", "head.csv", "out.csv", nullptr, &state_),
              runfiles::kMultiSimEnd);
    EXPECT_EQ(runfiles::multiSimWriteRow(1, nullptr, 0), 0);
    // "#n" names descriptor n.
    std::ofstream("in.csv") << "p\n1\n";
    std::FILE* in = std::fopen("in.csv", "r");
    std::FILE* out = std::fopen("fd.csv", "w");
    const std::string inName = "#" + std::to_string(fileno(in));
    const std::string outName = "#" + std::to_string(fileno(out));
    ASSERT_EQ(runfiles::multiSimNextRun(inName.c_str(), "head.csv", outName.c_str(), &r, &state_),
              runfiles::kMultiSimRow);
    EXPECT_EQ(state_.inputByName, 0);
    EXPECT_EQ(state_.outputByName, 0);
    EXPECT_EQ(runfiles::multiSimWriteRow(1, &state_, 0), 1);
    EXPECT_EQ(testsupport::readFile("fd.csv"), "terminal\n1\n");  // flushed at once
    EXPECT_EQ(runfiles::multiSimNextRun(inName.c_str(), "head.csv", outName.c_str(), &r, &state_),
              runfiles::kMultiSimEnd);
    runfiles::multiSimFree(&state_);
    std::fclose(in);
    std::fclose(out);
    // A header without columns is refused: it would run nothing, as if all went well.
    std::ofstream("empty.csv") << "\n1\n";
    EXPECT_EQ(runfiles::multiSimNextRun("empty.csv", "head.csv", "out.csv", &r, &state_), runfiles::kMultiSimFailed);
}

}  // namespace
