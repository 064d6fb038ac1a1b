// Trajectory objects, row access and files: the result-file layout in both
// forms, reading of every version with its checks, and following a file that
// another writer keeps growing.

#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "matfiles/atraj.h"
#include "tests/matfiles/atraj_test_build.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;
using atrajtest::build;
using atrajtest::TrajPtr;

// Binary mode keeps every newline as one byte on each platform, so the reader sees exactly the
// given text. An existing file is replaced, which lets the refusal test reuse one file name, and
// the stream closes on return, before a reader opens the file.
void writeText(const std::string& name, const std::string& text) {
    std::ofstream f(name, std::ios::binary);
    f << text;
}

// A character matrix holds one char pointer per row. A null row counts as an empty string, and a
// matrix with no rows gives an empty vector without its data being touched.
std::vector<std::string> rowsOf(const AmatMatrix& m) {
    std::vector<std::string> v;
    for (int i = 0; i < m.nrow; ++i) {
        const char* r = static_cast<char* const*>(m.data)[i];
        v.emplace_back(r != nullptr ? r : "");
    }
    return v;
}

// Returns the integers in storage order, which is column after column, not signal after signal:
// the rows {0,1,0,-1} and {1,2,3,1} come out as 0,1, 1,2, 0,3, -1,1. Expected values in the tests
// must be written in that order.
std::vector<int> infoOf(const Atrajectory& t) {
    const int* p = static_cast<const int*>(t.dataInfo.data);
    return std::vector<int>(p, p + 4 * t.dataInfo.nrow);
}

// Rows of a data matrix as doubles, row after row.
std::vector<double> valuesOf(const Atrajectory& t, int m) {
    // Reading through atrajElement hides the element type and the storage layout, so one expected
    // vector serves for float, double and row-wise matrices alike.
    std::vector<double> v;
    const AmatMatrix& d = t.data[static_cast<std::size_t>(m)];
    for (int r = 0; r < d.nrow; ++r) {
        for (int c = 0; c < d.ncol; ++c) v.push_back(atrajElement(&t, m, r, c));
    }
    return v;
}

// A result trajectory as the kernel builds it: constants in data_1 (two
// rows), the time-varying signals of data_2 written row by row.
TrajPtr resultTrajectory() {
    // The data matrices are given as columns, so data_1 has the rows (0, 7.5) and (4, 7.5), and
    // data_2 has two columns and no rows yet. In the signal rows the first number selects the
    // matrix, with 0 for the abscissa shared by all, and the second the column. The -2 of minus_x
    // reads the column of x with its sign turned.
    TrajPtr t = build(AtrajDataType::kDouble, {"Time", "k", "x", "minus_x"},
                      {{0, 1, 0, -1}, {1, 2, 0, 0}, {2, 2, 0, -1}, {2, -2, 0, -1}},
                      {{{0, 4}, {7.5, 7.5}}, {{}, {}}},
                      {"Time in [s]", "a constant", "a state", "alias of x"});
    t->name = "result";
    return t;
}

// Each row is a time followed by x. Time 1 appears twice on purpose: equal neighbours are a jump
// and must survive the round trip. The values are exact in binary, so the tests can compare with
// plain equality.
const std::vector<std::vector<double>> kRows = {{0, 1}, {1, 2}, {1, 5}, {4, -0.25}};

// Writes the result trajectory with data_2 row by row.
void writeResult(const std::string& file, int format, Atrajectory& t) {
    // The order is fixed: atrajWrite opens the file and starts the matrix with the given
    // zero-based index (1 is data_2), atrajPutRowD adds its rows, and atrajWriteRest completes and
    // closes the file, leaving a null stream. A failed ASSERT leaves only this helper, so the
    // calling test carries on after it.
    AmatPutFile pf;
    ASSERT_EQ(atrajWrite(file.c_str(), &t, 1, format, &pf), 0) << amatMessage();
    for (const auto& row : kRows) ASSERT_EQ(atrajPutRowD(&pf, row.data()), 0) << amatMessage();
    ASSERT_EQ(atrajWriteRest(&pf, &t, 1), 0) << amatMessage();
    EXPECT_EQ(pf.stream, nullptr);
}

class AtrajFile : public ::testing::Test {
protected:
    // The tests use bare file names, and the scipy test finds the same file under dir.path(), so
    // they depend on this directory being the working directory while a test runs.
    testsupport::TempDir dir;
};

