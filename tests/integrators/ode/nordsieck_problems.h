#pragma once
// The problems of the Nordsieck integrators, solved the way the benchmark
// and the accuracy tests both use: scalar tolerances rtol = atol, a dense
// difference Jacobian, automatic first step, TCRIT = TOUT = the end, going
// on after IDID -1. The stiff references are those of the DASSL set (a Radau
// method at rtol 1e-12, atol 1e-14); the Arenstorf orbit and the oscillator
// are the shared ones of ode_problems.h with their exact ends.

#include <algorithm>
#include <cmath>
#include <vector>

#include "integrators/ode/lsode.h"
#include "kernel/driver/integrator_interface.h"
#include "tests/integrators/ode/ode_problems.h"
#include "tests/support/driver_runs.h"
#include "tests/support/run_call.h"

namespace nordsieckproblems {

inline int& evaluationCount() {
    static int count = 0;
    return count;
}

inline int robertson(int*, double*, double* y, double* f, double*, int*) {
    ++evaluationCount();
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1];
    f[2] = 3e7 * y[1] * y[1];
    return 0;
}

inline int hires(int*, double*, double* y, double* f, double*, int*) {
    ++evaluationCount();
    f[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007;
    f[1] = 1.71 * y[0] - 8.75 * y[1];
    f[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4];
    f[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3];
    f[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6];
    f[5] = -280 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6];
    f[6] = 280 * y[5] * y[7] - 1.81 * y[6];
    f[7] = -280 * y[5] * y[7] + 1.81 * y[6];
    return 0;
}

inline int vanDerPol(int*, double*, double* y, double* f, double*, int*) {
    ++evaluationCount();
    constexpr double mu = 1000.0;
    f[0] = y[1];
    f[1] = mu * (1 - y[0] * y[0]) * y[1] - y[0];
    return 0;
}

inline int arenstorf(int*, double* t, double* y, double* f, double*, int*) {
    ++evaluationCount();
    odeproblems::arenstorf(*t, y, f);
    return 0;
}

inline int oscillator(int*, double* t, double* y, double* f, double*, int*) {
    ++evaluationCount();
    odeproblems::oscillator(*t, y, f);
    return 0;
}

struct Problem {
    const char* name;
    kernel::RightHandSideFn f;
    bool stiff;
    double tend;
    std::vector<double> y0;
    std::vector<double> reference;
    // Digits and steps of a well-known modern suite's BDF (stiff) or Adams
    // solver at 1e-6; 0: not a benchmark problem.
    double targetScd;
    int targetSteps;
};

inline std::vector<Problem> problems() {
    const odeproblems::Problem orbit = odeproblems::arenstorfProblem();
    const odeproblems::Problem swing = odeproblems::oscillatorProblem();
    return {
        {"robertson", robertson, true, 1e5, {1, 0, 0},
         {0.017865921142171042, 7.2747514684659757e-08, 0.98213400611031587}, 2.60, 364},
        {"hires", hires, true, 321.8122, {1, 0, 0, 0, 0, 0, 0, 0.0057},
         {0.00073713125733251893, 0.00014424857263160902, 5.8887297409666942e-05,
          0.0011756513432830587, 0.0023863561988299409, 0.0062389682527384943,
          0.0028499983951847745, 0.0028500016048152296}, 2.90, 337},
        {"vanderpol", vanDerPol, true, 3000.0, {2, 0}, {-1.5106069367441226, 0.0011783800007308476},
         3.16, 1317},
        {"arenstorf", arenstorf, false, orbit.tEnd, orbit.y0, orbit.yEnd, 0.69, 415},
        {"oscillator", oscillator, false, swing.tEnd, swing.y0, swing.yEnd, 0, 0},
    };
}

enum class Method { Lsode1, Lsode2, Lsodar };

struct Result {
    double scd = 0;
    int steps = 0;
    int evaluations = 0;
    int jacobians = 0;
    int switches = 0;       // method changes seen between calls
    int lastMethod = 0;     // STATS(16) at the end
    double switchTime = 0;  // OPTIONS(8) at the end
    int negativeIdid = 0;   // first negative IDID other than -1, 0 for none
    int fatal = 0;
    std::vector<double> y;
};

using testsupport::correctDigits;

inline Result solve(const Problem& p, Method method, double tol) {
    Result r;
    const int n = static_cast<int>(p.y0.size());
    const integrators::LsodeNeeds needs =
        method == Method::Lsodar
            ? integrators::lsodarNeeds(n, 12, 5, 2, 0, 0, 0, false)
            : integrators::lsodeNeeds(n, method == Method::Lsode1 ? 12 : 5,
                                      method == Method::Lsode1 ? 0 : 2, 0, 0);
    // The arguments of the calls: TCRIT at the end, scalar tolerances.
    struct Arguments {
        int neq;
        std::vector<double> y;
        int info[20] = {};
        double options[15] = {};
        int stats[16] = {};
        double rtol, atol;
        int lrw, liw;
        std::vector<double> rwork;
        std::vector<int> iwork;
        double t = 0;
        double tout;
    } a{.neq = n,
        .y = p.y0,
        .rtol = tol,
        .atol = tol,
        .lrw = static_cast<int>(needs.lrw),
        .liw = static_cast<int>(needs.liw),
        .rwork = std::vector<double>(static_cast<std::size_t>(needs.lrw)),
        .iwork = std::vector<int>(static_cast<std::size_t>(needs.liw)),
        .tout = p.tend};
    a.info[3] = 1;  // TCRIT
    if (method == Method::Lsode2) a.info[15] = 1;
    a.options[0] = p.tend;
    evaluationCount() = 0;
    int previousMethod = 1;
    r.fatal = testsupport::callPastStepLimits(10000, a.info, r.negativeIdid, [&](int& idid) {
        if (method != Method::Lsodar)
            return integrators::RPDOB1(
                testsupport::inRun({.rightHandSide = p.f, .IDID = &idid}, a));
        int ng = 0;
        const int fatal = integrators::RPDOC1(
            testsupport::inRun({.rightHandSide = p.f, .IDID = &idid, .NG = &ng}, a));
        // Method switches counted between the calls.
        if (fatal == 0) {
            if (a.stats[15] != previousMethod) ++r.switches;
            previousMethod = a.stats[15];
        }
        return fatal;
    });
    r.steps = a.stats[10];
    r.jacobians = a.stats[8];
    r.evaluations = evaluationCount();
    r.lastMethod = a.stats[15];
    r.switchTime = a.options[7];
    r.y = a.y;
    // The orbits count absolutely (their zero components), the stiff set relatively.
    r.scd = correctDigits(a.y, p.reference, p.stiff ? 1e-6 : 1.0);
    return r;
}

}  // namespace nordsieckproblems
