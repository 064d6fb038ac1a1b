#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "solvers/nonlinear/qornl.h"
#include "solvers/nonlinear/qornl_impl.h"
#include "tests/solvers/nonlinear/qornl_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

using qornltest::Problem;
using qornltest::Solve;
constexpr double kLargest = 1.7976931348623157e308;

class Recovery : public testsupport::FreshKernelState {
protected:
    void TearDown() override {
        solvers::detail::setConsolePoll(nullptr);
        FreshKernelState::TearDown();
    }
};

// One call of QorNL on the solve's arrays.
void call(Solve& s, int& ido, int type, int flags = 0, const double* nominal = nullptr) {
    solvers::QorNL(&ido, type, s.problem.n, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10, 1e-10,
                   &s.info, s.work.data(), static_cast<int>(s.work.size()), s.state.data(), nominal,
                   nullptr, nullptr, flags, 0);
    s.codes.push_back(ido);
}

std::vector<std::string> lines(const testsupport::CapturedLog& log) {
    std::vector<std::string> out;
    for (const auto& e : log.entries) out.push_back(e.second);
    return out;
}

int countOf(const std::vector<std::string>& v, const std::string& text) {
    return static_cast<int>(std::count(v.begin(), v.end(), text));
}

TEST_F(Recovery, NonFiniteResidualAtTheStart) {
    Problem p = qornltest::rosenbrock();
    Solve s(p);
    const double nominal[2] = {2.0, 3.0};
    int ido = -1;
    call(s, ido, 1, 0, nominal);
    ASSERT_EQ(ido, 1);
    ido = 101;  // f could not be evaluated
    call(s, ido, 1, 0, nominal);
    ASSERT_EQ(ido, 1);
    EXPECT_DOUBLE_EQ(s.x[0], -1.2 + 1e-8 * (1.2 + 2.0));
    EXPECT_DOUBLE_EQ(s.x[1], 1.0 + 1e-8 * (1.0 + 3.0));
    ido = 101;  // again: the values were modified once already
    call(s, ido, 1, 0, nominal);
    EXPECT_EQ(ido, 0);
    EXPECT_EQ(s.info, 4);
    EXPECT_EQ(s.fvec, (std::vector<double>{kLargest, kLargest}));
}

// After a modified start every Jacobian of the solve is a difference one.
TEST_F(Recovery, ModifiedValuesSwitchToDifferences) {
    Problem p = qornltest::rosenbrock();
    Solve s(p);
    int ido = -1;
    call(s, ido, 1);
    ido = 101;
    call(s, ido, 1);
    s.answer(ido);
    s.codes.clear();
    s.run(1, 1e-10, ido);
    EXPECT_EQ(s.info, 1);
    EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), 2), 0);
    EXPECT_GT(std::count(s.codes.begin(), s.codes.end(), 3), 0);
}

// A Jacobian column that is zero whatever x: x(1) is perturbed by
// max(1, |x(1)|) 1e-5, then x(2), then both by -1e-5, then by 1e-4.
TEST_F(Recovery, ZeroColumnPerturbsOneVariableAtATime) {
    Problem p{"zero column",
              2,
              {0.0, 3.0},
              [](const double* x, double* f) {
                  f[0] = x[1];
                  f[1] = x[1] + 1.0;
              },
              [](const double*, double* J) {
                  J[0] = 0;
                  J[1] = 0;
                  J[2] = 1;
                  J[3] = 1;
              }};
    Solve s(p);
    int ido = -1;
    std::vector<std::vector<double>> points;
    for (int k = 0; k < 60 && points.size() < 5; ++k) {
        call(s, ido, 1);
        if (ido == 1 && k > 0) points.push_back(s.x);
        s.answer(ido);
    }
    const std::vector<std::vector<double>> expected = {
        {1e-5, 3.0}, {0.0, 3.0 + 3e-5}, {-1e-5, 3.0}, {0.0, 3.0 - 3e-5}, {1e-4, 3.0}};
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(points[i][j], expected[i][j], 1e-15) << i << "," << j;
}

// A rank-deficient Jacobian whose perturbed point is regular but has a larger
// residual: the perturbation is halved (code 88); the half point has a smaller
// one, so the iteration goes on from there with the regular factorization.
TEST_F(Recovery, LargerResidualHalvesThePerturbation) {
    Problem p{"halving",
              2,
              {0.0, 0.0},
              [](const double* x, double* f) {
                  f[0] = x[0] + x[1] + 1.0;
                  f[1] = x[0] + x[1] + 0.01 * x[0] * x[0] + 3.0;
              },
              [](const double* x, double* J) {
                  J[0] = 1.0;
                  J[1] = 1.0 + 0.02 * x[0];
                  J[2] = 1.0;
                  J[3] = 1.0;
              }};
    Solve s(p);
    int ido = -1;
    std::vector<double> halved;
    for (int k = 0; k < 200 && (k == 0 || ido > 0); ++k) {
        call(s, ido, 1);
        if (ido == 88) halved.push_back(s.x[0]);
        s.answer(ido);
    }
    ASSERT_GE(s.codes.size(), 6u);
    EXPECT_EQ(std::vector<int>(s.codes.begin(), s.codes.begin() + 6),
              (std::vector<int>{1, 2, 1, 2, 88, 4}));
    ASSERT_EQ(halved.size(), 1u);
    EXPECT_DOUBLE_EQ(halved[0], 0.5e-5);
}

