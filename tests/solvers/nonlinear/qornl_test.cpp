#include "solvers/nonlinear/qornl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/lapack_entries.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/solvers/nonlinear/qornl_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qornltest::Problem;
using qornltest::Solve;

class QorNLDriver : public testsupport::FreshKernelState {};

// The solutions of an independent hybrid-method implementation, by name.
std::map<std::string, std::vector<double>> referenceSolutions() {
    static const char* kScript = R"PY(
import numpy as np
from scipy.optimize import root
def powell(x):
    return [1e4*x[0]*x[1]-1, np.exp(-x[0])+np.exp(-x[1])-1.0001]
def powell_j(x):
    return [[1e4*x[1], 1e4*x[0]], [-np.exp(-x[0]), -np.exp(-x[1])]]
def rosen(x):
    return [10*(x[1]-x[0]**2), 1-x[0]]
def rosen_j(x):
    return [[-20*x[0], 10], [-1, 0]]
def broyden(x):
    n = len(x); xl = np.r_[0, x[:-1]]; xr = np.r_[x[1:], 0]
    return (3-2*x)*x - xl - 2*xr + 1
def broyden_j(x):
    n = len(x); J = np.diag(3-4*x)
    for i in range(1, n): J[i, i-1] = -1; J[i-1, i] = -2
    return J
for name, f, j, x0 in [('powell_badly_scaled', powell, powell_j, [0, 1]),
                       ('rosenbrock', rosen, rosen_j, [-1.2, 1]),
                       ('broyden_tridiagonal_10', broyden, broyden_j, -np.ones(10))]:
    r = root(f, np.array(x0, dtype=float), jac=j, method='hybr', options={'xtol': 1e-10})
    print(name, ' '.join(repr(float(v)) for v in r.x))
)PY";
    testsupport::TempDir dir;
    const testsupport::PythonRun run = testsupport::runPython(dir.path(), kScript, {});
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, std::vector<double>> result;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        double v;
        while (words >> v) result[name].push_back(v);
    }
    return result;
}

// Types 1, 2 and 3 on the standard systems: INFO 1 and the reference solution.
TEST_F(QorNLDriver, StandardSystemsAgreeWithTheReference) {
    const auto reference = referenceSolutions();
    for (const Problem& p : {qornltest::powellBadlyScaled(), qornltest::rosenbrock(),
                             qornltest::broydenTridiagonal(10)}) {
        ASSERT_EQ(reference.count(p.name), 1u) << p.name;
        const std::vector<double>& expected = reference.at(p.name);
        for (int type = 1; type <= 3; ++type) {
            SCOPED_TRACE(p.name + " type " + std::to_string(type));
            Solve s(p);
            if (type == 3) p.jacobian(s.x.data(), s.fjac.data());
            s.run(type, 1e-10);
            EXPECT_EQ(s.info, 1);
            if (type != 1) {
                EXPECT_EQ(s.jacobians, 0);
            }
            for (int i = 0; i < p.n; ++i) EXPECT_NEAR(s.x[i], expected[i], 1e-8) << i;
            // fvec comes back unscaled: the residual at the returned x.
            std::vector<double> f(p.n);
            p.residual(s.x.data(), f.data());
            for (int i = 0; i < p.n; ++i) EXPECT_DOUBLE_EQ(s.fvec[i], f[i]) << i;
        }
    }
}

// Column pivoting into the caller's permutation finds the same solutions.
TEST_F(QorNLDriver, PivotingFindsTheSameSolutions) {
    for (const Problem& p : {qornltest::powellBadlyScaled(), qornltest::rosenbrock(),
                             qornltest::broydenTridiagonal(10)}) {
        SCOPED_TRACE(p.name);
        Solve plain(p);
        plain.run(1, 1e-10);
        Solve pivoted(p);
        int ido = -1;
        int* pivots = pivoted.state.data() + solvers::kQorNLPivotOffset;
        do {
            solvers::QorNL(&ido, 1, p.n, pivoted.x.data(), pivoted.fvec.data(), pivoted.fjac.data(),
                           1e-10, 1e-10, &pivoted.info, pivoted.work.data(),
                           static_cast<int>(pivoted.work.size()), pivoted.state.data(), nullptr,
                           nullptr, pivots, 0, 0);
            pivoted.answer(ido);
        } while (ido > 0);
        EXPECT_EQ(pivoted.info, 1);
        for (int i = 0; i < p.n; ++i) EXPECT_NEAR(pivoted.x[i], plain.x[i], 1e-8) << i;
        std::vector<int> sorted(pivots, pivots + p.n);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < p.n; ++i) EXPECT_EQ(sorted[i], i + 1);
    }
}

