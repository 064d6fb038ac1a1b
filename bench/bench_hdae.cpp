// The HDAE integrators at rtol = atol = 1e-6. method=ODASSL on the stiff set
// with as many equations as solution components (beside the BDF solver
// suite's figures, target_*) and on the overdetermined pendulum;
// method=MEXX on Arenstorf's orbit, the oscillator and the index-2
// pendulum. One line per case: digits reached, steps, evaluations and the
// median time of one solve.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/hdae_problems.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/support/run_call.h"

namespace {

constexpr double kTolerance = 1e-6;

// Figures of one solve. idid is 0 when the solve reached its end; otherwise it holds the
// integrator's own IDID, so a nonzero value in the output marks a failed case.
struct Outcome {
    double scd = 0;
    int steps = 0;
    int nres = 0;
    int idid = 0;
};

// The arguments of one run from 0 to tout: the state and its derivative, the
// tolerances the run sets, and work arrays of lrw and liw words.
struct Arguments {
    double t = 0, tout;
    std::vector<double> y, yp, rtol, atol;
    int info[25] = {}, stats[16] = {}, idid = 0;
    double options[15] = {};
    // Declared ahead of rwork and iwork because members are initialized in declaration order and
    // the two vectors take their lengths from these. Moving them below the vectors would size the
    // arrays from unset values.
    int lrw, liw;
    std::vector<double> rwork;
    std::vector<int> iwork;

    Arguments(std::vector<double> y0, std::vector<double> yp0, double toutIn, std::int64_t lrwIn,
              std::int64_t liwIn)
        : tout(toutIn),
          y(std::move(y0)),
          yp(std::move(yp0)),
          lrw(static_cast<int>(lrwIn)),
          liw(static_cast<int>(liwIn)),
          rwork(static_cast<std::size_t>(lrw)),
          iwork(static_cast<std::size_t>(liw)) {}
};

using PartsFn = int (*)(const int*, double, const double*, double*);
// mexxModel has a fixed signature with no room for the problem, so solveMexx leaves the problem
// function here and the count beside it. Two solves must therefore not run at the same time.
PartsFn g_parts = nullptr;
int g_evaluations = 0;

// Adapter between MEXX and a problem function. A call with r[2] equal to 1 just clears that entry
// and returns 0: out stays untouched and nothing is counted.
int mexxModel(int* r, int* parts, double* t, double* y, double* out) {
    if (r[2] == 1) {
        r[2] = 0;
        return 0;
    }
    // Counted before the call, so an evaluation that reports an error is part of nres too.
    ++g_evaluations;
    return g_parts(parts, *t, y, out);
}

// Integrates from 0 to tend with one tolerance per component. y is taken by value because it is
// moved into the arguments, which lets a caller repeat the solve from an unchanged start.
Outcome solveMexx(PartsFn f, int na, int nb, int nc, std::vector<double> y, double tend,
                  const std::vector<double>& reference) {
    g_parts = f;
    g_evaluations = 0;
    int sizes[3] = {na, nb, nc};
    const integrators::MexxNeeds needs = integrators::mexxNeeds(na, nb, nc, 12);
    // Taken before the move below; afterwards y can no longer be asked for its length.
    const std::size_t n = y.size();
    Arguments a(std::move(y), std::vector<double>(n), tend, needs.lrw, needs.liw);
    a.rtol.assign(a.y.size(), kTolerance);
    a.atol.assign(a.y.size(), kTolerance);
    for (int calls = 0; calls < 100; ++calls) {
        if (integrators::mexxIntegrate(
                testsupport::inRun({.rightHandSideParts = mexxModel, .DIMS = sizes}, a)) != 0)
            break;
        // IDID -1 means that the work allowed for one call ran out before the end. The loop then
        // calls again with INFO(1) = 1, which continues from the t and y reached instead of
        // starting afresh. The limit of 100 calls ends a solve that makes no headway, and its -1
        // stays in idid.
        if (a.idid != -1) break;
        a.info[0] = 1;
    }
    // MEXX reports arrival at the end with IDID 2, so 2 becomes 0 and other values pass through: a
    // solve still at -1 after the last call gives idid_failure=-1.
    return {hdaeproblems::digits(a.y.data(), reference), a.stats[10], g_evaluations,
            a.idid == 2 ? 0 : a.idid};
}

// Same convention as mexxModel: ctx[2] equal to 1 asks for no residual. Otherwise the return value
// is 0 whatever happens, and ires, set to 0 first, is the way for the problem to report trouble.
int pendulumResidual(int* ctx, double* t, double* y, double* yp, double* g, int* ires, double*,
                     int*) {
    if (ctx[2] == 1) {
        ctx[2] = 0;
        return 0;
    }
    ++g_evaluations;
    *ires = 0;
    hdaeproblems::pendulumResidual(*t, y, yp, g, ires);
    return 0;
}

Outcome solveOdasslPendulum() {
    // This setting lives in the current kernel state and outlasts the solve. One must be installed
    // before the call, and main puts the value back to 0 before the MEXX cases.
    kernel::currentKernelState().dims.ftype = 1;
    g_evaluations = 0;
    // Seven equations for five unknowns, so the residual g has two entries more than y.
    int ne = 7, ny = 5;
    std::vector<double> y, yp;
    hdaeproblems::pendulumStart(y, yp);
    const integrators::OdasslNeeds needs = integrators::odasslNeeds(ne, ny, 5);
    Arguments a(std::move(y), std::move(yp), hdaeproblems::kPendulumEnd, needs.lrw, needs.liw);
    // Scalar tolerances: INFO(2) = 0.
    a.rtol.assign(1, kTolerance);
    a.atol.assign(1, kTolerance);
    for (int calls = 0; calls < 100; ++calls) {
        if (integrators::RPDAC1(testsupport::inRun(
                {.residual = pendulumResidual,
                 .NEQ = &ny,
                 .NE = &ne,
                 .FTYPE = &kernel::currentKernelState().dims.ftype},
                a)) != 0)
            break;
        if (a.idid != -1) break;
        a.info[0] = 1;
    }
    // Here arrival is IDID 3, not the 2 that solveMexx looks for.
    return {hdaeproblems::digits(a.y.data(), hdaeproblems::kPendulumReference), a.stats[10],
            g_evaluations, a.idid == 3 ? 0 : a.idid};
}

void print(const char* method, const char* problem, const Outcome& o, double us) {
    std::printf("method=%s problem=%s scd=%.2f steps=%d nres=%d us=%.1f idid_failure=%d\n", method,
                problem, o.scd, o.steps, o.nres, us, o.idid);
}

}  // namespace

