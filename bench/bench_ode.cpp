// The explicit ODE methods (DEABM, DOPRI5, DOPRI8) on the Arenstorf orbit
// and the oscillator, and GRK4T on three stiff problems, at scalar
// tolerances rtol = atol (1e-6; DOPRI also 1e-9), going on after IDID -1.
// One line per case with the digits reached (a max norm; the stiff set
// relative to the reference), the accepted steps, the evaluations and the
// median time of one solve, beside the figures of well-known solvers on the
// same problems (target_*; 0 where none was measured).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "integrators/ode/deabm.h"
#include "integrators/ode/dopri.h"
#include "integrators/ode/grk4t.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/ode/ode_problems.h"
#include "tests/support/run_call.h"

namespace {

using Rhs = int (*)(int*, double*, double*, double*, double*, int*);

// The starting values go into y and the driver integrates in place, so after a solve y holds the
// state reached, while the other three describe the work done.
struct Outcome {
    std::vector<double> y;
    int steps = 0;
    int evaluations = 0;
    int idid = 0;
};

// Holds the residual that stiffRhs forwards to. main must assign it before a stiff solve, since it
// starts as a null pointer and stiffRhs calls it unchecked.
integrators::DaeResidualFn& stiffResidual() {
    static integrators::DaeResidualFn g = nullptr;
    return g;
}
// Gets a right-hand side from an implicit residual by passing zero derivatives and letting the
// residual write into yp: for a residual f(t, y) - y' this leaves f(t, y).
int stiffRhs(int* r, double* t, double* y, double* yp, double* rpar, int* ipar) {
    // Eight zeros are enough for the largest stiff system chosen in main, hires with 8 states; a
    // larger problem needs a longer array.
    double zero[8] = {};
    int ires = 0;
    ++odeproblems::control().evaluations;
    return stiffResidual()(r, t, y, zero, yp, &ires, rpar, ipar);
}

// One problem from its start to tEnd with the method's driver.
Outcome solve(int method, Rhs f, const std::vector<double>& y0, double tEnd, double tol) {
    Outcome o;
    const int n = static_cast<int>(y0.size());
    o.y = y0;
    // The arguments beside the state and IDID, which the outcome keeps.
    struct Arguments {
        // This struct outlives the single driver call because a continued integration needs the
        // same t, info and work arrays again.
        int neq;
        double t = 0, tout;
        int info[25] = {};
        double options[15] = {};
        int stats[16] = {};
        std::vector<double> rtol, atol;
        int lrw, liw;
        std::vector<double> rwork = {};
        std::vector<int> iwork = {};
    } a{.neq = n,
        .tout = tEnd,
        .rtol = std::vector<double>(y0.size(), tol),
        .atol = std::vector<double>(y0.size(), tol),
        .lrw = 2 * n * (n + 3) + 130 + 21 * n,
        .liw = n + 50};
    // The lengths announced to the driver also size the arrays, so both must come from the same
    // formula. One formula serves all four methods: n = 4 gives 2*4*7 + 130 + 84 = 270 reals and
    // 54 integers.
    a.rwork.resize(static_cast<std::size_t>(a.lrw));
    a.iwork.resize(static_cast<std::size_t>(a.liw));
    // The counter is shared by all solves, so it is cleared here to count this one alone,
    // including its continuation calls.
    odeproblems::control().evaluations = 0;
    // The bound keeps a solve that reports IDID -1 forever from hanging the benchmark.
    for (int call = 0; call < 100; ++call) {
        const kernel::IntegratorCall c =
            testsupport::inRun({.rightHandSide = f, .Y = o.y.data(), .IDID = &o.idid}, a);
        // Any code other than 1, 5 and 6 runs RPDOR1; main passes 7 for it.
        const int r = method == 1   ? integrators::RPDOA1(c)
                      : method == 5 ? integrators::RPDOL1(c)
                      : method == 6 ? integrators::RPDOM1(c)
                                    : integrators::RPDOR1(c);
        if (r != 0) break;
        if (o.idid != -1) break;
        // Marks the next call as a continuation, so that it goes on from the t and y reached
        // instead of starting afresh.
        a.info[0] = 1;
    }
    o.steps = a.stats[10];
    o.evaluations = odeproblems::control().evaluations;
    return o;
}

// The codes must match the dispatch in solve, including the default that stands for GRK4T.
const char* methodName(int m) {
    switch (m) {
        case 1: return "deabm";
        case 5: return "dopri5";
        case 6: return "dopri8";
        default: return "grk4t";
    }
}

}  // namespace