// Format 0 is the text form and 1 the binary form. Both must read back to the same object, so one
// set of expectations covers them.
TEST_F(AtrajFile, ResultFileRoundTripsInBothForms) {
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string file = format == 0 ? "dsres.txt" : "dsres.mat";
        // A fresh object is needed for each form because writing empties its data matrices. For
        // the same reason the signal table is later compared with a newly built trajectory and not
        // with this one.
        TrajPtr t = resultTrajectory();
        writeResult(file, format, *t);
        // The written data matrices released their storage but keep their names.
        for (const AmatMatrix& m : t->data) {
            EXPECT_EQ(m.data, nullptr);
            EXPECT_EQ(m.nrow, 0);
            EXPECT_EQ(m.type, voidMatrix);
        }
        EXPECT_STREQ(t->data[0].name, "data_1");
        EXPECT_STREQ(t->data[1].name, "data_2");

        TrajPtr back(atrajReadFile(file.c_str(), AtrajDataType::kDouble));
        ASSERT_NE(back, nullptr) << amatMessage();
        EXPECT_EQ(back->name, "result");
        EXPECT_EQ(rowsOf(back->names), (std::vector<std::string>{"Time", "k", "x", "minus_x"}));
        EXPECT_EQ(rowsOf(back->descriptions),
                  (std::vector<std::string>{"Time in [s]", "a constant", "a state", "alias of x"}));
        EXPECT_EQ(infoOf(*back), infoOf(*resultTrajectory()));
        ASSERT_EQ(back->nData, 2);
        EXPECT_EQ(back->data[0].type, doubleMatrix);
        EXPECT_EQ(valuesOf(*back, 0), (std::vector<double>{0, 7.5, 4, 7.5}));
        EXPECT_EQ(valuesOf(*back, 1), (std::vector<double>{0, 1, 1, 2, 1, 5, 4, -0.25}));
        // The row count and the abscissa limits come from the last data matrix: data_2 has 4 rows,
        // while data_1 has only 2.
        EXPECT_EQ(atrajRowCount(back.get()), 4);
        EXPECT_EQ(atrajFirstAbscissa(back.get()), 0.0);
        EXPECT_EQ(atrajLastAbscissa(back.get()), 4.0);

        // Row access: constants from the first row of data_1 at every row,
        // negated aliases, and the abscissa of data_2.
        double row[4];
        // Row 2 of data_2 is (1, 5), so Time is 1, x is 5 and minus_x is -5, while k stays 7.5
        // from data_1.
        ASSERT_EQ(atrajGetRowD(back.get(), 2, row), 0);
        EXPECT_EQ(std::vector<double>(row, row + 4), (std::vector<double>{1, 7.5, 5, -5}));
        // The signal range is half open, so 2 to 2 selects nothing and still succeeds. Rows count
        // from 0, which makes row 4 the first one beyond the four stored.
        EXPECT_EQ(atrajGetRowDsub(back.get(), 3, row, 2, 2), 0);
        EXPECT_EQ(atrajGetRowDsub(back.get(), 4, row, 0, 1), 1);
        EXPECT_STREQ(amatMessage(), "irow=4 of atrajGetRow is not in range 0..3.\n");
    }
}

TEST_F(AtrajFile, TextFormLayout) {
    TrajPtr t = resultTrajectory();
    writeResult("dsres.txt", 0, *t);
    const std::string text = testsupport::readFile("dsres.txt");
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test. The class matrix has three rows, class, version and trajectory name, and is 11
    // wide because "Atrajectory" has 11 characters.
    EXPECT_EQ(text.rfind("#1\nchar Aclass(3,11)\nAtrajectory\n1.1\nresult\n\n", 0), 0u) << text;
    // The explanation is compared character for character, together with the dataInfo header
    // directly after it, so a change in the writer's wording or spacing fails here.
    const std::string comment =
        "\n# Matrix with 4 columns defining the data of the signals:\n#\n"
        "# dataInfo(i,1)=    j: name i data is stored in matrix \"data_j\".\n"
        "#                      (1,1)=0, means that name(1) is used as abscissa\n"
        "#                      for ALL data matrices!\n#\n"
        "# dataInfo(i,2)=    k: name i data is stored in column abs(k) of matrix\n"
        "#                      data_j with sign(k) used as sign.\n#\n"
        "# dataInfo(i,3)=    0: Linear interpolation of the column data\n"
        "#              = 1..4: Piecewise convex hermite spline interpolation\n"
        "#                      of the column data. Curve is differentiable upto\n"
        "#                      order 1..4. The spline is defined by a polygon.\n"
        "#                      It touches the polygon in the middle of every segment\n"
        "#                      and at the beginning and final point. Between such\n"
        "#                      points the spline is convex. The polygon is also the\n"
        "#                      convex envelope of the spline.\n#\n"
        "# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range\n"
        "#              =    0: Keep first/last value outside of time range\n"
        "#              =    1: Linear interpolation through first/last two points outside\n"
        "#                      of time range.\n#\n"
        "int dataInfo(4,4)\n";
    EXPECT_NE(text.find(comment), std::string::npos) << text;
    // Each dataInfo row ends with the name of its signal as a comment, which the reader has to
    // skip when it loads the numbers.
    EXPECT_NE(text.find("  2 -2  0 -1   # minus_x\n"), std::string::npos) << text;
}

