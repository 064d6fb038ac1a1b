// The dense LU by order: DGEFA/DGESL for the small systems, the optimized
// library's blocked LU for the large ones.

#include "numerics/dense_lu/dense_lu.h"

#include <cassert>
#include <cstddef>

#include "numerics/linpack/linpack.h"

#ifdef MARVEK_BLOCKED_LU
// The optimized library's dgetrf_ and dgetrs_, renamed where they are linked
// in so that the reference LAPACK's keep their names.
extern "C" {
void marvek_blocked_dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv,
                            int* info);
void marvek_blocked_dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a,
                            const int* lda, const int* ipiv, double* b, const int* ldb, int* info,
                            std::size_t trans_len);
}
#endif

namespace numerics {

#ifdef MARVEK_BLOCKED_LU
namespace {

constexpr int kOneColumn = 1;

int blockedFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    int info = 0;
    marvek_blocked_dgetrf_(N, N, A, LDA, IPVT, &info);
    assert(info >= 0);
    // The library gives the first zero pivot, DGEFA the last.
    *INFO = 0;
    const std::ptrdiff_t diagonalStride = static_cast<std::ptrdiff_t>(*LDA) + 1;
    for (int k = *N; info > 0 && k >= info; --k) {
        if (A[(k - 1) * diagonalStride] == 0.0) {
            *INFO = k;
            break;
        }
    }
    return 0;
}

int blockedSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                 const int* JOB) {
    int info = 0;
    marvek_blocked_dgetrs_(*JOB == 0 ? "N" : "T", N, &kOneColumn, A, LDA, IPVT, B, N, &info, 1);
    assert(info == 0);
    return 0;
}

}  // namespace

bool blockedLuLinked() { return true; }
#else
bool blockedLuLinked() { return false; }
#endif

int denseLuFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
#ifdef MARVEK_BLOCKED_LU
    if (*N >= kBlockedLuFrom) return blockedFactor(A, LDA, N, IPVT, INFO);
#endif
    return DGEFA(A, LDA, N, IPVT, INFO);
}

int denseLuSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                 const int* JOB) {
#ifdef MARVEK_BLOCKED_LU
    if (*N >= kBlockedLuFrom) return blockedSolve(A, LDA, N, IPVT, B, JOB);
#endif
    return DGESL(A, LDA, N, IPVT, B, JOB);
}

}  // namespace numerics
