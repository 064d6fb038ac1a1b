/*
 * Checks how interpolation tables are created and stored: argument rounding, checks of kind, size
 * and abscissae, the choice of data source, the built-in tables, the matrix-file cache and the
 * printed list. qorTableInit returns the new id as a double; the id then selects the stored entry
 * or is passed to qorTable1DValue. Ids count up from 0 in shared state reached through
 * tableStore(), so an expected id depends on how many creations succeeded before it in the same
 * test. errorOf runs a call and gives its error text, empty if it succeeded, and CapturedLog or
 * evaluate collects the log.
 */
#include "modellib/tables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "modellib/usertab.h"
#include "tests/modellib/table_fixture.h"

namespace {

using tabletest::Tables;
using testsupport::CapturedLog;

constexpr const char* kLoading = "... \"%s\" loading (tables for interpolation)";

// Replaces the two characters of %s by the file name. The newline that ends the logged entry is
// not included, so the caller appends it.
std::string loadingLine(const std::string& file) {
    std::string s = kLoading;
    s.replace(s.find("%s"), 2, file);
    return s;
}

// Takes a container of pairs whose second member is the message text. The count tells whether a
// creation read a file from disk or was served by the cache.
template <class Entries>
int loadingLines(const Entries& entries) {
    int n = 0;
    for (const auto& e : entries)
        if (e.second.find("loading (tables for interpolation)") != std::string::npos) ++n;
    return n;
}

// Calls usertab directly, without the store: it returns 0 and fills in the dimensions, the storage
// order and a pointer to the data. The second argument is the wanted interpolation kind, and a
// table of another kind is refused with an error.
TEST_F(Tables, UsertabHandsOutTheBuiltInTablesByExactName) {
    int dims[2] = {0, 0};
    int colWise = -1;
    const double* data = nullptr;
    ASSERT_EQ(usertab("TestTable_2", 1, dims, &colWise, &data), 0);
    EXPECT_EQ(dims[0], 4);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(colWise, 0);
    EXPECT_EQ(std::vector<double>(data, data + 12),
              (std::vector<double>{0, 0, 0, 1, 2, 0.5, 2, 4, 1, 3, 6, 1.5}));

    EXPECT_EQ(errorOf([&] { (void)usertab("TestTable_3", 1, dims, &colWise, &data); }),
              "1D-interpolation required for 2D-table \"TestTable_3\"\n");
    // TestTable_1 exists and differs from this name only in the case of two letters, so the
    // message proves that names are matched exactly.
    const std::string notFound =
        "The table matrix \"testtable_1\" was not found in the user\nsupplied function "
        "\"usertab\" on file \"usertab.c\".\n";
    EXPECT_EQ(errorOf([&] { (void)usertab("testtable_1", 1, dims, &colWise, &data); }), notFound);
    // A time table never finds a built-in table.
    EXPECT_EQ(errorOf([&] { (void)usertab("TestTable_1", 0, dims, &colWise, &data); }),
              "0D-interpolation required for 1D-table \"TestTable_1\"\n");

    const double d[] = {1, 2};
    const usertabEntry list[] = {{"a", d, 1, 1, 2}, {"b", d, 1, 1, 2}};
    EXPECT_EQ(usertabLookup(list, 2, "b"), 1);
    EXPECT_EQ(errorOf([&] { (void)usertabLookup(list, 2, "testtable_1"); }), notFound);
}

// Halves go away from zero, 2.5 to 3 and -2.5 to -3. Values beyond the int range are clamped to
// INT_MIN or INT_MAX, since casting them directly would be undefined in C++, and NaN becomes
// INT_MIN, which is not a valid kind.
TEST_F(Tables, ArgumentsRoundHalfAwayFromZeroAndNonNumbersAreOutOfRange) {
    struct Case {
        double x;
        int expected;
    } cases[] = {{0.6, 1},      {-0.4, 0},          {2.5, 3},       {-2.5, -3},
                 {1.49, 1},     {NAN, INT_MIN},     {1e300, INT_MAX}, {-1e300, INT_MIN},
                 {INFINITY, INT_MAX}, {2147483647.4, INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(modellib::roundTableArgument(c.x), c.expected);
    }
}

// A kind is judged by its rounded value: 2.5 is reported as 3, while 0.6 passes as 1. NaN is
// refused because it rounds to INT_MIN, the -2147483648 in the message.
TEST_F(Tables, KindsAreCheckedAfterRounding) {
    const double data[] = {0, 1, 1, 2};
    const auto init = [&](double nipo, double nipoType) {
        return errorOf([&] { modellib::qorTableInit(nipo, nipoType, "NoName", "NoName", data, 2, 2, 0); });
    };
    EXPECT_EQ(init(2.5, 0),
              "Argument 1 (nipo=3) of function \"qorTableInit\"\nhas to be 0 "
              "(time-interpolation), 1 (1D-interpolation)\nor 2 (2D-interpolation).\n");
    EXPECT_EQ(init(NAN, 0),
              "Argument 1 (nipo=-2147483648) of function \"qorTableInit\"\nhas to be 0 "
              "(time-interpolation), 1 (1D-interpolation)\nor 2 (2D-interpolation).\n");
    EXPECT_EQ(init(1, 2),
              "Argument 1 (nipoType=2) of function \"qorTableInit\"\nhas to be 0 (linear), or 1 "
              "(spline)\n");
    // The refused creations used no id, so the first accepted one below gets 0.
    EXPECT_EQ(modellib::tableStore().lastTableId, -1);

    const double id = modellib::qorTableInit(0.6, -0.4, "NoName", "NoName", data, 2, 2, 0);
    EXPECT_EQ(id, 0.0);
    EXPECT_EQ(table(id).nipo, 1);
    EXPECT_EQ(table(id).nipoType, 0);
    // Interval indices count from 1; a 1-D table starts in the interval between rows 1 and 2.
    EXPECT_EQ(table(id).lastIndex[0], 1);
    EXPECT_EQ(modellib::qorTableInit(2, 1, "NoName", "NoName", data, 2, 2, 0), 1.0);
    // Row 1 and column 1 of a 2-D table hold the grid values, so the first cell has index 2 in
    // both directions.
    EXPECT_EQ(table(1).lastIndex[0], 2);
    EXPECT_EQ(table(1).lastIndex[1], 2);
}

// Fills the store with ids 0 to 799. The next creation must fail without moving lastTableId, and
// after qorTableReset the ids start at 0 again.
TEST_F(Tables, TheStoreHoldsEightHundredTables) {
    const double data[] = {0, 1};
    for (int k = 0; k < modellib::kMaxTables; ++k)
        ASSERT_EQ(modellib::qorTableInit(1, 0, "NoName", "NoName", data, 1, 2, 0), k);
    EXPECT_EQ(errorOf([&] { modellib::qorTableInit(1, 0, "NoName", "NoName", data, 1, 2, 0); }),
              "The maximum number of tables (= 800) is reached.\nNo more table memory is "
              "available\n");
    EXPECT_EQ(modellib::tableStore().lastTableId, 799);
    modellib::qorTableReset();
    EXPECT_EQ(modellib::qorTableInit(1, 0, "NoName", "NoName", data, 1, 2, 0), 0.0);
}

// The two names decide where the data comes from: 1 is the data argument, 2 is usertab and 3 is a
// matrix file. Null, NoName and blank strings count as not given, but noname is a real name
// because this comparison respects case.
TEST_F(Tables, DataSourceFollowsWhichNamesAreGiven) {
    struct Case {
        const char* name;
        int defined;
    } names[] = {{nullptr, 0}, {"NoName", 0}, {"", 0}, {"   ", 0}, {"noname", 1}, {" t ", 1}};
    for (const Case& c : names) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        EXPECT_EQ(modellib::qorTableNameDefined(c.name), c.defined);
    }
    EXPECT_EQ(modellib::qorTableDataSource("NoName", "NoName"), 1);
    EXPECT_EQ(modellib::qorTableDataSource("   ", nullptr), 1);
    EXPECT_EQ(modellib::qorTableDataSource("t", "NoName"), 2);
    EXPECT_EQ(modellib::qorTableDataSource("t", "f.mat"), 3);
    EXPECT_EQ(errorOf([] { modellib::qorTableDataSource("  ", "f.mat"); }),
              "The file name for a table (= \"f.mat\") is defined,\nbut not the corresponding "
              "table name (tableName).\n");

    // The result is -1, 0 or 1. Case is ignored, and a prefix sorts before the longer string.
    struct Compare {
        const char* a;
        const char* b;
        int expected;
    } compares[] = {{"tables.mat", "Tables.MAT", 0}, {"a", "b", -1}, {"B", "a", 1},
                    {"ab", "a", 1},                  {"", "", 0},    {"a_", "A_", 0}};
    for (const Compare& c : compares) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(modellib::qorTableCompareNoCase(c.a, c.b), c.expected);
    }
}