TEST_F(QorNLDriver, ExtendedPowellSingularReachesTheOrigin) {
    const Problem p = qornltest::extendedPowellSingular(8);
    for (int type = 1; type <= 3; ++type) {
        SCOPED_TRACE(type);
        Solve s(p);
        if (type == 3) p.jacobian(s.x.data(), s.fjac.data());
        s.run(type, 1e-10);
        double largest = 0;
        for (double v : s.x) largest = std::max(largest, std::fabs(v));
        EXPECT_LE(largest, 1e-6);
    }
}

// The row-scaled residual norm at x with the row scales of x itself (the
// true Jacobian there, no nominal values).
double ownScaledResidual(const Problem& p, const std::vector<double>& x) {
    std::vector<double> f(p.n), J(static_cast<std::size_t>(p.n) * p.n);
    p.residual(x.data(), f.data());
    p.jacobian(x.data(), J.data());
    double sum = 0;
    for (int i = 0; i < p.n; ++i) {
        double s = 0;
        for (int j = 0; j < p.n; ++j) s += (std::fabs(x[j]) + 1.0) * std::fabs(J[i + j * p.n]);
        const double r = f[i] / (s + 1.0);
        sum += r * r;
    }
    return std::sqrt(sum);
}

// After a far start the scales of the start point must not judge the end
// point: INFO 1 only where the residual passes with the point's own scales.
// A singular Jacobian's perturbation search stops at the evaluation limit.
TEST_F(QorNLDriver, ConvergenceIsJudgedWithTheScalesOfThePointReached) {
    struct Case {
        Problem p;
        int type;
        bool converges;
    };
    const Case cases[] = {
        {qornltest::brownAlmostLinear(40, 10), 1, false},  // was INFO 1 with |f| 2e19
        {qornltest::brownAlmostLinear(40, 10), 2, false},
        {qornltest::brownAlmostLinear(10, 10), 1, true},
        {qornltest::brownAlmostLinear(40, 1), 1, true},
        {qornltest::powellBadlyScaled(), 1, true},
        {qornltest::rosenbrock(), 2, true},
    };
    constexpr double kTol = 1e-4;  // as the initial-value calculation uses
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.name + " type " + std::to_string(c.type));
        Solve s(c.p);
        s.run(c.type, kTol);
        const int limit = (c.type == 2 ? 200 : 100) * (c.p.n + 1);
        EXPECT_LE(s.residuals, limit + c.p.n + 1);
        if (c.converges) {
            EXPECT_EQ(s.info, 1);
        } else {
            EXPECT_NE(s.info, 1);
        }
        if (s.info == 1) {
            EXPECT_LE(ownScaledResidual(c.p, s.x), std::sqrt(c.p.n) * kTol);
        }
    }
    // Powell's badly scaled system is confirmed with a new Jacobian at its
    // end point; the factorization left behind resumes a tighter solve.
    Solve confirmed(qornltest::powellBadlyScaled());
    confirmed.run(1, kTol);
    ASSERT_EQ(confirmed.info, 1);
    Solve tight(qornltest::powellBadlyScaled());
    tight.run(1, 1e-10);
    confirmed.run(1, 1e-10, -20);
    EXPECT_EQ(confirmed.info, 1);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(confirmed.x[i], tight.x[i], 1e-8) << i;

    // Brown n = 40 from the standard start with difference Jacobians: the
    // search once took 32,883 evaluations, four times the limit.
    Solve s(qornltest::brownAlmostLinear(40, 1));
    s.run(2, kTol);
    EXPECT_EQ(s.info, 2);
    EXPECT_LE(s.residuals, 200 * 41 + 41);
}

// The same system in other units: variables y = x / D, equations scaled by
// rows.
Problem inUnits(const Problem& p, const std::vector<double>& D, const std::vector<double>& rows) {
    const int n = p.n;
    Problem q = p;
    for (int j = 0; j < n; ++j) q.start[j] = p.start[j] / D[j];
    const auto toX = [D, n](const double* y) {
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) x[j] = y[j] * D[j];
        return x;
    };
    q.residual = [=, f = p.residual](const double* y, double* r) {
        f(toX(y).data(), r);
        for (int i = 0; i < n; ++i) r[i] *= rows[i];
    };
    q.jacobian = [=, jac = p.jacobian](const double* y, double* J) {
        jac(toX(y).data(), J);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) J[i + j * n] *= rows[i] * D[j];
    };
    return q;
}

