/*
 * Drives the result-row writer from opening to closing and reads the files back with loadMat.
 * ResultRun fills the signal and previous arrays of a scripted run, and writeRows passes them to
 * the kernel, which appends them to data_2. A file has to be open for rows to be stored; writing
 * or closing without one does nothing and reports success or stays silent. Settings and row
 * buffers live in the shared kernel state, so TearDown closes the file before it releases the
 * signal table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/text_c.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "matfiles/amat.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"

namespace {

using testsupport::CapturedLog;

// The names of a transposed char matrix: one per column, trailing blanks cut.
std::vector<std::string> namesOf(const testsupport::LoadedVar& v) {
    std::vector<std::string> names;
    // Row r of the text holds character r of all the names, so the width of the first row is the
    // number of names.
    const std::size_t n = v.text.empty() ? 0 : v.text[0].size();
    for (std::size_t c = 0; c < n; ++c) {
        std::string name;
        // A row that is too short counts as blank at this place, which keeps later characters in
        // position.
        for (const std::string& row : v.text) name += c < row.size() ? row[c] : ' ';
        // For an all-blank name the search gives npos, and npos + 1 wraps to 0, so the whole name
        // is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
    }
    return names;
}

// A run with the state x, the output y, the auxiliary w, der(x) and one
// parameter p: data_2 holds Time, x, y, w, der(x).
class ResultRun : public testsupport::ScriptedRun {
protected:
    void SetUp() override {
        ScriptedRun::SetUp();
        // Must come before the views are used below, as it prepares the run whose signal array the
        // results read.
        setUpRun({.nx = 1, .xScale = {1.0}, .ny = 1, .nw = 1});
        kernel::setParameterCounts(1, 0, 0, 0);
        const int counts[7] = {1, 0, 1, 0, 1, 1, 0};
        int ierr = 1;
        kernel::createSignalTable(5, counts, &ierr);
        ASSERT_EQ(ierr, 0);
        const int x = 1, y = 3, w = 5, d = 6;
        kernel::aadcs_s__("x", "state", &x, &ierr);
        kernel::aadcs_s__("y", "output", &y, &ierr);
        kernel::aadcs_s__("w", "auxiliary", &w, &ierr);
        kernel::aadcs_s__("der(x)", "", &d, &ierr);
        kernel::declareScalarParameter("p", "", 3, &ierr);
        ASSERT_EQ(ierr, 0);
        // parameter_ is seen as an array of one value, and it has to outlive the layouts built
        // from it.
        kernel::setResultValueViews(views().signals, views().signalLength, &parameter_, 1);
        auto& e = state().experiment;
        e.lres = e.lprec = e.lform = 1;
        e.lx = e.lxd = e.ly = e.lw = e.lu = 1;
    }
    void TearDown() override {
        // Closed while the signal table still exists. The -1 after it switches off an injected
        // failure, so it cannot reach the next test.
        kernel::dsResultRowsClose();
        kernel::injectResultRowAllocationFailure(-1);
        kernel::releaseSignalTable();
        ScriptedRun::TearDown();
    }
    // Time and the four signals (x, y, w, der(x)) of the current point.
    void setPoint(double t, std::vector<double> values) {
        state().experiment.time = t;
        double* s = views().signals;
        // Slot 0 belongs to time, so the first value goes to slot 1.
        for (std::size_t i = 0; i < values.size(); ++i) s[i + 1] = values[i];
    }
    void setPrevious(std::vector<double> values) {
        double* p = views().previous;
        for (std::size_t i = 0; i < values.size(); ++i) p[i + 1] = values[i];
    }
    // The rows due of the run's point.
    int writeRows(int due) { return kernel::dsResultRowsWrite(kernel::resultRowsOf(views(), due)); }
    std::map<std::string, testsupport::LoadedVar> load(const char* name) {
        // The tests open files by relative name, so those names must resolve inside dir_ for this
        // to find them.
        return testsupport::loadMat(dir_.path(), dir_.path() / name);
    }

    testsupport::TempDir dir_;
    double parameter_ = 2.5;
};

TEST_F(ResultRun, NoResultsWritesNothing) {
    state().experiment.lres = 0;
    // A leftover value, so the 0 expected after opening shows that the flag is reset even when no
    // results are wanted.
    runFlags()[7] = 5;
    CapturedLog log;
    EXPECT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
    EXPECT_EQ(state().requests.resultRowWritten, 1);
    EXPECT_EQ(runFlags()[7], 0);
    EXPECT_EQ(writeRows(1), 0);
    kernel::dsResultRowsClose();
    EXPECT_FALSE(std::filesystem::exists("dsres.mat"));
    EXPECT_EQ(log.all(), "");
}

// The file is complete after every row, in doubles and in floats.
TEST_F(ResultRun, MatFileIsReadableAfterEveryRow) {
    for (int lprec : {1, 0}) {
        SCOPED_TRACE(lprec);
        state().experiment.lprec = lprec;
        state().experiment.lw = 1;
        runFlags()[7] = 0;
        ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
        EXPECT_EQ(state().results.resultOpen, 1);
        EXPECT_EQ(runFlags()[7], 1);  // lw
        for (int k = 0; k < 3; ++k) {
            setPoint(0.5 * k, {1.0 + k, 2.0 + k, 3.0 + k, 0.25 * k});
            ASSERT_EQ(writeRows(1), 0);
            // Loaded while the file is still open for writing, which is what requires a complete
            // file after each row.
            auto vars = load("dsres.mat");
            const testsupport::LoadedVar& d2 = vars["data_2"];
            EXPECT_EQ(d2.kind, lprec != 0 ? "float64" : "float32");
            // data_2 is stored transposed: one column per row written.
            ASSERT_EQ(d2.rows, 5);
            ASSERT_EQ(d2.cols, k + 1);
            for (int c = 0; c < 5; ++c) {
                const double expected =
                    std::vector<double>{0.5 * k, 1.0 + k, 2.0 + k, 3.0 + k, 0.25 * k}[c];
                // Values run along the variables, k + 1 per variable, and the newest is the last.
                // For k = 2, x (c = 1) is at 1 * 3 + 2 = 5. The numbers used are exact in floats,
                // so equality holds in both precisions.
                EXPECT_EQ(d2.values[static_cast<std::size_t>(c * (k + 1) + k)], expected);
            }
            EXPECT_EQ(namesOf(vars["name"]),
                      (std::vector<std::string>{"Time", "x", "y", "w", "der(x)", "p"}));
            const std::vector<double>& constants = vars["data_1"].values;
            // The parameter's value must be among the constants.
            EXPECT_NE(std::find(constants.begin(), constants.end(), 2.5), constants.end());
        }
        EXPECT_EQ(state().requests.resultRowWritten, 1);
        kernel::dsResultRowsClose();
        EXPECT_EQ(load("dsres.mat")["data_2"].cols, 3);
    }
}

// An event: the values before it, then after it, both at the event time.
TEST_F(ResultRun, EventWritesTwoRowsAtOneTime) {
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 1), 0);
    setPrevious({1, 2, 3, 4});
    setPoint(0.75, {10, 20, 30, 40});
    // Two rows due means the previous values first and the current ones second. The first row
    // takes the current time as well, so 0.75 appears twice.
    ASSERT_EQ(writeRows(2), 0);
    ASSERT_EQ(writeRows(0), 0);  // nothing due
    kernel::dsResultRowsClose();
    auto vars = load("dsres.mat");
    EXPECT_EQ(namesOf(vars["name"])[0], "Index");
    const testsupport::LoadedVar& d2 = vars["data_2"];
    ASSERT_EQ(d2.cols, 2);
    EXPECT_EQ(d2.values, (std::vector<double>{0.75, 0.75, 1, 10, 2, 20, 3, 30, 4, 40}));
}

TEST_F(ResultRun, TextFormDeclaresItsRowCount) {
    state().experiment.lform = 0;
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.txt", 0), 0);
    for (int k = 0; k < 3; ++k) {
        setPoint(k, {1, 2, 3, 4});
        ASSERT_EQ(writeRows(1), 0);
    }
    kernel::dsResultRowsClose();
    const std::string text = testsupport::readFile("dsres.txt");
    // Rows come first in the text form: 3 points of 5 variables. The count is not known at
    // opening, so it is checked after the close.
    EXPECT_NE(text.find("double data_2(3,5)"), std::string::npos) << text;
}

TEST_F(ResultRun, FloatRowsClampToTheFloatRange) {
    const float big = std::numeric_limits<float>::max();
    struct Case {
        double in;
        float out;
    };
    // The third input is the largest float written as a double, so it must pass unchanged. 1e-50
    // is too small for a float and becomes 0.
    const Case cases[] = {{1e40, big},   {-1e40, -big}, {3.4028234663852886e38, big},
                          {1.5, 1.5f},   {-0.0, -0.0f}, {1e-50, 0.0f}};
    for (const Case& c : cases) EXPECT_EQ(kernel::dsClampToFloat(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(kernel::dsClampToFloat(std::nan(""))));

    state().experiment.lprec = 0;
    CapturedLog log;
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
    setPoint(0, {1e40, -1e40, std::nan(""), 1});
    ASSERT_EQ(writeRows(1), 0);
    // Each variable beyond single precision is said once a run, however many rows.
    setPoint(1, {1e40, -std::numeric_limits<double>::infinity(), 1, 1e39});
    ASSERT_EQ(writeRows(1), 0);
    const testsupport::LoadedVar d2 = load("dsres.mat")["data_2"];
    ASSERT_EQ(d2.values.size(), 10u);
    // Two points per variable: entries 2 and 3 are x, 4 and 5 are y, 6 and 7 are w. NaN is stored
    // as it is.
    EXPECT_EQ(d2.values[2], static_cast<double>(big));
    EXPECT_EQ(d2.values[4], -static_cast<double>(big));
    EXPECT_TRUE(std::isnan(d2.values[6]));
    const auto warned = [&](const char* name, double value, double t) {
        const std::string text = base::formatC("The value %g of \"%s\" at T = %.10g is beyond single precision: the "
                                               "result stores %g.\nSet lprec = 1 in the input file for double "
                                               "precision.\n",
                                               value, name, t, value > 0 ? 3.40282e38 : -3.40282e38);
        std::size_t n = 0;
        // Text and type must both match, so a message of another severity is not counted.
        for (const auto& [type, entry] : log.entries) n += entry == text && type == kernel::kWarning ? 1 : 0;
        return n;
    };
    EXPECT_EQ(warned("x", 1e40, 0), 1u) << log.all();
    EXPECT_EQ(warned("y", -1e40, 0), 1u);
    EXPECT_EQ(warned("der(x)", 1e39, 1), 1u);
    std::size_t said = 0;
    for (const auto& entry : log.entries) said += entry.second.find("beyond single precision") != std::string::npos;
    // x and y at time 0 and der(x) at time 1. Neither the NaN nor the repeated variables add a
    // message.
    EXPECT_EQ(said, 3u) << log.all();
    kernel::dsResultRowsClose();
    // A new run warns again.
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
    // The point set last is still in place, so der(x) is 1e39 at time 1 again and the same text
    // appears a second time in the log.
    ASSERT_EQ(writeRows(1), 0);
    EXPECT_EQ(warned("der(x)", 1e39, 1), 2u);
}

// Closing with nothing open (twice, after a failed opening) is silent.
TEST_F(ResultRun, CloseWithNothingOpen) {
    CapturedLog log;
    kernel::dsResultRowsClose();
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
    kernel::dsResultRowsClose();
    EXPECT_EQ(state().results.resultOpen, 0);
    kernel::dsResultRowsClose();
    EXPECT_EQ(log.all(), "");
    // A file closed before the first row is still readable and has an empty data_2.
    EXPECT_EQ(load("dsres.mat")["data_2"].cols, 0);

    // The failed opening reports the file name once; the write and close after it must add nothing
    // to the log.
    EXPECT_EQ(kernel::dsResultRowsOpen("no/such/dir/dsres.mat", 0), 1);
    EXPECT_NE(log.all().find("no/such/dir/dsres.mat"), std::string::npos);
    const std::size_t reported = log.entries.size();
    EXPECT_EQ(writeRows(1), 0);
    kernel::dsResultRowsClose();
    EXPECT_EQ(log.entries.size(), reported);
}

TEST_F(ResultRun, RowBufferAllocationFailure) {
    // The number of allocations that succeed before one fails. With 1, a buffer obtained earlier
    // must be given up too, since both pointers are expected to be null, and no file may be left
    // behind.
    for (int succeed : {0, 1}) {
        SCOPED_TRACE(succeed);
        CapturedLog log;
        kernel::injectResultRowAllocationFailure(succeed);
        EXPECT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 1);
        EXPECT_NE(log.all().find("Not enough storage for work arrays\n"), std::string::npos);
        EXPECT_EQ(state().results.resultFloatRow, nullptr);
        EXPECT_EQ(state().results.resultDoubleRow, nullptr);
        EXPECT_FALSE(std::filesystem::exists("dsres.mat"));
        EXPECT_EQ(writeRows(1), 0);
    }
}

TEST_F(ResultRun, IntegrationStartedAndTheRealtimeHook) {
    kernel::dsMarkIntegrationStarted();
    EXPECT_EQ(state().results.integrationStarted, 1);
    ASSERT_EQ(kernel::dsResultRowsOpen("dsres.mat", 0), 0);
    // Opening a result starts a new run, so the mark set above is cleared.
    EXPECT_EQ(state().results.integrationStarted, 0);
    setPoint(3, {1, 2, 3, 4});
    // Neither of the expected results, so the check for 0 shows that the call wrote it.
    int status = 9;
    const int plain = 0, withParameters = 1;
    const double next = 4;
    EXPECT_EQ(kernel::dsOutputRowToHook(&plain, &next, &status), 2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kernel::dsOutputRowToHook(&withParameters, &next, &status), 0);
    EXPECT_EQ(status, 1);
    // A null status is accepted, but the call then returns 0 where the same flag gave 2 before.
    EXPECT_EQ(kernel::dsOutputRowToHook(&plain, &next, nullptr), 0);
    const double* row = state().results.resultDoubleRow.get();
    // The hook call fills the row buffer itself, time first and then the signals; writeRows has
    // not been called in this test.
    EXPECT_EQ(std::vector<double>(row, row + 5), (std::vector<double>{3, 1, 2, 3, 4}));
}

}  // namespace