// Linear time tables may repeat a time, which makes a jump. Spline time tables, 1-D tables and
// both axes of 2-D tables need strictly increasing values. The messages name the offending pair by
// its one-based position.
TEST_F(Tables, DimensionsAndAbscissaeAreCheckedBeforeAnythingIsStored) {
    // The data is row-major. In the corner case the 99 at (1,1) is above the grid values and still
    // accepted, because the column check starts at (2,1) and the row check at (1,2).
    struct Case {
        const char* name;
        int nipo;
        int nipoType;
        std::vector<double> data;
        int nrow;
        int ncol;
        std::string error;  // "" accepted
    } cases[] = {
        {"time, one column", 0, 0, {0}, 1, 1,
         "Table matrix \"NoName(1,1)\" does not have appropriate\ndimensions for time interpolation.\n"},
        {"1D, no rows", 1, 0, {}, 0, 2,
         "Table matrix \"NoName(0,2)\" does not have appropriate\ndimensions for 1D interpolation.\n"},
        {"2D, one row", 2, 0, {0, 1, 2}, 1, 3,
         "Table matrix \"NoName(1,3)\" does not have appropriate\ndimensions for 2D interpolation.\n"},
        {"time, jump", 0, 0, {0, 0, 1, 1, 1, 3, 2, 3}, 4, 2, ""},
        {"time, decreasing", 0, 0, {0, 0, 2, 1, 1, 3}, 3, 2,
         "The values of the first column of table \"NoName(3,2)\" are\nNOT monotonically increasing "
         "because\n   NoName(2,1) (=  2.000000000000000e+00) >\n   NoName(3,1) (=  "
         "1.000000000000000e+00).\n"},
        {"spline time, jump", 0, 1, {0, 0, 1, 1, 1, 3, 2, 3}, 4, 2,
         "The values of the first column of table \"NoName(4,2)\" are\nNOT STRICT monotonically "
         "increasing because\n   NoName(2,1) (=  1.000000000000000e+00) >=\n   NoName(3,1) (=  "
         "1.000000000000000e+00).\n"},
        {"1D, jump", 1, 0, {0, 0, 1, 1, 1, 3, 2, 3}, 4, 2,
         "The values of the first column of table \"NoName(4,2)\" are\nNOT STRICT monotonically "
         "increasing because\n   NoName(2,1) (=  1.000000000000000e+00) >=\n   NoName(3,1) (=  "
         "1.000000000000000e+00).\n"},
        {"2D, corner above every grid value", 2, 0, {99, 0, 1, 0, 1, 2, 1, 3, 4}, 3, 3, ""},
        {"2D, first column", 2, 0, {0, 0, 1, 2, 1, 2, 2, 3, 4}, 3, 3,
         "The values of the first column of table \"NoName(3,3)\" are\nNOT STRICT monotonically "
         "increasing because\n   NoName(2,1) (=  2.000000000000000e+00) >=\n   NoName(3,1) (=  "
         "2.000000000000000e+00).\n"},
        {"2D, first row", 2, 0, {0, 5, 1, 0, 1, 2, 1, 3, 4}, 3, 3,
         "The values of the first row of table \"NoName(3,3)\" are\nNOT STRICT monotonically "
         "increasing because\n   NoName(1,2) (=  5.000000000000000e+00) >=\n   NoName(1,3) (=  "
         "1.000000000000000e+00).\n"},
        {"1D, NaN abscissa", 1, 0, {0, 0, NAN, 1}, 2, 2,
         "The values of the first column of table \"NoName(2,2)\" are\nNOT STRICT monotonically "
         "increasing because\n   NoName(1,1) (=  0.000000000000000e+00) >=\n   NoName(2,1) (="
         "                    nan).\n"},
        // A time table refuses a NaN time as 1-D tables do, wherever it stands.
        {"time, NaN abscissa", 0, 0, {0, 0, NAN, 1}, 2, 2,
         "The values of the first column of table \"NoName(2,2)\" are\nNOT monotonically increasing "
         "because\n   NoName(1,1) (=  0.000000000000000e+00) >\n   NoName(2,1) (=                    "
         "nan).\n"},
        {"time, NaN first time", 0, 0, {NAN, 0, 1, 1}, 2, 2,
         "The values of the first column of table \"NoName(2,2)\" are\nNOT monotonically increasing "
         "because\n   NoName(1,1) (=                    nan) >\n   NoName(2,1) (=  "
         "1.000000000000000e+00).\n"},
    };
    // Resetting the store for each case makes the outcome readable from lastTableId: 0 if the
    // table was accepted, -1 if it was refused before being stored.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        modellib::qorTableReset();
        std::string error = errorOf([&] {
            modellib::qorTableInit(c.nipo, c.nipoType, "NoName", "NoName", c.data.data(), c.nrow, c.ncol, 0);
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(modellib::tableStore().lastTableId, c.error.empty() ? 0 : -1);
    }
}

// Three tables over the same values must agree exactly, inside the range and beyond it at -1 and
// 3. The third passes -7 as storage order, which shows that a nonzero value other than 1 also
// means column by column.
TEST_F(Tables, TablesFromArgumentsInBothStorageOrders) {
    // (u, y): (0, 0), (1, 10), (2, 40) as rows; the column-major copy is read the same.
    const std::vector<double> rows = {0, 0, 1, 10, 2, 40};
    // Gives 0, 1, 2, 0, 10, 40. A table refers to the caller's array, so both vectors have to live
    // as long as the tables are evaluated.
    const std::vector<double> cols = tabletest::columnMajor(rows, 3, 2);
    const double a = modellib::qorTableInit(1, 0, "NoName", "NoName", rows.data(), 3, 2, 0);
    const double b = modellib::qorTableInit(1, 0, "NoName", "NoName", cols.data(), 3, 2, 1);
    const double c = modellib::qorTableInit(1, 0, "NoName", "NoName", cols.data(), 3, 2, -7);
    for (double u : {-1.0, 0.5, 1.5, 3.0}) {
        SCOPED_TRACE(u);
        EXPECT_EQ(modellib::qorTable1DValue(b, 2, u), modellib::qorTable1DValue(a, 2, u));
        EXPECT_EQ(modellib::qorTable1DValue(c, 2, u), modellib::qorTable1DValue(a, 2, u));
    }
    EXPECT_EQ(table(b).colWise, 1);
    // A table without elements is refused (it would be read at every evaluation).
    EXPECT_EQ(errorOf([] { modellib::qorTableInit(1, 0, "NoName", "NoName", nullptr, 3, 2, 0); }),
              "Table matrix \"NoName(3,2)\" has no elements.\n");
}

// The dimensions 0, 0 and the storage order 1 passed in do not count for a built-in table; usertab
// supplies 4, 3 and 0 instead.
TEST_F(Tables, UsertabTablesReferToTheBuiltInData) {
    const double id = modellib::qorTableInit(1, 0, "TestTable_2", "NoName", nullptr, 0, 0, 1);
    EXPECT_EQ(table(id).nrow, 4);
    EXPECT_EQ(table(id).ncol, 3);
    EXPECT_EQ(table(id).colWise, 0);
    EXPECT_EQ(table(id).tableName, "TestTable_2");
    EXPECT_EQ(table(id).fileName, "NoName");
    // Column 3 goes from 0.5 at 1 to 1 at 2, so 1.5 gives 0.75.
    EXPECT_EQ(modellib::qorTable1DValue(id, 3, 1.5), 0.75);
    EXPECT_EQ(errorOf([] { modellib::qorTableInit(1, 0, "TestTable_3", nullptr, nullptr, 0, 0, 0); }),
              "1D-interpolation required for 2D-table \"TestTable_3\"\n");
    EXPECT_EQ(modellib::tableStore().lastTableId, 0);
}

// A table file written by the matrix-file library: a double table, an integer
// matrix and a text matrix.
class TableFiles : public Tables {
protected:
    void SetUp() override {
        Tables::SetUp();
        writeMatrix("tables.mat", "tab1", matfiles::doubleMatrix, tab1_);
    }
    // Writes a 3 by 2 matrix of the given type and then a 2 by 2 integer matrix. The size is fixed
    // here, so data must hold six values, column by column. A failed ASSERT is fatal within SetUp,
    // and the test body is then not run.
    void writeMatrix(const char* file, const char* name, int type, std::vector<double>& data) {
        matfiles::AmatPutFile f;
        ASSERT_EQ(matfiles::amatPutOpen(file, 1, 0, "", nullptr, nullptr, &f), 0);
        matfiles::AmatMatrix m;
        matfiles::amatSetMatrix(name, 3, 2, type, data.data(), &m);
        ASSERT_EQ(matfiles::amatPutMatrix(&f, m), 0);
        int ints[] = {1, 2, 3, 4};
        // Exists in the file but has the wrong datatype for a table, which the tests use to
        // provoke that error.
        matfiles::amatSetMatrix("ints", 2, 2, matfiles::integerMatrix, ints, &m);
        ASSERT_EQ(matfiles::amatPutMatrix(&f, m), 0);
        matfiles::amatPutClose(&f);
    }
    testsupport::TempDir dir_;
    // Column-major (u, y): (0, 0), (1, 10), (2, 40).
    std::vector<double> tab1_ = {0, 1, 2, 0, 10, 40};
};

// Follows one file through the cache: the first creation reads it, later ones find it without
// regard to case, qorTableReset keeps it, and qorTableFreeFiles drops it so that it is read again.
// Reads are counted by their loading lines in the log.
TEST_F(TableFiles, AFileIsReadOncePerCacheLifetime) {
    double a = -1;
    {
        CapturedLog log;
        a = modellib::qorTableInit(1, 0, "tab1", "tables.mat", nullptr, 0, 0, 0);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].second, loadingLine("tables.mat") + "\n");
    }
    // Matrices from a file are stored column by column, although the caller passed 0.
    EXPECT_EQ(table(a).colWise, 1);
    EXPECT_EQ(table(a).nrow, 3);
    EXPECT_EQ(modellib::qorTable1DValue(a, 2, 1.5), 25.0);

    // The same file under another case: nothing read, the matrix names exact.
    const auto missingName = testsupport::evaluate(
        [] { modellib::qorTableInit(1, 0, "TAB1", "TABLES.mat", nullptr, 0, 0, 0); });
    // The message shows the name under which the file was cached, not the spelling used in this
    // call.
    EXPECT_EQ(errorText(missingName), "Matrix \"TAB1\" not found on file \"tables.mat\".\n");
    const auto wrongType = testsupport::evaluate(
        [] { modellib::qorTableInit(1, 0, "ints", "tables.mat", nullptr, 0, 0, 0); });
    EXPECT_EQ(errorText(wrongType), "Table matrix \"ints\" has not the required datatype\n");
    // The two failed creations took no id, so this one gets 1.
    const auto again = testsupport::evaluate([] {
        EXPECT_EQ(modellib::qorTableInit(1, 1, "tab1", "Tables.MAT", nullptr, 0, 0, 0), 1.0);
    });
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(loadingLines(missingName.entries) + loadingLines(wrongType.entries) +
                  loadingLines(again.entries), 0);
    EXPECT_EQ(modellib::tableStore().tableFileCache.size(), 1u);
    // Both matrices are in the node although only tab1 was used: a file is read whole.
    EXPECT_EQ(modellib::tableStore().tableFileCache[0]->matrices.size(), 2u);

    // The next run finds the file in the cache and starts at id 0.
    modellib::qorTableReset();
    const auto nextRun = testsupport::evaluate([] {
        EXPECT_EQ(modellib::qorTableInit(1, 0, "tab1", "tables.mat", nullptr, 0, 0, 0), 0.0);
    });
    EXPECT_EQ(loadingLines(nextRun.entries), 0);
    // Dropping the files also resets the tables, so lastTableId falls back to -1.
    modellib::qorTableFreeFiles();
    EXPECT_TRUE(modellib::tableStore().tableFileCache.empty());
    EXPECT_EQ(modellib::tableStore().lastTableId, -1);
    const auto afterFree = testsupport::evaluate([] {
        EXPECT_EQ(modellib::qorTableInit(1, 0, "tab1", "tables.mat", nullptr, 0, 0, 0), 0.0);
    });
    EXPECT_EQ(loadingLines(afterFree.entries), 1);
}