// The Newton step from x with the true Jacobian, each component relative to
// |x(j)| + 1: the 2-norm. The largest double where the Jacobian is singular.
double newtonStep(const Problem& p, const std::vector<double>& x) {
    const int n = p.n;
    std::vector<double> J(static_cast<std::size_t>(n) * n), step(n);
    p.jacobian(x.data(), J.data());
    p.residual(x.data(), step.data());
    std::vector<int> pivots(n);
    int info = 0;
    const int one = 1;
    dgetrf_(&n, &n, J.data(), &n, pivots.data(), &info);
    if (info != 0) return DBL_MAX;
    dgetrs_("N", &n, &one, J.data(), &n, pivots.data(), step.data(), &n, &info, 1);
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += std::pow(step[j] / (std::fabs(x[j]) + 1), 2);
    return std::sqrt(sum);
}

double norm(const Problem& p, const std::vector<double>& x) {
    std::vector<double> f(p.n);
    p.residual(x.data(), f.data());
    double sum = 0;
    for (double v : f) sum += v * v;
    return std::sqrt(sum);
}

// Whatever the units of the variables and equations, INFO 1 means a root to
// the tolerance in the units the solver sees: the Newton step from the point
// within the step tolerance, the residual not above the start's. Brown's
// system from ten times its start with some variables in units of 10^3 once
// ended with INFO 1 at ||f|| = 2.5e8 (n = 40) and 2.9e18 (n = 30).
TEST_F(QorNLDriver, ConvergenceIsARootInAnyUnits) {
    struct Units {
        const char* name;
        double variables;  // the unit of the variables that have one
        double rows;       // the scale of the equations that have one
        bool (*has)(int i, int n);
    };
    const auto even = [](int i, int) { return i % 2 == 0; };
    const auto secondHalf = [](int i, int n) { return i >= n / 2; };
    const auto all = [](int, int) { return true; };
    const Units units[] = {
        {"as given", 1, 1, all},
        {"even variables 1e3", 1e3, 1, even},
        {"second half 1e3", 1e3, 1, secondHalf},
        {"even variables 1e-3", 1e-3, 1, even},
        {"even rows 1e3", 1, 1e3, even},
        {"even rows 1e-3", 1, 1e-3, even},
        {"all 1e3, rows 1e-3", 1e3, 1e-3, all},
        {"second half 1e-3, rows 1e3", 1e-3, 1e3, secondHalf},
    };
    const Problem problems[] = {
        qornltest::brownAlmostLinear(10, 10), qornltest::brownAlmostLinear(30, 10),
        qornltest::brownAlmostLinear(40, 10), qornltest::powellBadlyScaled(),
        qornltest::rosenbrock(),              qornltest::broydenTridiagonal(10),
    };
    constexpr double kTol = 1e-4;
    int converged = 0;
    for (const Problem& p : problems) {
        for (const Units& u : units) {
            std::vector<double> D(p.n, 1.0), rows(p.n, 1.0);
            for (int i = 0; i < p.n; ++i) {
                if (!u.has(i, p.n)) continue;
                D[i] = u.variables;
                rows[i] = u.rows;
            }
            const Problem q = inUnits(p, D, rows);
            for (int type = 1; type <= 2; ++type) {
                SCOPED_TRACE(p.name + ", " + u.name + ", type " + std::to_string(type));
                Solve s(q);
                s.run(type, kTol);
                EXPECT_LE(s.residuals, (type == 2 ? 200 : 100) * (p.n + 1) + p.n + 1);
                if (s.info != 1) continue;
                ++converged;
                EXPECT_LE(newtonStep(q, s.x), std::sqrt(p.n) * kTol);
                EXPECT_LE(norm(q, s.x), norm(q, q.start));
            }
        }
    }
    // Most still converge (73 of the 96 solves).
    EXPECT_GE(converged, 65);

    // The former false successes end at a root or fail.
    for (const int n : {30, 40}) {
        const Problem p = qornltest::brownAlmostLinear(n, 10);
        std::vector<double> D(n, 1.0);
        for (int j = n / 2; j < n; ++j) D[j] = 1e3;
        Solve s(inUnits(p, D, std::vector<double>(n, 1.0)));
        s.run(1, kTol);
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) x[j] = s.x[j] * D[j];
        if (s.info == 1) {
            EXPECT_LE(norm(p, x), 1e-3) << n;
        }
    }
}