TEST_F(AtrajFile, MatFormLoadsInScipy) {
    TrajPtr t = resultTrajectory();
    writeResult("dsres.mat", 1, *t);
    auto vars = testsupport::loadMat(dir.path(), dir.path() / "dsres.mat");
    ASSERT_EQ(vars.count("Aclass"), 1u);
    std::vector<std::string> classRows = vars["Aclass"].text;
    // Character matrices are padded with blanks to a common width, so the padding goes before the
    // comparison. For a row of blanks only, the search gives npos, and adding 1 wraps to 0, which
    // erases the whole row.
    for (std::string& r : classRows) r.erase(r.find_last_not_of(' ') + 1);
    // The binary form has a fourth class row that tells a reader how the matrices are stored; here
    // it announces the transposed layout.
    EXPECT_EQ(classRows, (std::vector<std::string>{"Atrajectory", "1.1", "result", "binTrans"}));
    // Stored transposed: every signal name is a column, so scipy shows the
    // matrix with one row per character position.
    const auto& names = vars["name"];
    ASSERT_EQ(names.text.size(), 7u);  // the longest name, "minus_x"
    std::string firstColumn;
    for (const std::string& r : names.text) firstColumn += r[0];
    EXPECT_EQ(firstColumn, "Time   ");
    EXPECT_EQ(vars["dataInfo"].rows, 4);  // the 4 columns of dataInfo
    EXPECT_EQ(vars["dataInfo"].cols, 4);
    const auto& d2 = vars["data_2"];
    EXPECT_EQ(d2.kind, "float64");
    EXPECT_EQ(d2.rows, 2);
    EXPECT_EQ(d2.cols, 4);
    // Row after row, the transposed matrix gives all times first (0, 1, 1, 4) and then all x
    // values (1, 2, 5, -0.25).
    EXPECT_EQ(d2.values, (std::vector<double>{0, 1, 1, 4, 1, 2, 5, -0.25}));
}

// Covers atrajWriteFile, which writes a complete trajectory in one call with no row-by-row phase.
// Both forms go to the same file name, so the reader must recognize the form from the content.
TEST_F(AtrajFile, WholeFileWithFloatsInBothForms) {
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        TrajPtr t = build(AtrajDataType::kReal, {"t", "u"}, {{0, 1, 0, -1}, {1, 2, 3, 1}}, {{{0, 0.5, 1}, {2, 1, 0}}});
        ASSERT_EQ(atrajWriteFile("traj.bin", t.get(), format), 0) << amatMessage();
        // Asking for doubles gives the stored floats.
        TrajPtr back(atrajReadFile("traj.bin", AtrajDataType::kDouble));
        ASSERT_NE(back, nullptr) << amatMessage();
        // No name was set. The text form gives it back as a single blank and the binary form as an
        // empty string, so the two forms differ here.
        EXPECT_EQ(back->name, format == 0 ? " " : "");
        EXPECT_EQ(back->data[0].type, realMatrix);
        EXPECT_EQ(valuesOf(*back, 0), (std::vector<double>{0, 2, 0.5, 1, 1, 0}));
        EXPECT_EQ(infoOf(*back), (std::vector<int>{0, 1, 1, 2, 0, 3, -1, 1}));
        EXPECT_EQ(rowsOf(back->descriptions), std::vector<std::string>{});
        // Row types read the same data row by row.
        TrajPtr rows(atrajReadFile("traj.bin", AtrajDataType::kRealRow));
        ASSERT_NE(rows, nullptr) << amatMessage();
        EXPECT_EQ(rows->data[0].type, realRowMatrix);
        float r[2];
        ASSERT_EQ(atrajGetRowR(rows.get(), 1, r), 0);
        EXPECT_EQ(r[0], 0.5f);
        EXPECT_EQ(r[1], 1.0f);
    }
}