TEST_F(TableFiles, TheCacheKeepsItsOwnCopyOfTheFileName) {
    // A string parameter freed between runs: the cache still matches the name.
    auto name = std::make_unique<char[]>(16);
    std::strcpy(name.get(), "tables.mat");
    auto tableName = std::make_unique<char[]>(16);
    std::strcpy(tableName.get(), "tab1");
    // The store has to copy both names during this call, as their buffers are freed right after
    // it.
    const double id = modellib::qorTableInit(1, 0, tableName.get(), name.get(), nullptr, 0, 0, 0);
    name.reset();
    tableName.reset();
    EXPECT_EQ(table(id).tableName, "tab1");
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(id, 3, 0); }),
              "Table \"tab1(3,2)\" is used for 1D-interpolation\nin column 3, which is out of "
              "range.\n");
    modellib::qorTableReset();
    const auto nextRun = testsupport::evaluate([] {
        EXPECT_EQ(modellib::qorTableInit(1, 0, "tab1", "TABLES.MAT", nullptr, 0, 0, 0), 0.0);
    });
    EXPECT_EQ(loadingLines(nextRun.entries), 0);
}

// A missing file leaves no node in the cache, while a damaged one keeps the matrices read before
// the fault. Neither creates a table.
TEST_F(TableFiles, FilesThatCannotBeReadReportTheLibrarysText) {
    const std::string missing =
        errorOf([] { modellib::qorTableInit(1, 0, "t", "missing.mat", nullptr, 0, 0, 0); });
    EXPECT_NE(missing.find("missing.mat"), std::string::npos) << missing;
    EXPECT_TRUE(modellib::tableStore().tableFileCache.empty());

    // A file cut inside its second matrix: the node stays with the first one.
    const std::string whole = testsupport::readFile("tables.mat");
    {
        std::FILE* f = std::fopen("cut.mat", "wb");
        std::fwrite(whole.data(), 1, whole.size() - 5, f);
        std::fclose(f);
    }
    const std::string cut =
        errorOf([] { modellib::qorTableInit(1, 0, "tab1", "cut.mat", nullptr, 0, 0, 0); });
    // The matrix tab1 is intact in this file, yet the creation fails because the file as a whole
    // could not be read.
    EXPECT_EQ(cut, matfiles::amatMessage());
    ASSERT_EQ(modellib::tableStore().tableFileCache.size(), 1u);
    EXPECT_EQ(modellib::tableStore().tableFileCache[0]->matrices.size(), 1u);
    EXPECT_EQ(modellib::tableStore().lastTableId, -1);

    // Starts at 7, so the 0 found below must have been written by qorTableLoadFile. Without a
    // place for the flag the call returns null.
    int flag = 7;
    EXPECT_EQ(modellib::qorTableLoadFile("tables.mat", nullptr), nullptr);
    EXPECT_NE(modellib::qorTableLoadFile("tables.mat", &flag), nullptr);
    EXPECT_EQ(flag, 0);
    // A null node is accepted and finds nothing.
    EXPECT_EQ(modellib::qorTableFindMatrix(nullptr, "tab1", 3), nullptr);
}