int main() {
    kernel::KernelState& state = kernel::currentKernelState();
    struct Case {
        int method;
        const char* problem;
        double tol;
        double targetScd;
        int targetSteps;
    };
    const Case cases[] = {
        {1, "arenstorf", 1e-6, 0.69, 498}, {1, "oscillator", 1e-6, 0, 0},
        {5, "arenstorf", 1e-6, 1.79, 132}, {5, "oscillator", 1e-6, 5.16, 74},
        {5, "arenstorf", 1e-9, 0, 0},      {5, "oscillator", 1e-9, 0, 0},
        {6, "arenstorf", 1e-6, 2.16, 66},  {6, "oscillator", 1e-6, 5.63, 19},
        {6, "arenstorf", 1e-9, 0, 0},      {6, "oscillator", 1e-9, 0, 0},
    };
    for (const Case& c : cases) {
        const odeproblems::Problem p = std::string(c.problem) == "arenstorf"
                                           ? odeproblems::arenstorfProblem()
                                           : odeproblems::oscillatorProblem();
        // The reset comes before the problem pointer is set, because assigning an empty value
        // afterwards would wipe it. The pointer refers to the loop's local p and is renewed in
        // each pass.
        odeproblems::control() = {};
        odeproblems::control().problem = &p;
        // This DEABM counter lives in the kernel state and outlasts a solve, so it is zeroed
        // before each one, also inside the timed body, to give repetitions the same start.
        integrators::deabmState(kernel::groupOf<kernel::MethodStates>(state)).noProgress = 0;
        // The printed digits, steps and evaluations come from this untimed solve; the repetitions
        // below supply only the time.
        const Outcome o = solve(c.method, odeproblems::rhs, p.y0, p.tEnd, c.tol);
        const double us = benchsupport::medianUs(
            [&] {
                integrators::deabmState(kernel::groupOf<kernel::MethodStates>(state)).noProgress =
                    0;
                (void)solve(c.method, odeproblems::rhs, p.y0, p.tEnd, c.tol);
            },
            11);
        std::printf("method=%s problem=%s tol=%g scd=%.2f steps=%d nfe=%d us=%.1f idid=%d "
                    "target_scd=%.2f target_steps=%d\n",
                    methodName(c.method), c.problem, c.tol, odeproblems::scd(o.y, p.yEnd),
                    o.steps, o.evaluations, us, o.idid, c.targetScd, c.targetSteps);
    }
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        // Made a std::string so that the comparisons below look at the characters and not at
        // pointers.
        const std::string name = p.name;
        if (name != "robertson" && name != "hires" && name != "vanderpol") continue;
        // Must precede solve, which reaches the problem only through this slot.
        stiffResidual() = p.residual;
        const Outcome o = solve(7, stiffRhs, p.y0, p.tend, 1e-6);
        const double us = benchsupport::medianUs([&] { (void)solve(7, stiffRhs, p.y0, p.tend, 1e-6); }, 11);
        // The tolerance is literal text here, written as %g prints it above, so it must be changed
        // together with the 1e-6 passed to solve.
        std::printf("method=grk4t problem=%s tol=1e-06 scd=%.2f steps=%d nfe=%d us=%.1f idid=%d "
                    "target_scd=%.2f target_steps=%d\n",
                    p.name, stiffproblems::correctDigits(o.y, p.reference), o.steps,
                    o.evaluations, us, o.idid, name == "vanderpol" ? 2.5 : p.targetScd,
                    p.targetSteps);
    }
    return 0;
}