// A zero row whose residual is zero is consistent: no perturbation.
TEST_F(Recovery, ConsistentZeroRowIsNotPerturbed) {
    Problem p{"zero row",
              2,
              {0.0, 0.0},
              [](const double* x, double* f) {
                  f[0] = 0.0 * x[0];
                  f[1] = x[0] + x[1] - 1.0;
              },
              [](const double*, double* J) {
                  J[0] = 0;
                  J[1] = 1;
                  J[2] = 0;
                  J[3] = 1;
              }};
    Solve s(p);
    s.run(1, 1e-10);
    ASSERT_GE(s.codes.size(), 3u);
    EXPECT_EQ(s.codes[2], 4);
    EXPECT_EQ(s.info, 1);
    EXPECT_NEAR(s.x[0] + s.x[1], 1.0, 1e-12);
}

// Full Newton steps overshoot atan; once both signs are seen every trial point
// lies inside the bracket of the latest points of each sign.
TEST_F(Recovery, SingleEquationStaysInsideItsBracket) {
    Problem p{"atan",
              1,
              {3.0},
              [](const double* x, double* f) { f[0] = std::atan(x[0]); },
              [](const double* x, double* J) { J[0] = 1.0 / (1.0 + x[0] * x[0]); }};
    Solve s(p);
    testsupport::CapturedLog log;
    int ido = -1;
    double negativeEnd = 0, positiveEnd = 0;
    bool negative = false, positive = false;
    for (int k = 0; k < 500; ++k) {
        solvers::QorNL(&ido, 1, 1, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-12, 1e-12, &s.info,
                       s.work.data(), static_cast<int>(s.work.size()), s.state.data(), nullptr,
                       nullptr, nullptr, 0x180, 1);
        if (ido == 4 && negative && positive) {
            EXPECT_GE(s.x[0], std::min(negativeEnd, positiveEnd));
            EXPECT_LE(s.x[0], std::max(negativeEnd, positiveEnd));
        }
        if (ido <= 0) break;
        s.answer(ido);
        if (ido != 2 && s.fvec[0] < 0) {
            negative = true;
            negativeEnd = s.x[0];
        }
        if (ido != 2 && s.fvec[0] > 0) {
            positive = true;
            positiveEnd = s.x[0];
        }
    }
    EXPECT_EQ(s.info, 1);
    EXPECT_NEAR(s.x[0], 0.0, 1e-10);
}

// f = x^2 + 1 has no root. The Jacobian (type 1) changes its sign at x = 0,
// which starts the sign-change search there; it fails, and the diagnostic
// search along the zero step it leaves ends after one point.
TEST_F(Recovery, FailedSignSearchAtZeroEndsTheDiagnosticSearch) {
    int jacobians = 0;
    Problem p{"no root",
              1,
              {0.0},
              [](const double* x, double* f) { f[0] = x[0] * x[0] + 1.0; },
              [&jacobians](const double*, double* J) { J[0] = ++jacobians == 1 ? 1.0 : -1.0; }};
    Solve s(p);
    testsupport::CapturedLog log;
    const int calls = [&] {
        int ido = -1;
        int k = 0;
        do {
            call(s, ido, 1, 0x100);
            s.answer(ido);
        } while (ido > 0 && ++k < 5000);
        return k;
    }();
    EXPECT_LT(calls, 5000);
    EXPECT_EQ(s.info, 4);
    EXPECT_GT(std::count(s.codes.begin(), s.codes.end(), 6), 100);
    EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), 5), 1);
    EXPECT_EQ(s.x[0], 0.0);
    const auto texts = lines(log);
    EXPECT_EQ(countOf(texts, "Search direction{ 0 }\n"), 1);
    EXPECT_EQ(countOf(texts, "plotArray(Amat[:,1],Amat[:,2],-1);\n"), 1);
    EXPECT_EQ(s.fvec[0], 1.0);
}

