#pragma once
// The run's MEXX group: what the extrapolation integrator of method 10
// keeps from one call to the next (counters, step and order control, the
// column proposals and the error scales). Its type kMexxState is named by
// MEXX's record; reached through mexxGroup().

#include <vector>

#include "kernel/state/integrator_call.h"

namespace integrators {

inline constexpr int kMexxMaxColumns = 12;

struct MexxGroup {
    double eps = 1e-14;  // relative machine precision of the method
    // Counters of the run (since the last INFO(1) = 0).
    int evaluations = 0;
    int jacobians = 0;
    int steps = 0;
    int rejected = 0;
    int failedSubsteps = 0;
    int reductions = 0;  // consecutive step reductions
    // Step and order control.
    double hmax = 0;
    double h = 0;
    int kmax = kMexxMaxColumns;
    int kopt = 0;
    int k = 0;           // last column computed
    double err = 0;      // error of the last column
    double errOld = 0;   // previous column's error (at least 0.8)
    double work[kMexxMaxColumns] = {};      // A(j), accumulated work of column j
    double proposal[kMexxMaxColumns] = {};  // h(j)
    double workRate[kMexxMaxColumns] = {};  // W(j) = A(j)/h(j)
    int lastStep = 0;
    int stepRejected = 0;
    int columnRejected = 0;
    int firstStep = 0;       // 1 until a step after INFO(1) = 0 is accepted
    int projectionDue = 0;   // 1: the initial values are still to be projected
    int startStepDue = 0;    // 1: the first step is still to be chosen from the problem
    int itol = 0;            // INFO(2)
    int analytic = 0;        // INFO(5)
    std::vector<double> scales;  // error scales of the na controlled components
};

inline constexpr kernel::MethodState<MexxGroup> kMexxState = kernel::methodState<MexxGroup>();

inline MexxGroup& mexxGroup(kernel::MethodStates& s) { return s.get(kMexxState); }

}  // namespace integrators