// The root that Newton's method with the true Jacobian reaches from x;
// false when it does not settle or meets a singular Jacobian off a root.
bool nearestRoot(const Problem& p, std::vector<double> x, std::vector<double>& root) {
    const int n = p.n;
    std::vector<double> J(static_cast<std::size_t>(n) * n), d(n);
    std::vector<int> pivots(n);
    const int one = 1;
    for (int k = 0; k < 200; ++k) {
        p.residual(x.data(), d.data());
        if (std::all_of(d.begin(), d.end(), [](double v) { return v == 0.0; })) break;
        p.jacobian(x.data(), J.data());
        int info = 0;
        dgetrf_(&n, &n, J.data(), &n, pivots.data(), &info);
        if (info != 0) return false;
        dgetrs_("N", &n, &one, J.data(), &n, pivots.data(), d.data(), &n, &info, 1);
        double step = 0, size = 0;
        for (int j = 0; j < n; ++j) {
            x[j] -= d[j];
            step = std::max(step, std::fabs(d[j]));
            size = std::max(size, std::fabs(x[j]));
        }
        if (!std::isfinite(size)) return false;
        if (step <= 1e-12 * std::max(size, 1.0)) break;
        if (k == 199) return false;
    }
    root = x;
    return true;
}

// The classic systems with their unknowns in other units, y = x s, from
// 1e-8 to 1e8, with and without the unit s given as the nominal value, and
// their equations multiplied by 1e-12 to 1e12: INFO 1 only within about
// 10 tol of a root, relative to the root's magnitude (to the system's own
// unit for a root at 0), the singular root of the extended Powell system
// too, where the steps shrink only linearly. A failure is acceptable where
// the method cannot get there; the circle and the line converge at 1e-4
// everywhere. Brown's system with its equations times 1e-6 once ended INFO 1
// with |f| = 1: its product row, scaled where its derivatives were 1e20
// times larger, hid the residual.
TEST_F(QorNLDriver, ConvergedIsARootForUnknownsOfAnyMagnitude) {
    const Problem problems[] = {
        qornltest::circleLine(),
        qornltest::powellBadlyScaled(),
        qornltest::rosenbrock(),
        qornltest::broydenTridiagonal(10),
        qornltest::extendedPowellSingular(4),
        qornltest::extendedPowellSingular(8),
        qornltest::brownAlmostLinear(10, 1),
        qornltest::brownAlmostLinear(10, 10),
        qornltest::brownAlmostLinear(30, 10),
        qornltest::brownAlmostLinear(40, 1),
        qornltest::brownAlmostLinear(40, 10),
        qornltest::broydenBanded(10),
        qornltest::variablyDimensioned(10),
        qornltest::discreteBoundaryValue(10),
        qornltest::chebyquad(7),
        qornltest::trigonometric(10),
        qornltest::wood(),
        qornltest::helicalValley(),
    };
    struct Tally {
        int solves = 0;
        int converged = 0;
        int falseConverged = 0;
    };
    std::map<std::pair<double, double>, Tally> byScales;
    for (const double scale : {1e-10, 1e-8, 1e-4, 1.0, 1e4, 1e8, 1e10}) {
        for (const double rows : {1e-12, 1e-6, 1.0, 1e6, 1e12}) {
            Tally& tally = byScales[{scale, rows}];
            for (const Problem& p : problems) {
                const Problem q = inUnits(p, std::vector<double>(p.n, 1.0 / scale),
                                          std::vector<double>(p.n, rows));
                for (const double tol : {1e-4, 1e-10}) {
                    for (const bool withNominal : {false, true}) {
                        for (int type = 1; type <= 2; ++type) {
                            std::ostringstream name;
                            name << p.name << " scale " << scale << " rows " << rows << " tol "
                                 << tol << (withNominal ? " nominal" : "") << " type " << type;
                            SCOPED_TRACE(name.str());
                            Solve s(q);
                            if (withNominal) s.nominal.assign(p.n, scale);
                            s.run(type, tol);
                            ++tally.solves;
                            EXPECT_LE(s.residuals,
                                      (type == 2 ? 200 : 100) * (p.n + 1) + p.n + 1);
                            if (p.name == "circle_line" && tol == 1e-4) {
                                EXPECT_EQ(s.info, 1);
                            }
                            if (s.info != 1) continue;
                            ++tally.converged;
                            std::vector<double> x(p.n), root;
                            for (int j = 0; j < p.n; ++j) x[j] = s.x[j] / scale;
                            double distance = DBL_MAX, size = 1.0;
                            if (nearestRoot(p, x, root)) {
                                distance = 0;
                                for (int j = 0; j < p.n; ++j) {
                                    distance = std::max(distance, std::fabs(x[j] - root[j]));
                                    size = std::max(size, std::fabs(root[j]));
                                }
                            }
                            const double allowed = 10 * tol * size;
                            EXPECT_LE(distance, allowed) << "|f| " << norm(p, x);
                            if (distance > allowed) ++tally.falseConverged;
                        }
                    }
                }
            }
        }
    }
    for (const auto& [scales, tally] : byScales) {
        SCOPED_TRACE(::testing::Message() << "scale " << scales.first << " rows " << scales.second);
        EXPECT_EQ(tally.solves, 144);
        EXPECT_EQ(tally.falseConverged, 0);
        // Most still converge: 83 to 105 of 144 with the equations times
        // 1e-12 or the unknowns times 1e-8 and less, 114 to 124 at the others.
        EXPECT_GE(tally.converged, scales.first <= 1e-8 || scales.second == 1e-12 ? 80 : 110);
    }
}

