// The nonlinear solver on the standard systems and on the Broyden tridiagonal
// system with n = 200, tol = tolConv = 1e-10, with the caller's Jacobian
// (type 1) and by differences (type 2). One line per case: INFO, residual
// evaluations, Jacobians (asked for, or difference sweeps), the median time of
// one solve and the heap allocations of one solve, beside the residual
// evaluations of a well-known hybrid-method implementation at xtol 1e-10
// (ref_nfev, 0 where none was measured).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/count_new_allocations.h"
#include "tests/solvers/nonlinear/qornl_problems.h"

namespace {

struct Outcome {
    int info = 0;
    int nfev = 0;
    int njev = 0;
    long allocations = 0;
};

// One solve on arrays made beforehand, so that only the solver's own heap use
// is counted.
Outcome solveOnce(qornltest::Solve& s, int type) {
    std::copy(s.problem.start.begin(), s.problem.start.end(), s.x.begin());
    if (type == 3) s.problem.jacobian(s.x.data(), s.fjac.data());
    Outcome o;
    const long before = benchsupport::newAllocations.load();
    int ido = -1;
    int previous = 0;
    const int lwork = static_cast<int>(s.work.size());
    do {
        solvers::QorNL(&ido, type, s.problem.n, s.x.data(), s.fvec.data(), s.fjac.data(), 1e-10,
                       1e-10, &o.info, s.work.data(), lwork, s.state.data(), nullptr, nullptr,
                       nullptr, 0, 0);
        if (ido == 2) {
            ++o.njev;
            s.problem.jacobian(s.x.data(), s.fjac.data());
        } else if (ido > 0) {
            ++o.nfev;
            if (ido == 3 && previous != 3) ++o.njev;
            s.problem.residual(s.x.data(), s.fvec.data());
        }
        previous = ido;
    } while (ido > 0);
    o.allocations = benchsupport::newAllocations.load() - before;
    return o;
}

}  // namespace

int main() {
    struct Case {
        qornltest::Problem problem;
        int refJacobian;
        int refDifferences;
    };
    const Case cases[] = {
        {qornltest::powellBadlyScaled(), 169, 179},
        {qornltest::rosenbrock(), 21, 26},
        {qornltest::broydenTridiagonal(10), 13, 23},
        {qornltest::extendedPowellSingular(8), 121, 261},
        {qornltest::broydenTridiagonal(200), 0, 0},
    };
    for (const Case& c : cases) {
        for (const int type : {1, 2}) {
            qornltest::Solve s(c.problem);
            const Outcome o = solveOnce(s, type);
            std::vector<double> us;
            const auto start = std::chrono::steady_clock::now();
            while (us.size() < 2000 && (us.size() < 11 || std::chrono::steady_clock::now() - start <
                                                              std::chrono::milliseconds(200))) {
                const auto t0 = std::chrono::steady_clock::now();
                (void)solveOnce(s, type);
                const auto t1 = std::chrono::steady_clock::now();
                us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
            std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2),
                             us.end());
            std::printf(
                "system=%s type=%d info=%d nfev=%d njev=%d us=%.1f allocations=%ld "
                "ref_nfev=%d\n",
                c.problem.name.c_str(), type, o.info, o.nfev, o.njev, us[us.size() / 2],
                o.allocations, type == 1 ? c.refJacobian : c.refDifferences);
        }
    }
    return 0;
}
