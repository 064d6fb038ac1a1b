// The dense LU by order and structure: DGEFA/DGESL for the small systems,
// the LU within the band for the narrow-banded ones, the optimized
// library's blocked LU for the others.

#include "numerics/dense_lu/dense_lu.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "numerics/linpack/linpack.h"

#ifdef MARVEK_BLOCKED_LU
// The optimized library's dgetrf_ and dtrsv_, renamed where they are linked
// in so that the reference LAPACK's and BLAS's keep their names.
extern "C" {
void marvek_blocked_dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv,
                            int* info);
void marvek_blocked_dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n,
                           const double* a, const int* lda, double* x, const int* incx,
                           std::size_t uplo_len, std::size_t trans_len, std::size_t diag_len);
// The library's kernel selection: the set in use, the selection (by the
// processor, or by the name its environment read answers), the set's name.
extern void* marvek_blocked_gotoblas;
void marvek_blocked_gotoblas_init();
void marvek_blocked_gotoblas_dynamic_init();
char* marvek_blocked_gotoblas_corename();
}
#endif

namespace numerics {

#ifdef MARVEK_BLOCKED_LU
namespace {

constexpr int kUnitStride = 1;

struct Band {
    int lower = 0, upper = 0;
    bool narrow = false;
};

// Whether x(0..7) are all zeros (of either sign), without a branch each.
bool eightZeros(const double* x) {
    std::uint64_t any = 0;
    for (int r = 0; r < 8; ++r) {
        std::uint64_t bits;
        std::memcpy(&bits, x + r, sizeof bits);
        any |= bits << 1;  // the sign bit out
    }
    return any == 0;
}

// The last row above floor with a nonzero in col, or floor.
int lastNonzero(const double* col, int n, int floor) {
    int i = n - 1;
    while (i - 8 >= floor && eightZeros(col + i - 7)) i -= 8;
    while (i > floor && col[i] == 0.0) --i;
    return i;
}

// The first row below ceiling with a nonzero in col, or ceiling.
int firstNonzero(const double* col, int ceiling) {
    int i = 0;
    while (i + 8 <= ceiling && eightZeros(col + i)) i += 8;
    while (i < ceiling && col[i] == 0.0) ++i;
    return i;
}

// The bandwidths of A, when together they stay below the share of N from
// which the blocked LU is faster; a full matrix answers at its first column.
Band bandOf(const double* A, std::ptrdiff_t lda, int n) {
    const long long limit =
        static_cast<long long>(n) * kBandedNumerator / kBandedDenominator;
    Band b;
    for (int j = 0; j < n; ++j) {
        const double* col = A + j * lda;
        b.lower = std::max(b.lower, lastNonzero(col, n, j + b.lower) - j);
        b.upper = std::max(b.upper, j - firstNonzero(col, j - b.upper));
        if (b.lower + b.upper >= limit) return b;
    }
    b.narrow = true;
    return b;
}

struct BlockedLuSelection {
    const char* forced = nullptr;  // the set the environment read answers, while selecting
    std::once_flag setUp;          // the library's set-up, at the first use rather than at load
};
BlockedLuSelection blockedLuSelection;

void setUpLibrary() { std::call_once(blockedLuSelection.setUp, marvek_blocked_gotoblas_init); }

void blockedFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    setUpLibrary();
    int info = 0;
    marvek_blocked_dgetrf_(N, N, A, LDA, IPVT, &info);
    assert(info >= 0);
    const int n = *N;
    IPVT[n - 1] = -n;
    // The library gives the first zero pivot, DGEFA the last.
    *INFO = 0;
    const std::ptrdiff_t diagonalStride = static_cast<std::ptrdiff_t>(*LDA) + 1;
    for (int k = n; info > 0 && k >= info; --k) {
        if (A[(k - 1) * diagonalStride] == 0.0) {
            *INFO = k;
            break;
        }
    }
}

// P*L*U x = b or (P*L*U)' x = b, as the library's own solve goes; the last
// interchange is none.
void blockedSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                  const int* JOB) {
    const int n = *N;
    if (*JOB == 0) {
        for (int k = 1; k < n; ++k) std::swap(B[k - 1], B[IPVT[k - 1] - 1]);
        marvek_blocked_dtrsv_("L", "N", "U", N, A, LDA, B, &kUnitStride, 1, 1, 1);
        marvek_blocked_dtrsv_("U", "N", "N", N, A, LDA, B, &kUnitStride, 1, 1, 1);
        return;
    }
    marvek_blocked_dtrsv_("U", "T", "N", N, A, LDA, B, &kUnitStride, 1, 1, 1);
    marvek_blocked_dtrsv_("L", "T", "U", N, A, LDA, B, &kUnitStride, 1, 1, 1);
    for (int k = n - 1; k >= 1; --k) std::swap(B[k - 1], B[IPVT[k - 1] - 1]);
}

}  // namespace