// Unknowns of many units at once, 1e-8 to 1e8, none given as a nominal
// value, and equations times 1e-12: Brown's system from ten times its start
// once ended INFO 1 at every tolerance 50 (relative) from the root, its
// product row reading -1, judged with Broyden factors from the start whose
// row scale hid that row.
TEST_F(QorNLDriver, ConvergedIsARootForUnknownsOfMixedUnits) {
    constexpr int n = 30;
    const Problem p = qornltest::brownAlmostLinear(n, 10);
    std::vector<double> D(n);
    for (int j = 0; j < n; ++j) D[j] = std::pow(10.0, ((7919 * (j + 1) + 3) % 17) - 8);
    const Problem q = inUnits(p, D, std::vector<double>(n, 1e-12));
    for (const double tol : {1e-4, 1e-7, 1e-10}) {
        for (int type = 1; type <= 2; ++type) {
            for (const bool withNominal : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "tol " << tol << " type " << type
                                                  << (withNominal ? " nominal" : ""));
                Solve s(q);
                if (withNominal)
                    for (int j = 0; j < n; ++j) s.nominal.push_back(1.0 / D[j]);
                s.run(type, tol);
                if (type == 1 && !withNominal) {
                    EXPECT_EQ(s.info, 1);
                }
                if (s.info != 1) continue;
                std::vector<double> x(n), root;
                for (int j = 0; j < n; ++j) x[j] = s.x[j] * D[j];
                ASSERT_TRUE(nearestRoot(p, x, root));
                double distance = 0;
                for (int j = 0; j < n; ++j) distance = std::max(distance, std::fabs(x[j] - root[j]));
                EXPECT_LE(distance, 10 * tol);
            }
        }
    }
}

// One equation without a root but with a jump through zero: the residual
// stays 1, so no start, no Jacobian type and no Jacobian the caller gives may
// report INFO 1, not even a central difference quotient whose steps straddle
// the jump (slope 1/h there). The same equation without the jump still
// converges.
TEST_F(QorNLDriver, SingleEquationWithAJumpAndNoRootNeverConverges) {
    // h 0: the exact derivative 1; else the caller's central difference.
    const auto equation = [](bool jump, double start, double h) {
        const auto f = [jump](double x) { return jump && x < 0 ? x - 1 : x + 1; };
        return Problem{jump ? "jump" : "line", 1, {start},
                       [f](const double* x, double* r) { r[0] = f(x[0]); },
                       [f, h](const double* x, double* J) {
                           const double step = h * std::max(1.0, std::fabs(x[0]));
                           J[0] = h == 0 ? 1.0 : (f(x[0] + step) - f(x[0] - step)) / (2 * step);
                       }};
    };
    struct Way {
        int type;
        double h;
    };
    for (const Way way : {Way{1, 0.0}, Way{2, 0.0}, Way{1, 1e-8}, Way{1, 1e-6}, Way{1, 1e-4}}) {
        for (const double start : {-10.0, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 10.0, 100.0}) {
            SCOPED_TRACE("start " + std::to_string(start) + " type " + std::to_string(way.type) +
                         " h " + std::to_string(way.h));
            Solve jump(equation(true, start, way.h));
            jump.run(way.type, 1e-4);
            EXPECT_NE(jump.info, 1) << "x = " << jump.x[0] << ", f = " << jump.fvec[0];
            EXPECT_LE(jump.residuals, (way.type == 2 ? 200 : 100) * 2 + 2);
            Solve line(equation(false, start, way.h));
            line.run(way.type, 1e-4);
            EXPECT_EQ(line.info, 1);
            EXPECT_NEAR(line.x[0], -1.0, 1e-8);
        }
    }
}

