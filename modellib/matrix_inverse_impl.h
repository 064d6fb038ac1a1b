#pragma once
// The matrix inverse over a given linear solve, so that tests and benchmarks
// can watch the solver calls (one per row, one state word for all of them).

#include "modellib/array_descriptors.h"

namespace modellib::detail {

// The argument list of solvers::linSolveSimple.
using LinearSolve = int (*)(const int* systemNumber, const int* methodFlags, const double* A,
                            const int* LDA, const int* N, double* x, const double* time,
                            const int* reportSwitch, const int* reportLevel, double* rwork,
                            int* iwork, int* state, int* error);

RealArray invertWith(RealArray* result, const RealArray& a, LinearSolve solve);

}  // namespace modellib::detail