int main() {
    auto state = std::make_unique<kernel::KernelState>();
    // Must come before the first solve, since solveOdasslPendulum writes through
    // currentKernelState().
    kernel::setCurrentKernelState(state.get());
    kernel::resetKernelState(0);
    // The BDF solver suite's figures at this tolerance.
    const struct {
        const char* name;
        double scd;
        int steps;
    } targets[] = {{"robertson", 4.5, 337}, {"hires", 2.6, 276}, {"vanderpol", 3.4, 1624}};
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        for (const auto& target : targets) {
            // Problems of the set without a row in targets print no line. The std::string makes
            // this a comparison of characters, not of pointers.
            if (std::string(target.name) != p.name) continue;
            const stiffproblems::Result r =
                stiffproblems::solve(p, kTolerance, stiffproblems::Driver::kOdassl);
            // The figures come from the single solve above and the time from separate repetitions.
            const double us = benchsupport::medianUs(
                [&] { (void)stiffproblems::solve(p, kTolerance, stiffproblems::Driver::kOdassl); });
            std::printf("method=ODASSL problem=%s scd=%.2f steps=%d nres=%d njac=%d us=%.1f "
                        "idid_failure=%d target_scd=%.1f target_steps=%d\n",
                        p.name, r.scd, r.steps, r.residuals, r.jacobians, us, r.negativeIdid,
                        target.scd, target.steps);
        }
    }
    {
        // The counter restarts in each solve, so the timed repetitions don't add to the nres
        // stored in o.
        const Outcome o = solveOdasslPendulum();
        print("ODASSL", "pendulum", o, benchsupport::medianUs([] { (void)solveOdasslPendulum(); }));
    }
    kernel::currentKernelState().dims.ftype = 0;
    // Exact solution cos t, -sin t for the start {1, 0}, taken at t = 10: about -0.839 and 0.544.
    const std::vector<double> oscillatorEnd = {std::cos(10.0), -std::sin(10.0)};
    const struct {
        const char* name;
        PartsFn f;
        int na, nb, nc;
        std::vector<double> y0;
        double tend;
        // State expected at tend. The Arenstorf orbit is periodic, so after one period its
        // reference is its own start.
        std::vector<double> reference;
        double targetScd;  // an explicit Runge-Kutta pair of order 8 at this tolerance
    } cases[] = {
        {"arenstorf", hdaeproblems::arenstorf, 4, 0, 0, hdaeproblems::kArenstorfStart,
         hdaeproblems::kArenstorfPeriod, hdaeproblems::kArenstorfStart, 2.16},
        {"oscillator", hdaeproblems::oscillator, 2, 0, 0, {1, 0}, 10.0, oscillatorEnd, 5.63},
        {"pendulum_index2", hdaeproblems::pendulumIndexTwo, 4, 1, 1,
         hdaeproblems::pendulumIndexTwoStart(), hdaeproblems::kPendulumEnd,
         hdaeproblems::kPendulumReference, 0},
    };
    for (const auto& c : cases) {
        const Outcome o = solveMexx(c.f, c.na, c.nb, c.nc, c.y0, c.tend, c.reference);
        // The copy of y0 made for the by-value parameter falls inside the timed call.
        const double us = benchsupport::medianUs(
            [&] { (void)solveMexx(c.f, c.na, c.nb, c.nc, c.y0, c.tend, c.reference); });
        std::printf("method=MEXX problem=%s scd=%.2f steps=%d nres=%d us=%.1f idid_failure=%d "
                    "target_scd=%.2f\n",
                    c.name, o.scd, o.steps, o.nres, us, o.idid, c.targetScd);
    }
    // Done while state still owns the object, which is destroyed when main returns.
    kernel::clearCurrentKernelState();
    return 0;
}
