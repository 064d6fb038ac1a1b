#pragma once
// Stiff test problems for the DASSL driver, solved the way the benchmark and
// the accuracy tests both use: scalar tolerances, a dense difference
// Jacobian, automatic first step, maximum order 5, TSTOP = TOUT = the end,
// going on after IDID -1. The references were computed once by a Radau
// method at rtol 1e-12, atol 1e-14.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "integrators/dae/dassl.h"
#include "integrators/dae/idassl.h"
#include "integrators/dae/idassl_state.h"
#include "integrators/dae/odassl.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/driver_runs.h"
#include "tests/support/run_call.h"

namespace stiffproblems {

inline int& residualCount() {
    static int count = 0;
    return count;
}

// G = f(y) - y' for the ODE problems.
inline int robertson(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    ++residualCount();
    *ires = 0;
    g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
    g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
    g[2] = 3e7 * y[1] * y[1] - yp[2];
    return 0;
}

// Robertson with the conservation law as its third equation (index 1). The
// law is summed from y1 - 1 so that the tiny difference increments of y2 and
// y3 near the start are not lost against 1 (a zero matrix row otherwise).
inline int robertsonDae(int*, double*, double* y, double* yp, double* g, int* ires, double*,
                        int*) {
    ++residualCount();
    *ires = 0;
    g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
    g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
    g[2] = ((y[0] - 1.0) + y[1]) + y[2];
    return 0;
}

// The same with the law summed as written: near the start the difference
// increment of y3 = 0 vanishes against 1 at tight tolerances.
inline int robertsonDaeAsWritten(int*, double*, double* y, double* yp, double* g, int* ires,
                                 double*, int*) {
    ++residualCount();
    *ires = 0;
    g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
    g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
    g[2] = y[0] + y[1] + y[2] - 1.0;
    return 0;
}

inline int hires(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    ++residualCount();
    *ires = 0;
    g[0] = -1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007 - yp[0];
    g[1] = 1.71 * y[0] - 8.75 * y[1] - yp[1];
    g[2] = -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4] - yp[2];
    g[3] = 8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3] - yp[3];
    g[4] = -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6] - yp[4];
    g[5] = -280 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6] - yp[5];
    g[6] = 280 * y[5] * y[7] - 1.81 * y[6] - yp[6];
    g[7] = -280 * y[5] * y[7] + 1.81 * y[6] - yp[7];
    return 0;
}

inline int vanDerPol(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    ++residualCount();
    *ires = 0;
    constexpr double mu = 1000.0;
    g[0] = y[1] - yp[0];
    g[1] = mu * (1 - y[0] * y[0]) * y[1] - y[0] - yp[1];
    return 0;
}

inline int constant(int*, double*, double*, double* yp, double* g, int* ires, double*, int*) {
    ++residualCount();
    *ires = 0;
    g[0] = -yp[0];
    return 0;
}

struct Problem {
    const char* name;
    integrators::DaeResidualFn residual;
    int ftype;  // 0 ODE form, 1 DAE form
    double tend;
    std::vector<double> y0;
    std::vector<double> yp0;
    std::vector<double> reference;
    double targetScd;  // digits, steps and microseconds of a well-known modern DAE solver
    int targetSteps;
    double targetUs;  // 0: not a benchmark problem
};

inline std::vector<Problem> problems() {
    const std::vector<double> robRef = {0.017865921142171042, 7.2747514684659757e-08,
                                        0.98213400611031587};
    return {
        {"robertson", robertson, 0, 1e5, {1, 0, 0}, {-0.04, 0.04, 0}, robRef, 4.5, 281, 307},
        {"robertson_dae", robertsonDae, 1, 1e5, {1, 0, 0}, {-0.04, 0.04, 0}, robRef, 4.5, 281, 0},
        {"hires",
         hires,
         0,
         321.8122,
         {1, 0, 0, 0, 0, 0, 0, 0.0057},
         {-1.71 + 0.0007, 1.71, 0, 0, 0, 0, 0, 0},
         {0.00073713125733251893, 0.00014424857263160902, 5.8887297409666942e-05,
          0.0011756513432830587, 0.0023863561988299409, 0.0062389682527384943,
          0.0028499983951847745, 0.0028500016048152296},
         2.6,
         230,
         389},
        {"vanderpol", vanDerPol, 0, 3000.0, {2, 0}, {0, -2}, {-1.5106069367441226, 0.0011783800007308476},
         3.4, 1354, 1294},
        {"constant", constant, 0, 1.0, {1}, {0}, {1}, 0.0, 11, 11},
    };
}

inline Problem robertsonDaeAsWrittenProblem() {
    Problem p = problems()[1];
    p.name = "robertson_dae_as_written";
    p.residual = robertsonDaeAsWritten;
    return p;
}

struct Result {
    double scd = 0;
    int steps = 0;
    int residuals = 0;
    int counted = 0;  // the residuals the method counted (STATS(7))
    int jacobians = 0;
    int negativeIdid = 0;  // first negative IDID other than -1, 0 for none
    int fatal = 0;
    std::vector<double> y;
};

using testsupport::correctDigits;