TEST_F(Tables, LongNamesStayWithinTheMessageBuffer) {
    const std::string name(500, 'n');
    std::vector<double> data = {0, 0, 1, 1};
    // A table name without a file name selects usertab, so the data argument plays no part here.
    const std::string error = errorOf(
        [&] { modellib::qorTableInit(1, 0, name.c_str(), "NoName", data.data(), 2, 2, 0); });
    // usertab's own text names it in full.
    EXPECT_EQ(error.substr(0, 20), "The table matrix \"nn");
    EXPECT_NE(error.find(name + "\" was not found"), std::string::npos);
    // Three copies in the abscissa text: cut to the buffer.
    const std::string cut =
        errorOf([&] { modellib::qorTableInit(1, 0, name.c_str(), "NoName", nullptr, 2, 2, 0); });
    EXPECT_FALSE(cut.empty());
    // The table is created as NoName and renamed in the store, because creating it under the long
    // name would search usertab. Setting data[2] to 0 makes both abscissae 0, and the evaluation
    // notices it since the table refers to the caller's array.
    const std::string strict = errorOf([&] {
        modellib::qorTableInit(1, 0, "NoName", "NoName", data.data(), 2, 2, 0);
        modellib::tableStore().tables[0].tableName = name;
        data[2] = 0;  // the caller changed the abscissae after creation
        modellib::qorTable1DValue(0, 2, 0.5);
    });
    // One less than the buffer size, which leaves room for the terminating null.
    EXPECT_EQ(strict.size(), matfiles::kAmatMessageSize - 1);
    EXPECT_EQ(modellib::tableStore().lastTableId, 0);
}

// The list is a heading, a rule, one line per table and a closing entry, so an empty store logs 3
// entries and two tables log 5.
TEST_F(Tables, PrintListAlignsFileAndTableNames) {
    {
        CapturedLog log;
        modellib::qorTablePrintList();
        ASSERT_EQ(log.entries.size(), 3u);
        EXPECT_EQ(log.entries[0].second, " file name  table\n");
        EXPECT_EQ(log.entries[1].second, " ________________\n\n");
        EXPECT_EQ(log.entries[2].second, " \n");
    }
    const double data[] = {0, 1, 1, 2};
    (void)modellib::qorTableInit(1, 0, "NoName", "NoName", data, 2, 2, 0);
    (void)modellib::qorTableInit(1, 0, "TestTable_1", "NoName", nullptr, 0, 0, 0);
    CapturedLog log;
    modellib::qorTablePrintList();
    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[0].second, " file name  table\n");
    // TestTable_1 has 11 characters and reaches up to the bracket; NoName is padded with five
    // spaces to the same width.
    EXPECT_EQ(log.entries[2].second, " NoName     NoName     (2,2)\n");
    EXPECT_EQ(log.entries[3].second, " NoName     TestTable_1(6,2)\n");
}

}  // namespace