// Difference points that never evaluate: the solve gives up before any step,
// and the diagnostic search along the (cleared) step ends after one point.
TEST_F(Recovery, JacobianThatCannotBeEvaluatedEndsTheSearch) {
    Problem p = qornltest::rosenbrock();
    Solve s(p);
    testsupport::CapturedLog log;
    int ido = -1;
    int k = 0;
    do {
        call(s, ido, 2, 0x100);
        if (ido == 3) {
            ido = 103;
            continue;
        }
        s.answer(ido);
    } while (ido > 0 && ++k < 100);
    EXPECT_EQ(ido, 0);
    EXPECT_EQ(s.info, 4);
    const auto texts = lines(log);
    EXPECT_EQ(countOf(texts, "Cannot evaluate numeric Jacobian\n"), 1);
    EXPECT_EQ(std::count(s.codes.begin(), s.codes.end(), 5), 1);
    EXPECT_EQ(s.x, p.start);
}

// A failing system with n = 4 under the debug flag: the search's texts, rows
// split after the third residual, and the search both ways along the step.
TEST_F(Recovery, DiagnosticSearchRows) {
    Problem p{"no solution",
              4,
              {1.0, 2.0, 3.0, 4.0},
              [](const double* x, double* f) {
                  for (int i = 0; i < 4; ++i) f[i] = x[i] * x[i] + 1.0;
              },
              [](const double* x, double* J) {
                  for (int k = 0; k < 16; ++k) J[k] = 0.0;
                  for (int i = 0; i < 4; ++i) J[i + 4 * i] = 2.0 * x[i];
              }};
    Solve s(p);
    testsupport::CapturedLog log;
    int ido = -1;
    int searchPoints = 0;
    std::vector<double> lastAccepted;
    do {
        call(s, ido, 1, 0x100);
        if (ido == 5 && searchPoints++ == 0) lastAccepted = s.x;  // a point of the search
        s.answer(ido);
    } while (ido > 0);
    EXPECT_NE(s.info, 1);
    EXPECT_GE(searchPoints, 20);
    const auto texts = lines(log);
    const auto amat = std::find(texts.begin(), texts.end(), "Amat={\n");
    ASSERT_NE(amat, texts.end());
    const std::vector<std::string> header = {
        "To investigate the properties of the function, you can plot the \n",
        "function in the search direction by pasting the following \n",
        "commands in the Korvel command window:\n",
        "  Amat={<...>};\n",
        "  plotArray(Amat[:,1],Amat[:,2],-1);\n",
        "The columns in Amat below are: {Line-search-alpha,scaled-residua-norm, residual[1] "
        "(unscaled), residual[2] (unscaled), ...}\n",
        "The search is done from the starting point in both direction along the "
        "search-direction, the line-search-alpha is 0 at the starting point.\n",
        "If the graph has discontinuities, local minima above zero,\n",
        " and/or knees that indicates the cause of the problem.\n",
        "\n",
        "Amat={\n"};
    ASSERT_GE(amat - texts.begin(), static_cast<long>(header.size()));
    EXPECT_EQ(std::vector<std::string>(amat - (header.size() - 1), amat + 1), header);
    EXPECT_EQ((amat - header.size())->rfind("Search direction{ ", 0), 0u);
    // The base row: alpha 0, the norm and three residuals, then the fourth.
    const std::string& first = *(amat + 1);
    EXPECT_EQ(first.rfind("{ 0, ", 0), 0u) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), 4) << first;
    const std::string& second = *(amat + 2);
    EXPECT_EQ(second.rfind(", ", 0), 0u);
    EXPECT_EQ(second.substr(second.size() - 3), "},\n");
    // Signs of alpha alternate: the first point is at minus its length.
    EXPECT_EQ((amat + 3)->rfind("{ -", 0), 0u) << *(amat + 3);
    EXPECT_NE((amat + 5)->rfind("{ -", 0), 0u) << *(amat + 5);
    // The last row closes the matrix, then the plot command and an empty line.
    const auto plot = std::find(amat, texts.end(), "plotArray(Amat[:,1],Amat[:,2],-1);\n");
    ASSERT_NE(plot, texts.end());
    EXPECT_EQ((plot - 1)->substr((plot - 1)->size() - 4), "}};\n");
    EXPECT_EQ(*(plot + 1), "\n");
    // x and fvec are the last accepted iterate and its residual.
    std::vector<double> f(4);
    p.residual(s.x.data(), f.data());
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(s.fvec[i], f[i]);
}

int stopAlways(int, int, const double*, const char* const*) { return 1; }

