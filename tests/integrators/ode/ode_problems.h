#pragma once
// Non-stiff test problems of the ODE integrators with exact solutions: the
// Arenstorf orbit (periodic: y(T) = y0 after one period) and the harmonic
// oscillator y'' = -y. The right-hand sides take the integrators' argument
// list; a request with its third int set is an event query and answers
// from eventPending().

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace odeproblems {

struct Problem {
    std::string name;
    int n = 0;
    void (*f)(double t, const double* y, double* yp) = nullptr;
    std::vector<double> y0;
    double tEnd = 0;
    std::vector<double> yEnd;  // exact
};

// What every right-hand side shares: the count of evaluations, a time from
// which it answers NaN, a time from which it fails, the event answer.
struct RhsControl {
    int evaluations = 0;
    int queries = 0;
    double nanFrom = std::numeric_limits<double>::infinity();
    double failFrom = std::numeric_limits<double>::infinity();
    std::function<int(double t)> eventPending;
    const Problem* problem = nullptr;
};
inline RhsControl& control() {
    static RhsControl c;
    return c;
}

inline void arenstorf(double, const double* y, double* yp) {
    constexpr double mu = 0.012277471;
    constexpr double mup = 1 - mu;
    const double d1 = std::pow((y[0] + mu) * (y[0] + mu) + y[1] * y[1], 1.5);
    const double d2 = std::pow((y[0] - mup) * (y[0] - mup) + y[1] * y[1], 1.5);
    yp[0] = y[2];
    yp[1] = y[3];
    yp[2] = y[0] + 2 * y[3] - mup * (y[0] + mu) / d1 - mu * (y[0] - mup) / d2;
    yp[3] = y[1] - 2 * y[2] - mup * y[1] / d1 - mu * y[1] / d2;
}

inline void oscillator(double, const double* y, double* yp) {
    yp[0] = y[1];
    yp[1] = -y[0];
}

inline Problem arenstorfProblem() {
    const std::vector<double> y0 = {0.994, 0, 0, -2.00158510637908252240537862224};
    return {"arenstorf", 4, &arenstorf, y0, 17.0652165601579625588917206249, y0};
}

// y = (cos t, -sin t) on [0, 10].
inline Problem oscillatorProblem() {
    return {"oscillator", 2, &oscillator, {1.0, 0.0}, 10.0, {std::cos(10.0), -std::sin(10.0)}};
}

// The right-hand side of control().problem in the integrators' form.
inline int rhs(int* request, double* t, double* y, double* yp, double*, int*) {
    RhsControl& c = control();
    if (request != nullptr && request[2] == 1) {
        ++c.queries;
        request[2] = c.eventPending ? c.eventPending(*t) : 0;
        return 0;
    }
    ++c.evaluations;
    if (*t >= c.failFrom) return 1;
    c.problem->f(*t, y, yp);
    if (*t >= c.nanFrom) std::fill(yp, yp + c.problem->n, std::nan(""));
    return 0;
}

// Significant correct digits: -log10 of the largest absolute error.
inline double scd(const std::vector<double>& y, const std::vector<double>& exact) {
    double e = 0;
    for (std::size_t i = 0; i < y.size(); ++i) e = std::max(e, std::fabs(y[i] - exact[i]));
    return -std::log10(e);
}

// y' = -y, y(0) = 1, to t = 1.
inline Problem decay() {
    return {"decay", 1, [](double, const double* y, double* yp) { yp[0] = -y[0]; }, {1.0}, 1.0,
            {std::exp(-1.0)}};
}

// What a driver test keeps of one problem beside its tolerances: the
// state, INFO, OPTIONS, STATS, IDID and the work arrays (the test sizes
// them). The problem becomes the right-hand side's.
struct DriverCall {
    Problem problem;
    int neq;
    double t = 0, tout = 0;
    std::vector<double> y;
    int info[25] = {};
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;
    std::vector<double> rwork;
    std::vector<int> iwork;
    int lrw = 0, liw = 0;

    DriverCall(Problem p, int liwIn) : problem(std::move(p)), neq(problem.n), liw(liwIn) {
        y = problem.y0;
        control() = {};
        control().problem = &problem;
    }
    // call() as the integration driver makes it: on with INFO(1) = 1 after
    // -1, -2 and the method's own `more`; at most `calls` calls.
    template <class Call>
    int callOn(Call call, int more, int calls) {
        for (int k = 0; k < calls; ++k) {
            if (call() != 0) return 1;
            if (idid != -1 && idid != -2 && idid != more) return 0;
            info[0] = 1;
        }
        return 0;
    }
};

}  // namespace odeproblems
