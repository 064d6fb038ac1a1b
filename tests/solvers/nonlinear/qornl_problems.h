#pragma once
// Standard test systems of nonlinear equations and a driver that runs the
// reverse-communication loop of QorNL on them. Shared by the tests and the
// benchmark.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solvers/nonlinear/qornl.h"

namespace qornltest {

struct Problem {
    std::string name;
    int n;
    std::vector<double> start;
    std::function<void(const double* x, double* f)> residual;
    std::function<void(const double* x, double* J)> jacobian;  // column-major n x n
};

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
                    const double left = i > 0 ? x[i - 1] : 0.0;
                    const double right = i + 1 < n ? x[i + 1] : 0.0;
                    f[i] = (3.0 - 2.0 * x[i]) * x[i] - left - 2.0 * right + 1.0;
                }
            },
            [n](const double* x, double* J) {
                for (int k = 0; k < n * n; ++k) J[k] = 0.0;
                for (int i = 0; i < n; ++i) {
                    J[i + i * n] = 3.0 - 4.0 * x[i];
                    if (i > 0) J[i + (i - 1) * n] = -1.0;
                    if (i + 1 < n) J[i + (i + 1) * n] = -2.0;
                }
            }};
}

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
                for (int i = 0; i < n - 1; ++i) f[i] = x[i] + sum - (n + 1);
                f[n - 1] = product - 1.0;
            },
            [n](const double* x, double* J) {
                for (int i = 0; i < n - 1; ++i)
                    for (int j = 0; j < n; ++j) J[i + j * n] = i == j ? 2.0 : 1.0;
                for (int j = 0; j < n; ++j) {
                    double product = 1.0;
                    for (int k = 0; k < n; ++k)
                        if (k != j) product *= x[k];
                    J[n - 1 + j * n] = product;
                }
            }};
}

// x1^2 + x2^2 = 2 and x1 = x2 from (2, 0.5): the root (1, 1).
inline Problem circleLine() {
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

// A solve with its arrays; the arrays stay for a resumed solve.
struct Solve {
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
    int info = -99;
    int residuals = 0;  // evaluations of f asked for
    int jacobians = 0;  // Jacobians asked for (code 2)
    std::vector<int> codes;
    std::vector<double> nominal;  // empty: none given

    // Runs the loop from the starting code until the solve ends or the call
    // limit is reached. Returns the number of calls.
    int run(int type, double tol, int ido = -1, int limit = 100000) {
        int calls = 0;
        const int lwork = static_cast<int>(work.size());
        do {
            solvers::QorNL(&ido, type, problem.n, x.data(), fvec.data(), fjac.data(), tol, tol,
                           &info, work.data(), lwork, state.data(),
                           nominal.empty() ? nullptr : nominal.data(), nullptr, nullptr, 0, 0);
            ++calls;
            codes.push_back(ido);
            answer(ido);
        } while (ido > 0 && calls < limit);
        return calls;
    }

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
