/*
 * Drives QORLIN by reverse communication: the solver is handed no function but returns a code, and
 * the caller evaluates f(x) = A*x - b at the x it left and calls again until the done code
 * arrives. A helper runs that loop and records codes, points and the error flag; the test of wrong
 * calls goes to the solver directly. A nonempty system of n unknowns is expected to take n + 1
 * evaluations. Random systems are compared with numpy, refused ones by error flag and log text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solvers/linear/linear_systems.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using Entries = std::vector<std::pair<int, std::string>>;
using Vector = std::vector<double>;

class Qorlin : public testsupport::FreshKernelState {};

// f(x) = A*x - b for a column-major A.
struct Affine {
    int n;
    Vector a, b;
    Vector operator()(const Vector& x) const {
        Vector f(n);
        for (int i = 0; i < n; ++i) {
            f[i] = -b[i];
            for (int j = 0; j < n; ++j) f[i] += a[i + j * n] * x[j];
        }
        return f;
    }
};

struct Solve {
    Vector x;
    int error = -1;
    int evaluations = 0;
    std::vector<int> codes;    // InvRev after each call
    std::vector<Vector> points;  // where f was asked for
    double firstElement = 0;     // x(1) as the calls left it, also for n = 0
};

// Plays the caller's side of the exchange. The buffers keep at least one element even for n = 0,
// so x(1) exists and can be inspected, and x starts at -99 so that a value written by the solver
// can be told apart.
Solve runQorlin(const Affine& f, int reportSwitch = 0, int flagsWord = 0) {
    const int n = f.n;
    const int lda = std::max(n, 1);
    Solve s;
    s.x.assign(std::max(n, 1), -99.0);
    Vector fx(std::max(n, 1), 0.0), a(lda * std::max(n, 1)), w(n * n + 5 * n + 1);
    std::vector<int> iwork(3 * n + 1);
    const double time = 2.0;
    const int sys = 5;
    int invRev = -1;
    // A complete run needs n + 2 calls for n > 0, one per evaluation and one to finish; the cap
    // ends the loop if the done code does not come.
    for (int calls = 0; calls < 2 * n + 10; ++calls) {
        solvers::QORLIN(&invRev, &n, s.x.data(), fx.data(), a.data(), &lda, w.data(), iwork.data(),
                        &time, &reportSwitch, &flagsWord, &sys, &s.error);
        s.codes.push_back(invRev);
        if (invRev == solvers::kQorlinDone) break;
        s.points.emplace_back(s.x.begin(), s.x.begin() + n);
        fx = f(Vector(s.x.begin(), s.x.begin() + n));
        // For n = 0 the residual comes back empty, so fx is grown to the one element it started
        // with.
        fx.resize(std::max(n, 1));
        ++s.evaluations;
    }
    s.firstElement = s.x[0];
    s.x.resize(n);
    return s;
}

TEST_F(Qorlin, OneUnknown) {
    // f(0) = -4 gives the right-hand side 4 and f(1) - f(0) = -2 + 4 = 2 the matrix, hence x = 4/2
    // = 2.
    const Solve s = runQorlin({1, {2.0}, {4.0}});
    EXPECT_EQ(s.codes, (std::vector<int>{1, 3, 0}));
    EXPECT_EQ(s.points, (std::vector<Vector>{{0.0}, {1.0}}));
    EXPECT_EQ(s.x, (Vector{2.0}));
    EXPECT_EQ(s.error, 0);
}

TEST_F(Qorlin, SingularSystems) {
    {
        CapturedLog log;
        // Both equations read x1 + x2 = 2, so the system is singular but consistent. Of its many
        // solutions the one of least norm, (1, 1), is expected, and error stays 0.
        const Solve s = runQorlin({2, {1, 1, 1, 1}, {2, 2}}, 1, 0x1000);
        EXPECT_EQ(s.evaluations, 3);
        EXPECT_NEAR(s.x[0], 1.0, 1e-15);
        EXPECT_NEAR(s.x[1], 1.0, 1e-15);
        EXPECT_EQ(s.error, 0);
        ASSERT_EQ(log.entries.size(), 10u);
        EXPECT_EQ(log.entries[0].second, "... System of equations is singular at Time = 2");
    }
    // Refused: the lines, error 1, and x still takes what the solve left.
    CapturedLog log;
    const Solve s = runQorlin({2, {1, 1, 1, 1}, {1, 3}});
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(s.codes.back(), 0);
    EXPECT_NE(s.x[0], -99.0);
    ASSERT_EQ(log.entries.size(), 8u);
    EXPECT_EQ(log.entries[2].second, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 2");
    EXPECT_EQ(log.entries[4].second, "   linear system of equations number = 5");
}

TEST_F(Qorlin, RandomAffineSystemsMatchNumpy) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Affine> problems;
    std::string input;
    for (int n = 1; n <= 8; ++n) {
        Affine f{n, Vector(n * n), Vector(n)};
        for (double& v : f.a) v = u(rng);
        for (int i = 0; i < n; ++i) f.a[i + i * n] += 2.0;  // well conditioned
        for (double& v : f.b) v = u(rng);
        // Each problem takes three lines, size, matrix and right-hand side, which is why the
        // script steps by 3. The matrix is written column by column and order='F' restores it.
        input += std::to_string(n) + "\n" + testsupport::numbersText(f.a) +
                 testsupport::numbersText(f.b);
        problems.push_back(f);
    }
    const Vector numpy = testsupport::numpyNumbers(R"PY(
t = open(sys.argv[1]).read().split('\n')
i = 0
while i + 2 < len(t) and t[i].strip():
    n = int(t[i])
    a = np.array([float(v) for v in t[i + 1].split()]).reshape((n, n), order='F')
    b = np.array([float(v) for v in t[i + 2].split()])
    print(' '.join(repr(float(v)) for v in np.linalg.solve(a, b)))
    i += 3
)PY",
                                                   input);
    // One value per unknown: the sizes 1 to 8 add up to 36.
    ASSERT_EQ(numpy.size(), 36u);
    std::size_t at = 0;
    for (const Affine& f : problems) {
        SCOPED_TRACE(f.n);
        const Solve s = runQorlin(f);
        EXPECT_EQ(s.evaluations, f.n + 1);
        EXPECT_EQ(s.error, 0);
        for (int i = 0; i < f.n; ++i) EXPECT_NEAR(s.x[i], numpy[at + i], 1e-12);
        at += f.n;
    }
}

// A residual that is not finite gives a refused system, never a solution.
TEST_F(Qorlin, NonFiniteSystemsAreRefused) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Affine f;
    };
    // A NaN in b spoils the matrix as well: the first residual component is NaN at whatever point
    // f is evaluated, so differences between residuals are NaN too.
    const Case cases[] = {
        {"1 x 1 NaN matrix", {1, {nan}, {1}}},
        {"identity with a NaN in b", {2, {1, 0, 0, 1}, {nan, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const Solve s = runQorlin(c.f);
        EXPECT_EQ(s.error, 1);
        EXPECT_NE(log.all().find("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = "), std::string::npos)
            << log.all();
    }
}

TEST_F(Qorlin, WrongCalls) {
    struct Case {
        const char* name;
        int invRev;
        int counter;  // iwork(1)
        int lda;
        std::string line;
    };
    // The first three rows pass a code that is not accepted from a caller. The last three pass the
    // valid code 3 with a counter outside 1 to n or a leading dimension below n = 2, yet the
    // message still names InvRev.
    const Case cases[] = {
        {"InvRev 2", 2, 1, 2, "... Wrong input argument of QORLIN, InvRev = 2"},
        {"InvRev 0", 0, 1, 2, "... Wrong input argument of QORLIN, InvRev = 0"},
        {"InvRev 4", 4, 1, 2, "... Wrong input argument of QORLIN, InvRev = 4"},
        {"counter never started", 3, 0, 2, "... Wrong input argument of QORLIN, InvRev = 3"},
        {"counter past n", 3, 3, 2, "... Wrong input argument of QORLIN, InvRev = 3"},
        {"LDA below n", 3, 1, 1, "... Wrong input argument of QORLIN, InvRev = 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const int n = 2, sys = 1, zero = 0;
        const double time = 0;
        Vector x{5, 6}, f{1, 1}, a(4, 8.0), w(20, 9.0);
        std::vector<int> iwork{c.counter, 0, 0, 0, 0, 0};
        int invRev = c.invRev, error = 0;
        solvers::QORLIN(&invRev, &n, x.data(), f.data(), a.data(), &c.lda, w.data(), iwork.data(),
                        &time, &zero, &zero, &sys, &error);
        EXPECT_EQ(invRev, 0);
        EXPECT_EQ(error, 1);
        EXPECT_EQ(x, (Vector{5, 6}));
        EXPECT_EQ(a, Vector(4, 8.0));
        EXPECT_EQ(log.entries, (Entries{{1, c.line}, {1, "\n"}}));
    }
}

TEST_F(Qorlin, EmptySystem) {
    const Solve s = runQorlin({0, {}, {}});
    // Even without unknowns the codes match the one-unknown case, so f is asked for twice.
    EXPECT_EQ(s.codes, (std::vector<int>{1, 3, 0}));
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.firstElement, -99.0);  // nothing written to x(1)
}

}  // namespace