// The library's environment reads end here: the host's values for its own
// BLAS are never seen. Only a selection made by selectBlockedLuKernels
// answers, for the one call that makes it.

extern "C" char* marvek_blocked_getenv(const char* name) {
    if (blockedLuSelection.forced != nullptr && std::strcmp(name, "OPENBLAS_CORETYPE") == 0)
        return const_cast<char*>(blockedLuSelection.forced);
    return nullptr;
}

#ifdef _WIN32
// The library's other reads, through the system's GetEnvironmentVariableA:
// "not set".
extern "C" {
unsigned long marvekNoEnvironmentValue(const char*, char*, unsigned long) { return 0; }
using EnvironmentRead = unsigned long (*)(const char*, char*, unsigned long);
EnvironmentRead marvek_blocked_imp_GetEnvironmentVariableA = marvekNoEnvironmentValue;
}
#endif

bool blockedLuLinked() { return true; }

// The library names a set by the first family whose table it is: the older
// families folded onto the SSE3 set (Katmai, ...) come before Prescott.
const char* blockedLuKernels() {
    setUpLibrary();
    const std::string_view name = marvek_blocked_gotoblas_corename();
    for (const char* set : kBlockedLuKernelSets)
        if (name == set) return set;
    return kBlockedLuKernelSets[0];
}

bool selectBlockedLuKernels(const char* set) {
    if (set != nullptr && !processorRuns(set)) return false;
    setUpLibrary();
    blockedLuSelection.forced = set;
    marvek_blocked_gotoblas = nullptr;
    marvek_blocked_gotoblas_dynamic_init();
    blockedLuSelection.forced = nullptr;
    return set == nullptr || std::strcmp(blockedLuKernels(), set) == 0;
}
#else
bool blockedLuLinked() { return false; }
const char* blockedLuKernels() { return ""; }
bool selectBlockedLuKernels(const char*) { return false; }
#endif

bool processorRuns(const char* set) {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_cpu_init();
    const std::string_view name(set);
    if (name == "Prescott") return __builtin_cpu_supports("sse3");
    if (name == "Sandybridge") return __builtin_cpu_supports("avx");
    if (name == "Haswell") return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (name == "SkylakeX")
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
#else
    (void)set;
#endif
    return false;
}

int denseLuFactor(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
#ifdef MARVEK_BLOCKED_LU
    if (*N >= kBlockedLuFrom) {
        const Band band = bandOf(A, *LDA, *N);
        if (!band.narrow) {
            blockedFactor(A, LDA, N, IPVT, INFO);
            return 0;
        }
        (void)dgefaInBand(A, LDA, N, &band.lower, &band.upper, IPVT, INFO);
        IPVT[*N - 1] = *N + band.lower + band.upper;
        return 0;
    }
#endif
    return DGEFA(A, LDA, N, IPVT, INFO);
}

int denseLuSolve(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
                 const int* JOB) {
#ifdef MARVEK_BLOCKED_LU
    if (*N >= kBlockedLuFrom) {
        const int form = IPVT[*N - 1];
        if (form < 0) {
            blockedSolve(A, LDA, N, IPVT, B, JOB);
            return 0;
        }
        // The multipliers within ML + MU rows: a bound on ML that serves.
        const int width = form - *N;
        const int none = 0;
        return dgeslInBand(A, LDA, N, &width, &none, IPVT, B, JOB);
    }
#endif
    return DGESL(A, LDA, N, IPVT, B, JOB);
}

}  // namespace numerics