// The arguments of one run of a problem at scalar tolerances to TSTOP =
// TOUT = the end, with work arrays of lrw and liw; the residual count
// starts again.
struct Arguments {
    int neq;
    std::vector<double> y, yp;
    int info[25] = {};
    double options[15] = {};
    int stats[16] = {};
    double rtol, atol;
    int lrw, liw;
    std::vector<double> rwork;
    std::vector<int> iwork;
    double t = 0;
    double tout;

    Arguments(const Problem& p, double tol, int lrwIn, int liwIn)
        : neq(static_cast<int>(p.y0.size())), y(p.y0), yp(p.yp0), rtol(tol), atol(tol), lrw(lrwIn),
          liw(liwIn), rwork(static_cast<std::size_t>(lrw)), iwork(static_cast<std::size_t>(liw)),
          tout(p.tend) {
        info[3] = 1;  // TSTOP
        options[0] = p.tend;
        residualCount() = 0;
    }
    // The residuals, the solution and its digits into r.
    void finish(const Problem& p, Result& r) const {
        r.residuals = residualCount();
        r.y = y;
        r.scd = correctDigits(y, p.reference);
    }
};

// The two drivers that take these problems: DASSL, and ODASSL with as many
// equations as solution components.
enum class Driver { kDassl, kDasslBand, kOdassl };