// Files without a full set of matrices are completed by the reader: it makes up the names and the
// signal table that the rest of the code relies on.
TEST_F(AtrajFile, ClasslessAndVersion10Files) {
    writeText("plain.txt", "#1\ndouble m(2,3)\n0 1 2\n1 3 4\n");
    TrajPtr t(atrajReadFile("plain.txt", AtrajDataType::kDouble));
    ASSERT_NE(t, nullptr) << amatMessage();
    EXPECT_EQ(t->name, "m");
    EXPECT_EQ(rowsOf(t->names), (std::vector<std::string>{"col_1", "col_2", "col_3"}));
    EXPECT_EQ(t->nData, 1);
    EXPECT_STREQ(t->data[0].name, "data_1");
    // By columns this says that all three signals lie in data_1, in columns 1 to 3, with linear
    // interpolation and no value outside the time range. The abscissa refers to data_1 directly
    // here, not to 0.
    EXPECT_EQ(infoOf(*t), (std::vector<int>{1, 1, 1, 1, 2, 3, 0, 0, 0, -1, -1, -1}));
    EXPECT_EQ(t->descriptions.nrow, 0);

    // The same without class in the binary form.
    double values[] = {0, 1, 1, 3, 2, 4};
    AmatMatrix m;
    amatSetMatrix("m", 2, 3, doubleMatrix, values, &m);
    ASSERT_EQ(amatWriteFile("plain.mat", 1, m), 0) << amatMessage();
    TrajPtr b(atrajReadFile("plain.mat", AtrajDataType::kDoubleRow));
    ASSERT_NE(b, nullptr) << amatMessage();
    EXPECT_EQ(b->name, "m");
    EXPECT_EQ(b->data[0].type, doubleRowMatrix);
    EXPECT_EQ(valuesOf(*b, 0), valuesOf(*t, 0));

    // Version 1.0 has neither descriptions nor dataInfo and calls its matrix "names". The reader
    // renames that to "name" and builds the signal table from the column order, so later code sees
    // the same structure as for version 1.1.
    writeText("v10.txt",
              "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\nold\n\n"
              "char names(2,4)\ntime\nspan\n\ndouble data(2,2)\n0 5\n2 6\n");
    TrajPtr v(atrajReadFile("v10.txt", AtrajDataType::kDouble));
    ASSERT_NE(v, nullptr) << amatMessage();
    EXPECT_EQ(v->name, "old");
    EXPECT_STREQ(v->names.name, "name");
    EXPECT_EQ(rowsOf(v->names), (std::vector<std::string>{"time", "span"}));
    EXPECT_EQ(infoOf(*v), (std::vector<int>{1, 1, 1, 2, 0, 0, -1, -1}));
    EXPECT_EQ(valuesOf(*v, 0), (std::vector<double>{0, 5, 2, 6}));
}

// A version 1.1 text file with the given dataInfo rows and data_1.
std::string file11(const std::string& names, const std::string& info, const std::string& data,
                   const std::string& descriptions = "char description(0,0)\n\n") {
    // The matrices must come in the order class, name, description, dataInfo, data. The
    // descriptions are the last parameter only so that they can be defaulted; they are still
    // placed before dataInfo. The row with one blank is the empty trajectory name.
    return "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\n" + names + descriptions + info + data;
}

