#pragma once
// The one-dimensional Brusselator (reaction and diffusion on n/2 grid
// points, alpha = 1/50, t in [0, 10]) with u and v interleaved, so that its
// Jacobian is a band with ML = MU = 2. Solved by DASSL, LSODE's BDF and
// LSODAR with a dense or a band difference Jacobian, scalar tolerances
// rtol = atol, TSTOP / TCRIT = TOUT = the end, going on after IDID -1.
// solveSystem does the same for other rates y' = f(y) (ML = MU = 2 if band).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "integrators/dae/dassl.h"
#include "integrators/ode/lsode.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/driver_runs.h"
#include "tests/support/run_call.h"

namespace brusselator {

inline constexpr double kAlpha = 1.0 / 50.0;
inline constexpr double kTend = 10.0;
inline constexpr int kBandwidth = 2;  // ML = MU

inline int& evaluationCount() {
    static int count = 0;
    return count;
}
// The callbacks are not told the size: that of the current solve.
inline int& equations() {
    static int n = 0;
    return n;
}

// f(y) for n = 2 N equations: y(2i-1) = u_i, y(2i) = v_i on x_i = i/(N+1),
// with u = 1, v = 3 at both ends.
inline void rates(int n, const double* y, double* f) {
    const int points = n / 2;
    const double c = kAlpha * (points + 1) * (points + 1);
    for (int i = 0; i < points; ++i) {
        const double u = y[2 * i], v = y[2 * i + 1];
        const double uLeft = i > 0 ? y[2 * i - 2] : 1.0;
        const double vLeft = i > 0 ? y[2 * i - 1] : 3.0;
        const double uRight = i + 1 < points ? y[2 * i + 2] : 1.0;
        const double vRight = i + 1 < points ? y[2 * i + 3] : 3.0;
        const double uuv = u * u * v;
        f[2 * i] = 1.0 + uuv - 4.0 * u + c * (uLeft - 2.0 * u + uRight);
        f[2 * i + 1] = 3.0 * u - uuv + c * (vLeft - 2.0 * v + vRight);
    }
}

using Rates = void (*)(int n, const double* y, double* f);
// The rates of the current solve.
inline Rates& currentRates() {
    static Rates f = rates;
    return f;
}

inline int ode(int*, double*, double* y, double* f, double*, int*) {
    ++evaluationCount();
    currentRates()(equations(), y, f);
    return 0;
}

// G = f(y) - y'.
inline int dae(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    ++evaluationCount();
    *ires = 0;
    const int n = equations();
    currentRates()(n, y, g);
    for (int i = 0; i < n; ++i) g[i] -= yp[i];
    return 0;
}

inline std::vector<double> initialState(int n) {
    constexpr double kPi = 3.14159265358979323846;
    const int points = n / 2;
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int i = 0; i < points; ++i) {
        y[2 * i] = 1.0 + std::sin(2.0 * kPi * (i + 1) / (points + 1));
        y[2 * i + 1] = 3.0;
    }
    return y;
}

enum class Method { Dassl, Lsode, Lsodar };
inline const char* methodName(Method m) {
    return m == Method::Dassl ? "DASSL" : m == Method::Lsode ? "LSODE" : "LSODAR";
}

struct Result {
    int steps = 0;
    int evaluations = 0;
    int jacobians = 0;
    int negativeIdid = 0;  // first negative IDID other than -1, 0 for none
    int fatal = 0;
    std::vector<double> y;
};

// One solve of y' = f(y) from y(0) = y to the end.
inline Result solveSystem(Method method, Rates f, std::vector<double> y, bool band, double tol) {
    namespace info = kernel::info;
    namespace stats = kernel::stats;
    Result r;
    const int n = static_cast<int>(y.size());
    equations() = n;
    currentRates() = f;
    std::vector<double> yp(static_cast<std::size_t>(n));
    if (method == Method::Dassl) {
        f(n, y.data(), yp.data());
        kernel::currentKernelState().dims.ftype = 0;
    }
    // The arguments the three drivers share; DASSL takes yp besides.
    struct Arguments {
        int neq;
        std::vector<double> y;
        int info[info::kLength] = {};
        double options[kernel::options::kLength] = {};
        int stats[stats::kLength] = {};
        int lrw = 0, liw = 0;
        std::vector<double> rwork = {};
        std::vector<int> iwork = {};
        double rtol, atol;
        double t = 0, tout = kTend;
    } a{.neq = n, .y = std::move(y), .rtol = tol, .atol = tol};
    a.info[info::kTstop - 1] = 1;
    a.options[kernel::options::kTstop - 1] = kTend;
    if (band) {
        a.info[info::kBanded - 1] = 1;
        a.stats[stats::kLowerBandwidth - 1] = kBandwidth;
        a.stats[stats::kUpperBandwidth - 1] = kBandwidth;
    }
    if (method == Method::Lsode) a.info[integrators::lsode::info::kBdf - 1] = 1;
    const int ml = band ? kBandwidth : 0;
    std::int64_t lrw64 = 0, liw64 = 0;
    if (method == Method::Dassl) {
        const integrators::DasslNeeds needs = integrators::dasslNeeds(
            n, integrators::kDasslMaxOrder, band, false, ml, ml, false);
        lrw64 = needs.lrw;
        liw64 = needs.liw;
    } else {
        const integrators::LsodeNeeds needs =
            method == Method::Lsode ? integrators::lsodeNeeds(n, 5, band ? 5 : 2, ml, ml)
                                    : integrators::lsodarNeeds(n, 12, 5, band ? 5 : 2, ml, ml, 0,
                                                               false);
        lrw64 = needs.lrw;
        liw64 = needs.liw;
    }
    a.lrw = static_cast<int>(lrw64);
    a.liw = static_cast<int>(liw64);
    a.rwork.resize(static_cast<std::size_t>(a.lrw));
    a.iwork.resize(static_cast<std::size_t>(a.liw));
    evaluationCount() = 0;
    r.fatal = testsupport::callPastStepLimits(10000, a.info, r.negativeIdid, [&](int& idid) {
        switch (method) {
        case Method::Dassl:
            return integrators::RPDAA1(
                testsupport::inRun({.residual = dae, .YPRIME = yp.data(), .IDID = &idid}, a));
        case Method::Lsode:
            return integrators::RPDOB1(
                testsupport::inRun({.rightHandSide = ode, .IDID = &idid}, a));
        case Method::Lsodar: {
            int ng = 0;
            return integrators::RPDOC1(
                testsupport::inRun({.rightHandSide = ode, .IDID = &idid, .NG = &ng}, a));
        }
        }
        return 1;
    });
    r.steps = a.stats[stats::kSteps - 1];
    r.jacobians = a.stats[stats::kJacobians - 1];
    r.evaluations = evaluationCount();
    r.y = a.y;
    return r;
}

// One solve of the Brusselator of n equations from 0 to the end.
inline Result solve(Method method, int n, bool band, double tol) {
    return solveSystem(method, rates, initialState(n), band, tol);
}

}  // namespace brusselator