// Steep and curved single equations whose iterates change sign still
// converge at tight tolerances: a step that fails at the level of rounding
// says nothing against the Jacobian.
TEST_F(QorNLDriver, SteepSingleEquationsAcrossASignChangeConverge) {
    struct Case {
        const char* name;
        double start;
        double root;
        std::function<double(double)> f;
        std::function<double(double)> df;
    };
    const Case cases[] = {
        {"steep line", 1.0, 0.3, [](double x) { return 1e10 * (x - 0.3); },
         [](double) { return 1e10; }},
        {"arctangent", 1.3, 0.3, [](double x) { return std::atan(x - 0.3); },
         [](double x) { return 1 / (1 + (x - 0.3) * (x - 0.3)); }},
        {"steep arctangent", 0.31, 0.3, [](double x) { return 1e6 * std::atan(1e3 * (x - 0.3)); },
         [](double x) { return 1e9 / (1 + 1e6 * (x - 0.3) * (x - 0.3)); }},
    };
    for (const Case& c : cases) {
        for (const double tol : {1e-4, 1e-10, 1e-14}) {
            SCOPED_TRACE(std::string(c.name) + " tol " + std::to_string(tol));
            Solve s(Problem{c.name, 1, {c.start},
                            [&c](const double* x, double* r) { r[0] = c.f(x[0]); },
                            [&c](const double* x, double* J) { J[0] = c.df(x[0]); }});
            s.run(1, tol);
            EXPECT_EQ(s.info, 1);
            EXPECT_NEAR(s.x[0], c.root, 1e-9);
        }
    }
}

TEST_F(QorNLDriver, WorkLengthAndType) {
    struct Case {
        const char* name;
        int n;
        int type;
        int lwork;
        int info;
        int result;
    };
    const Case cases[] = {
        {"one short", 3, 1, 46, -1, 47},
        {"type 4", 3, 4, 47, 0, 0},
        {"type 0", 3, 0, 47, 0, 0},
        {"n 0", 0, 1, 20, 0, 0},
        // n(n+15)/2 + 20 beyond int.
        {"need beyond int", 70000, 1, INT_MAX, -1, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(3, 7.0), fvec(3), fjac(9), work(64);
        std::vector<int> state(23);
        int ido = -1;
        int info = 99;
        const int result = solvers::QorNL(&ido, c.type, c.n, x.data(), fvec.data(), fjac.data(),
                                          1e-10, 1e-10, &info, work.data(), c.lwork, state.data(),
                                          nullptr, nullptr, nullptr, 0, 0);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ido, 0);
        EXPECT_EQ(x, std::vector<double>(3, 7.0));
    }
    // Null ido or info: nothing at all.
    std::vector<double> work(47);
    std::vector<int> state(20);
    double x = 0, f = 0, j = 0;
    int info = 5;
    EXPECT_EQ(solvers::QorNL(nullptr, 1, 1, &x, &f, &j, 0, 0, &info, work.data(), 47, state.data(),
                             nullptr, nullptr, nullptr, 0, 0),
              0);
    EXPECT_EQ(info, 5);
}

TEST_F(QorNLDriver, ImproperInputEndsTheFirstCall) {
    for (const double nominal : {0.0, -1.0}) {
        Problem p = qornltest::rosenbrock();
        Solve s(p);
        const double nominals[2] = {1.0, nominal};
        int ido = -1;
        solvers::QorNL(&ido, 1, 2, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10, 1e-10, &s.info,
                       s.work.data(), static_cast<int>(s.work.size()), s.state.data(), nominals,
                       nullptr, nullptr, 0, 0);
        EXPECT_EQ(ido, 0);
        EXPECT_EQ(s.info, 0);
    }
}

// f(x) = x - 2 from 0: f, the Jacobian, then trial points, INFO 1 at x = 2.
TEST_F(QorNLDriver, LinearSingleEquation) {
    Problem p{"shift",
              1,
              {0.0},
              [](const double* x, double* f) { f[0] = x[0] - 2.0; },
              [](const double*, double* J) { J[0] = 1.0; }};
    Solve s(p);
    s.run(1, 1e-10);
    ASSERT_GE(s.codes.size(), 3u);
    EXPECT_EQ(s.codes[0], 1);
    EXPECT_EQ(s.codes[1], 2);
    for (std::size_t i = 2; i + 1 < s.codes.size(); ++i) EXPECT_EQ(s.codes[i], 4) << i;
    EXPECT_EQ(s.codes.back(), 0);
    EXPECT_EQ(s.info, 1);
    EXPECT_DOUBLE_EQ(s.x[0], 2.0);
}

