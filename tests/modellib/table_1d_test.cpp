/*
 * Tests interpolation in one column of a table over its first column, linear (kind 0) and spline
 * (kind 1), with derivatives up to the third along a time path. Tables come from the fixture's
 * create or straight from qorTableInit, and the number returned is the id that the evaluations
 * take. An evaluation also stores the interval it found in lastIndex, so results are compared
 * between used and fresh tables. Expected values come from hand arithmetic, from fresh tables or
 * from scipy, and error texts are collected through errorOf.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "modellib/tables.h"
#include "tests/modellib/table_fixture.h"
#include "tests/solvers/python_numbers.h"

namespace {

using tabletest::Tables;

// The null data and zero sizes go with a table chosen by name, whose rows are built in.
double builtIn(int nipoType) {
    return modellib::qorTableInit(1, nipoType, "TestTable_1", "NoName", nullptr, 0, 0, 0);
}

TEST_F(Tables, BuiltInSquaresLinearAndSpline) {
    const double linear = builtIn(0);
    const double spline = builtIn(1);
    // The linear value at 2.5 is the mean of 4 and 9. Outside the rows the end segment is
    // extended: at -1 the slope 1 gives -1, and at 7 the slope 9 from (5, 25) gives 25 + 2 * 9 =
    // 43. The spline gives the square itself, outside as well.
    struct Case {
        double u, linear, spline;
    } cases[] = {{2.5, 6.5, 6.25}, {-1, -1, 1}, {7, 43, 49}, {3, 9, 9}, {0, 0, 0}, {5, 25, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        EXPECT_DOUBLE_EQ(modellib::qorTable1DValue(linear, 2, c.u), c.linear);
        EXPECT_DOUBLE_EQ(modellib::qorTable1DValue(spline, 2, c.u), c.spline);
    }
    // The last argument is the rate of u, so this is 2 * 2.5 * 1.
    EXPECT_DOUBLE_EQ(modellib::qorTable1DDer(spline, 2, 2.5, 1), 5);
    EXPECT_DOUBLE_EQ(modellib::qorTable1DDer(linear, 2, 2.5, 2), 10);
    // On a straight segment only the highest rate counts: slope 5 times 3 here, and 5 times 4 for
    // the third derivative below.
    EXPECT_DOUBLE_EQ(modellib::qorTable1DDerDer(linear, 2, 2.5, 2, 3), 15);
    EXPECT_DOUBLE_EQ(modellib::qorTable1DDerDerDer(linear, 2, 2.5, 2, 3, 4), 20);
    // Column given as a double near a whole number.
    EXPECT_DOUBLE_EQ(modellib::qorTable1DValue(linear, 2.4, 2.5), 6.5);
}

TEST_F(Tables, FreshSplineAtTheFirstAbscissaUsesTheLeftEndCubic) {
    const double spline = builtIn(1);
    EXPECT_DOUBLE_EQ(modellib::qorTable1DValue(spline, 2, 0), 0);
    // Interval numbers start at 1, so this is the one between the first two rows.
    EXPECT_EQ(table(spline).lastIndex[0], 1);
}

TEST_F(Tables, TwoRowSplineIsTheStraightLine) {
    const double id = create(1, 1, {1, 3, 3, 7}, 2, 2);
    for (double u : {-4.0, 1.0, 1.7, 3.0, 10.0}) {
        SCOPED_TRACE(u);
        EXPECT_NEAR(modellib::qorTable1DValue(id, 2, u), 3 + 2 * (u - 1), 1e-13);
        EXPECT_NEAR(modellib::qorTable1DDer(id, 2, u, 1), 2, 1e-13);
        // With a rate of 1 and no acceleration of u this is the plain second derivative, 0 on a
        // line.
        EXPECT_NEAR(modellib::qorTable1DDerDer(id, 2, u, 1, 0), 0, 1e-13);
    }
}

// Akima's slope at a row weighs the segment slope on either side by the difference of the two
// slopes on the opposite side. In the second table these weights at x = 2 are |3 - 3| and |1 - 1|,
// so the usual quotient would be 0 / 0 and needs a case of its own.
TEST_F(Tables, AkimaSlopesOfCollinearRowsAndTheFlatCase) {
    // Collinear rows: the spline is the line, outside too.
    const double line = create(1, 1, {0, 1, 1, 3, 3, 7, 4, 9, 7, 15}, 5, 2);
    for (double u : {-2.0, 0.5, 2.0, 3.5, 6.0, 9.0}) {
        SCOPED_TRACE(u);
        EXPECT_NEAR(modellib::qorTable1DValue(line, 2, u), 1 + 2 * u, 1e-12);
        EXPECT_NEAR(modellib::qorTable1DDer(line, 2, u, 1), 2, 1e-12);
    }
    // Slopes 1, 1, 3, 3: at x = 2 both weights are 0, the slope is the mean 2.
    const double flat = create(1, 1, {0, 0, 1, 1, 2, 2, 3, 5, 4, 8}, 5, 2);
    EXPECT_DOUBLE_EQ(modellib::qorTable1DDer(flat, 2, 2, 1), 2);
    EXPECT_DOUBLE_EQ(modellib::qorTable1DValue(flat, 2, 2), 2);
}

TEST_F(Tables, OneRowTablesAreConstant) {
    for (int kind : {0, 1}) {
        // The single row has abscissa 4, and column 3 holds 8, which is returned for a u on either
        // side.
        const double id = create(1, kind, {4, 7, 8}, 1, 3);
        EXPECT_EQ(modellib::qorTable1DValue(id, 3, -5), 8);
        EXPECT_EQ(modellib::qorTable1DDer(id, 3, 1, 1), 0);
        EXPECT_EQ(modellib::qorTable1DDerDer(id, 2, 1, 1, 1), 0);
        EXPECT_EQ(modellib::qorTable1DDerDerDer(id, 2, 1, 1, 1, 1), 0);
    }
}

TEST_F(Tables, ChecksOfTheEvaluations) {
    // The store is empty when a test starts, so these two tables get the ids 0 and 1, and 2 is the
    // first id out of range below.
    const double id = create(1, 0, {0, 0, 1, 1}, 2, 2, "t");
    const double time = create(0, 0, {0, 0, 1, 1}, 2, 2, "tt");
    const std::string column = "Table \"t(2,2)\" is used for 1D-interpolation\nin column %d, "
                               "which is out of range.\n";
    const auto columnText = [&](const char* prefix, int c) {
        std::string s = prefix + column;
        s.replace(s.find("%d"), 2, std::to_string(c));
        return s;
    };
    // Column 1 holds the abscissae and the table has two columns, so 2 is the only valid column; 1
    // and 3 test both sides.
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(id, 1, 0); }), columnText("", 1));
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DDer(id, 3, 0, 1); }), columnText("", 3));
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DDerDer(id, 3, 0, 1, 1); }),
              columnText("DerDer: ", 3));
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DDerDerDer(id, 1, 0, 1, 1, 1); }),
              columnText("DerDerDer: ", 1));
    // A NaN column has no whole number; the text is expected to show the smallest int.
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(id, NAN, 0); }),
              columnText("", -2147483647 - 1));
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(time, 2, 0); }),
              "Table \"tt(2,2)\" is not defined for 1D-interpolation\n(table defined for "
              "0D-interpolation).\n");
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(2, 2, 0); }),
              "ID (= 2) of a table is not in the range 0 .. 1\n");
    // An id too large for int is reported as the largest int.
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(1e300, 2, 0); }),
              "ID (= 2147483647) of a table is not in the range 0 .. 1\n");
    modellib::qorTableReset();
    // The id is rounded, not truncated: -0.6 becomes -1, while truncation would turn it into 0.
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(-0.6, 2, 0); }),
              "ID (= -1) of a table is not in the range 0 .. 0\n");
}

TEST_F(Tables, TheSearchFindsTheSameIntervalFromAnyStart) {
    std::vector<double> data;
    for (int i = 0; i < 50; ++i) {
        // The abscissae increase strictly but unevenly, from 0 to 48.51, so an interval cannot be
        // found by dividing by a fixed step.
        data.push_back(i * 0.5 + 0.01 * i * i);
        data.push_back(std::sin(i * 0.3));
    }
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        const double moving = create(1, kind, data, 50, 2);
        // The order jumps between the two ends and the middle, so the moving table starts its
        // search far from the target, in both directions.
        for (double u : {100.0, -3.0, 12.0, 0.001, 40.0, 3.3, -50.0, 20.0}) {
            SCOPED_TRACE(u);
            const double fresh = create(1, kind, data, 50, 2);
            // Exact equality is meant: the same interval leads to the same arithmetic, while a
            // neighbouring one could differ by rounding or more.
            EXPECT_EQ(modellib::qorTable1DValue(moving, 2, u), modellib::qorTable1DValue(fresh, 2, u));
            EXPECT_EQ(modellib::qorTable1DDer(moving, 2, u, 1), modellib::qorTable1DDer(fresh, 2, u, 1));
        }
    }
}

TEST_F(Tables, AbscissaeChangedAfterCreationAreReported) {
    std::vector<double> data = {0, 0, 1, 1, 2, 4};
    // Made without create, which would keep its own vector out of the reach of this test. The
    // table reads the caller's data at evaluation, so data must outlive its use.
    const double id = modellib::qorTableInit(1, 0, "NoName", "NoName", data.data(), 3, 2, 0);
    table(id).tableName = "t";
    // Element 4 is the first column of row 3; it now equals the abscissa of row 2.
    data[4] = 1;
    EXPECT_EQ(errorOf([&] { modellib::qorTable1DValue(id, 2, 1.5); }),
              "The values of the first column of table \"t(3,2)\" are\nNOT STRICT monotonically "
              "increasing because\n   t(2,1) (=1.000000e+00) >=\n   t(3,1) (=1.000000e+00).\n");
    EXPECT_EQ(table(id).lastIndex[0], 2);  // stored before the check
}

TEST_F(Tables, TextsDoNotFollowTheProcessLocale) {
    std::vector<double> data = {0, 0, 1.5, 1, 2, 4};
    const double id = modellib::qorTableInit(1, 0, "NoName", "NoName", data.data(), 3, 2, 0);
    // Rows 2 and 3 now share the abscissa 2, which makes the evaluation report numbers with a
    // decimal part.
    data[2] = 2;
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) {
        GTEST_FAIL() << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh creates it";
    }
    const std::string error = errorOf([&] { modellib::qorTable1DValue(id, 2, 2.5); });
    // Restored before the comparison, so the locale does not leak into later tests whatever the
    // result is.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(error,
              "The values of the first column of table \"NoName(3,2)\" are\nNOT STRICT monotonically "
              "increasing because\n   NoName(2,1) (=2.000000e+00) >=\n   NoName(3,1) (=2.000000e+00).\n");
}

// The spline, its first three derivatives and the chain rule against scipy's
// Akima interpolator, on random tables of 3 to 12 rows, inside their range
// (away from the rows, where the second derivative jumps).
TEST_F(Tables, SplineMatchesAnIndependentAkimaInterpolator) {
    std::mt19937 rng(20261219);
    // A width of at least 0.3 keeps the random abscissae strictly increasing.
    std::uniform_real_distribution<double> width(0.3, 1.7), value(-2, 2), unit(0, 1);
    std::string input;
    struct Case {
        double id;
        std::vector<double> u;
    };
    std::vector<Case> cases;
    for (int n = 3; n <= 12; ++n) {
        std::vector<double> x(n), y(n), rows;
        double xi = value(rng);
        for (int i = 0; i < n; ++i) {
            x[i] = xi;
            xi += width(rng);
            y[i] = value(rng);
            rows.push_back(x[i]);
            rows.push_back(y[i]);
        }
        Case c{create(1, 1, rows, n, 2), {}};
        for (int k = 0; k < 20; ++k) c.u.push_back(x[0] + (x[n - 1] - x[0]) * unit(rng));
        // The script reads three lines for a case, x, y and u, so this order must match it.
        input += testsupport::numbersText(x) + testsupport::numbersText(y) +
                 testsupport::numbersText(c.u);
        cases.push_back(c);
    }
    const std::vector<double> expected = testsupport::numpyNumbers(R"PY(
from scipy.interpolate import Akima1DInterpolator
lines = open(sys.argv[1]).read().split('\n')
for k in range(0, len(lines) - 2, 3):
    x, y, u = (np.array([float(v) for v in lines[k + i].split()]) for i in range(3))
    f = Akima1DInterpolator(x, y)
    for d in range(4):
        print(' '.join(repr(float(v)) for v in f(u, d)))
)PY",
                                                                   input);
    std::size_t at = 0;
    const double du = 0.7, ddu = -1.3, dddu = 0.4;
    for (const Case& c : cases) {
        const std::size_t m = c.u.size();
        // Stops before the indexing below could run past the end when the script printed too
        // little.
        ASSERT_GE(expected.size(), at + 4 * m);
        for (std::size_t k = 0; k < m; ++k) {
            SCOPED_TRACE(testing::Message() << table(c.id).nrow << " rows, u " << c.u[k]);
            // The script prints four lines of m numbers for a case, one for each derivative order
            // from 0 to 3.
            const double y = expected[at + k], y1 = expected[at + m + k],
                         y2 = expected[at + 2 * m + k], y3 = expected[at + 3 * m + k];
            const auto near = [](double a, double b) { EXPECT_NEAR(a, b, 1e-12 * (1 + std::fabs(b))); };
            near(modellib::qorTable1DValue(c.id, 2, c.u[k]), y);
            near(modellib::qorTable1DDer(c.id, 2, c.u[k], du), y1 * du);
            near(modellib::qorTable1DDerDer(c.id, 2, c.u[k], du, ddu), y2 * du * du + y1 * ddu);
            near(modellib::qorTable1DDerDerDer(c.id, 2, c.u[k], du, ddu, dddu),
                 y3 * du * du * du + 3 * y2 * du * ddu + y1 * dddu);
        }
        at += 4 * m;
    }
    // Catches surplus output, which would mean that cases and results are out of step.
    EXPECT_EQ(at, expected.size());
}

TEST_F(Tables, SplineIsSmoothAcrossRowsAndIntoItsEndCubics) {
    const double id = create(1, 1, {0, 1, 0.5, -1, 2, 3, 2.2, 2, 4, 0}, 5, 2);
    for (double x : {0.0, 0.5, 2.0, 2.2, 4.0}) {
        SCOPED_TRACE(x);
        // The two sides are 2e-7 apart, so a smooth curve changes far less than the tolerances,
        // while a jump in value or slope at a row would show.
        const double h = 1e-7;
        EXPECT_NEAR(modellib::qorTable1DValue(id, 2, x - h), modellib::qorTable1DValue(id, 2, x + h), 1e-5);
        EXPECT_NEAR(modellib::qorTable1DDer(id, 2, x - h, 1), modellib::qorTable1DDer(id, 2, x + h, 1), 1e-4);
    }
}

}  // namespace
