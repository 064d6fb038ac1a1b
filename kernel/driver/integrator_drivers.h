#pragma once
// The integrator drivers as the integration driver calls them: one type per
// argument list, and the per-process table of entries that the layers above
// the kernel fill (the integrators register themselves there; tests install
// scripted stand-ins). An empty entry is a fatal result of the call that
// names the method, so the kernel links and runs before every integrator
// exists.
//
// Every argument is by reference and follows the common list F, NEQ, T, Y,
// [YPRIME], TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK, LRW, IWORK,
// LIW, RPAR, IPAR, [JAC], [G, NG, JCROSS, JROOT]. INFO, OPTIONS and STATS
// are the 1-based vectors of kernel/state/run.h (IntegratorInterface).
// Result of every driver: 1 after a fatal failure (the driver has reported
// its message and traced its tag), else 0. On return T, Y, YPRIME, IDID,
// STATS and OPTIONS are updated.
//
// The positions of INFO, OPTIONS and STATS and the IDID values the
// integration driver relies on are named in kernel/driver/integrator_codes.h. After
// a negative IDID that does not end the run the driver sets INFO(info::kStart)
// := start::kContinue and may call again.

#include <cstdint>

#include "kernel/driver/integrator_codes.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"

namespace kernel {

// DEABM, DOPRI5, DOPRI8: F aadsff.
using OdeDriverFn = int (*)(RightHandSideFn F, int* NEQ, double* T, double* Y, double* TOUT,
                            int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS,
                            int* IDID, double* RWORK, int* LRW, int* IWORK, int* LIW,
                            double* RPAR, int* IPAR);
// LSODE, GRK4T: JAC AADSJ1.
using OdeJacobianDriverFn = int (*)(RightHandSideFn F, int* NEQ, double* T, double* Y,
                                    double* TOUT, int* INFO, double* RTOL, double* ATOL,
                                    double* OPTIONS, int* STATS, int* IDID, double* RWORK,
                                    int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
                                    OdeJacobianFn JAC);
// LSODAR: with the indicator functions G (AADSFH), their number NG, the
// crossing directions JCROSS and the root vector JROOT (NG ints each).
using OdeRootDriverFn = int (*)(RightHandSideFn F, int* NEQ, double* T, double* Y, double* TOUT,
                                int* INFO, double* RTOL, double* ATOL, double* OPTIONS,
                                int* STATS, int* IDID, double* RWORK, int* LRW, int* IWORK,
                                int* LIW, double* RPAR, int* IPAR, OdeJacobianFn JAC,
                                IndicatorFn G, int* NG, int* JCROSS, int* JROOT);
// DASSL: F AADSFD, JAC AADSJ2.
using DaeDriverFn = int (*)(ResidualFn F, int* NEQ, double* T, double* Y, double* YPRIME,
                            double* TOUT, int* INFO, double* RTOL, double* ATOL, double* OPTIONS,
                            int* STATS, int* IDID, double* RWORK, int* LRW, int* IWORK,
                            int* LIW, double* RPAR, int* IPAR, DaeJacobianFn JAC);
// DASSL with root finding.
using DaeRootDriverFn = int (*)(ResidualFn F, int* NEQ, double* T, double* Y, double* YPRIME,
                                double* TOUT, int* INFO, double* RTOL, double* ATOL,
                                double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* LRW,
                                int* IWORK, int* LIW, double* RPAR, int* IPAR, DaeJacobianFn JAC,
                                IndicatorFn G, int* NG, int* JCROSS, int* JROOT);
// ODASSL: NE, the number of equations (the total NT of the working HDAE
// part sizes), after F; NEQ carries the number of solution components.
using OdasslDriverFn = int (*)(ResidualFn F, int* NE, int* NEQ, double* T, double* Y,
                               double* YPRIME, double* TOUT, int* INFO, double* RTOL,
                               double* ATOL, double* OPTIONS, int* STATS, int* IDID,
                               double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR,
                               int* IPAR, DaeJacobianFn JAC);
using OdasslRootDriverFn = int (*)(ResidualFn F, int* NE, int* NEQ, double* T, double* Y,
                                   double* YPRIME, double* TOUT, int* INFO, double* RTOL,
                                   double* ATOL, double* OPTIONS, int* STATS, int* IDID,
                                   double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR,
                                   int* IPAR, DaeJacobianFn JAC, IndicatorFn G, int* NG,
                                   int* JCROSS, int* JROOT);
// IDASSL: F AADSFD and FI AADSFI; DIMS the two-int record (NEQ, NINT) in
// place of NEQ.
using InlineDaeDriverFn = int (*)(ResidualFn F, InlineResidualFn FI, int* DIMS, double* T,
                                  double* Y, double* YPRIME, double* TOUT, int* INFO,
                                  double* RTOL, double* ATOL, double* OPTIONS, int* STATS,
                                  int* IDID, double* RWORK, int* LRW, int* IWORK, int* LIW,
                                  double* RPAR, int* IPAR, DaeJacobianFn JAC);
// MEXX: F aadsffParts, DIMS the three working sizes (P1, P4, P5) in place of
// NEQ, JAC AADSJ1.
using MexxDriverFn = int (*)(RightHandSidePartsFn F, int* DIMS, double* T, double* Y,
                             double* YPRIME, double* TOUT, int* INFO, double* RTOL, double* ATOL,
                             double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* LRW,
                             int* IWORK, int* LIW, double* RPAR, int* IPAR, OdeJacobianFn JAC);
// Euler and the fixed-step Runge-Kutta methods: the short list, then the
// current and the previous indicator values (NG each), NG, the H-evaluation
// counter (the solver adds its own indicator evaluations) and tGridStart (it
// steps on tGridStart + k h).
using FixedStepDriverFn = int (*)(RightHandSideFn F, int* NEQ, double* T, double* Y,
                                  double* TOUT, int* INFO, double* OPTIONS, int* STATS,
                                  int* IDID, double* RWORK, int* LRW, double* RPAR, int* IPAR,
                                  double* Z, double* ZPREVIOUS, int* NG, int* HEVALUATIONS,
                                  double* TGRIDSTART);

// The lengths of a method's work arrays, from what the catalogue knows when
// it sizes them for a new run. Each method computes them with the formula its
// driver checks LRW and LIW against.
struct WorkLengthInputs {
    int method = 0;            // Algorithm, for the methods that share a driver
    std::int64_t N = 0;        // states nx
    int ordmax = 0;            // the run's maximum order; <= 0: the method's own
    std::int64_t NG = 0;       // indicator functions handed to the root finder
    std::int64_t NZ = 0;       // the model's indicator functions (nzMax)
    std::int64_t NT = 0;       // total of the working HDAE sizes
    std::int64_t hdae[kHdaePartCount] = {};  // the working HDAE sizes
    bool sparse = false;       // the run has a sparse-solver handle
};
struct WorkLengths {
    std::int64_t liw = 0;
    std::int64_t lrw = 0;
};
// In 64 bits: the catalogue refuses lengths beyond an int.
using WorkLengthsFn = WorkLengths (*)(const WorkLengthInputs& in);

// The thirteen entries; null until a layer above fills it.
struct IntegratorEntries {
    OdeDriverFn RPDOA1 = nullptr;          // DEABM (Algorithm 1 and unknown numbers)
    OdeJacobianDriverFn RPDOB1 = nullptr;  // LSODE (2, 3)
    OdeRootDriverFn RPDOC1 = nullptr;      // LSODAR (4)
    OdeDriverFn RPDOL1 = nullptr;          // DOPRI5 (5)
    OdeDriverFn RPDOM1 = nullptr;          // DOPRI8 (6)
    OdeJacobianDriverFn RPDOR1 = nullptr;  // GRK4T (7)
    DaeDriverFn RPDAA1 = nullptr;          // DASSL (8)
    DaeRootDriverFn RPDAB1 = nullptr;      // DASSL with indicator functions (8, nzMax > 0)
    OdasslDriverFn RPDAC1 = nullptr;       // ODASSL (9)
    OdasslRootDriverFn RPDAB1O = nullptr;  // ODASSL with indicator functions (9, nzMax > 0)
    MexxDriverFn mexxIntegrate = nullptr;  // MEXX (10)
    FixedStepDriverFn RPDOF1 = nullptr;    // Euler, RKFIX2..4 (11..14)
    InlineDaeDriverFn RPDAA1I = nullptr;   // IDASSL (15)
    // The work lengths by method number 1..15, registered with the method's
    // driver. Null: the catalogue's own formula (kernel/driver/method_catalogue.cpp)
    // sizes the arrays until the method registers its function.
    WorkLengthsFn workLengths[kMethodCount + 1] = {};
};

// Per process: the one table every instance calls through. Filling an entry
// while no run integrates is safe; entries are never cleared by a run.
IntegratorEntries& integratorEntries();

}  // namespace kernel