TEST_F(QorNLDriver, ZeroResidualAtTheStartEndsAfterOneStepEvaluation) {
    Problem p{"zero",
              2,
              {1.0, 2.0},
              [](const double* x, double* f) {
                  f[0] = x[0] - 1.0;
                  f[1] = x[1] - 2.0;
              },
              [](const double*, double* J) {
                  J[0] = 1;
                  J[1] = 0;
                  J[2] = 0;
                  J[3] = 1;
              }};
    Solve s(p);
    s.run(1, 1e-10);
    EXPECT_EQ(s.codes, (std::vector<int>{1, 2, 4, 0}));
    EXPECT_EQ(s.info, 1);
}

// State lives only in the caller's arrays: two solves interleaved call by call
// see exactly what each sees alone.
TEST_F(QorNLDriver, InterleavedSolvesEqualEachAlone) {
    for (int type = 1; type <= 2; ++type) {
        SCOPED_TRACE(type);
        Solve aloneA(qornltest::powellBadlyScaled());
        Solve aloneB(qornltest::broydenTridiagonal(10));
        aloneA.run(type, 1e-10);
        aloneB.run(type, 1e-10);

        Solve a(qornltest::powellBadlyScaled());
        Solve b(qornltest::broydenTridiagonal(10));
        int idoA = -1, idoB = -1;
        auto call = [type](Solve& s, int& ido) {
            solvers::QorNL(&ido, type, s.problem.n, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10,
                           1e-10, &s.info, s.work.data(), static_cast<int>(s.work.size()),
                           s.state.data(), nullptr, nullptr, nullptr, 0, 0);
            s.codes.push_back(ido);
            s.answer(ido);
        };
        do {
            if (idoA > 0 || a.codes.empty()) call(a, idoA);
            if (idoB > 0 || b.codes.empty()) call(b, idoB);
        } while (idoA > 0 || idoB > 0);
        EXPECT_EQ(a.codes, aloneA.codes);
        EXPECT_EQ(b.codes, aloneB.codes);
        EXPECT_EQ(a.x, aloneA.x);
        EXPECT_EQ(b.x, aloneB.x);
    }
}

// A converged solve is resumed after a change of the system: -20 steps with
// the stored factorization, no new Jacobian is asked for.
TEST_F(QorNLDriver, ResumeNeedsNoNewJacobian) {
    double shift = 0.0;
    Problem p{"shifted",
              3,
              {0.5, 0.5, 0.5},
              [&shift](const double* x, double* f) {
                  f[0] = 2 * x[0] + x[1] - 1.0 - shift;
                  f[1] = x[0] + 3 * x[1] + x[2] * x[2] - 2.0;
                  f[2] = x[1] + 4 * x[2] - 3.0;
              },
              [](const double* x, double* J) {
                  const double j[9] = {2, 1, 0, 1, 3, 1, 0, 2 * x[2], 4};
                  std::copy(j, j + 9, J);
              }};
    Solve s(p);
    s.run(1, 1e-12);
    ASSERT_EQ(s.info, 1);
    shift = 1e-4;
    p.residual(s.x.data(), s.fvec.data());
    s.problem = p;
    s.codes.clear();
    s.jacobians = 0;
    s.run(1, 1e-12, -20);
    EXPECT_EQ(s.info, 1);
    EXPECT_EQ(s.jacobians, 0);
    EXPECT_EQ(s.codes.front(), 4);
    std::vector<double> f(3);
    p.residual(s.x.data(), f.data());
    for (double v : f) EXPECT_LE(std::fabs(v), 1e-9);
}

