// A shared library with one export that hands LAPACK a bad argument. The
// isolation test loads it into a process that has the system's LAPACK loaded.

#include "numerics/linpack/fortran_entries.h"

extern "C" __attribute__((visibility("default"))) int probeBadDgetrf() {
    const int m = -1, n = 1, lda = 1;
    double a = 1.0;
    int ipiv = 0;
    int info = 0;
    dgetrf_(&m, &n, &a, &lda, &ipiv, &info);
    return info;
}