inline Result solve(const Problem& p, double tol, Driver driver = Driver::kDassl) {
    Result r;
    kernel::currentKernelState().dims.ftype = p.ftype;
    const int n = static_cast<int>(p.y0.size());
    const bool odassl = driver == Driver::kOdassl;
    const bool band = driver == Driver::kDasslBand;
    // The band form with the full band, ML = MU = n - 1.
    const int dasslLength =
        band ? static_cast<int>(integrators::dasslNeeds(n, 5, true, false, n - 1, n - 1, false).lrw)
             : 40 + 9 * n + n * n;
    Arguments a(p, tol,
                odassl ? static_cast<int>(integrators::odasslNeeds(n, n, 5).lrw) : dasslLength,
                odassl ? n + 22 : 20 + n);
    if (band) {
        a.info[5] = 1;
        a.stats[0] = a.stats[1] = n - 1;
    }
    r.fatal = testsupport::callPastStepLimits(1000, a.info, r.negativeIdid, [&](int& idid) {
        const kernel::IntegratorCall c =
            testsupport::inRun({.residual = p.residual,
                                .NE = odassl ? &a.neq : nullptr,
                                .IDID = &idid,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               a);
        return odassl ? integrators::RPDAC1(c) : integrators::RPDAA1(c);
    });
    r.steps = a.stats[10];
    r.counted = a.stats[6];
    r.jacobians = a.stats[8];
    a.finish(p, r);
    return r;
}

// ---------------------------------------------------------------------------
// Runs with root functions: RPDAB1 from 0 to the end; after every root the
// problem restarts there with INFO(1) = 0, as the integration driver does
// after an event.

// y'' = -y as y1' = y2, y2' = -y1 from (1, 0): y1 = cos t.
inline int oscillator(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    ++residualCount();
    *ires = 0;
    g[0] = y[1] - yp[0];
    g[1] = -y[0] - yp[1];
    return 0;
}
inline Problem oscillatorProblem() {
    return {"oscillator", oscillator, 0, 20.0, {1, 0}, {0, -1}, {std::cos(20.0), -std::sin(20.0)},
            0, 0, 0};
}

// Indicators: the first component, and one that never vanishes.
inline int firstComponent(int*, double*, double* y, double* g, double*, int*) {
    g[0] = y[0];
    return 0;
}
inline int neverVanishing(int*, double*, double* y, double* g, double*, int*) {
    g[0] = 1.0 + y[0] * y[0];
    return 0;
}

struct RootRun {
    std::vector<double> roots;
    std::vector<std::vector<int>> marks;  // JROOT at each root
    int indicatorEvaluations = 0;         // STATS(8), summed over the restarts
    Result result;
};

inline RootRun solveWithRoots(const Problem& p, double tol, kernel::IndicatorFn g, int ng,
                              std::vector<int> jcross) {
    RootRun run;
    Result& r = run.result;
    kernel::currentKernelState().dims.ftype = p.ftype;
    const int n = static_cast<int>(p.y0.size());
    Arguments a(p, tol, 50 + 9 * n + n * n + 3 * ng, 20 + n);
    std::vector<int> jroot(static_cast<std::size_t>(std::max(ng, 1)));
    for (int calls = 0; calls < 5000; ++calls) {
        int idid = 0;
        r.fatal = integrators::RPDAB1(
            testsupport::inRun({.residual = p.residual,
                                .indicators = g,
                                .IDID = &idid,
                                .NG = &ng,
                                .JCROSS = jcross.data(),
                                .JROOT = jroot.data(),
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               a));
        if (r.fatal != 0) break;
        if (idid == -1) {
            a.info[0] = 1;
            continue;
        }
        if (idid == 4 || idid == 14) {
            run.roots.push_back(a.t);
            run.marks.emplace_back(jroot.begin(), jroot.begin() + ng);
            run.indicatorEvaluations += a.stats[7];
            r.steps += a.stats[10];
            r.jacobians += a.stats[8];
            a.info[0] = 0;
            continue;
        }
        if (idid < 0) r.negativeIdid = idid;
        break;
    }
    run.indicatorEvaluations += a.stats[7];
    r.steps += a.stats[10];
    r.jacobians += a.stats[8];
    a.finish(p, r);
    return run;
}

// ---------------------------------------------------------------------------
// IDASSL by an inline residual: the model's code solves X - f(IW + CJ X) = 0
// for its derivatives X (MAP(i) = -i) with the inline corrector, f being the
// problem's right-hand side G(t, y, 0) + 0; the last `algebraic` components
// are solved for their values (MAP(i) = i) from their rows G(t, y, 0) = 0.

struct InlineModel {
    const Problem* problem = nullptr;
    int eventAnswer = 0;  // the answer to an event query
    int scriptedStatus = -1;  // >= 0: report this corrector outcome without solving
    int algebraic = 0;
    int calls = 0;
    int fEvaluations = 0;
    std::vector<double> pd, x, f, ys, fy, zero;  // kept between calls, as a model keeps them
    std::vector<int> ipvt, map;
    static InlineModel*& active() {
        static InlineModel* m = nullptr;
        return m;
    }
};

inline void inlineRhs(InlineModel& m, double* y, double* f) {
    int ires = 0;
    double t = 0;
    m.problem->residual(nullptr, &t, y, m.zero.data(), f, &ires, nullptr, nullptr);
}

inline int inlineResidual(int* ctx, double*, double* y, double* yp, double* iw, int*, int* ires,
                          double*, int*) {
    InlineModel& m = *InlineModel::active();
    if (ctx[2] == 1) {
        ctx[2] = m.eventAnswer;
        return 0;
    }
    ++m.calls;
    *ires = 0;
    integrators::IdasslInlineRecord& r = integrators::idasslInline(
        kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()));
    if (m.scriptedStatus >= 0) {
        if (r.JCALC == -1) r.JCALC = 0;
        r.status = m.scriptedStatus;
        return 0;
    }
    const int n = r.NINT;
    const std::size_t un = static_cast<std::size_t>(n);
    m.pd.resize(un * un);
    m.ipvt.resize(un);
    m.x.assign(yp, yp + n);
    m.f.resize(un);
    m.map.resize(un);
    m.ys.resize(static_cast<std::size_t>(r.NEQ));
    m.fy.resize(static_cast<std::size_t>(r.NEQ));
    m.zero.assign(static_cast<std::size_t>(r.NEQ), 0.0);
    const std::size_t derivatives = un - static_cast<std::size_t>(m.algebraic);
    for (int i = 0; i < n; ++i)
        m.map[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i) < derivatives ? -(i + 1) : i + 1;
    for (std::size_t i = derivatives; i < un; ++i) m.x[i] = y[i];
    const double cj = iw[r.o2 - 1];
    auto solution = [&]() {
        for (std::size_t i = 0; i < un; ++i) m.ys[i] = i < derivatives ? iw[i] + cj * m.x[i] : m.x[i];
    };
    int request = -1;
    int result[3] = {};
    for (int guard = 0; guard < 1000; ++guard) {
        integrators::runInlineCorrector(kernel::currentKernelState().methodStates, &request, &n,
                                        m.map.data(), m.x.data(), m.f.data(), m.pd.data(),
                                        m.ipvt.data(), iw, result);
        if (request == 0) break;
        solution();
        inlineRhs(m, m.ys.data(), m.fy.data());
        ++m.fEvaluations;
        for (std::size_t i = 0; i < un; ++i) m.f[i] = i < derivatives ? m.x[i] - m.fy[i] : m.fy[i];
    }
    solution();
    for (std::size_t i = 0; i < un; ++i) {
        yp[i] = i < derivatives ? m.x[i] : (m.x[i] - iw[i]) / cj;
        y[i] = m.ys[i];
    }
    return 0;
}

// The whole problem by RPDAA1I on the inline path, as solve() runs RPDAA1.
inline Result solveInline(const Problem& p, double tol, int algebraic = 0) {
    Result r;
    kernel::currentKernelState().dims.ftype = 3;
    InlineModel model;
    model.problem = &p;
    model.algebraic = algebraic;
    InlineModel::active() = &model;
    const int n = static_cast<int>(p.y0.size());
    int dims[2] = {n, n};
    Arguments a(p, tol, 40 + 9 * n + n * n + 5 * n + 1, 20 + n);
    a.info[19] = 1;  // inline
    r.fatal = testsupport::callPastStepLimits(1000, a.info, r.negativeIdid, [&](int& idid) {
        return integrators::RPDAA1I(
            testsupport::inRun({.residual = p.residual,
                                .inlineResidual = &inlineResidual,
                                .DIMS = dims,
                                .IDID = &idid,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               a));
    });
    InlineModel::active() = nullptr;
    r.steps = a.stats[10];
    r.counted = a.stats[6];
    r.jacobians = a.stats[8];
    a.finish(p, r);
    return r;
}

}  // namespace stiffproblems
