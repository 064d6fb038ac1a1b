#pragma once
// The LU routines the DASSL core factors and solves its iteration matrix with.

#include "solvers/linpack.h"

namespace integrators::detail {

inline int denseFactor(double* a, const int* lda, const int* n, int* ipvt, int* info) {
    return solvers::DGEFA(a, lda, n, ipvt, info);
}
inline int denseSolve(double* a, const int* lda, const int* n, int* ipvt, double* b,
                      const int* job) {
    return solvers::DGESL(a, lda, n, ipvt, b, job);
}
inline int bandFactor(double* abd, const int* lda, const int* n, const int* ml, const int* mu,
                      int* ipvt, int* info) {
    return solvers::DGBFA(abd, lda, n, ml, mu, ipvt, info);
}
inline int bandSolve(double* abd, const int* lda, const int* n, const int* ml, const int* mu,
                     int* ipvt, double* b, const int* job) {
    return solvers::DGBSL(abd, lda, n, ml, mu, ipvt, b, job);
}

}  // namespace integrators::detail