// A resumed solve whose trial points all fail: after three failures -20 asks
// for a new Jacobian, -40 stops with INFO 4 instead.
TEST_F(QorNLDriver, ResumeWithoutReevaluation) {
    for (const int code : {-20, -40}) {
        SCOPED_TRACE(code);
        Solve s(qornltest::rosenbrock());
        s.run(1, 1e-12);
        ASSERT_EQ(s.info, 1);
        s.x[0] += 0.1;
        s.problem.residual(s.x.data(), s.fvec.data());
        std::vector<int> codes;
        int ido = code;
        for (int k = 0; k < 10; ++k) {
            solvers::QorNL(&ido, 1, 2, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-12, 1e-12,
                           &s.info, s.work.data(), static_cast<int>(s.work.size()), s.state.data(),
                           nullptr, nullptr, nullptr, 0, 0);
            codes.push_back(ido);
            if (ido != 4) break;
            ido = 104;  // the trial point could not be evaluated
        }
        if (code == -20) {
            EXPECT_EQ(codes, (std::vector<int>{4, 4, 4, 2}));
        } else {
            EXPECT_EQ(codes, (std::vector<int>{4, 4, 4, 0}));
            EXPECT_EQ(s.info, 4);
        }
    }
}

// -12 takes exactly one step and does not evaluate it; -21 resumes for one.
TEST_F(QorNLDriver, CountedSequencesTakeTheirSteps) {
    Problem p = qornltest::rosenbrock();
    {
        Solve s(p);
        p.residual(s.x.data(), s.fvec.data());
        p.jacobian(s.x.data(), s.fjac.data());
        const std::vector<double> start = s.x;
        s.run(1, 1e-10, -12);
        EXPECT_EQ(s.codes, (std::vector<int>{0}));
        EXPECT_EQ(s.info, 1);
        EXPECT_NE(s.x, start);
    }
    {
        Solve s(p);
        p.residual(s.x.data(), s.fvec.data());
        p.jacobian(s.x.data(), s.fjac.data());
        s.run(1, 1e-10, -14);
        // Three steps: two evaluated (codes 12 and 11), the third not.
        EXPECT_EQ(s.codes, (std::vector<int>{12, 11, 0}));
        EXPECT_EQ(s.info, 1);
    }
    {
        Solve s(p);
        s.run(1, 1e-10);
        ASSERT_EQ(s.info, 1);
        s.codes.clear();
        s.run(1, 1e-10, -21);
        EXPECT_EQ(s.codes, (std::vector<int>{0}));
    }
}

TEST_F(QorNLDriver, DebugTextsOnlyWithTheirFlags) {
    Problem p = qornltest::rosenbrock();
    auto texts = [&p](int flags) {
        testsupport::CapturedLog log;
        Solve s(p);
        int ido = -1;
        do {
            solvers::QorNL(&ido, 1, 2, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10, 1e-10,
                           &s.info, s.work.data(), static_cast<int>(s.work.size()), s.state.data(),
                           nullptr, nullptr, nullptr, flags, 0);
            s.answer(ido);
        } while (ido > 0);
        EXPECT_EQ(s.info, 1);
        return log.all();
    };
    EXPECT_EQ(texts(0), "");
    EXPECT_EQ(texts(0x80), "");
    const std::string verbose = texts(0x180);
    EXPECT_NE(verbose.find("Scaled residual "), std::string::npos);
    EXPECT_NE(verbose.find("Old Residual "), std::string::npos);
    EXPECT_NE(verbose.find("Predicted relative decrease "), std::string::npos);
    EXPECT_NE(verbose.find("Actual relative decrease "), std::string::npos);
    EXPECT_NE(verbose.find("Condition estimate of Jacobian matrix "), std::string::npos);
    EXPECT_NE(verbose.find("Residual scale row 1, J_sum="), std::string::npos);
}

// A failed trial point shrinks the radius, by 0.01 on the first iteration and
// by 0.5 later, and the solve goes on to the solution.
TEST_F(QorNLDriver, FailedTrialPointShrinksTheRadius) {
    Problem p = qornltest::rosenbrock();
    Solve s(p);
    int ido = -1;
    std::vector<double> factors;
    const int lwork = static_cast<int>(s.work.size());
    auto call = [&]() {
        solvers::QorNL(&ido, 1, 2, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10, 1e-10, &s.info,
                       s.work.data(), lwork, s.state.data(), nullptr, nullptr, nullptr, 0, 0);
    };
    do {
        call();
        const bool firstIteration = s.state[3] == 1;
        if (ido == 4 && (factors.empty() || (factors.size() == 1 && !firstIteration))) {
            const double before = s.work[1];
            ido = 104;
            call();
            factors.push_back(s.work[1] / before);
        }
        s.answer(ido);
    } while (ido > 0);
    EXPECT_EQ(factors, (std::vector<double>{0.01, 0.5}));
    EXPECT_EQ(s.info, 1);
    EXPECT_NEAR(s.x[0], 1.0, 1e-9);
}

}  // namespace