// A stop from the console: the search starts at the iterate without a row for
// it; the first evaluated point sets the reference norm.
TEST_F(Recovery, ConsoleStopSearchesWithoutTheBaseRow) {
    Problem p = qornltest::powellBadlyScaled();
    Solve s(p);
    int ido = -1;
    for (int k = 0; k < 6; ++k) {
        call(s, ido, 1);
        s.answer(ido);
    }
    ASSERT_EQ(ido, 4);
    const auto saved = s.work.begin() + solvers::qorNLWorkLayout(2).scratch + 2 * 2;
    const std::vector<double> iterate(saved, saved + 2);
    testsupport::CapturedLog log;
    solvers::detail::setConsolePoll(&stopAlways);
    call(s, ido, 1);
    solvers::detail::setConsolePoll(nullptr);
    ASSERT_EQ(ido, 5);
    int points = 0;
    while (ido > 0) {
        ++points;
        s.answer(ido);
        call(s, ido, 1);
    }
    EXPECT_EQ(s.info, 4);
    EXPECT_GE(points, 20);
    const auto texts = lines(log);
    const auto amat = std::find(texts.begin(), texts.end(), "Amat={\n");
    ASSERT_NE(amat, texts.end());
    // The first row is the first point, at plus its length (count 0).
    EXPECT_NE((amat + 1)->rfind("{ 0, ", 0), 0u);
    EXPECT_NE((amat + 1)->rfind("{ -", 0), 0u);
    EXPECT_EQ(s.x, iterate);
}

// A stop before any step leaves a zero step: the search ends after one point.
TEST_F(Recovery, ConsoleStopBeforeAnyStepEnds) {
    Problem p = qornltest::rosenbrock();
    Solve s(p);
    solvers::detail::setConsolePoll(&stopAlways);
    testsupport::CapturedLog log;
    int ido = -10;
    p.residual(s.x.data(), s.fvec.data());
    call(s, ido, 1);
    solvers::detail::setConsolePoll(nullptr);
    int k = 0;
    while (ido > 0 && ++k < 100) {
        s.answer(ido);
        call(s, ido, 1);
    }
    EXPECT_EQ(k, 1);
    EXPECT_EQ(ido, 0);
    EXPECT_EQ(s.info, 4);
    EXPECT_EQ(s.x, p.start);
}

}  // namespace

namespace {

int stopCountdown = -1;
int stopWhenCounted(int, int, const double*, const char* const*) {
    return stopCountdown > 0 && --stopCountdown == 0 ? 1 : 0;
}

// Random small systems answered with random failures, flags, nominal values,
// pivoting, starting codes and console stops: every solve ends, with a known
// INFO, within a bounded number of calls (and, under the sanitizer build,
// without touching memory outside the caller's arrays).
TEST_F(Recovery, RandomFailuresAlwaysEnd) {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 99);
    solvers::detail::setConsolePoll(&stopWhenCounted);
    testsupport::CapturedLog log;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 1 + trial % 5;
        std::vector<double> a(n * n), b(n), c(n);
        for (double& v : a) v = u(gen);
        for (int i = 0; i < n; ++i) {
            b[i] = u(gen);
            c[i] = 0.5 * u(gen);
        }
        Problem p{"random", n, std::vector<double>(n),
                  [=](const double* x, double* f) {
                      for (int i = 0; i < n; ++i) {
                          f[i] = b[i] + c[i] * x[i] * x[i];
                          for (int j = 0; j < n; ++j) f[i] += a[i + j * n] * x[j];
                      }
                  },
                  [=](const double* x, double* J) {
                      for (int k = 0; k < n * n; ++k) J[k] = a[k];
                      for (int i = 0; i < n; ++i) J[i + i * n] += 2.0 * c[i] * x[i];
                  }};
        for (double& v : p.start) v = 3.0 * u(gen);
        Solve s(p);
        std::vector<double> nominal(n);
        for (double& v : nominal) v = 0.1 + std::fabs(u(gen));
        const int type = 1 + trial % 3;
        const int flags = (trial / 3) % 3 == 0 ? 0 : ((trial / 3) % 3 == 1 ? 0x100 : 0x180);
        const bool useNominal = pick(gen) < 50;
        int* pivots = pick(gen) < 50 ? s.state.data() + solvers::kQorNLPivotOffset : nullptr;
        const int starts[] = {-1, -10, -11, -15, 0};
        int ido = starts[pick(gen) % 5];
        if (ido <= -10) p.residual(s.x.data(), s.fvec.data());
        if (ido <= -11 || type == 3) p.jacobian(s.x.data(), s.fjac.data());
        stopCountdown = pick(gen) < 10 ? 1 + pick(gen) : -1;
        const int failPercent = pick(gen) % 20;
        int calls = 0;
        do {
            solvers::QorNL(&ido, type, n, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10, 1e-10,
                           &s.info, s.work.data(), static_cast<int>(s.work.size()), s.state.data(),
                           useNominal ? nominal.data() : nullptr, nullptr, pivots, flags, trial % 2);
            if (ido > 0) {
                s.answer(ido);
                if (pick(gen) < failPercent) ido += 100;
            }
        } while (ido > 0 && ++calls < 20000);
        EXPECT_EQ(ido, 0);
        EXPECT_GE(s.info, 1);
        EXPECT_LE(s.info, 4);
        log.entries.clear();
    }
}

}  // namespace
