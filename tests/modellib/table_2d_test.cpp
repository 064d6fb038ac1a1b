/*
 * Tests interpolation over a grid of u1 and u2, bilinear (kind 0) and spline (kind 1), with first
 * and second derivatives along a time path. A table matrix has the u2 grid in its first row and
 * the u1 grid in its first column; gridTable builds it, and create registers it and returns the id
 * for the evaluations. Results are held against hand arithmetic, exact planes, finite differences,
 * fresh tables and scipy. Tables remember where the last search ended, so one test evaluates the
 * same table at scattered points. Failing calls go through errorOf, which returns the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "modellib/tables.h"
#include "tests/modellib/table_fixture.h"
#include "tests/solvers/python_numbers.h"

namespace {

using tabletest::Tables;

// A 2D table matrix (row-major) from the grids and z(u1, u2).
template <class F>
std::vector<double> gridTable(const std::vector<double>& x, const std::vector<double>& y, F z) {
    // The corner element belongs to neither grid and only fills the matrix, so the result has
    // (x.size() + 1) rows and (y.size() + 1) columns.
    std::vector<double> t = {0};
    t.insert(t.end(), y.begin(), y.end());
    for (double xi : x) {
        t.push_back(xi);
        // z is called row by row with u2 running fastest; the scipy comparison records its random
        // values in this order and depends on it.
        for (double yj : y) t.push_back(z(xi, yj));
    }
    return t;
}

// Value, first and second time derivative along a quadratic path through
// (u1, u2) at t = 0.
struct PathPoint {
    // Position, rate and acceleration at t = 0. The factor 1/2 in the path makes ddu1 and ddu2 its
    // second derivatives, as the evaluation functions take them.
    double u1, u2, du1, du2, ddu1, ddu2;
    double u1At(double t) const { return u1 + du1 * t + ddu1 * t * t / 2; }
    double u2At(double t) const { return u2 + du2 * t + ddu2 * t * t / 2; }
};

TEST_F(Tables, BuiltInGridLinearAndSpline) {
    const double linear = modellib::qorTableInit(2, 0, "TestTable_3", "NoName", nullptr, 0, 0, 0);
    const double spline = modellib::qorTableInit(2, 1, "TestTable_3", "NoName", nullptr, 0, 0, 0);
    // Linear at (0.5, 1) is the mean of the corners 0, 5, 3 and 10, which is 4.5; at (3, 2) the
    // last cell is extended, 15 + 5 = 20. For the spline, u1 = 0.5 gives 1.5, 7.5 and 17.5 at u2 =
    // 0, 2 and 4, and the parabola through them is 4 at u2 = 1.
    struct Case {
        double id, u1, u2, z;
    } cases[] = {{linear, 0.5, 1, 4.5}, {linear, 1, 4, 20}, {linear, 3, 2, 20},
                 {spline, 0.5, 1, 4},   {spline, 1.5, 3, 17.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << ": " << c.u1 << ", " << c.u2);
        EXPECT_NEAR(modellib::qorTable2DValue(c.id, c.u1, c.u2), c.z, 1e-13);
    }
    // Grid points give the table values for both kinds.
    const double grid[3][3] = {{0, 5, 15}, {3, 10, 20}, {6, 15, 25}};
    // The u1 grid is 0, 1, 2 and the u2 grid 0, 2, 4, hence the 2 * h.
    for (double id : {linear, spline})
        for (int g = 0; g < 3; ++g)
            for (int h = 0; h < 3; ++h)
                EXPECT_NEAR(modellib::qorTable2DValue(id, g, 2 * h), grid[g][h], 1e-13)
                    << id << " " << g << " " << h;
}

TEST_F(Tables, SplineReproducesAPlaneEverywhere) {
    const std::vector<double> x = {0, 0.5, 1.25, 2.5, 4}, y = {-1, 0, 0.25, 2};
    const auto plane = [](double u1, double u2) { return 1 + 2 * u1 - 3 * u2; };
    const double id = create(2, 1, gridTable(x, y, plane), 6, 5);
    // Points inside, beyond one grid only, beyond both at once, and on the last grid corner, so
    // that the differing formulas for the outer regions are reached.
    const double points[][2] = {{0.3, 0.1},  {2.0, 1.5},  {0.7, 0.3}, {-2, 0.1},  {6, 1},
                                {1, -4},     {3, 5},      {-1, -3},   {-1.5, 4},  {7, -2},
                                {5.5, 2.6},  {4, 2}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
        EXPECT_NEAR(modellib::qorTable2DValue(id, p[0], p[1]), plane(p[0], p[1]), 1e-12);
        // The partial derivatives of the plane are 2 and -3 everywhere, which gives 1 - 6 = -5.
        EXPECT_NEAR(modellib::qorTable2DDer(id, p[0], p[1], 0.5, 2), 2 * 0.5 - 3 * 2, 1e-12);
        // The rates 0.5 and 2 drop out because the second partial derivatives of a plane are zero;
        // only the accelerations remain, -2 - 12 = -14.
        EXPECT_NEAR(modellib::qorTable2DDerDer(id, p[0], p[1], 0.5, 2, -1, 4), 2 * -1 - 3 * 4,
                    1e-11);
    }
}

TEST_F(Tables, DerivativesFollowThePathInsideAndOutsideTheGrid) {
    const std::vector<double> x = {0, 0.6, 1.5, 2, 3.2}, y = {0, 1, 1.4, 3};
    const auto f = [](double u1, double u2) { return std::sin(u1) * std::cos(0.7 * u2) + u1 * u2; };
    const double spline = create(2, 1, gridTable(x, y, f), 6, 5);
    const double linear = create(2, 0, gridTable(x, y, f), 6, 5);
    // The third and fourth points lie outside the grid. None is near a grid line, so the small
    // steps below stay within one cell, where the linear table has no kink.
    const PathPoint points[] = {{0.3, 0.5, 0.8, -0.4, 1.0, 0.6},  {1.7, 2.2, -0.5, 1.1, 0.3, -2},
                                {-0.8, 0.4, 0.2, 0.3, 0.5, 0.1},  {3.6, -0.3, 1.2, 0.7, -0.4, 0.9},
                                {2.6, 1.2, 0.9, 0.1, 0.2, 0.3}};
    for (double id : {spline, linear}) {
        for (const PathPoint& p : points) {
            SCOPED_TRACE(testing::Message() << id << ": " << p.u1 << ", " << p.u2);
            const auto z = [&](double t) { return modellib::qorTable2DValue(id, p.u1At(t), p.u2At(t)); };
            // The second difference divides by the square of the step, which magnifies rounding
            // errors, so it needs the larger step and a looser tolerance.
            const double h1 = 1e-5, h2 = 1e-4;
            const double d1 = (z(h1) - z(-h1)) / (2 * h1);
            const double d2 = (z(h2) - 2 * z(0) + z(-h2)) / (h2 * h2);
            EXPECT_NEAR(modellib::qorTable2DDer(id, p.u1, p.u2, p.du1, p.du2), d1,
                        1e-8 * (1 + std::fabs(d1)));
            EXPECT_NEAR(modellib::qorTable2DDerDer(id, p.u1, p.u2, p.du1, p.du2, p.ddu1, p.ddu2),
                        d2, 1e-6 * (1 + std::fabs(d2)));
        }
    }
}

TEST_F(Tables, DegenerateGrids) {
    // A single table value.
    for (int kind : {0, 1}) {
        // The matrix holds u2 = 1, u1 = 2 and the value 7, which is expected for both kinds at any
        // point tried.
        const double id = create(2, kind, {0, 1, 2, 7}, 2, 2);
        EXPECT_EQ(modellib::qorTable2DValue(id, -5, 9), 7);
        EXPECT_EQ(modellib::qorTable2DDer(id, 1, 1, 1, 1), 0);
        EXPECT_EQ(modellib::qorTable2DDerDer(id, 1, 1, 1, 1, 1, 1), 0);
    }
    // One grid value of u1: the linear table interpolates along u2 alone.
    const double row = create(2, 0, {0, 0, 2, 4, 5, 1, 3, 11}, 2, 4);
    // The values 1, 3, 11 stand at u2 = 0, 2, 4. At 1 the result is 2 and at 3 it is 7; at 6 the
    // last slope 4 extends to 11 + 2 * 4 = 19. The u1 argument has no effect.
    EXPECT_DOUBLE_EQ(modellib::qorTable2DValue(row, 17, 1), 2);
    EXPECT_DOUBLE_EQ(modellib::qorTable2DValue(row, -3, 3), 7);
    EXPECT_DOUBLE_EQ(modellib::qorTable2DValue(row, 5, 6), 19);
    // The slope 4 times the u2 rate 0.5; the u1 rate of 10 must not enter.
    EXPECT_DOUBLE_EQ(modellib::qorTable2DDer(row, 5, 3, 10, 0.5), 2);
    // The transposed case: one u2 grid value, 5, and the values 1, 3, 9 at u1 = 0, 2, 4. The u2
    // rate of 100 in the derivative below must not enter.
    const double column = create(2, 0, {0, 5, 0, 1, 2, 3, 4, 9}, 4, 2);
    EXPECT_DOUBLE_EQ(modellib::qorTable2DValue(column, 1, -8), 2);
    EXPECT_DOUBLE_EQ(modellib::qorTable2DValue(column, 3, -8), 6);
    EXPECT_DOUBLE_EQ(modellib::qorTable2DDer(column, 0.5, 0, 1, 100), 1);

    // Unlike the linear kind, the spline needs two grid values on both axes, apart from the
    // single-value table above. Creation succeeds and the evaluation reports the error.
    const double splineRow = create(2, 1, {0, 0, 2, 4, 5, 1, 3, 11}, 2, 4);
    EXPECT_EQ(errorOf([&] { modellib::qorTable2DValue(splineRow, 5, 1); }), "Number of x values <= 1");
    const double splineColumn = create(2, 1, {0, 5, 0, 1, 2, 3, 4, 9}, 4, 2);
    EXPECT_EQ(errorOf([&] { modellib::qorTable2DDer(splineColumn, 1, 1, 1, 1); }),
              "Number of y values <= 1");
}

TEST_F(Tables, ChecksOfTheTwoDimensionalEvaluations) {
    const double oneD = create(1, 0, {0, 0, 1, 1}, 2, 2, "t");
    EXPECT_EQ(errorOf([&] { modellib::qorTable2DValue(oneD, 0, 0); }),
              "Table \"t(2,2)\" is not defined for 2D-interpolation\n(table defined for "
              "1D-interpolation).\n");
    EXPECT_EQ(errorOf([] { modellib::qorTable2DDerDer(3, 0, 0, 0, 0, 0, 0); }),
              "ID (= 3) of a table is not in the range 0 .. 0\n");
    std::vector<double> data = {0, 0, 1, 0, 1, 2, 1, 3, 4};
    const double id = modellib::qorTableInit(2, 0, "NoName", "NoName", data.data(), 3, 3, 0);
    // Elements 1 and 2 are the u2 grid; both are now 0, and the text names them as (1,2) and
    // (1,3), counted from 1.
    data[2] = 0;  // the caller changed the u2 grid after creation
    EXPECT_EQ(errorOf([&] { modellib::qorTable2DValue(id, 0.5, 0.5); }),
              "The values of the first row of table \"NoName(3,3)\" are\nNOT STRICT monotonically "
              "increasing because\n   NoName(1,2) (=0.000000e+00) >=\n   NoName(1,3) "
              "(=0.000000e+00).\n");
}

TEST_F(Tables, TheCellSearchStartsAnywhere) {
    const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6}, y = {0, 0.5, 2, 3, 3.5};
    const auto f = [](double u1, double u2) { return u1 * u1 - u2 * u1 + std::cos(u2); };
    const double points[][2] = {{9, 9}, {-1, -1}, {3.3, 1}, {0.2, 3.4}, {5.5, 0.1}, {-3, 2}};
    for (int kind : {0, 1}) {
        // Created once for all points, so each search starts from the cell that the previous point
        // left behind.
        const double moving = create(2, kind, gridTable(x, y, f), 8, 6);
        for (const auto& p : points) {
            const double fresh = create(2, kind, gridTable(x, y, f), 8, 6);
            // Compared exactly, since the same cell must lead to the same arithmetic whatever the
            // search started from.
            EXPECT_EQ(modellib::qorTable2DValue(moving, p[0], p[1]),
                      modellib::qorTable2DValue(fresh, p[0], p[1]))
                << kind << ": " << p[0] << ", " << p[1];
        }
    }
}

TEST_F(Tables, SurfaceRoutineOnCallerData) {
    // The same grid as the built-in table, so the value at (1.5, 3) must again be 17.25.
    const std::vector<double> rows = {0, 0, 2, 4, 0, 0, 5, 15, 1, 3, 10, 20, 2, 6, 15, 25};
    // The argument after the two sizes tells the storage order: 1 goes with this column-major
    // copy, 0 with the row-major original.
    const std::vector<double> cols = tabletest::columnMajor(rows, 4, 4);
    // Start values that differ from the results, so an output left unwritten is noticed.
    double z = -1, dz = -1;
    EXPECT_EQ(modellib::qorTable2DSurface(3, 1.5, 4, 3, cols.data(), 4, 4, 1, &z, 0, 0, 0), 0);
    EXPECT_NEAR(z, 17.25, 1e-13);
    // The trailing 1, 1, 0 ask for the first derivative with rate 1 in u1 and 0 in u2, which is
    // why the difference quotient below moves only u1.
    EXPECT_EQ(modellib::qorTable2DSurface(3, 1.5, 4, 3, rows.data(), 4, 4, 0, &dz, 1, 1, 0), 0);
    const double h = 1e-6;
    double zp = 0, zm = 0;
    (void)modellib::qorTable2DSurface(3, 1.5 + h, 4, 3, rows.data(), 4, 4, 0, &zp, 0, 0, 0);
    (void)modellib::qorTable2DSurface(3, 1.5 - h, 4, 3, rows.data(), 4, 4, 0, &zm, 0, 0, 0);
    EXPECT_NEAR(dz, (zp - zm) / (2 * h), 1e-7);
    // Read as 2 rows of 8, the same data has only one u1 grid value.
    EXPECT_EQ(errorOf([&] {
                  (void)modellib::qorTable2DSurface(2, 0, 2, 0, rows.data(), 2, 8, 0, &z, 0, 0, 0);
              }),
              "Number of x values <= 1");
}

// Random grids: the linear table against scipy's regular-grid interpolator
// (inside and outside the grid), and the spline on a grid line of u2 against
// scipy's Akima interpolator of that line.
TEST_F(Tables, GridsMatchIndependentInterpolators) {
    std::mt19937 rng(424242);
    std::uniform_real_distribution<double> width(0.4, 1.6), value(-3, 3), unit(0, 1);
    struct Case {
        double linear, spline;
        std::vector<double> x, y, u1, u2;
        std::vector<int> line;  // the u2 grid line of each spline point
    };
    std::vector<Case> cases;
    std::string input;
    for (int k = 0; k < 8; ++k) {
        // Grids run from 4 to 7 values of u1 and from 3 to 7 values of u2.
        const int nx = 4 + k % 4, ny = 3 + k % 5;
        Case c;
        double xi = value(rng), yi = value(rng);
        for (int i = 0; i < nx; ++i, xi += width(rng)) c.x.push_back(xi);
        for (int j = 0; j < ny; ++j, yi += width(rng)) c.y.push_back(yi);
        std::vector<double> z;
        // Ignores the coordinates and records the random values in the order in which gridTable
        // asks for them; the script reshapes z by that order.
        const std::vector<double> t = gridTable(c.x, c.y, [&](double, double) {
            z.push_back(value(rng));
            return z.back();
        });
        // One more row and column than grid values, for the grids themselves. Both kinds share the
        // same data.
        c.linear = create(2, 0, t, nx + 1, ny + 1);
        c.spline = create(2, 1, t, nx + 1, ny + 1);
        for (int m = 0; m < 25; ++m) {
            // Reaches up to 2 beyond either end of the grid, so that extrapolation is compared
            // too.
            c.u1.push_back(c.x.front() - 2 + (c.x.back() - c.x.front() + 4) * unit(rng));
            c.u2.push_back(c.y.front() - 2 + (c.y.back() - c.y.front() + 4) * unit(rng));
            // Cycles through the u2 grid lines; 25 points cover them all, since there are at most
            // 7.
            c.line.push_back(m % ny);
        }
        std::vector<double> inside, lines;
        // The spline points stay within the u1 grid, because scipy's Akima interpolator does not
        // extrapolate by default.
        for (int m = 0; m < 25; ++m) inside.push_back(c.x.front() + (c.x.back() - c.x.front()) * unit(rng));
        for (int l : c.line) lines.push_back(l);
        // Seven lines for a case, in the order in which the script unpacks them.
        input += testsupport::numbersText(c.x) + testsupport::numbersText(c.y) +
                 testsupport::numbersText(z) + testsupport::numbersText(c.u1) +
                 testsupport::numbersText(c.u2) + testsupport::numbersText(inside) +
                 testsupport::numbersText(lines);
        // Appended only after u1 was written out, so the script sees 25 linear points. From here
        // on entries 0 to 24 are linear points and 25 to 49 are spline points.
        c.u1.insert(c.u1.end(), inside.begin(), inside.end());
        cases.push_back(c);
    }
    const std::vector<double> expected = testsupport::numpyNumbers(R"PY(
from scipy.interpolate import RegularGridInterpolator, Akima1DInterpolator
lines = open(sys.argv[1]).read().split('\n')
for k in range(0, len(lines) - 6, 7):
    x, y, z, u1, u2, inside, line = (np.array([float(v) for v in lines[k + i].split()]) for i in range(7))
    z = z.reshape(len(x), len(y))
    f = RegularGridInterpolator((x, y), z, method='linear', bounds_error=False, fill_value=None)
    print(' '.join(repr(float(v)) for v in f(np.column_stack([u1, u2]))))
    print(' '.join(repr(float(Akima1DInterpolator(x, z[:, int(l)])(u))) for u, l in zip(inside, line)))
)PY",
                                                                   input);
    std::size_t at = 0;
    for (const Case& c : cases) {
        // The script prints 25 linear and then 25 spline results for a case.
        ASSERT_GE(expected.size(), at + 50);
        for (int m = 0; m < 25; ++m) {
            SCOPED_TRACE(testing::Message() << "linear " << c.u1[m] << ", " << c.u2[m]);
            const double e = expected[at + m];
            EXPECT_NEAR(modellib::qorTable2DValue(c.linear, c.u1[m], c.u2[m]), e, 1e-12 * (1 + std::fabs(e)));
        }
        for (int m = 0; m < 25; ++m) {
            // u2 is taken straight from the grid, so the surface must reduce to the
            // one-dimensional spline along u1 on that line.
            const double u1 = c.u1[25 + m], u2 = c.y[c.line[m]];
            SCOPED_TRACE(testing::Message() << "spline " << u1 << ", " << u2);
            const double e = expected[at + 25 + m];
            EXPECT_NEAR(modellib::qorTable2DValue(c.spline, u1, u2), e, 1e-12 * (1 + std::fabs(e)));
        }
        at += 50;
    }
    // Unread numbers would mean that the script and the cases disagree on the layout.
    EXPECT_EQ(at, expected.size());
}

}  // namespace