TEST_F(AtrajFile, ReaderRefusesInvalidFiles) {
    // These three pieces together form a valid file. Most cases replace just one of them, so the
    // expected message can come only from that change.
    const std::string names2 = "char name(2,1)\nt\ny\n\n";
    const std::string info2 = "int dataInfo(2,4)\n0 1 0 -1\n1 2 0 0\n\n";
    const std::string data = "double data_1(3,2)\n0 0\n2 1\n3 2\n\n";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Messages are compared in full, so their index conventions count. The dataInfo messages
    // number rows from 1, but the abscissa message counts rows from 0: for the times 0, 2, 1 it
    // reports (2,1) = 1 < (1,1) = 2. A first number of 0 is valid for the first signal only. The
    // column -2147483648 has no positive counterpart in a 32-bit int, so it is reported as
    // 2147483647 instead of overflowing when the sign is dropped.
    const std::vector<Case> cases = {
        {"one name", file11("char name(1,1)\nt\n\n", info2, data),
         "Error when reading a trajectory object from file \"bad.txt\",\n"
         "because matrix \"name\" does not have at least 2 rows.\n"},
        {"description rows", file11(names2, info2, data, "char description(1,1)\nx\n\n"),
         "Error when reading matrix \"description(1,1)\" from file \"bad.txt\",\n"
         "because the number of rows is different to matrix \"name\" (= 2 rows).\n"},
        {"dataInfo rows", file11(names2, "int dataInfo(1,4)\n0 1 0 -1\n\n", data),
         "Error when reading matrix \"dataInfo(1,4)\" from file \"bad.txt\",\n"
         "because the number of rows is different to matrix \"name\" (= 2 rows).\n"},
        {"data matrix 0", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n0 2 0 0\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element (2,1) = 0, is not valid.\n"},
        {"interpolation 5", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n1 2 5 0\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element dataInfo(2,3) = 5 (= interpolation method)\nmust be in the range 0..4.\n"},
        {"extrapolation 2", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n1 2 0 2\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element dataInfo(2,4) = 2 (= extrapolation method)\nhas to be in the range -1..1.\n"},
        {"column outside", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n1 -3 0 0\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element (2,1:2) = [1, 3] references a column of\n"
         "matrix \"data_1(3,2)\" which is outside of the\nmatrix column range\n"},
        {"most negative column", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n1 -2147483648 0 0\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element (2,1:2) = [1, 2147483647] references a column of\n"
         "matrix \"data_1(3,2)\" which is outside of the\nmatrix column range\n"},
        {"decreasing abscissa", file11(names2, info2, "double data_1(3,2)\n0 0\n2 1\n1 2\n\n"),
         "Error when reading matrix \"data_1 (3,2)\" from file \"bad.txt\",\n"
         "because abscissa values are not strict monotonically increasing\n((2,1) = 1 < (1,1) = 2).\n"},
        {"empty last data matrix", file11(names2, info2, "double data_1(0,2)\n\n"),
         "Error when reading matrix \"data_1(0,2)\" from file \"bad.txt\",\n"
         "because the last data matrix of a trajectory must have at least one row.\n"},
        {"version", "#1\nchar Aclass(3,11)\nAtrajectory\n1.2\n \n\n",
         "Error when reading a trajectory object from file \"bad.txt\",\n"
         "because the version number (= 1.2) is not 1.0 or 1.1.\n"},
        {"one column", "#1\ndouble m(2,1)\n0\n1\n",
         "Error when reading numeric matrix \"m(2,1)\" from file \"bad.txt\",\n"
         "because the matrix for a trajectory object must have at least\n2 columns.\n"},
        // Counts no file of this size could back are refused before storage is
        // made for them (names and dataInfo per column, a record per matrix).
        {"classless without rows", "#1\ndouble m(0,2000000000)\n",
         "Error when reading matrix \"m(0,2000000000)\" from file \"bad.txt\",\n"
         "because the last data matrix of a trajectory must have at least one row.\n"},
        {"version 1.0 without rows",
         "#1\nchar Aclass(3,11)\nAtrajectory\n1.0\n \n\nchar names(2,1)\nt\ny\n\ndouble data(0,2)\n",
         "Error when reading matrix \"data(0,2)\" from file \"bad.txt\",\n"
         "because the last data matrix of a trajectory must have at least one row.\n"},
        {"data matrices beyond the file", file11(names2, "int dataInfo(2,4)\n0 1 0 -1\n200000000 2 0 0\n\n", data),
         "Error when reading matrix \"dataInfo(2,4)\" from file \"bad.txt\",\n"
         "because element (2,1) = 200000000, is not valid\n(the file cannot hold that many data matrices).\n"},
    };
    // Every refusal must return null and leave its reason in amatMessage. The message is shared by
    // all calls, so it is checked right after the read that set it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText("bad.txt", c.text);
        EXPECT_EQ(atrajReadFile("bad.txt", AtrajDataType::kDouble), nullptr);
        EXPECT_EQ(amatMessage(), c.message);
    }
    EXPECT_EQ(atrajReadFile("missing.txt", AtrajDataType::kDouble), nullptr);
    EXPECT_EQ(std::string(amatMessage()).rfind("Not possible to open file", 0), 0u) << amatMessage();

    // Equal neighbours mark a discontinuity and are accepted.
    writeText("jump.txt", file11(names2, info2, "double data_1(4,2)\n0 0\n1 1\n1 2\n2 3\n\n"));
    TrajPtr ok(atrajReadFile("jump.txt", AtrajDataType::kDouble));
    ASSERT_NE(ok, nullptr) << amatMessage();
    EXPECT_EQ(atrajRowCount(ok.get()), 4);
}

// The reader limits the number of data matrices by the bytes left in the file. Here the file ends
// before a block that its own header announces, and the limit must then be nothing left, not a
// huge count from going below zero.
TEST_F(AtrajFile, ImaginaryBlockMissingAtTheEndLeavesNoBytesForDataMatrices) {
    // Writes the low byte first, whatever the byte order of the machine. Going through unsigned
    // makes the shifts well defined for negative values: -1 becomes four bytes FF, and 33000000
    // becomes 40 8A F7 01.
    auto le32 = [](std::string& out, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    };
    // A matrix header is five 32-bit integers followed by the name with its terminating zero. The
    // last integer counts that zero as well, so "dataInfo" is stored with length 9.
    auto header = [&](std::string& out, int type, int mrows, int ncols, int imagf,
                      const std::string& name) {
        for (int v : {type, mrows, ncols, imagf, static_cast<int>(name.size()) + 1}) le32(out, v);
        out += name;
        out.push_back('\0');
    };
    // Char matrices column after column, blank padded.
    auto chars = [&](std::string& out, const std::string& name,
                     const std::vector<std::string>& rows) {
        // The longest row sets the width. If all rows are empty, as for the description matrix
        // below, the width is 0 and no bytes follow the header.
        std::size_t w = 0;
        for (const auto& r : rows) w = std::max(w, r.size());
        header(out, 51, static_cast<int>(rows.size()), static_cast<int>(w), 0, name);
        for (std::size_t j = 0; j < w; ++j)
            for (const auto& r : rows) out.push_back(j < r.size() ? r[j] : ' ');
    };
    std::string bytes;
    // With "binNormal" the matrices are stored untransposed, unlike the "binTrans" files of the
    // writer, so each signal is a row here.
    chars(bytes, "Aclass", {"Atrajectory", "1.1", "", "binNormal"});
    chars(bytes, "name", {"t", "y"});
    chars(bytes, "description", {"", ""});
    // dataInfo says an imaginary block follows, but the file ends after the real one.
    header(bytes, 20, 2, 4, 1, "dataInfo");
    // Column after column, these give the signals (0, 1, 0, -1) and (33000000, 2, 0, 0), so y asks
    // for data matrix 33000000. The eight integers take 32 bytes, and the announced imaginary
    // block would need 32 more after the end of the file.
    for (int v : {0, 33000000, 1, 2, 0, 0, -1, 0}) le32(bytes, v);
    std::FILE* f = std::fopen("cut.mat", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, so the read below sees the complete file.
    std::fclose(f);
    EXPECT_EQ(atrajReadFile("cut.mat", AtrajDataType::kDouble), nullptr);
    EXPECT_STREQ(amatMessage(),
                 "Error when reading matrix \"dataInfo(2,4)\" from file \"cut.mat\",\n"
                 "because element (2,1) = 33000000, is not valid\n(the file cannot hold that many "
                 "data matrices).\n");
}

// Writer and reader have the same file open at once. The reader must pick up added rows through
// its handle, and an evaluation set up before the update must go on with them.
TEST_F(AtrajFile, UpdateHandleFollowsAGrowingFile) {
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string file = format == 0 ? "grow.txt" : "grow.mat";
        TrajPtr w = build(AtrajDataType::kDouble, {"Time", "u"}, {{0, 1, 0, -1}, {1, 2, 0, 0}}, {{{}, {}}});
        AmatPutFile pf;
        ASSERT_EQ(atrajWrite(file.c_str(), w.get(), 0, format, &pf), 0) << amatMessage();
        // The rows are read while pf is still open, so a row must have reached the file by the
        // time atrajPutRowD returns.
        auto put = [&](double time, double u) {
            const double row[] = {time, u};
            ASSERT_EQ(atrajPutRowD(&pf, row), 0) << amatMessage();
        };
        put(0, 0);
        put(1, 10);

        AtrajUpdateHandle h;
        // With a handle the file stays open after the read. The handle only refers to the
        // trajectory, which r owns, so r must outlive the updates.
        TrajPtr r(atrajRead(file.c_str(), AtrajDataType::kDoubleRow, &h));
        ASSERT_NE(r, nullptr) << amatMessage();
        ASSERT_NE(h.file.stream, nullptr);
        EXPECT_EQ(h.traj, r.get());
        EXPECT_EQ(atrajRowCount(r.get()), 2);
        // Set up inside the data, or at its end (an empty segment until rows
        // are added).
        const char* names[] = {"u"};
        ASSERT_EQ(atrajEvalInit(r.get(), names, 1, format == 0 ? 0.0 : 1.0), 0);
        double v = 0;
        // Time 5 lies beyond the last row at 1, and extrapolation 0 keeps the last value, 10.
        ASSERT_EQ(atrajEvalRowD(r.get(), 5.0, &v, 0), 0);
        EXPECT_EQ(v, 10.0);

        EXPECT_EQ(atrajUpdateRead(&h), 0);
        // Enough rows to make the reader enlarge its row vector; a jump at 2.
        put(2, 20);
        put(2, 40);
        for (int i = 3; i < 18; ++i) put(i, 20.0 * i);
        // The two rows at time 2 and the fifteen for times 3 to 17 make 17 new rows, 19 in all.
        // The last has index 18 and the value 20 * 17 = 340.
        EXPECT_EQ(atrajUpdateRead(&h), 17);
        EXPECT_EQ(atrajRowCount(r.get()), 19);
        EXPECT_EQ(atrajElement(r.get(), 0, 18, 1), 340.0);
        // The evaluation follows the new rows: the jump at 2, then the end.
        int found = 0;
        EXPECT_EQ(atrajNextJump(r.get(), &found), 2.0);
        EXPECT_EQ(found, 1);
        // Before the jump, 1.5 lies halfway between (1, 10) and (2, 20), which gives 15.
        ASSERT_EQ(atrajEvalRowD(r.get(), 1.5, &v, 0), 0);
        EXPECT_EQ(v, 15.0);
        // Moves the evaluation past the jump at 2, so that 2.5 is interpolated between (2, 40) and
        // (3, 60), which gives 50.
        atrajUpdateNextJump(r.get());
        ASSERT_EQ(atrajEvalRowD(r.get(), 2.5, &v, 0), 0);
        EXPECT_EQ(v, 50.0);
        ASSERT_EQ(atrajEvalRowD(r.get(), 17.0, &v, 0), 0);
        EXPECT_EQ(v, 340.0);

        ASSERT_EQ(atrajWriteRest(&pf, w.get(), 0), 0);
        // Closing also clears the trajectory pointer, and an update through a closed handle
        // reports 0 new rows instead of failing.
        atrajUpdateClose(&h);
        EXPECT_EQ(h.file.stream, nullptr);
        EXPECT_EQ(h.traj, nullptr);
        EXPECT_EQ(atrajUpdateRead(&h), 0);
    }
}

TEST_F(AtrajFile, UpdateOfARewrittenFileClosesTheHandleAndKeepsTheRows) {
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string file = format == 0 ? "redo.txt" : "redo.mat";
        // Two signals over data_1 rows of the given width (the extra columns
        // are stored but named by no signal).
        auto writeRows = [&](int columns, int rows) {
            TrajPtr w = build(AtrajDataType::kDouble, {"Time", "u1"}, {{0, 1, 0, -1}, {1, 2, 0, 0}},
                              {atrajtest::Columns(static_cast<std::size_t>(columns))});
            AmatPutFile pf;
            ASSERT_EQ(atrajWrite(file.c_str(), w.get(), 0, format, &pf), 0) << amatMessage();
            for (int r = 0; r < rows; ++r) {
                std::vector<double> row(static_cast<std::size_t>(columns), 10.0 * r);
                row[0] = r;
                ASSERT_EQ(atrajPutRowD(&pf, row.data()), 0);
            }
            ASSERT_EQ(atrajWriteRest(&pf, w.get(), 0), 0);
        };
        writeRows(2, 2);
        AtrajUpdateHandle h;
        TrajPtr r(atrajRead(file.c_str(), AtrajDataType::kDoubleRow, &h));
        ASSERT_NE(r, nullptr) << amatMessage();
        const char* names[] = {"u1"};
        ASSERT_EQ(atrajEvalInit(r.get(), names, 1, 0.0), 0);
        // Another writer starts the file again with wider rows: the rows read
        // so far cannot be continued.
        writeRows(3, 30);
        // The new file is longer, but its rows have 3 columns instead of 2, so nothing may be
        // appended. The update reports 0 rows and closes the handle itself, so a caller must look
        // at the stream to tell this from a file that has not grown.
        EXPECT_EQ(atrajUpdateRead(&h), 0);
        EXPECT_EQ(h.file.stream, nullptr);
        EXPECT_EQ(h.traj, nullptr);
        EXPECT_EQ(atrajRowCount(r.get()), 2);
        double v = 0;
        // The old rows (0, 0) and (1, 10) are still in memory, so 0.5 gives 5 although the file
        // has changed.
        ASSERT_EQ(atrajEvalRowD(r.get(), 0.5, &v, 0), 0);
        EXPECT_EQ(v, 5.0);
        atrajUpdateClose(&h);
    }
}

// After a failed atrajWrite the stream must be null, both when the file cannot be opened and when
// the failure comes after opening. The caller then has nothing to close.
TEST_F(AtrajFile, WriteFailuresCloseTheFile) {
    TrajPtr t = resultTrajectory();
    AmatPutFile pf;
    EXPECT_EQ(atrajWrite("no_such_dir/x.txt", t.get(), 1, 0, &pf), 1);
    EXPECT_EQ(pf.stream, nullptr);
    // A row-wise matrix of an unusable type fails at its start; the file is closed.
    t->data[1].type = integerMatrix;
    EXPECT_EQ(atrajWrite("x.txt", t.get(), 1, 0, &pf), 1);
    EXPECT_EQ(pf.stream, nullptr);
    EXPECT_EQ(atrajWriteRest(&pf, nullptr, 1), 1);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
}

TEST(AtrajObject, LifeCycleAndAccessors) {
    // A negative count still yields an object, but one without data matrices, so the error shows
    // only in the message and not in the returned pointer.
    Atrajectory* t = atrajNew(-1, AtrajDataType::kDouble);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(amatMessage(), "Input argument nData=-1 of function atrajInit must be >= 0.\n");
    EXPECT_EQ(t->nData, 0);
    EXPECT_EQ(atrajSignalCount(t), 0);
    // atrajDelete takes the pointer by reference and sets it to null, which is what makes a
    // repeated delete harmless.
    atrajDelete(t);
    EXPECT_EQ(t, nullptr);

    t = atrajNew(2, AtrajDataType::kRealRow);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->nData, 2);
    EXPECT_STREQ(t->data[1].name, "data_2");
    EXPECT_EQ(t->data[1].type, realRowMatrix);
    EXPECT_STREQ(t->names.name, "name");
    EXPECT_STREQ(t->descriptions.name, "description");
    EXPECT_STREQ(t->dataInfo.name, "dataInfo");
    EXPECT_EQ(t->dataInfo.ncol, 4);
    EXPECT_EQ(t->nSamples, 201);
    // A count of 1 is ignored without an error and the default of 201 stays; 11 is accepted.
    atrajSetSampleCount(t, 1);
    EXPECT_EQ(t->nSamples, 201);
    atrajSetSampleCount(t, 11);
    EXPECT_EQ(t->nSamples, 11);
    // Resizing is allowed only while the object has no data matrices, so a filled one must be
    // emptied with atrajFree first.
    EXPECT_EQ(atrajResize(t, 1, AtrajDataType::kDouble), 1);
    EXPECT_STREQ(amatMessage(), "traj->nData (=2) of function atrajResize must be zero.\n");
    EXPECT_EQ(atrajFirstAbscissa(t), 0.0);
    EXPECT_EQ(atrajSignalName(t, 0), nullptr);
    // Frees the contents but keeps the object itself, which can still be queried and must still be
    // deleted.
    atrajFree(t);
    EXPECT_EQ(t->nData, 0);
    EXPECT_EQ(atrajRowCount(t), -1);
    EXPECT_STREQ(amatMessage(), "Function atrajGetRow requires traj.nData=1 or 2 and not =0.\n");
    atrajDelete(t);
    atrajDelete(t);  // a second delete finds nothing

    EXPECT_EQ(atrajRowCount(nullptr), -1);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
    EXPECT_EQ(atrajSignalCount(nullptr), 0);
    EXPECT_EQ(atrajLastAbscissa(nullptr), 0.0);
}

