/*
 * Builds small systems f(x) = 0 with analytic Jacobians and runs the solver on them. A builder
 * returns a start point and two closures, which hold n and derived constants by value where they
 * need them and so outlive the builder call. Solve copies such a Problem and owns the arrays that
 * QorNL works on. Control goes back and forth: QorNL returns a code, answer() evaluates f or the
 * Jacobian at the current x into the shared arrays, and the next call goes on from there. Between
 * calls x, work and state must therefore be left as QorNL set them.
 */
#pragma once
// Standard test systems of nonlinear equations and a driver that runs the
// reverse-communication loop of QorNL on them. Shared by the tests and the
// benchmark.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solvers/nonlinear/qornl.h"

namespace qornltest {

// The callbacks get bare pointers and check nothing: x and f need n entries, J needs n * n. start
// must also have n entries, since Solve sizes x from it but passes n separately.
struct Problem {
    std::string name;
    int n;
    std::vector<double> start;
    std::function<void(const double* x, double* f)> residual;
    // Equation r differentiated by unknown c goes to J[r + c * n], so for n = 2 J[1] is
    // df[1]/dx[0]. The same array serves every Jacobian of a solve, so a closure has to write all
    // entries, zeros included.
    std::function<void(const double* x, double* J)> jacobian;  // column-major n x n
};

// The two equations differ in scale by about 1e4: at the start the first column of the Jacobian is
// (1e4, -1) and the second is (0, -0.368).
inline Problem powellBadlyScaled() {
    return {"powell_badly_scaled",
            2,
            {0.0, 1.0},
            [](const double* x, double* f) {
                f[0] = 1e4 * x[0] * x[1] - 1.0;
                f[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
            },
            [](const double* x, double* J) {
                J[0] = 1e4 * x[1];
                J[1] = -std::exp(-x[0]);
                J[2] = 1e4 * x[0];
                J[3] = -std::exp(-x[1]);
            }};
}

// The root is (1, 1), and the start gives f = (-4.4, 2.2). The determinant is 10 at every x, so
// this Jacobian never becomes singular.
inline Problem rosenbrock() {
    return {"rosenbrock",
            2,
            {-1.2, 1.0},
            [](const double* x, double* f) {
                f[0] = 10.0 * (x[1] - x[0] * x[0]);
                f[1] = 1.0 - x[0];
            },
            [](const double* x, double* J) {
                J[0] = -20.0 * x[0];
                J[1] = -1.0;
                J[2] = 10.0;
                J[3] = 0.0;
            }};
}

inline Problem broydenTridiagonal(int n) {
    return {"broyden_tridiagonal_" + std::to_string(n), n, std::vector<double>(n, -1.0),
            [n](const double* x, double* f) {
                for (int i = 0; i < n; ++i) {
                    // Neighbours beyond either end count as 0, which also makes n = 1 valid. From
                    // the start of all -1 with n >= 3, the first residual is -2, the inner ones
                    // are -1 and the last is -3.
                    const double left = i > 0 ? x[i - 1] : 0.0;
                    const double right = i + 1 < n ? x[i + 1] : 0.0;
                    f[i] = (3.0 - 2.0 * x[i]) * x[i] - left - 2.0 * right + 1.0;
                }
            },
            [n](const double* x, double* J) {
                // The loop below writes just the three diagonals, so the rest has to be cleared
                // first.
                for (int k = 0; k < n * n; ++k) J[k] = 0.0;
                for (int i = 0; i < n; ++i) {
                    J[i + i * n] = 3.0 - 4.0 * x[i];
                    if (i > 0) J[i + (i - 1) * n] = -1.0;
                    if (i + 1 < n) J[i + (i + 1) * n] = -2.0;
                }
            }};
}

// n must be a multiple of 4, because each pass fills a whole block of four: n = 6 would write
// start[6] and start[7], past the end.
inline Problem extendedPowellSingular(int n) {
    std::vector<double> start(n);
    for (int i = 0; i < n; i += 4) {
        start[i] = 3.0;
        start[i + 1] = -1.0;
        start[i + 2] = 0.0;
        start[i + 3] = 1.0;
    }
    const double s5 = std::sqrt(5.0);
    const double s10 = std::sqrt(10.0);
    return {"extended_powell_singular_" + std::to_string(n), n, start,
            [n, s5, s10](const double* x, double* f) {
                for (int i = 0; i < n; i += 4) {
                    f[i] = x[i] + 10.0 * x[i + 1];
                    f[i + 1] = s5 * (x[i + 2] - x[i + 3]);
                    f[i + 2] = (x[i + 1] - 2.0 * x[i + 2]) * (x[i + 1] - 2.0 * x[i + 2]);
                    f[i + 3] = s10 * (x[i] - x[i + 3]) * (x[i] - x[i + 3]);
                }
            },
            [n, s5, s10](const double* x, double* J) {
                for (int k = 0; k < n * n; ++k) J[k] = 0.0;
                auto at = [&](int r, int c) -> double& { return J[r + c * n]; };
                for (int i = 0; i < n; i += 4) {
                    at(i, i) = 1.0;
                    at(i, i + 1) = 10.0;
                    at(i + 1, i + 2) = s5;
                    at(i + 1, i + 3) = -s5;
                    // Both a and b are derivatives of squares and vanish at the root 0. Rows i + 2
                    // and i + 3 are then zero, so the Jacobian is singular exactly where the solve
                    // should arrive.
                    const double a = 2.0 * (x[i + 1] - 2.0 * x[i + 2]);
                    at(i + 2, i + 1) = a;
                    at(i + 2, i + 2) = -2.0 * a;
                    const double b = 2.0 * s10 * (x[i] - x[i + 3]);
                    at(i + 3, i) = b;
                    at(i + 3, i + 3) = -b;
                }
            }};
}

// Brown's almost-linear system, started at factor times the standard 0.5.
inline Problem brownAlmostLinear(int n, double factor) {
    return {"brown_almost_linear_" + std::to_string(n), n, std::vector<double>(n, 0.5 * factor),
            [n](const double* x, double* f) {
                double sum = 0.0;
                double product = 1.0;
                for (int j = 0; j < n; ++j) {
                    sum += x[j];
                    product *= x[j];
                }
                // The first n - 1 equations are linear and only the last is not. All ones is a
                // root: 1 + n - (n + 1) = 0, and the product is 1.
                for (int i = 0; i < n - 1; ++i) f[i] = x[i] + sum - (n + 1);
                f[n - 1] = product - 1.0;
            },
            [n](const double* x, double* J) {
                // x[i] occurs in equation i both alone and within the sum, hence 2 on the diagonal
                // and 1 elsewhere.
                for (int i = 0; i < n - 1; ++i)
                    for (int j = 0; j < n; ++j) J[i + j * n] = i == j ? 2.0 : 1.0;
                for (int j = 0; j < n; ++j) {
                    double product = 1.0;
                    // The product is rebuilt without x[j] for each column. Dividing the full
                    // product by x[j] would fail when x[j] is 0.
                    for (int k = 0; k < n; ++k)
                        if (k != j) product *= x[k];
                    J[n - 1 + j * n] = product;
                }
            }};
}

// x1^2 + x2^2 = 2 and x1 = x2 from (2, 0.5): the root (1, 1).
inline Problem circleLine() {
    // The determinant is -2 (x[0] + x[1]), so the Jacobian is singular on the line x[1] = -x[0].
    // The start is off that line, with determinant -5 and f = (2.25, 1.5).
    return {"circle_line",
            2,
            {2.0, 0.5},
            [](const double* x, double* f) {
                f[0] = x[0] * x[0] + x[1] * x[1] - 2.0;
                f[1] = x[0] - x[1];
            },
            [](const double* x, double* J) {
                J[0] = 2.0 * x[0];
                J[1] = 1.0;
                J[2] = 2.0 * x[1];
                J[3] = -1.0;
            }};
}

// Broyden's banded system (lower band 5, upper band 1) from -1.
inline Problem broydenBanded(int n) {
    // Calls visit for each off-diagonal column of row i, clipped to the matrix: with n = 10, row 0
    // visits 1, and row 7 visits 2 to 6 and 8. Residual and Jacobian share it, so their sparsity
    // cannot drift apart.
    const auto band = [n](int i, auto&& visit) {
        for (int j = std::max(0, i - 5); j <= std::min(n - 1, i + 1); ++j)
            if (j != i) visit(j);
    };
    return {"broyden_banded_" + std::to_string(n), n, std::vector<double>(n, -1.0),
            [n, band](const double* x, double* f) {
                for (int i = 0; i < n; ++i) {
                    double sum = 0.0;
                    band(i, [&](int j) { sum += x[j] * (1.0 + x[j]); });
                    // At the start each x[j] * (1 + x[j]) is 0, so every residual is -7 + 1 = -6.
                    f[i] = x[i] * (2.0 + 5.0 * x[i] * x[i]) + 1.0 - sum;
                }
            },
            [n, band](const double* x, double* J) {
                for (int k = 0; k < n * n; ++k) J[k] = 0.0;
                for (int i = 0; i < n; ++i) {
                    J[i + i * n] = 2.0 + 15.0 * x[i] * x[i];
                    band(i, [&](int j) { J[i + j * n] = -(1.0 + 2.0 * x[j]); });
                }
            }};
}

// The variably dimensioned system from x_j = 1 - j/n: the root 1.
inline Problem variablyDimensioned(int n) {
    std::vector<double> start(n);
    // The 1.0 makes the division floating point; in integers it would give 0 for all but the last
    // j. For n = 4 the start is 0.75, 0.5, 0.25, 0.
    for (int j = 0; j < n; ++j) start[j] = 1.0 - (j + 1.0) / n;
    return {"variably_dimensioned_" + std::to_string(n), n, start,
            [n](const double* x, double* f) {
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += (j + 1) * (x[j] - 1.0);
                // All equations are coupled through this one scalar. For n = 4 the start gives sum
                // = -0.25 - 1 - 2.25 - 4 = -7.5.
                const double t = sum * (1.0 + 2.0 * sum * sum);
                for (int i = 0; i < n; ++i) f[i] = x[i] - 1.0 + (i + 1) * t;
            },
            [n](const double* x, double* J) {
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += (j + 1) * (x[j] - 1.0);
                // This is dt/dsum. The Jacobian is the identity plus dt times the outer product of
                // (1..n) with itself, so it is dense.
                const double dt = 1.0 + 6.0 * sum * sum;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        J[i + j * n] = (i == j ? 1.0 : 0.0) + (i + 1.0) * (j + 1.0) * dt;
            }};
}

// The discrete boundary value problem from x_i = t_i (t_i - 1).
inline Problem discreteBoundaryValue(int n) {
    // The unknowns sit at the inner grid points (i + 1) * h, and the boundary values are 0. For n
    // = 3, h is 0.25 and start[1] = 0.5 * (0.5 - 1) = -0.25.
    const double h = 1.0 / (n + 1);
    std::vector<double> start(n);
    for (int i = 0; i < n; ++i) start[i] = (i + 1) * h * ((i + 1) * h - 1.0);
    return {"discrete_boundary_value_" + std::to_string(n), n, start,
            [n, h](const double* x, double* f) {
                for (int i = 0; i < n; ++i) {
                    const double left = i > 0 ? x[i - 1] : 0.0;
                    const double right = i + 1 < n ? x[i + 1] : 0.0;
                    const double c = x[i] + (i + 1) * h + 1.0;
                    f[i] = 2.0 * x[i] - left - right + h * h * c * c * c / 2.0;
                }
            },
            [n, h](const double* x, double* J) {
                for (int k = 0; k < n * n; ++k) J[k] = 0.0;
                for (int i = 0; i < n; ++i) {
                    const double c = x[i] + (i + 1) * h + 1.0;
                    // The cubic term h^2 c^3 / 2 has the derivative 1.5 h^2 c^2, as c grows one
                    // for one with x[i].
                    J[i + i * n] = 2.0 + 1.5 * h * h * c * c;
                    if (i > 0) J[i + (i - 1) * n] = -1.0;
                    if (i + 1 < n) J[i + (i + 1) * n] = -1.0;
                }
            }};
}

// The trigonometric system from x_j = 1/n; 0 is a root.
inline Problem trigonometric(int n) {
    return {"trigonometric_" + std::to_string(n), n, std::vector<double>(n, 1.0 / n),
            [n](const double* x, double* f) {
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += std::cos(x[j]);
                for (int i = 0; i < n; ++i)
                    f[i] = n - sum + (i + 1) * (1.0 - std::cos(x[i])) - std::sin(x[i]);
            },
            [n](const double* x, double* J) {
                // Every equation contains -sum, which puts sin(x[j]) into all of column j; the
                // diagonal adds the terms in x[i] alone. At the root 0 the matrix is minus the
                // identity.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        J[i + j * n] = std::sin(x[j]) +
                                       (i == j ? (i + 1) * std::sin(x[i]) - std::cos(x[i]) : 0.0);
            }};
}

// Chebyquad from x_j = j/(n + 1): the shifted Chebyshev means against their
// integrals over [0, 1].
inline Problem chebyquad(int n) {
    std::vector<double> start(n);
    for (int j = 0; j < n; ++j) start[j] = (j + 1.0) / (n + 1);
    // T_i(2x - 1) and its derivative in x for i = 1..n, by the recurrence.
    const auto values = [n](double x, std::vector<double>& t, std::vector<double>& dt) {
        const double y = 2.0 * x - 1.0;
        // t0 and t1 are the polynomials of degree 0 and 1, d0 and d1 their derivatives in x. d1
        // starts at 2 because y = 2x - 1. Slot i of the outputs holds degree i + 1, so n must be
        // at least 1.
        double t0 = 1.0, t1 = y, d0 = 0.0, d1 = 2.0;
        t[0] = t1;
        dt[0] = d1;
        for (int i = 1; i < n; ++i) {
            // Both new values need the old t1 and d1, so they are computed before the shift. The 4
            // * t1 comes from differentiating 2y, which gives 4 in terms of x.
            const double t2 = 2.0 * y * t1 - t0, d2 = 4.0 * t1 + 2.0 * y * d1 - d0;
            t0 = t1;
            t1 = t2;
            d0 = d1;
            d1 = d2;
            t[i] = t1;
            dt[i] = d1;
        }
    };
    return {"chebyquad_" + std::to_string(n), n, start,
            [n, values](const double* x, double* f) {
                std::vector<double> t(n), dt(n);
                for (int i = 0; i < n; ++i) f[i] = 0.0;
                for (int j = 0; j < n; ++j) {
                    values(x[j], t, dt);
                    for (int i = 0; i < n; ++i) f[i] += t[i] / n;
                }
                // The integral over [0, 1] is 0 for odd degrees and -1 / (d^2 - 1) for an even
                // degree d, so subtracting it adds a positive term. For degree 2 this is 1/3.
                for (int i = 0; i < n; ++i)
                    if ((i + 1) % 2 == 0) f[i] += 1.0 / ((i + 1.0) * (i + 1.0) - 1.0);
            },
            [n, values](const double* x, double* J) {
                std::vector<double> t(n), dt(n);
                for (int j = 0; j < n; ++j) {
                    values(x[j], t, dt);
                    // Column j depends on x[j] alone, since each mean is a sum of one-variable
                    // terms.
                    for (int i = 0; i < n; ++i) J[i + j * n] = dt[i] / n;
                }
            }};
}

// Wood's system (the gradient of Wood's function, halved) from
// (-3, -1, -3, -1): the root 1.
inline Problem wood() {
    return {"wood",
            4,
            {-3.0, -1.0, -3.0, -1.0},
            [](const double* x, double* f) {
                const double a = x[1] - x[0] * x[0], b = x[3] - x[2] * x[2];
                f[0] = -200.0 * x[0] * a - (1.0 - x[0]);
                f[1] = 200.0 * a + 20.2 * (x[1] - 1.0) + 19.8 * (x[3] - 1.0);
                f[2] = -180.0 * x[2] * b - (1.0 - x[2]);
                f[3] = 180.0 * b + 20.2 * (x[3] - 1.0) + 19.8 * (x[1] - 1.0);
            },
            [](const double* x, double* J) {
                for (int k = 0; k < 16; ++k) J[k] = 0.0;
                // The matrix is not symmetric: (0, 1) is -200 x[0] while (1, 0) is -400 x[0], so
                // one entry cannot be copied from the other.
                auto at = [J](int r, int c) -> double& { return J[r + 4 * c]; };
                at(0, 0) = -200.0 * (x[1] - 3.0 * x[0] * x[0]) + 1.0;
                at(0, 1) = -200.0 * x[0];
                at(1, 0) = -400.0 * x[0];
                // The sum of 200 from the term in a and 20.2 from the linear term; (3, 3) is 180 +
                // 20.2 in the same way.
                at(1, 1) = 220.2;
                at(1, 3) = 19.8;
                at(2, 2) = -180.0 * (x[3] - 3.0 * x[2] * x[2]) + 1.0;
                at(2, 3) = -180.0 * x[2];
                at(3, 2) = -360.0 * x[2];
                at(3, 3) = 200.2;
                at(3, 1) = 19.8;
            }};
}

// Powell's helical valley from (-1, 0, 0): the root (1, 0, 0).
inline Problem helicalValley() {
    constexpr double kTwoPi = 6.283185307179586;
    return {"helical_valley",
            3,
            {-1.0, 0.0, 0.0},
            [](const double* x, double* f) {
                // The classic branch: continuous but across x1 = 0.
                const double theta =
                    std::atan(x[1] / x[0]) / kTwoPi + (x[0] < 0.0 ? 0.5 : 0.0);
                // At the start theta is 0.5, giving f = (-50, 0, 0). With x[0] and x[1] both 0 the
                // quotient is 0/0 and theta becomes NaN.
                f[0] = 10.0 * (x[2] - 10.0 * theta);
                f[1] = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
                f[2] = x[2];
            },
            [](const double* x, double* J) {
                // The half turn added for x[0] < 0 is constant on each side, so the derivatives
                // need no case for it. They divide by r and r2 and so need a point off the x[2]
                // axis.
                const double r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
                J[0] = 100.0 * x[1] / (kTwoPi * r2);
                J[1] = 10.0 * x[0] / r;
                J[2] = 0.0;
                J[3] = -100.0 * x[0] / (kTwoPi * r2);
                J[4] = 10.0 * x[1] / r;
                J[5] = 0.0;
                J[6] = 10.0;
                J[7] = 0.0;
                J[8] = 1.0;
            }};
}

// A solve with its arrays; the arrays stay for a resumed solve.
struct Solve {
    // The sizes are multiplied as size_t, so that n * n cannot overflow int. state has n integers
    // beyond its fixed part.
    explicit Solve(const Problem& p)
            : problem(p), x(p.start), fvec(p.n), fjac(static_cast<std::size_t>(p.n) * p.n),
              work(static_cast<std::size_t>(solvers::qorNLWorkLayout(p.n).length)),
              state(solvers::kQorNLStateInts + p.n) {}

    Problem problem;
    std::vector<double> x;
    std::vector<double> fvec;
    std::vector<double> fjac;
    std::vector<double> work;
    std::vector<int> state;
    // Keeps this value until QorNL stores a result, so a solve that set none can be told apart.
    int info = -99;
    // The counters and codes are not reset by run(), so they add up over a resumed solve. Points
    // asked for by codes such as 3, used for differences, count here too.
    int residuals = 0;  // evaluations of f asked for
    int jacobians = 0;  // Jacobians asked for (code 2)
    std::vector<int> codes;
    // Needs n entries when used, as only its pointer reaches QorNL.
    std::vector<double> nominal;  // empty: none given

    // Runs the loop from the starting code until the solve ends or the call
    // limit is reached. Returns the number of calls.
    int run(int type, double tol, int ido = -1, int limit = 100000) {
        // Nothing is evaluated before the first call, so a starting code that expects fvec or fjac
        // to be filled needs the caller to do it. A solve in progress is resumed by passing its
        // last code after answer() has served it. tol is used for both tolerances.
        int calls = 0;
        const int lwork = static_cast<int>(work.size());
        do {
            solvers::QorNL(&ido, type, problem.n, x.data(), fvec.data(), fjac.data(), tol, tol,
                           &info, work.data(), lwork, state.data(),
                           nominal.empty() ? nullptr : nominal.data(), nullptr, nullptr, 0, 0);
            ++calls;
            // Recorded before the loop test, so the final code is the last entry. When the limit
            // ends the loop, that entry is the positive code just answered.
            codes.push_back(ido);
            answer(ido);
        } while (ido > 0 && calls < limit);
        return calls;
    }

    // Code 2 fills fjac; every other positive code, such as 1, 3, 4, 5, 6 or 88, asks for f at the
    // current x. Codes of 0 or less change nothing, so calling this after the last return does no
    // harm. It never reports a failed evaluation; tests do that by passing the code plus 100 to
    // the next call.
    void answer(int ido) {
        if (ido == 2) {
            ++jacobians;
            problem.jacobian(x.data(), fjac.data());
        } else if (ido > 0) {
            ++residuals;
            problem.residual(x.data(), fvec.data());
        }
    }
};

}  // namespace qornltest
