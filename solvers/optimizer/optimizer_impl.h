#pragma once
// Internals of the optimizer and its subsolvers: the failure report shared by
// every routine, the SQP core and the work partition of the min-max layer.
// Only solvers/ and its tests include this.

#include <cstdint>
#include <string_view>

#include "base/one_based.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers::detail {

using base::Mat1;
using base::Vec1;

// Traces the tag, reports the number and text through RPERRT; returns 1.
int optimizerFailure(std::string_view tag, int number, std::string_view text);
// Traces the tag of a routine that passes an inner failure up; returns 1.
int passFailure(std::string_view tag);

// The core's mode values beyond the protocol's 0, 1 and -1.
inline constexpr int kCoreDimension = 2;
inline constexpr int kCoreNnlsIterations = 3;
inline constexpr int kCoreIncompatible = 4;
inline constexpr int kCoreSingular = 5;
inline constexpr int kCoreOwnReport = 8;  // the error is already reported

// One step of the SQP core on the partitioned work (see RPSLS1). Returns 1
// after a failure with mode set to one of the codes above, else 0.
int sqpCore(OptimizerGroup& g, int u, int meq, int la, int n, double* x, const double* xl,
            const double* xu, double F, const double* c, const double* grad, const double* a,
            double acc, int* iter, int* mode, double* w, int* jw);

// x'y over n unit-stride elements, and the Euclidean norm.
double dot(std::int64_t n, const double* x, const double* y);
double norm2(std::int64_t n, const double* x);

}  // namespace solvers::detail
