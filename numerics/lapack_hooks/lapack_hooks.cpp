// The library's error hook and machine constants, replaced by ours. Linked as
// objects into every program that reaches LAPACK, and hidden there, so the
// archives bind to these and a host's own LAPACK never sees them.

#include "numerics/linpack/fortran_entries.h"
#include "numerics/numeric_base.h"

extern "C" {

// The name LAPACK passes has no terminator: it is not read at all.
void xerbla_(const char* /*srname*/, const int* info, std::size_t /*srname_len*/) {
    static_cast<void>(numerics::XERBLA("", info));
}

double dlamch_(const char* cmach, std::size_t cmach_len) {
    const char first[2] = {cmach_len > 0 && cmach != nullptr ? cmach[0] : '\0', '\0'};
    return numerics::machineConstant(first);
}

double dlamc3_(const double* a, const double* b) {
    const volatile double sum = *a + *b;
    return sum;
}

}  // extern "C"