TEST(AtrajObject, RowAccessChecksBounds) {
    // A result trajectory without constants: data_1 has no rows, so a signal
    // that points there has nothing to give.
    TrajPtr t = build(AtrajDataType::kDouble, {"Time", "c", "x"}, {{0, 1, 0, -1}, {1, 2, 0, 0}, {2, 2, 0, -1}},
                      {{{}, {}}, {{0, 1}, {3, 4}}});
    double row[3] = {-1, -1, -1};
    // The output starts at row[0] whatever the first signal index is: signal 2 at row 1 is 4 and
    // lands in the first element. Signal c is outside the range, so the empty data_1 does not
    // matter here, while the full row below fails on it.
    EXPECT_EQ(atrajGetRowDsub(t.get(), 1, row, 2, 3), 0);
    EXPECT_EQ(row[0], 4.0);
    EXPECT_EQ(atrajGetRowD(t.get(), 1, row), 1);
    EXPECT_STREQ(amatMessage(),
                 "Signal 1 of atrajGetRow refers to element (0,2) of matrix \"data_1(0,2)\",\nwhich does not exist.\n");
    EXPECT_EQ(atrajGetRowDsub(t.get(), 0, row, 2, 1), 1);
    EXPECT_STREQ(amatMessage(), "Index to atrajGetRow{D,R}sub 2..1 is must be increasing.\n");
    EXPECT_EQ(atrajGetRowDsub(t.get(), 0, row, 0, 4), 1);
    EXPECT_STREQ(amatMessage(), "Index to atrajGetRow{D,R}sub 0..4 is not in range 0..3.\n");
    float f[3];
    // Row and signal range are valid here, so the call is refused because floats are requested
    // from a trajectory of doubles. A null trajectory gives -1 instead of 1.
    EXPECT_EQ(atrajGetRowRsub(t.get(), 0, f, 2, 3), 1);
    EXPECT_EQ(atrajGetRowR(nullptr, 0, f), -1);

    // An empty last data matrix (the row count is 0): every row is out of range.
    TrajPtr e = build(AtrajDataType::kReal, {"t", "y"}, {{0, 1, 0, -1}, {1, 2, 0, 0}}, {{{}, {}}});
    EXPECT_EQ(atrajGetRowRsub(e.get(), 0, f, 0, 2), 1);
    EXPECT_STREQ(amatMessage(), "irow=0 of atrajGetRow is not in range 0..-1.\n");
}

}  // namespace
